// Helpers for tests of the Kerberos code: a sink that keeps the log lines the
// Kerberos code writes, and a loopback TCP pair.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kerberos/log.h"

namespace ob_test {

class CLogCapture {
 public:
  CLogCapture() {
    krb_log::SetSinkForTest([this](int level, const std::string& line) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_lines.emplace_back(level, line);
    });
  }
  ~CLogCapture() { krb_log::SetSinkForTest(nullptr); }
  CLogCapture(const CLogCapture&) = delete;
  CLogCapture& operator=(const CLogCapture&) = delete;

  std::vector<std::pair<int, std::string>> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }
  // Lines at one level that contain a text, in order.
  std::vector<std::string> Find(int level, const std::string& text) {
    std::vector<std::string> out;
    for (const auto& [l, line] : Lines()) {
      if (l == level && line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines.clear();
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<int, std::string>> m_lines;
};

// A connected pair of TCP sockets on loopback (client, server); closed by the
// destructor.
class CTcpPair {
 public:
  CTcpPair();
  ~CTcpPair();
  CTcpPair(const CTcpPair&) = delete;
  CTcpPair& operator=(const CTcpPair&) = delete;
  int Client() const { return m_client; }
  int Server() const { return m_server; }

 private:
  int m_client = -1;
  int m_server = -1;
};

}  // namespace ob_test

#include <cstdint>

#include "kerberos/krb5_headers.h"

namespace ob_test {

// The server half of the send-authentication exchange ("v1.0") for tests, in a
// library context of its own so it can run on another thread than the client.
// Accept answers one client on a connected socket with the keys of a keytab (the
// default one unless named); then Open/Seal handle private messages of that
// connection. Not thread-safe; one connection per object.
class CRecvAuthPeer {
 public:
  CRecvAuthPeer();
  ~CRecvAuthPeer();
  CRecvAuthPeer(const CRecvAuthPeer&) = delete;
  CRecvAuthPeer& operator=(const CRecvAuthPeer&) = delete;

  // The library's code: 0 when the client was accepted.
  krb5_error_code Accept(int socket, const std::string& keytab = std::string());
  krb5_error_code Open(const std::vector<std::uint8_t>& message, std::vector<std::uint8_t>* plain);
  std::vector<std::uint8_t> Seal(const std::vector<std::uint8_t>& plain);
  std::vector<std::uint8_t> Key();
  const std::string& ClientName() const { return m_client; }

 private:
  krb5_context m_context = nullptr;
  krb5_auth_context m_auth = nullptr;
  std::string m_client;
};

// The entries of `principal` (with its realm) in the keytab the library names
// `keytabName`, packed as the user-management server sends them (the form
// kt::Unpack reads). Uses the process context.
std::vector<std::uint8_t> PackKeytabEntries(const std::string& keytabName, const std::string& principal);

}  // namespace ob_test
