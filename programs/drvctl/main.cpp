#include "drvctl/drvctl.h"
#include "drvctl/output.h"

int main(int argc, char** argv) {
  const DWORD code = drvctl::Run(std::vector<std::string>(argv + 1, argv + argc));
  // The exit status keeps the code's low byte only: the whole code goes to the
  // standard error of whoever runs the program.
  if (code > 0xFF) drvctl::Warn(drvctl::Format("drvctl: ended with code 0x%08X\n", code));
  return drvctl::ExitStatus(code);
}
