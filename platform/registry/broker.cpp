#include "platform/registry/broker.h"

#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/lock-file.h"
#include "platform/base/system.h"
#include "platform/base/unique-fd.h"
#include "platform/net/local-server.h"
#include "platform/registry/secret-values.h"
#include "platform/service/protocol.h"

namespace platform::registry {
namespace {

using platform::svc::CWireError;
using platform::svc::CWireReader;
using platform::svc::CWireWriter;
using CFd = platform::CUniqueFd;

enum class EOp : DWORD { kOpen = 1, kQueryValue, kEnumKey, kEnumValue, kInfo, kCreate, kSetValue, kDeleteValue, kDeleteKey };
// Set in a request's operation: it addresses the caller's own HKEY_CURRENT_USER.
constexpr DWORD kUserHive = 0x100;

constexpr unsigned kMaxConnections = 256;
constexpr unsigned kMaxConnectionsPerUser = 16;
constexpr int kIdleSeconds = 60;
// The longest one request may take to come whole once begun.
constexpr int kMessageMs = 10'000;

// A request; kSetValue carries the value's type in `index`, its name in `text`
// and is followed in its frame by the data (bytes).
struct CRequest {
  DWORD op = 0;
  DWORD keyHigh = 0;
  DWORD keyLow = 0;
  DWORD index = 0;
  std::wstring text;
  template <class TIo>
  void Fields(TIo& io) {
    io(op), io(keyHigh), io(keyLow), io(index), io(text);
  }
};

struct CRow {
  std::wstring name;
  DWORD type = 0;
  std::string data;
  template <class TIo>
  void Fields(TIo& io) {
    io(name), io(type), io(data);
  }
};

struct CReply {
  DWORD status = 0;
  DWORD keyHigh = 0;
  DWORD keyLow = 0;
  DWORD timeLow = 0;
  DWORD timeHigh = 0;
  std::vector<std::wstring> names;
  std::vector<CRow> values;
  template <class TIo>
  void Fields(TIo& io) {
    io(status), io(keyHigh), io(keyLow), io(timeLow), io(timeHigh), io(names), io(values);
  }
};

void SplitKey(KeyId key, DWORD& high, DWORD& low) {
  const auto bits = static_cast<std::uint64_t>(key);
  high = static_cast<DWORD>(bits >> 32);
  low = static_cast<DWORD>(bits);
}

KeyId JoinKey(DWORD high, DWORD low) {
  return static_cast<KeyId>((static_cast<std::uint64_t>(high) << 32) | low);
}

CRow RowOf(const ValueRow& value) {
  return CRow{value.name, value.type, std::string(value.data.begin(), value.data.end())};
}

ValueRow ValueOf(const CRow& row) {
  ValueRow value{row.name, row.type, {}};
  value.data.assign(row.data.begin(), row.data.end());
  return value;
}

// Answers may pass the frame limit (a value holds as much as the registry
// stores): an answer goes as frames of at most the limit, each starting with
// one byte that tells whether more follow.
constexpr std::size_t kChunk = platform::svc::kMaxFrame - 1;
// What a client takes in one answer from its broker.
constexpr std::size_t kMaxAnswer = std::size_t{1} << 30;

bool SendAnswer(int fd, const std::string& answer) {
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kChunk, answer.size() - at);
    std::string frame;
    frame.reserve(n + 1);
    frame.push_back(at + n < answer.size() ? '\1' : '\0');
    frame.append(answer, at, n);
    if (!platform::svc::SendFrame(fd, frame)) return false;
    at += n;
  } while (at < answer.size());
  return true;
}

bool ReceiveAnswer(int fd, std::string& answer) {
  answer.clear();
  std::string frame;
  for (;;) {
    if (!platform::svc::ReceiveFrame(fd, frame) || frame.empty() || answer.size() + frame.size() > kMaxAnswer) {
      return false;
    }
    answer.append(frame, 1, std::string::npos);
    if (frame[0] == '\0') return true;
    if (frame[0] != '\1') return false;
  }
}

template <class T>
std::string Encode(const T& record) {
  CWireWriter w;
  w(record);
  return w.Bytes();
}

// ---- serving ----

platform::net::CConnectionCap& g_connections =
    *new platform::net::CConnectionCap(kMaxConnections, kMaxConnectionsPerUser);

// Keys only administrators read on Windows.
bool Protected(Store& store, KeyId key) {
  std::string path;
  if (store.KeyPath(key, &path) != ERROR_SUCCESS) return false;  // the call itself fails
  const std::string separator = FoldName(L"\\");
  for (const wchar_t* top : {L"SECURITY", L"SAM"}) {
    const std::string folded = FoldName(top);
    if (path == folded || path.rfind(folded + separator, 0) == 0) return true;
  }
  return false;
}

// Values that hold secrets (secret-values.h), for the machine's accounts only.
bool Secret(Store& store, KeyId key, const std::wstring& name) {
  std::string path;
  if (store.KeyPath(key, &path) != ERROR_SUCCESS) return false;
  const std::string folded = FoldName(name);
  for (const SSecretValue& secret : kSecretValues) {
    if (path == FoldName(secret.key) && folded == FoldName(secret.name)) return true;
  }
  return false;
}

// The value at `index` among the values a user who is no machine account sees.
LSTATUS EnumVisibleValue(Store& store, KeyId key, DWORD index, ValueRow* value) {
  // A key that holds no secret value shows every value, index for index: one
  // read, not a walk over the values before it.
  std::string path;
  if (store.KeyPath(key, &path) == ERROR_SUCCESS) {
    bool holdsSecrets = false;
    for (const SSecretValue& secret : kSecretValues) holdsSecrets = holdsSecrets || path == FoldName(secret.key);
    if (!holdsSecrets) return store.EnumValue(key, index, value);
  }
  DWORD visible = 0;
  for (DWORD i = 0;; ++i) {
    if (const LSTATUS e = store.EnumValue(key, i, value); e != ERROR_SUCCESS) return e;
    if (Secret(store, key, value->name)) continue;
    if (visible++ == index) return ERROR_SUCCESS;
  }
}

CReply Answer(Store& store, const CRequest& q, bool machineAccount) {
  CReply r;
  const KeyId key = JoinKey(q.keyHigh, q.keyLow);
  if (!machineAccount && Protected(store, key)) {
    r.status = ERROR_ACCESS_DENIED;
    return r;
  }
  switch (static_cast<EOp>(q.op)) {
    case EOp::kOpen: {
      KeyId opened = 0;
      r.status = store.Open(key, q.text, &opened);
      if (r.status == ERROR_SUCCESS && !machineAccount && Protected(store, opened)) r.status = ERROR_ACCESS_DENIED;
      if (r.status == ERROR_SUCCESS) SplitKey(opened, r.keyHigh, r.keyLow);
      break;
    }
    case EOp::kQueryValue: {
      ValueRow value;
      if (!machineAccount && Secret(store, key, q.text)) {
        r.status = ERROR_ACCESS_DENIED;
        break;
      }
      r.status = store.QueryValue(key, q.text, &value);
      if (r.status == ERROR_SUCCESS) r.values.push_back(RowOf(value));
      break;
    }
    case EOp::kEnumKey: {
      std::wstring name;
      FILETIME time{};
      r.status = store.EnumKey(key, q.index, &name, &time);
      if (r.status == ERROR_SUCCESS) {
        r.names.push_back(name);
        r.timeLow = time.dwLowDateTime;
        r.timeHigh = time.dwHighDateTime;
      }
      break;
    }
    case EOp::kEnumValue: {
      ValueRow value;
      r.status = machineAccount ? store.EnumValue(key, q.index, &value) : EnumVisibleValue(store, key, q.index, &value);
      if (r.status == ERROR_SUCCESS) r.values.push_back(RowOf(value));
      break;
    }
    case EOp::kInfo: {
      KeyInfo info;
      r.status = store.Info(key, &info);
      if (r.status == ERROR_SUCCESS) {
        r.names = info.subkeys;
        for (const ValueRow& v : info.values) {
          if (machineAccount || !Secret(store, key, v.name)) r.values.push_back(RowOf(v));
        }
        r.timeLow = info.lastWrite.dwLowDateTime;
        r.timeHigh = info.lastWrite.dwHighDateTime;
      }
      break;
    }
    case EOp::kCreate:
    case EOp::kSetValue:
    case EOp::kDeleteValue:
    case EOp::kDeleteKey:
      // The machine's hive is read-only here, for every user.
      r.status = ERROR_ACCESS_DENIED;
      break;
    default:
      r.status = ERROR_INVALID_PARAMETER;
  }
  return r;
}

// A request on the caller's own hive (`store` is the peer's, whatever the
// request says).
CReply AnswerUser(Store& store, EOp op, const CRequest& q, const std::string& data) {
  CReply r;
  const KeyId key = JoinKey(q.keyHigh, q.keyLow);
  switch (op) {
    case EOp::kOpen:
    case EOp::kQueryValue:
    case EOp::kEnumKey:
    case EOp::kEnumValue:
    case EOp::kInfo:
      return Answer(store, CRequest{static_cast<DWORD>(op), q.keyHigh, q.keyLow, q.index, q.text}, true);
    case EOp::kCreate: {
      KeyId made = 0;
      bool created = false;
      r.status = store.Create(key, q.text, &made, &created);
      if (r.status == ERROR_SUCCESS) {
        SplitKey(made, r.keyHigh, r.keyLow);
        r.timeLow = created ? 1 : 0;
      }
      break;
    }
    case EOp::kSetValue:
      r.status = store.SetValue(key, q.text, q.index, reinterpret_cast<const BYTE*>(data.data()), data.size());
      break;
    case EOp::kDeleteValue:
      r.status = store.DeleteValue(key, q.text);
      break;
    case EOp::kDeleteKey:
      r.status = store.DeleteKey(key, q.text);
      break;
    default:
      r.status = ERROR_INVALID_PARAMETER;
  }
  return r;
}

// The hive of user `uid`, bounded, opened on the connection's first request for it.
std::shared_ptr<Store> UserHive(const std::filesystem::path& machineHive, uid_t uid, LSTATUS* error) {
  std::shared_ptr<Store> store =
      Store::ForFile(machineHive.parent_path() / ("user-" + std::to_string(uid) + ".db"), error);
  if (store) store->Limit(kUserHiveLimits);
  return store;
}

void Serve(CFd fd, uid_t uid, std::filesystem::path database, platform::net::CConnectionCap::CTicket) {
  const bool machineAccount = platform::IsMachineAccount(uid);
  LSTATUS error = ERROR_SUCCESS;
  std::shared_ptr<Store> store = Store::ForFile(database, &error);
  std::shared_ptr<Store> userStore;
  std::string frame;
  while (platform::svc::ReceiveFrameAfterIdle(fd.Get(), frame, kIdleSeconds * 1000, kMessageMs)) {
    CReply reply;
    try {
      CRequest q;
      CWireReader reader(frame);
      reader(q);
      const bool user = (q.op & kUserHive) != 0;
      const auto op = static_cast<EOp>(q.op & ~kUserHive);
      std::string data;
      if (op == EOp::kSetValue) reader(data);
      reader.End();
      if (user) {
        // The machine's accounts keep their own hives in their own files.
        LSTATUS userError = ERROR_ACCESS_DENIED;
        if (!machineAccount && !userStore) userStore = UserHive(database, uid, &userError);
        if (userStore) {
          reply = AnswerUser(*userStore, op, q, data);
        } else {
          reply.status = static_cast<DWORD>(userError);
        }
      } else if (store) {
        reply = Answer(*store, q, machineAccount);
      } else {
        reply.status = static_cast<DWORD>(error);
      }
    } catch (const CWireError&) {
      break;  // no peer of ours sends that
    }
    if (!SendAnswer(fd.Get(), Encode(reply))) break;
  }
}

void Listen(int listener, std::filesystem::path database) {
  for (;;) {
    CFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) continue;
    // Counted before the connection has a thread.
    std::optional<platform::net::CConnectionCap::CTicket> ticket = g_connections.Admit(peer.uid);
    if (!ticket) continue;
    // A connection that keeps the broker waiting for a request, or that takes
    // no answer, is closed.
    const timeval idle{kIdleSeconds, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    try {
      std::thread(Serve, std::move(fd), peer.uid, database, std::move(*ticket)).detach();
    } catch (...) {
    }
  }
}

}  // namespace

std::string BrokerSocketPath() { return (platform::MachineRoot() / "services" / "registry.sock").native(); }

bool StartBroker(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ::unlink(socketPath.c_str());
  CFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener || ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath.c_str(), 0666) != 0 || ::listen(listener.Get(), 64) != 0) {
    return false;
  }
  const std::filesystem::path database = RegistryFolder() / "hklm.db";
  try {
    std::thread(Listen, listener.Release(), database).detach();
  } catch (...) {
    return false;
  }
  return true;
}

int RunBroker() {
  // The broker serves a machine root that exists and never makes one: a root
  // removed while its broker starts (a test's, at its end) must not come back
  // with a broker serving it for ever.
  std::error_code gone;
  if (!std::filesystem::is_directory(platform::MachineRoot(), gone)) return 0;
  const std::filesystem::path folder = platform::MachineFolder("services");
  ::chmod(folder.c_str(), 0755);
  // The lock is the broker's own (0600): no other user can hold it.
  CFd lock(platform::OpenPrivateLockFile((folder / "registry.lock").native()));
  if (!lock) return 1;
  if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) return 0;  // another serves
  const std::string path = BrokerSocketPath();
  ::signal(SIGPIPE, SIG_IGN);
  if (!StartBroker(path)) return 1;
  struct stat bound {};
  if (::stat(path.c_str(), &bound) != 0) return 1;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    struct stat now {};
    if (::stat(path.c_str(), &now) != 0 || now.st_ino != bound.st_ino || now.st_dev != bound.st_dev) return 0;
  }
}

namespace {

// Connects to the broker's socket; -1 when nothing listens there.
int TryConnect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void EnsureBroker() {
  static std::mutex mutex;
  static auto* ensured = new std::set<std::string>();
  const std::string path = BrokerSocketPath();
  std::lock_guard guard(mutex);
  if (!ensured->insert(path).second) return;
  int fd = TryConnect(path);
  if (fd < 0 && platform::svc::SpawnSupervisorProgram("--registry-broker")) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((fd = TryConnect(path)) < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (fd >= 0) ::close(fd);
}

// ---- client ----

// One connection of the process to the broker of a socket path, which the
// machine's hive and the caller's own share.
struct CBrokerLink {
  std::string path;
  std::mutex lock;
  CFd fd;

  // A connection to a broker that runs as one of the machine's accounts:
  // RPC_S_SERVER_UNAVAILABLE when none answers, ERROR_ACCESS_DENIED when the
  // socket is another user's.
  LSTATUS Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return RPC_S_SERVER_UNAVAILABLE;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    CFd made(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!made || ::connect(made.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      return RPC_S_SERVER_UNAVAILABLE;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(made.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        !platform::IsMachineAccount(peer.uid)) {
      return ERROR_ACCESS_DENIED;
    }
    fd = std::move(made);
    return ERROR_SUCCESS;
  }

  // True when the broker has closed the connection (idle, or ending): a request
  // sent on it would be lost unanswered without having been taken.
  bool ClosedByBroker() const {
    pollfd p{fd.Get(), POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLIN)) != 0;
  }

  // `deletes`: the request deletes a value or a key. A broker lost after the
  // request was sent may have done it; the request is sent again (every request
  // but a delete does the same a second time), and a delete that then finds
  // nothing to delete was done the first time.
  LSTATUS Call(const std::string& request, CReply& reply, bool deletes) {
    // A request travels in one frame: a larger one (a value's data) is more
    // than the broker keeps.
    if (request.size() > platform::svc::kMaxFrame) return ERROR_NOT_ENOUGH_QUOTA;
    std::lock_guard guard(lock);
    std::string frame;
    if (fd && ClosedByBroker()) fd.Reset();
    bool mayHaveBeenTaken = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!fd) {
        if (const LSTATUS e = Connect(); e != ERROR_SUCCESS) return e;
      }
      if (platform::svc::SendFrame(fd.Get(), request) && ReceiveAnswer(fd.Get(), frame)) {
        try {
          CWireReader reader(frame);
          reader(reply);
          reader.End();
        } catch (const CWireError&) {
          fd.Reset();
          return ERROR_REGISTRY_IO_FAILED;
        }
        const auto status = static_cast<LSTATUS>(reply.status);
        if (mayHaveBeenTaken && deletes && (status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED)) {
          return ERROR_SUCCESS;
        }
        return status;
      }
      mayHaveBeenTaken = true;
      fd.Reset();
    }
    return RPC_S_SERVER_UNAVAILABLE;
  }
};

struct CBrokerClient::SImpl {
  std::shared_ptr<CBrokerLink> link;
  bool userHive = false;

  LSTATUS Call(CRequest q, CReply& reply, const std::string* data = nullptr) {
    if (userHive) q.op |= kUserHive;
    std::string request = Encode(q);
    if (data) {
      CWireWriter w;
      w(*data);
      request += w.Bytes();
    }
    const DWORD op = q.op & ~kUserHive;
    return link->Call(request, reply,
                      op == static_cast<DWORD>(EOp::kDeleteValue) || op == static_cast<DWORD>(EOp::kDeleteKey));
  }
};

CBrokerClient::CBrokerClient(std::string socketPath, bool userHive) : m_impl(std::make_unique<SImpl>()) {
  static std::mutex lock;
  static auto* links = new std::map<std::string, std::shared_ptr<CBrokerLink>>();
  std::lock_guard guard(lock);
  auto& link = (*links)[socketPath];
  if (!link) {
    link = std::make_shared<CBrokerLink>();
    link->path = std::move(socketPath);
  }
  m_impl->link = link;
  m_impl->userHive = userHive;
}

CBrokerClient::~CBrokerClient() = default;

LSTATUS CBrokerClient::Open(KeyId from, const std::wstring& subKey, KeyId* result) {
  CRequest q{static_cast<DWORD>(EOp::kOpen), 0, 0, 0, subKey};
  SplitKey(from, q.keyHigh, q.keyLow);
  CReply reply;
  const LSTATUS e = m_impl->Call(q, reply);
  if (e == ERROR_SUCCESS) *result = JoinKey(reply.keyHigh, reply.keyLow);
  return e;
}

LSTATUS CBrokerClient::QueryValue(KeyId key, const std::wstring& name, ValueRow* value) {
  CRequest q{static_cast<DWORD>(EOp::kQueryValue), 0, 0, 0, name};
  SplitKey(key, q.keyHigh, q.keyLow);
  CReply reply;
  LSTATUS e = m_impl->Call(q, reply);
  if (e == ERROR_SUCCESS && reply.values.size() != 1) e = ERROR_REGISTRY_IO_FAILED;
  if (e == ERROR_SUCCESS) *value = ValueOf(reply.values.front());
  return e;
}

LSTATUS CBrokerClient::EnumKey(KeyId key, DWORD index, std::wstring* name, FILETIME* lastWrite) {
  CRequest q{static_cast<DWORD>(EOp::kEnumKey), 0, 0, index, {}};
  SplitKey(key, q.keyHigh, q.keyLow);
  CReply reply;
  LSTATUS e = m_impl->Call(q, reply);
  if (e == ERROR_SUCCESS && reply.names.size() != 1) e = ERROR_REGISTRY_IO_FAILED;
  if (e == ERROR_SUCCESS) {
    *name = reply.names.front();
    if (lastWrite) *lastWrite = FILETIME{reply.timeLow, reply.timeHigh};
  }
  return e;
}

LSTATUS CBrokerClient::EnumValue(KeyId key, DWORD index, ValueRow* value) {
  CRequest q{static_cast<DWORD>(EOp::kEnumValue), 0, 0, index, {}};
  SplitKey(key, q.keyHigh, q.keyLow);
  CReply reply;
  LSTATUS e = m_impl->Call(q, reply);
  if (e == ERROR_SUCCESS && reply.values.size() != 1) e = ERROR_REGISTRY_IO_FAILED;
  if (e == ERROR_SUCCESS) *value = ValueOf(reply.values.front());
  return e;
}

LSTATUS CBrokerClient::Info(KeyId key, KeyInfo* info) {
  CRequest q{static_cast<DWORD>(EOp::kInfo), 0, 0, 0, {}};
  SplitKey(key, q.keyHigh, q.keyLow);
  CReply reply;
  const LSTATUS e = m_impl->Call(q, reply);
  if (e == ERROR_SUCCESS) {
    info->subkeys = std::move(reply.names);
    info->values.clear();
    for (const CRow& row : reply.values) info->values.push_back(ValueOf(row));
    info->lastWrite = FILETIME{reply.timeLow, reply.timeHigh};
  }
  return e;
}

LSTATUS CBrokerClient::Create(KeyId from, const std::wstring& subKey, KeyId* result, bool* created) {
  if (!m_impl->userHive) return ERROR_ACCESS_DENIED;
  CRequest q{static_cast<DWORD>(EOp::kCreate), 0, 0, 0, subKey};
  SplitKey(from, q.keyHigh, q.keyLow);
  CReply reply;
  const LSTATUS e = m_impl->Call(q, reply);
  if (e == ERROR_SUCCESS) {
    *result = JoinKey(reply.keyHigh, reply.keyLow);
    *created = reply.timeLow != 0;
  }
  return e;
}

LSTATUS CBrokerClient::SetValue(KeyId key, const std::wstring& name, DWORD type, const Bytes& data) {
  if (!m_impl->userHive) return ERROR_ACCESS_DENIED;
  CRequest q{static_cast<DWORD>(EOp::kSetValue), 0, 0, type, name};
  SplitKey(key, q.keyHigh, q.keyLow);
  const std::string bytes(data.begin(), data.end());
  CReply reply;
  return m_impl->Call(q, reply, &bytes);
}

LSTATUS CBrokerClient::DeleteValue(KeyId key, const std::wstring& name) {
  if (!m_impl->userHive) return ERROR_ACCESS_DENIED;
  CRequest q{static_cast<DWORD>(EOp::kDeleteValue), 0, 0, 0, name};
  SplitKey(key, q.keyHigh, q.keyLow);
  CReply reply;
  return m_impl->Call(q, reply);
}

LSTATUS CBrokerClient::DeleteKey(KeyId from, const std::wstring& subKey) {
  if (!m_impl->userHive) return ERROR_ACCESS_DENIED;
  CRequest q{static_cast<DWORD>(EOp::kDeleteKey), 0, 0, 0, subKey};
  SplitKey(from, q.keyHigh, q.keyLow);
  CReply reply;
  return m_impl->Call(q, reply);
}

}  // namespace platform::registry
