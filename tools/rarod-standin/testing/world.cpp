#include "tools/rarod-standin/testing/world.h"

#include <cstdlib>
#include <stdexcept>

#include "kerberos/testing/test_realm.h"
#include "platform/rpc/rpc.h"
#include "platform/service/service.h"

namespace rarod_standin {

namespace {

using namespace authsvc_rpc;

CWorld* g_world = nullptr;

// The instance's answers, or its fault raised to the client's run time.
CInstance Answers(RPC_BINDING_HANDLE binding) {
  CInstance answers = g_world->Resolve(platform::rpc::ServerEndpoint(binding));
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
  if (answers.beforeSession) answers.beforeSession();
  *authenticated = answers.authenticated ? 1 : 0;
  *flags = answers.sessionFlags;
  *error = answers.error;
}

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// "Kelvo Topology - instance 1" is instance "1"; a bare endpoint is instance "".
std::string InstanceOf(const std::wstring& endpoint) {
  static const std::wstring kMark = L" - instance ";
  const auto at = endpoint.find(kMark);
  if (at == std::wstring::npos) return {};
  const std::wstring id = endpoint.substr(at + kMark.size());
  return std::string(id.begin(), id.end());
}

void Check(RPC_STATUS status, const char* what) {
  if (status != 0) throw std::runtime_error(std::string("world: ") + what + " failed with " + std::to_string(status));
}

}  // namespace

CWorld& CWorld::Get(const CWorldOptions& options) {
  static CWorld world(options);
  // The programs a test starts find the world's endpoints and files under its
  // machine root. A root a test made after the world and dropped since (a GUI
  // bench's own) puts back the value it found, and the next test's bench names
  // its own: each Get names the world's root again, as the first one did.
  ::setenv("KELVO_MACHINE_ROOT", world.Root().c_str(), 1);
  return world;
}

CWorld::CWorld(const CWorldOptions& options)
    : m_options(options), m_root({.prefix = options.prefix, .subfolder = {}, .reachable = true}) {
  if (m_options.realm) ob_test::TestRealm();
  m_standin = std::make_unique<CRarodStandin>(m_model, m_options.listen);
  for (const auto& instance : m_options.instances) m_instances[instance] = {};
  g_world = this;

  static const RPC_IF_HANDLE topology = platform::rpc::ServerInterface<TopologyRpc>(
      {platform::rpc::Serve<TopologyRpc::GetRarod>(&ServeGetRarod), platform::rpc::Serve<TopologyRpc::GetBD>(&ServeGetBD)});
  static const RPC_IF_HANDLE session = platform::rpc::ServerInterface<SessionRpc>(
      {platform::rpc::Serve<SessionRpc::GetSession>(&ServeGetSession)});
  for (const auto& instance : m_options.instances) {
    for (const wchar_t* base : {TopologyRpc::kEndpointBase, SessionRpc::kEndpointBase}) {
      const std::wstring endpoint = instance.empty() ? std::wstring(base) : EndpointName(base, Wide(instance));
      Check(RpcServerUseProtseqEpW(L"ncalrpc", 10, endpoint.c_str(), nullptr), "serving an endpoint");
    }
  }
  for (RPC_IF_HANDLE i : {topology, session}) {
    Check(RpcServerRegisterIfEx(i, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234, nullptr),
          "registering an interface");
  }

  if (m_options.rarodService) {
    // The daemon is "installed" here: the tools take the server's road.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (scm == nullptr) throw std::runtime_error("world: no service control manager (" + std::to_string(GetLastError()) + ")");
    SC_HANDLE service = CreateServiceW(scm, L"rarod", L"rarod", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    const DWORD created = service != nullptr ? 0 : GetLastError();
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    if (created != 0) throw std::runtime_error("world: the service \"rarod\" was not made (" + std::to_string(created) + ")");
  }
}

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

CInstance CWorld::Instance(const std::string& instance) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_instances.find(instance);
  return found == m_instances.end() ? CInstance{} : found->second;
}

void CWorld::Reset() {
  m_model.Clear();
  std::lock_guard<std::mutex> guard(m_lock);
  for (auto& [id, answers] : m_instances) answers = {};
}

CInstance CWorld::Resolve(const std::wstring& endpoint) const {
  CInstance answers = Instance(InstanceOf(endpoint));
  if (answers.host.empty()) answers.host = m_standin->Address();
  if (answers.port.empty()) answers.port = std::to_string(m_standin->Port());
  return answers;
}

}  // namespace rarod_standin
