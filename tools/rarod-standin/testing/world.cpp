#include "tools/rarod-standin/testing/world.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <stdexcept>

#include "kerberos/testing/test_realm.h"
#include "platform/registry/registry.h"
#include "platform/rpc/rpc.h"
#include "platform/service/service.h"

namespace rarod_standin {

namespace {

using namespace authsvc_rpc;

// The RPC routines are free functions with no context argument, so they reach the world through
// this pointer. The constructor sets it before it registers the interfaces.
CWorld* g_world = nullptr;

// The instance's answers, or its fault raised to the client's run time.
CInstance Answers(RPC_BINDING_HANDLE binding) {
  // Resolve hands back a copy, so one call answers from a single snapshot even if the test
  // replaces the instance meanwhile.
  CInstance answers = g_world->Resolve(platform::rpc::ServerEndpoint(binding));
  // RpcRaiseException does not return, so with a fault set the callers below never write their
  // output arguments.
  if (answers.fault != 0) RpcRaiseException(answers.fault);
  return answers;
}

void ServeGetRarod(RPC_BINDING_HANDLE binding, OptText* host, OptText* port, OptText* taskPort, OptText* principal,
                   SRpcError* error) {
  const CInstance answers = Answers(binding);
  *host = answers.host;
  *port = answers.port;
  *taskPort = answers.taskPort;
  *principal = answers.principal;
  *error = answers.error;
}

void ServeGetBD(RPC_BINDING_HANDLE binding, OptText* host, OptText* port, SRpcError* error) {
  const CInstance answers = Answers(binding);
  *host = answers.dbHost;
  *port = answers.dbPort;
  *error = answers.error;
}

void ServeGetSession(RPC_BINDING_HANDLE binding, std::int32_t, std::int32_t* authenticated, std::int32_t* flags,
                     SRpcError* error) {
  const CInstance answers = Answers(binding);
  // No lock is held here, since the hook belongs to the copy. A hook that blocks therefore leaves
  // SetInstance and calls on other threads free to go on.
  if (answers.beforeSession) answers.beforeSession();
  *authenticated = answers.authenticated ? 1 : 0;
  *flags = answers.sessionFlags;
  *error = answers.error;
}

// Widens byte by byte, which is right for ASCII instance names only.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// "Kelvo Topology - instance 1" is instance "1"; a bare endpoint is instance "".
std::string InstanceOf(const std::wstring& endpoint) {
  static const std::wstring kMark = L" - instance ";
  const auto at = endpoint.find(kMark);
  if (at == std::wstring::npos) return {};
  const std::wstring id = endpoint.substr(at + kMark.size());
  return std::string(id.begin(), id.end());
}

// Deletes the key at `path` under `root` with every key below it.
void DeleteTree(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  std::vector<std::wstring> children;
  // Names are collected first and deleted afterwards, because deleting during the enumeration
  // would shift the indexes and skip keys.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256] = {};
    // In and out: the buffer's capacity going in, the name's length coming back, so it has to be
    // set again for each key.
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, size);
  }
  RegCloseKey(key);
  for (const auto& child : children) DeleteTree(root, path + L"\\" + child);
  // RegDeleteKeyW refuses a key that still has subkeys, hence the children go first.
  RegDeleteKeyW(root, path.c_str());
}

void Check(RPC_STATUS status, const char* what) {
  if (status != 0) throw std::runtime_error(std::string("world: ") + what + " failed with " + std::to_string(status));
}

}  // namespace

CWorld& CWorld::Get(const CWorldOptions& options) {
  // Only the first call's options reach the constructor. The Add below then finds everything from
  // that call present and does nothing.
  static CWorld world(options);
  // The programs a test starts find the world's endpoints and files under its
  // machine root. A root a test made after the world and dropped since (a GUI
  // bench's own) puts back the value it found, and the next test's bench names
  // its own: each Get names the world's root again, as the first one did.
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  // A later test of the process may need what the first did not ask for.
  world.Add(options);
  return world;
}

CWorld::CWorld(const CWorldOptions& options)
    : m_options(options), m_root({.prefix = options.prefix, .subfolder = {}, .reachable = true}) {
  if (m_options.realm) ob_test::TestRealm();
  m_standin = std::make_unique<CRarodStandin>(m_model, m_options.listen);
  g_world = this;

  static const RPC_IF_HANDLE topology = platform::rpc::ServerInterface<TopologyRpc>(
      {platform::rpc::Serve<TopologyRpc::GetRarod>(&ServeGetRarod), platform::rpc::Serve<TopologyRpc::GetBD>(&ServeGetBD)});
  static const RPC_IF_HANDLE session = platform::rpc::ServerInterface<SessionRpc>(
      {platform::rpc::Serve<SessionRpc::GetSession>(&ServeGetSession)});
  for (RPC_IF_HANDLE i : {topology, session}) {
    // With RPC_IF_AUTOLISTEN the interface takes calls as soon as it is registered, without
    // RpcServerListen.
    Check(RpcServerRegisterIfEx(i, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234, nullptr),
          "registering an interface");
  }
  // m_options must list only what is already served, or Add would skip it. With {"", "1"} the list
  // is emptied here, and Add serves both and records them again.
  const std::vector<std::string> instances = std::move(m_options.instances);
  m_options.instances.clear();
  m_options.rarodService = false;
  Add({.instances = instances, .rarodService = options.rarodService});
}

void CWorld::Add(const CWorldOptions& options) {
  std::lock_guard<std::mutex> adding(m_adding);
  if (options.realm && !m_options.realm) {
    ob_test::TestRealm();
    m_options.realm = true;
  }
  for (const auto& instance : options.instances) {
    // Also catches a name given twice in the same list, as each is recorded once served.
    if (std::find(m_options.instances.begin(), m_options.instances.end(), instance) != m_options.instances.end())
      continue;
    for (const wchar_t* base : {TopologyRpc::kEndpointBase, SessionRpc::kEndpointBase}) {
      const std::wstring endpoint = instance.empty() ? std::wstring(base) : EndpointName(base, Wide(instance));
      Check(RpcServerUseProtseqEpW(L"ncalrpc", 10, endpoint.c_str(), nullptr), "serving an endpoint");
    }
    m_options.instances.push_back(instance);
    // Calls may already be arriving, so the map is locked. emplace keeps answers a test set for
    // this instance before it was served.
    std::lock_guard<std::mutex> guard(m_lock);
    m_instances.emplace(instance, CInstance{});
  }

  if (options.rarodService) SetRarodService(true);
}

// Takes no lock, because Add calls it while holding m_adding, which is not recursive.
void CWorld::SetRarodService(bool installed) {
  if (installed == m_options.rarodService) return;
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (scm == nullptr) throw std::runtime_error("world: no service control manager (" + std::to_string(GetLastError()) + ")");
  DWORD failed = 0;
  if (installed) {
    // The daemon is "installed" here: the tools take the server's road.
    SC_HANDLE service = CreateServiceW(scm, L"rarod", L"rarod", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    // The error is read before any handle is closed, since closing may overwrite it.
    failed = service != nullptr ? 0 : GetLastError();
    if (service != nullptr) CloseServiceHandle(service);
  } else if (SC_HANDLE service = OpenServiceW(scm, L"rarod", SERVICE_ALL_ACCESS)) {
    failed = DeleteService(service) ? 0 : GetLastError();
    CloseServiceHandle(service);
  }
  CloseServiceHandle(scm);
  if (failed != 0) {
    throw std::runtime_error(std::string("world: the service \"rarod\" was not ") + (installed ? "made" : "removed") +
                             " (" + std::to_string(failed) + ")");
  }
  // Recorded only on success, so a failed attempt can be repeated.
  m_options.rarodService = installed;
}

// Removes the service without SetRarodService, which throws on failure; a destructor must not.
CWorld::~CWorld() {
  if (m_options.rarodService) {
    if (SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
      if (SC_HANDLE service = OpenServiceW(scm, L"rarod", SERVICE_ALL_ACCESS)) {
        DeleteService(service);
        CloseServiceHandle(service);
      }
      CloseServiceHandle(scm);
    }
  }
}

void CWorld::SetInstance(const std::string& instance, CInstance answers) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_instances[instance] = std::move(answers);
}

// An unknown instance yields the defaults instead of an error.
CInstance CWorld::Instance(const std::string& instance) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_instances.find(instance);
  return found == m_instances.end() ? CInstance{} : found->second;
}

void CWorld::Reset() {
  m_model.Clear();
  ForgetUsersState();
  std::lock_guard<std::mutex> guard(m_lock);
  // Only the answers are reset. The entries stay, as their endpoints remain served.
  for (auto& [id, answers] : m_instances) answers = {};
}

void CWorld::ForgetUsersState() {
  // On the world's machine, whatever root a test's bench named since.
  const char* named = std::getenv("KELVO_MACHINE_ROOT");
  // Copied into a string because the setenv below may invalidate the pointer getenv returned.
  const std::optional<std::string> before = named != nullptr ? std::optional<std::string>(named) : std::nullopt;
  ::setenv("KELVO_MACHINE_ROOT", Root().c_str(), 1);
  DeleteTree(HKEY_CURRENT_USER, L"SOFTWARE");
  std::error_code ignored;
  std::filesystem::remove_all(Root() / "credentials" / std::to_string(::geteuid()), ignored);
  if (before) ::setenv("KELVO_MACHINE_ROOT", before->c_str(), 1);
  else ::unsetenv("KELVO_MACHINE_ROOT");
}

CInstance CWorld::Resolve(const std::wstring& endpoint) const {
  CInstance answers = Instance(InstanceOf(endpoint));
  if (answers.host.empty()) answers.host = m_standin->Address();
  if (answers.port.empty()) answers.port = std::to_string(m_standin->Port());
  return answers;
}

}  // namespace rarod_standin
