/*
 * Runs the client side of the management calls over one TCP connection: an introduction and its
 * answer, then a secured channel, then encrypted calls. A request is serialised, encrypted, framed
 * with its call id and sent. Its answer has two layers, a status on the socket ahead of the sealed
 * bytes and a second status at the front of the decrypted record; a non-zero value in either is
 * raised as an error with the text that follows it. CSetupClient builds its own GSS context in
 * Open and keeps it for Call, while the free functions put the steps in the order the connection
 * needs.
 */
#include "rpccs/protocol.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "commonlib/error.h"
#include "kerberos/gss-client.h"
#include "kerberos/gss-context.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "commonlib/stream-ops-bin.h"
#include "rpccs/wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The introduction goes out as its own frame, not as a call frame: the tag only
// picks its answer's reader and carries no call id.
struct CUmgmtIntroduceCall {};
// A call tag ties the id sent in the frame to the CCallResponce instantiation that checks the
// decrypted answer, so a call names both through one type.
struct CChangePasswordCall {
  static constexpr std::uint32_t kId = kUmgmtChangePasswordCall;
};
struct CGetServicePrincipalsCall {
  static constexpr std::uint32_t kId = kUmgmtGetServicePrincipalsCall;
};
struct CCreateComputerPrincipalCall {
  static constexpr std::uint32_t kId = kUmgmtCreateComputerPrincipalCall;
};
struct CGetVpxAgentSettingsCall {
  static constexpr std::uint32_t kId = kUmgmtGetVpxAgentSettingsCall;
};
struct CGetDatabaseSettingsCall {
  static constexpr std::uint32_t kId = kUmgmtGetDatabaseSettingsCall;
};

// The answers on the client's connection, for the record walk: every read has the
// client's deadline.
class CClientStream final : public ob_wire::IWireStream {
 public:
  // Keeps a reference only, so the client must outlive the stream; the answer readers below create
  // one on the stack for each answer.
  explicit CClientStream(CTcpClient& client) : m_client(client) {}
  void WriteInt32(std::uint32_t value) override {
    Bytes bytes;
    ob_asio::WriteNetInt32(bytes, value);
    m_client.Write(bytes);
  }
  void WriteInt64(std::uint64_t value) override {
    Bytes bytes;
    ob_asio::WriteNetInt64(bytes, value);
    m_client.Write(bytes);
  }
  void WriteBuffer(const std::string& bytes) override { m_client.Write(Bytes(bytes.begin(), bytes.end())); }
  void WriteBuffer(const Bytes& bytes) override { m_client.Write(bytes); }
  std::uint32_t ReadInt32() override { return m_client.ReadNetInt32(); }
  std::uint64_t ReadInt64() override {
    // The high word arrives first. It is read in its own statement because the operands of | have
    // no fixed evaluation order. High 1 and low 5 give 0x100000005.
    const std::uint64_t high = m_client.ReadNetInt32();
    return (high << 32) | m_client.ReadNetInt32();
  }
  // The caller sizes the buffer beforehand: its size is the number of bytes to read, and the bytes
  // read replace its content.
  void ReadBuffer(Bytes& buffer) override { buffer = m_client.Read(buffer.size()); }
  std::optional<std::size_t> Remaining() const override { return std::nullopt; }

 private:
  CTcpClient& m_client;
};

// The status of an answer record (decrypted) or of the introduction answer.
template <typename Call>
struct CCallResponce {
  // Consumes the status from the front of the record, so after a success the caller goes on with
  // the fields behind it. A text is taken only after a non-zero status.
  static void GetResult(Bytes& record) {
    std::uint32_t status = 0;
    ob_wire::Take(record, status);
    if (status != 0) {
      std::string text;
      ob_wire::Take(record, text);
      ob::ThrowError(status, text, OB_WHERE_AT("rpccs/protocol", 262));
    }
  }
  static void GetResult(CTcpClient& client) {
    CClientStream stream(client);
    ob_wire::CWireReader reader(stream);
    std::uint32_t status = 0;
    reader.Get(status);
    if (status != 0) {
      std::string text;
      reader.Get(text);
      ob::ThrowError(status, text, OB_WHERE_AT("rpccs/protocol", 262));
    }
  }
};

// The transport answer of calls 1 and 3, on the socket.
template <>
struct CCallResponce<Bytes> {
  // Specialised because a successful answer here carries data. The returned bytes are still
  // encrypted, and a zero status at this level says nothing about the status inside them, which is
  // checked after decryption.
  static Bytes GetResult(CTcpClient& client) {
    CClientStream stream(client);
    ob_wire::CWireReader reader(stream);
    std::uint32_t status = 0;
    reader.Get(status);
    if (status != 0) {
      std::string text;
      reader.Get(text);
      ob::ThrowError(status, text, OB_WHERE_AT("rpccs/protocol", 285));
    }
    Bytes sealed;
    reader.Get(sealed);
    return sealed;
  }
};

std::string HexUpper(const Bytes& bytes) {
  std::string text;
  boost::algorithm::hex(bytes.begin(), bytes.end(), std::back_inserter(text));
  return text;
}

// Warns when fewer bytes are left than the next field needs; the read that
// follows then fails with its own error.
void CheckAndTrace(const Bytes& rest, std::size_t expected) {
  // The expected size is a minimum: a longer rest passes silently, since more fields or list
  // elements may follow the next one.
  if (rest.size() >= expected) return;
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "=> [CVal::CheckAndTrace]");
  ob_log::CScopeTrace trace(ob_log::VERBOSE_LEVEL, "<= [CVal::CheckAndTrace]");
  ob_log::WarningFormat("** [PROTOCOL] Transfer size mismatch, expected: 0x%x, got: 0x%x, buffer: 0x%s", expected,
                        rest.size(), HexUpper(rest));
}

// The size check of the setup answers: warns with the count only, since the
// bytes may be part of a password or a key; the read that follows then fails
// with its own error.
void CheckSize(const Bytes& rest, std::size_t expected) {
  if (rest.size() >= expected) return;
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "=> [CVal::CheckAndTrace]");
  ob_log::CScopeTrace trace(ob_log::VERBOSE_LEVEL, "<= [CVal::CheckAndTrace]");
  ob_log::WarningFormat("** [PROTOCOL] Transfer size mismatch, expected: 0x%x, got: 0x%x", expected, rest.size());
}

// Overwrites a buffer that held passwords before it is freed.
void Wipe(Bytes& bytes) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores as dead when
  // the buffer is freed right afterwards.
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace

std::shared_ptr<CUmgmtClient> CUmgmtClient::Create(const boost::asio::ip::tcp::endpoint& endpoint,
                                                   const std::string& service) {
  return std::make_shared<CUmgmtClient>(endpoint, service);
}

// Returns without waiting for the server. ReadIntroduceAnswer must come before any other read on
// the connection, or the next reader would take the introduction's status for its own.
void CUmgmtClient::Introduce(const boost::asio::ip::tcp::endpoint& local, const std::string& principal) {
  CUmgmtIntroduction introduction;
  introduction.address = local.address().to_string();
  introduction.port = local.port();
  introduction.principal = principal;
  Bytes frame;
  ob_wire::Append(frame, introduction);
  Write(frame);
}

void CUmgmtClient::ReadIntroduceAnswer() { CCallResponce<CUmgmtIntroduceCall>::GetResult(*this); }

// Takes bytes that are already encrypted and returns bytes that are still encrypted; the callers
// own both conversions. It blocks until the answer to this frame is read, so requests and answers
// stay paired on the connection.
Bytes CUmgmtClient::Call(std::uint32_t callId, const Bytes& encrypted) {
  CUmgmtCallFrame call;
  call.callId = callId;
  call.payload = encrypted;
  Bytes frame;
  ob_wire::Append(frame, call);
  Write(frame);
  return CCallResponce<Bytes>::GetResult(*this);
}

void CUmgmtClient::ChangePassword(const ob_str::shredded_string& current, const ob_str::shredded_string& next,
                                  const ob_str::shredded_string& confirmation) {
  // One allocation for the whole record, so no copy of a password is left behind
  // by a reallocation; the record is wiped below.
  Bytes request;
  // Counts 4 bytes of overhead for each of the three fields plus their characters: passwords of 8,
  // 10 and 10 characters reserve 12 + 28 = 40 bytes.
  request.reserve(3 * 4 + current.size() + next.size() + confirmation.size());
  ob_wire::Append(request, CChangePasswordRequest{current, next, confirmation});
  const Bytes sealed = Channel().Encrypt(request);
  // Done before Call, which can throw on a socket error or a non-zero status, so such a failure
  // does not skip the wipe.
  Wipe(request);
  Bytes record = Channel().Decrypt(Call(CChangePasswordCall::kId, sealed));
  CCallResponce<CChangePasswordCall>::GetResult(record);
}

std::shared_ptr<std::vector<CComputerPrincipal>> CUmgmtClient::GetServicePrincipals(
    const std::vector<std::string>& names) {
  Bytes request;
  ob_wire::Append(request, names);
  return ReadServicePrincipalsRecord(Channel().Decrypt(Call(CGetServicePrincipalsCall::kId, Channel().Encrypt(request))));
}

// Works on a decrypted record alone and needs no connection. The record is taken by value because
// reading the status and the list consumes it.
std::shared_ptr<std::vector<CComputerPrincipal>> ReadServicePrincipalsRecord(Bytes record) {
  CCallResponce<CGetServicePrincipalsCall>::GetResult(record);
  CheckAndTrace(record, 4);
  auto principals = std::make_shared<std::vector<CComputerPrincipal>>();
  ob_wire::Take(record, *principals);
  return principals;
}

void ChangePasswordOnServer(const std::string& login, const std::shared_ptr<CUmgmtClient>& client,
                            const ob_str::shredded_string& current, const ob_str::shredded_string& next,
                            const ob_str::shredded_string& confirmation) {
  // The current password is used twice: for the credentials here and as the first field of the
  // change request below.
  auto credentials = CreateNativeCredentials(login, current, client->Service());
  client->Introduce(client->LocalEndpoint(), GetCredentialsPrincipal(*credentials));
  client->ReadIntroduceAnswer();
  // Has to precede ChangePassword, which encrypts and decrypts through Channel().
  auto channel = client->CreateSecuredChannel(*credentials, client->Service());
  client->ChangePassword(current, next, confirmation);
}

std::shared_ptr<std::map<std::string, KeytabHandle>> GetServicePrincipals(
    const std::shared_ptr<CUmgmtClient>& client, CCredentialsBase& credentials,
    const std::vector<std::string>& names) {
  client->Introduce(client->LocalEndpoint(), GetCredentialsPrincipal(credentials));
  client->ReadIntroduceAnswer();
  client->CreateSecuredChannel(credentials, client->Service());
  const auto principals = client->GetServicePrincipals(names);
  auto keytabs = std::make_shared<std::map<std::string, KeytabHandle>>();
  for (auto& principal : *principals) {
    // Tested before SaveToKeytab is called: emplace alone would also keep the first entry, but its
    // argument would be evaluated first and the duplicate's keys saved as well.
    if (keytabs->count(principal.name)) continue;  // the first of a name stays
    keytabs->emplace(principal.name, SaveToKeytab(principal.name, principal.keys));
  }
  return keytabs;
}

// --- setup calls over a GSS-API context -------------------------------------

CSetupClient::CSetupClient(const boost::asio::ip::tcp::endpoint& endpoint, std::string service)
    : CTcpClient(endpoint), m_service(std::move(service)) {}

CSetupClient::~CSetupClient() = default;

// Uses the non-throwing resolve so that a failed lookup and an empty result end in the same error,
// with host and port in its text. Only the first result is used; further addresses of the host are
// not tried.
std::shared_ptr<CSetupClient> CSetupClient::Create(const std::string& host, const std::string& port,
                                                   const std::string& service) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code error;
  const auto results = resolver.resolve(host, port, error);
  if (error || results.empty()) {
    ob::ThrowError(WSAHOST_NOT_FOUND, "No such host is known: " + host + ":" + port,
                   OB_WHERE);
  }
  return std::make_shared<CSetupClient>(results.begin()->endpoint(), service);
}

// Must finish before Call. The context is stored in m_channel as the last step, so a failure
// during the introduction or the token exchange leaves a new client without a channel.
void CSetupClient::Open(CCredentialsBase& credentials) {
  const boost::asio::ip::tcp::endpoint local = LocalEndpoint();
  CUmgmtIntroduction introduction;
  introduction.address = local.address().to_string();
  introduction.port = local.port();
  introduction.principal = GetCredentialsPrincipal(credentials);
  Bytes frame;
  ob_wire::Append(frame, introduction);
  Write(frame);
  CCallResponce<CUmgmtIntroduceCall>::GetResult(*this);

  auto context = std::make_shared<GssContext>();
  GssClient gss(context.get(), credentials, m_service);
  // The initiator speaks first, so the opening step has no token from the peer to work on.
  GssStepResult step = gss.Step({});
  // Each token sent is followed by reading one answer, the final token included; otherwise that
  // answer would stay on the socket and be read as the status of the first call. If step 1 needs
  // more and step 2 completes with a token, two tokens go out and the loop ends at the first
  // break. If step 2 completes with an empty token, only one goes out and the second break ends
  // it.
  for (;;) {
    Bytes token;
    ob_wire::Append(token, step.token);
    Write(token);
    const Bytes answer = ReadLengthPrefixed();
    // The context was complete before this token was sent, so the answer is read but not passed to
    // another step.
    if (!step.continueNeeded) break;
    step = gss.Step(answer);
    if (!step.continueNeeded && step.token.empty()) break;
  }
  m_channel = context;
}

Bytes CSetupClient::Call(std::uint32_t callId, const Bytes& request) {
  // Checked before anything is written, so a call made too early leaves the connection's byte
  // stream untouched.
  if (!m_channel) {
    ob::ThrowCode(ERROR_INVALID_STATE, OB_WHERE);
  }
  CUmgmtCallFrame call;
  call.callId = callId;
  call.payload = m_channel->Encrypt(request);
  Bytes frame;
  ob_wire::Append(frame, call);
  Write(frame);
  return m_channel->Decrypt(CCallResponce<Bytes>::GetResult(*this));
}

namespace {

// Credentials for the administrator, introduction and context.
void OpenSetupClient(CSetupClient& client, const std::string& admin, const ob_str::shredded_string& password) {
  auto credentials = CreateNativeCredentials(admin, password, client.Service());
  client.Open(*credentials);
}

// Call selects the id and the status reader, while Request selects how the body is serialised. The
// client must be open. The returned record starts behind the status, ready for the caller to take
// its fields.
template <typename Call, typename Request>
Bytes SetupCall(CSetupClient& client, const Request& request) {
  Bytes plain;
  ob_wire::Append(plain, request);
  Bytes record = client.Call(Call::kId, plain);
  Wipe(plain);
  CCallResponce<Call>::GetResult(record);
  CheckSize(record, 8);
  return record;
}

}  // namespace

std::string CreateComputerPrincipal(const std::shared_ptr<CSetupClient>& client, const std::string& admin,
                                    const ob_str::shredded_string& password, const std::string& name,
                                    bool useExisting) {
  OpenSetupClient(*client, admin, password);
  Bytes record = SetupCall<CCreateComputerPrincipalCall>(
      *client, CCreateComputerPrincipalRequest{name, useExisting ? 1u : 0u});
  CComputerPrincipal principal;
  ob_wire::Take(record, principal);
  Wipe(record);
  // Comes before the return, so a caller receives the name only once the keys have been handed
  // over for saving; the keys themselves do not leave this function.
  SaveToKeytab(principal.keys);
  Wipe(principal.keys);
  return principal.name;
}

std::shared_ptr<CVpxAgentSettings> GetVpxAgentSettings(const std::shared_ptr<CSetupClient>& client,
                                                       const std::string& admin,
                                                       const ob_str::shredded_string& password,
                                                       const std::string& vcenter, const std::string& httpsPort) {
  OpenSetupClient(*client, admin, password);
  Bytes record = SetupCall<CGetVpxAgentSettingsCall>(*client, CGetVpxAgentSettingsRequest{vcenter, httpsPort});
  auto settings = std::make_shared<CVpxAgentSettings>();
  // A read that throws leaves the function here, so the caller never receives half-filled
  // settings.
  ob_wire::Take(record, *settings);
  return settings;
}

std::shared_ptr<CDatabaseSettings> GetDatabaseSettings(const std::shared_ptr<CSetupClient>& client,
                                                       const std::string& admin,
                                                       const ob_str::shredded_string& password) {
  OpenSetupClient(*client, admin, password);
  // The body is a single zero. Its type is spelled out because the template deduces Request from
  // it: a plain 0 would be serialised as an int.
  Bytes record = SetupCall<CGetDatabaseSettingsCall>(*client, std::uint32_t{0});
  auto settings = std::make_shared<CDatabaseSettings>();
  ob_wire::Take(record, *settings);
  Wipe(record);
  return settings;
}
