// admcli: the wide argument vector from the UTF-8 command line.
#include <string>
#include <vector>

#include "admcli/admcli.h"
#include "commonlib/utf8.h"

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(FromUtf8(argv[i]));
  std::vector<wchar_t*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return admcli::Main(argc, pointers.data());
}
