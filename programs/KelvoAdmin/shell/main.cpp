// KelvoAdmin: the management console.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/utf8.h"
#include "area-pages.h"
#include "console-app.h"
#include "pages.h"

int main(int argc, char** argv) {
  try {
    std::vector<std::wstring> args;
    for (int i = 1; i < argc; ++i) args.push_back(FromUtf8(argv[i]));
    admin::RegisterShellPages();
    admin::RegisterAreaPages();
    return admin::ConsoleMain(args);
  } catch (const std::exception& e) {
    ob_log::LogError(e, "KelvoAdmin");
    if (const CObError* error = ob::AsObError(e)) std::fprintf(stderr, "KelvoAdmin:%s\n", error->Where().c_str());
    return ob::PrintException(e);
  }
}
