// Property sheets and wizards: a dialog of the layer holding the pages (child
// dialogs made from their templates when first shown), the tab control or the
// wizard's buttons, and the rules of prsht.h.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/commctrl/internal.h"
#include "platform/ui/commctrl/prsht.h"
#include "platform/ui/dialog/modal-loop.h"
#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/dialog/template-writer.h"

using platform::ui::EOwnText;
using platform::ui::OwnText;
using platform::ui::OwnTextW;

// Builds property sheets and wizards and runs them until they end. CreatePropertySheetPageW copies
// a caller's record into a page; PropertySheetW gathers the pages, makes a dialog sized for the
// largest and shows the first through Activate. SheetProc turns clicks, tab notices and PSM_
// messages into moves between pages, apply or cancel, asking the pages by WM_NOTIFY and acting on
// their answers. End only marks the sheet as finished: PropertySheetW then destroys and frees a
// modal sheet, while a modeless one is freed at WM_NCDESTROY.
struct _PSP {
  std::vector<BYTE> storage;  // the caller's PROPSHEETPAGEW as given (dwSize bytes)
  // Points into storage, so storage must not be resized once the page exists: page dialogs and
  // callbacks are handed this pointer.
  PROPSHEETPAGEW* psp() { return reinterpret_cast<PROPSHEETPAGEW*>(storage.data()); }
  // Empty unless PSP_USETITLE gave a text; PageTitle then reads the template's caption.
  std::wstring title;
  std::wstring headerTitle;
  std::wstring headerSubTitle;
  // Null until MakePage has made the dialog. A page without a window gets no notices, so it takes
  // no part in Apply or Cancel.
  HWND hwnd = nullptr;
};

namespace {

using namespace platform::ui::commctrl;

// These measures are in dialog units, not pixels.
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;
constexpr short kMargin = 7;
constexpr short kHeaderHeight = 32;

std::u32string U32(const std::wstring& s) { return std::u32string(s.begin(), s.end()); }

// A text given as a string or as a string resource id of a module.
std::wstring TextOrResource(HINSTANCE instance, LPCWSTR text) {
  if (!text) return {};
  if (!IS_INTRESOURCE(text)) return text;
  // Zeroed, so an id that cannot be loaded gives an empty text. A resource text longer than 511
  // characters is cut.
  wchar_t buffer[512] = {};
  LoadStringW(instance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text)), buffer, 512);
  return buffer;
}

// Returns the caller's memory or the resource itself, not a copy, so the result must be neither
// changed nor freed. On null, *size may be unset, which is why callers start it at 0.
const BYTE* PageTemplate(_PSP* page, std::size_t* size) {
  PROPSHEETPAGEW* psp = page->psp();
  if (psp->dwFlags & PSP_DLGINDIRECT) {
    const auto* t = static_cast<const BYTE*>(psp->pResource);
    if (!t) return nullptr;
    *size = TemplateSize(t);
    return t;
  }
  HRSRC res = FindResourceW(psp->hInstance, psp->pszTemplate, RT_DIALOG);
  if (!res) return nullptr;
  *size = SizeofResource(psp->hInstance, res);
  return static_cast<const BYTE*>(LockResource(LoadResource(psp->hInstance, res)));
}

// A page's size in dialog units, from its template.
SIZE PageSize(_PSP* page) {
  std::size_t size = 0;
  const BYTE* t = PageTemplate(page, &size);
  // The offsets are those of an extended template (DLGTEMPLATEEX): style at 12, width at 22,
  // height at 24, menu from 26. memcpy is used because the bytes need not be aligned.
  if (!t || size < 26) return SIZE{0, 0};
  short cx, cy;
  std::memcpy(&cx, t + 22, 2);
  std::memcpy(&cy, t + 24, 2);
  return SIZE{cx, cy};
}

// A page's template id (when it has one), for jumps by id.
int PageId(_PSP* page) {
  PROPSHEETPAGEW* psp = page->psp();
  if (psp->dwFlags & PSP_DLGINDIRECT) return 0;
  return IS_INTRESOURCE(psp->pszTemplate) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(psp->pszTemplate)) : 0;
}

std::wstring PageTitle(_PSP* page) {
  if (!page->title.empty()) return page->title;
  // The template's caption.
  std::size_t size = 0;
  const BYTE* t = PageTemplate(page, &size);
  if (!t || size < 30) return {};
  // The menu and the window class stand before the caption. Each is either 0xFFFF and a number, 4
  // bytes, or a string ended by a zero word. With both empty, each is one zero word and the
  // caption begins at 26 + 2 + 2 = 30.
  std::size_t at = 26;
  auto word = [&](std::size_t pos) { WORD w; std::memcpy(&w, t + pos, 2); return w; };
  for (int k = 0; k < 2; ++k) {
    if (word(at) == 0xFFFF) at += 4;
    else {
      while (word(at)) at += 2;
      at += 2;
    }
  }
  std::wstring title;
  while (word(at)) {
    title += static_cast<wchar_t>(word(at));
    at += 2;
  }
  return title;
}

struct CSheet;
void FreeSheet(CSheet* s);

struct CSheet {
  // A flat copy: the strings and arrays it points to remain the caller's. After creation the code
  // uses its flags and its instance.
  PROPSHEETHEADERW header{};
  HWND hwnd = nullptr;
  HWND tab = nullptr;
  bool wizard = false;
  bool wizard97 = false;
  bool hasHeader = false;
  // Owned by the sheet, which frees them in FreeSheet. With a tab control, the order here is also
  // the order of the tabs.
  std::vector<_PSP*> pages;
  // Index of the page shown, -1 for none. Adding or removing a page before it must shift it.
  int current = -1;
  DWORD wizButtons = PSWIZB_BACK | PSWIZB_NEXT;
  // Set by End. The window still exists then, so PSM_GETRESULT can be asked until it is destroyed.
  bool ended = false;
  int result = 0;
  // Windows that sent PSM_CHANGED and have not taken it back, each once.
  std::vector<HWND> changed;
  SIZE pageSize{0, 0};  // dialog units
  bool modeless = false;  // freed with its window
  HBITMAP headerBitmap = nullptr;  // drawn at the right of a wizard's header
  bool ownsHeaderBitmap = false;   // loaded from the resources by the sheet
};
CRecords<CSheet*> g_sheets;

CSheet* SheetOf(HWND hwnd) {
  CSheet** s = g_sheets.Find(hwnd);
  return s ? *s : nullptr;
}

// Returns the page's answer, or 0 when the page has no window. Since 0 agrees to most requests, a
// page never made cannot hold anything up.
LRESULT NotifyPage(CSheet& s, _PSP* page, UINT code, LPARAM lParam = 0) {
  if (!page || !page->hwnd) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = s.hwnd;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lParam;
  return SendMessageW(page->hwnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// With tabs, the tab control's window rectangle is brought into the sheet's coordinates and
// TCM_ADJUSTRECT cuts it down to the area below the tabs. A wizard has no tab control, so its
// pages start at the top or right under the header.
RECT PageRect(CSheet& s) {
  if (!s.wizard) {
    RECT r;
    GetWindowRect(s.tab, &r);
    MapWindowPoints(nullptr, s.hwnd, reinterpret_cast<POINT*>(&r), 2);
    SendMessageW(s.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  const int top = s.hasHeader ? kHeaderHeight : 0;
  RECT r{0, top, s.pageSize.cx, top + s.pageSize.cy};
  MapDialogRect(s.hwnd, &r);
  return r;
}

// Makes the page's dialog on first need; later calls return at once. It fails when the page's
// callback answers PSPCB_CREATE with 0, when there is no template, or when the dialog cannot be
// made.
bool MakePage(CSheet& s, _PSP* page) {
  if (page->hwnd) return true;
  PROPSHEETPAGEW* psp = page->psp();
  if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback && !psp->pfnCallback(nullptr, PSPCB_CREATE, psp)) return false;
  std::size_t size = 0;
  const BYTE* t = PageTemplate(page, &size);
  if (!t || size < 26) return false;
  // A page is a child control parent, whatever its template says; a page made
  // from a template written disabled (as page templates often are) takes input.
  std::vector<BYTE> copy(t, t + size);
  DWORD style;
  std::memcpy(&style, copy.data() + 12, 4);
  // WS_VISIBLE is removed so that the page stays hidden until it has accepted PSN_SETACTIVE.
  style = (style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE | WS_DISABLED | DS_MODALFRAME |
                     DS_CENTER)) |
          WS_CHILD | DS_CONTROL;
  std::memcpy(copy.data() + 12, &style, 4);
  page->hwnd = CreateDialogIndirectParamW(psp->hInstance, copy.data(), s.hwnd, psp->pfnDlgProc, reinterpret_cast<LPARAM>(psp));
  if (!page->hwnd) return false;
  const RECT r = PageRect(s);
  // The page and the tab control are siblings; HWND_TOP puts the page in front, so the tab control
  // does not cover it.
  SetWindowPos(page->hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
  return true;
}

int IndexOfPage(CSheet& s, _PSP* page) {
  const auto it = std::find(s.pages.begin(), s.pages.end(), page);
  return it == s.pages.end() ? -1 : static_cast<int>(it - s.pages.begin());
}

int IndexOfId(CSheet& s, int id) {
  for (std::size_t k = 0; k < s.pages.size(); ++k)
    if (PageId(s.pages[k]) == id) return static_cast<int>(k);
  return -1;
}

void ShowWizardButtons(CSheet& s) {
  if (!s.wizard) return;
  const DWORD b = s.wizButtons;
  HWND back = GetDlgItem(s.hwnd, ID_WIZBACK), next = GetDlgItem(s.hwnd, ID_WIZNEXT), finish = GetDlgItem(s.hwnd, ID_WIZFINISH);
  EnableWindow(back, (b & PSWIZB_BACK) != 0);
  EnableWindow(next, (b & PSWIZB_NEXT) != 0);
  // Next and Finish share one place in the template. On a last page with PSWIZB_BACK |
  // PSWIZB_FINISH, Next is hidden and Finish is shown, enabled and made the default;
  // PSWIZB_DISABLEDFINISH shows it grey.
  const bool finishShown = (b & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) || (s.header.dwFlags & PSH_WIZARDHASFINISH);
  const bool finishReplacesNext = (b & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) && !(s.header.dwFlags & PSH_WIZARDHASFINISH);
  EnableWindow(finish, (b & PSWIZB_FINISH) != 0 || ((s.header.dwFlags & PSH_WIZARDHASFINISH) && !(b & PSWIZB_DISABLEDFINISH)));
  ShowWindow(finish, finishShown ? SW_SHOWNA : SW_HIDE);
  ShowWindow(next, finishReplacesNext ? SW_HIDE : SW_SHOWNA);
  // Enter takes the button that moves on.
  const int def = (!finishReplacesNext && (b & PSWIZB_NEXT)) ? ID_WIZNEXT : ID_WIZFINISH;
  SendMessageW(s.hwnd, DM_SETDEFID, static_cast<WPARAM>(def), 0);
  HWND focus = GetFocus();
  // A button just disabled may still hold the focus, and keys would then go nowhere.
  if (focus && !IsWindowEnabled(focus) && IsChild(s.hwnd, focus)) SetFocus(GetDlgItem(s.hwnd, def));
}

// Shows page `index` (its PSN_SETACTIVE may skip it or send us elsewhere);
// `step` is the direction of travel for skips.
bool Activate(CSheet& s, int index, int step) {
  // Pages can send each other back and forth for ever, so the tries are limited to the number of
  // pages plus one. An index that leaves the list ends the search as well.
  for (int guard = 0; guard <= static_cast<int>(s.pages.size()) && index >= 0 && index < static_cast<int>(s.pages.size()); ++guard) {
    _PSP* page = s.pages[static_cast<std::size_t>(index)];
    if (!MakePage(s, page)) {
      index += step;
      continue;
    }
    const LRESULT answer = NotifyPage(s, page, PSN_SETACTIVE);
    if (!IsWindow(s.hwnd)) return false;
    if (answer == 0) {
      // The old page is hidden only once the new one has accepted; if none does, the sheet still
      // shows what it showed before.
      if (s.current >= 0 && s.current != index && s.pages[static_cast<std::size_t>(s.current)]->hwnd)
        ShowWindow(s.pages[static_cast<std::size_t>(s.current)]->hwnd, SW_HIDE);
      s.current = index;
      ShowWindow(page->hwnd, SW_SHOWNA);
      // TCM_SETCURSEL sends no TCN_ notices, so this does not lead back into Activate.
      if (s.tab) SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
      if (s.hasHeader) InvalidateRect(s.hwnd, nullptr, TRUE);
      // The page may name the control to start on.
      const LRESULT initial = NotifyPage(s, page, PSN_QUERYINITIALFOCUS);
      // Without a named control, the page's first tab stop is taken. A control outside the page
      // gets the focus only when no enabled window holds it.
      HWND focus = initial ? reinterpret_cast<HWND>(initial) : GetNextDlgTabItem(page->hwnd, nullptr, FALSE);
      if (focus && IsWindow(focus) && (!GetFocus() || !IsWindowEnabled(GetFocus()) || IsChild(page->hwnd, focus)))
        SetFocus(focus);
      return true;
    }
    // -1 goes on in the direction of travel; another answer is the template id of the page to try.
    // An unknown id gives -1, which ends the loop with false.
    index = answer == -1 ? index + step : IndexOfId(s, static_cast<int>(answer));
  }
  return false;
}

// Leaves the current page for another: the page may refuse.
bool SetCurrent(CSheet& s, int index, int step) {
  if (index < 0 || index >= static_cast<int>(s.pages.size())) return false;
  if (s.current >= 0 && index != s.current) {
    // Activate does not ask the current page, so it is done here. On a refusal the tab control is
    // set back to the page that stays.
    if (NotifyPage(s, s.pages[static_cast<std::size_t>(s.current)], PSN_KILLACTIVE)) {
      if (s.tab) SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
      return false;
    }
  }
  return Activate(s, index, step);
}

// Does not destroy the window, as a page or button may still be in the middle of a message. The
// posted WM_NULL wakes the modal loop, which would otherwise sit waiting and not notice s.ended.
void End(CSheet& s, int result) {
  s.ended = true;
  s.result = result;
  if (s.current >= 0 && s.pages[static_cast<std::size_t>(s.current)]->hwnd)
    ShowWindow(s.pages[static_cast<std::size_t>(s.current)]->hwnd, SW_HIDE);
  PostMessageW(s.hwnd, WM_NULL, 0, 0);
}

// OK (close) or Apply: every page made hears PSN_APPLY unless one refuses.
bool Apply(CSheet& s, bool close) {
  // The page in view checks its input first, before any page has saved anything.
  if (s.current >= 0 && NotifyPage(s, s.pages[static_cast<std::size_t>(s.current)], PSN_KILLACTIVE)) return false;
  for (std::size_t k = 0; k < s.pages.size(); ++k) {
    if (!s.pages[k]->hwnd) continue;
    // lParam tells the page whether the sheet is closing (TRUE) or staying open (FALSE).
    const LRESULT r = NotifyPage(s, s.pages[k], PSN_APPLY, close ? TRUE : FALSE);
    // A refusal stops the round; pages before this one have already applied. PSNRET_INVALID brings
    // the refusing page to the front, the other answer leaves the view alone.
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (r == PSNRET_INVALID) Activate(s, static_cast<int>(k), 1);
      return false;
    }
  }
  s.changed.clear();
  EnableWindow(GetDlgItem(s.hwnd, ID_APPLY_NOW), FALSE);
  if (close) End(s, 1);
  return true;
}

void Cancel(CSheet& s) {
  // PSM_CANCELTOCLOSE disables Cancel once changes can no longer be undone; Escape and the close
  // box must then do nothing either. Wizards pass this test.
  if (!IsWindowEnabled(GetDlgItem(s.hwnd, IDCANCEL)) && !s.wizard) return;
  if (s.current >= 0 && NotifyPage(s, s.pages[static_cast<std::size_t>(s.current)], PSN_QUERYCANCEL)) return;
  for (_PSP* page : s.pages)
    if (page->hwnd) NotifyPage(s, page, PSN_RESET, FALSE);
  End(s, 0);
}

void Move(CSheet& s, bool forward) {
  if (s.current < 0) return;
  const int button = forward ? ID_WIZNEXT : ID_WIZBACK;
  // PSM_PRESSBUTTON reaches this without a click, so a disabled button must be checked here.
  if (!IsWindowEnabled(GetDlgItem(s.hwnd, button))) return;
  _PSP* page = s.pages[static_cast<std::size_t>(s.current)];
  const LRESULT answer = NotifyPage(s, page, forward ? PSN_WIZNEXT : PSN_WIZBACK);
  if (answer == -1) return;
  // An answer of 0 means the neighbouring page, another value a template id. A target before the
  // first page or after the last is turned down by SetCurrent, which also sends PSN_KILLACTIVE, so
  // the page is asked twice.
  const int target = answer == 0 ? s.current + (forward ? 1 : -1) : IndexOfId(s, static_cast<int>(answer));
  SetCurrent(s, target, forward ? 1 : -1);
}

void Finish(CSheet& s) {
  if (s.current < 0 || !IsWindowEnabled(GetDlgItem(s.hwnd, ID_WIZFINISH))) return;
  // Any answer but 0 keeps the wizard open. Only the current page is asked, and no PSN_APPLY is
  // sent.
  if (NotifyPage(s, s.pages[static_cast<std::size_t>(s.current)], PSN_WIZFINISH)) return;
  End(s, 1);
}

// Clicks and PSM_PRESSBUTTON both come through here, so a program pressing a button gets the same
// checks as the user.
void Press(CSheet& s, int button) {
  switch (button) {
    case PSBTN_BACK: Move(s, false); break;
    case PSBTN_NEXT: Move(s, true); break;
    case PSBTN_FINISH: Finish(s); break;
    case PSBTN_OK: Apply(s, true); break;
    case PSBTN_APPLYNOW: Apply(s, false); break;
    case PSBTN_CANCEL: Cancel(s); break;
    case PSBTN_HELP:
      if (s.current >= 0) NotifyPage(s, s.pages[static_cast<std::size_t>(s.current)], PSN_HELP);
      break;
    default: break;
  }
}

// From here on the sheet owns the page. Its dialog is not made yet, and the sheet does not grow
// for it.
bool AddPage(CSheet& s, _PSP* page, int at) {
  if (!page) return false;
  at = std::clamp(at, 0, static_cast<int>(s.pages.size()));
  s.pages.insert(s.pages.begin() + at, page);
  if (s.tab) {
    std::wstring title = PageTitle(page);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = title.data();
    SendMessageW(s.tab, TCM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&item));
  }
  // Keeps current on the same page: with page 1 shown, inserting at 0 or 1 moves it to 2,
  // inserting at 2 leaves it at 1.
  if (s.current >= at && s.current >= 0 && static_cast<int>(s.pages.size()) > 1) ++s.current;
  return true;
}

void PaintHeader(CSheet& s, HDC dc) {
  // Only the height matters here: MapDialogRect turns it into pixels, and the width is then taken
  // from the client area.
  RECT r{0, 0, 1, kHeaderHeight};
  MapDialogRect(s.hwnd, &r);
  RECT client;
  GetClientRect(s.hwnd, &client);
  r.right = client.right;
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  if (s.current < 0) return;
  _PSP* page = s.pages[static_cast<std::size_t>(s.current)];
  if (page->psp()->dwFlags & PSP_HIDEHEADER) return;
  // The header bitmap at the right, centred in the band; the texts stop before it.
  LONG textRight = r.right - 16;
  if (s.headerBitmap) {
    BITMAP info{};
    if (GetObjectW(s.headerBitmap, sizeof info, &info) && info.bmWidth > 0) {
      const int h = std::abs(info.bmHeight);
      const int w = info.bmWidth;
      const int x = static_cast<int>(r.right) - 8 - w;
      // Centred, but never above the band. In a band of 52 pixels a bitmap 40 high starts at 6;
      // one 60 high would start at -4, so it starts at 0 and its lower 8 rows are left out.
      const int y = std::max(static_cast<int>(r.top), static_cast<int>(r.top + r.bottom - h) / 2);
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ oldBitmap = SelectObject(memory, s.headerBitmap);
      BitBlt(dc, x, y, w, std::min<int>(h, r.bottom - y), memory, 0, 0, SRCCOPY);
      SelectObject(memory, oldBitmap);
      DeleteDC(memory);
      textRight = std::min<LONG>(textRight, x - 8);
    }
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  LOGFONTW lf{};
  lf.lfHeight = -12;
  lf.lfWeight = FW_BOLD;
  wcscpy(lf.lfFaceName, L"MS Shell Dlg");
  HFONT bold = CreateFontIndirectW(&lf);
  // The first font is kept so that it can go back at the end: the bold one must be out of the DC
  // before it is deleted.
  HGDIOBJ old = SelectObject(dc, bold);
  RECT title{r.left + 16, r.top + 6, textRight, r.top + 22};
  DrawTextW(dc, page->headerTitle.c_str(), -1, &title, DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, ControlFont(s.hwnd));
  RECT sub{r.left + 32, title.bottom + 2, textRight, r.bottom - 2};
  DrawTextW(dc, page->headerSubTitle.c_str(), -1, &sub, DT_WORDBREAK | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(bold);
}

INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CSheet* sp = SheetOf(hwnd);
  if (msg == WM_INITDIALOG) {
    sp = reinterpret_cast<CSheet*>(lp);
    // Messages that came before WM_INITDIALOG found no record and were left to the dialog manager.
    g_sheets.Get(hwnd) = sp;
    sp->hwnd = hwnd;
    sp->tab = GetDlgItem(hwnd, ID_PSTAB);
    return FALSE;  // the first page takes the focus
  }
  if (!sp) return FALSE;
  CSheet& s = *sp;
  switch (msg) {
    case WM_NCDESTROY:
      // The record goes first, so that no later message finds a freed sheet. s must not be used
      // after FreeSheet; a modal sheet is freed by PropertySheetW instead.
      g_sheets.Drop(hwnd);
      if (s.modeless) FreeSheet(sp);
      return FALSE;
    case WM_PAINT:
      if (!s.hasHeader) return FALSE;
      {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        PaintHeader(s, dc);
        EndPaint(hwnd, &ps);
      }
      return TRUE;
    case WM_PRINTCLIENT:
      if (!s.hasHeader) return FALSE;
      PaintHeader(s, reinterpret_cast<HDC>(wp));
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(static_cast<DWORD>(wp)) != BN_CLICKED) return FALSE;
      switch (LOWORD(static_cast<DWORD>(wp))) {
        case IDOK: Press(s, PSBTN_OK); break;
        case IDCANCEL: Press(s, PSBTN_CANCEL); break;
        case ID_APPLY_NOW: Press(s, PSBTN_APPLYNOW); break;
        case IDHELP: Press(s, PSBTN_HELP); break;
        case ID_WIZBACK: Press(s, PSBTN_BACK); break;
        case ID_WIZNEXT: Press(s, PSBTN_NEXT); break;
        case ID_WIZFINISH: Press(s, PSBTN_FINISH); break;
        default: return FALSE;
      }
      return TRUE;
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      if (!h || h->hwndFrom != s.tab) return FALSE;
      if (h->code == TCN_SELCHANGING) {
        // The page may refuse to be left.
        const LRESULT refuse = s.current >= 0 ? NotifyPage(s, s.pages[static_cast<std::size_t>(s.current)], PSN_KILLACTIVE) : 0;
        // A dialog procedure's own return value only says that the message was handled; the tab
        // control reads its answer, TRUE to stay, from DWLP_MSGRESULT.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, refuse ? TRUE : FALSE);
        return TRUE;
      }
      if (h->code == TCN_SELCHANGE) {
        // The tab has already changed and the old page has agreed at TCN_SELCHANGING, so Activate
        // is called directly; SetCurrent would ask the page again. If no page can be shown, the
        // tab goes back.
        const int want = static_cast<int>(SendMessageW(s.tab, TCM_GETCURSEL, 0, 0));
        if (!Activate(s, want, 1) && s.current >= 0) SendMessageW(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.current), 0);
      }
      return TRUE;
    }
    default: break;
  }
  LRESULT result = 0;
  bool handled = true;
  switch (msg) {
    case PSM_SETCURSEL: {
      // A page handle in lParam goes before the index in wParam.
      int index = lp ? IndexOfPage(s, reinterpret_cast<_PSP*>(lp)) : static_cast<int>(wp);
      result = SetCurrent(s, index, 1);
      break;
    }
    case PSM_SETCURSELID: result = SetCurrent(s, IndexOfId(s, static_cast<int>(lp)), 1); break;
    case PSM_ADDPAGE: result = AddPage(s, reinterpret_cast<_PSP*>(lp), static_cast<int>(s.pages.size())); break;
    case PSM_INSERTPAGE: {
      // wParam: the index to insert at, or the page to insert after.
      int at = static_cast<int>(s.pages.size());
      // An index is a small number and a page a pointer, which IS_INTRESOURCE tells apart. A page
      // not in the sheet gives -1 + 1 = 0, so the new one goes to the front.
      if (IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(wp))) at = static_cast<int>(wp);
      else at = IndexOfPage(s, reinterpret_cast<_PSP*>(wp)) + 1;
      result = AddPage(s, reinterpret_cast<_PSP*>(lp), at);
      break;
    }
    case PSM_REMOVEPAGE: {
      const int index = lp ? IndexOfPage(s, reinterpret_cast<_PSP*>(lp)) : static_cast<int>(wp);
      if (index < 0 || index >= static_cast<int>(s.pages.size())) break;
      _PSP* page = s.pages[static_cast<std::size_t>(index)];
      // A neighbour is shown before the page goes: the one before it, or page 1 when page 0
      // leaves. current is -1 meanwhile, so Activate does not touch the leaving page.
      if (index == s.current) {
        s.current = -1;
        if (s.pages.size() > 1) Activate(s, index == 0 ? 1 : index - 1, index == 0 ? 1 : -1);
      }
      if (page->hwnd) DestroyWindow(page->hwnd);
      // Cleared so that DestroyPropertySheetPage below does not destroy the window again.
      page->hwnd = nullptr;
      s.pages.erase(s.pages.begin() + index);
      // Pages behind the removed one move up: when page 0 goes and page 1 was shown in its place,
      // current turns from 1 to 0.
      if (s.current > index) --s.current;
      if (s.tab) SendMessageW(s.tab, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
      DestroyPropertySheetPage(page);
      break;
    }
    case PSM_CHANGED:
      // Each window is listed once, so one PSM_UNCHANGED takes it off, and Apply stays enabled
      // while another page still has changes.
      if (std::find(s.changed.begin(), s.changed.end(), reinterpret_cast<HWND>(wp)) == s.changed.end())
        s.changed.push_back(reinterpret_cast<HWND>(wp));
      EnableWindow(GetDlgItem(hwnd, ID_APPLY_NOW), TRUE);
      break;
    case PSM_UNCHANGED:
      std::erase(s.changed, reinterpret_cast<HWND>(wp));
      if (s.changed.empty()) EnableWindow(GetDlgItem(hwnd, ID_APPLY_NOW), FALSE);
      break;
    case PSM_CANCELTOCLOSE:
      EnableWindow(GetDlgItem(hwnd, IDCANCEL), FALSE);
      SetDlgItemTextW(hwnd, IDOK, OwnTextW(EOwnText::kSheetClose).c_str());
      break;
    case PSM_QUERYSIBLINGS:
      // Asks the pages in order and stops at the first answer that is not 0; pages not made yet
      // are passed over.
      for (_PSP* page : s.pages)
        if (page->hwnd && (result = SendMessageW(page->hwnd, PSM_QUERYSIBLINGS, wp, lp)) != 0) break;
      break;
    case PSM_APPLY: result = Apply(s, false); break;
    case PSM_SETWIZBUTTONS:
      s.wizButtons = static_cast<DWORD>(lp);
      ShowWizardButtons(s);
      break;
    case PSM_PRESSBUTTON: Press(s, static_cast<int>(wp)); break;
    case PSM_GETTABCONTROL: result = reinterpret_cast<LRESULT>(s.tab); break;
    case PSM_ISDIALOGMESSAGE: {
      auto* m = reinterpret_cast<MSG*>(lp);
      // The page sees a key before IsDialogMessageW, which would use up Tab, Enter, Escape and the
      // arrows.
      if (m && s.current >= 0 && m->message == WM_KEYDOWN &&
          NotifyPage(s, s.pages[static_cast<std::size_t>(s.current)], PSN_TRANSLATEACCELERATOR,
                     reinterpret_cast<LPARAM>(m)) == PSNRET_MESSAGEHANDLED) {
        result = TRUE;
        break;
      }
      result = IsDialogMessageW(hwnd, m);
      break;
    }
    case PSM_GETCURRENTPAGEHWND:
      // 0 once the sheet has ended, which tells the owner of a modeless sheet to destroy it.
      result = s.ended || s.current < 0 ? 0 : reinterpret_cast<LRESULT>(s.pages[static_cast<std::size_t>(s.current)]->hwnd);
      break;
    case PSM_SETTITLEW: {
      std::wstring title = TextOrResource(s.header.hInstance, reinterpret_cast<LPCWSTR>(lp));
      if (wp & PSH_PROPTITLE) title = OwnTextW(EOwnText::kSheetPropertiesPrefix) + title;
      SetWindowTextW(hwnd, title.c_str());
      break;
    }
    case PSM_SETFINISHTEXTW:
      // wizButtons is left as it was, so a later PSM_SETWIZBUTTONS works from its own flags, not
      // from this state.
      SetDlgItemTextW(hwnd, ID_WIZFINISH, reinterpret_cast<LPCWSTR>(lp));
      ShowWindow(GetDlgItem(hwnd, ID_WIZBACK), SW_HIDE);
      ShowWindow(GetDlgItem(hwnd, ID_WIZNEXT), SW_HIDE);
      ShowWindow(GetDlgItem(hwnd, ID_WIZFINISH), SW_SHOWNA);
      EnableWindow(GetDlgItem(hwnd, ID_WIZFINISH), TRUE);
      SendMessageW(hwnd, DM_SETDEFID, ID_WIZFINISH, 0);
      break;
    case PSM_SETHEADERTITLEW:
    case PSM_SETHEADERSUBTITLEW:
      if (wp < s.pages.size()) {
        const LPCWSTR text = reinterpret_cast<LPCWSTR>(lp);
        (msg == PSM_SETHEADERTITLEW ? s.pages[wp]->headerTitle : s.pages[wp]->headerSubTitle) = text ? text : L"";
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      break;
    case PSM_HWNDTOINDEX:
      result = -1;
      for (std::size_t k = 0; k < s.pages.size(); ++k)
        if (s.pages[k]->hwnd == reinterpret_cast<HWND>(wp)) result = static_cast<LRESULT>(k);
      break;
    case PSM_INDEXTOHWND: result = wp < s.pages.size() ? reinterpret_cast<LRESULT>(s.pages[wp]->hwnd) : 0; break;
    case PSM_PAGETOINDEX: result = IndexOfPage(s, reinterpret_cast<_PSP*>(lp)); break;
    case PSM_INDEXTOPAGE: result = wp < s.pages.size() ? reinterpret_cast<LRESULT>(s.pages[wp]) : 0; break;
    case PSM_IDTOINDEX: result = IndexOfId(s, static_cast<int>(lp)); break;
    case PSM_INDEXTOID: result = wp < s.pages.size() ? PageId(s.pages[wp]) : 0; break;
    case PSM_GETRESULT: result = s.ended ? s.result : -1; break;
    default: handled = false; break;
  }
  if (!handled) return FALSE;
  // Written after all the work, because messages handled on the way may have set the same slot.
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

std::vector<BYTE> SheetTemplate(CSheet& s, const std::wstring& caption) {
  const short pw = static_cast<short>(std::max<LONG>(s.pageSize.cx, 120));
  const short ph = static_cast<short>(std::max<LONG>(s.pageSize.cy, 60));
  // Written back because PageRect places a wizard's pages by this size; they must match the dialog
  // made here, least size included.
  s.pageSize = SIZE{pw, ph};
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
  const DWORD exStyle = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
  if (s.wizard) {
    // A page of 276 by 140 with a header: the line is at 32 + 140 + 4 = 176, the buttons at 183
    // and the dialog is 183 + 14 + 7 = 204 high.
    const short top = s.hasHeader ? kHeaderHeight : 0;
    const short lineY = static_cast<short>(top + ph + 4);
    const short buttonsY = static_cast<short>(lineY + 7);
    const short width = pw;
    const short height = static_cast<short>(buttonsY + kButtonHeight + kMargin);
    platform::ui::CDialogTemplateWriter t(style, exStyle, 0, 0, width, height, U32(caption), 8, U"MS Shell Dlg");
    if (s.hasHeader) t.Add(U"Static", U"", 0xFFFF, WS_VISIBLE | SS_ETCHEDHORZ, 0, top, width, 1);
    t.Add(U"Static", U"", 0xFFFF, WS_VISIBLE | SS_ETCHEDHORZ, kMargin, lineY, static_cast<short>(width - 2 * kMargin), 1);
    const bool help = s.header.dwFlags & PSH_HASHELP;
    // The row is set from the right. At a width of 276 without Help, Back is at 276 - 7 - 157 =
    // 112, Next at 162 and Cancel at 219, ending at 269, the margin's edge.
    short x = static_cast<short>(width - kMargin - (help ? 4 * kButtonWidth + 3 * 4 + 7 : 3 * kButtonWidth + 7));
    t.Add(U"Button", OwnText(EOwnText::kWizardBack), ID_WIZBACK, WS_VISIBLE | WS_TABSTOP | WS_GROUP, x, buttonsY, kButtonWidth, kButtonHeight);
    x = static_cast<short>(x + kButtonWidth);
    t.Add(U"Button", OwnText(EOwnText::kWizardNext), ID_WIZNEXT, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, x, buttonsY, kButtonWidth, kButtonHeight);
    // Made hidden, in the same place as Next; ShowWizardButtons decides which of them is seen.
    t.Add(U"Button", OwnText(EOwnText::kWizardFinish), ID_WIZFINISH, WS_TABSTOP, x, buttonsY, kButtonWidth, kButtonHeight);
    x = static_cast<short>(x + kButtonWidth + 7);
    t.Add(U"Button", OwnText(EOwnText::kSheetCancel), IDCANCEL, WS_VISIBLE | WS_TABSTOP, x, buttonsY, kButtonWidth, kButtonHeight);
    if (help) t.Add(U"Button", OwnText(EOwnText::kSheetHelp), IDHELP, WS_VISIBLE | WS_TABSTOP, static_cast<short>(x + kButtonWidth + 4), buttonsY, kButtonWidth, kButtonHeight);
    return t.Bytes();
  }
  const short tabW = static_cast<short>(pw + 8), tabH = static_cast<short>(ph + 18);
  const short width = static_cast<short>(tabW + 2 * kMargin);
  const short buttonsY = static_cast<short>(kMargin + tabH + 4);
  const short height = static_cast<short>(buttonsY + kButtonHeight + kMargin);
  platform::ui::CDialogTemplateWriter t(style, exStyle, 0, 0, width, height, U32(caption), 8, U"MS Shell Dlg");
  t.Add(U"SysTabControl32", U"", ID_PSTAB, WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS, kMargin, kMargin, tabW, tabH);
  std::vector<std::pair<int, std::u32string>> buttons = {{IDOK, OwnText(EOwnText::kSheetOk)}, {IDCANCEL, OwnText(EOwnText::kSheetCancel)}};
  if (!(s.header.dwFlags & PSH_NOAPPLYNOW)) buttons.emplace_back(ID_APPLY_NOW, OwnText(EOwnText::kSheetApply));
  if (s.header.dwFlags & PSH_HASHELP) buttons.emplace_back(IDHELP, OwnText(EOwnText::kSheetHelp));
  // Each button takes 54 with its gap, and the last gap is given back. For a page 200 wide the
  // dialog is 222 wide, and three buttons start at 222 - 7 - 162 + 4 = 57 and end at 215.
  short x = static_cast<short>(width - kMargin - static_cast<short>(buttons.size()) * (kButtonWidth + 4) + 4);
  for (const auto& [id, text] : buttons) {
    t.Add(U"Button", text, static_cast<std::uint32_t>(id),
          WS_VISIBLE | WS_TABSTOP | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | (id == ID_APPLY_NOW ? WS_DISABLED : 0),
          x, buttonsY, kButtonWidth, kButtonHeight);
    x = static_cast<short>(x + kButtonWidth + 4);
  }
  return t.Bytes();
}

void FreeSheet(CSheet* s) {
  for (_PSP* page : s->pages) DestroyPropertySheetPage(page);
  // A bitmap given with PSH_USEHBMHEADER belongs to the caller and is left alone.
  if (s->ownsHeaderBitmap && s->headerBitmap) DeleteObject(s->headerBitmap);
  delete s;
}

}  // namespace

HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW page) {
  // Shorter records from older callers are accepted as long as they reach pcRefParent.
  if (!page || page->dwSize < offsetof(PROPSHEETPAGEW, pcRefParent)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  RegisterCommonControls();
  auto* p = new _PSP;
  // The whole record as the caller gave it: programs put their own data after it.
  const std::size_t size = std::max<std::size_t>(page->dwSize, sizeof(PROPSHEETPAGEW));
  // Never smaller than the full structure and filled with zeros, so fields a short record lacks
  // read as null.
  p->storage.assign(size, 0);
  std::memcpy(p->storage.data(), page, page->dwSize);
  PROPSHEETPAGEW* psp = p->psp();
  if (psp->dwFlags & PSP_USETITLE) p->title = TextOrResource(psp->hInstance, psp->pszTitle);
  if ((psp->dwFlags & PSP_USEHEADERTITLE) && page->dwSize >= offsetof(PROPSHEETPAGEW, pszHeaderSubTitle))
    p->headerTitle = TextOrResource(psp->hInstance, psp->pszHeaderTitle);
  if ((psp->dwFlags & PSP_USEHEADERSUBTITLE) && page->dwSize >= offsetof(PROPSHEETPAGEW, hActCtx))
    p->headerSubTitle = TextOrResource(psp->hInstance, psp->pszHeaderSubTitle);
  // Paired with PSPCB_RELEASE, as the count below is with its decrement; both are undone in
  // DestroyPropertySheetPage.
  if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_ADDREF, psp);
  if ((psp->dwFlags & PSP_USEREFPARENT) && psp->pcRefParent) ++*psp->pcRefParent;
  return p;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!page) return FALSE;
  // The window goes first, while the record its dialog procedure was given still exists. It may
  // already have gone with the sheet, hence IsWindow.
  if (page->hwnd && IsWindow(page->hwnd)) DestroyWindow(page->hwnd);
  PROPSHEETPAGEW* psp = page->psp();
  if ((psp->dwFlags & PSP_USECALLBACK) && psp->pfnCallback) psp->pfnCallback(nullptr, PSPCB_RELEASE, psp);
  if ((psp->dwFlags & PSP_USEREFPARENT) && psp->pcRefParent) --*psp->pcRefParent;
  delete page;
  return TRUE;
}

// Returns -1 on failure, the window for a modeless sheet, otherwise 1 for OK or Finish and 0 for
// Cancel. The sheet takes over the pages and frees them when it ends.
INT_PTR PropertySheetW(const PROPSHEETHEADERW* header) {
  if (!header || header->dwSize < offsetof(PROPSHEETHEADERW, hbmWatermark) || header->nPages == 0 ||
      (header->dwFlags & PSH_PROPSHEETPAGE ? !header->ppsp : !header->phpage)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  RegisterCommonControls();
  auto* s = new CSheet;
  std::memcpy(&s->header, header, std::min<std::size_t>(header->dwSize, sizeof s->header));
  s->wizard = header->dwFlags & (PSH_WIZARD | PSH_WIZARD97);
  s->wizard97 = header->dwFlags & PSH_WIZARD97;
  s->hasHeader = s->wizard97 && (header->dwFlags & PSH_HEADER);
  if (s->hasHeader) {
    if (header->dwFlags & PSH_USEHBMHEADER) {
      s->headerBitmap = header->hbmHeader;  // the caller's
    } else if (header->pszbmHeader) {
      s->headerBitmap = LoadBitmapW(header->hInstance, header->pszbmHeader);
      s->ownsHeaderBitmap = s->headerBitmap != nullptr;
    }
  }
  std::vector<_PSP*> pages;
  const auto* bytes = reinterpret_cast<const BYTE*>(header->ppsp);
  for (UINT k = 0; k < header->nPages; ++k) {
    _PSP* page;
    if (header->dwFlags & PSH_PROPSHEETPAGE) {
      const auto* psp = reinterpret_cast<const PROPSHEETPAGEW*>(bytes);
      page = CreatePropertySheetPageW(psp);
      // Each record is stepped over by its own dwSize, since programs may put data after the
      // structure.
      bytes += psp->dwSize;
    } else {
      page = header->phpage[k];
    }
    if (!page) {
      SetLastError(ERROR_INVALID_PARAMETER);
      FreeSheet(s);
      return -1;
    }
    pages.push_back(page);
    const SIZE size = PageSize(page);
    // Sizes come from the templates, so the dialog can fit the largest page before any page is
    // made.
    s->pageSize.cx = std::max(s->pageSize.cx, size.cx);
    s->pageSize.cy = std::max(s->pageSize.cy, size.cy);
  }
  const std::wstring caption = TextOrResource(header->hInstance, header->pszCaption);
  const std::vector<BYTE> tmpl = SheetTemplate(*s, (header->dwFlags & PSH_PROPTITLE) ? OwnTextW(EOwnText::kSheetPropertiesPrefix) + caption : caption);
  if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback)
    header->pfnCallback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(tmpl.data()));
  HWND sheet = CreateDialogIndirectParamW(header->hInstance, tmpl.data(), header->hwndParent, &SheetProc, reinterpret_cast<LPARAM>(s));
  if (!sheet) {
    // The pages join the sheet only once its window exists; they are handed over here so that
    // FreeSheet releases them too.
    s->pages = pages;
    FreeSheet(s);
    return -1;
  }
  for (_PSP* page : pages) AddPage(*s, page, static_cast<int>(s->pages.size()));
  if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback) header->pfnCallback(sheet, PSCB_INITIALIZED, 0);
  // Done before the first page is activated: a page often sends PSM_SETWIZBUTTONS during
  // PSN_SETACTIVE, and the starting state must not overwrite that.
  ShowWizardButtons(*s);
  int start = (header->dwFlags & PSH_USEPSTARTPAGE) ? 0 : static_cast<int>(header->nStartPage);
  if ((header->dwFlags & PSH_USEPSTARTPAGE) && header->pStartPage) {
    for (std::size_t k = 0; k < s->pages.size(); ++k)
      if (PageTitle(s->pages[k]) == TextOrResource(header->hInstance, header->pStartPage)) start = static_cast<int>(k);
  }
  // A start page out of range falls back to the first; a title that was not found has left start
  // at 0.
  if (start < 0 || start >= static_cast<int>(s->pages.size())) start = 0;
  if (!Activate(*s, start, 1)) Activate(*s, 0, 1);

  if (header->dwFlags & PSH_MODELESS) {
    // The sheet lives until its owner destroys it; its record goes with it.
    ShowWindow(sheet, SW_SHOWNORMAL);
    s->modeless = true;
    return reinterpret_cast<INT_PTR>(sheet);
  }

  HWND owner = header->hwndParent ? GetAncestor(header->hwndParent, GA_ROOT) : nullptr;
  // Remembered so that an owner which was already disabled is not enabled at the end.
  const bool disabled = owner && IsWindowEnabled(owner);
  if (disabled) EnableWindow(owner, FALSE);
  ShowWindow(sheet, SW_SHOWNORMAL);
  const std::optional<int> quit = platform::ui::RunModalLoop(
      sheet, [&] { return s->ended; }, [&](MSG& msg) { return PropSheet_IsDialogMessage(sheet, &msg) != FALSE; });
  // Read before the sheet is freed. A loop ended by WM_QUIT counts as cancelled.
  const INT_PTR result = s->ended ? s->result : (quit ? 0 : -1);
  // The owner is enabled before the sheet is destroyed; otherwise the system would have to
  // activate some other window.
  if (disabled) EnableWindow(owner, TRUE);
  if (IsWindow(sheet)) DestroyWindow(sheet);
  if (owner && IsWindow(owner)) SetActiveWindow(owner);
  // Only now, since the sheet and its pages still use the record while their windows are being
  // destroyed.
  FreeSheet(s);
  // This loop took the WM_QUIT, so it is posted again for the loops outside.
  if (quit) PostQuitMessage(*quit);
  return result;
}
