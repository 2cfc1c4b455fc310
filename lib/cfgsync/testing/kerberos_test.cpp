// The connections from credentials, on the authentication server, with Kerberos
// against a real KDC: the source through the local daemon's record with the
// logon session's tickets, and a target named by its host, reached at the local
// record's port under the local service principal moved to that host, with a
// user and password. The local record comes from the authentication service's
// topology interface, which the shared world fixture serves.
#include <gtest/gtest.h>

#include "cfgsync/cfg-sync.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "kerberos/testing/test_realm.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

using rarod_standin::CKerberosSettings;
using rarod_standin::CRarodModel;
using rarod_standin::CRarodStandin;
using rarod_standin::CSettingsModel;
using rarod_standin::CWorld;

// The shared world: the authentication service's topology interface under the
// bare endpoint, which names this computer's daemon, and the test realm's KDC.
CWorld& World() { return CWorld::Get({.prefix = "cfgsync-krb", .instances = {""}, .realm = true}); }

void SetLocalRecord(const std::string& host, std::uint16_t port, const std::string& principal) {
  World().SetInstance("", {.host = host, .port = std::to_string(port), .principal = principal});
}

class CfgSyncServerRoad : public ::testing::Test {
 protected:
  void SetUp() override { World().Reset(); }
};

// A daemon with the settings model that knows the Kerberos user as its current principal.
struct CServer {
  CRarodModel model;
  CSettingsModel settings;
  CRarodStandin standin;

  CServer(const std::string& user, CKerberosSettings kerberos, rarod_standin::CListen listen = {})
      : standin(model, listen, std::move(kerberos)) {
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

// The target as a second server would be: another address, the same port as this
// computer's daemon, a principal of its own. Written overwrite off, then on.
TEST_F(CfgSyncServerRoad, TargetOnASecondLoopbackAddressAtTheLocalPort) {
  auto& realm = ob_test::TestRealm();
  const std::string alice = "alice@" + realm.Realm();
  realm.Kinit("alice", ob_test::kAlicePassword, realm.DefaultCache().string());
  CServer source(alice, {});
  source.settings.AddPrincipal({L"ad@R", L"AD", L"", 0x4, 0, 0});
  source.settings.AddCategory(L"Red", L"", 0xFF0000);
  source.settings.SetPartaker({L"vm-1", rarod::partaker_type_t::VirtualMachine, 2000, 0, 1});
  const auto sourceBefore = CSettingsModel::Describe(source.settings.State());
  SetLocalRecord("127.0.0.1", source.standin.Port(), "svc");

  const std::string targetService = "svc/127.0.0.2/" + realm.Realm();
  realm.AddRandomKeyPrincipal(targetService);
  const auto keytab = realm.Folder() / "second.keytab";
  realm.ExportKeytab(targetService, keytab);
  CServer target(alice, {"FILE:" + keytab.string(), targetService + "@" + realm.Realm()},
                 {"127.0.0.2", source.standin.Port()});
  target.settings.AddPrincipal({L"ad@R", L"AD (target)", L"", 0x4, 0, 0});

  cfgsync::CfgSettings bundle;
  {
    cfgsync::CfgSync sync(rarod::creds_t{L"", L"", {}});
    bundle = sync.Get(cfgsync::AllKinds);
  }
  for (const bool overwrite : {false, true}) {
    cfgsync::CfgSync sync(rarod::creds_t{L"127.0.0.2", L"alice", ob_str::shredded_wstring(L"Alice-Pass1")});
    const auto lines = sync.Set(bundle, overwrite);
    ASSERT_EQ(lines.size(), 8u) << overwrite;
    EXPECT_EQ(lines[0].detail, overwrite ? 2 : 0);
  }
  EXPECT_EQ(target.model.OpeningCount(), 2u);
  EXPECT_EQ(target.Authenticated(), alice);
  const auto after = target.settings.State();
  EXPECT_EQ(after.principals[1].text_b, L"AD");
  EXPECT_EQ(after.categories.size(), 1u);
  ASSERT_EQ(after.partakers.size(), 1u);
  EXPECT_EQ(CSettingsModel::Describe(source.settings.State()), sourceBefore);
  EXPECT_EQ(source.model.OpeningCount(), 1u);
}

TEST_F(CfgSyncServerRoad, WrongPasswordLeavesTheConstructor) {
  auto& realm = ob_test::TestRealm();
  CServer source("alice@" + realm.Realm(), {});
  SetLocalRecord("127.0.0.1", source.standin.Port(), "svc");
  EXPECT_THROW(cfgsync::CfgSync(rarod::creds_t{L"", L"alice", ob_str::shredded_wstring(L"wrong")}), CObError);
}

}  // namespace
