/*
 * Finds the log folder of a local PostgreSQL server and copies its files into the output folder.
 * GetLogFolder tries the data folder sources in turn, moving on while the current one holds no
 * postgresql.conf, and leaves its result in m_logFolder, which PerformCopy then reads. The service
 * lookup chains three steps: open the service manager, pick a service by name, and take the data
 * folder from its command line. Initialize must come first, since Windows calls go through the
 * accessor it fetches and the copy goes below the output folder it stores. Failures travel as
 * distinct exception types, and CollectInformation decides which of them end the collection
 * quietly.
 */
#include "logsnap/postgresql-log-collector.h"

#include <boost/regex.hpp>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "commonlib/registry.h"
#include "logsnap/collector-base.h"
#include "logsnap/output-files.h"
#include "logsnap/readers.h"

namespace fs = std::filesystem;

namespace logsnap {
namespace {

// The trailing backslash lets a subkey name be appended directly to get the path of one
// installation.
constexpr const char* kInstallations = "SOFTWARE\\PostgreSQL\\Installations\\";

// Closes a service handle through the facade when it goes.
class CServiceHandle {
 public:
  // A null handle is accepted, so callers test Get() after construction. The accessor is held by
  // reference and must outlive this object.
  CServiceHandle(IWinApiAccessor& accessor, SC_HANDLE handle) : m_accessor(accessor), m_handle(handle) {}
  ~CServiceHandle() {
    if (m_handle) m_accessor.CloseServiceHandle(m_handle);
  }
  // A copy would close the same handle twice.
  CServiceHandle(const CServiceHandle&) = delete;
  CServiceHandle& operator=(const CServiceHandle&) = delete;
  SC_HANDLE Get() const { return m_handle; }

 private:
  IWinApiAccessor& m_accessor;
  SC_HANDLE m_handle;
};

}  // namespace

CPostgreSQLLogCollector::CPostgreSQLLogCollector() {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::CPostgreSQLLogCollector");
}

void CPostgreSQLLogCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::Initialize");
  m_configuration = CObjectFactory::GetConfiguration();
  m_accessor = CObjectFactory::GetWinApiAccessor();
  m_outputFolder = ToPath(m_configuration->GetOutputFolder());
}

void CPostgreSQLLogCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "PostgreSQL log", "Finished.");
  try {
    // An exception from the service lookup, which comes first, skips PGDATA and the registry as
    // well. The four types below end the collection without a message of their own.
    GetLogFolder();
  } catch (const postgresql_error_OpenSCManager&) {
    return;
  } catch (const postgresql_error_EnumServicesStatus&) {
    return;
  } catch (const postgresql_error_OpenService&) {
    return;
  } catch (const postgresql_error_QueryServiceConfig&) {
    return;
  } catch (...) {
    // The bare throw passes the current exception into Guarded, so it is handled there together
    // with this message.
    Guarded("PostgreSQL log will not be provided.", [] { throw; });
    return;
  }
  // Runs only after GetLogFolder has returned, as it relies on m_logFolder.
  Guarded("Log information will not be provided.", [&] { PerformCopy(); });
}

void CPostgreSQLLogCollector::GetLogFolder() {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::GetLogFolder");
  try {
    // With an empty data folder the path is just "postgresql.conf", which would be looked up in
    // the current directory; the parent test rejects it.
    const auto isConf = [](const fs::path& conf) { return !conf.parent_path().empty() && fs::is_regular_file(conf); };
    fs::path d = FindPostgreSQLDataFolderViaServices();
    fs::path conf = d / "postgresql.conf";
    if (!isConf(conf)) {
      char* value = nullptr;
      std::size_t size = 0;
      // The call allocates the copy, which is why it is freed here once the path has been built.
      // Value stays null when PGDATA is not set, and freeing null does nothing.
      m_accessor->_dupenv_s(&value, &size, "PGDATA");
      d = value ? fs::path(value) : fs::path();
      std::free(value);
      conf = d / "postgresql.conf";
    }
    if (!isConf(conf)) {
      d = FindPostgreSQLDataFolderViaRegistry();
      conf = d / "postgresql.conf";
    }
    // The default, kept when there is no configuration file or it names no folder.
    m_logFolder = d / "pg_log";
    if (isConf(conf)) {
      const fs::path s = GetLogFolderFromConfFile(conf);
      // A relative setting counts from the data folder: "log" under D:/pg/data gives
      // D:/pg/data/log, while an absolute one is taken as it is.
      if (!s.empty()) m_logFolder = s.is_absolute() ? s : d / s;
    }
    // If no source gave a data folder, m_logFolder is the bare "pg_log"; its empty parent stops a
    // folder of that name in the current directory from being taken.
    if (m_logFolder.parent_path().empty() || !fs::is_directory(m_logFolder)) throw postgresql_log_folder_not_found();
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
  }
}

fs::path CPostgreSQLLogCollector::FindPostgreSQLDataFolderViaServices() {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::FindPostgreSQLDataFolderViaServices");
  // Declared first in this function, so the manager handle stays open through both lookups below
  // and is closed on each way out, exceptions included.
  CServiceHandle manager(*m_accessor, m_accessor->OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE));
  if (!manager.Get()) throw postgresql_error_OpenSCManager();
  const std::wstring name = FindPostgreSQLServicesName(manager.Get());
  // An empty path is no error: GetLogFolder goes on to PGDATA.
  if (name.empty()) return {};
  const std::wstring command = GetServicesBinaryPath(manager.Get(), name);
  // Only a quoted folder after -D is found: pg_ctl.exe runservice -N "pg" -D "D:\pg\data" -w
  // yields D:\pg\data. The whole command line has to match, and as the leading .* is greedy, the
  // last such -D wins.
  static const boost::wregex pattern(L"^.*\\s+-D\\s+\"(?<DataPath>[^\"]+)\".*$");
  boost::wsmatch match;
  if (!boost::regex_match(command, match, pattern)) return {};
  return ToPath(match["DataPath"].str());
}

std::wstring CPostgreSQLLogCollector::FindPostgreSQLServicesName(SC_HANDLE manager) {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::FindPostgreSQLServicesName");
  std::vector<unsigned char> buffer;
  DWORD needed = 0, count = 0, resume = 0;
  // Asks with no buffer, so that a non-empty list makes the call fail and report the bytes it
  // wants in needed.
  BOOL ok = m_accessor->EnumServicesStatusW(manager, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count,
                                            &resume);
  // No service at all is an empty list, not a failure: the other sources follow.
  if (ok && count == 0) return {};
  // The list may grow between the calls: ask again with the new size a few times.
  for (int attempt = 0; !ok && needed > 0 && attempt < 4; ++attempt) {
    buffer.assign(needed, 0);
    // Starts the enumeration from the beginning again; a leftover resume position would skip
    // services.
    resume = 0;
    ok = m_accessor->EnumServicesStatusW(manager, SERVICE_WIN32, SERVICE_STATE_ALL,
                                         reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data()),
                                         static_cast<DWORD>(buffer.size()), &needed, &count, &resume);
  }
  // Covers both a list that still did not fit after the retries and a first call that failed
  // without naming a size.
  if (!ok || buffer.empty()) throw postgresql_error_EnumServicesStatus();
  std::wstring result;
  // The name pointers in the records point into buffer, so each name is copied into a wstring
  // while buffer is alive.
  const auto* records = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    const std::wstring name = records[i].lpServiceName ? records[i].lpServiceName : L"";
    // The comparison is case-sensitive, and the loop does not stop at a hit: with several matching
    // services the last one listed is returned.
    if (name.find(L"postgresql") != std::wstring::npos || name.find(L"pgsql") != std::wstring::npos) result = name;
  }
  return result;
}

std::wstring CPostgreSQLLogCollector::GetServicesBinaryPath(SC_HANDLE manager, const std::wstring& name) {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::GetServicesBinaryPath");
  CServiceHandle service(*m_accessor, m_accessor->OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG));
  if (!service.Get()) throw postgresql_error_OpenService();
  DWORD needed = 0;
  // This call is meant to fail and only report the size; success, or a size of zero, leaves
  // nothing to allocate and is treated as an error.
  if (m_accessor->QueryServiceConfigW(service.Get(), nullptr, 0, &needed) || needed == 0)
    throw postgresql_error_QueryServiceConfig();
  std::vector<unsigned char> buffer(needed);
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
  if (!m_accessor->QueryServiceConfigW(service.Get(), config, needed, &needed))
    throw postgresql_error_QueryServiceConfig();
  // The path lies inside buffer, so it is returned as a wstring copy made before buffer is
  // released.
  return config->lpBinaryPathName ? config->lpBinaryPathName : L"";
}

fs::path CPostgreSQLLogCollector::GetLogFolderFromConfFile(const fs::path& conf) {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::GetLogFolderFromConfFile");
  // If the file cannot be opened, the stream is in a failed state, LogDirectoryOf returns an empty
  // text and the "pg_log" default stands.
  std::ifstream in(conf);
  return fs::path(LogDirectoryOf(in));
}

fs::path CPostgreSQLLogCollector::FindPostgreSQLDataFolderViaRegistry() {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::FindPostgreSQLDataFolderViaRegistry");
  try {
    // KEY_WOW64_32KEY selects the 32-bit view of the registry, here and for the subkeys, so both
    // opens must use the same flags.
    CRegistryKey key(kInstallations, HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY, false);
    std::vector<std::string> names;
    key.EnumKeys(names);
    // Goes from the last enumerated installation to the first and returns the first one whose data
    // folder exists.
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
      CRegistryKey install((kInstallations + *name).c_str(), HKEY_LOCAL_MACHINE, KEY_READ | KEY_WOW64_32KEY, false);
      std::wstring folder;
      std::error_code ec;
      // The error code keeps an unreadable or removed folder from throwing, so a stale entry is
      // passed over and the next one is tried.
      if (install.GetValue(std::wstring(L"Data Directory"), folder) && !folder.empty() &&
          fs::is_directory(ToPath(folder), ec))
        return ToPath(folder);
    }
  } catch (const CObError& e) {
    CLogMessage(CLogMessage::Debug,
                boost::format("Registry key error: %s is not found.\nResult code: 0x%08X.\nLocation: %s.") %
                    kInstallations % static_cast<std::uint32_t>(e.Code()) % e.Where());
    throw kelvo_registry_key_not_found(e);
  }
  return {};
}

void CPostgreSQLLogCollector::PerformCopy() {
  LOGSNAP_TRACE("logsnap::CPostgreSQLLogCollector::PerformCopy");
  const fs::path target = m_outputFolder / "PostgreSQL_Log";
  try {
    CreateFolders(target);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    // Rethrown as its own type, so that a target folder that cannot be made is told apart from
    // trouble with a single file.
    throw output_folder_creation_error(e);
  }
  // Registered before the copying starts, so the folder is listed even when some files fail.
  m_configuration->AddResultPath(ToWide(target));
  for (const auto& entry : fs::directory_iterator(m_logFolder)) {
    // Subfolders of the log folder are not descended into.
    if (!entry.is_regular_file()) continue;
    // The handler sits inside the loop, so a file system error costs one file and not the rest.
    try {
      CopyOutputFile(entry.path(), target / entry.path().filename());
    } catch (const fs::filesystem_error& e) {
      ReportFilesystemError(e);
      CLogMessage(CLogMessage::Error, boost::format("Cannot copy from: %s,\nto: %s.\bSkipping to the next file.") %
                                          entry.path().string() % (target / entry.path().filename()).string());
    }
  }
}

}  // namespace logsnap
