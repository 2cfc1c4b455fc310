// The month calendar: one month in a grid of weeks from Monday, a title with
// the month and year between two arrows, a row of weekday names. Used as the
// date-time picker's drop-down and as a control of its own.
#include <algorithm>
#include <array>
#include <string>

#include "platform/base/system.h"
#include "platform/ui/commctrl/internal.h"
#include "platform/ui/dialog/own-texts.h"

namespace {

using namespace platform::ui::commctrl;

// Keeps one month's view and a selected day, and turns keys, clicks and MCM_ messages into changes
// of them. MonthCalProc finds the window's CCalendar and routes each message; dates are moved and
// compared as day numbers, made by ToDays and turned back by FromDays. Painting and hit testing
// share Geometry and DayAt, so a click lands on the day drawn there. The title's arrows move the
// view alone, while a key's new day brings the view along. MCN_SELCHANGE tells of a day changed by
// key or click, MCN_SELECT of one chosen; a day set by message is not told.
constexpr int kRows = 6;

// sel, today, min and max pass through FromDays, so their time fields are zero and their weekday
// is right. min and max count only while hasMin and hasMax are set.
struct CCalendar {
  SYSTEMTIME sel{};
  SYSTEMTIME today{};
  int viewYear = 0;
  int viewMonth = 0;
  SYSTEMTIME min{};
  SYSTEMTIME max{};
  bool hasMin = false, hasMax = false;
  HWND notify = nullptr;
  int pressedDay = 0;  // the day a button press chose, until its release
};
CRecords<CCalendar> g_calendars;

// Days since 1 January 1970 of a civil date, and back (proleptic Gregorian).
long long ToDays(int y, int m, int d) {
  // The year is counted from March, so a leap day falls at its end and needs no special case. 1
  // January 1970 becomes year 1969: era 4, year 369 of the era, day 306, which gives 584388 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
SYSTEMTIME FromDays(long long z) {
  // Undoes ToDays step by step: era, year of the era, day of the year from March, month. Day 0
  // gives era 4, year 369, day 306 and mp 10, which is January and so belongs to the next year,
  // 1970.
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  SYSTEMTIME t{};
  t.wDay = static_cast<WORD>(doy - (153 * mp + 2) / 5 + 1);
  t.wMonth = static_cast<WORD>(mp < 10 ? mp + 3 : mp - 9);
  t.wYear = static_cast<WORD>(yoe + era * 400 + (t.wMonth <= 2));
  // 1 January 1970 was a Thursday (4).
  t.wDayOfWeek = static_cast<WORD>(((z - 719468) % 7 + 7 + 4) % 7);
  return t;
}
long long Days(const SYSTEMTIME& t) { return ToDays(t.wYear, t.wMonth, t.wDay); }
// Counts from the first of this month to the first of the next, so leap years need no table.
int DaysInMonth(int y, int m) {
  return static_cast<int>(ToDays(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - ToDays(y, m, 1));
}
// The month is tested before DaysInMonth, which needs it in 1-12. The weekday and the time are not
// looked at.
bool Valid(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 9999 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth);
}
bool InRange(const CCalendar& c, long long days) {
  return !(c.hasMin && days < Days(c.min)) && !(c.hasMax && days > Days(c.max));
}
long long Clamp(const CCalendar& c, long long days) {
  if (c.hasMin) days = std::max(days, Days(c.min));
  if (c.hasMax) days = std::min(days, Days(c.max));
  return days;
}
// The column of a date: Monday first.
int Column(long long days) { return static_cast<int>(((days % 7 + 7 + 3) % 7)); }

struct CGeometry {
  int cell = 0;    // width of a day's cell
  int row = 0;     // height of a row of days
  int title = 0;   // height of the title
  RECT Day(int column, int line) const {
    const int top = title + row * (line + 1);
    return RECT{column * cell, top, (column + 1) * cell, top + row};
  }
  // Six rows are counted for every month: 31 days beginning on a Sunday take 6 + 31 = 37 cells,
  // more than five weeks hold.
  SIZE Size() const { return SIZE{7 * cell, title + row * (kRows + 1)}; }
};

// Measured anew from the control's font on each call, so painting, hit tests and the required size
// agree with no stored sizes to keep up to date.
CGeometry Geometry(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SIZE digits{};
  GetTextExtentPoint32W(dc, L"88", 2, &digits);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  CGeometry g;
  g.cell = digits.cx + 12;
  g.row = tm.tmHeight + 4;
  g.title = tm.tmHeight + 8;
  return g;
}

// The day shown at (column, line) of the viewed month, 0 for an empty cell.
int DayAt(const CCalendar& c, int column, int line) {
  const int first = Column(ToDays(c.viewYear, c.viewMonth, 1));
  const int day = line * 7 + column - first + 1;
  return day >= 1 && day <= DaysInMonth(c.viewYear, c.viewMonth) ? day : 0;
}

// Tests from the outside in, so the division into columns and lines sees only points within the
// grid. A point outside keeps the zeroed uHit, which is MCHT_NOWHERE; st is filled only for a
// date. The bounds are the grid's, not the window's.
MCHITTESTINFO HitTest(HWND hwnd, const CCalendar& c, POINT pt) {
  MCHITTESTINFO info{};
  info.cbSize = sizeof info;
  info.pt = pt;
  const CGeometry g = Geometry(hwnd);
  const SIZE size = g.Size();
  if (pt.x < 0 || pt.y < 0 || pt.x >= size.cx || pt.y >= size.cy) return info;
  if (pt.y < g.title) {
    info.uHit = pt.x < g.cell ? MCHT_TITLEBTNPREV : pt.x >= size.cx - g.cell ? MCHT_TITLEBTNNEXT : MCHT_TITLEBK;
    return info;
  }
  if (pt.y < g.title + g.row) {
    info.uHit = MCHT_CALENDARDAY;
    return info;
  }
  const int day = DayAt(c, pt.x / g.cell, (pt.y - g.title - g.row) / g.row);
  if (!day) {
    info.uHit = MCHT_CALENDARBK;
    return info;
  }
  info.uHit = MCHT_CALENDARDATE;
  info.st = FromDays(ToDays(c.viewYear, c.viewMonth, day));
  return info;
}

void Tell(HWND hwnd, CCalendar& c, UINT code) {
  NMSELCHANGE nm{};
  nm.stSelStart = nm.stSelEnd = c.sel;
  Notify(hwnd, code, &nm.nmhdr, c.notify);
}

// Moves the selection to a day (held in the range); the view follows.
void Select(HWND hwnd, CCalendar& c, long long days) {
  days = Clamp(c, days);
  // A key that cannot move the day, such as Left at the range's start, ends here with no repaint
  // and no notice.
  if (days == Days(c.sel)) return;
  c.sel = FromDays(days);
  c.viewYear = c.sel.wYear;
  c.viewMonth = c.sel.wMonth;
  InvalidateRect(hwnd, nullptr, TRUE);
  // Sent last, so a handler that asks with MCM_GETCURSEL gets the new day.
  Tell(hwnd, c, MCN_SELCHANGE);
}

// The same day a number of months away, kept inside the shorter month.
long long MonthsAway(const SYSTEMTIME& t, int months) {
  // Months are counted from year 0 so that they carry into the year. 31 January 2024 and one
  // month: 24288 + 0 + 1 = 24289, which is year 2024, month 2, and the day becomes min(31, 29) =
  // 29.
  int index = t.wYear * 12 + (t.wMonth - 1) + months;
  const int y = std::clamp(index / 12, 1601, 9999), m = index % 12 + 1;
  return ToDays(y, m, std::min<int>(t.wDay, DaysInMonth(y, m)));
}

// A month's name (1-12) and a weekday's short name (0 is Monday) in the UI language.
std::wstring MonthName(int month) {
  // Relies on the month texts standing one after another in EOwnText, January first.
  return platform::ui::OwnTextW(
      static_cast<platform::ui::EOwnText>(static_cast<std::size_t>(platform::ui::EOwnText::kMonth1) + month - 1));
}
std::wstring WeekdayName(int day) {
  return platform::ui::OwnTextW(
      static_cast<platform::ui::EOwnText>(static_cast<std::size_t>(platform::ui::EOwnText::kWeekday1) + day));
}

void Paint(HWND hwnd, HDC dc, CCalendar& c) {
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  const CGeometry g = Geometry(hwnd);
  HGDIOBJ oldFont = SelectObject(dc, ControlFont(hwnd));
  SetBkMode(dc, TRANSPARENT);
  const UINT centred = DT_CENTER | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

  RECT title{0, 0, g.Size().cx, g.title};
  FillRect(dc, &title, GetSysColorBrush(COLOR_BTNFACE));
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  const std::wstring caption = MonthName(c.viewMonth) + L" " + std::to_wstring(c.viewYear);
  DrawTextW(dc, caption.c_str(), -1, &title, centred);
  RECT prev{0, 0, g.cell, g.title}, next{title.right - g.cell, 0, title.right, g.title};
  DrawTextW(dc, L"<", -1, &prev, centred);
  DrawTextW(dc, L">", -1, &next, centred);

  SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  for (int col = 0; col < 7; ++col) {
    RECT r{col * g.cell, g.title, (col + 1) * g.cell, g.title + g.row};
    DrawTextW(dc, WeekdayName(col).c_str(), -1, &r, centred);
  }
  for (int line = 0; line < kRows; ++line)
    for (int col = 0; col < 7; ++col) {
      const int day = DayAt(c, col, line);
      if (!day) continue;
      const long long days = ToDays(c.viewYear, c.viewMonth, day);
      RECT r = g.Day(col, line);
      COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
      // Whole dates are compared, so no cell is highlighted while the arrows show a month without
      // the selected day.
      if (days == Days(c.sel)) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
        text = GetSysColor(COLOR_HIGHLIGHTTEXT);
      } else if (!InRange(c, days)) {
        text = GetSysColor(COLOR_GRAYTEXT);
      }
      SetTextColor(dc, text);
      const std::wstring number = std::to_wstring(day);
      DrawTextW(dc, number.c_str(), -1, &r, centred);
    }
  SelectObject(dc, oldFont);
}

LRESULT CALLBACK MonthCalProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      CCalendar& c = g_calendars.Get(hwnd);
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      c.notify = cs->hwndParent;
      GetLocalTime(&c.today);
      c.today = FromDays(Days(c.today));
      c.sel = c.today;
      c.viewYear = c.sel.wYear;
      c.viewMonth = c.sel.wMonth;
      return 0;
    }
    case WM_NCDESTROY: g_calendars.Drop(hwnd); break;
    // Paint fills the whole client area itself; erasing first would only flicker.
    case WM_ERASEBKGND: return 1;
    // Without this a dialog would use the arrow keys to move between its controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      Paint(hwnd, dc, g_calendars.Get(hwnd));
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_KILLFOCUS:
      if (GetWindowLongW(hwnd, GWL_STYLE) & WS_POPUP) {
        CCalendar& c = g_calendars.Get(hwnd);
        // Posted, not sent, so that the owner acts on it after this handler has returned.
        if (c.notify) PostMessageW(c.notify, kMonthCalDismiss, 0, reinterpret_cast<LPARAM>(hwnd));
      }
      return 0;
    case WM_KEYDOWN: {
      CCalendar& c = g_calendars.Get(hwnd);
      const long long now = Days(c.sel);
      switch (wp) {
        case VK_LEFT: Select(hwnd, c, now - 1); break;
        case VK_RIGHT: Select(hwnd, c, now + 1); break;
        case VK_UP: Select(hwnd, c, now - 7); break;
        case VK_DOWN: Select(hwnd, c, now + 7); break;
        case VK_PRIOR: Select(hwnd, c, MonthsAway(c.sel, -1)); break;
        case VK_NEXT: Select(hwnd, c, MonthsAway(c.sel, 1)); break;
        // Home and End aim at the month's ends, but Select holds them in the range: with a maximum
        // of 10 April, End in April stops at the 10th.
        case VK_HOME: Select(hwnd, c, ToDays(c.sel.wYear, c.sel.wMonth, 1)); break;
        case VK_END: Select(hwnd, c, ToDays(c.sel.wYear, c.sel.wMonth, DaysInMonth(c.sel.wYear, c.sel.wMonth))); break;
        case VK_RETURN: Tell(hwnd, c, MCN_SELECT); break;
        case VK_ESCAPE:
          if ((GetWindowLongW(hwnd, GWL_STYLE) & WS_POPUP) && c.notify)
            PostMessageW(c.notify, kMonthCalDismiss, 0, reinterpret_cast<LPARAM>(hwnd));
          break;
        default: break;
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      CCalendar& c = g_calendars.Get(hwnd);
      if (!(GetWindowLongW(hwnd, GWL_STYLE) & WS_POPUP)) SetFocus(hwnd);
      const MCHITTESTINFO hit = HitTest(hwnd, c, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      c.pressedDay = 0;
      if (hit.uHit == MCHT_TITLEBTNPREV || hit.uHit == MCHT_TITLEBTNNEXT) {
        // The same month count as in MonthsAway: December 2024 and one gives 24300, which is year
        // 2025, month 1. A step outside the years 1601-9999 is ignored.
        const int index = c.viewYear * 12 + c.viewMonth - 1 + (hit.uHit == MCHT_TITLEBTNNEXT ? 1 : -1);
        if (index / 12 >= 1601 && index / 12 <= 9999) {
          c.viewYear = index / 12;
          c.viewMonth = index % 12 + 1;
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      } else if (hit.uHit == MCHT_CALENDARDATE && InRange(c, Days(hit.st))) {
        const long long days = Days(hit.st);
        if (days != Days(c.sel)) {
          c.sel = FromDays(days);
          InvalidateRect(hwnd, nullptr, TRUE);
          Tell(hwnd, c, MCN_SELCHANGE);
        }
        c.pressedDay = hit.st.wDay;
        SetCapture(hwnd);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      CCalendar& c = g_calendars.Get(hwnd);
      if (!c.pressedDay) return 0;
      // Taken before ReleaseCapture, which sends WM_CAPTURECHANGED, whose handler clears
      // pressedDay.
      const int pressed = std::exchange(c.pressedDay, 0);
      ReleaseCapture();
      const MCHITTESTINFO hit = HitTest(hwnd, c, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      // The choice counts only if the button comes up over the day it went down on; dragging off
      // leaves the day selected but not chosen.
      if (hit.uHit == MCHT_CALENDARDATE && hit.st.wDay == pressed && Days(hit.st) == Days(c.sel))
        Tell(hwnd, c, MCN_SELECT);
      return 0;
    }
    case WM_CAPTURECHANGED: g_calendars.Get(hwnd).pressedDay = 0; return 0;
    case MCM_GETCURSEL:
      if (!lp) return FALSE;
      *reinterpret_cast<SYSTEMTIME*>(lp) = g_calendars.Get(hwnd).sel;
      return TRUE;
    case MCM_SETCURSEL: {
      CCalendar& c = g_calendars.Get(hwnd);
      const auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
      if (!t || !Valid(*t) || !InRange(c, Days(*t))) return FALSE;
      // The trip through a day number drops the caller's time of day and works out the weekday,
      // whatever the caller put there.
      c.sel = FromDays(Days(*t));
      c.viewYear = c.sel.wYear;
      c.viewMonth = c.sel.wMonth;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case MCM_GETTODAY:
      if (!lp) return FALSE;
      *reinterpret_cast<SYSTEMTIME*>(lp) = g_calendars.Get(hwnd).today;
      return TRUE;
    case MCM_SETTODAY: {
      CCalendar& c = g_calendars.Get(hwnd);
      const auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
      if (t && Valid(*t)) c.today = FromDays(Days(*t));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case MCM_SETRANGE: {
      CCalendar& c = g_calendars.Get(hwnd);
      const auto* t = reinterpret_cast<const SYSTEMTIME*>(lp);
      // lParam points to two dates, minimum then maximum. Only those flagged are checked, and all
      // checks come before any change, so a refused call leaves the old range.
      if (!t || ((wp & GDTR_MIN) && !Valid(t[0])) || ((wp & GDTR_MAX) && !Valid(t[1]))) return FALSE;
      c.hasMin = wp & GDTR_MIN;
      c.hasMax = wp & GDTR_MAX;
      if (c.hasMin) c.min = FromDays(Days(t[0]));
      if (c.hasMax) c.max = FromDays(Days(t[1]));
      // A selection outside the new range moves to its nearest end, without a notice.
      const long long kept = Clamp(c, Days(c.sel));
      if (kept != Days(c.sel)) {
        c.sel = FromDays(kept);
        c.viewYear = c.sel.wYear;
        c.viewMonth = c.sel.wMonth;
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case MCM_GETRANGE: {
      CCalendar& c = g_calendars.Get(hwnd);
      auto* t = reinterpret_cast<SYSTEMTIME*>(lp);
      if (!t) return 0;
      t[0] = c.hasMin ? c.min : SYSTEMTIME{};
      t[1] = c.hasMax ? c.max : SYSTEMTIME{};
      return (c.hasMin ? GDTR_MIN : 0) | (c.hasMax ? GDTR_MAX : 0);
    }
    case MCM_GETMINREQRECT: {
      auto* r = reinterpret_cast<RECT*>(lp);
      if (!r) return FALSE;
      const SIZE size = Geometry(hwnd).Size();
      *r = RECT{0, 0, size.cx, size.cy};
      return TRUE;
    }
    case MCM_HITTEST: {
      auto* info = reinterpret_cast<MCHITTESTINFO*>(lp);
      if (!info) return static_cast<LRESULT>(MCHT_NOWHERE);
      const MCHITTESTINFO hit = HitTest(hwnd, g_calendars.Get(hwnd), info->pt);
      // Only the answers are copied back; the caller's size and point stay as given.
      info->uHit = hit.uHit;
      info->st = hit.st;
      return static_cast<LRESULT>(hit.uHit);
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace platform::ui::commctrl {
void RegisterMonthCal() { RegisterClass(MONTHCAL_CLASSW, &MonthCalProc); }
}  // namespace platform::ui::commctrl
