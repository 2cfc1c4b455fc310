#include "authproto/auth-protocol.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "rpccs/stream-ops-bin.h"

namespace authsvc {

namespace {

constexpr const char* kAnswerFile = "rpccs/protocol";

// The record types named in the trace texts of the readers.
template <typename Call>
struct CallTraits;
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

[[noreturn]] void ThrowShort() {
  throw CObError(static_cast<int>(ERROR_HANDLE_EOF),
                 ob::FormatWhere("rpccs/stream-ops-bin", "52", "ob_asio::OB_READ_BUFF"), ob::SystemCategory());
}

// Reads the status word; a non-zero status raises the server's refusal.
void ReadStatus(Bytes& in, const char* line, const char* function) {
  const std::uint32_t status = ob_asio::ReadNetInt32(in);
  if (status == 0) return;
  std::string text;
  ob_asio::OB_READ_STRING(in, text);
  throw CObError(static_cast<int>(status), text, ob::FormatWhere(kAnswerFile, line, function));
}

template <typename Call>
void ReadCallStatus(Bytes& in) {
  ReadStatus(in, "262", CallTraits<Call>::kResult);
}

// The plaintext of a sealed answer: status, then one bytes form to open.
Bytes OpenSealedAnswer(Bytes& in, IMessageCipher& context) {
  ReadStatus(in, "285", kSealedResult);
  Bytes sealed;
  ob_asio::OB_READ_STRING(in, sealed);
  return context.Decrypt(sealed);
}

std::string HexUpper(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

std::exception_ptr Failure() { return std::current_exception(); }

void Report(const ErrorHandler& onError, const std::exception_ptr& failure) {
  try {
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
  if (context == nullptr) return plain;
  Bytes data;
  ob_asio::OB_WRITE_STRING(data, context->Encrypt(plain));
  return data;
}

}  // namespace

void WriteInt64(Bytes& out, std::int64_t value) { ob_asio::WriteNetInt64(out, static_cast<std::uint64_t>(value)); }

std::int64_t ReadInt64(Bytes& in) { return static_cast<std::int64_t>(ob_asio::ReadNetInt64(in)); }

void Write(Bytes& out, const LevelEntry& value) {
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(value.level));
  ob_asio::OB_WRITE_STRING(out, value.name);
}

void Write(Bytes& out, const PrincipalLevel& value) {
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(value.current));
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(value.maximum));
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(value.levels.size()));
  for (const auto& entry : value.levels) Write(out, entry);
}

void Write(Bytes& out, const ServerMessage& value) { ob_asio::OB_WRITE_STRING(out, value.text); }

void Write(Bytes& out, const AuthenticateCall& value) {
  ob_asio::OB_WRITE_STRING(out, value.principal);
  ob_asio::OB_WRITE_STRING(out, value.windowsSid);
  ob_asio::OB_WRITE_STRING(out, value.token);
  ob_asio::OB_WRITE_STRING(out, value.realAddress);
}

void Write(Bytes& out, const AuthenticateResponse& value) {
  ob_asio::OB_WRITE_STRING(out, value.token);
  ob_asio::OB_WRITE_STRING(out, value.result);
}

void Write(Bytes& out, const AuthenticationResult& value) {
  ob_asio::WriteNetInt32(out, value.userId);
  ob_asio::WriteNetInt32(out, value.flags);
  WriteInt64(out, value.startTime);
  Write(out, value.level);
}

void Read(Bytes& in, LevelEntry& value) {
  value.level = static_cast<std::int32_t>(ob_asio::ReadNetInt32(in));
  ob_asio::OB_READ_STRING(in, value.name);
  value.description.clear();
}

void Read(Bytes& in, PrincipalLevel& value) {
  value.current = static_cast<std::int32_t>(ob_asio::ReadNetInt32(in));
  value.maximum = static_cast<std::int32_t>(ob_asio::ReadNetInt32(in));
  const std::uint32_t count = ob_asio::ReadNetInt32(in);
  // Each entry takes at least its level and its text count.
  constexpr std::size_t kSmallestEntry = 8;
  if (count > in.size() / kSmallestEntry) ThrowShort();
  value.levels.assign(count, LevelEntry{});
  for (auto& entry : value.levels) Read(in, entry);
}

void Read(Bytes& in, ServerMessage& value) { ob_asio::OB_READ_STRING(in, value.text); }

void Read(Bytes& in, AuthenticateCall& value) {
  ob_asio::OB_READ_STRING(in, value.principal);
  ob_asio::OB_READ_STRING(in, value.windowsSid);
  ob_asio::OB_READ_STRING(in, value.token);
  ob_asio::OB_READ_STRING(in, value.realAddress);
}

void Read(Bytes& in, AuthenticateResponse& value) {
  ob_asio::OB_READ_STRING(in, value.token);
  ob_asio::OB_READ_STRING(in, value.result);
}

void Read(Bytes& in, AuthenticationResult& value) {
  value.userId = ob_asio::ReadNetInt32(in);
  value.flags = ob_asio::ReadNetInt32(in);
  value.startTime = ReadInt64(in);
  Read(in, value.level);
}

void CheckAndTrace(const Bytes& rest, std::size_t minimum, const char* function) {
  if (rest.size() >= minimum) return;
  const std::string scope = std::string("[") + function + "]";
  ob_log::CTextTrace trace(scope);
  ob_log::WarningFormat("** [PROTOCOL] Transfer size mismatch, expected: 0x%x, got: 0x%x, buffer: 0x%s", minimum,
                        rest.size(), HexUpper(rest));
}

std::shared_ptr<AuthenticateResponse> ReadAuthenticateAnswer(Bytes answer) {
  ReadCallStatus<AuthenticateCall>(answer);
  CheckAndTrace(answer, 8, kCheckAuthenticateResponse);
  auto record = std::make_shared<AuthenticateResponse>();
  Read(answer, *record);
  return record;
}

std::uint32_t ReadDisconnectAnswer(Bytes answer, IMessageCipher* context) {
  if (context != nullptr) answer = OpenSealedAnswer(answer, *context);
  ReadCallStatus<DisconnectCall>(answer);
  CheckAndTrace(answer, 4, kCheckUint);
  return ob_asio::ReadNetInt32(answer);
}

std::shared_ptr<PrincipalLevel> ReadNewLevelAnswer(Bytes answer, IMessageCipher* context) {
  if (context != nullptr) answer = OpenSealedAnswer(answer, *context);
  ReadCallStatus<NewLevelRequestCall>(answer);
  CheckAndTrace(answer, 12, kCheckPrincipalLevel);
  auto record = std::make_shared<PrincipalLevel>();
  Read(answer, *record);
  return record;
}

AuthenticationResult OpenAuthenticationResult(const Bytes& sealed, IMessageCipher& context) {
  Bytes plain = context.Decrypt(sealed);
  AuthenticationResult result;
  Read(plain, result);
  return result;
}

namespace {

[[noreturn]] void ThrowNoContext() {
  throw CObError(static_cast<int>(E_FAIL), "no security context", OB_WHERE);
}

}  // namespace

std::shared_ptr<PrincipalLevel> ReadPrincipalLevelChanged(const Bytes& data, IMessageCipher* context) {
  if (context == nullptr) ThrowNoContext();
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
  CheckAndTrace(plain, 4, kCheckServerMessage);
  auto record = std::make_shared<ServerMessage>();
  Read(plain, *record);
  return record;
}

Bytes MakeAnswer(const Bytes& record, IMessageCipher* context) {
  Bytes plain;
  ob_asio::WriteNetInt32(plain, 0);
  plain.insert(plain.end(), record.begin(), record.end());
  if (context == nullptr) return plain;
  Bytes answer;
  ob_asio::WriteNetInt32(answer, 0);
  ob_asio::OB_WRITE_STRING(answer, context->Encrypt(plain));
  return answer;
}

Bytes MakeErrorAnswer(std::uint32_t status, const std::string& text) {
  Bytes answer;
  ob_asio::WriteNetInt32(answer, status);
  ob_asio::OB_WRITE_STRING(answer, text);
  return answer;
}

Bytes MakeNotification(const Bytes& record, IMessageCipher& context) {
  Bytes plain;
  ob_asio::WriteNetInt32(plain, 0);
  plain.insert(plain.end(), record.begin(), record.end());
  return context.Encrypt(plain);
}

Bytes OpenRequest(Bytes data, IMessageCipher* context) {
  if (context == nullptr) return data;
  Bytes sealed;
  ob_asio::OB_READ_STRING(data, sealed);
  return context->Decrypt(sealed);
}

void SendAuthenticateCall(IServerCaller& caller, std::uint32_t userId, const AuthenticateCall& request,
                          std::function<void(std::shared_ptr<AuthenticateResponse>)> onAnswer, ErrorHandler onError) {
  Guarded(onError, [&] {
    Bytes data;
    Write(data, request);
    caller.Call(kAuthenticateMethod, userId, kCallTimeoutSeconds, data,
                [onAnswer, onError](const Bytes& answer) {
                  std::shared_ptr<AuthenticateResponse> record;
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
    Bytes plain;
    ob_asio::OB_WRITE_STRING(plain, realAddress);
    caller.Call(kDisconnectMethod, userId, kCallTimeoutSeconds, Protect(plain, context.get()),
                [context, onAnswer, onError](const Bytes& answer) {
                  bool read = false;
                  Guarded(onError, [&] {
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
    ob_asio::WriteNetInt32(plain, static_cast<std::uint32_t>(level));
    caller.Call(kNewLevelRequestMethod, userId, kCallTimeoutSeconds, Protect(plain, context.get()),
                [context, onAnswer, onError](const Bytes& answer) {
                  std::shared_ptr<PrincipalLevel> record;
                  bool read = false;
                  Guarded(onError, [&] {
                    record = ReadNewLevelAnswer(answer, context.get());
                    read = true;
                  });
                  if (read) onAnswer(std::move(record));
                });
  });
}

}  // namespace authsvc
