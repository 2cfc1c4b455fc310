// The mode "targets": the protected servers the daemon guards.
#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/deploy.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

// Turns the add, del, change and enum commands into calls on the daemon. The table at the end
// pairs option declarations and required options with a handler. Apart from enum, a handler reads
// the parsed options from the context and shapes them into a record, a name or a mask; each
// handler then makes one cmid call. No handler catches an exception, so "Done." means that the
// call returned. Adding has the most rules, because the server type decides which credentials and
// which default port go along.
constexpr char kTargetTypeHelp[] =
    "server type:\n   1 - custom\n   2 - VMWare VCenter\n   4 - VMWare ESXi server\n   8 - VMWare Web Client "
    "server\n   128 - HyperV server";

// The decimal number a text starts with; 0 when it starts with no digit.
std::uint32_t ParseUnsigned(const std::wstring& text) {
  // Wider than the result: value is at most 0xFFFFFFFF before the multiplication, so value * 10 +
  // 9 fits 64 bits and the limit check below sees the true number.
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    // Saturates instead of wrapping: "4294967296" gives 4294967295, not 0.
    if (value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

void AddTargetOptions(po::options_description& options) {
  // vc, user and pwd default to empty, so AddTarget reads them without asking whether they were
  // given. trgt-annot has no default and is read behind a Has check.
  options.add_options()("target,n", po::wvalue<std::wstring>(), "target server")(
      "trgt-type,t", po::value<unsigned int>(), kTargetTypeHelp)("trgt-annot,a", po::wvalue<std::wstring>(),
                                                                 "target server description")(
      "vc,v", po::wvalue<std::wstring>()->default_value(L"", ""), "vCenter host as <name|ip>[:port]")(
      "user,u", po::wvalue<std::wstring>()->default_value(L"", ""), "vCenter user")(
      "pwd,w", po::wvalue<Password>()->default_value(Password(), ""), "vCenter user password");
}

void AddTarget(CCommandContext& context) {
  const po::variables_map& map = context.Map();
  rarod::target_t target;
  const auto type = context.Get<unsigned int>("trgt-type");
  target.type = static_cast<rarod::target_type_t>(type);
  const auto address = context.Get<std::wstring>("target");
  target.name = HostFromUrl(address);
  if (context.Has("trgt-annot")) target.description = context.Get<std::wstring>("trgt-annot");
  rarod::creds_t creds;
  // ESXi and vCenter take full credentials and a port, a web client takes a host and a port, and
  // other types keep the record's defaults even when vc or user is given.
  if (type == rarod::TARGET_ESXI || type == rarod::TARGET_VCENTER) {
    creds.host = context.Get<std::wstring>("vc");
    creds.user = context.Get<std::wstring>("user");
    auto password = context.Get<Password>("pwd");
    // A user without a password: the password is asked for, not sent empty.
    if (!creds.user.empty() && password.empty()) password = ReadPasswordArg(map, "pwd", L"Enter password: ");
    creds.password = password;
    target.vcenter_host = HostFromUrl(creds.host);
    target.ssl_port = ParseUnsigned(PortFromUrl(address, L"443"));
  } else if (type == rarod::TARGET_WEB_CLIENT) {
    creds.host = context.Get<std::wstring>("vc");
    target.vcenter_host = HostFromUrl(creds.host);
    target.ssl_port = ParseUnsigned(PortFromUrl(address, L"9443"));
  }
  cmidAddTargetEx(creds, target);
  Out() << L"Done." << Endl;
}

void AddNameOption(po::options_description& options) {
  options.add_options()("target,n", po::wvalue<std::wstring>(), "target server");
}

void RemoveTargets(CCommandContext& context) {
  // The call takes a list, here of one name, and the text goes as typed: no host is cut out of it
  // as add does.
  cmidRemoveTargets({context.Get<std::wstring>("target")});
  Out() << L"Done." << Endl;
}

void ChangeTargetName(CCommandContext& context) {
  const auto target = context.Get<std::wstring>("target");
  // Bit 1 announces a new name and bit 2 a new description. The mask tells an option given as
  // empty text from one left out: -a "" sends 2 with an empty description, and no option at all
  // sends 0.
  unsigned int mask = 0;
  std::wstring newName, newDescription;
  if (context.Has("new-target")) {
    newName = context.Get<std::wstring>("new-target");
    mask |= 1;
  }
  if (context.Has("trgt-annot")) {
    newDescription = context.Get<std::wstring>("trgt-annot");
    mask |= 2;
  }
  cmidChangeTargetName(mask, target, newName, newDescription);
  Out() << L"Done." << Endl;
}

void EnumTargets(CCommandContext&) {
  std::vector<rarod::target_t> targets;
  // Runs before the header is printed, so a failing call leaves no table without rows behind.
  cmidEnumTargets(0xFFFFFFFF, &targets);
  Out() << L"Server\tDescription\tType\tSockets\tSSL port (for VC)" << Endl;
  for (const auto& target : targets) {
    Out() << target.name << L"\t" << target.description << L"\t" << static_cast<std::uint32_t>(target.type) << L"\t"
          << target.sockets << L"\t" << target.ssl_port << Endl;
  }
  Out() << L"Done." << Endl;
}

const SCommandEntry kCommands[] = {
    {{{kTargets, "add", "add server to target list"}},
     "add server to target list",
     AddTargetOptions,
     {"trgt-type", "target"},
     EConnect::kNow,
     AddTarget},
    {{{kTargets, "del", "remove server from target list"}},
     "remove server from target list",
     AddNameOption,
     {"target"},
     EConnect::kNow,
     RemoveTargets},
    {{{kTargets, "change", "change server name"}},
     "change server name",
     [](po::options_description& options) {
       options.add_options()("target,n", po::wvalue<std::wstring>(), "target server")(
           "new-target,r", po::wvalue<std::wstring>(), "target server")("trgt-annot,a", po::wvalue<std::wstring>(),
                                                                       "target server description");
     },
     {"target"},
     EConnect::kNow,
     ChangeTargetName},
    {{{kTargets, "enum", "print target server list"}},
     "print target server list",
     nullptr,
     {},
     EConnect::kNow,
     EnumTargets},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
