// The month calendar on its own (keys, clicks, range, hit tests, pixels) and as
// the date-time picker's drop-down, with the notices in their order.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/control-parent-test.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;
using platform::ui::testing::Pump;

namespace {

std::string Date(const SYSTEMTIME& t) {
  return std::to_string(t.wDay) + "." + std::to_string(t.wMonth) + "." + std::to_string(t.wYear);
}
SYSTEMTIME Day(int y, int m, int d) { return SYSTEMTIME{static_cast<WORD>(y), static_cast<WORD>(m), 0, static_cast<WORD>(d), 0, 0, 0, 0}; }

class MonthCalTest : public platform::ui::testing::CControlParentTest {
 protected:
  void SetUp() override {
    CControlParentTest::SetUp();
    m_log.On(WM_NOTIFY, [this](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      switch (h->code) {
        case MCN_SELCHANGE: events.push_back("selchange " + Date(reinterpret_cast<NMSELCHANGE*>(lp)->stSelStart)); break;
        case MCN_SELECT: events.push_back("select " + Date(reinterpret_cast<NMSELCHANGE*>(lp)->stSelStart)); break;
        case DTN_DROPDOWN:
          events.push_back("dropdown");
          calendarAtDropDown = reinterpret_cast<HWND>(SendMessageW(h->hwndFrom, DTM_GETMONTHCAL, 0, 0));
          break;
        case DTN_CLOSEUP: events.push_back("closeup"); break;
        case DTN_DATETIMECHANGE: events.push_back("datetime " + Date(reinterpret_cast<NMDATETIMECHANGE*>(lp)->st)); break;
        default: break;
      }
      return 0;
    });
  }
  // The client point of a day of the shown month, found by hit tests.
  static POINT Find(HWND cal, int day) {
    RECT r{};
    SendMessageW(cal, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&r));
    for (int y = 0; y < r.bottom; y += 4)
      for (int x = 0; x < r.right; x += 4) {
        MCHITTESTINFO info{};
        info.cbSize = sizeof info;
        info.pt = POINT{x, y};
        if (SendMessageW(cal, MCM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)) == MCHT_CALENDARDATE &&
            info.st.wDay == day)
          return POINT{x + 3, y + 3};
      }
    ADD_FAILURE() << "day " << day << " not shown";
    return POINT{-1, -1};
  }
  static SYSTEMTIME Selected(HWND cal) {
    SYSTEMTIME t{};
    SendMessageW(cal, MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
    return t;
  }

  Lines events;
  HWND calendarAtDropDown = nullptr;
};

TEST_F(MonthCalTest, KeysMoveTheSelectionWithinTheRange) {
  HWND cal = Child(MONTHCAL_CLASSW, 0, 0, 0, 300, 200, 3);
  SYSTEMTIME range[2] = {Day(2024, 1, 15), Day(2024, 4, 10)};
  ASSERT_TRUE(SendMessageW(cal, MCM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range)));
  SYSTEMTIME start = Day(2024, 2, 28);
  ASSERT_TRUE(SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&start)));
  SYSTEMTIME outside = Day(2024, 5, 1), invalid = Day(2023, 2, 29);
  EXPECT_FALSE(SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&outside)));
  EXPECT_FALSE(SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&invalid)));
  SetFocus(cal);
  struct Row {
    UINT key;
    const char* selected;
    Lines told;
  };
  const std::array<Row, 12> rows{{
      {VK_RIGHT, "29.2.2024", {"selchange 29.2.2024"}},  // a leap year
      {VK_RIGHT, "1.3.2024", {"selchange 1.3.2024"}},
      {VK_UP, "23.2.2024", {"selchange 23.2.2024"}},
      {VK_PRIOR, "23.1.2024", {"selchange 23.1.2024"}},
      {VK_PRIOR, "15.1.2024", {"selchange 15.1.2024"}},  // held at the range's start
      {VK_LEFT, "15.1.2024", {}},                         // nothing to tell
      {VK_END, "31.1.2024", {"selchange 31.1.2024"}},
      {VK_NEXT, "29.2.2024", {"selchange 29.2.2024"}},  // the 31st into a shorter month
      {VK_DOWN, "7.3.2024", {"selchange 7.3.2024"}},
      {VK_NEXT, "7.4.2024", {"selchange 7.4.2024"}},
      {VK_END, "10.4.2024", {"selchange 10.4.2024"}},  // held at the range's end
      {VK_RETURN, "10.4.2024", {"select 10.4.2024"}},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    events.clear();
    platform::ui::InjectKeyPress(rows[i].key);
    Pump();
    EXPECT_EQ(Date(Selected(cal)), rows[i].selected) << "row " << i;
    EXPECT_EQ(events, rows[i].told) << "row " << i;
  }
  EXPECT_EQ(Selected(cal).wDayOfWeek, 3);  // 10 April 2024 was a Wednesday
  SYSTEMTIME got[2];
  EXPECT_EQ(SendMessageW(cal, MCM_GETRANGE, 0, reinterpret_cast<LPARAM>(got)), static_cast<LRESULT>(GDTR_MIN | GDTR_MAX));
  EXPECT_EQ(Date(got[0]), "15.1.2024");
}

TEST_F(MonthCalTest, WeeksStartOnMondayAndAClickedDayIsChosenAndDrawnSelected) {
  HWND cal = Child(MONTHCAL_CLASSW, 0, 0, 0, 300, 200, 3);
  SYSTEMTIME start = Day(2024, 2, 1);
  SendMessageW(cal, MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&start));
  RECT need{};
  ASSERT_TRUE(SendMessageW(cal, MCM_GETMINREQRECT, 0, reinterpret_cast<LPARAM>(&need)));
  const int cell = need.right / 7;
  // 1 February 2024 was a Thursday, 14 February a Wednesday, 25 February a Sunday.
  EXPECT_EQ(Find(cal, 1).x / cell, 3);
  const POINT p14 = Find(cal, 14);
  EXPECT_EQ(p14.x / cell, 2);
  EXPECT_EQ(Find(cal, 25).x / cell, 6);
  EXPECT_EQ(Find(cal, 15).y, p14.y);
  EXPECT_GT(Find(cal, 19).y, p14.y);  // Monday starts a new week

  ClickAt(cal, p14);
  EXPECT_EQ(events, (Lines{"selchange 14.2.2024", "select 14.2.2024"}));
  UpdateWindow(cal);
  HDC dc = GetDC(cal);
  EXPECT_EQ(GetPixel(dc, p14.x - 2, p14.y - 2), GetSysColor(COLOR_HIGHLIGHT));
  const POINT p1 = Find(cal, 1);
  EXPECT_EQ(GetPixel(dc, p1.x - 2, p1.y - 2), GetSysColor(COLOR_WINDOW));
  ReleaseDC(cal, dc);

  // The title's arrow shows the next month; the selection stays.
  events.clear();
  ClickAt(cal, POINT{need.right - 3, 3});
  EXPECT_EQ(events, (Lines{}));
  EXPECT_EQ(Date(Selected(cal)), "14.2.2024");
  EXPECT_EQ(Find(cal, 1).x / cell, 4);  // 1 March 2024 was a Friday
  ClickAt(cal, Find(cal, 8));
  EXPECT_EQ(events, (Lines{"selchange 8.3.2024", "select 8.3.2024"}));
}

TEST_F(MonthCalTest, ThePickersDropDownChoosesADayOrClosesWithoutOne) {
  HWND picker = Child(DATETIMEPICK_CLASSW, 0, 10, 10, 150, 22, 4);
  HWND other = Child(L"Edit", 0, 10, 50, 100, 20, 5);
  SYSTEMTIME t{2024, 3, 0, 1, 13, 45, 0, 0};
  ASSERT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
  const auto value = [&] {
    SYSTEMTIME now{};
    SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&now));
    return now;
  };
  const auto calendar = [&] { return reinterpret_cast<HWND>(SendMessageW(picker, DTM_GETMONTHCAL, 0, 0)); };

  // F4 opens it on the picker's date; Enter takes the day moved to.
  SetFocus(picker);
  platform::ui::InjectKeyPress(VK_F4);
  Pump();
  HWND cal = calendar();
  ASSERT_NE(cal, nullptr);
  EXPECT_EQ(calendarAtDropDown, cal);
  EXPECT_EQ(Date(Selected(cal)), "1.3.2024");
  EXPECT_EQ(GetFocus(), cal);
  RECT pr{}, cr{};
  GetWindowRect(picker, &pr);
  GetWindowRect(cal, &cr);
  EXPECT_EQ(cr.top, pr.bottom);  // below the picker
  EXPECT_EQ(cr.left, pr.left);
  for (UINT key : {VK_RIGHT, VK_RIGHT, VK_RETURN}) platform::ui::InjectKeyPress(key);
  Pump();
  // The calendar tells the picker; the picker tells its parent.
  EXPECT_EQ(events, (Lines{"dropdown", "datetime 3.3.2024", "closeup"}));
  EXPECT_EQ(calendar(), nullptr);
  EXPECT_FALSE(IsWindow(cal));
  EXPECT_EQ(GetFocus(), picker);
  EXPECT_EQ(Date(value()), "3.3.2024");
  EXPECT_EQ(value().wHour, 13);  // the time of day stays
  EXPECT_EQ(value().wMinute, 45);

  // Alt+Down opens it; Escape closes it with the date unchanged.
  events.clear();
  platform::ui::InjectKey(VK_MENU, true);
  platform::ui::InjectKeyPress(VK_DOWN);
  platform::ui::InjectKey(VK_MENU, false);
  Pump();
  ASSERT_NE(calendar(), nullptr);
  platform::ui::InjectKeyPress(VK_LEFT);
  platform::ui::InjectKeyPress(VK_ESCAPE);
  Pump();
  EXPECT_EQ(events, (Lines{"dropdown", "closeup"}));
  EXPECT_EQ(calendar(), nullptr);
  EXPECT_EQ(Date(value()), "3.3.2024");

  // The button at the right opens it; a click on a day takes it.
  events.clear();
  ClickAt(picker, POINT{145, 11});
  cal = calendar();
  ASSERT_NE(cal, nullptr);
  ClickAt(cal, Find(cal, 20));
  EXPECT_EQ(events, (Lines{"dropdown", "datetime 20.3.2024", "closeup"}));
  EXPECT_EQ(calendar(), nullptr);
  EXPECT_EQ(Date(value()), "20.3.2024");

  // The focus going elsewhere closes it without a choice; a click on the text
  // part opens nothing.
  events.clear();
  SetFocus(picker);
  platform::ui::InjectKeyPress(VK_F4);
  Pump();
  ASSERT_NE(calendar(), nullptr);
  SetFocus(other);
  Pump();
  EXPECT_EQ(events, (Lines{"dropdown", "closeup"}));
  EXPECT_EQ(calendar(), nullptr);
  events.clear();
  ClickAt(picker, POINT{20, 11});
  EXPECT_EQ(calendar(), nullptr);
  EXPECT_EQ(events, (Lines{}));
  // DTM_CLOSEMONTHCAL closes an open one.
  SendMessageW(picker, WM_KEYDOWN, VK_F4, 0);
  ASSERT_NE(calendar(), nullptr);
  SendMessageW(picker, DTM_CLOSEMONTHCAL, 0, 0);
  EXPECT_EQ(calendar(), nullptr);

  // A time picker has no drop-down.
  HWND time = Child(DATETIMEPICK_CLASSW, DTS_TIMEFORMAT, 10, 80, 150, 22, 6);
  events.clear();
  SendMessageW(time, WM_KEYDOWN, VK_F4, 0);
  EXPECT_EQ(SendMessageW(time, DTM_GETMONTHCAL, 0, 0), 0);
  EXPECT_EQ(events, (Lines{}));
}

}  // namespace
