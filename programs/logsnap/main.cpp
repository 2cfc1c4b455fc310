// logsnap: parses the command line into the run's configuration and runs the
// requested collectors. Exit status 0 when the run went through and the asked
// archive was written, 1 otherwise.
#include <clocale>
#include <string>
#include <vector>

#include "commonlib/utf8.h"
#include "logsnap/configuration.h"
#include "logsnap/factory.h"
#include "platform/base/program-info.h"

int main(int argc, char** argv) {
  // "--help" stays the option table of the program's own parser.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return *platform::AnswerHelpOrVersion(argc, argv, "logsnap", "");
  }
  std::vector<std::wstring> words;
  for (int i = 0; i < argc; ++i) words.push_back(FromUtf8(argv[i]));
  std::vector<const wchar_t*> wargv;
  for (const auto& w : words) wargv.push_back(w.c_str());
  logsnap::CObjectFactory::GetConfiguration()->Parse(argc, wargv.data());
  auto getter = logsnap::CObjectFactory::GetEnvironmentGetter();
  getter->Run();
  return getter->ExitCode();
}
