/*
 * Holds the parts of the service host that do not depend on the body class. CSrvcBase calls
 * NextSrvcStatus under its status lock and stores the returned counter, sends fatal errors through
 * ReportSrvcError, and logs the version before it reports the first pending state.
 */
#include "commonlib/sys/srvc-base.h"

#include <vector>

#include "commonlib/str.h"
#include "commonlib/sys/os-version.h"
#include "platform/base/codepage.h"
#include "platform/eventlog/eventlog.h"
#include "platform/module/module.h"
#include "platform/resource/version.h"

namespace ob {

namespace {

// The four parts of the running program's file version; zeros when it has no
// version block.
std::vector<DWORD> ProgramVersion() {
  wchar_t path[4096] = {};
  if (GetModuleFileNameW(nullptr, path, 4096) == 0) return {0, 0, 0, 0};
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return {0, 0, 0, 0};
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, handle, size, block.data())) return {0, 0, 0, 0};
  // Will point into block, so the numbers must be read while block is alive. Each 32-bit half
  // holds two parts: 0x00020001 gives 2 and 1.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) {
    return {0, 0, 0, 0};
  }
  return {info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16,
          info->dwFileVersionLS & 0xFFFF};
}

}  // namespace

CSrvcStatusStep NextSrvcStatus(DWORD state, DWORD acceptedControls, DWORD counter) {
  CSrvcStatusStep step{};
  step.controlsAccepted =
      state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 0 : acceptedControls;
  // Every state but these two uses up a check point, paused included: counter 7 gives check point
  // 7 and next counter 8.
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
    step.checkPoint = 0;
    step.nextCounter = counter;
  } else {
    step.checkPoint = counter;
    step.nextCounter = counter + 1;
  }
  return step;
}

void ReportSrvcError(const std::wstring& sourceName, const std::string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, sourceName.c_str());
  if (!source) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  const std::wstring wide = ob_str::ToWide(text, CP_UTF8);
  // Holds only a pointer into wide, which must therefore live until the entry is written.
  LPCWSTR strings[] = {wide.c_str()};
  // A fatal error is an error entry, never a success.
  const BOOL written = ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  // Saved before the source is closed, since that call may change the last error. Closing before
  // the throw keeps the handle from leaking.
  const DWORD error = GetLastError();
  DeregisterEventSource(source);
  if (!written) ob::ThrowCode(error, OB_WHERE);
}

void LogSrvcVersion() {
  ob_log::Write(ob_log::VERBOSE_LEVEL, "=> [VERSION]");
  ob_log::CScopeTrace scope(ob_log::VERBOSE_LEVEL, "<= [VERSION]");
  // Every way out of ProgramVersion gives four elements, so the indexes 0 to 3 below exist.
  const std::vector<DWORD> v = ProgramVersion();
  ob_log::Print(ob_log::INFO_LEVEL, "** [MODULE_BUILD_DATE: %s %s] [VERSION: %d.%d.%d.%d]", __DATE__, __TIME__,
                static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
  ob_log::Print(ob_log::INFO_LEVEL, "** [WINDOWS_VERSION: %s]", GetOSVersion().c_str());
}

void LogSrvcException(const std::exception& error, const std::string& where) {
  const CObError* ob = AsObError(error);
  // Any exception that is not a CObError gives a null pointer here and is logged by its what()
  // text alone.
  const std::string text = ob ? ob->What() + ob->Where() : std::string(error.what());
  if (where.empty()) {
    ob_log::Print(ob_log::ERROR_LEVEL, "** 0x%x %s", static_cast<unsigned>(GetExceptionCode(error)), text.c_str());
  } else {
    ob_log::Print(ob_log::ERROR_LEVEL, "** [%s] 0x%x %s", where.c_str(),
                  static_cast<unsigned>(GetExceptionCode(error)), text.c_str());
  }
}

}  // namespace ob
