#include "db-util/role-switch.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "bidet/options.h"
#include "bidet/slon-node.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/networkIP/networkIP.h"
#include "commonlib/str.h"
#include "commonlib/winres.h"
#include "db-util/pg-install.h"
#include "db-util/replication.h"
#include "db-util/role-helpers.h"
#include "db-util/rollback-journal.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"

namespace dbutil {

int RoleState(bool masterByOptions, bool masterByScheme) {
  if (masterByOptions && masterByScheme) return 0;
  if (masterByOptions != masterByScheme) return 1;
  return 2;
}

}  // namespace dbutil

namespace {

const wchar_t kProductKeyW[] = L"SOFTWARE\\Orbeline\\Kelvo\\";
const wchar_t kDriverKeyW[] = L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";

std::string Utf8(const std::wstring& text) { return ob_str::ToNarrow(text, CP_UTF8); }
std::wstring Wide(const std::string& text) { return ob_str::ToWide(text, CP_UTF8); }

std::wstring Format(const wchar_t* format, const std::wstring& a, const std::wstring& b,
                    const std::wstring& c = std::wstring()) {
  return Wide(ob_str::Format(Utf8(format), Utf8(a), Utf8(b), Utf8(c)));
}

}  // namespace

CSwtchReserveRoles::CSwtchReserveRoles() {
  CLocalConnParamsNoSsl params("localhost", dbutil::GetPostgresPort());
  CBidet connection(params);
  OptionsTable options(&connection);
  try {
    m_master = options.Get("MasterGrelt", std::string());
    m_shared = options.Get("SharedGrelt", std::string());
    m_slave = options.Get("SlaveGrelt", std::string());
  } catch (const std::exception& e) {
    ob_log::LogException(ob_log::WARNING_LEVEL, e, "no reservation");
    m_slave.clear();
  }
  if (!m_slave.empty()) {
    m_IsMasterByOptions = IsAddressOfThisHost(m_shared);
    m_IsMasterByScheme = dbutil::IsLocalPrimary("localhost");
  }
  ob_log::DebugFormat("m_IsMasterByOptions: %d", m_IsMasterByOptions ? 1 : 0);
  ob_log::DebugFormat("m_IsMasterByScheme: %d", m_IsMasterByScheme ? 1 : 0);
}

bool CSwtchReserveRoles::IsAddressOfThisHost(const std::string& address) const {
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "[CSwtchReserveRoles::IsAddressOfThisHost] IP to found %s", address);
  const auto map = ob_net::MapIP2AdapterNames();
  for (const auto& [ip, adapter] : map) {
    ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "Found IP %s, (%s)", ip, Utf8(adapter.first));
  }
  return map.count(address) > 0;
}

void CSwtchReserveRoles::CheckWrongIPSettings(const std::string& sharedAddress, const std::wstring& adapterName,
                                              const std::string& internalAddress, const std::wstring& mask) {
  if (dbutil::IpconfigContains("Tentative")) std::this_thread::sleep_for(std::chrono::seconds(5));
  if (dbutil::IpconfigContains("Duplicate")) {
    ob_log::Error("Duplicate IP address detected");
    throw CObError(static_cast<int>(E_FAIL),
                   ob_str::Format(ob_res::LoadStringUtf8(dbutil::kDuplicateAddressText), sharedAddress), OB_WHERE);
  }
  if (IsAddressOfThisHost(sharedAddress)) return;
  ob_log::ErrorFormat("Failed IP settings configuration. Cannot find IP '%s'", sharedAddress);
  dbutil::RunCmd(Format(L"netsh interface ip set address \"%s\" static %s %s", adapterName, Wide(internalAddress), mask));
  dbutil::RestartServices(false, false, false);
  throw CObError(static_cast<int>(E_FAIL),
                 ob_str::Format(ob_res::LoadStringUtf8(dbutil::kDuplicateAddressText), sharedAddress), OB_WHERE);
}

bool CSwtchReserveRoles::SwitchRoles(bool checkSecondNode, bool completeConversion) {
  const auto adapters = ob_net::MapIP2AdapterNames();
  const std::string replIface = Utf8(dbutil::ReadProductSetting(L"GreltReplIface"));
  const std::wstring intIface = dbutil::ReadProductSetting(L"GreltIntIface");
  const std::string remoteRepl = Utf8(dbutil::ReadProductSetting(L"RemoteNodeReplIface"));
  const std::string remotePort = Utf8(dbutil::ReadProductSetting(L"RemoteNodePort"));
  const std::wstring networkMode = dbutil::ReadProductSetting(L"NetworkMode");
  RollbackJournal journal;
  ob_log::InfoFormat("Switch roles. Current node %s. Secondary node  %s.", replIface, remoteRepl);

  const bool primary = dbutil::IsLocalPrimary("localhost");
  if (checkSecondNode && !primary && dbutil::IsSecondNodeRunning(remoteRepl, remotePort)) {
    throw CObError(static_cast<int>(E_FAIL),
                   ob_str::Format(ob_res::LoadStringUtf8(dbutil::kOtherServerRunsText), remoteRepl, replIface),
                   OB_WHERE);
  }

  dbutil::StopOurServices(false);
  journal.Push([] { dbutil::RestartServices(false, false, false); }, "Start services");
  dbutil::ReupdateCfgFromDB();
  journal.Push([] { dbutil::ReupdateCfgFromDB(); }, "ReupdateCfgFromDB");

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
  if (const auto found = adapters.find(internal); found != adapters.end()) {
    adapter = found->second.first;
    mask = found->second.second;
  }
  // This system has no per-address source flag: the internal address keeps
  // being the source as the first address of its subnet on the adapter.
  ob_log::InfoFormat("Adding shared IP: %s into adapter that has IP: %s", m_shared, internal);
  dbutil::RunCmd(Format(L"netsh interface ip add address \"%s\" %s %s", adapter, shared, mask));
  journal.Push([adapter, shared] { dbutil::RunCmd(Format(L"netsh interface ip del address \"%s\" %s", adapter, shared)); },
               "Delete shared IP");
  CheckWrongIPSettings(m_shared, adapter, internal, mask);
  RemoveIpFromInterfaceSettings(shared);
  AddIpToInterfaceSettings(shared, mask, intIface);
  dbutil::RunCmd(L"drvctl.exe e");
  dbutil::SetServicesStartType(true);
  journal.Push([] { dbutil::SetServicesStartType(false); }, "Restore OSKEL service settings");
  if (completeConversion) {
    ob_log::Info("Complete the conversion to master");
    dbutil::PromoteAndRevertOptions("localhost", false);
  } else {
    ob_log::InfoFormat("Run failover on %s", replIface);
    dbutil::PromoteAndRevertOptions("localhost", true);
  }
  journal.Push(
      [] {
        dbutil::RevertDbOptions("localhost", false);
        dbutil::RestartServices(true, false, false);
      },
      "Revert IP in DB");
  ob_net::ClearArpCache();
  ob_log::Info("ARP cache is cleared.");
  dbutil::UpdateNeighboursArp(internal, Utf8(mask), m_shared);
  journal.Commit();
  return false;
}

void FailoverToThisNode() { CSwtchReserveRoles().SwitchRoles(false, true); }
