// The inventory listings run as a process against the daemon stand-in.
#include <gtest/gtest.h>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Checks the enum-esx and enum-vms commands by their exact output, error text and exit code. One
// table goes to RunCases; a case gives the arguments, a function that scripts the model's answers,
// the expected texts and code, and an optional check of the last request. Both modes that offer
// enum-esx share one script and one expected text, so their listings must stay identical.
constexpr int kFailed = 255;  // -1

TEST(AdmcliInventory, Commands) {
  const auto hosts = [](CRarodModel& m) {
    rarod::target_info_t host;
    host.target.name = L"esx1";
    host.status = 1;
    host.version = L"7.0";
    host.sockets = 2;
    m.SetResult<CallId::EnumEsxesInfo>({{host}});
  };
  const char kHosts[] = "Server\tStatus\tVersion\tSockets\nesx1\t1\t7.0\t2\n";
  RunCases({
      {"enum-esx of partakers", {"partakers", "enum-esx", "-v", "vc", "-u", "admin", "-w", "pw"}, hosts, kHosts, "", 0,
       [](const CRarodModel& m) {
         // The request is a tuple with the credentials from the command line first, then a flag
         // that this command must send as true.
         const auto request = m.LastRequest<CallId::EnumEsxesInfo>();
         EXPECT_EQ(std::get<0>(request), (rarod::creds_t{L"vc", L"admin", rarod::Password(L"pw")}));
         EXPECT_TRUE(std::get<1>(request));
       }},
      {"enum-esx of smarkers", {"smarkers", "enum-esx", "-v", "vc", "-u", "admin", "-w", "pw"}, hosts, kHosts, "", 0,
       nullptr},
      {"enum-esx refused", {"smarkers", "enum-esx", "-v", "vc", "-u", "admin", "-w", "pw"},
       [](CRarodModel& m) { m.SetRefusal(9, 7, "wrong vCenter credentials"); }, "",
       "ERROR: wrong vCenter credentials\n", kFailed, nullptr},
      {"enum-vms", {"partakers", "enum-vms", "-v", "vc", "-u", "admin", "-w", "pw"},
       [](CRarodModel& m) {
         rarod::vm_info_t vm;
         vm.uid = L"42";
         vm.name = L"web";
         vm.host = L"esx1";
         vm.vmx = L"[ds] web/web.vmx";
         vm.description = L"d";
         // A time of zero is still printed as a date, which gives 01-01-1970 00:00:00 in the
         // expected row.
         vm.checksum_time = 0;
         m.SetResult<CallId::EnumVmInfo>({{vm}, rarod::TARGET_VCENTER});
       },
       "uid\t|\tname\t|\thost\t|\tvmx\t\t|\tdescription\t\t|\tchecksum calculated\n42 |\tweb |\tesx1 |\t[ds] "
       "web/web.vmx |\td |\t01-01-1970 00:00:00 |\t\nDone.\n",
       "", 0, nullptr},
      {"enum-vms without a user", {"smarkers", "enum-vms", "-v", "vc"}, nullptr, "",
       "ERROR: <user> required. Try -H flag for this command help\n", kFailed, nullptr},
  });
}

}  // namespace
