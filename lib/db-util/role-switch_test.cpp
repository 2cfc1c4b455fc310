#include "db-util/role-switch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace {

const wchar_t kProductKey[] = L"SOFTWARE\\Orbeline\\Kelvo\\";
const wchar_t kDriverKey[] = L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";
// Its IPAddress and SubnetMask lists run in parallel: the mask of an address stands at the same
// index.
const wchar_t kInterfaceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{A1}";

TEST(RoleSwitch, TheStateComesFromBothFlags) {
  const struct {
    bool byOptions, byScheme;
    int state;
  } cases[] = {{true, true, 0}, {true, false, 1}, {false, true, 1}, {false, false, 2}};
  for (const auto& c : cases) EXPECT_EQ(dbutil::RoleState(c.byOptions, c.byScheme), c.state);
}

// The machine of a switch, recorded: every call is one line; the calls named in
// `fail` throw. The shared address shows among the host's addresses once added.
class CRecordingMachine final : public dbutil::ISwitchMachine {
 public:
  std::vector<std::string> calls;
  // Holds full call texts, so one command can fail while a similar one works, such as adding the
  // shared address but not deleting it.
  std::set<std::string> fail;
  bool primary = false;
  bool secondRuns = false;
  bool duplicate = false;
  // When false, the add command succeeds but the address never turns up in Adapters(), which is
  // the "address not taken" case.
  bool sharedShows = true;

  AdapterMap Adapters() override {
    Call("adapters");
    AdapterMap map{{"10.0.0.5", {L"eth0", L"255.255.255.0"}}, {"10.1.0.1", {L"repl", L"255.255.255.0"}}};
    if (m_sharedAdded && sharedShows) map["10.0.0.50"] = {L"eth0", L"255.255.255.0"};
    return map;
  }
  // The comma operator records the call before giving the answer, so a call named in `fail` throws
  // and yields none.
  bool IsLocalPrimary() override { return Call("is-primary"), primary; }
  bool IsSecondNodeRunning(const std::string& host, const std::string& port) override {
    return Call("second-node " + host + ":" + port), secondRuns;
  }
  void StopOurServices() override { Call("stop-services"); }
  void RestartServices(bool masterServices) override {
    Call(masterServices ? "restart-services master" : "restart-services");
  }
  void ReupdateCfgFromDB() override { Call("reupdate-cfg"); }
  void RunCmd(const std::wstring& command) override {
    const std::string text = ob_str::ToNarrow(command, CP_UTF8);
    Call("run " + text);
    if (text.find(" 10.0.0.50") != std::string::npos) m_sharedAdded = text.find(" add ") != std::string::npos;
  }
  // "Tentative" is answered with false even when `duplicate` is set, so a test can raise the
  // duplicate alone.
  bool IpconfigContains(const std::string& word) override { return Call("ipconfig " + word), duplicate && word == "Duplicate"; }
  void SetServicesStartType(bool automatic) override { Call(automatic ? "start-type auto" : "start-type demand"); }
  void PromoteAndRevertOptions(bool toSleeper) override { Call(toSleeper ? "promote sleeper" : "promote slave"); }
  void RevertDbOptions() override { Call("revert-options"); }
  void ClearArpCache() override { Call("clear-arp"); }
  void UpdateNeighboursArp(const std::string& internal, const std::string& mask, const std::string& shared) override {
    Call("neighbours " + internal + " " + mask + " " + shared);
  }

 private:
  // Records before throwing, so the failing call is itself in the list and can mark where the
  // rollback starts.
  void Call(const std::string& text) {
    calls.push_back(text);
    if (fail.count(text)) throw CObError(static_cast<int>(E_FAIL), "stand-in failure: " + text, OB_WHERE);
  }
  bool m_sharedAdded = false;
};

// The values a switch changes, as one text.
std::string Settings() {
  std::string text;
  enum { kText, kNumber, kList };
  const auto add = [&](const wchar_t* path, const wchar_t* name, int type) {
    // Optional because the key is opened inside the try but used after it. The last argument is
    // false so that looking at a missing key does not create it.
    std::optional<CRegistryKey> opened;
    try {
      opened.emplace(path, HKEY_LOCAL_MACHINE, KEY_READ, false);
    } catch (const CObError&) {
      // A missing key reads differently from a missing value, which gives "(none)", so the
      // comparison also notices a key that a rollback left behind.
      text += ob_str::ToNarrow(name, CP_UTF8) + ": no key\n";
      return;
    }
    const CRegistryKey& key = *opened;
    std::wstring value;
    DWORD number = 0;
    std::vector<std::wstring> list;
    text += ob_str::ToNarrow(name, CP_UTF8) + "=";
    if (type == kText && key.GetValue(std::wstring(name), value)) {
      text += ob_str::ToNarrow(value, CP_UTF8);
    } else if (type == kNumber && key.GetValue(std::wstring(name), number)) {
      text += std::to_string(number);
    } else if (type == kList && key.GetValue(std::wstring(name), list)) {
      for (const auto& item : list) text += ob_str::ToNarrow(item, CP_UTF8) + ",";
    } else {
      text += "(none)";
    }
    text += "\n";
  };
  add(kProductKey, L"GreltIntIface", kText);
  add(kProductKey, L"AuditDbIface", kText);
  add(kProductKey, L"ClusterRole", kNumber);
  add(kProductKey, L"GreltExtIface", kText);
  add(kDriverKey, L"ProxyIP", kNumber);
  add(kInterfaceKey, L"IPAddress", kList);
  add(kInterfaceKey, L"SubnetMask", kList);
  return text;
}

void PrepareMachine(bool driverKey) {
  CRegistryKey product(kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  product.SetValue(std::wstring(L"GreltReplIface"), std::wstring(L"10.1.0.1"));
  product.SetValue(std::wstring(L"GreltIntIface"), std::wstring(L"10.0.0.5"));
  product.SetValue(std::wstring(L"RemoteNodeReplIface"), std::wstring(L"10.1.0.2"));
  product.SetValue(std::wstring(L"RemoteNodePort"), std::wstring(L"5432"));
  product.SetValue(std::wstring(L"NetworkMode"), std::wstring(L"simple"));
  product.SetValue(std::wstring(L"AuditDbIface"), std::wstring(L"10.0.0.5"));
  product.DeleteValue(std::wstring(L"ClusterRole"));
  product.DeleteValue(std::wstring(L"GreltExtIface"));
  // Created first so that the deletion finds a key, whatever the case before left.
  CRegistryKey(kDriverKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  CRegistryKey(L"SYSTEM\\CurrentControlSet\\Services", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false)
      .DeleteKey(std::wstring(L"KelvoNdisDriver"));
  if (driverKey) {
    CRegistryKey(kDriverKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"ProxyIP"), DWORD{0x0A000005});
  }
  CRegistryKey interface(kInterfaceKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  interface.SetValue(std::wstring(L"IPAddress"), std::vector<std::wstring>{L"10.0.0.5"});
  interface.SetValue(std::wstring(L"SubnetMask"), std::vector<std::wstring>{L"255.255.255.0"});
}

// The switch tests leave none of their values to the other tests of the program.
class RoleSwitchOnMachine : public ::testing::Test {
 protected:
  // Also runs after a failed assertion. The keys are opened with creation allowed, so the cleanup
  // works after a case that had no driver key.
  void TearDown() override {
    CRegistryKey product(kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    for (const wchar_t* name : {L"GreltReplIface", L"GreltIntIface", L"RemoteNodeReplIface", L"RemoteNodePort",
                                L"NetworkMode", L"AuditDbIface", L"ClusterRole", L"GreltExtIface"}) {
      product.DeleteValue(std::wstring(name));
    }
    CRegistryKey services(L"SYSTEM\\CurrentControlSet\\Services", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    CRegistryKey(kDriverKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    services.DeleteKey(std::wstring(L"KelvoNdisDriver"));
    CRegistryKey(kInterfaceKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    CRegistryKey(L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces", HKEY_LOCAL_MACHINE,
                 KEY_ALL_ACCESS, false)
        .DeleteKey(std::wstring(L"{A1}"));
  }
};

const char kAddShared[] = "run netsh interface ip add address \"eth0\" 10.0.0.50 255.255.255.0";
const char kDelShared[] = "run netsh interface ip del address \"eth0\" 10.0.0.50";

// Each step of a switch made to fail in turn: what ran after the failure (the
// undo actions, newest first) and the settings, which are as before.
TEST_F(RoleSwitchOnMachine, AFailingStepUndoesTheStepsBeforeIt) {
  // The undo calls once the address has been added but no later step has recorded an undo action.
  const std::vector<std::string> undoAll = {kDelShared, "reupdate-cfg", "restart-services"};
  const struct {
    const char* name;
    std::set<std::string> fail;
    // The first three are answers of the machine on which the switch itself gives up, without a
    // call that throws; driverKey decides whether the registry has the driver's key.
    bool secondRuns, duplicate, sharedShows, driverKey;
    std::string mark;  // the last call before the rollback; the failing one when empty
    // Compared in full, so an empty list demands that no call followed the mark.
    std::vector<std::string> after;
  } cases[] = {
      {"adapter list", {"adapters"}, false, false, true, true, "", {}},
      {"local role", {"is-primary"}, false, false, true, true, "", {}},
      {"other server runs", {}, true, false, true, true, "second-node 10.1.0.2:5432", {}},
      {"services stop", {"stop-services"}, false, false, true, true, "", {}},
      {"driver settings", {"reupdate-cfg"}, false, false, true, true, "", {"restart-services"}},
            // The driver's proxy address cannot be written: the product's values go back.
      {"driver key missing",
       {},
       false,
       false,
       true,
       false,
       "stop-services",
       {"reupdate-cfg", "reupdate-cfg", "restart-services"}},
      {"address add", {kAddShared}, false, false, true, true, "", {"reupdate-cfg", "restart-services"}},
      {"duplicate address", {}, false, true, true, true, "ipconfig Duplicate", undoAll},
      {"address not taken",
       {},
       false,
       false,
       false,
       true,
       "adapters",
       {"run netsh interface ip set address \"eth0\" static 10.0.0.5 255.255.255.0", "restart-services", kDelShared,
        "reupdate-cfg", "restart-services"}},
      {"driver reload", {"run drvctl.exe e"}, false, false, true, true, "", undoAll},
      {"start type", {"start-type auto"}, false, false, true, true, "", undoAll},
      {"promotion",
       {"promote slave"},
       false,
       false,
       true,
       true,
       "",
       {"start-type demand", kDelShared, "reupdate-cfg", "restart-services"}},
      {"neighbour table",
       {"clear-arp"},
       false,
       false,
       true,
       true,
       "",
       {"revert-options", "restart-services master", "start-type demand", kDelShared, "reupdate-cfg",
        "restart-services"}},
      // A failing undo action is passed over; the older ones still run.
      {"neighbour table, then the options",
       {"clear-arp", "revert-options", kDelShared},
       false,
       false,
       true,
       true,
       "clear-arp",
       {"revert-options", "start-type demand", kDelShared, "reupdate-cfg", "restart-services"}},
  };
  // In the last case "clear-arp" starts the rollback and "revert-options" fails within it. The
  // "restart-services master" that follows it in the case before is therefore missing, yet
  // "start-type demand" still runs. The failing address deletion likewise does not stop
  // "reupdate-cfg" and "restart-services".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareMachine(c.driverKey);
    // Taken after the preparation, since the driver key differs from case to case.
    const std::string before = Settings();
    CRecordingMachine machine;
    CSwtchReserveRoles roles(machine, "10.0.0.7", "10.0.0.5", "10.0.0.50");
    EXPECT_EQ(roles.GetRoleState(), 2);
    // Building the roles already asks the machine for the role. Those calls are dropped, and the
    // failures are set only now, so that "adapters" and "is-primary" fail in the switch and not in
    // the constructor.
    machine.calls.clear();
    machine.fail = c.fail;
    machine.secondRuns = c.secondRuns;
    machine.duplicate = c.duplicate;
    machine.sharedShows = c.sharedShows;
    EXPECT_THROW(roles.SwitchRoles(true, true), CObError);
    // A case with no failing call must name its mark, as an empty set has no first element to
    // read.
    const std::string mark = c.mark.empty() ? *c.fail.begin() : c.mark;
    // Searched from the end because a call may occur twice: "adapters" is asked at the start and
    // again after the address is added. base() of the reverse iterator points one past the match,
    // so `after` leaves out the mark itself. With "stop-services", "reupdate-cfg",
    // "restart-services" and the mark "reupdate-cfg", it holds just "restart-services".
    const auto at = std::find(machine.calls.rbegin(), machine.calls.rend(), mark);
    ASSERT_NE(at, machine.calls.rend()) << mark;
    const std::vector<std::string> after(at.base(), machine.calls.end());
    EXPECT_EQ(after, c.after);
    // The registry must be back as well, including values that did not exist before, such as
    // ClusterRole.
    EXPECT_EQ(Settings(), before);
  }
}

TEST_F(RoleSwitchOnMachine, ASwitchThatSucceedsKeepsItsChanges) {
  PrepareMachine(true);
  CRecordingMachine machine;
  CSwtchReserveRoles roles(machine, "10.0.0.7", "10.0.0.5", "10.0.0.50");
  machine.calls.clear();
  roles.SwitchRoles(true, true);
  // The list ends with the neighbours' update: no undo call follows, so the journal was committed.
  // The second node's address and port are the RemoteNodeReplIface and RemoteNodePort values from
  // PrepareMachine.
  const std::vector<std::string> expected = {"adapters",
                                             "is-primary",
                                             "second-node 10.1.0.2:5432",
                                             "stop-services",
                                             "reupdate-cfg",
                                             kAddShared,
                                             "ipconfig Tentative",
                                             "ipconfig Duplicate",
                                             "adapters",
                                             "run drvctl.exe e",
                                             "start-type auto",
                                             "promote slave",
                                             "clear-arp",
                                             "neighbours 10.0.0.5 255.255.255.0 10.0.0.50"};
  EXPECT_EQ(machine.calls, expected);
  EXPECT_EQ(Settings(),
            "GreltIntIface=10.0.0.50\nAuditDbIface=10.0.0.50\nClusterRole=1\nGreltExtIface=10.0.0.50\n"
            "ProxyIP=167772210\nIPAddress=10.0.0.5,10.0.0.50,\nSubnetMask=255.255.255.0,255.255.255.0,\n");

  // Another mode than "simple" (letter case counts) leaves the external address
  // and the driver's proxy address alone.
  PrepareMachine(true);
  CRegistryKey(kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"NetworkMode"), std::wstring(L"Simple"));
  CRecordingMachine other;
  CSwtchReserveRoles(other, "10.0.0.7", "10.0.0.5", "10.0.0.50").SwitchRoles(false, false);
  // With both arguments false the promotion is the sleeper one; the run above, with both true,
  // recorded "promote slave".
  EXPECT_NE(std::find(other.calls.begin(), other.calls.end(), "promote sleeper"), other.calls.end());
  const std::string settings = Settings();
  // Both values are as PrepareMachine left them: no external address, and 167772165 for 10.0.0.5.
  EXPECT_NE(settings.find("GreltExtIface=(none)\nProxyIP=167772165\n"), std::string::npos) << settings;
}

TEST(RoleSwitch, TheRoleComesFromTheSharedAddressAndTheLocalDatabase) {
  const struct {
    const char *slave, *shared;
    bool primary;
    int state;
    bool needsSwitch;
  } cases[] = {{"", "10.0.0.9", false, 0, false},
               {"10.0.0.6", "10.0.0.5", false, 1, true},
               {"10.0.0.6", "10.0.0.9", true, 1, true},
               {"10.0.0.6", "10.0.0.5", true, 0, false},
               {"10.0.0.6", "10.0.0.9", false, 2, false}};
  for (const auto& c : cases) {
    CRecordingMachine machine;
    machine.primary = c.primary;
    CSwtchReserveRoles roles(machine, "10.0.0.7", c.slave, c.shared);
    EXPECT_EQ(roles.GetRoleState(), c.state) << c.slave << " " << c.shared;
    EXPECT_EQ(roles.NeedsSwitch(), c.needsSwitch) << c.slave << " " << c.shared;
  }
}

}  // namespace
