#include "commonlib/log/log-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "commonlib/log/log-seams.h"

namespace ob_log {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The printf-style rendering of a format and its arguments, or nothing when the
// format cannot be rendered. Most lines fit the stack buffer and are rendered once.
bool Render(const std::string& format, va_list args, std::string& out) {
  char small[1024];
  va_list first;
  va_copy(first, args);
  const int length = std::vsnprintf(small, sizeof small, format.c_str(), first);
  va_end(first);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(length));
    return true;
  }
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
  va_list write;
  va_copy(write, args);
  const int written = std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), write);
  va_end(write);
  if (written != length) return false;
  out.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

CLogFile::CLogFile(std::shared_ptr<ILogSettings> settings, std::shared_ptr<ILogRotator> rotator)
    : m_settings(std::move(settings)), m_rotator(std::move(rotator)) {
  m_path = detail::ToPath(m_settings->FilePath()).native();
  m_folder = detail::ToPath(m_settings->Folder()).native();
}

CLogFile::~CLogFile() {
  std::lock_guard lock(m_lock);
  Close();
}

void CLogFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool CLogFile::Prepare() {
  struct stat st {};
  if (::stat(m_path.c_str(), &st) != 0) {
    // No file: the next line starts one, in a folder made now if need be.
    if (!std::filesystem::is_directory(m_folder)) std::filesystem::create_directories(m_folder);
    std::lock_guard lock(m_lock);
    Close();
    return true;
  }
  if (static_cast<std::uint64_t>(st.st_size) > m_settings->MaxLogSize()) {
    std::lock_guard lock(m_lock);
    Close();
    return m_rotator->RotateInBackground(m_settings->FilePath(), m_settings->MaxLogSize()) == 0;
  }
  std::lock_guard lock(m_lock);
  // Another file under the name (the old one moved or removed and a new one
  // made): the next line goes to the file the name has now.
  if (m_fd >= 0 && (static_cast<std::uint64_t>(st.st_dev) != m_device || static_cast<std::uint64_t>(st.st_ino) != m_inode))
    Close();
  return st.st_size == 0;
}

std::string CLogFile::LineTag() const { return m_settings->LineTag(); }

bool CLogFile::Enabled(int level) {
  if (level <= m_settings->LoggingLevel()) return true;
  if (!m_folderMade.load(std::memory_order_relaxed)) {
    try {
      if (!std::filesystem::is_directory(m_folder)) std::filesystem::create_directories(m_folder);
      m_folderMade.store(true, std::memory_order_relaxed);
    } catch (...) {
    }
  }
  return false;
}

void CLogFile::WriteLine(int level, const std::string& lineFormat, va_list args) {
  try {
    if (level > m_settings->LoggingLevel()) return;
    std::string line;
    if (!Render(lineFormat, args, line)) line = "Incorrect format string: '" + lineFormat + "'";

    std::lock_guard lock(m_lock);
    if (m_fd < 0) {
      m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (m_fd < 0) return;
      struct stat st {};
      if (::fstat(m_fd, &st) != 0) {
        Close();
        return;
      }
      m_device = static_cast<std::uint64_t>(st.st_dev);
      m_inode = static_cast<std::uint64_t>(st.st_ino);
    }
    // Two threads can both find the file empty before either writes; only the
    // line that really starts the file keeps its byte order mark.
    std::string_view bytes(line);
    if (bytes.starts_with(kByteOrderMark)) {
      struct stat st {};
      if (::fstat(m_fd, &st) == 0 && st.st_size > 0) bytes.remove_prefix(std::size(kByteOrderMark) - 1);
    }
    if (!WriteAll(m_fd, bytes)) Close();
  } catch (...) {
    // A line that cannot be built or written is lost; logging never fails its caller.
  }
}

void CLogFile::Reload() { m_settings->Load(); }

}  // namespace ob_log
