// The service's working thread, run by the test itself: each Drain runs what is
// ready on the I/O service, at most `limit` handlers (a retry that is due at
// once re-arms itself for ever, so a drain must end).
#pragma once

#include <boost/asio/io_context.hpp>

#include "libpeer/host.h"

namespace authsvc::testing {

class CManualIo : public IoServiceProvider {
 public:
  explicit CManualIo(int limit = 1000) : m_limit(limit) {}
  boost::asio::io_context& IoService() override { return m_io; }
  void Drain() {
    m_io.restart();
    for (int i = 0; i < m_limit && m_io.poll_one() != 0; ++i) {
    }
  }

 private:
  boost::asio::io_context m_io;
  const int m_limit;
};

}  // namespace authsvc::testing
