/*
 * Turns the events of one connection into calls on the bus and the dispatcher. A connect event
 * gives the peer its id and subscribes it, an error event takes that subscription back and
 * publishes a lost state, and a data event is parsed first and routed second.
 */
#include "libpeer/request-handler.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"

void RequestHandler::OnPeerConnected(const IMessage& message) {
  const auto& m = static_cast<const PeerConnectedMessage&>(message);
  // The slot is the peer's own id pointer, filled in before the peer goes on the bus.
  m.IdSlot() = m_ids.PeerId(m.Remote());
  m_publisher.Subscribe(&m.Peer());
}

void RequestHandler::OnPeerError(const IMessage& message) {
  const auto& m = static_cast<const PeerErrorMessage&>(message);
  // A peer that has no id yet skips this step, but the lost state is still published.
  if (m.Id()) m_publisher.UnsubscribeId(m.Id().get());
  m_publisher.Publish(std::make_shared<ServerStateMessage>(false, std::string()));
}

void RequestHandler::OnData(const IMessage& message) {
  const auto& m = static_cast<const DataMessage&>(message);
  Bytes& payload = m.MutableData();
  RequestHeader header;
  try {
    // Takes the header off the front of payload, so the dispatcher receives the body alone.
    header = ReadRequestHeader(payload);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("** [REQUEST_HANDLER] 0x%x %s", ob::GetExceptionCode(e), ob::GetExceptionText(e));
    return;
  }
  try {
    ob_log::DebugFormat("** [REQUEST_HANDLER] [DATA] [METHOD: %d] [COOKIE: 0x%X] [USER_ID: %d] [DATA_SIZE: %d]",
                        header.method, header.cookie, header.userId, header.dataSize);
    if (header.cookie != 0) {
      if (header.method != 0) {
        m_dispatcher.OnRequest(header, m, payload);
      } else {
        m_dispatcher.OnResponse(header, m, payload);
      }
    } else if (header.method != 0) {
      // With cookie and method both 0 the frame is logged and goes no further.
      m_dispatcher.OnNotification(header, payload);
    }
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("** [REQUEST_HANDLER] [PROCESS] 0x%x %s", ob::GetExceptionCode(e), ob::GetExceptionText(e));
  }
}
