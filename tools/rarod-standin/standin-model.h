// The state a management daemon stand-in answers from. Tests (and later the tools
// that need a daemon) set, per call id, what the stand-in answers: a result, a
// refusal (non-zero status and error text), a dropped connection, raw bytes
// followed by a close, or a handler that computes the result from the request (and
// may keep state of its own); calls without an answer get status 0 and default
// results. A handler runs on a connection thread without the model's lock held.
// The model also keeps, per call id, how often the call came and the bytes of its
// last request, decodable with the same records the client uses.
// Thread-safe: the server's connection threads and the test share one model.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "rarod/calls.h"

namespace rarod_standin {

using rarod::Bytes;
using rarod::CallId;
using rarod::CallTraits;

struct CAnswer {
  Bytes bytes;             // sent as they are, after the request has been read
  bool close = false;      // close the connection after sending them
};

// Thrown by a handler to refuse its call with a status and an error text.
struct CRefusal {
  std::int32_t status;
  std::string text;
};

Bytes RefusalBytes(std::int32_t status, const std::string& text);

// Status 0 and the response fields.
template <typename Response>
Bytes ResultBytes(const Response& response) {
  Bytes bytes = rarod::Encode(std::int32_t{0});
  const Bytes fields = rarod::Encode(response);
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  return bytes;
}

class CRarodModel {
 public:
  template <CallId Id>
  void SetResult(const typename CallTraits<Id>::Response& response) {
    SetAnswer(static_cast<std::int32_t>(Id), {ResultBytes(response), false});
  }
  template <CallId Id>
  void SetHandler(std::function<typename CallTraits<Id>::Response(const typename CallTraits<Id>::Request&)> handler) {
    SetRawHandler(static_cast<std::int32_t>(Id), [handler](const Bytes& requestBytes) {
      const auto request = rarod::Decode<typename CallTraits<Id>::Request>(requestBytes);
      try {
        return CAnswer{ResultBytes(handler(request)), false};
      } catch (const CRefusal& refusal) {
        return CAnswer{RefusalBytes(refusal.status, refusal.text), false};
      }
    });
  }
  void SetRawHandler(std::int32_t callId, std::function<CAnswer(const Bytes& request)> handler);
  void SetRefusal(std::int32_t callId, std::int32_t status, const std::string& text);
  // The connection closes after the request has been read, with no answer.
  void SetDrop(std::int32_t callId);
  void SetAnswer(std::int32_t callId, CAnswer answer);
  // A refusal of the introduce call of every new connection.
  void SetOpeningRefusal(std::int32_t status, const std::string& text);
  void Clear();

  // The answer to a request: from the call's handler, else its set answer.
  std::optional<CAnswer> AnswerFor(std::int32_t callId, const Bytes& request) const;
  std::optional<std::pair<std::int32_t, std::string>> OpeningRefusal() const;

  void RecordRequest(std::int32_t callId, Bytes request);
  std::size_t CallCount(std::int32_t callId) const;
  Bytes LastRequestBytes(std::int32_t callId) const;
  template <CallId Id>
  typename CallTraits<Id>::Request LastRequest() const {
    return rarod::Decode<typename CallTraits<Id>::Request>(LastRequestBytes(static_cast<std::int32_t>(Id)));
  }

 private:
  mutable std::mutex m_lock;
  std::map<std::int32_t, CAnswer> m_answers;
  std::map<std::int32_t, std::function<CAnswer(const Bytes&)>> m_handlers;
  std::map<std::int32_t, std::size_t> m_counts;
  std::map<std::int32_t, Bytes> m_lastRequests;
  std::optional<std::pair<std::int32_t, std::string>> m_openingRefusal;
};

}  // namespace rarod_standin
