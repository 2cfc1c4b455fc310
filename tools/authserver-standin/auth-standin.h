// CAuthStandin: the authentication server's side of the authentication
// protocol, for tests of the authentication engine over a real link. It serves
// the frame link of CStandin (loopback, a port of its own) and answers:
// - the authentication call (method 3): reads the request, accepts the user's
//   GSS token with the service keytab of the test realm, and answers the
//   server's token and the AuthenticationResult sealed with the new context;
//   the user keeps the user ID of the call's header when the stand-in holds a
//   session of the same principal under it, else gets the next free one; a
//   token it cannot accept, or one that proves another principal than the call
//   names, is refused with ERROR_LOGON_FAILURE;
// - the disconnect call (method 4): opens the address with the user's context,
//   answers a sealed uint32 0 and ends the session;
// - the level request (method 5): opens the level and answers the sealed
//   PrincipalLevel {level asked, maximum, levels}, or the model's sealed refusal.
// A call for a user ID it holds no session for is refused with
// ERROR_NOT_FOUND in the plain form. It pushes the per-user notifications
// (methods 9, 10, 11, sealed with the user's context) on demand.
//
// The model (what the next calls meet) may be changed at any time. Everything
// the stand-in saw stays readable: the calls, the principals it authenticated
// and, per user, the session key it read from its accepted context. Every
// public operation may be called from any thread; requests are handled on the
// link's own thread, and one lock keeps the GSS contexts to one user at a time.
// The realm of kerberos/testing must exist before the stand-in is made; the
// constructor throws CObError when the service's key cannot be read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authproto/auth-protocol.h"
#include "tools/authserver-standin/standin.h"

namespace authserver_standin {

// A server's refusal: the status and its text.
struct Refusal {
  std::uint32_t status = 0;
  std::string text;
};

struct AuthModel {
  enum class Login {
    Accept,            // accept the token and answer
    AcceptLate,        // accept the token; the answer waits for Link().ReleaseHeld()
    Refuse,            // answer `loginRefusal` without looking at the token
    Silent,            // never answer
    DropAfterRequest,  // read the call, then close the connection
  };
  Login login = Login::Accept;
  Refusal loginRefusal;
  // Carried in every accepted login's result.
  std::uint32_t flags = 0;
  std::int64_t startTime = 1;
  authsvc::PrincipalLevel level;
  // Set: level requests are refused with it.
  std::optional<Refusal> levelRefusal;
};

struct AuthStandinOptions {
  // The accepting service principal, "svc/REALM@REALM"; empty: any key of the keytab.
  std::string servicePrincipal;
  // The keytab file; empty: the process's default keytab (the realm's).
  std::string keytab;
  // The user ID given to the first new session; later ones count up.
  std::uint32_t firstUserId = 21;
  std::uint16_t port = 0;
  // The address it listens on: a server's own loopback address, where the
  // service reaches it by the registered name.
  std::string address = "127.0.0.1";
  // Requests of the other methods (the configuration protocol) go here when
  // set, on the link's thread; else they are refused.
  RequestHandler otherMethods;
};

// One call as the stand-in read it; the fields of other methods stay empty.
struct ReceivedCall {
  std::uint32_t method = 0;
  std::uint32_t userId = 0;         // the header's word
  authsvc::AuthenticateCall login;  // method 3
  std::string realAddress;          // method 4, opened
  std::int32_t level = 0;           // method 5, opened
};

class CAuthStandin {
 public:
  explicit CAuthStandin(AuthStandinOptions options = {});
  ~CAuthStandin();
  CAuthStandin(const CAuthStandin&) = delete;
  CAuthStandin& operator=(const CAuthStandin&) = delete;

  std::uint16_t Port() const;
  // The frame link itself (connections, raw frames, dropping the connection).
  CStandin& Link();

  void SetModel(AuthModel model);
  AuthModel Model() const;

  // Pushes a per-user notification on the current connection: method 9 with
  // the level, 10 with the message, or any per-user method with a record.
  // Throws CObError ERROR_NOT_FOUND when the user has no session.
  void NotifyLevel(std::uint32_t userId, const authsvc::PrincipalLevel& level);
  void NotifyMessage(std::uint32_t userId, const std::string& text);
  void Notify(std::uint32_t method, std::uint32_t userId, const authsvc::Bytes& record);

  std::vector<ReceivedCall> Calls() const;
  // Waits (up to 30 s) until n calls of the method were read.
  bool WaitForCalls(std::uint32_t method, std::size_t n) const;
  // The principals of the accepted logins, in order.
  std::vector<std::string> Principals() const;
  // The session key of the user's latest accepted context (empty when none).
  authsvc::Bytes SessionKey(std::uint32_t userId) const;
  // The users with a live session.
  std::vector<std::uint32_t> Users() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
  CStandin m_link;
};

}  // namespace authserver_standin
