// The connections from credentials, on the authentication server, with Kerberos
// against a real KDC: the source through the local daemon's record with the
// logon session's tickets, and a target named by its host, reached at the local
// record's port under the local service principal moved to that host, with a
// user and password. The local record comes from the authentication service's
// topology interface, served here over local RPC.
#include <gtest/gtest.h>

#include <mutex>

#include "authsvc-contract/rpc-contract.h"
#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "platform/base/testing/machine-root.h"
#include "platform/rpc/rpc.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"

namespace {

using namespace authsvc_rpc;
using rarod_standin::CKerberosSettings;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CSettingsModel;

// What the topology interface answers for this computer's daemon.
std::mutex g_lock;
std::string g_host, g_port, g_principal;

void ServeGetRarod(RPC_BINDING_HANDLE, OptText* a, OptText* b, OptText* c, OptText* d, SRpcError* e) {
  std::lock_guard guard(g_lock);
  *a = g_host;
  *b = g_port;
  *c = "3803";
  *d = g_principal;
  *e = {};
}

void SetLocalRecord(const std::string& host, std::uint16_t port, const std::string& principal) {
  std::lock_guard guard(g_lock);
  g_host = host;
  g_port = std::to_string(port);
  g_principal = principal;
}

class CfgSyncServerRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    static const RPC_IF_HANDLE topology =
        platform::rpc::ServerInterface<TopologyRpc>({platform::rpc::Serve<TopologyRpc::GetRarod>(&ServeGetRarod)});
    m_topology = topology;
    ASSERT_EQ(RpcServerUseProtseqEpW(L"ncalrpc", 10, L"Kelvo Topology", nullptr), 0);
    ASSERT_EQ(RpcServerRegisterIfEx(m_topology, nullptr, nullptr, RPC_IF_AUTOLISTEN | RPC_IF_ALLOW_LOCAL_ONLY, 1234,
                                    nullptr),
              0);
  }
  void TearDown() override { RpcServerUnregisterIf(m_topology, nullptr, 1); }

  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
  RPC_IF_HANDLE m_topology = nullptr;
};

// A daemon with the settings model that knows the Kerberos user as its current principal.
struct CServer {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin standin;

  CServer(const std::string& user, CKerberosSettings kerberos) : standin(model, 0, std::move(kerberos)) {
    settings.Install(model);
    settings.AddPrincipal({FromUtf8(user), FromUtf8(user), L"", 0x82, 0, 0});
    settings.SetCurrentPrincipal(FromUtf8(user));
  }
  std::string Authenticated() const {
    EXPECT_TRUE(model.WaitForOpenings(1));
    const auto openings = model.Openings();
    return openings.empty() ? "" : openings.back().authenticated;
  }
};

TEST_F(CfgSyncServerRoad, SourceByTicketsTargetByNameWithPassword) {
  auto& realm = ob_test::TestRealm();
  const std::string alice = "alice@" + realm.Realm();
  realm.Kinit("alice", ob_test::kAlicePassword, realm.DefaultCache().string());

  // The source: this computer's daemon, any service key of the default keytab.
  CServer source(alice, {});
  source.settings.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
  source.settings.AddCategory(L"Red", L"", 0xFF0000);
  SetLocalRecord("127.0.0.1", source.standin.Port(), "svc");
  cfgsync::CfgSettings bundle;
  {
    cfgsync::CfgSync sync(rarod::creds_t{L"", L"", {}});
    EXPECT_EQ(ToUtf8(sync.GetCurrentUserInfo().text_b), alice);
    bundle = sync.Get(cfgsync::AllKinds);
  }
  EXPECT_EQ(source.Authenticated(), alice);
  ASSERT_EQ(bundle.principals.size(), 1u);

  // The target: its own principal; the local record's host cannot be reached, so
  // only the named host gets there.
  const std::string targetService = "svc/127.1/" + realm.Realm();
  realm.AddRandomKeyPrincipal(targetService);
  const auto keytab = realm.Folder() / "target.keytab";
  realm.ExportKeytab(targetService, keytab);
  CServer target(alice, {"FILE:" + keytab.string(), targetService + "@" + realm.Realm()});
  SetLocalRecord("rarod.invalid", target.standin.Port(), "svc");
  {
    cfgsync::CfgSync sync(rarod::creds_t{L"127.1", L"alice", ob_str::shredded_wstring(L"Alice-Pass1")});
    const auto lines = sync.Set(bundle, false);
    EXPECT_EQ(lines.size(), 7u);  // the principal, the category, five levels
  }
  EXPECT_EQ(target.Authenticated(), alice);
  EXPECT_EQ(target.settings.State().principals.size(), 2u);
  EXPECT_EQ(target.settings.State().categories.size(), 1u);
  EXPECT_EQ(source.settings.State().principals.size(), 2u) << "the source is not written";

  // The same credentials naming this computer reach the local record unchanged.
  SetLocalRecord("127.0.0.1", source.standin.Port(), "svc");
  cfgsync::CfgSync local(rarod::creds_t{L"LOCALHOST", L"alice", ob_str::shredded_wstring(L"Alice-Pass1")});
  EXPECT_EQ(source.model.OpeningCount(), 2u);
}

TEST_F(CfgSyncServerRoad, WrongPasswordLeavesTheConstructor) {
  auto& realm = ob_test::TestRealm();
  CServer source("alice@" + realm.Realm(), {});
  SetLocalRecord("127.0.0.1", source.standin.Port(), "svc");
  EXPECT_THROW(cfgsync::CfgSync(rarod::creds_t{L"", L"alice", ob_str::shredded_wstring(L"wrong")}), CObError);
}

}  // namespace
