// "Info": the driver's state line, statistics and tables; the event waits.
#include <ctime>
#include <cstring>
#include <vector>

#include "drvctl/output.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/memory/heap.h"
#include "platform/security/accounts.h"

namespace drvctl {
namespace {

// Prints a text report on the loaded driver and runs two waits on named events. The report starts
// from a state record the caller has already fetched: its kind letter decides which tables exist
// and how their lines look, and the bits of the level argument decide which of them are shown.
// Tables are read through one shared template that prints, frees and counts, while events take
// their own path because their records vary in length. Small formatting helpers turn raw numbers
// into words and fall back to the plain number when they know no word. The two waits use neither
// the state record nor the level.
constexpr DWORD kStatistics = 0x001;
constexpr DWORD kRules = 0x010;
constexpr DWORD kUsers = 0x020;
constexpr DWORD kEvents = 0x100;
// Only has an effect together with kEvents: a level of 0x300 queries the events and prints none of
// them, while 0x200 alone does nothing.
constexpr DWORD kEventsQuiet = 0x200;
constexpr DWORD kSessions = 0x400;

const char kRuler[] = "\r\n--------------------------";

// Frees a process-heap block at scope exit, so that early returns need no cleanup of their own. It
// holds a copy of the pointer, so it has to be built after the call that fills that pointer in;
// built earlier it would keep null and free nothing.
struct HeapFree_ {
  void* p;
  ~HeapFree_() {
    if (p != nullptr) HeapFree(GetProcessHeap(), 0, p);
  }
};

// TCP is 6 and UDP is 17. Only for these does a zero port mean any port; for ICMP, protocol 1, a
// zero is printed as "0".
bool Ports(std::uint8_t protocol) { return protocol == 6 || protocol == 17; }

std::string Address(std::uint32_t a) { return a == 0 || a == 0x0100007Fu ? "ANY_IP_ADDRESS" : Dotted(a); }

std::string Port(std::uint8_t protocol, std::uint16_t port) {
  return Ports(protocol) && port == 0 ? "ANY_PORT" : Format("%u", port);
}

// The port arrives as finished text so that a caller can pass a range as well as a single number.
// A mask of all ones covers one exact address and is shown as NO_MASK.
std::string EndpointText(std::uint32_t address, std::uint32_t mask, std::string port) {
  return Format("%s:%s (mask %s)", Address(address).c_str(), port.c_str(),
                mask == 0xFFFFFFFFu ? "NO_MASK" : Dotted(mask).c_str());
}

std::string Verdict(std::uint32_t v) {
  // The position in the array is the verdict value, so entries must not be reordered. Value 6 has
  // no name and prints as "6", as does any value past the end, such as 12.
  static const char* const names[] = {"INVALID",    "ALLOW",       "DENY",    "DENY_BY_PROTECT", "DENY_BY_DIR_PROTECT",
                                      "RULE_ADDED", nullptr,       "DEFAULT_DROP", "DROP_AH",   "CLOSED_BY_ADMIN"};
  return v < std::size(names) && names[v] != nullptr ? names[v] : Format("%u", v);
}

std::string Session(std::uint32_t s) { return s == 0x0BADC0DEu ? "N/A" : Format("%u", s); }

std::string Direction(std::uint8_t d) {
  switch (d) {
    case 0: return "unknown";
    case 1: return "upload";
    case 2: return "download";
  }
  return Format("%u", d);
}

std::string SessionFlags(std::uint32_t f) {
  // The order here is the print order, not the bit order. Each name carries its own trailing
  // space, so 0x9000 gives "[Est Signed ]" and 0 gives "[NotSigned ]".
  const std::pair<std::uint32_t, const char*> named[] = {
      {0x8000, "Est "}, {0x80, "RST "},     {0x100, "FIN "},   {0x2, "Redir "}, {0x1, "LUMETH "}, {0x10000, "NAT "},
      {0x2000, "Allowed "}, {0x4000, "UnProt "}, {0x4, "902 "}, {0x8, "902rep "}, {0x10, "902res "}, {0x20000, "Acc "}};
  std::string text = "[";
  for (const auto& [bit, name] : named) {
    if ((f & bit) != 0) text += name;
  }
  text += (f & 0x1000) != 0 ? "Signed " : "NotSigned ";
  if ((f & 0x40000) != 0) text += "Pers";
  return text + "]";
}

// Bits 1 to 3 are read as one field and the rest is ignored: 0x2006 leaves 0x6 and gives "2",
// while 0x2 matches no case and gives "(0x2)".
std::string TestLabel(std::uint32_t options) {
  switch (options & 0xE) {
    case 0x0: return "1";
    case 0x6: return "2";
    case 0xE: return "Off";
  }
  return Format("(0x%X)", options & 0xE);
}

void Header(const DrvStateRecord& s) {
  const char* kind = s.kind == 'C' ? "Client" : s.kind == 'P' ? "Proxy" : s.kind == 'V' ? "vCenter" : "Unknown";
  std::string options;
  if ((s.options & 0x2000) != 0) options += " TCP";
  if ((s.options & 0x20000) != 0) options += " UDP";
  if ((s.options & 0x40000) != 0) options += " ICMP";
  options += " Test" + TestLabel(s.options);
  // The start time is a FILETIME in UTC.
  const std::time_t seconds = static_cast<std::time_t>(s.startTime / 10000000ull) - 11644473600LL;
  // FILETIME counts 100-nanosecond steps from 1601, so dividing by ten million gives seconds, and
  // 11644473600 is the number of seconds from 1601 to 1970. A start time of 116444736000000000
  // therefore becomes 0, printed as 01/01/1970 00:00:00. The tm month counts from 0 and its year
  // from 1900, hence the additions below.
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  Printf("KelvoNdisDriver driver (on %s) %u.%u.%u.%u, LogLevel: 0x%X, Options: 0x%X%s, started on %02u/%02u/%04u "
         "%02u:%02u:%02u\r\n",
         kind, s.version[0], s.version[1], s.version[2], s.version[3], s.logMask, s.options, options.c_str(),
         static_cast<unsigned>(utc.tm_mday), static_cast<unsigned>(utc.tm_mon + 1),
         static_cast<unsigned>(utc.tm_year + 1900), static_cast<unsigned>(utc.tm_hour),
         static_cast<unsigned>(utc.tm_min), static_cast<unsigned>(utc.tm_sec));
}

void Statistics(const DrvStateRecord& s) {
  // The client driver's seventh counter counts packets with an AH version it
  // does not support, and is labelled so.
  static const char* const client[] = {" Total packets: %lu", "Signed packets: %lu", "Signing errors: %lu",
                                       "         Reply: %lu", "  TCP FIN flag: %lu", "  TCP SYN flag: %lu",
                                       "Bad AH version: %lu", "       Special: %lu"};
  static const char* const proxy[] = {"    ACCEPTED our AH: %lu", "ACCEPTED foreign AH: %lu", "       SENT packets: %lu",
                                      "   RECEIVED packets: %lu", "     DROPPED our AH: %lu", " DROPPED foreign AH: %lu",
                                      " Bad digest version: %lu", "      Hash problems: %lu"};
  static const char* const vcenter[] = {"      Total packets: %lu", "    Dropped packets: %lu", "       SENT packets: %lu",
                                        "   RECEIVED packets: %lu", "       Incoming UDP: %lu", "       Incoming TCP: %lu",
                                        " Drop by default IP: %lu", "Drop by default MAC: %lu"};
  // An unknown kind falls back to the client labels. The loop below indexes up to 7, so each label
  // table needs eight entries, in the order of the counters.
  const char* const* labels = s.kind == 'P' ? proxy : s.kind == 'V' ? vcenter : client;
  Print(std::string("\r\nStatistics:") + kRuler + "\r\n");
  for (int i = 0; i < 8; ++i) {
    // The label is itself the format string and must hold exactly one %lu. The inner cast keeps
    // the low 32 bits, so 0x100000002 would print as 2; the outer one gives the argument the width
    // that %lu expects.
    Printf(labels[i], static_cast<unsigned long>(static_cast<std::uint32_t>(s.counters[i])));
    Print("\r\n");
  }
}

// A table read: on failure its error text with the system's message; on
// success the title, the lines and the count.
template <typename T>
DWORD Table(const char* errorText, const char* title, DWORD (*read)(T**, DWORD*),
            const std::function<std::string(const T&)>& line) {
  T* entries = nullptr;
  DWORD count = 0;
  const DWORD result = read(&entries, &count);
  // Taken before the result is looked at, so a block handed back along with an error is freed too.
  HeapFree_ owner{entries};
  if (result != 0) {
    // The code is translated only for the message; the caller gets the untranslated result.
    Print(errorText + SystemText(z0ErrorToWin32Error(result)) + "\r\n");
    return result;
  }
  Print(std::string("\r\n") + title + kRuler + "\r\n");
  for (DWORD i = 0; i < count; ++i) Print(line(entries[i]) + "\r\n");
  Printf("%u records\r\n\r\n", count);
  return 0;
}

std::string SidText(const std::uint8_t* sid) {
  // GetLengthSid is only meaningful for a valid SID, so this check has to come before the loop.
  // The bytes are then dumped in storage order: S-1-5-18 gives "SID: 01 01 00 00 00 00 00 05 12 00
  // 00 00".
  if (!IsValidSid(const_cast<std::uint8_t*>(sid))) return "invalid SID";
  std::string text = "SID:";
  for (DWORD i = 0; i < GetLengthSid(const_cast<std::uint8_t*>(sid)); ++i) text += Format(" %02x", sid[i]);
  return text;
}

std::string AuthorizedLine(const DrvUserRecord& u) {
  wchar_t name[128], domain[128];
  // In and out values counted in characters: the lookup reads them as buffer sizes and overwrites
  // them, so they must be set afresh for each call.
  DWORD nameSize = 128, domainSize = 128;
  SID_NAME_USE use;
  const std::string proxy = DottedHostOrder(u.serverAddress);
  if (LookupAccountSidW(nullptr, const_cast<std::uint8_t*>(u.sid), name, &nameSize, domain, &domainSize, &use)) {
    // The process ID is in hexadecimal here, whereas session and event lines print it in decimal.
    // The temporaries behind the c_str() calls live until the whole return expression is done.
    return Format("UserID: %u proxy %s pid %x (session %u); %s\\%s, %u:%08x; %s", u.userId, proxy.c_str(),
                  u.processId, u.terminalSessionId, Utf8(domain).c_str(), Utf8(name).c_str(), u.keyLength,
                  u.keyFingerprint, SidText(u.sid).c_str());
  }
  return Format("UserID: %u proxy %s pid %x (session %u); ?\\? - error %u, %u:%08x", u.userId, proxy.c_str(),
                u.processId, u.terminalSessionId, GetLastError(), u.keyLength, u.keyFingerprint);
}

std::string SessionLine(std::uint8_t kind, const DrvSessionRecord& s) {
  const std::string common = Format(
      "Protocol: %s; %s:%s -> %s:%s Times: %u/%u Flags: %s", ProtocolText(s.protocol).c_str(),
      Dotted(s.sourceAddress).c_str(), Port(s.protocol, s.sourcePort).c_str(), Dotted(s.destinationAddress).c_str(),
      Port(s.protocol, s.destinationPort).c_str(), s.idleSeconds, s.secondsLeft, SessionFlags(s.flags).c_str());
  if (kind == 'V') return common;
  if (kind == 'C') return Format("UserID: %s; %s", UserIdText(s.userId).c_str(), common.c_str());
  // Reached for the proxy and for any kind other than 'V' and 'C'. A zero NAT address or port
  // means that part was not translated, and each is tested separately.
  return Format("UserID: %s (PID:%u); %s NAT: %s,%s", UserIdText(s.userId).c_str(), s.processId, common.c_str(),
                s.natAddress == 0 ? "no" : Dotted(s.natAddress).c_str(),
                s.natPort == 0 ? "orig" : Format("%u", s.natPort).c_str());
}

// The text pointer addresses the bytes right after the record and is read only when textLength is
// not zero. Kind 'V' returns before looking at it, so its lines never show attached text.
std::string EventLine(std::uint8_t kind, const DrvEventRecord& e, const std::uint8_t* text) {
  const auto end = [&](std::uint32_t a, std::uint16_t p) { return Address(a) + ":" + Port(e.protocol, p); };
  const std::string source = end(e.sourceAddress, e.sourcePort);
  const std::string destination = end(e.destinationAddress, e.destinationPort);
  const std::string isSigned = e.isSigned != 0 ? "(signed)" : "(not signed)";
  if (kind == 'V') {
    return Format("%s %s -> %s %s (rule %s)", ProtocolText(e.protocol).c_str(), source.c_str(), destination.c_str(),
                  Verdict(e.verdict).c_str(), OwnerText(e.owner).c_str());
  }
  if (kind == 'C' && e.textLength != 0) {
    // textLength counts bytes while the text is UTF-16, so 8 bytes make 4 units and an odd last
    // byte is dropped. Going through char16_t keeps this right where wchar_t is wider than two
    // bytes, and memcpy copes with a source that isn't aligned.
    std::u16string units(e.textLength / 2, u'\0');
    std::memcpy(units.data(), text, units.size() * 2);
    std::wstring wide(units.begin(), units.end());
    while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
    return Utf8(wide);
  }
  if (kind == 'P' && e.textLength != 0) {
    std::string file(reinterpret_cast<const char*>(text), e.textLength);
    // Cuts at the first NUL. Without one, find returns npos and substr keeps the whole text.
    file = file.substr(0, file.find('\0'));
    // For a file transfer the protocol field holds the direction, which is why it goes to
    // Direction and not to ProtocolText.
    return Format("File transfer (%s). UserID: %s (PID:%u in session %s); %s -> %s %s %s  (rule %s) File: %s",
                  Direction(e.protocol).c_str(), UserIdText(e.userId).c_str(), e.processId,
                  Session(e.sessionId).c_str(), source.c_str(), destination.c_str(), isSigned.c_str(),
                  Verdict(e.verdict).c_str(), OwnerText(e.owner).c_str(), file.c_str());
  }
  const std::string head = Format("UserID: %s (PID:%u in session %s); %s %s -> %s %s %s", UserIdText(e.userId).c_str(),
                                  e.processId, Session(e.sessionId).c_str(), ProtocolText(e.protocol).c_str(),
                                  source.c_str(), destination.c_str(), isSigned.c_str(), Verdict(e.verdict).c_str());
  return kind == 'P' ? head + Format(" (rule %s)", OwnerText(e.owner).c_str()) : head;
}

DWORD Events(std::uint8_t kind, DWORD level) {
  BYTE* events = nullptr;
  DWORD count = 0;
  const DWORD result = ProxyQueryBuffer(&events, &count);
  HeapFree_ owner{events};
  if (result != 0) {
    Print("ProxyQueryBuffer() error! " + SystemText(z0ErrorToWin32Error(result)) + "\r\n");
    return result;
  }
  // Checked after the query, so the quiet form still reads the buffer and still reports a failure.
  if ((level & kEventsQuiet) != 0) return 0;
  Print(std::string(kind == 'C' ? "\r\nMessage events:" : "\r\nFirewall events:") + kRuler + "\r\n");
  std::size_t at = 0;
  for (DWORD i = 0; i < count; ++i) {
    DrvEventRecord e;
    // Copied out because a preceding text of odd length leaves the next record at an unaligned
    // address.
    std::memcpy(&e, events + at, sizeof e);
    Print(EventLine(kind, e, events + at + sizeof e) + "\r\n");
    // Records are packed with their text between them, so the step differs each time: a record
    // with 10 bytes of text moves on by sizeof e + 10. The text must be stepped over even when
    // EventLine didn't use it.
    at += sizeof e + e.textLength;
  }
  Printf("%u records\r\n\r\n", count);
  return 0;
}

}  // namespace

// Prints the header whatever the level, then the parts the level asks for. Bits that don't apply
// to a kind are silently ignored, such as kRules for 'C' or kUsers for 'V', and an unknown kind
// gets no tables at all. Returns 0 or the first failure.
DWORD Info(const DrvStateRecord& s, DWORD level) {
  Header(s);
  if ((level & kStatistics) != 0) Statistics(s);
  if ((s.kind == 'C' || s.kind == 'P') && (s.options & 0x10000000u) != 0) Print("\r\n!!! Invalid registry values !!!\r\n");
  // The first table that fails fails the command; the others are still shown.
  DWORD first = 0;
  const auto keep = [&](DWORD r) {
    // Zero results never overwrite anything: results of 0, 5, 0 and 7 leave 5.
    if (first == 0) first = r;
  };
  const auto rules = [&](bool proxy) {
    keep(Table<DrvRuleRecord>("ProxyQuery() error! ", "Firewall table:", ProxyQuery, [proxy](const DrvRuleRecord& r) {
      // These two bits say whether the minimum and maximum port fields apply in place of the
      // single port. Each end is decided separately, so a rule can run from "[1024-2048]" to
      // ANY_PORT.
      const bool srcRange = (r.flags & 0x10000) != 0, dstRange = (r.flags & 0x20000) != 0;
      const std::string source = EndpointText(
          r.sourceAddress, r.sourceMask,
          srcRange ? Format("[%u-%u]", r.sourcePortMin, r.sourcePortMax) : Port(r.protocol, r.sourcePort));
      const std::string destination = EndpointText(r.destinationAddress, r.destinationMask,
                                                   dstRange ? Format("[%u-%u]", r.destinationPortMin,
                                                                     r.destinationPortMax)
                                                            : Port(r.protocol, r.destinationPort));
      if (proxy) {
        return Format("UserID: %s (%s); Protocol: %s; %s -> %s Flags:0x%x", UserIdText(r.userId).c_str(),
                      OwnerText(r.owner).c_str(), ProtocolText(r.protocol).c_str(), source.c_str(),
                      destination.c_str(), r.flags);
      }
      return Format("Owner: %s; Protocol: %s; %s -> %s Flags:0x%x", OwnerText(r.owner).c_str(),
                    ProtocolText(r.protocol).c_str(), source.c_str(), destination.c_str(), r.flags);
    }));
  };
  const auto sessions = [&] {
    keep(Table<DrvSessionRecord>("ProxyQuery() error! ", "Session table:", ProxyQuerySessions,
                                 [&](const DrvSessionRecord& r) { return SessionLine(s.kind, r); }));
  };
  if (s.kind == 'P') {
    if ((level & kRules) != 0) rules(true);
    if ((level & kUsers) != 0) {
      keep(Table<DrvProxyUserEntry>("ProxyQueryUsers() error! ", "Users table:", ProxyQueryUsers,
                                    [](const DrvProxyUserEntry& u) {
                                      return Format("UserID: %u; %u:%08x", u.userId, u.keyLength, u.keyFingerprint);
                                    }));
    }
    if ((level & kSessions) != 0) sessions();
    if ((level & kEvents) != 0) keep(Events(s.kind, level));
  } else if (s.kind == 'V') {
    if ((level & kRules) != 0) rules(false);
    if ((level & kSessions) != 0) sessions();
    if ((level & kEvents) != 0) keep(Events(s.kind, level));
  } else if (s.kind == 'C') {
    if ((level & kUsers) != 0) {
      keep(Table<DrvUserRecord>("ClientQuery() error! ", "Authorized table:", ClientQuery, AuthorizedLine));
    }
    if ((level & kSessions) != 0) sessions();
    if ((level & kEvents) != 0) keep(Events(s.kind, level));
  }
  return first;
}

// Creates the event itself and waits for another party to signal it. An event that already exists
// ends the command with status 1 and no wait.
DWORD StartupEvent() {
  HANDLE existing = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\KelvoNdisDriverStarted");
  if (existing != nullptr) {
    CloseHandle(existing);
    Print("Event already exists\n\r");
    return 1;
  }
  // Manual reset and initially unsignalled: once set, it stays set for every waiter. The Global
  // prefix makes the name visible across terminal sessions.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, L"Global\\KelvoNdisDriverStarted");
  if (event == nullptr) {
    // The cause goes on as the command's status, whose text is printed after.
    const DWORD error = GetLastError();
    Printf("Can not create event - error %u\n\r", error);
    // Keeps the status nonzero, since 0 would read as success.
    return error == 0 ? 1 : error;
  }
  Print("Event created, waiting ...");
  // 300000 milliseconds, five minutes. The result is saved before the handle is closed, as the
  // branches below still need it.
  const DWORD wait = WaitForSingleObject(event, 300000);
  CloseHandle(event);
  if (wait == WAIT_OBJECT_0) {
    Print("Success!\n\r");
    return 0;
  }
  if (wait == WAIT_TIMEOUT) {
    Print("Timeout!\n\r");
    return WAIT_TIMEOUT;
  }
  Printf("Error 0x%x\n\r", wait);
  return wait;
}

// Unlike StartupEvent, this accepts an event that already exists and waits on it, creating one
// only if the open fails.
DWORD EventEvent() {
  // SYNCHRONIZE is the only right asked for, which is enough to wait on the event but not to set
  // or reset it.
  HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\KelvoNdisDriverBufferReady");
  if (event != nullptr) {
    Print("Event opened, waiting ...");
  } else {
    Printf("Open failed with %u, trying to create ...\n\r", GetLastError());
    // Auto-reset, so a successful wait consumes the signal and releases a single waiter. When the
    // event was opened instead, its creator's choice of reset mode applies.
    event = CreateEventW(nullptr, FALSE, FALSE, L"Global\\KelvoNdisDriverBufferReady");
    if (event == nullptr) {
      const DWORD error = GetLastError();
      Printf("Can not create event error %u\n\r", error);
      return error == 0 ? 1 : error;
    }
    Print("Event created, waiting ...");
  }
  const DWORD wait = WaitForSingleObject(event, 300000);
  CloseHandle(event);
  if (wait == WAIT_OBJECT_0) {
    Print("Event signaled\n\r");
    return 0;
  }
  if (wait == WAIT_TIMEOUT) {
    Print("Timeout\n\r");
    return WAIT_TIMEOUT;
  }
  Printf("Error 0x%x\n\r", wait);
  // Any other wait result becomes the status as it is; WAIT_FAILED, for example, is returned as
  // 0xFFFFFFFF.
  return wait;
}

}  // namespace drvctl
