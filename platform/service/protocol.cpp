/*
 * Moves length-prefixed frames over a stream socket and holds the text and path helpers shared by
 * both ends. The three receive functions differ only in their deadlines and end in one routine,
 * which reads four length bytes, checks the length and then reads the payload. Both directions
 * refuse payloads above kMaxFrame. After a failed receive the stream position is unknown, so the
 * connection can't be used for further frames.
 */
#include "platform/service/protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/local-server.h"

namespace platform::svc {
namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a vanished peer into a
// false return instead of a SIGPIPE that would end the process.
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

}  // namespace

bool SendFrame(int fd, const std::string& payload) {
  if (payload.size() > kMaxFrame) return false;
  std::string frame;
  frame.reserve(4 + payload.size());
  const auto n = static_cast<std::uint32_t>(payload.size());
  // Lowest byte first: a payload of 300 bytes gets the prefix 2C 01 00 00.
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  frame += payload;
  return WriteAll(fd, frame.data(), frame.size());
}

namespace {

// The payload's storage grows with the bytes that come, never with the length
// the peer announced.
bool ReceiveFrameBy(int fd, std::string& payload, const platform::net::Deadline& deadline) {
  std::string head;
  if (!platform::net::ReceiveExactly(fd, 4, deadline, head)) return false;
  const auto* h = reinterpret_cast<const unsigned char*>(head.data());
  // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
  // bit.
  const std::uint32_t n = h[0] | (h[1] << 8) | (h[2] << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
  if (n > kMaxFrame) return false;
  return platform::net::ReceiveExactly(fd, n, deadline, payload);
}

}  // namespace

bool ReceiveFrame(int fd, std::string& payload) { return ReceiveFrameBy(fd, payload, std::nullopt); }

bool ReceiveFrameWithin(int fd, std::string& payload, int timeoutMs) {
  // One deadline covers both length and payload. A time-out of zero or less becomes 1 ms.
  return ReceiveFrameBy(fd, payload, platform::net::DeadlineIn(std::chrono::milliseconds(std::max(timeoutMs, 1))));
}

// The frame's time starts only once data is waiting, so a call can last up to about idleMs plus
// timeoutMs.
bool ReceiveFrameAfterIdle(int fd, std::string& payload, int idleMs, int timeoutMs) {
  if (!platform::net::WaitReadable(fd, platform::net::DeadlineIn(std::chrono::milliseconds(std::max(idleMs, 1))))) {
    return false;
  }
  return ReceiveFrameWithin(fd, payload, timeoutMs);
}

}  // namespace platform::svc

#include <cwctype>

#include "platform/base/codepage.h"
#include "platform/base/system.h"

namespace platform::svc {

std::string ToUtf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

std::wstring FromUtf8(const std::string& text) { return platform::WideFromUtf8(text); }

// Maps one character at a time, so the length never changes.
std::wstring FoldCase(const std::wstring& name) {
  std::wstring out = name;
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

std::string SupervisorFolder() { return platform::MachineFolder("services").string(); }
std::string SupervisorSocketPath() { return SupervisorFolder() + "/scm.sock"; }
std::string SupervisorFailureNotePath() { return SupervisorFolder() + "/scm.failed"; }

}  // namespace platform::svc
