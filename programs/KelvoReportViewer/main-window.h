// frmMain: the viewer's main window. The header band with the vCenter settings
// button; the report list (four groups of report bars, loaded from the report
// database on a worker and built on the window thread; keys move a current
// element over captions and bars); and the report view (back and apply
// buttons, the filters of the shown report, the report viewer control, and the
// panel that tells a processing error). One report at a time is prepared,
// refreshed and shown through a CReportSession on the control's local report.
//
// Everything runs on the window thread; the list loader posts its result.
// The unattended run never makes this window (see startup.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KelvoReportViewer/msgbox-window.h"
#include "KelvoReportViewer/print-command.h"
#include "KelvoReportViewer/report-list.h"
#include "KelvoReportViewer/report-session.h"
#include "KelvoReportViewer/splash-window.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"

namespace reportengine {
class CReportViewer;
class CReportError;
}  // namespace reportengine

namespace rview {

enum VIEW_MODE : int { VM_DISCONNECTED = 0, VM_REPORTS_LIST = 1, VM_REPORT = 2 };
enum Direction : int { UP = -1, DOWN = 1 };

class frmMain {
 public:
  static constexpr int kClientWidth = 955, kClientHeight = 767;
  static constexpr int kMinWidth = 750, kMinHeight = 300;
  static constexpr int SCROLL_GAP = 15;
  static constexpr COLORREF clrHoverLinkColor = RGB(60, 158, 255);
  static constexpr COLORREF clrInactiveLinkColor = RGB(0, 111, 222);
  // Child window identifiers (tests find the windows by them).
  enum : int {
    kListView = 1401, kReportView, kFilterPanel, kBackButton, kApplyButton, kVcButton, kViewer, kErrorPanel,
  };
  static constexpr UINT WM_LIST_LOADED = WM_APP + 51;

  // splashClose: closes the start-up splash once the window is shown.
  explicit frmMain(std::function<void()> splashClose = nullptr);
  ~frmMain();
  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // Makes and shows the window and starts loading the list.
  HWND Create();
  // The message loop until the window closes: 0, or -1 when the list could not
  // be loaded.
  int Run();
  HWND Handle() const { return m_hwnd; }

  // Sees every key before the focused control: true when the key was used.
  bool ProcessCmdKey(const MSG& msg);

  void OnShowReport(const std::string& key, const std::string& name);
  void OnReportViewBack();
  void OnReportViewRefresh();
  void OnFiltersChanged();
  void ControlsState();
  void ResizeFormContent();

  // What tests look at.
  VIEW_MODE ViewMode() const { return m_ViewMode; }
  CReportList& List() { return m_list; }
  bool FiltersChanged() const { return m_bFiltersChahged; }
  const std::string& ApplyImage() const;
  std::optional<CReportList::Element> Highlighted() const { return m_highlight; }
  int ListScroll() const { return m_scrollY; }
  reportengine::CReportViewer* Viewer() const { return m_viewer; }
  // The viewer toolbar's print command (made with the window).
  CPrintCommand* PrintCommand() const { return m_print.get(); }
  CReportSession* Session() const { return m_session.get(); }
  HWND ErrorPanel() const { return m_errorPanel; }
  std::vector<HWND> FilterWindows() const { return m_filterWindows; }
  std::string Title() const;
  // The client rectangle (list view coordinates) of a caption or a bar.
  RECT ElementRect(const CReportList::Element& e) const;
  // Where message boxes go (tests record them; by default frmMessageBox).
  std::function<void(const std::string& caption, const std::string& text, const std::string& details, MsgIcon)>
      messageBox;
  // Rendering finished (complete or failed), for tests waiting on it.
  int renderings = 0;

 private:
  struct LoadState;
  static LRESULT CALLBACK MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleMain(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT HandleList(UINT msg, WPARAM wp, LPARAM lp);
  void PictureEvent(int id, UINT msg, WPARAM wp);

  std::string LoadResourceString(const std::string& name) const;
  void ShowMessageBox(const std::string& text, const std::string& exMessage, MsgIcon icon);
  void ShowWaitSplash();
  void HideWaitSplash();
  void SetPicture(HWND picture, const std::string& image);

  void StartLoad();
  void OnReportLoadCompleted();
  void PaintList(HDC dc);
  void PaintMain(HDC dc);
  std::optional<CReportList::Element> HitBar(POINT client) const;
  int HitGroupToggle(POINT client) const;
  int GroupTop(int group) const;
  int ColumnOneX() const { return 3 + 79; }
  int BarWidth() const;
  bool ListHasScrollBar() const;
  void UpdateScrollBar();
  void ScrollTo(int y);
  void ScrollReportList(Direction direction);
  void RefreshList();
  void HandleEnter(const CReportList::Element& e);
  void Highlight(const CReportList::Element& e);
  void ChangeGroupState(int group);
  void GoToReport(int group, int bar);

  bool ShowReport(const std::string& key, const std::string& name);
  void ResetReportView();
  void ArrangeReportView();
  void ShowProcessingError(const std::string& text);
  void OnRenderingBegin();
  void OnRenderingComplete();
  void OnReportError(const reportengine::CReportError& error);
  void LayoutViews();

  std::function<void()> m_splashClose;
  std::string m_culture;
  HWND m_hwnd = nullptr;
  HWND m_vcButton = nullptr, m_listView = nullptr, m_reportView = nullptr, m_filterPanel = nullptr;
  HWND m_backButton = nullptr, m_applyButton = nullptr, m_errorPanel = nullptr;
  reportengine::CReportViewer* m_viewer = nullptr;
  std::unique_ptr<CPrintCommand> m_print;
  std::vector<HWND> m_filterWindows;
  CFont m_captionFont, m_captionUnderline, m_nameFont, m_descriptionFont;
  CFont m_messageFont;

  VIEW_MODE m_ViewMode = VM_DISCONNECTED;
  POINT m_ReportsListScrollPosition{0, 0};
  bool m_ReportsScrollOk = true;
  bool m_bFiltersChahged = false;
  bool m_bReportInProgress = false;
  bool m_loaded = false;
  bool m_running = false;
  bool m_closePending = false;
  int m_exitCode = 0;

  CReportList m_list;
  std::shared_ptr<LoadState> m_load;
  int m_scrollY = 0;
  std::optional<CReportList::Element> m_highlight;
  std::optional<CReportList::Element> m_hover;
  int m_hoverCaption = -1;
  std::unique_ptr<frmSplash> m_render_wait;
  std::unique_ptr<CReportSession> m_session;
  std::string m_errorText;
  std::map<HWND, std::string> m_pictures;
};

// The interactive run: the main window until it closes (its exit code).
int RunMainWindow();

}  // namespace rview
