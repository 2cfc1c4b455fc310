#include "commonlib/log/log-location.h"

#include <cstdlib>

#include "commonlib/error.h"
#include "commonlib/log/log-seams.h"
#include "commonlib/log/module-singleton.h"
#include "platform/base/errors.h"
#include "platform/base/log-folder.h"

namespace ob_log {

namespace {

using detail::FromPath;
using detail::ToPath;

std::wstring FileNameOf(const std::wstring& path) { return FromPath(ToPath(path).filename()); }
std::wstring ParentOf(const std::wstring& path) { return FromPath(ToPath(path).parent_path()); }
std::wstring Join(const std::wstring& folder, const std::wstring& child) {
  return FromPath(ToPath(folder) / ToPath(child));
}

// A log folder named relative to a program's folder. In an installed tree
// (where others must not be able to plant files beside the programs) logs go
// to the machine's log folder instead: "Logs" is that folder, another name a
// folder in it. The build tree keeps them beside the program.
std::wstring LogFolderOf(const std::wstring& programFolder, const std::wstring& folder) {
  if (!platform::IsInstalledFolder(ToPath(programFolder))) return Join(programFolder, folder);
  const std::wstring root = FromPath(platform::LogFolder());
  return folder == L"Logs" || folder.empty() ? root : Join(root, folder);
}

}  // namespace

CModuleLogLocation::CModuleLogLocation(const std::wstring& folder, const std::wstring& suffix) {
  const std::wstring exe = detail::ExecutablePath();
  m_name = FileNameOf(exe);
  if (!suffix.empty()) m_name += L"." + suffix;
  m_folder = LogFolderOf(ParentOf(exe), folder);
}

CFileLogLocation::CFileLogLocation(const std::wstring& path)
    : m_name(FromPath(ToPath(path).stem())), m_folder(ParentOf(path)) {}

CAppDataLogLocation::CAppDataLogLocation(const std::wstring& subFolder) {
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || *appData == '\0') {
    ob::ThrowCode(ERROR_ENVVAR_NOT_FOUND, OB_WHERE);
  }
  m_name = FileNameOf(detail::ExecutablePath());
  m_folder = Join(FromPath(std::filesystem::path(appData)), subFolder);
}

CBesideModuleLogLocation::CBesideModuleLogLocation(const std::wstring& folder)
    : m_name(FileNameOf(detail::ExecutablePath())),
      m_folder(LogFolderOf(ParentOf(detail::CurrentModulePath()), folder)) {}

CLogLocationHolder::CLogLocationHolder() = default;

CLogLocationHolder& CLogLocationHolder::Instance() { return detail::TModuleSingleton<CLogLocationHolder>::Instance(); }

std::shared_ptr<const ILogLocation> CLogLocationHolder::Held() const {
  std::lock_guard lock(m_lock);
  // The initial location is made on first need, not with the holder, so that a
  // program that sets its own location never needs the executable's path.
  if (!m_location) m_location = std::make_shared<CModuleLogLocation>(L"Logs", L"");
  return m_location;
}

void CLogLocationHolder::Hold(std::shared_ptr<const ILogLocation> location) {
  std::lock_guard lock(m_lock);
  m_location = std::move(location);
}

std::wstring CLogLocationHolder::Name() const { return Held()->Name(); }
std::wstring CLogLocationHolder::Folder() const { return Held()->Folder(); }
std::wstring CLogLocationHolder::SettingsName() const { return Held()->SettingsName(); }

CNamedFileLogLocation::CNamedFileLogLocation(const std::wstring& path, std::wstring settingsName)
    : m_file(path), m_settingsName(std::move(settingsName)) {}

void SetLogFolder(const std::wstring& folder, const std::wstring& suffix) {
  GetLogLocation().Hold(std::make_shared<CModuleLogLocation>(folder, suffix));
}

void SetLogFile(const std::wstring& path) { GetLogLocation().Hold(std::make_shared<CFileLogLocation>(path)); }

void SetLogFolderInAppData(const std::wstring& subFolder) {
  GetLogLocation().Hold(std::make_shared<CAppDataLogLocation>(subFolder));
}

void SetLogFolderBesideModule(const std::wstring& folder) {
  GetLogLocation().Hold(std::make_shared<CBesideModuleLogLocation>(folder));
}

void SetLogLocation(std::shared_ptr<const ILogLocation> location) { GetLogLocation().Hold(std::move(location)); }

CLogLocationHolder& GetLogLocation() { return CLogLocationHolder::Instance(); }
std::wstring GetLogName() { return GetLogLocation().Name(); }
std::wstring GetLogFolder() { return GetLogLocation().Folder(); }

}  // namespace ob_log
