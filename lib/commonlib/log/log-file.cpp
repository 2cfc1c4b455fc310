#include "commonlib/log/log-file.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/log-seams.h"
#include "platform/base/errors.h"

namespace ob_log {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
// What a file's watch reports: the file moved, gone, or its links or mode
// changed (an unlink is a change of the link count). Appends report nothing.
constexpr std::uint32_t kFileEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB | IN_DONT_FOLLOW;
constexpr std::uint32_t kFolderEvents = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

// The printf-style rendering of a format and its arguments into `out`, or false
// when the format cannot be rendered. Most lines fit the buffer `out` already has
// from earlier lines and are rendered once.
bool Render(const std::string& format, va_list args, std::string& out) {
  if (out.size() < 1024) out.resize(1024);
  va_list first;
  va_copy(first, args);
  const int length = std::vsnprintf(out.data(), out.size(), format.c_str(), first);
  va_end(first);
  if (length < 0) return false;
  if (static_cast<std::size_t>(length) < out.size()) {
    out.resize(static_cast<std::size_t>(length));
    return true;
  }
  out.resize(static_cast<std::size_t>(length) + 1);
  va_list write;
  va_copy(write, args);
  const int written = std::vsnprintf(out.data(), out.size(), format.c_str(), write);
  va_end(write);
  if (written != length) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

// Writes `lead` and `bytes` as one append where the system takes it at once;
// the number of bytes that reached the file.
std::size_t WriteWhole(int fd, std::string_view lead, std::string_view bytes) {
  const std::size_t total = lead.size() + bytes.size();
  std::size_t done = 0;
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < lead.size()) {
      parts[count++] = {const_cast<char*>(lead.data() + done), lead.size() - done};
      parts[count++] = {const_cast<char*>(bytes.data()), bytes.size()};
    } else {
      parts[count++] = {const_cast<char*>(bytes.data() + (done - lead.size())), total - done};
    }
    const ssize_t n = count == 1 ? ::write(fd, parts[0].iov_base, parts[0].iov_len) : ::writev(fd, parts, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Makes a missing folder and its parents; the folder made last takes no write
// access for group or others whatever the umask.
void MakeFolder(const std::string& folder) {
  if (std::filesystem::is_directory(folder)) return;
  std::filesystem::create_directories(folder);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    ::chmod(folder.c_str(), st.st_mode & 07755);
}

void Drain(int fd) {
  char events[4096];
  while (::read(fd, events, sizeof events) > 0) {
  }
}

}  // namespace

void ILogFile::Append(int level, const std::string& lineFormat, va_list args) {
  try {
    const bool starts = Prepare();
    WriteLine(level, starts ? lineFormat : lineFormat.substr(std::size(kByteOrderMark) - 1), args);
  } catch (...) {
  }
}

CLogFile::CLogFile(std::shared_ptr<ILogSettings> settings, std::shared_ptr<ILogRotator> rotator)
    : m_settings(std::move(settings)), m_rotator(std::move(rotator)) {
  m_path = detail::ToPath(m_settings->FilePath()).native();
  m_folder = detail::ToPath(m_settings->Folder()).native();
}

CLogFile::~CLogFile() {
  std::lock_guard lock(m_lock);
  Close();
  if (m_inotify >= 0) ::close(m_inotify);
}

void CLogFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (m_inotify >= 0) {
    if (m_fileWatch >= 0) ::inotify_rm_watch(m_inotify, m_fileWatch);
    if (m_folderWatch >= 0) ::inotify_rm_watch(m_inotify, m_folderWatch);
  }
  m_fileWatch = m_folderWatch = -1;
}

void CLogFile::CheckFolder() {
  MakeFolder(m_folder);
  struct stat st {};
  if (::stat(m_folder.c_str(), &st) != 0) {
    throw std::filesystem::filesystem_error("cannot read the log folder", m_folder,
                                            std::error_code(errno, std::generic_category()));
  }
  const bool foreignOwner = st.st_uid != ::geteuid() && st.st_uid != 0;
  const bool othersWrite = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
  if (foreignOwner || othersWrite) {
    if (!m_folderChecked) {
      // Said once, where an operator looks when the log stays empty.
      std::fprintf(stderr, "The log folder %s can be written by another user; no log is written there.\n",
                   m_folder.c_str());
    }
    m_folderChecked = true;
    ob::ThrowError(ERROR_ACCESS_DENIED, "The log folder " + m_folder + " can be written by another user.", OB_WHERE);
  }
}

bool CLogFile::Open() {
  CheckFolder();
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0640);
    if (fd < 0) return false;
    struct stat st {};
    // Only a plain file of one name: a hard link could make the log write into
    // a file someone else chose.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      ::close(fd);
      return false;
    }
    m_fd = fd;
    m_device = static_cast<std::uint64_t>(st.st_dev);
    m_inode = static_cast<std::uint64_t>(st.st_ino);
    m_size = static_cast<std::uint64_t>(st.st_size);
    if (m_inotify < 0) m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) return true;  // no watch to be had: the path is checked on every line
    m_fileWatch = ::inotify_add_watch(m_inotify, m_path.c_str(), kFileEvents);
    if (m_fileWatch < 0) return true;  // no watch to be had (a limit): the path is checked on every line
    m_folderWatch = ::inotify_add_watch(m_inotify, m_folder.c_str(), kFolderEvents);
    Drain(m_inotify);
    // The watch went on whatever the path named by then: it must be this file.
    struct stat now {};
    if (::stat(m_path.c_str(), &now) == 0 && static_cast<std::uint64_t>(now.st_dev) == m_device &&
        static_cast<std::uint64_t>(now.st_ino) == m_inode)
      return true;
    Close();
  }
  return false;
}

bool CLogFile::StillCurrent() {
  char event[sizeof(inotify_event) + 256];
  const bool watched = m_inotify >= 0 && m_fileWatch >= 0;
  if (!watched || ::read(m_inotify, event, sizeof event) > 0) {
    if (watched) Drain(m_inotify);
    // Something happened to the file or its folder (or nothing watches them):
    // another file under the name, or none, means the next line goes to the
    // file the name has now.
    struct stat st {};
    if (::stat(m_path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != m_device ||
        static_cast<std::uint64_t>(st.st_ino) != m_inode)
      return false;
  }
  // The end of the file is its size, whoever wrote or emptied it; appends go to
  // the end whatever the descriptor's offset, so moving it costs nothing else.
  const off_t end = ::lseek(m_fd, 0, SEEK_END);
  if (end < 0) return false;
  m_size = static_cast<std::uint64_t>(end);
  return true;
}

namespace {

std::int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::uint64_t CLogFile::SizeNow(bool force, std::uint64_t maxSize) {
  m_maxSize = maxSize;
  const std::int64_t now = SteadyNow();
  if (!force && m_fd >= 0 && m_size <= maxSize && now < m_checkDue.load(std::memory_order_relaxed)) return m_size;
  m_checkDue.store(now + std::chrono::nanoseconds(kCheckInterval).count(), std::memory_order_relaxed);
  if (m_fd >= 0 && !StillCurrent()) Close();
  std::uint64_t size = m_size;
  if (m_fd < 0) {
    struct stat st {};
    size = ::stat(m_path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  m_over.store(size > maxSize, std::memory_order_relaxed);
  return size;
}

void CLogFile::ArchiveRenamed() {
  // Another process of the program appends to the renamed file until its next
  // look at the path, at most kCheckInterval from now: its lines go into the
  // archive too when the compression starts after that.
  std::this_thread::sleep_for(kCheckInterval + std::chrono::milliseconds(5));
  m_rotator->ArchiveOwed();
}

bool CLogFile::RenameIfOver(bool force) {
  const std::uint64_t maxSize = m_settings->MaxLogSize();
  if (SizeNow(force, maxSize) <= maxSize) return false;
  // Renamed before any further line is written, so no line of this process
  // reaches the old file afterwards; the caller archives it before it returns.
  Close();
  m_over.store(false, std::memory_order_relaxed);
  return m_rotator->RenameForArchive(m_settings->FilePath(), maxSize) == 0;
}

bool CLogFile::Prepare() {
  const std::uint64_t maxSize = m_settings->MaxLogSize();
  std::unique_lock lock(m_lock);
  const std::uint64_t size = SizeNow(true, maxSize);
  if (m_fd < 0 && size == 0) {
    // No file (or an empty one): the next line starts it, in a folder made now
    // if need be.
    CheckFolder();
    return true;
  }
  if (size <= maxSize) return size == 0;
  // Too large: no line of this process goes to the file once it is renamed, and
  // the archiving (with the pruning of old generations) is done before this
  // line is written, here, whatever the process does next.
  Close();
  m_over.store(false, std::memory_order_relaxed);
  const bool renamed = m_rotator->RenameForArchive(m_settings->FilePath(), maxSize) == 0;
  lock.unlock();
  ArchiveRenamed();
  return renamed;
}

void CLogFile::Append(int level, const std::string& lineFormat, va_list args) {
  bool rotated = false;
  try {
    const bool written = level <= m_settings->LoggingLevel();
    thread_local std::string line;
    if (written && !Render(lineFormat, args, line)) line = "Incorrect format string: '" + lineFormat + "'";
    std::lock_guard lock(m_lock);
    rotated = RenameIfOver(false);
    if (written) WriteRendered(line);
  } catch (...) {
    // A line that cannot be built or written is lost; logging never fails its caller.
  }
  if (rotated) ArchiveRenamed();
}

std::string CLogFile::LineTag() const { return m_settings->LineTag(); }

bool CLogFile::Enabled(int level) {
  if (level <= m_settings->LoggingLevel()) return true;
  if (!m_folderMade.load(std::memory_order_relaxed)) {
    try {
      MakeFolder(m_folder);
      m_folderMade.store(true, std::memory_order_relaxed);
    } catch (...) {
    }
  }
  // The line is not written, but it checks the file's size as a written one
  // would, so a file too large is rotated by it.
  if (!m_over.load(std::memory_order_relaxed) && SteadyNow() < m_checkDue.load(std::memory_order_relaxed)) return false;
  bool rotated = false;
  try {
    std::lock_guard lock(m_lock);
    rotated = RenameIfOver(false);
  } catch (...) {
  }
  if (rotated) ArchiveRenamed();
  return false;
}

void CLogFile::WriteRendered(const std::string& line) {
  if (m_fd < 0 && !Open()) return;
  // Two threads can both find the file empty before either writes; only the
  // line that really starts the file keeps its byte order mark.
  std::string_view bytes(line);
  if (bytes.starts_with(kByteOrderMark) && m_size > 0) bytes.remove_prefix(std::size(kByteOrderMark) - 1);
  // After a line that was cut short and stayed, this one starts on a line of
  // its own; the line break and the line leave in one write.
  std::string_view lead;
  if (m_newLineOwed && m_size > 0) lead = "\r\n";
  const std::size_t done = WriteWhole(m_fd, lead, bytes);
  if (done == lead.size() + bytes.size()) {
    m_newLineOwed = false;
    m_size += done;
    if (m_size > m_maxSize) m_over.store(true, std::memory_order_relaxed);
    return;
  }
  // A write cut short: the part that reached the file is cut back, so the file
  // holds whole lines only. That is possible while the part is the end of the
  // file (no other process appended after it).
  if (done > 0) {
    const off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    struct stat st {};
    const bool cut = end >= static_cast<off_t>(done) && ::fstat(m_fd, &st) == 0 && st.st_size == end &&
                     ::ftruncate(m_fd, end - static_cast<off_t>(done)) == 0;
    m_newLineOwed = !cut;
  }
  Close();
}

void CLogFile::WriteLine(int level, const std::string& lineFormat, va_list args) {
  try {
    if (level > m_settings->LoggingLevel()) return;
    thread_local std::string line;
    if (!Render(lineFormat, args, line)) line = "Incorrect format string: '" + lineFormat + "'";
    std::lock_guard lock(m_lock);
    WriteRendered(line);
  } catch (...) {
    // A line that cannot be built or written is lost; logging never fails its caller.
  }
}

void CLogFile::Reload() { m_settings->Load(); }

}  // namespace ob_log
