/*
 * Connects the packet engine to a Linux machine by answering its questions about settings,
 * processes, addresses and socket owners, and by feeding it control requests. A request enters
 * through the device server's callback, runs in the engine on a private buffer, and its reply is
 * copied back. Address and socket lookups keep their last results under two separate mutexes and
 * check them for change before use. Batch state is held per thread, so one thread's batch does not
 * alter how another looks for changes.
 */
#include "drivers/KelvoNdisDriver/host/host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "drivers/KelvoNdisDriver/engine/digest.h"
#include "drivers/KelvoNdisDriver/engine/log-categories.h"
#include "pktlink/pktlink-records.h"
#include "platform/base/system.h"
#include "platform/device/device.h"
#include "platform/eventlog/eventlog.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/security/caller.h"

namespace kndis {
namespace {

constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";
constexpr char kTcpipKey[] = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;

// Joins the two 32-bit halves of the FILETIME into one count of 100-nanosecond ticks since 1601;
// the high half is widened before the shift so that no bits are lost.
std::uint64_t SystemTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// Log-file failures become entries of the system's event log (the text alone,
// at most 95 characters).
void ReportLogError(std::uint32_t code, const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, L"KelvoNdisDriver");
  if (!source) return;
  const std::wstring wide(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(text.size(), 95)));
  // The array only points into the wide string, which therefore has to live until ReportEventW
  // returns.
  LPCWSTR strings[] = {wide.c_str()};
  ReportEventW(source, 0x0001 /* error */, 0, code, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace

std::optional<SValue> CRegistryStore::Read(bool tcpip, const std::string& name) {
  HKEY key = nullptr;
  // A key that cannot be opened gives the same empty result as a value that does not exist.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, tcpip ? kTcpipKey : kServiceKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  SValue value;
  DWORD size = 0;
  std::optional<SValue> result;
  // The first query passes no buffer and only learns the size; the second fetches the data. If the
  // second fails, for example because the value grew in between, the result stays empty.
  if (RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    if (RegQueryValueExA(key, name.c_str(), nullptr, &value.type, value.data.data(), &size) == ERROR_SUCCESS) {
      // The second query reports the length it really wrote, so a value that shrank in between
      // carries no trailing zeros.
      value.data.resize(size);
      result = std::move(value);
    }
  }
  RegCloseKey(key);
  return result;
}

void CRegistryStore::WriteDword(const std::string& name, DWORD value) {
  HKEY key = nullptr;
  // Creating opens the key when it exists already, so a write also works before the service key is
  // there. Failure is silent: the caller gets no status.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

std::optional<SProcess> CLinuxOs::Process(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // "pid (comm) state ppid pgrp session ..."; the name may hold blanks and ')'.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  SProcess p;
  // The outermost parentheses bound the name: "42 (a) b) S 1 7 7" gives "a) b", and the parent is
  // then read as 1.
  p.image = line.substr(open + 1, std::min<std::size_t>(close - open - 1, 16));
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  std::uint32_t pgrp = 0;
  std::uint32_t posixSession = 0;
  // The group and POSIX session are parsed only to prove that the line is complete; their values
  // are not used.
  if (!(rest >> state >> p.parent >> pgrp >> posixSession)) return std::nullopt;
  // The session a user's entry names is the one of the login (what the service
  // is told), not the POSIX session of the process's terminal.
  const std::int64_t session = platform::SessionIdOf(static_cast<pid_t>(pid));
  if (session < 0) return std::nullopt;
  p.terminalSession = static_cast<std::uint32_t>(session);
  return p;
}

namespace {

std::vector<std::uint32_t> ReadAddresses() {
  std::vector<std::uint32_t> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
      addresses.push_back(ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace

CLinuxOs::CLinuxOs() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  // Any failure here leaves m_notices at -1, which makes LocalAddresses read the interface list on
  // every call.
  if (fd < 0) return;
  sockaddr_nl at{};
  at.nl_family = AF_NETLINK;
  at.nl_groups = RTMGRP_IPV4_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return;
  }
  m_notices = fd;
}

CLinuxOs::~CLinuxOs() {
  if (m_notices >= 0) ::close(m_notices);
}

namespace {

// The batch this thread is in (its CLinuxOs), and whether a call in it has
// looked for notices.
thread_local const CLinuxOs* t_batchOf = nullptr;
thread_local bool t_batchLooked = false;

}  // namespace

// Saves the thread's current batch state and starts a fresh one, so batches can nest. They must
// end in reverse order on the thread that made them, since the destructor puts the saved state
// back.
CLinuxOs::CBatch::CBatch(CLinuxOs& os) : m_outer(t_batchOf), m_outerLooked(t_batchLooked) {
  t_batchOf = &os;
  t_batchLooked = false;
}

CLinuxOs::CBatch::~CBatch() {
  t_batchOf = m_outer;
  t_batchLooked = m_outerLooked;
}

std::vector<std::uint32_t> CLinuxOs::LocalAddresses() {
  std::lock_guard guard(m_addressLock);
  // Subscribed before the first read: a change after it is a notice waiting.
  bool stale = !m_addressesRead || m_notices < 0;
  const bool inBatch = t_batchOf == this;
  if (m_notices >= 0 && !(inBatch && t_batchLooked)) {
    ++m_noticeLooks;
    if (inBatch) t_batchLooked = true;
    char buffer[8192];
    // Empties the queue without parsing it: one waiting notice is enough to call for a new read,
    // so several changes cost a single one. An empty queue ends the loop through EAGAIN.
    for (;;) {
      const ssize_t n = ::recv(m_notices, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        stale = true;
      } else if (n < 0 && errno == ENOBUFS) {
        stale = true;  // notices were lost: read the list again
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  // The read comes after the queue is emptied. A change that arrives during or after the read
  // leaves a new notice for the next look; the other order could discard it and keep an old list.
  if (stale) {
    m_addresses = ReadAddresses();
    m_addressesRead = true;
    ++m_addressReads;
  }
  return m_addresses;
}

std::uint64_t CLinuxOs::AddressReads() const {
  std::lock_guard guard(m_addressLock);
  return m_addressReads;
}

std::uint64_t CLinuxOs::NoticeLooks() const {
  std::lock_guard guard(m_addressLock);
  return m_noticeLooks;
}

std::uint32_t CLinuxOs::SocketProcess(std::uint8_t protocol, std::uint16_t localPort, std::uint32_t uid) {
  if (protocol != 6 && protocol != 17) return 0;
  std::ifstream table(protocol == 6 ? "/proc/net/tcp" : "/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  std::string inode;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, owner, timeout, node;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> owner >> timeout >> node))
      continue;
    const auto colon = local.find(':');
    if (colon == std::string::npos) continue;
    // The port is hexadecimal and the owner decimal: "0100007F:1F90" is port 8080. The local
    // address is not compared, so the first line with this port and owner wins.
    if (std::stoul(local.substr(colon + 1), nullptr, 16) != localPort || std::stoul(owner) != uid) continue;
    inode = node;
    break;
  }
  // Inode 0 means no descriptor refers to the socket, as with a TCP connection in TIME_WAIT, so a
  // walk could find nothing.
  if (inode.empty() || inode == "0") return 0;
  const std::uint64_t node = std::stoull(inode);
  const std::string target = "socket:[" + inode + "]";
  // Held through the walk as well, so simultaneous lookups wait for one another and can use the
  // map the previous one filled.
  std::lock_guard guard(m_socketLock);
  if (const auto kept = m_socketHolders.find(node); kept != m_socketHolders.end()) {
    std::error_code error;
    // Processes come and go under /proc: every step of a walk takes its error
    // instead of throwing, and a vanished process simply ends its part of the walk.
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(kept->second) + "/fd", error), end;
         !error && fd != end; fd.increment(error)) {
      std::error_code linkError;
      // A link that cannot be read yields an empty path, which never equals the target.
      if (std::filesystem::read_symlink(fd->path(), linkError).string() == target) return kept->second;
    }
  }
  // One walk keeps the first holder of every socket it meets.
  ++m_walks;
  std::unordered_map<std::uint64_t, std::uint32_t> holders;
  std::error_code error;
  for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string name = process->path().filename().string();
    // Process directories have numeric names; other entries of /proc are skipped, which also keeps
    // stoul from throwing.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    std::error_code fdError;
    // Uses an error code of its own, so a process whose descriptors cannot be listed is passed
    // over without ending the outer walk.
    for (std::filesystem::directory_iterator fd(process->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
         fd.increment(fdError)) {
      std::error_code linkError;
      const std::string link = std::filesystem::read_symlink(fd->path(), linkError).string();
      if (link.size() > 9 && link.compare(0, 8, "socket:[") == 0 && link.back() == ']')
        holders.emplace(std::strtoull(link.c_str() + 8, nullptr, 10), pid);
    }
  }
  // The new map replaces the old one whole, which drops the inodes of closed sockets.
  m_socketHolders = std::move(holders);
  const auto found = m_socketHolders.find(node);
  return found == m_socketHolders.end() ? 0 : found->second;
}

std::uint64_t CLinuxOs::ProcWalks() const {
  std::lock_guard guard(m_socketLock);
  return m_walks;
}

struct CDriverHost::Impl {
  Impl(ISettingsStore& store, IOsQueries& os)
      : engine(store, os, SystemTime, platform::MachineRoot(), ReportLogError),
        bufferReady(CreateEventW(nullptr, FALSE, FALSE, L"Global\\KelvoNdisDriverBufferReady")) {
    // Set before the server exists, because a request may reach the engine as soon as the device
    // is served.
    engine.bufferReady = [this] {
      if (bufferReady) SetEvent(bufferReady);
    };
    server = std::make_unique<platform::device::CDeviceServer>(
        L"KelvoNdisDriver", [this](platform::device::SRequest& r) {
          // The dispatcher works on a block of its own of the request's length.
          Bytes block(r.block.begin(), r.block.begin() + std::max(r.inputLength, r.outputLength));
          DWORD bytes = 0;
          const NTSTATUS status = engine.Control(r.code, block, bytes);
          // The engine's count is capped at the caller's output length: 65 bytes for an 8-byte
          // output copies and reports 8.
          bytes = std::min<DWORD>(bytes, r.outputLength);
          std::copy(block.begin(), block.begin() + bytes, r.block.begin());
          r.bytes = bytes;
          if (r.code == pktlink::kAddUser) {
            // The request carried a session key: no copy of it stays behind.
            Wipe(block.data(), block.size());
            Wipe(r.block.data(), r.block.size());
          }
          return status;
        });
    // Signalled only once the device is served. The handle is closed at once, so the event stays
    // only for a waiter that already holds it.
    if (HANDLE started = CreateEventW(nullptr, FALSE, FALSE, L"Global\\KelvoNdisDriverStarted")) {
      SetEvent(started);
      CloseHandle(started);
      engine.Log().Line(logcat::kState, "Startup event set");
    }
  }
  // The server goes first, so that no request can use the engine or the event while they are torn
  // down.
  ~Impl() {
    server.reset();
    engine.Log().Flush();
    if (bufferReady) CloseHandle(bufferReady);
  }
  CEngine engine;
  HANDLE bufferReady;
  std::unique_ptr<platform::device::CDeviceServer> server;
};

CDriverHost::CDriverHost(ISettingsStore& store, IOsQueries& os) : m_impl(std::make_unique<Impl>(store, os)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it.
CDriverHost::~CDriverHost() = default;
CEngine& CDriverHost::Engine() { return m_impl->engine; }

}  // namespace kndis
