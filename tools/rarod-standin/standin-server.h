// A stand-in of the management daemon on a loopback TCP port. It runs the plain
// opening exchange of each connection (the introduce call, then the
// unauthenticated authentication call; a Kerberos authentication call is refused
// for now), then decodes every call by its id with the client's own call table and
// records, records the request in the model and answers from it. A request with an
// unknown id or version ends the connection, since its length cannot be known.
//
// Owned by the test or program that makes it; connections are served on threads of
// their own. The destructor stops accepting, shuts every open connection down and
// joins all threads. Construction throws CObError when the port cannot be bound.
#pragma once

#include <cstdint>
#include <memory>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

// The status and text with which the stand-in refuses a Kerberos authentication call.
inline constexpr const char* kKerberosRefusal = "Kerberos authentication is not available";

class CRarodStandin {
 public:
  // Port 0 picks a free port.
  explicit CRarodStandin(CRarodModel& model, std::uint16_t port = 0);
  ~CRarodStandin();
  CRarodStandin(const CRarodStandin&) = delete;
  CRarodStandin& operator=(const CRarodStandin&) = delete;

  std::uint16_t Port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace rarod_standin
