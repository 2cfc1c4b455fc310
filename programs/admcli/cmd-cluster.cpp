// The mode "cluster" (failover, switching the roles of a server pair) and the mode
// "common" (the proxy VM command, export and import of the protected objects).
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

const char* const kSetProxyVmDescription = "allows you to run connected authorization server on VM";

// host, login and password of one server; the password is asked for when absent.
rarod::creds_t ServerCreds(const po::variables_map& map, const char* host, const char* login, const char* password,
                           const wchar_t* prompt) {
  rarod::creds_t creds;
  ExtractArg(map, host, creds.host);
  ExtractArg(map, login, creds.user);
  creds.password = ReadPasswordArg(map, password, prompt);
  return creds;
}

void FailoverCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("Kelvo cluster failover");
  options.add_options()("slave,l", po::wvalue<std::wstring>(), "current slave server")(
      "s-login,u", po::wvalue<std::wstring>(), "current slave login")("s-pwd,p", po::wvalue<Password>(),
                                                                       "current slave password");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  const rarod::creds_t slave = ServerCreds(map, "slave", "s-login", "s-pwd", L"Enter slave password: ");
  ConnectToRarod(map);
  cmidFailover(slave);
  Out() << L"Done." << Endl;
}

void SwitchRolesCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("Kelvo cluster switch roles");
  options.add_options()("master,m", po::wvalue<std::wstring>(), "current master server")(
      "m-login", po::wvalue<std::wstring>(), "current master server login")("m-pwd", po::wvalue<Password>(),
                                                                             "current master password")(
      "slave,l", po::wvalue<std::wstring>(), "current slave server")("s-login,u", po::wvalue<std::wstring>(),
                                                                     "current slave login")(
      "s-pwd,p", po::wvalue<Password>(), "current slave password");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  const rarod::creds_t master = ServerCreds(map, "master", "m-login", "m-pwd", L"Enter master password: ");
  const rarod::creds_t slave = ServerCreds(map, "slave", "s-login", "s-pwd", L"Enter slave password: ");
  ConnectToRarod(map);
  cmidSwitchRoles(master, slave);
  Out() << L"Done." << Endl;
}

void SetProxyVmCmd(int argc, wchar_t** argv) {
  po::options_description options = Options(kSetProxyVmDescription);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  Out() << L"Done." << Endl;
}

void AddTransferOptions(po::options_description_easy_init add) {
  add("vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")("user,u", po::wvalue<std::wstring>(),
                                                                              "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
}

// Empty for a Hyper-V only transfer; otherwise the vCenter's, the password asked
// for when absent.
rarod::creds_t TransferCreds(const po::variables_map& map) {
  if (map["only_hyperv"].as<bool>()) return rarod::creds_t();
  rarod::creds_t creds;
  ExtractArg(map, "vc", creds.host);
  ExtractArg(map, "user", creds.user);
  creds.password = ReadPasswordArg(map, "pwd", L"Enter password: ");
  return creds;
}

const char kOnlyHypervHelp[] = "use true|false to call this option to export Kelvo for Hyper-V settings";

void ExportObjectsCmd(int argc, wchar_t** argv) {
  po::options_description options =
      Options("export all Kelvo protected objects with markers and policies (to .xml file)");
  auto add = options.add_options();
  add("xml-file,x", po::wvalue<std::wstring>(), ".xml file to store all protected objects");
  AddTransferOptions(add);
  add("only_hyperv", po::value<bool>()->default_value(false, "false"), kOnlyHypervHelp);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::wstring path;
  ExtractArg(map, "xml-file", path);
  const rarod::creds_t creds = TransferCreds(map);
  cmidExportAllSettings(creds, path);
  Out() << L"Done." << Endl;
}

void ImportObjectsCmd(int argc, wchar_t** argv) {
  po::options_description options =
      Options("import Kelvo protected objects with markers and policies (from .xml file)");
  auto add = options.add_options();
  add("xml-file,x", po::wvalue<std::wstring>(), ".xml file with protected objects");
  AddTransferOptions(add);
  add("enforce,e", po::value<bool>()->default_value(false, "false"),
      "use true|false to enforce operation. source data is primary during the conflict resolution")(
      "only_hyperv", po::value<bool>()->default_value(false, "false"), kOnlyHypervHelp);
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::wstring path;
  ExtractArg(map, "xml-file", path);
  const rarod::creds_t creds = TransferCreds(map);
  const bool enforce = map["enforce"].as<bool>();
  std::wstring message;
  const bool imported = cmidImportAllSettings(creds, path, enforce, &message);
  Out() << message;
  Out().Flush();
  // The daemon's refusal is a failure of the command, whatever its message says.
  if (!imported) {
    throw CObError("The objects of " + Utf8(path) + " were not imported", OB_WHERE, ob::SystemCategory());
  }
}

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND(admcli::kCluster, "failover", "Kelvo cluster failover", admcli::FailoverCmd)
ADMCLI_COMMAND(admcli::kCluster, "switch-roles", "Kelvo cluster switch roles", admcli::SwitchRolesCmd)
ADMCLI_COMMAND(admcli::kCommon, "set-proxy-vm", admcli::kSetProxyVmDescription, admcli::SetProxyVmCmd)
ADMCLI_COMMAND(admcli::kCommon, "export-objects",
               "export all Kelvo protected objects with markers and policies (to .xml file)", admcli::ExportObjectsCmd)
ADMCLI_COMMAND(admcli::kCommon, "import-objects",
               "import Kelvo protected objects with markers and policies (from .xml file)", admcli::ImportObjectsCmd)
