// The registry tool "reg" as a person runs it: each command's output and exit
// status, an export read back by import (UTF-16LE with its mark as Windows
// writes it, and UTF-8), a damaged file that changes nothing, and a second,
// unprivileged user who reads the machine's hive through the broker but writes
// nothing.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commonlib/testing/run-program.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/test-user.h"
#include "platform/service/service.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::CServiceFixture;
using platform::svc::testing::ProgramFolder;

// Runs the built "reg" program as a separate process for each command, so one command can affect
// the next only through what it stored. The tests inherit the machine root (m_root) from the
// service fixture and put their files there when every reader can reach it.
class RegTool : public CServiceFixture {
 protected:
  ob_test::ProgramRun Reg(const std::vector<std::string>& args, const std::string& input = {}) {
    return ob_test::RunProgram((ProgramFolder() / "reg").string(), args, input);
  }
  // Runs reg under another user by way of setpriv. The list is taken by value because the options
  // and the program's path go in front of it: {"query", key} becomes setpriv --reuid=U --regid=U
  // --clear-groups <folder>/reg query key. Clearing the groups matters, since supplementary groups
  // kept from the caller could grant access that the test expects to be denied.
  ob_test::ProgramRun RegAs(const ob_test::CTestUser& user, std::vector<std::string> args) {
    args.insert(args.begin(), {"--reuid=" + user.UidText(), "--regid=" + user.UidText(), "--clear-groups",
                               (ProgramFolder() / "reg").string()});
    return ob_test::RunProgram("/usr/bin/setpriv", args);
  }
  // Reads in binary mode through stream buffer iterators, so line ends, NULs and spaces arrive
  // unchanged and two exports can be compared byte for byte. A file that cannot be opened gives an
  // empty string, not an error.
  std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// One expected result. Tables run args and input through Reg or RegAs first; where a test builds a
// case beside its own Reg call, args is only the label that Check prints on failure, and input is
// not used.
struct SCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // the whole output, or (starting with "~") a part of it
  // Handed to the program as its input, to answer a confirmation such as "yes\n"; empty for
  // commands that should not need an answer.
  std::string input = {};
};

// Uses EXPECT, so a failed case is reported and the following ones still run; since cases build on
// each other, read the first failure first. An empty expected output means that the program must
// print nothing, not that the output is ignored.
void Check(const ob_test::ProgramRun& run, const SCase& c) {
  std::string command;
  for (const auto& a : c.args) command += " " + a;
  EXPECT_EQ(run.status, c.status) << "reg" << command << "\n" << run.out << run.err;
  // With "~ERROR: Invalid type." the text after the mark may stand anywhere in the output, which
  // leaves room for a prompt before it or further help after it. Without the mark the output must
  // match exactly.
  if (!c.out.empty() && c.out[0] == '~') {
    EXPECT_NE(run.out.find(c.out.substr(1)), std::string::npos) << "reg" << command << "\n" << run.out;
  } else {
    EXPECT_EQ(run.out, c.out) << "reg" << command;
  }
}

// Typed with the short root name; the tool prints the root in full, so expected outputs spell out
// HKEY_LOCAL_MACHINE.
constexpr char kKey[] = "HKLM\\SOFTWARE\\Orbeline\\Kelvo";
constexpr char kOk[] = "The operation completed successfully.\n";
// The same text serves for a missing key and for a missing value, both with exit status 1.
constexpr char kMissing[] = "ERROR: The system was unable to find the specified registry key or value.\n";

TEST_F(RegTool, VerbsPrintWindowsTextsAndExitCodes) {
  const std::string sub = std::string(kKey) + "\\Sub";
  // The order of the rows is part of the test, because all of them work on one registry. Big, for
  // example, is added as 4294967296, shown as 0x100000000 (2 to the power 32), deleted with status
  // 0, and then deleted again with status 1 because it is gone. A row inserted in the middle can
  // change what later queries print. A refused confirmation still exits with 0, so only the text
  // and the following query show that nothing was changed.
  const std::vector<SCase> cases = {
      {{"add", kKey, "/v", "InstallDir", "/d", "/opt/kelvo"}, 0, kOk},
      {{"add", kKey, "/v", "Count", "/t", "REG_DWORD", "/d", "0x2a"}, 0, kOk},
      {{"add", kKey, "/v", "Big", "/t", "REG_QWORD", "/d", "4294967296"}, 0, kOk},
      {{"add", sub, "/v", "List", "/t", "REG_MULTI_SZ", "/d", "a\\0b"}, 0, kOk},
      {{"add", sub, "/v", "Blob", "/t", "REG_BINARY", "/d", "00ff10"}, 0, kOk},
      {{"add", sub, "/ve", "/d", "default"}, 0, kOk},
      {{"query", kKey},
       0,
       "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\n"
       "    InstallDir    REG_SZ    /opt/kelvo\n"
       "    Count    REG_DWORD    0x2a\n"
       "    Big    REG_QWORD    0x100000000\n"
       "\n"
       "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\\Sub\n"
       "\n"},
      // The key as typed (the root in full), the value as stored.
      {{"query", "hklm\\software\\orbeline\\kelvo", "/v", "installdir"},
       0,
       "\nHKEY_LOCAL_MACHINE\\software\\orbeline\\kelvo\n    InstallDir    REG_SZ    /opt/kelvo\n\n"},
      {{"query", kKey, "/s"},
       0,
       "~HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\\Sub\n"
       "    List    REG_MULTI_SZ    a\\0b\n"
       "    Blob    REG_BINARY    00FF10\n"
       "    (Default)    REG_SZ    default\n"},
      {{"query", "HKLM\\SOFTWARE\\Orbeline", "/v", "Blob", "/s"}, 0, "~End of search: 1 match(es) found.\n"},
      {{"query", kKey, "/v", "Nothing"}, 1, kMissing},
      {{"query", "HKLM\\SOFTWARE\\Nothing"}, 1, kMissing},
      {{"query", "HKXX\\SOFTWARE"}, 1, "~ERROR: Invalid key name."},
      {{"query"}, 1, "~ERROR: Invalid syntax."},
      {{"add", kKey, "/v", "Count", "/t", "REG_DWORD", "/d", "12abc"}, 1, "~ERROR: Invalid value"},
      {{"add", kKey, "/v", "Count", "/t", "REG_WORD", "/d", "1"}, 1, "~ERROR: Invalid type."},
      {{"frobnicate", kKey}, 1, "~ERROR: Invalid syntax."},
      // An existing value is overwritten only when the user says so (or /f).
      {{"add", kKey, "/v", "InstallDir", "/d", "/srv"}, 0, "~The operation was canceled by the user.", "no\n"},
      {{"query", kKey, "/v", "InstallDir"}, 0, "~REG_SZ    /opt/kelvo\n"},
      {{"add", kKey, "/v", "InstallDir", "/d", "/srv"}, 0, "~" + std::string(kOk), "yes\n"},
      {{"add", kKey, "/v", "InstallDir", "/d", "/opt/kelvo", "/f"}, 0, kOk},
      {{"delete", kKey, "/v", "Big", "/f"}, 0, kOk},
      {{"delete", kKey, "/v", "Big", "/f"}, 1, kMissing},
      {{"delete", sub, "/va", "/f"}, 0, kOk},
      {{"query", sub}, 0, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\\Sub\n\n"},
      {{"delete", kKey}, 0, "~The operation was canceled by the user.", "n\n"},
      {{"delete", kKey, "/f"}, 0, kOk},
      {{"query", kKey}, 1, kMissing},
      {{"--version"}, 0, "reg (Kelvo) 1.0.0\n"},
  };
  for (const SCase& c : cases) Check(Reg(c.args, c.input), c);
}

TEST_F(RegTool, ExportWritesWindowsTextThatImportReadsBack) {
  const std::string sub = std::string(kKey) + "\\Sub";
  // A backslash and quotes in one value exercise the escaping: C:\Kelvo "x" must stand in the file
  // as C:\\Kelvo \"x\".
  ASSERT_EQ(Reg({"add", kKey, "/v", "InstallDir", "/d", "C:\\Kelvo \"x\""}).status, 0);
  ASSERT_EQ(Reg({"add", kKey, "/v", "Count", "/t", "REG_DWORD", "/d", "42"}).status, 0);
  // Eighty hex digits are 40 bytes. At three characters a byte ("aa,") they need about 120
  // characters, more than the 80 allowed for a line, so this value has to wrap.
  ASSERT_EQ(Reg({"add", sub, "/v", "Long", "/t", "REG_BINARY", "/d", std::string(80, 'a')}).status, 0);
  // An expandable string is exported as hex(2) with its UTF-16LE bytes: 25,00 and 78,00 and 25,00
  // for %x%, then 00,00 for the terminator. The percent signs must come through unexpanded.
  ASSERT_EQ(Reg({"add", sub, "/v", "Path", "/t", "REG_EXPAND_SZ", "/d", "%x%"}).status, 0);
  const auto file = m_root / "kelvo.reg";
  Check(Reg({"export", kKey, file.string()}), {{"export"}, 0, kOk});

  const std::string bytes = Bytes(file);
  // An assertion rather than an expectation, because the checks below take the first two bytes for
  // granted.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "UTF-16LE with its byte order mark";
  std::string text;  // the ASCII of the UTF-16LE
  // Starts after the two mark bytes and keeps the low byte of each pair, which is enough because
  // everything exported here is ASCII. The i + 1 bound ignores an odd last byte.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo]\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_NE(text.find("\"InstallDir\"=\"C:\\\\Kelvo \\\"x\\\"\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Count\"=dword:0000002a\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Long\"=hex:aa,aa,"), std::string::npos) << text;
  EXPECT_NE(text.find(",\\\r\n  aa,"), std::string::npos) << "long data wraps: " << text;
  EXPECT_NE(text.find("\"Path\"=hex(2):25,00,78,00,25,00,00,00\r\n"), std::string::npos) << text;
  // Measures each line without its CR LF and moves on by end + 2 to skip the pair. The limit of 80
  // thus covers the text and the backslash of a continued line.
  for (std::size_t from = 0, end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    EXPECT_LE(end - from, 80u) << text.substr(from, end - from);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The export must be readable and writable by its owner alone, as it can hold values that other
  // users may not read in the registry.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second export asks before it overwrites; /y does not.
  Check(Reg({"export", kKey, file.string()}, "no\n"), {{"export"}, 0, "~canceled by the user"});
  Check(Reg({"export", kKey, file.string(), "/y"}), {{"export /y"}, 0, kOk});

  // The listing of the whole tree is taken before the key is deleted; after the import it must be
  // identical, so types, data, subkeys and their order all have to survive the round trip.
  const auto before = Reg({"query", kKey, "/s"}).out;
  ASSERT_EQ(Reg({"delete", kKey, "/f"}).status, 0);
  Check(Reg({"import", file.string()}), {{"import"}, 0, kOk});
  EXPECT_EQ(Reg({"query", kKey, "/s"}).out, before);

  // UTF-8 text (as an editor saves it) is read too, with deletions of values
  // and keys.
  const auto utf8 = m_root / "utf8.reg";
  // This import lands on the key restored above, so it merges: Name and Bin are new, Count goes
  // through "=-", and Sub goes through the leading "-" in its brackets. The file also uses plain
  // LF line ends and a continued hex value, where 01 and 02 on two lines must join to 0102.
  std::ofstream(utf8) << "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo]\n"
                      << "\"Name\"=\"Grüße\"\n\"Count\"=-\n; a comment\n"
                      << "\"Bin\"=hex:01,\\\n  02\n"
                      << "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\\Sub]\n";
  Check(Reg({"import", utf8.string()}), {{"import utf8"}, 0, kOk});
  Check(Reg({"query", kKey}), {{"query"}, 0, "~    Name    REG_SZ    Grüße\n"});
  Check(Reg({"query", kKey, "/v", "Bin"}), {{"query"}, 0, "~    Bin    REG_BINARY    0102\n"});
  Check(Reg({"query", kKey, "/v", "Count"}), {{"query"}, 1, kMissing});
  Check(Reg({"query", std::string(kKey) + "\\Sub"}), {{"query"}, 1, kMissing});

  // A damaged file changes nothing, not even its lines before the damage.
  const auto damaged = m_root / "damaged.reg";
  std::ofstream(damaged) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo]\n"
                         << "\"Early\"=\"x\"\n\"Bad\"=dword:xyz\n";
  Check(Reg({"import", damaged.string()}), {{"import damaged"}, 1, "~ERROR: Invalid line 5"});
  Check(Reg({"query", kKey, "/v", "Early"}), {{"query"}, 1, kMissing});
  // Opening the stream again truncates the file, so this text replaces the damaged script and
  // there is no header for the import to recognise.
  std::ofstream(damaged) << "just text\n";
  Check(Reg({"import", damaged.string()}), {{"import text"}, 1, "~is not a registry script"});
  // A NUL inside a key path or a value name is no name at all: the line is
  // refused (a deletion cut at the NUL would take the whole hive) and nothing
  // changes.
  const std::pair<std::string, const char*> nuls[] = {
      {std::string("[-HKEY_LOCAL_MACHINE\\\0SOFTWARE\\Gone]\n", 37), "~ERROR: Invalid line 3"},
      {std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo\0x]\n", 47), "~ERROR: Invalid line 3"},
      {std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo]\n\"Na\0me\"=\"v\"\n", 57), "~ERROR: Invalid line 4"},
  };
  for (const auto& [line, said] : nuls) {
    std::ofstream(damaged, std::ios::binary) << "Windows Registry Editor Version 5.00\n\n" << line;
    Check(Reg({"import", damaged.string()}), {{"import NUL"}, 1, said});
  }
  // Name was stored by the UTF-8 import, so finding it here shows that none of the three refused
  // files removed or replaced the key.
  Check(Reg({"query", kKey}), {{"query after NUL"}, 0, "~    Name    REG_SZ    Grüße\n"});
  Check(Reg({"import", (m_root / "none.reg").string()}), {{"import none"}, 1, "~ERROR: Error opening the file."});
}

// An export that does not fit leaves the earlier export whole and says the disk
// is full.
TEST_F(RegTool, ExportOnAFullDiskKeepsTheEarlierExport) {
  // One MiB holds the exports of this test with room to spare, so the failure comes only from the
  // filling below.
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  ASSERT_EQ(Reg({"add", kKey, "/v", "Small", "/d", "x"}).status, 0);
  const auto file = disk.Path() / "kelvo.reg";
  Check(Reg({"export", kKey, file.string()}), {{"export"}, 0, kOk});
  // Kept in memory as the reference for the comparison after the failed export.
  const std::string earlier = Bytes(file);
  for (int i = 0; i < 40; ++i) {
    // The 2000 hex digits make 1000 bytes. Each is exported as "bb,", three characters of two
    // bytes each, so one value takes about 6000 bytes and all forty about 240000, far beyond the
    // 16 KiB used for the fill.
    ASSERT_EQ(Reg({"add", kKey, "/v", "Big" + std::to_string(i), "/t", "REG_BINARY", "/d", std::string(2000, 'b')}).status, 0);
  }
  disk.Fill(16 * 1024);
  Check(Reg({"export", kKey, file.string(), "/y"}), {{"export full"}, 1, "ERROR: There is not enough space on the disk.\n"});
  EXPECT_EQ(Bytes(file), earlier);
  // Expects kelvo.reg and one further entry while the disk is filled; a temporary file left by the
  // failed export would make three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), std::filesystem::directory_iterator()), 2)
      << "a temporary file left";
  disk.Unfill();
  Check(Reg({"export", kKey, file.string(), "/y"}), {{"export"}, 0, kOk});
  // The same sum as a lower bound: 40 * 2000 * 3 is 240000 bytes, with names, line breaks and
  // continuations on top. It shows that the second export really replaced the small first one.
  EXPECT_GT(Bytes(file).size(), 40u * 2000u * 3u);
}

TEST_F(RegTool, AnotherUserReadsTheMachineHiveThroughTheBrokerAndWritesNothing) {
  ob_test::CTestUser user;
  if (!user.Available()) GTEST_SKIP() << "needs root to make a second user";
  // Opens the fixture's folder for other users to list and pass through, while only its owner may
  // write to it.
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  ASSERT_EQ(Reg({"add", kKey, "/v", "InstallDir", "/d", "/opt/kelvo"}).status, 0);
  // Gives the second user something that exists but may not be read. The query below must answer
  // "Access is denied", not that the key is missing.
  ASSERT_EQ(Reg({"add", "HKLM\\SECURITY\\Policy", "/v", "Secret", "/d", "hidden"}).status, 0);
  // Opened before the first command of the second user and closed only at the end, so that the
  // broker is there for all of them.
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);  // the broker runs in the supervisor
  ASSERT_NE(scm, nullptr) << GetLastError();
  const std::string denied = "ERROR: Access is denied.\n";
  // Put in /tmp, which the second user can reach, with the user's id in the name to keep it apart
  // from files of other runs.
  const auto file = std::filesystem::path("/tmp") / ("kelvo-reg-" + user.UidText() + ".reg");
  const std::vector<SCase> cases = {
      {{"query", kKey, "/v", "InstallDir"}, 0, "~    InstallDir    REG_SZ    /opt/kelvo\n"},
      {{"query", "HKLM\\SECURITY\\Policy"}, 1, denied},
      {{"add", kKey, "/v", "InstallDir", "/d", "/tmp/evil", "/f"}, 1, denied},
      {{"add", "HKLM\\SOFTWARE\\Orbeline\\New"}, 1, denied},
      {{"delete", kKey, "/v", "InstallDir", "/f"}, 1, denied},
      {{"delete", kKey, "/f"}, 1, denied},
  };
  // Every write here is aimed at data that exists or at a parent that does, so a refusal can only
  // come from the access check. The /f switches keep a confirmation from ending the command first.
  for (const SCase& c : cases) Check(RegAs(user, c.args), c);
  // An import as that user writes nothing either.
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orbeline\\Kelvo]\n"
                      << "\"InstallDir\"=\"/tmp/evil\"\n";
  ::chmod(file.c_str(), 0644);
  // The script is made readable to everyone beforehand; otherwise the import would fail on opening
  // the file and prove nothing about the registry.
  Check(RegAs(user, {"import", file.string()}), {{"import"}, 1, "~Access is denied."});
  std::filesystem::remove(file);
  // Asked as the first user again: after the refused add, deletes and import the value must still
  // be the one stored at the start.
  Check(Reg({"query", kKey, "/v", "InstallDir"}), {{"query"}, 0, "~REG_SZ    /opt/kelvo\n"});
  CloseServiceHandle(scm);
}

}  // namespace
