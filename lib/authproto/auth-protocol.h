// The messages between the authentication service and its authentication
// server: the records carried in the data of each frame, their big-endian
// encoding (both directions, so the server side of tests speaks the same bytes;
// each record lists its fields once for the system's wire walk),
// the readers of answers and notifications, and the three calls the service
// sends.
//
// Every answer and notification begins with an int32 status; a non-zero status
// is followed by the server's text and becomes a CObError with that status as
// code. Data that ends early throws CObError 38 (ERROR_HANDLE_EOF). A list or
// text count larger than the bytes left could hold is refused the same way
// before anything is sized, so a hostile count allocates nothing.
//
// The protected forms are sealed and opened with the user's security context
// (IMessageCipher); a context's failure passes through unchanged. Nothing here
// keeps state between calls; the sending functions are called on the service's
// working thread, and their handlers run where the caller's transport runs them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/gss-context.h"

namespace authsvc {

using Bytes = std::vector<std::uint8_t>;

struct LevelEntry {
  std::int32_t level = 0;
  std::string name;
  // Held in memory only; the wire does not carry it and a read leaves it empty.
  std::string description;
  bool operator==(const LevelEntry&) const = default;
  template <typename TIo>
  void Fields(TIo& io) {
    io(level, name);
  }
};

struct PrincipalLevel {
  std::int32_t current = 0;
  std::int32_t maximum = 0;
  std::vector<LevelEntry> levels;
  bool operator==(const PrincipalLevel&) const = default;
  template <typename TIo>
  void Fields(TIo& io) {
    io(current, maximum, levels);
  }
};

struct ServerMessage {
  std::string text;
  bool operator==(const ServerMessage&) const = default;
  template <typename TIo>
  void Fields(TIo& io) {
    io(text);
  }
};

// Request data of the authentication call.
struct AuthenticateCall {
  std::string principal;
  std::string windowsSid;
  Bytes token;
  std::string realAddress;
  bool operator==(const AuthenticateCall&) const = default;
  template <typename TIo>
  void Fields(TIo& io) {
    io(principal, windowsSid, token, realAddress);
  }
};

// Answer of the authentication call: the server's GSS token and the sealed
// AuthenticationResult.
struct AuthenticateResponse {
  Bytes token;
  Bytes result;
  bool operator==(const AuthenticateResponse&) const = default;
  template <typename TIo>
  void Fields(TIo& io) {
    io(token, result);
  }
};

struct AuthenticationResult {
  std::uint32_t userId = 0;
  std::uint32_t flags = 0;
  std::int64_t startTime = 0;
  PrincipalLevel level;
  bool operator==(const AuthenticationResult&) const = default;
  template <typename TIo>
  void Fields(TIo& io) {
    io(userId, flags, startTime, level);
  }
};

// Markers for the calls and notifications without a request record of their own.
struct DisconnectCall {};
struct NewLevelRequestCall {};
struct PrincipalLevelChangedCall {};
struct ServerMessageRecievedCall {};

// Method numbers in the frame header.
inline constexpr std::uint32_t kAuthenticateMethod = 3;
inline constexpr std::uint32_t kDisconnectMethod = 4;
inline constexpr std::uint32_t kNewLevelRequestMethod = 5;
inline constexpr std::uint32_t kPrincipalLevelChangedMethod = 9;
inline constexpr std::uint32_t kServerMessageMethod = 10;
inline constexpr std::uint32_t kUserNotificationMethod = 11;
inline constexpr std::uint32_t kCallTimeoutSeconds = 5;

// ---- Encoding of the records (appended to `out`) and decoding (consumed from
// the front of `in`), both by the records' field lists (rpccs/wire.h). The
// readers run no size check and read no status; a record read replaces every
// field, a level entry's description included.
void Write(Bytes& out, const LevelEntry& value);
void Write(Bytes& out, const PrincipalLevel& value);
void Write(Bytes& out, const ServerMessage& value);
void Write(Bytes& out, const AuthenticateCall& value);
void Write(Bytes& out, const AuthenticateResponse& value);
void Write(Bytes& out, const AuthenticationResult& value);
void WriteInt64(Bytes& out, std::int64_t value);

void Read(Bytes& in, LevelEntry& value);
void Read(Bytes& in, PrincipalLevel& value);
void Read(Bytes& in, ServerMessage& value);
void Read(Bytes& in, AuthenticateCall& value);
void Read(Bytes& in, AuthenticateResponse& value);
void Read(Bytes& in, AuthenticationResult& value);
std::int64_t ReadInt64(Bytes& in);

// ---- Answers. Each reads the status, then (status 0) the size check and the
// record. Throws as the header says.
std::shared_ptr<AuthenticateResponse> ReadAuthenticateAnswer(Bytes answer);
// The uint32 of the disconnect answer, opened with `context` when given.
std::uint32_t ReadDisconnectAnswer(Bytes answer, IMessageCipher* context);
std::shared_ptr<PrincipalLevel> ReadNewLevelAnswer(Bytes answer, IMessageCipher* context);
// The AuthenticationResult sealed in an AuthenticateResponse.
AuthenticationResult OpenAuthenticationResult(const Bytes& sealed, IMessageCipher& context);
// Notifications: the whole data is one sealed block; a missing context throws
// CObError E_FAIL before anything is read.
std::shared_ptr<PrincipalLevel> ReadPrincipalLevelChanged(const Bytes& data, IMessageCipher* context);
std::shared_ptr<ServerMessage> ReadServerMessage(const Bytes& data, IMessageCipher* context);

// Logs the size mismatch of a record whose minimum size is not met (the hex of
// the bytes left, between entry and exit trace lines of `function`); never
// throws.
void CheckAndTrace(const Bytes& rest, std::size_t minimum, const char* function);

// ---- The server's side of the same forms, for the server end of tests.
// A status-0 answer: status then record bytes; sealed as one bytes form when a
// context is given.
Bytes MakeAnswer(const Bytes& record, IMessageCipher* context);
// A refused answer: status, then the text.
Bytes MakeErrorAnswer(std::uint32_t status, const std::string& text);
// A notification's data: Encrypt(status 0 + record).
Bytes MakeNotification(const Bytes& record, IMessageCipher& context);
// The plain request data of a protected call (the inverse of the sealing).
Bytes OpenRequest(Bytes data, IMessageCipher* context);

// ---- Sending. The transport under the calls: starts one asynchronous call and
// later hands its answer (the data after the header, a made-up status 258
// answer on time-out) to `onAnswer`, once.
class IServerCaller {
 public:
  virtual ~IServerCaller() = default;
  virtual void Call(std::uint32_t method, std::uint32_t userId, std::uint32_t timeoutSeconds, const Bytes& data,
                    std::function<void(const Bytes& answer)> onAnswer) = 0;
};

using ErrorHandler = std::function<void(const std::exception& error)>;

// Each sends its call with a 5-second time-out; the answer handler gets the
// read record, or every failure (building, sending, reading, a server status)
// goes to the error handler and the answer handler is not called. Nothing is
// thrown out of these functions: a failure to start the call also reaches the
// error handler, so the caller's step is never left without an outcome.
void SendAuthenticateCall(IServerCaller& caller, std::uint32_t userId, const AuthenticateCall& request,
                          std::function<void(std::shared_ptr<AuthenticateResponse>)> onAnswer, ErrorHandler onError);
// `context` must live until the handlers have run (the client holds it).
void SendDisconnectCall(IServerCaller& caller, std::uint32_t userId, const std::string& realAddress,
                        std::shared_ptr<IMessageCipher> context, std::function<void()> onAnswer,
                        ErrorHandler onError);
void SendNewLevelRequestCall(IServerCaller& caller, std::uint32_t userId, std::int32_t level,
                             std::shared_ptr<IMessageCipher> context,
                             std::function<void(std::shared_ptr<PrincipalLevel>)> onAnswer, ErrorHandler onError);

}  // namespace authsvc
