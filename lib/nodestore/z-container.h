// The store's compressed container: a 12-byte header, then the data as one zlib
// stream (RFC 1950, default window).
//
//   offset 0  4 bytes  magic "OBZ" and a zero byte
//   offset 4  4 bytes  length of the uncompressed data, little-endian
//   offset 8  4 bytes  Adler-32 of the uncompressed data, little-endian
//
// Results: 0, zlib's own negative codes, or the container's: -100 checksum
// mismatch, -101 file open, read or write failure, -102 bad magic (or a source
// too short to hold the header), -104 destination too small (what fitted stays
// written; the header is not filled in). A container reads and writes only
// inside the buffers it is given. One thread at a time.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nodestore {

inline constexpr int kZChecksumMismatch = -100;
inline constexpr int kZFileError = -101;
inline constexpr int kZBadMagic = -102;
inline constexpr int kZDestinationTooSmall = -104;
inline constexpr std::uint32_t kZHeaderSize = 12;

class CZContainer {
 public:
  static constexpr std::uint32_t kBufferSize = 16384;
  CZContainer();
  virtual ~CZContainer();
  CZContainer(const CZContainer&) = delete;
  CZContainer& operator=(const CZContainer&) = delete;

  // 2 to 9; anything else (0 and 1 included) is ignored and the level stays.
  void SetLevel(int level);
  int Level() const { return m_level; }

 protected:
  z_stream m_z{};
  int m_level = 5;
  bool m_active = false;
  bool m_compressing = false;
  std::vector<std::uint8_t> m_out;
  std::uint32_t m_expected = 0;
  std::uint32_t m_running = 1;
  std::uint32_t m_totalIn = 0;
  bool m_ended = false;

  int StartDeflate();
  int StartInflate();
  void End();
};

// The container over memory: compression into a caller's buffer, fed in pieces;
// decompression out of one, step by step.
class CZMemoryContainer : public CZContainer {
 public:
  // Compressing.
  int BeginCompress(std::uint8_t* destination, std::uint32_t capacity);
  int Feed(const std::uint8_t* data, std::uint32_t length);
  int Finish(std::uint32_t* produced);

  // Decompressing. Read fills up to capacity bytes and stops early only at the
  // end of the data; `produced` 0 means the end.
  int BeginDecompress(const std::uint8_t* source, std::uint32_t length);
  int Read(std::uint8_t* buffer, std::uint32_t capacity, std::uint32_t* produced);
  // Decompresses what was not read (into the container's own buffer) and checks it.
  int EndDecompress();

  // Whole-buffer forms.
  int Compress(const std::uint8_t* source, std::uint32_t length, std::uint8_t* destination, std::uint32_t capacity,
               std::uint32_t* produced);
  int Decompress(const std::uint8_t* source, std::uint32_t length, std::uint8_t* destination, std::uint32_t capacity,
                 std::uint32_t* produced);
  // The length in a container's header; -102 for a bad or short header.
  static std::int64_t UncompressedLength(const std::uint8_t* source, std::uint32_t length);

 private:
  int FlushOutput(std::uint32_t bytes);
  std::uint32_t FillInput();

  std::uint8_t* m_dst = nullptr;
  std::uint32_t m_dstPos = 0;
  std::uint32_t m_dstCapacity = 0;
  const std::uint8_t* m_src = nullptr;
  std::uint32_t m_srcPos = 0;
  std::uint32_t m_srcLeft = 0;
};

// The same container between two files (whole files only).
class CZFileContainer : public CZContainer {
 public:
  int Compress(const std::string& sourcePath, const std::string& destinationPath);
  int Decompress(const std::string& sourcePath, const std::string& destinationPath);
};

}  // namespace nodestore
