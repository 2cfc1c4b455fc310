// A log writer for tests that keeps every line written (level and rendered text).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/log/logger.h"

namespace console_test {

// Install creates the capture, hands it to the logger as its writer and returns the same shared
// object for the test to query. Write appends and Lines copies under one mutex, so a test can take
// a snapshot while other threads are still logging.
class CLogCapture : public ob_log::ILogWriter {
 public:
  static std::shared_ptr<CLogCapture> Install() {
    auto capture = std::make_shared<CLogCapture>();
    ob_log::SetLogWriter(capture);
    return capture;
  }
  ~CLogCapture() override = default;
  void Write(int level, const char* format, va_list args) override {
    char buffer[4096];
    // A rendered text longer than 4095 characters is cut there; the terminator always fits.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(level, buffer);
  }
  void Reload() override {}
  std::vector<std::pair<int, std::string>> Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::pair<int, std::string>> m_lines;
};

}  // namespace console_test
