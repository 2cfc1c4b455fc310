// The disk-space watcher: the drives holding the product's folders (the report
// viewer's, the installation's, the PostgreSQL server's) are measured against
// warning and stop thresholds read from the product key. Here a "drive root" is
// the mount point of the file system that holds a folder (statvfs), each one
// measured once; a relative or empty folder gives the empty root, which no
// query measures.
//
// One checker per call, on its caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace verityd {

// The free-space query the checker asks; tests hand in their own.
class IDiskQuery {
 public:
  virtual ~IDiskQuery() = default;
  virtual std::string RootOf(const std::string& folder) = 0;
  // False when the drive cannot be measured.
  virtual bool Measure(const std::string& root, std::uint64_t& freeBytes, std::uint64_t& totalBytes) = 0;
};
std::shared_ptr<IDiskQuery> SystemDiskQuery();

// "<whole>,<two digits> <unit>" in KB (at least) to EB.
std::string SizeText(std::uint64_t bytes);

class CDiskFreeSpaceChecker {
 public:
  explicit CDiskFreeSpaceChecker(std::shared_ptr<IDiskQuery> query = SystemDiskQuery());

  // Defaults, then the registry; failures are logged, never thrown.
  void ReadSettings();
  // Reports every short drive; true when any drive is below a stop threshold
  // (also when the report itself failed). Never throws.
  bool Check();

  std::uint32_t warningSpace = 1024;
  std::uint32_t warningShare = 10;
  std::uint32_t stopSpace = 512;
  std::uint32_t stopShare = 5;
  std::uint32_t frequency = 60;
  std::set<std::string> drives;

 private:
  void AddRoot(const std::string& folder);
  std::shared_ptr<IDiskQuery> m_query;
};

}  // namespace verityd
