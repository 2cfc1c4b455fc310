/*
 * Runs the database side of a two-server pair: it turns a data folder into a streaming standby,
 * promotes it, hands the roles over and takes a server out of the pair again. State is kept in the
 * registry (addresses, time limits), in the data folder (signal file and settings) and in the
 * options table of database tvdb. Several flows read these, change a node or its files and finish
 * with RestartServices, so that the product services start against the new role. Options can be
 * written only on a primary, so promotion has to come before such writes.
 */
#include "db-util/replication.h"

#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/regex.hpp>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <fstream>
#include <regex>
#include <mutex>
#include <thread>

#include "bidet/options.h"
#include "bidet/query.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "commonlib/sys/srvc-mngr.h"
#include "commonlib/winres.h"
#include "db-util/pg-install.h"
#include "db-util/transform-cfg.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/module/module.h"
#include "platform/net/iphlpapi.h"

namespace dbutil {

namespace fs = std::filesystem;

namespace {

const wchar_t* const kProductServices[] = {L"dravane", L"lumeth", L"oskel", L"rarod", L"krb5kdcd", L"verityd", L"pantor"};
// The stop order of RestartServices. oskel and lumeth are stopped here but appear in neither start
// list, because they come back on a master only.
const wchar_t* const kRestartStop[] = {L"dravane", L"lumeth",  L"oskel",  L"rarod",
                                       L"krb5kdcd", L"verityd", L"pantor", L"kelvowebproxy"};
// Started right after the optional database restart, ahead of the master-only pair and of the last
// list.
const wchar_t* const kFirstStart[] = {L"pantor", L"krb5kdcd", L"rarod", L"verityd"};
const wchar_t* const kLastStart[] = {L"dravane", L"kelvowebproxy"};
constexpr DWORD kStopTimeout = 30000;

// Doubles each single quote, the escape that PostgreSQL's configuration files use, and wraps the
// result in quotes. Example: host='a' becomes 'host=''a''', which ReadPrimaryConninfo turns back.
std::string QuoteSettingValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// A file of the data folder that the database server's account can read.
void OwnLikeFolder(const fs::path& file, const fs::path& folder) {
  struct stat st {};
  // Without the folder's owner there is nothing to copy, so the file keeps the owner and mode it
  // has.
  if (::stat(folder.c_str(), &st) != 0) return;
  ::chmod(file.c_str(), 0600);
  // Only root may give a file away. With mode 0600 nobody but the owner can read the file, so it
  // has to belong to the account that owns the data folder, or the server could not open it.
  if (::geteuid() == 0) (void)!::chown(file.c_str(), st.st_uid, st.st_gid);
}

[[noreturn]] void ThrowFileError(const fs::path& file, const std::string& where) {
  ob::ThrowError(E_FAIL, "Could not write " + file.string(), where);
}

// Opens the key anew on each call, so a changed value counts from the next call on. The result
// starts at 0; callers that need a positive number raise it themselves, as SwitchRolesFm does for
// its pause.
DWORD ProductDword(const char* name) {
  CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  DWORD value = 0;
  key.GetValue(std::string(name), value);
  return value;
}

std::string ProductString(const char* name) {
  CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  std::string value;
  key.GetValue(std::string(name), value);
  return value;
}

}  // namespace

// Cuts at the first colon: "db1:5433" gives db1 and 5433, while "db1" gives db1 and the port of
// the local installation. A trailing colon, as in "db1:", gives an empty port and not the default.
void SplitHostPort(const std::string& address, std::string& host, std::string& port) {
  const auto colon = address.find(':');
  if (colon == std::string::npos) {
    host = address;
    port = GetPostgresPort();
  } else {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
}

// Saves the settings first and creates the signal file last, so a failure on the way to the
// settings throws before this call has marked the folder as a standby. The running server is not
// touched; it acts on the signal file when it next starts.
void WriteRecoveryConf(const std::string& host, const std::string& port) {
  const fs::path data(ReadInstallValue("Data Directory"));
  const fs::path autoConf = data / pgver::kAutoConf;
  ob_log::Info("trying to open/create file \"" + autoConf.string() + "\"");
  // An empty folder value would make the path relative to the working directory, so it is refused
  // before anything is created.
  if (data.empty() || !fs::is_directory(data)) ThrowFileError(autoConf, OB_WHERE);
  if (!fs::exists(autoConf)) {
    std::ofstream create(autoConf, std::ios::binary);
    if (!create) ThrowFileError(autoConf, OB_WHERE);
    create.close();
    OwnLikeFolder(autoConf, data);
  }
  // Each value quoted as the connection string quotes it, then the whole text
  // quoted as a setting value, so no address can add keywords or settings.
  const std::string conninfo = "host=" + bidet::QuoteConnValue(host) + " port=" + bidet::QuoteConnValue(port) +
                               " user=" + bidet::QuoteConnValue("postgres");
  ConfigHolder config(ob_str::ToWide(autoConf.string(), CP_UTF8));
  // Replacing the line in place keeps one primary_conninfo however often this runs, for instance
  // when the standby is pointed at another master.
  ReplaceOrAppendSetting(config.Content(), SettingPattern("primary_conninfo"),
                         "primary_conninfo = " + QuoteSettingValue(conninfo));
  // The value 'latest' lets the standby follow its primary onto the new timeline that a promotion
  // starts.
  ReplaceOrAppendSetting(config.Content(), SettingPattern("recovery_target_timeline"),
                         "recovery_target_timeline = 'latest'");
  config.Save();
  const fs::path signal = data / pgver::kStandbySignal;
  {
    // The server looks only at whether this file exists, so an empty one is enough. The block
    // closes it before its owner is changed.
    std::ofstream out(signal, std::ios::binary | std::ios::trunc);
    if (!out) ThrowFileError(signal, OB_WHERE);
  }
  OwnLikeFolder(signal, data);
}

// Leaves the database service alone, so the new files count from its next start. The product
// services come back in the backup's selection, without oskel and lumeth.
void SetupRecovery(const std::string& masterAddress) {
  std::string host, port;
  SplitHostPort(masterAddress, host, port);
  WriteRecoveryConf(host, port);
  RestartServices(false, false, false);
}

// An empty result stands for several cases: no signal file, a settings file that cannot be opened,
// or no active primary_conninfo line. GetClusterNodeInfo reads it as a hint that this is the
// master.
std::vector<std::string> ReadPrimaryConninfo(const std::string& dataFolder) {
  std::vector<std::string> out;
  const fs::path data(dataFolder);
  if (!fs::exists(data / pgver::kStandbySignal)) return out;
  std::ifstream in(data / pgver::kAutoConf, std::ios::binary);
  if (!in) return out;
  // The lookahead passes over commented lines, such as the one RemoveRecoveryConf leaves. The
  // group accepts doubled quotes, so a value is not cut at the first quote inside it.
  static const boost::regex setting("^(?!\\s*#)\\s*primary_conninfo\\s*=\\s*'((?:[^']|'')*)'");
  std::string line;
  while (std::getline(in, line)) {
    boost::smatch m;
    if (!boost::regex_search(line, m, setting)) continue;
    std::string value;
    const std::string raw = m[1].str();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      value += raw[i];
      // Two quotes stand for one: the first is copied and the index steps over the second, so
      // host=''h'' becomes host='h'.
      if (raw[i] == '\'' && i + 1 < raw.size() && raw[i + 1] == '\'') ++i;
    }
    out.push_back(value);
  }
  return out;
}

// Takes the signal file away first: once it is gone the server starts as a primary, even if
// editing the settings fails afterwards.
void RemoveRecoveryConf(const std::string& dataFolder) {
  const fs::path data(dataFolder);
  std::error_code ec;
  fs::remove(data / pgver::kStandbySignal, ec);
  // A file that was not there leaves the error code clear and passes. Real failures, such as
  // refused access, go out as Win32 codes.
  if (ec) ob::ThrowCode(platform::Win32FromErrno(ec.value()), OB_WHERE);
  const fs::path autoConf = data / pgver::kAutoConf;
  if (!fs::exists(autoConf)) return;
  ConfigHolder config(ob_str::ToWide(autoConf.string(), CP_UTF8));
  ReplaceOrAppendSetting(config.Content(), SettingPattern("primary_conninfo"), "# primary_conninfo removed");
  config.Save();
}

// Asks the server to promote without waiting, then polls the role itself. A refused request is
// just logged, since a node that is already a primary refuses it too, and the loop then ends at
// its first check. The role decides the outcome, not the answer to the request.
void Promote(CNode& node) {
  // This server version promotes through a function of its own; the control
  // program would refuse to run as the administrator's account.
  try {
    CQuery promote(node.Connection(), std::string("SELECT pg_promote(false)"));
    promote.Exec();
  } catch (const CObError& e) {
    ob_log::Info("pg_promote: " + e.What());
  }
  for (int i = 0; !node.IsPrimary(); ++i) {
    // The checks run with i from 0 to 60 and the last one gives up, so the wait is 60 pauses of a
    // second plus the time the queries take.
    if (i == 60) ob::ThrowError(E_FAIL, "could not promote standby server", OB_WHERE);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// Opens its second connection once Promote has returned, because a standby refuses writes to the
// options table. Clearing the flag drops a switch request that may have come over with the
// replicated table.
void PromoteNode(const std::string& address, const std::string& database) {
  std::string host, port;
  SplitHostPort(address, host, port);
  CNodeConnParams params(host, port, database);
  CNode node(params);
  Promote(node);
  CBidet connection(params);
  OptionsTable(&connection).Set("FmForceSwitchRoles", "0");
}

// Swaps the roles in the options table. With A in MasterGrelt and B in SlaveGrelt it leaves B in
// MasterGrelt and A in SlaveGrelt or, with toSleeper, in SleeperGrelt. The key not chosen is
// removed, so the old master is not listed under both.
void RevertDbOptions(const std::string& host, bool toSleeper) {
  CNodeConnParams params(host, GetPostgresPort(), "tvdb");
  CBidet connection(params);
  OptionsTable options(&connection);
  // Both old addresses must be read before the first Set, which overwrites MasterGrelt.
  const std::string oldMaster = options.Get("MasterGrelt", std::string());
  std::string oldSlave = options.Get("SlaveGrelt", std::string());
  if (oldSlave.empty()) oldSlave = options.Get("SleeperGrelt", std::string());
  ob_log::InfoFormat("Revert db options. New master %s. New slave %s", oldSlave, oldMaster);
  options.Set("MasterGrelt", oldSlave);
  if (toSleeper) {
    options.Remove("SlaveGrelt");
    options.Set("SleeperGrelt", oldMaster);
  } else {
    options.Set("SlaveGrelt", oldMaster);
    options.Remove("SleeperGrelt");
  }
}

// The order matters: the options become writable through the promotion, and the services start
// last so that they find the swapped addresses. The swap goes through localhost, so this suits an
// address that names this server.
void PromoteAndRevertOptions(const std::string& address, bool toSleeper) {
  PromoteNode(address, "tvdb");
  RevertDbOptions("localhost", toSleeper);
  RestartServices(true, false, false);
}

// Requests a planned switch through FmForceSwitchRoles and waits until FmSwitchRolesCounter has
// grown by one. A normal return means the counter was seen at its target; otherwise an exception
// leaves.
void SwitchRolesFm() {
  CNodeConnParams params("localhost", GetPostgresPort(), "tvdb");
  CBidet connection(params);
  OptionsTable options(&connection);
  options.Set("FmForceSwitchRoles", "1");
  // From here on, every way out but success withdraws the request.
  auto withdraw = [&] {
    try {
      // Errors end here because withdraw also runs inside a catch block, where a second exception
      // would replace the one that tells why the switch failed.
      OptionsTable(&connection).Set("FmForceSwitchRoles", "0");
    } catch (const std::exception& e) {
      ob_log::WarningFormat("[SWITCH_ROLES] %s", std::string(ob::GetExceptionText(e)));
    }
  };
  try {
    // A counter of 7 gives the target 8; a missing one counts as 0 and gives 1. Text that is not a
    // number makes stoul throw, which leads to the withdrawal below.
    const std::string target = std::to_string(std::stoul(options.Get("FmSwitchRolesCounter", std::string("0"))) + 1);
    std::int64_t remaining = ProductDword("FmSwitchRolesMasterWaitTimeout");
    // A pause of 0 would never use the time up.
    const std::int64_t pause = std::max<DWORD>(ProductDword("FmSwitchRolesMasterWaitSleep"), 1);
    while (remaining > 0) {
      try {
        // Connects anew each round, since a change of roles can cut an open connection. A round
        // that fails to connect or read is logged and counts as not switched yet.
        CBidet check(params);
        if (OptionsTable(&check).Get("FmSwitchRolesCounter", std::string("0")) == target) return;
      } catch (const std::exception& e) {
        ob_log::WarningFormat("[SWITCH_ROLES] %s", std::string(ob::GetExceptionText(e)));
      }
      // Counts pauses and not the clock, so slow connections lengthen the wait. With a timeout of
      // 30 and a pause of 7 the checks run at 30, 23, 16, 9 and 2, and then the clamp gives 0. A
      // timeout of 0 makes no check at all.
      remaining = std::max<std::int64_t>(remaining - pause, 0);
      std::this_thread::sleep_for(std::chrono::seconds(pause));
    }
  } catch (...) {
    withdraw();
    throw;
  }
  withdraw();
  ob::ThrowError(E_FAIL, ob_res::LoadStringUtf8(kSwitchFailedText), OB_WHERE);
}

void FailoverFm() {
  // The library of the installation folder, by its full path.
  const std::wstring folder = ob_str::ToWide(ProductString("InstallDir"), CP_UTF8);
  // Without an installation folder the bare name leaves the choice to the loader's search order.
  const std::wstring path = folder.empty() ? L"pivotlib.dll" : folder + L"/pivotlib.dll";
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    ob::ThrowError(E_FAIL,
                   "Unable to load library pivotlib.dll, error " + std::to_string(GetLastError()), OB_WHERE);
  }
  // Unloads the library on the ways out of this function; setting m to null cancels that.
  struct CFree {
    HMODULE m;
    ~CFree() {
      if (m) FreeLibrary(m);
    }
  } release{module};
  using SwitchRoleFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t);
  auto switchRole = reinterpret_cast<SwitchRoleFn>(GetProcAddress(module, "SwitchRole"));
  if (!switchRole) {
    ob::ThrowError(E_FAIL,
                   "Unable to call SwitchRole function, error " + std::to_string(GetLastError()), OB_WHERE);
  }
  // The library's switch is bounded like the failover manager's (at least a
  // second): the call runs on a thread of its own, and a call that outlives the
  // bound fails the failover. That thread still owns the call, so the library
  // then stays loaded until the process ends.
  struct CCall {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::int32_t result = 0;
    std::exception_ptr error;
  };
  // Shared ownership, because after a timeout this function is gone while the thread still has a
  // result to store. The state lives until the later of the two lets go.
  const auto call = std::make_shared<CCall>();
  std::thread([call, switchRole] {
    std::int32_t result = 0;
    std::exception_ptr error;
    // An exception leaving a thread's function would end the process, so it is carried over and
    // rethrown in the waiting thread.
    try {
      result = switchRole(0, 0, 1);
    } catch (...) {
      error = std::current_exception();
    }
    // Taken only once the call is over; holding it during SwitchRole would keep the waiting side
    // from giving up in time.
    std::lock_guard guard(call->lock);
    call->result = result;
    call->error = error;
    call->finished = true;
    call->done.notify_all();
  }).detach();
  const auto bound = std::chrono::seconds(std::max<DWORD>(ProductDword("FmSwitchRolesMasterWaitTimeout"), 1));
  std::unique_lock wait(call->lock);
  // The predicate covers a call that finished before the wait began, as well as wake-ups without a
  // cause.
  if (!call->done.wait_for(wait, bound, [&] { return call->finished; })) {
    // The detached thread may still be executing the library's code, and unloading it would pull
    // that code away.
    release.m = nullptr;
    ob_log::WarningFormat("[SWITCH_ROLES] SwitchRole did not return within %1% seconds", bound.count());
    ob::ThrowError(ERROR_TIMEOUT, ob_res::LoadStringUtf8(kSwitchFailedText), OB_WHERE);
  }
  if (call->error) std::rethrow_exception(call->error);
  if (call->result != 0) {
    ob::ThrowError(E_FAIL, ob_res::LoadStringUtf8(kSwitchFailedText), OB_WHERE);
  }
}

// A missing row, a null value and a failed query all give an empty string, so the caller cannot
// tell them apart.
std::string ReadOptionRaw(CBidet* connection, const std::string& name) {
  try {
    CQuery q(connection, std::string("SELECT value FROM options WHERE name = $1::text"));
    q.Bind(1, name);
    q.Exec();
    const auto value = q.GetString(0, 0);
    return value ? *value : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

bool ParseConninfo(const std::string& text, std::string& host, std::string& port) {
  // The library's own parser: values may be quoted.
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (error) PQfreemem(error);
  if (!options) return false;
  std::string foundHost, foundPort;
  bool hasHost = false, hasPort = false;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    // Copied into strings here because PQconninfoFree releases the values with the array.
    if (std::string(o->keyword) == "host") foundHost = o->val, hasHost = true;
    if (std::string(o->keyword) == "port") foundPort = o->val, hasPort = true;
  }
  PQconninfoFree(options);
  if (!hasHost || !hasPort) return false;
  host = foundHost;
  port = foundPort;
  return true;
}

// Appends to conninfos without clearing it. A failed connection to the local database goes to the
// caller, but trouble with the data folder is just logged, so an empty list may also mean that the
// set-up could not be read.
void GetClusterNodeInfo(std::vector<std::string>& conninfos, std::string& currentSlave) {
  ob_log::Info("GetClusterNodeInfo");
  CNodeConnParams params("localhost", GetPostgresPort(), "tvdb");
  CBidet connection(params);
  currentSlave = ReadOptionRaw(&connection, "SlaveGrelt");
  ob_log::InfoFormat("Current slave %s", currentSlave);
  try {
    const std::vector<std::string> found = ReadPrimaryConninfo(ReadInstallValue("Data Directory"));
    if (found.empty()) {
      ob_log::Info("Could not find recovery.conf. Is this master DB?");
      return;
    }
    for (const auto& c : found) {
      conninfos.push_back(c);
      ob_log::Info(c);
    }
  } catch (const std::exception& e) {
    ob_log::Info(ob::GetExceptionText(e));
  }
}

std::string PathConninfo(const std::string& db, const std::string& host, const std::string& port) {
  const bidet::ReplicationAccount account = bidet::GetReplicationAccount();
  return "dbname=" + bidet::QuoteConnValue(db) + " host=" + bidet::QuoteConnValue(host) +
         " port=" + bidet::QuoteConnValue(port) + " user=" + bidet::QuoteConnValue(account.user) +
         " password=" + bidet::QuoteConnValue(std::string(account.password.c_str()));
}

// An empty address falls back to the host of serverNode. The database name is taken from node, so
// the stored path leads to the database of the same name on the other server.
void StoreNodePath(CNode& node, CNode& serverNode, const std::string& address) {
  std::string host, port;
  SplitHostPort(address.empty() ? serverNode.GetHost() : address, host, port);
  node.StorePath(serverNode.GetNodeId(), PathConninfo(node.GetDbName(), host, port), 60, 0);
}

// Locks the set on the origin before anything else, as Slony-I requires for a move. An empty
// newOrigin lets the node name its unopposed receiver; otherwise the new origin is asked for its
// own node id.
void MoveSetOfDatabase(const std::string& origin, const std::string& newOrigin, const std::string& database) {
  std::string host, port;
  SplitHostPort(origin, host, port);
  CNodeConnParams params(host, GetPostgresPort(), database);
  CNode node(params);
  node.LockSet(1);
  std::int32_t receiver = 0;
  if (newOrigin.empty()) {
    receiver = node.GetUnopposedReceiver();
  } else {
    std::string newHost, newPort;
    SplitHostPort(newOrigin, newHost, newPort);
    CNodeConnParams newParams(newHost, newPort, database);
    receiver = CNode(newParams).GetNodeId();
  }
  node.MoveSet(1, receiver, 180);
}

// Enters this server's address on the master before touching a local service, so a refusal there
// leaves the local services running. After that it stops them and starts krb5kdcd, rarod and
// dravane; lumeth, oskel and pantor are not started here.
void SetupSlaveNode(const std::string& masterAddress) {
  try {
    std::string host, port;
    SplitHostPort(masterAddress, host, port);
    CNodeConnParams params(host, port, "tvdb");
    CBidet connection(params);
    OptionsTable options(&connection);
    const std::string address = ProductString("GreltIntIface");
    if (address.empty()) {
      ob::ThrowError(E_FAIL, ob_str::Format("Registry key %s not found", "GreltIntIface"), OB_WHERE);
    }
    options.Set("SlaveGrelt", address);
  } catch (const std::exception& e) {
    // The replication engine's refusal to add a node that exists already.
    static const std::regex active("Slony-I: node \\d+ is already active");
    // This one refusal gets a text the operator can act on. Other errors, the missing address from
    // above included, go on unchanged.
    if (std::regex_search(std::string(ob::GetExceptionText(e)), active)) {
      ob::ThrowError(E_FAIL,
                     "Данный сервер уже назначен резервным. Необходимо заново выполнить настройку резервирования на "
                     "основном сервере и затем повторить установку.",
                     OB_WHERE);
    }
    throw;
  }
  for (const wchar_t* name : {L"lumeth", L"oskel", L"rarod", L"dravane", L"krb5kdcd", L"pantor"}) {
    ob::StopService(name, kStopTimeout);
  }
  const DWORD access = SC_MANAGER_CREATE_SERVICE | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS |
                       SC_MANAGER_MODIFY_BOOT_CONFIG;
  ob::CSrvcMngr manager(access);
  SC_HANDLE handle = OpenSCManagerW(nullptr, L"ServicesActive", access);
  if (!handle) ob::ThrowCode(GetLastError(), OB_WHERE);
  // Closes the handle on throwing paths too, since ChangeServiceSettings throws when a service
  // cannot be opened.
  struct CClose {
    SC_HANDLE h;
    ~CClose() { CloseServiceHandle(h); }
  } close{handle};
  ChangeServiceSettings(handle, L"rarod", SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
  // krb5kdcd may be absent, and changing a service that is not installed would throw.
  if (manager.IsInstalled(L"krb5kdcd")) {
    ChangeServiceSettings(handle, L"krb5kdcd", SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr);
    ob::StartServiceW(L"krb5kdcd", true);
  }
  ob::StartServiceW(L"rarod", true);
  ob::StartServiceW(L"dravane", true);
}

// SERVICE_NO_CHANGE and null pointers keep a setting as it is, so a caller names just what should
// differ. A service that cannot be opened throws, while a refused change comes back as FALSE.
BOOL ChangeServiceSettings(SC_HANDLE manager, const wchar_t* name, DWORD startType, DWORD errorControl,
                           const wchar_t* binaryPath, const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                           const wchar_t* account, const wchar_t* password, const wchar_t* displayName) {
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
  if (!service) ob::ThrowCode(GetLastError(), OB_WHERE);
  const BOOL result = ChangeServiceConfigW(service, SERVICE_NO_CHANGE, startType, errorControl, binaryPath,
                                           loadOrderGroup, nullptr, dependencies, account, password, displayName);
  CloseServiceHandle(service);
  return result;
}

// A standard exception from reading the port or from connecting counts as unreachable, so false
// does not tell a stopped server from a wrong set-up.
bool IsLocalDbReachable() {
  try {
    CNodeConnParams params("localhost", GetPostgresPort(), "tvdb");
    CBidet connection(params);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

CNode OpenLocalNode(const std::string& address) {
  std::string host, port;
  SplitHostPort(address, host, port);
  // The node keeps its parameters for as long as it lives.
  static thread_local std::vector<std::unique_ptr<CNodeConnParams>> keep;
  keep.push_back(std::make_unique<CNodeConnParams>(host, GetPostgresPort(), "tvdb"));
  return CNode(*keep.back());
}

bool IsLocalPrimary(const std::string& address) { return OpenLocalNode(address).IsPrimary(); }
bool HasLocalStandbyClients(const std::string& address) { return OpenLocalNode(address).HasStandbyClients(); }

// Needs the local database to answer first; an error from that check goes to the caller.
std::string GetMasterReplAddress() {
  return ProductString(IsLocalPrimary("localhost") ? "GreltReplIface" : "RemoteNodeReplIface");
}

// Asks the master how far the standby's replay lies behind its log. Failures, such as no attached
// standby or an unreachable server, give -1, so callers must test for a negative result first.
std::int64_t GetReplicationDelay() {
  try {
    CNodeConnParams params(GetMasterReplAddress(), GetPostgresPort(), "tvdb");
    CBidet connection(params);
    auto first = [](CQuery& q) {
      q.Exec();
      if (q.Rows() < 1) ob::ThrowError(E_FAIL, "no row", OB_WHERE);
    };
    // Read before the current position: the log only grows, so the later reading cannot lie behind
    // this one and the difference does not turn negative.
    CQuery replay(&connection, std::string("SELECT ") + pgver::kReplayPosition + " FROM pg_stat_replication");
    first(replay);
    const std::int64_t replayed = replay.GetInt64(0, 0) ? *replay.GetInt64(0, 0) : 0;
    ob_log::DebugFormat("replay location is %1%", replayed);
    CQuery current(&connection, std::string("SELECT * FROM ") + pgver::kCurrentWalPosition + "()");
    first(current);
    const std::int64_t now = current.GetInt64(0, 0) ? *current.GetInt64(0, 0) : 0;
    ob_log::DebugFormat("current location is %1%", now);
    CQuery diff(&connection, std::string("SELECT * FROM to_char(") + pgver::kWalPositionDiff +
                                 "($1::pg_lsn, $2::pg_lsn), '9999999999999999')");
    diff.Bind(1, now);
    diff.Bind(2, replayed);
    first(diff);
    const auto text = diff.GetString(0, 0);
    ob_log::DebugFormat("diff is %1%", text ? *text : std::string());
    // to_char pads with blanks on the left, which stoll skips. An empty text makes stoll throw and
    // so ends in -1.
    return std::stoll(text ? *text : std::string());
  } catch (const std::exception&) {
    ob_log::Warning("Could not get replication delay");
    return -1;
  }
}

// Starts over from the first service when a stop runs into its timeout: attempts 1 to 3 are
// repeated, the fourth throws. Other errors go out at once. The database is stopped last, after
// the services in the list.
void StopOurServices(bool withDatabase) {
  for (int attempt = 1;; ++attempt) {
    try {
      for (const wchar_t* name : kProductServices) ob::StopService(name, kStopTimeout);
      if (withDatabase) {
        ob::StopService(ob_str::ToWide(ReadInstallValue("Service ID"), CP_UTF8).c_str(), kStopTimeout);
      }
      return;
    } catch (const CObError& e) {
      if (e.Code() != static_cast<int>(ERROR_SERVICE_REQUEST_TIMEOUT) || attempt >= 4) throw;
    }
  }
}

// Stops the product services before the optional database restart and then starts them in stages.
// With masterServices false, oskel and lumeth stay down, which is the state of a backup. The third
// argument has no effect.
void RestartServices(bool masterServices, bool restartDatabase, bool) {
  ob_log::Info("Stop services...");
  for (const wchar_t* name : kRestartStop) {
    ob_log::InfoFormat("Stopping %1%...", name);
    ob::StopService(name, kStopTimeout);
  }
  if (restartDatabase) {
    ob_log::Info("Restarting database...");
    RestartDatabaseService();
  }
  ob_log::Info("Start services...");
  for (const wchar_t* name : kFirstStart) {
    ob_log::InfoFormat("Restarting %1%...", name);
    ob::StartServiceW(name, false);
  }
  if (masterServices) {
    ob_log::Info("Master services...");
    ob::StartServiceW(L"oskel", false);
    ob::StartServiceW(L"lumeth", false);
  }
  for (const wchar_t* name : kLastStart) {
    ob_log::InfoFormat("Restarting %1%...", name);
    ob::StartServiceW(name, false);
  }
}

void StartDatabaseService() { ob::StartServiceW(ob_str::ToWide(ReadInstallValue("Service ID"), CP_UTF8).c_str(), false); }

void RestartDatabaseService() {
  ob::RestartService(ob_str::ToWide(ReadInstallValue("Service ID"), CP_UTF8).c_str(), false, kStopTimeout);
}

}  // namespace dbutil

namespace dbutil {

void GetAll_IP(std::vector<std::string>& addresses) {
  ob_log::Info("get all IP list");
  ULONG size = 0;
  // Without a buffer this call just reports the size needed; apart from the no-adapter case, the
  // second call decides about success.
  DWORD result = GetAdaptersInfo(nullptr, &size);
  if (result == ERROR_NO_DATA) ob::ThrowCode(result, OB_WHERE);
  // Elements of 64 bits align the buffer for the structures placed in it, and the extra one makes
  // up for the division rounding down: 20 bytes give 3 elements, which is 24 bytes.
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  auto* info = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  result = GetAdaptersInfo(info, &size);
  if (result != ERROR_SUCCESS) ob::ThrowCode(result, OB_WHERE);
  for (auto* a = info; a; a = a->Next) {
    for (auto* s = &a->IpAddressList; s; s = s->Next) addresses.push_back(s->IpAddress.String);
  }
}

// An empty statement or an empty newMaster skips its step. The statement runs as given, while the
// address is bound as a parameter. UPDATE changes an existing MasterGrelt row and adds none.
void UpdateOptionsOnNode(const std::string& host, const std::string& port, const std::string& database,
                         const std::string& statement, const std::string& newMaster) {
  CNodeConnParams params(host, port, database);
  CBidet connection(params);
  if (!statement.empty()) connection.Exec(statement);
  if (!newMaster.empty()) {
    CQuery update(&connection, std::string("UPDATE options SET value = $1::text WHERE name = $2::text"));
    update.Bind(1, newMaster);
    update.Bind(2, std::string("MasterGrelt"));
    update.Exec();
  }
}

void DisableReplicationInConf() {
  const fs::path conf = fs::path(ReadInstallValue("Data Directory")) / "postgresql.conf";
  ConfigHolder config(ob_str::ToWide(conf.string(), CP_UTF8));
  CommentOutReplicationSettings(config.Content());
  config.Save();
}

// Works from the connection texts of the local standby. On a master that list is empty, so no node
// is visited and just the local configuration is edited.
void RemoveReplicationFromNodes() {
  std::vector<std::string> list;
  std::string currentSlave;
  GetClusterNodeInfo(list, currentSlave);
  ob_log::InfoFormat("Found %u conninfo string(s)", static_cast<unsigned>(list.size()));
  std::vector<std::string> local;
  GetAll_IP(local);
  const auto isLocal = [&](const std::string& a) { return std::find(local.begin(), local.end(), a) != local.end(); };
  for (const auto& conninfo : list) {
    std::string host, port;
    if (!ParseConninfo(conninfo, host, port)) continue;
    const bool needUpdateMaster = isLocal(currentSlave) == isLocal(host);
    ob_log::InfoFormat("Process databases on \"%s:%s\". Need update master: %d", host, port,
                       needUpdateMaster ? 1 : 0);
    UpdateOptionsOnNode(host, port, "tvdb", "DELETE FROM options WHERE name = 'SlaveGrelt'",
                        needUpdateMaster ? currentSlave : std::string());
  }
  DisableReplicationInConf();
}

void RemoveReplicationAndRestart() {
  RemoveReplicationFromNodes();
  RestartServices(true, false, false);
}

// Splits by whether the recorded slave address is one of this server's own: a slave detaches from
// its primary and is promoted, a master drops its partner from the options. Both then share the
// configuration edit, the restart and the final clean-up.
void DeleteLocalScheme(bool flag) {
  ob_log::Info("DeleteLocalScheme start");
  try {
    if (!IsLocalDbReachable()) {
      // A server that does not answer is brought up as a primary by removing its standby files.
      // The connection list read below is then empty, so no other node is contacted.
      RemoveRecoveryConf(ReadInstallValue("Data Directory"));
      StartDatabaseService();
      RestartServices(true, true, false);
    }
    std::vector<std::string> list;
    std::string currentSlave;
    // Must run before the promotion: the server deletes standby.signal when it is promoted, and
    // the list would then come back empty.
    GetClusterNodeInfo(list, currentSlave);
    ob_log::Info("GetClusterNodeInfo success");
    std::vector<std::string> local;
    GetAll_IP(local);
    ob_log::Info("GetAll_IP success");
    const std::string port = GetPostgresPort();
    const bool isLocalSlave = std::find(local.begin(), local.end(), currentSlave) != local.end();
    ob_log::InfoFormat("isLocalSlave is: %1%", isLocalSlave ? 1 : 0);
    if (isLocalSlave) {
      for (const auto& conninfo : list) {
        std::string host, nodePort;
        if (!ParseConninfo(conninfo, host, nodePort)) continue;
        ob_log::InfoFormat("Process databases on \"%s:%s\". Need update master: %d", host, nodePort, 1);
        UpdateOptionsOnNode(host, nodePort, "tvdb", "DELETE FROM options WHERE name = 'SlaveGrelt'", std::string());
      }
      CLocalConnParams params(currentSlave, port);
      CNode node(params);
      if (!node.IsPrimary()) Promote(node);
      CBidet connection(params);
      OptionsTable(&connection).Set("MasterGrelt", currentSlave);
    } else {
      const std::string address = ProductString("GreltIntIface");
      ob_log::InfoFormat("Trying to connect to database at %s:%s...", address, port);
      CNodeConnParams params(address, port, "tvdb");
      CBidet connection(params);
      OptionsTable options(&connection);
      options.Set("EnableAutoFailover", "0");
      options.Remove("SlaveGrelt");
      options.Remove("SleeperGrelt");
    }
    ob_log::Info("RemoveReplicationConfig start");
    DisableReplicationInConf();
    RestartServices(true, true, flag);
    // Opened after the restart, because the restart of the database breaks the connections made
    // above.
    CLocalConnParams local2("localhost", port);
    CBidet connection(local2);
    OptionsTable(&connection).Remove(std::vector<std::string>{"EnableAutoFailover", "MasterGrelt"});
  } catch (const CObError& e) {
    ob_log::Info(e.What());
    throw;
  }
}

}  // namespace dbutil
