#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/window-thread-check.h"
#include "platform/rpc/interface.h"
#include "platform/rpc/rpc.h"
#include "platform/rpc/server-bounds.h"
#include "platform/base/unique-fd.h"
#include "platform/net/local-server.h"

namespace platform::rpc {
namespace {

constexpr RPC_STATUS Status(DWORD code) { return static_cast<RPC_STATUS>(code); }

// ---- file descriptors ----

using CFd = platform::CUniqueFd;

// ---- messages ----

// Every message: this header, then `size` bytes of payload. A request's payload
// starts with the interface UUID; the others carry only marshalled values.
enum class EKind : std::uint8_t {
  kRequest = 1,
  kResponse = 2,
  kFault = 3,
  kCallback = 4,
  kCallbackResponse = 5,
  kCallbackFault = 6,
};

struct SHeader {
  std::uint32_t size;
  std::uint8_t kind;
  std::uint8_t reserved[3];
  std::uint32_t number;
  std::int32_t status;
};
static_assert(sizeof(SHeader) == 16);

// Far above what any procedure of the services carries, far below what would
// hurt the server.
constexpr std::uint32_t kMaxPayload = 1u << 20;

struct SMessage {
  EKind kind{};
  std::uint32_t number = 0;
  RPC_STATUS status = 0;
  std::vector<std::uint8_t> payload;
};

bool SendAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Send(int fd, EKind kind, std::uint32_t number, RPC_STATUS status, const std::vector<std::uint8_t>& payload) {
  SHeader header{};
  header.size = static_cast<std::uint32_t>(payload.size());
  header.kind = static_cast<std::uint8_t>(kind);
  header.number = number;
  header.status = status;
  return payload.size() <= kMaxPayload && SendAll(fd, &header, sizeof header) &&
         SendAll(fd, payload.data(), payload.size());
}

using platform::net::Deadline;

// How long the other side may take over one message.
struct SBounds {
  Deadline firstByte;                              // for its first byte
  std::optional<std::chrono::milliseconds> whole;  // for all of it, from its first byte
  Deadline last;                                   // for all of it, at the latest
};

// False on end of stream, a broken connection, a header no peer of ours sends, or
// a message that did not come within its bounds. The payload's storage grows
// with the bytes that came, whatever size the header announced.
bool Receive(int fd, SMessage& message, const SBounds& bounds = {}) {
  if (!platform::net::WaitReadable(fd, bounds.firstByte)) return false;
  Deadline deadline = bounds.last;
  if (bounds.whole) {
    const auto by = platform::net::Clock::now() + *bounds.whole;
    if (!deadline || by < *deadline) deadline = by;
  }
  std::vector<std::uint8_t> head;
  if (!platform::net::ReceiveExactly(fd, sizeof(SHeader), deadline, head)) return false;
  SHeader header{};
  std::memcpy(&header, head.data(), sizeof header);
  if (header.size > kMaxPayload || header.kind < 1 || header.kind > 6 || header.reserved[0] || header.reserved[1] ||
      header.reserved[2]) {
    return false;
  }
  message.kind = static_cast<EKind>(header.kind);
  message.number = header.number;
  message.status = header.status;
  return platform::net::ReceiveExactly(fd, header.size, deadline, message.payload);
}

// ---- endpoint folder ----

// Endpoint names become file names: bytes outside a plain set are escaped, so no
// name reaches another folder.
std::string FileNameOf(const std::wstring& endpoint) {
  std::string out;
  for (const wchar_t c : endpoint) {
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L' ' || c == L'-' ||
        c == L'_' || c == L'.') {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%%%X;", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

std::filesystem::path FolderPath() { return platform::MachineRoot() / "RPC"; }

// The account that may serve endpoints: the owner of the machine root.
bool ExpectedAccount(uid_t& uid) {
  struct stat st {};
  if (::stat(platform::MachineRoot().c_str(), &st) != 0) return false;
  uid = st.st_uid;
  return true;
}

// Opens the endpoint folder when it is a real folder of `owner` that nobody else
// can write to; `missing` tells a folder that is not there from one refused.
CFd OpenFolder(uid_t owner, bool* missing = nullptr) {
  CFd fd(::open(FolderPath().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (missing) *missing = !fd && errno == ENOENT;
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & 022) != 0) {
    return CFd();
  }
  return fd;
}

// A path to a name inside an open folder that fits a socket address whatever
// the machine root's length.
bool AddressOf(int folder, const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// ---- bindings ----

struct CConnection;

struct CBinding {
  bool server = false;
  std::wstring endpoint;              // client bindings
  CConnection* connection = nullptr;  // server bindings: the call's connection
  std::thread::id thread;             // server bindings: the thread of the call
  platform::RpcCaller caller;         // server bindings
};

// The run time's state is never destroyed: detached serving threads may still
// use it while the process exits.
std::mutex& g_bindingsLock = *new std::mutex;
std::set<const void*>& g_bindings = *new std::set<const void*>;

bool Known(const void* handle) {
  std::lock_guard<std::mutex> lock(g_bindingsLock);
  return g_bindings.count(handle) != 0;
}

class CBindingRegistration {
 public:
  explicit CBindingRegistration(CBinding* binding) : m_binding(binding) {
    std::lock_guard<std::mutex> lock(g_bindingsLock);
    g_bindings.insert(binding);
  }
  ~CBindingRegistration() {
    std::lock_guard<std::mutex> lock(g_bindingsLock);
    g_bindings.erase(m_binding);
  }
  CBindingRegistration(const CBindingRegistration&) = delete;
  CBindingRegistration& operator=(const CBindingRegistration&) = delete;

 private:
  CBinding* m_binding;
};

// ---- server state ----

struct SRegistered {
  RPC_IF_HANDLE spec = nullptr;
  unsigned flags = 0;
  unsigned maxCalls = 0;
  unsigned active = 0;  // guarded by g_serverLock
};

std::mutex& g_serverLock = *new std::mutex;
std::condition_variable& g_callEnded = *new std::condition_variable;
std::map<std::string, std::shared_ptr<SRegistered>>& g_interfaces =
    *new std::map<std::string, std::shared_ptr<SRegistered>>;

struct SHeldEndpoint {
  CFd lock;
  CFd listener;
};
// By machine root and name: a process that moves to another machine root (a
// test that makes a machine of its own) serves its endpoints there too.
using CEndpointKey = std::pair<std::filesystem::path, std::wstring>;
std::map<CEndpointKey, SHeldEndpoint>& g_endpoints = *new std::map<CEndpointKey, SHeldEndpoint>;  // g_serverLock

// Connections served at once, of all users and of each user (so that one user
// cannot take them all); one more is answered "too busy" and closed at once,
// before any reading.
constexpr unsigned kMaxConnections = 4096;
constexpr unsigned kMaxConnectionsPerUser = 256;
platform::net::CConnectionCap& g_connections =
    *new platform::net::CConnectionCap(kMaxConnections, kMaxConnectionsPerUser);

// Calls a client may nest through callbacks on one connection; each level holds
// the serving thread's stack.
constexpr std::size_t kMaxNesting = 32;

// The longest a connection may keep the server waiting for its next request (or
// a callback's answer) to begin, and for the whole of one message once begun; a
// new connection's first request must have come whole within the second.
std::atomic<int> g_idleTimeoutMs{60'000};
std::atomic<int> g_messageTimeoutMs{10'000};

SBounds ServerBounds() {
  return SBounds{platform::net::DeadlineIn(std::chrono::milliseconds(g_idleTimeoutMs.load())),
                 std::chrono::milliseconds(g_messageTimeoutMs.load()), std::nullopt};
}

struct CConnection {
  int fd;
  platform::RpcCaller caller;
  bool broken = false;
  std::wstring endpoint;  // server connections: the endpoint it came in on
};

// The calls the calling thread serves, innermost last.
thread_local std::vector<CBinding*> t_serverCalls;

void InstallCallerSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::SetRpcCallerSource([]() -> std::optional<platform::RpcCaller> {
      if (t_serverCalls.empty()) return std::nullopt;
      return t_serverCalls.back()->caller;
    });
  });
}

// Runs one routine, server procedure or client callback alike; whatever it
// throws becomes the status its caller is answered with.
RPC_STATUS RunRoutine(const Dispatcher& routine, RPC_BINDING_HANDLE binding, CReader& in, CWriter& out) {
  try {
    routine(binding, in, out);
  } catch (const CRpcException& e) {
    return e.Status();
  } catch (const CBadStubData&) {
    return Status(RPC_X_BAD_STUB_DATA);
  } catch (...) {
    return Status(RPC_S_CALL_FAILED);
  }
  return 0;
}

// Serves one request on the connection and answers it; false when the
// connection can no longer be used.
bool ServeRequest(CConnection& connection, const SMessage& request) {
  auto fault = [&](RPC_STATUS status) {
    return Send(connection.fd, EKind::kFault, 0, status, {}) && !connection.broken;
  };
  CReader in(request.payload.data(), request.payload.size());
  std::string uuid;
  try {
    TCodec<std::string>::Get(in, uuid);
  } catch (const CBadStubData&) {
    return fault(Status(RPC_X_BAD_STUB_DATA));
  }
  // A call the client makes from a callback runs within the call it came from,
  // on its thread; it counts against the limit like any other, and the depth of
  // such calls is bounded.
  if (t_serverCalls.size() >= kMaxNesting) return fault(Status(RPC_S_SERVER_TOO_BUSY));
  std::shared_ptr<SRegistered> registered;
  {
    std::lock_guard<std::mutex> lock(g_serverLock);
    const auto it = g_interfaces.find(uuid);
    if (it == g_interfaces.end()) return fault(Status(RPC_S_UNKNOWN_IF));
    registered = it->second;
    if (registered->active >= registered->maxCalls) return fault(Status(RPC_S_SERVER_TOO_BUSY));
    ++registered->active;
  }
  struct SCallEnd {
    SRegistered& registered;
    ~SCallEnd() {
      std::lock_guard<std::mutex> lock(g_serverLock);
      --registered.active;
      g_callEnded.notify_all();
    }
  } callEnd{*registered};

  const std::vector<Dispatcher>& routines = registered->spec->routines;
  if (request.number >= routines.size() || !routines[request.number]) {
    return fault(Status(RPC_S_PROCNUM_OUT_OF_RANGE));
  }
  CBinding binding;
  binding.server = true;
  binding.connection = &connection;
  binding.thread = std::this_thread::get_id();
  binding.caller = connection.caller;
  CBindingRegistration registration(&binding);
  CWriter out;
  t_serverCalls.push_back(&binding);
  const RPC_STATUS status = RunRoutine(routines[request.number], &binding, in, out);
  t_serverCalls.pop_back();
  // A routine may leave its thread acting for the caller; the thread goes back
  // to serving as itself.
  if (platform::CurrentImpersonation()) RpcRevertToSelf();
  if (status != 0) return fault(status);
  return Send(connection.fd, EKind::kResponse, 0, 0, out.Data()) && !connection.broken;
}

// `ticket` counts the connection against the caps for as long as it is served.
void ServeConnection(CFd fd, platform::RpcCaller caller, const std::wstring& endpoint,
                     [[maybe_unused]] platform::net::CConnectionCap::CTicket ticket, platform::net::Deadline opening) {
  CConnection connection{fd.Get(), std::move(caller), false, endpoint};
  SMessage message;
  // The opening: a first byte within the idle time-out, the whole request
  // within the message time-out of the connect.
  const platform::net::Deadline idle =
      platform::net::Clock::now() + std::chrono::milliseconds(g_idleTimeoutMs.load());
  SBounds bounds{std::min(*idle, *opening), std::nullopt, opening};
  while (Receive(connection.fd, message, bounds) && message.kind == EKind::kRequest) {
    if (!ServeRequest(connection, message)) break;
    bounds = ServerBounds();
  }
}

void Listen(int listener, const std::wstring& endpoint) {
  for (;;) {
    CFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
          errno == ENOMEM) {
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) continue;
    // Counted before the connection has a thread: one user holds at most its
    // share of them, however slowly it sends.
    std::optional<platform::net::CConnectionCap::CTicket> ticket = g_connections.Admit(peer.uid);
    if (!ticket) {
      // Nothing is read: the answer goes to whatever request comes.
      Send(fd.Get(), EKind::kFault, 0, Status(RPC_S_SERVER_TOO_BUSY), {});
      continue;
    }
    const platform::net::Deadline opening =
        platform::net::DeadlineIn(std::chrono::milliseconds(g_messageTimeoutMs.load()));
    platform::RpcCaller caller{peer.uid, peer.pid, platform::DefaultCredentialsCacheOf(peer.uid), true, peer.gid};
    try {
      std::thread(ServeConnection, std::move(fd), std::move(caller), endpoint, std::move(*ticket), opening).detach();
    } catch (...) {
    }
  }
}

// ---- client state ----

std::mutex& g_callbacksLock = *new std::mutex;
std::map<std::string, std::shared_ptr<const std::vector<Dispatcher>>>& g_callbacks =
    *new std::map<std::string, std::shared_ptr<const std::vector<Dispatcher>>>;

// The client calls the calling thread waits for, innermost last: a call made on
// the same binding from a callback of one of them travels on its connection.
struct SClientCall {
  const CBinding* binding;
  int fd;
  std::string uuid;
};
thread_local std::vector<SClientCall*> t_clientCalls;

// Answers one callback the server made during a call of ours.
bool AnswerCallback(SClientCall& call, const SMessage& message) {
  std::shared_ptr<const std::vector<Dispatcher>> table;
  {
    std::lock_guard<std::mutex> lock(g_callbacksLock);
    const auto it = g_callbacks.find(call.uuid);
    if (it != g_callbacks.end()) table = it->second;
  }
  RPC_STATUS status = 0;
  CWriter out;
  if (!table || message.number >= table->size() || !(*table)[message.number]) {
    status = Status(RPC_S_PROCNUM_OUT_OF_RANGE);
  } else {
    CReader in(message.payload.data(), message.payload.size());
    t_clientCalls.push_back(&call);
    status = RunRoutine((*table)[message.number], const_cast<CBinding*>(call.binding), in, out);
    t_clientCalls.pop_back();
  }
  if (status != 0) return Send(call.fd, EKind::kCallbackFault, message.number, status, {});
  return Send(call.fd, EKind::kCallbackResponse, message.number, 0, out.Data());
}

CFd Connect(const std::wstring& endpoint) {
  uid_t expected = 0;
  if (!ExpectedAccount(expected)) throw CRpcException(Status(RPC_S_SERVER_UNAVAILABLE));
  bool missing = false;
  CFd folder = OpenFolder(expected, &missing);
  if (!folder) {
    // Missing: nobody serves. Present but not the serving account's alone:
    // nothing in it can be trusted.
    throw CRpcException(Status(missing ? RPC_S_SERVER_UNAVAILABLE : ERROR_ACCESS_DENIED));
  }
  sockaddr_un address{};
  if (!AddressOf(folder.Get(), FileNameOf(endpoint), address)) {
    throw CRpcException(Status(RPC_S_INVALID_ENDPOINT_FORMAT));
  }
  CFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw CRpcException(Status(RPC_S_OUT_OF_RESOURCES));
  int rc;
  do {
    rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw CRpcException(Status(RPC_S_SERVER_UNAVAILABLE));
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != expected) {
    throw CRpcException(Status(ERROR_ACCESS_DENIED));
  }
  return fd;
}

// Waits for the answer to what was just sent on `fd`, serving what the other
// side asks of us meanwhile (callbacks on a client, nested calls on a server).
std::vector<std::uint8_t> Await(int fd, EKind answer, EKind fault, SClientCall* clientCall,
                                CConnection* serverConnection) {
  SMessage message;
  // A server waiting for its client's answer to a callback waits as long as it
  // waits for a request: a client that never answers holds no serving thread for
  // ever. A client waits for its call's answer as long as the call takes.
  for (;;) {
    if (!Receive(fd, message, serverConnection ? ServerBounds() : SBounds{})) {
      if (serverConnection) serverConnection->broken = true;
      throw CRpcException(Status(RPC_S_CALL_FAILED));
    }
    if (message.kind == answer) return std::move(message.payload);
    if (message.kind == fault) throw CRpcException(message.status);
    bool expected = false;
    bool ok = false;
    if (clientCall && message.kind == EKind::kCallback) {
      expected = true;
      ok = AnswerCallback(*clientCall, message);
    } else if (serverConnection && message.kind == EKind::kRequest) {
      expected = true;
      ok = ServeRequest(*serverConnection, message);
    }
    if (!ok) {
      if (serverConnection) serverConnection->broken = true;
      throw CRpcException(Status(expected ? RPC_S_CALL_FAILED : RPC_S_PROTOCOL_ERROR));
    }
  }
}

}  // namespace

std::vector<std::uint8_t> Invoke(RPC_BINDING_HANDLE handle, const char* uuid, bool callback, std::uint32_t number,
                                 std::vector<std::uint8_t> in) {
  if (handle == nullptr || !Known(handle)) throw CRpcException(Status(RPC_S_INVALID_BINDING));
  auto* binding = static_cast<CBinding*>(handle);
  if (callback) {
    // Callbacks go from a routine to its own client, on the thread of its call.
    if (!binding->server || binding->thread != std::this_thread::get_id()) {
      throw CRpcException(Status(RPC_S_WRONG_KIND_OF_BINDING));
    }
    CConnection& connection = *binding->connection;
    if (connection.broken) throw CRpcException(Status(RPC_S_CALL_FAILED));
    if (!Send(connection.fd, EKind::kCallback, number, 0, in)) {
      connection.broken = true;
      throw CRpcException(Status(RPC_S_CALL_FAILED));
    }
    return Await(connection.fd, EKind::kCallbackResponse, EKind::kCallbackFault, nullptr, &connection);
  }
  if (binding->server) throw CRpcException(Status(RPC_S_WRONG_KIND_OF_BINDING));
  platform::CheckNotWindowThread("rpc: a call to a local service");

  CWriter request;
  TCodec<std::string>::Put(request, uuid);
  request.Bytes(in.data(), in.size());
  for (auto it = t_clientCalls.rbegin(); it != t_clientCalls.rend(); ++it) {
    if ((*it)->binding == binding) {
      // Made from a callback of an open call on this binding: a nested call.
      SClientCall nested{binding, (*it)->fd, uuid};
      if (!Send(nested.fd, EKind::kRequest, number, 0, request.Data())) {
        throw CRpcException(Status(RPC_S_CALL_FAILED));
      }
      return Await(nested.fd, EKind::kResponse, EKind::kFault, &nested, nullptr);
    }
  }
  CFd fd = Connect(binding->endpoint);
  SClientCall call{binding, fd.Get(), uuid};
  if (!Send(fd.Get(), EKind::kRequest, number, 0, request.Data())) {
    throw CRpcException(Status(RPC_S_CALL_FAILED));
  }
  return Await(fd.Get(), EKind::kResponse, EKind::kFault, &call, nullptr);
}

void SetServerIdleTimeout(std::chrono::milliseconds timeout) {
  g_idleTimeoutMs.store(static_cast<int>(timeout.count()));
}

void SetServerMessageTimeout(std::chrono::milliseconds timeout) {
  g_messageTimeoutMs.store(static_cast<int>(timeout.count()));
}

std::wstring ServerEndpoint(RPC_BINDING_HANDLE binding) {
  if (binding == nullptr || !Known(binding)) return {};
  const auto* serving = static_cast<const CBinding*>(binding);
  if (!serving->server || serving->connection == nullptr) return {};
  return serving->connection->endpoint;
}

void SetClientCallbacks(const std::string& uuid, std::vector<Dispatcher> callbacks) {
  auto table = std::make_shared<const std::vector<Dispatcher>>(std::move(callbacks));
  std::lock_guard<std::mutex> lock(g_callbacksLock);
  g_callbacks[uuid] = std::move(table);
}

}  // namespace platform::rpc

using namespace platform::rpc;

void RpcRaiseException(RPC_STATUS status) { throw CRpcException(status); }

RPC_STATUS RpcServerUseProtseqEpW(const wchar_t* protseq, unsigned maxCalls, const wchar_t* endpoint,
                                  void* securityDescriptor) {
  auto fail = [](DWORD code) {
    ::SetLastError(code);
    return Status(code);
  };
  if (protseq == nullptr || std::wstring(protseq) != L"ncalrpc") return fail(RPC_S_PROTSEQ_NOT_SUPPORTED);
  if (endpoint == nullptr || *endpoint == 0) return fail(RPC_S_INVALID_ENDPOINT_FORMAT);
  if (securityDescriptor != nullptr) return fail(ERROR_INVALID_PARAMETER);
  const std::wstring name = endpoint;
  std::lock_guard<std::mutex> lock(g_serverLock);
  const CEndpointKey key{platform::MachineRoot(), name};
  if (g_endpoints.count(key)) return 0;

  const uid_t self = ::geteuid();
  if (const std::uint32_t rootError = platform::ReportMachineRootProblem(); rootError != ERROR_SUCCESS) {
    return fail(rootError);
  }
  std::error_code ignored;
  std::filesystem::create_directories(platform::MachineRoot(), ignored);
  uid_t expected = 0;
  if (!ExpectedAccount(expected) || expected != self) return fail(RPC_S_CANT_CREATE_ENDPOINT);
  const std::filesystem::path folderPath = FolderPath();
  if (::mkdir(folderPath.c_str(), 0755) == 0) ::chmod(folderPath.c_str(), 0755);
  CFd folder = OpenFolder(self);
  if (!folder) return fail(RPC_S_CANT_CREATE_ENDPOINT);
  const std::string file = FileNameOf(name);
  sockaddr_un address{};
  if (!AddressOf(folder.Get(), file, address)) return fail(RPC_S_INVALID_ENDPOINT_FORMAT);

  SHeldEndpoint held;
  held.lock = CFd(::openat(folder.Get(), (file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!held.lock) return fail(RPC_S_CANT_CREATE_ENDPOINT);
  if (::flock(held.lock.Get(), LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? RPC_S_DUPLICATE_ENDPOINT : RPC_S_CANT_CREATE_ENDPOINT);
  }
  // Whatever socket is left there belongs to a holder that is gone.
  ::unlinkat(folder.Get(), file.c_str(), 0);
  held.listener = CFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!held.listener) return fail(RPC_S_OUT_OF_RESOURCES);
  if (::bind(held.listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::fchmodat(folder.Get(), file.c_str(), 0666, 0) != 0 ||
      ::listen(held.listener.Get(), static_cast<int>(std::max(maxCalls, 64u))) != 0) {
    return fail(RPC_S_CANT_CREATE_ENDPOINT);
  }
  InstallCallerSource();
  try {
    std::thread(Listen, held.listener.Get(), name).detach();
  } catch (...) {
    return fail(RPC_S_OUT_OF_RESOURCES);
  }
  // Held until the process ends, as the run time never gives an endpoint back.
  g_endpoints.emplace(key, std::move(held));
  ::SetLastError(0);
  return 0;
}

RPC_STATUS RpcServerRegisterIfEx(RPC_IF_HANDLE interface, void* managerType, RPC_MGR_EPV* managerVector, unsigned flags,
                                 unsigned maxCalls, RPC_IF_CALLBACK_FN* securityCallback) {
  if (interface == nullptr || managerType != nullptr || managerVector != nullptr || securityCallback != nullptr) {
    return Status(ERROR_INVALID_PARAMETER);
  }
  auto registered = std::make_shared<SRegistered>();
  registered->spec = interface;
  registered->flags = flags;
  registered->maxCalls = maxCalls == 0 ? RPC_C_LISTEN_MAX_CALLS_DEFAULT : maxCalls;
  std::lock_guard<std::mutex> lock(g_serverLock);
  if (g_interfaces.count(interface->uuid)) return Status(RPC_S_TYPE_ALREADY_REGISTERED);
  g_interfaces.emplace(interface->uuid, std::move(registered));
  return 0;
}

RPC_STATUS RpcServerUnregisterIf(RPC_IF_HANDLE interface, void* managerType, unsigned waitForCallsToComplete) {
  if (managerType != nullptr) return Status(ERROR_INVALID_PARAMETER);
  std::vector<std::shared_ptr<SRegistered>> removed;
  std::unique_lock<std::mutex> lock(g_serverLock);
  for (auto it = g_interfaces.begin(); it != g_interfaces.end();) {
    if (interface == nullptr || it->second->spec == interface) {
      removed.push_back(it->second);
      it = g_interfaces.erase(it);
    } else {
      ++it;
    }
  }
  if (removed.empty()) return Status(RPC_S_UNKNOWN_IF);
  if (waitForCallsToComplete) {
    g_callEnded.wait(lock, [&] {
      for (const auto& r : removed) {
        if (r->active != 0) return false;
      }
      return true;
    });
  }
  return 0;
}

RPC_STATUS RpcStringBindingComposeW(const wchar_t* objectUuid, const wchar_t* protseq, const wchar_t* networkAddress,
                                    const wchar_t* endpoint, const wchar_t* options, RPC_WSTR* stringBinding) {
  auto empty = [](const wchar_t* s) { return s == nullptr || *s == 0; };
  if (stringBinding == nullptr) return Status(ERROR_INVALID_PARAMETER);
  *stringBinding = nullptr;
  if (!empty(objectUuid) || !empty(networkAddress) || !empty(options)) return Status(RPC_S_INVALID_STRING_BINDING);
  if (empty(protseq) || std::wstring(protseq) != L"ncalrpc") return Status(RPC_S_PROTSEQ_NOT_SUPPORTED);
  const std::wstring ep = endpoint ? endpoint : L"";
  if (ep.find_first_of(L"[],") != std::wstring::npos) return Status(RPC_S_INVALID_ENDPOINT_FORMAT);
  const std::wstring text = std::wstring(protseq) + L":[" + ep + L"]";
  auto* copy = new (std::nothrow) wchar_t[text.size() + 1];
  if (copy == nullptr) return Status(RPC_S_OUT_OF_RESOURCES);
  std::wmemcpy(copy, text.c_str(), text.size() + 1);
  *stringBinding = copy;
  return 0;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* string) {
  if (string == nullptr) return Status(ERROR_INVALID_PARAMETER);
  delete[] * string;
  *string = nullptr;
  return 0;
}

RPC_STATUS RpcBindingFromStringBindingW(const wchar_t* stringBinding, RPC_BINDING_HANDLE* binding) {
  if (binding == nullptr) return Status(ERROR_INVALID_PARAMETER);
  *binding = nullptr;
  if (stringBinding == nullptr) return Status(RPC_S_INVALID_STRING_BINDING);
  const std::wstring text = stringBinding;
  const std::size_t colon = text.find(L':');
  if (colon == std::wstring::npos) return Status(RPC_S_INVALID_STRING_BINDING);
  if (text.substr(0, colon) != L"ncalrpc") return Status(RPC_S_PROTSEQ_NOT_SUPPORTED);
  if (text.size() < colon + 3 || text[colon + 1] != L'[' || text.back() != L']') {
    return Status(RPC_S_INVALID_STRING_BINDING);
  }
  const std::wstring endpoint = text.substr(colon + 2, text.size() - colon - 3);
  if (endpoint.empty() || endpoint.find_first_of(L"[],") != std::wstring::npos) {
    return Status(RPC_S_INVALID_ENDPOINT_FORMAT);
  }
  auto* made = new (std::nothrow) CBinding;
  if (made == nullptr) return Status(RPC_S_OUT_OF_RESOURCES);
  made->endpoint = endpoint;
  {
    std::lock_guard<std::mutex> lock(g_bindingsLock);
    g_bindings.insert(made);
  }
  *binding = made;
  return 0;
}

RPC_STATUS RpcBindingFree(RPC_BINDING_HANDLE* binding) {
  if (binding == nullptr || *binding == nullptr) return Status(RPC_S_INVALID_BINDING);
  auto* made = static_cast<CBinding*>(*binding);
  {
    std::lock_guard<std::mutex> lock(g_bindingsLock);
    if (!g_bindings.count(made) || made->server) return Status(RPC_S_INVALID_BINDING);
    g_bindings.erase(made);
  }
  delete made;
  *binding = nullptr;
  return 0;
}
