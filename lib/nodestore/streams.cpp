/*
 * Carries the store's bytes between XML code and a file, a memory buffer or a compressed
 * container, behind one open, read or write, close interface. CreateNodeStream picks the stream
 * from the request kind; the caller then opens it in one direction and ends with Close. For a file
 * being saved, Close is the commit: data goes to a temporary file beside the target, and only a
 * Close that succeeds at every step renames it into place. The file stream keeps its first write
 * error in m_failure, so a later Close still fails and drops the temporary file.
 */
#include "nodestore/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "nodestore/node-tree.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"

namespace nodestore {

namespace {

HRESULT LastFileError(int err) { return HRESULT_FROM_WIN32(platform::Win32FromErrno(err)); }

// The temporary files of saves killed midway, in the folder of a store opened
// for the first time in this process, go ("<folder>/.nodestore-<pid>-<n>.tmp",
// no longer held by their writer).
void RemoveLeftovers(const std::string& path) {
  // The lock is held during the removal too, so a second thread opening the same folder waits
  // until the cleanup is finished. The set is never deleted and so stays usable while other
  // statics are destroyed at exit.
  static std::mutex lock;
  static std::set<std::string>* cleaned = new std::set<std::string>();
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::lock_guard guard(lock);
  if (!cleaned->insert(folder).second) return;
  platform::RemoveLeftoverTemps(
      folder.empty() ? "." : folder,
      [](const std::string& name) {
        // Matches names such as ".nodestore-812-3.tmp". This pattern must stay in step with the
        // name built in OpenWrite, or leftovers would no longer be found.
        return name.rfind(".nodestore-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
      },
      false);
}

}  // namespace

// An unknown kind returns before the holder is touched, so it keeps the stream it had.
HRESULT CreateNodeStream(const NsIoRequest& request, CStreamPtr& holder) {
  CNodeStream* stream = nullptr;
  switch (request.kind) {
    case NsIoFile:
      stream = new CFileNodeStream();
      break;
    case NsIoMemory:
      stream = new CMemoryNodeStream();
      break;
    case NsIoCompressedMemory:
      stream = new CCompressedNodeStream();
      break;
    default:
      return E_INVALIDARG;
  }
  holder = CStreamPtr(stream, true);
  return S_OK;
}

std::string CLongPathFile::MakeLongPath(const std::u16string& path) {
  std::string text = Utf16ToUtf8(path);
  std::error_code ec;
  if (!text.empty()) {
    const auto absolute = std::filesystem::absolute(text, ec);
    // If the path cannot be made absolute, the text stays as given; an empty path stays empty.
    if (!ec) text = absolute.string();
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// ---- file --------------------------------------------------------------------

CFileNodeStream::CFileNodeStream() { m_buffer.reserve(kBufferSize); }

CFileNodeStream::~CFileNodeStream() {
  // A stream destroyed without Close counts as a failed save: the target keeps its old content.
  if (m_fd >= 0) Abandon();
}

// The target is a zero-terminated UTF-16 path and the length is not used. A save still open on
// this stream is dropped first.
HRESULT CFileNodeStream::OpenRead(void* target, std::uint32_t) {
  if (m_fd >= 0) Abandon();
  m_buffer.clear();
  m_path = CLongPathFile::MakeLongPath(static_cast<const char16_t*>(target));
  RemoveLeftovers(m_path);
  m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) return LastFileError(errno);
  m_writing = false;
  return S_OK;
}

HRESULT CFileNodeStream::OpenWrite(void* target, std::uint32_t) {
  if (m_fd >= 0) Abandon();
  m_buffer.clear();
  m_failure = S_OK;
  m_path = CLongPathFile::MakeLongPath(static_cast<const char16_t*>(target));
  // A link is followed, as opening the file would; the new file replaces its target.
  std::error_code ec;
  // The rename in Close would replace the link itself, so the path is resolved to the real file
  // first.
  if (std::filesystem::is_symlink(m_path, ec)) {
    const auto resolved = std::filesystem::canonical(m_path, ec);
    if (!ec) m_path = resolved.string();
  }
  // The new file keeps the old one's permissions, but is never read-only.
  mode_t mode = 0666;
  struct stat old {};
  const bool existed = ::stat(m_path.c_str(), &old) == 0;
  // For example, an old mode of 0400 becomes 0600.
  if (existed) mode = (old.st_mode & 07777) | S_IWUSR;
  RemoveLeftovers(m_path);
  static std::atomic<unsigned> s_counter{0};
  // The temporary file shares the target's folder because rename works only within one file
  // system.
  const std::filesystem::path target_path(m_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A short name of its own, so a long target name cannot make it too long.
    m_tempPath = (target_path.parent_path() /
                  (".nodestore-" + std::to_string(::getpid()) + "-" + std::to_string(s_counter++) + ".tmp"))
                     .string();
    // O_EXCL refuses a name already taken; the next attempt then uses the next counter value. Any
    // other error ends the loop at once.
    m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (m_fd >= 0 || errno != EEXIST) break;
  }
  if (m_fd < 0) {
    // Saved first, since the calls that follow may change errno.
    const int err = errno;
    m_tempPath.clear();
    return LastFileError(err);
  }
  // The umask cuts the mode given to open, so the old file's exact bits are set again here. A
  // brand new file keeps what the umask leaves of 0666.
  if (existed) ::fchmod(m_fd, mode);
  // Held while written: a save killed midway is told by its file's lost lock.
  platform::MarkTempFileInUse(m_fd);
  m_writing = true;
  return S_OK;
}

HRESULT CFileNodeStream::WriteAll(const std::uint8_t* data, std::size_t length) {
  if (FAILED(m_failure)) return m_failure;
  while (length != 0) {
    const ssize_t n = ::write(m_fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return m_failure = LastFileError(errno);
    if (n == 0) return m_failure = kNsShortWrite;
    // A partial write is treated as final, not continued: the loop repeats only after an
    // interrupted call.
    if (static_cast<std::size_t>(n) < length) return m_failure = kNsShortWrite;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return S_OK;
}

HRESULT CFileNodeStream::Flush() {
  // An empty buffer may follow a failed flush, which also clears it, so the stored failure is
  // returned and not S_OK.
  if (m_buffer.empty()) return m_failure;
  const HRESULT hr = WriteAll(m_buffer.data(), m_buffer.size());
  m_buffer.clear();
  return hr;
}

HRESULT CFileNodeStream::Write(const void* data, std::uint32_t length) {
  if (m_fd < 0 || !m_writing) return E_HANDLE;
  if (FAILED(m_failure)) return m_failure;
  // Flushing before a large piece also keeps the order: buffered bytes reach the file ahead of it.
  if (m_buffer.size() + length > kBufferSize) {
    const HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
  }
  // A piece larger than the buffer goes straight to the file.
  if (length > kBufferSize) return WriteAll(static_cast<const std::uint8_t*>(data), length);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  m_buffer.insert(m_buffer.end(), bytes, bytes + length);
  return S_OK;
}

HRESULT CFileNodeStream::Read(void* buffer, std::uint32_t capacity, std::uint32_t* count) {
  *count = 0;
  if (m_fd < 0 || m_writing) return S_OK;
  ssize_t n = -1;
  do {
    n = ::read(m_fd, buffer, capacity);
  } while (n < 0 && errno == EINTR);
  *count = n > 0 ? static_cast<std::uint32_t>(n) : 0;
  return S_OK;
}

HRESULT CFileNodeStream::Close(std::uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (m_fd < 0) return S_OK;
  if (!m_writing) {
    ::close(m_fd);
    m_fd = -1;
    return S_OK;
  }
  HRESULT hr = Flush();
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (SUCCEEDED(hr) && ::fsync(m_fd) != 0) hr = LastFileError(errno);
  if (::close(m_fd) != 0 && SUCCEEDED(hr)) hr = LastFileError(errno);
  m_fd = -1;
  // rename swaps the file in one step, so a reader of the path sees either the old content or the
  // new.
  if (SUCCEEDED(hr) && ::rename(m_tempPath.c_str(), m_path.c_str()) != 0) hr = LastFileError(errno);
  if (FAILED(hr)) ::unlink(m_tempPath.c_str());
  m_tempPath.clear();
  return hr;
}

void CFileNodeStream::Abandon() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
  if (m_writing && !m_tempPath.empty()) ::unlink(m_tempPath.c_str());
  m_tempPath.clear();
  m_buffer.clear();
}

// ---- memory ------------------------------------------------------------------

HRESULT CMemoryNodeStream::OpenRead(void* target, std::uint32_t length) {
  m_pos = static_cast<const std::uint8_t*>(target);
  m_left = target != nullptr ? length : 0;
  return S_OK;
}

HRESULT CMemoryNodeStream::Close(std::uint32_t* length) {
  if (length != nullptr) *length = 0;
  return S_OK;
}

HRESULT CMemoryNodeStream::Read(void* buffer, std::uint32_t capacity, std::uint32_t* count) {
  std::uint32_t n = std::min(m_left, capacity);
  // The position moves by the untrimmed size. With "<a/>" and two zeros, 4 bytes are returned but
  // 6 consumed, so the next read finds nothing left.
  const std::uint32_t advance = n;
  if (m_left < capacity) {
    while (n != 0 && m_pos[n - 1] == 0) --n;
  }
  if (n != 0) std::memcpy(buffer, m_pos, n);
  m_pos += advance;
  m_left -= advance;
  *count = n;
  return S_OK;
}

// ---- compressed --------------------------------------------------------------

HRESULT CCompressedNodeStream::OpenWrite(void* target, std::uint32_t length) {
  m_compress.SetLevel(1);  // not a level the container takes: it stays at 5
  m_mode = 1;
  return m_compress.BeginCompress(static_cast<std::uint8_t*>(target), length);
}

HRESULT CCompressedNodeStream::OpenRead(void* target, std::uint32_t length) {
  m_mode = 2;
  return m_decompress.BeginDecompress(static_cast<const std::uint8_t*>(target), length);
}

HRESULT CCompressedNodeStream::Write(const void* data, std::uint32_t length) {
  if (m_mode != 1) return E_HANDLE;
  return m_compress.Feed(static_cast<const std::uint8_t*>(data), length);
}

HRESULT CCompressedNodeStream::Read(void* buffer, std::uint32_t capacity, std::uint32_t* count) {
  *count = 0;
  if (m_mode != 2) return E_HANDLE;
  return m_decompress.Read(static_cast<std::uint8_t*>(buffer), capacity, count);
}

HRESULT CCompressedNodeStream::Close(std::uint32_t* length) {
  std::uint32_t produced = 0;
  HRESULT hr = S_OK;
  if (m_mode == 1) hr = m_compress.Finish(&produced);
  if (m_mode == 2) hr = m_decompress.EndDecompress();
  // A second Close then does nothing and returns S_OK with length 0.
  m_mode = 0;
  if (length != nullptr) *length = produced;
  return hr;
}

}  // namespace nodestore
