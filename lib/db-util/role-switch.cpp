/*
 * Turns this host into the master of a pair of servers that share one address. A
 * CSwtchReserveRoles object first learns the pair's addresses and whether this host holds the
 * shared address and the primary database. SwitchRoles then stops the services, moves settings and
 * the shared address here, promotes the local database and announces the address to the
 * neighbours. Along the way it pushes undo steps to a RollbackJournal, which takes them back
 * unless the final Commit is reached. System actions go through ISwitchMachine, while registry
 * settings are read and written directly.
 */
#include "db-util/role-switch.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bidet/options.h"
#include "bidet/slon-node.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/networkIP/networkIP.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/winres.h"
#include "db-util/pg-install.h"
#include "db-util/replication.h"
#include "db-util/role-helpers.h"
#include "db-util/rollback-journal.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace dbutil {

// Gives 0 when both signs say master, 2 when neither does, and 1 when they disagree. For example,
// a host that holds the shared address while its database is a standby gets 1, and so does the
// reverse case; the result does not tell the two apart.
int RoleState(bool masterByOptions, bool masterByScheme) {
  if (masterByOptions && masterByScheme) return 0;
  if (masterByOptions != masterByScheme) return 1;
  return 2;
}

namespace {

// Forwards each call to the free function of the same purpose, with the database fixed to the one
// on localhost. The qualified names are needed: inside the class a plain IsSecondNodeRunning(host,
// port) would find the member itself and recurse without end.
class CThisMachine final : public ISwitchMachine {
 public:
  AdapterMap Adapters() override { return ob_net::MapIP2AdapterNames(); }
  bool IsLocalPrimary() override { return dbutil::IsLocalPrimary("localhost"); }
  bool IsSecondNodeRunning(const std::string& host, const std::string& port) override {
    return dbutil::IsSecondNodeRunning(host, port);
  }
  void StopOurServices() override { dbutil::StopOurServices(false); }
  void RestartServices(bool masterServices) override { dbutil::RestartServices(masterServices, false, false); }
  void ReupdateCfgFromDB() override { dbutil::ReupdateCfgFromDB(); }
  void RunCmd(const std::wstring& command) override { dbutil::RunCmd(command); }
  bool IpconfigContains(const std::string& word) override { return dbutil::IpconfigContains(word); }
  void SetServicesStartType(bool automatic) override { dbutil::SetServicesStartType(automatic); }
  void PromoteAndRevertOptions(bool toSleeper) override { dbutil::PromoteAndRevertOptions("localhost", toSleeper); }
  void RevertDbOptions() override { dbutil::RevertDbOptions("localhost", false); }
  void ClearArpCache() override { ob_net::ClearArpCache(); }
  void UpdateNeighboursArp(const std::string& internal, const std::string& mask, const std::string& shared) override {
    dbutil::UpdateNeighboursArp(internal, mask, shared);
  }
};

}  // namespace

// The object is created on the first call and lives until the process ends, so a reference kept by
// a switch object stays valid.
ISwitchMachine& ThisMachine() {
  static CThisMachine machine;
  return machine;
}

}  // namespace dbutil

namespace {

const wchar_t kProductKeyW[] = L"SOFTWARE\\Orbeline\\Kelvo\\";
const wchar_t kDriverKeyW[] = L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";

// Registry values and commands are wide strings, while addresses, options and log lines are UTF-8;
// these two functions are the crossing between them.
std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }
std::wstring Wide(const std::string& text) { return ob_str::ToWide(text, CP_UTF8); }

// Records the step that puts back the TCP/IP interface settings' address and
// mask lists of the interfaces that list one of the addresses, as they are now.
void RecordInterfaceSettings(RollbackJournal& journal, const std::vector<std::wstring>& addresses) {
  // The two flags keep a missing value apart from an empty list, so that the undo can delete a
  // value that was not there instead of writing an empty one.
  struct CLists {
    std::wstring key;
    bool hasAddresses = false, hasMasks = false;
    std::vector<std::wstring> addresses, masks;
  };
  std::vector<CLists> saved;
  for (const auto& address : addresses) {
    const std::wstring name = FindInterfaceKeyByIp(address);
    // An address that no interface lists has nothing to save. This is the usual case for the
    // shared address when this host has not held it before.
    if (name.empty()) continue;
    const std::wstring path = std::wstring(kTcpipInterfacesKey) + name;
    bool seen = false;
    // Both addresses can be listed by the same interface, whose key is then saved and restored
    // once.
    for (const auto& lists : saved) seen = seen || lists.key == path;
    if (seen) continue;
    CLists lists;
    lists.key = path;
    CRegistryKey key(path.c_str(), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
    lists.hasAddresses = key.GetValue(std::wstring(L"IPAddress"), lists.addresses);
    lists.hasMasks = key.GetValue(std::wstring(L"SubnetMask"), lists.masks);
    saved.push_back(std::move(lists));
  }
  // The step is run after this function has returned, so it carries its own copy of the saved
  // lists. With nothing saved it does nothing.
  journal.Push(
      [saved] {
        const auto put = [](const CRegistryKey& key, const std::wstring& path, const wchar_t* name, bool had,
                            const std::vector<std::wstring>& list) {
          bool ok = true;
          if (had) {
            ok = key.SetValue(std::wstring(name), list);
          } else {
            // A value that is already missing counts as restored, since that is the state wanted.
            const LSTATUS status = key.DeleteValue(std::wstring(name));
            ok = status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
          }
          if (!ok) ob::ThrowError(E_FAIL, "cannot restore " + Utf8(name) + " of " + Utf8(path), OB_WHERE);
        };
        for (const auto& lists : saved) {
          CRegistryKey key(lists.key.c_str(), HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE | KEY_SET_VALUE, false);
          put(key, lists.key, L"IPAddress", lists.hasAddresses, lists.addresses);
          put(key, lists.key, L"SubnetMask", lists.hasMasks, lists.masks);
        }
      },
      "Restore interface settings");
}

// Formats with as many arguments as the format has places: the safe format
// refuses a surplus argument, which would leave a command that runs nothing.
template <class... Args>
std::wstring Format(const wchar_t* format, const Args&... args) {
  // Each argument passes through Utf8 and so must be a wide string, which makes %s the right place
  // for all of them, masks and addresses included.
  return Wide(ob_str::Format(Utf8(format), Utf8(args)...));
}

}  // namespace

// Reads the pair from the options table of the local database and then works out the role. A
// failed read of the options is logged as a warning and leaves an object without a reservation
// rather than throwing.
CSwtchReserveRoles::CSwtchReserveRoles() : m_machine(dbutil::ThisMachine()) {
  CLocalConnParamsNoSsl params("localhost", dbutil::GetPostgresPort());
  CBidet connection(params);
  OptionsTable options(&connection);
  try {
    m_master = options.Get("MasterGrelt", std::string());
    m_shared = options.Get("SharedGrelt", std::string());
    m_slave = options.Get("SlaveGrelt", std::string());
  } catch (const std::exception& e) {
    ob_log::LogException(ob_log::WARNING_LEVEL, e, "no reservation");
    // An empty slave address is the mark for "no reservation" that ReadRole tests, whatever the
    // reads before the failure have filled in.
    m_slave.clear();
  }
  ReadRole();
}

// Takes the addresses from the caller instead of the options table. The machine is held by
// reference and must outlive this object.
CSwtchReserveRoles::CSwtchReserveRoles(dbutil::ISwitchMachine& machine, std::string master, std::string slave,
                                       std::string shared)
    : m_machine(machine), m_master(std::move(master)), m_slave(std::move(slave)), m_shared(std::move(shared)) {
  ReadRole();
}

// Sets the two signs of mastery independently: the options' sign is that the shared address is on
// this host, the scheme's is that the local database is primary. Without a slave address neither
// is looked up and both flags keep their initial values.
void CSwtchReserveRoles::ReadRole() {
  if (!m_slave.empty()) {
    m_IsMasterByOptions = IsAddressOfThisHost(m_shared);
    m_IsMasterByScheme = m_machine.IsLocalPrimary();
  }
  ob_log::DebugFormat("m_IsMasterByOptions: %d", m_IsMasterByOptions ? 1 : 0);
  ob_log::DebugFormat("m_IsMasterByScheme: %d", m_IsMasterByScheme ? 1 : 0);
}

// Asks for the adapters anew on each call, so an address added a moment ago is seen. The match is
// on the exact text of the address.
bool CSwtchReserveRoles::IsAddressOfThisHost(const std::string& address) const {
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "[CSwtchReserveRoles::IsAddressOfThisHost] IP to found %s", address);
  const auto map = m_machine.Adapters();
  for (const auto& [ip, adapter] : map) {
    ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "Found IP %s, (%s)", ip, Utf8(adapter.first));
  }
  return map.count(address) > 0;
}

// Returns only when the shared address is usable on this host; otherwise it throws, and the
// journal of SwitchRoles undoes the steps made so far.
void CSwtchReserveRoles::CheckWrongIPSettings(const std::string& sharedAddress, const std::wstring& adapterName,
                                              const std::string& internalAddress, const std::wstring& mask) {
  // A tentative address is still being tested for duplicates by the system. One wait of 5 seconds
  // gives that test time to end, and the next line runs ipconfig again to see the outcome.
  if (m_machine.IpconfigContains("Tentative")) std::this_thread::sleep_for(std::chrono::seconds(5));
  // The word is looked for in the whole output, so a duplicate on another adapter stops the switch
  // as well.
  if (m_machine.IpconfigContains("Duplicate")) {
    ob_log::Error("Duplicate IP address detected");
    ob::ThrowError(E_FAIL,
                   ob_str::Format(ob_res::LoadStringUtf8(dbutil::kDuplicateAddressText), sharedAddress), OB_WHERE);
  }
  if (IsAddressOfThisHost(sharedAddress)) return;
  ob_log::ErrorFormat("Failed IP settings configuration. Cannot find IP '%s'", sharedAddress);
  // Puts the adapter back to the internal address as its static one before giving up, since the
  // add has not produced the shared address.
  m_machine.RunCmd(Format(L"netsh interface ip set address \"%s\" static %s %s", adapterName, Wide(internalAddress), mask));
  m_machine.RestartServices(false);
  ob::ThrowError(E_FAIL,
                 ob_str::Format(ob_res::LoadStringUtf8(dbutil::kDuplicateAddressText), sharedAddress), OB_WHERE);
}

// With checkSecondNode, the switch is refused while the other server's database runs and the local
// one is not primary. completeConversion chooses how the local database is promoted. Failures are
// reported by exceptions, not by the result.
bool CSwtchReserveRoles::SwitchRoles(bool checkSecondNode, bool completeConversion) {
  dbutil::ISwitchMachine& machine = m_machine;
  const auto adapters = machine.Adapters();
  const std::string replIface = Utf8(dbutil::ReadProductSetting(L"GreltReplIface"));
  // Has to be read before the journaled writes below, which replace this same setting with the
  // shared address; the old value is needed to find the adapter.
  const std::wstring intIface = dbutil::ReadProductSetting(L"GreltIntIface");
  const std::string remoteRepl = Utf8(dbutil::ReadProductSetting(L"RemoteNodeReplIface"));
  const std::string remotePort = Utf8(dbutil::ReadProductSetting(L"RemoteNodePort"));
  const std::wstring networkMode = dbutil::ReadProductSetting(L"NetworkMode");
  RollbackJournal journal;
  ob_log::InfoFormat("Switch roles. Current node %s. Secondary node  %s.", replIface, remoteRepl);

  const bool primary = machine.IsLocalPrimary();
  // The other server is contacted only if the check is asked for and this host is not primary
  // already. The refusal comes before the first change, so there is nothing to undo.
  if (checkSecondNode && !primary && machine.IsSecondNodeRunning(remoteRepl, remotePort)) {
    ob::ThrowError(E_FAIL,
                   ob_str::Format(ob_res::LoadStringUtf8(dbutil::kOtherServerRunsText), remoteRepl, replIface),
                   OB_WHERE);
  }

  machine.StopOurServices();
  journal.Push([&machine] { machine.RestartServices(false); }, "Start services");
  machine.ReupdateCfgFromDB();
  // No copy of the earlier settings is kept: the undo derives them again from the database as it
  // is at that moment.
  journal.Push([&machine] { machine.ReupdateCfgFromDB(); }, "ReupdateCfgFromDB");

  const std::wstring shared = Wide(m_shared);
  dbutil::SetRegString(kProductKeyW, L"GreltIntIface", shared, &journal);
  dbutil::SetRegString(kProductKeyW, L"AuditDbIface", shared, &journal);
  dbutil::SetRegDword(kProductKeyW, L"ClusterRole", 1, &journal);
  if (networkMode == L"simple") {
    dbutil::SetRegString(kProductKeyW, L"GreltExtIface", shared, &journal);
    dbutil::SetRegDword(kDriverKeyW, L"ProxyIP", ntohl(::inet_addr(m_shared.c_str())), &journal);
  }

  const std::string internal = Utf8(intIface);
  std::wstring adapter, mask;
  // The map goes from an address to its adapter name and mask. The internal address must be on an
  // adapter of this host, as both texts go into the commands below.
  if (const auto found = adapters.find(internal); found != adapters.end()) {
    adapter = found->second.first;
    mask = found->second.second;
  }
  // This system has no per-address source flag: the internal address keeps
  // being the source as the first address of its subnet on the adapter.
  ob_log::InfoFormat("Adding shared IP: %s into adapter that has IP: %s", m_shared, internal);
  machine.RunCmd(Format(L"netsh interface ip add address \"%s\" %s %s", adapter, shared, mask));
  // Pushed before the check that follows, so that a failed check also takes the address off the
  // adapter. The texts are captured by value because the step may run while this function is being
  // left.
  journal.Push(
      [&machine, adapter, shared] {
        machine.RunCmd(Format(L"netsh interface ip del address \"%s\" %s", adapter, shared));
      },
      "Delete shared IP");
  CheckWrongIPSettings(m_shared, adapter, internal, mask);
  // The persistent address lists change too: a switch that fails later must not
  // leave the shared address to come back on this host at its next start.
  RecordInterfaceSettings(journal, {shared, intIface});
  // Removed first and then added, so that an entry left from earlier does not end up listed twice.
  RemoveIpFromInterfaceSettings(shared);
  AddIpToInterfaceSettings(shared, mask, intIface);
  machine.RunCmd(L"drvctl.exe e");
  machine.SetServicesStartType(true);
  // The undo sets the non-master start type rather than a saved one, so it presumes that this host
  // was not the master before.
  journal.Push([&machine] { machine.SetServicesStartType(false); }, "Restore OSKEL service settings");
  // Both ways promote the local database and differ only in the toSleeper argument.
  // FailoverToThisNode takes the first one, despite the wording of the log lines.
  if (completeConversion) {
    ob_log::Info("Complete the conversion to master");
    machine.PromoteAndRevertOptions(false);
  } else {
    ob_log::InfoFormat("Run failover on %s", replIface);
    machine.PromoteAndRevertOptions(true);
  }
  journal.Push(
      [&machine] {
        machine.RevertDbOptions();
        machine.RestartServices(true);
      },
      "Revert IP in DB");
  // Comes before the datagram for a reason: with the destination still cached, no new ARP request
  // would be needed, and it is that request which shows the neighbours the shared address at this
  // host.
  machine.ClearArpCache();
  ob_log::Info("ARP cache is cleared.");
  machine.UpdateNeighboursArp(internal, Utf8(mask), m_shared);
  // From here on the changes stay; an exception at any earlier point leaves the journal
  // uncommitted and its steps are run.
  journal.Commit();
  return false;
}

// Takes over without asking whether the other server still runs, so the caller has to be sure of
// that. Exceptions from reading the role or from the switch reach the caller.
void FailoverToThisNode() { CSwtchReserveRoles().SwitchRoles(false, true); }
