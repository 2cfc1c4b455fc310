/*
 * Opens VMDK images for writing and puts sectors into them. OpenImage looks at a file's first four
 * bytes: a sparse extent becomes a CSparseImage, anything else must be a small text descriptor,
 * whose extents a CFlatImage opens. Sparse writes go grain by grain and append new grains and
 * tables at the end of the file, while flat writes are split over extent files of fixed layout.
 * Both reach the disk through CFile, and errors leave as a Failure thrown by Fail. The caller
 * checks a write's range against Capacity first and calls Flush to have the data forced to
 * storage.
 */
#include "vmdk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

namespace vdisk {
namespace {

constexpr std::uint64_t kSector = VIXDISKLIB_SECTOR_SIZE;
constexpr std::uint32_t kSparseMagic = 0x564d444b;  // "KDMV" read little-endian
// When set, the extent keeps a second directory with tables of its own, and each table change is
// written to both.
constexpr std::uint32_t kFlagRedundantTables = 1u << 1;
constexpr std::uint32_t kFlagCompressed = 1u << 16;
constexpr std::uint32_t kFlagMarkers = 1u << 17;
// A descriptor larger than this is no descriptor.
constexpr std::uint64_t kMaxDescriptorBytes = 1 << 20;

struct ErrorRow {
  std::uint32_t code;
  const char* text;
};
// ErrorText searches these rows by code; a code without a row gets the same text as kFailed.
constexpr ErrorRow kErrors[] = {
    {kFailed, "Unknown error"},
    {kNotInitialized, "The library has not been initialized"},
    {kInvalidArgument, "One of the parameters was invalid"},
    {kUnknownHost, "Cannot connect to host: the host is not known"},
    {kConnectionRefused, "Cannot connect to host: connection refused on this port"},
    {kLoginFailed, "Cannot complete login due to an incorrect user name or password"},
    {kThumbprintMismatch, "The host's SSL thumbprint does not match the one given"},
    {kFileNotFound, "The file was not found"},
    {kUnsupportedFormat, "The disk's format is not supported"},
    {kMalformedImage, "The disk image is damaged or malformed"},
    {kOutOfRange, "The sectors asked for lie beyond the end of the disk"},
    {kIoError, "An error occurred while writing the disk"},
    {kInvalidHandle, "The handle is not valid"},
    {kPathRefused, "The path is not allowed"},
    {kReadOnly, "The disk cannot be opened for writing"},
};

// Owns one file descriptor, which the destructor closes; a copy would close it a second time, so
// copying is disabled. Reads and writes carry their own offset and share no file position.
class CFile {
 public:
  CFile(const std::filesystem::path& path, bool writable) {
    // O_NOFOLLOW makes the open fail when the last component of the path is a symbolic link.
    m_fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
      // Saved at once, because building the message may itself change errno.
      const int e = errno;
      Fail(e == ENOENT ? kFileNotFound : kIoError, "cannot open " + path.string(), e);
    }
    m_path = path.string();
  }
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  ~CFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  std::uint64_t Size() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) Fail(kIoError, "cannot stat " + m_path, errno);
    return static_cast<std::uint64_t>(st.st_size);
  }
  void Read(std::uint64_t offset, void* data, std::size_t size) const {
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
      // pread may deliver fewer bytes than asked, so the loop goes on from where it stopped, and
      // an interrupted call is repeated. Reaching the end early means that the image points at
      // data it does not hold.
      const ssize_t n = ::pread(m_fd, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail(kIoError, "cannot read " + m_path, errno);
      if (n == 0) Fail(kMalformedImage, "unexpected end of " + m_path);
      p += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
  }
  void Write(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no errno and would keep the loop running, so it is reported as EIO.
      // Writing past the end is allowed and grows the file, which is how a sparse extent gains
      // grains.
      if (n <= 0) Fail(kIoError, "cannot write " + m_path, n < 0 ? errno : EIO);
      p += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
  }
  void Sync() {
    if (::fsync(m_fd) != 0) Fail(kIoError, "cannot flush " + m_path, errno);
  }

 private:
  int m_fd = -1;
  std::string m_path;
};

// Assembled byte by byte, so neither the host's byte order nor alignment matters; the header has
// 64-bit fields at offsets such as 12. The bytes 4B 44 4D 56 give 0x564d444b.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t Le64(const std::uint8_t* p) { return std::uint64_t(Le32(p)) | std::uint64_t(Le32(p + 4)) << 32; }
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An extent file name stays in the descriptor's folder.
std::filesystem::path ExtentPath(const std::filesystem::path& descriptor, const std::string& name) {
  // The NUL test matters because open takes a C string, which would end at the NUL and name
  // another file.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos)
    Fail(kPathRefused, "extent file name \"" + name + "\" leaves the disk's folder");
  return descriptor.parent_path() / name;
}

// A hosted sparse extent: a 512-byte header, a grain directory (and its redundant
// copy) of 32-bit sector numbers of grain tables, whose 32-bit entries are the
// sector numbers of grains; 0 is a grain (or table) not yet allocated, read as zeros.
class CSparseExtent {
 public:
  // Reads and checks the header and loads the directories; the grain tables are left for Entry to
  // load when needed. The file must already be open for writing and outlive this object.
  CSparseExtent(const std::filesystem::path& path, CFile& file) : m_file(file), m_path(path.string()) {
    std::uint8_t h[512];
    m_file.Read(0, h, sizeof h);
    if (Le32(h) != kSparseMagic) Fail(kUnsupportedFormat, m_path + " is no sparse extent");
    const std::uint32_t version = Le32(h + 4);
    m_flags = Le32(h + 8);
    m_capacity = Le64(h + 12);
    m_grainSize = Le64(h + 20);
    m_descriptorOffset = Le64(h + 28);
    m_descriptorSize = Le64(h + 36);
    m_entriesPerTable = Le32(h + 44);
    m_redundantDirectory = Le64(h + 48);
    m_directory = Le64(h + 56);
    if (version < 1 || version > 3) Fail(kUnsupportedFormat, m_path + ": sparse version " + std::to_string(version));
    if (m_flags & (kFlagCompressed | kFlagMarkers))
      Fail(kUnsupportedFormat, m_path + ": compressed (stream-optimized) extents are not supported");
    // A power of two shares no bit with the number below it: 128 & 127 is 0 and passes, 96 & 95 is
    // 64 and fails.
    if (m_grainSize < 1 || m_grainSize > 1u << 16 || (m_grainSize & (m_grainSize - 1)) != 0)
      Fail(kMalformedImage, m_path + ": bad grain size");
    if (m_entriesPerTable == 0 || m_entriesPerTable > 1u << 16) Fail(kMalformedImage, m_path + ": bad table size");
    const std::uint64_t fileSectors = m_file.Size() / kSector;
    // Sectors covered by one table: 128-sector grains and 512 entries give 65536. The limits above
    // keep the product within 2^32.
    const std::uint64_t tableCoverage = m_grainSize * m_entriesPerTable;
    // Rounded up, so that a partly used last table counts: a capacity of 100000 sectors with a
    // coverage of 65536 needs 2 tables.
    const std::uint64_t tables = (m_capacity + tableCoverage - 1) / tableCoverage;
    // Bounds the memory for the directories before they are allocated: 2^24 entries take 64 MiB of
    // raw bytes.
    if (tables > (1u << 24)) Fail(kMalformedImage, m_path + ": capacity too large");
    m_tableSectors = (std::uint64_t(m_entriesPerTable) * 4 + kSector - 1) / kSector;
    const std::uint64_t directorySectors = (tables * 4 + kSector - 1) / kSector;
    auto readDirectory = [&](std::uint64_t at, std::vector<std::uint32_t>& out) {
      // Sector 0 holds the header, so it cannot be a directory's place. fileSectors is rounded
      // down, so a directory that ends in an incomplete last sector is refused.
      if (at == 0 || at + directorySectors > fileSectors) Fail(kMalformedImage, m_path + ": grain directory out of file");
      std::vector<std::uint8_t> raw(tables * 4);
      m_file.Read(at * kSector, raw.data(), raw.size());
      out.resize(tables);
      for (std::uint64_t i = 0; i < tables; ++i) out[i] = Le32(&raw[i * 4]);
    };
    readDirectory(m_directory, m_gd);
    // Without the flag m_rgd stays empty, which the writing methods take as the sign that there is
    // no second copy to maintain.
    if (m_flags & kFlagRedundantTables) readDirectory(m_redundantDirectory, m_rgd);
    // Rounded up, so that new space starts behind an incomplete last sector: with 512-byte sectors
    // a file of 1000 bytes gives 2.
    m_end = (m_file.Size() + kSector - 1) / kSector;
  }

  std::uint64_t Capacity() const { return m_capacity; }

  std::string EmbeddedDescriptor() const {
    // An empty result means that the header names no descriptor; CSparseImage then skips its
    // descriptor checks.
    if (m_descriptorOffset == 0 || m_descriptorSize == 0) return {};
    if (m_descriptorSize * kSector > kMaxDescriptorBytes) Fail(kMalformedImage, m_path + ": descriptor too large");
    std::string text(m_descriptorSize * kSector, '\0');
    m_file.Read(m_descriptorOffset * kSector, text.data(), text.size());
    // The descriptor's area is larger than its text, so the text is cut at the first NUL.
    text.resize(std::strlen(text.c_str()));
    return text;
  }

  // Splits the range at grain borders. With 128-sector grains, 200 sectors from 100 become 28 in
  // grain 0, all 128 of grain 1 and 44 in grain 2. The caller has already checked the range
  // against the capacity.
  void Write(std::uint64_t start, std::uint64_t count, const std::uint8_t* buffer) {
    while (count > 0) {
      const std::uint64_t grain = start / m_grainSize;
      const std::uint64_t within = start % m_grainSize;
      const std::uint64_t n = std::min(count, m_grainSize - within);
      // Only a partial write asks for the zero fill, so 0 can come back only for a whole grain,
      // where within is 0.
      std::uint64_t at = GrainSector(grain, /*allocate*/ n != m_grainSize);
      if (at == 0) {
        // A whole grain written at once needs no zero fill.
        at = Allocate(m_grainSize);
        // The data goes in before the table entry points at it. If this write fails, the grain
        // still counts as unallocated and reads as zeros.
        m_file.Write(at * kSector, buffer, n * kSector);
        SetGrainSector(grain, at);
      } else {
        m_file.Write((at + within) * kSector, buffer, n * kSector);
      }
      start += n;
      count -= n;
      buffer += n * kSector;
    }
  }

 private:
  // The grain's sector, 0 when not allocated; with zeroFill an unallocated grain is
  // allocated and filled with zeros first (a partial write keeps the rest zero).
  std::uint64_t GrainSector(std::uint64_t grain, bool zeroFill) {
    // Looking up must not create a table; that waits until SetGrainSector has a sector to record.
    const std::uint32_t* entry = Entry(grain, /*allocateTable*/ false);
    std::uint64_t at = entry ? *entry : 0;
    if (at == 0 && zeroFill) {
      at = Allocate(m_grainSize);
      const std::vector<std::uint8_t> zeros(m_grainSize * kSector, 0);
      m_file.Write(at * kSector, zeros.data(), zeros.size());
      SetGrainSector(grain, at);
    }
    return at;
  }

  void SetGrainSector(std::uint64_t grain, std::uint64_t sector) {
    // Table entries have 32 bits, so a larger sector number would be cut and point into other
    // data.
    if (sector > 0xFFFFFFFFu) Fail(kIoError, m_path + ": the extent has grown past its addressable size");
    // Called for its effect: afterwards the table exists on disk and in m_tables, which the lines
    // below index without checking.
    Entry(grain, /*allocateTable*/ true);
    // With 512 entries a table, grain 1000 is entry 488 of table 1, at byte 1952 of that table.
    const std::uint64_t table = grain / m_entriesPerTable;
    const std::uint64_t index = grain % m_entriesPerTable;
    std::uint8_t raw[4];
    PutLe32(raw, static_cast<std::uint32_t>(sector));
    m_file.Write((std::uint64_t(m_gd[table]) * kSector) + index * 4, raw, 4);
    if (!m_rgd.empty()) m_file.Write((std::uint64_t(m_rgd[table]) * kSector) + index * 4, raw, 4);
    // The copy in memory changes last, so a failed write above leaves it at its old value.
    m_tables[table][index] = static_cast<std::uint32_t>(sector);
  }

  // The grain's table entry (loaded on first use), or null when its table was never
  // allocated and allocateTable is false.
  const std::uint32_t* Entry(std::uint64_t grain, bool allocateTable) {
    // The returned pointer leads into the cached table. It holds the current sector because
    // SetGrainSector updates file and cache together; changes made to the file by others after
    // loading are not seen.
    const std::uint64_t table = grain / m_entriesPerTable;
    if (table >= m_gd.size()) Fail(kOutOfRange, m_path + ": grain beyond the directory");
    if (m_gd[table] == 0) {
      if (!allocateTable) return nullptr;
      AllocateTable(table);
    }
    auto it = m_tables.find(table);
    if (it == m_tables.end()) {
      std::vector<std::uint8_t> raw(std::uint64_t(m_entriesPerTable) * 4);
      m_file.Read(std::uint64_t(m_gd[table]) * kSector, raw.data(), raw.size());
      std::vector<std::uint32_t> entries(m_entriesPerTable);
      for (std::uint32_t i = 0; i < m_entriesPerTable; ++i) entries[i] = Le32(&raw[i * 4]);
      it = m_tables.emplace(table, std::move(entries)).first;
    }
    return &it->second[grain % m_entriesPerTable];
  }

  void AllocateTable(std::uint64_t table) {
    const std::vector<std::uint8_t> zeros(m_tableSectors * kSector, 0);
    // Clears a new table on disk before the directory entry names it, so that a directory never
    // leads to leftover bytes; the directory in memory follows once both writes succeeded.
    auto place = [&](std::vector<std::uint32_t>& directory, std::uint64_t directorySector) {
      const std::uint64_t at = Allocate(m_tableSectors);
      if (at > 0xFFFFFFFFu) Fail(kIoError, m_path + ": the extent has grown past its addressable size");
      m_file.Write(at * kSector, zeros.data(), zeros.size());
      std::uint8_t raw[4];
      PutLe32(raw, static_cast<std::uint32_t>(at));
      m_file.Write(directorySector * kSector + table * 4, raw, 4);
      directory[table] = static_cast<std::uint32_t>(at);
    };
    // The primary directory comes last because Entry decides by m_gd whether a table exists: if
    // either step fails, its entry in memory is still 0.
    if (!m_rgd.empty()) place(m_rgd, m_redundantDirectory);
    place(m_gd, m_directory);
    // The new table is known to be all zeros, so it is cached directly instead of being read back.
    m_tables[table] = std::vector<std::uint32_t>(m_entriesPerTable, 0);
  }

  // Hands out space by moving m_end; the file itself grows only when the caller writes there. With
  // m_end at 200, a request for 128 returns 200 and leaves 328. Space is not given back, even if
  // that write fails.
  std::uint64_t Allocate(std::uint64_t sectors) {
    const std::uint64_t at = m_end;
    m_end += sectors;
    return at;
  }

  CFile& m_file;
  std::string m_path;
  std::uint32_t m_flags = 0;
  std::uint64_t m_capacity = 0;
  std::uint64_t m_grainSize = 0;
  std::uint64_t m_descriptorOffset = 0;
  std::uint64_t m_descriptorSize = 0;
  std::uint32_t m_entriesPerTable = 0;
  std::uint64_t m_redundantDirectory = 0;
  std::uint64_t m_directory = 0;
  std::uint64_t m_tableSectors = 0;
  // First free sector, counted from the start of the file; both grains and tables are taken from
  // here.
  std::uint64_t m_end = 0;
  std::vector<std::uint32_t> m_gd;
  std::vector<std::uint32_t> m_rgd;
  // Loaded or newly made grain tables by table number. They stay until the image is closed, so
  // memory grows with the area written.
  std::map<std::uint64_t, std::vector<std::uint32_t>> m_tables;
};

class CSparseImage : public CImage {
 public:
  explicit CSparseImage(const std::filesystem::path& path) : m_file(path, true), m_extent(path, m_file) {
    const std::string text = m_extent.EmbeddedDescriptor();
    if (!text.empty()) {
      const Descriptor d = ParseDescriptor(text);
      if (d.createType != "monolithicSparse")
        Fail(kUnsupportedFormat, path.string() + ": disk type \"" + d.createType + "\" is not supported");
      // The descriptor has to agree with the binary header: one sparse extent with the same number
      // of sectors. Otherwise two capacities would be in play.
      if (d.extents.size() != 1 || d.extents[0].type != "SPARSE" || d.extents[0].sectors != m_extent.Capacity())
        Fail(kMalformedImage, path.string() + ": the descriptor does not describe this extent");
      if (d.extents[0].access != "RW") Fail(kReadOnly, path.string() + ": the extent is not writable");
    }
  }
  std::uint64_t Capacity() const override { return m_extent.Capacity(); }
  std::uint32_t ExtentCount() const override { return 1; }
  void Write(std::uint64_t start, std::uint64_t count, const std::uint8_t* buffer) override {
    m_extent.Write(start, count, buffer);
  }
  void Flush() override { m_file.Sync(); }

 private:
  // Must stay declared before m_extent: members are built in this order, and the extent's
  // constructor already reads from the file.
  CFile m_file;
  CSparseExtent m_extent;
};

// Presents the descriptor's extents as one run of sectors, in the order listed. All files are
// opened at construction, so a missing or read-only extent fails the open and not a later write.
class CFlatImage : public CImage {
 public:
  CFlatImage(const std::filesystem::path& path, const Descriptor& d) {
    for (const Extent& e : d.extents) {
      if (e.type != "FLAT" && e.type != "VMFS")
        Fail(kUnsupportedFormat, path.string() + ": extent type \"" + e.type + "\" is not supported");
      if (e.access != "RW") Fail(kReadOnly, path.string() + ": extent \"" + e.file + "\" is not writable");
      Piece piece;
      piece.file = std::make_unique<CFile>(ExtentPath(path, e.file), true);
      // The piece starts where the previous ones end: extents of 100 and 50 sectors get first 0
      // and 100, and the capacity becomes 150.
      piece.first = m_capacity;
      piece.sectors = e.sectors;
      piece.offset = e.offset;
      // The extent's data begins offset sectors into its file. The file may be longer than
      // described, but not shorter.
      if ((e.offset + e.sectors) * kSector > piece.file->Size())
        Fail(kMalformedImage, path.string() + ": extent \"" + e.file + "\" is shorter than the descriptor says");
      m_capacity += e.sectors;
      m_pieces.push_back(std::move(piece));
    }
  }
  std::uint64_t Capacity() const override { return m_capacity; }
  std::uint32_t ExtentCount() const override { return static_cast<std::uint32_t>(m_pieces.size()); }
  void Write(std::uint64_t start, std::uint64_t count, const std::uint8_t* buffer) override {
    // Pieces are contiguous and sorted, so start is never below the first sector of a piece that
    // is not skipped. With pieces of 100 and 50 sectors, 20 sectors from 90 put 10 at the end of
    // the first and 10 at the start of the second. Sectors beyond the last piece would be dropped
    // without an error, so the caller must check the range.
    for (Piece& p : m_pieces) {
      if (count == 0) break;
      if (start >= p.first + p.sectors) continue;
      const std::uint64_t within = start - p.first;
      const std::uint64_t n = std::min(count, p.sectors - within);
      p.file->Write((p.offset + within) * kSector, buffer, n * kSector);
      start += n;
      count -= n;
      buffer += n * kSector;
    }
  }
  void Flush() override {
    // Each extent is a file of its own and needs its own sync.
    for (Piece& p : m_pieces) p.file->Sync();
  }

 private:
  struct Piece {
    std::unique_ptr<CFile> file;
    std::uint64_t first = 0;
    std::uint64_t sectors = 0;
    std::uint64_t offset = 0;
  };
  std::vector<Piece> m_pieces;
  std::uint64_t m_capacity = 0;
};

std::string Trim(const std::string& s) {
  // Carriage returns count as blanks, so descriptors with Windows line ends parse the same.
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string Unquote(const std::string& s) {
  // The size test keeps a lone quote from being taken as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

std::uint64_t ParseCount(const std::string& text, const std::string& line) {
  // Nineteen digits at most stay below 2^64, so stoull cannot overflow. The digit test also
  // refuses signs, which stoull would accept.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    Fail(kMalformedImage, "bad number in descriptor line \"" + line + "\"");
  return std::stoull(text);
}

}  // namespace

const char* ErrorText(std::uint32_t code) {
  for (const ErrorRow& row : kErrors)
    if (row.code == code) return row.text;
  return "Unknown error";
}

void Fail(Error code, std::string detail, int sysError) {
  // Throws in every case, so code after a call to Fail can rely on the condition it tested. The
  // value holds the library's code in the lower 32 bits and the system's error number in the
  // upper: ENOENT, 2 on Linux, adds 2 << 32. With sysError 0 the upper half is empty.
  if (sysError != 0) detail += std::string(": ") + std::strerror(sysError);
  throw Failure{VixError(code) | (VixError(static_cast<std::uint32_t>(sysError)) << 32), std::move(detail)};
}

Descriptor ParseDescriptor(const std::string& text) {
  Descriptor d;
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const auto eq = line.find('=');
    // Extent lines are told apart by their access word, because a file name may contain '=', as in
    // RW 100 FLAT "a=b.vmdk" 0. Keys other than the two below are skipped, and a repeated key
    // takes its last value.
    if (eq != std::string::npos && line.compare(0, 3, "RW ") != 0 && line.compare(0, 7, "RDONLY ") != 0 &&
        line.compare(0, 9, "NOACCESS ") != 0) {
      const std::string key = Trim(line.substr(0, eq));
      const std::string value = Unquote(Trim(line.substr(eq + 1)));
      if (key == "createType") d.createType = value;
      if (key == "parentCID") d.parentCid = value;
      continue;
    }
    // access sectors type "file" [offset]
    Extent e;
    std::istringstream words(line);
    std::string sectors;
    words >> e.access >> sectors >> e.type;
    e.sectors = ParseCount(sectors, line);
    // The name is cut out between the quotes, not read as a word, because it may contain spaces.
    const auto q1 = line.find('"');
    const auto q2 = q1 == std::string::npos ? q1 : line.find('"', q1 + 1);
    if (q1 == std::string::npos || q2 == std::string::npos)
      Fail(kMalformedImage, "extent line without a file name: \"" + line + "\"");
    e.file = line.substr(q1 + 1, q2 - q1 - 1);
    const std::string rest = Trim(line.substr(q2 + 1));
    // The offset is optional; without one, e.offset keeps its initial value.
    if (!rest.empty()) e.offset = ParseCount(rest, line);
    d.extents.push_back(std::move(e));
  }
  return d;
}

std::unique_ptr<CImage> OpenImage(const std::filesystem::path& path) {
  std::uint8_t magic[4] = {};
  {
    CFile probe(path, false);
    // A file of fewer than four bytes leaves the magic at zero and goes on to the descriptor
    // checks. The scope closes this read-only probe before the image is opened for writing.
    if (probe.Size() >= 4) probe.Read(0, magic, 4);
  }
  if (Le32(magic) == kSparseMagic) return std::make_unique<CSparseImage>(path);

  CFile file(path, false);
  const std::uint64_t size = file.Size();
  // Checked before the file is read, so that a large data file named by mistake is not loaded into
  // memory.
  if (size > kMaxDescriptorBytes) Fail(kUnsupportedFormat, path.string() + " is no disk descriptor");
  std::string text(size, '\0');
  if (size) file.Read(0, text.data(), size);
  if (text.find("createType") == std::string::npos)
    Fail(kUnsupportedFormat, path.string() + " is no disk descriptor");
  const Descriptor d = ParseDescriptor(text);
  // "ffffffff" marks a disk without a parent, and a missing parentCID is taken the same way. A
  // delta disk holds only changes against its parent, so it cannot be handled alone.
  if (!d.parentCid.empty() && d.parentCid != "ffffffff")
    Fail(kUnsupportedFormat, path.string() + ": delta disks (with a parent) are not supported");
  if (d.createType != "monolithicFlat" && d.createType != "vmfs" && d.createType != "twoGbMaxExtentFlat")
    Fail(kUnsupportedFormat, path.string() + ": disk type \"" + d.createType + "\" is not supported");
  if (d.extents.empty()) Fail(kMalformedImage, path.string() + ": the descriptor lists no extent");
  return std::make_unique<CFlatImage>(path, d);
}

}  // namespace vdisk
