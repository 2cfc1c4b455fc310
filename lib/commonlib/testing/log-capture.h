// A log writer for tests that keeps every line written in memory, with its
// level; Install() makes a fresh one the process's writer. Lines may come from
// any thread, and a test may wait for one (WaitFor).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/log/logger.h"

namespace ob_test {

class CCaptureLog : public ob_log::ILogWriter {
 public:
  void Write(int level, const char* format, va_list args) override {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    std::lock_guard guard(m_lock);
    m_lines.push_back({level, std::move(text)});
    m_changed.notify_all();
  }
  void Reload() override {}

  // The lines' texts, in the order written.
  std::vector<std::string> Lines() const {
    std::lock_guard guard(m_lock);
    std::vector<std::string> out;
    for (const auto& l : m_lines) out.push_back(l.second);
    return out;
  }
  // The lines with their levels, in the order written: all, or those whose
  // text holds `containing`.
  std::vector<std::pair<int, std::string>> LevelledLines(const std::string& containing = {}) const {
    std::lock_guard guard(m_lock);
    std::vector<std::pair<int, std::string>> out;
    for (const auto& l : m_lines)
      if (l.second.find(containing) != std::string::npos) out.push_back(l);
    return out;
  }
  // The texts that hold `part`, in the order written.
  std::vector<std::string> Containing(const std::string& part) const {
    std::vector<std::string> out;
    for (auto& l : LevelledLines(part)) out.push_back(std::move(l.second));
    return out;
  }
  void Clear() {
    std::lock_guard guard(m_lock);
    m_lines.clear();
  }
  int Count(const std::string& part) const {
    std::lock_guard guard(m_lock);
    int n = 0;
    for (const auto& l : m_lines) n += l.second.find(part) != std::string::npos;
    return n;
  }
  bool WaitFor(const std::string& part, int times = 1, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, bound, [&] {
      int n = 0;
      for (const auto& l : m_lines) n += l.second.find(part) != std::string::npos;
      return n >= times;
    });
  }

  // Installs a fresh capture as the process's log writer.
  static std::shared_ptr<CCaptureLog> Install() {
    auto log = std::make_shared<CCaptureLog>();
    ob_log::SetLogWriter(log);
    return log;
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::pair<int, std::string>> m_lines;
};

}  // namespace ob_test
