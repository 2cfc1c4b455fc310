/*
 * Routes the server's calls by kind once the protocol version has been checked. Notifications are
 * decoded by method number and go to the configuration or, as user notices, to the publisher;
 * requests and responses are wrapped as data messages and published under an id. On a version
 * mismatch the payload is overwritten with an error answer and an exception ends the call, so no
 * handler reads a body of another version.
 */
#include "authsvc/host/request-dispatcher.h"

#include "authproto/cfg-records.h"
#include "authsvc/auth-events.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/winres.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"

namespace authsvc_host {

namespace {

constexpr UINT kVersionMismatchText = 9134;

// The text with its first two "%s" replaced by the two versions.
std::string FillVersions(std::string text, const std::string& got, const std::string& expected) {
  // Each search starts from the beginning, yet the second finds the second placeholder: the first
  // is already replaced by a version, which holds digits and dots alone. A text with fewer
  // placeholders is kept as far as it was filled.
  for (const std::string* value : {&got, &expected}) {
    const std::size_t at = text.find("%s");
    if (at == std::string::npos) break;
    text.replace(at, 2, *value);
  }
  return text;
}

}  // namespace

std::string VersionText(std::uint32_t version) {
  return std::to_string(version & 0xFF) + "." + std::to_string((version >> 8) & 0xFF) + "." +
         std::to_string((version >> 16) & 0xFF) + "." + std::to_string(version >> 24);
}

void CheckVersion(std::uint32_t version, Bytes& body) {
  if (version == kProtocolVersion) return;
  const std::string got = VersionText(version);
  const std::string expected = VersionText(kProtocolVersion);
  ob_log::Print(ob_log::WARNING_LEVEL, "** [PROTOCOL_VERSION] [GOT: %s] [EXPECTED: %s]", got.c_str(),
                expected.c_str());
  std::string text;
  try {
    text = FillVersions(ob_res::LoadStringUtf8(kVersionMismatchText), got, expected);
  } catch (const std::exception&) {
    // Without the resource text the answer still names both versions.
    text = "Protocol version " + got + " is not supported; expected " + expected + ".";
  }
  // The caller's own buffer becomes the answer: first the code, then the text. It must be complete
  // before the throw below.
  body.clear();
  ob_asio::WriteNetInt32(body, static_cast<std::uint32_t>(E_FAIL));
  ob_asio::OB_WRITE_STRING(body, text);
  ob::ThrowError(E_FAIL, text, OB_WHERE);
}

void CRequestDispatcher::OnNotification(const RequestHeader& header, Bytes& payload) {
  CheckVersion(header.version, payload);
  switch (header.method) {
    case authproto::kNetworksChangedMethod:
      m_cfg.OnNetworksAndRoutingChanged(authproto::ReadAnswer<authproto::NetworksAndRoutingFlags>(payload)->scope);
      break;
    case authproto::kWorkingModeChangedMethod:
      m_cfg.OnWorkingModeChanged(authproto::ReadAnswer<authproto::WorkingMode>(payload)->mode);
      break;
    case authproto::kKrbIniChangedMethod:
      m_cfg.OnKrbIniChanged(*authproto::ReadAnswer<authproto::CKrb5Ini>(payload));
      break;
    default:
      // A method that yields no notice is dropped without an error.
      if (auto notice = authsvc::UserNotification::FromServer(header.method, header.userId, payload)) {
        m_publisher.Publish(notice);
      }
      break;
  }
}

void CRequestDispatcher::OnRequest(const RequestHeader& header, const DataMessage& message, Bytes& payload) {
  CheckVersion(header.version, payload);
  m_publisher.Publish(MakeDataMessage(m_ids.FromValue(header.userId), message.Endpoint(), payload));
}

void CRequestDispatcher::OnResponse(const RequestHeader& header, const DataMessage& message, Bytes& payload) {
  CheckVersion(header.version, payload);
  // Differs from OnRequest in the id: an answer is addressed by its cookie, a request by its user
  // id.
  m_publisher.Publish(MakeDataMessage(m_ids.FromValue(header.cookie), message.Endpoint(), payload));
}

}  // namespace authsvc_host
