/*
 * Finds the folder where a user's processes meet, then makes, connects and uses the stream sockets
 * in it. The folder walk trusts no entry by its name: it sorts each into free, the user's own or
 * foreign, and returns a folder it made only after seeing it again as the user's own. Calls that
 * fail with a Win32 error set it through SetLastError, while the byte transfers report by their
 * result alone. Sends and receives go on after partial transfers and signals, so callers need no
 * loop of their own.
 */
#include "platform/net/local-socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/base/temp-path.h"

namespace platform::net {
namespace {

bool AddressOf(const std::filesystem::path& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, since the terminating zero needs a place: in Linux's field of
  // 108 bytes a path may have 107.
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return true;
}

enum class EEntry { kFree, kOwn, kForeign };

// What stands at `path`: nothing, a folder of the user's alone (narrowed to 0700
// when it was wider), or something the user must not use.
EEntry EntryAt(const std::filesystem::path& path) {
  struct stat st {};
  // lstat sees a link itself and not its target, so a link to a folder of the user's is still
  // foreign. An error other than ENOENT does not prove the name free, so it counts as foreign as
  // well.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? EEntry::kFree : EEntry::kForeign;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return EEntry::kForeign;
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return EEntry::kForeign;
  return EEntry::kOwn;
}

}  // namespace

SLocalFolder FindLocalFolderIn(const std::filesystem::path& parent, std::string_view name, bool make) {
  SLocalFolder found;
  for (int attempt = 0; attempt < 3; ++attempt) {
    found.passedOver.clear();
    std::filesystem::path firstFree;
    for (int n = 0; n < kLocalFolderNames; ++n) {
      const std::filesystem::path candidate =
          parent / (n == 0 ? std::string(name) : std::string(name) + "-" + std::to_string(n));
      switch (EntryAt(candidate)) {
        case EEntry::kOwn:
          found.path = candidate;
          return found;
        case EEntry::kFree:
          // Remembered but not taken yet, as a later name may already hold the user's folder. If
          // "name" has become free while "name-1" is the user's own, the walk still returns
          // "name-1", where the other processes are.
          if (firstFree.empty()) firstFree = candidate;
          break;
        case EEntry::kForeign:
          found.passedOver.push_back(candidate);
          break;
      }
    }
    if (firstFree.empty()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return found;
    }
    if (!make) {
      found.path = firstFree;
      return found;
    }
    // Made here, or by another process of the user just before: the walk again
    // takes whichever stands.
    if (::mkdir(firstFree.c_str(), 0700) != 0 && errno != EEXIST) {
      SetLastError(Win32FromErrno(errno));
      return found;
    }
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return found;
}

SLocalFolder FindLocalFolder(std::string_view name, bool make, const std::filesystem::path& sharedParent) {
  const std::filesystem::path own = UserFolder();
  return FindLocalFolderIn(own.empty() ? sharedParent : own, name, make);
}

bool FitsLocalAddress(const std::filesystem::path& path) {
  sockaddr_un address{};
  return AddressOf(path, address);
}

CUniqueFd ListenLocal(const std::filesystem::path& path, int backlog) {
  sockaddr_un address{};
  // Checked before the unlink, so a path that cannot be bound removes nothing.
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

// On Linux an accepted socket does not inherit SOCK_NONBLOCK from its listener, so reads and
// writes on it block unless told otherwise.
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
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Keeps what came before a time-out, an error or the end of the stream. A count below `size` does
// not tell which of these it was.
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
    // Closing a Unix socket with unread input can give the peer a reset in place of the answer, so
    // the input is emptied first. With 4 rounds this takes at most 2048 bytes and about four
    // seconds.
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
  // The byte stays in the pipe until it is read, so a wake that comes before the wait is not lost.
  [[maybe_unused]] const auto n = ::write(write.Get(), &byte, 1);
}

}  // namespace platform::net
