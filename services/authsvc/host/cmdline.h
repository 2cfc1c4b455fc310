// The command line of the service program: help, install or uninstall of one
// instance, or the run of one instance as a service.
//
//   authsvc N           run instance N (started so by the service control manager)
//   authsvc -i [N]      install instance N (0 when omitted): service "authsvc"
//                       for 0, "authsvcN" otherwise, its command line the
//                       program's path and N, so the installed service can start
//   authsvc -u [N]      uninstall that service
//   authsvc -h          the option table
//
// Options are tested in the order help, install, uninstall; the first present
// wins. An instance is a decimal number (it names files and registry keys).
#pragma once

#include <string>
#include <vector>

namespace authsvc_host {

struct CCommandLine {
  enum class Action { Help, Install, Uninstall, Run };
  Action action = Action::Run;
  std::wstring instance;
};

// Throws CObError E_INVALIDARG (0x80070057) for a run without exactly one
// argument, or an instance that is not a decimal number, and the parser's
// exception for an unknown option.
CCommandLine ParseCommandLine(const std::vector<std::wstring>& args);

// The option table, as help prints it (followed by "\n").
std::string HelpText();

// The service name of an instance: "authsvc" for 0, else "authsvc" + N.
std::wstring InstanceServiceName(const std::wstring& instance);

// Installs the instance's service with its recovery actions (three restarts,
// each after 20 minutes), running `programPath` with the instance number.
void InstallInstance(const std::wstring& instance, const std::wstring& programPath);
// Sends the stop control (not awaited) and deletes the instance's service.
void UninstallInstance(const std::wstring& instance);

}  // namespace authsvc_host
