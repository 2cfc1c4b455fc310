/*
 * Packs bytes into a small container, a header followed by one zlib stream, and unpacks them
 * again, in memory or from file to file. A header holds the magic, then the uncompressed length
 * and the Adler-32 of the uncompressed data, both little-endian. Compressing goes begin, feed any
 * number of pieces, finish; decompressing goes begin, read until the stream ends, end. Both
 * directions share one z_stream and its flags, so an object does one job at a time and starting
 * another drops the one in progress. The file functions hold the whole input and output in memory.
 */
#include "nodestore/z-container.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace nodestore {

namespace {

constexpr std::uint8_t kMagic[4] = {'O', 'B', 'Z', 0};

// Lowest byte first whatever the machine: 10000 (0x2710) is stored as 10 27 00 00.
void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int.
std::uint32_t GetLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

CZContainer::CZContainer() : m_out(kBufferSize) {}

CZContainer::~CZContainer() { End(); }

// A level outside 2 to 9 is ignored and the earlier one stays. A change takes effect at the next
// StartDeflate.
void CZContainer::SetLevel(int level) {
  if (level >= 2 && level <= 9) m_level = level;
}

int CZContainer::StartDeflate() {
  End();
  // zlib reads the allocator fields during init; null ones select its own allocator.
  m_z = z_stream{};
  const int rc = deflateInit(&m_z, m_level);
  m_active = rc == Z_OK;
  m_compressing = true;
  m_totalIn = 0;
  m_ended = false;
  return rc;
}

int CZContainer::StartInflate() {
  End();
  m_z = z_stream{};
  const int rc = inflateInit(&m_z);
  m_active = rc == Z_OK;
  m_compressing = false;
  // This gives 1, the Adler-32 of no data, so empty content has checksum 1.
  m_running = adler32(0, nullptr, 0);
  m_ended = false;
  return rc;
}

// Can be called repeatedly: m_active is set only after a successful init and cleared here, so a
// stream is released once, by the call that matches its init.
void CZContainer::End() {
  if (!m_active) return;
  if (m_compressing) {
    deflateEnd(&m_z);
  } else {
    inflateEnd(&m_z);
  }
  m_active = false;
}

int CZMemoryContainer::FlushOutput(std::uint32_t bytes) {
  // Subtracting cannot wrap, because m_dstPos never passes m_dstCapacity; adding bytes to the
  // position could.
  if (bytes > m_dstCapacity - m_dstPos) return kZDestinationTooSmall;
  std::memcpy(m_dst + m_dstPos, m_out.data(), bytes);
  m_dstPos += bytes;
  return Z_OK;
}

// Points zlib straight at the caller's memory without copying, so the source must outlive its use.
// Call it only when avail_in is 0, or unread input is skipped. Returns 0 once the source is used
// up.
std::uint32_t CZMemoryContainer::FillInput() {
  const std::uint32_t n = std::min(m_srcLeft, kBufferSize);
  m_z.next_in = const_cast<Bytef*>(m_src + m_srcPos);
  m_z.avail_in = n;
  m_srcPos += n;
  m_srcLeft -= n;
  return n;
}

int CZMemoryContainer::BeginCompress(std::uint8_t* destination, std::uint32_t capacity) {
  m_dst = destination;
  m_dstCapacity = capacity;
  m_dstPos = 0;
  if (destination == nullptr || capacity < kZHeaderSize) return kZDestinationTooSmall;
  // The header stays zero until Finish fills it, so output abandoned midway fails the magic check.
  std::memset(destination, 0, kZHeaderSize);
  m_dstPos = kZHeaderSize;
  return StartDeflate();
}

int CZMemoryContainer::Feed(const std::uint8_t* data, std::uint32_t length) {
  if (!m_active || !m_compressing) return Z_STREAM_ERROR;
  m_src = data;
  m_srcPos = 0;
  m_srcLeft = length;
  m_totalIn += length;
  while (FillInput() != 0) {
    do {
      m_z.next_out = m_out.data();
      m_z.avail_out = kBufferSize;
      const int rc = deflate(&m_z, Z_NO_FLUSH);
      // Z_BUF_ERROR only says that no progress was possible, as when the previous round filled the
      // buffer exactly and nothing was left over.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return rc;
      const int flushed = FlushOutput(kBufferSize - m_z.avail_out);
      if (flushed != Z_OK) return flushed;
    } while (m_z.avail_out == 0 || m_z.avail_in != 0);
  }
  return Z_OK;
}

int CZMemoryContainer::Finish(std::uint32_t* produced) {
  if (!m_active || !m_compressing) return Z_STREAM_ERROR;
  m_z.avail_in = 0;
  int rc = Z_OK;
  do {
    m_z.next_out = m_out.data();
    m_z.avail_out = kBufferSize;
    rc = deflate(&m_z, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      End();
      return rc;
    }
    const int flushed = FlushOutput(kBufferSize - m_z.avail_out);
    if (flushed != Z_OK) {
      End();
      return flushed;
    }
  } while (rc != Z_STREAM_END);
  // At the stream's end zlib keeps the Adler-32 of all the input here. The produced size reported
  // below includes the header.
  const std::uint32_t checksum = static_cast<std::uint32_t>(m_z.adler);
  End();
  std::memcpy(m_dst, kMagic, 4);
  PutLe32(m_dst + 4, m_totalIn);
  PutLe32(m_dst + 8, checksum);
  if (produced != nullptr) *produced = m_dstPos;
  return Z_OK;
}

int CZMemoryContainer::BeginDecompress(const std::uint8_t* source, std::uint32_t length) {
  if (source == nullptr || length < kZHeaderSize || std::memcmp(source, kMagic, 4) != 0) return kZBadMagic;
  m_expected = GetLe32(source + 8);
  m_src = source;
  m_srcPos = kZHeaderSize;
  m_srcLeft = length - kZHeaderSize;
  return StartInflate();
}

int CZMemoryContainer::Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* produced) {
  *produced = 0;
  if (!m_active || m_compressing) return m_ended ? Z_OK : Z_STREAM_ERROR;
  m_z.next_out = buffer;
  m_z.avail_out = capacity;
  while (m_z.avail_out != 0 && !m_ended) {
    // Input left over from an earlier Read is used up before more is taken.
    if (m_z.avail_in == 0 && FillInput() == 0) {
      // The data stops before the zlib stream's end.
      *produced = capacity - m_z.avail_out;
      return Z_DATA_ERROR;
    }
    const std::uint32_t before = m_z.avail_out;
    const int rc = inflate(&m_z, Z_NO_FLUSH);
    // next_out has already moved past the new bytes, so step back: with 100 free before and 40
    // after, the 60 new bytes start at next_out - 60.
    m_running =
        static_cast<std::uint32_t>(adler32(m_running, m_z.next_out - (before - m_z.avail_out), before - m_z.avail_out));
    if (rc == Z_STREAM_END) {
      m_ended = true;
      // The data has already been handed out by now, so a caller must not rely on it before the
      // end is reached with Z_OK. Later reads give Z_OK and no bytes.
      if (m_running != m_expected) {
        *produced = capacity - m_z.avail_out;
        return kZChecksumMismatch;
      }
    } else if (rc == Z_NEED_DICT) {
      return Z_DATA_ERROR;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return rc;
    }
  }
  *produced = capacity - m_z.avail_out;
  return Z_OK;
}

// Reads and discards whatever the caller left unread, so the checksum is still compared after an
// early stop.
int CZMemoryContainer::EndDecompress() {
  int rc = Z_OK;
  std::uint32_t produced = 0;
  while (m_active && !m_compressing && !m_ended) {
    rc = Read(m_out.data(), kBufferSize, &produced);
    if (rc != Z_OK) break;
  }
  End();
  return rc;
}

int CZMemoryContainer::Compress(const std::uint8_t* source, std::uint32_t length, std::uint8_t* destination,
                                std::uint32_t capacity, std::uint32_t* produced) {
  int rc = BeginCompress(destination, capacity);
  if (rc == Z_OK) rc = Feed(source, length);
  if (rc == Z_OK) rc = Finish(produced);
  // Releases the stream when Feed failed; after Finish it does nothing.
  End();
  return rc;
}

int CZMemoryContainer::Decompress(const std::uint8_t* source, std::uint32_t length, std::uint8_t* destination,
                                  std::uint32_t capacity, std::uint32_t* produced) {
  *produced = 0;
  int rc = BeginDecompress(source, length);
  if (rc != Z_OK) return rc;
  rc = Read(destination, capacity, produced);
  if (rc == Z_OK && !m_ended) {
    // Full to the last byte: the data may still end right here.
    std::uint8_t extra = 0;
    std::uint32_t more = 0;
    // Ten bytes into a buffer of ten: Read may stop before seeing the end, and this probe then
    // finds it with more at 0. With eleven bytes more becomes 1 and the destination is too small.
    rc = Read(&extra, 1, &more);
    if (rc == Z_OK && (more != 0 || !m_ended)) rc = kZDestinationTooSmall;
  }
  End();
  return rc;
}

// Reads only the header and decompresses nothing. The 64-bit result keeps a length such as
// 0xFFFFFFFF positive, apart from the negative error code.
std::int64_t CZMemoryContainer::UncompressedLength(const std::uint8_t* source, std::uint32_t length) {
  if (source == nullptr || length < kZHeaderSize || std::memcmp(source, kMagic, 4) != 0) return kZBadMagic;
  return GetLe32(source + 4);
}

namespace {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWholeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Closing flushes buffered data, so a late write error shows in the check below.
  out.close();
  return !out.fail();
}

}  // namespace

int CZFileContainer::Compress(const std::string& sourcePath, const std::string& destinationPath) {
  std::vector<std::uint8_t> source;
  if (!ReadWholeFile(sourcePath, source) || source.size() > 0xFFFFFFF0u) return kZFileError;
  std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(source.size())) + kZHeaderSize + 64);
  CZMemoryContainer memory;
  memory.SetLevel(m_level);
  std::uint32_t produced = 0;
  const int rc = memory.Compress(source.data(), static_cast<std::uint32_t>(source.size()), out.data(),
                                 static_cast<std::uint32_t>(out.size()), &produced);
  // The destination file is opened only after compression succeeds, so a failure here leaves an
  // existing file as it was.
  if (rc != Z_OK) return rc;
  return WriteWholeFile(destinationPath, out.data(), produced) ? Z_OK : kZFileError;
}

int CZFileContainer::Decompress(const std::string& sourcePath, const std::string& destinationPath) {
  std::vector<std::uint8_t> source;
  if (!ReadWholeFile(sourcePath, source) || source.size() > 0xFFFFFFFFu) return kZFileError;
  const std::int64_t length =
      CZMemoryContainer::UncompressedLength(source.data(), static_cast<std::uint32_t>(source.size()));
  if (length < 0) return static_cast<int>(length);
  // Sized from the header's length field; if the stream holds more than that, Decompress returns
  // kZDestinationTooSmall and no file is written.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
  CZMemoryContainer memory;
  std::uint32_t produced = 0;
  const int rc = memory.Decompress(source.data(), static_cast<std::uint32_t>(source.size()), out.data(),
                                   static_cast<std::uint32_t>(out.size()), &produced);
  if (rc != Z_OK) return rc;
  return WriteWholeFile(destinationPath, out.data(), produced) ? Z_OK : kZFileError;
}

}  // namespace nodestore
