// The task pool's environment for tests: an I/O context of its own and plain
// threads.
#pragma once

#include <functional>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/thread.hpp>

#include "libprincipal/task-pool.h"

namespace ob_test {

class CIo : public IIoServiceProvider {
 public:
  boost::asio::io_context& IoService() override { return m_io; }

 private:
  boost::asio::io_context m_io;
};

class CThreads : public IThreadFactory {
 public:
  std::shared_ptr<boost::thread> CreateThread(std::function<void()> body) override {
    return std::make_shared<boost::thread>(std::move(body));
  }
};

}  // namespace ob_test
