#include "libpeer/async-call.h"

#include <sys/random.h>

#include <mutex>
#include <set>

#include <boost/asio/post.hpp>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"

namespace {

// The cookies of the responses alive in this module. A cookie is unpredictable
// (it comes from the kernel's random source) and unique among them, so an answer
// can only reach the call that asked.
class CookieBook {
 public:
  std::uint32_t Take() {
    // Draws above the largest multiple of the range are redrawn, so every
    // cookie is equally likely.
    constexpr std::uint64_t range = kMaxCookie;
    constexpr std::uint64_t limit = (std::uint64_t{1} << 32) / range * range;
    std::lock_guard guard(m_lock);
    for (;;) {
      std::uint32_t draw = 0;
      if (::getrandom(&draw, sizeof draw, 0) != static_cast<ssize_t>(sizeof draw)) continue;
      if (draw >= limit) continue;
      const std::uint32_t cookie = static_cast<std::uint32_t>(draw % range) + 1;
      if (m_pending.insert(cookie).second) return cookie;
    }
  }
  void Give(std::uint32_t cookie) {
    std::lock_guard guard(m_lock);
    m_pending.erase(cookie);
  }

 private:
  std::mutex m_lock;
  std::set<std::uint32_t> m_pending;
};

CookieBook& Cookies() {
  static CookieBook book;
  return book;
}

}  // namespace

std::shared_ptr<AsyncCall::Response> AsyncCall::MakeResponse(Callback callback) const {
  auto response = std::make_shared<Response>(m_io, m_publisher, m_ids, std::move(callback));
  // Registered once it is shared, so that a delivery can take a reference.
  m_publisher.Subscribe(response.get());
  return response;
}

AsyncCall::Response::Response(IoServiceProvider& io, IPublisher& publisher, const SubscriberIds& ids,
                              Callback callback)
    : m_io(io),
      m_publisher(publisher),
      m_cookie(Cookies().Take()),
      m_id(ids.FromValue(m_cookie)),
      m_destination(ids.ServerPeerId()),
      m_callback(std::move(callback)),
      m_timer(io.IoService()) {}

AsyncCall::Response::~Response() {
  m_publisher.Unsubscribe(this);
  Cookies().Give(m_cookie);
}

void AsyncCall::Response::Execute(std::uint32_t method, std::uint32_t userId, std::uint32_t timeoutSeconds,
                                  const Bytes& payload) {
  auto self = shared_from_this();
  boost::asio::post(m_io.IoService(), [self, timeoutSeconds] {
    self->m_timer.expires_after(std::chrono::seconds(timeoutSeconds));
    self->m_timer.async_wait([self](const boost::system::error_code&) { self->OnTimer(); });
    if (self->m_done) self->m_timer.cancel();
  });
  m_publisher.Publish(std::make_shared<DataMessage>(m_destination, method, userId, m_cookie, payload));
}

void AsyncCall::Response::OnData(const IMessage& message) {
  if (m_done.exchange(true)) return;
  if (auto self = weak_from_this().lock()) {
    boost::asio::post(m_io.IoService(), [self] { self->m_timer.cancel(); });
  }
  const auto& m = static_cast<const DataMessage&>(message);
  m_callback(&m.Endpoint(), m.Data());
}

void AsyncCall::Response::OnTimer() {
  // Whichever comes first, the answer or the time-out, is the one call.
  if (m_done.exchange(true)) return;
  try {
    const CObError error(static_cast<int>(WAIT_TIMEOUT), OB_WHERE, ob::SystemCategory());
    Bytes answer;
    ob_asio::WriteNetInt32(answer, static_cast<std::uint32_t>(error.Code()));
    ob_asio::OB_WRITE_STRING(answer, error.What());
    m_callback(nullptr, answer);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("** [ASYNC_CALL] [TIMEOUT] 0x%x %s", ob::GetExceptionCode(e), ob::GetExceptionText(e));
  }
}
