/*
 * Tests role switching and remote execution against a host that is only a folder tree, with shell
 * scripts in place of Windows programs. The fixture lays out the registry, the utility and the log
 * folders; a test then calls CallDbUtil or CWmi and looks at the files left behind or at the
 * exception. What the utility was given is read from args.txt, and what it returns is set through
 * exit-code.txt.
 */
#include "cmid/local/db-util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cmid/local/wmi.h"
#include "commonlib/error.h"
#include "platform/base/testing/machine-root.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the content is complete before the
// mode is set. The default mode has no execute bit; scripts must pass owner_all to be runnable.
void WriteFile(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, perms);
}

// A cluster host "srv2" played by a sandbox, with the database utility installed:
// a script that records its arguments, writes its log where -o says and exits
// with the code in exit-code.txt.
class RemoteHost : public ::testing::Test {
 protected:
  // The time zone is fixed to UTC because log names use local time, and the tests compare them
  // with literal text.
  void SetUp() override {
    // The hosts of these tests are sandbox folders of the machine root.
    ::setenv("KELVO_REMOTE_EXEC", "folder", 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The install folder is stored without a final backslash, so the tests depend on CallDbUtil
    // adding it.
    WriteFile(m_host / "registry.txt", "SOFTWARE\\Orbeline\\Kelvo\\\tInstallDir\tC:\\Program Files\\Kelvo\n");
    // For a call such as --failover -o <path>, $1 is the operation and $3 the log path. Without
    // exit-code.txt the script exits with 0.
    WriteFile(m_host / "drive/C/Program Files/Kelvo/db-util.exe",
              "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\necho \"log of $1\" > \"$3\"\n"
              "exit $(cat exit-code.txt 2>/dev/null || echo 0)\n",
              fs::perms::owner_all);
    WriteFile(m_host / "drive/C/bin/sleep", "#!/bin/sh\nexec sleep \"$1\"\n", fs::perms::owner_all);
    // The script writes its log by plain redirection, which does not create folders, so this one
    // must exist first.
    fs::create_directories(m_system / "Logs");
    fs::create_directories(m_local / "Logs");
  }
  void TearDown() override { ::unsetenv("KELVO_REMOTE_EXEC"); }

  // Members are initialised in declaration order: m_root has to stay first, and m_host ahead of
  // m_system, as the later paths are built from them.
  ob_test::CMachineRoot m_root{{.prefix = "rpc", .reachable = true}};
  fs::path m_host = m_root.Path() / "remote-hosts" / "srv2";
  fs::path m_system = m_host / "drive/C/Windows";
  fs::path m_local = m_root.Path() / "client";
  // 31 January 2024, 14:05:09 UTC.
  std::time_t m_when = 1706709909;
};

TEST(HostNames, OnlyDnsNamesAndAddresses) {
  const auto good = std::to_array<std::wstring>({L"srv2", L"db-1.example.com", L"10.0.0.1", L"::1", L"fe80::1"});
  // The last row has 64 letters, one more than DNS allows in a label. Empty labels, a leading
  // hyphen and a trailing dot are refused as well.
  const auto bad = std::to_array<std::wstring>(
      {L"", L"srv2\" & calc", L"..\\x", L"a b", L"-x", L"x..y", L"x.", L"srv2&del", L"a/b", L"\u0436",
       std::wstring(64, L'a')});
  for (std::size_t i = 0; i < good.size(); ++i) EXPECT_TRUE(cmid_local::IsValidHostName(good[i])) << "good row " << i;
  for (std::size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(cmid_local::IsValidHostName(bad[i])) << "bad row " << i;
}

TEST_F(RemoteHost, FailoverRunsTheUtilityAndBringsTheLogBack) {
  cmid_local::CallDbUtil(rarod::creds_t(L"srv2", L"admin", rarod::Password(L"pw")), true, m_local, m_when);
  const fs::path remote_log = m_system / "Logs/failover-srv2-20240131T140509.log";
  // The path argument arrives with %SystemRoot% already replaced by the host's Windows folder.
  EXPECT_EQ(ReadAll(m_system / "args.txt"), "--failover\n-o\n" + remote_log.native() + "\n");
  EXPECT_EQ(ReadAll(m_local / "Logs/failover-srv2-20240131T140509.log"), "log of --failover\n");

  cmid_local::CallDbUtil(rarod::creds_t(L"srv2", L"admin", rarod::Password(L"pw")), false, m_local, m_when);
  EXPECT_TRUE(fs::exists(m_local / "Logs/switch-roles-fm-srv2-20240131T140509.log"));
}

TEST_F(RemoteHost, ExitCodeAndLogCopyDecideTheOutcome) {
  struct Case {
    const char* exit_code;
    bool local_logs;
    const char* text;  // empty: success
  };
  // Row 1 shows that a log which cannot be copied does not matter when the utility succeeded. Rows
  // 2 and 3 both fail, and the presence of the local folder picks the message.
  const auto cases = std::to_array<Case>({
      {"0", true, ""},
      {"0", false, ""},
      {"1", true, "db-util failed. For details see log \""},
      {"3", false, "db-util has failed. Attemption to get the log was failed too: "},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    WriteFile(m_system / "exit-code.txt", cases[i].exit_code);
    fs::remove_all(m_local / "Logs");
    if (cases[i].local_logs) fs::create_directories(m_local / "Logs");
    try {
      cmid_local::CallDbUtil(rarod::creds_t(L"srv2", L"admin", rarod::Password(L"pw")), true, m_local, m_when);
      EXPECT_STREQ(cases[i].text, "") << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(0x80004005)) << "row " << i;
      // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
      // the text varies with paths and system messages.
      EXPECT_EQ(e.What().rfind(cases[i].text, 0), 0u) << "row " << i << ": " << e.What();
      if (cases[i].local_logs) {
        EXPECT_NE(e.What().find((m_local / "Logs/failover-srv2-20240131T140509.log").native()), std::string::npos)
            << "row " << i;
      }
    }
  }
}

// A host text that would change the remote command line or the local path is
// refused before anything runs.
TEST_F(RemoteHost, HostileHostNeverReachesACommand) {
  // The folder is created so that the refusal must come from the name check and not from an
  // unknown host.
  fs::create_directories(m_root.Path() / "remote-hosts" / "srv2\" & calc");
  for (const std::wstring host : {L"srv2\" & calc", L"..", L"srv2 --other"}) {
    try {
      cmid_local::CallDbUtil(rarod::creds_t(host, L"admin", rarod::Password(L"pw")), true, m_local, m_when);
      ADD_FAILURE() << "accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(0x80070057));
    }
  }
  // The script writes args.txt whenever it runs, so its absence shows the utility was not started.
  EXPECT_FALSE(fs::exists(m_system / "args.txt"));
}

TEST_F(RemoteHost, ExecFailuresMapToTheirCodes) {
  cmid_local::CWmi wmi(L"srv2", L"admin", L"pw");
  // A user name without a domain is qualified with localhost.
  EXPECT_EQ(wmi.User(), L"localhost\\admin");
  EXPECT_EQ(wmi.Exec(L"\"C:\\missing.exe\""), 1) << "|| exit 1 turns a failure into exit code 1";
  struct Case {
    std::wstring line;
    bool interrupt;
    bool no_time;
    std::uint32_t code;
  };
  // ExecEx throws where Exec above gave exit code 1. The rows are a program that is not there, a
  // line that does not go through cmd.exe /c, a caller that interrupts, and a deadline that has
  // passed. The sleep of 3 seconds keeps the command running long enough for the last two.
  const auto cases = std::to_array<Case>({
      {L"cmd.exe /c \"\"C:\\missing.exe\"\"", false, false, 0x80070003},
      {L"powershell -c x", false, false, 0x80070057},
      {L"cmd.exe /c \"\"C:\\bin\\sleep\" 3\"", true, false, 0x8007022A},
      {L"cmd.exe /c \"\"C:\\bin\\sleep\" 3\"", false, true, 0x800705B4},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The deadline is set anew for each row: 0 ms expires at once, 300000 ms is five minutes and
    // does not get in the way.
    wmi.m_deadline = cases[i].no_time ? std::chrono::milliseconds(0) : std::chrono::milliseconds(300000);
    try {
      wmi.ExecEx(cases[i].line, [&] { return cases[i].interrupt; });
      ADD_FAILURE() << "row " << i;
    } catch (const CObError& e) {
      EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), cases[i].code) << "row " << i;
    }
  }
  try {
    wmi.GetRegValEx(L"SOFTWARE\\Nothing", L"InstallDir");
    ADD_FAILURE() << "missing value";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80070002u);
  }
  // No folder was made for srv9, and the constructor itself already throws.
  EXPECT_THROW(cmid_local::CWmi(L"srv9", L"a", L"b"), CObError) << "no such host";
}

}  // namespace
