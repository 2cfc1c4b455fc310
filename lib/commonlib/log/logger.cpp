#include "commonlib/log/logger.h"

#include <time.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <string_view>
#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/log/module-singleton.h"
#include "platform/base/system.h"

namespace ob_log {

namespace {

constexpr std::array<const char*, 6> kTags = {"", "ERROR  : ", "WARNING: ", "INFO   : ", "VERBOSE: ", "DEBUG  : "};
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr const char* kLoggerObjectName = "ob_log::CLogger";
constexpr const char* kGenerationObjectName = "ob_log::CLogger::generation";

// Set while this thread makes the logger's writer, so a line logged on the way
// is dropped instead of waiting for the writer being made.
thread_local bool t_makingWriter = false;


class CWriterFactoryHolder {
 public:
  std::shared_ptr<ILogWriterFactory> Get() {
    std::lock_guard lock(m_lock);
    if (!m_factory) m_factory = std::make_shared<CDefaultWriterFactory>();
    return m_factory;
  }

 private:
  std::mutex m_lock;
  std::shared_ptr<ILogWriterFactory> m_factory;
};

// Counts the writers set in the process, in every module, so that a thread's copy
// of the writer (below) is known to be the current one without taking the
// logger's lock on every line.
std::atomic<std::uint64_t>& WriterGeneration() {
  static std::atomic<std::uint64_t>* const generation = [] {
    void* found = platform::ProcessWideObject(kGenerationObjectName,
                                              [] { return static_cast<void*>(new std::atomic<std::uint64_t>(0)); });
    if (found == nullptr) throw std::runtime_error("the process's logger could not be made");
    return static_cast<std::atomic<std::uint64_t>*>(found);
  }();
  return *generation;
}

// This thread's copy of the writer and the generation it was taken in. Held until
// the thread's next line after a new writer is set, or until the thread ends.
struct CThreadWriter {
  std::uint64_t generation = 0;
  std::shared_ptr<ILogWriter> writer;
};
thread_local CThreadWriter t_writer;
// Lines of this thread being written; a line logged while another is written
// (from inside the writer) never replaces the writer under it.
thread_local int t_printing = 0;

}  // namespace

const char* LevelTag(Level level) {
  return level >= 0 && level < static_cast<int>(kTags.size()) ? kTags[static_cast<std::size_t>(level)] : "";
}

CLineWriter::CLineWriter(std::shared_ptr<ILogFile> file) : m_file(std::move(file)) {}

namespace {

// "YYYY.MM.DD HH:MM:SS.mmm TH:0x<id> " of this thread, made again only when the
// millisecond changed, with the local date and time taken once per second.
class CLinePrefix {
 public:
  std::string_view Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long ms = static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // A forked child is another thread with the same copy of this object.
    const DWORD thread = GetCurrentThreadId();
    if (thread != m_thread) {
      m_thread = thread;
      m_length = 0;
      m_ms = -1;
    }
    if (ms == m_ms) return {m_text, m_length};
    if (ts.tv_sec != m_second) {
      tm t{};
      localtime_r(&ts.tv_sec, &t);
      std::snprintf(m_text, sizeof m_text, "%04d.%02d.%02d %02d:%02d:%02d.", t.tm_year + 1900, t.tm_mon + 1,
                    t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      m_second = ts.tv_sec;
    }
    const int milli = static_cast<int>(ts.tv_nsec / 1000000);
    char* p = m_text + kMillisAt;
    p[0] = static_cast<char>('0' + milli / 100);
    p[1] = static_cast<char>('0' + milli / 10 % 10);
    p[2] = static_cast<char>('0' + milli % 10);
    if (m_length == 0) {
      m_length = kMillisAt + 3 + static_cast<std::size_t>(std::snprintf(
                                    p + 3, sizeof m_text - kMillisAt - 3, " TH:0x%04X ",
                                    static_cast<unsigned>(thread)));
    }
    m_ms = ms;
    return {m_text, m_length};
  }

 private:
  static constexpr std::size_t kMillisAt = 20;  // after "YYYY.MM.DD HH:MM:SS."
  char m_text[48] = {};
  std::size_t m_length = 0;
  long long m_ms = -1;
  time_t m_second = -1;
  DWORD m_thread = 0;
};

thread_local CLinePrefix t_prefix;

}  // namespace

void CLineWriter::Write(int level, const char* format, va_list args) {
  if (!m_file->Enabled(level)) return;
  const std::string_view prefix = t_prefix.Now();
  // The line's format, built in this thread's buffer: no allocation once it is
  // as long as the longest line so far. The file keeps the mark only on the line
  // that starts it.
  thread_local std::string line;
  line.assign(kByteOrderMark);
  line += prefix;
  line += m_file->LineTag();
  line += LevelTag(level);
  line += format;
  line += "\r\n";
  m_file->Append(level, line, args);
}

void CLineWriter::Reload() { m_file->Reload(); }

bool CLineWriter::Enabled(int level) { return m_file->Enabled(level); }

std::shared_ptr<ILogWriter> CDefaultWriterFactory::CreateWriter() {
  auto settings = std::make_shared<CRegistryLogSettings>(GetLogLocation());
  auto file = std::make_shared<CLogFile>(std::move(settings));
  return std::make_shared<CLineWriter>(std::move(file));
}

std::shared_ptr<ILogWriterFactory> GetWriterFactory() {
  return detail::TModuleSingleton<CWriterFactoryHolder>::Instance().Get();
}

CLogger& CLogger::Instance() {
  // This module's copy of the address; the platform's table is asked once. A
  // failed lookup throws, so the next line asks again.
  static CLogger* const logger = [] {
    void* found = platform::ProcessWideObject(kLoggerObjectName, [] { return static_cast<void*>(new CLogger()); });
    if (found == nullptr) throw std::runtime_error("the process's logger could not be made");
    return static_cast<CLogger*>(found);
  }();
  return *logger;
}

std::shared_ptr<ILogWriter> CLogger::Writer() {
  if (t_makingWriter) return nullptr;
  std::lock_guard lock(m_lock);
  if (!m_writer) {
    t_makingWriter = true;
    struct Reset {
      ~Reset() { t_makingWriter = false; }
    } reset;
    m_writer = GetWriterFactory()->CreateWriter();
  }
  return m_writer;
}

void CLogger::SetWriter(std::shared_ptr<ILogWriter> writer) {
  std::lock_guard lock(m_lock);
  m_writer = std::move(writer);
  WriterGeneration().fetch_add(1, std::memory_order_acq_rel);
}

namespace {

// The writer a line of this thread goes to, held in `held` when it is not the
// thread's own; null when there is none.
ILogWriter* ThreadWriter(std::shared_ptr<ILogWriter>& held) {
  // The generation is read before the writer, so a writer set in between
  // makes the next line take it.
  const std::uint64_t generation = WriterGeneration().load(std::memory_order_acquire);
  if (t_printing > 0) {
    if (!t_writer.writer) held = CLogger::Instance().Writer();
  } else if (!t_writer.writer || t_writer.generation != generation) {
    t_writer.writer.reset();
    auto current = CLogger::Instance().Writer();
    if (!current) return nullptr;
    t_writer = {generation, std::move(current)};
  }
  return held ? held.get() : t_writer.writer.get();
}

}  // namespace

bool Enabled(int level) {
  try {
    std::shared_ptr<ILogWriter> held;
    ILogWriter* const writer = ThreadWriter(held);
    return writer != nullptr && writer->Enabled(level);
  } catch (...) {
    return true;
  }
}

void Print(int level, const char* format, ...) {
  try {
    std::shared_ptr<ILogWriter> held;
    ILogWriter* const writer = ThreadWriter(held);
    if (!writer) return;
    ++t_printing;
    struct Done {
      ~Done() { --t_printing; }
    } done;
    va_list args;
    va_start(args, format);
    struct End {
      va_list& args;
      ~End() { va_end(args); }
    } end{args};
    writer->Write(level, format, args);
  } catch (...) {
    // The line is lost; the next one starts again from the beginning.
  }
}

void SetLogWriter(std::shared_ptr<ILogWriter> writer) { CLogger::Instance().SetWriter(std::move(writer)); }

void ReloadSettings() {
  if (const auto writer = CLogger::Instance().Writer()) writer->Reload();
}

// The text goes through the safe format as a format without arguments, and the
// result travels as the argument of "%s", so nothing in it is ever taken as a
// printf conversion by the line formatting.
void Write(int level, const std::string& text) {
  try {
    Print(level, "%s", ob_str::Format(text).c_str());
  } catch (...) {
  }
}

void Error(const std::string& text) { Write(ERROR_LEVEL, text); }
void Warning(const std::string& text) { Write(WARNING_LEVEL, text); }
void Info(const std::string& text) { Write(INFO_LEVEL, text); }
void Verbose(const std::string& text) { Write(VERBOSE_LEVEL, text); }
void Debug(const std::string& text) { Write(DEBUG_LEVEL, text); }

std::string FormatScopeName(const std::string& function, const std::string& extra) {
  return extra.empty() ? ob_str::Format("[%1%]", function) : ob_str::Format("[%1%] %2%", function, extra);
}

CScopeTrace::CScopeTrace(int level, std::string exitText) : m_level(level), m_exitText(std::move(exitText)) {}

CScopeTrace::~CScopeTrace() { WriteFormat(m_level, "%1%", m_exitText); }

std::string EnterScope(const char* signature, const std::string& extra) {
  try {
    const std::string name = FormatScopeName(ob::QualifiedFunctionName(signature), extra);
    Verbose(ob_str::Format("=> %1%", name));
    return ob_str::Format(ob_str::Format("<= %1%", name));
  } catch (...) {
    return {};
  }
}

}  // namespace ob_log
