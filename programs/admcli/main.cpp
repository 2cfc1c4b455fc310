// admcli: the wide argument vector from the UTF-8 command line.
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admcli/admcli.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/resource/ui-language.h"

namespace {

// The log of a run that only answers --help or --version: nothing, so such a
// run makes no log file and reads no log settings.
class CNoLog : public ob_log::ILogWriter {
 public:
  void Write(int, const char*, va_list) override {}
  void Reload() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0)) {
    ob_log::SetLogWriter(std::make_shared<CNoLog>());
  }
  // The tool's own texts are English: the texts it takes from the modules (the
  // server's and Kerberos' messages) come in English too, so a run speaks one
  // language whatever the locale.
  platform::resource::SetUiLanguage(platform::resource::kLangEnglish);
  std::vector<std::wstring> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(FromUtf8(argv[i]));
  std::vector<wchar_t*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return admcli::Main(argc, pointers.data());
}
