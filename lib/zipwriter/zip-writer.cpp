#include "zipwriter/zip-writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>

namespace zip {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
constexpr std::uint16_t kZip64Tag = 0x0001;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
// Deflate never grows data by more than a few bytes per 16 KiB block, so a
// file below this size always fits the 32-bit local header fields.
constexpr std::uint64_t kLocalZip64Threshold = 0xFF000000u;
constexpr std::size_t kChunk = 0x40000;

void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put64(std::vector<unsigned char>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Set32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Set64(unsigned char* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string ErrnoText(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " \"" + path.string() + "\": " + std::strerror(error);
}

// MS-DOS date and time of a moment, local time; before 1980 gives 1980-01-01.
std::uint32_t DosTime(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) return (1u << 5 | 1u) << 16;
  const std::uint32_t date = static_cast<std::uint32_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  const std::uint32_t time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return date << 16 | time;
}

bool NonAscii(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

}  // namespace

struct CZipWriter::Source {
  int fd = -1;
  const std::string* bytes = nullptr;
  std::uint64_t size = 0;
  std::time_t mtime = 0;
  std::uint32_t mode = 0100600;
  std::filesystem::path path;

  // Reads up to `want` bytes; returns how many (0 at the end).
  std::size_t Read(unsigned char* into, std::size_t want, std::uint64_t done) {
    if (bytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, size - done));
      std::memcpy(into, bytes->data() + done, n);
      return n;
    }
    for (;;) {
      const ssize_t n = ::read(fd, into, want);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw zip_error(ErrnoText("Cannot read", path, errno));
    }
  }
};

bool LooksLikeZipArchive(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char head[4] = {};
  if (!in.read(reinterpret_cast<char*>(head), 4)) return false;
  const std::uint32_t sig = head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
  return sig == kLocalSig || sig == kEndSig;
}

CZipWriter::CZipWriter(std::filesystem::path path, int level) : m_path(std::move(path)), m_level(level) {}

CZipWriter::~CZipWriter() {
  if (m_fd >= 0) ::close(m_fd);
}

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

void CZipWriter::Open() {
  m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_fd < 0) throw zip_error(ErrnoText("Cannot create the archive", m_path, errno));
}

void CZipWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw zip_error(ErrnoText("Cannot write the archive", m_path, errno));
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
}

void CZipWriter::AddFile(const std::string& entryName, const std::filesystem::path& source) {
  Source src;
  src.path = source;
  src.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) throw zip_error(ErrnoText("Cannot open", source, errno));
  struct stat st{};
  if (::fstat(src.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    ::close(src.fd);
    throw zip_error(S_ISREG(st.st_mode) ? ErrnoText("Cannot read", source, error)
                                        : "Not a regular file \"" + source.string() + "\"");
  }
  src.size = static_cast<std::uint64_t>(st.st_size);
  src.mtime = st.st_mtime;
  src.mode = st.st_mode;
  try {
    Add(entryName, src);
  } catch (...) {
    ::close(src.fd);
    throw;
  }
  ::close(src.fd);
}

void CZipWriter::AddBytes(const std::string& entryName, const std::string& bytes) {
  Source src;
  src.bytes = &bytes;
  src.size = bytes.size();
  src.mtime = std::time(nullptr);
  Add(entryName, src);
}

void CZipWriter::Add(const std::string& entryName, Source& src) {
  const std::string name = NormalizeName(entryName);
  if (name.empty() || name.size() > 0xFFFF) throw zip_error("Bad entry name \"" + entryName + "\"");
  const auto at = std::lower_bound(m_names.begin(), m_names.end(), name);
  if (at != m_names.end() && *at == name) throw zip_error("The archive already holds \"" + name + "\"");
  if (m_fd < 0) Open();

  const std::uint64_t offset = m_dataEnd;
  const bool localZip64 = src.size >= kLocalZip64Threshold;
  const std::uint16_t flags = NonAscii(name) ? 0x0800 : 0;
  const std::uint32_t dosTime = DosTime(src.mtime);

  // Local header; CRC and sizes are filled in once the data is written.
  std::vector<unsigned char> buffer;
  buffer.reserve(kChunk + 512);
  Put32(buffer, kLocalSig);
  Put16(buffer, localZip64 ? 45 : 20);
  Put16(buffer, flags);
  Put16(buffer, 8);
  Put32(buffer, dosTime);
  const std::size_t crcAt = buffer.size();
  Put32(buffer, 0);
  Put32(buffer, localZip64 ? kMax32 : 0);
  Put32(buffer, localZip64 ? kMax32 : 0);
  Put16(buffer, static_cast<std::uint16_t>(name.size()));
  Put16(buffer, localZip64 ? 20 : 0);
  buffer.insert(buffer.end(), name.begin(), name.end());
  std::size_t extraAt = 0;
  if (localZip64) {
    Put16(buffer, kZip64Tag);
    Put16(buffer, 16);
    extraAt = buffer.size();
    Put64(buffer, 0);
    Put64(buffer, 0);
  }
  const std::size_t headerSize = buffer.size();

  z_stream zs{};
  if (deflateInit2(&zs, m_level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw zip_error("Cannot start the compressor");
  std::uint32_t crc = crc32(0L, Z_NULL, 0);
  std::uint64_t read = 0;
  std::uint64_t written = 0;       // bytes of this entry already on disk
  std::uint64_t compressed = 0;
  std::vector<unsigned char> in(kChunk);
  try {
    bool end = false;
    while (!end) {
      std::size_t n = 0;
      if (read < src.size) n = src.Read(in.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, src.size - read)), read);
      if (n == 0) end = true;
      read += n;
      crc = crc32(crc, in.data(), static_cast<uInt>(n));
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
      do {
        const std::size_t before = buffer.size();
        buffer.resize(before + kChunk);
        zs.next_out = buffer.data() + before;
        zs.avail_out = static_cast<uInt>(kChunk);
        const int rc = deflate(&zs, end ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_ERROR) throw zip_error("Compression failed");
        const std::size_t produced = kChunk - zs.avail_out;
        buffer.resize(before + produced);
        compressed += produced;
        if (buffer.size() >= kChunk) {
          // Flush what is certain; the header stays in the file and is patched below.
          WriteAt(offset + written, buffer.data(), buffer.size());
          written += buffer.size();
          buffer.clear();
        }
      } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
  } catch (...) {
    deflateEnd(&zs);
    // The old directory is where this entry started: put it back.
    WriteDirectory();
    throw;
  }
  const std::uint64_t size = read;
  if (!localZip64 && (size > kMax32 || compressed > kMax32)) {
    WriteDirectory();
    throw zip_error("\"" + src.path.string() + "\" grew beyond what its entry can hold");
  }

  // Patch CRC and sizes into the header, in memory when it is still there.
  unsigned char fields[12];
  Set32(fields, crc);
  Set32(fields + 4, localZip64 ? kMax32 : static_cast<std::uint32_t>(compressed));
  Set32(fields + 8, localZip64 ? kMax32 : static_cast<std::uint32_t>(size));
  unsigned char sizes64[16];
  Set64(sizes64, size);
  Set64(sizes64 + 8, compressed);
  if (written == 0) {
    std::memcpy(buffer.data() + crcAt, fields, sizeof fields);
    if (localZip64) std::memcpy(buffer.data() + extraAt, sizes64, sizeof sizes64);
  } else {
    WriteAt(offset + crcAt, fields, sizeof fields);
    if (localZip64) WriteAt(offset + extraAt, sizes64, sizeof sizes64);
  }
  if (!buffer.empty()) {
    WriteAt(offset + written, buffer.data(), buffer.size());
    written += buffer.size();
  }
  m_dataEnd = offset + headerSize + compressed;

  // Its central directory record.
  const bool needSizes64 = size >= kMax32 || compressed >= kMax32;
  const bool needOffset64 = offset >= kMax32;
  std::vector<unsigned char> extra;
  if (needSizes64 || needOffset64) {
    Put16(extra, kZip64Tag);
    Put16(extra, static_cast<std::uint16_t>((needSizes64 ? 16 : 0) + (needOffset64 ? 8 : 0)));
    if (needSizes64) {
      Put64(extra, size);
      Put64(extra, compressed);
    }
    if (needOffset64) Put64(extra, offset);
  }
  const bool zip64 = !extra.empty() || localZip64;
  auto& d = m_directory;
  Put32(d, kCentralSig);
  Put16(d, static_cast<std::uint16_t>(3 << 8 | (zip64 ? 45 : 20)));  // made on Unix
  Put16(d, zip64 ? 45 : 20);
  Put16(d, flags);
  Put16(d, 8);
  Put32(d, dosTime);
  Put32(d, crc);
  Put32(d, needSizes64 ? kMax32 : static_cast<std::uint32_t>(compressed));
  Put32(d, needSizes64 ? kMax32 : static_cast<std::uint32_t>(size));
  Put16(d, static_cast<std::uint16_t>(name.size()));
  Put16(d, static_cast<std::uint16_t>(extra.size()));
  Put16(d, 0);  // comment
  Put16(d, 0);  // disk
  Put16(d, 0);  // internal attributes
  Put32(d, (src.mode & 0xFFFF) << 16);
  Put32(d, needOffset64 ? kMax32 : static_cast<std::uint32_t>(offset));
  d.insert(d.end(), name.begin(), name.end());
  d.insert(d.end(), extra.begin(), extra.end());
  m_names.insert(std::lower_bound(m_names.begin(), m_names.end(), name), name);

  WriteDirectory();
}

void CZipWriter::WriteDirectory() {
  const std::uint64_t cdOffset = m_dataEnd;
  const std::uint64_t cdSize = m_directory.size();
  const std::uint64_t count = m_names.size();
  std::vector<unsigned char> tail;
  const bool zip64 = count >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32;
  if (zip64) {
    const std::uint64_t end64At = cdOffset + cdSize;
    Put32(tail, kEnd64Sig);
    Put64(tail, 44);
    Put16(tail, 3 << 8 | 45);
    Put16(tail, 45);
    Put32(tail, 0);
    Put32(tail, 0);
    Put64(tail, count);
    Put64(tail, count);
    Put64(tail, cdSize);
    Put64(tail, cdOffset);
    Put32(tail, kLocator64Sig);
    Put32(tail, 0);
    Put64(tail, end64At);
    Put32(tail, 1);
  }
  Put32(tail, kEndSig);
  Put16(tail, 0);
  Put16(tail, 0);
  Put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  Put16(tail, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF)));
  Put32(tail, static_cast<std::uint32_t>(std::min<std::uint64_t>(cdSize, kMax32)));
  Put32(tail, static_cast<std::uint32_t>(std::min<std::uint64_t>(cdOffset, kMax32)));
  Put16(tail, 0);
  if (!m_directory.empty()) WriteAt(cdOffset, m_directory.data(), m_directory.size());
  WriteAt(cdOffset + cdSize, tail.data(), tail.size());
  const std::uint64_t end = cdOffset + cdSize + tail.size();
  if (::ftruncate(m_fd, static_cast<off_t>(end)) != 0)
    throw zip_error(ErrnoText("Cannot write the archive", m_path, errno));
}

}  // namespace zip
