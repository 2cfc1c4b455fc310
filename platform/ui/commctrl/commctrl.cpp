// What the common controls share: registration, notifications, small helpers.
#include <cstring>

#include "platform/ui/commctrl/internal.h"

namespace platform::ui::commctrl {

// Fills the header in place and sends it to the given window, or to the parent when there is none.
// The header must be the first member of a larger structure, since the receiver gets one pointer
// for both. With nobody to tell, the answer is 0, the same as a receiver that doesn't care.
LRESULT Notify(HWND control, UINT code, NMHDR* header, HWND to) {
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header->code = code;
  if (!to) to = GetParent(control);
  if (!to) return 0;
  return SendMessageW(to, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// The buffer has one place more than the text for the terminator, which is then cut off.
std::wstring WindowText(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

HFONT ControlFont(HWND hwnd) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The limit counts the terminator: "hello" with max 4 becomes "hel" and a zero.
void CopyOut(const std::wstring& text, LPWSTR buffer, int max) {
  if (!buffer || max <= 0) return;
  const auto n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(max - 1));
  text.copy(buffer, n);
  buffer[n] = L'\0';
}

// LineTo leaves out its end point, so the four lines join without drawing a corner twice. The old
// pen goes back before the two made here are deleted.
void Edge3D(HDC dc, const RECT& r, bool raised) {
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(raised ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
  HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(raised ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT));
  HGDIOBJ old = SelectObject(dc, light);
  MoveToEx(dc, r.left, r.bottom - 1, nullptr);
  LineTo(dc, r.left, r.top);
  LineTo(dc, r.right - 1, r.top);
  SelectObject(dc, dark);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.left, r.bottom - 1);
  SelectObject(dc, old);
  DeleteObject(light);
  DeleteObject(dark);
}

// The byte size of an extended dialog template, walked item by item, so a page's
// template can be copied and made a child whatever its own style says.
std::size_t TemplateSize(const BYTE* t) {
  std::size_t at = 26;  // the fixed header up to cy
  auto word = [&](std::size_t pos) { WORD w; std::memcpy(&w, t + pos, 2); return w; };
  auto skipText = [&] { while (word(at)) at += 2; at += 2; };
  auto skipOrd = [&] {
    // 0xFFFF means a number follows, four bytes in all. Otherwise it is a string; an empty one is
    // just its two-byte terminator.
    if (word(at) == 0xFFFF) at += 4;
    else skipText();
  };
  DWORD style;
  std::memcpy(&style, t + 12, 4);
  const WORD count = word(16);
  skipOrd();  // menu
  skipOrd();  // class
  skipText(); // title
  if (style & DS_SETFONT) {
    // Point size, weight, then italic and character set, before the face name.
    at += 6;
    skipText();
  }
  for (WORD k = 0; k < count; ++k) {
    // Items start on a multiple of four from the template's start: 45 becomes 48.
    at = (at + 3) & ~std::size_t{3};
    at += 24;
    skipOrd();  // class
    skipOrd();  // title
    const WORD extra = word(at);
    at += 2 + extra;
  }
  return at;
}

void RegisterClass(const wchar_t* name, WNDPROC proc, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace platform::ui::commctrl

// Runs once per process, so repeated calls don't register a class twice.
void RegisterCommonControls() {
  static std::once_flag once;
  std::call_once(once, [] {
    using namespace platform::ui::commctrl;
    RegisterStandardControls();
    RegisterHeader();
    RegisterListView();
    RegisterTab();
    RegisterInputs();
    RegisterToolTips();
    RegisterRichEdit();
    RegisterAnimate();
  });
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  if (!init || init->dwSize != sizeof *init) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  RegisterCommonControls();
  return TRUE;
}

void InitCommonControls() { RegisterCommonControls(); }
