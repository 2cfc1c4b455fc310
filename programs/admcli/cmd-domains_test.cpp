// Trusted domains and linked service principals as a process against the daemon
// stand-in; the option-combination checks in process.
#include <gtest/gtest.h>

#include "admcli/console.h"
#include "admcli/option-checks.h"
#include "admcli/testing/admcli-world.h"
#include "platform/security/accounts.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// Checks the users commands from command line to recorded daemon request and printed text, then
// the two option-combination helpers by direct call. A case gives arguments, model setup, stdout,
// stderr, exit status, a check on the model and, where needed, input for the process. Realm
// supplies the default realm that completes principal names, so the cases that pass a principal
// install it. Parse builds the variables_map for the in-process checks.
constexpr int kFailed = 255;  // -1

void Realm(CRarodModel& m) { m.SetResult<CallId::GetDefaultRealmSuffix>({L"EXAMPLE.ORG"}); }

TEST(AdmcliDomains, Domains) {
  // An empty list of openings shows that the command failed before it connected, an order that
  // add-domain and remove-domain must keep.
  const auto noLogin = [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); };
  // The last string of a case is typed into the process: "typed" becomes the password. With no
  // such input the prompt still appears, followed by the error for a missing option.
  RunCases({
      {"add-domain", {"users", "add-domain", "-d", "corp.example", "-o", "OU=Kelvo,DC=corp", "-A", "admin", "-w", "s3"},
       nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // Comparing the whole tuple also fixes the argument order: domain, OU, admin, password.
         EXPECT_EQ(m.LastRequest<CallId::AddDomain>(),
                   std::make_tuple(std::wstring(L"corp.example"), std::wstring(L"OU=Kelvo,DC=corp"),
                                   std::wstring(L"admin"), rarod::Password(L"s3")));
       }},
      {"add-domain with the password typed", {"users", "add-domain", "-d", "corp", "-o", "OU=x", "-A", "admin"},
       nullptr, "Enter password: \nDone.\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<3>(m.LastRequest<CallId::AddDomain>()), rarod::Password(L"typed")); },
       "typed\n"},
      {"add-domain without a password and nothing typed", {"users", "add-domain", "-d", "corp", "-o", "x", "-A", "a"},
       nullptr, "Enter password: \n", "ERROR: <pwd> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"add-domain without an OU", {"users", "add-domain", "-d", "corp", "-A", "admin", "-w", "s3"}, nullptr, "",
       "ERROR: <ou> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"remove-domain", {"users", "remove-domain", "-d", "corp", "-A", "admin", "-w", "s3"}, nullptr, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         // Unlike the add request, this one has no OU between domain and admin.
         EXPECT_EQ(m.LastRequest<CallId::RemoveDomain>(),
                   std::make_tuple(std::wstring(L"corp"), std::wstring(L"admin"), rarod::Password(L"s3")));
       }},
      {"remove-domain refused", {"users", "remove-domain", "-d", "corp", "-A", "admin", "-w", "s3"},
       [](CRarodModel& m) { m.SetRefusal(195, 5, "no such domain"); }, "", "ERROR: no such domain\n", kFailed,
       nullptr},
      {"remove-domain without an admin", {"users", "remove-domain", "-d", "corp"}, nullptr, "",
       "ERROR: <admin> required. Try -H flag for this command help\n", kFailed, noLogin},
      {"enum-domain", {"users", "enum-domain"},
       [](CRarodModel& m) {
         // b.example has no KDCs, so its line is followed directly by the closing one.
         m.SetResult<CallId::EnumDomains>({{{L"a.example", {L"kdc1.a", L"kdc2.a"}}, {L"b.example", {}}}});
       },
       " Domain\t| \tKDC\n a.example\n\t\tkdc1.a\n\t\tkdc2.a\n b.example\nDone.\n", "", 0, nullptr},
      {"enum-domain of none", {"users", "enum-domain"}, nullptr, " Domain\t| \tKDC\nDone.\n", "", 0, nullptr},
  });
}

TEST(AdmcliDomains, ServicePrincipals) {
  // A host principal outside the default realm that names a local account is
  // sent as the account's SID.
  admcli_test::CWorld::Get();
  // The computer name is looked up at run time, because the account has to be local on whichever
  // machine runs the test.
  const std::string account = admcli::Utf8(platform::security::ComputerName()) + "\\root";
  RunCases({
      {"add-srvc-princ", {"users", "add-srvc-princ", "-h", "Web01", "-p", "HTTP/Web01", "-d", "S-1-5-18"}, Realm,
       "Done.\n", "", 0,
       [](const CRarodModel& m) {
         const auto [host, principal] = m.LastRequest<CallId::AddSrvcPrincipal>();
         // Host and service names are both lowercased and completed with the default realm.
         EXPECT_EQ(host, L"web01@EXAMPLE.ORG");
         EXPECT_EQ(principal.name, L"http/web01@EXAMPLE.ORG");
         // The binary form of S-1-5-18: revision 1, one sub-authority, the authority 5 in six
         // big-endian bytes, then 18 in four little-endian bytes.
         EXPECT_EQ(principal.sid, (rarod::Bytes{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}));
       }},
      {"add-srvc-princ for a local account", {"users", "add-srvc-princ", "-h", account, "-p", "svc", "-d",
                                              "S-1-5-21-1-2-3-500"},
       Realm, "Done.\n", "", 0,
       [](const CRarodModel& m) {
         const auto [host, principal] = m.LastRequest<CallId::AddSrvcPrincipal>();
         // The SID text takes the place of the principal and gets no realm suffix.
         EXPECT_EQ(host, L"S-1-22-1-0");
         // The five sub-authorities 21, 1, 2, 3 and 500 make 8 + 4 * 5 = 28 bytes.
         EXPECT_EQ(principal.sid.size(), 28u);
       }},
      {"add-srvc-princ with a SID that is none", {"users", "add-srvc-princ", "-h", "web", "-p", "svc", "-d", "S-1-5-x"},
       Realm, "", "ERROR: The security ID structure is invalid\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.CallCount(65), 0u); }},
      {"add-srvc-princ logs in before it reads", {"users", "add-srvc-princ", "-h", "web"}, Realm, "",
       "ERROR: <srvc-princ> required. Try -H flag for this command help\n", kFailed,
       [](const CRarodModel& m) { EXPECT_EQ(m.Openings().size(), 1u); }},
      {"del-srvc-princ without a service", {"users", "del-srvc-princ", "-h", "WEB01@example.org"},
       [](CRarodModel& m) {
         // The host is normalized even when no service is named, so the realm is set along with
         // the count.
         Realm(m);
         m.SetResult<CallId::RemoveSrvcPrincipals>({3});
       },
       "Removed count: 3\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(m.LastRequest<CallId::RemoveSrvcPrincipals>(),
                   std::make_tuple(std::wstring(L"web01@EXAMPLE.ORG"), std::wstring()));
       }},
      {"del-srvc-princ of one service", {"users", "del-srvc-princ", "-h", "web01", "-p", "HTTP/x"}, Realm,
       "Removed count: 0\nDone.\n", "", 0,
       [](const CRarodModel& m) {
         // A service name follows the same rule, and the part after the slash is kept.
         EXPECT_EQ(std::get<1>(m.LastRequest<CallId::RemoveSrvcPrincipals>()), L"http/x@EXAMPLE.ORG");
       }},
      {"enum-srvc-princ", {"users", "enum-srvc-princ", "-h", "web01"},
       [](CRarodModel& m) {
         Realm(m);
         // The first SID is well formed. The second announces two sub-authorities but is 3 bytes
         // long, so it prints as invalid and still counts in the total of 2.
         m.SetResult<CallId::GetSrvcPrincipals>(
             {{{L"http/web01@EXAMPLE.ORG", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}}, {L"broken", {1, 2, 0}}}, 77});
       },
       " principal name\t| principal SID\nhttp/web01@EXAMPLE.ORG |\tS-1-5-18\nbroken |\t<invalid SID>\nTotal: 2.\n"
       "Done.\n",
       "", 0,
       [](const CRarodModel& m) {
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::GetSrvcPrincipals>()), L"web01@EXAMPLE.ORG");
       }},
      {"enum-comp-princ", {"users", "enum-comp-princ"},
       [](CRarodModel& m) { m.SetResult<CallId::GetCompPrincipals>({{L"host/a@EXAMPLE.ORG", L"host/b@EXAMPLE.ORG"}}); },
       " principal name\nhost/a@EXAMPLE.ORG\nhost/b@EXAMPLE.ORG\nTotal: 2.\nDone.\n", "", 0, nullptr},
      {"enum-comp-princ of none", {"users", "enum-comp-princ"}, nullptr, " principal name\nTotal: 0.\nDone.\n", "", 0,
       nullptr},
  });
}

// Produces the kind of map the helpers inspect. first and second are in it when given, while third
// is there through its default, which lets the test tell a default from a given value.
admcli::po::variables_map Parse(std::vector<std::wstring> args) {
  admcli::po::options_description options("o");
  options.add_options()("first", admcli::po::value<int>())("second", admcli::po::value<int>())(
      "third", admcli::po::value<int>()->default_value(3));
  // The parser skips the first element as the program name, so a placeholder has to stand there.
  std::vector<const wchar_t*> argv{L"admcli"};
  // The pointers refer to strings owned by args, which outlives the parsing; the returned map
  // holds its own converted ints.
  for (const auto& a : args) argv.push_back(a.c_str());
  admcli::po::variables_map map;
  admcli::po::store(admcli::po::wcommand_line_parser(static_cast<int>(argv.size()), const_cast<wchar_t**>(argv.data()))
                        .options(options)
                        .run(),
                    map);
  return map;
}

// In both helpers the last argument chooses the reaction: false throws CObError, true prints a
// warning and returns.
TEST(AdmcliDomains, OptionCombinations) {
  // Neither, one, or one of them from a default: nothing happens.
  for (const auto& args : std::vector<std::vector<std::wstring>>{{}, {L"--first", L"1"}, {L"--second", L"1"}}) {
    EXPECT_NO_THROW(admcli::ConflictingOptions(Parse(args), "first", "second", false));
  }
  // third is in the map through its default, which does not count as a conflict with first.
  EXPECT_NO_THROW(admcli::ConflictingOptions(Parse({L"--first", L"1"}), "first", "third", false));
  const auto both = Parse({L"--first", L"1", L"--second", L"2"});
  try {
    admcli::ConflictingOptions(both, "first", "second", false);
    // Without this line a call that returned normally would let the test pass.
    ADD_FAILURE() << "no conflict";
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "Conflicting options 'first' and 'second'");
  }
  // Capturing starts just before the call and ends when the text is fetched, so it holds this
  // warning alone.
  testing::internal::CaptureStdout();
  admcli::ConflictingOptions(both, "first", "second", true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: conflicting options 'first' and 'second'. Last one will be skipped.\n");

  EXPECT_NO_THROW(admcli::DependentOption(Parse({}), "first", "second", false));
  EXPECT_NO_THROW(admcli::DependentOption(both, "first", "second", false));
  // The dependency runs one way: first needs second, but second may stand alone.
  EXPECT_NO_THROW(admcli::DependentOption(Parse({L"--second", L"1"}), "first", "second", false));
  const auto alone = Parse({L"--first", L"1"});
  try {
    // third has its default value, yet the helper reports it as missing, because a default is not
    // a given option.
    admcli::DependentOption(alone, "first", "third", false);
    ADD_FAILURE() << "a default counted as given";
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "Cannot set 'first' without 'third'");
  }
  testing::internal::CaptureStdout();
  admcli::DependentOption(alone, "first", "second", true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Warning: Cannot set 'first' without 'second'. Last one will be added.\n");
}

}  // namespace
