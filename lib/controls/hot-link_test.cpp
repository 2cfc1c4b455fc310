#include "controls/hot-link.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "controls/blue-button.h"
#include "controls/control-factories.h"
#include "controls/image-button.h"
#include "controls/ini-controls.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using platform::ui::testing::Pump;

namespace {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ob_ctl::SetLinkOpener([this](HWND, const std::wstring& target) {
      opened.push_back(target);
      return true;
    });
    m_parent = m_log.Create("dialog", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300);
    SetActiveWindow(m_parent);
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      commands.push_back(LOWORD(static_cast<DWORD>(wp)));
      return 0;
    });
    m_log.On(WM_CTLCOLORSTATIC, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    });
    LOGFONTW lf{};
    lf.lfHeight = -14;
    lf.lfWeight = 400;
    const wchar_t face[] = L"DejaVu Sans";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    m_font = CreateFontIndirectW(&lf);
    m_layout.Load(175);
  }
  void TearDown() override {
    DestroyWindow(m_parent);
    DeleteObject(m_font);
    ob_ctl::SetLinkOpener(nullptr);
  }
  HWND Item(const wchar_t* cls, int id, const wchar_t* text, int x, int y, int w, int h, DWORD style = 0) {
    HWND item = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    SendMessageW(item, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    return item;
  }
  void ClickAt(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    platform::ui::InjectClick(p);
    Pump();
  }
  void MoveTo(HWND w, int x, int y) {
    POINT p{x, y};
    ClientToScreen(w, &p);
    platform::ui::InjectMouseMove(p);
    Pump();
  }
  // The colours used for the text of a link: the darkest pixel's colour class.
  bool HasColour(HWND w, COLORREF colour) {
    UpdateWindow(m_parent);
    HDC dc = GetDC(w);
    RECT r{};
    GetClientRect(w, &r);
    bool found = false;
    for (int y = 0; y < r.bottom && !found; ++y)
      for (int x = 0; x < r.right && !found; ++x) found = GetPixel(dc, x, y) == colour;
    ReleaseDC(w, dc);
    return found;
  }
  std::unique_ptr<ob_ctl::ISkinControl> FromIni(HWND item) {
    ob_ctl::ISkinControl* out = nullptr;
    EXPECT_TRUE(ob_ctl::CreateIniControl(m_layout, item, out));
    return std::unique_ptr<ob_ctl::ISkinControl>(out);
  }

  CMessageLog m_log;
  HWND m_parent = nullptr;
  HFONT m_font = nullptr;
  ob_ctl::CIniLayout m_layout;
  std::vector<std::wstring> opened;
  std::vector<int> commands;
};

TEST(LinkTargets, OnlyWebAndMailTargetsOpen) {
  for (const wchar_t* ok : {L"http://a.example/", L"HTTPS://a.example/x", L"mailto:admin@example.org"})
    EXPECT_TRUE(ob_ctl::IsOpenableTarget(ok)) << ok;
  for (const wchar_t* no : {L"file:///etc/passwd", L"/usr/bin/xterm", L"javascript:x", L"", L"http:/x", L"ftp://x"})
    EXPECT_FALSE(ob_ctl::IsOpenableTarget(no));
}

// Without a target the link is a command link: the dialog gets the click; the
// link colours follow hover and the enabled state.
TEST_F(LinkTest, CommandLinkColoursAndClick) {
  HWND w = Item(L"Static", 1005, L"Open the log", 10, 10, 200, 24);
  ob_ctl::ISkinControl* out = nullptr;
  ASSERT_TRUE(ob_ctl::CreateHotLink(w, out, 0, 0, 0, 400, true, L"", L""));
  std::unique_ptr<ob_ctl::ISkinControl> owned(out);
  auto* link = dynamic_cast<ob_ctl::CHotLink*>(out);
  ASSERT_NE(link, nullptr);
  EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_TABSTOP);
  EXPECT_TRUE(HasColour(w, RGB(0, 100, 255)));
  MoveTo(w, 5, 8);
  EXPECT_TRUE(link->Hovered());
  EXPECT_TRUE(HasColour(w, RGB(51, 153, 255)));
  ClickAt(w, 5, 8);
  EXPECT_EQ(commands, std::vector<int>{1005});
  EXPECT_TRUE(opened.empty());
  EnableWindow(w, FALSE);
  MoveTo(w, 300, 200);
  EXPECT_TRUE(HasColour(w, GetSysColor(COLOR_GRAYTEXT)));
  ClickAt(w, 5, 8);
  EXPECT_EQ(commands.size(), 1u);
}

// A link enabled or disabled while its dialog still owes a paint over it (a
// worker's answer applied before the dialog was first painted) shows its text
// in the new state once the dialog has painted: its own paint never comes ahead
// of the dialog's background, which does not spare its children.
TEST_F(LinkTest, EnabledOrDisabledBeforeTheDialogPaintsKeepsItsText) {
  m_log.On(WM_ERASEBKGND, [](HWND hwnd, UINT, WPARAM wp, LPARAM) -> LRESULT {
    RECT r{};
    GetClientRect(hwnd, &r);
    FillRect(reinterpret_cast<HDC>(wp), &r, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
    return 1;
  });
  HWND w = Item(L"Static", 1004, L"Change...", 10, 10, 200, 24);
  ob_ctl::ISkinControl* out = nullptr;
  ASSERT_TRUE(ob_ctl::CreateHotLink(w, out, 0, 0, 0, 400, true, L"", L""));
  std::unique_ptr<ob_ctl::ISkinControl> owned(out);
  Pump();
  struct SCase {
    const char* what;
    BOOL enable;
    COLORREF text;
  };
  for (const SCase& c : {SCase{"disabled", FALSE, GetSysColor(COLOR_GRAYTEXT)},
                         SCase{"enabled", TRUE, ob_ctl::CHotLink::kLinkColour}}) {
    InvalidateRect(m_parent, nullptr, TRUE);
    EnableWindow(w, c.enable);
    Pump();
    EXPECT_TRUE(HasColour(w, c.text)) << c.what;
  }
}

// A command link whose click opens a modal box opens it again on the next
// click once the box was closed, whether the box was closed by a click on its
// button or from the keyboard (then the next press, soon and at the same
// place, comes as the second press of a double click).
TEST_F(LinkTest, TheSecondClickAfterAModalBoxOpensItAgain) {
  HWND w = Item(L"Static", 1007, L"Change the rule", 10, 10, 200, 24);
  ob_ctl::ISkinControl* out = nullptr;
  ASSERT_TRUE(ob_ctl::CreateHotLink(w, out, 0, 0, 0, 400, true, L"", L""));
  std::unique_ptr<ob_ctl::ISkinControl> owned(out);
  bool byMouse = true;
  // The box's OK button is clicked (or Return pressed) once the box stands.
  m_log.On(WM_TIMER, [&](HWND hwnd, UINT, WPARAM id, LPARAM) -> LRESULT {
    HWND box = GetActiveWindow();
    if (box == hwnd || box == nullptr) return 0;
    KillTimer(hwnd, id);
    if (byMouse) {
      RECT r{};
      GetWindowRect(GetDlgItem(box, IDOK), &r);
      platform::ui::InjectClick(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    } else {
      platform::ui::InjectKeyPress(VK_RETURN);
    }
    return 0;
  });
  int boxes = 0;
  m_log.On(WM_COMMAND, [&](HWND hwnd, UINT, WPARAM wp, LPARAM) -> LRESULT {
    commands.push_back(LOWORD(static_cast<DWORD>(wp)));
    SetTimer(hwnd, 77, 10, nullptr);
    if (MessageBoxW(hwnd, L"Rule", L"Rule", MB_OK) == IDOK) ++boxes;
    return 0;
  });
  const auto rows = std::to_array<bool>({true, true, false, true});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    byMouse = rows[i];
    ClickAt(w, 5, 8);
    EXPECT_EQ(commands.size(), i + 1) << "click " << i;
    EXPECT_EQ(boxes, static_cast<int>(i + 1)) << "click " << i;
  }
}

// With a target the click opens it (recorded here) and sends no command; a
// target of another scheme is never handed to the opener.
TEST_F(LinkTest, TargetsOpenOnlyWhenAllowed) {
  HWND w = Item(L"Static", 1006, L"Help", 10, 10, 200, 24);
  ob_ctl::ISkinControl* out = nullptr;
  ASSERT_TRUE(ob_ctl::CreateHotLink(w, out, 0, 0, 0, 700, false, L"https://example.org/help", L"Help"));
  std::unique_ptr<ob_ctl::ISkinControl> owned(out);
  ClickAt(w, 5, 8);
  SetFocus(w);
  SendMessageW(w, WM_CHAR, L' ', 0);
  EXPECT_EQ(opened, (std::vector<std::wstring>{L"https://example.org/help", L"https://example.org/help"}));
  EXPECT_TRUE(commands.empty());

  HWND bad = Item(L"Static", 1125, L"Passwords", 10, 50, 200, 24);
  auto fromIni = FromIni(bad);
  ClickAt(bad, 5, 8);
  EXPECT_EQ(opened.size(), 2u) << "a file target was opened";
  EXPECT_TRUE(commands.empty());
}

TEST_F(LinkTest, IniLinksTakeTheirKeys) {
  HWND plain = Item(L"Static", 1120, L"Command", 10, 10, 200, 24);
  auto a = FromIni(plain);
  ClickAt(plain, 5, 8);
  EXPECT_EQ(commands, std::vector<int>{1120});

  HWND rich = Item(L"Static", 1121, L"Help", 10, 50, 200, 24);
  auto b = FromIni(rich);
  auto* link = dynamic_cast<ob_ctl::CHotLink*>(b.get());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->LinkColour(), RGB(255, 0, 0));
  EXPECT_EQ(link->HoverColour(), 0u) << "a colour of 0 in the layout is a colour";
  EXPECT_EQ(link->GetHyperLink(), L"https://example.org/help");
  EXPECT_FALSE(link->GetHyperLinkExtendedStyle() & HLINK_NOTOOLTIP) << "tooltip 901 exists";
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(rich, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(lf.lfWeight, 700);
  ClickAt(rich, 5, 8);
  EXPECT_EQ(opened, std::vector<std::wstring>{L"https://example.org/help"});
}

// A command link whose click disables it hands the focus to the next tab stop;
// one that stays enabled takes the focus only from outside its dialog.
TEST_F(LinkTest, FocusAfterTheClick) {
  HWND w = Item(L"Static", 1300, L"Disable me", 10, 10, 200, 24);
  HWND next = Item(L"Button", 1301, L"Next", 10, 50, 80, 24, WS_TABSTOP);
  HWND other = Item(L"Button", 1302, L"Other", 10, 90, 80, 24, WS_TABSTOP);
  ob_ctl::ISkinControl* out = nullptr;
  ASSERT_TRUE(ob_ctl::CreateHotLink(w, out, 0, 0, 0, 400, true, L"", L""));
  std::unique_ptr<ob_ctl::ISkinControl> owned(out);
  auto* link = dynamic_cast<ob_ctl::CHotLink*>(out);
  SetFocus(other);
  link->Navigate();
  EXPECT_EQ(GetFocus(), other) << "the focus stays with a sibling";
  SetFocus(nullptr);
  link->Navigate();
  EXPECT_EQ(GetFocus(), w);
  m_log.On(WM_COMMAND, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    EnableWindow(w, FALSE);
    return 0;
  });
  link->Navigate();
  EXPECT_EQ(GetFocus(), next);
}

TEST_F(LinkTest, FactoriesRefuseAndDefault) {
  HWND w = Item(L"Static", 1200, L"x", 10, 10, 50, 20);
  ob_ctl::ISkinControl* out = reinterpret_cast<ob_ctl::ISkinControl*>(0x1);
  EXPECT_FALSE(ob_ctl::CreateCustomFontStatic(w, out, 0, 400, L""));
  EXPECT_EQ(out, reinterpret_cast<ob_ctl::ISkinControl*>(0x1));
  ASSERT_TRUE(ob_ctl::CreateCustomFontStatic(w, out, 16, 400, L"DejaVu Serif"));
  std::unique_ptr<ob_ctl::ISkinControl> owned(out);
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"DejaVu Serif");
  EXPECT_LT(lf.lfHeight, -14);
}

// Four state images: normal red, pushed green, hover blue, disabled yellow; the
// magenta corner is transparent.
TEST_F(LinkTest, ImageButtonStates) {
  HWND w = Item(L"Button", 1123, L"text", 10, 10, 60, 30, BS_PUSHBUTTON);
  auto control = FromIni(w);
  auto* button = dynamic_cast<ob_ctl::CImageButton*>(control.get());
  ASSERT_NE(button, nullptr);
  RECT r{};
  GetClientRect(w, &r);
  EXPECT_EQ(r.right, 10);
  EXPECT_EQ(r.bottom, 10);
  EXPECT_EQ(GetWindowTextLengthW(w), 0);
  const auto pixel = [&](int x, int y) {
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(m_parent);
    HDC dc = GetDC(w);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
  };
  EXPECT_EQ(pixel(2, 8), RGB(255, 0, 0));
  EXPECT_NE(pixel(0, 0), RGB(255, 0, 255)) << "the mask colour is drawn";
  MoveTo(w, 5, 5);
  EXPECT_EQ(pixel(2, 8), RGB(0, 0, 255));
  POINT p{5, 5};
  ClientToScreen(w, &p);
  platform::ui::InjectMouseButton(VK_LBUTTON, true, p);
  Pump();
  EXPECT_EQ(pixel(2, 8), RGB(0, 160, 0));
  platform::ui::InjectMouseButton(VK_LBUTTON, false, p);
  Pump();
  EXPECT_EQ(commands, std::vector<int>{1123});
  MoveTo(w, 300, 200);
  SendMessageW(w, WM_MOUSELEAVE, 0, 0);
  EnableWindow(w, FALSE);
  EXPECT_EQ(pixel(2, 8), RGB(255, 200, 0));
}

// The expand button answers its state as -1 or 0, changes it only when told,
// and shows the second pair of images when expanded.
TEST_F(LinkTest, ExpandButtonState) {
  HWND w = Item(L"Button", 1124, L"", 10, 10, 60, 30, BS_PUSHBUTTON);
  auto control = FromIni(w);
  const auto pixel = [&](int x, int y) {
    InvalidateRect(w, nullptr, TRUE);
    UpdateWindow(m_parent);
    HDC dc = GetDC(w);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    return c;
  };
  EXPECT_EQ(SendMessageW(w, ob_ctl::kExpandGetState, 0, 0), -1);
  EXPECT_EQ(pixel(2, 8), RGB(0, 0, 255)) << "expanded: image 2";
  EXPECT_EQ(pixel(0, 0), RGB(255, 255, 255)) << "the mask shows the white background";
  ClickAt(w, 5, 5);
  EXPECT_EQ(commands, std::vector<int>{1124});
  EXPECT_EQ(SendMessageW(w, ob_ctl::kExpandGetState, 0, 0), -1) << "a click changes nothing";
  EXPECT_EQ(SendMessageW(w, ob_ctl::kExpandSetState, 0, 0), -1);
  EXPECT_EQ(SendMessageW(w, ob_ctl::kExpandGetState, 0, 0), 0);
  MoveTo(w, 300, 200);
  SendMessageW(w, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(pixel(2, 8), RGB(255, 0, 0)) << "collapsed: image 0";
  EXPECT_EQ(SendMessageW(w, ob_ctl::kExpandSetState, 0, 5), 0);
  EXPECT_EQ(SendMessageW(w, ob_ctl::kExpandGetState, 0, 0), -1);
}

TEST_F(LinkTest, IniBlueButtonWithStripAndTooltip) {
  HWND w = Item(L"Button", 1122, L"Save", 10, 10, 90, 26, BS_PUSHBUTTON);
  auto control = FromIni(w);
  auto* button = dynamic_cast<ob_ctl::CBlueButton*>(control.get());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->ToolTipText(), L"Save");
  ASSERT_NE(button->Images(), nullptr);
  EXPECT_EQ(button->Index(0), 0);
  ClickAt(w, 40, 12);
  EXPECT_EQ(commands, std::vector<int>{1122});
}

}  // namespace
