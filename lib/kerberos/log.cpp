#include "kerberos/log.h"

#include <mutex>

#include "commonlib/log/logger.h"

namespace krb_log {
namespace {

std::mutex g_sinkLock;
std::function<void(int, const std::string&)>& Sink() {
  static std::function<void(int, const std::string&)> sink;
  return sink;
}

}  // namespace

void Write(int level, const std::string& line) noexcept {
  try {
    ob_log::Write(level, line);
    std::lock_guard<std::mutex> lock(g_sinkLock);
    if (Sink()) Sink()(level, line);
  } catch (...) {
  }
}

CScopeTrace::CScopeTrace(std::string text) : m_text(std::move(text)) {
  try { Write(Verbose, ob_str::Format("=> %1%", m_text)); } catch (...) {}
}

CScopeTrace::~CScopeTrace() {
  try { Write(Verbose, ob_str::Format("<= %1%", m_text)); } catch (...) {}
}

void SetSinkForTest(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  Sink() = std::move(sink);
}

}  // namespace krb_log

void LogLibraryThrow(const char* format, const char* file, int line, const std::string& function,
                     std::uint32_t code, const std::string& text) noexcept {
  krb_log::WarningFormat(format, code, text, std::string(file), line, function);
}
