// The inventory listings of the modes "partakers" and "smarkers": ESXi hosts and
// virtual machines behind a vCenter server.
#include "admcli/audit.h"
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/console.h"
#include "admcli/registry.h"
#include "cmid/cmid.h"

namespace admcli {
namespace {

constexpr char kEnumEsx[] = "enum-esx";
constexpr char kEnumVms[] = "enum-vms";

bool ParseVcOptions(int argc, wchar_t** argv, const char* caption, po::variables_map& map) {
  po::options_description options = Options(caption);
  options.add_options()("vc,v", po::wvalue<std::wstring>(), "vCenter host as <name|ip>[:port]")(
      "user,u", po::wvalue<std::wstring>(), "vCenter user")("pwd,w", po::wvalue<Password>(), "vCenter user password");
  AddAuthOptions(options);
  return ParseCommandArgs(argc, argv, options, map);
}

void EnumEsxesCmd(int argc, wchar_t** argv) {
  po::variables_map map;
  if (!ParseVcOptions(argc, argv, "Enumeration ESXi arguments", map)) return;
  ConnectToRarod(map);
  const rarod::creds_t creds = ReadCredsArgs(map, "vc", "user", "pwd");
  std::vector<rarod::target_info_t> hosts;
  cmidEnumEsxesInfo(&hosts, true, creds);
  Out() << L"Server\tStatus\tVersion\tSockets\n";
  for (const auto& host : hosts) {
    Out() << host.target.name << L"\t" << host.status << L"\t" << host.version << L"\t" << host.sockets << L"\n";
  }
  Out().Flush();
}

void EnumVmsCmd(int argc, wchar_t** argv) {
  po::variables_map map;
  if (!ParseVcOptions(argc, argv, "enum VMs", map)) return;
  ConnectToRarod(map);
  const rarod::creds_t creds = ReadCredsArgs(map, "vc", "user", "pwd");
  std::vector<rarod::vm_info_t> vms;
  cmidEnumVmInfo(creds, &vms);
  Out() << L"uid\t|\tname\t|\thost\t|\tvmx\t\t|\tdescription\t\t|\tchecksum calculated\n";
  for (const auto& vm : vms) {
    Out() << vm.uid << L" |\t" << vm.name << L" |\t" << vm.host << L" |\t" << vm.vmx << L" |\t" << vm.description
          << L" |\t" << FormatLocalTime(vm.checksum_time) << L" |\t" << Endl;
  }
  Out() << L"Done." << Endl;
}

}  // namespace
}  // namespace admcli

ADMCLI_COMMAND(admcli::kPartakers, admcli::kEnumEsx, "print ESXi list", admcli::EnumEsxesCmd)
ADMCLI_COMMAND(admcli::kSmarkers, admcli::kEnumEsx, "print ESXi list", admcli::EnumEsxesCmd)
ADMCLI_COMMAND(admcli::kSmarkers, admcli::kEnumVms, "enum VMs", admcli::EnumVmsCmd)
ADMCLI_COMMAND(admcli::kPartakers, admcli::kEnumVms, "enum VMs", admcli::EnumVmsCmd)
