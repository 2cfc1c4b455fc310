// The mode "cluster" (failover, switching the roles of a server pair) and the mode
// "common" (the proxy VM command, export and import of the protected objects).
#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

// Runs the failover and role switch of a server pair, and the export and import of protected
// objects. Each entry of kCommands ties a command name to a function that declares its options,
// the options that must be present, the moment of connecting and a handler. With EConnect::kLater
// the handler connects itself after it has collected the passwords; with kNow the connection is
// already open when the handler starts. The handlers build creds_t records from the options, make
// one cmid call and report on Out(), while a failure leaves them as an exception.
const char* const kSetProxyVmDescription = "allows you to run connected authorization server on VM";

// host, login and password of one server; the password is asked for when absent.
rarod::creds_t ServerCreds(const po::variables_map& map, const char* host, const char* login, const char* password,
                           const wchar_t* prompt) {
  // Host and login are read before the password, so a missing one is reported without a prompt. An
  // empty answer at the prompt counts as a missing password.
  rarod::creds_t creds;
  ExtractArg(map, host, creds.host);
  ExtractArg(map, login, creds.user);
  creds.password = ReadPasswordArg(map, password, prompt);
  return creds;
}

// The credentials are complete before Connect, so a missing password ends the command with no
// connection opened.
void Failover(CCommandContext& context) {
  const rarod::creds_t slave = ServerCreds(context.Map(), "slave", "s-login", "s-pwd", L"Enter slave password: ");
  context.Connect();
  cmidFailover(slave);
  Out() << L"Done." << Endl;
}

// Two prompts can appear, the master's first. Both come before Connect, and the call takes the
// master before the slave.
void SwitchRoles(CCommandContext& context) {
  const rarod::creds_t master = ServerCreds(context.Map(), "master", "m-login", "m-pwd", L"Enter master password: ");
  const rarod::creds_t slave = ServerCreds(context.Map(), "slave", "s-login", "s-pwd", L"Enter slave password: ");
  context.Connect();
  cmidSwitchRoles(master, slave);
  Out() << L"Done." << Endl;
}

// The handler relies on the kNow in its table entry: the connection is opened before it runs, and
// a refusal there keeps "Done." from being printed.
void SetProxyVm(CCommandContext&) { Out() << L"Done." << Endl; }

// The helper object is passed by value but refers to the caller's options_description, so the
// options land there. Export and import share it because TransferCreds reads these exact names.
void AddTransferOptions(po::options_description_easy_init add) {
  add("vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")("user,u", po::wvalue<std::wstring>(),
                                                                              "vCenter user")(
      "pwd,w", po::wvalue<Password>(), "vCenter user password");
}

// Empty for a Hyper-V only transfer; otherwise the vCenter's, the password asked
// for when absent.
rarod::creds_t TransferCreds(const po::variables_map& map) {
  // This returns before the vCenter options are looked at, so they are neither required nor sent
  // even when given. as<bool>() relies on the default value that both commands declare for the
  // option.
  if (map["only_hyperv"].as<bool>()) return rarod::creds_t();
  rarod::creds_t creds;
  ExtractArg(map, "vc", creds.host);
  ExtractArg(map, "user", creds.user);
  creds.password = ReadPasswordArg(map, "pwd", L"Enter password: ");
  return creds;
}

const char kOnlyHypervHelp[] = "use true|false to call this option to export Kelvo for Hyper-V settings";
const char kExportCaption[] = "export all Kelvo protected objects with markers and policies (to .xml file)";
const char kImportCaption[] = "import Kelvo protected objects with markers and policies (from .xml file)";

// The entry connects at once, so a password prompt here appears with the connection already open,
// unlike in the cluster commands.
void ExportObjects(CCommandContext& context) {
  const auto path = context.Get<std::wstring>("xml-file");
  const rarod::creds_t creds = TransferCreds(context.Map());
  cmidExportAllSettings(creds, path);
  Out() << L"Done." << Endl;
}

void ImportObjects(CCommandContext& context) {
  const auto path = context.Get<std::wstring>("xml-file");
  const rarod::creds_t creds = TransferCreds(context.Map());
  const bool enforce = context.Get<bool>("enforce");
  std::wstring message;
  // There are two results: the flag decides between success and failure, and the message is shown
  // in either case.
  const bool imported = cmidImportAllSettings(creds, path, enforce, &message);
  Out() << message;
  // Flushed before the throw, so that the daemon's explanation comes out ahead of the error text.
  // No line break is added to the message.
  Out().Flush();
  // The daemon's refusal is a failure of the command, whatever its message says.
  if (!imported) {
    ob::ThrowMessage("The objects of " + Utf8(path) + " were not imported", OB_WHERE);
  }
}

// The required lists leave out passwords, since those can be typed at a prompt. The transfer
// commands require only "xml-file", because the vCenter options are needed only when only_hyperv
// is false; TransferCreds reports them if they are missing.
const SCommandEntry kCommands[] = {
    {{{kCluster, "failover", "Kelvo cluster failover"}},
     "Kelvo cluster failover",
     [](po::options_description& options) {
       options.add_options()("slave,l", po::wvalue<std::wstring>(), "current slave server")(
           "s-login,u", po::wvalue<std::wstring>(), "current slave login")("s-pwd,p", po::wvalue<Password>(),
                                                                            "current slave password");
     },
     {"slave", "s-login"},
     EConnect::kLater,
     Failover},
    {{{kCluster, "switch-roles", "Kelvo cluster switch roles"}},
     "Kelvo cluster switch roles",
     [](po::options_description& options) {
       // The slave options keep the letters they have in "failover", so the master's login and
       // password have long names only.
       options.add_options()("master,m", po::wvalue<std::wstring>(), "current master server")(
           "m-login", po::wvalue<std::wstring>(), "current master server login")("m-pwd", po::wvalue<Password>(),
                                                                                  "current master password")(
           "slave,l", po::wvalue<std::wstring>(), "current slave server")("s-login,u", po::wvalue<std::wstring>(),
                                                                          "current slave login")(
           "s-pwd,p", po::wvalue<Password>(), "current slave password");
     },
     // The slave's options are checked after the master's password was read.
     {"master", "m-login"},
     EConnect::kLater,
     SwitchRoles},
    {{{kCommon, "set-proxy-vm", kSetProxyVmDescription}},
     kSetProxyVmDescription,
     nullptr,
     {},
     EConnect::kNow,
     SetProxyVm},
    {{{kCommon, "export-objects", kExportCaption}},
     kExportCaption,
     [](po::options_description& options) {
       auto add = options.add_options();
       add("xml-file,x", po::wvalue<std::wstring>(), ".xml file to store all protected objects");
       AddTransferOptions(add);
       // The second argument of default_value is the text shown in the help; the first is the
       // value stored.
       add("only_hyperv", po::value<bool>()->default_value(false, "false"), kOnlyHypervHelp);
     },
     {"xml-file"},
     EConnect::kNow,
     ExportObjects},
    {{{kCommon, "import-objects", kImportCaption}},
     kImportCaption,
     [](po::options_description& options) {
       auto add = options.add_options();
       add("xml-file,x", po::wvalue<std::wstring>(), ".xml file with protected objects");
       AddTransferOptions(add);
       add("enforce,e", po::value<bool>()->default_value(false, "false"),
           "use true|false to enforce operation. source data is primary during the conflict resolution")(
           "only_hyperv", po::value<bool>()->default_value(false, "false"), kOnlyHypervHelp);
     },
     {"xml-file"},
     EConnect::kNow,
     ImportObjects},
};

}  // namespace
}  // namespace admcli

// Placed outside the namespaces, so the table is named in full. Members of the unnamed namespace
// can be reached through admcli:: within the same source file.
ADMCLI_COMMAND_TABLE(admcli::kCommands)
