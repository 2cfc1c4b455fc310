// Small input controls: the progress bar, the up-down control with its buddy,
// the date-time picker (fields changed by arrows and digits, or a day chosen
// in its drop-down month calendar) and the IP address control.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/system.h"
#include "platform/ui/commctrl/internal.h"
#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/user/metrics.h"

namespace {

using namespace platform::ui::commctrl;

// Fills the whole client area, draws the border and leaves in r the rectangle inside it, one pixel
// smaller on each side. Callers lay out their contents in that returned r, so it is an output and
// its value on entry doesn't matter.
void PaintFrame(HWND hwnd, HDC dc, RECT& r) {
  GetClientRect(hwnd, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  Edge3D(dc, r, false);
  InflateRect(&r, -1, -1);
}

// Keeps BeginPaint and EndPaint paired around the drawing callback, which is what validates the
// window; without the pair WM_PAINT would keep coming. It returns 0 so that a window procedure can
// return the call itself as the answer to WM_PAINT.
template <typename F>
LRESULT Painted(HWND hwnd, F paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  paint(dc);
  EndPaint(hwnd, &ps);
  return 0;
}

// ---- Progress bar ----

struct CProgress {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
  // CLR_DEFAULT here and in back means the system colour; painting then creates no brush of its
  // own.
  COLORREF bar = CLR_DEFAULT;
  COLORREF back = CLR_DEFAULT;
  bool marquee = false;
};
// One record per window: ProgressProc looks it up at the start of each message and drops it on
// WM_NCDESTROY, the last message a window gets. The reference must not be used after the drop.
CRecords<CProgress> g_progress;

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CProgress& p = g_progress.Get(hwnd);
  // All position changes go through here, so pos stays within the range. It returns the position
  // from before the change, which the PBM_ messages pass back to the sender.
  auto setPos = [&](int pos) {
    const int old = p.pos;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With an inverted range, such as 50 to 10, the position simply stays at low.
    p.pos = std::clamp(pos, p.low, std::max(p.low, p.high));
    if (old != p.pos) InvalidateRect(hwnd, nullptr, TRUE);
    return old;
  };
  switch (msg) {
    case WM_NCDESTROY: g_progress.Drop(hwnd); break;
    // Claims the background as erased, because WM_PAINT fills the whole client area itself;
    // erasing first would only make the bar flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      return Painted(hwnd, [&](HDC dc) {
        RECT r;
        PaintFrame(hwnd, dc, r);
        if (p.back != CLR_DEFAULT) {
          HBRUSH b = CreateSolidBrush(p.back);
          FillRect(dc, &r, b);
          DeleteObject(b);
        }
        // At least 1, so that an empty range doesn't make MulDiv divide by zero; pos equals low in
        // that case and the bar has no length. Normally, with a range of 0 to 100, position 25 and
        // a width of 200, the bar gets 200 * 25 / 100 = 50 pixels.
        const int span = std::max(1, p.high - p.low);
        const bool vertical = GetWindowLongW(hwnd, GWL_STYLE) & PBS_VERTICAL;
        RECT done = r;
        // A vertical bar grows upwards from the bottom edge, so its top moves and its bottom
        // stays.
        if (vertical) done.top = r.bottom - MulDiv(r.bottom - r.top, p.pos - p.low, span);
        else done.right = r.left + MulDiv(r.right - r.left, p.pos - p.low, span);
        // The system owns the GetSysColorBrush brush and it must not be deleted; the one from
        // CreateSolidBrush belongs to this code. That is why the deletion below tests the same
        // colour again.
        HBRUSH bar = p.bar == CLR_DEFAULT ? GetSysColorBrush(COLOR_HIGHLIGHT) : CreateSolidBrush(p.bar);
        FillRect(dc, &done, bar);
        if (p.bar != CLR_DEFAULT) DeleteObject(bar);
      });
    case PBM_SETRANGE: {
      // The old limits are packed before they are overwritten, since they are the message's return
      // value.
      const LRESULT old = MAKELONG(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
      p.low = LOWORD(static_cast<DWORD>(lp));
      p.high = HIWORD(static_cast<DWORD>(lp));
      // Brings the old position into the new range. setPos repaints only if the position moved,
      // but the filled share changes with the range as well, hence the separate InvalidateRect.
      setPos(p.pos);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case PBM_SETRANGE32: {
      // The limits are full ints here, yet the return value holds only the low 16 bits of each old
      // one.
      const LRESULT old = MAKELONG(static_cast<WORD>(p.low), static_cast<WORD>(p.high));
      p.low = static_cast<int>(wp);
      p.high = static_cast<int>(lp);
      setPos(p.pos);
      InvalidateRect(hwnd, nullptr, TRUE);
      return old;
    }
    case PBM_GETRANGE:
      if (lp) *reinterpret_cast<PBRANGE*>(lp) = PBRANGE{p.low, p.high};
      // wp chooses which limit is returned: nonzero the low one, zero the high one. The structure
      // is filled with both if lp is given.
      return wp ? p.low : p.high;
    case PBM_SETPOS: return setPos(static_cast<int>(wp));
    case PBM_DELTAPOS: return setPos(p.pos + static_cast<int>(wp));
    case PBM_GETPOS: return p.pos;
    case PBM_SETSTEP: return std::exchange(p.step, static_cast<int>(wp));
    case PBM_STEPIT: {
      // Past the end it starts over from the beginning.
      int next = p.pos + p.step;
      // The overshoot is carried over: in a range of 0 to 100, position 95 with step 10 gives 105
      // and then 0 + 5 = 5. With step -10, position 5 gives -5 and then 100 - 5 = 95. A step
      // larger than the range can still land outside, and setPos clamps that.
      if (next > p.high) next = p.low + (next - p.high);
      if (next < p.low) next = p.high - (p.low - next);
      return setPos(next);
    }
    // Invalidating before the colour is stored is fine, because InvalidateRect only marks the
    // area; the drawing follows in a later WM_PAINT, which reads the new colour.
    case PBM_SETBARCOLOR: InvalidateRect(hwnd, nullptr, TRUE); return std::exchange(p.bar, static_cast<COLORREF>(lp));
    case PBM_SETBKCOLOR: InvalidateRect(hwnd, nullptr, TRUE); return std::exchange(p.back, static_cast<COLORREF>(lp));
    case PBM_SETMARQUEE: p.marquee = wp != 0; return TRUE;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Up-down ----

struct CUpDown {
  int lower = 100;  // Windows' default range runs from 100 down to 0
  int upper = 0;
  int pos = 0;
  HWND buddy = nullptr;
  int pressed = 0;  // +1 the upper arrow, -1 the lower
};
CRecords<CUpDown> g_updowns;

// The buddy's number, when the control keeps it there.
int BuddyValue(HWND hwnd, CUpDown& u, bool* error) {
  *error = false;
  // Without a buddy, or without UDS_SETBUDDYINT, the buddy's text is not this control's number and
  // the stored position counts.
  if (!u.buddy || !(GetWindowLongW(hwnd, GWL_STYLE) & UDS_SETBUDDYINT)) return u.pos;
  std::wstring text = WindowText(u.buddy);
  // ShowInBuddy groups thousands with no-break spaces, so they have to go before parsing; ordinary
  // spaces typed by the user go too.
  std::erase(text, L' ');
  std::erase(text, L'\u00A0');
  // std::stoi throws on empty text and on a number too big for int, and stops quietly at the first
  // character that isn't a digit. For "12x" it uses 2 of 3 characters, so the length test turns
  // that into an error as well. In each case the caller gets the stored position with *error set.
  try {
    std::size_t used = 0;
    const int v = std::stoi(text, &used);
    if (used != text.size()) throw std::invalid_argument("trailing");
    return v;
  } catch (const std::exception&) {
    *error = true;
    return u.pos;
  }
}

void ShowInBuddy(HWND hwnd, CUpDown& u) {
  if (!u.buddy || !(GetWindowLongW(hwnd, GWL_STYLE) & UDS_SETBUDDYINT)) return;
  std::wstring text = std::to_wstring(u.pos);
  // Separators go in from the right, so earlier insertions don't shift the places still to come:
  // 1234567 gets one at 4 and then at 1. For a negative number the loop stops before index 1, so
  // -123456 becomes -123 456 with nothing right after the minus sign.
  if (!(GetWindowLongW(hwnd, GWL_STYLE) & UDS_NOTHOUSANDS) && std::abs(u.pos) >= 1000)
    for (int at = static_cast<int>(text.size()) - 3; at > (u.pos < 0 ? 1 : 0); at -= 3) text.insert(static_cast<std::size_t>(at), 1, L'\u00A0');
  SetWindowTextW(u.buddy, text.c_str());
}

// The range may run downwards, as the default one does (lower 100, upper 0), while std::clamp
// needs its bounds in ascending order.
int Clamp(CUpDown& u, int v) { return std::clamp(v, std::min(u.lower, u.upper), std::max(u.lower, u.upper)); }

// Makes buddy the control's partner, arranges the two side by side if an alignment style asks for
// it, and writes the current position into it. A null buddy only detaches: nothing is moved or
// written.
void Attach(HWND hwnd, CUpDown& u, HWND buddy) {
  u.buddy = buddy;
  if (!buddy) return;
  const DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
  if (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
    // The arrows sit against the buddy, which gives up their width.
    RECT b;
    GetWindowRect(buddy, &b);
    // GetWindowRect gives screen coordinates, but SetWindowPos places a child window in its
    // parent's client coordinates. Both corners of the rectangle are converted in one call.
    MapWindowPoints(nullptr, GetParent(buddy), reinterpret_cast<POINT*>(&b), 2);
    RECT mine;
    GetWindowRect(hwnd, &mine);
    const int w = mine.right - mine.left;
    // The pair together keeps the buddy's former outline. With a buddy from 10 to 110 and arrows
    // 16 wide, the buddy ends up at 10 to 94 and the arrows at 94 to 110. If both alignment styles
    // are set, the right one wins.
    if (style & UDS_ALIGNRIGHT) {
      SetWindowPos(buddy, nullptr, b.left, b.top, b.right - b.left - w, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
      SetWindowPos(hwnd, nullptr, b.right - w, b.top, w, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      SetWindowPos(buddy, nullptr, b.left + w, b.top, b.right - b.left - w, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
      SetWindowPos(hwnd, nullptr, b.left, b.top, w, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  ShowInBuddy(hwnd, u);
}

// One step as the user makes it: the parent hears UDN_DELTAPOS (nonzero
// refuses) and then WM_VSCROLL or WM_HSCROLL.
void Step(HWND hwnd, CUpDown& u, int towardUpper) {
  bool error = false;
  // Starts from what the buddy shows now, so a number the user typed there is stepped from even
  // though the control wasn't told of it. Unreadable text leaves the stored position in use.
  u.pos = Clamp(u, BuddyValue(hwnd, u, &error));
  // Moving toward upper means subtracting when the range runs downwards: with the default 100 to
  // 0, the upper arrow gives a delta of -1.
  const int dir = u.upper >= u.lower ? 1 : -1;
  NMUPDOWN nm{};
  nm.iPos = u.pos;
  nm.iDelta = towardUpper * dir;
  // The parent's handler may destroy the control, and its record goes with it, so u must not be
  // touched once the window is gone.
  if (Notify(hwnd, UDN_DELTAPOS, &nm.hdr) || !IsWindow(hwnd)) return;
  // The delta is read back from the structure, so a parent that altered iDelta in its handler
  // decides the size of the step.
  int next = u.pos + nm.iDelta;
  const int lo = std::min(u.lower, u.upper), hi = std::max(u.lower, u.upper);
  // Wrapping goes to the opposite end exactly, whatever the overshoot: in 0 to 10, a step of 5
  // from 8 gives 0, not 2. Without UDS_WRAP the step stops at the end it reached.
  if (next < lo || next > hi) {
    if (GetWindowLongW(hwnd, GWL_STYLE) & UDS_WRAP) next = next < lo ? hi : lo;
    else next = std::clamp(next, lo, hi);
  }
  u.pos = next;
  ShowInBuddy(hwnd, u);
  const UINT scroll = (GetWindowLongW(hwnd, GWL_STYLE) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  // The message has room for only the low 16 bits of the position; UDM_GETPOS32 returns the whole
  // of it. The stored value and the buddy's text are updated first, so a handler that asks sees
  // the new number.
  SendMessageW(GetParent(hwnd), scroll, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(u.pos)), reinterpret_cast<LPARAM>(hwnd));
  SendMessageW(GetParent(hwnd), scroll, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(u.pos)), reinterpret_cast<LPARAM>(hwnd));
}

// The buddy's arrow keys step the control (UDS_ARROWKEYS).
LRESULT CALLBACK BuddyProc(HWND buddy, UINT msg, WPARAM wp, LPARAM lp) {
  // Both handles are window properties set by UDM_SETBUDDY: the procedure the buddy had before,
  // and the up-down control it belongs to. They are read up front because WM_NCDESTROY below
  // removes them and still needs old to pass the message on.
  auto old = reinterpret_cast<WNDPROC>(GetPropW(buddy, L"UpDownBuddyProc"));
  auto updown = static_cast<HWND>(GetPropW(buddy, L"UpDown"));
  // The control may be destroyed before its buddy. IsWindow then fails and the arrow keys go to
  // the buddy's own procedure as usual.
  if (msg == WM_KEYDOWN && (wp == VK_UP || wp == VK_DOWN) && IsWindow(updown)) {
    Step(updown, g_updowns.Get(updown), wp == VK_UP ? 1 : -1);
    return 0;
  }
  // In a dialog the arrow keys would otherwise move the focus between controls and never reach the
  // buddy.
  if (msg == WM_GETDLGCODE && old) return CallWindowProcW(old, buddy, msg, wp, lp) | DLGC_WANTARROWS;
  if (msg == WM_NCDESTROY) {
    RemovePropW(buddy, L"UpDownBuddyProc");
    RemovePropW(buddy, L"UpDown");
    SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  }
  return old ? CallWindowProcW(old, buddy, msg, wp, lp) : DefWindowProcW(buddy, msg, wp, lp);
}

LRESULT CALLBACK UpDownProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CUpDown& u = g_updowns.Get(hwnd);
  switch (msg) {
    case WM_CREATE: {
      const DWORD style = GetWindowLongW(hwnd, GWL_STYLE);
      // The window just before this one in the z-order, in a dialog usually the control created
      // before it, becomes the buddy. Sending UDM_SETBUDDY rather than calling Attach also
      // installs the arrow key handling.
      if (style & UDS_AUTOBUDDY) SendMessageW(hwnd, UDM_SETBUDDY, reinterpret_cast<WPARAM>(GetWindow(hwnd, GW_HWNDPREV)), 0);
      return 0;
    }
    case WM_NCDESTROY: g_updowns.Drop(hwnd); break;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      return Painted(hwnd, [&](HDC dc) {
        RECT r;
        GetClientRect(hwnd, &r);
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        RECT top = r, bottom = r;
        top.bottom = bottom.top = (r.top + r.bottom) / 2;
        Edge3D(dc, top, u.pressed != 1);
        Edge3D(dc, bottom, u.pressed != -1);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        DrawTextW(dc, L"\u25B4", -1, &top, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
        DrawTextW(dc, L"\u25BE", -1, &bottom, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
      });
    case WM_LBUTTONDOWN:
    // The second press of a quick pair can arrive as a double-click and has to count as a step
    // too, or fast clicking would lose steps.
    case WM_LBUTTONDBLCLK: {
      RECT r;
      GetClientRect(hwnd, &r);
      const bool horizontal = GetWindowLongW(hwnd, GWL_STYLE) & UDS_HORZ;
      // Side by side, the right half leads toward upper; one above the other, the top half does.
      // With a height of 20, y = 9 is the upper arrow and y = 10 the lower.
      const int toward = horizontal ? (GET_X_LPARAM(lp) >= (r.left + r.right) / 2 ? 1 : -1)
                                    : (GET_Y_LPARAM(lp) < (r.top + r.bottom) / 2 ? 1 : -1);
      u.pressed = toward;
      InvalidateRect(hwnd, nullptr, TRUE);
      // Step comes last because it calls out to the parent, which may destroy this window; nothing
      // after it uses u.
      Step(hwnd, u, toward);
      return 0;
    }
    case WM_LBUTTONUP:
      u.pressed = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_ENABLE:
      // Drawn again in the look of its new state: grey arrows while disabled.
      u.pressed = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case UDM_SETBUDDY: {
      HWND old = u.buddy;
      // Gives the former buddy its own procedure back, but only if this control is the one that
      // hooked it. This has to happen before the new hook: setting the same buddy twice would
      // otherwise save BuddyProc as its own predecessor, and it would call itself without end.
      if (old && GetPropW(old, L"UpDown") == hwnd) {
        SetWindowLongPtrW(old, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(old, L"UpDownBuddyProc")));
        RemovePropW(old, L"UpDownBuddyProc");
        RemovePropW(old, L"UpDown");
      }
      auto buddy = reinterpret_cast<HWND>(wp);
      // A handle that is not a window counts as no buddy.
      Attach(hwnd, u, IsWindow(buddy) ? buddy : nullptr);
      if (u.buddy && (GetWindowLongW(hwnd, GWL_STYLE) & UDS_ARROWKEYS)) {
        SetPropW(u.buddy, L"UpDown", hwnd);
        // SetWindowLongPtrW returns the procedure it replaces, and that is what BuddyProc later
        // calls for the messages it doesn't handle itself.
        SetPropW(u.buddy, L"UpDownBuddyProc",
                 reinterpret_cast<HANDLE>(SetWindowLongPtrW(u.buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BuddyProc))));
      }
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(u.buddy);
    case UDM_SETRANGE:
      // The packed form has upper in the low word and lower in the high word, both signed 16-bit
      // numbers; UDM_SETRANGE32 below takes lower first, in wp.
      u.upper = static_cast<SHORT>(LOWORD(static_cast<DWORD>(lp)));
      u.lower = static_cast<SHORT>(HIWORD(static_cast<DWORD>(lp)));
      // Only the stored position is brought into the new range; the buddy's text is not rewritten
      // here.
      u.pos = Clamp(u, u.pos);
      return 0;
    case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(u.upper), static_cast<WORD>(u.lower));
    case UDM_SETRANGE32:
      u.lower = static_cast<int>(wp);
      u.upper = static_cast<int>(lp);
      u.pos = Clamp(u, u.pos);
      return 0;
    case UDM_GETRANGE32:
      if (wp) *reinterpret_cast<int*>(wp) = u.lower;
      if (lp) *reinterpret_cast<int*>(lp) = u.upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const int old = u.pos;
      // UDM_SETPOS carries a signed 16-bit position in the low word, so 0xFFFF means -1; the
      // 32-bit message uses the whole of lp.
      u.pos = Clamp(u, msg == UDM_SETPOS ? static_cast<SHORT>(LOWORD(static_cast<DWORD>(lp))) : static_cast<int>(lp));
      ShowInBuddy(hwnd, u);
      return old;
    }
    case UDM_GETPOS: {
      bool error = false;
      const int v = BuddyValue(hwnd, u, &error);
      // Asking for the position also takes over what the buddy shows: with a range of 0 to 100 and
      // "250" in the buddy, the position becomes 100 and the buddy's text stays as it is. If the
      // text can't be read, the last position is returned and the high word is 1.
      if (!error) u.pos = Clamp(u, v);
      return MAKELONG(static_cast<WORD>(u.pos), error ? 1 : 0);
    }
    case UDM_GETPOS32: {
      bool error = false;
      const int v = BuddyValue(hwnd, u, &error);
      if (!error) u.pos = Clamp(u, v);
      // A 32-bit position leaves no room for the error flag in the result, so it goes through the
      // optional pointer.
      if (lp) *reinterpret_cast<BOOL*>(lp) = error ? TRUE : FALSE;
      return u.pos;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Date-time picker ----

enum Field { kDay, kMonth, kYear, kHour, kMinute, kSecond };

struct CDateTime {
  SYSTEMTIME value{};
  bool none = false;
  // SYSTEMTIME lists year, month, day of the week and then day, so the 0 in third place is the day
  // of the week. The limits apply only while hasMin or hasMax is set.
  SYSTEMTIME min{1752, 9, 0, 14, 0, 0, 0, 0};
  SYSTEMTIME max{9999, 12, 0, 31, 23, 59, 59, 0};
  bool hasMin = false, hasMax = false;
  // A place in the list from Fields(), not a Field value: with the default date layout 0 is the
  // day, but a custom format may put the year there.
  int field = 0;
  int typed = 0;       // digits typed into the field so far...
  int typedValue = 0;  // ...and the number they make
  std::wstring format;
  HWND calendar = nullptr;  // the drop-down while it is open
};
CRecords<CDateTime> g_dates;

bool Leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// The month must be 1 to 12, as it indexes the table unchecked; ValidDate tests it before calling.
int DaysIn(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : days[m - 1];
}
bool ValidDate(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysIn(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60;
}
// Returns 0 for Sunday to 6 for Saturday, as SYSTEMTIME counts. For 1 March 2024: 2024 + 506 - 20
// + 5 + 2 + 1 = 2518, and 2518 % 7 = 5, a Friday.
WORD DayOfWeek(int y, int m, int d) {
  static constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count with the year before, so that a leap day only affects the dates
  // after it.
  if (m < 3) --y;
  return static_cast<WORD>((y + y / 4 - y / 100 + y / 400 + offsets[m - 1] + d) % 7);
}
// A number for comparing two moments, not a count of seconds. The factors 13 and 32 exceed the
// largest month and day, so a later date gives a larger key. It passes 32 bits, hence long long,
// and it leaves out the day of the week and the milliseconds.
long long Key(const SYSTEMTIME& t) {
  return ((((static_cast<long long>(t.wYear) * 13 + t.wMonth) * 32 + t.wDay) * 24 + t.wHour) * 60 + t.wMinute) * 60 + t.wSecond;
}

// DTS_TIMEFORMAT consists of several bits and shares one with DTS_UPDOWN, so all of them must
// match; a plain nonzero test would take a date picker with arrows for a time picker.
bool TimeOnly(HWND hwnd) { return (GetWindowLongW(hwnd, GWL_STYLE) & DTS_TIMEFORMAT) == DTS_TIMEFORMAT; }

std::wstring Two(int v) { return (v < 10 ? L"0" : L"") + std::to_wstring(v); }

// A custom format (DTM_SETFORMAT) in pieces: runs of d, M, y, H, m, s are
// fields (two letters: two digits; "yyyy" the whole year), anything else is
// shown as it stands.
struct CFormatPiece {
  std::wstring literal;
  Field field = kDay;
  bool isField = false;
  bool twoDigits = false;
};
// Splits the format into runs of one repeated character. "dd.MM.yyyy" gives five pieces: day, ".",
// month, "." and year. Each run has at least one character, so the loop always moves on.
std::vector<CFormatPiece> ParseFormat(const std::wstring& format) {
  std::vector<CFormatPiece> pieces;
  for (std::size_t i = 0; i < format.size();) {
    const wchar_t c = format[i];
    std::size_t run = 1;
    while (i + run < format.size() && format[i + run] == c) ++run;
    Field f = kDay;
    bool field = true;
    switch (c) {
      case L'd': f = kDay; break;
      case L'M': f = kMonth; break;
      case L'y': f = kYear; break;
      case L'H': f = kHour; break;
      case L'm': f = kMinute; break;
      case L's': f = kSecond; break;
      default: field = false; break;
    }
    if (field) {
      pieces.push_back({L"", f, true, run >= 2});
    } else if (!pieces.empty() && !pieces.back().isField) {
      // Neighbouring literal runs are joined, so ", " is one piece although it consists of two
      // runs.
      pieces.back().literal += format.substr(i, run);
    } else {
      pieces.push_back({format.substr(i, run), kDay, false, false});
    }
    i += run;
  }
  return pieces;
}

// The fields in the order shown. The list is never empty, because a format without fields falls
// back to the standard layout; the key handling relies on this when it divides by the count and
// indexes the list.
std::vector<Field> Fields(HWND hwnd, const CDateTime& d) {
  if (!d.format.empty()) {
    std::vector<Field> fields;
    for (const CFormatPiece& p : ParseFormat(d.format)) {
      if (p.isField) fields.push_back(p.field);
    }
    if (!fields.empty()) return fields;
  }
  return TimeOnly(hwnd) ? std::vector<Field>{kHour, kMinute, kSecond} : std::vector<Field>{kDay, kMonth, kYear};
}
int FieldValue(const SYSTEMTIME& t, Field f);

// The shown text in pieces: each field's text with its place in Fields()
// (0 to 2), and the separators between them (-1).
std::vector<std::pair<std::wstring, int>> DatePieces(HWND hwnd, const CDateTime& d) {
  if (d.none) return {};
  const SYSTEMTIME& t = d.value;
  if (!d.format.empty() && !Fields(hwnd, d).empty()) {
    std::vector<std::pair<std::wstring, int>> out;
    // Counts fields only, in the same order as Fields(), so that a piece's number can be compared
    // with d.field.
    int index = 0;
    for (const CFormatPiece& p : ParseFormat(d.format)) {
      if (!p.isField) {
        out.emplace_back(p.literal, -1);
        continue;
      }
      const int v = FieldValue(t, p.field);
      out.emplace_back(p.twoDigits && p.field != kYear ? Two(v) : std::to_wstring(v), index++);
    }
    // A format made of literals only is not shown; the standard layout below is used, just as
    // Fields() does, so the two stay in step.
    if (index > 0) return out;
  }
  if (TimeOnly(hwnd)) return {{Two(t.wHour), 0}, {L":", -1}, {Two(t.wMinute), 1}, {L":", -1}, {Two(t.wSecond), 2}};
  if (GetWindowLongW(hwnd, GWL_STYLE) & DTS_LONGDATEFORMAT) {
    // The month as a long date writes it, in the UI language.
    const std::wstring month = platform::ui::OwnTextW(static_cast<platform::ui::EOwnText>(
        static_cast<std::size_t>(platform::ui::EOwnText::kMonthOf1) + t.wMonth - 1));
    return {{std::to_wstring(t.wDay), 0}, {L" ", -1}, {month, 1}, {L" ", -1},
            {std::to_wstring(t.wYear), 2}, {platform::ui::OwnTextW(platform::ui::EOwnText::kLongDateYearSuffix), -1}};
  }
  return {{Two(t.wDay), 0}, {L".", -1}, {Two(t.wMonth), 1}, {L".", -1}, {std::to_wstring(t.wYear), 2}};
}

std::wstring DateText(HWND hwnd, const CDateTime& d) {
  std::wstring text;
  for (const auto& piece : DatePieces(hwnd, d)) text += piece.first;
  return text;
}

// Replaces the whole value, time of day included, by the limit it passes. The day of the week is
// worked out last, because callers change year, month and day without updating it.
void ClampToRange(CDateTime& d) {
  if (d.hasMin && Key(d.value) < Key(d.min)) d.value = d.min;
  if (d.hasMax && Key(d.value) > Key(d.max)) d.value = d.max;
  d.value.wDayOfWeek = DayOfWeek(d.value.wYear, d.value.wMonth, d.value.wDay);
}

// Repaints and tells the parent about a change the user made. The DTM_ messages that set the value
// or the range don't call it, so a program doesn't get a notification for its own change.
void Changed(HWND hwnd, CDateTime& d) {
  InvalidateRect(hwnd, nullptr, TRUE);
  NMDATETIMECHANGE nm{};
  nm.dwFlags = d.none ? static_cast<DWORD>(GDT_NONE) : static_cast<DWORD>(GDT_VALID);
  nm.st = d.value;
  Notify(hwnd, DTN_DATETIMECHANGE, &nm.nmhdr);
}

// A date picker (not a time picker, nor one with up-down arrows) has a
// drop-down button at its right.
bool HasDropDown(HWND hwnd) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  return !TimeOnly(hwnd) && !(style & DTS_UPDOWN);
}
RECT DropButton(HWND hwnd) {
  RECT r;
  GetClientRect(hwnd, &r);
  // The button is as wide as a scroll bar, but never wider than the control.
  r.left = std::max(r.left, r.right - GetSystemMetrics(SM_CXVSCROLL));
  return r;
}

void CloseUp(HWND hwnd, CDateTime& d) {
  // The handle is cleared before the window is destroyed, so a message that comes back here during
  // the destruction finds no calendar and returns. The parent thus gets one DTN_CLOSEUP per
  // opening.
  HWND calendar = std::exchange(d.calendar, nullptr);
  if (!calendar) return;
  DestroyWindow(calendar);
  Notify(hwnd, DTN_CLOSEUP);
  SetFocus(hwnd);
}

// Opens the calendar below the picker on the picker's date and range.
void DropDown(HWND hwnd, CDateTime& d) {
  if (d.calendar || !HasDropDown(hwnd)) return;
  RECT pick;
  GetWindowRect(hwnd, &pick);
  // Created hidden and without a size, since the size it needs depends on the font, which is set
  // next.
  HWND cal = CreateWindowExW(WS_EX_TOOLWINDOW, MONTHCAL_CLASSW, L"", WS_POPUP | WS_BORDER, pick.left, pick.bottom, 0, 0,
                             hwnd, nullptr, nullptr, nullptr);
  if (!cal) return;
  SendMessageW(cal, WM_SETFONT, reinterpret_cast<WPARAM>(ControlFont(hwnd)), FALSE);
  // Both limits are passed along; the flags in wParam say which of them count.
  SYSTEMTIME range[2] = {d.min, d.max};
  SendMessageW(cal, MCM_SETRANGE, (d.hasMin ? GDTR_MIN : 0) | (d.hasMax ? GDTR_MAX : 0),
               reinterpret_cast<LPARAM>(range));
  if (!d.none) SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&d.value));
  RECT need{};
  SendMessageW(cal, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need));
  // The calendar reports the client area it needs; the border has to be added to get the window's
  // outer size.
  RECT outer = need;
  AdjustWindowRectEx(&outer, WS_POPUP | WS_BORDER, FALSE, WS_EX_TOOLWINDOW);
  SetWindowPos(cal, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Stored before DTN_DROPDOWN so that the parent's handler can already reach the calendar with
  // DTM_GETMONTHCAL or close it. Until here WM_NOTIFY ignores whatever the calendar sends while it
  // is being set up.
  d.calendar = cal;
  Notify(hwnd, DTN_DROPDOWN);
  if (!d.calendar) return;  // the parent closed it already
  ShowWindow(cal, SW_SHOWNA);
  SetFocus(cal);
}

// Sets one field to a value (wrapping within its bounds), keeps the day
// inside its month and the whole inside the range.
void SetField(CDateTime& d, Field f, int v) {
  SYSTEMTIME& t = d.value;
  // Goes round within the one field without carrying into the next: 31 January plus one day is 1
  // January, and 23 hours plus one is 0 on the same day.
  auto wrap = [](int x, int lo, int hi) { return x < lo ? hi : x > hi ? lo : x; };
  switch (f) {
    case kDay: t.wDay = static_cast<WORD>(wrap(v, 1, DaysIn(t.wYear, t.wMonth))); break;
    case kMonth: t.wMonth = static_cast<WORD>(wrap(v, 1, 12)); break;
    // The year stops at its ends instead of wrapping; these are the bounds ValidDate accepts.
    case kYear: t.wYear = static_cast<WORD>(std::clamp(v, 1601, 9999)); break;
    case kHour: t.wHour = static_cast<WORD>(wrap(v, 0, 23)); break;
    case kMinute: t.wMinute = static_cast<WORD>(wrap(v, 0, 59)); break;
    case kSecond: t.wSecond = static_cast<WORD>(wrap(v, 0, 59)); break;
  }
  // A new month or year may be too short for the day: from 31 January, one month up gives 29
  // February in a leap year and 28 otherwise.
  t.wDay = static_cast<WORD>(std::min<int>(t.wDay, DaysIn(t.wYear, t.wMonth)));
  ClampToRange(d);
}

int FieldValue(const SYSTEMTIME& t, Field f) {
  switch (f) {
    case kDay: return t.wDay;
    case kMonth: return t.wMonth;
    case kYear: return t.wYear;
    case kHour: return t.wHour;
    case kMinute: return t.wMinute;
    default: return t.wSecond;
  }
}

LRESULT CALLBACK DateTimeProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CDateTime& d = g_dates.Get(hwnd);
  switch (msg) {
    case WM_CREATE:
      GetLocalTime(&d.value);
      d.value.wMilliseconds = 0;
      return 0;
    case WM_DESTROY:
      // The picker itself is going away, so the calendar is destroyed directly and not through
      // CloseUp, which would notify the parent and set the focus to a dying window.
      if (d.calendar) DestroyWindow(std::exchange(d.calendar, nullptr));
      break;
    case WM_NCDESTROY: g_dates.Drop(hwnd); break;
    case WM_ERASEBKGND: return 1;
    // Asks the dialog for the arrow keys and characters, which the field editing below depends on.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_NOTIFY: {
      const auto* h = reinterpret_cast<const NMHDR*>(lp);
      if (!h || !d.calendar || h->hwndFrom != d.calendar) return 0;
      if (h->code == MCN_SELECT) {
        // The day chosen; the time of day stays.
        const SYSTEMTIME& day = reinterpret_cast<const NMSELCHANGE*>(lp)->stSelStart;
        // Kept so that the parent is notified only of a real change. Choosing the day already
        // shown just closes the calendar, unless the picker was empty before.
        const SYSTEMTIME before = d.value;
        const bool wasNone = d.none;
        d.value.wYear = day.wYear;
        d.value.wMonth = day.wMonth;
        d.value.wDay = day.wDay;
        d.none = false;
        ClampToRange(d);
        if (wasNone || Key(before) != Key(d.value)) Changed(hwnd, d);
        CloseUp(hwnd, d);
      }
      return 0;
    }
    case kMonthCalDismiss:
      // lp names the calendar that wants to close; the comparison ignores a message from one that
      // has already been replaced or closed.
      if (d.calendar && reinterpret_cast<HWND>(lp) == d.calendar) CloseUp(hwnd, d);
      return 0;
    case DTM_GETMONTHCAL: return reinterpret_cast<LRESULT>(d.calendar);
    case DTM_CLOSEMONTHCAL:
      CloseUp(hwnd, d);
      return 0;
    case WM_SYSKEYDOWN:
      // With Alt held, the Down key arrives as WM_SYSKEYDOWN. Other Alt combinations go on to
      // DefWindowProcW, so menu keys keep working.
      if (wp == VK_DOWN) {
        DropDown(hwnd, d);
        return 0;
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Half-typed digits don't survive a change of focus; the next digit starts the field afresh.
      d.typed = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      const RECT button = DropButton(hwnd);
      const POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      if (HasDropDown(hwnd) && PtInRect(&button, pt)) {
        if (d.calendar) CloseUp(hwnd, d);
        else DropDown(hwnd, d);
      }
      return 0;
    }
    case WM_PAINT:
      return Painted(hwnd, [&](HDC dc) {
        RECT r;
        PaintFrame(hwnd, dc, r);
        if (HasDropDown(hwnd)) {
          RECT button = DropButton(hwnd);
          InflateRect(&button, 0, -1);
          button.right -= 1;
          DrawFrameControl(dc, &button, DFC_SCROLL, DFCS_SCROLLCOMBOBOX);
          // Text is laid out only up to the button's left edge.
          r.right = button.left;
        }
        HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
        SetBkMode(dc, TRANSPARENT);
        const bool enabled = IsWindowEnabled(hwnd);
        // Piece by piece: the field the keys change is highlighted while the
        // picker has the focus.
        const bool focused = GetFocus() == hwnd && enabled;
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        const int top = (r.top + r.bottom - tm.tmHeight) / 2;
        int x = r.left + 3;
        const std::vector<Field> fields = Fields(hwnd, d);
        // The piece is taken by copy, because the text of a year being typed is replaced for
        // display.
        for (auto [text, field] : DatePieces(hwnd, d)) {
          // A year being typed shows its digits so far.
          if (focused && field == d.field && d.typed > 0 && field >= 0 &&
              static_cast<std::size_t>(field) < fields.size() && fields[static_cast<std::size_t>(field)] == kYear)
            text = std::to_wstring(d.typedValue);
          SIZE size{};
          GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
          RECT piece{x, top, std::min<LONG>(x + size.cx, r.right), top + tm.tmHeight};
          const bool lit = focused && field == d.field;
          if (lit) FillRect(dc, &piece, GetSysColorBrush(COLOR_HIGHLIGHT));
          SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : lit ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
          DrawTextW(dc, text.c_str(), -1, &piece, DT_SINGLELINE | DT_NOPREFIX);
          x += size.cx;
          if (x >= r.right) break;
        }
        SelectObject(dc, old);
      });
    case WM_KEYDOWN: {
      if (wp == VK_F4 || (wp == VK_DOWN && GetKeyState(VK_MENU) < 0)) {
        DropDown(hwnd, d);
        return 0;
      }
      if (d.none) return 0;
      const std::vector<Field> fields = Fields(hwnd, d);
      const int count = static_cast<int>(fields.size());
      // A new format may have fewer fields than the old one, and DTM_SETFORMATW leaves d.field
      // alone, so the index is brought back into the list before it is used.
      d.field = std::min(d.field, count - 1);
      const Field f = fields[static_cast<std::size_t>(d.field)];
      switch (wp) {
        // Adding count - 1 rather than subtracting 1 keeps the remainder from going negative: with
        // three fields, Left from 0 gives 2 % 3 = 2, the last one.
        case VK_LEFT: d.field = (d.field + count - 1) % count; d.typed = 0; InvalidateRect(hwnd, nullptr, TRUE); break;
        case VK_RIGHT: d.field = (d.field + 1) % count; d.typed = 0; InvalidateRect(hwnd, nullptr, TRUE); break;
        case VK_UP:
        case VK_DOWN: {
          const SYSTEMTIME before = d.value;
          SetField(d, f, FieldValue(d.value, f) + (wp == VK_UP ? 1 : -1));
          d.typed = 0;
          // At a limit of the range the value may come back unchanged, and then the parent hears
          // nothing.
          if (Key(before) != Key(d.value)) Changed(hwnd, d);
          break;
        }
        default: break;
      }
      return 0;
    }
    case WM_CHAR: {
      // Digits fill the current field as typed: the number they make so far is
      // the field's value once it is a valid one, and the field is done (the
      // next one takes the input) when it has all its digits or no further
      // digit could fit. A year is taken when all four are in, shown as typed
      // meanwhile.
      if (d.none || wp < L'0' || wp > L'9') return 0;
      const std::vector<Field> fields = Fields(hwnd, d);
      const int count = static_cast<int>(fields.size());
      d.field = std::min(d.field, count - 1);
      const Field f = fields[static_cast<std::size_t>(d.field)];
      const int width = f == kYear ? 4 : 2;
      const int digit = static_cast<int>(wp - L'0');
      const int lowest = f == kDay || f == kMonth ? 1 : 0;
      // The last day depends on the month and year currently set, so 31 can be typed in January
      // but not in April.
      const int highest = f == kDay ? DaysIn(d.value.wYear, d.value.wMonth)
                          : f == kMonth ? 12
                          : f == kHour ? 23
                          : f == kYear ? 9999
                                       : 59;
      int v = d.typed == 0 ? digit : d.typedValue * 10 + digit;
      // In a month of 31 days, "3" waits because 30 could still follow; a "5" after it would make
      // 35, so the day becomes 5 instead.
      if (d.typed > 0 && v > highest) {
        // Too big to go on: the digit starts the field again.
        d.typed = 0;
        v = digit;
      }
      ++d.typed;
      d.typedValue = v;
      const SYSTEMTIME before = d.value;
      // A leading 0 in a day or month is below the lowest value and isn't stored yet; the 7 after
      // it makes 7 and is.
      if (f != kYear && v >= lowest) SetField(d, f, v);
      if (f == kYear && d.typed == width) SetField(d, f, v);
      // Typing 4 as the day finishes the field at once, since even 40 is past the end of any
      // month. The year always waits for its four digits.
      const bool done = d.typed >= width || (f != kYear && v * 10 > highest);
      if (done) {
        d.typed = 0;
        d.typedValue = 0;
        // The last field keeps the input rather than passing it back to the first.
        d.field = std::min(d.field + 1, count - 1);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      if (Key(before) != Key(d.value)) Changed(hwnd, d);
      return 0;
    }
    case DTM_GETSYSTEMTIME:
      if (!lp) return static_cast<LRESULT>(GDT_ERROR);
      // With no date set, the caller's structure is left unwritten and only the return value
      // tells.
      if (d.none) return static_cast<LRESULT>(GDT_NONE);
      *reinterpret_cast<SYSTEMTIME*>(lp) = d.value;
      return static_cast<LRESULT>(GDT_VALID);
    case DTM_SETSYSTEMTIME: {
      if (wp == GDT_NONE) {
        // An empty picker is allowed only with DTS_SHOWNONE.
        if (!(GetWindowLongW(hwnd, GWL_STYLE) & DTS_SHOWNONE)) return FALSE;
        d.none = true;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
      }
      const auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
      // A bad date is refused before anything is stored, so the old value stays.
      if (wp != GDT_VALID || !t || !ValidDate(*t)) return FALSE;
      d.value = *t;
      d.value.wMilliseconds = 0;
      d.none = false;
      ClampToRange(d);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case DTM_SETRANGE: {
      const auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
      if (!t) return FALSE;
      // Both ends are checked before either is stored; a refused call leaves the old range as it
      // was. An end whose flag is missing from wp becomes unlimited below.
      if ((wp & GDTR_MIN) && !ValidDate(t[0])) return FALSE;
      if ((wp & GDTR_MAX) && !ValidDate(t[1])) return FALSE;
      d.hasMin = wp & GDTR_MIN;
      d.hasMax = wp & GDTR_MAX;
      if (d.hasMin) d.min = t[0];
      if (d.hasMax) d.max = t[1];
      if (!d.none) ClampToRange(d);
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case DTM_GETRANGE: {
      auto* t = reinterpret_cast<SYSTEMTIME*>(lp);
      if (!t) return 0;
      t[0] = d.hasMin ? d.min : SYSTEMTIME{};
      t[1] = d.hasMax ? d.max : SYSTEMTIME{};
      return (d.hasMin ? GDTR_MIN : 0) | (d.hasMax ? GDTR_MAX : 0);
    }
    case DTM_SETFORMATW:
      // The text is copied into the record, so the caller may free its string afterwards. Null
      // returns to the standard layout.
      d.format = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(DateText(hwnd, d).size());
    case WM_GETTEXT: {
      const std::wstring text = DateText(hwnd, d);
      CopyOut(text, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
      // The result counts the characters without the terminator: a text of 10 in a buffer of 6
      // gives 5. A size of 0 is handled apart, because wp is unsigned and wp - 1 would wrap round
      // to a huge number.
      return wp ? static_cast<LRESULT>(std::min<std::size_t>(text.size(), wp - 1)) : 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- IP address ----

struct CIpAddress {
  std::array<int, 4> value{-1, -1, -1, -1};  // -1: a blank field
  std::array<std::pair<int, int>, 4> range{{{0, 255}, {0, 255}, {0, 255}, {0, 255}}};
  // The field being edited, always 0 to 3; the handlers move it by one only after testing the end.
  int field = 0;
};
CRecords<CIpAddress> g_ips;

// A blank field leaves nothing between its dots: 10, blank, blank, 1 reads "10...1", and an empty
// address "...".
std::wstring IpText(const CIpAddress& ip) {
  std::wstring text;
  for (int k = 0; k < 4; ++k) {
    if (k) text += L".";
    if (ip.value[static_cast<std::size_t>(k)] >= 0) text += std::to_wstring(ip.value[static_cast<std::size_t>(k)]);
  }
  return text;
}

// The user leaves a field: it is kept within its range and the parent hears
// IPN_FIELDCHANGED (and may change the value).
void LeaveField(HWND hwnd, CIpAddress& ip) {
  int& v = ip.value[static_cast<std::size_t>(ip.field)];
  const auto [lo, hi] = ip.range[static_cast<std::size_t>(ip.field)];
  // A blank field stays blank and is not raised to the lower limit.
  if (v >= 0) v = std::clamp(v, lo, hi);
  NMIPADDRESS nm{};
  nm.iField = ip.field;
  nm.iValue = v;
  Notify(hwnd, IPN_FIELDCHANGED, &nm.hdr);
  // The parent may have put another value into iValue; a negative one blanks the field, others are
  // held to 0 to 255. The window is tested first, since v points into a record that is dropped
  // with it.
  if (IsWindow(hwnd)) v = nm.iValue < 0 ? -1 : std::clamp(nm.iValue, 0, 255);
}

// Repaints and tells the parent in the manner of an edit control, with EN_CHANGE in WM_COMMAND.
void Typed(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
  SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), EN_CHANGE),
               reinterpret_cast<LPARAM>(hwnd));
}

LRESULT CALLBACK IpProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CIpAddress& ip = g_ips.Get(hwnd);
  switch (msg) {
    case WM_NCDESTROY: g_ips.Drop(hwnd); break;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN: SetFocus(hwnd); return 0;
    // Moving the focus elsewhere counts as leaving the field, so an unfinished number is brought
    // into its range here.
    case WM_KILLFOCUS: LeaveField(hwnd, ip); return 0;
    case WM_PAINT:
      return Painted(hwnd, [&](HDC dc) {
        RECT r;
        PaintFrame(hwnd, dc, r);
        HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
        SetBkMode(dc, TRANSPARENT);
        const int w = (r.right - r.left) / 4;
        for (int k = 0; k < 4; ++k) {
          RECT f{r.left + k * w, r.top, r.left + (k + 1) * w, r.bottom};
          const int v = ip.value[static_cast<std::size_t>(k)];
          if (v >= 0) DrawTextW(dc, std::to_wstring(v).c_str(), -1, &f, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
          if (k < 3) {
            // The dot is centred in a strip six pixels wide that straddles the border of two
            // fields.
            RECT dot{f.right - 3, f.top, f.right + 3, f.bottom};
            DrawTextW(dc, L".", -1, &dot, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
          }
        }
        SelectObject(dc, old);
      });
    case WM_CHAR: {
      int& v = ip.value[static_cast<std::size_t>(ip.field)];
      if (wp >= L'0' && wp <= L'9') {
        // A blank field counts as 0 before the first digit. Typing 2, 5, 9 gives 2, 25 and 259,
        // which is cut to 255.
        v = (v < 0 ? 0 : v) * 10 + static_cast<int>(wp - L'0');
        if (v > 255) v = 255;
        Typed(hwnd);
        // Three digits fill a field: the next one takes the input.
        if (std::to_wstring(v).size() == 3 && ip.field < 3) {
          // LeaveField works on the field ip.field names, so it has to run before the index moves
          // on; the same holds for the other keys below.
          LeaveField(hwnd, ip);
          ++ip.field;
        }
      } else if ((wp == L'.' || wp == L' ') && ip.field < 3 && v >= 0) {
        LeaveField(hwnd, ip);
        ++ip.field;
      } else if (wp == VK_BACK) {
        // Backspace takes one digit at a time, 12 to 1 and then to blank; pressed again in the
        // blank field, it goes to the one before.
        if (v >= 10) v /= 10;
        else if (v >= 0) v = -1;
        else if (ip.field > 0) --ip.field;
        Typed(hwnd);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_LEFT && ip.field > 0) {
        LeaveField(hwnd, ip);
        --ip.field;
      } else if (wp == VK_RIGHT && ip.field < 3) {
        LeaveField(hwnd, ip);
        ++ip.field;
      }
      return 0;
    case IPM_SETADDRESS: {
      const auto a = static_cast<DWORD>(lp);
      // The first field is the highest byte: 0xC0A80001 becomes 192, 168, 0, 1. The values are
      // stored without regard to the fields' ranges, which are applied when a field is left.
      ip.value = {FIRST_IPADDRESS(a), SECOND_IPADDRESS(a), THIRD_IPADDRESS(a), FOURTH_IPADDRESS(a)};
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case IPM_GETADDRESS: {
      int filled = 0;
      DWORD a = 0;
      for (int k = 0; k < 4; ++k) {
        const int v = ip.value[static_cast<std::size_t>(k)];
        if (v >= 0) ++filled;
        // A blank field adds a zero byte but isn't counted: 10, blank, blank, 1 gives 0x0A000001
        // and the result 2. The count is how a caller tells blanks from typed zeros.
        a = (a << 8) | static_cast<DWORD>(std::max(v, 0));
      }
      if (lp) *reinterpret_cast<DWORD*>(lp) = a;
      return filled;
    }
    case IPM_CLEARADDRESS:
      ip.value = {-1, -1, -1, -1};
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case IPM_ISBLANK: return std::all_of(ip.value.begin(), ip.value.end(), [](int v) { return v < 0; });
    case IPM_SETRANGE:
      // wp indexes the array and is unsigned, so this one test rejects all bad values.
      if (wp > 3) return FALSE;
      // The low byte is the lower limit and the high byte the upper. A value already in the field
      // isn't changed until the user leaves it.
      ip.range[wp] = {LOBYTE(static_cast<WORD>(lp)), HIBYTE(static_cast<WORD>(lp))};
      return TRUE;
    case IPM_SETFOCUS:
      ip.field = std::clamp(static_cast<int>(wp), 0, 3);
      SetFocus(hwnd);
      return 0;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(IpText(ip).size());
    case WM_GETTEXT: {
      const std::wstring text = IpText(ip);
      CopyOut(text, reinterpret_cast<LPWSTR>(lp), static_cast<int>(wp));
      return wp ? static_cast<LRESULT>(std::min<std::size_t>(text.size(), wp - 1)) : 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace platform::ui::commctrl {
// Has to run before a window of any of these classes is created. The month calendar is registered
// along with them because the date picker's drop-down creates one.
void RegisterInputs() {
  RegisterClass(PROGRESS_CLASSW, &ProgressProc);
  RegisterClass(UPDOWN_CLASSW, &UpDownProc);
  RegisterClass(DATETIMEPICK_CLASSW, &DateTimeProc);
  RegisterMonthCal();
  RegisterClass(WC_IPADDRESSW, &IpProc);
}
}  // namespace platform::ui::commctrl
