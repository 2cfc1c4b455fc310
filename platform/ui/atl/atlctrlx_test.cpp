// The hyperlink made of a static control: its link rectangle, clicks and keys
// as a command button, hover drawing, a target's navigation, fonts.
#include "platform/ui/atl/atlctrlx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>

#include "platform/ui/desktop/shellapi.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;
using platform::ui::testing::Pump;

namespace {

// Exercises a link object attached to a static control by injected mouse input and sent key
// messages. The fixture makes a parent window that records WM_COMMAND and a static child, and a
// test ties the link to a static with SubclassWindow. Mouse input goes in at screen coordinates
// and is pumped through the message loop before anything is checked. Two records tell the outcomes
// apart: the link's count of navigations, and the fixture's list of commands that reached the
// parent. Drawing is judged from pixels read back off the control.
class CLink : public CHyperLinkImpl<CLink> {
 public:
  int navigations = 0;
  BEGIN_MSG_MAP(CLink)
    CHAIN_MSG_MAP(CHyperLinkImpl<CLink>)
  END_MSG_MAP()
  bool Navigate() {
    // Counts the attempt before the base class acts, so a navigation that opens nothing is counted
    // too.
    ++navigations;
    return CHyperLinkImpl<CLink>::Navigate();
  }
};

class HyperLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommonControls();
    m_parent = m_log.Create("dialog", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200);
    SetActiveWindow(m_parent);
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM lp) -> LRESULT {
      // Gives id, notification code and sender in one line: a click on the link reads "command
      // 1005 0 from link". The sender is compared when the message arrives, so it does not matter
      // that m_static is made after this handler is set.
      commands.push_back("command " + std::to_string(LOWORD(static_cast<DWORD>(wp))) + " " +
                         std::to_string(HIWORD(static_cast<DWORD>(wp))) +
                         (reinterpret_cast<HWND>(lp) == m_static ? " from link" : " from ?"));
      return 0;
    });
    // A white background is what Underline relies on: it takes each pixel that is not pure white
    // as drawn.
    m_log.On(WM_CTLCOLORSTATIC, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    });
    m_static = CreateWindowExW(0, L"Static", L"Открыть журнал", WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 10, 300, 24,
                               m_parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1005)), nullptr, nullptr);
  }
  // Destroying the parent takes its child controls with it, while the link member is still alive
  // to hear their last messages.
  void TearDown() override { DestroyWindow(m_parent); }
  void ClickAt(int x, int y) {
    // Callers give client coordinates of the static; injected input takes screen coordinates.
    POINT p{x, y};
    ClientToScreen(m_static, &p);
    platform::ui::InjectClick(p);
    Pump();
  }
  void MoveTo(int x, int y) {
    POINT p{x, y};
    ClientToScreen(m_static, &p);
    platform::ui::InjectMouseMove(p);
    Pump();
  }
  // The colour of an underline under the link: the most common colour of the
  // first row below the link's top that is drawn across most of its width on
  // the white background (the underline lies on a fraction of a pixel, so it is
  // blended with the background). Nothing when there is no such row.
  std::optional<COLORREF> Underline(const RECT& r) {
    // Brings pending painting up to date first, or the pixels read below could show the state
    // before the last change.
    UpdateWindow(m_parent);
    HDC dc = GetDC(m_static);
    std::optional<COLORREF> found;
    // Goes two rows past the link rectangle and stops at the first row that qualifies.
    for (int y = r.top; y < r.bottom + 2 && !found; ++y) {
      std::map<COLORREF, int> colours;
      int drawn = 0;
      for (int x = r.left; x < r.right; ++x) {
        const COLORREF c = GetPixel(dc, x, y);
        if (c != RGB(255, 255, 255)) ++drawn, ++colours[c];
      }
      // At least 80% of the row must be drawn: in a link 100 pixels wide, 79 drawn pixels (790 <
      // 800) skip the row and 80 accept it. Rows that merely cut through letters are meant to fall
      // below that.
      if (drawn * 10 < (r.right - r.left) * 8) continue;
      // Taking the commonest colour keeps stray pixels of letters that cross the underline from
      // deciding the result.
      found = std::max_element(colours.begin(), colours.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; })->first;
    }
    ReleaseDC(m_static, dc);
    return found;
  }
  // Holds for the link colour mixed with white: RGB(0, 100, 255) blended half and half gives about
  // (128, 178, 255), with blue still full and red below green. Pure white fails, as its green is
  // 255.
  static bool Bluish(COLORREF c) { return GetBValue(c) == 255 && GetRValue(c) < GetGValue(c) && GetGValue(c) < 255; }
  // Equal channels below white; black counts as grey here.
  static bool Grey(COLORREF c) { return GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c) && GetRValue(c) < 255; }
  static int TextWidth(HFONT font, const std::wstring& text) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE s{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
    // The font belongs to the caller, so it is taken out of the DC before the DC is deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    return s.cx;
  }

  CMessageLog m_log;
  HWND m_parent = nullptr;
  HWND m_static = nullptr;
  Lines commands;
  // Outlives the windows, which TearDown destroys.
  CLink link;
};

TEST_F(HyperLinkTest, ACommandLinkClicksOnlyOverItsText) {
  link.SetHyperLinkExtendedStyle(HLINK_UNDERLINEHOVER | HLINK_COMMANDBUTTON | HLINK_NOTOOLTIP);
  ASSERT_TRUE(link.SubclassWindow(m_static));
  // SetUp creates the static without SS_NOTIFY, so subclassing must have added it; a static
  // without that style lets the mouse through to its parent.
  EXPECT_TRUE(GetWindowLongW(m_static, GWL_STYLE) & SS_NOTIFY);
  EXPECT_EQ(link.GetLabel(), L"Открыть журнал");
  LOGFONTW lf{};
  ASSERT_TRUE(GetObjectW(link.GetLinkFont(), sizeof lf, &lf));
  EXPECT_TRUE(lf.lfUnderline);
  RECT r{};
  link.GetLinkRect(&r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  // The clickable width is that of the text in the underlined link font, not the 300 pixels of the
  // control.
  EXPECT_EQ(r.right, TextWidth(link.GetLinkFont(), L"Открыть журнал"));
  // Whoever asks the control for its font gets the normal one, not the underlined font made from
  // it.
  EXPECT_EQ(SendMessageW(m_static, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(link.m_hFontNormal));

  struct Row {
    std::function<void()> act;
    Lines commands;
  };
  // The rows share one link and run in order. The lambdas hold r by reference, so they use the
  // rectangle measured above.
  const std::array<Row, 5> rows{{
      {[&] { ClickAt(2, r.bottom / 2); }, {"command 1005 0 from link"}},
      {[&] { ClickAt(r.right + 20, r.bottom / 2); }, {}},  // beside the text
      {[&] { SendMessageW(m_static, WM_CHAR, L'\r', 0); }, {"command 1005 0 from link"}},
      {[&] { SendMessageW(m_static, WM_CHAR, L' ', 0); }, {"command 1005 0 from link"}},
      {[&] { SendMessageW(m_static, WM_CHAR, L'x', 0); }, {}},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    commands.clear();
    rows[i].act();
    EXPECT_EQ(commands, rows[i].commands) << "row " << i;
  }
  // The click on the text, Enter and the space navigate; the click beside the text and the letter
  // x do not.
  EXPECT_EQ(link.navigations, 3);
  EXPECT_EQ(SendMessageW(m_static, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS);
  // The window goes first while the object lives on, which shows that the link drops its handle by
  // itself.
  DestroyWindow(m_static);
  EXPECT_EQ(link.m_hWnd, nullptr);
  EXPECT_EQ(link.m_tip, nullptr);
}

TEST_F(HyperLinkTest, HoveringUnderlinesInTheLinkColourAndShowsTheHand) {
  link.SetHyperLinkExtendedStyle(HLINK_UNDERLINEHOVER | HLINK_COMMANDBUTTON | HLINK_NOTOOLTIP);
  // Full blue with no red keeps every blend with white inside what Bluish accepts, short of white
  // itself.
  link.m_clrLink = RGB(0, 100, 255);
  ASSERT_TRUE(link.SubclassWindow(m_static));
  RECT r{};
  link.GetLinkRect(&r);
  EXPECT_EQ(Underline(r), std::nullopt);
  MoveTo(3, r.bottom / 2);
  EXPECT_TRUE(link.m_bHover);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
  // Asserted rather than expected, because the next line dereferences the optional.
  ASSERT_TRUE(Underline(r));
  EXPECT_TRUE(Bluish(*Underline(r)));
  // Beyond the text the pointer no longer hovers over the link, so the underline must go again.
  MoveTo(r.right + 30, r.bottom / 2);
  EXPECT_FALSE(link.m_bHover);
  EXPECT_EQ(Underline(r), std::nullopt);
  // Underlined at rest without the hover style; grey when disabled.
  link.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
  InvalidateRect(m_static, nullptr, TRUE);
  ASSERT_TRUE(Underline(r));
  EXPECT_TRUE(Bluish(*Underline(r)));
  // No InvalidateRect here: the change to grey has to follow from disabling the window.
  EnableWindow(m_static, FALSE);
  ASSERT_TRUE(Underline(r));
  EXPECT_TRUE(Grey(*Underline(r)));
}

TEST_F(HyperLinkTest, ALinkWithATargetGoesToTheShellNotToTheDialog) {
  ASSERT_TRUE(link.SubclassWindow(m_static));
  // Without a target and not a button, the label is the target.
  EXPECT_EQ(link.GetHyperLink(), L"Открыть журнал");
  // The desktop's handler is a stand-in on PATH; without one the link stays
  // unvisited. A link opens web and mail addresses only: never a file or a
  // program, even one that exists.
  char pattern[] = "/tmp/hyperlink-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The script leaves a marker named after itself, help.sh.ran, so a run can be detected
  // afterwards.
  std::ofstream(dir + "/help.sh") << "#!/bin/sh\n: > \"$0.ran\"\n";
  // Made executable so that a refusal cannot be put down to missing permission.
  chmod((dir + "/help.sh").c_str(), 0755);
  // Widening char by char is enough, since the temporary path is plain ASCII.
  const std::wstring program = std::wstring(dir.begin(), dir.end()) + L"/help.sh";
  for (const wchar_t* refused : {program.c_str(), L"file:///etc/passwd", L"ftp://example.test/"}) {
    EXPECT_EQ(reinterpret_cast<INT_PTR>(platform::ui::atl::ShellOpen(nullptr, refused)), SE_ERR_NOASSOC);
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/help.sh.ran"));
  link.SetHyperLink(L"https://example.test/kelvo/help.html");
  // The tooltip exists here because this test, unlike the first two, does not set HLINK_NOTOOLTIP.
  ASSERT_NE(link.m_tip, nullptr);
  EXPECT_EQ(SendMessageW(link.m_tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  // Copied into a string before setenv, which may invalidate the pointer getenv returned.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  // PATH now names just the temporary folder, which has no xdg-open yet, so the click finds no
  // handler.
  setenv("PATH", dir.c_str(), 1);
  ClickAt(2, 5);
  EXPECT_FALSE(link.m_bVisited);
  std::ofstream(dir + "/xdg-open") << "#!/bin/sh\nexit 0\n";
  chmod((dir + "/xdg-open").c_str(), 0755);
  // The folder comes first, so its xdg-open is found ahead of one installed on the system.
  setenv("PATH", (dir + ":" + path).c_str(), 1);
  // SendMessageW returns after the key has been handled, so PATH can be restored on the next line.
  SendMessageW(m_static, WM_CHAR, L'\r', 0);
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(link.m_bVisited);
  // One failed and one successful attempt: the click without a handler counts as well.
  EXPECT_EQ(link.navigations, 2);
  // Without HLINK_COMMANDBUTTON the parent gets no WM_COMMAND from either attempt.
  EXPECT_EQ(commands, (Lines{}));
  // A press that leaves the link before its release does nothing.
  RECT r{};
  link.GetLinkRect(&r);
  POINT down{2, 5}, up{r.right + 40, 5};
  ClientToScreen(m_static, &down);
  ClientToScreen(m_static, &up);
  platform::ui::InjectMouseButton(VK_LBUTTON, true, down);
  platform::ui::InjectMouseButton(VK_LBUTTON, false, up);
  Pump();
  EXPECT_EQ(link.navigations, 2);
  // The capture must be given up even though the button was released off the link; otherwise later
  // mouse input would keep going to the static.
  EXPECT_EQ(GetCapture(), nullptr);
  std::filesystem::remove_all(dir);
}

TEST_F(HyperLinkTest, ANewFontRemakesTheLinkFontAndTheLinkRectangle) {
  link.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
  ASSERT_TRUE(link.SubclassWindow(m_static));
  RECT before{};
  link.GetLinkRect(&before);
  LOGFONTW lf{};
  GetObjectW(link.m_hFontNormal, sizeof lf, &lf);
  // A negative height asks for a character height of 20 rather than a cell height, and it reads
  // back unchanged from the link font below.
  lf.lfHeight = -20;
  HFONT big = CreateFontIndirectW(&lf);
  SendMessageW(m_static, WM_SETFONT, reinterpret_cast<WPARAM>(big), TRUE);
  // The control reports the very handle it was given; the underlined link font is a separate one
  // derived from it.
  EXPECT_EQ(SendMessageW(m_static, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(big));
  LOGFONTW linkFont{};
  ASSERT_TRUE(GetObjectW(link.GetLinkFont(), sizeof linkFont, &linkFont));
  EXPECT_EQ(linkFont.lfHeight, -20);
  EXPECT_TRUE(linkFont.lfUnderline);
  RECT after{};
  link.GetLinkRect(&after);
  EXPECT_EQ(after.right, TextWidth(link.GetLinkFont(), L"Открыть журнал"));
  EXPECT_GT(after.right, before.right);
  EXPECT_GT(after.bottom, before.bottom);
  // The control still uses this font, so the window is destroyed before the font is deleted.
  DestroyWindow(m_static);
  DeleteObject(big);
}

TEST_F(HyperLinkTest, AStaticThatShowsNoTextIsLinkedAllOver) {
  HWND icon = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | SS_ICON, 10, 50, 32, 32, m_parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(1006)), nullptr, nullptr);
  // The link is tied to this icon control; the fixture's own static stays a plain one.
  link.SetHyperLinkExtendedStyle(HLINK_COMMANDBUTTON);
  ASSERT_TRUE(link.SubclassWindow(icon));
  EXPECT_FALSE(link.m_bPaintLabel);
  RECT r{};
  link.GetLinkRect(&r);
  RECT client{};
  GetClientRect(icon, &client);
  // With no label to measure, the link rectangle is the whole client area.
  EXPECT_TRUE(EqualRect(&r, &client));
}

}  // namespace
