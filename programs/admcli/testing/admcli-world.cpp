#include "admcli/testing/admcli-world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "authsvc-contract/rpc-contract.h"
#include "commonlib/registry.h"
#include "kerberos/testing/test_realm.h"
#include "platform/rpc/rpc.h"
#include "platform/service/service.h"

namespace admcli_test {

namespace {

namespace fs = std::filesystem;
using namespace authsvc_rpc;

std::string g_port;
std::string g_taskPort = "3803";

void ServeGetRarod(RPC_BINDING_HANDLE, OptText* host, OptText* port, OptText* taskPort, OptText* principal,
                   SRpcError* error) {
  *host = "127.0.0.1";
  *port = g_port;
  *taskPort = g_taskPort;
  *principal = "svc";
  *error = {};
}

// UTF-16LE with a byte-order mark, owner only.
void WriteCfg(const fs::path& path, const std::u16string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
  for (char16_t c : text) file.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
  file.close();
  ::chmod(path.c_str(), 0600);
}

}  // namespace

CWorld& CWorld::Get() {
  static CWorld world;
  return world;
}

CWorld::CWorld() {
  // Dates print in one zone and one language whatever the machine's.
  ::setenv("TZ", "UTC", 1);
  ::setenv("LANG", "C.UTF-8", 1);
  auto& realm = ob_test::TestRealm();
  // The product is installed: its resource modules are found through this key.
  CRegistryKey product(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  m_daemon = std::make_unique<rarod_standin::CRarodStandin>(m_model);
  g_port = std::to_string(m_daemon->Port());

  static const RPC_IF_HANDLE topology = platform::rpc::ServerInterface<TopologyRpc>(
      {platform::rpc::Serve<TopologyRpc::GetRarod>(&ServeGetRarod)});
  EXPECT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, L"Kelvo Topology", nullptr), 0);
  EXPECT_EQ(RpcServerRegisterIfEx(topology, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234,
                                  nullptr),
            0);

  // The daemon is "installed" here: the tool takes the server's road.
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  EXPECT_NE(scm, nullptr) << GetLastError();
  SC_HANDLE service = CreateServiceW(scm, L"rarod", L"rarod", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  EXPECT_NE(service, nullptr) << GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  if (scm != nullptr) CloseServiceHandle(scm);

  WriteCfg(m_root.Folder() / "alice.cfg", u"[kerberos]\nprincipal=alice\npassword=Alice-Pass1\n");
  (void)realm;
}

CWorld::~CWorld() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (scm != nullptr) {
    if (SC_HANDLE service = OpenServiceW(scm, L"rarod", SERVICE_ALL_ACCESS)) {
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(scm);
  }
}

void CWorld::SetTaskPort(const std::string& port) { g_taskPort = port; }

ob_test::ProgramRun CWorld::Run(std::vector<std::string> args, const std::string& input, bool withCfg) const {
  if (withCfg) {
    args.push_back("-f");
    args.push_back(CfgPath());
  }
  return ob_test::RunProgram(ADMCLI, args, input);
}

void RunCases(const std::vector<SCommandCase>& cases) {
  CWorld& world = CWorld::Get();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SCommandCase& c = cases[i];
    world.Model().Clear();
    if (c.script) c.script(world.Model());
    const ob_test::ProgramRun run = world.Run(c.args, c.input);
    EXPECT_EQ(run.out, c.out) << "row " << i << " " << c.what;
    EXPECT_EQ(run.err, c.err) << "row " << i << " " << c.what;
    EXPECT_EQ(run.status, c.status) << "row " << i << " " << c.what;
    if (c.check) c.check(world.Model());
  }
}

}  // namespace admcli_test
