// The small common controls: progress bar, up-down with its buddy, date-time
// picker, IP address, tooltips on the injected clock, the read-only rich edit.
#include <gtest/gtest.h>

#include <array>
#include <utility>

#include "platform/resource/ui-language.h"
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

// Test fixture for common controls under one parent window, whose message log turns the
// notifications they send into short strings. Tests drive a control with messages or injected
// input, pump the queue, and compare the whole `events` list, so both the order and the absence of
// an entry count. `refuse` is the one answer a test can vary; the other notifications get 0.
class ControlsTest : public platform::ui::testing::CControlParentTest {
 protected:
  void SetUp() override {
    CControlParentTest::SetUp();
    m_log.On(WM_NOTIFY, [this](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      switch (h->code) {
        case UDN_DELTAPOS: {
          // A notification structure starts with its NMHDR, so the same lParam can be cast again
          // once the code has told which structure it is.
          auto* nm = reinterpret_cast<NMUPDOWN*>(lp);
          // iPos is the position before the step and iDelta the proposed change, so a step from
          // 999 to 1000 logs "deltapos 999 1".
          events.push_back("deltapos " + std::to_string(nm->iPos) + " " + std::to_string(nm->iDelta));
          return refuse;
        }
        case DTN_DATETIMECHANGE: {
          auto* nm = reinterpret_cast<NMDATETIMECHANGE*>(lp);
          events.push_back("datetime " + std::to_string(nm->st.wDay) + "." + std::to_string(nm->st.wMonth) + "." +
                           std::to_string(nm->st.wYear));
          return 0;
        }
        case IPN_FIELDCHANGED: {
          auto* nm = reinterpret_cast<NMIPADDRESS*>(lp);
          events.push_back("field " + std::to_string(nm->iField) + "=" + std::to_string(nm->iValue));
          return 0;
        }
        case TTN_GETDISPINFOW: {
          auto* di = reinterpret_cast<NMTTDISPINFOW*>(lp);
          events.push_back("tiptext " + std::to_string(di->hdr.idFrom));
          wcscpy(di->szText, L"Подсказка");
          return 0;
        }
        case TTN_SHOW: events.push_back("show"); return 0;
        case TTN_POP: events.push_back("pop"); return 0;
        default: return 0;
      }
    });
    m_log.On(WM_VSCROLL, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      // Other scroll codes are dropped, which leaves one line for each position reached. The
      // position travels in 16 bits, and the SHORT cast keeps a negative one negative.
      if (LOWORD(static_cast<DWORD>(wp)) == SB_THUMBPOSITION)
        events.push_back("vscroll " + std::to_string(static_cast<SHORT>(HIWORD(static_cast<DWORD>(wp)))));
      return 0;
    });
  }
  Lines events;
  // Result of UDN_DELTAPOS: nonzero forbids the step, 0 lets it go on.
  LRESULT refuse = 0;
};

TEST_F(ControlsTest, AProgressBarKeepsItsPositionInItsRange) {
  HWND bar = Child(PROGRESS_CLASSW, 0, 0, 0, 200, 20, 1);
  struct Row {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT result;
    int pos;
  };
  // The rows run on one bar and build on each other, so their order matters. Setters answer with
  // the old value: the second row returns 0 and ends at 50, the third returns the old step 10.
  // Narrowing the range to 10..30 leaves 25 alone as it lies inside; 3 is then raised to 10.
  const auto rows = std::to_array<Row>({
      {PBM_SETRANGE, 0, MAKELPARAM(0, 50), MAKELONG(0, 100), 0},
      {PBM_SETPOS, 70, 0, 0, 50},  // clamped
      {PBM_SETSTEP, 20, 0, 10, 50},
      {PBM_STEPIT, 0, 0, 50, 20},  // past the end: from the start again
      {PBM_DELTAPOS, 5, 0, 20, 25},
      {PBM_SETRANGE32, 10, 30, MAKELONG(0, 50), 25},
      {PBM_SETPOS, 3, 0, 25, 10},
      {PBM_GETRANGE, TRUE, 0, 10, 10},
  });
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(SendMessageW(bar, rows[k].msg, rows[k].wp, rows[k].lp), rows[k].result);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), rows[k].pos);
  }
  // (20 - 10) / (30 - 10) is half, so 100 of the 200 pixels are filled: x = 50 falls inside the
  // bar and x = 150 outside. The painting must be done before the pixels are read.
  SendMessageW(bar, PBM_SETPOS, 20, 0);
  UpdateWindow(m_parent);
  HDC dc = GetDC(bar);
  EXPECT_EQ(GetPixel(dc, 50, 10), GetSysColor(COLOR_HIGHLIGHT));  // half of 10..30 is done
  EXPECT_EQ(GetPixel(dc, 150, 10), GetSysColor(COLOR_WINDOW));
  ReleaseDC(bar, dc);
}

TEST_F(ControlsTest, AnUpDownStepsItsBuddyAndAsksItsParent) {
  HWND edit = Child(L"Edit", WS_BORDER | ES_NUMBER, 10, 10, 80, 20, 2);
  // UDS_AUTOBUDDY picks the window created just before, so the edit has to come first.
  // UDS_SETBUDDYINT is what writes the position into it, and UDS_ARROWKEYS what lets keys typed in
  // the edit move the position.
  HWND spin = Child(UPDOWN_CLASSW, UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_AUTOBUDDY, 0, 0, 16, 20, 3);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(spin, UDM_GETBUDDY, 0, 0)), edit);
  RECT e, s;
  GetWindowRect(edit, &e);
  GetWindowRect(spin, &s);
  EXPECT_EQ(e.right, s.left);  // the arrows took the buddy's right end
  // The pair together still ends where the edit alone did. GetWindowRect gives screen coordinates,
  // so the plain 90 also relies on the parent's client area starting at screen x 0.
  EXPECT_EQ(s.right, 10 + 80);
  SendMessageW(spin, UDM_SETRANGE32, 0, 1500);
  SendMessageW(spin, UDM_SETPOS32, 0, 999);
  wchar_t text[16];
  GetWindowTextW(edit, text, 16);
  EXPECT_EQ(std::wstring(text), L"999");
  ClickAt(spin, 8, 3);  // the upper arrow
  GetWindowTextW(edit, text, 16);
  // From 1000 on the text carries a thousands separator, a no-break space (U+00A0) and not an
  // ordinary one.
  EXPECT_EQ(std::wstring(text), L"1\u00A0000");
  // The flag is put back right after the click, so the notification has to be answered before
  // ClickAt returns.
  refuse = TRUE;
  ClickAt(spin, 8, 17);  // the lower arrow, refused
  refuse = 0;
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 1000);
  SetFocus(edit);
  platform::ui::InjectKeyPress(VK_DOWN);
  Pump();
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, 0), 999);
  // An accepted step logs a pair, the question and then the new position. The refused click leaves
  // its "deltapos 1000 -1" without a "vscroll"; the second such line is the Down key, which goes
  // through.
  EXPECT_EQ(events, (Lines{"deltapos 999 1", "vscroll 1000", "deltapos 1000 -1", "deltapos 1000 -1", "vscroll 999"}));
  // ES_NUMBER limits typing, not SetWindowTextW, so this text gets in. Since it can't be read as a
  // number, the spin answers with its last position and sets the error flag.
  SetWindowTextW(edit, L"abc");
  BOOL error = FALSE;
  EXPECT_EQ(SendMessageW(spin, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error)), 999);
  EXPECT_TRUE(error);
}

TEST_F(ControlsTest, ADateTimePickerChangesFieldsWithinTheCalendarAndItsRange) {
  HWND picker = Child(DATETIMEPICK_CLASSW, 0, 0, 0, 150, 22, 4);
  // The third member of SYSTEMTIME is the day of the week, left 0 here; the day of the month is
  // the fourth. This is 28 February 2024.
  SYSTEMTIME t{2024, 2, 0, 28, 0, 0, 0, 0};
  ASSERT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
  // 2023 is not a leap year, so 29 February doesn't exist and the date is turned down.
  SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_FALSE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&bad)));
  EXPECT_FALSE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_NONE, 0));  // not without DTS_SHOWNONE
  SYSTEMTIME range[2] = {{2024, 1, 0, 1, 0, 0, 0, 0}, {2024, 12, 0, 31, 0, 0, 0, 0}};
  EXPECT_TRUE(SendMessageW(picker, DTM_SETRANGE, GDTR_MIN | GDTR_MAX, reinterpret_cast<LPARAM>(range)));
  SetFocus(picker);
  // Editing starts on the day. Up gives 29, the next Up wraps to 1 because February 2024 has 29
  // days. In the month, Down gives January and then wraps to December without touching the year.
  // In the year, Up would give 1.12.2025, which the range pulls back to 31.12.2024.
  for (UINT key : {VK_UP, VK_UP, VK_RIGHT, VK_DOWN, VK_DOWN, VK_RIGHT, VK_UP}) platform::ui::InjectKeyPress(key);
  // The four digits make one change, not four: the list below has a single entry for them.
  platform::ui::InjectText(L"2023");  // typed below the range: the range wins
  Pump();
  EXPECT_EQ(events, (Lines{"datetime 29.2.2024", "datetime 1.2.2024", "datetime 1.1.2024", "datetime 1.12.2024",
                           "datetime 31.12.2024", "datetime 1.1.2024"}));  // a year past the range stops at its end
  SYSTEMTIME now{};
  EXPECT_EQ(SendMessageW(picker, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&now)), static_cast<LRESULT>(GDT_VALID));
  EXPECT_EQ(now.wYear, 2024);
  // The dates passed in had 0 here, so the control works out the weekday itself.
  EXPECT_EQ(now.wDayOfWeek, 1);  // 1 January 2024 was a Monday
  SYSTEMTIME got[2];
  // The result tells which limits are set, here both.
  EXPECT_EQ(SendMessageW(picker, DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(got)), static_cast<LRESULT>(GDTR_MIN | GDTR_MAX));
  wchar_t text[32];
  GetWindowTextW(picker, text, 32);
  EXPECT_EQ(std::wstring(text), L"01.01.2024");
}

// A long date writes its month as the UI language does: the month's name of the
// language (genitive in Russian) and, in Russian, the year's abbreviation.
TEST_F(ControlsTest, ALongDateSpeaksTheUiLanguage) {
  HWND picker = Child(DATETIMEPICK_CLASSW, DTS_LONGDATEFORMAT, 0, 0, 200, 22, 8);
  SYSTEMTIME t{2024, 3, 0, 5, 0, 0, 0, 0};
  ASSERT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
  // The language outlives the picker, so it is put back at the end. The ASSERT stands before the
  // first change, and a failed EXPECT in the loop doesn't leave the test, so the restoring call is
  // still reached.
  const WORD before = platform::resource::UiLanguage();
  // The date is set once, before the loop, so the text has to follow the language without a new
  // DTM_SETSYSTEMTIME.
  for (const auto& [language, want] : {std::pair{platform::resource::kLangRussian, L"5 марта 2024 г."},
                                       std::pair{platform::resource::kLangEnglish, L"5 March 2024"}}) {
    platform::resource::SetUiLanguage(language);
    wchar_t text[40];
    GetWindowTextW(picker, text, 40);
    EXPECT_EQ(std::wstring(text), want);
  }
  platform::resource::SetUiLanguage(before);
}

// A custom format shows its fields and separators and walks its six fields.
TEST_F(ControlsTest, ADateTimePickerShowsAndEditsACustomFormat) {
  HWND picker = Child(DATETIMEPICK_CLASSW, 0, 0, 0, 150, 22, 7);
  // One-digit values throughout, so that padded fields (dd, HH) and unpadded ones (d, H) give
  // different texts.
  SYSTEMTIME t{2024, 5, 0, 6, 7, 8, 9, 0};
  ASSERT_TRUE(SendMessageW(picker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t)));
  struct Case {
    const wchar_t* format;
    const wchar_t* text;
  };
  for (const Case& c : {Case{L"dd.MM.yyyy HH:mm:ss", L"06.05.2024 07:08:09"}, Case{L"M/d/yyyy H:m:s", L"5/6/2024 7:8:9"},
                        Case{L"'x'", L"06.05.2024"}}) {  // no field: the standard form
    SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(c.format));
    wchar_t text[40];
    GetWindowTextW(picker, text, 40);
    EXPECT_EQ(std::wstring(text), c.text) << c.format;
  }
  // The loop ended on a format without fields; the six-field one has to be set again before the
  // keys.
  SendMessageW(picker, DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(L"dd.MM.yyyy HH:mm:ss"));
  SetFocus(picker);
  // Left from the day wraps to the seconds; typed digits go to the hours after Right.
  for (UINT key : {VK_LEFT, VK_UP, VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT}) platform::ui::InjectKeyPress(key);
  platform::ui::InjectText(L"23");
  Pump();
  wchar_t text[40];
  GetWindowTextW(picker, text, 40);
  EXPECT_EQ(std::wstring(text), L"06.05.2024 23:08:10");
}

TEST_F(ControlsTest, AnIpAddressTakesDigitsFieldByField) {
  HWND ip = Child(WC_IPADDRESSW, 0, 0, 0, 150, 22, 5);
  EXPECT_TRUE(SendMessageW(ip, IPM_ISBLANK, 0, 0));
  SendMessageW(ip, IPM_SETFOCUS, 0, 0);
  // 300 is above 255 and becomes 255. No dot follows it, yet the 7 lands in the fourth field:
  // three digits fill a field and move the focus on. The dot after 192 therefore must not skip
  // another field.
  platform::ui::InjectText(L"192.168.300");
  platform::ui::InjectText(L"7");
  Pump();
  DWORD address = 0;
  // The result is the number of fields filled in, not a success flag.
  EXPECT_EQ(SendMessageW(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
  EXPECT_EQ(address, static_cast<DWORD>(MAKEIPADDRESS(192, 168, 255, 7)));
  // A field reports once when it is finished, not for each digit. The 7 is missing because the
  // focus is still in the last field.
  EXPECT_EQ(events, (Lines{"field 0=192", "field 1=168", "field 2=255"}));
  SendMessageW(ip, IPM_SETADDRESS, 0, MAKEIPADDRESS(10, 0, 0, 1));
  wchar_t text[20];
  GetWindowTextW(ip, text, 20);
  EXPECT_EQ(std::wstring(text), L"10.0.0.1");
}

TEST_F(ControlsTest, TooltipsShowAfterTheDelayAndTrackWhereTheyAreTold) {
  HWND target = Child(L"Static", SS_NOTIFY, 50, 50, 100, 40, 6);
  HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, m_parent,
                             nullptr, nullptr, nullptr);
  TTTOOLINFOW ti{};
  ti.cbSize = sizeof ti;
  // TTF_IDISHWND makes uId a window handle, and TTF_SUBCLASS lets the tooltip watch that window's
  // mouse messages itself, so the test needs no TTM_RELAYEVENT.
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = m_parent;
  ti.uId = reinterpret_cast<UINT_PTR>(target);
  // No text is stored; the tip asks the parent through TTN_GETDISPINFOW when it needs one.
  ti.lpszText = LPSTR_TEXTCALLBACKW;
  ASSERT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  platform::ui::InjectMouseMove(POINT{60, 60});
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  // The delay is 500 ms on the injected clock: 499 must not show the tip, and 1 more must. Each
  // Advance needs a Pump before the result can be seen.
  m_clock->Advance(499);
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  m_clock->Advance(1);
  Pump();
  EXPECT_TRUE(IsWindowVisible(tip));
  platform::ui::InjectClick(POINT{60, 60});
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  // The text is asked for before the tip shows.
  EXPECT_EQ(events, (Lines{"tiptext " + std::to_string(ti.uId), "show", "pop"}));
  // A tracking tool with its own text, where it is put.
  TTTOOLINFOW track{};
  track.cbSize = sizeof track;
  // Without TTF_SUBCLASS this tool doesn't react to the mouse; TTM_TRACKACTIVATE turns it on and
  // off. TTF_ABSOLUTE puts the tip's corner exactly at the tracked point.
  track.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  track.hwnd = m_parent;
  track.uId = 77;
  track.lpszText = const_cast<wchar_t*>(L"Введите пароль");
  SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&track));
  SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(200, 150));
  SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&track));
  RECT r;
  GetWindowRect(tip, &r);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 150);
  m_clock->Advance(60000);
  Pump();
  EXPECT_TRUE(IsWindowVisible(tip));  // a tracking tip stays until told
  SendMessageW(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&track));
  EXPECT_FALSE(IsWindowVisible(tip));
  DestroyWindow(tip);
}

TEST_F(ControlsTest, ARichEditKeepsFormattedRunsAndParagraphAlignment) {
  HWND rich = Child(RICHEDIT_CLASSW, ES_MULTILINE | ES_READONLY, 0, 0, 300, 200, 8);
  auto add = [&](const wchar_t* text, DWORD effects, COLORREF color) {
    // Moves the insertion point to the end, so each call appends. The format is set there before
    // the text goes in, and the inserted text takes it on.
    SendMessageW(rich, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    // The mask names bold and italic even when `effects` lacks them, which switches them off;
    // otherwise the bold of the first run would carry on into the second.
    cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_COLOR;
    cf.dwEffects = effects;
    cf.crTextColor = color;
    SendMessageW(rich, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    SendMessageW(rich, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
  };
  add(L"Отчёт\r\n", CFE_BOLD, RGB(0, 0, 128));
  add(L"Пользователь: ", 0, RGB(0, 0, 0));
  add(L"admin", CFE_ITALIC, RGB(200, 0, 0));
  // The caret goes to the first paragraph, so the centring applies there alone: run 0 is centred
  // and run 1 stays left.
  SendMessageW(rich, EM_SETSEL, 0, 0);
  PARAFORMAT pf{};
  pf.cbSize = sizeof pf;
  pf.dwMask = PFM_ALIGNMENT;
  pf.wAlignment = PFA_CENTER;
  SendMessageW(rich, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  const auto runs = platform::ui::RichEditRuns(rich);
  ASSERT_EQ(runs.size(), 3u);
  // The "\r\n" put in comes back as a single "\n".
  EXPECT_EQ(runs[0].text, L"Отчёт\n");
  EXPECT_EQ(runs[0].effects, CFE_BOLD);
  EXPECT_EQ(runs[0].alignment, PFA_CENTER);
  EXPECT_EQ(runs[1].text, L"Пользователь: ");
  EXPECT_EQ(runs[1].alignment, PFA_LEFT);
  EXPECT_EQ(runs[2].color, RGB(200, 0, 0));
  // The paragraph break counts as one character: 5 + 1 + 14 + 5 = 25.
  EXPECT_EQ(SendMessageW(rich, WM_GETTEXTLENGTH, 0, 0), 25);
  SetFocus(rich);
  platform::ui::InjectText(L"x");  // read-only
  Pump();
  EXPECT_EQ(SendMessageW(rich, WM_GETTEXTLENGTH, 0, 0), 25);
  UpdateWindow(m_parent);
}

}  // namespace
