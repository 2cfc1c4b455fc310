// CZipWriter: a ZIP archive written one file at a time by libarchive. Every file
// is compressed with Deflate (level 6 by default); ZIP64 records are written
// where sizes, offsets or the number of entries need them. The archive is
// written to a temporary name beside its path and takes its path only at
// Finish(): until then an earlier file at the path stays as it was, and a
// failed or killed run leaves nothing there. The archive is owner-only (mode
// 0600); a link at the path is replaced, never followed.
//
// One thread owns a writer; failures throw zip_error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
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
  // The archive is begun when the first file is added; `level` is the Deflate
  // compression level.
  explicit CZipWriter(std::filesystem::path path, int level = 6);
  // Without Finish() the temporary archive is removed.
  ~CZipWriter();
  CZipWriter(const CZipWriter&) = delete;
  CZipWriter& operator=(const CZipWriter&) = delete;

  // Adds the regular file `source` under `entryName` ("/" separators, no leading
  // separator: callers pass a relative name; backslashes become "/", leading
  // and repeated separators are dropped). The file's size at opening bounds what
  // is read, so a file that grows meanwhile is taken as it was. A name already in
  // the archive, an unreadable file or a failed write throws zip_error; after a
  // failed write the archive cannot be finished.
  void AddFile(const std::string& entryName, const std::filesystem::path& source);
  // Adds bytes from memory under `entryName` (same rules).
  void AddBytes(const std::string& entryName, const std::string& bytes);
  // Completes the archive and puts it at its path, replacing what was there.
  // Nothing is done when no file was added.
  void Finish();

  std::size_t Entries() const { return m_names.size(); }
  // True once Finish() put the archive at its path.
  bool Created() const { return m_finished; }
  const std::filesystem::path& Path() const { return m_path; }

  // The entry name of a relative path: "/" separators, no leading, trailing or
  // repeated separator.
  static std::string NormalizeName(const std::string& name);

 private:
  struct Impl;
  struct Source;
  void Add(const std::string& entryName, Source& source);

  std::filesystem::path m_path;
  int m_level;
  std::unique_ptr<Impl> m_impl;
  bool m_broken = false;
  bool m_finished = false;
  std::vector<std::string> m_names;  // sorted, to refuse a second entry of a name
};

}  // namespace zip
