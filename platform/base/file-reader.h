// Reading files one after another through one buffer kept between them: one
// open, then reads of up to a block each until the end, no stream object per
// file. A reader of many small files otherwise spends more on setting up a
// stream per file than on reading it.
//
// One thread owns a reader. Failures answer false with errno holding the
// failing call's value, for callers that report the C runtime's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/base/unique-fd.h"

namespace platform {

class CFileReader {
 public:
  static constexpr std::size_t DEFAULT_BLOCK = 256 * 1024;

  explicit CFileReader(std::size_t blockSize = DEFAULT_BLOCK);
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  // Opens the named file for reading (the name ends at its first NUL), closing
  // the one open before.
  bool Open(const std::string& path);
  // The next block of the open file, in the reader's buffer and valid until the
  // next call: empty at the end of the file; false when the read fails (or no
  // file is open).
  bool Next(std::span<const std::uint8_t>& block);
  // The rest of the open file appended to `text`, read straight into it (sized
  // from the file's length, grown if the file grows meanwhile); false when a
  // read fails, with what was read before kept.
  bool ReadAll(std::string& text);
  void Close() { m_fd.Reset(); }

 private:
  CUniqueFd m_fd;
  std::vector<std::uint8_t> m_buffer;
};

}  // namespace platform
