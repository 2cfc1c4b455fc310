#include "commonlib/log/logger.h"

#include <array>
#include <cstdio>
#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/log/module-singleton.h"
#include "platform/base/system.h"

namespace ob_log {

namespace {

constexpr std::array<const char*, 6> kTags = {"", "ERROR  : ", "WARNING: ", "INFO   : ", "VERBOSE: ", "DEBUG  : "};
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr const char* kLoggerObjectName = "ob_log::CLogger";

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

}  // namespace

const char* LevelTag(Level level) {
  return level >= 0 && level < static_cast<int>(kTags.size()) ? kTags[static_cast<std::size_t>(level)] : "";
}

CLineWriter::CLineWriter(std::shared_ptr<ILogFile> file) : m_file(std::move(file)) {}

void CLineWriter::Write(int level, const char* format, va_list args) {
  if (!m_file->Enabled(level)) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const bool starts = m_file->Prepare();
  char prefix[42];
  std::snprintf(prefix, sizeof prefix, "%s%04hd.%02hd.%02hd %02hd:%02hd:%02hd.%03hd TH:0x%04X ",
                starts ? kByteOrderMark : "", static_cast<short>(now.wYear), static_cast<short>(now.wMonth),
                static_cast<short>(now.wDay), static_cast<short>(now.wHour), static_cast<short>(now.wMinute),
                static_cast<short>(now.wSecond), static_cast<short>(now.wMilliseconds),
                static_cast<unsigned>(GetCurrentThreadId()));
  const std::string line = std::string(prefix) + m_file->LineTag() + LevelTag(level) + format + "\r\n";
  m_file->WriteLine(level, line, args);
}

void CLineWriter::Reload() { m_file->Reload(); }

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
}

void Print(int level, const char* format, ...) {
  try {
    const std::shared_ptr<ILogWriter> writer = CLogger::Instance().Writer();
    if (!writer) return;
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
