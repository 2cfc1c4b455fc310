/*
 * Turns the calls, answers and notifications of the authentication service into bytes and back. A
 * sending function encodes its request, seals it when the call is protected and a context is
 * given, and hands it to the transport; when the answer arrives, the matching reader checks the
 * status, logs a record that is too short and decodes what is left. A protected answer carries two
 * statuses, one outside the seal and one inside, read in that order. Failures in building, sending
 * or reading are caught and routed to the error handler.
 */
#include "authproto/auth-protocol.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <tuple>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "rpccs/wire.h"

namespace authsvc {

namespace {

// File part of the position given with a server's refusal. With the fixed line texts passed to
// ReadStatus it stays the same when code in this file moves.
constexpr const char* kAnswerFile = "rpccs/protocol";
constexpr std::uint32_t kStatusOk = 0;

// The record types named in the trace texts of the readers.
template <typename Call>
struct CallTraits;
// The primary template has no definition, so ReadCallStatus with a call type that lacks a
// specialization here does not compile.
template <>
struct CallTraits<AuthenticateCall> {
  static constexpr const char* kResult = "`anonymous-namespace'::CCallResponce<struct AuthenticateCall>::GetResult";
};
template <>
struct CallTraits<DisconnectCall> {
  static constexpr const char* kResult = "`anonymous-namespace'::CCallResponce<struct DisconnectCall>::GetResult";
};
template <>
struct CallTraits<NewLevelRequestCall> {
  static constexpr const char* kResult =
      "`anonymous-namespace'::CCallResponce<struct NewLevelRequestCall>::GetResult";
};
template <>
struct CallTraits<PrincipalLevelChangedCall> {
  static constexpr const char* kResult =
      "`anonymous-namespace'::CCallResponce<struct PrincipalLevelChangedCall>::GetResult";
};
template <>
struct CallTraits<ServerMessageRecievedCall> {
  static constexpr const char* kResult =
      "`anonymous-namespace'::CCallResponce<struct ServerMessageRecievedCall>::GetResult";
};
// Names the outer status of a protected answer, so a refusal raised there can be told from one
// found inside the seal, which carries the name of its call.
constexpr const char* kSealedResult =
    "`anonymous-namespace'::CCallResponce<class std::vector<unsigned char,class std::allocator<unsigned char> > "
    ">::GetResult";

constexpr const char* kCheckAuthenticateResponse =
    "`anonymous-namespace'::CVal<class std::shared_ptr<struct AuthenticateResponse> >::CheckAndTrace";
constexpr const char* kCheckPrincipalLevel =
    "`anonymous-namespace'::CVal<class std::shared_ptr<struct PrincipalLevel> >::CheckAndTrace";
constexpr const char* kCheckServerMessage =
    "`anonymous-namespace'::CVal<class std::shared_ptr<struct ServerMessage> >::CheckAndTrace";
constexpr const char* kCheckUint = "`anonymous-namespace'::CVal<unsigned int>::CheckAndTrace";

// Reads the status word; a non-zero status raises the server's refusal.
void ReadStatus(Bytes& in, const char* line, const char* function) {
  // On status 0 only these four bytes are consumed and `in` is left at the record. Otherwise the
  // text follows: 00000005 00000006 and the bytes of "denied" raise code 5 with that message.
  std::uint32_t status = 0;
  ob_wire::Take(in, status);
  if (status == 0) return;
  std::string text;
  ob_wire::Take(in, text);
  ob::ThrowError(status, text, ob::FormatWhere(kAnswerFile, line, function));
}

template <typename Call>
void ReadCallStatus(Bytes& in) {
  ReadStatus(in, "262", CallTraits<Call>::kResult);
}

// The plaintext of a sealed answer: status, then one bytes form to open.
Bytes OpenSealedAnswer(Bytes& in, IMessageCipher& context) {
  // The outer status is plain, so a refusal or a time-out answer made without the context is
  // raised before any decryption. The inner status is still at the front of the returned bytes,
  // for the caller to read.
  ReadStatus(in, "285", kSealedResult);
  Bytes sealed;
  ob_wire::Take(in, sealed);
  return context.Decrypt(sealed);
}

std::string HexUpper(const Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(text));
  return text;
}

std::exception_ptr Failure() { return std::current_exception(); }

void Report(const ErrorHandler& onError, const std::exception_ptr& failure) {
  try {
    // Rethrowing is how the stored exception becomes a reference the handler can take. Something
    // not derived from std::exception is replaced by a CObError with E_UNEXPECTED.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    onError(e);
  } catch (...) {
    onError(CObError(static_cast<int>(E_UNEXPECTED), "unknown exception", OB_WHERE));
  }
}

// Runs `body`; any failure goes to the error handler instead of the caller.
template <typename Body>
void Guarded(const ErrorHandler& onError, Body&& body) {
  // Holds the exception alive beyond the catch block, so that it can be reported after that block
  // is left.
  std::exception_ptr failure;
  try {
    body();
    return;
  } catch (...) {
    failure = Failure();
  }
  Report(onError, failure);
}

// The data of a protected request: the plain bytes, or one bytes form holding
// them sealed.
Bytes Protect(const Bytes& plain, IMessageCipher* context) {
  // Without a context the request goes out as it is: level 3 is just 00000003. With one, a byte
  // count precedes the sealed bytes, which OpenRequest relies on to undo this.
  if (context == nullptr) return plain;
  Bytes data;
  ob_wire::Append(data, context->Encrypt(plain));
  return data;
}

}  // namespace

void WriteInt64(Bytes& out, std::int64_t value) { ob_wire::Append(out, value); }

std::int64_t ReadInt64(Bytes& in) {
  std::int64_t value = 0;
  ob_wire::Take(in, value);
  return value;
}

void Write(Bytes& out, const LevelEntry& value) { ob_wire::Append(out, value); }
void Write(Bytes& out, const PrincipalLevel& value) { ob_wire::Append(out, value); }
void Write(Bytes& out, const ServerMessage& value) { ob_wire::Append(out, value); }
void Write(Bytes& out, const AuthenticateCall& value) { ob_wire::Append(out, value); }
void Write(Bytes& out, const AuthenticateResponse& value) { ob_wire::Append(out, value); }
void Write(Bytes& out, const AuthenticationResult& value) { ob_wire::Append(out, value); }

// Each record is read into a fresh value, so nothing the wire does not carry
// (a level entry's description) survives from what the caller held.
template <typename Record>
void ReadFresh(Bytes& in, Record& value) {
  value = Record{};
  ob_wire::Take(in, value);
}

void Read(Bytes& in, LevelEntry& value) { ReadFresh(in, value); }
void Read(Bytes& in, PrincipalLevel& value) { ReadFresh(in, value); }
void Read(Bytes& in, ServerMessage& value) { ReadFresh(in, value); }
void Read(Bytes& in, AuthenticateCall& value) { ReadFresh(in, value); }
void Read(Bytes& in, AuthenticateResponse& value) { ReadFresh(in, value); }
void Read(Bytes& in, AuthenticationResult& value) { ReadFresh(in, value); }

void CheckAndTrace(const Bytes& rest, std::size_t minimum, const char* function) {
  // A short record is only logged here. The function returns normally, and the read that follows
  // in the caller raises the error for data that ended early.
  if (rest.size() >= minimum) return;
  const std::string scope = std::string("[") + function + "]";
  // Lives to the end of the function, so the warning falls between its entry and exit lines.
  ob_log::CTextTrace trace(scope);
  ob_log::WarningFormat("** [PROTOCOL] Transfer size mismatch, expected: 0x%x, got: 0x%x, buffer: 0x%s", minimum,
                        rest.size(), HexUpper(rest));
}

std::shared_ptr<AuthenticateResponse> ReadAuthenticateAnswer(Bytes answer) {
  ReadCallStatus<AuthenticateCall>(answer);
  // Eight bytes are the two counts of an empty token and an empty result. The status must be
  // consumed first, as the size is measured on what remains.
  CheckAndTrace(answer, 8, kCheckAuthenticateResponse);
  auto record = std::make_shared<AuthenticateResponse>();
  Read(answer, *record);
  return record;
}

std::uint32_t ReadDisconnectAnswer(Bytes answer, IMessageCipher* context) {
  // From here on `answer` holds the plaintext, so the steps below serve both forms. In the sealed
  // case this makes the next status the second one read.
  if (context != nullptr) answer = OpenSealedAnswer(answer, *context);
  ReadCallStatus<DisconnectCall>(answer);
  CheckAndTrace(answer, 4, kCheckUint);
  std::uint32_t value = 0;
  ob_wire::Take(answer, value);
  return value;
}

std::shared_ptr<PrincipalLevel> ReadNewLevelAnswer(Bytes answer, IMessageCipher* context) {
  if (context != nullptr) answer = OpenSealedAnswer(answer, *context);
  ReadCallStatus<NewLevelRequestCall>(answer);
  // Twelve bytes: current, maximum and the count of an empty level list. Longer data passes, and
  // the entries are then checked by the read itself.
  CheckAndTrace(answer, 12, kCheckPrincipalLevel);
  auto record = std::make_shared<PrincipalLevel>();
  Read(answer, *record);
  return record;
}

AuthenticationResult OpenAuthenticationResult(const Bytes& sealed, IMessageCipher& context) {
  // This plaintext starts directly with the record: there is no status to take and no size check
  // to log a short one.
  Bytes plain = context.Decrypt(sealed);
  AuthenticationResult result;
  Read(plain, result);
  return result;
}

namespace {

[[noreturn]] void ThrowNoContext() {
  ob::ThrowError(E_FAIL, "no security context", OB_WHERE);
}

}  // namespace

std::shared_ptr<PrincipalLevel> ReadPrincipalLevelChanged(const Bytes& data, IMessageCipher* context) {
  // Must come before the dereference below; it turns a null context into an error the caller can
  // handle.
  if (context == nullptr) ThrowNoContext();
  // Unlike an answer, the data has no outer status and no byte count. The only status lies inside
  // the seal.
  Bytes plain = context->Decrypt(data);
  ReadCallStatus<PrincipalLevelChangedCall>(plain);
  CheckAndTrace(plain, 12, kCheckPrincipalLevel);
  auto record = std::make_shared<PrincipalLevel>();
  Read(plain, *record);
  return record;
}

std::shared_ptr<ServerMessage> ReadServerMessage(const Bytes& data, IMessageCipher* context) {
  if (context == nullptr) ThrowNoContext();
  Bytes plain = context->Decrypt(data);
  ReadCallStatus<ServerMessageRecievedCall>(plain);
  // Four bytes are the count of an empty text.
  CheckAndTrace(plain, 4, kCheckServerMessage);
  auto record = std::make_shared<ServerMessage>();
  Read(plain, *record);
  return record;
}

Bytes MakeAnswer(const Bytes& record, IMessageCipher* context) {
  Bytes plain;
  // In the sealed form this becomes the inner status, and the tuple below adds the outer one. A
  // record 0000004d is thus sealed as 00000000 0000004d, behind a plain 00000000 and the count of
  // sealed bytes.
  ob_wire::Append(plain, kStatusOk);
  plain.insert(plain.end(), record.begin(), record.end());
  if (context == nullptr) return plain;
  Bytes answer;
  ob_wire::Append(answer, std::make_tuple(kStatusOk, context->Encrypt(plain)));
  return answer;
}

Bytes MakeErrorAnswer(std::uint32_t status, const std::string& text) {
  Bytes answer;
  // Never sealed, even for a protected call: the reader meets this status before it looks for
  // sealed bytes.
  ob_wire::Append(answer, std::make_tuple(status, text));
  return answer;
}

Bytes MakeNotification(const Bytes& record, IMessageCipher& context) {
  Bytes plain;
  ob_wire::Append(plain, kStatusOk);
  plain.insert(plain.end(), record.begin(), record.end());
  return context.Encrypt(plain);
}

Bytes OpenRequest(Bytes data, IMessageCipher* context) {
  if (context == nullptr) return data;
  Bytes sealed;
  ob_wire::Take(data, sealed);
  return context->Decrypt(sealed);
}

void SendAuthenticateCall(IServerCaller& caller, std::uint32_t userId, const AuthenticateCall& request,
                          std::function<void(std::shared_ptr<AuthenticateResponse>)> onAnswer, ErrorHandler onError) {
  // Runs before this function returns, so capturing by reference is fine here. The answer callback
  // may run later and therefore copies its handlers.
  Guarded(onError, [&] {
    Bytes data;
    Write(data, request);
    caller.Call(kAuthenticateMethod, userId, kCallTimeoutSeconds, data,
                [onAnswer, onError](const Bytes& answer) {
                  std::shared_ptr<AuthenticateResponse> record;
                  // Set only after a complete read. The answer handler is called outside the inner
                  // guard, so an exception it throws is not reported there as a failed read.
                  bool read = false;
                  Guarded(onError, [&] {
                    record = ReadAuthenticateAnswer(answer);
                    read = true;
                  });
                  if (read) onAnswer(std::move(record));
                });
  });
}

void SendDisconnectCall(IServerCaller& caller, std::uint32_t userId, const std::string& realAddress,
                        std::shared_ptr<IMessageCipher> context, std::function<void()> onAnswer,
                        ErrorHandler onError) {
  Guarded(onError, [&] {
    // The address alone is the request, written as a counted text without a record type.
    Bytes plain;
    ob_wire::Append(plain, realAddress);
    caller.Call(kDisconnectMethod, userId, kCallTimeoutSeconds, Protect(plain, context.get()),
                [context, onAnswer, onError](const Bytes& answer) {
                  bool read = false;
                  Guarded(onError, [&] {
                    // The returned number is dropped; the call is made for the errors it raises.
                    ReadDisconnectAnswer(answer, context.get());
                    read = true;
                  });
                  if (read) onAnswer();
                });
  });
}

void SendNewLevelRequestCall(IServerCaller& caller, std::uint32_t userId, std::int32_t level,
                             std::shared_ptr<IMessageCipher> context,
                             std::function<void(std::shared_ptr<PrincipalLevel>)> onAnswer, ErrorHandler onError) {
  Guarded(onError, [&] {
    Bytes plain;
    ob_wire::Append(plain, level);
    caller.Call(kNewLevelRequestMethod, userId, kCallTimeoutSeconds, Protect(plain, context.get()),
                [context, onAnswer, onError](const Bytes& answer) {
                  std::shared_ptr<PrincipalLevel> record;
                  bool read = false;
                  Guarded(onError, [&] {
                    // Uses the same context as the request: a sealed request expects a sealed
                    // answer, and a null context means both are plain.
                    record = ReadNewLevelAnswer(answer, context.get());
                    read = true;
                  });
                  if (read) onAnswer(std::move(record));
                });
  });
}

}  // namespace authsvc
