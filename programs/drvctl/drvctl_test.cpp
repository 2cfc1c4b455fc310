// drvctl run as a process against the driver's device stand-in hosted by the
// test: the words given, the blocks the driver saw, the output and the exit
// status, one table per command family.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/testing/test-machine.h"
#include "pktlink/pktlink.h"
#include "platform/base/system.h"
#include "platform/base/testing/test-user.h"
#include "platform/kernel/kernel.h"
#include "platform/rpc/testing/child.h"
#include "platform/security/accounts.h"
#include "tools/pktlink-device-standin/device-standin.h"

namespace {

using namespace pktlink;
using pktlink_standin::CDeviceStandin;
using Bytes = std::vector<std::uint8_t>;

// Runs the built drvctl program as a child process and checks what a caller sees (output, error
// text, exit status) together with the control calls that reached the driver. Drvctl starts the
// child and collects its output. A CDeviceStandin living in the test process plays the driver and
// records the calls, and its kind decides how drvctl reads the command words. RunTable joins the
// two for commands that first query the driver's state and then make their own call. The device
// exists as long as its object, so a test creates it before the runs that need it.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("drvctl_tests");

// What one run left behind. A status of -1 is no exit code: it stays when the pipes could not be
// set up, and is set when the child died of a signal, so an expected status can't match it by
// chance.
struct SRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs drvctl with the words, as user `uid` when given, with `input` (a few
// bytes: they fit the pipe) as its standard input when given.
SRun Drvctl(std::vector<std::string> words, std::optional<uid_t> uid = std::nullopt,
            std::optional<std::string> input = std::nullopt) {
  // All six ends are close-on-exec. The copies dup2 makes on 0, 1 and 2 lose that flag and survive
  // execv, while the originals close by themselves, so drvctl holds no stray write end that would
  // keep a pipe from reaching its end.
  int out[2], err[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return {};
  // The input is written before the fork, when no one reads yet, so it must fit the pipe's buffer
  // (64 KiB by default on Linux; the longest input here is 5000 bytes). Closing the write end
  // afterwards gives the child an end of file after the last byte.
  if (input) {
    if (::write(in[1], input->data(), input->size()) != static_cast<ssize_t>(input->size())) return {};
  }
  ::close(in[1]);
  words.insert(words.begin(), DRVCTL);
  // argv holds pointers into the strings of words, so the program path has to be inserted before
  // this point: a later insertion could move the strings and leave the pointers dangling. execv
  // also needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Without an input the child keeps the test's own standard input. Pass an empty string to give
    // it one that ends at once.
    if (input) ::dup2(in[0], 0);
    // The group is changed first: once setuid has given up root, setgid to another group would be
    // refused. Exit codes 120 and 121 tell a failed change of user and a failed exec from drvctl's
    // own statuses.
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(120);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  SRun run;
  // Both pipes are drained before the wait: neither can fill up.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Counts the pipes still open. The loop ends when both have reached their end, that is when the
  // child and whatever inherited its output have closed them.
  int open = 2;
  while (open > 0 && ::poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // revents is tested for any bit, not just POLLIN, because a closed write end may be reported
      // as POLLHUP alone. The read then returns 0 and the pipe is retired.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the finished pipe can stay in the
        // array while the other one is drained.
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A 32-byte key of consecutive values: Key(0x10) is 0x10, 0x11 up to 0x2F. The add-user tables
// expect Key(0) when no salt word is given and Key(salt) when there is one.
Bytes Key(std::uint8_t salt) {
  Bytes key(32);
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(salt + i);
  return key;
}

// The object's memory as it stands, in the machine's byte order, for comparing with a recorded
// block. The records passed in start from {} so that fields a test does not set count as zero.
template <typename T>
Bytes BytesOf(const T& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  return Bytes(p, p + sizeof v);
}

// The session of the test process. drvctl is started from it and is expected to put the same
// number into the user records it sends.
std::uint32_t Session() {
  DWORD s = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &s);
  return s;
}

TEST(Drvctl, UsageAndDispatch) {
  // Without a driver the usage still comes first.
  const SRun bare = Drvctl({});
  // 2989 is 0xBAD, and Linux keeps its low byte 0xAD, which is 173. The same 173 marks the usage
  // cases further down, while standard error shows the code in full.
  EXPECT_EQ(bare.status, 2989 & 0xFF);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test. The
  // same form is used throughout for output whose end varies.
  EXPECT_EQ(bare.out.rfind("usage:\r\n       drvctl [I]nfo level - prints various driver info\r\n"
                           "                where 0x001 - show statistics\r\n",
                           0),
            0u);
  EXPECT_NE(bare.out.find("0x400 - show TCP session table\r\n\r\n       drvctl [F]lush log - if log IO is buffered\r\n\r\n"),
            std::string::npos);
  EXPECT_NE(bare.out.find("              this also may be set in registry, REG_DWORD \"EnableLogging\"\r\n\r\n"),
            std::string::npos);
  // The expected last line is 60 characters long with its line end, so this checks that the usage
  // stops exactly there.
  EXPECT_EQ(bare.out.substr(bare.out.size() - 60),
            "       drvctl DropICMPRedirect/AllowICMPRedirect (default)\r\n");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = bare.out.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 120u + 15u);  // 120 lines, 15 of them followed by an empty one
  EXPECT_NE(bare.err.find("0x00000BAD"), std::string::npos);
  // --help: the same usage, without a driver, as a success.
  const SRun help = Drvctl({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, bare.out);
  EXPECT_EQ(help.err, "");

  // Created only now because the runs above must find no driver. It is a client driver by default,
  // which is why the proxy commands below are turned down by name.
  CDeviceStandin device;
  struct Case {
    std::vector<std::string> words;
    int status;
    bool usage;
    std::string out = {};
  };
  const Case cases[] = {
      {{"e"}, 0, false},
      {{"REGISTRY"}, 0, false},
      // A command of another kind of driver names the kind it needs.
      {{"TCPUnsignedAllow"}, 50, false,
       "The command TCPUnsignedAllow is for the proxy driver; this driver is the client driver.\r\n"
       "Error: The request is not supported.\r\n\r\n"},
      {{"AddRule", "udp", "any", "53"}, 50, false,
       "The command AddRule is for the ViZuruda driver; this driver is the client driver.\r\n"
       "Error: The request is not supported.\r\n\r\n"},
      {{"cr"}, 50, false,
       "The command cr is for the proxy or ViZuruda driver; this driver is the client driver.\r\n"
       "Error: The request is not supported.\r\n\r\n"},
      {{"NoSuchCommand"}, 173, true},
      {{"A", "1", "2", "3", "4", "5", "6", "7"}, 173, true},  // more words than any command takes
      {{"--key", "0g"}, 173, true},
  };
  for (const Case& c : cases) {
    device.ClearCalls();
    const SRun run = Drvctl(c.words);
    EXPECT_EQ(run.status, c.status) << c.words[0];
    EXPECT_EQ(run.out.rfind("usage:", 0) == 0, c.usage) << c.words[0];
    // The usage text was checked in full above, so the cases that print it test only its
    // beginning.
    if (!c.usage) {
      EXPECT_EQ(run.out, c.out) << c.words[0];
    }
  }
}

TEST(Drvctl, WithoutTheDriver) {
  const SRun run = Drvctl({"e"});
  EXPECT_EQ(run.out,
            "Can NOT communicate with driver! The system cannot find the file specified.\r\n\r\n"
            "Error: The system cannot find the file specified.\r\n\r\n");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "drvctl: the driver's control device \\\\.\\KelvoNdisDriver is not served: is the driver's host "
            "(KelvoNdisDriver) running on this machine root?\n");
  // A word that no driver's command has is named at once with the usage,
  // without asking for the driver.
  for (const std::string word : {"--bogus", "NoSuchCommand"}) {
    const SRun wrong = Drvctl({word});
    EXPECT_EQ(wrong.status, 173) << word;
    EXPECT_EQ(wrong.out.rfind("usage:", 0), 0u) << word;
    EXPECT_NE(wrong.err.find("drvctl: unknown command or option '" + word + "'\n"), std::string::npos) << wrong.err;
    EXPECT_EQ(wrong.err.find("not served"), std::string::npos) << wrong.err;
  }
}

// A caller that is neither root nor the driver's account is refused by the device.
TEST(Drvctl, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second user";
  CDeviceStandin device;
  // The machine's folder must be reachable for the other user to meet the device.
  for (auto p = platform::MachineRoot(); p != p.root_path(); p = p.parent_path()) {
    // Execute permission for others lets the second user pass through a folder without listing it.
    // Each parent needs it too, or the lookup would stop before the device and report another
    // error than the refusal tested here.
    std::filesystem::permissions(p, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  }
  const SRun run = Drvctl({"e"}, 65534);
  EXPECT_EQ(run.out.rfind("Can NOT communicate with driver! Access is denied.", 0), 0u) << run.out;
  EXPECT_EQ(run.status, 5);
  // The refusal comes when the device is opened, so not even the state query is recorded.
  EXPECT_TRUE(device.Calls().empty());
}

struct SCommandCase {
  std::vector<std::string> words;
  DWORD code;      // the control code of the command's own call (after the state query)
  Bytes sent;      // its block
  std::string out;
  int status;
};

// The rows run in order against one device, and ClearCalls empties only the record of calls, so a
// row can see what an earlier one set. Calls after the second are not checked.
void RunTable(CDeviceStandin& device, const std::vector<SCommandCase>& cases) {
  for (const SCommandCase& c : cases) {
    device.ClearCalls();
    const SRun run = Drvctl(c.words);
    std::string what;
    for (const auto& w : c.words) what += w + " ";
    EXPECT_EQ(run.status, c.status) << what << run.out << run.err;
    EXPECT_EQ(run.out, c.out) << what;
    const auto calls = device.Calls();
    // Guards the indexing below. A fatal assertion leaves just this helper: the remaining rows are
    // skipped and the calling test goes on.
    ASSERT_GE(calls.size(), 2u) << what;
    EXPECT_EQ(calls[0].code, kQueryState) << what;
    EXPECT_EQ(calls[1].code, c.code) << what;
    EXPECT_EQ(calls[1].input, c.sent) << what;
  }
}

TEST(Drvctl, ClientCommands) {
  CDeviceStandin device;
  DrvUserRecord me{};
  const auto sid = platform::security::SidOfUser(::geteuid());
  std::memcpy(me.sid, sid.data(), sid.size());
  me.userId = 7;
  me.terminalSessionId = Session();
  me.keyLength = 32;
  me.processId = kNoProcess;
  me.serverAddress = 0x0A000001;
  DrvUserRecord bound = me;
  bound.userId = 8;
  bound.processId = 4242;
  DrvUserRecord salted = me;
  salted.userId = 9;
  salted.serverAddress = 0x0A000002;
  // Removal names the user by SID, session and server: the user number is 0, and keyLength stays
  // 32 although no key bytes follow the record.
  DrvUserRecord removed = me;
  removed.userId = 0;
  removed.keyLength = 32;
  Bytes ownKey = BytesOf(me);
  // Byte 76 is the low byte of keyLength. The key given is "abcd", two bytes, so the record says 2
  // and is followed by just AB CD.
  ownKey[76] = 2;
  ownKey.insert(ownKey.end(), {0xAB, 0xCD});
  // An event block is a 52-byte head and then the text in UTF-16 with its closing zero. "hi" takes
  // 2 + 2 + 2 = 6 bytes, the length stored at byte 40, and the letters land at 52 and 54. Byte 36
  // holds the session when the command names one.
  Bytes event(52 + 6);
  event[40] = 6;
  event[52] = 'h';
  event[54] = 'i';
  Bytes sessionEvent = event;
  sessionEvent[36] = 5;
  const std::vector<SCommandCase> cases = {
      {{"--test-key", "AddUser", "me", "7", "10.0.0.1"}, kAddUser, [&] {
         Bytes b = BytesOf(me);
         const Bytes k = Key(0);
         // The key follows the record directly, with no padding between them, and its size must
         // agree with keyLength.
         b.insert(b.end(), k.begin(), k.end());
         return b;
       }(), "", 0},
      {{"--key", "abcd", "--test-key", "A", "me", "7", "10.0.0.1"}, kAddUser, ownKey, "", 0},
      {{"--test-key", "A", "me", "8", "10.0.0.1", "4242"}, kAddUser, [&] {
         Bytes b = BytesOf(bound);
         const Bytes k = Key(0);
         b.insert(b.end(), k.begin(), k.end());
         return b;
       }(), "", 0},
      {{"--test-key", "AS", "me", "9", "10.0.0.2", "0x10"}, kAddUser, [&] {
         Bytes b = BytesOf(salted);
         const Bytes k = Key(0x10);
         b.insert(b.end(), k.begin(), k.end());
         return b;
       }(), "", 0},
      {{"RemUser", "me", "10.0.0.1"}, kDelUser, BytesOf(removed), "", 0},
      {{"CU", "10.0.0.2"}, kClearUsersOfServer, {2, 0, 0, 10}, "", 0},
      {{"CU"}, kClearUserTable, {}, "", 0},
      {{"mac", "10.0.0.1", "01:02:03:0a:0b:0c"}, kSetProxyMac, {1, 0, 0, 10, 0, 0, 0, 0, 1, 2, 3, 0x0A, 0x0B, 0x0C}, "", 0},
      {{"mac", "10.0.0.1", "10.0.0.254", "any"}, kSetProxyMac, {1, 0, 0, 10, 254, 0, 0, 10, 0, 0, 0, 0, 0, 0}, "", 0},
      {{"mac", "10.0.0.1"}, kGetProxyMac, {1, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "Proxy 10.0.0.1 (gateway 10.0.0.254) MAC 00:00:00:00:00:00\r\n", 0},
      {{"GenEvent", "hi"}, kGenerateEvent, event, "", 0},
      {{"GenEvent", "5", "hi"}, kGenerateEvent, sessionEvent, "", 0},
      {{"D", "0x13"}, kSetLogLevel, {0x13, 0, 0, 0}, "", 0},
      {{"FirewallDisable"}, kFirewallControl, {0x66, 1, 0, 0}, "", 0},
      {{"F"}, kFlushLog, {}, "", 0},
      {{"CST"}, kClearSessionTable, {}, "", 0},
      {{"--test-key", "AddUser", "me", "any", "10.0.0.1"}, kQueryState, Bytes(89),
       "Error: The parameter is incorrect.\r\n\r\n", 87},
  };
  // The last row never reaches the driver: its second call is absent. Run it apart.
  RunTable(device, std::vector<SCommandCase>(cases.begin(), cases.end() - 1));
  // On a client "any" is no valid user number for AddUser, so the command ends with code 87 once
  // the state query has told it the driver's kind.
  const SRun refused = Drvctl(cases.back().words);
  EXPECT_EQ(refused.out, cases.back().out);
  EXPECT_EQ(refused.status, 87);
  EXPECT_NE(refused.err.find("built-in test key"), std::string::npos);
  // A refusal of the driver: the marked code in full and a non-zero status.
  device.Fail(kFlushLog, STATUS_UNSUCCESSFUL);
  // STATUS_UNSUCCESSFUL becomes Windows code 31, 0x1F, and drvctl marks a driver's refusal by
  // adding 0xE0000000. The exit status keeps the low byte, 0x1F.
  device.Fail(kSetLogLevel, STATUS_UNSUCCESSFUL);
  const SRun marked = Drvctl({"D", "1"});
  EXPECT_EQ(marked.out, "Error: 0xe000001f\r\n\r\n");
  EXPECT_EQ(marked.status, 0x1F);
  device.ClearFailures();
  device.Fail(kSetLogLevel, STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Drvctl({"D", "1"}).status, 1);  // 0xE0000001: low byte 1
  device.ClearFailures();
  device.Fail(kClearSessionTable, STATUS_ACCESS_DENIED);
  EXPECT_NE(Drvctl({"CST"}).err.find("0xE0000005"), std::string::npos);
}

// The session key comes from standard input or a file only the caller can
// read; on the command line, where every local user reads it, and the built-in
// test key are refused without the test flag. Nothing reaches the driver then.
TEST(Drvctl, SessionKeyNeverFromTheCommandLine) {
  // Held in an optional so that the client device can be taken down in mid-test, before a proxy
  // takes its place. The reference below is valid only until that reset.
  std::optional<CDeviceStandin> client(std::in_place);
  CDeviceStandin& device = *client;
  const std::filesystem::path folder = platform::MachineRoot() / "drvctl-keys";
  std::filesystem::create_directories(folder);
  // The mode is set by chmod because the one a new file gets depends on the umask. The stream is a
  // temporary, so the text is written out and the file closed before the mode changes.
  const auto keyFile = [&](const std::string& name, const std::string& text, mode_t mode) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path.string();
  };
  const std::string mine = keyFile("mine", "abcd\n", 0600);
  const std::string open = keyFile("open", "abcd\n", 0644);
  const std::string bad = keyFile("bad", "abcz\n", 0600);
  // The link leads to a file that is accepted under its own name, so the refusal can only come
  // from its being a link.
  const std::string link = (folder / "link").string();
  std::filesystem::create_symlink(mine, link);
  ob_test::CTestUser user;
  // Mode 0600 but another owner. A caller running as root could open this file regardless, so the
  // case shows that ownership counts and not just the mode.
  const std::string foreign = keyFile("foreign", "abcd\n", 0600);
  if (user.Available()) {
    ASSERT_EQ(::chown(foreign.c_str(), user.Uid(), user.Uid()), 0);
  }

  DrvUserRecord me{};
  const auto sid = platform::security::SidOfUser(::geteuid());
  std::memcpy(me.sid, sid.data(), sid.size());
  me.userId = 7;
  me.terminalSessionId = Session();
  me.keyLength = 2;
  me.processId = kNoProcess;
  me.serverAddress = 0x0A000001;
  Bytes sent = BytesOf(me);
  sent.insert(sent.end(), {0xAB, 0xCD});
  const std::vector<std::string> add = {"A", "me", "7", "10.0.0.1"};
  struct Case {
    std::vector<std::string> options;
    std::optional<std::string> input;
    int status;
    bool added;          // the key reached the driver
    std::size_t calls;   // calls to the driver in all
    const char* err;     // part of the standard error
  };
  // The call count shows when a run gave up. A bad key source is refused while the options are
  // read, with 0 calls. A missing key is noticed only after the state query, 1 call, since the
  // driver's kind decides what the command takes. A key that is accepted makes 2.
  const Case cases[] = {
      {{"--key", "-"}, "abcd\n", 0, true, 2, ""},
      {{"--key-file", mine}, std::nullopt, 0, true, 2, ""},
      {{"--key", "abcd"}, std::nullopt, 87, false, 0, "can be read by every local user"},
      {{}, std::nullopt, 87, false, 1, "no session key given"},
      {{"--key-file", open}, std::nullopt, 5, false, 0, "only you can read (mode 0600)"},
      {{"--key-file", link}, std::nullopt, 5, false, 0, "only you can read (mode 0600)"},
      {{"--key-file", (folder / "none").string()}, std::nullopt, 2, false, 0, "cannot open the key file"},
      {{"--key-file", bad}, std::nullopt, 13, false, 0, "is not 1 to 32 bytes of hexadecimal"},
      {{"--key", "-"}, std::string(5000, 'a'), 30, false, 0, "cannot read the session key"},
      {{"--key", "-", "--key-file", mine}, std::nullopt, 2989 & 0xFF, false, 0, ""},
  };
  for (const Case& c : cases) {
    device.ClearCalls();
    std::vector<std::string> words = c.options;
    words.insert(words.end(), add.begin(), add.end());
    // A case without input gets an empty one, so that no run can wait on the test's own standard
    // input.
    const SRun run = Drvctl(words, std::nullopt, c.input.value_or(""));
    std::string what;
    for (const auto& w : c.options) what += w + " ";
    EXPECT_EQ(run.status, c.status & 0xFF) << what << run.err;
    // An empty expected text is found at position 0 of any string, so those cases put no condition
    // on standard error.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << what << run.err;
    const auto calls = device.Calls();
    EXPECT_EQ(calls.size(), c.calls) << what;
    // A wrong count has already been reported above; the size test here keeps the indexing in
    // range.
    if (c.added && calls.size() == 2) {
      EXPECT_EQ(calls[1].code, kAddUser) << what;
      EXPECT_EQ(calls[1].input, sent) << what;
    }
  }
  if (user.Available()) {
    device.ClearCalls();
    std::vector<std::string> words = {"--key-file", foreign};
    words.insert(words.end(), add.begin(), add.end());
    const SRun run = Drvctl(words);
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_TRUE(device.Calls().empty());
  }
  // A proxy's add-user command needs a key as well.
  client.reset();
  CDeviceStandin proxy(kKindProxy);
  const SRun proxyRun = Drvctl({"A", "5", "3"});
  EXPECT_EQ(proxyRun.status, 87);
  EXPECT_EQ(proxy.Calls().size(), 1u);
}

// Option commands read the driver's option word from its state, change their own bits and send the
// whole word back. A single-bit command that finds its bit as wanted sends nothing.
TEST(Drvctl, OptionCommands) {
  struct Case {
    std::uint8_t kind;
    std::uint32_t before;
    const char* command;
    std::optional<std::uint32_t> sent;  // nothing: the driver is not called
  };
  // Test2 replaces bits 1 to 3 as a group: 0x208 loses 0x8 and gains 0x6, giving 0x206, and 0x200
  // stays. Zare1 clears the same three bits, which are already 0 in 0x2F0, yet the word is still
  // sent, unlike OldPIDDetector on a bit that is already set.
  const Case cases[] = {
      {'C', 0, "OldPIDDetector", 0x80000},
      {'C', 0x80000, "OldPIDDetector", std::nullopt},
      {'C', 0x80000, "NewPIDDetector", 0},
      {'C', 0x2F0, "Zare1", 0x2F0 & ~0xEu},
      {'C', 0x208, "Test2", 0x206},
      {'V', 0x200, "TestOff", 0x20E},
      {'P', 0x200000, "UDPDenyEvent", std::nullopt},
      {'P', 0x200000, "UDPNoDenyEvent", 0},
      {'P', 0, "TCPUnsignedAllow", 0x2000},
      {'P', 0, "DropICMPRedirect", 0x40},
      {'P', 0, "UnprotectedAllow", 0x800},
      {'C', 0, "ws_enable", 0x40000000},
  };
  for (const Case& c : cases) {
    CDeviceStandin device(c.kind);
    DrvStateRecord s = device.State();
    s.options = c.before;
    device.SetState(s);
    const SRun run = Drvctl({c.command});
    EXPECT_EQ(run.status, 0) << c.command;
    EXPECT_EQ(run.out, "") << c.command;
    const auto calls = device.Calls();
    ASSERT_EQ(calls.size(), c.sent ? 2u : 1u) << c.command;
    if (c.sent) {
      EXPECT_EQ(calls[1].input, BytesOf(*c.sent)) << c.command;
    }
  }
}

DrvRuleRecord RuleOf(std::uint32_t user, std::uint8_t protocol, std::uint32_t src, std::uint32_t srcMask,
                     std::uint16_t srcPort, std::uint32_t dst, std::uint32_t dstMask, std::uint16_t dstPort,
                     std::uint32_t flags) {
  DrvRuleRecord r{};
  r.userId = user;
  r.protocol = protocol;
  r.sourceAddress = src;
  r.sourceMask = srcMask;
  r.sourcePort = srcPort;
  r.destinationAddress = dst;
  r.destinationMask = dstMask;
  r.destinationPort = dstPort;
  r.flags = flags;
  return r;
}

TEST(Drvctl, ServerCommands) {
  CDeviceStandin proxy(kKindProxy);
  // A port range leaves sourcePort at 0 and fills the minimum and maximum instead. The flags are
  // those of the command's last word, 0x10000.
  DrvRuleRecord ranged = RuleOf(0, 17, 0x0100000A, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0, 0x10000);
  ranged.sourcePortMin = 100;
  ranged.sourcePortMax = 200;
  DrvRuleRecord owned = RuleOf(5, 6, 0, 0xFFFFFFFFu, 0, 0x0500A8C0, 0x00FFFFFF, 443, 0x4);
  owned.owner = 2;
  // A proxy's user block is shorter than a client's: a 4-byte user number, a 2-byte key length of
  // 32 and the key, here made from salt 3.
  Bytes proxyUser{5, 0, 0, 0, 32, 0};
  const Bytes salt = Key(3);
  proxyUser.insert(proxyUser.end(), salt.begin(), salt.end());
  // Byte order differs within these blocks. AddHash sends the address in network order but the
  // CRC32 of "abc", 0x352441C2, low byte first as C2 41 24 35. AA sends port 443 as 1, 0xBB, high
  // byte first, and the number 12 low byte first.
  RunTable(proxy, {
      {{"AddRule", "5", "TCP", "10.0.0.1:80", "192.168.0.5:443,255.255.255.0"}, kAddRule,
       BytesOf(RuleOf(5, 6, 0x0100000A, 0xFFFFFFFFu, 80, 0x0500A8C0, 0x00FFFFFF, 443, 0)), "", 0},
      {{"A", "any", "udp", "10.0.0.1:100-200", "any", "0x10000"}, kAddRule, BytesOf(ranged), "", 0},
      // Not in the driver's table: the driver's refusal, marked.
      {{"RemRule", "5", "6", "any", "192.168.0.5:443,255.255.255.0", "4", "2"}, kDelRule, BytesOf(owned),
       "Error: 0xe0000002\r\n\r\n", 2},
      {{"--test-key", "A", "5", "3"}, kAddProxyUser, proxyUser, "", 0},
      {{"R", "5"}, kDelProxyUser, {5, 0, 0, 0}, "", 0},
      {{"R", "any"}, kClearUserTable, {}, "", 0},
      {{"AddHash", "CRC32", "10.0.0.1", "abc"}, kAddHash, {1, 1, 0, 0, 0, 0, 10, 0, 0, 1, 0xC2, 0x41, 0x24, 0x35}, "",
       0},
      {{"AA", "12", "TCP", "192.168.0.5:443"}, kAddAccelerator,
       {0xC0, 0xA8, 0, 5, 1, 0xBB, 6, 0, 12, 0, 0, 0, 0, 0, 0, 0}, "", 0},
      {{"GenEvent", "10.0.0.1:80", "3", "x"}, kGenerateEvent, [] {
         // The address fills bytes 0 to 3 and the port bytes 10 and 11, both in network order. The
         // session is at 36, and the length at 40 is 4: one UTF-16 letter and its closing zero.
         Bytes b(52 + 4);
         b[0] = 10;
         b[3] = 1;
         b[10] = 0;
         b[11] = 80;
         b[36] = 3;
         b[40] = 4;
         b[52] = 'x';
         return b;
       }(), "", 0},
      {{"CR"}, kClearRuleTable, {}, "", 0},
      {{"CH"}, kClearHashTable, {}, "", 0},
      {{"CA"}, kClearAcceleratorTable, {}, "", 0},
  });
}

// This kind's rules have no user word and no destination address: after the protocol and source
// address comes a destination port or range. The user number in the record stays 0.
TEST(Drvctl, VCenterRuleCommands) {
  CDeviceStandin v(kKindVCenter);
  DrvRuleRecord ranged = RuleOf(0, 6, 0x0100000A, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0, 0x20000);
  ranged.destinationPortMin = 1000;
  ranged.destinationPortMax = 2000;
  RunTable(v, {
      {{"A", "TCP", "10.0.0.1"}, kAddRule, BytesOf(RuleOf(0, 6, 0x0100000A, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 0, 0)), "",
       0},
      {{"A", "TCP", "10.0.0.1", "443"}, kAddRule,
       BytesOf(RuleOf(0, 6, 0x0100000A, 0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu, 443, 0)), "", 0},
      {{"A", "TCP", "10.0.0.1", "1000-2000", "0x20000"}, kAddRule, BytesOf(ranged), "", 0},
      {{"CR"}, kClearRuleTable, {}, "", 0},
  });
}

TEST(Drvctl, InfoTables) {
  {
    CDeviceStandin client;
    DrvStateRecord s = client.State();
    s.options = 0x10000000u | 0x2000 | 0x6;
    // Counted in units of 100 nanoseconds since the start of 1601, as Windows file times are.
    s.startTime = 133000000000000000ull;  // 2022-06-18 04:26:40 UTC
    s.counters[0] = 0x100000005ull;        // printed as its low 32 bits
    client.SetState(s);
    DrvUserRecord u{};
    u.userId = 7;
    const auto sid = platform::security::SidOfUser(0);
    std::memcpy(u.sid, sid.data(), sid.size());
    u.terminalSessionId = 4;
    // The user table prints process numbers in hexadecimal, so 0x1A appears as "pid 1a".
    u.processId = 0x1A;
    u.serverAddress = 0x0A000001;
    u.keyLength = 2;
    client.SetUsers({{u, {1, 2}}});
    DrvSessionRecord session{};
    session.protocol = 6;
    session.sourceAddress = 0x0100000A;
    session.destinationAddress = 0x0200000A;
    session.destinationPort = 22;
    session.flags = 0x1000;
    session.idleSeconds = 3;
    session.secondsLeft = 60;
    client.SetSessions({session});
    DrvEventRecord e{};
    e.sessionId = kSessionUnknown;
    e.protocol = 17;
    e.sourceAddress = 0x0100007F;
    e.verdict = 2;
    client.QueueEvent(e, {});
    // The level is a set of bits: 0x521 is 0x400 for the sessions, 0x100 for the events, 0x020 for
    // the users and 0x001 for the statistics.
    const SRun run = Drvctl({"Info", "0x521"});
    EXPECT_EQ(run.out.rfind(
                  "KelvoNdisDriver driver (on Client) 3.2.0.0, LogLevel: 0x27FF, Options: 0x10002006 TCP Test2, "
                  "started on 18/06/2022 04:26:40\r\n"
                  "\r\nStatistics:\r\n--------------------------\r\n"
                  " Total packets: 5\r\nSigned packets: 0\r\nSigning errors: 0\r\n         Reply: 0\r\n"
                  "  TCP FIN flag: 0\r\n  TCP SYN flag: 0\r\nBad AH version: 0\r\n       Special: 0\r\n",
                  0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("\r\n!!! Invalid registry values !!!\r\n"), std::string::npos);
    EXPECT_NE(run.out.find("UserID: 7 proxy 10.0.0.1 pid 1a (session 4); "), std::string::npos) << run.out;
    // Checked apart from the start of the same line, so the text between the session and the
    // account name is left open.
    EXPECT_NE(run.out.find("\\root, 2:00000000; SID: 01 02 00 00 00 00 00 16 01 00 00 00 00 00 00 00\r\n1 records\r\n\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\r\nSession table:\r\n--------------------------\r\n"
                           "UserID: ANY_USER; Protocol: TCP; 10.0.0.1:ANY_PORT -> 10.0.0.2:22 Times: 3/60 Flags: "
                           "[Signed ]\r\n1 records\r\n\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\r\nMessage events:\r\n--------------------------\r\n"
                           "UserID: ANY_USER (PID:0 in session N/A); UDP ANY_IP_ADDRESS:ANY_PORT -> "
                           "ANY_IP_ADDRESS:ANY_PORT (not signed) DENY\r\n1 records\r\n\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.status, 0);
    // Level 0x010 on a client shows no table; a failed table fails the command.
    EXPECT_EQ(Drvctl({"I", "0x010"}).out.find("table:"), std::string::npos);
    // The user table's failure does not stop the command: the session table is still printed, and
    // the failure decides the status. Code 1450 is 0x5AA, so the shell sees 0xAA, which is 170.
    client.Fail(kQueryTable, STATUS_INSUFFICIENT_RESOURCES);
    const SRun failed = Drvctl({"I", "0x420"});
    EXPECT_NE(failed.out.find("ClientQuery() error! Insufficient system resources"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("Session table:"), std::string::npos);
    EXPECT_EQ(failed.status, 1450 & 0xFF);
  }
  {
    CDeviceStandin proxy(kKindProxy);
    DrvRuleRecord r = RuleOf(kUserFromProtected, 6, 0x0100007F, 0xFFFFFFFFu, 0, 0x0500A8C0, 0x00FFFFFF, 443, 0x10004);
    r.sourcePortMin = 1;
    r.sourcePortMax = 9;
    r.owner = 4;
    proxy.SetRules({r});
    DrvEventRecord e{};
    // An event of protocol 2 is printed as a file transfer, with its text as the file name. Its
    // zero ports appear as 0 and not as ANY_PORT.
    e.protocol = 2;
    e.userId = 3;
    e.sessionId = 1;
    e.isSigned = 1;
    e.verdict = 6;
    e.owner = 2;
    proxy.QueueEvent(e, {'f', '.', 't', 'x', 't', 0});
    // 0x110 joins 0x010, the firewall table on a proxy, with 0x100, the events.
    const SRun run = Drvctl({"I", "0x110"});
    EXPECT_NE(run.out.find("\r\nFirewall table:\r\n--------------------------\r\n"
                           "UserID: USER_FROM_PROTECTED (Kelvo); Protocol: TCP; ANY_IP_ADDRESS:[1-9] (mask NO_MASK) -> "
                           "192.168.0.5:443 (mask 255.255.255.0) Flags:0x10004\r\n1 records\r\n\r\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("File transfer (download). UserID: 3 (PID:0 in session 1); ANY_IP_ADDRESS:0 -> "
                           "ANY_IP_ADDRESS:0 (signed) 6  (rule Registry) File: f.txt\r\n"),
              std::string::npos)
        << run.out;
    // Level 0x300 empties the queue and shows the header alone.
    proxy.QueueEvent(e, {});
    const SRun quiet = Drvctl({"I", "0x300"});
    // A table's title is preceded by an empty line, so the absence of two line ends in a row shows
    // that no table followed the header.
    EXPECT_EQ(quiet.out.find("\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(proxy.Events().empty());
  }
}

TEST(Drvctl, WithoutTheDriverCommands) {
  const SRun valid = Drvctl({"V"});
  // The answer depends on the machine the test runs on, so either one passes. These short answers
  // end in \n\r, not \r\n.
  EXPECT_TRUE(valid.out == "YES\n\r" || valid.out == "NO\n\r") << valid.out;
  EXPECT_EQ(valid.status, 0);
  const SRun team = Drvctl({"NicTeamingCheck", "no-such-adapter"});
  EXPECT_EQ(team.out, "Error: The system cannot find the file specified.\r\n\r\n");
  EXPECT_EQ(team.status, 2);
  // The machine's identifiers from a sources folder.
  const auto sources = platform::MachineRoot() / "sources";
  std::filesystem::create_directories(sources / "sys/block/sda");
  std::filesystem::create_directories(sources / "dev");
  // A minimal boot sector: the disk signature lies at byte 440, low byte first, and reads
  // 0x11223344; 55 AA at byte 510 marks the sector as valid.
  Bytes mbr(512);
  mbr[440] = 0x44;
  mbr[441] = 0x33;
  mbr[442] = 0x22;
  mbr[443] = 0x11;
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  std::ofstream(sources / "dev/sda", std::ios::binary).write(reinterpret_cast<const char*>(mbr.data()), 512);
  ::setenv("KELVO_MACHINE_SOURCES", sources.c_str(), 1);
  // The variable set just above is inherited by drvctl, which then looks for its sys, dev and proc
  // entries under this folder. It stays set up to the end of the test, as the later runs need it
  // too.
  const SRun disks = Drvctl({"MBR"});
  EXPECT_EQ(disks.out, "1 MBR(s) found\r\n0x11223344 ");
  EXPECT_EQ(disks.status, 0);
  // The folder holds nothing that gives a BIOS identifier, so the command ends with code 2.
  const SRun uuid = Drvctl({"BIOSuuid"});
  EXPECT_EQ(uuid.out, "Error 2\r\nError: The system cannot find the file specified.\r\n\r\n");
  // The volume that holds a path: an NTFS partition mounted on "/".
  mbr[446 + 4] = 7;
  // The sector is written again with type 7, the one NTFS uses, in the first partition entry,
  // which begins at byte 446 and has its type 4 bytes in.
  std::ofstream(sources / "dev/sda", std::ios::binary).write(reinterpret_cast<const char*>(mbr.data()), 512);
  std::filesystem::create_directories(sources / "sys/block/sda/sda1");
  // sysfs counts in sectors of 512 bytes: start 2048 gives the offset 0x100000, and size 4096
  // gives 0x200000 bytes.
  std::ofstream(sources / "sys/block/sda/sda1/start") << "2048\n";
  std::ofstream(sources / "sys/block/sda/sda1/size") << "4096\n";
  Bytes boot(512);
  // An NTFS boot sector carries this name, padded to 8 characters, at byte 3 and the volume's
  // 64-bit serial number at byte 72.
  std::memcpy(boot.data() + 3, "NTFS    ", 8);
  const std::uint64_t serial = 0x1122334455667788ull;
  std::memcpy(boot.data() + 72, &serial, 8);
  std::ofstream(sources / "dev/sda1", std::ios::binary).write(reinterpret_cast<const char*>(boot.data()), 512);
  std::filesystem::create_directories(sources / "proc/self");
  std::ofstream(sources / "proc/self/mountinfo") << "22 1 8:1 / / rw - ntfs /dev/sda1 rw\n";
  // The serial is printed in groups with its low half first: 5566-7788, then 1122-3344. The volume
  // is mounted on "/", so the relative path is the given one without its leading slash.
  const SRun volume = Drvctl({"VolumeSN", "/srv/data/x"});
  EXPECT_EQ(volume.out,
            "Disk 0x11223344; Volume \"5566-7788-1122-3344\" (0x1122334455667788); Relative path \"srv/data/x\"\r\n"
            "Partition: Offset =0x100000, size =0x200000 bytes\r\n");
  EXPECT_EQ(volume.status, 0);
  ::unsetenv("KELVO_MACHINE_SOURCES");
}

// The stand-in as a program of its own: "e" succeeds while it serves.
TEST(Drvctl, AgainstTheStandinProgram) {
  rpc_test::CChild standin({STANDIN_PROGRAM, "P"});
  // Waits until the program says it is serving; a run started earlier could find no device.
  ASSERT_EQ(standin.ReadLine(), "ready");
  const SRun run = Drvctl({"e"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  const SRun info = Drvctl({"I"});
  EXPECT_EQ(info.out.rfind("KelvoNdisDriver driver (on Proxy) 3.2.0.0", 0), 0u);
  standin.CloseInput();
  EXPECT_EQ(standin.Wait(), 0);
  EXPECT_EQ(Drvctl({"e"}).status, 2);
}

TEST(Drvctl, EventWaits) {
  CDeviceStandin device;
  DrvEventRecord e{};
  // Queued before the run because Drvctl returns only when the child has ended: with the event not
  // yet set, both sides would wait.
  device.QueueEvent(e, {});  // sets the driver's event, which stays set for one waiter
  const SRun run = Drvctl({"EventEvent"});
  EXPECT_EQ(run.out, "Event opened, waiting ...Event signaled\n\r");
  EXPECT_EQ(run.status, 0);
  // The start-up event: drvctl makes it and waits; the driver sets it once started.
  std::thread driver([] {
    // The event does not exist until drvctl has made it, so opening it is tried again and again.
    // This needs a thread of its own, since the test's thread is held in Drvctl until the event is
    // set.
    for (;;) {
      HANDLE made = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\KelvoNdisDriverStarted");
      if (made != nullptr) {
        SetEvent(made);
        CloseHandle(made);
        return;
      }
      std::this_thread::yield();
    }
  });
  const SRun startup = Drvctl({"StartupEvent"});
  driver.join();
  EXPECT_EQ(startup.out, "Event created, waiting ...Success!\n\r");
  EXPECT_EQ(startup.status, 0);
  // The open handle keeps the event in existence during the run, for a named event disappears with
  // its last handle. drvctl must then refuse to wait on an event it did not make.
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, L"Global\\KelvoNdisDriverStarted");
  const SRun again = Drvctl({"StartupEvent"});
  EXPECT_EQ(again.out, "Event already exists\n\rError: Incorrect function.\r\n\r\n");
  EXPECT_EQ(again.status, 1);
  CloseHandle(started);
}

// With no room left where the machine's objects live, the start-up event is not
// made and drvctl names the cause: the code, then its text, as its status.
TEST(Drvctl, AFullObjectsFolderIsNamed) {
  // The mounts are made in a child so that the test process keeps its own view of the file system.
  // Making the mounts private keeps the small one from spreading to the rest of the machine.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A namespace of its own, a small full memory file system over the folder.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(100);
    ::mkdir("/run/kelvo", 0755);
    if (::mount("tmpfs", "/run/kelvo", "tmpfs", 0, "size=64k,mode=0755") != 0) ::_exit(101);
    const int fill = ::open("/run/kelvo/filler", O_WRONLY | O_CREAT | O_EXCL, 0600);
    struct statvfs vfs {};
    // Reserves each block still free to the caller, f_bavail times f_frsize bytes, so that not
    // even a small object file finds room. Exit codes 100 to 102 tell which step of the
    // preparation failed.
    if (fill < 0 || ::fstatvfs(fill, &vfs) != 0 ||
        ::posix_fallocate(fill, 0, static_cast<off_t>(vfs.f_bavail * vfs.f_frsize)) != 0) {
      ::_exit(102);
    }
    ::close(fill);
    // drvctl is forked from here and so inherits the namespace with the full folder. Code 112 fits
    // in 8 bits and arrives as the status unchanged.
    const SRun run = Drvctl({"StartupEvent"});
    const bool named = run.out == "Can not create event - error 112\n\rError: There is not enough space on the disk.\r\n\r\n" &&
                       run.status == 112;
    // A failed expectation in this child would not be counted by the parent, so the details go to
    // standard error and the verdict travels as the exit code.
    if (!named) std::fprintf(stderr, "drvctl said [%s], status %d\n", run.out.c_str(), run.status);
    ::_exit(named ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
