// Virtual-infrastructure inventory and virtual-machine integrity exports against
// the stand-in daemon.
#include <fstream>

#include "cmid/testing/export-test-support.h"
#include "commonlib/testing/test-machine.h"
#include "platform/base/errors.h"

namespace cmid_test {
namespace {

using namespace rarod;
using std::get;
using std::tuple;

// This runs during static initialisation, so the machine exists before the first test starts. The
// guest-file test below uses its folder both for the file it writes and for the path it expects to
// be missing.
const auto* const kMachine = ob_test::InstallTestMachine("cmid_tests");

// Each row ties a call identifier to a lambda that receives the request as a tuple q, unpacks it
// by position, calls the export and returns what came back as a tuple. Outputs written through
// pointers come first and the return value last, as in tuple(v, t); an export with nothing to give
// back yields tuple<>(). The array length is deduced, so adding a row needs no count changed.
const auto kInventoryCases = std::to_array<CPassCase>({
    Pass<CallId::TestVcConnection>("cmidTestVcConnection", [](const auto& q) {
      vcenter_t v;
      const auto t = cmidTestVcConnection(get<0>(q), &v);
      // The tuple deduces value types, so it holds copies of v and t and nothing in it refers to
      // the lambda's locals after the return.
      return tuple(v, t);
    }),
    Pass<CallId::UpdateLinkedVcList>("cmidUpdateLinkedVcList",
                                     [](const auto& q) { return cmidUpdateLinkedVcList(get<0>(q)), tuple<>(); }),
    Pass<CallId::EnumEsxes>("cmidEnumEsxes", [](const auto& q) {
      std::vector<target_t> v;
      const auto t = cmidEnumEsxes(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::EnumDbEsxes>("cmidEnumDbEsxes", [](const auto& q) {
      std::vector<target_t> v;
      const auto t = cmidEnumDbEsxes(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::GetLinkedVCenters>("cmidGetLinkedVCenters", [](const auto& q) {
      std::vector<target_t> v;
      const auto t = cmidGetLinkedVCenters(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::GetInfrastructureServers>("cmidGetInfrastructureServers", [](const auto& q) {
      std::vector<target_t> v;
      const auto t = cmidGetInfrastructureServers(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::GetEsxProps>("cmidGetEsxProps",
                              [](const auto& q) { return OutOf<target_t>(cmidGetEsxProps, get<0>(q), get<1>(q)); }),
    Pass<CallId::EnumTargetsEx>("cmidEnumTargetsEx", [](const auto& q) {
      std::vector<target_t> v;
      const auto t = cmidEnumTargetsEx(get<0>(q), &v);
      return tuple(v, t);
    }),
    // The flag is the second argument but travels after the credentials.
    Pass<CallId::EnumEsxesInfo>("cmidEnumEsxesInfo", [](const auto& q) {
      std::vector<target_info_t> v;
      // q is indexed in the order in which the request travels, credentials at 0 and flag at 1,
      // which is why the indexes run backwards in this call.
      cmidEnumEsxesInfo(&v, get<1>(q), get<0>(q));
      return tuple(v);
    }),
    Pass<CallId::EnumDatastores>("cmidEnumDatastores", [](const auto& q) {
      std::vector<datastore_t> v;
      const auto t = cmidEnumDatastores(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::EnumDVSwitches>("cmidEnumDVSwitches", [](const auto& q) {
      std::vector<dv_switch_t> v;
      const auto t = cmidEnumDVSwitches(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::GetServerPortGroups>("cmidGetServerPortGroups", [](const auto& q) {
      // No local is needed here: OutOf is given the output type as its template argument, then the
      // export and its inputs in order. The type has to be spelled out because none of the
      // arguments passed here states it.
      return OutOf<std::vector<port_group_t>>(cmidGetServerPortGroups, get<0>(q), get<1>(q));
    }),
    Pass<CallId::EnumVmInfo>("cmidEnumVmInfo", [](const auto& q) {
      std::vector<vm_info_t> v;
      const auto t = cmidEnumVmInfo(get<0>(q), &v);
      return tuple(v, t);
    }),
    Pass<CallId::GetNodeChildren>("cmidGetNodeChildren", [](const auto& q) {
      std::vector<tree_node_t> a;
      std::vector<vm_info_t> b;
      // One call fills two lists. The tuple keeps the order of the pointer parameters, tree nodes
      // before virtual machines.
      cmidGetNodeChildren(get<0>(q), get<1>(q), &a, &b);
      return tuple(a, b);
    }),
    Pass<CallId::EnumVmDisks>("cmidEnumVmDisks", [](const auto& q) {
      return OutOf<std::vector<std::wstring>>(cmidEnumVmDisks, get<0>(q), get<1>(q));
    }),
    Pass<CallId::ZeroFillVmDisk>("cmidZeroFillVmDisk", [](const auto& q) {
      // The comma operator makes the call first, drops whatever it returns and yields the empty
      // tuple, so one expression serves both as the call and as the "no answer" result.
      return cmidZeroFillVmDisk(get<0>(q), get<1>(q), get<2>(q)), tuple<>();
    }),
    Pass<CallId::VcCredsChanged>("cmidVcCredsChanged",
                                 [](const auto& q) { return cmidVcCredsChanged(get<0>(q)), tuple<>(); }),
    Pass<CallId::GetEsxCreds>("cmidGetEsxCreds (several hosts)", [](const auto& q) {
      std::vector<creds_t> a;
      std::vector<host_error_t> b;
      // With several hosts, the per-host errors are handed back as data beside the credentials.
      // The one-host form tested further down uses the same call identifier but turns the first
      // such error into an exception.
      cmidGetEsxCreds(get<0>(q), get<1>(q), &a, &b);
      return tuple(a, b);
    }),
    Pass<CallId::GetVmIntegrityPolicyState>("cmidGetVmIntegrityPolicyState", [](const auto& q) {
      // Both outputs start from zero values, so a call that failed to write one of them would
      // still leave a defined value to compare instead of an indeterminate one.
      INTEG_STATE s{};
      std::uint64_t v = 0;
      cmidGetVmIntegrityPolicyState(get<0>(q), &s, &v);
      return tuple(s, v);
    }),
    Pass<CallId::GetVmxDiff>("cmidGetVmxDiff", [](const auto& q) {
      return OutOf<std::vector<AttrGroupDiff>>(cmidGetVmxDiff, get<0>(q), get<1>(q), get<2>(q));
    }),
    Pass<CallId::GetGuestFilePaths>("cmidGetGuestFilePaths", [](const auto& q) {
      return OutOf<std::vector<guest_file_path_t>>(cmidGetGuestFilePaths, get<0>(q));
    }),
    Pass<CallId::RemoveGuestFilePaths>("cmidRemoveGuestFilePaths", [](const auto& q) {
      return cmidRemoveGuestFilePaths(get<0>(q), get<1>(q)), tuple<>();
    }),
    Pass<CallId::GetChangedFileStates>("cmidGetChangedFileStates", [](const auto& q) {
      return OutOf<std::vector<file_state_t>>(cmidGetChangedFileStates, get<0>(q));
    }),
    Pass<CallId::GetVmIntegrityParamsState>("cmidGetVmIntegrityParamsState",
                                            [](const auto& q) { return tuple(cmidGetVmIntegrityParamsState(get<0>(q))); }),
    Pass<CallId::DeployEsxAgent>("cmidDeployEsxAgent",
                                 [](const auto& q) { return tuple(cmidDeployEsxAgent(get<0>(q), get<1>(q))); }),
    Pass<CallId::UndeployEsxAgent>("cmidUndeployEsxAgent",
                                   [](const auto& q) { return tuple(cmidUndeployEsxAgent(get<0>(q), get<1>(q))); }),
    Pass<CallId::GetEsxAgentsStatus>("cmidGetEsxAgentsStatus", [](const auto& q) {
      return OutOf<std::vector<agent_info_t>>(cmidGetEsxAgentsStatus, get<0>(q), get<1>(q));
    }),
    Pass<CallId::StartWork>("cmidStartWork", [](const auto& q) { return cmidStartWork(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::RecalculateChecksums>("cmidRecalculateChecksums", [](const auto& q) {
      return OutOf<std::uint64_t>(cmidRecalculateChecksums, get<0>(q), get<1>(q), get<2>(q));
    }),
    Pass<CallId::AcceptVmxChanges>("cmidAcceptVmxChanges",
                                   [](const auto& q) { return cmidAcceptVmxChanges(get<0>(q), get<1>(q)), tuple<>(); }),
    Pass<CallId::RecalculateCfgChecksums>("cmidRecalculateCfgChecksums", [](const auto& q) {
      return cmidRecalculateCfgChecksums(get<0>(q), get<1>(q)), tuple<>();
    }),
    Pass<CallId::RollbackVmxChanges>("cmidRollbackVmxChanges", [](const auto& q) {
      return cmidRollbackVmxChanges(get<0>(q), get<1>(q)), tuple<>();
    }),
    Pass<CallId::ApplyPolicies>("cmidApplyPolicies", [](const auto& q) { return cmidApplyPolicies(get<0>(q)), tuple<>(); }),
    Pass<CallId::SetVagentLoggingLevel>("cmidSetVagentLoggingLevel", [](const auto& q) {
      return cmidSetVagentLoggingLevel(get<0>(q), get<1>(q)), tuple<>();
    }),
    Pass<CallId::IsCheckAllPolStatEnabled>("cmidIsCheckAllPolStatEnabled",
                                           [](const auto& q) { return tuple(cmidIsCheckAllPolStatEnabled(get<0>(q))); }),
    Pass<CallId::EnableCheckAllPolStat>("cmidEnableCheckAllPolStat", [](const auto& q) {
      return cmidEnableCheckAllPolStat(get<0>(q), get<1>(q)), tuple<>();
    }),
    Pass<CallId::IsAnyHypervAgentsOnline>("cmidIsAnyHypervAgentsOnline",
                                          [](const auto&) { return tuple(cmidIsAnyHypervAgentsOnline()); }),
});

// The empty subclass exists for its name: googletest takes the suite name from the fixture class,
// while m_model and the set-up come from the base.
class CmidInventory : public CStandinTest {};

// The table drives the whole test, so a further pass-through export is covered by adding a row and
// leaving this line alone.
TEST_F(CmidInventory, EveryPassThroughExportCarriesItsArgumentsAndAnswer) { RunPassCases(m_model, kInventoryCases); }

// The one-host form: credentials come back, and the first host error becomes the
// exception after they were written.
TEST_F(CmidInventory, EsxCredsForOneHost) {
  // The first two fields are the scripted reply, credentials and host errors together. The third
  // is what the caller's record must hold afterwards, whether or not an exception was thrown.
  struct Case {
    std::vector<creds_t> found;
    std::vector<host_error_t> errors;
    creds_t expected;
    std::string error;  // empty: no exception
  };
  // The record is filled before the call so that "left alone" can be told apart from "overwritten
  // with empty fields".
  const creds_t before{L"old-host", L"old-user", Password(L"old-pw")};
  const creds_t first{L"esx1", L"root", Password(L"s\u00e9cret")};
  // Row 0 finds two records and only the first is taken. Row 1 finds nothing and reports nothing,
  // which is no failure and leaves the record as it was. Row 2 has both a record and an error: the
  // record is written, then the exception carries the text as UTF-8, with U+00E9 as the bytes C3
  // A9. Row 3 has two errors and only the first, "no", is reported.
  const auto cases = std::to_array<Case>({
      {{first, creds_t{L"esx2", L"u", Password(L"p")}}, {}, first, ""},
      {{}, {}, before, ""},
      {{first}, {{L"esx1", 5, L"host \u00e9 unreachable"}}, first, "host \xC3\xA9 unreachable"},
      {{}, {{L"esx1", 5, L"no"}, {L"esx1", 6, L"other"}}, before, "no"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    m_model.SetResult<CallId::GetEsxCreds>({cases[i].found, cases[i].errors});
    // The record is reset for each row, otherwise the credentials written in row 0 would hide a
    // wrong overwrite in row 1.
    creds_t out = before;
    try {
      cmidGetEsxCreds(creds_t{L"vc", L"admin", Password(L"pw")}, L"esx1", &out);
      // This is reached only when the call returned normally, so a row that names an error text
      // fails here.
      EXPECT_TRUE(cases[i].error.empty()) << "row " << i << ": no exception";
    } catch (const CObError& e) {
      // The host error's own number, 5 in these rows, does not become the exception code; the
      // caller sees E_FAIL and learns the reason from the text.
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), static_cast<std::uint32_t>(E_FAIL)) << "row " << i;
      EXPECT_EQ(e.What(), cases[i].error) << "row " << i;
    }
    // The check stands after the try block to cover both paths: in row 2 the credentials must have
    // arrived although the call threw.
    EXPECT_EQ(out, cases[i].expected) << "row " << i;
    // The single host name is sent as a list of one, which lets both forms share one request type.
    EXPECT_EQ(get<1>(m_model.LastRequest<CallId::GetEsxCreds>()), std::vector<std::wstring>{L"esx1"}) << "row " << i;
  }
}

// A checksum file is read before the call; without a list the file's own name is sent.
TEST_F(CmidInventory, GuestFileChecksumsFromAFile) {
  const auto path = kMachine->Folder() / "checksums.json";
  {
    // The inner block closes the stream, and so flushes the file, before the export opens it by
    // path.
    std::ofstream file(path);
    // Adjacent raw literals are joined by the compiler, so the JSON is written as one line. The
    // value of "vm" is the name expected in the request when the caller passes no list.
    file << R"({"version": "3.0", "vm": "vm-7", "comp": "calc", "files": [{"time": "2017-03-01 12:34:56", )"
            R"("diskid": "d1", "partoff": 1048576, "fname": "f", "dname": "D:f", "chsum": "0a0B0c0D"}]})";
  }
  const creds_t creds{L"vc", L"admin", Password(L"pw")};
  cmidSetGuestFileChecksums(creds, path.wstring(), nullptr);
  // The request is kept as a copy because the second call further down makes another one.
  const auto sent = m_model.LastRequest<CallId::SetGuestFileChecksums>();
  EXPECT_EQ(get<1>(sent), std::vector<std::wstring>{L"vm-7"});
  ASSERT_EQ(get<2>(sent).size(), 1u);
  // The entry is reached by disk identifier, then partition offset, then position in the file
  // list. Since sent is const, at() is used for the lookups; a missing key throws and fails the
  // test instead of inserting an empty entry.
  EXPECT_EQ(get<2>(sent).at(L"d1").at(1048576).at(0).fname, L"f");
  const std::vector<std::wstring> names{L"a", L"b"};
  cmidSetGuestFileChecksums(creds, path.wstring(), &names);
  // A list from the caller replaces the name in the file and is not added to it: "vm-7" is absent
  // from the second request.
  EXPECT_EQ(get<1>(m_model.LastRequest<CallId::SetGuestFileChecksums>()), names);
  // A missing file fails before anything is sent.
  EXPECT_THROW(cmidSetGuestFileChecksums(creds, (kMachine->Folder() / "missing.json").wstring(), nullptr), CObError);
  // Two calls got through, one without and one with a list; the missing file added no third.
  EXPECT_EQ(m_model.CallCount(static_cast<std::int32_t>(CallId::SetGuestFileChecksums)), 2u);
}

}  // namespace
}  // namespace cmid_test
