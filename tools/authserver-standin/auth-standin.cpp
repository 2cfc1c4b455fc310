/*
 * Plays the server end of the login protocol: the link hands request frames to State::Handle,
 * which turns each into a Decision for the link to carry out. A login creates or renews a session
 * with a GSS context, and later calls and notifications for that user ID are opened and sealed
 * with it, so the login must come first. Requests arrive on the link's thread while tests change
 * the model, read the records and push notifications from other threads; they meet in the shared
 * State under its one mutex.
 */
#include "tools/authserver-standin/auth-standin.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <tuple>

#include "commonlib/error.h"
#include "kerberos/gss-context.h"
#include "platform/base/errors.h"
#include "rpccs/wire.h"

namespace authserver_standin {

using authsvc::Bytes;

namespace {

Decision Answer(Bytes payload) { return Decision{Decision::Kind::Answer, std::move(payload)}; }

Decision Refuse(std::uint32_t status, const std::string& text) {
  return Answer(authsvc::MakeErrorAnswer(status, text));
}

// A refusal of a protected call: status 0 outside, the refusal sealed inside.
Bytes SealedRefusal(const Refusal& refusal, IMessageCipher& context) {
  Bytes answer;
  ob_wire::Append(answer,
                  std::make_tuple(std::uint32_t{0}, context.Encrypt(authsvc::MakeErrorAnswer(refusal.status, refusal.text))));
  return answer;
}

std::string RealmOf(const std::string& principal) {
  const auto at = principal.rfind('@');
  return at == std::string::npos ? std::string() : principal.substr(at + 1);
}

}  // namespace

// Shared by CAuthStandin and the handler inside its link. The lock covers the model, the counter,
// the maps and the lists; the credential and otherMethods are set in the constructor and not
// replaced afterwards.
struct CAuthStandin::State {
  struct Session {
    std::string principal;
    std::shared_ptr<GssContext> context;
    Bytes key;
  };

  explicit State(const AuthStandinOptions& options)
      : credential(options.servicePrincipal, options.keytab), nextUserId(options.firstUserId),
        otherMethods(options.otherMethods) {}

  // Handles one request of the link; runs on the link's thread.
  Decision Handle(const Frame& frame) {
    const auto method = frame.header.method;
    if (otherMethods && method != authsvc::kAuthenticateMethod && method != authsvc::kDisconnectMethod &&
        method != authsvc::kNewLevelRequestMethod)
      return otherMethods(frame);
    std::lock_guard guard(lock);
    ReceivedCall call;
    call.method = frame.header.method;
    call.userId = frame.header.userId;
    Bytes data = frame.payload;
    // The call is on record whatever its outcome.
    struct CRecord {
      State& state;
      ReceivedCall& call;
      // Runs while `guard` is still held, since `record` is declared after it, and once the method
      // has returned or thrown: the entry holds whatever had been read by then. A waiter can
      // therefore wake before the answer has been sent.
      ~CRecord() {
        state.calls.push_back(call);
        state.changed.notify_all();
      }
    } record{*this, call};
    try {
      switch (call.method) {
        case authsvc::kAuthenticateMethod: return Login(call, data);
        case authsvc::kDisconnectMethod: return Disconnect(call, data);
        case authsvc::kNewLevelRequestMethod: return NewLevel(call, data);
        default: return Refuse(ERROR_INVALID_FUNCTION, "unknown method " + std::to_string(call.method));
      }
    } catch (const std::exception& e) {
      // A refusal needs a status other than 0.
      const std::int32_t code = ob::GetExceptionCode(e);
      return Refuse(static_cast<std::uint32_t>(code != 0 ? code : E_FAIL), ob::GetExceptionText(e));
    }
  }

  Decision Login(ReceivedCall& call, Bytes& data) {
    // Read before the model is consulted, so that refused, silent and dropped logins are also
    // recorded with their contents.
    authsvc::Read(data, call.login);
    switch (model.login) {
      case AuthModel::Login::Refuse: return Refuse(model.loginRefusal.status, model.loginRefusal.text);
      case AuthModel::Login::Silent: return Decision{Decision::Kind::Silent, {}};
      case AuthModel::Login::DropAfterRequest: return Decision{Decision::Kind::Drop, {}};
      case AuthModel::Login::Accept:
      case AuthModel::Login::AcceptLate: break;
    }
    auto context = std::make_shared<GssContext>();
    GssStepResult step;
    std::string principal;
    try {
      step = context->Accept(call.login.token, credential);
      principal = context->PrincipalId(RealmOf(call.login.principal));
    } catch (const std::exception& e) {
      // Caught here rather than in Handle, so that the client gets ERROR_LOGON_FAILURE instead of
      // the exception's own code.
      return Refuse(ERROR_LOGON_FAILURE, ob::GetExceptionText(e));
    }
    // The name in the call must be the one the token proves.
    if (principal != call.login.principal) {
      return Refuse(ERROR_LOGON_FAILURE, "the token is not of " + call.login.principal);
    }
    std::uint32_t userId = call.userId;
    const auto known = sessions.find(userId);
    // The header's ID is kept only for a live session of the same principal. With firstUserId 21,
    // alice sending 0 gets 21 and sending 21 later renews 21; bob sending 21 gets 22, and alice's
    // session stays as it is.
    if (userId == 0 || known == sessions.end() || known->second.principal != principal) userId = nextUserId++;
    sessions[userId] = Session{principal, context, context->SessionKey()};
    // Kept apart from the session so that SessionKey still answers after a disconnect.
    keys[userId] = sessions[userId].key;
    principals.push_back(principal);

    Bytes result;
    authsvc::Write(result, authsvc::AuthenticationResult{userId, model.flags, model.startTime, model.level});
    Bytes response;
    // The token travels outside the sealed part, because the client needs it to complete its
    // context before it can decrypt the result; hence also the null context for the answer around
    // them.
    authsvc::Write(response, authsvc::AuthenticateResponse{step.token, context->Encrypt(result)});
    Decision answer = Answer(authsvc::MakeAnswer(response, nullptr));
    // Only the answer is held back: the session is live already, so notifications can be sealed
    // for the user before the login answer is released.
    if (model.login == AuthModel::Login::AcceptLate) answer.kind = Decision::Kind::Hold;
    return answer;
  }

  Decision Disconnect(ReceivedCall& call, Bytes& data) {
    const auto session = sessions.find(call.userId);
    if (session == sessions.end()) return NoSession(call.userId);
    // Keeps the context alive past the erase, as the answer must still be sealed with it.
    const std::shared_ptr<GssContext> context = session->second.context;
    Bytes plain = authsvc::OpenRequest(data, context.get());
    ob_wire::Take(plain, call.realAddress);
    // Reached only if the request could be opened and read; after an exception above, the session
    // stays.
    sessions.erase(session);
    Bytes value;
    ob_wire::Append(value, std::uint32_t{0});
    return Answer(authsvc::MakeAnswer(value, context.get()));
  }

  Decision NewLevel(ReceivedCall& call, Bytes& data) {
    const auto session = sessions.find(call.userId);
    if (session == sessions.end()) return NoSession(call.userId);
    GssContext& context = *session->second.context;
    Bytes plain = authsvc::OpenRequest(data, &context);
    ob_wire::Take(plain, call.level);
    if (model.levelRefusal) return Answer(SealedRefusal(*model.levelRefusal, context));
    Bytes level;
    // Echoes the level asked and leaves the model as it is, so a later login still carries
    // model.level.
    authsvc::Write(level, authsvc::PrincipalLevel{call.level, model.level.maximum, model.level.levels});
    return Answer(authsvc::MakeAnswer(level, &context));
  }

  static Decision NoSession(std::uint32_t userId) {
    return Refuse(ERROR_NOT_FOUND, "no session of user " + std::to_string(userId));
  }

  // The data of a notification to the user, sealed with the user's context.
  Bytes Seal(std::uint32_t userId, const Bytes& record) {
    // The link's thread may be using the same context for a request, so sealing takes the lock; it
    // is released before Notify sends.
    std::lock_guard guard(lock);
    const auto session = sessions.find(userId);
    if (session == sessions.end()) {
      ob::ThrowError(ERROR_NOT_FOUND, "no session of user " + std::to_string(userId), OB_WHERE);
    }
    return authsvc::MakeNotification(record, *session->second.context);
  }

  GssAcceptorCredential credential;
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  AuthModel model;
  std::uint32_t nextUserId;
  RequestHandler otherMethods;
  std::map<std::uint32_t, Session> sessions;
  std::map<std::uint32_t, Bytes> keys;
  std::vector<ReceivedCall> calls;
  std::vector<std::string> principals;
};

CAuthStandin::CAuthStandin(AuthStandinOptions options)
    : m_state(std::make_shared<State>(options)), m_link(options.port, Reply::Silent, options.address) {
  // The handler owns a share of the State, so a request running on the link's thread has it for as
  // long as the handler exists.
  m_link.SetRequestHandler([state = m_state](const Frame& frame) { return state->Handle(frame); });
}

CAuthStandin::~CAuthStandin() = default;

std::uint16_t CAuthStandin::Port() const { return m_link.Port(); }

CStandin& CAuthStandin::Link() { return m_link; }

void CAuthStandin::SetModel(AuthModel model) {
  std::lock_guard guard(m_state->lock);
  m_state->model = std::move(model);
}

AuthModel CAuthStandin::Model() const {
  std::lock_guard guard(m_state->lock);
  return m_state->model;
}

void CAuthStandin::NotifyLevel(std::uint32_t userId, const authsvc::PrincipalLevel& level) {
  Bytes record;
  authsvc::Write(record, level);
  Notify(authsvc::kPrincipalLevelChangedMethod, userId, record);
}

void CAuthStandin::NotifyMessage(std::uint32_t userId, const std::string& text) {
  Bytes record;
  authsvc::Write(record, authsvc::ServerMessage{text});
  Notify(authsvc::kServerMessageMethod, userId, record);
}

void CAuthStandin::Notify(std::uint32_t method, std::uint32_t userId, const Bytes& record) {
  const Bytes data = m_state->Seal(userId, record);
  m_link.Send(CStandin::MakeFrame(kProtocolVersion, method, userId, 0, data));
}

std::vector<ReceivedCall> CAuthStandin::Calls() const {
  std::lock_guard guard(m_state->lock);
  return m_state->calls;
}

bool CAuthStandin::WaitForCalls(std::uint32_t method, std::size_t n) const {
  std::unique_lock guard(m_state->lock);
  // Counts over the whole record since construction, refused calls included, so n is a total and
  // not a number of new calls; false means the 30 seconds ran out first.
  return m_state->changed.wait_for(guard, std::chrono::seconds(30), [&] {
    std::size_t seen = 0;
    for (const auto& call : m_state->calls) seen += call.method == method;
    return seen >= n;
  });
}

std::vector<std::string> CAuthStandin::Principals() const {
  std::lock_guard guard(m_state->lock);
  return m_state->principals;
}

Bytes CAuthStandin::SessionKey(std::uint32_t userId) const {
  std::lock_guard guard(m_state->lock);
  const auto key = m_state->keys.find(userId);
  return key == m_state->keys.end() ? Bytes() : key->second;
}

std::vector<std::uint32_t> CAuthStandin::Users() const {
  std::lock_guard guard(m_state->lock);
  std::vector<std::uint32_t> users;
  for (const auto& [id, session] : m_state->sessions) users.push_back(id);
  return users;
}

}  // namespace authserver_standin
