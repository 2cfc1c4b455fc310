// A stand-in of the management daemon on a loopback TCP port (127.0.0.1 unless
// the test names another loopback address, such as 127.0.0.2 for a second host). It runs the opening
// exchange of each connection: the introduce call, then either the unauthenticated
// authentication call or the Kerberos one, whose answer follows the daemon's half
// of the send-authentication exchange with the keys of the configured keytab (see
// standin-kerberos.h). It records each opening in the model; the model may refuse
// the introduce call, or an authenticated principal. Then it decodes every call by
// its id with the client's own call table and records, keeps the request in the
// model and answers from it; after a Kerberos opening the calls travel unwrapped,
// as the client speaks them. A request with an unknown id or version ends the
// connection, since its length cannot be known. A Kerberos exchange that fails ends
// the connection too: the library has already sent the client its error.
//
// Owned by the test or program that makes it; connections are served on threads of
// their own, joined as they end, at most `maxConnections` at a time: one beyond is
// closed as soon as it is accepted. A connection that stays silent for the idle
// time-out while the stand-in waits for its opening or its next request (or
// delivers it no faster) is shut down. A request is read with one receive when it
// has arrived whole; no other thread wakes for it. The destructor stops accepting,
// shuts every open connection down and joins all threads. Construction throws
// CObError when the address is not a loopback one (ERROR_INVALID_PARAMETER: the
// stand-in answers anyone and must not be reachable from another machine), the
// port cannot be bound, or the Kerberos settings name a keytab or service that
// cannot be used. Connections are numbered for the model's call log in the order
// they are accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/rarod-standin/standin-kerberos.h"
#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

// Where the stand-in listens: a loopback address (IPv4 127.0.0.0/8 or ::1) and a
// port, 0 for one the system picks.
struct CListen {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
};

class CRarodStandin {
 public:
  static constexpr std::chrono::milliseconds kDefaultIdleTimeout{std::chrono::minutes(5)};
  static constexpr std::size_t kDefaultMaxConnections = 256;

  // Port 0 picks a free port.
  explicit CRarodStandin(CRarodModel& model, std::uint16_t port = 0, CKerberosSettings kerberos = {},
                         std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout,
                         std::size_t maxConnections = kDefaultMaxConnections);
  CRarodStandin(CRarodModel& model, const CListen& listen, CKerberosSettings kerberos = {},
                std::chrono::milliseconds idleTimeout = kDefaultIdleTimeout,
                std::size_t maxConnections = kDefaultMaxConnections);
  ~CRarodStandin();
  CRarodStandin(const CRarodStandin&) = delete;
  CRarodStandin& operator=(const CRarodStandin&) = delete;

  std::uint16_t Port() const;
  // The address it listens on, as given ("127.0.0.2").
  std::string Address() const;
  // Waits (30 s at most) until at most n connections are being served.
  bool WaitForServed(std::size_t atMost);
  // Connections closed at once because the stand-in was full.
  std::size_t TurnedAway() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace rarod_standin
