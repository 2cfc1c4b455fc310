/*
 * Runs the SSH transport against a real SSH server on loopback and checks what happens on both
 * ends. SshHost starts the server, fills a folder that plays the host's drives and registry, and
 * hands its settings to MakeSshTransport. The tests then go through CWmi or CallDbUtil, and read
 * back the files that the started scripts left in the system folder. Settings and the known-hosts
 * file are changed between connections to provoke refusals, and each connection attempt takes a
 * newly made transport. ShellQuote and ParseCommandLine are also tested alone, without a server.
 */
#include "cmid/local/ssh-transport.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "cmid/local/db-util.h"
#include "cmid/local/wmi.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "cmid/local/testing/sshd-fixture.h"
#include "platform/base/system.h"
#include "platform/base/testing/machine-root.h"
#include "rpccs/testing/capture-log.h"

namespace {

namespace fs = std::filesystem;
using cmid_local::CWmi;

// A file that cannot be opened gives an empty string, so a missing result shows up as a failed
// comparison and not as an exception.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ShellQuoting, EveryArgumentIsOneLiteralWord) {
  EXPECT_EQ(cmid_local::ShellQuote("a b"), "'a b'");
  EXPECT_EQ(cmid_local::ShellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(cmid_local::ShellQuote(""), "''");
  std::vector<std::string> args;
  bool or_exit = false;
  // The outer quotes belong to cmd.exe /c and are taken off first. What remains is a quoted
  // program whose space must not split it, a plain option, and a path that begins with
  // %SystemRoot%. That path becomes C:\Windows\Logs\l.log and then /h/drive/C/Windows/Logs/l.log.
  EXPECT_EQ(cmid_local::ParseCommandLine(L"cmd.exe /c \"\"C:\\a b\\x.exe\" --o \"%SystemRoot%\\Logs\\l.log\" || exit 1\"",
                                         "/h", &args, &or_exit),
            0u);
  EXPECT_TRUE(or_exit);
  EXPECT_EQ(args, (std::vector<std::string>{"/h/drive/C/a b/x.exe", "--o", "/h/drive/C/Windows/Logs/l.log"}));
  // Joined as it stands, this path would be /h/drive/C/../etc/x, which is outside the folder of
  // drive C, so it is refused with 9.
  EXPECT_EQ(cmid_local::ParseCommandLine(L"cmd.exe /c \"C:\\..\\etc\\x\"", "/h", &args, &or_exit), 9u);
  EXPECT_EQ(cmid_local::ParseCommandLine(L"powershell x", "/h", &args, &or_exit), 21u);
  // Without the outer quotes, "x is left: a quote that is opened and not closed, which counts as
  // another form.
  EXPECT_EQ(cmid_local::ParseCommandLine(L"cmd.exe /c \"\"x\"", "/h", &args, &or_exit), 21u);
}

// A host reached over a real sshd on loopback: its host folder holds the
// registry file, the database utility (a script that records its arguments,
// writes its log where -o says and exits with the code in exit-code.txt) and a
// program that records its arguments one a line.
class SshHost : public ::testing::Test {
 protected:
  // Without a server the skip returns from here and the test body does not run. The time zone is
  // set to UTC because the expected log names contain m_when as 20240131T140509, which must not
  // depend on the zone of the machine.
  void SetUp() override {
    if (!m_sshd.Available()) GTEST_SKIP() << "no SSH server: " << m_sshd.Why();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    m_settings.port = m_sshd.Port();
    m_settings.host_folder = m_host.native();
    m_settings.known_hosts = platform::MachineRoot() / "ssh" / "known_hosts";
    WriteKnownHosts(m_sshd.KnownHostsLine() + "\n");
    // The sub key keeps its trailing backslash, the same spelling that GetRegValEx is later called
    // with. The data names the folder where the next file puts the utility.
    m_sshd.WriteUserFile(m_host / "registry.txt",
                         "SOFTWARE\\Orbeline\\Kelvo\\\tInstallDir\tC:\\Program Files\\Kelvo\n");
    // The script relies on its argument order: $1 is the action, $2 is -o and $3 the log path. The
    // other file names are relative, so they land in the working directory, which the tests expect
    // to be the system folder. If exit-code.txt is missing, the script exits with 0.
    m_sshd.WriteUserFile(m_host / "drive/C/Program Files/Kelvo/db-util.exe",
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\necho \"log of $1\" > \"$3\"\n"
                         "ps -eo args > processes.txt\nexit $(cat exit-code.txt 2>/dev/null || echo 0)\n",
                         true);
    // Exit code 3 differs from both success and the 1 of "|| exit 1", so a test can tell which of
    // them it got.
    m_sshd.WriteUserFile(m_host / "drive/C/bin/args", "#!/bin/sh\nprintf '%s\\n' \"$@\" > args.txt\nexit 3\n", true);
    // Ends the process that waits for it, which then leaves no exit status.
    m_sshd.WriteUserFile(m_host / "drive/C/bin/ends-without-status", "#!/bin/sh\nkill -9 $PPID\n", true);
    // The utility's redirection to $3 can create a file but no folder, so Logs has to exist before
    // it runs.
    m_sshd.WriteUserFile(m_system / "Logs/.keep", "");
    fs::create_directories(m_local / "Logs");
  }

  // Opening the stream truncates the file, so each call replaces the earlier entries. An empty
  // text leaves an empty file, which is a different case from no file.
  void WriteKnownHosts(const std::string& text) {
    fs::create_directories(m_settings.known_hosts.parent_path());
    std::ofstream(m_settings.known_hosts) << text;
  }
  // The settings are passed by value: a change to m_settings affects only the transports made
  // after it.
  std::shared_ptr<cmid_local::IRemoteTransport> Transport() { return cmid_local::MakeSshTransport(m_settings); }
  rarod::creds_t Creds(const std::string& password) const {
    return rarod::creds_t(L"127.0.0.1", FromUtf8Text(m_sshd.User()), rarod::Password(FromUtf8Text(password)));
  }
  // Each byte becomes one wide character, so this holds for ASCII text only.
  static std::wstring FromUtf8Text(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  // Only the constructor is exercised, since it is what connects. The result is 0 on success, and
  // then *text keeps what it had; otherwise it is the error code, made unsigned so that it
  // compares with constants such as 0x80070005.
  std::uint32_t ConnectError(const std::string& password, std::string* text) {
    try {
      CWmi wmi(L"127.0.0.1", FromUtf8Text(m_sshd.User()), FromUtf8Text(password).c_str(), Transport());
    } catch (const CObError& e) {
      *text = e.What() + e.Where();
      return static_cast<std::uint32_t>(e.Code());
    }
    return 0;
  }

  // The order of these members matters: m_host needs the home folder of m_sshd, m_system needs
  // m_host, and m_local asks for the machine root after m_root has been built.
  ob_test::CMachineRoot m_root{{.prefix = "ssh"}};
  cmid_test::CSshdFixture m_sshd;
  cmid_local::SSshSettings m_settings;
  fs::path m_host = m_sshd.Home() / "host";
  fs::path m_system = m_host / "drive/C/Windows";
  fs::path m_local = platform::MachineRoot() / "client";
  std::time_t m_when = 1706709909;  // 31 January 2024, 14:05:09 UTC
};

TEST_F(SshHost, TheUtilityRunsRemotelyAndItsLogComesBack) {
  auto log = ob_test::CCaptureLog::Install();
  struct Case {
    const char* exit_code;
    const char* error;  // empty: success
  };
  const auto cases = std::to_array<Case>({{"0", ""}, {"5", "db-util failed. For details see log \""}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    m_sshd.WriteUserFile(m_system / "exit-code.txt", cases[i].exit_code);
    // The copy from the previous row has the same name and text, so it must go, or the last check
    // would pass without a new log being fetched.
    fs::remove(m_local / "Logs/failover-127.0.0.1-20240131T140509.log");
    try {
      cmid_local::CallDbUtil(Creds(m_sshd.Password()), true, m_local, m_when, Transport());
      EXPECT_STREQ(cases[i].error, "") << "row " << i;
    } catch (const CObError& e) {
      // rfind with position 0 can match only at the start, which makes this a prefix test; the
      // full message goes on after the opening quote.
      EXPECT_EQ(e.What().rfind(cases[i].error, 0), 0u) << "row " << i << ": " << e.What();
    }
    // The -o argument arrives as a path of the host, which shows that it was mapped before the
    // program started.
    EXPECT_EQ(ReadAll(m_system / "args.txt"),
              "--failover\n-o\n" + (m_system / "Logs/failover-127.0.0.1-20240131T140509.log").native() + "\n");
    EXPECT_EQ(ReadAll(m_local / "Logs/failover-127.0.0.1-20240131T140509.log"), "log of --failover\n") << "row " << i;
  }
  EXPECT_EQ(log->Count("Process with id"), 2);
  EXPECT_EQ(log->Count(m_sshd.Password()), 0) << "the password is never logged";
  // The host is this machine: its process list, taken while the client was
  // connected, shows every command line of both sides.
  const std::string processes = ReadAll(m_system / "processes.txt");
  // Finding the utility first proves that the list was really taken; an empty file would satisfy
  // the password check below.
  EXPECT_NE(processes.find("db-util.exe"), std::string::npos);
  EXPECT_EQ(processes.find(m_sshd.Password()), std::string::npos) << "the password is in no command line";
}

TEST_F(SshHost, ArgumentsReachTheProgramAsLiteralText) {
  CWmi wmi(L"127.0.0.1", FromUtf8Text(m_sshd.User()), FromUtf8Text(m_sshd.Password()).c_str(), Transport());
  const fs::path planted = m_sshd.Home() / "planted";
  // Each text would create the file "planted" if a shell interpreted it: by a closed quote, a
  // substitution in either notation, a pipe or a chained command.
  const std::vector<std::string> hostile = {"a'b; touch " + planted.native(), "$(touch " + planted.native() + ")",
                                            "`touch " + planted.native() + "`", "x|touch " + planted.native(),
                                            "&& touch " + planted.native()};
  std::wstring command = L"\"C:\\bin\\args\"";
  std::string expected;
  for (const auto& h : hostile) {
    command += L" \"" + FromUtf8Text(h) + L"\"";
    expected += h + "\n";
  }
  EXPECT_EQ(wmi.ExecEx(L"cmd.exe /c \"" + command + L"\"", {}), 3) << "the program's own exit code";
  // This has to be read before the Exec call below, which runs the same script and writes args.txt
  // again.
  EXPECT_EQ(ReadAll(m_system / "args.txt"), expected);
  EXPECT_FALSE(fs::exists(planted));

  EXPECT_EQ(wmi.Exec(command), 1) << "|| exit 1 turns every failure into 1";
  // A program that does not exist also ends in 1 here, while ExecEx, without "|| exit 1", throws
  // for it.
  EXPECT_EQ(wmi.Exec(L"\"C:\\bin\\missing\""), 1);
  try {
    wmi.ExecEx(L"cmd.exe /c \"\"C:\\bin\\missing\"\"", {});
    ADD_FAILURE() << "a missing program started";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80070003u);
  }
  try {
    // The script kills the process that waits for it, so no exit status is written, and the call
    // must fail instead of inventing a code.
    wmi.ExecEx(L"cmd.exe /c \"\"C:\\bin\\ends-without-status\"\"", {});
    ADD_FAILURE() << "a status came from nowhere";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80072041u);
  }
  EXPECT_EQ(wmi.GetRegValEx(L"SOFTWARE\\Orbeline\\Kelvo\\", L"InstallDir"), L"C:\\Program Files\\Kelvo");
  try {
    wmi.GetRegValEx(L"SOFTWARE\\Nothing", L"InstallDir");
    ADD_FAILURE() << "a missing value was read";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80070002u);
  }
  EXPECT_THROW(wmi.GetLog(m_local / "Logs/none.log"), CObError);
}

// The server's key must be in the known-hosts file; nothing else is trusted.
TEST_F(SshHost, UnknownOrChangedHostKeysAreRefused) {
  struct Case {
    std::string known_hosts;
    std::uint32_t code;
    const char* text;
  };
  // The second row takes the server's true key, cut off after the first space, and lists it under
  // port 1. It must count as unknown, because an entry holds for its host and port together. The
  // third row has the right host with another key, which gives a different code.
  const auto cases = std::to_array<Case>({
      {"", 0x80090325, "is not in the known-hosts file"},
      {"[127.0.0.1]:1 " + m_sshd.KnownHostsLine().substr(m_sshd.KnownHostsLine().find(' ') + 1) + "\n", 0x80090325,
       "is not in the known-hosts file"},
      {m_sshd.OtherKnownHostsLine() + "\n", 0x80090322, "the key has changed"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    WriteKnownHosts(cases[i].known_hosts);
    std::string text;
    // The password is correct in every row, so the refusal can come only from the host key.
    EXPECT_EQ(ConnectError(m_sshd.Password(), &text), cases[i].code) << "row " << i;
    EXPECT_NE(text.find(cases[i].text), std::string::npos) << "row " << i << ": " << text;
    EXPECT_NE(text.find("SHA256:"), std::string::npos) << "row " << i << ": " << text;
    EXPECT_NE(text.find(m_settings.known_hosts.native()), std::string::npos) << "row " << i << ": " << text;
  }
  fs::remove(m_settings.known_hosts);
  std::string text;
  EXPECT_EQ(ConnectError(m_sshd.Password(), &text), 0x80090325u) << "no file at all";
}

TEST_F(SshHost, AccountsLogInByPasswordOrKeyFile) {
  std::string text;
  EXPECT_EQ(ConnectError(m_sshd.Password(), &text), 0u) << text;
  EXPECT_EQ(ConnectError("wrong", &text), 0x80070005u);
  EXPECT_EQ(text, "Access is denied. [wmi:226 (CWmi::reconnect_to_namespace)]");

  m_settings.key_file = m_sshd.UserKey();
  // With an empty password, the login can succeed only through the key file.
  EXPECT_EQ(ConnectError("", &text), 0u) << text;
  m_settings.key_file = m_sshd.Home() / "no-such-key";
  // The correct password does not help here: a key file that is named but missing ends the
  // attempt, with no fallback to the password.
  EXPECT_EQ(ConnectError(m_sshd.Password(), &text), 0x80070002u);

  m_settings.key_file.clear();
  m_settings.port = 1;
  EXPECT_EQ(ConnectError(m_sshd.Password(), &text), 0x800706BAu);
  EXPECT_NE(text.find("Could not reach 127.0.0.1 port 1"), std::string::npos) << text;
}

// The library as shipped: the transport of the settings in the registry and
// the known-hosts file of the machine root.
TEST_F(SshHost, TheDefaultTransportTakesItsSettingsFromTheRegistry) {
  const CRegistryKey key(L"SOFTWARE\\Orbeline\\Kelvo\\RemoteExecution", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // These are assertions because without the stored port the call would go to the default, 22, and
  // so to some other server or none.
  ASSERT_TRUE(key.SetValue(std::wstring(L"Port"), static_cast<DWORD>(m_sshd.Port())));
  ASSERT_TRUE(key.SetValue(std::wstring(L"HostFolder"), FromUtf8Text(m_host.native())));
  // No transport is passed, so the default one is used. It finds the server's key because SetUp
  // wrote it to the known-hosts file below the machine root. The argument false selects
  // --switch-roles-fm, where true gave --failover.
  cmid_local::CallDbUtil(Creds(m_sshd.Password()), false, m_local, m_when);
  EXPECT_EQ(ReadAll(m_local / "Logs/switch-roles-fm-127.0.0.1-20240131T140509.log"), "log of --switch-roles-fm\n");
}

}  // namespace
