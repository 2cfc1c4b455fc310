// Deployment, driver rule, principal and server operation exports against the
// stand-in daemon.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cmid/testing/export-test-support.h"
#include "platform/base/errors.h"
#include "platform/base/testing/fault-kit.h"

namespace cmid_test {
namespace {

using namespace rarod;
using std::get;
using std::tuple;
namespace fs = std::filesystem;

// Each row ties a CallId and the export's name to a lambda that takes q, the request as a tuple,
// passes its elements to the export by position and returns the answer as a tuple. The tuple's
// order and types have to follow the call's answer, so a row that swaps two arguments or outputs
// no longer describes the call. Exports that only act return tuple<>() through the comma operator,
// which runs the export first. std::to_array takes the length from the rows, so adding one needs
// no count changed.
const auto kDeployCases = std::to_array<CPassCase>({
    Pass<CallId::CheckVMOnVCSA>("cmidCheckVMOnVCSA", [](const auto& q) { return tuple(cmidCheckVMOnVCSA(get<0>(q))); }),
    Pass<CallId::VpxAgentCreateInstallTask>("cmidVpxAgentCreateInstallTask",
                                            [](const auto& q) { return tuple(cmidVpxAgentCreateInstallTask(get<0>(q))); }),
    Pass<CallId::VpxAgentCreateUninstallTask>("cmidVpxAgentCreateUninstallTask",
                                              [](const auto& q) { return tuple(cmidVpxAgentCreateUninstallTask(get<0>(q))); }),
    Pass<CallId::VpxAgentCreateModufyFeaturesTask>(
        "cmidVpxAgentCreateModufyFeaturesTask",
        [](const auto& q) { return tuple(cmidVpxAgentCreateModufyFeaturesTask(get<0>(q))); }),
    Pass<CallId::WebClientAgentCreateInstallTask>(
        "cmidWebClientAgentCreateInstallTask", [](const auto& q) { return tuple(cmidWebClientAgentCreateInstallTask(get<0>(q))); }),
    Pass<CallId::WebClientAgentCreateUninstallTask>(
        "cmidWebClientAgentCreateUninstallTask",
        [](const auto& q) { return tuple(cmidWebClientAgentCreateUninstallTask(get<0>(q))); }),
    Pass<CallId::GetDeployActionStatus>("cmidGetDeployActionStatus", [](const auto& q) {
      // The braces value-initialise the struct, so a plain field the export failed to fill
      // compares as zero instead of an indeterminate value.
      deploy_action_status_t v{};
      cmidGetDeployActionStatus(get<0>(q), &v);
      return tuple(v);
    }),
    Pass<CallId::InstallWebClientAgent>("cmidInstallWebClientAgent", [](const auto& q) {
      // The template argument names the type of the output, and the export's leading arguments
      // follow the export itself. This form suits exports with a single output; rows with two
      // outputs, or with an output and a return value, are written out by hand.
      return OutOf<std::int32_t>(cmidInstallWebClientAgent, get<0>(q));
    }),
    Pass<CallId::UninstallWebClientAgent>("cmidUninstallWebClientAgent", [](const auto& q) {
      return OutOf<std::int32_t>(cmidUninstallWebClientAgent, get<0>(q));
    }),
    Pass<CallId::GetLastWebClientAgentDeployActionResult>("cmidGetLastWebClientAgentDeployActionResult", [](const auto& q) {
      return OutOf<deployment_action_result_t>(cmidGetLastWebClientAgentDeployActionResult, get<0>(q));
    }),
    Pass<CallId::InstallVpxAgent>("cmidInstallVpxAgent",
                                  [](const auto& q) { return OutOf<std::int32_t>(cmidInstallVpxAgent, get<0>(q)); }),
    Pass<CallId::UninstallVpxAgent>("cmidUninstallVpxAgent", [](const auto& q) {
      return OutOf<std::int32_t>(cmidUninstallVpxAgent, get<0>(q));
    }),
    Pass<CallId::ModufyVpxAgentFeatures>("cmidModufyVpxAgentFeatures", [](const auto& q) {
      return OutOf<std::int32_t>(cmidModufyVpxAgentFeatures, get<0>(q));
    }),
    Pass<CallId::GetLastVpxAgentDeployActionResult>("cmidGetLastVpxAgentDeployActionResult", [](const auto& q) {
      return OutOf<deployment_action_result_t>(cmidGetLastVpxAgentDeployActionResult, get<0>(q));
    }),
    Pass<CallId::UpdateVpxAgentsInfo>("cmidUpdateVpxAgentsInfo",
                                      [](const auto& q) { return cmidUpdateVpxAgentsInfo(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetVpxAgentsInfo>("cmidGetVpxAgentsInfo", [](const auto& q) {
      return OutOf<vpx_agent_info_composite_response_t>(cmidGetVpxAgentsInfo, get<0>(q));
    }),
    Pass<CallId::GetWebClientAgentsInfo>("cmidGetWebClientAgentsInfo", [](const auto& q) {
      return OutOf<web_client_agent_info_composite_response_t>(cmidGetWebClientAgentsInfo, get<0>(q));
    }),
    Pass<CallId::UpdateWebClientAgentsInfo>("cmidUpdateWebClientAgentsInfo", [](const auto& q) {
      // This update yields the same composite type as the Get row before it, whereas
      // cmidUpdateVpxAgentsInfo yields nothing and its row returns an empty tuple.
      return OutOf<web_client_agent_info_composite_response_t>(cmidUpdateWebClientAgentsInfo, get<0>(q));
    }),
    Pass<CallId::CreateCustomDeployTask>("cmidCreateCustomDeployTask",
                                         [](const auto& q) { return tuple(cmidCreateCustomDeployTask(get<0>(q))); }),
    Pass<CallId::CreateCustomUninstallTask>("cmidCreateCustomUninstallTask",
                                            [](const auto& q) { return tuple(cmidCreateCustomUninstallTask(get<0>(q))); }),
    Pass<CallId::EnqueueCustomDeployAction>("cmidEnqueueCustomDeployAction", [](const auto& q) {
      return OutOf<std::int32_t>(cmidEnqueueCustomDeployAction, get<0>(q));
    }),
    Pass<CallId::EnqueueCustomUninstallAction>("cmidEnqueueCustomUninstallAction", [](const auto& q) {
      return OutOf<std::int32_t>(cmidEnqueueCustomUninstallAction, get<0>(q));
    }),
    Pass<CallId::GetLastCustomDeployActionResult>("cmidGetLastCustomDeployActionResult", [](const auto& q) {
      return OutOf<deployment_action_result_t>(cmidGetLastCustomDeployActionResult, get<0>(q));
    }),
    Pass<CallId::LookForHostsIntersections>("cmidLookForHostsIntersections", [](const auto& q) {
      // Two outputs of different types, so the row declares both itself. The returned order,
      // intersections first and strings second, is the order of the answer's fields.
      std::vector<hosts_intersections_item_t> a;
      std::vector<std::wstring> b;
      cmidLookForHostsIntersections(get<0>(q), &a, &b);
      return tuple(a, b);
    }),
    Pass<CallId::VpxAgentDrvAddRule>("cmidVpxAgentDrvAddRule",
                                     [](const auto& q) { return cmidVpxAgentDrvAddRule(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::VpxAgentDrvRemoveRule>("cmidVpxAgentDrvRemoveRule",
                                        [](const auto& q) { return cmidVpxAgentDrvRemoveRule(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::VpxAgentDrvEnumRules>("cmidVpxAgentDrvEnumRules", [](const auto& q) {
      return OutOf<std::vector<vpx_drv_net_rule_t>>(cmidVpxAgentDrvEnumRules, get<0>(q));
    }),
    Pass<CallId::VpxAgentDrvEnumHardcodedRules>("cmidVpxAgentDrvEnumHardcodedRules", [](const auto& q) {
      return OutOf<std::vector<vpx_drv_hard_rule_t>>(cmidVpxAgentDrvEnumHardcodedRules, get<0>(q));
    }),
    Pass<CallId::VpxAgentDrvGetRules>("cmidVpxAgentDrvGetRules", [](const auto& q) {
      return OutOf<std::vector<vpx_drv_net_rule_t>>(cmidVpxAgentDrvGetRules, get<0>(q));
    }),
    Pass<CallId::VpxAgentDrvGetHardcodedRules>("cmidVpxAgentDrvGetHardcodedRules", [](const auto& q) {
      return OutOf<std::vector<vpx_drv_hard_rule_t>>(cmidVpxAgentDrvGetHardcodedRules, get<0>(q));
    }),
    Pass<CallId::GetPwdPolicies>("cmidGetPwdPolicies",
                                 [](const auto&) { return OutOf<pwd_policies_t>(cmidGetPwdPolicies); }),
    Pass<CallId::SetPwdPolicies>("cmidSetPwdPolicies", [](const auto& q) { return cmidSetPwdPolicies(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetSrvcPrincipals>("cmidGetSrvcPrincipals", [](const auto& q) {
      // The export gives back both a vector and a return value. The answer carries the vector
      // first, so the tuple is (v, n) although n is what the call returns.
      std::vector<srvc_princ_t> v;
      const auto n = cmidGetSrvcPrincipals(get<0>(q), &v);
      return tuple(v, n);
    }),
    Pass<CallId::GetCompPrincipals>("cmidGetCompPrincipals", [](const auto&) {
      return OutOf<std::vector<std::wstring>>(cmidGetCompPrincipals);
    }),
    Pass<CallId::AddSrvcPrincipal>("cmidAddSrvcPrincipal",
                                   [](const auto& q) { return cmidAddSrvcPrincipal(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::RemoveSrvcPrincipals>("cmidRemoveSrvcPrincipals",
                                       [](const auto& q) { return tuple(cmidRemoveSrvcPrincipals(get<0>(q), get<1>(q))); }),
    Pass<CallId::EnumPrincipals>("cmidEnumPrincipals", [](const auto& q) {
      return OutOf<std::vector<user_info_t>>(cmidEnumPrincipals, get<0>(q), get<1>(q));
    }),
    Pass<CallId::GetPrincipalInfo>("cmidGetPrincipalInfo", [](const auto& q) {
      return OutOf<user_info_t>(cmidGetPrincipalInfo, get<0>(q), get<1>(q));
    }),
    Pass<CallId::SetPrincipalInfo>("cmidSetPrincipalInfo", [](const auto& q) { return cmidSetPrincipalInfo(get<0>(q)), tuple<>(); }),
    Pass<CallId::AddRandkeyPrincipal>("cmidAddRandkeyPrincipal",
                                      [](const auto& q) { return cmidAddRandkeyPrincipal(get<0>(q)), tuple<>(); }),
    Pass<CallId::DeletePrincipal>("cmidDeletePrincipal", [](const auto& q) { return cmidDeletePrincipal(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetDefaultRealmSuffix>("cmidGetDefaultRealmSuffix", [](const auto&) { return tuple(cmidGetDefaultRealmSuffix()); }),
    Pass<CallId::GetCurrentPrincipal>("cmidGetCurrentPrincipal", [](const auto&) { return tuple(cmidGetCurrentPrincipal()); }),
    Pass<CallId::EnumDomains>("cmidEnumDomains",
                              [](const auto&) { return OutOf<std::vector<domain_t>>(cmidEnumDomains); }),
    Pass<CallId::AddDomain>("cmidAddDomain", [](const auto& q) {
      // All four request elements go through by position. The comma discards the call's result and
      // makes the empty tuple the row's answer.
      return cmidAddDomain(get<0>(q), get<1>(q), get<2>(q), get<3>(q)), tuple<>();
    }),
    Pass<CallId::RemoveDomain>("cmidRemoveDomain",
                               [](const auto& q) { return cmidRemoveDomain(get<0>(q), get<1>(q), get<2>(q)), tuple<>(); }),
    Pass<CallId::GetGreltExternalInterface>("cmidGetGreltExternalInterface", [](const auto&) {
      // The string starts non-empty on purpose: the row matches the daemon's answer only if the
      // export replaces the earlier text, not if it appends to it or leaves it alone.
      std::wstring v = L"earlier";
      cmidGetGreltExternalInterface(&v);
      return tuple(v);
    }),
    Pass<CallId::GetProxyDomainName>("cmidGetProxyDomainName", [](const auto&) { return tuple(cmidGetProxyDomainName()); }),
    Pass<CallId::GetProxyRole>("cmidGetProxyRole", [](const auto&) { return tuple(cmidGetProxyRole()); }),
    Pass<CallId::GetReservationIPs>("cmidGetReservationIPs", [](const auto&) {
      // Both addresses come from one answer, and a and b must be returned in the order of the
      // export's pointers, or the two would compare crosswise.
      std::wstring a, b;
      cmidGetReservationIPs(&a, &b);
      return tuple(a, b);
    }),
    Pass<CallId::CheckVcServerInsidePerimeter>("cmidCheckVcServerInsidePerimeter",
                                               [](const auto& q) { return cmidCheckVcServerInsidePerimeter(get<0>(q)), tuple<>(); }),
    Pass<CallId::IsServerInsidePerimeter>("cmidIsServerInsidePerimeter",
                                          [](const auto& q) { return tuple(cmidIsServerInsidePerimeter(get<0>(q))); }),
    Pass<CallId::GetNetworkingMode>("cmidGetNetworkingMode", [](const auto&) { return tuple(cmidGetNetworkingMode()); }),
    Pass<CallId::GetPublicSubnets>("cmidGetPublicSubnets", [](const auto&) { return tuple(cmidGetPublicSubnets()); }),
    Pass<CallId::GetGreltInternalInterface>("cmidGetGreltInternalInterface", [](const auto&) {
      std::wstring v = L"earlier";
      cmidGetGreltInternalInterface(&v);
      return tuple(v);
    }),
    Pass<CallId::GetKelvoMode>("cmidGetKelvoMode", [](const auto&) { return tuple(cmidGetKelvoMode()); }),
});

class CmidDeploy : public CStandinTest {
 protected:
  // The count runs on over a test, so a test that makes several calls either compares with the
  // total or takes the difference around one step, as the backup server test does.
  std::size_t Count(CallId id) const { return m_model.CallCount(static_cast<std::int32_t>(id)); }
  void SetUp() override {
    CStandinTest::SetUp();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable string
    // and not a literal.
    std::string pattern = (fs::temp_directory_path() / "cmid-XXXXXX").string();
    // The returned pointer refers to the pattern's own buffer. Assigning it to a std::string
    // copies the name, which therefore outlives the local pattern.
    m_folder = ::mkdtemp(pattern.data());
  }
  // remove_all deletes the folder with everything in it. GoogleTest runs TearDown after a failed
  // assertion too, so a failing test leaves no files behind.
  void TearDown() override { fs::remove_all(m_folder); }
  std::string m_folder;
};

TEST_F(CmidDeploy, EveryPassThroughExportCarriesItsArgumentsAndAnswer) { RunPassCases(m_model, kDeployCases); }

// An empty address in the daemon's answer keeps the rule's default "*"; rules the
// caller's vector already holds are read over in place, and the vector takes the
// received count.
TEST_F(CmidDeploy, EnumeratedRulesKeepTheirDefaultsThroughEmptyFields) {
  // A rule built by default, with one field emptied and two set. The emptied address checks that a
  // default survives, while the port and the number check that non-empty values do get through.
  vpx_drv_net_rule_t sent;
  sent.source_address.clear();
  sent.source_port = L"80";
  sent.number = 4;
  // The answer holds two copies of the rule and serves both enumerations below, the one into an
  // empty vector and the one into a filled one.
  m_model.SetResult<CallId::VpxAgentDrvEnumRules>({{sent, sent}});
  std::vector<vpx_drv_net_rule_t> rules;
  cmidVpxAgentDrvEnumRules(L"vc", &rules);
  // An ASSERT, since the loop below would pass without checking anything if the vector came back
  // empty.
  ASSERT_EQ(rules.size(), 2u);
  for (const auto& rule : rules) {
    EXPECT_EQ(rule.source_address, L"*");
    EXPECT_EQ(rule.source_port, L"80");
    EXPECT_EQ(rule.number, 4);
  }
  // Three elements against two received: the vector must shrink to 2. Element 0 gets values that
  // differ from the defaults, which tells a field left alone apart from one reset to its default.
  std::vector<vpx_drv_net_rule_t> held(3);
  held[0].source_address = L"10.0.0.1";
  held[0].source_mask = L"255.0.0.0";
  cmidVpxAgentDrvEnumRules(L"vc", &held);
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].source_address, L"10.0.0.1");
  EXPECT_EQ(held[0].source_mask, L"255.0.0.0");
  EXPECT_EQ(held[1].source_address, L"*");
  EXPECT_EQ(held[0].source_port, L"80");
}

// The principal and the mode are changed only where the server is not the backup
// of a cluster pair; each refusal has its own text.
TEST_F(CmidDeploy, PrincipalAndModeChangesAreRefusedOnTheBackupServer) {
  const user_info_t user = Sample<user_info_t>(3);
  const creds_t creds{L"vc", L"admin", Password(L"pw")};
  // These answers are used only by the runs that are not refused; a refused run must never get as
  // far as asking for them.
  m_model.SetResult<CallId::AddPrincipal>({L"created"});
  m_model.SetResult<CallId::SetKelvoMode>({{host_error_t{L"h", 1, L"m"}}});
  // One export under the rule: call is the change whose count shows whether it was sent, run makes
  // the call and checks its result, and text is a piece of the refusal expected from this export
  // alone.
  struct Case {
    const char* name;
    CallId call;
    std::function<void()> run;
    std::string text;
  };
  // The lambdas capture user and creds by reference and run only inside this test. On a refusal
  // the export throws out of the lambda, so the checks on its result apply only to accepted runs.
  const auto exports = std::to_array<Case>({
      {"cmidAddPrincipal", CallId::AddPrincipal,
       [&] { EXPECT_EQ(cmidAddPrincipal(user, ob_str::shredded_wstring(L"a"), ob_str::shredded_wstring(L"b")), L"created"); },
       "backup server of a cluster pair. Make it"},
      {"cmidSetKelvoMode", CallId::SetKelvoMode,
       [&] {
         // A new vector for each run, so the size of 1 comes from this answer and not from an
         // earlier role's run.
         std::vector<host_error_t> errors;
         cmidSetKelvoMode(creds, static_cast<KelvoMode>(3), &errors);
         EXPECT_EQ(errors.size(), 1u);
       },
       "operating mode"},
  });
  for (std::size_t i = 0; i < exports.size(); ++i) {
    // Role 2 is the one that must be refused. It stands between two accepted roles, so the run
    // with role 1 also shows that a refusal does not stick to later calls.
    for (const std::int32_t role : {0, 2, 1}) {
      m_model.SetResult<CallId::GetProxyRole>({static_cast<host_role_t>(role)});
      // Both counts are taken before the run because they add up over all roles; the checks below
      // use the difference.
      const auto asked = Count(CallId::GetProxyRole), changed = Count(exports[i].call);
      bool refused = false;
      try {
        exports[i].run();
      } catch (const CObError& e) {
        refused = true;
        // Both sides are cast to the same unsigned type, so the codes are compared bit for bit
        // whatever the signedness of E_FAIL and Code().
        EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), static_cast<std::uint32_t>(E_FAIL)) << "row " << i;
        EXPECT_NE(e.What().find(exports[i].text), std::string::npos) << "row " << i << " " << e.What();
      }
      EXPECT_EQ(refused, role == 2) << "row " << i << " role " << role;
      // Exactly one role query per run, refused or not: the export asks the daemon each time and
      // does not reuse an earlier role, which could have changed in between.
      EXPECT_EQ(Count(CallId::GetProxyRole) - asked, 1u) << "row " << i << " role " << role;
      // For role 2 the change is never sent, so the refusal comes before the call and not from the
      // daemon; for roles 0 and 1 it is sent once.
      EXPECT_EQ(Count(exports[i].call) - changed, role == 2 ? 0u : 1u) << "row " << i << " role " << role;
    }
  }
  // The last request comes from the run with role 1. The differing passwords "a" and "b" would
  // reveal the two arguments being swapped.
  EXPECT_EQ(m_model.LastRequest<CallId::AddPrincipal>(), tuple(user, Password(L"a"), Password(L"b")));
  EXPECT_EQ(m_model.LastRequest<CallId::SetKelvoMode>(), tuple(creds, static_cast<KelvoMode>(3)));
}

TEST_F(CmidDeploy, ChangePasswordSendsTheUserNameInLowerCase) {
  cmidChangePassword(L"Admin@EXAMPLE.Org", ob_str::shredded_wstring(L"New1"), ob_str::shredded_wstring(L"New1"));
  EXPECT_EQ(m_model.LastRequest<CallId::ChangePassword>(),
            tuple(std::wstring(L"admin@example.org"), Password(L"New1"), Password(L"New1")));
}

TEST_F(CmidDeploy, SettingsExportWritesExactlyTheDocument) {
  const creds_t creds{L"srv", L"admin", Password(L"pw")};
  const fs::path file = fs::path(m_folder) / "settings.bin";
  // The file already holds 100 bytes, more than either document, so old content left behind the
  // new would show. The temporary stream closes at the end of the statement, before the export
  // runs.
  std::ofstream(file, std::ios::binary) << std::string(100, 'x');
  // The first document has a zero byte, a CR LF pair, 0xFF and 0x1A, which text handling or a
  // zero-terminated copy would change. The second is empty, so the file must go from 5 bytes to 0
  // and not be skipped.
  const auto documents = std::to_array<Bytes>({{0x00, 0x0D, 0x0A, 0xFF, 0x1A}, {}});
  for (std::size_t i = 0; i < documents.size(); ++i) {
    m_model.SetResult<CallId::ExportAllSettings>({documents[i]});
    cmidExportAllSettings(creds, file.wstring());
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, documents[i]) << "row " << i;
    EXPECT_EQ(get<0>(m_model.LastRequest<CallId::ExportAllSettings>()), creds) << "row " << i;
  }
  // A folder that does not exist: the document was fetched, the open fails with errno.
  const fs::path missing = fs::path(m_folder) / "no-such-folder" / "settings.bin";
  try {
    cmidExportAllSettings(creds, missing.wstring());
    ADD_FAILURE() << "export to a missing folder succeeded";
  } catch (const CObError& e) {
    // The code is the plain errno value, so a caller can tell a missing folder from a daemon's
    // refusal.
    EXPECT_EQ(e.Code(), ENOENT);
  }
  // A refused export creates no file.
  m_model.SetRefusal(static_cast<std::int32_t>(CallId::ExportAllSettings), 5, "no export");
  const fs::path other = fs::path(m_folder) / "other.bin";
  // The daemon's refusal surfaces as an exception before the output file is touched, which is why
  // the next check finds no file at all.
  EXPECT_THROW(cmidExportAllSettings(creds, other.wstring()), std::runtime_error);
  EXPECT_FALSE(fs::exists(other));
}

// An export that does not reach the disk (here a full one; a small document
// sits in a stream's buffer until the file is closed) is a failure with the
// cause, and the earlier export stays whole.
TEST_F(CmidDeploy, SettingsExportOnAFullDiskKeepsTheEarlierExport) {
  // 1 << 20 bytes is 1 MiB: enough for the first export of 3000 bytes, and quick to fill.
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const creds_t creds{L"srv", L"admin", Password(L"pw")};
  const fs::path file = disk.Path() / "settings.bin";
  // The earlier export is all 0x41 and the later ones all 0x42, so even a partial overwrite shows
  // in the comparison. It is written before the disk is filled, so there is something to lose.
  const Bytes earlier(3000, 0x41);
  m_model.SetResult<CallId::ExportAllSettings>({earlier});
  cmidExportAllSettings(creds, file.wstring());
  disk.Fill(0);
  // 4000 bytes can wait in a stream's buffer until the flush or close, while 200000 bytes are far
  // more than a buffer of a few kilobytes holds. The two sizes thus reach the error at different
  // stages, and both must report ENOSPC.
  for (const std::size_t size : {std::size_t{4000}, std::size_t{200000}}) {
    m_model.SetResult<CallId::ExportAllSettings>({Bytes(size, 0x42)});
    try {
      cmidExportAllSettings(creds, file.wstring());
      ADD_FAILURE() << size << " bytes: an export on a full disk succeeded";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), ENOSPC) << size << " bytes: " << e.What();
    }
    std::ifstream in(file, std::ios::binary);
    // Comparing inside EXPECT_TRUE keeps a failure's message to the size and the sentence below,
    // without printing the bytes of both documents.
    EXPECT_TRUE(Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) == earlier)
        << size << " bytes: the earlier export changed";
    // The iterator lists the entries of the disk's top folder, without the dot entries. A third
    // entry would be a partly written file that the failed export did not remove.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator()), 2)
        << size << " bytes: a temporary file left";  // the export and the filler
  }
}

TEST_F(CmidDeploy, SettingsImportSendsTheFileAsItIs) {
  const creds_t creds{L"srv", L"admin", Password(L"pw")};
  m_model.SetResult<CallId::ImportAllSettings>({L"3 settings applied", true});
  // The length 4 is given because the text starts with a zero byte; without it the string would
  // end there and be empty. The second document checks that an empty file is still sent, as an
  // empty one.
  const auto documents = std::to_array<std::string>({std::string("\x00\r\n\xFF", 4), std::string()});
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const fs::path file = fs::path(m_folder) / ("in" + std::to_string(i));
    std::ofstream(file, std::ios::binary) << documents[i];
    std::wstring report;
    // The flag is true for the first file and false for the second, so both values are seen to
    // reach the request. The returned true comes from the second field of the daemon's answer.
    EXPECT_TRUE(cmidImportAllSettings(creds, file.wstring(), i == 0, &report)) << "row " << i;
    EXPECT_EQ(report, L"3 settings applied") << "row " << i;
    // Building Bytes from the string's characters converts each to its unsigned value, so 0xFF
    // compares as 255 even where char is signed.
    EXPECT_EQ(m_model.LastRequest<CallId::ImportAllSettings>(),
              tuple(creds, Bytes(documents[i].begin(), documents[i].end()), i == 0))
        << "row " << i;
  }
  std::wstring report;
  try {
    cmidImportAllSettings(creds, (fs::path(m_folder) / "missing").wstring(), false, &report);
    ADD_FAILURE() << "import of a missing file succeeded";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), ENOENT);
  }
  // Two calls for two documents: the import of the missing file failed while reading it and sent
  // nothing to the daemon.
  EXPECT_EQ(Count(CallId::ImportAllSettings), documents.size());
}

}  // namespace
}  // namespace cmid_test
