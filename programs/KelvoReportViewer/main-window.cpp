/*
 * Runs the viewer's main window: a scrolling list of reports in four collapsible groups, and a
 * report view with filters, buttons and the report itself. The static window procedures find the
 * frmMain object in the window's user data and hand messages to its members. A worker thread loads
 * the list and posts WM_LIST_LOADED; choosing a bar then goes through GoToReport, OnShowReport and
 * ShowReport, and the viewer's callbacks end the wait splash. m_ViewMode says which view takes the
 * keys. Opening and refreshing pump messages, so m_bReportInProgress holds off a refresh or a
 * close meanwhile.
 */
#include "KelvoReportViewer/main-window.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "KelvoReportViewer/artwork.h"
#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/db-manager.h"
#include "KelvoReportViewer/filter-windows.h"
#include "KelvoReportViewer/form-window.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/resources.h"
#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/metrics.h"
#include "reportengine/viewer/report-viewer.h"
#include "wizard-pages/off-window-thread.h"

namespace rview {

namespace {

constexpr const wchar_t* kMainClass = L"KelvoReportViewerMain";
constexpr const wchar_t* kListClass = L"KelvoReportViewerList";
constexpr const wchar_t* kPanelClass = L"KelvoReportViewerPanel";
constexpr const wchar_t* kPictureClass = L"KelvoReportViewerPicture";
constexpr const char* kWhere = "frmMain::frmMain";
// The views' place in the client area: below the header band (84) and the
// dotted line (13), above the lower line.
constexpr int kViewTop = 84 + 13;
// A client area 600 high leaves the views 600 - 97 - 16 = 487; LayoutViews and Create must use the
// same sum.
constexpr int kViewBottomGap = 16;
// The height ScrollReportList allows for a group caption when keys move the current element.
constexpr int kHeaderPanel = 42;

// Prefers the What() text of a CObError over the general what().
std::string ExceptionText(const std::exception& e) {
  if (const auto* ob = dynamic_cast<const CObError*>(&e)) return ob->What();
  return e.what();
}

// A negative height asks for the character height without the internal leading. The face name must
// stay shorter than lfFaceName; the zeroed structure supplies its end. The caller owns the
// returned font.
HFONT MakeFont(int height, int weight, bool underline, const wchar_t* face) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWeight = weight;
  lf.lfUnderline = underline ? 1 : 0;
  lf.lfCharSet = 204;
  const std::wstring f(face);
  std::copy(f.begin(), f.end(), lf.lfFaceName);
  return CreateFontIndirectW(&lf);
}

void FillColour(HDC dc, const RECT& r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Draws without a background, so a bar's gradient shows behind the letters. The old font is put
// back because a font still selected into a device context must not be deleted.
void Text(HDC dc, HFONT font, COLORREF colour, int x, int y, const std::string& text) {
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  const std::wstring w = FromUtf8(text);
  TextOutW(dc, x, y, w.c_str(), static_cast<int>(w.size()));
  SelectObject(dc, old);
}

SIZE TextSize(HDC dc, HFONT font, const std::string& text) {
  HGDIOBJ old = SelectObject(dc, font);
  const std::wstring w = FromUtf8(text);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
  SelectObject(dc, old);
  return size;
}

void DottedLine(HDC dc, int y, int width) {
  // Sets every second pixel: a width of 5 gets dots at 0, 2 and 4.
  for (int x = 0; x < width; x += 2) SetPixel(dc, x, y, RGB(160, 190, 225));
}

// Handles what is waiting in the queue and returns without blocking. Any handler of this window
// can run inside it, so callers set their state, such as m_bReportInProgress, with that in mind.
void PumpOnce() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // PeekMessageW has taken the quit message out of the queue; it is posted again so that the
      // loop in Run still ends with its exit code.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

// What the loading thread hands to the window. Both hold it through a shared pointer, so a worker
// that outlasts the window still writes to live memory. The lock guards all the other fields, and
// the results count only once done is true.
struct frmMain::LoadState {
  std::mutex lock;
  bool done = false;
  std::string error;
  std::map<std::string, std::string> groups;
  std::vector<ReportRow> rows;
};

frmMain::frmMain(std::function<void()> splashClose)
    : m_splashClose(std::move(splashClose)), m_culture(Configuration::Instance().GetLocale()) {
  Log::Write(Severity::INFO, "KelvoReportViewer is initializing.", kWhere);
  // Thrown before any font or window is made, so a bad locale setting stops the start with a clear
  // text.
  if (!IsCultureName(m_culture)) throw std::invalid_argument("'" + m_culture + "' is not a culture name");
  m_captionFont.Reset(MakeFont(-15, 400, false, L"Verdana"));
  m_captionUnderline.Reset(MakeFont(-15, 400, true, L"Verdana"));
  m_nameFont.Reset(MakeFont(-11, 700, false, L"Verdana"));
  m_descriptionFont.Reset(MakeFont(-11, 400, false, L"Verdana"));
  m_messageFont.Reset(MakeFont(-13, 400, false, L"Microsoft Sans Serif"));
  // One splash object serves every report; ShowWaitSplash and HideWaitSplash open and close it.
  m_render_wait = std::make_unique<frmSplash>();
  Log::Write(Severity::INFO, "KelvoReportViewer has been started.", kWhere);
}

frmMain::~frmMain() {
  // Its worker posts to the window: gone before the window.
  m_print.reset();
  // The session was given a pointer to the viewer's local report, so it goes while the viewer
  // still exists.
  m_session.reset();
  if (m_hwnd) {
    // With the user data cleared, MainProc leaves the messages of the destruction to the default
    // procedure, and HandleMain does not run on an object that is going away. If WM_DESTROY was
    // handled earlier, m_hwnd is null and this block is skipped.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
    DestroyWindow(m_hwnd);
  }
}

std::string frmMain::LoadResourceString(const std::string& name) const {
  // The namespace must be written out: the plain name would find this method, which takes one
  // argument.
  return rview::LoadResourceString("frmMain", name);
}

std::string frmMain::Title() const {
  const int length = GetWindowTextLengthW(m_hwnd);
  // One character more than the length, for the terminating null that GetWindowTextW writes; the
  // resize below cuts it off again.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(m_hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return ToUtf8(text);
}

// Makes the window and its children, wires the viewer's callbacks and starts the list load. The
// children come parent first, since the filter panel lies in the report view and the back and
// apply buttons lie in the filter panel.
HWND frmMain::Create() {
  RegisterFormClass(kMainClass, &frmMain::MainProc, IDC_ARROW);
  RegisterFormClass(kListClass, &frmMain::ListProc, IDC_ARROW);
  RegisterFormClass(kPanelClass, &frmMain::PanelProc, IDC_ARROW);
  RegisterFormClass(kPictureClass, &frmMain::PictureProc, IDC_HAND);
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  // The constants give the client size; the call widens it by the frame and title bar to the outer
  // size that CreateWindowExW wants.
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // Centred, but never left of or above the screen's corner when the window is larger than the
  // screen.
  const int x = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  const int y = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  // The last argument reaches WM_NCCREATE, where MainProc stores it. Until this call returns
  // m_hwnd is null, so messages sent during the creation get default handling.
  m_hwnd = CreateWindowExW(0, kMainClass, FromUtf8(LoadResourceString("$this.Text")).c_str(), style, x, y, width,
                           height, nullptr, nullptr, nullptr, this);
  if (!m_hwnd) throw std::runtime_error("The main window cannot be made");
  // The id travels in the menu argument, which for a child window is its control id; PictureProc
  // and PanelProc tell their windows apart by it.
  auto child = [&](HWND parent, const wchar_t* cls, int id, int cx, int cy, int cw, int ch, DWORD extra = 0) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_CLIPCHILDREN | extra, cx, cy, cw, ch, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, this);
  };
  const int viewHeight = kClientHeight - kViewTop - kViewBottomGap;
  m_vcButton = child(m_hwnd, kPictureClass, kVcButton, kClientWidth - 68, 10, 53, 65, WS_VISIBLE);
  SetPicture(m_vcButton, "picVcSettings.Image");
  m_listView = child(m_hwnd, kListClass, kListView, 0, kViewTop, kClientWidth, viewHeight, WS_VISIBLE | WS_VSCROLL);
  // Made without WS_VISIBLE, so the list is what shows first; ControlsState switches between the
  // two.
  m_reportView = child(m_hwnd, kPanelClass, kReportView, 0, kViewTop, kClientWidth, viewHeight);
  m_filterPanel = child(m_reportView, kPanelClass, kFilterPanel, 0, 0, kClientWidth, 82, WS_VISIBLE);
  m_backButton = child(m_filterPanel, kPictureClass, kBackButton, 0, 7, 68, 72, WS_VISIBLE);
  SetPicture(m_backButton, "picReportsList.Image");
  m_applyButton = child(m_filterPanel, kPictureClass, kApplyButton, 862, 7, 68, 72, WS_VISIBLE);
  SetPicture(m_applyButton, "picApply.Image");
  // A first place only: ArrangeReportView moves the viewer and the error panel when the window is
  // sized or a report's filters are placed.
  m_viewer = reportengine::CReportViewer::Create(m_reportView, 1, 85, kClientWidth - 1, viewHeight - 85, kViewer);
  m_viewer->SetShowRefreshButton(false);
  // Set before any report is rendered; these callbacks close the wait splash and swap the viewer
  // with the error panel.
  m_viewer->RenderingBegin = [this] { OnRenderingBegin(); };
  m_viewer->RenderingComplete = [this] { OnRenderingComplete(); };
  m_viewer->ReportError = [this](const reportengine::CReportError& e) { OnReportError(e); };
  m_print = std::make_unique<CPrintCommand>(m_hwnd, *m_viewer);
  m_print->failed = [this](const std::string& text, DWORD code) {
    // The text is the name of a resource, not the message itself. The system's message is added
    // only when there is an error code.
    ShowMessageBox(LoadResourceString(text), code == ERROR_SUCCESS ? std::string() : platform::SystemMessage(code), MsgIcon::ERR);
  };
  m_viewer->SetPrintCommand(FromUtf8(LoadResourceString("btnPrint.Text")), [this] { m_print->Start(FromUtf8(Title())); });
  m_errorPanel = child(m_reportView, kPanelClass, kErrorPanel, 1, 85, kClientWidth - 1, viewHeight - 85);
  ControlsState();
  ShowWindow(m_hwnd, SW_SHOW);
  UpdateWindow(m_hwnd);
  // First shown: the list loads under a wait cursor; the start-up splash goes.
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  StartLoad();
  // The start-up splash goes only now, with the main window already on the screen.
  if (m_splashClose) m_splashClose();
  SetForegroundWindow(m_hwnd);
  SetFocus(m_listView);
  return m_hwnd;
}

int frmMain::Run() {
  // From here WM_DESTROY posts the quit message; before the loop runs there would be nothing to
  // take it.
  m_running = true;
  MSG msg{};
  // WM_DESTROY sets m_hwnd to null, which also ends the loop. The comparison with 0 covers both
  // WM_QUIT (0) and an error (-1).
  while (IsWindow(m_hwnd) && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Shortcuts are looked at before the message reaches the focused child, so F5 works with the
    // focus in a filter as well.
    if ((msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) && ProcessCmdKey(msg)) continue;
    // In the report view Tab and Shift+Tab move between the filters as in a dialog.
    if (m_ViewMode == VM_REPORT && msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && m_hwnd &&
        IsDialogMessageW(m_hwnd, &msg)) {
      // IsDialogMessageW has already handled the key; dispatching it again would act on it twice.
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return m_exitCode;
}

// ---- the list load ---------------------------------------------------------

void frmMain::StartLoad() {
  m_load = std::make_shared<LoadState>();
  // The detached thread captures the shared state and the window handle by value and never the
  // frmMain object, so closing the window during the load leaves it nothing dangling.
  std::thread([state = m_load, hwnd = m_hwnd] {
    const char* where = "frmMain::LoadReportsListData";
    std::map<std::string, std::string> groups;
    std::vector<ReportRow> rows;
    std::string error;
    try {
      Log::Write(Severity::INFO, "KelvoReportViewer is loading reports list.", where);
      DbManager db(ConnectionString::FromSettings(), DB_CONFIG);
      groups = db.GetReportingGroups();
      Log::Write(Severity::DBG, "m_groups.count " + std::to_string(groups.size()), where);
      Log::Write(Severity::INFO, "Enumerating reports", where);
      rows = db.EnumReports();
      Log::Write(Severity::DBG, "m_reports.rows.count " + std::to_string(rows.size()), where);
    } catch (const std::exception& e) {
      error = ExceptionText(e);
      // An empty error text means success to OnReportLoadCompleted, so a failure without a text
      // gets one here.
      if (error.empty()) error = "error";
    }
    {
      std::lock_guard guard(state->lock);
      state->groups = std::move(groups);
      state->rows = std::move(rows);
      state->error = std::move(error);
      // Set under the same lock as the results and before the message is posted, so the window
      // sees either nothing or all of them.
      state->done = true;
    }
    PostMessageW(hwnd, WM_LIST_LOADED, 0, 0);
  }).detach();
}

// Runs on the window's thread when WM_LIST_LOADED arrives. The results are copied out under the
// lock, and the message box and the painting happen after it is released.
void frmMain::OnReportLoadCompleted() {
  std::string error;
  std::map<std::string, std::string> groups;
  std::vector<ReportRow> rows;
  {
    std::lock_guard guard(m_load->lock);
    if (!m_load->done) return;
    error = m_load->error;
    groups = m_load->groups;
    rows = m_load->rows;
  }
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  if (!error.empty()) {
    Log::Write(Severity::ERR, error, "frmMain::bwReportsListLoader_RunWorkerCompleted");
    ShowMessageBox(LoadResourceString("ERR_REPORT_LOAD_ERROR.Text"), error, MsgIcon::ERR);
    // Set before DestroyWindow, because WM_DESTROY passes m_exitCode to the quit message. A failed
    // load thus ends the program with -1.
    m_exitCode = -1;
    DestroyWindow(m_hwnd);
    return;
  }
  ControlsState();
  m_list.Load(groups, rows);
  m_loaded = true;
  // Arrow keys, Enter and clicks on the list act only in this mode, so they start to work once the
  // groups are filled.
  m_ViewMode = VM_REPORTS_LIST;
  ResizeFormContent();
  InvalidateRect(m_listView, nullptr, FALSE);
}

// ---- view modes, resizing, boxes ------------------------------------------

void frmMain::ControlsState() {
  // Any mode other than VM_REPORT shows the list.
  const bool list = m_ViewMode != VM_REPORT;
  ShowWindow(m_listView, list ? SW_SHOW : SW_HIDE);
  ShowWindow(m_reportView, list ? SW_HIDE : SW_SHOW);
  if (list) {
    SetFocus(m_listView);
    // False means that a saved position waits to be restored. It is restored once, so later calls
    // do not undo the user's scrolling.
    if (!m_ReportsScrollOk) {
      ScrollTo(std::abs(static_cast<int>(m_ReportsListScrollPosition.y)));
      m_ReportsScrollOk = true;
    }
  }
}

void frmMain::LayoutViews() {
  RECT client{};
  GetClientRect(m_hwnd, &client);
  // A minimised or very low window would give a negative height, which is held at 0.
  const int width = client.right, viewHeight = std::max(0, static_cast<int>(client.bottom) - kViewTop - kViewBottomGap);
  SetWindowPos(m_vcButton, nullptr, width - 68, 10, 53, 65, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(m_listView, nullptr, 0, kViewTop, width, viewHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(m_reportView, nullptr, 0, kViewTop, width, viewHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  // Only the panel's height is taken from here; ArrangeReportView then sets it from the filters.
  RECT panel{};
  GetWindowRect(m_filterPanel, &panel);
  SetWindowPos(m_filterPanel, nullptr, 0, 0, width, panel.bottom - panel.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ArrangeReportView();
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

void frmMain::ResizeFormContent() {
  UpdateScrollBar();
  InvalidateRect(m_listView, nullptr, FALSE);
}

void frmMain::ShowMessageBox(const std::string& text, const std::string& exMessage, MsgIcon icon) {
  // When the hook is set it receives the box's contents and no dialog runs.
  if (messageBox) {
    messageBox(Title(), text, exMessage, icon);
    return;
  }
  frmMessageBox box(Title(), text, exMessage, "", icon);
  box.ShowDialog(m_hwnd);
}

void frmMain::ShowWaitSplash() {
  // Closes a splash still open from an earlier rendering before it is shown again.
  m_render_wait->GetCloseNotifier()();
  m_render_wait->Run(m_hwnd);
  // The database work that follows blocks the thread: the splash and its text
  // are painted now.
  if (HWND splash = m_render_wait->Handle()) {
    RedrawWindow(splash, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
}

void frmMain::HideWaitSplash() { m_render_wait->GetCloseNotifier()(); }

void frmMain::SetPicture(HWND picture, const std::string& image) {
  auto& current = m_pictures[picture];
  // Mouse moves ask for the same picture again and again; without this test each of them would
  // repaint the button.
  if (current == image) return;
  current = image;
  InvalidateRect(picture, nullptr, TRUE);
}

const std::string& frmMain::ApplyImage() const {
  // The method returns a reference, so the empty answer needs an object that outlives the call.
  static const std::string none;
  const auto found = m_pictures.find(m_applyButton);
  return found == m_pictures.end() ? none : found->second;
}

// ---- the list: geometry and painting ---------------------------------------

int frmMain::GroupTop(int group) const {
  // The list has a margin of 3 above its first group. The result does not include scrolling, so
  // callers subtract m_scrollY: group 2 starts at 3 plus two headers and the body rows of groups 0
  // and 1.
  int top = 3;
  for (int g = 0; g < group; ++g) top += CReportList::HEADER_HEIGHT + m_list.Group(g).bodyRowHeight;
  return top;
}

int frmMain::BarWidth() const {
  RECT client{};
  GetClientRect(m_listView, &client);
  const int gap = ListHasScrollBar() ? SCROLL_GAP : 0;
  // The right margin is 3 as well, and the gap beside a scroll bar is taken off only while there
  // is one.
  return std::max(0, static_cast<int>(client.right) - 3 - ColumnOneX() - gap);
}

bool frmMain::ListHasScrollBar() const {
  // The style alone is not enough: the content must also be higher than the client area. The 6 is
  // the margin of 3 above and below the table, as in UpdateScrollBar.
  return (static_cast<DWORD>(GetWindowLongW(m_listView, GWL_STYLE)) & WS_VSCROLL) != 0 &&
         m_list.TableHeight() + 6 > [this] {
           RECT c{};
           GetClientRect(m_listView, &c);
           return static_cast<int>(c.bottom);
         }();
}

// Gives an element's place in the list's client area with scrolling taken into account; a negative
// bar index means the group's caption. Hit tests use it, and PaintList draws the bars at the same
// coordinates, so a change to one must be made in the other.
RECT frmMain::ElementRect(const CReportList::Element& e) const {
  const ReportGroup& g = m_list.Group(e.group);
  const int top = GroupTop(e.group) - m_scrollY;
  if (e.bar < 0) {
    const bool last = e.group == 3;
    HDC dc = GetDC(m_listView);
    const SIZE text = TextSize(dc, m_captionFont, g.caption);
    ReleaseDC(m_listView, dc);
    const int x = ColumnOneX() + 33, y = top + (last ? 9 : 8);
    // The text is drawn 1 pixel inside, so 2 extra pixels leave one free on each side. The height
    // is at least 25, even for a low font.
    return RECT{x, y, x + text.cx + 2, y + std::max<int>(25, text.cy)};
  }
  const ReportBar& bar = g.bars.at(static_cast<std::size_t>(e.bar));
  const int y = top + CReportList::HEADER_HEIGHT + bar.y;
  return RECT{ColumnOneX(), y, ColumnOneX() + BarWidth(), y + CReportList::DLG_HEIGHT};
}

void frmMain::PaintList(HDC dc) {
  RECT client{};
  GetClientRect(m_listView, &client);
  FillColour(dc, client, RGB(255, 255, 255));
  const int barWidth = BarWidth();
  for (int gi = 0; gi < 4; ++gi) {
    const ReportGroup& g = m_list.Group(gi);
    const int top = GroupTop(gi) - m_scrollY;
    const bool last = gi == 3;
    // Header row: the small picture while collapsed, the state mark, the caption.
    if (!g.expanded) DrawGroupPicture(dc, gi, 3, top, 48);
    DrawArt(dc, g.expanded ? "picGroupExpanded.Image" : "picGroupCollapsed.Image", ColumnOneX() + 9,
            top + (last ? 16 : 15));
    const RECT caption = ElementRect({gi, -1});
    // The keyboard highlight on a caption; the mouse shows itself on a caption only by underline
    // and colour.
    const bool highlighted = m_highlight && m_highlight->group == gi && m_highlight->bar < 0;
    if (highlighted) {
      FillColour(dc, caption, RGB(208, 228, 253));
      HBRUSH frame = CreateSolidBrush(RGB(0, 0, 0));
      FrameRect(dc, &caption, frame);
      DeleteObject(frame);
    }
    const bool hover = m_hoverCaption == gi;
    const SIZE text = TextSize(dc, m_captionFont, g.caption);
    Text(dc, hover ? m_captionUnderline : m_captionFont, hover ? clrHoverLinkColor : clrInactiveLinkColor,
         caption.left + 1, caption.top + (caption.bottom - caption.top - text.cy) / 2, g.caption);
    // Body row: the large picture (clipped to the row) and the bars.
    const int bodyTop = top + CReportList::HEADER_HEIGHT;
    const int bodyHeight = g.bodyRowHeight;
    {
      // The clipping to the picture cell must not last, or the bars drawn next would be cut off;
      // RestoreDC takes it away.
      const int saved = SaveDC(dc);
      IntersectClipRect(dc, 3, bodyTop, 3 + 79, bodyTop + bodyHeight);
      // The picture fills its cell (2 px inside), at most 75 square.
      const int size = std::min(75, bodyHeight - 4);
      // A body row 60 high gives a size of 56, and (75 - 56) / 2 = 9 centres it at x = 14. In a
      // row lower than 12 the picture would be under 8 pixels and is left out.
      if (size >= 8) DrawGroupPicture(dc, gi, 3 + 2 + (75 - size) / 2, bodyTop + 2, size);
      RestoreDC(dc, saved);
    }
    if (!g.expanded) continue;
    for (std::size_t b = 0; b < g.bars.size(); ++b) {
      const ReportBar& bar = g.bars[b];
      const int x = ColumnOneX(), y = bodyTop + bar.y;
      // Bars wholly above or below the client area are skipped.
      if (y > client.bottom || y + CReportList::DLG_HEIGHT < 0) continue;
      const CReportList::Element e{gi, static_cast<int>(b)};
      const bool mouse = m_hover && *m_hover == e;
      const bool kbd = m_highlight && *m_highlight == e;
      const bool active = mouse || kbd;
      // The mouse and the keyboard highlight can be on different bars at the same time. On the
      // same bar the mouse's darker shade wins.
      if (mouse || kbd) {
        // The background line stretched over the bar.
        TRIVERTEX v[2] = {{x, y, 0xF000, 0xF600, 0xFF00, 0},
                          {x + barWidth, y + CReportList::DLG_HEIGHT, static_cast<COLOR16>(mouse ? 0xD000 : 0xE400),
                           static_cast<COLOR16>(mouse ? 0xE400 : 0xEE00), 0xFD00, 0}};
        GRADIENT_RECT r{0, 1};
        // The two vertices are the upper left and lower right corners, and the colour runs from
        // top to bottom between them.
        GradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
      }
      // The rounded frame from (2, 2), width - 3 by height - 3, corners of 6.
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(active ? COLOR_HIGHLIGHT : COLOR_INACTIVECAPTION));
      HGDIOBJ oldPen = SelectObject(dc, pen);
      // The empty brush keeps RoundRect from filling the frame and covering the gradient.
      HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      RoundRect(dc, x + 2, y + 2, x + 2 + barWidth - 3, y + 2 + CReportList::DLG_HEIGHT - 3, 6, 6);
      // Brush and pen are put back before the pen is deleted, since a selected pen cannot be
      // freed.
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      DeleteObject(pen);
      Text(dc, m_nameFont, active ? RGB(0, 67, 133) : RGB(0, 0, 0), x + 33, y + 6, bar.name);
      Text(dc, m_descriptionFont, active ? RGB(0, 0, 0) : RGB(128, 128, 128), x + 33, y + 22, bar.description);
      DrawArt(dc, "picReportPointOver.Image", x + 15, y + 6);
    }
  }
}

void frmMain::PaintMain(HDC dc) {
  RECT client{};
  GetClientRect(m_hwnd, &client);
  FillColour(dc, client, RGB(255, 255, 255));
  DrawHeaderBand(dc, client.right);
  // At 96, the last row above the views, which start at 97. The second line lies within the gap of
  // 16 below them.
  DottedLine(dc, 84 + 12, client.right);
  DottedLine(dc, client.bottom - 13, client.right);
}

std::optional<CReportList::Element> frmMain::HitBar(POINT p) const {
  for (int gi = 0; gi < 4; ++gi) {
    const ReportGroup& g = m_list.Group(gi);
    // The bars of a collapsed group are not drawn and must not react to the mouse.
    if (!g.expanded) continue;
    for (std::size_t b = 0; b < g.bars.size(); ++b) {
      const RECT r = ElementRect({gi, static_cast<int>(b)});
      if (PtInRect(&r, p)) return CReportList::Element{gi, static_cast<int>(b)};
    }
  }
  return std::nullopt;
}

// A caption, a large picture or a small picture: the group they toggle, or -1.
int frmMain::HitGroupToggle(POINT p) const {
  for (int gi = 0; gi < 4; ++gi) {
    const ReportGroup& g = m_list.Group(gi);
    const int top = GroupTop(gi) - m_scrollY;
    const RECT caption = ElementRect({gi, -1});
    const RECT large{3, top + CReportList::HEADER_HEIGHT, 3 + 79, top + CReportList::HEADER_HEIGHT + g.bodyRowHeight};
    const RECT small{3, top, 3 + 48, top + 48};
    // The small picture counts only while the group is collapsed, because only then is it painted.
    if (PtInRect(&caption, p) || PtInRect(&large, p) || (!g.expanded && PtInRect(&small, p))) return gi;
  }
  return -1;
}

void frmMain::UpdateScrollBar() {
  RECT client{};
  GetClientRect(m_listView, &client);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  // nMax is inclusive, hence the -1. A table 994 high gives 1000 in all and nMax 999; with a
  // client height of 400 the page is 400 and the greatest position is 600.
  si.nMax = m_list.TableHeight() + 6 - 1;
  si.nPage = static_cast<UINT>(std::max<LONG>(0, client.bottom));
  const int maxPos = std::max(0, m_list.TableHeight() + 6 - static_cast<int>(client.bottom));
  // Collapsing a group or enlarging the window can leave the old position past the end, so it is
  // pulled back here.
  m_scrollY = std::clamp(m_scrollY, 0, maxPos);
  si.nPos = m_scrollY;
  SetScrollInfo(m_listView, SB_VERT, &si, TRUE);
}

void frmMain::ScrollTo(int y) {
  RECT client{};
  GetClientRect(m_listView, &client);
  const int maxPos = std::max(0, m_list.TableHeight() + 6 - static_cast<int>(client.bottom));
  // Callers may pass any offset: with a greatest position of 600, -20 becomes 0 and 5000 becomes
  // 600.
  m_scrollY = std::clamp(y, 0, maxPos);
  UpdateScrollBar();
  RefreshList();
}

void frmMain::RefreshList() { InvalidateRect(m_listView, nullptr, FALSE); }

// Brings the current element into view after a key move and does nothing when it is already fully
// visible. It reads m_list.CurrControl(), so the list must have moved to the new element first.
void frmMain::ScrollReportList(Direction direction) {
  const CReportList::Element e = m_list.CurrControl();
  const int step = e.bar >= 0 ? static_cast<int>(CReportList::DLG_HEIGHT * 1.3) : kHeaderPanel;
  RECT client{};
  GetClientRect(m_listView, &client);
  const int elementTop = 3 + m_list.ControlTopPosition() - m_scrollY;
  if (0 < elementTop && elementTop + step < client.bottom) return;
  int offset = m_list.ControlTopPosition();
  // Going down, the element ends up near the lower edge: at 900 in the table, with a step of 42
  // and a client height of 400, the offset is 542. Going up, the element's own top is the offset.
  if (direction == DOWN) offset += step - static_cast<int>(client.bottom);
  // Saved as well, because HandleEnter and the next activation of the window scroll to this
  // position.
  m_ReportsListScrollPosition.y = offset;
  ScrollTo(offset);
}

void frmMain::Highlight(const CReportList::Element& e) {
  m_highlight = e;
  RefreshList();
}

void frmMain::ChangeGroupState(int group) {
  m_list.ChangeGroupState(group);
  // Opening or closing a group changes the table's height, so the scroll range is renewed before
  // the repaint.
  UpdateScrollBar();
  RefreshList();
}

void frmMain::HandleEnter(const CReportList::Element& e) {
  ScrollTo(std::abs(static_cast<int>(m_ReportsListScrollPosition.y)));
  if (e.bar >= 0) {
    Highlight(e);
    GoToReport(e.group, e.bar);
  } else {
    ChangeGroupState(e.group);
  }
}

void frmMain::GoToReport(int group, int bar) {
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  // Lets waiting messages through before the long work starts.
  PumpOnce();
  // The bar becomes the current element and the only highlighted one.
  m_list.SelectReport(group, bar);
  Highlight({group, bar});
  const ReportBar& b = m_list.Group(group).bars.at(static_cast<std::size_t>(bar));
  // Copied, because OnShowReport pumps messages and should not depend on references into the list
  // meanwhile.
  const std::string key = b.key, name = b.name;
  OnShowReport(key, name);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

// ---- keys ------------------------------------------------------------------

bool frmMain::ProcessCmdKey(const MSG& msg) {
  // Keys meant for other top-level windows of this thread are left alone.
  if (!m_hwnd || (msg.hwnd != m_hwnd && !IsChild(m_hwnd, msg.hwnd))) return false;
  // GetKeyState gives a negative number while the key is held down.
  const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  const bool alt = msg.message == WM_SYSKEYDOWN || GetKeyState(VK_MENU) < 0;
  const int key = static_cast<int>(msg.wParam);
  if (m_ViewMode == VM_REPORTS_LIST && !ctrl && !alt) {
    if ((key == VK_DOWN && !shift) || (key == VK_TAB && !shift) || (key == VK_UP && !shift) ||
        (key == VK_TAB && shift)) {
      const bool down = key == VK_DOWN || (key == VK_TAB && !shift);
      // The move comes first: ScrollReportList works on the element that is current after it.
      const CReportList::Element e = down ? m_list.NextControl() : m_list.PrevControl();
      ScrollReportList(down ? DOWN : UP);
      Highlight(e);
      RefreshList();
      return true;
    }
    if (key == VK_RETURN && !shift) {
      const CReportList::Element e = m_list.CurrControl();
      Highlight(e);
      HandleEnter(e);
      return true;
    }
  }
  if (m_ViewMode == VM_REPORT) {
    if (key == VK_F5 && !shift && !ctrl && !alt) {
      OnReportViewRefresh();
      return true;
    }
    if (key == VK_LEFT && alt && !shift && !ctrl) {
      OnReportViewBack();
      return true;
    }
  }
  return false;
}

// ---- reports ---------------------------------------------------------------

void frmMain::OnReportViewBack() {
  SetWindowTextW(m_hwnd, FromUtf8(LoadResourceString("$this.Text")).c_str());
  // ControlsState chooses what to show by the mode, so the mode is set first. The session stays
  // until the next report replaces it.
  m_ViewMode = VM_REPORTS_LIST;
  ControlsState();
}

void frmMain::OnShowReport(const std::string& key, const std::string& name) {
  m_bFiltersChahged = false;
  // While this is set, change notices from new filters do not mark the apply button, a refresh is
  // refused, and closing the window is put off.
  m_bReportInProgress = true;
  SetPicture(m_applyButton, "picApply.Image");
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  PumpOnce();
  ShowWaitSplash();
  m_ViewMode = VM_REPORT;
  try {
    if (ShowReport(key, name)) {
      // On success the splash stays up until the viewer reports the end of the rendering. The
      // list's position is saved so that going back restores it.
      m_ReportsListScrollPosition = {0, m_scrollY};
      m_ReportsScrollOk = false;
    } else {
      m_ViewMode = VM_REPORTS_LIST;
      HideWaitSplash();
      SetWindowTextW(m_hwnd, FromUtf8(LoadResourceString("$this.Text")).c_str());
      ControlsState();
    }
  } catch (const std::exception& e) {
    // The splash goes before the box is shown; no rendering callback may come to close it after a
    // failure.
    HideWaitSplash();
    Log::Write(Severity::ERR, ExceptionText(e), "frmMain::OnShowReport");
    m_ViewMode = VM_REPORTS_LIST;
    // The title loses the report's name with the report (it kept it before).
    SetWindowTextW(m_hwnd, FromUtf8(LoadResourceString("$this.Text")).c_str());
    ControlsState();
    ShowMessageBox(LoadResourceString("ERR_FAILED_RENDER_REPORT.Text"), ExceptionText(e), MsgIcon::WARNING);
  }
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  m_bReportInProgress = false;
  // A close asked for meanwhile was only noted by WM_CLOSE; it is posted again now that the flag
  // is clear.
  if (m_closePending && m_hwnd) PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

void frmMain::ResetReportView() {
  // The windows wrap the old session's filters, so they go before ShowReport drops that session.
  for (HWND w : m_filterWindows) DestroyWindow(w);
  m_filterWindows.clear();
  m_viewer->Reset();
  m_viewer->Clear();
  // The old report's data must not be found by the next one, which uses the same local report.
  m_viewer->LocalReport().DataSources().Clear();
}

// Returns false when the session's Prepare does; exceptions go up to OnShowReport, which restores
// the list view in both cases.
bool frmMain::ShowReport(const std::string& key, const std::string& name) {
  SetWindowTextW(m_hwnd, FromUtf8(LoadResourceString("$this.Text") + " - " + name).c_str());
  Log::Write(Severity::INFO, "Preparing to show report key: '" + key + "', name: '" + name + "'.",
             "frmMain::ShowReport");
  ResetReportView();
  // Dropped first, so the old and the new session never hold the same local report at once.
  m_session.reset();
  m_session = std::make_unique<CReportSession>(ConnectionString::FromSettings(), m_culture, &m_viewer->LocalReport());
  m_viewer->LocalReport().SetDisplayName(name);
  RECT back{};
  GetWindowRect(m_backButton, &back);
  // The filters start to the right of the back button: its width of 68 plus 5 gives x = 73.
  m_session->filterStart = {static_cast<int>(back.right - back.left) + 5, 0};
  // Notifier, pump and worker hook are all set before Prepare, which readies the filters and may
  // already need them.
  m_session->notifier = [this] { OnFiltersChanged(); };
  m_session->pump = [] { PumpOnce(); };
  // The database's waits go to a worker; this thread goes on painting and
  // handling messages meanwhile.
  m_session->offWindow = [](const std::function<void()>& work) { ob_wzd::RunOffWindowThread(work); };
  if (!m_session->Prepare(key)) return false;
  for (const auto& [parameter, at] : m_session->Panel().m_Placed) {
    const auto filter = m_session->Panel().m_FilterParameters.at(parameter);
    // A filter for which no window comes back is skipped, so the list holds no null handles.
    if (HWND w = CFilterWindow::Create(m_filterPanel, filter, at, m_culture)) m_filterWindows.push_back(w);
  }
  ArrangeReportView();
  m_session->FetchDataSets();
  Log::Write(Severity::INFO, "Rendering report.", "frmMain::ShowReport");
  ControlsState();
  PumpOnce();
  // Comes after the data sets are fetched and the view is shown; its end arrives through the
  // rendering callbacks.
  m_viewer->RefreshReport();
  return true;
}

void frmMain::ArrangeReportView() {
  // A size message can arrive while Create is still making the children.
  if (!m_viewer) return;
  RECT view{};
  GetClientRect(m_reportView, &view);
  // The filter panel grows and shrinks with its content.
  int bottom = 7 + 72;
  // With the back button's foot at 79 the panel is at least 82 high. A filter window at y = 67 and
  // 30 high ends at 97, which makes it 100 and puts the viewer at 101.
  int right = 0;
  for (HWND w : m_filterWindows) {
    RECT r{};
    GetWindowRect(w, &r);
    POINT p{r.left, r.top};
    // Window rectangles are in screen coordinates; the panel's own are needed here.
    ScreenToClient(m_filterPanel, &p);
    bottom = std::max(bottom, static_cast<int>(p.y) + static_cast<int>(r.bottom - r.top));
    right = std::max(right, static_cast<int>(p.x) + static_cast<int>(r.right - r.left));
  }
  const int panelHeight = bottom + 3;
  SetWindowPos(m_filterPanel, nullptr, 0, 0, view.right, panelHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  const int viewerHeight = std::max(0, static_cast<int>(view.bottom) - panelHeight - 1);
  SetWindowPos(m_viewer->Window(), nullptr, 0, panelHeight + 1, view.right, viewerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(m_errorPanel, nullptr, 0, panelHeight + 1, view.right, viewerHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  // Beside the last filter; without filters beside the back button (never over it).
  RECT backRect{};
  GetWindowRect(m_backButton, &backRect);
  // Without filters the apply button stands at 68 + 10 = 78; with a filter ending at 738 it stands
  // at 748.
  right = std::max(right, static_cast<int>(backRect.right - backRect.left));
  SetWindowPos(m_applyButton, nullptr, right + 10, 7, 68, 72, SWP_NOZORDER | SWP_NOACTIVATE);
  Log::Write(Severity::INFO, "Rearranging controls", "frmMain::ArrangeReportView");
}

void frmMain::OnFiltersChanged() {
  // Notices sent while a report is being opened or refreshed are not the user's edits waiting to
  // be applied.
  if (m_bReportInProgress) return;
  m_bFiltersChahged = true;
  SetPicture(m_applyButton, "picApplyDirty.Image");
}

void frmMain::OnReportViewRefresh() {
  // Reached from F5 and from the apply button; without a session there is nothing to run again.
  if (m_bReportInProgress || !m_session) return;
  SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  PumpOnce();
  m_bReportInProgress = true;
  ShowWaitSplash();
  try {
    m_viewer->Reset();
    m_viewer->Clear();
    if (m_session->Refresh()) {
      m_viewer->RefreshReport();
    } else {
      // No rendering follows in this case, so no callback would close the splash.
      HideWaitSplash();
    }
  } catch (const std::exception& e) {
    HideWaitSplash();
    Log::Write(Severity::ERR, ExceptionText(e), "frmMain::OnReportViewRefresh");
    ShowMessageBox(LoadResourceString("ERR_FAILED_RENDER_REPORT_PARAM.Text"), ExceptionText(e), MsgIcon::WARNING);
  }
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  // The mark for changed filters goes after a failed refresh too.
  m_bFiltersChahged = false;
  SetPicture(m_applyButton, "picApply.Image");
  m_bReportInProgress = false;
  if (m_closePending && m_hwnd) PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
}

void frmMain::ShowProcessingError(const std::string& text) {
  // Stored because PanelProc draws the text at each repaint. The panel covers the viewer's place
  // until OnRenderingBegin swaps them back.
  m_errorText = text;
  ShowWindow(m_viewer->Window(), SW_HIDE);
  ShowWindow(m_errorPanel, SW_SHOW);
  InvalidateRect(m_errorPanel, nullptr, TRUE);
}

void frmMain::OnRenderingBegin() {
  ShowWindow(m_viewer->Window(), SW_SHOW);
  ShowWindow(m_errorPanel, SW_HIDE);
}

void frmMain::OnRenderingComplete() {
  HideWaitSplash();
  // Counts finished renderings; failed ones are counted in OnReportError.
  ++renderings;
}

void frmMain::OnReportError(const reportengine::CReportError& error) {
  HideWaitSplash();
  ++renderings;
  Log::Write(Severity::ERR, error.what(), "frmMain::rvReport_ReportError");
  // A missing parameter value is shown inside the report view, where the filters stay at hand;
  // other errors get a box.
  if (error.HResult() == reportengine::CReportError::kMissingParameterValue) {
    ShowProcessingError(LoadResourceString("ERR_PAR_MISSING_VALUE.Text"));
  } else {
    ShowMessageBox(LoadResourceString("ERR_FAILED_RENDER_REPORT.Text"), error.what(), MsgIcon::WARNING);
  }
}

// ---- window procedures -----------------------------------------------------

void frmMain::PictureEvent(int id, UINT msg, WPARAM wp) {
  HWND picture = id == kVcButton ? m_vcButton : id == kBackButton ? m_backButton : m_applyButton;
  // Other mouse buttons change the picture too, but only the release of the left one starts the
  // action.
  const bool left = msg == WM_LBUTTONUP;
  if (id == kVcButton) {
    if (msg == WM_MOUSEMOVE) SetPicture(picture, "picVcSettingsOver.Image");
    if (msg == WM_MOUSELEAVE) SetPicture(picture, "picVcSettings.Image");
    if (left) {
      try {
        VcCredsProvider provider;
        provider.Ask();
      } catch (const std::exception& e) {
        // The last argument asks for a message box, which goes through the sink set in
        // RunMainWindow.
        Log::Write(Severity::ERR, ExceptionText(e), "frmMain::picVcSettings_Click", true);
      }
    }
    return;
  }
  if (id == kBackButton) {
    if (msg == WM_MOUSEMOVE) SetPicture(picture, "picReportsListOver.Image");
    if (msg == WM_MOUSELEAVE) SetPicture(picture, "picReportsList.Image");
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) {
      SetPicture(picture, "picReportsListClick.Image");
    }
    if (msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP) {
      SetPicture(picture, "picReportsListOver.Image");
    }
    if (left) OnReportViewBack();
    return;
  }
  (void)wp;
  // The apply button.
  if (msg == WM_MOUSEMOVE) SetPicture(picture, m_bFiltersChahged ? "picApplyDirtyOver.Image" : "picApplyOver.Image");
  if (msg == WM_MOUSELEAVE) SetPicture(picture, m_bFiltersChahged ? "picApplyDirty.Image" : "picApply.Image");
  if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) SetPicture(picture, "picApplyClick.Image");
  if (msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP) SetPicture(picture, "picApplyOver.Image");
  // Comes last, so the refresh's own choice of picture is the one that stays.
  if (left) OnReportViewRefresh();
}

LRESULT CALLBACK frmMain::PictureProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  // Null for messages sent before WM_NCCREATE, which get default handling.
  auto* self = reinterpret_cast<frmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  const int id = GetDlgCtrlID(hwnd);
  switch (msg) {
    case WM_ERASEBKGND:
      // Painting fills the whole client area, so erasing first would only flicker.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT client{};
      GetClientRect(hwnd, &client);
      FillColour(dc, client, id == kVcButton ? RGB(0, 90, 180) : RGB(255, 255, 255));
      if (id == kVcButton) {
        // The header band's colour at that height, so the picture sits on it.
        TRIVERTEX v[2] = {{0, -10, 0x0000, 0x4300, 0x8500, 0}, {client.right, 74, 0x0000, 0x6F00, 0xDE00, 0}};
        GRADIENT_RECT r{0, 1};
        // The button lies 10 below the top of a band 84 high, so the band runs from -10 to 74 in
        // its own coordinates.
        GradientFill(dc, v, 2, &r, 1, GRADIENT_FILL_RECT_V);
      }
      DrawArt(dc, self->m_pictures[hwnd], 0, 0);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE: {
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
      // One request brings one WM_MOUSELEAVE, so it is made again at each move.
      TrackMouseEvent(&track);
      self->PictureEvent(id, msg, wp);
      return 0;
    }
    case WM_MOUSELEAVE:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
      self->PictureEvent(id, msg, wp);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK frmMain::PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  auto* self = reinterpret_cast<frmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Three windows share this class, and only the error panel draws itself; the others show the
  // class's white background.
  if (self && msg == WM_PAINT && GetDlgCtrlID(hwnd) == kErrorPanel) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client{};
    GetClientRect(hwnd, &client);
    FillColour(dc, client, RGB(255, 255, 255));
    // The group box from (3, 28) with the picture and the message.
    RECT box{3, 28, client.right - 3, client.bottom - 3};
    HBRUSH frame = CreateSolidBrush(RGB(200, 200, 200));
    FrameRect(dc, &box, frame);
    DeleteObject(frame);
    DrawArt(dc, "picMessagePicture.Image", 19, 52);
    RECT text{100, 60, client.right - 20, client.bottom - 20};
    HGDIOBJ old = SelectObject(dc, self->m_messageFont);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    const std::wstring w = FromUtf8(self->m_errorText);
    // DT_NOPREFIX keeps an ampersand in the message from turning into an underline.
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &text, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, old);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT CALLBACK frmMain::ListProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  auto* self = reinterpret_cast<frmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // m_listView is null until CreateWindowExW returns, and HandleList relies on it.
  if (!self || !self->m_listView) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->HandleList(msg, wp, lp);
}

LRESULT frmMain::HandleList(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_listView, &ps);
      RECT client{};
      GetClientRect(m_listView, &client);
      // Double-buffered: drawn off screen, then copied.
      HDC memory = CreateCompatibleDC(dc);
      HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom));
      HGDIOBJ old = SelectObject(memory, bitmap);
      PaintList(memory);
      BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
      // The bitmap must be out of the memory context before it can be deleted.
      SelectObject(memory, old);
      DeleteObject(bitmap);
      DeleteDC(memory);
      EndPaint(m_listView, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintList(reinterpret_cast<HDC>(wp));
      return 0;
    case WM_SIZE:
      ResizeFormContent();
      return 0;
    case WM_VSCROLL: {
      SCROLLINFO si{};
      si.cbSize = sizeof si;
      si.fMask = SIF_ALL;
      GetScrollInfo(m_listView, SB_VERT, &si);
      int y = m_scrollY;
      switch (LOWORD(wp)) {
        case SB_LINEUP: y -= 20; break;
        case SB_LINEDOWN: y += 20; break;
        case SB_PAGEUP: y -= static_cast<int>(si.nPage); break;
        case SB_PAGEDOWN: y += static_cast<int>(si.nPage); break;
        case SB_THUMBTRACK:
        // The position in wp has only 16 bits; nTrackPos holds the full one for a long list.
        case SB_THUMBPOSITION: y = si.nTrackPos; break;
        case SB_TOP: y = 0; break;
        // Past the last valid position, but ScrollTo limits it.
        case SB_BOTTOM: y = si.nMax; break;
        default: break;
      }
      ScrollTo(y);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // One wheel notch is 120 and scrolls by 42 pixels; turning towards the user gives negative
      // values, so -240 scrolls down by 84.
      ScrollTo(m_scrollY - static_cast<short>(HIWORD(wp)) / 120 * 42);
      return 0;
    case WM_MOUSEMOVE: {
      // The halves are signed, as coordinates can be negative on a captured or edge move.
      const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, m_listView, 0};
      TrackMouseEvent(&track);
      auto hover = HitBar(p);
      int caption = -1;
      for (int gi = 0; gi < 4 && !hover; ++gi) {
        const RECT r = ElementRect({gi, -1});
        if (PtInRect(&r, p)) caption = gi;
      }
      // Repaints only when the mouse has gone to another element, not at every move.
      if (hover != m_hover || caption != m_hoverCaption) {
        m_hover = hover;
        m_hoverCaption = caption;
        RefreshList();
      }
      const bool hand = hover || HitGroupToggle(p) >= 0;
      SetCursor(LoadCursorW(nullptr, hand ? IDC_HAND : IDC_ARROW));
      return 0;
    }
    case WM_MOUSELEAVE:
      if (m_hover || m_hoverCaption >= 0) {
        m_hover.reset();
        m_hoverCaption = -1;
        RefreshList();
      }
      return 0;
    case WM_LBUTTONUP: {
      // Clicks can also arrive through PumpOnce while a report is being opened; those are dropped.
      if (m_ViewMode != VM_REPORTS_LIST || m_bReportInProgress) return 0;
      const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (const auto bar = HitBar(p)) {
        GoToReport(bar->group, bar->bar);
        return 0;
      }
      const int group = HitGroupToggle(p);
      if (group >= 0) ChangeGroupState(group);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(m_listView);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_listView, msg, wp, lp);
}

LRESULT CALLBACK frmMain::MainProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  auto* self = reinterpret_cast<frmMain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // m_hwnd is null before the creation returns and again after WM_DESTROY, and HandleMain uses it
  // throughout.
  if (!self || !self->m_hwnd) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->HandleMain(msg, wp, lp);
}

LRESULT frmMain::HandleMain(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hwnd, &ps);
      PaintMain(dc);
      EndPaint(m_hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintMain(reinterpret_cast<HDC>(wp));
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      // The least client size, widened by the frame, since the system wants the outer size.
      RECT frame{0, 0, kMinWidth, kMinHeight};
      AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
      info->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case WM_SIZE:
      if (m_listView) LayoutViews();
      return 0;
    case WM_ACTIVATE:
      if (m_ViewMode == VM_REPORTS_LIST) {
        if (LOWORD(wp) == WA_INACTIVE) {
          // The position is saved when the window loses activation and restored when it comes
          // back.
          m_ReportsListScrollPosition = {0, m_scrollY};
          m_ReportsScrollOk = false;
        } else if (!m_ReportsScrollOk) {
          ScrollTo(std::abs(static_cast<int>(m_ReportsListScrollPosition.y)));
          m_ReportsScrollOk = true;
        }
      }
      // Goes on to the default procedure, which gives the keyboard focus on activation.
      break;
    case WM_LIST_LOADED:
      OnReportLoadCompleted();
      return 0;
    case CPrintCommand::kQueuesListed:
    case CPrintCommand::kJobSent:
      if (m_print) m_print->OnMessage(msg);
      return 0;
    case WM_CLOSE:
      // A report being opened or refreshed pumps messages at a few points; the
      // window closes once that is over, never under it.
      if (m_bReportInProgress) {
        m_closePending = true;
        return 0;
      }
      break;
    case WM_DESTROY:
      Log::Write(Severity::INFO, "KelvoReportViewer has been closed.", kWhere);
      // The parent gets this message before its children are destroyed, so the session goes while
      // the viewer's window still exists.
      m_session.reset();
      // Keeps the destructor from destroying the window a second time and lets the loop in Run
      // end.
      m_hwnd = nullptr;
      if (m_running) PostQuitMessage(m_exitCode);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(m_hwnd, msg, wp, lp);
}

int RunMainWindow() {
  // From here on a log line may ask for a box (the vCenter dialog's failure).
  Log::Instance().SetMessageBoxSink([](const std::string& text, const std::string& caption, Severity severity) {
    MessageBoxW(GetActiveWindow(), FromUtf8(text).c_str(), FromUtf8(caption).c_str(),
                MB_OK | (severity == Severity::ERR ? MB_ICONERROR : MB_ICONWARNING));
  });
  // Declared before the window, which holds its close notifier, and therefore destroyed after it.
  frmSplash splash;
  splash.Run();
  frmMain window(splash.GetCloseNotifier());
  window.Create();
  return window.Run();
}

}  // namespace rview
