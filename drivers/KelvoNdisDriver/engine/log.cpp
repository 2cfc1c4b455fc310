#include "drivers/KelvoNdisDriver/engine/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace kndis {
namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000ull;
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
constexpr std::size_t kMaxText = 4096;

class CFd {
 public:
  explicit CFd(int fd = -1) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

// A folder the log may live in: owned by this account or root, and writable by
// nobody else unless the sticky bit keeps others from replacing our file.
bool SafeFolder(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

std::filesystem::path MapDrivePath(const std::string& windowsPath, const std::filesystem::path& machineRoot) {
  std::string p = windowsPath;
  if (p.rfind("\\??\\", 0) == 0) p = p.substr(4);
  if (p.size() < 3 || !std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':' || p[2] != '\\') return {};
  std::filesystem::path result = machineRoot / "drive" / std::string(1, static_cast<char>(std::toupper(p[0])));
  std::size_t start = 3;
  while (start <= p.size()) {
    std::size_t end = p.find('\\', start);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(start, end - start);
    if (part == "..") return {};
    if (!part.empty() && part != ".") result /= part;
    start = end + 1;
  }
  return result;
}

CDriverLog::CDriverLog(Clock clock) : m_clock(std::move(clock)) {}

CDriverLog::~CDriverLog() { Flush(); }

void CDriverLog::Configure(const SLogConfig& config) {
  {
    std::lock_guard guard(m_writeLock);
    m_config.file = config.file;
    m_config.maxSize = config.maxSize;
    m_config.rotateCount = config.rotateCount;
    m_config.blockSeconds = config.blockSeconds;
  }
  std::lock_guard guard(m_bufferLock);
  m_config.bufferSize = config.bufferSize;
  m_buffer.clear();  // text of the previous buffer is dropped
}

bool CDriverLog::On(std::uint32_t cls, bool second) {
  if (m_suspended.load()) {
    if (m_clock() - m_suspendedAt.load() <= std::uint64_t{m_config.blockSeconds} * kTicksPerSecond) return false;
    m_suspended = false;
  }
  return ((second ? mask2.load() : mask.load()) & cls) != 0;
}

void CDriverLog::Printf(std::uint32_t cls, const char* format, ...) {
  if (!On(cls)) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  Line(cls, text);
}

void CDriverLog::Line(std::uint32_t cls, const std::string& body, bool second, bool header) {
  if (!On(cls, second)) return;
  std::string text;
  if (header) {
    const std::uint64_t now = m_clock();
    const std::time_t seconds = static_cast<std::time_t>((now - kUnixEpochTicks) / kTicksPerSecond);
    const unsigned millis = static_cast<unsigned>((now / 10000) % 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    text = Format("%08x/%08x %02u-%02u-%04u %02u:%02u:%02u:%03u %08x:%08x |drv ", m_sequence.fetch_add(1), cls,
                  local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  millis, static_cast<unsigned>(::getpid()), static_cast<unsigned>(::syscall(SYS_gettid)));
  }
  text += body;
  if (text.size() > kMaxText) text.resize(kMaxText);
  text += "\r\n";
  std::string request;
  {
    std::lock_guard guard(m_bufferLock);
    const std::size_t size = m_config.bufferSize;
    if (size == 0) {
      request = std::move(text);
    } else if (m_buffer.size() + text.size() >= size) {
      request = std::move(m_buffer);
      m_buffer.clear();
      if (text.size() >= size) request += text;
      else m_buffer = std::move(text);
    } else {
      m_buffer += text;
    }
  }
  if (!request.empty()) {
    std::lock_guard guard(m_writeLock);
    Write(request);
  }
}

void CDriverLog::Flush() {
  std::string request;
  {
    std::lock_guard guard(m_bufferLock);
    request.swap(m_buffer);
  }
  if (request.empty()) return;
  std::lock_guard guard(m_writeLock);
  Write(request);
}

void CDriverLog::FileError(const std::string& text) {
  if (m_suspended.exchange(true)) return;
  m_suspendedAt = m_clock();
  if (errorLog) errorLog(0x81000002u, text);
}

void CDriverLog::Write(const std::string& text) {
  if (m_config.file.empty() || m_suspended.load()) return;
  const std::string folder = m_config.file.parent_path().string();
  const std::string name = m_config.file.filename().string();
  CFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0 && errno == ENOENT) {
    // A missing folder is made, writable by this account only.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0755);
    dir.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat st{};
  if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || !SafeFolder(st)) {
    FileError(Format("Logfile open error 0x%x:", dir.get() < 0 ? static_cast<unsigned>(errno) : EACCES));
    return;
  }
  CFd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1) {
    FileError(Format("Logfile open error 0x%x:", file.get() < 0 ? static_cast<unsigned>(errno) : EACCES));
    return;
  }
  ::fchmod(file.get(), 0600);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FileError(Format("Logfile write error 0x%x:", static_cast<unsigned>(errno)));
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fstat(file.get(), &st) == 0) Rotate(dir.get(), name, static_cast<std::uint64_t>(st.st_size));
}

void CDriverLog::Rotate(int dirFd, const std::string& name, std::uint64_t size) {
  if (m_config.rotateCount == 0 || size <= m_config.maxSize) return;
  auto suffixed = [&](unsigned i) { return name + Format(".%03u", i); };
  for (unsigned i = m_config.rotateCount - 1; i >= 1; --i)
    ::renameat(dirFd, suffixed(i).c_str(), dirFd, suffixed(i + 1).c_str());
  ::renameat(dirFd, name.c_str(), dirFd, suffixed(1).c_str());
}

}  // namespace kndis
