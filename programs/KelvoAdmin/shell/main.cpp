// KelvoAdmin: the management console.
#include <string>
#include <vector>

#include "commonlib/utf8.h"
#include "console-app.h"
#include "pages.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(::FromUtf8(argv[i]));
  admin::RegisterShellPages();
  return admin::ConsoleMain(args);
}
