/*
 * Copies existing files, namely product logs, the driver's log, memory dumps and event logs, into
 * the run's output folder. Initialize must come first, as it fetches the configuration, output
 * folder and Windows API accessor that the later steps use. CollectInformation then finds the
 * source folder, keeps it in m_source, creates the destination and copies. A missing source
 * becomes a message and the run continues, and a file that fails to copy is reported and skipped.
 * A failure to create the output folder is turned into output_folder_creation_error.
 */
#include "logsnap/file-collectors.h"

#include <cstdio>
#include <cwctype>
#include <vector>

#include "commonlib/registry.h"
#include "commonlib/utf8.h"
#include "logsnap/collector-base.h"
#include "logsnap/output-files.h"
#include "logsnap/winapi.h"
#include "platform/base/log-folder.h"
#include "platform/base/system.h"
#include "platform/eventlog/eventlog.h"

namespace fs = std::filesystem;

namespace logsnap {
namespace {

// For one file that could not be copied. The cause noted in the configuration is what makes
// CEnvironmentGetter::Run end with exit code 1 although copying goes on. For an error that
// concerns a single path, path2() is empty and so is the "to" part of the message.
void ReportCopyFailure(const fs::filesystem_error& e) {
  ReportFilesystemError(e);
  CObjectFactory::GetConfiguration()->NoteNotCollected(e.code().message());
  CLogMessage(CLogMessage::Error, boost::format("Cannot copy from: %s,\nto: %s.\bSkipping to the next file.") %
                                      e.path1().string() % e.path2().string());
}

}  // namespace

// Puts the path in double quotes and uses & as the escape character, so a quote inside the name
// cannot be taken for the closing one. The name a&b"c comes out as "a&&b&"c".
std::string QuotePath(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '&') out.push_back('&');
    out.push_back(c);
  }
  return out + "\"";
}

// The destination must exist already, since create_directory below makes one level only; deeper
// levels work because the walk visits a folder before its contents. fileLine needs exactly two %s,
// source then target, or boost::format throws. Errors of single entries are handled here, but one
// from opening or advancing the walk goes to the caller.
void CopyTree(IConfiguration& configuration, const fs::path& source, const fs::path& destination,
              const char* fileLine) {
  fs::recursive_directory_iterator walk(source);
  for (auto it = fs::begin(walk); it != fs::end(walk); ++it) {
    const fs::directory_entry& entry = *it;
    const fs::path target = destination / fs::relative(entry.path(), source);
    try {
      if (entry.is_regular_file()) {
        CopyOutputFile(entry.path(), target);
        CLogMessage(CLogMessage::Details, boost::format(fileLine) % QuotePath(entry.path()) % QuotePath(target));
      } else {
        if (entry.is_directory() && !entry.is_symlink()) {
          // An existing folder of that name is used as it is; a new one is the
          // run's own, whatever the mode of the folder it copies.
          if (!fs::is_directory(fs::symlink_status(target)) && fs::create_directory(target))
            fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
        } else {
          // Reached by links to folders, dangling links and special files. A link is recreated as
          // a link and its target is not walked; a pipe or socket makes fs::copy throw, so it is
          // reported like any other failed entry.
          fs::copy(entry.path(), target, fs::copy_options::copy_symlinks);
        }
        CLogMessage(CLogMessage::Details, boost::format("Creating folder: %s.") % QuotePath(target));
      }
    } catch (const fs::filesystem_error& e) {
      ReportCopyFailure(e);
      // When a folder could not be created, everything below it would fail as well. Leaving out
      // its contents gives one report instead of one for each file.
      if (entry.is_directory() && !entry.is_symlink()) it.disable_recursion_pending();
    }
    configuration.AddResultPath(ToWide(target));
  }
}

// CreateCollector calls this once, right after construction. The pointers and the folder are kept
// from then on, so a configuration or accessor replaced later in the factory is not seen by this
// collector.
void CFileCollectorBase::Initialize() {
  m_configuration = CObjectFactory::GetConfiguration();
  m_outputFolder = ToPath(m_configuration->GetOutputFolder());
  m_accessor = CObjectFactory::GetWinApiAccessor();
}

// ---- logs -------------------------------------------------------------------

CLogsCollector::CLogsCollector() { LOGSNAP_TRACE("logsnap::CLogsCollector::CLogsCollector"); }

void CLogsCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CLogsCollector::Initialize");
  CFileCollectorBase::Initialize();
}

// Handles two independent sources: the product's log folder and the driver's log. Trouble with the
// first is reported and the second is still tried; only output_folder_creation_error leaves early,
// because Run must stop on it.
void CLogsCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CLogsCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "log information", "Finished.");
  const std::string n = "Log information will not be provided.";
  bool found = false;
  try {
    GetLogFolder();
    found = true;
  } catch (const kelvo_registry_key_not_found&) {
    CLogMessage(CLogMessage::Error, boost::format("It seems that Kelvo is not installed on your system.\n%s") % n);
  } catch (const install_folder_key_is_empty&) {
    CLogMessage(CLogMessage::Error, boost::format("It seems that Kelvo is not installed on your system.\n%s") % n);
  } catch (const log_folder_does_not_exist&) {
    CLogMessage(CLogMessage::Warning, boost::format("Log folder does not exist. %s") % n);
  } catch (const log_folder_is_empty&) {
    CLogMessage(CLogMessage::Warning, boost::format("Log folder is empty. %s") % n);
  } catch (...) {
    // The bare throw inside the lambda rethrows the exception being handled here, which hands it
    // to Guarded as if it had been raised in Guarded's own call. It works only while this handler
    // is active.
    Guarded(n, [] { throw; });
  }
  if (found) {
    try {
      PerformCopy();
    } catch (const output_folder_creation_error&) {
      throw;
    } catch (...) {
      Guarded(n, [] { throw; });
    }
  }
  try {
    CollectDriverLog();
  } catch (const output_folder_creation_error&) {
    throw;
  } catch (...) {
    Guarded("The driver's log will not be provided.", [] { throw; });
  }
}

fs::path DriverLogFile() {
  std::wstring name = L"C:\\KelvoNdisDriver.log";
  try {
    CRegistryKey key(L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver", HKEY_LOCAL_MACHINE, KEY_READ, false);
    std::wstring value;
    // An empty value counts as not set and keeps the default name.
    if (key.GetValue(std::wstring(L"LogFileName"), value) && !value.empty()) name = value;
  } catch (const CObError&) {
    // No driver key: the default name.
  }
  if (name.rfind(L"\\??\\", 0) == 0) name = name.substr(4);
  // Only a full path with a drive letter can be mapped; a relative name or a network share gives
  // the empty path. The length test comes first because the other tests read characters 0 to 2.
  if (name.size() < 3 || name[1] != L':' || name[2] != L'\\' || !std::iswalpha(static_cast<wint_t>(name[0]))) return {};
  // The letter is put in upper case so that c: and C: lead to the same folder.
  fs::path path = platform::MachineFolder(fs::path("drive") / std::string(1, static_cast<char>(std::towupper(name[0]))));
  // Starts at 3, just behind "C:\". When no further backslash is found, find returns npos and min
  // cuts it to the length, so the last part is taken too and start then passes the end.
  for (std::size_t start = 3; start <= name.size();) {
    const std::size_t end = std::min(name.find(L'\\', start), name.size());
    const std::wstring part = name.substr(start, end - start);
    // A parent step rejects the whole name instead of being resolved. Empty parts from doubled
    // backslashes and single dots are merely dropped.
    if (part == L"..") return {};
    if (!part.empty() && part != L".") path /= ToUtf8(part);
    start = end + 1;
  }
  return path;
}

void CLogsCollector::CollectDriverLog() {
  LOGSNAP_TRACE("logsnap::CLogsCollector::CollectDriverLog");
  const fs::path log = DriverLogFile();
  if (log.empty()) return;
  // The log, then its rotated copies "<name>.001" on, as long as they exist;
  // links are not followed.
  std::vector<fs::path> files;
  std::error_code ec;
  // The main log may be absent while rotated copies exist; these are collected all the same.
  if (fs::symlink_status(log, ec).type() == fs::file_type::regular) files.push_back(log);
  // Stops at the first gap: with .001, .002 and .004 present, .004 is not taken. The limit is the
  // largest number that fits the three digits of the suffix.
  for (unsigned i = 1; i <= 999; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03u", i);
    const fs::path copy = log.string() + suffix;
    if (fs::symlink_status(copy, ec).type() != fs::file_type::regular) break;
    files.push_back(copy);
  }
  if (files.empty()) {
    CLogMessage(CLogMessage::Details, boost::format("The driver's log %s does not exist.") % QuotePath(log));
    return;
  }
  // A folder of its own keeps the driver's log apart from the product logs, which are copied
  // straight into the output folder.
  const fs::path destination = m_outputFolder / "KelvoNdisDriver";
  try {
    CreateFolders(destination);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    // Changes the class of the error so that CollectInformation passes it on to Run instead of
    // handling it as a mere missing log.
    throw output_folder_creation_error(e);
  }
  for (const fs::path& file : files) {
    const fs::path target = destination / file.filename();
    try {
      fs::copy_file(file, target, fs::copy_options::overwrite_existing);
      CLogMessage(CLogMessage::Details,
                  boost::format("Copying log file from: %s,\nto: %s.") % QuotePath(file) % QuotePath(target));
      // Comes after the copy inside the same try, so a file that failed is not registered as a
      // result.
      m_configuration->AddResultPath(ToWide(target));
    } catch (const fs::filesystem_error& e) {
      // What a failed copy left is not the log: nothing of it is packed.
      std::error_code ec;
      // Uses the error-code form so that a failing removal cannot throw out of this handler and
      // the copy error still gets reported.
      fs::remove(target, ec);
      ReportCopyFailure(e);
    }
  }
}

// Sets m_source for PerformCopy or throws; CollectInformation turns each kind of failure into its
// own message.
void CLogsCollector::GetLogFolder() {
  LOGSNAP_TRACE("logsnap::CLogsCollector::GetLogFolder");
  // An installed system keeps its logs in the machine's log folder.
  const fs::path install = ReadInstallDir();
  m_source = platform::IsInstalledFolder(install) ? platform::LogFolder() : install / "Logs";
  std::error_code ec;
  // With an error code, a folder that cannot be examined counts as not existing. The emptiness
  // test below works the other way: on error it gives false, and the trouble shows up later, when
  // CopyTree opens the folder.
  if (!fs::is_directory(m_source, ec)) throw log_folder_does_not_exist();
  if (fs::is_empty(m_source, ec)) throw log_folder_is_empty();
}

// The output folder has to be created first, because CopyTree does not make its own destination.
void CLogsCollector::PerformCopy() {
  LOGSNAP_TRACE("logsnap::CLogsCollector::PerformCopy");
  try {
    CreateFolders(m_outputFolder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    throw output_folder_creation_error(e);
  }
  CopyTree(*m_configuration, m_source, m_outputFolder, "Copying log file from: %s,\nto: %s.");
}

// ---- dumps ------------------------------------------------------------------

CDumpsCollector::CDumpsCollector() { LOGSNAP_TRACE("logsnap::CDumpsCollector::CDumpsCollector"); }

void CDumpsCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CDumpsCollector::Initialize");
  CFileCollectorBase::Initialize();
}

// Unlike the log collector, this one has a single source, so every failure to find the install
// folder ends it at once. Creating the output folder stays outside Guarded, which lets that error
// go straight to Run.
void CDumpsCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CDumpsCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "memory dumps", "Finished.");
  const std::string n = "Memory dumps will not be provided.";
  try {
    GetInstallFolder();
  } catch (const kelvo_registry_key_not_found&) {
    CLogMessage(CLogMessage::Error, boost::format("It seems that Kelvo is not installed on your system.\n%s") % n);
    return;
  } catch (const install_folder_key_is_empty&) {
    CLogMessage(CLogMessage::Error, boost::format("It seems that Kelvo is not installed on your system.\n%s") % n);
    return;
  } catch (const install_folder_does_not_exist&) {
    CLogMessage(CLogMessage::Warning, boost::format("Install folder does not exist. %s") % n);
    return;
  } catch (const install_folder_is_empty&) {
    CLogMessage(CLogMessage::Warning, boost::format("Install folder is empty. %s") % n);
    return;
  } catch (...) {
    Guarded(n, [] { throw; });
    return;
  }
  try {
    CreateFolders(m_outputFolder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    throw output_folder_creation_error(e);
  }
  Guarded(n, [&] {
    // Each call searches the whole install tree for one folder name, beginning at its root.
    PerformCopy({}, "Dump");
    PerformCopy({}, "dumps");
  });
  // Set once a dump folder has been found and its copy has gone through, so a run without dumps
  // gives no warning.
  if (m_copied)
    CLogMessage(CLogMessage::Warning,
                "Memory dumps hold the whole memory of the product's processes, passwords and keys included.\n"
                "Hand the archive only to whom you would tell them.");
}

void CDumpsCollector::GetInstallFolder() {
  LOGSNAP_TRACE("logsnap::CDumpsCollector::GetInstallFolder");
  m_source = GetInstallDir();
}

// Copies the folder called name at this level, then calls itself for the subfolders. With relative
// "A" and name "Dump", m_source/A/Dump goes to m_outputFolder/A/Dump, so dumps from different
// places do not mix.
void CDumpsCollector::PerformCopy(const fs::path& relative, const std::string& name) {
  LOGSNAP_TRACE("logsnap::CDumpsCollector::PerformCopy");
  const fs::path s = m_source / relative / name;
  const fs::path d = m_outputFolder / relative / name;
  std::error_code ec;
  if (fs::is_directory(s, ec)) {
    CreateFolders(d);
    // CopyTree registers only what lies below its destination, so the folder itself is added here.
    m_configuration->AddResultPath(ToWide(d));
    CopyTree(*m_configuration, s, d, "Copying dump file from: %s,\nto: %s.");
    m_copied = true;
  }
  // A subfolder that cannot be listed is reported in its own call, and the loop one level up goes
  // on with the next one.
  try {
    for (const auto& entry : fs::directory_iterator(m_source / relative)) {
      // Links are not followed, which keeps a link to a parent folder from causing endless
      // recursion. The folder s is left out because CopyTree has already taken everything in it.
      if (entry.is_directory() && !entry.is_symlink() && entry.path() != s)
        PerformCopy(relative / entry.path().filename(), name);
    }
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
  }
}

// ---- event logs -------------------------------------------------------------

CEventLogCollector::CEventLogCollector() { LOGSNAP_TRACE("logsnap::CEventLogCollector::CEventLogCollector"); }

void CEventLogCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CEventLogCollector::Initialize");
  CFileCollectorBase::Initialize();
}

void CEventLogCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CEventLogCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "application event log", "Finished.");
  const std::string n = "Application event log will not be provided.";
  try {
    GetLogFolder();
  } catch (const eventlog_error_get_windows_directory&) {
    CLogMessage(CLogMessage::Warning, boost::format("Cannot find windows folder\n%s") % n);
    return;
  } catch (const eventlog_error_get_versionEx&) {
    CLogMessage(CLogMessage::Warning,
                boost::format("Cannot retrieve the information about the operating system.\n%s") % n);
    return;
  } catch (const eventlog_folder_not_found&) {
    CLogMessage(CLogMessage::Warning, boost::format("Cannot find event log folder\n%s") % n);
    return;
  } catch (...) {
    Guarded(n, [] { throw; });
    return;
  }
  Guarded(n, [&] { PerformCopy(); });
}

// Finds the event log folder from the Windows directory and the system version, and leaves it in
// m_source or throws one of the three errors that CollectInformation explains to the user.
void CEventLogCollector::GetLogFolder() {
  LOGSNAP_TRACE("logsnap::CEventLogCollector::GetLogFolder");
  std::vector<WCHAR> buffer(260);
  UINT n = m_accessor->GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  // On success the call returns the length without the terminating null; when the buffer is too
  // small it returns the size needed. A result of 300 therefore leads to a buffer of 301 and a
  // second try, and the test after it catches a second failure.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = m_accessor->GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (n == 0 || n >= buffer.size()) throw eventlog_error_get_windows_directory();
  const fs::path windows = ToPath(std::wstring(buffer.data(), n));
  OSVERSIONINFOEXW version{};
  // The call reads this field to learn which version of the structure it was given, so it must be
  // set beforehand.
  version.dwOSVersionInfoSize = sizeof version;
  if (!m_accessor->GetVersionExW(&version)) throw eventlog_error_get_versionEx();
  std::error_code ec;
  m_source.clear();
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    // Windows before version 6 keeps its event logs in config, later ones in winevt\Logs: 5.1
    // takes the first, 6.1 the second.
    const fs::path sub = version.dwMajorVersion < 6 ? fs::path("config") : fs::path("winevt") / "Logs";
    // Sysnative is visible only to a 32-bit process on 64-bit Windows, where System32 would be
    // redirected to the 32-bit folder. It is therefore tried first, with System32 as the normal
    // case.
    if (fs::is_directory(windows / "Sysnative" / sub, ec))
      m_source = windows / "Sysnative" / sub;
    else if (fs::is_directory(windows / "System32" / sub, ec))
      m_source = windows / "System32" / sub;
  } else {
    // This system keeps the event logs in the machine's own event-log folder.
    m_source = platform::EventLogPath(L"x").parent_path();
  }
  if (m_source.empty() || !fs::is_directory(m_source, ec)) throw eventlog_folder_not_found();
}

void CEventLogCollector::PerformCopy() {
  LOGSNAP_TRACE("logsnap::CEventLogCollector::PerformCopy");
  // Extends the member itself, so this is meant to run once after Initialize; another call would
  // go to Event_Log/Event_Log.
  m_outputFolder /= "Event_Log";
  try {
    CreateFolders(m_outputFolder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    throw output_folder_creation_error(e);
  }
  // Takes only the files directly in the folder; subfolders are passed over.
  for (const auto& entry : fs::directory_iterator(m_source)) {
    if (!entry.is_regular_file()) continue;
    // The try sits inside the loop so that one unreadable log does not cost the others.
    try {
      CopyOutputFile(entry.path(), m_outputFolder / entry.path().filename());
    } catch (const fs::filesystem_error& e) {
      ReportCopyFailure(e);
    }
  }
}

}  // namespace logsnap
