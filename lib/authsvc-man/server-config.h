// The server's configuration as the registration needs it, fetched with the
// configuration request over UDP: the UDP client, the answer's reader and the
// record `Server_config` made from it.
//
// The answer is not authenticated, and its realms, KDCs and domains end up in a
// Kerberos configuration file: every one of them must be a realm, host name or
// address and port, else the request fails with ERROR_INVALID_DATA and nothing
// is taken from it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "authproto/cfg-records.h"

namespace Authsvc_man {

struct Kdc {
  std::wstring host;
  std::wstring port;  // empty when the server gives none
  bool operator==(const Kdc&) const = default;
};

struct Realm {
  std::wstring name;
  std::vector<Kdc> kdcs;
  bool operator==(const Realm&) const = default;
};

struct Server_config {
  std::wstring management_principal;
  std::wstring kerberos_text;
  std::wstring realm;
  std::uint32_t user_management_port = 0;
  bool behind_nat = false;
  std::vector<Realm> realms;
  std::map<std::wstring, std::wstring> domain_realm;
};

}  // namespace Authsvc_man

// The settings record of the configuration answer: its 27 fields.
using CServiceSettings = authproto::SettingsPrefix;

// One configuration request: a UDP socket bound to 0.0.0.0 and a port of the
// system's choice, and the first IPv4 address the server's host resolves to.
class CUdpClient {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // Resolution failures throw CObError with the resolver's error; socket
  // failures the network library's error.
  CUdpClient(const std::string& host, const std::string& port);
  ~CUdpClient();
  CUdpClient(const CUdpClient&) = delete;
  CUdpClient& operator=(const CUdpClient&) = delete;

  void SetReceiveTimeout(int milliseconds);
  // Sends 4, 0, the local endpoint, `argument`; reads one answer datagram (8192
  // bytes at most), waiting a second time when the first is empty, late or from
  // another sender. The last wait's error (WSAETIMEDOUT for silence) throws; a
  // non-zero status throws CObError with it and the server's text; a short
  // record throws CObError 38.
  std::shared_ptr<CServiceSettings> CallServer(std::int32_t argument);

  static Bytes MakeRequest(const boost::asio::ip::udp::endpoint& local, std::int32_t argument);
  // The answer datagram: status, then the server's text or the record. Fewer
  // bytes than a field needs throw CObError 38; a text length of 2^31 or more
  // (an answer of another version's layout) throws std::length_error.
  static std::shared_ptr<CServiceSettings> ReadAnswer(Bytes answer);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

namespace Atoms {

// Asks the server for its configuration (time-out 5000 ms) and fills `record`
// only when all of it was read and checked. Throws what the client and the
// answer's reader throw.
void request_server_config(const std::wstring& host, std::uint32_t port, Authsvc_man::Server_config& record);
// The record made from a settings record; throws CObError ERROR_INVALID_DATA
// for a realm, KDC or domain that breaks its grammar.
Authsvc_man::Server_config server_config_from(const CServiceSettings& settings);
// True when the address (host order) is not 0 and none of this computer's
// interfaces has it: the server sees this computer through address translation.
bool is_foreign_address(std::uint32_t address);

}  // namespace Atoms
