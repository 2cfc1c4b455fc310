/*
 * Turns the program's arguments into an action and an instance, and carries out install and
 * uninstall through the service control manager. ParseCommandLine separates options from plain
 * words, lets the option library check the former and validates the instance itself. The installed
 * command line ends with the instance number, so a started service comes back through the same
 * parser as a run.
 */
#include "authsvc/host/cmdline.h"

#include <sstream>

#include <boost/program_options.hpp>

#include "commonlib/error.h"
#include "commonlib/sys/srvc-mngr.h"
#include "platform/base/errors.h"

namespace po = boost::program_options;

namespace authsvc_host {

namespace {

// One table serves both the parser and the help text, so the two cannot disagree.
po::options_description Options() {
  po::options_description options("Allowed options", 80, 40);
  options.add_options()("help,h", "print this message")("install,i", "install service")("uninstall,u",
                                                                                          "uninstall service");
  return options;
}

bool IsInstanceNumber(const std::wstring& text) {
  // Nine digits at most keeps the number, up to 999999999, within 32 bits.
  if (text.empty() || text.size() > 9) return false;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

[[noreturn]] void InvalidArgument(const std::string& message) {
  ob::ThrowError(E_INVALIDARG, message, OB_WHERE);
}

}  // namespace

CCommandLine ParseCommandLine(const std::vector<std::wstring>& args) {
  const po::options_description options = Options();
  // Words that are not options are the instance; the parser sees the options.
  std::vector<std::wstring> options_only;
  std::vector<std::wstring> positional;
  // Starts at 1 to skip the program name. Sorting the words first makes "2 -u" equal to "-u 2"; an
  // empty word counts as an instance and is refused later.
  for (std::size_t i = 1; i < args.size(); ++i) {
    (!args[i].empty() && args[i][0] == L'-' ? options_only : positional).push_back(args[i]);
  }
  po::wparsed_options parsed = po::wcommand_line_parser(options_only).options(options).run();
  po::variables_map vm;
  po::store(parsed, vm);
  CCommandLine line;
  // Returns before any instance check, so help works whatever other words are given and leaves the
  // instance empty.
  if (vm.count("help")) {
    line.action = CCommandLine::Action::Help;
    return line;
  }
  if (vm.count("install") || vm.count("uninstall")) {
    line.action = vm.count("install") ? CCommandLine::Action::Install : CCommandLine::Action::Uninstall;
    if (positional.size() > 1) InvalidArgument("one instance number at most");
    line.instance = positional.empty() ? L"0" : positional[0];
    if (!IsInstanceNumber(line.instance)) InvalidArgument("the instance is not a decimal number");
    return line;
  }
  // The size is tested before args[1] is read, so an empty list is refused as well.
  if (args.size() != 2) InvalidArgument("the instance number is the only argument");
  line.instance = args[1];
  if (!IsInstanceNumber(line.instance)) InvalidArgument("the instance is not a decimal number");
  return line;
}

std::string HelpText() {
  std::ostringstream text;
  text << Options();
  return text.str();
}

std::wstring InstanceServiceName(const std::wstring& instance) {
  return instance == L"0" ? std::wstring(L"authsvc") : L"authsvc" + instance;
}

void InstallInstance(const std::wstring& instance, const std::wstring& programPath) {
  const std::wstring name = InstanceServiceName(instance);
  ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
  // The quotes keep a program path with spaces as one argument, so the instance remains args[1].
  scm.Install(name.c_str(), name.c_str(), L"\"" + programPath + L"\" " + instance);
  const SC_ACTION restart{SC_ACTION_RESTART, 1200000};
  scm.SetRecoveryActions(name.c_str(), {restart, restart, restart}, 0);
}

void UninstallInstance(const std::wstring& instance) {
  const std::wstring name = InstanceServiceName(instance);
  ob::CSrvcMngr scm(SC_MANAGER_ALL_ACCESS);
  scm.Uninstall(name.c_str());
}

}  // namespace authsvc_host
