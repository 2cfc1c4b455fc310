// The general page (dialog 1271): the console's own version, short (major.minor,
// control 1236) and full (four numbers, control 1248), under the label of UI
// string 9139 (control 1247). Loaded by its loader like every page, so the host
// shows it once the loader has posted.
#pragma once

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"

namespace console {

// The message one page sends another through the page message bus.
struct ConsoleMessage {
  int type = 0;
  std::wstring text;
};

// How a page shows an error it caught (the console's generic error box by
// default: a message box over the page).
using PageErrorReporter = std::function<void(HWND page, const std::exception& error)>;
void SetPageErrorReporter(PageErrorReporter reporter);
void ReportPageError(HWND page, const std::exception& error);

// The file version of a module file: "a.b" and "a.b.c.d"; both empty when the
// file has no version block.
void GetFileVersionTexts(const std::wstring& path, std::wstring& shortText, std::wstring& fullText);
// The same for the console's own executable.
void GetModuleVersion(std::wstring& shortText, std::wstring& fullText);

class CGeneralPageEx : public CConsolePageImpl<CGeneralPageEx> {
 public:
  static constexpr int IDD = 1271;
  explicit CGeneralPageEx(HINSTANCE resources = nullptr) : m_resources(resources) {}
  ~CGeneralPageEx() override = default;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  // Loader thread.
  void Load() { m_loaded = true; }
  // Type 0 (stale) is taken; any other type is shown as "Not implemented." and refused.
  bool Receive(const ConsoleMessage& message);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }

  BEGIN_MSG_MAP(CGeneralPageEx)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(CConsolePageImpl<CGeneralPageEx>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  void ShowVersion();

  HINSTANCE m_resources;
  std::atomic<bool> m_loaded{false};
  CDataLoader<CGeneralPageEx> m_loader;
};

}  // namespace console
