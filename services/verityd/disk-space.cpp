/*
 * Finds the mount points that hold the product's folders and checks how much room each has left.
 * ReadSettings fills the thresholds and the set of roots from the registry; Check then measures
 * each root, logs and reports the short ones and returns whether the service should stop. Roots
 * come from RootOf and go back to Measure of the same query, so the two must agree on what a root
 * is. With an empty set Check returns false.
 */
#include "verityd/disk-space.h"

#include <filesystem>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"
#include "verityd/reporter.h"
#include "verityd/settings.h"

namespace verityd {

namespace {

class CSystemDiskQuery final : public IDiskQuery {
 public:
  // The folder need not exist yet: the walk climbs to the nearest ancestor that stat can read, and
  // from there to the top of its file system. With /data as a mount point, /data/reports/new gives
  // /data even when only /data exists.
  std::string RootOf(const std::string& folder) override {
    std::filesystem::path path(folder);
    if (folder.empty() || !path.is_absolute()) return {};
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) {
      // The parent of the root folder is the root folder itself, so without this exit the loop
      // could run forever.
      if (!path.has_relative_path()) return {};
      path = path.parent_path();
    }
    // Up to the last folder on the same device: the mount point.
    const dev_t device = st.st_dev;
    while (path.has_relative_path()) {
      const auto parent = path.parent_path();
      struct stat up {};
      if (::stat(parent.c_str(), &up) != 0 || up.st_dev != device) break;
      path = parent;
    }
    return path.string();
  }
  bool Measure(const std::string& root, std::uint64_t& freeBytes, std::uint64_t& totalBytes) override {
    if (root.empty()) return false;
    struct statvfs vfs {};
    if (::statvfs(root.c_str(), &vfs) != 0) return false;
    // f_bavail leaves out the blocks reserved for privileged processes, and both counts are in
    // units of f_frsize, not f_bsize.
    freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    return true;
  }
};

// A value that cannot be read leaves the member as it was, so defaults must be set beforehand.
void ReadNumber(const CRegistryKey& key, const char* name, std::uint32_t& member) {
  DWORD value = 0;
  if (key.GetValue(std::string(name), value)) member = value;
  ob_log::Print(ob_log::DEBUG_LEVEL, "parameter: %s, value: %d.", name, static_cast<int>(member));
}

}  // namespace

std::shared_ptr<IDiskQuery> SystemDiskQuery() { return std::make_shared<CSystemDiskQuery>(); }

std::string SizeText(std::uint64_t bytes) {
  static const char* const UNITS[] = {" KB", " MB", " GB", " TB", " PB", " EB", " ZB"};
  std::uint64_t whole = bytes;
  std::uint64_t below = 0;
  int unit = -1;
  // The division runs at least once, so the smallest unit is KB. 1536 gives whole 1 and below 512,
  // hence 50 hundredths and "1,50 KB"; the largest 64-bit value ends at EB after six rounds.
  do {
    below = whole % 1024;
    whole /= 1024;
    ++unit;
  } while (whole >= 1024);
  const std::uint64_t hundredths = below * 100 / 1024;
  return std::to_string(whole) + "," + (hundredths < 10 ? "0" : "") + std::to_string(hundredths) + UNITS[unit];
}

CDiskFreeSpaceChecker::CDiskFreeSpaceChecker(std::shared_ptr<IDiskQuery> query) : m_query(std::move(query)) {}

void CDiskFreeSpaceChecker::AddRoot(const std::string& folder) {
  const std::string root = m_query->RootOf(folder);
  drives.insert(root);
  ob_log::Print(ob_log::DEBUG_LEVEL, "Directory: '%s', drive to check: '%s.'", folder.c_str(), root.c_str());
}

void CDiskFreeSpaceChecker::ReadSettings() {
  const ob_log::CTextTrace trace(ob_log::FormatScopeName("CDiskFreeSpaceChecker::ReadSettings", ""));
  // Everything is reset first, so a second call keeps no roots or thresholds from the first, and a
  // failed read leaves the defaults.
  drives.clear();
  warningSpace = 1024;
  warningShare = 10;
  stopSpace = 512;
  stopShare = 5;
  frequency = 60;
  try {
    const CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
    ReadNumber(key, "MinFreeDiskSpaceLeft", warningSpace);
    ReadNumber(key, "MinFreeDiskSpaceLeftPercent", warningShare);
    ReadNumber(key, "MinFreeDiskSpaceLeftStop", stopSpace);
    ReadNumber(key, "MinFreeDiskSpaceLeftPercentStop", stopShare);
    ReadNumber(key, "FreeSpaceCheckFrequency", frequency);
    std::string folder;
    key.GetValue(std::string("ReportViewerDir"), folder);
    AddRoot(folder);
    if (key.GetValue(std::string("InstallDir"), folder)) AddRoot(folder);
  } catch (const std::exception& e) {
    ob_log::LogError(e, "CDiskFreeSpaceChecker::ReadSettings");
  }
  try {
    std::unique_ptr<CRegistryKey> key;
    try {
      key = std::make_unique<CRegistryKey>(L"SOFTWARE\\PostgreSQL\\Installations\\postgresql-9.4", HKEY_LOCAL_MACHINE,
                                           KEY_QUERY_VALUE, false);
    } catch (const CObError& e) {
      // 0x80070002 is the HRESULT for "file not found": only a missing 9.4 key leads to the 9.2
      // key, and other errors go to the outer handlers.
      if (static_cast<std::uint32_t>(e.Code()) != 0x80070002u) throw;
      key = std::make_unique<CRegistryKey>(L"SOFTWARE\\PostgreSQL\\Installations\\postgresql-9.2", HKEY_LOCAL_MACHINE,
                                           KEY_QUERY_VALUE, false);
    }
    std::string base;
    key->GetValue(std::string("Base Directory"), base);
    AddRoot(base);
  } catch (const CObError& e) {
    // Having neither key is a normal state and is passed over without a log entry.
    if (static_cast<std::uint32_t>(e.Code()) != 0x80070002u) ob_log::LogError(e, "CDiskFreeSpaceChecker::ReadSettings");
  } catch (const std::exception& e) {
    ob_log::LogError(e, "CDiskFreeSpaceChecker::ReadSettings");
  }
}

bool CDiskFreeSpaceChecker::Check() {
  const ob_log::CTextTrace trace(ob_log::FormatScopeName("CDiskFreeSpaceChecker::Check", ""));
  bool stop = false;
  for (const std::string& root : drives) {
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    if (!m_query->Measure(root, freeBytes, totalBytes)) continue;
    // A drive that reports no size has no free share to compare.
    if (totalBytes == 0) continue;
    // Whole percent, rounded down: 600 MiB free of 7500 MiB gives 8, which is below the default
    // warning share of 10 but not below the stop share of 5.
    const std::uint64_t share = freeBytes * 100 / totalBytes;
    const std::uint64_t mib = freeBytes >> 20;
    if (!(share < warningShare || mib < warningSpace)) continue;
    const bool belowStop = share < stopShare || mib < stopSpace;
    // Settled before the report is made, so an exception there cannot lose the stop result.
    stop = stop || belowStop;
    try {
      const std::string text = SizeText(freeBytes);
      ob_log::Print(ob_log::WARNING_LEVEL, "Drive '%s' has not enough free space. Free space left: %s  (%d%% from total).",
                    root.c_str(), text.c_str(), static_cast<int>(share));
      CReporterFactoryImpl::Instance()
          .Create(CVeritydSettings::Instance().AuditKind())
          ->LowSpace(root, text, static_cast<int>(share));
    } catch (const std::exception& e) {
      ob_log::LogError(e);
    }
  }
  return stop;
}

}  // namespace verityd
