/*
 * Keeps one service instance's configuration and carries it into the registry, the driver, the
 * routes and the Kerberos profile. The constructor and ReadSettings load local values; a server
 * connection then posts a settings request whose answer goes through ApplyServerSettings step by
 * step, and a bad answer is asked for again after a growing delay. Smaller change notices rerun
 * single steps. Values are shared under m_lock, mostly through Assign and the getters, while a
 * named system mutex covers the protected networks value and the routes. Posted work and callbacks
 * hold weak pointers, so the object must be owned by a shared_ptr.
 */
#include "authsvc/host/cfg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include <boost/asio/post.hpp>

#include "authsvc/computer-accounts.h"
#include "authsvc/auth-events.h"
#include "authsvc/host/driver-calls.h"
#include "authsvc/host/prot-networks.h"
#include "authsvc/host/route-notifier.h"
#include "authsvc/trace.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "kerberos/context.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/net/iphlpapi.h"
#include "platform/security/accounts.h"

namespace authsvc_host {

namespace {

// The closing backslash matters: InstancePathsOf appends the instance's subkey directly.
constexpr char kParentKey[] = "SOFTWARE\\Orbeline\\Kelvo\\";
constexpr char kDriverKey[] = "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";
constexpr char kTcpipKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\";
// The Global prefix makes the name common to all sessions of the computer, so processes in
// different sessions meet on one mutex.
constexpr wchar_t kMutexName[] = L"Global\\{122F6C4A-23BA-4048-8C67-14847EFB6361}";

// Takes host byte order, as addresses are kept throughout this code; inet_ntop wants network
// order, hence htonl.
std::string Dotted(std::uint32_t hostOrder) {
  in_addr a{htonl(hostOrder)};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

// Trace texts by property type.
std::string Text(const std::string& v) { return v; }
std::string Text(std::uint32_t v) { return std::to_string(v); }
std::string Text(bool v) { return v ? "1" : "0"; }
std::string Text(std::uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(v));
  return text;
}
std::string Text(const boost::asio::ip::tcp::endpoint& v) { return v.address().to_string() + ":" + std::to_string(v.port()); }
std::string Text(const std::vector<std::string>& v) {
  std::string text;
  for (const auto& s : v) text += s + " ";
  return text;
}

// Runs named steps; the running step's name is kept for the failure line.
class CSteps {
 public:
  // Keeps only the pointer, so the name must outlive the object; string literals do.
  void operator()(const char* name) { m_step = name; }
  const char* Name() const { return m_step; }

 private:
  const char* m_step = "";
};

void LogFailedAt(const char* step, const std::exception& e) {
  ob_log::Print(ob_log::WARNING_LEVEL, "** [CONFIG] [FAILED_AT: %s] 0x%x %s", step,
                static_cast<unsigned>(ob::GetExceptionCode(e)), ob::GetExceptionText(e));
}

// The Kerberos context's default realm; empty while the instance's Kerberos
// configuration names none (before the server's first settings).
std::string DefaultRealm() { return ob_krb::CurrentDefaultRealm(); }

std::string LowerHostName() {
  // The NetBIOS name, lower case.
  wchar_t name[16] = {};
  // 15 characters and the terminator. On success the call sets size to the length without the
  // terminator, which the string below relies on.
  DWORD size = 16;
  if (!GetComputerNameW(name, &size)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  std::wstring text(name, size);
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return ob_str::ToNarrow(text, CP_UTF8);
}

// The text form of an account's SID on this computer (S-1-5-21-...).
std::string GetSid(const std::string& account) {
  const std::wstring wide = ob_str::ToWide(account, CP_UTF8);
  // Room for the largest SID: 8 bytes of header and 15 sub-authorities of 4 bytes, 68 in all.
  BYTE sid[68] = {};
  DWORD sidSize = sizeof sid;
  wchar_t domain[256] = {};
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (!LookupAccountNameW(nullptr, wide.c_str(), sid, &sidSize, domain, &domainSize, &use)) {
    ob::ThrowCode(HRESULT_FROM_WIN32(GetLastError()), OB_WHERE);
  }
  std::uint64_t authority = 0;
  // The authority is six bytes with the highest first: 0, 0, 0, 0, 0, 5 gives 5.
  for (int i = 2; i < 8; ++i) authority = authority << 8 | sid[i];
  std::string text = "S-" + std::to_string(sid[0]) + "-" + std::to_string(authority);
  // Bounded by the SID's own count byte and by the size, so a part is read only when all four of
  // its bytes lie inside.
  for (int i = 0; i < sid[1] && 8 + 4 * i + 4 <= static_cast<int>(sidSize); ++i) {
    std::uint32_t part = 0;
    std::memcpy(&part, sid + 8 + 4 * i, 4);
    text += "-" + std::to_string(part);
  }
  return text;
}

// The registry writes of the configuration fail their step when refused.
void CheckedSet(const CRegistryKey& key, const std::string& name, bool written) {
  if (!written) {
    // The fallback keeps the thrown code non-zero when the failed write left no last error.
    ob::ThrowError(GetLastError() ? GetLastError() : ERROR_WRITE_FAULT,
                   "cannot write registry value " + name, OB_WHERE);
  }
}

// Holds the named mutex of the protected networks value for a scope.
class CMutexGuard {
 public:
  explicit CMutexGuard(HANDLE mutex) : m_mutex(mutex) {
    const DWORD wait = WaitForSingleObject(m_mutex, INFINITE);
    // An abandoned mutex, whose owner ended without releasing it, is still owned by this thread
    // after the wait, so it counts as success. On a throw the destructor does not run, and nothing
    // is released that was never acquired.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
      ob::ThrowCode(GetLastError(), OB_WHERE);
    }
  }
  // Windows ties a mutex to the thread that waited for it, so a guard must end on the thread that
  // made it.
  ~CMutexGuard() { ReleaseMutex(m_mutex); }

 private:
  HANDLE m_mutex;
};

}  // namespace

struct CCfgImpl::Values {
  std::string hostName, domain, localComputerSid, domainComputerSid, hostSid;
  std::string authsvcPrincipal;
  std::uint32_t clientPing = 0, recoveryInterval = 0, requestTimeout = 0, keepAliveTime = 0, keepAliveInterval = 0;
  std::string oskelPort, oskelServer;
  // IPv4 address of the server in host order; 0 while none is known or when the server is reached
  // over IPv6.
  std::uint32_t gateway = 0;
  std::string kelvoRealm;
  boost::asio::ip::tcp::endpoint authEndpoint, rarodEndpoint, umgmtEndpoint;
  std::uint32_t addRoute = 0;
  std::uint64_t startTime = 0;
  bool online = false, disasterMode = false;
  std::string oskelServicePrincipal, rarodServicePrincipal;
  bool nat = false, stopped = false;
  std::vector<std::string> realmList;
  std::string asyncTaskPort, bdPort;
  std::uint32_t webClientInstalled = 0;
  std::string seenAs, realAddress;
  std::vector<authproto::AccountEntry> accounts;

  // Process-wide once-values of the apply sequence.
  std::uint32_t lastClearedGateway = 0;
  // Tells "the driver was never told" from "the mode is normal", since disasterMode is false in
  // both cases.
  bool workingModeApplied = false;
  bool networksTraced = false;
  bool hostAddressesKnown = false;
  std::vector<CRouteNetwork> hostAddresses;
  // Last: the watcher and the routes go first when the values go.
  std::shared_ptr<ProtectedNetworkRoute> routes;
  std::unique_ptr<CRouteChangeNotifier> notifier;
};

CInstancePaths InstancePathsOf(const std::string& instance, const std::string& programFolder) {
  CInstancePaths paths;
  paths.instance = instance;
  paths.registryPath = std::string(kParentKey) + "authsvc\\" + instance;
  std::string folder = programFolder;
  // An empty folder stays empty and gives a relative file name; "/opt/x" with instance "a" gives
  // "/opt/x/krb5.a.ini".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  paths.kerberosIniFile = folder + "krb5." + instance + ".ini";
  return paths;
}

// The record's own realm always comes first, even when the realm table does not name it, and is
// not repeated: realm B with a table of A, B and C gives B, A, C.
std::vector<std::string> RealmListOf(const authproto::CKrb5Ini& record) {
  std::vector<std::string> list{record.realm};
  for (const auto& [name, pairs] : record.realms) {
    if (name != record.realm) list.push_back(name);
  }
  return list;
}

// True when the address the server saw belongs to none of this computer's addresses. Both sides
// must be in host order, and an empty list counts as being behind NAT.
bool IsBehindNat(const std::vector<CRouteNetwork>& hostAddresses, std::uint32_t seenAddress) {
  return std::none_of(hostAddresses.begin(), hostAddresses.end(),
                      [&](const CRouteNetwork& a) { return a.address == seenAddress; });
}

std::vector<CRouteNetwork> EnumHostAddresses() {
  ob_log::CTextTrace trace("[ENUM_HOST_IP]");
  // The table is asked for its size first; an address added in between makes the
  // second call ask for more, so the two go round until the table fits.
  std::vector<std::uint8_t> buffer;
  ULONG size = 0;
  // Called without a buffer just to learn the size, which the call writes into the variable
  // together with the insufficient-buffer status.
  DWORD status = GetIpAddrTable(nullptr, &size, FALSE);
  for (int tries = 0; status == ERROR_INSUFFICIENT_BUFFER && tries < 8; ++tries) {
    buffer.assign(size, 0);
    status = GetIpAddrTable(reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()), &size, FALSE);
  }
  // Also reached when the table still did not fit after eight rounds.
  if (status != ERROR_SUCCESS) ob::ThrowCode(static_cast<int>(status), OB_WHERE, ob::SystemCategory());
  const auto* table = reinterpret_cast<const MIB_IPADDRTABLE*>(buffer.data());
  std::vector<CRouteNetwork> addresses;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const std::uint32_t address = ntohl(table->table[i].dwAddr);
    const std::uint32_t mask = ntohl(table->table[i].dwMask);
    ob_log::Print(ob_log::INFO_LEVEL, "** [ENUM_HOST_IP] [%s:%s]", Dotted(address).c_str(), Dotted(mask).c_str());
    // An entry with a zero mask is traced but left out, so neither the NAT check nor the routes
    // see it.
    if (mask != 0) addresses.push_back(CRouteNetwork{address, mask});
  }
  return addresses;
}

// Scope 0 concerns computers without the web client, 1 those with it and 2 both; other values
// concern nobody, so the notice is ignored.
bool ScopeConcerns(std::uint32_t scope, bool webClientInstalled) {
  return (scope == 0 && !webClientInstalled) || (scope == 1 && webClientInstalled) || scope == 2;
}

// Seconds to wait after the given number of failures in a row. With an interval of 10 the delays
// are 1, 2, 4, 8, then 10 for every further failure; an interval of 0 is treated as 1.
std::uint32_t SettingsRetryDelay(unsigned failures, std::uint32_t recoveryInterval) {
  const std::uint32_t limit = std::max<std::uint32_t>(recoveryInterval, 1);
  std::uint32_t delay = 1;
  for (unsigned i = 1; i < failures && delay < limit; ++i) delay *= 2;
  return std::min(delay, limit);
}

// Stores a property under m_lock and traces it only when it differs. From 0 to 2 the trace shows
// "2", from 2 to 5 it shows "2 => 5", and an equal value leaves no line, so settings can be reread
// without filling the log. It takes the lock itself, so callers release m_lock before they call.
template <class T>
void CCfgImpl::Assign(const char* name, T& property, const T& value) {
  std::lock_guard lock(m_lock);
  if (property == T{} && !(value == T{})) {
    property = value;
    ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] %s: %s", name, Text(value).c_str());
  } else if (!(value == property)) {
    ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] %s: %s => %s", name, Text(property).c_str(), Text(value).c_str());
    property = value;
  }
}

// The later members are built from m_parts, not from the parameter, which has been moved from; the
// class must therefore declare m_parts before them.
CCfgImpl::CCfgImpl(Parts parts)
    : m_parts(std::move(parts)),
      m_paths(InstancePathsOf(m_parts.instance, m_parts.programFolder)),
      m_id(std::make_shared<CNumericId>(-3, -1)),
      m_calls(*m_parts.io, *m_parts.publisher, *m_parts.ids),
      m_v(std::make_unique<Values>()),
      m_retry(m_parts.io->IoService()) {
  // Created without taking ownership. If another process already made the mutex, this opens the
  // same one.
  m_mutex = CreateMutexW(nullptr, FALSE, kMutexName);
  if (!m_mutex) ob::ThrowCode(GetLastError(), OB_WHERE);
  ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] InstanceId: %s", m_paths.instance.c_str());
  ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] KerberosIniFile: %s", m_paths.kerberosIniFile.c_str());
  ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] RegistryPath: %s", m_paths.registryPath.c_str());
  ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] Stopped: 0");
  // The Kerberos library finds its configuration through this variable, so it is set before
  // anything here asks for the default realm.
  if (::setenv("KRB5_CONFIG", m_paths.kerberosIniFile.c_str(), 1) != 0) {
    ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
  }
  // The order counts: GetSid below needs the host name, and ReadSettings needs host name and
  // domain to look up the computer account.
  Assign("HostName", m_v->hostName, LowerHostName());
  // The Tcpip parameters exist only on a computer joined to a domain here.
  try {
    std::string domain;
    CRegistryKey key(kTcpipKey, HKEY_LOCAL_MACHINE, KEY_READ, false);
    // A missing key or value leaves the domain empty, and ReadSettings then skips the lookup of
    // the computer's domain account.
    if (key.GetValue(std::string("Domain"), domain)) Assign("Domain", m_v->domain, domain);
  } catch (const CObError&) {
  }
  Assign("LocalComputerSID", m_v->localComputerSid, GetSid(m_v->hostName));
  // The local SID serves as host SID until ReadSettings can resolve the domain account and replace
  // it.
  Assign("HostSID", m_v->hostSid, m_v->localComputerSid);
  ReadSettings();
}

CCfgImpl::~CCfgImpl() {
  const std::uint32_t gateway = ServerAddress();
  // Called directly instead of through CallDriver, which throws on failure; a destructor must not
  // let an exception out, so the result is dropped.
  if (gateway != 0) (void)ClientClearUserTable2(gateway);
  if (m_mutex) CloseHandle(m_mutex);
}

// Loads the settings from the instance key and then from the parent key, with defaults for absent
// values. An exception ends the reading, is logged with the running step and goes no further;
// values assigned before it stay.
void CCfgImpl::ReadSettings() {
  CSteps step;
  try {
    step("Reload log settings");
    ob_log::ReloadSettings();
    step("Update SID");
    {
      // Copied out so that the account lookup below, which may take long, runs without m_lock.
      std::string domain, known, host;
      {
        std::lock_guard lock(m_lock);
        domain = m_v->domain;
        known = m_v->domainComputerSid;
        host = m_v->hostName;
      }
      if (!domain.empty() && known.empty()) {
        try {
          // A computer's domain account is its host name followed by a dollar sign. A failed
          // lookup is only logged, and as the SID then stays empty, the next ReadSettings tries
          // again.
          Assign("DomainComputerSID", m_v->domainComputerSid, GetSid(host + "$"));
          Assign("HostSID", m_v->hostSid, GetSid(host + "$"));
        } catch (const std::exception& e) {
          ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] DomainComputerSID: 0x%x %s",
                        static_cast<unsigned>(ob::GetExceptionCode(e)), ob::GetExceptionText(e));
        }
      }
    }
    step("Open instance registry");
    CRegistryKey key(m_paths.registryPath.c_str(), HKEY_LOCAL_MACHINE, KEY_READ, false);
    step("Read settings from instance registry");
    bool serverChanged = false;
    std::wstring principal;
    std::string principalUtf8;
    if (key.GetValue(std::wstring(L"AuthsvcPrincipal"), principal)) {
      principalUtf8 = ob_str::ToNarrow(principal, CP_UTF8);
    } else {
      std::lock_guard lock(m_lock);
      principalUtf8 = m_v->hostName + "$";
    }
    Assign("AuthsvcPrincipal", m_v->authsvcPrincipal, principalUtf8);
    // The value is reset to the fallback when the read fails, so a partly written result cannot
    // get through.
    auto dword = [&](const char* name, std::uint32_t fallback, std::uint32_t& property) {
      DWORD value = fallback;
      if (!key.GetValue(std::string(name), value)) value = fallback;
      Assign(name, property, static_cast<std::uint32_t>(value));
    };
    dword("AuthsvcClientPing", 2, m_v->clientPing);
    dword("AuthsvcRecoveryInterval", 10, m_v->recoveryInterval);
    dword("AuthsvcKeepAliveTime", 60, m_v->keepAliveTime);
    dword("AuthsvcKeepAliveInterval", 6, m_v->keepAliveInterval);
    std::string text;
    if (!key.GetValue(std::string("AsyncTaskStatusPort"), text)) text = "3803";
    Assign("AsyncTaskPort", m_v->asyncTaskPort, text);
    dword("AuthsvcRequestTimeout", 5, m_v->requestTimeout);
    text.clear();
    if (!key.GetValue(std::string("AuthsvcInfoServer"), text)) text.clear();
    {
      std::lock_guard lock(m_lock);
      // Compared before Assign overwrites the old value. An empty old value means a first read and
      // is no change.
      serverChanged = !m_v->oskelServer.empty() && m_v->oskelServer != text;
    }
    Assign("OskelServer", m_v->oskelServer, text);
    DWORD port = 3800;
    if (!key.GetValue(std::string("OskelPort"), port)) port = 3800;
    // Only the low 16 bits are kept: 69336 becomes 3800.
    const std::string portText = std::to_string(port & 0xFFFF);
    {
      std::lock_guard lock(m_lock);
      serverChanged = serverChanged || (!m_v->oskelPort.empty() && m_v->oskelPort != portText);
    }
    Assign("OskelPort", m_v->oskelPort, portText);
    step("Open parent registry");
    CRegistryKey parent(kParentKey, HKEY_LOCAL_MACHINE, KEY_READ, false);
    step("Read settings from parent registry");
    DWORD web = 0;
    if (!parent.GetValue(std::string("WebClientInstalled"), web)) web = 0;
    Assign("WebClientInstalled", m_v->webClientInstalled, static_cast<std::uint32_t>(web));
    // Published after the new server and port are stored, so a receiver that reacts by reading
    // them gets the new values.
    if (serverChanged) m_parts.publisher->Publish(std::make_shared<StopMessage>(m_parts.ids->ServerPeerId()));
  } catch (const std::exception& e) {
    LogFailedAt(step.Name(), e);
  }
}

void CCfgImpl::OnServerState(const IMessage& message) {
  // The cast is unchecked, so this handler may be subscribed to ServerStateMessage only.
  const auto& state = static_cast<const ServerStateMessage&>(message);
  if (state.Connected()) {
    Assign("RealAddress", m_v->realAddress, state.Address());
    // A new connection starts the retry delays again from one second.
    m_settingsFailures = 0;
    PostSettingsRequest();
  } else {
    std::lock_guard lock(m_lock);
    // Only the online flag falls; the settings last received stay readable.
    m_v->online = false;
  }
}

void CCfgImpl::OnStop(const IMessage&) {
  ob_log::CTextTrace trace("[CONFIG_STOP]");
  try {
    // Set first, so that a settings request already posted returns at once when it runs.
    Assign("Stopped", m_v->stopped, true);
    m_retry.cancel();
    // The watcher goes before the routes, in the same order as when Values is destroyed. The
    // routes are then removed under the system mutex, as AssignProtectedNetworks also changes them
    // under it.
    m_v->notifier.reset();
    CMutexGuard guard(m_mutex);
    m_v->routes.reset();
  } catch (const std::exception& e) {
    authsvc::TraceException("** [CONFIG_STOP]", e);
  }
}

void CCfgImpl::PostSettingsRequest() {
  // Runs the request on the io service instead of inside the caller's message handler. The weak
  // pointer does not keep the object alive for it.
  boost::asio::post(m_parts.io->IoService(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->SendSettingsRequest();
  });
}

void CCfgImpl::SendSettingsRequest() {
  if (Stopped()) return;
  std::string principal, sid;
  bool web = false;
  {
    // The values are copied so that the lock is not held while the request is built and sent.
    std::lock_guard lock(m_lock);
    principal = m_v->authsvcPrincipal;
    sid = m_v->hostSid;
    web = m_v->webClientInstalled != 0;
  }
  const Bytes body = authproto::MakeSettingsRequest(web, principal, sid, DefaultRealm());
  auto response = m_calls.Create().MakeResponse([weak = weak_from_this()](const IEndpointInfo* endpoint,
                                                                          const Bytes& answer) {
    auto self = weak.lock();
    if (!self) return;
    try {
      Bytes copy = answer;
      const auto record = authproto::ReadAnswer<authproto::CServiceAndPrincipalSettings>(copy);
      // Throws into the handler below, so an answer without an endpoint is retried like an
      // unreadable one.
      if (!endpoint) ob::ThrowError(E_UNEXPECTED, "no server endpoint", OB_WHERE);
      self->m_settingsFailures = 0;
      // ApplyServerSettings handles its own failures by logging the step and going offline, so
      // they do not start the retry timer.
      self->ApplyServerSettings(*endpoint, *record);
    } catch (const std::exception& e) {
      ob_log::Print(ob_log::WARNING_LEVEL, "** [CONFIG] [RELOAD_FROM_SERVER] 0x%x %s",
                    static_cast<unsigned>(authsvc::CodeOf(e)), ob::GetExceptionText(e));
      // Asked again after a delay that grows to the recovery interval.
      const std::uint32_t delay = SettingsRetryDelay(++self->m_settingsFailures, self->RecoveryInterval());
      // Setting a new expiry cancels a wait still pending on this timer, so at most one retry is
      // outstanding.
      self->m_retry.expires_after(std::chrono::seconds(delay));
      self->m_retry.async_wait([weak](const boost::system::error_code& error) {
        auto again = weak.lock();
        // A cancelled wait arrives with an error set, which is how OnStop ends the retries.
        if (!error && again) again->SendSettingsRequest();
      });
    }
  });
  response->Execute(authproto::kSettingsMethod, 0, authproto::kConfigCallTimeout, body);
}

// Applies one settings answer in a fixed order, where later steps use what earlier ones stored:
// the gateway serves the networks, the host addresses serve the NAT check and the routes, and the
// accounts serve the working mode. A throwing step skips the rest and puts the service offline;
// what was applied before it stays.
void CCfgImpl::ApplyServerSettings(const IEndpointInfo& server, const authproto::CServiceAndPrincipalSettings& s) {
  CSteps step;
  try {
    step("Apply auth server settings");
    const auto address = server.Endpoint().address();
    Assign("BdPort", m_v->bdPort, s.dbPort);
    // The address is the one the connection really uses and only the port comes from the settings.
    // The Rarod endpoint below is taken whole instead.
    Assign("OskelAuthServerEndpoint", m_v->authEndpoint, boost::asio::ip::tcp::endpoint(address, s.authEndpoint.port()));
    Assign("RarodServerEndpoint", m_v->rarodEndpoint, s.rarodEndpoint);
    Assign("UmgmtServerEndpoint", m_v->umgmtEndpoint,
           boost::asio::ip::tcp::endpoint(address, s.umgmtEndpoint.port()));
    Assign("OskelServicePrincipal", m_v->oskelServicePrincipal, s.authServicePrincipal);
    Assign("RarodServicePrincipal", m_v->rarodServicePrincipal, s.rarodServicePrincipal);
    const std::uint32_t gateway = address.is_v4() ? address.to_v4().to_uint() : 0;
    {
      // ServerAddress takes m_lock itself, so it is called before the lock is taken here.
      const std::uint32_t old = ServerAddress();
      std::lock_guard lock(m_lock);
      if (old != gateway) {
        ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] Gateway: %s%s%s", old ? Dotted(old).c_str() : "",
                      old ? " => " : "", Dotted(gateway).c_str());
      }
      m_v->gateway = gateway;
    }
    std::string realm;
    {
      std::lock_guard lock(m_lock);
      realm = m_v->kelvoRealm;
    }
    if (realm != s.realm) {
      CRegistryKey key(m_paths.registryPath.c_str(), HKEY_LOCAL_MACHINE, KEY_WRITE, false);
      // The registry comes first: if the write fails, the property keeps the old realm and the
      // next answer tries the write again.
      CheckedSet(key, "KelvoRealm", key.SetValue(std::string("KelvoRealm"), s.realm));
      Assign("KelvoRealm", m_v->kelvoRealm, s.realm);
    }
    // Done once per gateway value, so a reconnect to the same server does not clear the table
    // again. The gateway is remembered only after the call succeeds, so a failed clearing is
    // repeated with the next answer.
    if (m_v->lastClearedGateway != gateway) {
      CallDriver("ClientClearUserTable2", &ClientClearUserTable2, gateway);
      m_v->lastClearedGateway = gateway;
      ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] [CLEAR_USER_TABLE]");
    }

    step("Enum host IP");
    if (!m_v->hostAddressesKnown) {
      m_v->hostAddresses = EnumHostAddresses();
      // Set only after a successful enumeration; a failed one is repeated at the next apply.
      m_v->hostAddressesKnown = true;
    }

    step("NAT checking");
    const bool nat = IsBehindNat(m_v->hostAddresses, s.seenAddress);
    // The flag starts as false, so the driver and the profile are told only when NAT is first
    // found and at each later change.
    if (nat != IsNAT()) {
      Assign("NAT", m_v->nat, nat);
      SetDriverNat(nat);
      if (m_parts.profile) m_parts.profile->SetNAT(nat);
    }
    Assign("SeenAs", m_v->seenAs, s.seenEndpoint.address().to_string() + ":" + std::to_string(s.seenEndpoint.port()));

    step("Assign protected networks and routes");
    AssignProtectedNetworks(s.networks);

    step("Route change notifier");
    // Made once, after the first routes, and kept for later answers. The callback holds a weak
    // pointer because this object owns the notifier: a strong one would keep both alive for good.
    if (!m_v->notifier) {
      m_v->notifier = std::make_unique<CRouteChangeNotifier>(
          *m_parts.io, [weak = weak_from_this()] { auto self = weak.lock(); return self ? self->ServerAddress() : 0u; },
          m_parts.routeRetryDelay);
      m_v->notifier->Start();
    }

    step("Update krb.ini");
    // Catches its own failures, so a refused Kerberos record neither stops the steps below nor
    // puts the service offline.
    UpdateKerberos(s.krb5);

    step("Authenticate computer accounts");
    {
      std::lock_guard lock(m_lock);
      // Stored before the working mode step, whose posted PublishComputerAccounts reads this list.
      m_v->accounts = s.accounts;
    }

    step("Update working mode");
    UpdateWorkingMode(s.workingMode);

    step("Start time update");
    bool startChanged = false;
    {
      std::lock_guard lock(m_lock);
      // Compared first because Assign reports no change to its caller, and the event is to go out
      // only for a new stamp.
      startChanged = m_v->startTime != s.startStamp;
    }
    if (startChanged) {
      Assign("OskelStartTime", m_v->startTime, s.startStamp);
      // The event carries the value stored when it is published, so two
      // changes before it runs give two events with the later value.
      boost::asio::post(m_parts.io->IoService(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        std::uint64_t value = 0;
        {
          std::lock_guard lock(self->m_lock);
          value = self->m_v->startTime;
        }
        self->m_parts.publisher->Publish(std::make_shared<authsvc::StartTimeChangedEvent>(static_cast<std::int64_t>(value)));
      });
    }
    std::lock_guard lock(m_lock);
    if (!m_v->online) ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] Online: 1");
    // Last, so that Online is true only after every step above has passed. The trace line appears
    // only on the change from offline.
    m_v->online = true;
  } catch (const std::exception& e) {
    LogFailedAt(step.Name(), e);
    std::lock_guard lock(m_lock);
    m_v->online = false;
  }
}

// Merges the server's networks into the driver's registry value and brings the routes in line with
// them. It runs for a full settings answer and for a networks answer alone. The mutex is held from
// the read to the last write; otherwise a writer in another process could change the value in
// between and have its entries overwritten.
void CCfgImpl::AssignProtectedNetworks(const authproto::NetworksAndRouting& record) {
  CMutexGuard guard(m_mutex);
  const std::uint32_t gateway = ServerAddress();
  std::vector<CNetworkEntry> list;
  for (const auto& e : record.entries) list.push_back(CNetworkEntry{e.address, e.mask, e.selector});
  CRegistryKey key(kDriverKey, HKEY_LOCAL_MACHINE, KEY_READ | KEY_WRITE, false);
  Bytes stored;
  // An absent value is merged as an empty one.
  if (!key.GetValue(std::string("ProtectedNetworks"), stored)) stored.clear();
  const CNetworksMerge merge = MergeProtectedNetworks(stored, gateway, list);
  // The list is traced at the first call even when unchanged, so that the log shows it once per
  // run.
  if (merge.changed || !m_v->networksTraced) {
    m_v->networksTraced = true;
    for (const CNetworkKey& k : merge.mine) {
      ob_log::Print(ob_log::INFO_LEVEL, "** [CONFIG] ProtectedNetwork: %s", DescribeNetwork(k).c_str());
    }
  }
  if (merge.changed) {
    // The list and its count must both be written before ReadRegistry has the driver load them. If
    // a write fails, the exception skips that call.
    CheckedSet(key, "ProtectedNetworks",
               key.SetValue(std::string("ProtectedNetworks"), FormatProtectedNetworks(merge.merged)));
    CheckedSet(key, "ProtectedNetworksCount",
               key.SetValue(std::string("ProtectedNetworksCount"), static_cast<DWORD>(merge.merged.size())));
    CallDriver("ReadRegistry", [](DWORD) { return ReadRegistry(); }, 0);
    // During the first settings answer there is no notifier yet, as it is created in the step
    // after this one.
    if (m_v->notifier) m_v->notifier->Kick();
  }
  Assign("AddRoute", m_v->addRoute, record.addRoute);
  if (record.addRoute != 0) {
    // Existing routes are kept while gateway and networks stay the same, so a repeated answer does
    // not disturb them.
    if (!m_v->routes || m_v->routes->Gateway() != gateway || merge.changed) {
      // Released before the replacement is built; a plain assignment would construct the new
      // routes while the old object still exists.
      m_v->routes.reset();
      std::vector<CRouteNetwork> networks;
      for (const auto& e : record.entries) networks.push_back(CRouteNetwork{e.address, e.mask});
      m_v->routes = std::make_shared<ProtectedNetworkRoute>(gateway, networks, m_v->hostAddresses);
    }
  } else {
    m_v->routes.reset();
  }
}

std::size_t CCfgImpl::RoutesAdded() const { return m_v->routes ? m_v->routes->Added() : 0; }

void CCfgImpl::UpdateWorkingMode(std::uint32_t mode) {
  // Mode 2 means disaster mode; every other number counts as normal.
  const bool disaster = mode == 2;
  {
    std::lock_guard lock(m_lock);
    // The first call goes on even for the normal mode, because the driver has not been told
    // anything yet.
    if (disaster == m_v->disasterMode && m_v->workingModeApplied) return;
  }
  Assign("DisasterMode", m_v->disasterMode, disaster);
  // Disaster mode turns the driver's firewall checks off. A failure throws: ApplyServerSettings
  // turns it into a failed step, while OnWorkingModeChanged passes it to its caller.
  CallDriver("FirewallControl", &FirewallControl, disaster ? kFirewallChecksOff : kFirewallChecksOn);
  m_v->workingModeApplied = true;
  boost::asio::post(m_parts.io->IoService(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->PublishComputerAccounts();
  });
}

// Sends the computer accounts last received. In disaster mode the update still goes out but with
// an empty list, so receivers learn that no account applies.
void CCfgImpl::PublishComputerAccounts() {
  std::vector<authsvc::ComputerAccountEntry> entries;
  std::string principal;
  {
    std::lock_guard lock(m_lock);
    principal = m_v->authsvcPrincipal;
    if (!m_v->disasterMode) {
      for (const auto& a : m_v->accounts) entries.push_back({a.name, a.sid, a.flag});
    }
  }
  // Published after the lock is released, so a receiver may call the getters of this class.
  m_parts.publisher->Publish(std::make_shared<authsvc::ComputerAccountsUpdate>(principal, std::move(entries)));
}

void CCfgImpl::UpdateKerberos(const authproto::CKrb5Ini& record) {
  CSteps step;
  try {
    step("Update krb.ini");
    // The record comes from the network: only realm names, hosts and ports
    // may reach the Kerberos configuration file.
    authproto::ValidateKrb5Ini(record);
    // The profile is optional; without one the realm list still goes to the registry.
    if (m_parts.profile) {
      std::string realm;
      {
        std::lock_guard lock(m_lock);
        realm = m_v->kelvoRealm;
      }
      m_parts.profile->UpdateRealms(record.realms, realm);
    }
    step("Update realm mapping");
    const std::vector<std::string> list = RealmListOf(record);
    step("Save realms in registry");
    std::vector<std::string> current;
    {
      std::lock_guard lock(m_lock);
      current = m_v->realmList;
    }
    if (list != current) {
      CRegistryKey key(m_paths.registryPath.c_str(), HKEY_LOCAL_MACHINE, KEY_WRITE, false);
      // As with KelvoRealm, the property follows only after a successful write, so a failed one is
      // tried again with the next record.
      CheckedSet(key, "Realms", key.SetValue(std::string("Realms"), list));
      Assign("RealmList", m_v->realmList, list);
    }
  } catch (const std::exception& e) {
    LogFailedAt(step.Name(), e);
  }
}

void CCfgImpl::OnWorkingModeChanged(std::uint32_t mode) {
  ob_log::CTextTrace trace("[WORKING_MODE_CHANGED]");
  UpdateWorkingMode(mode);
}

void CCfgImpl::OnNetworksAndRoutingChanged(std::uint32_t scope) {
  ob_log::CTextTrace trace("[NETWORKS_AND_ROUTING_CHANGED]");
  ob_log::Print(ob_log::INFO_LEVEL, "** [PROTECTED_NETWORKS_CHANGED] [FLAGS: 0x%x]", scope);
  bool web = false;
  {
    std::lock_guard lock(m_lock);
    web = m_v->webClientInstalled != 0;
  }
  // A scope meant for the other kind of computer ends here, without a request to the server.
  if (!ScopeConcerns(scope, web)) return;
  boost::asio::post(m_parts.io->IoService(), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->SendNetworksRequest();
  });
}

void CCfgImpl::SendNetworksRequest() {
  std::string principal;
  bool web = false;
  {
    std::lock_guard lock(m_lock);
    principal = m_v->authsvcPrincipal;
    web = m_v->webClientInstalled != 0;
  }
  auto response = m_calls.Create().MakeResponse([weak = weak_from_this()](const IEndpointInfo*, const Bytes& answer) {
    auto self = weak.lock();
    if (!self) return;
    try {
      Bytes copy = answer;
      // Only the networks and routes are replaced. A failure is logged without a retry and leaves
      // the online flag as it is.
      self->AssignProtectedNetworks(*authproto::ReadAnswer<authproto::NetworksAndRouting>(copy));
    } catch (const std::exception& e) {
      ob_log::Print(ob_log::WARNING_LEVEL, "** [CONFIG] [PROTECTED_NETWORKS_REQUEST] 0x%x %s",
                    static_cast<unsigned>(authsvc::CodeOf(e)), ob::GetExceptionText(e));
    }
  });
  response->Execute(authproto::kNetworksRequestMethod, 0, authproto::kConfigCallTimeout,
                    authproto::MakeNetworksRequest(web, principal, DefaultRealm()));
}

void CCfgImpl::OnKrbIniChanged(const authproto::CKrb5Ini& record) {
  ob_log::CTextTrace trace("[KRB_INI_CHANGED]");
  UpdateKerberos(record);
}

std::pair<std::string, std::string> CCfgImpl::GetBD() {
  std::lock_guard lock(m_lock);
  return {m_v->rarodEndpoint.address().to_string(), m_v->bdPort};
}

// Each getter returns a copy made under m_lock, so callers on other threads hold no reference into
// Values. Code in this class must not call one while it holds the lock itself.
#define OB_CFG_GET(type, name, expr) \
  type CCfgImpl::name() const {      \
    std::lock_guard lock(m_lock);    \
    return expr;                     \
  }
OB_CFG_GET(int, RecoveryInterval, static_cast<int>(m_v->recoveryInterval))
OB_CFG_GET(std::uint32_t, ServerAddress, m_v->gateway)
OB_CFG_GET(std::string, ServerPrincipal, m_v->oskelServicePrincipal)
OB_CFG_GET(std::string, RealAddress, m_v->realAddress)
OB_CFG_GET(bool, Online, m_v->online)
OB_CFG_GET(bool, DisasterMode, m_v->disasterMode)
OB_CFG_GET(bool, Stopped, m_v->stopped)
OB_CFG_GET(std::string, OskelServer, m_v->oskelServer)
OB_CFG_GET(boost::asio::ip::tcp::endpoint, RarodServerEndpoint, m_v->rarodEndpoint)
OB_CFG_GET(boost::asio::ip::tcp::endpoint, UmgmtServerEndpoint, m_v->umgmtEndpoint)
OB_CFG_GET(std::string, RarodServicePrincipal, m_v->rarodServicePrincipal)
OB_CFG_GET(std::string, AuthsvcPrincipal, m_v->authsvcPrincipal)
OB_CFG_GET(std::string, AsyncTaskPort, m_v->asyncTaskPort)
OB_CFG_GET(std::string, OskelPort, m_v->oskelPort)
OB_CFG_GET(std::uint32_t, KeepAliveTime, m_v->keepAliveTime)
OB_CFG_GET(std::uint32_t, KeepAliveInterval, m_v->keepAliveInterval)
OB_CFG_GET(bool, IsNAT, m_v->nat)
#undef OB_CFG_GET

}  // namespace authsvc_host
