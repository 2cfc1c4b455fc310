/*
 * Fetches the server's configuration with one UDP request and turns the answer into a checked
 * record. request_server_config drives it: CUdpClient resolves the host, sends the request and
 * waits for the answer, ReadAnswer decodes the bytes, and server_config_from checks the texts
 * before it widens them. The caller's record is assigned last, so a failure at an earlier step
 * leaves it as it was. Addresses change byte order on the way: the platform's socket calls take
 * network order, while asio and is_foreign_address take host order.
 */
#include "authsvc-man/server-config.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <boost/asio.hpp>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/net/iphlpapi.h"
#include "platform/net/sockets.h"
#include "commonlib/stream-ops-bin.h"

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

constexpr std::size_t kAnswerBuffer = 8192;
constexpr int kProtocolVersion = 4;
constexpr int kServiceSettingsCall = 0;

std::wstring Wide(const std::string& text) { return ob_str::ToWide(text, CP_UTF8); }

// The message names the kind of field and leaves out the refused text. Callers rely on this not
// returning: the code after a failed check assumes a good value.
[[noreturn]] void Invalid(const std::string& what) {
  ob::ThrowError(ERROR_INVALID_DATA, "The server's configuration holds an invalid " + what,
                 OB_WHERE);
}

bool IsPortText(const std::string& port) {
  // The length limit comes before std::stoul, so the number cannot overflow: "70000" has five
  // digits and is refused by the range, a longer text by its size.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return std::stoul(port) <= 65535;
}

// A host name or address without a port.
bool IsHost(const std::string& host) {
  if (host.empty()) return false;
  // A bracketed address must also end in its bracket, so "[::1]:88" is refused for its port;
  // without brackets a colon is enough to refuse, as in "srv:99".
  if (host.front() == '[') return host.back() == ']' && authproto::IsValidHostAndPort(host);
  return host.find(':') == std::string::npos && authproto::IsValidHostAndPort(host);
}

// A DNS domain of the domain-to-realm map; a leading dot names every host below.
bool IsDomain(const std::string& domain) {
  // One leading dot is taken off: ".lab.example" is checked as "lab.example". A lone "." leaves an
  // empty text, which IsHost refuses before front() is reached.
  const std::string rest = !domain.empty() && domain.front() == '.' ? domain.substr(1) : domain;
  return IsHost(rest) && rest.front() != '[';
}

// A service principal: printable, no blanks.
bool IsPrincipal(const std::string& text) {
  if (text.empty()) return false;
  // Read as unsigned, so that bytes of 0x80 and above (UTF-8 text) are not negative and do not
  // fall under the 0x20 test.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

struct CUdpClient::Impl {
  // Declared before the socket, which uses it: members are built in this order and destroyed in
  // reverse.
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint remote;
};

CUdpClient::CUdpClient(const std::string& host, const std::string& port) : m_impl(std::make_unique<Impl>()) {
  m_impl->socket.open(udp::v4());
  m_impl->socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0));
  platform::net::CResolvedHost found;
  const unsigned flags =
      platform::net::kResolveIpv4Only | platform::net::kResolveConfiguredOnly | platform::net::kResolveDatagram;
  if (platform::net::ResolveHost(host, port, flags, &found) != 0 || found.addresses.empty()) {
    ob::ThrowError(WSAHOST_NOT_FOUND, "No such host is known: " + host + ":" + port,
                   OB_WHERE);
  }
  // The resolver's address and port are in network order, while asio's constructors expect host
  // order.
  m_impl->remote = udp::endpoint(asio::ip::address_v4(ntohl(found.addresses.front())), ntohs(found.port));
}

// Defined here because unique_ptr needs the complete Impl to delete it.
CUdpClient::~CUdpClient() = default;

void CUdpClient::SetReceiveTimeout(int milliseconds) {
  // A negative time becomes 0; cast as it is, -1 would turn into a wait of 4294967295 ms.
  const DWORD bound = static_cast<DWORD>(std::max(milliseconds, 0));
  const int code = platform::net::SetSocketTimeouts(m_impl->socket.native_handle(), bound, 0);
  if (code != 0) ob::ThrowCode(code, OB_WHERE);
}

CUdpClient::Bytes CUdpClient::MakeRequest(const udp::endpoint& local, std::int32_t argument) {
  Bytes out;
  ob_asio::WriteNetInt32(out, kProtocolVersion);
  ob_asio::WriteNetInt32(out, kServiceSettingsCall);
  ob_asio::OB_WRITE_STRING(out, local.address().to_string());
  ob_asio::WriteNetInt16(out, local.port());
  ob_asio::WriteNetInt32(out, static_cast<std::uint32_t>(argument));
  return out;
}

std::shared_ptr<CServiceSettings> CUdpClient::ReadAnswer(Bytes answer) {
  // Declared outside the try so that the handler can see where the cursor stopped.
  ob_asio::CByteReader reader(answer);
  try {
    const std::uint32_t status = ob_asio::ReadNetInt32(reader);
    if (status != 0) {
      std::string text;
      ob_asio::OB_READ_STRING(reader, text);
      ob::ThrowError(status, text, OB_WHERE);
    }
    auto settings = std::make_shared<CServiceSettings>();
    authproto::ReadPrefix(reader, *settings);
    return settings;
  } catch (const CObError& e) {
    // A failed read consumes nothing, so the cursor stands on the field that
    // failed. A text length of 2^31 or more is no short datagram: such a length
    // is the sign of an answer laid out by another version of the service, and
    // is told apart from a short answer by the length error.
    if (e.Code() == static_cast<int>(ERROR_HANDLE_EOF) && e.Where().find("OB_READ_BUFF") != std::string::npos &&
        reader.Remaining() >= 4) {
      std::uint32_t raw = 0;
      std::memcpy(&raw, reader.Data(), sizeof raw);
      if (ntohl(raw) >= 0x80000000u) throw std::length_error("The answer holds a text length of " + std::to_string(ntohl(raw)));
    }
    throw;
  }
}

std::shared_ptr<CServiceSettings> CUdpClient::CallServer(std::int32_t argument) {
  const int fd = m_impl->socket.native_handle();
  const Bytes request = MakeRequest(m_impl->socket.local_endpoint(), argument);
  const auto remote = m_impl->remote;
  // Kept in network order, the form in which the sender of a received datagram is compared below.
  const std::uint32_t remoteAddress = htonl(remote.address().to_v4().to_uint());
  const std::uint16_t remotePort = htons(remote.port());
  int sendError = 0;
  if (platform::net::SendDatagramTo(fd, request.data(), request.size(), remoteAddress, remotePort, &sendError) !=
      static_cast<long>(request.size())) {
    // A send that was cut short without an error of its own is reported as WSAEMSGSIZE.
    ob::ThrowCode(sendError != 0 ? sendError : WSAEMSGSIZE, OB_WHERE);
  }
  Bytes answer(kAnswerBuffer);
  long got = 0;
  int error = 0;
  // The request is not sent again; only the wait is repeated. A time-out of 5000 ms therefore
  // means up to about 10 seconds of silence before the failure, and only the last wait's result
  // counts.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint32_t fromAddress = 0;
    std::uint16_t fromPort = 0;
    error = 0;
    got = platform::net::ReceiveDatagramFrom(fd, answer.data(), answer.size(), &fromAddress, &fromPort, &error);
    if (got > 0) {
      if (fromAddress == remoteAddress && fromPort == remotePort) break;
      got = 0;  // another sender's datagram counts as none
    }
  }
  if (got < 0) {
    ob::ThrowCode(error, OB_WHERE_AT("rpccs/udp-client", 55));
  }
  // After an empty or foreign last datagram the answer has size 0, and ReadAnswer fails on the
  // status with ERROR_HANDLE_EOF.
  answer.resize(static_cast<std::size_t>(got));
  return ReadAnswer(std::move(answer));
}

namespace Atoms {

Authsvc_man::Server_config server_config_from(const CServiceSettings& s) {
  if (!authproto::IsValidRealm(s.realm)) Invalid("realm of the server");
  if (!IsPrincipal(s.rarodServicePrincipal)) Invalid("service principal of the management daemon");
  Authsvc_man::Server_config c;
  c.management_principal = Wide(s.rarodServicePrincipal);
  c.kerberos_text = Wide(s.krb5.realm);
  c.realm = Wide(s.realm);
  c.user_management_port = s.umgmtEndpoint.port();
  for (const auto& [domain, realm] : s.krb5.keyed) {
    if (!IsDomain(domain)) Invalid("domain of the domain-to-realm map");
    if (!authproto::IsValidRealm(realm)) Invalid("realm of the domain-to-realm map");
    c.domain_realm[Wide(domain)] = Wide(realm);
  }
  for (const auto& [name, pairs] : s.krb5.realms) {
    if (!authproto::IsValidRealm(name)) Invalid("realm name");
    Authsvc_man::Realm realm{Wide(name), {}};
    for (const auto& [host, port] : pairs) {
      if (!IsHost(host)) Invalid("KDC host");
      // An empty port is allowed and means that the server gave none; it stays empty in the
      // record.
      if (!port.empty() && !IsPortText(port)) Invalid("KDC port");
      realm.kdcs.push_back({Wide(host), Wide(port)});
    }
    c.realms.push_back(std::move(realm));
  }
  c.behind_nat = is_foreign_address(s.seenAddress);
  return c;
}

void request_server_config(const std::wstring& host, std::uint32_t port, Authsvc_man::Server_config& record) {
  CUdpClient client(ob_str::ToNarrow(host, CP_UTF8), std::to_string(port));
  client.SetReceiveTimeout(5000);
  const auto settings = client.CallServer(0);
  // Assigned only after the conversion has returned, so an exception leaves `record` untouched.
  record = server_config_from(*settings);
}

bool is_foreign_address(std::uint32_t address) {
  if (address == 0) return false;
  ULONG size = 0;
  // The first call only asks for the size. Should the table outgrow it before the second call,
  // that call's error is thrown.
  GetIpAddrTable(nullptr, &size, FALSE);
  std::vector<std::uint8_t> buffer(size ? size : sizeof(MIB_IPADDRTABLE));
  auto* table = reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data());
  const DWORD result = GetIpAddrTable(table, &size, FALSE);
  if (result != ERROR_SUCCESS) ob::ThrowCode(result, OB_WHERE);
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    if (ntohl(table->table[i].dwAddr) == address) return false;
  }
  return true;
}

}  // namespace Atoms
