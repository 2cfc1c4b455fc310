#include "logsnap/file-collectors.h"

#include <vector>

#include "logsnap/collector-base.h"
#include "logsnap/output-files.h"
#include "logsnap/winapi.h"
#include "platform/eventlog/eventlog.h"

namespace fs = std::filesystem;

namespace logsnap {
namespace {

void ReportCopyFailure(const fs::filesystem_error& e) {
  ReportFilesystemError(e);
  CLogMessage(CLogMessage::Error, boost::format("Cannot copy from: %s,\nto: %s.\bSkipping to the next file.") %
                                      e.path1().string() % e.path2().string());
}

}  // namespace

std::string QuotePath(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '"' || c == '&') out.push_back('&');
    out.push_back(c);
  }
  return out + "\"";
}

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
          fs::copy(entry.path(), target, fs::copy_options::copy_symlinks);
        }
        CLogMessage(CLogMessage::Details, boost::format("Creating folder: %s.") % QuotePath(target));
      }
    } catch (const fs::filesystem_error& e) {
      ReportCopyFailure(e);
      if (entry.is_directory() && !entry.is_symlink()) it.disable_recursion_pending();
    }
    configuration.AddResultPath(ToWide(target));
  }
}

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
    Guarded(n, [] { throw; });
  }
  if (!found) return;
  try {
    PerformCopy();
  } catch (const output_folder_creation_error&) {
    throw;
  } catch (...) {
    Guarded(n, [] { throw; });
  }
}

void CLogsCollector::GetLogFolder() {
  LOGSNAP_TRACE("logsnap::CLogsCollector::GetLogFolder");
  m_source = ReadInstallDir() / "Logs";
  std::error_code ec;
  if (!fs::is_directory(m_source, ec)) throw log_folder_does_not_exist();
  if (fs::is_empty(m_source, ec)) throw log_folder_is_empty();
}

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
    PerformCopy({}, "Dump");
    PerformCopy({}, "dumps");
  });
  if (m_copied)
    CLogMessage(CLogMessage::Warning,
                "Memory dumps hold the whole memory of the product's processes, passwords and keys included.\n"
                "Hand the archive only to whom you would tell them.");
}

void CDumpsCollector::GetInstallFolder() {
  LOGSNAP_TRACE("logsnap::CDumpsCollector::GetInstallFolder");
  m_source = GetInstallDir();
}

void CDumpsCollector::PerformCopy(const fs::path& relative, const std::string& name) {
  LOGSNAP_TRACE("logsnap::CDumpsCollector::PerformCopy");
  const fs::path s = m_source / relative / name;
  const fs::path d = m_outputFolder / relative / name;
  std::error_code ec;
  if (fs::is_directory(s, ec)) {
    CreateFolders(d);
    m_configuration->AddResultPath(ToWide(d));
    CopyTree(*m_configuration, s, d, "Copying dump file from: %s,\nto: %s.");
    m_copied = true;
  }
  try {
    for (const auto& entry : fs::directory_iterator(m_source / relative)) {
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

void CEventLogCollector::GetLogFolder() {
  LOGSNAP_TRACE("logsnap::CEventLogCollector::GetLogFolder");
  std::vector<WCHAR> buffer(260);
  UINT n = m_accessor->GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = m_accessor->GetWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (n == 0 || n >= buffer.size()) throw eventlog_error_get_windows_directory();
  const fs::path windows = ToPath(std::wstring(buffer.data(), n));
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!m_accessor->GetVersionExW(&version)) throw eventlog_error_get_versionEx();
  std::error_code ec;
  m_source.clear();
  if (version.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    const fs::path sub = version.dwMajorVersion < 6 ? fs::path("config") : fs::path("winevt") / "Logs";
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
  m_outputFolder /= "Event_Log";
  try {
    CreateFolders(m_outputFolder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    throw output_folder_creation_error(e);
  }
  for (const auto& entry : fs::directory_iterator(m_source)) {
    if (!entry.is_regular_file()) continue;
    try {
      CopyOutputFile(entry.path(), m_outputFolder / entry.path().filename());
    } catch (const fs::filesystem_error& e) {
      ReportCopyFailure(e);
    }
  }
}

}  // namespace logsnap
