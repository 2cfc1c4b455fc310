/*
 * Turns an audit event into a MessagePack datagram, sends it over UDP and waits for one datagram
 * back. SendEvent fills in the event, EncodeAuditEvent lays out its bytes through the Put helpers,
 * and SendBuf runs the exchange on an io_context of its own, on the calling thread. Failures
 * travel as exceptions up to SendEvent, which logs them and returns false. The content of the
 * answer is not looked at: its arrival is the success.
 */
#include "verityd/pantor-client.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/buffer.hpp>
#include <unistd.h>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"

namespace verityd {

namespace {

constexpr int WSAEBADF = 10009;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAECONNREFUSED = 10061;
constexpr int ERROR_OPERATION_ABORTED_CODE = 995;

// Highest byte first, as MessagePack requires: 0x1234 in 2 bytes becomes 12 34. Bits above the
// given width are dropped, so the caller must pick a width that holds the value.
void PutBe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The ranges are tested from small to large so that the shortest form wins: 127 stays one byte,
// 200 becomes CC C8 and 0x1234 becomes CD 12 34.
void PutUnsigned(std::vector<std::uint8_t>& out, std::uint64_t value) {
  if (value <= 0x7F) {
    out.push_back(static_cast<std::uint8_t>(value));
  } else if (value <= 0xFF) {
    out.push_back(0xCC);
    PutBe(out, value, 1);
  } else if (value <= 0xFFFF) {
    out.push_back(0xCD);
    PutBe(out, value, 2);
  } else if (value <= 0xFFFFFFFFull) {
    out.push_back(0xCE);
    PutBe(out, value, 4);
  } else {
    out.push_back(0xCF);
    PutBe(out, value, 8);
  }
}

// The length counts bytes, not characters. Up to 31 it is part of the first byte, so "SRV01"
// starts with A5.
void PutString(std::vector<std::uint8_t>& out, const std::string& text) {
  const std::uint64_t n = text.size();
  if (n <= 31) {
    out.push_back(static_cast<std::uint8_t>(0xA0 + n));
  } else if (n <= 0xFF) {
    out.push_back(0xD9);
    PutBe(out, n, 1);
  } else if (n <= 0xFFFF) {
    out.push_back(0xDA);
    PutBe(out, n, 2);
  } else {
    out.push_back(0xDB);
    PutBe(out, n, 4);
  }
  out.insert(out.end(), text.begin(), text.end());
}

void PutArrayHeader(std::vector<std::uint8_t>& out, std::uint64_t count) {
  if (count <= 15) {
    out.push_back(static_cast<std::uint8_t>(0x90 + count));
  } else if (count <= 0xFFFF) {
    out.push_back(0xDC);
    PutBe(out, count, 2);
  } else {
    out.push_back(0xDD);
    PutBe(out, count, 4);
  }
}

[[noreturn]] void ThrowSendError(int code) {
  ob::ThrowCode(code, " [pantor-client:39 (`anonymous-namespace'::SendBuf)]");
}
[[noreturn]] void ThrowWaitError(int code) {
  ob::ThrowCode(code, " [pantor-client:68 (`anonymous-namespace'::SendBuf)]");
}

void SendBuf(const std::string& port, int timeoutSeconds, const std::vector<std::uint8_t>& buffer) {
  namespace asio = boost::asio;
  using udp = asio::ip::udp;
  asio::io_context io;
  udp::resolver resolver(io);
  const auto endpoints = resolver.resolve(udp::v4(), "127.0.0.1", port, udp::resolver::address_configured);
  const udp::endpoint agent = *endpoints.begin();
  udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(udp::v4(), ec);
  if (ec) ThrowSendError(WSAEBADF);
  // Connected: the kernel hands this socket only datagrams from the agent.
  socket.connect(agent, ec);
  // A failed connect skips the send and leaves its error in ec for the check below.
  if (!ec) socket.send(asio::buffer(buffer), 0, ec);
  if (ec) ThrowSendError(WindowsSocketError(ec.value(), false));

  // Marks that there is no result yet: the loop below runs until the receive handler replaces it.
  int result = WSAEWOULDBLOCK;
  bool timedOut = false;
  asio::steady_timer timer(io);
  timer.expires_after(std::chrono::seconds(timeoutSeconds < 0 ? 0 : timeoutSeconds));
  timer.async_wait([&](const boost::system::error_code& e) {
    if (e == asio::error::operation_aborted) return;
    timedOut = true;
    // Cancelling makes the pending receive complete with an error, and its handler then sets the
    // result; the timer does not end the loop by itself.
    socket.cancel();
  });
  std::uint8_t discard = 0;
  // A closed agent port also shows up here, because a connected UDP socket gets the refusal as an
  // error on receive.
  socket.async_receive(asio::buffer(&discard, 1), [&](const boost::system::error_code& e, std::size_t) {
    // A datagram longer than the byte taken is cut, which is no failure here.
    result = (!e || e == asio::error::message_size) ? 0 : WindowsSocketError(e.value(), timedOut);
    timer.cancel();
  });
  // Both handlers run inside run_one on this thread, so the locals they capture need no lock. A
  // handler still queued when the loop ends is destroyed without being run.
  while (result == WSAEWOULDBLOCK && io.run_one() > 0) {
  }
  if (result != 0) ThrowWaitError(result);
}

}  // namespace

std::vector<std::uint8_t> EncodeAuditEvent(const AuditEvent& event) {
  std::vector<std::uint8_t> out;
  PutUnsigned(out, 1);
  // The count must match the values written after it: host, tag, time, code and params.
  PutArrayHeader(out, 5);
  PutString(out, event.host);
  PutUnsigned(out, event.tag);
  PutUnsigned(out, event.time);
  PutUnsigned(out, event.code);
  PutArrayHeader(out, event.params.size());
  for (const std::string& p : event.params) PutString(out, p);
  return out;
}

std::string ParamRef(std::uint32_t number) { return "%%" + std::to_string(number); }

const std::string& AuditHostName() {
  static std::once_flag once;
  static std::string name;
  std::call_once(once, [] {
    char buffer[256] = "<N/A>";
    ::gethostname(buffer, sizeof buffer);
    // A name too long for the buffer may come back without its terminating zero.
    buffer[sizeof buffer - 1] = '\0';
    name = buffer;
  });
  return name;
}

int WindowsSocketError(int posixError, bool cancelled) {
  switch (posixError) {
    case ECANCELED:
      return ERROR_OPERATION_ABORTED_CODE;
    case ECONNREFUSED:
      return WSAECONNREFUSED;
    case ECONNRESET:
      // After our own cancel a reset counts as the abort, so a time-out gives 995 in both cases.
      return cancelled ? ERROR_OPERATION_ABORTED_CODE : WSAECONNRESET;
    case EBADF:
      return WSAEBADF;
    case EWOULDBLOCK:
      return WSAEWOULDBLOCK;
    case EMSGSIZE:
      return 10040;
    case ENETUNREACH:
      return 10051;
    case EHOSTUNREACH:
      return 10065;
    default:
      return posixError;
  }
}

bool SendEvent(const std::string& port, int timeoutSeconds, std::uint32_t code, const std::vector<std::string>& params) {
  const ob_log::CTextTrace trace(ob_log::FormatScopeName("`anonymous-namespace'::SendMsg", ""));
  try {
    AuditEvent event;
    event.host = AuditHostName();
    event.time = static_cast<std::uint64_t>(std::time(nullptr));
    event.code = code;
    event.params = params;
    SendBuf(port, timeoutSeconds, EncodeAuditEvent(event));
    return true;
  } catch (const std::exception& e) {
    ob_log::LogError(e);
    return false;
  }
}

}  // namespace verityd
