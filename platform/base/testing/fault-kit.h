// Faults for tests of stores: a small file system that is nearly full, a writer
// killed at random moments, a stored file cut short or garbled.
//
// CSmallDisk mounts a tmpfs of a given size in a mount namespace private to the
// calling thread (and the threads and processes it starts afterwards), so nothing
// outside the test sees it; it needs root and is Available() false without it.
// Fill() takes the free room down to a given size with a filler file, Unfill()
// gives it back. The disk is unmounted when the object ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

namespace ob_test {

class CSmallDisk {
 public:
  explicit CSmallDisk(std::uint64_t sizeBytes = 4u << 20);
  ~CSmallDisk();
  CSmallDisk(const CSmallDisk&) = delete;
  CSmallDisk& operator=(const CSmallDisk&) = delete;

  bool Available() const { return m_mounted; }
  // The mount point (empty when not Available()).
  const std::filesystem::path& Path() const { return m_path; }
  // Leaves `freeBytes` (rounded down to whole pages) free on the disk.
  void Fill(std::uint64_t freeBytes);
  void Unfill();
  std::uint64_t FreeBytes() const;

 private:
  std::filesystem::path m_path;
  bool m_mounted = false;
};

// A writer run in a child process and killed at a random moment. The child calls
// `writer(ack)` and calls `ack(n)` after each write the store acknowledged; the
// parent gathers every n acknowledged before the kill. The child never returns
// from `writer` on its own: the function should loop until killed.
struct CKilledRun {
  std::vector<std::uint64_t> acknowledged;
  bool killed = false;  // false: the child ended before the kill (its status is in `status`)
  int status = 0;
};
// Where `after` counts from: the child's start, or its first acknowledged write
// (for a test that needs at least one write made, however slowly a loaded
// machine starts the child; waits for it at most a minute).
enum class EKillAfter { kStart, kFirstAck };
CKilledRun RunAndKill(const std::function<void(const std::function<void(std::uint64_t)>& ack)>& writer,
                      std::chrono::microseconds after, EKillAfter from = EKillAfter::kStart);

// A random delay between `low` and `high`, from a generator seeded once per
// program (the seed is printed so that a failure can be run again).
std::chrono::microseconds RandomDelay(std::chrono::microseconds low, std::chrono::microseconds high);

// A stored file cut to `size` bytes, or `count` of its bytes from `offset` on
// replaced by a pattern that is not what was there.
void CutFile(const std::filesystem::path& path, std::uint64_t size);
void GarbleFile(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t count);
// Sets a file's modification time `seconds` into the past, as a leftover of an
// earlier run would have it.
void AgeFile(const std::filesystem::path& path, std::chrono::seconds seconds);

}  // namespace ob_test
