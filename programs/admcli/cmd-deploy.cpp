// The mode "deploy": the VPX agent on a vCenter server and the web client agent.
#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/deploy.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

// Installs, removes, changes and queries the agents on vCenter and web client hosts. The deploy
// handlers read credentials, connect, print what they are doing and then hand a lambda to a
// Perform... function, together with the agent status that counts as success. The lambda makes the
// cmid call and returns the id that the call filled in. The status handlers share RunStatusCommand
// and print the agents found and the failures. Apart from the Hyper-V query, the table entries use
// EConnect::kLater, so the handlers must call Connect before any cmid call.
constexpr char kFeaturesHelp[] = "\nwhere:\n   drv - driver\n   lumeth - LUMETH";

// The line is printed first, so it is visible while the connection is being made and before any
// error from it.
void Connect(CCommandContext& context) {
  PrintMessage("Connecting to RAROD");
  context.Connect();
}

// The names must stay "host", "user" and "pwd", since the handlers pass exactly these to
// ReadCredsArgs.
void AddServerOptions(po::options_description_easy_init add) {
  add("host,h", po::wvalue<std::wstring>(), "host as <name|ip>[:port]")("user,u", po::wvalue<std::wstring>(),
                                                                         "user name")(
      "pwd,w", po::wvalue<Password>(), "password");
}

// The empty defaults make these options optional: the map holds a value even if the user gave
// none, so reading them raises no "required" error. The second argument leaves the default blank
// in the help.
void AddEsxiOptions(po::options_description_easy_init add) {
  add("e-host", po::wvalue<std::wstring>()->default_value(L"", ""), "ESXi host")(
      "e-user", po::wvalue<std::wstring>()->default_value(L"", ""), "ESXi user")(
      "e-pwd", po::wvalue<Password>()->default_value(Password(), ""), "ESXi pwd");
}

// Unlike the vCenter login there is no prompt here; credentials that were not given go to the
// daemon empty.
rarod::creds_t EsxiCreds(const po::variables_map& map) {
  rarod::creds_t creds;
  ExtractArg(map, "e-host", creds.host);
  ExtractArg(map, "e-user", creds.user);
  Password password;
  ExtractArg(map, "e-pwd", password);
  creds.password = password;
  return creds;
}

// vCenter user and password; the password is asked for when absent.
void ReadVcLogin(const po::variables_map& map, rarod::creds_t& vc) {
  ExtractArg(map, "vc-user", vc.user);
  vc.password = ReadPasswordArg(map, "vc-password", L"Enter vCenter password: ");
}

// An absent option means no features, 0. The count is tested first because as<> throws on an
// option that holds no value. Otherwise the comma-separated text becomes a bit mask.
std::int32_t FeaturesOf(const po::variables_map& map, const char* name) {
  if (map.count(name) == 0) return 0;
  return ParseFeatures(map[name].as<std::string>());
}

void AddInstallVpxOptions(po::options_description& options) {
  auto add = options.add_options();
  // The help text is joined in a temporary string. Its c_str() is valid until the end of the
  // statement, and the library makes its own copy.
  add("features,e", po::value<std::string>()->default_value("lumeth")->value_name("<features>"),
      (std::string("features to include in installation (not applicable for VCSA) separated by comma: lumeth,drv") +
       kFeaturesHelp)
          .c_str());
  AddServerOptions(add);
  add("vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")("vc-user", po::wvalue<std::wstring>(),
                                                                              "vCenter user")(
      "vc-password", po::wvalue<Password>(), "vCenter password");
  AddEsxiOptions(add);
}

// Input is read completely before connecting, so a missing option or password ends the command
// early. The vCenter defaults to the host the agent goes on, which covers the usual case of both
// being one machine.
void InstallVpxAgent(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const rarod::creds_t server = ReadCredsArgs(map, "host", "user", "pwd");
  rarod::vpx_agent_deploy_settings_t settings;
  settings.creds_a = server;
  settings.creds_a.host = HostFromUrl(server.host);
  std::wstring vcText;
  // The fallback is the server text as typed, with its port. For "-h vc1:8443" and no -v, the port
  // is 8443 and both hosts are vc1; with "-v vc2" the vCenter is vc2 and the port 443.
  ExtractArg(map, "vc", vcText, server.host);
  settings.text = PortFromUrl(vcText, L"443");
  settings.creds_b.host = HostFromUrl(vcText);
  ReadVcLogin(map, settings.creds_b);
  settings.features = FeaturesOf(map, "features");
  settings.creds_c = EsxiCreds(map);
  Connect(context);
  PrintMessage("Installing VPX agent");
  // A driver that was asked for must be there at the end.
  const std::int32_t driver = (settings.features & kFeatureDriver) != 0 ? 2 : 0;
  PerformVpxAgentDeployAction(
      [&] {
        std::int32_t id = -1;
        // The id starts as -1, so a call that leaves it unset does not look like one that returned
        // 0. The lambda captures by reference and so must run before the handler returns.
        cmidInstallVpxAgent(settings, &id);
        return id;
      },
      {3}, settings.creds_a.host, driver);
}

void AddUninstallVpxOptions(po::options_description& options) {
  auto add = options.add_options();
  AddServerOptions(add);
  add("vc-user", po::wvalue<std::wstring>(), "vCenter user")("vc,v", po::wvalue<std::wstring>(),
                                                             "vCenter host as <name|ip>[:port]")(
      "vc-password", po::wvalue<Password>(), "vCenter password");
  AddEsxiOptions(add);
}

// The connection is made once the server's credentials are known, before the vCenter password is
// asked for. A daemon that cannot be reached thus ends the command without that prompt.
void UninstallVpxAgent(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const rarod::creds_t server = ReadCredsArgs(map, "host", "user", "pwd");
  Connect(context);
  rarod::creds_t vc;
  ExtractArg(map, "vc", vc.host, server.host);
  ReadVcLogin(map, vc);
  const rarod::creds_t esxi = EsxiCreds(map);
  PrintMessage("Uninstalling VPX agent");
  rarod::vpx_agent_uninstall_settings_t settings;
  settings.creds_a = server;
  settings.creds_a.host = HostFromUrl(server.host);
  settings.creds_b = vc;
  settings.creds_b.host = HostFromUrl(vc.host);
  // The port is taken from `vc`, which still holds the text as typed; settings.creds_b.host was
  // already reduced to the host.
  settings.text = PortFromUrl(vc.host, L"443");
  settings.creds_c = esxi;
  // Only "absent" is success: 0 is also what a query that could not tell gives.
  PerformVpxAgentDeployAction(
      [&] {
        std::int32_t id = -1;
        cmidUninstallVpxAgent(settings, &id);
        return id;
      },
      {1}, server.host, 0);
}

void AddModifyVpxOptions(po::options_description& options) {
  auto add = options.add_options();
  add("add,a", po::value<std::string>()->value_name("<features>"),
      (std::string("add features separated by comma: lumeth,drv") + kFeaturesHelp).c_str())(
      "del,d", po::value<std::string>()->value_name("<features>"), "remove features");
  AddServerOptions(add);
  add("vc-user", po::wvalue<std::wstring>(), "vCenter user")("vc-password", po::wvalue<Password>(),
                                                             "vCenter password");
  AddEsxiOptions(add);
}

// There is no separate vCenter option here: the server itself is used as the vCenter, with its own
// login. The feature checks come after the login is read but before connecting, so a bad
// combination never reaches the daemon.
void ModifyVpxFeatures(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  const rarod::creds_t server = ReadCredsArgs(map, "host", "user", "pwd");
  rarod::vpx_agent_modify_features_settings_t settings;
  settings.creds_a = server;
  settings.creds_a.host = HostFromUrl(server.host);
  // Copied after the port was removed, so both records name the same bare host. The port is read
  // below from the original server.host.
  settings.creds_b.host = settings.creds_a.host;
  ReadVcLogin(map, settings.creds_b);
  settings.text = PortFromUrl(server.host, L"443");
  settings.features_a = FeaturesOf(map, "add");
  settings.features_b = FeaturesOf(map, "del");
  // Both values are bit masks, so a common bit is a feature named on both sides. Adding "drv"
  // while removing "lumeth,drv" leaves the driver bit and is refused.
  if ((settings.features_a & settings.features_b) != 0) {
    ob::ThrowMessage("Cannot add and remove same feature", OB_WHERE);
  }
  if ((settings.features_a | settings.features_b) == 0) ob::ThrowMessage("Nothing change", OB_WHERE);
  settings.creds_c = EsxiCreds(map);
  Connect(context);
  PrintMessage("Changing VPX-agent features");
  // Success is the agent installed, with the driver installed or absent as asked.
  std::int32_t driver = 0;
  // At most one of these two conditions holds, because the overlap was refused above. If only
  // lumeth changes, the value stays 0 and no state of the driver is asked for.
  if ((settings.features_a & kFeatureDriver) != 0) driver = 2;
  if ((settings.features_b & kFeatureDriver) != 0) driver = 1;
  PerformVpxAgentDeployAction(
      [&] {
        std::int32_t id = -1;
        cmidModufyVpxAgentFeatures(settings, &id);
        return id;
      },
      {3}, settings.creds_a.host, driver);
}

void AddHostOption(po::options_description& options) {
  options.add_options()("host,h", po::wvalue<std::wstring>(), "host as <name|ip>");
}

// The host is read before connecting and the query runs after it, so the callbacks can call cmid
// functions straight away.
void RunStatusCommand(CCommandContext& context, const std::function<void(const std::wstring&)>& query) {
  const auto host = context.Get<std::wstring>("host");
  Connect(context);
  query(host);
}

// The cast gives a negative code its 32-bit pattern: -1 becomes FFFFFFFF. There is no padding and
// no prefix; the callers write the "0x".
std::wstring Hex(std::int32_t code) {
  std::wostringstream text;
  text << std::uppercase << std::hex << static_cast<std::uint32_t>(code);
  return text.str();
}

void VpxAgentStatus(CCommandContext& context) {
  RunStatusCommand(context, [](const std::wstring& host) {
    PrintMessage("Querying VPX agent info");
    rarod::vpx_agent_info_request_t request;
    request.host = host;
    // The update comes first, so the read that follows reports the state after this query and not
    // an earlier one.
    cmidUpdateVpxAgentsInfo({request});
    rarod::vpx_agent_info_composite_response_t info;
    cmidGetVpxAgentsInfo({host}, &info);
    for (const auto& agent : info.agents) {
      PrintWideMessage(VpxAgentStatusText(agent.number_a));
      PrintWideMessage(VpxAgentDriverStatusText(agent.number_b));
      // An agent that reports no version gets its status lines only.
      if (!agent.version.empty()) PrintWideMessage(L"VPX agent version is " + agent.version);
    }
    // A failed host is reported as text and nothing is thrown, so such a failure does not by
    // itself make the command fail.
    for (const auto& error : info.hosts) {
      PrintWideMessage(L"Failed to get VPX agent info. " + error.text_b + L". Error code 0x" + Hex(error.number));
    }
  });
}

void WebClientAgentStatus(CCommandContext& context) {
  RunStatusCommand(context, [](const std::wstring& host) {
    PrintMessage("Querying Kelvo web client agent info");
    rarod::web_client_agent_info_composite_response_t info;
    // Here the update call itself fills in the answer, so no second read is needed as it is for
    // the VPX agent.
    cmidUpdateWebClientAgentsInfo({host}, &info);
    // Despite its name, `errors` is the list of agents: `code` is the status and `message` the
    // version. The failures are in `hosts`.
    for (const auto& agent : info.errors) {
      PrintWideMessage(WebClientAgentStatusText(agent.code));
      if (!agent.message.empty()) PrintWideMessage(L"Kelvo web client agent version is " + agent.message);
    }
    for (const auto& error : info.hosts) {
      PrintWideMessage(L"Failed to get Kelvo web client agent info. " + error.text_b + L". Error code 0x" +
                       Hex(error.number));
    }
  });
}

void AddWebClientOptions(po::options_description& options) {
  options.add_options()("host,h", po::wvalue<std::wstring>(), "host as <name|ip>")(
      "user,u", po::wvalue<std::wstring>(), "user name")("pwd,w", po::wvalue<Password>(), "password");
}

// Credentials come before the connection, and the action starts only when both have succeeded.
void RunWebClientCommand(CCommandContext& context, const std::function<void(const rarod::creds_t&)>& action) {
  const rarod::creds_t creds = ReadCredsArgs(context.Map(), "host", "user", "pwd");
  Connect(context);
  action(creds);
}

void InstallWebClientAgent(CCommandContext& context) {
  RunWebClientCommand(context, [](const rarod::creds_t& creds) {
    PrintMessage("Installing Kelvo web client agent");
    PerformWebClientAgentDeployAction(
        [&] {
          rarod::web_client_agent_settings_t settings;
          settings.creds = creds;
          // The settings take host and port apart, with 9443 when the text names no port. The text
          // as typed still goes to the Perform... function, along with a test that accepts the
          // statuses 3 to 5.
          settings.creds.host = HostFromUrl(creds.host);
          settings.text = PortFromUrl(creds.host, L"9443");
          std::int32_t id = -1;
          cmidInstallWebClientAgent(settings, &id);
          return id;
        },
        [](std::int32_t status) { return status >= 3 && status <= 5; }, creds.host);
  });
}

void UninstallWebClientAgent(CCommandContext& context) {
  RunWebClientCommand(context, [](const rarod::creds_t& creds) {
                        PrintMessage("Uninstalling Kelvo web client agent");
                        PerformWebClientAgentDeployAction(
                            [&] {
                              std::int32_t id = -1;
                              // The credentials go out as typed, with no splitting of host and
                              // port. Success is status 1 alone.
                              cmidUninstallWebClientAgent(creds, &id);
                              return id;
                            },
                            [](std::int32_t status) { return status == 1; }, creds.host);
                      });
}

// No Connect call is needed, because the table entry uses kNow. The answer is only printed: true
// and false both end the command normally.
void IsHypervAgentsOnline(CCommandContext&) {
  const bool online = cmidIsAnyHypervAgentsOnline();
  Out() << L"Specified authorization server has connection with some Hyper-V agents: "
        << (online ? L"true\n" : L"false\n") << L"Done.\n";
  Out().Flush();
}

const char kVpxStatus[] = "get vpx status";
const char kWebStatus[] = "get Kelvo web client agent status";
const char kInstallWeb[] = "install Kelvo agent on vSphere Web Client Server host";
const char kUninstallWeb[] = "uninstall Kelvo agent from vSphere Web Client Server host";
const char kInstallVpx[] = "install Kelvo agent on VCenter";
const char kUninstallVpx[] = "uninstall Kelvo agent from VCenter";
const char kModifyVpx[] = "change Kelvo VPX-agent features";
const char kHyperv[] = "returns true if there are any Hyper-v agents online";

// The lists of required options are empty, so the handlers find missing ones themselves while
// reading. The last entry has no options function because its command takes no options of its own.
const SCommandEntry kCommands[] = {
    {{{kDeploy, "vpx-status", kVpxStatus}}, kVpxStatus, AddHostOption, {}, EConnect::kLater, VpxAgentStatus},
    {{{kDeploy, "web-client-agent-status", kWebStatus}}, kWebStatus, AddHostOption, {}, EConnect::kLater,
     WebClientAgentStatus},
    {{{kDeploy, "install-web-client-agent", kInstallWeb}}, kInstallWeb, AddWebClientOptions, {}, EConnect::kLater,
     InstallWebClientAgent},
    {{{kDeploy, "uninstall-web-client-agent", kUninstallWeb}}, kUninstallWeb, AddWebClientOptions, {},
     EConnect::kLater, UninstallWebClientAgent},
    {{{kDeploy, "install-vpx", kInstallVpx}}, kInstallVpx, AddInstallVpxOptions, {}, EConnect::kLater,
     InstallVpxAgent},
    {{{kDeploy, "uninstall-vpx", kUninstallVpx}}, kUninstallVpx, AddUninstallVpxOptions, {}, EConnect::kLater,
     UninstallVpxAgent},
    {{{kDeploy, "modify-vpx", kModifyVpx}}, kModifyVpx, AddModifyVpxOptions, {}, EConnect::kLater,
     ModifyVpxFeatures},
    {{{kDeploy, "is-hvagents-online", kHyperv}}, kHyperv, nullptr, {}, EConnect::kNow, IsHypervAgentsOnline},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
