// The user-management calls of the authentication service on its server: short
// synchronous calls, each on a fresh CUmgmtClient connection that is introduced
// (plain frame), secured (Kerberos send-authentication exchange) and then used
// for one call whose payload and answer travel as Kerberos private messages.
//
// Wire forms (big-endian 32-bit integers, strings as a 32-bit length and bytes):
//   introduction: 4, 0, local address text, local port (16-bit), principal;
//     answer: status, and the error text when it is not 0.
//   call: 4, call id (1 password change, 3 service principals), payload length,
//     the sealed request record; answer: status, then the error text when it is
//     not 0, else the sealed answer record (length and bytes).
//   answer record: status, then the error text when it is not 0, else the call's
//     result (call 3: count, then name and packed keytab entries per principal).
// A non-zero status at any level throws CObError with the server's status as its
// code and the server's text as its message. Every other failure (socket,
// deadline, Kerberos) propagates unchanged. A client is used by one thread and
// is not reused after an exception; flows on separate clients may run at once.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "kerberos/keytab.h"
#include "rpccs/secured-tcp-client.h"

struct CComputerPrincipal {
  std::string name;
  std::vector<std::uint8_t> keys;  // packed keytab entries
  template <typename TIo>
  void Fields(TIo& io) {
    io(name, keys);
  }
};

// The frames and request records above, as field lists for the system's wire walk
// (rpccs/wire.h), shared with the server's stand-in.
inline constexpr std::uint32_t kUmgmtVersion = 4;
inline constexpr std::uint32_t kUmgmtIntroduceCall = 0;
inline constexpr std::uint32_t kUmgmtChangePasswordCall = 1;
inline constexpr std::uint32_t kUmgmtGetServicePrincipalsCall = 3;

struct CUmgmtIntroduction {
  std::uint32_t version = kUmgmtVersion;
  std::uint32_t callId = kUmgmtIntroduceCall;
  std::string address;
  std::uint16_t port = 0;
  std::string principal;
  template <typename TIo>
  void Fields(TIo& io) {
    io(version, callId, address, port, principal);
  }
};

struct CUmgmtCallFrame {
  std::uint32_t version = kUmgmtVersion;
  std::uint32_t callId = 0;
  std::vector<std::uint8_t> payload;  // the sealed request record
  template <typename TIo>
  void Fields(TIo& io) {
    io(version, callId, payload);
  }
};

// Request record of call 1 (call 3's is the list of names).
struct CChangePasswordRequest {
  ob_str::shredded_string current;
  ob_str::shredded_string next;
  ob_str::shredded_string confirmation;
  template <typename TIo>
  void Fields(TIo& io) {
    io(current, next, confirmation);
  }
};

class CUmgmtClient : public CSecuredTcpClient {
 public:
  static std::shared_ptr<CUmgmtClient> Create(const boost::asio::ip::tcp::endpoint& endpoint,
                                              const std::string& service);
  CUmgmtClient(const boost::asio::ip::tcp::endpoint& endpoint, const std::string& service)
      : CSecuredTcpClient(endpoint, service) {}
  ~CUmgmtClient() override = default;

  // Writes the introduction frame; its answer is read by ReadIntroduceAnswer.
  void Introduce(const boost::asio::ip::tcp::endpoint& local, const std::string& principal);
  void ReadIntroduceAnswer();
  // Writes a call frame with the sealed payload and returns the sealed result.
  std::vector<std::uint8_t> Call(std::uint32_t callId, const std::vector<std::uint8_t>& encrypted);
  void ChangePassword(const ob_str::shredded_string& current, const ob_str::shredded_string& next,
                      const ob_str::shredded_string& confirmation);
  std::shared_ptr<std::vector<CComputerPrincipal>> GetServicePrincipals(const std::vector<std::string>& names);
};

// The answer record of call 3 once opened: its status (a non-zero one throws
// CObError with the server's text), then the principals.
std::shared_ptr<std::vector<CComputerPrincipal>> ReadServicePrincipalsRecord(std::vector<std::uint8_t> record);

// Obtains the user's password credentials for the client's service (a wrong
// password fails here, before anything is written), introduces, secures and
// changes the password.
void ChangePasswordOnServer(const std::string& login, const std::shared_ptr<CUmgmtClient>& client,
                            const ob_str::shredded_string& current, const ob_str::shredded_string& next,
                            const ob_str::shredded_string& confirmation);

// Introduces with the given credentials, secures, fetches the principals and
// loads each into the memory keytab "MEMORY:<name>"; of two entries with one
// name the first stays.
std::shared_ptr<std::map<std::string, KeytabHandle>> GetServicePrincipals(
    const std::shared_ptr<CUmgmtClient>& client, CCredentialsBase& credentials, const std::vector<std::string>& names);

// The setup calls of the installer's actions, on a connection secured with a
// GSS-API (Kerberos) context instead: after the introduction the client sends its
// context tokens, each as a length and bytes, and the server answers each with
// its token (length and bytes, possibly empty) until the context is complete.
// The call frame and the answers are those above; the request and the answer
// record travel wrapped (sealed) by the context.
//   call 2: computer principal name, use existing (1 or 0) -> CComputerPrincipal
//   call 4: vCenter server name, HTTPS port text -> CVpxAgentSettings
//   call 5: 0 -> CDatabaseSettings
inline constexpr std::uint32_t kUmgmtCreateComputerPrincipalCall = 2;
inline constexpr std::uint32_t kUmgmtGetVpxAgentSettingsCall = 4;
inline constexpr std::uint32_t kUmgmtGetDatabaseSettingsCall = 5;

struct CCreateComputerPrincipalRequest {
  std::string name;
  std::uint32_t useExisting = 1;
  template <typename TIo>
  void Fields(TIo& io) {
    io(name, useExisting);
  }
};

struct CGetVpxAgentSettingsRequest {
  std::string vcenter;
  std::string httpsPort;
  template <typename TIo>
  void Fields(TIo& io) {
    io(vcenter, httpsPort);
  }
};

struct CVpxAgentSettings {
  std::string encryptedData;  // hexadecimal text of the encrypted keytab data
  std::uint32_t extra = 0;
  template <typename TIo>
  void Fields(TIo& io) {
    io(encryptedData, extra);
  }
};

struct CDatabaseSettings {
  ob_str::shredded_string auditPassword;
  ob_str::shredded_string configPassword;
  template <typename TIo>
  void Fields(TIo& io) {
    io(auditPassword, configPassword);
  }
};

class IMessageCipher;

// A connection to the user-management service secured with a GSS-API context.
class CSetupClient : public CTcpClient {
 public:
  // Resolves the host and connects; failures throw CObError.
  static std::shared_ptr<CSetupClient> Create(const std::string& host, const std::string& port,
                                              const std::string& service);
  CSetupClient(const boost::asio::ip::tcp::endpoint& endpoint, std::string service);
  ~CSetupClient() override;

  const std::string& Service() const { return m_service; }
  // Introduces the credentials' principal and establishes the context for the
  // service ("service/REALM" of the credentials' realm).
  void Open(CCredentialsBase& credentials);
  // One call: the wrapped request goes out, the unwrapped answer record after its
  // status comes back; a non-zero status at either level throws CObError.
  std::vector<std::uint8_t> Call(std::uint32_t callId, const std::vector<std::uint8_t>& request);

 private:
  std::string m_service;
  std::shared_ptr<IMessageCipher> m_channel;
};

// The three setup calls: each acquires the administrator's password credentials,
// opens the client and makes its call. CreateComputerPrincipal adds the answer's
// keys to the default keytab and returns the principal the server names.
std::string CreateComputerPrincipal(const std::shared_ptr<CSetupClient>& client, const std::string& admin,
                                    const ob_str::shredded_string& password, const std::string& name,
                                    bool useExisting);
std::shared_ptr<CVpxAgentSettings> GetVpxAgentSettings(const std::shared_ptr<CSetupClient>& client,
                                                       const std::string& admin,
                                                       const ob_str::shredded_string& password,
                                                       const std::string& vcenter, const std::string& httpsPort);
std::shared_ptr<CDatabaseSettings> GetDatabaseSettings(const std::shared_ptr<CSetupClient>& client,
                                                       const std::string& admin,
                                                       const ob_str::shredded_string& password);
