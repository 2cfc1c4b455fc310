// The flat server and rule list import run as a process against the daemon
// stand-in, from UTF-16LE files.
#include <gtest/gtest.h>

#include <fstream>

#include "admcli/testing/admcli-world.h"
#include "rarod/calls.h"

namespace {

using admcli_test::RunCases;
using rarod::CallId;
using rarod_standin::CRarodModel;

// A process exit status keeps only the low eight bits, so -1 arrives as 255.
constexpr int kFailed = 255;  // -1

// Writes the byte-order mark FF FE and then each code unit with its low byte first, which is
// UTF-16LE whatever the machine's byte order. Returns the path for use as an argument.
std::string WriteList(const std::string& name, const std::u16string& text) {
  const std::string path = (admcli_test::CWorld::Get().Folder() / name).string();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.put(static_cast<char>(0xFF)).put(static_cast<char>(0xFE));
  for (char16_t c : text) file.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
  return path;
}

TEST(AdmcliImportServers, ListsFromFiles) {
  // The rows cover blanks around a value, an unknown type (7), a row without a name that must be
  // skipped, a tab as separator, and short rows.
  const std::string servers =
      WriteList("servers.txt", u"name,type,sockets,description,ssl\r\nsrv1, 7 ,2,main host,443\r\n,4\r\nbad\t8\r\nvcsrv,2\r\n");
  // The two rules differ in user, protocol, port, enabled column and flags, so the checks on the
  // last request can tell which one was sent.
  const std::string rules = WriteList(
      "rules.txt",
      u"id\tname\tdescr\tuser\tsource\tsmask\tx\ttmask\tproto\tsport\ttport\ton\tflags\r\n"
      u"0\tr1\td\t*\t*\t255.255.255.0\tx\t255.255.255.255\t6\t0\t443\t1\t0\r\n"
      u"0\tr2\td\tbob@CORP\t10.0.0.1\t255.255.255.255\tx\t255.255.255.255\t17\t0\t53\t0\t1\r\n");
  // The double tab after "r1" counts as one separator, which leaves 12 columns.
  const std::string shortRules =
      WriteList("short.txt", u"header\r\n0\tr1\t\td\t*\t*\t255.255.255.0\tx\t255.255.255.255\t6\t0\t443\t1\r\n");
  const std::vector<std::string> vc = {"-v", "vc", "-u", "admin", "-w", "pw"};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), vc.begin(), vc.end());
    return args;
  };
  RunCases({
      {"two servers, the second refused: its rules are not applied",
       with({"--import-servers", "-t", servers, "-r", rules}),
       [](CRarodModel& m) {
         // Only "bad" is refused here. The checks below expect "vcsrv" in the call with
         // credentials instead, because its type 2 is a vCenter.
         m.SetHandler<CallId::AddTarget>([](const auto& request) {
           if (std::get<0>(request).name == L"bad") throw rarod_standin::CRefusal{3, "unknown server"};
           return std::make_tuple();
         });
         // The counter is shared because the handler outlives this setup lambda. Ids run from 100
         // to 103 over both accepted servers, so the output also proves the order of the calls.
         auto next = std::make_shared<std::uint32_t>(100);
         m.SetHandler<CallId::AddRule>([next](const auto&) { return std::make_tuple((*next)++); });
       },
       "Parsing rules list.\nParsing servers list.\nAdding server \"srv1\".\nApplaing rules list for \"srv1\".\n"
       "new rule id: 100\nnew rule id: 101\nAdding server \"bad\".\nCannot add server \"bad\".\n"
       "Adding server \"vcsrv\".\nApplaing rules list for \"vcsrv\".\nnew rule id: 102\nnew rule id: 103\n",
       "ERROR: unknown server\n", 0,
       [](const CRarodModel& m) {
         const auto added = m.LastRequest<CallId::AddTargetWithCreds>();
         EXPECT_EQ(std::get<0>(added).host, L"vc");
         EXPECT_EQ(std::get<1>(added).type, rarod::TARGET_VCENTER);
         // The last plain AddTarget is the refused "bad", whose type 8 must arrive as a Web
         // Client.
         EXPECT_EQ(std::get<0>(m.LastRequest<CallId::AddTarget>()).type, rarod::TARGET_WEB_CLIENT);
         // Two accepted servers times two rules make four; rules sent for "bad" as well would make
         // six.
         EXPECT_EQ(m.CallCount(28), 4u);
         // The last rule sent is "r2" for the last server: column 11 is "0", so it is disabled,
         // column 12 gives flags 1 and column 10 gives port 53.
         const rarod::rule_t rule = std::get<0>(m.LastRequest<CallId::AddRule>());
         EXPECT_EQ(rule.target, L"vcsrv");
         EXPECT_EQ(rule.user, L"bob@CORP");
         EXPECT_FALSE(rule.enabled);
         EXPECT_EQ(rule.flags, 1u);
         EXPECT_EQ(rule.target_port, 53u);
       }},
      {"a rule line of 12 columns", with({"--import-servers", "-t", servers, "-r", shortRules}), nullptr,
       "Parsing rules list.\nInvalid rules list format - 13 columns expected. Found 12 columns in line: \n"
       "0\tr1\t\td\t*\t*\t255.255.255.0\tx\t255.255.255.255\t6\t0\t443\t1\n",
       "", kFailed, [](const CRarodModel& m) { EXPECT_TRUE(m.Openings().empty()); }},
      {"a missing server list", {"--import-servers", "-t", "/nonexistent/list"}, nullptr,
       "Parsing servers list.\nCannot open \"/nonexistent/list\"\n", "", kFailed, nullptr},
      {"no server list option", {"--import-servers"}, nullptr, "",
       "ERROR: <tfile> required. Try -H flag for this command help\n", kFailed, nullptr},
      // The long vCenter option is the import's, not the credentials switch.
      {"the long vCenter option", {"--import-servers", "-t", servers, "--vc", "vc", "-u", "admin", "-w", "pw"},
       nullptr,
       "Parsing servers list.\nAdding server \"srv1\".\nAdding server \"bad\".\nAdding server \"vcsrv\".\n", "", 0,
       [](const CRarodModel& m) { EXPECT_EQ(std::get<0>(m.LastRequest<CallId::AddTargetWithCreds>()).host, L"vc"); }},
  });
}

}  // namespace
