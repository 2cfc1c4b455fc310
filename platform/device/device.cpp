/*
 * Carries device calls between processes over a Unix stream socket, with both the calling and the
 * serving end here. On connecting, the server sends one 32-bit verdict, zero or a Windows error,
 * which CreateFileW waits for before it hands out a handle. After that DeviceIoControl sends a
 * code, two lengths and the input, and the server answers with a status, a byte count and that
 * many bytes. The numbers travel in the machine's own byte order. The server has one accepting
 * thread and a detached thread for each admitted connection, which share one Impl and its lock.
 */
#include "platform/device/device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/unique-fd.h"
#include "platform/kernel/object.h"

namespace {

using platform::CUniqueFd;

// The mapping is not reversible: STATUS_NOT_IMPLEMENTED and STATUS_INVALID_DEVICE_REQUEST both
// become ERROR_INVALID_FUNCTION.
constexpr std::pair<NTSTATUS, DWORD> kStatusErrors[] = {
    {STATUS_SUCCESS, ERROR_SUCCESS},
    {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {STATUS_OBJECT_NAME_COLLISION, ERROR_ALREADY_EXISTS},
    {STATUS_INVALID_SID, ERROR_INVALID_SID},
    {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
};

// The socket of a device name: only letters, digits, '_' and '-' name a device.
std::optional<std::filesystem::path> SocketOf(std::wstring_view name) {
  if (name.empty() || name.size() > 64) return std::nullopt;
  std::string narrow;
  for (wchar_t c : name) {
    // With no dot or slash allowed, the name cannot lead out of the devices folder. The accepted
    // characters are all ASCII, so the narrowing below loses nothing.
    const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                    c == L'-';
    if (!ok) return std::nullopt;
    narrow += static_cast<char>(c);
  }
  return platform::MachineRoot() / "devices" / narrow;
}

// Repeats until all is sent, because send may take only part. MSG_NOSIGNAL makes a closed peer an
// error return instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads exactly `size` bytes; waits at most `idleMs` for each piece (0: forever).
bool ReceiveAll(int fd, void* data, std::size_t size, unsigned idleMs = 0) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    // The limit is on silence, not on the whole read: it starts afresh after each piece that
    // arrives. Running out of time counts as failure.
    if (idleMs != 0) {
      pollfd pfd{fd, POLLIN, 0};
      const int r = ::poll(&pfd, 1, static_cast<int>(idleMs));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed the connection, which is a failure here because bytes are still
    // owed.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends the values as one piece. The buffer holds four at most; the longest list passed here is
// the request head with three.
bool SendU32s(int fd, std::initializer_list<std::uint32_t> values) {
  std::uint8_t bytes[16];
  std::size_t n = 0;
  for (std::uint32_t v : values) {
    std::memcpy(bytes + n, &v, 4);
    n += 4;
  }
  return SendAll(fd, bytes, n);
}

class CDeviceObject : public platform::kernel::CKernelObject {
 public:
  explicit CDeviceObject(CUniqueFd fd) : m_fd(std::move(fd)) {}

  // The call on the wire; the Windows error of a failed exchange, or the status.
  DWORD Call(DWORD code, const void* input, DWORD inputLength, void* output, DWORD outputLength, DWORD& bytes,
             NTSTATUS& status) {
    // Held for the whole exchange. Answers carry no number that ties them to a request, so threads
    // sharing a handle must take turns or they would read each other's answers.
    std::lock_guard guard(m_lock);
    if (!m_fd) return ERROR_DEVICE_NOT_CONNECTED;
    if (!SendU32s(m_fd.Get(), {code, inputLength, outputLength}) ||
        (inputLength != 0 && !SendAll(m_fd.Get(), input, inputLength))) {
      return Broken();
    }
    std::uint32_t head[2];
    // The count is checked against the caller's buffer before anything is copied into it.
    if (!ReceiveAll(m_fd.Get(), head, sizeof head) || head[1] > outputLength) return Broken();
    // The answer is gathered here first, so the caller's output stays untouched if the connection
    // breaks halfway.
    std::vector<std::uint8_t> answer(head[1]);
    if (!answer.empty() && !ReceiveAll(m_fd.Get(), answer.data(), answer.size())) return Broken();
    if (!answer.empty()) std::memcpy(output, answer.data(), answer.size());
    bytes = head[1];
    status = static_cast<NTSTATUS>(head[0]);
    return ERROR_SUCCESS;
  }

 private:
  // After a half-finished exchange the next bytes could belong to anything, so the socket is
  // dropped for good. Later calls on the handle then stop at the check at the top of Call.
  DWORD Broken() {
    m_fd.Reset();
    return ERROR_DEVICE_NOT_CONNECTED;
  }

  std::mutex m_lock;
  CUniqueFd m_fd;
};

}  // namespace

// A status missing from the table gives ERROR_GEN_FAILURE, the same as STATUS_UNSUCCESSFUL.
DWORD RtlNtStatusToDosError(NTSTATUS status) {
  for (const auto& [s, e] : kStatusErrors) {
    if (s == status) return e;
  }
  return ERROR_GEN_FAILURE;
}

HANDLE CreateFileW(LPCWSTR name, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flags, HANDLE templateFile) {
  const std::wstring_view text = name != nullptr ? std::wstring_view(name) : std::wstring_view();
  // The escaped literal is four characters long, two backslashes, a dot and a backslash, which is
  // why the device name starts at index 4. A null name becomes an empty view and is refused here.
  if (text.substr(0, 4) != L"\\\\.\\") {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const auto path = SocketOf(text.substr(4));
  if (!path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  CUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Equality is refused too, as strcpy also needs room for the terminator. errno is consulted only
  // when the socket itself failed.
  if (!fd || path->native().size() >= sizeof address.sun_path) {
    SetLastError(fd ? ERROR_FILE_NOT_FOUND : platform::Win32FromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::strcpy(address.sun_path, path->c_str());
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // No socket, or nobody listening on it: the driver is not loaded.
    SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::uint32_t verdict = 0;
  if (!ReceiveAll(fd.Get(), &verdict, sizeof verdict)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // A refusal arrives as a Windows error, such as ERROR_BUSY, and is passed on as it came.
  if (verdict != 0) {
    SetLastError(verdict);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = platform::kernel::InsertObject(std::make_shared<CDeviceObject>(std::move(fd)),
                                                 desiredAccess);
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, so a null handle is translated.
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputLength, LPVOID output, DWORD outputLength,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  const auto object = platform::kernel::ReferenceObjectAs<CDeviceObject>(device);
  if (!object) return FALSE;
  // A null buffer is accepted only together with a length of zero.
  if ((input == nullptr && inputLength != 0) || (output == nullptr && outputLength != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD bytes = 0;
  NTSTATUS status = STATUS_SUCCESS;
  if (const DWORD error = object->Call(code, input, inputLength, output, outputLength, bytes, status); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  // Set before the status is judged, because a failing status can still bring data.
  if (bytesReturned != nullptr) *bytesReturned = bytes;
  const DWORD error = RtlNtStatusToDosError(status);
  SetLastError(error);
  // Values from 0x80000000 up are warnings and errors. STATUS_BUFFER_OVERFLOW is 0x80000005, so
  // the call returns FALSE with ERROR_MORE_DATA although the partial output has been delivered.
  return static_cast<std::uint32_t>(status) < 0x80000000u ? TRUE : FALSE;
}

namespace platform::device {

// Shared by the server object and the connection threads. The lock guards the connection list and
// the running count; handler and limits are set before the accepting thread starts and not changed
// afterwards.
struct CDeviceServer::Impl : std::enable_shared_from_this<CDeviceServer::Impl> {
  DeviceHandler handler;
  SLimits limits;
  std::filesystem::path path;
  CUniqueFd listener;
  CUniqueFd wakeRead, wakeWrite;
  std::thread acceptor;
  std::mutex lock;
  std::condition_variable changed;
  // A list, because the position given to a connection's thread must stay valid while others are
  // added and removed.
  std::list<int> connections;  // open connection sockets, for shutdown at the end
  unsigned running = 0;
  bool stopping = false;

  void Accept() {
    for (;;) {
      pollfd fds[2] = {{listener.Get(), POLLIN, 0}, {wakeRead.Get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the listener, so stopping goes ahead of connections still waiting.
      if (fds[1].revents != 0) return;
      CUniqueFd fd(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) continue;
      // The kernel fills in the peer's identity, so it does not rest on anything the peer sends.
      // Root and the server's own effective user are admitted.
      ucred peer{};
      socklen_t length = sizeof peer;
      const bool trusted = ::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                           (peer.uid == 0 || peer.uid == ::geteuid());
      if (!trusted) {
        SendU32s(fd.Get(), {ERROR_ACCESS_DENIED});
        continue;
      }
      std::unique_lock guard(lock);
      if (running >= limits.maxConnections) {
        // The lock is released first so that sending the refusal does not hold up threads that are
        // finishing.
        guard.unlock();
        SendU32s(fd.Get(), {ERROR_BUSY});
        continue;
      }
      ++running;
      const int raw = fd.Release();
      auto where = connections.insert(connections.end(), raw);
      // The thread's own reference keeps Impl alive while it leaves the lock, even if the
      // destructor has already seen the count reach zero. The descriptor was released above
      // because Serve takes over closing it.
      std::thread([self = shared_from_this(), raw, where] { self->Serve(raw, where); }).detach();
    }
  }

  void Serve(int raw, std::list<int>::iterator where) {
    CUniqueFd fd(raw);
    if (SendU32s(fd.Get(), {0})) {
      for (;;) {
        std::uint32_t head[3];
        if (!ReceiveAll(fd.Get(), head, sizeof head, limits.idleMilliseconds)) break;
        // Checked before any memory is set aside. The connection ends without an answer, and the
        // caller gets ERROR_DEVICE_NOT_CONNECTED.
        if (head[1] > limits.maxBlock || head[2] > limits.maxBlock) break;
        SRequest request;
        request.code = head[0];
        request.inputLength = head[1];
        request.outputLength = head[2];
        // Input and output share one block. With 8 bytes in and 32 out it has 32 bytes, the first
        // 8 holding the input and the rest zero, and the handler's output replaces the input from
        // the start.
        request.block.assign(std::max(head[1], head[2]), 0);
        if (head[1] != 0 && !ReceiveAll(fd.Get(), request.block.data(), head[1], limits.idleMilliseconds)) break;
        NTSTATUS status;
        // An exception leaving a thread would end the process, so it becomes a status with no
        // data.
        try {
          status = handler(request);
        } catch (...) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          request.bytes = 0;
        }
        // A handler that reports 40 bytes for an output length of 32 has 32 sent; the calling end
        // would treat a larger count as a broken connection.
        const DWORD bytes = std::min<DWORD>(request.bytes, request.outputLength);
        if (!SendU32s(fd.Get(), {static_cast<std::uint32_t>(status), bytes}) ||
            (bytes != 0 && !SendAll(fd.Get(), request.block.data(), bytes))) {
          break;
        }
      }
    }
    // The entry leaves the list before the descriptor is closed, both under the lock. Otherwise
    // the destructor could shut down a number the system had already given to another file.
    std::lock_guard guard(lock);
    connections.erase(where);
    --running;
    fd.Reset();
    changed.notify_all();
  }
};

CDeviceServer::CDeviceServer(const std::wstring& name, DeviceHandler handler, SLimits limits)
    : m_impl(std::make_shared<Impl>()) {
  m_impl->handler = std::move(handler);
  m_impl->limits = limits;
  const auto path = SocketOf(name);
  if (!path) throw std::system_error(EINVAL, std::generic_category(), "device name");
  m_impl->path = *path;
  std::error_code ec;
  // The error is not examined here; if the folder is missing, bind fails below and throws.
  std::filesystem::create_directories(path->parent_path(), ec);
  ::chmod(path->parent_path().c_str(), 0755);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path->native().size() >= sizeof address.sun_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "device socket");
  }
  std::strcpy(address.sun_path, path->c_str());
  // A socket left by a server that ended is taken over; a live one is not.
  {
    CUniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A successful connection means some server is listening on the path. Otherwise the old name
    // has to go, since bind refuses a path that exists.
    if (::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      throw std::system_error(EADDRINUSE, std::generic_category(), "device served already");
    }
    ::unlink(path->c_str());
  }
  m_impl->listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The mode lets any user connect, and Accept then decides by the peer's identity. It is set
  // before listen, so nobody can connect while the mode is still the default.
  if (!m_impl->listener || ::bind(m_impl->listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path->c_str(), 0666) != 0 || ::listen(m_impl->listener.Get(), 64) != 0) {
    throw std::system_error(errno, std::generic_category(), "device socket");
  }
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  m_impl->wakeRead.Reset(pipe[0]);
  m_impl->wakeWrite.Reset(pipe[1]);
  // Started last, when all it uses is in place. The plain pointer is enough because the destructor
  // joins this thread before letting go of Impl.
  m_impl->acceptor = std::thread([impl = m_impl.get()] { impl->Accept(); });
}

// The order matters: once the accepting thread is joined no connection can be added, so the list
// walked below is complete.
CDeviceServer::~CDeviceServer() {
  const char byte = 0;
  [[maybe_unused]] const ssize_t n = ::write(m_impl->wakeWrite.Get(), &byte, 1);
  m_impl->acceptor.join();
  ::unlink(m_impl->path.c_str());
  std::unique_lock guard(m_impl->lock);
  // Shutdown wakes threads blocked in a receive or send but leaves closing to them. The wait then
  // gives up the lock so they can sign off, and it lasts until a handler still at work has
  // returned.
  for (int fd : m_impl->connections) ::shutdown(fd, SHUT_RDWR);
  m_impl->changed.wait(guard, [&] { return m_impl->running == 0; });
}

}  // namespace platform::device
