/*
 * Runs the I/O context on one worker thread and builds the ids and data messages used on the bus.
 * A work guard keeps the idle thread waiting until Stop drops it. An exception from a handler is
 * counted and logged, then the loop calls run() again.
 */
#include "libpeer/host.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"

CIoServiceProvider::CIoServiceProvider() : m_work(m_io.get_executor()) {}

CIoServiceProvider::~CIoServiceProvider() { Stop(true); }

void CIoServiceProvider::Start() {
  m_thread = std::thread([this] {
    for (;;) {
      try {
        m_io.run();
        return;
      } catch (const std::exception& e) {
        ++m_caught;
        ob_log::ErrorFormat("** [WORKING_THREAD] 0x%x %s", ob::GetExceptionCode(e), ob::GetExceptionText(e));
      } catch (...) {
        ++m_caught;
        ob_log::ErrorFormat("** [WORKING_THREAD] 0x%x %s", 0x8000FFFFu, "unknown exception");
      }
    }
  });
}

// Without now, the join waits for pending handlers to finish; with it, those still queued are left
// unrun. A repeated call finds no thread to join.
void CIoServiceProvider::Stop(bool now) {
  m_work.reset();
  if (now) m_io.stop();
  if (m_thread.joinable()) m_thread.join();
}

NumericIdPtr SubscriberIds::PeerId(const IEndpointInfo&) const { return ServerPeerId(); }
NumericIdPtr SubscriberIds::ServerPeerId() const { return std::make_shared<CNumericId>(0xFFFFFFFFu, 0xFFFFFFFFu); }
NumericIdPtr SubscriberIds::FromValue(std::uint32_t v) const { return std::make_shared<CNumericId>(0u, v); }
// The cast makes -4 0xFFFFFFFC, so the first number differs from the server peer's 0xFFFFFFFF and
// FromValue's 0.
NumericIdPtr SubscriberIds::ServerConnectionId() const {
  return std::make_shared<CNumericId>(static_cast<std::uint32_t>(-4), 0xFFFFFFFFu);
}

std::shared_ptr<DataMessage> MakeDataMessage(NumericIdPtr destination, const IEndpointInfo& endpoint,
                                             const Bytes& bytes) {
  return std::make_shared<DataMessage>(std::move(destination), std::make_unique<CEndpointInfo>(endpoint.Endpoint()),
                                       bytes);
}
