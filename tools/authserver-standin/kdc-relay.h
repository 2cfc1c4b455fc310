// A relay of the Kerberos KDC port: on (address, 88), UDP and TCP, it passes each
// request on to a KDC on 127.0.0.1 and the answer back, so that a server host
// whose KDC is expected on port 88 can be played on a loopback address of its
// own while the test's KDC listens elsewhere. Runs its own threads until it is
// destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace authserver_standin {

class CKdcRelay {
 public:
  CKdcRelay(const std::string& address, std::uint16_t kdcPort);
  ~CKdcRelay();
  CKdcRelay(const CKdcRelay&) = delete;
  CKdcRelay& operator=(const CKdcRelay&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace authserver_standin
