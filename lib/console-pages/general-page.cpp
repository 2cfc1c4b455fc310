/*
 * Shows the running executable's version on the page and gives pages one process-wide way to
 * report caught errors. WM_INITDIALOG starts the loader and then fills the version labels
 * directly, without waiting for the load; WM_DESTROY stops the loader. The reporter is shared
 * under a lock, and a message box stands in while none is set.
 */
#include "console-pages/general-page.h"

#include <mutex>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "controls/wizard.h"
#include "platform/base/errors.h"
#include "platform/module/module.h"
#include "platform/resource/version.h"

namespace console {

namespace {

std::mutex g_reporterLock;
PageErrorReporter g_reporter;

}  // namespace

void SetPageErrorReporter(PageErrorReporter reporter) {
  std::lock_guard<std::mutex> guard(g_reporterLock);
  g_reporter = std::move(reporter);
}

void ReportPageError(HWND page, const std::exception& error) {
  PageErrorReporter reporter;
  {
    // Copied under the lock but called after its release, so a reporter that pumps messages or
    // sets another reporter cannot deadlock here.
    std::lock_guard<std::mutex> guard(g_reporterLock);
    reporter = g_reporter;
  }
  if (reporter) return reporter(page, error);
  const std::wstring text = FromUtf8(ob::GetExceptionText(error));
  MessageBoxW(page, text.c_str(), ob_ctl::LoadAppTitle().c_str(), MB_ICONERROR);
}

void GetFileVersionTexts(const std::wstring& path, std::wstring& shortText, std::wstring& fullText) {
  shortText.clear();
  fullText.clear();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&info), &length) || !info) return;
  const auto hi = [](DWORD v) { return std::to_wstring(v >> 16); };
  const auto lo = [](DWORD v) { return std::to_wstring(v & 0xFFFF); };
  shortText = hi(info->dwFileVersionMS) + L"." + lo(info->dwFileVersionMS);
  fullText = shortText + L"." + hi(info->dwFileVersionLS) + L"." + lo(info->dwFileVersionLS);
}

void GetModuleVersion(std::wstring& shortText, std::wstring& fullText) {
  wchar_t path[260] = {};
  GetModuleFileNameW(nullptr, path, 260);
  GetFileVersionTexts(path, shortText, fullText);
}

bool CGeneralPageEx::Receive(const ConsoleMessage& message) {
  if (message.type == 0) return true;
  try {
    // Thrown and caught on the spot so that the refusal reaches the reporter as an exception.
    ob::ThrowError(E_FAIL, "Not implemented.", OB_WHERE);
  } catch (const std::exception& e) {
    ReportPageError(m_hWnd, e);
  }
  return false;
}

LRESULT CGeneralPageEx::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  m_loader.Start(this);
  ShowVersion();
  return TRUE;
}

LRESULT CGeneralPageEx::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_loader.Stop();
  // Left unhandled so that WM_DESTROY goes on to the chained base map.
  handled = FALSE;
  return 0;
}

void CGeneralPageEx::ShowVersion() {
  // Blanked first: if reading the version throws, all three labels stay empty.
  for (int id : {1247, 1236, 1248}) SetDlgItemTextW(m_hWnd, id, L"");
  try {
    std::wstring shortText, fullText;
    GetModuleVersion(shortText, fullText);
    SetDlgItemTextW(m_hWnd, 1247, LoadUiText(m_resources, 9139).c_str());
    SetDlgItemTextW(m_hWnd, 1236, shortText.c_str());
    SetDlgItemTextW(m_hWnd, 1248, fullText.c_str());
  } catch (const std::exception&) {
  }
}

}  // namespace console
