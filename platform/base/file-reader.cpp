/*
 * Reads an open file either block by block into a reused buffer or in one go into a string. Both
 * ways advance the same file position, so ReadAll after Next delivers only what is left.
 */
#include "platform/base/file-reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// A zero-length read returns 0 and would look like the end of the file, hence at least one byte.
CFileReader::CFileReader(std::size_t blockSize) : m_buffer(blockSize == 0 ? 1 : blockSize) {}

bool CFileReader::Open(const std::string& path) {
  m_fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return static_cast<bool>(m_fd);
}

bool CFileReader::Next(std::span<const std::uint8_t>& block) {
  if (!m_fd) {
    errno = EBADF;
    return false;
  }
  for (;;) {
    const ssize_t got = ::read(m_fd.Get(), m_buffer.data(), m_buffer.size());
    if (got >= 0) {
      block = {m_buffer.data(), static_cast<std::size_t>(got)};
      return true;
    }
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (errno != EINTR) return false;
  }
}

bool CFileReader::ReadAll(std::string& text) {
  if (!m_fd) {
    errno = EBADF;
    return false;
  }
  struct stat status {};
  std::size_t room = m_buffer.size();
  // Only a regular file's length is used; otherwise growth goes by blocks.
  if (::fstat(m_fd.Get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0)
    room = static_cast<std::size_t>(status.st_size) + 1;  // a byte more: the read finding the end needs no growth
  std::size_t used = text.size();
  text.resize(used + room);
  for (;;) {
    if (text.size() == used) text.resize(used + room);  // grown only when full
    const ssize_t got = ::read(m_fd.Get(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Saved so that the caller sees the value from read, whatever resize does.
      const int error = errno;
      text.resize(used);
      errno = error;
      return got == 0;
    }
    used += static_cast<std::size_t>(got);
    room = m_buffer.size();
  }
}

}  // namespace platform
