/*
 * Runs a login as a chain of short queued steps: acquire credentials, make a GSS client and its
 * first token, send it, open the server's answer, then register the user with the driver and file
 * the client under its new ID. A step hands over by queueing the next one, arming the single
 * timer, or passing its failure to ReportStepError, where the sink chooses between stopping and
 * retrying. A finished login arms the renewal timer, and renewal re-enters the chain at the GSS
 * step. m_self keeps the client alive from the first step until StopStep or DisconnectCall
 * releases it.
 */
#include "authsvc/auth-client.h"

#include <boost/asio/post.hpp>

#include "authsvc/trace.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "kerberos/context.h"
#include "platform/base/errors.h"

namespace authsvc {

namespace {

constexpr std::int32_t kTicketExpired = -1765328352;  // KRB5KRB_AP_ERR_TKT_EXPIRED

using CStepTrace = ob_log::CTextTrace;

}  // namespace

std::unique_ptr<IGssContext> CKerberosGssFactory::NewContext() { return std::make_unique<GssContext>(); }

// The client gets the context's address and no ownership, so the caller has to keep the context
// alive while the client uses it.
std::unique_ptr<IGssClient> CKerberosGssFactory::NewClient(IGssContext& context, CCredentialsBase& credentials,
                                                           const std::string& service) {
  return std::make_unique<GssClient>(&context, credentials, service);
}

std::shared_ptr<AuthClient> AuthClient::Create(const UserIdentity& identity, AuthClientParts parts) {
  // The constructor is private, out of reach of std::make_shared, hence the plain new.
  std::shared_ptr<AuthClient> client(new AuthClient(identity, std::move(parts)));
  // Queued here and not in the constructor, because RunNext calls shared_from_this, which throws
  // until a shared_ptr owns the object. The raw pointer is enough, since the queued handler holds
  // the client as well.
  client->RunNext([c = client.get()] { c->FirstStep(); });
  return client;
}

// Publisher, settings and sink are dereferenced here and kept as references: they must be non-null
// and outlive the client. The provisional ID lets the client be filed before the server has given
// it a number.
AuthClient::AuthClient(const UserIdentity& identity, AuthClientParts parts)
    : m_account(identity.account),
      m_sessionSid(identity.sessionSid),
      m_publisher(*parts.publisher),
      m_settings(*parts.settings),
      m_sink(*parts.sink),
      m_source(std::move(parts.credentialsSource)),
      m_caller(std::move(parts.serverCaller)),
      m_io(std::move(parts.io)),
      m_gss(std::move(parts.gss)),
      m_driver(DriverIdentity{identity.sessionSid, identity.terminalSessionId, identity.processId}),
      m_id(NextProvisionalId()) {
  // Built once and appended to the log lines; session 4, process 1234 and SID S-1-5-21-1-2-3 give
  // "[TSID: 4] [PID: 1234] [WINDOWS_SESSION_SID: S-1-5-21-1-2-3]".
  m_description = ob_str::Format("[TSID: %u] [PID: %d] [WINDOWS_SESSION_SID: %s]", identity.terminalSessionId,
                                 identity.processId, identity.sessionSid);
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "=> [AUTH] [ID: %s] [ACCOUNT: %s] %s", IdText(), m_account,
                      m_description);
  ob_log::DebugFormat("** [AUTH] [WORK: %d]", static_cast<int>(m_io.use_count()));
}

AuthClient::~AuthClient() {
  // m_io is still a live member here, so the count includes this client. If two clients are the
  // last holders, the first to go sees 2 and logs 1; the second sees 1, logs 0 and publishes the
  // message.
  const long holders = m_io.use_count();
  ob_log::DebugFormat("** [AUTH] [WORK: %d]", static_cast<int>(holders - 1));
  if (holders == 1) {
    // A destructor is noexcept by default, so an exception leaving it would terminate the process;
    // a failed publish is logged instead.
    try {
      m_publisher.Publish(std::make_shared<LastHolderMessage>());
    } catch (const std::exception& e) {
      ob_log::WarningFormat("** [AUTH] [LAST_HOLDER] 0x%x %s", CodeOf(e), ob::GetExceptionText(e));
    }
  }
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "<= [AUTH] [ID: %s] [ACCOUNT: %s] %s", IdText(), m_account,
                      m_description);
}

// The lock covers reading the pointer, not its later use: ProcessAuthResponse replaces the object
// when the server's ID arrives.
const CNumericId* AuthClient::Id() const {
  std::lock_guard guard(m_fields);
  return m_id.get();
}

std::uint32_t AuthClient::UserId() const {
  std::lock_guard guard(m_fields);
  return m_driver.Record().userId;
}

std::string AuthClient::Principal() const {
  std::lock_guard guard(m_fields);
  return m_principal;
}

std::int64_t AuthClient::StartTime() const {
  std::lock_guard guard(m_fields);
  return m_startTime;
}

// Takes m_fields, as Principal does, and so do Tag and Line through them. The mutex is not
// recursive, so none of these may be called while the lock is held; the steps log first and lock
// afterwards.
std::string AuthClient::IdText() const {
  std::lock_guard guard(m_fields);
  const std::uint32_t id = m_driver.Record().userId;
  return id == 0 ? std::string("n\\a") : std::to_string(id);
}

std::string AuthClient::Tag(const char* format) const {
  return ob_str::Format(format, IdText(), Principal(), m_description);
}

// ---- Auxiliary operations ----

void AuthClient::RunNext(Step step) {
  // Two layers of handling: the inner one keeps a step's exception from escaping into the I/O
  // service's loop, the outer one catches a failure to queue the step. Either way the failure is
  // logged and the step is not repeated.
  try {
    // Holding self until the handler is done is what allows the steps to capture a bare this.
    boost::asio::post(m_io->IoService(), [self = shared_from_this(), step = std::move(step)] {
      try {
        step();
      } catch (const std::exception& e) {
        ob_log::WarningFormat("** [AUTH] [RUN_NEXT] [EXECUTE] [ID: %s] [ACCOUNT: %s] [PRINCIPAL: %s] %s 0x%x %s",
                              self->IdText(), self->m_account, self->Principal(), self->m_description, CodeOf(e),
                              ob::GetExceptionText(e));
      }
    });
  } catch (const std::exception& e) {
    ob_log::WarningFormat("** [AUTH] [RUN_NEXT] [POST] [ID: %s] [ACCOUNT: %s] [PRINCIPAL: %s] %s 0x%x %s", IdText(),
                          m_account, Principal(), m_description, CodeOf(e), ob::GetExceptionText(e));
  }
}

void AuthClient::ArmTimer(std::int64_t seconds, Step onExpiry, bool clearWhenFired) {
  // Replacing the timer destroys the previous one and thereby cancels its wait, so a client has at
  // most one armed timer, be it for a retry or for renewal.
  m_timer = std::make_unique<boost::asio::steady_timer>(m_io->IoService());
  m_timer->expires_after(std::chrono::seconds(seconds));
  // The handler only watches the client: a pending wait must not keep it alive.
  m_timer->async_wait([weak = weak_from_this(), onExpiry = std::move(onExpiry), clearWhenFired](
                          const boost::system::error_code& error) {
    const auto self = weak.lock();
    // A cancelled wait arrives with an error and is dropped. Past this line self holds the client,
    // so the bare this inside onExpiry is valid.
    if (!self || error) return;
    if (clearWhenFired) self->m_timer.reset();
    onExpiry();
  });
}

// Works with no timer armed too. A wait that had already expired can still deliver its handler
// without an error; after a disconnect, the m_disconnected test at the head of the step stops it.
void AuthClient::CancelTimer() {
  if (m_timer) m_timer->cancel();
  m_timer.reset();
}

void AuthClient::RetryAfter(const char* name, Step next) {
  // The interval is read anew for each retry. With 0 the timer is due at once, yet the step still
  // goes through the I/O queue and does not recurse.
  const int delay = m_settings.RecoveryInterval();
  ob_log::WarningFormat("** [%s] [ID: %s] [ACCOUNT: %s] [PRINCIPAL: %s] %s [RETRY_AFTER: %ds]", name, IdText(),
                        m_account, Principal(), m_description, delay);
  ArmTimer(delay, std::move(next), true);
}

void AuthClient::ReportStepError(const char* name, const std::exception& error, Step next) {
  if (m_disconnected) return;  // logged off: a late answer or timer ends here
  ob_log::WarningFormat("** [%s] [ID: %s] [ACCOUNT: %s] [PRINCIPAL: %s] %s 0x%08x %s", name, IdText(), m_account,
                        Principal(), m_description, CodeOf(error), ob::GetExceptionText(error));
  // True from the sink ends the client through StopStep and drops next. False runs next after the
  // recovery interval, with no limit on attempts; the caller picks how far back in the chain next
  // goes.
  if (m_sink.ReportError(error)) {
    RunNext([this] { StopStep(); });
  } else {
    RetryAfter(name, std::move(next));
  }
}

void AuthClient::StopStep() {
  // Moving m_self to a local ends the client's hold on itself but keeps the object alive until
  // this method returns.
  const auto self = std::move(m_self);
  CancelTimer();
  ClientDelUser();
  // Tells a later DisconnectCall that the driver entry is already gone. That happens when
  // ProcessAuthResponse fails, as it queues both a stop and a disconnect.
  m_deletedOnStop = true;
  if (m_filed) {
    m_publisher.Unsubscribe(this);
    m_filed = false;
  }
}

// ---- The authentication chain ----

void AuthClient::FirstStep() {
  m_sink.Execute([this] {
    // The client owns itself from here, so the login goes on even if the caller of Create drops
    // its pointer.
    m_self = shared_from_this();
    ob_log::DebugFormat("** [AUTH] [SELF]");
  });
  // Filed under the provisional ID, so bus messages reach the client while it is still logging in.
  m_publisher.Subscribe(this);
  m_filed = true;
  AcquireCredentials();
}

void AuthClient::AcquireCredentials() {
  if (m_disconnected) return;  // logged off: a late answer or timer ends here
  CStepTrace trace(ob_str::Format("[ACQUIRE_CREDENTIALS] [ID: %s] [ACCOUNT: %s] %s", IdText(), m_account,
                                  m_description));
  try {
    // Cleared before the attempt, so a failed acquisition leaves null, which RenewCredentials
    // tests for, and not the old credentials.
    m_credentials.reset();
    m_credentials = m_source->Acquire();
    // Asked for before the lock is taken, so the source is not called with m_fields held.
    const std::string principal = m_source->GetPrincipal(*m_credentials);
    {
      std::lock_guard guard(m_fields);
      m_principal = principal;
    }
    RunNext([this] { CreateGssClient(); });
  } catch (const std::exception&) {
    // Failures here are retried without asking the sink, so a source that is unavailable for a
    // while does not end the client.
    RetryAfter("ACQUIRE_CREDENTIALS", [this] { AcquireCredentials(); });
  }
}

void AuthClient::CreateGssClient() {
  if (m_disconnected) return;  // logged off: a late answer or timer ends here
  CStepTrace trace(Tag("[CREATE_GSS_CLIENT] [ID: %s] [PRINCIPAL: %s] %s"));
  try {
    m_sink.Execute([this] {
      // The old GSS client was made over the old context, so it goes before that context is
      // replaced.
      m_gssClient.reset();
      m_context = m_gss->NewContext();
      m_gssClient = m_gss->NewClient(*m_context, *m_credentials, m_settings.ServerPrincipal());
      // The first step has no input and yields the token for the server. continueNeeded records
      // whether the server's own token must be fed back in ReceiveAuthResponse.
      m_token = m_gssClient->Step({});
      ob_log::DebugFormat("** [CREATE_GSS_CLIENT] [INIT_TOKEN_SIZE: %d] [CONTINUE_NEEDED: %s]",
                          static_cast<int>(m_token->token.size()), m_token->continueNeeded ? "YES" : "NO");
    });
    RunNext([this] { SendAuthRequest(); });
  } catch (const std::exception& e) {
    ReportStepError("CREATE_GSS_CLIENT", e, [this] { CreateGssClient(); });
  }
}

void AuthClient::SendAuthRequest() {
  if (m_disconnected) return;  // logged off: a late answer or timer ends here
  CStepTrace trace(Tag("[SEND_AUTH_REQUEST] [ID: %s] [PRINCIPAL: %s] %s"));
  const AuthenticateCall request{Principal(), m_sessionSid, m_token ? m_token->token : Bytes{},
                                 m_settings.RealAddress()};
  // Every failure, also one while the call is built or handed over, reaches
  // the failure continuation, so the step always has an outcome.
  auto self = shared_from_this();
  // UserId is 0 on a first login and the present ID on a renewal, so a client already known as 7
  // sends its next request as 7.
  SendAuthenticateCall(
      *m_caller, UserId(), request,
      [self](std::shared_ptr<AuthenticateResponse> response) {
        // The answer is queued rather than handled in the callback, so it is processed on the
        // working thread. The captured response pointer keeps the referenced object alive until
        // then.
        self->RunNext([c = self.get(), response] { c->ReceiveAuthResponse(*response); });
      },
      [self](const std::exception& error) {
        // Going back to CreateGssClient gives the next attempt a new context and token while
        // keeping the credentials.
        self->ReportStepError("SEND_AUTH_REQUEST", error, [c = self.get()] { c->CreateGssClient(); });
      });
  ob_log::DebugFormat("** [SEND_AUTH_REQUEST] [REQUEST_SENT]");
}

void AuthClient::ReceiveAuthResponse(const AuthenticateResponse& response) {
  if (m_disconnected) return;  // logged off: a late answer or timer ends here
  CStepTrace trace(Tag("[RECIEVE_AUTH_RESPONSE] [ID: %s] [PRINCIPAL: %s] %s"));
  ob_log::DebugFormat("** [RECIEVE_AUTH_RESPONSE] [RESPONSE_RECIEVED]");
  try {
    if (m_token && m_token->continueNeeded) {
      ob_log::DebugFormat("** [RECIEVE_AUTH_RESPONSE] [CONTINUE_NEEDED]");
      // Must come before the result is opened: the result is read with m_context, which this step
      // completes from the server's token.
      m_gssClient->Step(response.token);
      ob_log::InfoFormat("** [RECIEVE_AUTH_RESPONSE] [TOKEN_ACCEPTED]");
    }
    if (!m_context) ob::ThrowError(E_FAIL, "no security context", OB_WHERE);
    const AuthenticationResult result = OpenAuthenticationResult(response.result, *m_context);
    {
      std::lock_guard guard(m_fields);
      m_startTime = result.startTime;
    }
    RunNext([this, result] { ProcessAuthResponse(result); });
  } catch (const std::exception& e) {
    // Unlike a failed send, a bad answer restarts from AcquireCredentials, so the next attempt
    // does not reuse the current credentials.
    ReportStepError("AUTHENTICATION_RESPONSE", e, [this] { AcquireCredentials(); });
  }
}

void AuthClient::ProcessAuthResponse(const AuthenticationResult& result) {
  if (m_disconnected) return;  // logged off: a late answer or timer ends here
  CStepTrace trace(Tag("[PROCESS_AUTH_RESPONSE] [ID: %s] [PRINCIPAL: %s] %s"));
  try {
    // Three cases: 0 becomes 7 on a first login, 7 stays 7 on a plain renewal, and 7 becomes 9
    // when the server assigns another ID, which requires removing the old driver entry.
    const std::uint32_t old = UserId();
    if (old == 0) {
      Line(ob_log::INFO_LEVEL, "** [PROCESS_AUTH_RESPONSE] [NEW_ID] [ID: %s] [PRINCIPAL: %s] %s got ID: %d",
           result.userId);
      std::lock_guard guard(m_fields);
      m_driver.SetUserId(result.userId);
    } else if (old == result.userId) {
      Line(ob_log::INFO_LEVEL, "** [PROCESS_AUTH_RESPONSE] [RENEWED_ID] [ID: %s] [PRINCIPAL: %s] %s");
    } else {
      Line(ob_log::INFO_LEVEL,
           "** [PROCESS_AUTH_RESPONSE] [RENEW_ID] [ID: %s] [PRINCIPAL: %s] %s Changing from ID: %d to ID: %d", old,
           result.userId);
      // DelUser takes no ID, so it has to run while the registration still holds the old one.
      ClientDelUser();
      std::lock_guard guard(m_fields);
      m_driver.SetUserId(result.userId);
    }
    // Also done when the ID is unchanged, because the new context has its own session key for the
    // driver.
    ClientAddUser();
    // The publisher files the client by its ID, so it is taken out before m_id changes and put
    // back under the new one.
    if (m_filed) m_publisher.Unsubscribe(this);
    {
      std::lock_guard guard(m_fields);
      m_id = std::make_shared<CNumericId>(result.userId, 0u);
      m_flags = result.flags;
    }
    m_publisher.Subscribe(this);
    m_filed = true;
    Line(ob_log::INFO_LEVEL, "** [PROCESS_AUTH_RESPONSE] [ID: %s] [PRINCIPAL: %s] %s [FLAGS: 0x%x]", result.flags);
    // Comes after driver registration and filing, so the sink hears of success when both are in
    // place. It is called again after each successful renewal.
    m_sink.NotifyAuthenticated();
    m_sink.NotifyLevel(result.level);
    const std::int64_t seconds = m_source->GetLifeTime(m_context->Times().lifeTime);
    ob_log::InfoFormat("** [AUTH] [DONE] [ID: %s] [ACCOUNT: %s] [PRINCIPAL: %s] %s [LIFE_TIME: %ds]", IdText(),
                       m_account, Principal(), m_description, static_cast<long long>(seconds));
    // The fired timer is not cleared by the handler, since RenewCredentials begins by cancelling
    // it.
    ArmTimer(seconds, [this] { RenewCredentials(); }, false);
  } catch (const std::exception& e) {
    // Order in the queue: this handler, then StopStep if the sink ends the client, then the
    // DisconnectCall that Disconnect posts. StopStep removes the driver entry and sets
    // m_deletedOnStop, so DisconnectCall skips the removal and just tells the server.
    RunNext([this] { Disconnect(); });
    ReportStepError("PROCESS_AUTH_RESPONSE", e, [this] { AcquireCredentials(); });
  }
}

void AuthClient::ClientAddUser() {
  CStepTrace trace(Tag("[CLIENT_ADD_USER] [ID: %s] [PRINCIPAL: %s] %s"));
  try {
    const std::vector<std::uint8_t> key = m_context->SessionKey();
    std::lock_guard guard(m_fields);
    m_driver.AddUser(key, m_settings.ServerAddress());
  } catch (const std::exception& e) {
    // The guard was released when the try block unwound, so Line can take the lock again.
    Line(ob_log::ERROR_LEVEL, "** [CLIENT_ADD_USER] [ID: %s] [PRINCIPAL: %s] %s 0x%x %s", CodeOf(e),
         std::string(ob::GetExceptionText(e)));
    // Passed on so that ProcessAuthResponse does not file the client or announce a login the
    // driver did not accept.
    throw;
  }
}

void AuthClient::ClientDelUser() {
  CStepTrace trace(Tag("[CLIENT_DEL_USER] [ID: %s] [PRINCIPAL: %s] %s"));
  std::lock_guard guard(m_fields);
  m_driver.DelUser();
}

void AuthClient::RenewCredentials() {
  if (m_disconnected) return;  // logged off: a late answer or timer ends here
  CStepTrace trace(Tag("[RENEW_CREDENTIALS] [ID: %s] [PRINCIPAL: %s] %s"));
  try {
    // A start time event can bring us here with the renewal timer still pending; without the
    // cancel it would start a second renewal.
    CancelTimer();
    if (!m_credentials) ob::ThrowError(E_FAIL, "no credentials to renew", OB_WHERE);
    m_source->Renew(*m_credentials);
    boost::asio::post(m_io->IoService(), [self = shared_from_this()] { self->CreateGssClient(); });
  } catch (const std::exception& e) {
    // An expired ticket cannot be renewed, so new credentials are needed and the sink is asked
    // first. Other failures repeat the renewal itself and leave the sink out.
    if (ob::GetExceptionCode(e) == kTicketExpired) {
      ReportStepError("RENEW_CREDENTIALS", e, [this] { AcquireCredentials(); });
    } else {
      RetryAfter("RENEW_CREDENTIALS", [this] { RenewCredentials(); });
    }
  }
}

void AuthClient::Disconnect() {
  // The timer belongs to the working thread: cancel it there, then end.
  boost::asio::post(m_io->IoService(), [self = shared_from_this()] {
    self->CancelTimer();
    self->DisconnectCall();
  });
}

void AuthClient::DisconnectCall() {
  // From here no step of the login chain runs again: an answer still on its way
  // would register the user with the driver and file the client with the
  // publisher after both were taken back, and the filed client would dangle.
  m_disconnected = true;
  if (m_filed) {
    m_publisher.Unsubscribe(this);
    m_filed = false;
  }
  const std::string text = Tag("[DISCONNECT_CALL] [ID: %s] [PRINCIPAL: %s] %s");
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "=> %1%", text);
  // A client already stopped has left the driver; it is removed only once.
  if (!m_deletedOnStop) ClientDelUser();
  // StopStep may already have taken m_self, hence the fallback. Both continuations capture self,
  // which keeps the client alive until the server answers or the call fails.
  auto self = std::move(m_self);
  if (!self) self = shared_from_this();
  // Null when the disconnect comes before CreateGssClient has made a context.
  const std::shared_ptr<IMessageCipher> context = m_context;
  SendDisconnectCall(
      *m_caller, UserId(), m_settings.RealAddress(), context,
      [self, text] {
        self->Line(ob_log::INFO_LEVEL, "** [DISCONNECT_CALL] [ID: %s] [PRINCIPAL: %s] %s [DISCONNECTED]");
        ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "<= %1%", text);
      },
      [self, text](const std::exception& e) {
        self->Line(ob_log::WARNING_LEVEL,
                   "** [DISCONNECT_CALL] [ID: %s] [PRINCIPAL: %s] %s [DISCONNECT_FAILED] 0x%08x %s", CodeOf(e),
                   std::string(ob::GetExceptionText(e)));
        ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "<= %1%", text);
      });
}

// ---- Events and requests ----

void AuthClient::VisitSlot1(const IMessage& m) {
  const auto& query = static_cast<const SessionQuery&>(m);
  std::lock_guard guard(m_fields);
  // The answer is written into the query itself. A client with bit 8 set stays hidden: flags 4
  // match, flags 12 do not.
  if (query.terminalSessionId == m_driver.Record().terminalSessionId && (m_flags & 8u) == 0) {
    query.found = true;
    query.flags = m_flags;
  }
}

void AuthClient::VisitSlot2(const IMessage& m) {
  const auto& query = static_cast<const PrincipalQuery&>(m);
  std::lock_guard guard(m_fields);
  // User ID 0 is no user: it must not match every client still logging in.
  if (query.userId != 0 && query.userId == m_driver.Record().userId) query.principal = m_principal;
}

void AuthClient::VisitSlot3(const IMessage&) { Disconnect(); }

void AuthClient::VisitSlot4(const IMessage& m) {
  const auto& event = static_cast<const StartTimeChangedEvent&>(m);
  const std::int64_t mine = StartTime();
  // A renewal needs a strictly later server start. With mine at 1000, an event of 1001 renews
  // while 1000 and -1 do not; 0 means that no answer has been opened yet.
  const bool required = mine != 0 && mine < event.startTime;
  Line(ob_log::DEBUG_LEVEL, "** [START_TIME_CHANGED_EVENT] [ID: %s] [PRINCIPAL: %s] %s [RENEW_REQUIRED: %s]",
       std::string(required ? "YES" : "NO"));
  if (required) RunNext([this] { RenewCredentials(); });
}

void AuthClient::VisitSlot5(const IMessage& m) {
  const auto& notification = static_cast<const UserNotification&>(m);
  const std::string tag = Tag("[SESSION_LEVEL_CHANGED_EVENT] [ID: %s] [PRINCIPAL: %s] %s");
  CStepTrace trace(tag);
  try {
    // A notification that cannot be read is logged and dropped; it neither reaches the sink nor
    // ends the client.
    const auto level = ReadPrincipalLevelChanged(notification.data, m_context.get());
    Line(ob_log::DEBUG_LEVEL, "** [SESSION_LEVEL_CHANGED_EVENT] [ID: %s] [PRINCIPAL: %s] %s [CURRENT: %d] [MAXIMUM: %d]",
         level->current, level->maximum);
    m_sink.NotifyLevel(*level);
  } catch (const std::exception& e) {
    Line(ob_log::WARNING_LEVEL, "** [SESSION_LEVEL_CHANGED_EVENT] [ID: %s] [PRINCIPAL: %s] %s 0x%x %s", CodeOf(e),
         std::string(ob::GetExceptionText(e)));
  }
}

void AuthClient::VisitSlot6(const IMessage& m) {
  const auto& request = static_cast<const LevelRequest&>(m);
  // Level and completion are copied out, because the handler runs after the message reference may
  // have gone.
  RunNext([this, level = request.level, completion = request.completion] { NewLevelRequestCall(level, completion); });
}

void AuthClient::VisitSlot7(const IMessage& m) {
  const auto& notification = static_cast<const UserNotification&>(m);
  const std::string tag = Tag("[SERVER_MESSAGE_EVENT] [ID: %s] [PRINCIPAL: %s] %s");
  CStepTrace trace(tag);
  try {
    const auto message = ReadServerMessage(notification.data, m_context.get());
    m_sink.NotifyMessage(message->text);
  } catch (const std::exception& e) {
    Line(ob_log::WARNING_LEVEL, "** [SERVER_MESSAGE_EVENT] [ID: %s] [PRINCIPAL: %s] %s 0x%x %s", CodeOf(e),
         std::string(ob::GetExceptionText(e)));
  }
}

void AuthClient::OnServerState(const IMessage& m) {
  // The server link's state is the one message of this slot; anything else
  // that reaches it carries no state to report.
  const auto* event = dynamic_cast<const ServerStateMessage*>(&m);
  if (!event) return;
  Line(ob_log::DEBUG_LEVEL, "** [NETWORK_STATE_EVENT] [ID: %s] [PRINCIPAL: %s] %s [ONLINE: %s]",
       std::string(event->Connected() ? "YES" : "NO"));
  m_sink.NotifyNetworkState(event->Connected());
}

void AuthClient::NewLevelRequestCall(std::int32_t level, std::shared_ptr<LevelCompletion> completion) {
  // Built before the call, so the closing line matches the opening one even if the ID changes
  // meanwhile.
  const std::string leave = ob_str::Format("<= [NEW_LEVEL_REQUEST_CALL] [ID: %s] [PRINCIPAL: %s] %s [LEVEL: %d]",
                                           IdText(), Principal(), m_description, level);
  Line(ob_log::VERBOSE_LEVEL, "=> [NEW_LEVEL_REQUEST_CALL] [ID: %s] [PRINCIPAL: %s] %s [LEVEL: %d]", level);
  auto self = shared_from_this();
  SendNewLevelRequestCall(
      *m_caller, UserId(), level, m_context,
      [self, completion, leave](std::shared_ptr<PrincipalLevel> answer) {
        self->Line(ob_log::INFO_LEVEL, "** [NEW_LEVEL_REQUEST_CALL] [ID: %s] [PRINCIPAL: %s] %s [OK]");
        // The sink gets the new level before the completion is signalled, so whoever waits on it
        // finds the sink up to date.
        self->m_sink.NotifyLevel(*answer);
        completion->Succeed();
        ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "%1%", leave);
      },
      [self, completion, leave](const std::exception& e) {
        self->Line(ob_log::WARNING_LEVEL, "** [NEW_LEVEL_REQUEST_CALL]  [ID: %s] [PRINCIPAL: %s] %s 0x%x %s", CodeOf(e),
                   std::string(ob::GetExceptionText(e)));
        completion->Fail(ob::GetExceptionCode(e), ob::GetExceptionText(e));
        ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "%1%", leave);
      });
  ob_log::DebugFormat("** [NEW_LEVEL_REQUEST_CALL] [REQUEST_SENT]");
}

}  // namespace authsvc
