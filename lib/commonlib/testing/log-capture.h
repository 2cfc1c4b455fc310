// A log writer for tests that keeps every line written, with its level and
// rendered text; Install() makes one the process's writer. Lines may come from
// any thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/log/logger.h"

namespace ob_test {

class CLogCapture : public ob_log::ILogWriter {
 public:
  using Line = std::pair<int, std::string>;

  static std::shared_ptr<CLogCapture> Install() {
    auto capture = std::make_shared<CLogCapture>();
    ob_log::SetLogWriter(capture);
    return capture;
  }
  void Write(int level, const char* format, va_list args) override {
    char buffer[4096];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.emplace_back(level, buffer);
  }
  void Reload() override {}
  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_lock;
  std::vector<Line> m_lines;
};

}  // namespace ob_test
