// The program "authsvc": installs, uninstalls or runs one instance of the
// authentication service (see authsvc/host/cmdline.h).
#include <iostream>
#include <string>
#include <vector>

#include "authsvc/host/cmdline.h"
#include "authsvc/host/srvc-impl.h"
#include "commonlib/error.h"
#include "commonlib/log/log-location.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/program-info.h"
#include "platform/module/module.h"

// Work goes in three stages: parse the command line, carry out help, install or uninstall, or else
// run the service. Each stage has its own try block, and a failure in one of them ends the program
// with -1.
int main(int argc, char** argv) {
  // --help stays the option table of the program's own parser (exit -1).
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    // Taken for a lone --version; with more arguments beside it, the word goes to ParseCommandLine
    // like the others.
    return *platform::AnswerHelpOrVersion(argc, argv, "authsvc", "");
  }
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(ob_str::ToWide(std::string(argv[i]), CP_UTF8));
  authsvc_host::CCommandLine line;
  try {
    // CObError is caught ahead of std::exception because it also carries a code and a place, which
    // go to the log; the general handler has text alone to print.
    line = authsvc_host::ParseCommandLine(args);
  } catch (const CObError& e) {
    std::wcerr << ob_str::ToWide(e.What(), CP_UTF8) << std::endl;
    ob_log::Print(ob_log::ERROR_LEVEL, "** [_tmain] 0x%x %s%s", static_cast<unsigned>(e.Code()), e.What().c_str(),
                  e.Where().c_str());
    return -1;
  } catch (const std::exception& e) {
    std::wcerr << ob_str::ToWide(e.what(), CP_UTF8) << std::endl;
    return -1;
  }
  try {
    switch (line.action) {
      case authsvc_host::CCommandLine::Action::Help:
        std::cout << authsvc_host::HelpText() << "\n";
        return -1;
      case authsvc_host::CCommandLine::Action::Install: {
        wchar_t path[4096] = {};
        // A null module handle asks for the running executable's own path, which the new instance
        // is installed with.
        GetModuleFileNameW(nullptr, path, 4096);
        authsvc_host::InstallInstance(line.instance, path);
        return 0;
      }
      case authsvc_host::CCommandLine::Action::Uninstall:
        authsvc_host::UninstallInstance(line.instance);
        return 0;
      case authsvc_host::CCommandLine::Action::Run:
        // Leaves the switch, so the service starts outside this try block and its failures are
        // logged instead of printed to the console.
        break;
    }
  } catch (const std::exception& e) {
    std::wcerr << ob_str::ToWide(ob::GetExceptionText(e), CP_UTF8) << std::endl;
    return -1;
  }
  try {
    ob_log::SetLogFolder(L"Logs", line.instance);
    auto& service = authsvc_host::CAuthsvcSrvcImpl::Instance();
    // The instance and the service name derived from it are set before Start, which takes no
    // arguments.
    service.SetInstance(line.instance);
    service.SetServiceName(authsvc_host::InstanceServiceName(line.instance));
    service.Start();
    return 0;
  } catch (const std::exception& e) {
    ob_log::Print(ob_log::ERROR_LEVEL, "** [_tmain] 0x%x %s", static_cast<unsigned>(ob::GetExceptionCode(e)),
                  ob::GetExceptionText(e));
    return -1;
  }
}
