// The mode "targets": the protected servers the daemon guards.
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/deploy.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

constexpr char kTargetTypeHelp[] =
    "server type:\n   1 - custom\n   2 - VMWare VCenter\n   4 - VMWare ESXi server\n   8 - VMWare Web Client "
    "server\n   128 - HyperV server";

// The decimal number a text starts with; 0 when it starts with no digit.
std::uint32_t ParseUnsigned(const std::wstring& text) {
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

void AddTargetCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("add server to target list");
  options.add_options()("target,n", po::wvalue<std::wstring>(), "target server")(
      "trgt-type,t", po::value<unsigned int>(), kTargetTypeHelp)("trgt-annot,a", po::wvalue<std::wstring>(),
                                                                 "target server description")(
      "vc,v", po::wvalue<std::wstring>()->default_value(L"", ""), "vCenter host as <name|ip>[:port]")(
      "user,u", po::wvalue<std::wstring>()->default_value(L"", ""), "vCenter user")(
      "pwd,w", po::wvalue<Password>()->default_value(Password(), ""), "vCenter user password");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  rarod::target_t target;
  unsigned int type = 0;
  ExtractArg(map, "trgt-type", type);
  target.type = static_cast<rarod::target_type_t>(type);
  std::wstring address;
  ExtractArg(map, "target", address);
  target.name = HostFromUrl(address);
  if (map.count("trgt-annot") != 0) target.description = map["trgt-annot"].as<std::wstring>();
  rarod::creds_t creds;
  if (type == rarod::TARGET_ESXI || type == rarod::TARGET_VCENTER) {
    ExtractArg(map, "vc", creds.host);
    ExtractArg(map, "user", creds.user);
    Password password;
    ExtractArg(map, "pwd", password);
    // A user without a password: the password is asked for, not sent empty.
    if (!creds.user.empty() && password.empty()) password = ReadPasswordArg(map, "pwd", L"Enter password: ");
    creds.password = password;
    target.vcenter_host = HostFromUrl(creds.host);
    target.ssl_port = ParseUnsigned(PortFromUrl(address, L"443"));
  } else if (type == rarod::TARGET_WEB_CLIENT) {
    ExtractArg(map, "vc", creds.host);
    target.vcenter_host = HostFromUrl(creds.host);
    target.ssl_port = ParseUnsigned(PortFromUrl(address, L"9443"));
  }
  cmidAddTargetEx(creds, target);
  Out() << L"Done." << Endl;
}

void RemoveTargetsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("remove server from target list");
  options.add_options()("target,n", po::wvalue<std::wstring>(), "target server");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::wstring target;
  ExtractArg(map, "target", target);
  cmidRemoveTargets({target});
  Out() << L"Done." << Endl;
}

void ChangeTargetNameCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("change server name");
  options.add_options()("target,n", po::wvalue<std::wstring>(), "target server")(
      "new-target,r", po::wvalue<std::wstring>(), "target server")("trgt-annot,a", po::wvalue<std::wstring>(),
                                                                  "target server description");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::wstring target;
  ExtractArg(map, "target", target);
  unsigned int mask = 0;
  std::wstring newName, newDescription;
  if (map.count("new-target") != 0) {
    newName = map["new-target"].as<std::wstring>();
    mask |= 1;
  }
  if (map.count("trgt-annot") != 0) {
    newDescription = map["trgt-annot"].as<std::wstring>();
    mask |= 2;
  }
  cmidChangeTargetName(mask, target, newName, newDescription);
  Out() << L"Done." << Endl;
}

void EnumTargetsCmd(int argc, wchar_t** argv) {
  po::options_description options = Options("print target server list");
  AddAuthOptions(options);
  po::variables_map map;
  if (!ParseCommandArgs(argc, argv, options, map)) return;
  ConnectToRarod(map);
  std::vector<rarod::target_t> targets;
  cmidEnumTargets(0xFFFFFFFF, &targets);
  Out() << L"Server\tDescription\tType\tSockets\tSSL port (for VC)" << Endl;
  for (const auto& target : targets) {
    Out() << target.name << L"\t" << target.description << L"\t" << static_cast<std::uint32_t>(target.type) << L"\t"
          << target.sockets << L"\t" << target.ssl_port << Endl;
  }
  Out() << L"Done." << Endl;
}

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND(admcli::kTargets, "add", "add server to target list", admcli::AddTargetCmd)
ADMCLI_COMMAND(admcli::kTargets, "del", "remove server from target list", admcli::RemoveTargetsCmd)
ADMCLI_COMMAND(admcli::kTargets, "change", "change server name", admcli::ChangeTargetNameCmd)
ADMCLI_COMMAND(admcli::kTargets, "enum", "print target server list", admcli::EnumTargetsCmd)
