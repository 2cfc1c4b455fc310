// A stand-in of the authentication server's configuration answer over UDP: on a
// loopback port it reads each request datagram, keeps it with its sender, and
// answers with the datagrams of its script, in order: the settings record
// (status 0 and the 27 fields), an error status with its text, any bytes (an
// empty datagram, a short record), each sent from the served port or from
// another socket (a foreign sender). An empty script stays silent.
//
// Runs its own thread; set the script before the client sends. Destruction
// closes the port and joins the thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/udp.hpp>

#include "authproto/cfg-records.h"

namespace authserver_standin {

class CSettingsStandin {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct Datagram {
    Bytes bytes;
    bool foreign = false;  // sent from another port than the served one
  };
  struct Request {
    Bytes bytes;
    boost::asio::ip::udp::endpoint sender;
  };

  // `port` 0: a free one.
  explicit CSettingsStandin(const std::string& address = "127.0.0.1", std::uint16_t port = 0);
  ~CSettingsStandin();
  CSettingsStandin(const CSettingsStandin&) = delete;
  CSettingsStandin& operator=(const CSettingsStandin&) = delete;

  std::uint16_t Port() const;
  void SetScript(std::vector<Datagram> script);
  // Waits (up to 30 s) for n requests and returns them all.
  std::vector<Request> WaitForRequests(std::size_t n);

  // The answer bodies.
  static Bytes Answer(const authproto::SettingsPrefix& record);
  static Bytes Error(std::uint32_t status, const std::string& text);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace authserver_standin
