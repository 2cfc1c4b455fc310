/*
 * Streams entries through libarchive into a replacement file. AddFile and AddBytes wrap their
 * input in a Source and pass it to Add, which sets up Impl at the first entry and then writes
 * header, data and end of entry. libarchive hands its output to Impl::Write, which reports success
 * even when the disk fails, so the libarchive calls that write are checked by their result and by
 * Impl::error. m_broken is raised before a step that can leave the archive half written and
 * lowered once it succeeds; Finish closes the archive, commits the file and releases Impl.
 */
#include "zipwriter/zip-writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>

#include "platform/base/errors.h"
#include "platform/base/replace-file.h"

namespace zip {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
// 256 KiB, the most Add moves in one pass: 300000 bytes from memory take two, of 262144 and 37856.
constexpr std::size_t kChunk = 0x40000;

std::string ErrnoText(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " \"" + path.string() + "\": " + std::strerror(error);
}

}  // namespace

// libarchive keeps this object's address as its callback data, so the object must not move while
// the archive is open: it lives on the heap and only its unique_ptr is passed on.
struct CZipWriter::Impl {
  platform::CFileReplacement file;
  struct archive* a = nullptr;
  int error = 0;  // errno of the first failed write of the archive's bytes
  ~Impl() {
    // Freeing an archive that is still open closes it first, which can call Write. That works
    // because `file` is destroyed only after this body.
    if (a) archive_write_free(a);
  }
  // The archive's bytes to the temporary file. A failure is kept for the writer
  // to report and libarchive is told all went: an archive left in its failed
  // state would keep the compressor it holds for the entry being written.
  static la_ssize_t Write(struct archive*, void* self, const void* buffer, size_t length) {
    auto* impl = static_cast<Impl*>(self);
    // After the first failure later blocks are dropped, so the errno kept is that of the original
    // cause.
    if (impl->error == 0 &&
        impl->file.Write(std::string_view(static_cast<const char*>(buffer), length)) != ERROR_SUCCESS) {
      // Callers test for a nonzero error, so a failure that left errno at 0 is stored as EIO.
      impl->error = errno != 0 ? errno : EIO;
    }
    return static_cast<la_ssize_t>(length);
  }
  // libarchive's errno when it has one, else its own text.
  std::string Failure(const std::string& what, const std::filesystem::path& path) const {
    // libarchive was told that the write succeeded and knows nothing of this error, so it is
    // looked at first.
    if (error != 0) return ErrnoText(what, path, error);
    const int e = archive_errno(a);
    if (e > 0) return ErrnoText(what, path, e);
    const char* text = archive_error_string(a);
    return what + " \"" + path.string() + "\": " + (text ? text : "unknown failure");
  }
};

// The input of one entry: a file when `bytes` is null, otherwise a borrowed string that must
// outlive the Add call. The descriptor is owned and closed here, also when Add throws.
struct CZipWriter::Source {
  int fd = -1;
  const std::string* bytes = nullptr;
  std::uint64_t size = 0;
  std::time_t mtime = 0;
  std::filesystem::path path;

  // Reads up to `want` bytes; returns how many (0 at the end).
  std::size_t Read(char* into, std::size_t want, std::uint64_t done) {
    if (bytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, size - done));
      std::memcpy(into, bytes->data() + done, n);
      return n;
    }
    for (;;) {
      // Capped by the size taken at opening, which the entry's header has already declared. A
      // signal that interrupts the read only repeats it.
      const ssize_t n = ::read(fd, into, static_cast<std::size_t>(std::min<std::uint64_t>(want, size - done)));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw zip_error(ErrnoText("Cannot read", path, errno));
    }
  }
  ~Source() {
    if (fd >= 0) ::close(fd);
  }
};

bool LooksLikeZipArchive(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[4] = {};
  if (!in.read(reinterpret_cast<char*>(head), 4)) return false;
  // Least significant byte first: 50 4b 03 04 gives 0x04034b50. The last byte is made unsigned
  // before the shift, since 0x80 or more would not fit a signed int when shifted by 24.
  const std::uint32_t sig = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  return sig == kLocalSig || sig == kEndSig;
}

CZipWriter::CZipWriter(std::filesystem::path path, int level) : m_path(std::move(path)), m_level(level) {}

CZipWriter::~CZipWriter() = default;

// One pass that looks back at the last character kept: a separator is skipped at the start or
// after another one, and the trailing one is trimmed at the end. "//a\b/" becomes "a/b".
std::string CZipWriter::NormalizeName(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\\') c = '/';
    if (c == '/' && (out.empty() || out.back() == '/')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

void CZipWriter::AddFile(const std::string& entryName, const std::filesystem::path& source) {
  Source s;
  s.path = source;
  s.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (s.fd < 0) throw zip_error(ErrnoText("Cannot open", source, errno));
  struct stat st{};
  // Asked of the open descriptor, not the path, so type, size and time belong to the very file
  // that is read even if the path is replaced meanwhile.
  if (::fstat(s.fd, &st) != 0) throw zip_error(ErrnoText("Cannot read", source, errno));
  // Opening a directory for reading succeeds, so it has to be refused here.
  if (!S_ISREG(st.st_mode)) throw zip_error("\"" + source.string() + "\" is not a regular file");
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime = st.st_mtime;
  Add(entryName, s);
}

void CZipWriter::AddBytes(const std::string& entryName, const std::string& bytes) {
  Source s;
  s.bytes = &bytes;
  s.size = bytes.size();
  s.mtime = std::time(nullptr);
  Add(entryName, s);
}

void CZipWriter::Add(const std::string& entryName, Source& source) {
  if (m_finished) throw zip_error("The archive \"" + m_path.string() + "\" is finished");
  if (m_broken) throw zip_error("The archive \"" + m_path.string() + "\" failed before");
  // The name is checked in its normalised form, so "a\b" and "a/b" count as the same entry. These
  // refusals come before anything is written and leave the archive usable.
  const std::string name = NormalizeName(entryName);
  if (name.empty()) throw zip_error("An entry needs a name");
  const auto at = std::lower_bound(m_names.begin(), m_names.end(), name);
  if (at != m_names.end() && *at == name) throw zip_error("The archive already holds \"" + name + "\"");

  if (!m_impl) {
    // Built in a local first: if any step of the setup throws, m_impl stays null and a later Add
    // starts afresh.
    auto impl = std::make_unique<Impl>();
    if (const DWORD e = impl->file.Open(m_path, 0600, false); e != ERROR_SUCCESS) {
      throw zip_error(ErrnoText("Cannot create the archive", m_path, errno));
    }
    impl->a = archive_write_new();
    const std::string level = "zip:compression-level=" + std::to_string(m_level);
    // The format comes before the options, which are addressed to the "zip" module. A last block
    // of 1 byte keeps libarchive from padding the end of the archive.
    if (!impl->a || archive_write_set_format_zip(impl->a) != ARCHIVE_OK ||
        archive_write_set_options(impl->a, "zip:compression=deflate") != ARCHIVE_OK ||
        archive_write_set_options(impl->a, level.c_str()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(impl->a, 1) != ARCHIVE_OK ||
        archive_write_open(impl->a, impl.get(), nullptr, &Impl::Write, nullptr) != ARCHIVE_OK) {
      throw zip_error(impl->Failure("Cannot create the archive", m_path));
    }
    m_impl = std::move(impl);
  }

  // Names are UTF-8 whatever the process's locale.
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0600);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(source.size));
  archive_entry_set_mtime(entry.get(), source.mtime, 0);
  // A failure from here on leaves an entry begun: the archive is not finished.
  m_broken = true;
  if (archive_write_header(m_impl->a, entry.get()) != ARCHIVE_OK || m_impl->error != 0) {
    throw zip_error(m_impl->Failure("Cannot write the archive", m_path));
  }
  std::vector<char> buffer(kChunk);
  std::uint64_t done = 0;
  // An empty entry skips the loop and consists of its header and end alone.
  while (done < source.size) {
    const std::size_t n = source.Read(buffer.data(), buffer.size(), done);
    if (n == 0) break;  // the file shrank: its entry holds what there was
    if (archive_write_data(m_impl->a, buffer.data(), n) != static_cast<la_ssize_t>(n) || m_impl->error != 0) {
      throw zip_error(m_impl->Failure("Cannot write the archive", m_path));
    }
    done += n;
  }
  if (archive_write_finish_entry(m_impl->a) != ARCHIVE_OK || m_impl->error != 0) {
    throw zip_error(m_impl->Failure("Cannot write the archive", m_path));
  }
  m_broken = false;
  // Recorded only after the entry is complete, so Entries() does not count a failed one. Inserting
  // at the lower bound keeps the order that the binary search above needs.
  m_names.insert(std::lower_bound(m_names.begin(), m_names.end(), name), name);
}

void CZipWriter::Finish() {
  if (m_finished || !m_impl) return;
  if (m_broken) throw zip_error("The archive \"" + m_path.string() + "\" failed before");
  // A failed close or commit leaves this set, so a second Finish() throws instead of committing a
  // damaged archive.
  m_broken = true;
  // Closing writes the central directory through Impl::Write, so it must come before Commit().
  if (archive_write_close(m_impl->a) != ARCHIVE_OK || m_impl->error != 0) {
    throw zip_error(m_impl->Failure("Cannot write the archive", m_path));
  }
  if (m_impl->file.Commit() != ERROR_SUCCESS) throw zip_error(ErrnoText("Cannot write the archive", m_path, errno));
  m_broken = false;
  m_finished = true;
  m_impl.reset();
}

}  // namespace zip
