// CZipWriter: a ZIP archive written one file at a time. Every file is compressed
// with Deflate (level 6 by default) and appended where the central directory
// stood; the central directory (kept in memory, never re-encoded) and the end
// records are then written after it again, so the archive on disk is complete
// after every added file and adding costs the file's data plus the directory,
// never a rewrite of the earlier entries. ZIP64 records are written for an entry
// whose sizes or offset do not fit 32 bits and for archives of 65535 entries or
// more. The archive file is created new (mode 0600, no link followed) on the
// first added file; a failed add leaves the earlier entries intact.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zip {

// A failure of the archive or of a file being added: what() says which and why.
class zip_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when the file starts like a ZIP archive (a local entry or an empty
// archive's end record); false for anything else, missing files included.
bool LooksLikeZipArchive(const std::filesystem::path& path);

class CZipWriter {
 public:
  // The archive is created at `path` when the first file is added; `level` is
  // zlib's compression level.
  explicit CZipWriter(std::filesystem::path path, int level = 6);
  ~CZipWriter();
  CZipWriter(const CZipWriter&) = delete;
  CZipWriter& operator=(const CZipWriter&) = delete;

  // Adds the regular file `source` under `entryName` ("/" separators, no leading
  // separator: callers pass a relative name; backslashes become "/", leading
  // and repeated separators are dropped). The file's size at opening bounds what
  // is read, so a file that grows meanwhile is taken as it was. A name already in
  // the archive, an unreadable file or a failed write throws zip_error.
  void AddFile(const std::string& entryName, const std::filesystem::path& source);
  // Adds bytes from memory under `entryName` (same rules).
  void AddBytes(const std::string& entryName, const std::string& bytes);

  std::size_t Entries() const { return m_names.size(); }
  bool Created() const { return m_fd >= 0; }
  const std::filesystem::path& Path() const { return m_path; }

  // The entry name of a relative path: "/" separators, no leading, trailing or
  // repeated separator.
  static std::string NormalizeName(const std::string& name);

 private:
  struct Source;
  void Open();
  void Add(const std::string& entryName, Source& source);
  void WriteDirectory();
  void WriteAt(std::uint64_t offset, const void* data, std::size_t size);

  std::filesystem::path m_path;
  int m_level;
  int m_fd = -1;
  std::uint64_t m_dataEnd = 0;  // where the next entry (and the directory) goes
  std::vector<unsigned char> m_directory;
  std::vector<std::string> m_names;  // sorted, to refuse a second entry of a name
};

}  // namespace zip
