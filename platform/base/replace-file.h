// Replacing a file whole: the new content goes to a temporary name in the same
// folder, is flushed to the disk, renamed over the old file and the folder
// flushed, so a reader (or the next run after a kill or a full disk) finds the
// earlier file or the new one, never a part of either.
//
// CFileReplacement is for writers that stream (an archive written through a
// descriptor): Open, write to Fd(), Commit. An object that ends without Commit
// removes its temporary file and leaves the destination as it was. One thread
// owns an object. The functions answer Windows error codes (ERROR_DISK_FULL
// for a full disk); after a failure errno still holds the failing call's value,
// for callers that report errno texts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

class CFileReplacement {
 public:
  CFileReplacement() = default;
  ~CFileReplacement();
  CFileReplacement(const CFileReplacement&) = delete;
  CFileReplacement& operator=(const CFileReplacement&) = delete;

  // Makes the temporary file beside `destination` with the access bits `mode`
  // (less the process's umask), or those of the file it replaces when
  // `keepMode` and the file exists.
  DWORD Open(const std::filesystem::path& destination, unsigned mode = 0666, bool keepMode = true);
  int Fd() const { return m_fd; }
  const std::filesystem::path& TempPath() const { return m_temp; }
  // Writes all of `bytes` at the end of what was written.
  DWORD Write(std::string_view bytes);
  // Flushes the temporary file, renames it over the destination and flushes the
  // folder. After a failure the destination is as it was and the temporary gone.
  DWORD Commit();
  // Removes the temporary file (done by the destructor when not committed).
  void Abandon();

 private:
  std::filesystem::path m_destination;
  std::filesystem::path m_temp;
  int m_fd = -1;
};

// Locks a writer's temporary file for as long as the descriptor stays open, so
// that RemoveLeftoverTemps tells a live writer's file from a killed one's.
// CFileReplacement does it for its own files.
void MarkTempFileInUse(int fd);

// Removes the temporary files killed writers left in `folder`: regular files of
// this user whose name `isTemp` accepts, untouched for `minAge`, that no writer
// holds (MarkTempFileInUse). With `wipe` their bytes are overwritten with zeros
// and flushed first, for files that held a secret. Answers how many went.
std::size_t RemoveLeftoverTemps(const std::filesystem::path& folder,
                                const std::function<bool(const std::string& name)>& isTemp, bool wipe,
                                std::chrono::seconds minAge = std::chrono::seconds(5));

// The file `destination` replaced whole by `bytes`.
DWORD ReplaceFileWhole(const std::filesystem::path& destination, std::string_view bytes, unsigned mode = 0666,
                       bool keepMode = true);

}  // namespace platform
