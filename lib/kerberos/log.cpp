/*
 * Passes log lines to the common logger and then to an optional sink, and brackets scopes with
 * entry and exit lines. Wanted is asked before a scope's text is stored, and the sink is guarded
 * by one mutex.
 */
#include "kerberos/log.h"

#include <atomic>
#include <mutex>

#include "commonlib/log/logger.h"

namespace krb_log {
namespace {

std::mutex g_sinkLock;
// Read without the lock on every line's question; the sink itself is called under it.
std::atomic<bool> g_hasSink{false};
std::function<void(int, const std::string&)>& Sink() {
  static std::function<void(int, const std::string&)> sink;
  return sink;
}

}  // namespace

// A throw from the logger skips the sink. The sink runs with the lock held, so it must not call
// Write or SetSinkForTest itself.
void Write(int level, const std::string& line) noexcept {
  try {
    ob_log::Write(level, line);
    std::lock_guard<std::mutex> lock(g_sinkLock);
    if (Sink()) Sink()(level, line);
  } catch (...) {
  }
}

bool Wanted(int level) noexcept {
  if (g_hasSink.load(std::memory_order_acquire)) return true;
  try {
    return ob_log::Enabled(level);
  } catch (...) {
    return true;
  }
}

CScopeTrace::CScopeTrace(std::string text) noexcept {
  if (!Wanted(Verbose)) return;
  m_text = std::move(text);
  Enter();
}

CScopeTrace::CScopeTrace(const char* text) noexcept {
  if (!Wanted(Verbose)) return;
  try {
    m_text = text;
  } catch (...) {
    return;
  }
  Enter();
}

void CScopeTrace::Enter() noexcept {
  m_entered = true;
  try { Write(Verbose, ob_str::Format("=> %1%", m_text)); } catch (...) {}
}

CScopeTrace::~CScopeTrace() {
  // The flag decides, not a new Wanted call, so a level change inside the scope does not drop the
  // exit line.
  if (!m_entered) return;
  try { Write(Verbose, ob_str::Format("<= %1%", m_text)); } catch (...) {}
}

void SetSinkForTest(std::function<void(int, const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(g_sinkLock);
  // A thread that sees the flag before the sink is stored waits for the lock in Write.
  g_hasSink.store(static_cast<bool>(sink), std::memory_order_release);
  Sink() = std::move(sink);
}

}  // namespace krb_log

void LogLibraryThrow(const char* format, const char* file, int line, const std::string& function,
                     std::uint32_t code, const std::string& text) noexcept {
  krb_log::WarningFormat(format, code, text, std::string(file), line, function);
}
