#include "client/single-instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/kernel/kernel.h"
#include "platform/net/sockets.h"
#include "platform/security/accounts.h"

namespace app {
namespace {

constexpr const char* kSocketName = "pipe";
// The longest a connected peer may take to send its line.
constexpr int kLineBoundMs = 10000;

std::string logon_session() { return platform::CurrentLogonSession(); }

std::string hash_text(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

uid_t peer_uid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return static_cast<uid_t>(-1);
  return cred.uid;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_answer(int fd, std::int32_t answer) {
  const auto u = static_cast<std::uint32_t>(answer);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                 static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  write_all(fd, bytes, sizeof bytes);
}

// A refusal with an answer: -1, after which the peer's unread line is taken in,
// bounded, so that closing does not reset the connection before the answer is
// read.
void answer_busy(int fd) {
  write_answer(fd, -1);
  ::shutdown(fd, SHUT_WR);
  char sink[512];
  for (int rounds = 0; rounds < 16; ++rounds) {
    if (platform::net::WaitForSocket(fd, platform::net::SocketWait::kReadable, 1000) != 0 ||
        ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
      break;
    }
  }
  ::close(fd);
}

sockaddr_un address_of(const std::filesystem::path& folder, bool& fits) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (folder / kSocketName).native();
  fits = path.size() < sizeof address.sun_path;
  if (fits) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The folder is this user's own: a real folder, not a link, nobody else's.
bool own_folder(const std::filesystem::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path instance_folder() {
  const uid_t uid = ::geteuid();
  std::filesystem::path base = "/run/user/" + std::to_string(uid);
  struct stat st {};
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
    base = std::filesystem::temp_directory_path();
  }
  return base / ("kelvo-client-" + std::to_string(uid) + "-" + logon_session() + "-" +
                 hash_text(platform::MachineRoot().native()));
}

std::vector<std::uint8_t> encode_line(const std::wstring& line) {
  std::vector<std::uint8_t> out;
  const auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (const wchar_t c : line) {
    const auto v = static_cast<std::uint32_t>(c);
    if (v > 0xFFFF && v <= 0x10FFFF) {
      unit(0xD800 + ((v - 0x10000) >> 10));
      unit(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      unit(v > 0x10FFFF ? 0xFFFD : v);
    }
  }
  // A longer line is cut after its first 2048 code units.
  if (out.size() > kMaxLineBytes) out.resize(kMaxLineBytes);
  return out;
}

std::wstring decode_line(const std::uint8_t* bytes, std::size_t size) {
  std::wstring out;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint32_t u = bytes[i] | (bytes[i + 1] << 8);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < size) {
      const std::uint32_t next = bytes[i + 2] | (bytes[i + 3] << 8);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00)));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

std::int32_t hand_over(const std::filesystem::path& folder, const std::wstring& line) {
  bool fits = false;
  const sockaddr_un address = address_of(folder, fits);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || !fits || !own_folder(folder) ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || peer_uid(fd) != ::geteuid()) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ob_log::ErrorFormat("Error creating PIPE, command line will not be passed, GetLastError() returned: %1$#x",
                        error);
    return -1;
  }
  const auto bytes = encode_line(line);
  std::int32_t answer = 0;
  // A busy or ending first instance answers -1 before it reads the line, and
  // closes when the line is slow to come: the answer is read even when the line
  // could not be written.
  if (write_all(fd, bytes.data(), bytes.size())) ::shutdown(fd, SHUT_WR);
  {
    std::uint8_t back[4];
    std::size_t got = 0;
    while (got < sizeof back) {
      const ssize_t n = ::recv(fd, back + got, sizeof back - got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == sizeof back) {
      answer = static_cast<std::int32_t>(back[0] | (back[1] << 8) | (back[2] << 16) |
                                         (static_cast<std::uint32_t>(back[3]) << 24));
    }
  }
  ::close(fd);
  ob_log::InfoFormat("Command line passed successfully, main process returned: %1$#x",
                     static_cast<std::uint32_t>(answer));
  return answer;
}

instance_server::instance_server(std::filesystem::path folder, HANDLE instance_event, callbacks calls)
    : m_folder(std::move(folder)), m_instanceEvent(instance_event), m_calls(std::move(calls)) {
  if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) {
    ob::ThrowError(platform::Win32FromErrno(errno), "Cannot make the instance folder " + m_folder.native(), OB_WHERE);
  }
  // A folder left by an earlier first instance is reused only when it is ours.
  struct stat st {};
  if (::lstat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ob::ThrowError(ERROR_ACCESS_DENIED, "The instance folder " + m_folder.native() + " is not this user's", OB_WHERE);
  }
  if ((st.st_mode & 077) != 0 && ::chmod(m_folder.c_str(), 0700) != 0) {
    ob::ThrowError(ERROR_ACCESS_DENIED, "Cannot restrict the instance folder " + m_folder.native(), OB_WHERE);
  }
  bool fits = false;
  const sockaddr_un address = address_of(m_folder, fits);
  if (!fits) ob::ThrowError(ERROR_FILENAME_EXCED_RANGE, "The instance folder's path is too long", OB_WHERE);
  ::unlink(address.sun_path);  // left by a killed first instance
  m_listen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listen, 16) != 0 || ::pipe2(m_stopPipe, O_CLOEXEC) != 0) {
    const int error = errno;
    if (m_listen >= 0) ::close(m_listen);
    ob::ThrowError(platform::Win32FromErrno(error), "Cannot serve the instance socket", OB_WHERE);
  }
  m_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ob_log::Info("Starting instance thread...");
  m_acceptor = std::thread([this] { accept_loop(); });
  if (m_instanceEvent) m_waker = std::thread([this] { wake_loop(); });
}

instance_server::~instance_server() {
  stop();
  for (int& fd : m_stopPipe)
    if (fd >= 0) ::close(fd);
  if (m_stopEvent) ::CloseHandle(m_stopEvent);
}

void instance_server::stop() {
  std::lock_guard guard(m_lock);
  if (m_stopPipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(m_stopPipe[1], &byte, 1);
  }
  if (m_stopEvent) ::SetEvent(m_stopEvent);
  if (m_acceptor.joinable()) m_acceptor.join();
  if (m_server.joinable()) m_server.join();
  if (m_waker.joinable()) m_waker.join();
}

void instance_server::wake_loop() {
  const HANDLE handles[2] = {m_instanceEvent, m_stopEvent};
  for (;;) {
    const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1 || m_ended.load()) {
      ob_log::Info("Stopping main::instance_thread...");
      return;
    }
    if (result != WAIT_OBJECT_0) return;
    ob_log::Info("Received event, checking PIPE for command line");
    try {
      if (m_calls.bring_up) m_calls.bring_up();
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("Exception in: app::main::instance_thread [Description: %1%]", ob::GetExceptionText(e));
    }
  }
}

void instance_server::accept_loop() {
  accept_connections();
  // Lines still queued are answered busy; then nobody is served any longer: later starts fail to connect rather than wait.
  bool fits = false;
  const sockaddr_un address = address_of(m_folder, fits);
  if (fits) ::unlink(address.sun_path);
  // A start that found the socket before the unlink is either queued now and
  // answered below, or refused: none is queued after the last accept and reset.
  ::shutdown(m_listen, SHUT_RD);
  for (int fd; (fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) answer_busy(fd);
  ::close(m_listen);
  m_listen = -1;
}

void instance_server::accept_connections() {
  while (!m_ended.load()) {
    const int ready = platform::net::WaitForEither(m_listen, m_stopPipe[0], 0);
    // A stop wins over a connection that came with it.
    if (ready != 0 || m_ended.load()) return;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (peer_uid(fd) != ::geteuid()) {
      ++m_refused;
      ob_log::Warning("A connection of another user to the instance socket was refused");
      ::close(fd);
      continue;
    }
    if (m_busy.load()) {
      answer_busy(fd);
      continue;
    }
    if (m_server.joinable()) m_server.join();
    m_busy = true;
    m_server = std::thread([this, fd] { serve(fd); });
  }
}

void instance_server::serve(int fd) {
  std::vector<std::uint8_t> bytes(kMaxLineBytes);
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineBoundMs);
  while (got < bytes.size()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 ||
        platform::net::WaitForSocket(fd, platform::net::SocketWait::kReadable, static_cast<DWORD>(left)) != 0) {
      break;
    }
    const ssize_t n = ::recv(fd, bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bool exitRequested = false, bringUp = false;
  std::int32_t answer = 0;
  if (got > 0) {
    ob_log::Info("We have command line form secondary process...");
    try {
      answer = m_calls.handle(decode_line(bytes.data(), got), exitRequested, bringUp);
    } catch (const std::exception& e) {
      ob_log::ErrorFormat("Exception in: app::main::instance_thread while handling command line [Description: %1%]",
                          ob::GetExceptionText(e));
      answer = ob::GetExceptionCode(e);
    }
  } else {
    bringUp = true;
  }
  if (exitRequested) {
    // Ends serving before the answer goes out: the next start is not taken.
    m_ended = true;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(m_stopPipe[1], &byte, 1);
  }
  // Free for the next line once this one is answered (the acceptor joins this
  // thread before it starts the next).
  m_busy = false;
  write_answer(fd, answer);
  ::close(fd);
  try {
    if (exitRequested) {
      ob_log::InfoFormat("Commmand line handling forced exit process with code: %1$#x",
                         static_cast<std::uint32_t>(answer));
      if (m_calls.quit) m_calls.quit();
    } else if (bringUp && m_calls.bring_up) {
      m_calls.bring_up();
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Exception in: app::main::instance_thread [Description: %1%]", ob::GetExceptionText(e));
  }
}

}  // namespace app
