#include "rpccs/protocol.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"
#include "rpccs/stream-ops-bin.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kUmgmtVersion = 4;

struct CUmgmtIntroduceCall {
  static constexpr std::uint32_t kId = 0;
};
struct CChangePasswordCall {
  static constexpr std::uint32_t kId = 1;
};
struct CGetServicePrincipalsCall {
  static constexpr std::uint32_t kId = 3;
};

// The status of an answer record (decrypted) or of the introduction answer.
template <typename Call>
struct CCallResponce {
  static void GetResult(Bytes& record) {
    const std::uint32_t status = ob_asio::ReadNetInt32(record);
    if (status != 0) {
      std::string text;
      ob_asio::OB_READ_STRING(record, text);
      throw CObError(static_cast<int>(status), text, OB_WHERE_AT("rpccs/protocol", 262));
    }
  }
  static void GetResult(CTcpClient& client) {
    const std::uint32_t status = client.ReadNetInt32();
    if (status != 0) {
      const Bytes text = client.ReadLengthPrefixed();
      throw CObError(static_cast<int>(status), std::string(text.begin(), text.end()),
                     OB_WHERE_AT("rpccs/protocol", 262));
    }
  }
};

// The transport answer of calls 1 and 3, on the socket.
template <>
struct CCallResponce<Bytes> {
  static Bytes GetResult(CTcpClient& client) {
    const std::uint32_t status = client.ReadNetInt32();
    if (status != 0) {
      const Bytes text = client.ReadLengthPrefixed();
      throw CObError(static_cast<int>(status), std::string(text.begin(), text.end()),
                     OB_WHERE_AT("rpccs/protocol", 285));
    }
    return client.ReadLengthPrefixed();
  }
};

std::string HexUpper(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

// Warns when fewer bytes are left than the next field needs; the read that
// follows then fails with its own error.
void CheckAndTrace(const Bytes& rest, std::size_t expected) {
  if (rest.size() >= expected) return;
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, "=> [CVal::CheckAndTrace]");
  ob_log::CScopeTrace trace(ob_log::VERBOSE_LEVEL, "<= [CVal::CheckAndTrace]");
  ob_log::WarningFormat("** [PROTOCOL] Transfer size mismatch, expected: 0x%x, got: 0x%x, buffer: 0x%s", expected,
                        rest.size(), HexUpper(rest));
}

void WriteShredded(Bytes& stream, const ob_str::shredded_string& text) {
  ob_asio::WriteNetInt32(stream, static_cast<std::uint32_t>(text.size()));
  stream.insert(stream.end(), text.begin(), text.end());
}

// Overwrites a buffer that held passwords before it is freed.
void Wipe(Bytes& bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace

std::shared_ptr<CUmgmtClient> CUmgmtClient::Create(const boost::asio::ip::tcp::endpoint& endpoint,
                                                   const std::string& service) {
  return std::make_shared<CUmgmtClient>(endpoint, service);
}

void CUmgmtClient::Introduce(const boost::asio::ip::tcp::endpoint& local, const std::string& principal) {
  Bytes frame;
  ob_asio::WriteNetInt32(frame, kUmgmtVersion);
  ob_asio::WriteNetInt32(frame, CUmgmtIntroduceCall::kId);
  ob_asio::OB_WRITE_STRING(frame, local.address().to_string());
  ob_asio::WriteNetInt16(frame, local.port());
  ob_asio::OB_WRITE_STRING(frame, principal);
  Write(frame);
}

void CUmgmtClient::ReadIntroduceAnswer() { CCallResponce<CUmgmtIntroduceCall>::GetResult(*this); }

Bytes CUmgmtClient::Call(std::uint32_t callId, const Bytes& encrypted) {
  Bytes frame;
  ob_asio::WriteNetInt32(frame, kUmgmtVersion);
  ob_asio::WriteNetInt32(frame, callId);
  ob_asio::OB_WRITE_STRING(frame, encrypted);
  Write(frame);
  return CCallResponce<Bytes>::GetResult(*this);
}

void CUmgmtClient::ChangePassword(const ob_str::shredded_string& current, const ob_str::shredded_string& next,
                                  const ob_str::shredded_string& confirmation) {
  Bytes request;
  WriteShredded(request, current);
  WriteShredded(request, next);
  WriteShredded(request, confirmation);
  const Bytes sealed = Channel().Encrypt(request);
  Wipe(request);
  Bytes record = Channel().Decrypt(Call(CChangePasswordCall::kId, sealed));
  CCallResponce<CChangePasswordCall>::GetResult(record);
}

std::shared_ptr<std::vector<CComputerPrincipal>> CUmgmtClient::GetServicePrincipals(
    const std::vector<std::string>& names) {
  Bytes request;
  ob_asio::WriteStringList(request, names);
  Bytes record = Channel().Decrypt(Call(CGetServicePrincipalsCall::kId, Channel().Encrypt(request)));
  CCallResponce<CGetServicePrincipalsCall>::GetResult(record);
  CheckAndTrace(record, 4);
  const std::uint32_t count = ob_asio::ReadNetInt32(record);
  auto principals = std::make_shared<std::vector<CComputerPrincipal>>();
  // No room is taken for the count: each element is read from bytes that are
  // there, and the read throws when they run out.
  for (std::uint32_t i = 0; i < count; ++i) {
    CComputerPrincipal principal;
    ob_asio::OB_READ_STRING(record, principal.name);
    ob_asio::OB_READ_STRING(record, principal.keys);
    principals->push_back(std::move(principal));
  }
  return principals;
}

void ChangePasswordOnServer(const std::string& login, const std::shared_ptr<CUmgmtClient>& client,
                            const ob_str::shredded_string& current, const ob_str::shredded_string& next,
                            const ob_str::shredded_string& confirmation) {
  auto credentials = CreateNativeCredentials(login, current, client->Service());
  client->Introduce(client->LocalEndpoint(), GetCredentialsPrincipal(*credentials));
  client->ReadIntroduceAnswer();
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
    if (keytabs->count(principal.name)) continue;  // the first of a name stays
    keytabs->emplace(principal.name, SaveToKeytab(principal.name, principal.keys));
  }
  return keytabs;
}
