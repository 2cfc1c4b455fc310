#include "platform/net/local-socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/errors.h"

namespace platform::net {
namespace {

bool AddressOf(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return true;
}

}  // namespace

bool FitsLocalAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  return AddressOf(path, address);
}

CUniqueFd ListenLocal(const std::filesystem::path& path, int backlog) {
  sockaddr_un address{};
  if (!AddressOf(path, address)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return CUniqueFd();
  }
  ::unlink(path.c_str());
  CUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd || ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.Get(), backlog) != 0) {
    SetLastError(Win32FromErrno(errno));
    return CUniqueFd();
  }
  return fd;
}

CUniqueFd AcceptLocal(int listener) { return CUniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

CUniqueFd ConnectLocal(const std::filesystem::path& path) {
  sockaddr_un address{};
  if (!AddressOf(path, address)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return CUniqueFd();
  }
  CUniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    SetLastError(Win32FromErrno(errno));
    return CUniqueFd();
  }
  return fd;
}

std::optional<uid_t> LocalPeerUid(int fd) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return std::nullopt;
  return cred.uid;
}

bool SendAll(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t ReceiveUpTo(int fd, void* data, std::size_t size, const Deadline& deadline) {
  auto* at = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    if (deadline && !WaitReadable(fd, deadline)) break;
    const ssize_t n = ::recv(fd, at + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void DrainInput(int fd, int rounds) {
  char sink[512];
  for (int i = 0; i < rounds; ++i) {
    if (!WaitReadable(fd, DeadlineIn(std::chrono::seconds(1))) || ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
      break;
    }
  }
}

void ShutdownWrite(int fd) { ::shutdown(fd, SHUT_WR); }
void ShutdownRead(int fd) { ::shutdown(fd, SHUT_RD); }

std::optional<CWakePipe> CWakePipe::Make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return CWakePipe{CUniqueFd(fds[0]), CUniqueFd(fds[1])};
}

void CWakePipe::Wake() const {
  const char byte = 1;
  [[maybe_unused]] const auto n = ::write(write.Get(), &byte, 1);
}

}  // namespace platform::net
