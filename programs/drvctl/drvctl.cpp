/*
 * Turns a command line into one call on the network driver or on the machine-identifier functions.
 * Run first takes the key options off the front of the words, then tries the commands that need no
 * driver, and only then queries the driver for its kind and options. The kind, the number of words
 * and the first word together pick an entry from the table in Commands, whose function builds the
 * record and sends it. Results travel as Win32 error codes with 0 for success, and kUsageShown
 * among them stands for a malformed command line.
 */
#include "drvctl/drvctl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include "drvctl/output.h"
#include "platform/base/codepage.h"
#include "platform/base/system.h"
#include "platform/base/errors.h"
#include "platform/memory/heap.h"
#include "platform/security/accounts.h"

namespace drvctl {
namespace {

// Shares the DWORD with real error codes, so Run has to test for it before it hands a result to
// ErrorPrint. ExitStatus turns it into 173, the low byte of 2989.
constexpr DWORD kUsageShown = 2989;

// One piece of the usage text with its layout kept as counts: lineEnds 0 joins it to the next
// piece, 1 ends the line and 2 leaves an empty line after it.
struct SUsageLine {
  int blanks;
  const char* text;
  int lineEnds;
};
constexpr SUsageLine kUsage[] = {
#include "drvctl/usage.inc"
};

DWORD Usage() {
  std::string text;
  for (const SUsageLine& l : kUsage) {
    text += std::string(static_cast<std::size_t>(l.blanks), ' ') + l.text;
    for (int i = 0; i < l.lineEnds; ++i) text += "\r\n";
  }
  Print(text);
  return kUsageShown;
}

// The session key of the add-user commands. It never comes from the command
// line, which every local user reads in /proc: "--key -" reads it from standard
// input, "--key-file PATH" from a file only the caller may read. "--test-key" is
// for tests alone: it allows "--key HEX" and, with no key given, the built-in
// test key (byte i is salt + i), which everyone knows.
struct SKeyChoice {
  std::optional<std::vector<std::uint8_t>> given;
  // Set only when the hexadecimal digits themselves were an argument, not for "-" or a file;
  // TakeKeyOptions then insists on testKey.
  bool onCommandLine = false;
  bool testKey = false;

  // A given key wins and the salt is ignored; the salt shapes only the test key. The result is 1
  // to 32 bytes long, so callers must take the length from the vector and not assume 32.
  DWORD Key(std::uint32_t salt, std::vector<std::uint8_t>& key) const {
    if (given) {
      key = *given;
      return 0;
    }
    if (!testKey) {
      Warn("drvctl: no session key given: give it with --key - (standard input) or --key-file PATH\n");
      return ERROR_INVALID_PARAMETER;
    }
    Warn("drvctl: warning: the built-in test key is used; give the session key with --key - or --key-file\n");
    key.assign(32, 0);
    // The sum is cut to its low byte: with salt 250, byte 5 is 255 and byte 6 is 0.
    for (std::uint32_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(salt + i);
    return 0;
  }
};

// The longest key needs 64 digits; the rest leaves room for blanks and line ends, while input that
// never ends is still given up.
constexpr std::size_t kMaxKeyText = 4096;

// 1 to 32 bytes of hexadecimal; blanks and line ends around it are dropped.
std::optional<std::vector<std::uint8_t>> ParseKey(std::string hex) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!hex.empty() && blank(hex.back())) hex.pop_back();
  std::size_t first = 0;
  while (first < hex.size() && blank(hex[first])) ++first;
  hex.erase(0, first);
  // Two digits make a byte, so an odd count is refused rather than padded: "abc" fails, while
  // "0aff" gives the bytes 0x0A and 0xFF.
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 64) return std::nullopt;
  std::vector<std::uint8_t> key;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    const unsigned long b = std::strtoul(pair.c_str(), &end, 16);
    // strtoul accepts a sign, so "+5" would use up both characters and pass as 5; the sign test
    // stops that. A pair such as "5g" fails the first test, as parsing ends after one character.
    if (end != pair.c_str() + 2 || pair[0] == '+' || pair[0] == '-') return std::nullopt;
    key.push_back(static_cast<std::uint8_t>(b));
  }
  return key;
}

// Reads at most kMaxKeyText bytes up to the end of the descriptor.
bool ReadKeyText(int fd, std::string& text) {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no failure, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text.append(buffer, static_cast<std::size_t>(n));
    // Text that is too long is a failure and is not cut, so a key is never taken from the front
    // part of a longer text.
    if (text.size() > kMaxKeyText) return false;
  }
}

// The key file must be the caller's own regular file that nobody else may read
// or write (mode 0600 or narrower); a link is not followed.
DWORD ReadKeyFile(const std::string& path, std::string& text) {
  const std::string refused =
      "drvctl: the key file " + path + " must be a regular file of yours that only you can read (mode 0600)\n";
  // O_NOFOLLOW makes a link at the end of the path fail with ELOOP, which gets the refusal text
  // below. O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the
  // regular-file test then refuses it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) {
    Warn(refused);
    return ERROR_ACCESS_DENIED;
  }
  if (fd < 0) {
    // errno is converted before the message is put together, as later calls may change it.
    const DWORD e = platform::Win32FromErrno(errno);
    Warn("drvctl: cannot open the key file " + path + ": " + SystemText(e));
    return e;
  }
  struct stat st {};
  DWORD e = 0;
  // The tests use the open descriptor and not the path, so the file that is checked is the one
  // that is read. The mask 077 covers group and others: 0600 and 0400 pass, while 0640 leaves 040
  // and is refused. A refusal sets e and goes on to the close, so the descriptor is not leaked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    Warn(refused);
    e = ERROR_ACCESS_DENIED;
  } else if (!ReadKeyText(fd, text)) {
    Warn("drvctl: cannot read the key file " + path + "\n");
    e = ERROR_READ_FAULT;
  }
  ::close(fd);
  return e;
}

// The key options ahead of the command words, in any order. A malformed
// command line gives kUsageShown; a refused or unreadable key its own code.
DWORD TakeKeyOptions(std::vector<std::string>& words, SKeyChoice& choice) {
  // Also marks that a key was already taken: a second --key or --key-file finds it set and ends in
  // the usage.
  std::optional<std::string> text;
  std::string source;
  while (!words.empty()) {
    if (words[0] == "--test-key") {
      choice.testKey = true;
      words.erase(words.begin());
      continue;
    }
    // The first word that is no key option ends the scan, so a "--key" after the command word
    // stays an ordinary argument of that command.
    if (words[0] != "--key" && words[0] != "--key-file") break;
    if (words.size() < 2 || text) return kUsageShown;
    if (words[0] == "--key-file") {
      source = "the key file " + words[1];
      std::string read;
      if (const DWORD e = ReadKeyFile(words[1], read); e != 0) return e;
      text = read;
    } else if (words[1] == "-") {
      source = "standard input";
      std::string read;
      if (!ReadKeyText(STDIN_FILENO, read)) {
        Warn("drvctl: cannot read the session key from standard input\n");
        return ERROR_READ_FAULT;
      }
      text = read;
    } else {
      // Bad digits typed as an argument count as a malformed command line, while bad digits from a
      // file or standard input give ERROR_INVALID_DATA further down.
      if (!ParseKey(words[1])) return kUsageShown;
      choice.onCommandLine = true;
      text = words[1];
    }
    words.erase(words.begin(), words.begin() + 2);
  }
  if (!text) return 0;
  // Tested after the loop because --test-key may stand behind "--key HEX" as well as before it.
  if (choice.onCommandLine && !choice.testKey) {
    Warn("drvctl: a session key on the command line can be read by every local user; give it with --key - "
         "(standard input) or --key-file PATH\n");
    return ERROR_INVALID_PARAMETER;
  }
  choice.given = ParseKey(*text);
  if (!choice.given) {
    Warn("drvctl: the session key from " + source + " is not 1 to 32 bytes of hexadecimal\n");
    return ERROR_INVALID_DATA;
  }
  return 0;
}

// An empty result comes with a nonzero error, so callers test the error and not the vector. The
// word "me" skips the account lookup and takes the SID of the effective user.
std::vector<std::uint8_t> SidOf(const std::string& name, DWORD& error) {
  error = 0;
  if (SameWord(name, "me")) return platform::security::SidOfUser(::geteuid());
  std::uint8_t sid[SECURITY_MAX_SID_SIZE];
  wchar_t domain[128];
  DWORD sidSize = sizeof sid, domainSize = 128;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, Wide(name).c_str(), sid, &sidSize, domain, &domainSize, &use)) {
    error = GetLastError();
    Print("LookupAccountName failed: " + SystemText(error));
    return {};
  }
  return std::vector<std::uint8_t>(sid, sid + sidSize);
}

// A user record from the command line: the caller's own session, the account's
// SID, the server address, the user ID and the process.
DWORD UserRecord(const std::string& name, const std::string& userId, const std::string& server,
                 std::uint32_t processId, DrvUserRecord& record) {
  record = {};
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
    const DWORD e = GetLastError();
    Print("ProcessIdToSessionId error: " + SystemText(e));
    return e;
  }
  DWORD error = 0;
  const auto sid = SidOf(name, error);
  if (error != 0) return error;
  record.terminalSessionId = session;
  // The copy is bounded by the field, and a shorter SID leaves zeros behind it because the record
  // was cleared first.
  std::memcpy(record.sid, sid.data(), std::min(sid.size(), sizeof record.sid));
  record.serverAddress = HostOrderAddress(server);
  record.userId = Number(userId);
  record.processId = processId;
  // AddUser replaces this with the length of the actual key; RemUser sends no key and leaves it at
  // 32.
  record.keyLength = 32;
  return 0;
}

// Expects the account in w[1], the user ID in w[2] and the server in w[3]. The record is built
// before the key is fetched, so an unknown account fails first. The key travels beside the record,
// and its length goes into both the record and the call.
DWORD AddUser(const SKeyChoice& keys, const std::vector<std::string>& w, std::uint32_t pid, std::uint32_t salt) {
  DrvUserRecord record;
  if (const DWORD e = UserRecord(w[1], w[2], w[3], pid, record); e != 0) return e;
  std::vector<std::uint8_t> key;
  if (const DWORD e = keys.Key(salt, key); e != 0) return e;
  record.keyLength = static_cast<std::uint16_t>(key.size());
  return ClientAddUser(&record, key.data(), static_cast<DWORD>(key.size()));
}

// The flags do two jobs: they are stored for the driver, and two of their bits change how Endpoint
// reads the addresses. With flags 0x20000, Endpoint gets false for the source and true for the
// destination. Fields not set here, such as owner, stay zero.
DrvRuleRecord RuleRecord(const std::string& user, const std::string& protocol, const std::string& from,
                         const std::string& to, std::uint32_t flags) {
  DrvRuleRecord r{};
  r.userId = Number(user);
  r.protocol = Protocol(protocol);
  r.flags = flags;
  const SEndpoint source = Endpoint(from, (flags & 0x10000) != 0);
  const SEndpoint destination = Endpoint(to, (flags & 0x20000) != 0);
  r.sourceAddress = source.address;
  r.sourceMask = source.mask;
  r.sourcePort = source.port;
  r.sourcePortMin = source.portMin;
  r.sourcePortMax = source.portMax;
  r.destinationAddress = destination.address;
  r.destinationMask = destination.mask;
  r.destinationPort = destination.port;
  r.destinationPortMin = destination.portMin;
  r.destinationPortMax = destination.portMax;
  return r;
}

DWORD GenEvent(const std::string& text, std::uint32_t session, std::uint32_t address, std::uint16_t port) {
  std::u16string units;
  for (wchar_t c : Wide(text)) {
    // The record carries UTF-16, so a character above 0xFFFF becomes two units: 0x1F600 less
    // 0x10000 is 0xF600, whose upper part 0x3D gives 0xD83D and whose lower ten bits 0x200 give
    // 0xDE00.
    if (c > 0xFFFF) {
      c -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (c >> 10));
      units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  // The terminator is part of the text and of textLength: "ab" is three units, thus 6 bytes.
  units += u'\0';
  std::vector<std::uint8_t> block(sizeof(DrvEventRecord) + units.size() * 2);
  DrvEventRecord e{};
  e.textLength = static_cast<std::uint32_t>(units.size() * 2);
  e.sessionId = session;
  e.sourceAddress = address;
  e.sourcePort = port;
  // Header and text must lie in one block, since GenerateEvent gets a single pointer and the text
  // follows the header directly.
  std::memcpy(block.data(), &e, sizeof e);
  std::memcpy(block.data() + sizeof e, units.data(), units.size() * 2);
  return GenerateEvent(reinterpret_cast<const DrvEventRecord*>(block.data()));
}

DWORD Mac(const std::string& server, const std::string& gateway, const std::string& mac) {
  DrvProxyMacRecord r{};
  r.serverAddress = HostOrderAddress(server);
  r.gatewayAddress = gateway.empty() ? 0 : HostOrderAddress(gateway);
  // The qualified name is needed: inside this function a plain Mac finds the function itself,
  // which takes three strings, and not the one that fills the bytes.
  drvctl::Mac(mac, r.mac);
  return SetProxyMAC(&r);
}

DWORD ShowMac(const std::string& server) {
  DrvProxyMacRecord r{};
  // The same record is question and answer: the server address goes in, and the gateway and MAC
  // are read from it after the call.
  r.serverAddress = HostOrderAddress(server);
  if (const DWORD e = GetProxyMAC(&r); e != 0) return e;
  Printf("Proxy %s (gateway %s) MAC %02x:%02x:%02x:%02x:%02x:%02x\r\n", DottedHostOrder(r.serverAddress).c_str(),
         DottedHostOrder(r.gatewayAddress).c_str(), r.mac[0], r.mac[1], r.mac[2], r.mac[3], r.mac[4], r.mac[5]);
  return 0;
}

// Options: one bit set or cleared, nothing sent when it is already so.
DWORD Bit(const DrvStateRecord& s, std::uint32_t bit, bool set) {
  // SetOptions takes the whole option word, so the other bits are carried over from the state Run
  // queried. Clearing 0x2000 in 0x2040 sends 0x40; clearing it in 0x40 sends nothing and counts as
  // success.
  if (((s.options & bit) != 0) == set) return 0;
  return SetOptions(set ? s.options | bit : s.options & ~bit);
}

// Replaces the three bits under 0xE and keeps the rest: options 0x4E with bits 0x6 give 0x46.
// Unlike Bit, it sends the word even when nothing changes.
DWORD TestBits(const DrvStateRecord& s, std::uint32_t bits) { return SetOptions((s.options & ~0xEu) | bits); }

DWORD ProxyUser(const SKeyChoice& keys, const std::string& id, std::uint32_t salt) {
  std::vector<std::uint8_t> key;
  if (const DWORD e = keys.Key(salt, key); e != 0) return e;
  const DrvProxyUserRecord head{Number(id), static_cast<std::uint16_t>(key.size())};
  return ProxyAddUser(&head, key.data(), static_cast<DWORD>(key.size()));
}

// Words are the algorithm, the address and the path. An algorithm other than CRC32 returns
// kUsageShown, which makes Run print the usage; a port given with the address is not used.
DWORD Hash(bool add, const std::vector<std::string>& w) {
  if (!SameWord(w[1], "CRC32")) return kUsageShown;
  const SEndpoint to = Endpoint(w[2], false);
  // The path in the ANSI code page, as the driver hashes names.
  const std::wstring wide = Wide(w[3]);
  // The first call only measures. Length -1 means up to the terminator and counts it, so "ab"
  // needs 3 bytes, and the second call fills exactly that many.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<std::size_t>(std::max(n, 1)), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), n, nullptr, nullptr);
  return add ? ProxyAddHash32(ansi.c_str(), to.address) : ProxyRemHash32(ansi.c_str(), to.address);
}

DWORD Accelerator(bool add, const std::vector<std::string>& w) {
  DrvAcceleratorRecord r{};
  r.userId = Number(w[1]);
  r.protocol = Protocol(w[2]);
  AddressAndPort(w[3], r.destinationAddress, r.destinationPort);
  return add ? ProxyAddAccelerator(&r) : ProxyRemAccelerator(&r);
}

// The caller gives one endpoint and a port; the user is "any" and the destination becomes "any:"
// plus the port, so port "any" yields "any:any". A removal builds its record the same way as an
// add.
DWORD VRule(bool add, const std::string& protocol, const std::string& from, const std::string& port,
            std::uint32_t flags) {
  DrvRuleRecord r = RuleRecord("any", protocol, from, "any:" + port, flags);
  return add ? ProxyAddRule(&r) : ProxyDelRule(&r);
}

DWORD PRule(bool add, const std::vector<std::string>& w, std::uint32_t flags, std::optional<std::uint8_t> owner) {
  DrvRuleRecord r = RuleRecord(w[1], w[2], w[3], w[4], flags);
  // The owner matters only for a removal; an add leaves the field at zero even when the word was
  // given.
  if (!add && owner) r.owner = *owner;
  return add ? ProxyAddRule(&r) : ProxyDelRule(&r);
}

// One form of a command. The same name may stand in several entries, told apart by word count and
// driver kind: "A" with four words adds a user on a client, a hash on a proxy and a rule on a
// ViZuruda driver.
struct SCommand {
  // Counts the command word too, so the arguments are w[1] to w[words - 1], and run may index them
  // without a test of its own.
  std::size_t words;
  // Either aliases or opposites such as "AddRule" and "RemRule"; for opposites, run looks at w[0]
  // again to see which was meant.
  std::vector<const char*> names;
  const char* kinds;  // "CPV": the driver kinds it is for
  std::function<DWORD(const std::vector<std::string>&, const DrvStateRecord&)> run;
};

// Builds the table anew on each call. Some entries hold a reference to keys, so the table must not
// outlive it. Run takes the first entry that fits, so a new entry must not share its word count,
// kind and name with an earlier one.
std::vector<SCommand> Commands(const SKeyChoice& keys) {
  using W = const std::vector<std::string>&;
  using S = const DrvStateRecord&;
  const auto is = [](W w, const char* a) { return SameWord(w[0], a); };
  std::vector<SCommand> c = {
      {1, {"FirewallDisable"}, "CPV", [](W, S) { return FirewallControl(358); }},
      {1, {"FirewallEnable"}, "CPV", [](W, S) { return FirewallControl(359); }},
      {1, {"I", "Info"}, "CPV", [](W, S s) { return Info(s, 0x001); }},
      {1, {"CST", "ClearSessionTable"}, "CPV", [](W, S) { return ClearSessionTable(); }},
      {1, {"e", "Registry"}, "CPV", [](W, S) { return ReadRegistry(); }},
      {1, {"F", "Flush"}, "CPV", [](W, S) { return FlushLog(); }},
      {1, {"Zare1"}, "CPV", [](W, S s) { return TestBits(s, 0); }},
      {1, {"Test2"}, "CPV", [](W, S s) { return TestBits(s, 0x6); }},
      {1, {"TestOff"}, "CPV", [](W, S s) { return TestBits(s, 0xE); }},
      {1, {"ws_enable", "ws_disable"}, "CPV", [is](W w, S s) { return Bit(s, 0x40000000u, is(w, "ws_enable")); }},
      {1, {"CU", "ClearUserTable"}, "C", [](W, S) { return ClientClearUserTable(); }},
      {1, {"OldPIDDetector", "NewPIDDetector"}, "C", [is](W w, S s) { return Bit(s, 0x80000, is(w, "OldPIDDetector")); }},
      {1, {"CR", "ClearRuleTable"}, "P", [](W, S) { return ProxyClearRuleTable(); }},
      {1, {"CU", "ClearUserTable"}, "P", [](W, S) { return ProxyClearUserTable(); }},
      {1, {"CH", "ClearHashTable"}, "P", [](W, S) { return ProxyClearHashTable(); }},
      {1, {"CA", "ClearAcceleratorTable"}, "P", [](W, S) { return ProxyClearAcceleratorTable(); }},
      {1, {"TCPUnsignedAllow", "TCPUnsignedDeny"}, "P", [is](W w, S s) { return Bit(s, 0x2000, is(w, "TCPUnsignedAllow")); }},
      {1, {"UDPUnsignedAllow", "UDPUnsignedDeny"}, "P", [is](W w, S s) { return Bit(s, 0x20000, is(w, "UDPUnsignedAllow")); }},
      {1, {"ICMPReplyAllow", "ICMPReplyDeny"}, "P", [is](W w, S s) { return Bit(s, 0x40000, is(w, "ICMPReplyAllow")); }},
      {1, {"UDPDenyEvent", "UDPNoDenyEvent"}, "P", [is](W w, S s) { return Bit(s, 0x200000, is(w, "UDPDenyEvent")); }},
      {1, {"UDPAcceptEvent", "UDPNoAcceptEvent"}, "P", [is](W w, S s) { return Bit(s, 0x100000, is(w, "UDPAcceptEvent")); }},
      {1, {"ICMPDenyEvent", "ICMPNoDenyEvent"}, "P", [is](W w, S s) { return Bit(s, 0x800000, is(w, "ICMPDenyEvent")); }},
      {1, {"ICMPAcceptEvent", "ICMPNoAcceptEvent"}, "P", [is](W w, S s) { return Bit(s, 0x400000, is(w, "ICMPAcceptEvent")); }},
      {1, {"UnprotectedAllow", "UnprotectedDeny"}, "P", [is](W w, S s) { return Bit(s, 0x800, is(w, "UnprotectedAllow")); }},
      {1, {"DropICMPRedirect", "AllowICMPRedirect"}, "P", [is](W w, S s) { return Bit(s, 0x40, is(w, "DropICMPRedirect")); }},
      {1, {"CR", "ClearRuleTable"}, "V", [](W, S) { return ViZurudaClearRuleTable(); }},
      {2, {"I", "Info"}, "CPV", [](W w, S s) { return Info(s, Number(w[1])); }},
      {2, {"D", "Debug"}, "CPV", [](W w, S) { return SetLogLevel(Number(w[1])); }},
      {2, {"GenEvent"}, "C", [](W w, S) { return GenEvent(w[1], 0, 0, 0); }},
      {2, {"CU", "ClearUserTable"}, "C", [](W w, S) { return ClientClearUserTable2(HostOrderAddress(w[1])); }},
      {2, {"mac"}, "C", [](W w, S) { return ShowMac(w[1]); }},
      {2, {"A", "AddProxyUser"}, "P", [&keys](W w, S) { return ProxyUser(keys, w[1], 0); }},
      {2, {"R", "RemProxyUser"}, "P",
       [](W w, S) { return Number(w[1]) == 0 ? ClientClearUserTable() : ProxyDelUser(Number(w[1])); }},
      {3, {"GenEvent"}, "C", [](W w, S) { return GenEvent(w[2], Number(w[1]), 0, 0); }},
      {3, {"R", "RemUser"}, "C",
       [](W w, S) {
         DrvUserRecord r;
         // A removal names no user ID or process, so it passes "any" and kNoProcess; no session
         // key is needed.
         if (const DWORD e = UserRecord(w[1], "any", w[2], pktlink::kNoProcess, r); e != 0) return e;
         return ClientDelUser(&r);
       }},
      {3, {"mac"}, "C", [](W w, S) { return Mac(w[1], "", w[2]); }},
      {3, {"A", "AddProxyUser"}, "P", [&keys](W w, S) { return ProxyUser(keys, w[1], Number(w[2])); }},
      {3, {"A", "AddRule", "R", "RemRule"}, "V",
       [is](W w, S) { return VRule(is(w, "A") || is(w, "AddRule"), w[1], w[2], "any", 0); }},
      {4, {"A", "AddUser"}, "C", [&keys](W w, S) { return AddUser(keys, w, pktlink::kNoProcess, 0); }},
      {4, {"mac"}, "C", [](W w, S) { return Mac(w[1], w[2], w[3]); }},
      {4, {"GenEvent"}, "PV",
       [](W w, S) {
         std::uint32_t address;
         std::uint16_t port;
         AddressAndPort(w[1], address, port);
         return GenEvent(w[3], Number(w[2]), address, port);
       }},
      {4, {"A", "AddHash", "R", "RemHash"}, "P", [is](W w, S) { return Hash(is(w, "A") || is(w, "AddHash"), w); }},
      {4, {"AA", "AddAccelerator", "RA", "RemAccelerator"}, "P",
       [is](W w, S) { return Accelerator(is(w, "AA") || is(w, "AddAccelerator"), w); }},
      {4, {"A", "AddRule", "R", "RemRule"}, "V",
       [is](W w, S) { return VRule(is(w, "A") || is(w, "AddRule"), w[1], w[2], w[3], 0); }},
      {5, {"A", "AddUser"}, "C", [&keys](W w, S) { return AddUser(keys, w, Number(w[4]), 0); }},
      {5, {"AS", "AddUserWithSalt"}, "C",
       [&keys](W w, S) { return AddUser(keys, w, pktlink::kNoProcess, Number(w[4])); }},
      {5, {"A", "AddRule", "R", "RemRule"}, "P",
       [is](W w, S) { return PRule(is(w, "A") || is(w, "AddRule"), w, 0, std::nullopt); }},
      {5, {"A", "AddRule", "R", "RemRule"}, "V",
       [is](W w, S) { return VRule(is(w, "A") || is(w, "AddRule"), w[1], w[2], w[3], Number(w[4])); }},
      {6, {"A", "AddRule", "R", "RemRule"}, "P",
       [is](W w, S) { return PRule(is(w, "A") || is(w, "AddRule"), w, Number(w[5]), std::nullopt); }},
      {7, {"A", "AddRule", "R", "RemRule"}, "P",
       [is](W w, S) {
         return PRule(is(w, "A") || is(w, "AddRule"), w, Number(w[5]), static_cast<std::uint8_t>(Number(w[6])));
       }},
  };
  return c;
}

// Sets handled to true up front and to false only at the end, so each return inside a branch,
// errors included, tells the caller that the command was recognised.
DWORD MachineIdentifiers(const std::vector<std::string>& w, bool& handled) {
  handled = true;
  if (w.size() == 1 && SameWord(w[0], "BIOSuuid")) {
    BYTE u[16];
    const DWORD e = AgentGetSMBIOSuuid(u);
    // 1168 is ERROR_NOT_FOUND; it gets its own message here, and the code still goes back to the
    // caller as a failure.
    if (e == 1168) {
      Print("Not a Virtual Machine\r\n");
      return e;
    }
    if (e != 0) {
      Printf("Error %u\r\n", e);
      return e;
    }
    // The first three fields are stored with the low byte first: bytes 78 56 34 12 print as
    // 12345678. The cast keeps the shift of the top byte out of the sign bit. The brackets then
    // show all 16 bytes as stored.
    const std::uint32_t d1 = u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
    Printf("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x (%02x %02x %02x %02x %02x %02x %02x %02x-%02x %02x %02x "
           "%02x %02x %02x %02x %02x)\r\n",
           d1, u[4] | (u[5] << 8), u[6] | (u[7] << 8), u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15], u[0], u[1],
           u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return 0;
  }
  if ((w.size() == 1 || w.size() == 2) && SameWord(w[0], "VolumeSN")) {
    std::string path = w.size() == 2 ? w[1] : "";
    // No path, or an empty one, means the current directory; one that does not fit into 261 bytes
    // with its terminator ends in ERROR_FILENAME_EXCED_RANGE.
    if (path.empty()) {
      char here[261] = {};
      if (::getcwd(here, sizeof here) == nullptr) return ERROR_FILENAME_EXCED_RANGE;
      path = here;
    }
    WCHAR* relative = nullptr;
    DWORD disk = 0;
    ULONGLONG serial = 0, offset = 0, length = 0;
    const DWORD e = AgentGetVolumeSNFromPath(Wide(path).c_str(), &relative, &disk, &serial, &offset, &length);
    if (e != 0) {
      Printf("Error %u\r\n", e);
      return e;
    }
    const std::string rel = relative != nullptr ? Utf8(relative) : "";
    // The string belongs to the caller and comes from the process heap; it is freed only after its
    // UTF-8 copy was made.
    if (relative != nullptr) HeapFree(GetProcessHeap(), 0, relative);
    // Byte i of the serial, 0 being the lowest. The output puts the low half first:
    // 0x1122334455667788 prints as "5566-7788-1122-3344".
    const auto b = [&](int i) { return static_cast<unsigned>((serial >> (8 * i)) & 0xFF); };
    Printf("Disk 0x%08x; Volume \"%02X%02X-%02X%02X-%02X%02X-%02X%02X\" (0x%llX); Relative path \"%s\"\r\n", disk, b(3),
           b(2), b(1), b(0), b(7), b(6), b(5), b(4), static_cast<unsigned long long>(serial), rel.c_str());
    Printf("Partition: Offset =0x%llx, size =0x%llx bytes\r\n", static_cast<unsigned long long>(offset),
           static_cast<unsigned long long>(length));
    return 0;
  }
  if (w.size() == 1 && SameWord(w[0], "MBR")) {
    BYTE* sectors = nullptr;
    DWORD* ids = nullptr;
    DWORD count = 0;
    const DWORD e = AgentGetMBR(&sectors, &ids, &count);
    if (e != 0) {
      Printf("Error %u\r\n", e);
      return e;
    }
    Printf("%u MBR(s) found\r\n", count);
    for (DWORD i = 0; i < count; ++i) Printf("0x%08x ", ids[i]);
    // Both arrays are the caller's to free, so this waits until the identifiers have been printed.
    if (sectors != nullptr) HeapFree(GetProcessHeap(), 0, sectors);
    if (ids != nullptr) HeapFree(GetProcessHeap(), 0, ids);
    return 0;
  }
  handled = false;
  return 0;
}

// The command without the driver, when the words name one; `handled` says so.
DWORD WithoutDriver(const std::vector<std::string>& w, bool& handled) {
  // Holds for the matches below; if none fits, MachineIdentifiers has the last word and clears it.
  // Word count and name must both match.
  handled = true;
  if (w.size() == 1 && (SameWord(w[0], "V") || SameWord(w[0], "NetworkValid"))) {
    Print(IsNetworkValid() ? "YES\n\r" : "NO\n\r");
    return 0;
  }
  if (w.size() == 1 && SameWord(w[0], "StartupEvent")) return StartupEvent();
  if (w.size() == 1 && SameWord(w[0], "EventEvent")) return EventEvent();
  if (w.size() == 2 && SameWord(w[0], "NicTeamingCheck")) {
    BOOL teamed = FALSE;
    const DWORD e = IsAdapterInNicTeamingMode(Wide(w[1]).c_str(), &teamed);
    // The answer is printed only on success; after an error, teamed says nothing about the
    // adapter.
    if (e == 0) Print(teamed ? "YES\r\n" : "NO\r\n");
    return e;
  }
  return MachineIdentifiers(w, handled);
}

std::string KindName(std::uint8_t kind) {
  switch (kind) {
    case 'C': return "client";
    case 'P': return "proxy";
    case 'V': return "ViZuruda";
    default: return "unknown ('" + std::string(1, static_cast<char>(kind)) + "')";
  }
}

}  // namespace

int ExitStatus(DWORD code) {
  if (code == 0) return 0;
  // An exit status has eight bits, so only the low byte survives: 1168 becomes 144. A code such as
  // 256 would come out as 0 and look like success, hence the 1.
  const int status = static_cast<int>(code & 0xFF);
  return status != 0 ? status : 1;
}

DWORD Run(std::vector<std::string> words) {
  SKeyChoice keys;
  // Comes first because it removes the key options from words; everything after it expects the
  // command in words[0].
  if (const DWORD e = TakeKeyOptions(words, keys); e != 0) return e == kUsageShown ? Usage() : ErrorPrint(e);
  if (words.empty()) return Usage();
  bool handled = false;
  DWORD result = WithoutDriver(words, handled);
  if (handled) return result == 0 ? 0 : ErrorPrint(result);
  // A word that is no command of any driver is named at once, with the usage,
  // before the driver is asked anything.
  bool known = false;
  // Only the name is compared here, not the word count or the kind. A known command with the wrong
  // number of words therefore passes and is sorted out after the query.
  for (const SCommand& c : Commands(keys)) {
    known = known || std::any_of(c.names.begin(), c.names.end(), [&](const char* n) { return SameWord(words[0], n); });
  }
  if (!known) {
    Warn("drvctl: unknown command or option '" + words[0] + "'\n");
    return Usage();
  }

  DrvStateRecord state{};
  // The kind in this record selects the entries below, and its options are the base on which Bit
  // and TestBits build the new word.
  if (const DWORD e = Query(&state); e != 0) {
    // A z0 error is translated for the message only; the return value below keeps the code as
    // Query gave it.
    Print("Can NOT communicate with driver! " + SystemText(Isz0Error(e) ? z0ErrorToWin32Error(e) : e) + "\r\n");
    // What is missing, on standard error: nobody serves the control device.
    if (e == ERROR_FILE_NOT_FOUND) {
      Warn("drvctl: the driver's control device \\\\.\\KelvoNdisDriver is not served: is the driver's host "
           "(KelvoNdisDriver) running on this machine root?\n");
    }
    return ErrorPrint(e);
  }
  // More words than any command takes: a mistake, not a success.
  if (words.size() > 7) return Usage();
  for (const SCommand& c : Commands(keys)) {
    if (c.words != words.size() || std::strchr(c.kinds, static_cast<char>(state.kind)) == nullptr) continue;
    const bool named = std::any_of(c.names.begin(), c.names.end(), [&](const char* n) { return SameWord(words[0], n); });
    if (!named) continue;
    result = c.run(words, state);
    // A command may still find its words malformed, as Hash does; that has to become the usage and
    // not an error text for 2989.
    if (result == kUsageShown) return Usage();
    return result == 0 ? 0 : ErrorPrint(result);
  }
  // A command of another kind of driver: say which kind it needs rather than
  // print the whole usage.
  std::string kinds;
  // Gathers the kinds of all entries with this name and word count, each letter once. "CU" alone
  // on a ViZuruda driver gives "CP".
  for (const SCommand& c : Commands(keys)) {
    if (c.words != words.size()) continue;
    if (!std::any_of(c.names.begin(), c.names.end(), [&](const char* n) { return SameWord(words[0], n); })) continue;
    for (const char* k = c.kinds; *k != '\0'; ++k) {
      if (kinds.find(*k) == std::string::npos) kinds += *k;
    }
  }
  if (!kinds.empty()) {
    std::string needed;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // A comma stands between names except before the last, which gets " or ": "CP" reads "client
      // or proxy".
      if (i > 0) needed += i + 1 == kinds.size() ? " or " : ", ";
      needed += KindName(static_cast<std::uint8_t>(kinds[i]));
    }
    Print("The command " + words[0] + " is for the " + needed + " driver; this driver is the " +
          KindName(state.kind) + " driver.\r\n");
    return ErrorPrint(ERROR_NOT_SUPPORTED);
  }
  // Reached when the name is known but no kind of driver takes it with this many words, as with
  // "mac" alone.
  return Usage();
}

}  // namespace drvctl
