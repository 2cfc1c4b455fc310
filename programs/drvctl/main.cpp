#include <cstring>

#include "drvctl/drvctl.h"
#include "drvctl/output.h"
#include "platform/base/program-info.h"

int main(int argc, char** argv) {
  // "--help" prints the usage without asking the driver anything.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    drvctl::Run({});
    return 0;
  }
  if (const auto status = platform::AnswerHelpOrVersion(argc, argv, "drvctl", "")) return *status;
  const DWORD code = drvctl::Run(std::vector<std::string>(argv + 1, argv + argc));
  // The exit status keeps the code's low byte only: the whole code goes to the
  // standard error of whoever runs the program.
  if (code > 0xFF) drvctl::Warn(drvctl::Format("drvctl: ended with code 0x%08X\n", code));
  return drvctl::ExitStatus(code);
}
