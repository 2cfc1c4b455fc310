// The inventory listings of the modes "partakers" and "smarkers": ESXi hosts and
// virtual machines behind a vCenter server.
#include "admcli/audit.h"
#include "admcli/command-table.h"
#include "admcli/common-admcli.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

// Prints the ESXi hosts or virtual machines of a vCenter server as tab-separated text. Both
// handlers take the credentials from the options, let a cmid call fill a vector and write one row
// per element. The table offers each command under two modes with the same handler.
constexpr char kEnumEsx[] = "enum-esx";
constexpr char kEnumVms[] = "enum-vms";

// Both commands share these options, and their handlers read them by the long names.
void AddVcOptions(po::options_description& options) {
  options.add_options()("vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")(
      "user,u", po::wvalue<std::wstring>(), "vCenter user")("pwd,w", po::wvalue<Password>(), "vCenter user password");
}

void EnumEsxes(CCommandContext& context) {
  const rarod::creds_t creds = ReadCredsArgs(context.Map(), "vc", "user", "pwd");
  std::vector<rarod::target_info_t> hosts;
  cmidEnumEsxesInfo(&hosts, true, creds);
  Out() << L"Server\tStatus\tVersion\tSockets\n";
  for (const auto& host : hosts) {
    Out() << host.target.name << L"\t" << host.status << L"\t" << host.version << L"\t" << host.sockets << L"\n";
  }
  // The rows end in a plain newline and no closing line follows, so the output is flushed here. An
  // empty list leaves the header alone.
  Out().Flush();
}

void EnumVms(CCommandContext& context) {
  const rarod::creds_t creds = ReadCredsArgs(context.Map(), "vc", "user", "pwd");
  std::vector<rarod::vm_info_t> vms;
  cmidEnumVmInfo(creds, &vms);
  Out() << L"uid\t|\tname\t|\thost\t|\tvmx\t\t|\tdescription\t\t|\tchecksum calculated\n";
  for (const auto& vm : vms) {
    // The checksum column shows a time, converted to local time, and not the checksum itself.
    Out() << vm.uid << L" |\t" << vm.name << L" |\t" << vm.host << L" |\t" << vm.vmx << L" |\t" << vm.description
          << L" |\t" << FormatLocalTime(vm.checksum_time) << L" |\t" << Endl;
  }
  Out() << L"Done." << Endl;
}

// No option is listed as required here, so an absent one is left to ReadCredsArgs.
const SCommandEntry kCommands[] = {
    {{{kPartakers, kEnumEsx, "print ESXi list"}, {kSmarkers, kEnumEsx, "print ESXi list"}},
     "Enumeration ESXi arguments",
     AddVcOptions,
     {},
     EConnect::kNow,
     EnumEsxes},
    {{{kSmarkers, kEnumVms, "enum VMs"}, {kPartakers, kEnumVms, "enum VMs"}},
     "enum VMs",
     AddVcOptions,
     {},
     EConnect::kNow,
     EnumVms},
};

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND_TABLE(admcli::kCommands)
