/*
 * Shows a rendered report in a child window with a toolbar, page by page, with zoom, search and
 * export. RefreshReport copies the report and processes the copy on a worker thread; the worker
 * leaves its outcome in a shared CJob and posts a message, and Handle takes it over on the window
 * thread and repaints. A generation number in the job tells a current outcome from one that Clear
 * has dropped. Page, zoom and scroll position belong to the window thread; after a change the
 * toolbar, the scroll bars and the picture are brought up to date.
 */
#include "reportengine/viewer/report-viewer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/replace-file.h"
#include "platform/base/utf8.h"
#include "platform/resource/resource.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/shell/commdlg.h"
#include "reportengine/render.h"
#include "reportengine/text.h"

namespace reportengine {

namespace {

constexpr UINT kProcessedMessage = WM_APP + 0x51;
constexpr const wchar_t* kClassName = L"ReportViewer";

// The toolbar's texts: strings of the program's module (report-viewer.rc, which
// every program showing the view adds), in the process's UI language.
constexpr UINT kTextFind = 36201, kTextFindNext = 36202, kTextRefresh = 36203, kTextPageOf = 36204;

// With a buffer size of 0, LoadStringW stores a pointer to the resource itself, which need not end
// in a zero; hence the length. A string that is not found gives an empty text.
std::wstring ToolbarText(UINT id) {
  const wchar_t* text = nullptr;
  const int length = LoadStringW(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
  return length > 0 && text != nullptr ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

std::wstring Wide(const std::string& s) { return platform::WideFromUtf8(s); }

std::string Narrow(const std::wstring& w) { return platform::Utf8FromWide(w, platform::LoneSurrogate::kKeep); }

// Lower case for the find: ASCII and Cyrillic, what the reports hold.
std::wstring Fold(std::wstring s) {
  // The offsets follow Unicode's layout: U+0410 becomes U+0430, U+0401 becomes U+0451. One
  // character stays one character.
  for (wchar_t& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
    else if (c >= 0x410 && c <= 0x42F) c = static_cast<wchar_t>(c + 0x20);
    else if (c >= 0x400 && c <= 0x40F) c = static_cast<wchar_t>(c + 0x50);
  }
  return s;
}

// What the worker hands back.
struct CJob {
  // Guards the three fields below, which the window thread and the worker share.
  std::mutex lock;
  // Raised by each RefreshReport that starts a worker and by each Clear; an outcome with an older
  // number is dropped.
  unsigned generation = 0;
  std::shared_ptr<const CRenderedReport> result;
  std::optional<CReportError> error;
};

}  // namespace

struct CReportViewer::Impl {
  std::thread worker;
  std::shared_ptr<CJob> job = std::make_shared<CJob>();
  unsigned generation = 0;
  // `processing` lasts from the start of a worker until its message is handled or Clear is called;
  // `pending` remembers a refresh asked for in that time.
  bool processing = false, pending = false;
  std::shared_ptr<const CRenderedReport> rendered;
  CTextEngine text;
  std::map<std::pair<int, int>, CPixels> cache;  // (page, zoom)
  std::wstring findText;
  // Counted from 0, with -1 for no match, while m_page counts from 1.
  int foundPage = -1;
  std::size_t foundBox = 0;
  std::map<int, HWND> tools;
  std::function<void()> print;

  // Waits until the worker has ended; does nothing when there is none. The caller must not hold
  // the job's lock, which the worker needs to finish.
  void Join() {
    if (worker.joinable()) worker.join();
  }
};

CReportViewer::CReportViewer(HWND hwnd) : m_hwnd(hwnd), m_impl(std::make_unique<Impl>()) {}

// A std::thread destroyed while joinable ends the program, so the window waits for a report still
// being processed.
CReportViewer::~CReportViewer() { m_impl->Join(); }

CReportViewer* CReportViewer::Create(HWND parent, int x, int y, int width, int height, int id) {
  static const bool registered = [] {
    RegisterStandardControls();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CReportViewer::WndProc;
    wc.lpszClassName = kClassName;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  HWND hwnd = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP, x, y, width,
                              height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  return hwnd ? FromWindow(hwnd) : nullptr;
}

CReportViewer* CReportViewer::FromWindow(HWND hwnd) { return reinterpret_cast<CReportViewer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

LRESULT CALLBACK CReportViewer::WndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The object is made in the first stage of the window's creation and hangs on its user data;
  // messages before that go to the default procedure.
  if (message == WM_NCCREATE) {
    auto* self = new CReportViewer(hwnd);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  CReportViewer* self = FromWindow(hwnd);
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  // The last message a window gets. The pointer is cleared before the object goes, so FromWindow
  // gives null from then on.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    delete self;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->Handle(message, wParam, lParam);
}

LRESULT CReportViewer::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      struct CTool {
        int id;
        const wchar_t* text;
        const wchar_t* cls;
        int width;
        DWORD style;
      };
      const CTool tools[] = {
          {kFirst, L"|<", L"Button", 26, BS_PUSHBUTTON}, {kPrevious, L"<", L"Button", 26, BS_PUSHBUTTON},
          {kPageLabel, L"", L"Static", 70, SS_CENTER},    {kNext, L">", L"Button", 26, BS_PUSHBUTTON},
          {kLast, L">|", L"Button", 26, BS_PUSHBUTTON},   {kZoomOut, L"-", L"Button", 24, BS_PUSHBUTTON},
          {kZoomLabel, L"100%", L"Static", 44, SS_CENTER}, {kZoomIn, L"+", L"Button", 24, BS_PUSHBUTTON},
          {kFindText, L"", L"Edit", 110, WS_BORDER | ES_AUTOHSCROLL}, {kFind, nullptr, L"Button", 40, BS_PUSHBUTTON},
          {kFindNext, nullptr, L"Button", 40, BS_PUSHBUTTON}, {kExportPdf, L"PDF", L"Button", 40, BS_PUSHBUTTON},
          {kExportExcel, L"Excel", L"Button", 44, BS_PUSHBUTTON}, {kRefresh, nullptr, L"Button", 56, BS_PUSHBUTTON},
      };
      // Must outlive the loop, which takes pointers into these strings. Each tool with a null text
      // above needs an entry here, or at() throws.
      const std::map<int, std::wstring> texts = {
          {kFind, ToolbarText(kTextFind)}, {kFindNext, ToolbarText(kTextFindNext)}, {kRefresh, ToolbarText(kTextRefresh)}};
      int x = 4;
      for (const CTool& t : tools) {
        const wchar_t* text = t.text ? t.text : texts.at(t.id).c_str();
        m_impl->tools[t.id] = CreateWindowExW(0, t.cls, text, WS_CHILD | WS_VISIBLE | t.style, x, 3, t.width, kToolbarHeight - 6, m_hwnd,
                                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(t.id)), nullptr, nullptr);
        x += t.width + 3;
      }
      // The host's print button, hidden until the host gives its command.
      m_impl->tools[kPrint] = CreateWindowExW(0, L"Button", L"", WS_CHILD | BS_PUSHBUTTON, x, 3, 56, kToolbarHeight - 6,
                                              m_hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPrint)), nullptr,
                                              nullptr);
      UpdateToolbar();
      return 0;
    }
    case WM_SIZE:
      UpdateScrollBars();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(m_hwnd, &ps);
      PaintClient(dc);
      EndPaint(m_hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintClient(reinterpret_cast<HDC>(wParam));
      return 0;
    // Claims the background as erased: PaintClient covers the whole client area, and erasing first
    // would flicker.
    case WM_ERASEBKGND:
      return 1;
    case WM_COMMAND: {
      int id = LOWORD(static_cast<DWORD>(wParam));
      switch (id) {
        case kFirst: SetCurrentPage(1); break;
        case kPrevious: SetCurrentPage(m_page - 1); break;
        case kNext: SetCurrentPage(m_page + 1); break;
        case kLast: SetCurrentPage(TotalPages()); break;
        case kZoomOut:
        case kZoomIn: {
          static const int steps[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};
          int next = m_zoom;
          // From a zoom of 110, "in" goes to 125, the first larger step, and "out" to 100, the
          // last smaller one. Past either end the zoom stays.
          if (id == kZoomIn) {
            for (int z : steps)
              if (z > m_zoom) { next = z; break; }
          } else {
            for (int z : steps)
              if (z < m_zoom) next = z;
          }
          SetZoomPercent(next);
          break;
        }
        case kFind:
        case kFindNext: {
          HWND edit = m_impl->tools[kFindText];
          std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
          text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
          if (id == kFind || Fold(text) != m_impl->findText) Find(Narrow(text));
          else FindNext();
          break;
        }
        case kExportPdf: ExportWithDialog("PDF"); break;
        case kExportExcel: ExportWithDialog("EXCEL"); break;
        case kRefresh: RefreshReport(); break;
        case kPrint:
          if (m_impl->print && TotalPages() > 0) {
            const auto print = m_impl->print;  // the command may replace itself
            print();
          }
          break;
        default: break;
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_NEXT) SetCurrentPage(m_page + 1);
      else if (wParam == VK_PRIOR) SetCurrentPage(m_page - 1);
      else if (wParam == VK_HOME) SetCurrentPage(1);
      else if (wParam == VK_END) SetCurrentPage(TotalPages());
      else if (wParam == VK_DOWN) Scroll(SB_VERT, SB_LINEDOWN, 0);
      else if (wParam == VK_UP) Scroll(SB_VERT, SB_LINEUP, 0);
      return 0;
    case WM_VSCROLL:
    case WM_HSCROLL:
      Scroll(message == WM_VSCROLL ? SB_VERT : SB_HORZ, LOWORD(static_cast<DWORD>(wParam)), static_cast<short>(HIWORD(static_cast<DWORD>(wParam))));
      return 0;
    case WM_MOUSEWHEEL: {
      int delta = static_cast<short>(HIWORD(static_cast<DWORD>(wParam)));
      for (int i = 0; i < 3; ++i) Scroll(SB_VERT, delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      return 0;
    }
    case WM_LBUTTONDOWN:
      SetFocus(m_hwnd);
      return 0;
    // Takes over the worker's outcome. A failure leaves the report shown before in place; a
    // success replaces it and goes back to the first page.
    case kProcessedMessage: {
      std::shared_ptr<CJob> job = m_impl->job;
      std::shared_ptr<const CRenderedReport> result;
      std::optional<CReportError> error;
      {
        std::lock_guard lock(job->lock);
        if (job->generation != static_cast<unsigned>(wParam)) return 0;  // a processing that was cleared since
        result = std::move(job->result);
        error = std::move(job->error);
      }
      m_impl->Join();
      m_impl->processing = false;
      if (error) {
        if (ReportError) ReportError(*error);
      } else {
        m_impl->rendered = std::move(result);
        m_impl->cache.clear();
        m_impl->foundPage = -1;
        m_page = m_impl->rendered->pages.empty() ? 0 : 1;
        m_scrollX = m_scrollY = 0;
        UpdateToolbar();
        UpdateScrollBars();
        InvalidateRect(m_hwnd, nullptr, FALSE);
        if (RenderingComplete) RenderingComplete();
      }
      // However many refreshes were asked for meanwhile, one run with the report as it is now
      // serves them all.
      if (m_impl->pending) {
        m_impl->pending = false;
        RefreshReport();
      }
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void CReportViewer::Reset() {
  Clear();
  m_report.Reset();
}

// Drops the shown report and a running processing. The number is raised first and the lock
// released before Join, since the worker takes that lock to find out that it is out of date. Join
// blocks the window thread until the processing has ended.
void CReportViewer::Clear() {
  {
    std::lock_guard lock(m_impl->job->lock);
    ++m_impl->job->generation;  // a processing still running is dropped when it ends
  }
  m_impl->Join();
  m_impl->processing = false;
  m_impl->pending = false;
  m_impl->rendered.reset();
  m_impl->cache.clear();
  m_impl->foundPage = -1;
  m_page = 0;
  m_scrollX = m_scrollY = 0;
  UpdateToolbar();
  UpdateScrollBars();
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

bool CReportViewer::IsProcessing() const { return m_impl->processing; }

// Starts a processing and returns without waiting for it; unless Clear drops it, RenderingComplete
// or ReportError announces the end from the message loop. During a run it merely notes the wish,
// so two workers do not run together.
void CReportViewer::RefreshReport() {
  if (m_impl->processing) {
    m_impl->pending = true;
    return;
  }
  m_impl->Join();
  m_impl->processing = true;
  if (RenderingBegin) RenderingBegin();
  unsigned generation;
  {
    std::lock_guard lock(m_impl->job->lock);
    generation = ++m_impl->job->generation;
  }
  // The worker owns a copy: the window thread may change the report meanwhile.
  auto copy = std::make_shared<CLocalReport>(m_report);
  std::shared_ptr<CJob> job = m_impl->job;
  HWND hwnd = m_hwnd;
  // The closure takes the window handle and shared pointers, not `this`, so it touches no field of
  // the viewer. An exception that left the thread function would end the program, hence the
  // catches.
  m_impl->worker = std::thread([copy, job, generation, hwnd] {
    std::shared_ptr<const CRenderedReport> result;
    std::optional<CReportError> error;
    try {
      result = copy->Process();
    } catch (const CReportError& e) {
      // Caught before the general case to keep its HResult; other exceptions are reported with
      // kFailed.
      error = e;
    } catch (const std::exception& e) {
      error = CReportError(e.what());
    }
    {
      std::lock_guard lock(job->lock);
      if (job->generation != generation) return;
      job->result = std::move(result);
      job->error = std::move(error);
    }
    // Posted, not sent: sending would wait for the window thread, which may itself be waiting in
    // Join.
    PostMessageW(hwnd, kProcessedMessage, generation, 0);
  });
}

int CReportViewer::TotalPages() const { return m_impl->rendered ? static_cast<int>(m_impl->rendered->pages.size()) : 0; }

// A page out of range changes nothing, so callers can pass m_page + 1 on the last page. The same
// page again counts as success and keeps the scroll position.
bool CReportViewer::SetCurrentPage(int page) {
  if (page < 1 || page > TotalPages()) return false;
  if (page != m_page) {
    m_page = page;
    m_scrollY = 0;
    UpdateToolbar();
    UpdateScrollBars();
    InvalidateRect(m_hwnd, nullptr, FALSE);
  }
  return true;
}

void CReportViewer::SetZoomPercent(int percent) {
  percent = std::clamp(percent, 25, 400);
  if (percent == m_zoom) return;
  m_zoom = percent;
  m_impl->cache.clear();
  UpdateToolbar();
  UpdateScrollBars();
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

// Searches from the given box to the end of the report and does not start over at the top. `box`
// applies to the first page searched; the loop sets it to 0 for those after. A match must lie
// within one box. Needs a rendered report.
bool CReportViewer::FindFrom(int page, std::size_t box) {
  const auto& pages = m_impl->rendered->pages;
  for (int p = page; p < static_cast<int>(pages.size()); ++p, box = 0) {
    const auto& boxes = pages[static_cast<std::size_t>(p)].boxes;
    for (std::size_t b = box; b < boxes.size(); ++b) {
      if (boxes[b].text.empty() || Fold(Wide(boxes[b].text)).find(m_impl->findText) == std::wstring::npos) continue;
      m_impl->foundPage = p;
      m_impl->foundBox = b;
      SetCurrentPage(p + 1);
      InvalidateRect(m_hwnd, nullptr, FALSE);
      return true;
    }
  }
  return false;
}

// Starts at the top of the page shown, so a match on an earlier page is not found. The old mark
// goes even when the search fails.
bool CReportViewer::Find(const std::string& text) {
  m_impl->findText = Fold(Wide(text));
  m_impl->foundPage = -1;
  InvalidateRect(m_hwnd, nullptr, FALSE);
  if (!m_impl->rendered || m_impl->findText.empty() || m_page < 1) return false;
  return FindFrom(m_page - 1, 0);
}

// Goes on from the box after the last match; without one it starts at the current page. When
// nothing follows, the old match stays marked and the result is false.
bool CReportViewer::FindNext() {
  if (!m_impl->rendered || m_impl->findText.empty()) return false;
  if (m_impl->foundPage < 0) return FindFrom(std::max(0, m_page - 1), 0);
  return FindFrom(m_impl->foundPage, m_impl->foundBox + 1);
}

void CReportViewer::SetShowRefreshButton(bool show) {
  m_showRefresh = show;
  ShowWindow(m_impl->tools[kRefresh], show ? SW_SHOW : SW_HIDE);
  PlacePrintButton();
}

void CReportViewer::SetPrintCommand(const std::wstring& caption, std::function<void()> print) {
  m_impl->print = std::move(print);
  SetWindowTextW(m_impl->tools[kPrint], caption.c_str());
  PlacePrintButton();
  ShowWindow(m_impl->tools[kPrint], m_impl->print ? SW_SHOW : SW_HIDE);
  UpdateToolbar();
}

void CReportViewer::PlacePrintButton() {
  HWND after = m_impl->tools[m_showRefresh ? kRefresh : kExportExcel];
  RECT r;
  GetWindowRect(after, &r);
  MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&r), 2);
  SetWindowPos(m_impl->tools[kPrint], nullptr, r.right + 3, 3, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Renders from m_report, not from the pages shown, and blocks the calling thread meanwhile.
void CReportViewer::Export(const std::string& format, const std::string& path) {
  CBytes bytes = m_report.Render(format);
  // Replaced whole: a full disk or a failed write leaves the file that was
  // there as it was, and the error names the cause.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (platform::ReplaceFileWhole(path, text) != ERROR_SUCCESS) {
    const std::string cause = std::generic_category().message(errno);
    throw CReportError("The file \"" + path + "\" could not be written: " + cause + ".");
  }
}

bool CReportViewer::ExportWithDialog(const std::string& format) {
  bool pdf = format == "PDF";
  std::wstring file(1024, L'\0');
  // Pairs of label and pattern, each ended by a zero; the literal's own zero adds the second one
  // that closes the list.
  const wchar_t* filter = pdf ? L"PDF (*.pdf)\0*.pdf\0" : L"Excel (*.xlsx)\0*.xlsx\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = GetParent(m_hwnd) ? GetParent(m_hwnd) : m_hwnd;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrDefExt = pdf ? L"pdf" : L"xlsx";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
  if (!GetSaveFileNameW(&ofn)) return false;
  // Cuts the buffer at the path's end; the zeros behind it would otherwise go into the file name.
  file.resize(file.find(L'\0'));
  try {
    Export(format, Narrow(file));
    return true;
  } catch (const CReportError& e) {
    if (ReportError) ReportError(e);
  } catch (const std::exception& e) {
    if (ReportError) ReportError(CReportError(e.what()));
  }
  return false;
}

// The page's top left corner in the client area; scrolling down by 50 moves it up by 50, even
// under the toolbar.
POINT CReportViewer::PageOrigin() const { return POINT{kMargin - m_scrollX, kToolbarHeight + kMargin - m_scrollY}; }

// Draws from the back to the front: the grey ground, the page, the frame around a match and the
// strip behind the toolbar. The page's picture comes from the cache or is rasterized here, so the
// first showing of a page costs more.
void CReportViewer::PaintClient(HDC dc) {
  RECT client;
  GetClientRect(m_hwnd, &client);
  HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
  RECT area{0, kToolbarHeight, client.right, client.bottom};
  FillRect(dc, &area, grey);
  DeleteObject(grey);
  if (m_impl->rendered && m_page >= 1) {
    const CPage& page = m_impl->rendered->pages[static_cast<std::size_t>(m_page - 1)];
    double dpi = 96.0 * m_zoom / 100;
    auto key = std::make_pair(m_page, m_zoom);
    auto found = m_impl->cache.find(key);
    if (found == m_impl->cache.end()) {
      // Holds at most nine pictures: with nine there, all go before the next is added.
      if (m_impl->cache.size() > 8) m_impl->cache.clear();
      found = m_impl->cache.emplace(key, RasterizePage(page, m_impl->text, dpi, dpi)).first;
    }
    const CPixels& px = found->second;
    BITMAPINFO bi{};
    // The negative height tells GDI that the rows run from top to bottom.
    bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), px.width, -px.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    POINT o = PageOrigin();
    SetDIBitsToDevice(dc, o.x, o.y, static_cast<DWORD>(px.width), static_cast<DWORD>(px.height), 0, 0, 0,
                      static_cast<UINT>(px.height), px.data.data(), &bi, DIB_RGB_COLORS);
    if (m_impl->foundPage == m_page - 1) {
      const CBox& b = page.boxes[m_impl->foundBox];
      // Boxes are in points, 72 to the inch: at 100% the factor is 96 / 72, and a box from 10 to
      // 20 covers pixels 13 to 27. Rounding outwards keeps the frame around the whole box.
      double s = dpi / 72;
      int l = o.x + static_cast<int>(std::floor(b.x * s)), t = o.y + static_cast<int>(std::floor(b.y * s));
      int r = o.x + static_cast<int>(std::ceil((b.x + b.w) * s)), btm = o.y + static_cast<int>(std::ceil((b.y + b.h) * s));
      HBRUSH mark = CreateSolidBrush(RGB(255, 128, 0));
      const RECT edges[] = {{l, t, r, t + 2}, {l, btm - 2, r, btm}, {l, t, l + 2, btm}, {r - 2, t, r, btm}};
      for (const RECT& e : edges) FillRect(dc, &e, mark);
      DeleteObject(mark);
    }
  }
  // The toolbar's strip last, over a page scrolled under it.
  HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  RECT bar{0, 0, client.right, kToolbarHeight};
  FillRect(dc, &bar, face);
  DeleteObject(face);
}

void CReportViewer::UpdateToolbar() {
  int total = TotalPages();
  std::wstring label = total ? std::to_wstring(m_page) + L" " + ToolbarText(kTextPageOf) + L" " + std::to_wstring(total) : L"";
  SetWindowTextW(m_impl->tools[kPageLabel], label.c_str());
  SetWindowTextW(m_impl->tools[kZoomLabel], (std::to_wstring(m_zoom) + L"%").c_str());
  EnableWindow(m_impl->tools[kFirst], m_page > 1);
  EnableWindow(m_impl->tools[kPrevious], m_page > 1);
  EnableWindow(m_impl->tools[kNext], m_page < total);
  EnableWindow(m_impl->tools[kLast], m_page < total);
  EnableWindow(m_impl->tools[kExportPdf], total > 0);
  EnableWindow(m_impl->tools[kExportExcel], total > 0);
  EnableWindow(m_impl->tools[kPrint], total > 0);
}

// Fits the ranges to the page at its zoom: 595 points at 100% make 794 pixels plus two margins.
// Without a page the content is 0 and both positions fall back to 0.
void CReportViewer::UpdateScrollBars() {
  RECT client;
  GetClientRect(m_hwnd, &client);
  int contentW = 0, contentH = 0;
  if (m_impl->rendered && m_page >= 1) {
    const CPage& page = m_impl->rendered->pages[static_cast<std::size_t>(m_page - 1)];
    contentW = static_cast<int>(std::ceil(page.width / 72 * 96 * m_zoom / 100)) + 2 * kMargin;
    contentH = static_cast<int>(std::ceil(page.height / 72 * 96 * m_zoom / 100)) + 2 * kMargin;
  }
  int viewW = client.right, viewH = std::max(0, static_cast<int>(client.bottom) - kToolbarHeight);
  // The range includes its end, hence the 1 less. Windows limits the position to what fits, and
  // the returned value is kept, so a smaller page or a larger window cannot leave the view past
  // the end.
  SCROLLINFO v{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, contentH - 1), static_cast<UINT>(viewH), m_scrollY, 0};
  m_scrollY = SetScrollInfo(m_hwnd, SB_VERT, &v, TRUE);
  SCROLLINFO h{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, std::max(0, contentW - 1), static_cast<UINT>(viewW), m_scrollX, 0};
  m_scrollX = SetScrollInfo(m_hwnd, SB_HORZ, &h, TRUE);
}

// Reads the state from the bar, moves it and stores the position that SetScrollInfo returns. Steps
// past an end need no check, as Windows limits them.
void CReportViewer::Scroll(int bar, int code, int pos) {
  SCROLLINFO si{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  if (!GetScrollInfo(m_hwnd, bar, &si)) return;
  int next = si.nPos;
  switch (code) {
    case SB_LINEUP: next -= 20; break;
    case SB_LINEDOWN: next += 20; break;
    case SB_PAGEUP: next -= static_cast<int>(si.nPage); break;
    case SB_PAGEDOWN: next += static_cast<int>(si.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: next = pos; break;
    case SB_TOP: next = si.nMin; break;
    case SB_BOTTOM: next = si.nMax; break;
    default: return;
  }
  si.fMask = SIF_POS;
  si.nPos = next;
  int now = SetScrollInfo(m_hwnd, bar, &si, TRUE);
  (bar == SB_VERT ? m_scrollY : m_scrollX) = now;
  InvalidateRect(m_hwnd, nullptr, FALSE);
}

}  // namespace reportengine
