// Keeps a log file's size bounded: a file larger than the maximum is renamed to
// "<base>.<YYYYMMDDTHHMMSS>.log" (local time; "-1", "-2", ... after the time
// stamp when that name, or its archive, is already taken), compressed into the
// same name plus ".gz" and deleted. At most ten rotated generations of the log
// are kept, the oldest deleted first.
//
// Only names of exactly that form with this log's base name count, so the
// archives of a log whose name merely begins alike are never touched. A rotated
// file whose compression failed stays as it is, counts as a generation and is
// compressed again on the next rotation, so nothing is lost and the folder stays
// bounded.
//
// One rotator per log file; its lock serialises size checks and rotations of the
// threads of this process (other processes are not coordinated). Rotate throws
// (std::filesystem::filesystem_error) when the size cannot be read, the rename or
// the deletion of an old generation fails; a failed compression is not an error
// of the rotation.
//
// A log file splits a rotation in two: RenameForArchive renames the file while
// the log holds its own lock (so none of its lines can reach the renamed file),
// and ArchiveOwed prunes old generations and compresses, in the same thread,
// once the log's lock is released, so other threads go on logging meanwhile.
// Either way the rotation is complete when the line that found the file too
// large is written: a program that exits at once leaves nothing half done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ob_log {

class ILogArchiver {
 public:
  virtual ~ILogArchiver() = default;
  // Writes `path` + Extension() and deletes `path` once its copy is complete.
  // Throws CObError when the archive cannot be written; the file is then kept and
  // no partial archive is left.
  virtual void Compress(const std::wstring& path) = 0;
  virtual std::wstring Extension() const = 0;
};

// One gzip member (deflate, default level, 15-bit window, memory level 8, no file
// name, time 0, system byte 255) of the whole file, read in 4096-byte blocks.
class CGzipArchiver : public ILogArchiver {
 public:
  void Compress(const std::wstring& path) override;
  std::wstring Extension() const override { return L".gz"; }
};

class ILogRotator {
 public:
  virtual ~ILogRotator() = default;
  // The file's size when it is not rotated (0 when absent); 0 after a rotation.
  virtual std::uint64_t Rotate(const std::wstring& filePath, std::uint64_t maxSize) = 0;
  // As Rotate, but the work after the rename is owed until ArchiveOwed.
  virtual std::uint64_t RenameForArchive(const std::wstring& filePath, std::uint64_t maxSize) {
    return Rotate(filePath, maxSize);
  }
  // Does the archiving owed by RenameForArchive in the caller's thread; never throws.
  virtual void ArchiveOwed() {}
};

class CSizeRotator : public ILogRotator {
 public:
  static constexpr std::size_t kKeptGenerations = 10;

  explicit CSizeRotator(std::shared_ptr<ILogArchiver> archiver = std::make_shared<CGzipArchiver>());
  // Does the archiving still owed.
  ~CSizeRotator() override;
  CSizeRotator(const CSizeRotator&) = delete;
  CSizeRotator& operator=(const CSizeRotator&) = delete;

  std::uint64_t Rotate(const std::wstring& filePath, std::uint64_t maxSize) override;
  std::uint64_t RenameForArchive(const std::wstring& filePath, std::uint64_t maxSize) override;
  void ArchiveOwed() override;

 private:
  // Renames the file when it is too large; its size, or nullopt after a rename.
  std::optional<std::uint64_t> RenameIfOver(const std::wstring& filePath, std::uint64_t maxSize);
  // Drops generations beyond the kept ones and compresses every rotated file.
  void Archive(const std::wstring& filePath);

  std::mutex m_lock;
  std::shared_ptr<ILogArchiver> m_archiver;
  std::mutex m_archiveLock;
  // The log whose renamed generation waits for ArchiveOwed.
  std::mutex m_owedLock;
  std::optional<std::wstring> m_owed;
};

// Blocks until every rotation of this module's loggers that was renamed has been
// archived (by the threads doing it).
void WaitForLogArchives();

}  // namespace ob_log
