/*
 * Builds the session report as one growing string and appends it to a file. Target blocks are
 * added in the order of the calls and AddHeader works from the front, so it can run last; m_source
 * has to be set by then. MakeLogFileName has to run before a SaveReport without a path, because it
 * sets the fallback name. m_errors counts targets with errors, not single errors.
 */
#include "KelvoForest/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include "KelvoForest/forest-text.h"
#include "commonlib/error.h"
#include "platform/base/append-whole.h"
#include "platform/base/errors.h"
#include "platform/base/log-folder.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/security/accounts.h"

namespace forest {

namespace {

// One order for the header's list and for each target's lines; going through the bits upwards
// would put kind 1 first.
constexpr unsigned kKindOrder[] = {cfgsync::SecurityMarkers, cfgsync::PolicySets, cfgsync::AdAccounts};

std::wstring ScopeName(unsigned kind) {
  switch (kind) {
    case cfgsync::SecurityMarkers: return L"\t\t" + UiText(1040);
    case cfgsync::PolicySets: return L"\t\t" + UiText(1041);
    case cfgsync::AdAccounts: return L"\t\t" + UiText(1042);
    default: return L"UNKNOWN SCOPE";
  }
}

unsigned KindsLabel(unsigned kind) {
  // Whatever is not one of the first two kinds gets the last label, so callers pass only entries
  // of kKindOrder.
  return kind == cfgsync::SecurityMarkers ? 1043 : kind == cfgsync::PolicySets ? 1044 : 1045;
}

std::wstring FormatScopeLine(const std::vector<cfgsync::SyncResult>& results, unsigned kind) {
  std::size_t errors = 0;
  for (const auto& r : results) {
    // An empty error text means success, so a kind without results also reads as completed.
    if (static_cast<unsigned>(r.scope) == kind && !r.error.empty()) ++errors;
  }
  const std::wstring status = errors == 0 ? UiText(1048) : UiText(1047) + std::to_wstring(errors);
  return ScopeName(kind) + status + L"\r\n";
}

}  // namespace

std::wstring CReportHelperImpl::FormatKindsLine(unsigned kinds) {
  std::wstring line = UiText(1046);
  bool first = true;
  for (const unsigned kind : kKindOrder) {
    if ((kinds & kind) == 0) continue;
    if (!first) line += L", ";
    line += UiText(KindsLabel(kind));
    // Cleared only after a label is written, so no comma leads the list when the first kinds are
    // not selected: mask 5 skips kind 2 and starts with kind 4.
    first = false;
  }
  return line;
}

void CReportHelperImpl::AddHeader(unsigned kinds, bool overwrite) {
  std::wstring header = UiText(1034) + m_source + L"\r\n";
  header += FormatKindsLine(kinds) + L"\r\n";
  header += UiText(1035) + UiText(overwrite ? 1036 : 1037) + L"\r\n";
  m_report = header + m_report;
}

void CReportHelperImpl::AddTargetResult(const std::wstring& target, const std::vector<cfgsync::SyncResult>& results,
                                        unsigned kinds) {
  m_report += L"\r\n\t" + UiText(1038) + target + L"\r\n";
  for (const unsigned kind : kKindOrder) {
    if ((kinds & kind) != 0) m_report += FormatScopeLine(results, kind);
  }
  m_report += L"\r\n";
  for (const auto& r : results) {
    if (!r.error.empty()) {
      ++m_errors;
      // One failed result is enough: two refusals for the same target raise the count by one.
      break;
    }
  }
}

void CReportHelperImpl::AddTargetError(const std::wstring& target, const std::wstring& error) {
  m_report += L"\r\n\t" + UiText(1038) + target + L"\r\n\t\t" + UiText(1039) + L"\t'" + error + L"'\r\n";
}

std::wstring CReportHelperImpl::GetComputerNameW() {
  // The size is in characters. A longer name makes the call fail and ends in the throw below, so
  // the name is not cut short.
  wchar_t buffer[260] = {};
  DWORD size = 260;
  if (!::GetComputerNameExW(ComputerNameDnsFullyQualified, buffer, &size)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  std::wstring name(buffer);
  for (auto& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return name;
}

std::wstring CReportHelperImpl::MakeLogFileName(const std::wstring& installDir, const std::tm& t) {
  char stamp[32];
  // tm_year counts from 1900 and tm_mon from 0, so 117 and 7 print as "201708".
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  std::wstring path = installDir;
  // An empty folder gets no slash, which leaves the name relative ("Logs/...") instead of pointing
  // at the root.
  if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path += L'/';
  // An installed system keeps its logs in the machine's log folder, never
  // beside its programs.
  if (!installDir.empty() && platform::IsInstalledFolder(ToUtf8(installDir))) {
    m_logFile = FromUtf8((platform::LogFolder() / ("KelvoForest_" + std::string(stamp) + ".log")).string());
    return m_logFile;
  }
  m_logFile = path + L"Logs/KelvoForest_" + FromUtf8(stamp) + L".log";
  return m_logFile;
}

bool CReportHelperImpl::SaveReport(const std::wstring& requested) {
  const std::wstring path = requested.empty() ? m_logFile : requested;
  // Declared outside the try so that the handler can name the file; it is still empty there if
  // converting the path is what failed.
  std::string narrowPath;
  try {
    narrowPath = ToUtf8(path);
    ob_log::InfoFormat("Writing report to '%s'", narrowPath);
    // The whole text is made before the file is touched: a text that cannot be
    // written as UTF-8 leaves the file as it was.
    const std::string bytes = "\r\n" + ToUtf8(m_report);
    if (path.empty()) ob::ThrowCode(ENOENT, OB_WHERE, ob::GenericCategory());
    // O_APPEND puts the text at the file's current end, so existing log lines are kept.
    const int file = ::open(narrowPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) {
      ob::ThrowCode(errno, OB_WHERE, ob::GenericCategory());
    }
    // Appended whole: a report that does not fit (a full disk) leaves nothing
    // of itself in the file, where the session's next log line would run into it.
    const bool whole = platform::AppendWhole(file, bytes) == platform::AppendOutcome::kWhole;
    // errno is saved before close, which may change it. The close runs after a failed write too,
    // so the descriptor is not leaked, and its own failure also counts as a failed save.
    const int writeError = whole ? 0 : errno;
    const bool closed = ::close(file) == 0;
    const int error = writeError != 0 ? writeError : closed ? 0 : errno;
    if (!whole || !closed) {
      // EIO stands in when no error number was left, so the exception does not carry 0, which
      // would read as success.
      ob::ThrowCode(error != 0 ? error : EIO, OB_WHERE, ob::GenericCategory());
    }
    return true;
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("SaveReportToFile error '%s' occurred while saving report to file '%s'.",
                        std::string(ob::GetExceptionText(e)), narrowPath);
    return false;
  }
}

}  // namespace forest
