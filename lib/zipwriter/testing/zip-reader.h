// Reads a ZIP archive back with libarchive for tests: every entry's name, size,
// the format libarchive reports for it ("ZIP 2.0 (deflation)" for Deflate) and
// its bytes (kept only up to 16 MiB; larger entries keep their size and CRC).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ob_test {

struct ZipEntry {
  std::string name;
  std::uint64_t size = 0;
  std::string format;
  std::string bytes;
  std::uint32_t crc = 0;
  unsigned mode = 0;
};

// `seekable`: read through the central directory (true) or the local headers in
// order (false). Throws std::runtime_error with libarchive's text on a fault.
std::vector<ZipEntry> ReadZip(const std::filesystem::path& path, bool seekable = true);

}  // namespace ob_test
