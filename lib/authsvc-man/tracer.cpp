/*
 * Sends levelled wide-character trace texts to the program's log as UTF-8, substitutes a tracer
 * that discards them where none is given, and brackets a scope with an entry and an exit line.
 */
#include "authsvc-man/tracer.h"

#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"

namespace Core {

namespace {

class Null_tracer final : public Multilevel_tracer {
 public:
  void trace(int, const std::wstring&) override {}
};

}  // namespace

void Log_tracer::trace(int level, const std::wstring& text) {
  // Levels up to 1, negative ones included, become errors; 5 and above keep this debug default.
  int logLevel = ob_log::DEBUG_LEVEL;
  if (level <= 1) {
    logLevel = ob_log::ERROR_LEVEL;
  } else if (level == 2) {
    logLevel = ob_log::WARNING_LEVEL;
  } else if (level == 3) {
    logLevel = ob_log::INFO_LEVEL;
  } else if (level == 4) {
    logLevel = ob_log::VERBOSE_LEVEL;
  }
  // The text is an argument, never a format: a "%" in a name or path stays as it is.
  ob_log::WriteFormat(logLevel, "%1%", ob_str::ToNarrow(text, CP_UTF8));
}

std::shared_ptr<Multilevel_tracer> tracer_or_null(const std::shared_ptr<Multilevel_tracer>& tracer) {
  if (tracer) return tracer;
  static const auto discard = std::make_shared<Null_tracer>();
  return discard;
}

Scoped_trace::Scoped_trace(std::wstring name, std::shared_ptr<Multilevel_tracer> tracer, int level)
    : m_name(std::move(name)), m_tracer(tracer_or_null(tracer)), m_level(level) {
  m_tracer->trace(m_level, L"=> " + m_name);
}

Scoped_trace::~Scoped_trace() {
  // A destructor is noexcept by default, so an exception leaving it would end the process; the
  // exit line is given up instead.
  try {
    m_tracer->trace(m_level, L"<= " + m_name);
  } catch (...) {
  }
}

}  // namespace Core
