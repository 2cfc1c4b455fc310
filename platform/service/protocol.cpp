#include "platform/service/protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

namespace platform::svc {
namespace {

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// `deadline` (steady clock, milliseconds; 0: none) bounds the wait for the bytes.
bool ReadAll(int fd, char* data, std::size_t size, std::int64_t deadline = 0) {
  while (size > 0) {
    if (deadline != 0) {
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
    }
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool SendFrame(int fd, const std::string& payload) {
  if (payload.size() > kMaxFrame) return false;
  std::string frame;
  frame.reserve(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  frame += payload;
  return WriteAll(fd, frame.data(), frame.size());
}

namespace {

bool ReceiveFrameBy(int fd, std::string& payload, std::int64_t deadline) {
  unsigned char head[4];
  if (!ReadAll(fd, reinterpret_cast<char*>(head), 4, deadline)) return false;
  const std::uint32_t n = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  if (n > kMaxFrame) return false;
  payload.resize(n);
  return ReadAll(fd, payload.data(), n, deadline);
}

}  // namespace

bool ReceiveFrame(int fd, std::string& payload) { return ReceiveFrameBy(fd, payload, 0); }

bool ReceiveFrameWithin(int fd, std::string& payload, int timeoutMs) {
  return ReceiveFrameBy(fd, payload, NowMs() + std::max(timeoutMs, 1));
}

}  // namespace platform::svc

#include <cwctype>

#include "platform/base/codepage.h"
#include "platform/base/system.h"

namespace platform::svc {

std::string ToUtf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

std::wstring FromUtf8(const std::string& text) { return platform::WideFromUtf8(text); }

std::wstring FoldCase(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

std::string SupervisorFolder() { return platform::MachineFolder("services").string(); }
std::string SupervisorSocketPath() { return SupervisorFolder() + "/scm.sock"; }
std::string SupervisorFailureNotePath() { return SupervisorFolder() + "/scm.failed"; }

}  // namespace platform::svc
