// The state a management daemon stand-in answers from. Tests (and later the tools
// that need a daemon) set, per call id, what the stand-in answers: a result, a
// refusal (non-zero status and error text), a dropped connection, raw bytes
// followed by a close, or a handler that computes the result from the request (and
// may keep state of its own); calls without an answer get status 0 and default
// results. A handler runs on a connection thread without the model's lock held.
// The model also keeps, per call id, how often the call came and the bytes of its
// last request, decodable with the same records the client uses; an ordered log of
// every call served (standin-call-log.h: connection, call id, request), which a
// test compares with a table and may switch off; and for every
// connection what its opening brought (COpening): the principals it named, the
// client principal a Kerberos exchange proved, and how it ended. A Kerberos check
// set by the test may refuse an authenticated principal with a status and a text.
// Thread-safe: the server's connection threads and the test share one model.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rarod/call-channel.h"
#include "rarod/calls.h"
#include "tools/rarod-standin/standin-call-log.h"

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

// Refuses the call being served with the status 1 and `text`, as the daemon
// refuses what it cannot do.
[[noreturn]] inline void Refuse(const std::string& text) { throw CRefusal{1, text}; }

// The refusals a family's test scripts for the calls to come, and the count of
// each call the family has served; the family's own lock guards them.
struct CScriptedRefusals {
  // The nth call of `id` from now on is refused with `text`.
  void Fail(CallId id, std::size_t nth, const std::string& text) { failures[id][counts[id] + nth] = text; }
  // Counts a call of `id` being served, refusing it when one was scripted.
  void Serve(CallId id) {
    const std::size_t n = ++counts[id];
    const auto scripted = failures.find(id);
    if (scripted == failures.end()) return;
    const auto failure = scripted->second.find(n);
    if (failure != scripted->second.end()) Refuse(failure->second);
  }

  std::map<CallId, std::size_t> counts;
  std::map<CallId, std::map<std::size_t, std::string>> failures;  // id -> nth -> text
};

Bytes RefusalBytes(std::int32_t status, const std::string& text);

// What the opening of one connection brought, recorded when the opening ends: before
// its last answer is sent, or when the connection ends during it. Fields the
// connection never reached stay empty.
struct COpening {
  std::optional<std::string> introduced;  // the introduce call's principal
  std::optional<rarod::OpeningCall> authentication;
  std::string claimed;        // the principal the Kerberos authentication call names
  std::string authenticated;  // the client principal the Kerberos exchange proved
  std::int32_t kerberosCode = 0;  // the library's code of a failed exchange
  std::string kerberosText;
  std::optional<std::int32_t> status;  // of the last opening call answered
  bool opened = false;                 // management calls may follow
};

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
  // Called with the client principal of every successful Kerberos exchange; a
  // CRefusal it throws becomes the answer to the Kerberos authentication call.
  void SetKerberosCheck(std::function<void(const std::string& principal)> check);
  // Consulted before the handlers and answers of every call: an answer it gives
  // stands, nothing leaves the call to them. Runs on the connection thread without
  // the model's lock held (a scenario may delay or hold the call there). The token
  // returned removes it again (ClearInterceptor), unless another has replaced it.
  using Interceptor = std::function<std::optional<CAnswer>(std::uint64_t connection, std::int32_t callId,
                                                           const Bytes& request)>;
  std::uint64_t SetInterceptor(Interceptor interceptor);
  void ClearInterceptor(std::uint64_t token);
  // Forgets every answer, handler, interceptor, count, log entry and opening, and
  // numbers connections from 1 again.
  void Clear();

  // The answer to a request: from the call's handler, else its set answer;
  // null when the call has neither. A set answer is handed out as it is kept,
  // never copied: many calls may send one large answer at once, and setting
  // another meanwhile leaves the one they send as it was.
  std::shared_ptr<const CAnswer> AnswerFor(std::int32_t callId, const Bytes& request,
                                           std::uint64_t connection = 0) const;
  std::optional<std::pair<std::int32_t, std::string>> OpeningRefusal() const;
  std::optional<CRefusal> CheckKerberosLogin(const std::string& principal) const;

  // The latest openings are kept (kKeptOpenings), not every one for ever.
  static constexpr std::size_t kKeptOpenings = 1024;
  void RecordOpening(COpening opening);
  // The latest openings recorded, in the order they ended.
  std::vector<COpening> Openings() const;
  // Openings recorded in all.
  std::size_t OpeningCount() const;
  // Waits (a minute at most) until n openings are recorded in all; false when they were not.
  bool WaitForOpenings(std::size_t n) const;

  // The number of a connection the server has begun to serve.
  std::uint64_t NewConnection();
  // Counts the call, keeps its request as the last of its kind and, while the log
  // is on, appends it to the log.
  void RecordRequest(std::int32_t callId, Bytes request, std::uint64_t connection = 0);
  std::size_t CallCount(std::int32_t callId) const;

  // The log keeps the latest kKeptCalls entries, and of their requests no more
  // than kKeptCallBytes in all (any local user may call the stand-in), and counts
  // them all. It is on unless switched off (a benchmark measures what it costs).
  static constexpr std::size_t kKeptCalls = 100000;
  static constexpr std::size_t kKeptCallBytes = std::size_t{64} << 20;
  void SetCallLog(bool on);
  // The calls served, in the order their requests arrived.
  std::vector<CLoggedCall> CallLog() const;
  // Calls logged in all.
  std::size_t LoggedCallCount() const;
  // Waits (a minute at most) until n calls are logged in all; false when they were not.
  bool WaitForCalls(std::size_t n) const;

  Bytes LastRequestBytes(std::int32_t callId) const;
  template <CallId Id>
  typename CallTraits<Id>::Request LastRequest() const {
    return rarod::Decode<typename CallTraits<Id>::Request>(LastRequestBytes(static_cast<std::int32_t>(Id)));
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_openingRecorded;
  mutable std::condition_variable m_callLogged;
  std::map<std::int32_t, std::shared_ptr<const CAnswer>> m_answers;
  std::map<std::int32_t, std::function<CAnswer(const Bytes&)>> m_handlers;
  std::map<std::int32_t, std::size_t> m_counts;
  std::map<std::int32_t, Bytes> m_lastRequests;
  std::optional<std::pair<std::int32_t, std::string>> m_openingRefusal;
  std::function<void(const std::string&)> m_kerberosCheck;
  std::deque<COpening> m_openings;
  std::size_t m_openingCount = 0;
  Interceptor m_interceptor;
  std::uint64_t m_interceptorToken = 0;
  std::uint64_t m_connections = 0;
  bool m_logOn = true;
  std::deque<CLoggedCall> m_log;
  std::size_t m_logBytes = 0;
  std::size_t m_logCount = 0;
};

}  // namespace rarod_standin
