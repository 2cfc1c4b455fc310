// The controls' test host under Xvfb: a modeless dialog whose INI layout makes
// one control of each of the nine classes (and a hot panel with its own skinned
// children), plus an auto-repeat button, driven only by XTest: hover, press,
// hold, Tab, links. At each stage the server shows exactly what the layer drew;
// the host at rest matches its reviewed golden.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controls/blue-button.h"
#include "controls/hot-link.h"
#include "controls/hot-panel.h"
#include "controls/ini-controls.h"
#include "controls/window-utils.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/x-surface.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using platform::ui::testing::PumpUntil;

namespace {

// A plain button on the skinned layers that repeats while held.
class CRepeatButton : public ob_ctl::CSkinPushButtonImpl<CRepeatButton> {
 public:
  CRepeatButton() : CSkinPushButtonImpl(ob_ctl::kSkinBtnHover | ob_ctl::kSkinBtnAutoRepeat) {}
  void DoPaint(HDC dc) {
    RECT r{};
    GetClientRect(&r);
    FillRect(dc, &r, GetSysColorBrush(Has(ob_ctl::kSkinStatePressed) ? COLOR_BTNSHADOW : COLOR_BTNFACE));
    FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  }
};

// The host: the dialog's controls from its layout, what it is told recorded.
struct SHost {
  ob_ctl::CIniLayout layout;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> controls;
  CRepeatButton repeat;
  std::vector<int> commands;
  std::vector<std::string> panel;

  static INT_PTR CALLBACK Proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SHost*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (msg == WM_INITDIALOG) {
      self = reinterpret_cast<SHost*>(lp);
      SetWindowLongPtrW(dialog, DWLP_USER, lp);
      HBITMAP picture = LoadBitmapW(nullptr, MAKEINTRESOURCEW(900));
      SendMessageW(GetDlgItem(dialog, 1012), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture));
      std::vector<HWND> items;
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) items.push_back(c);
      for (HWND item : items) {
        ob_ctl::ISkinControl* out = nullptr;
        if (ob_ctl::CreateIniControl(self->layout, item, out)) self->controls.emplace_back(out);
      }
      self->repeat.SubclassWindow(GetDlgItem(dialog, 1019));
      return TRUE;
    }
    if (!self) return FALSE;
    switch (msg) {
      case WM_COMMAND:
        if (HIWORD(static_cast<DWORD>(wp)) == BN_CLICKED) self->commands.push_back(LOWORD(static_cast<DWORD>(wp)));
        return TRUE;
      case ob_ctl::kHotPanelMayChange:
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        return TRUE;
      case ob_ctl::kHotPanelClicked:
        self->panel.push_back("clicked " + std::to_string(GetDlgCtrlID(reinterpret_cast<HWND>(lp))));
        SendMessageW(reinterpret_cast<HWND>(wp), ob_ctl::kHotPanelActivate, 0, lp);
        return TRUE;
      case ob_ctl::kHotPanelCommand:
        self->panel.push_back("command " + std::to_string(wp));
        return TRUE;
      default: return FALSE;
    }
  }
};

class X11SkinnedControls : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KELVO_UI_HEADLESS");
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error, "1024x768x24")) << error;
    ASSERT_TRUE(platform::ui::HasDisplay());
    m_x = std::make_unique<CXClient>();
    InitCommonControls();
    ob_ctl::SetLinkOpener([this](HWND, const std::wstring& target) {
      opened.push_back(target);
      return true;
    });
  }
  void TearDown() override { ob_ctl::SetLinkOpener(nullptr); }

  // The server shows the window's surface, pixel for pixel.
  bool Shown(HWND top) { return platform::ui::testing::ServerShowsSurface(*m_x, top); }
  POINT Centre(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void MoveOver(HWND w) {
    const POINT p = Centre(w);
    m_x->MoveTo(p.x, p.y);
  }
  void ClickOn(HWND w) {
    const POINT p = Centre(w);
    m_x->Click(p.x, p.y);
  }

  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_x;
  std::vector<std::wstring> opened;
};

TEST_F(X11SkinnedControls, HostDrivenByXTest) {
  SHost host;
  host.layout.Load(178);
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(178), nullptr, &SHost::Proc,
                                   reinterpret_cast<LPARAM>(&host));
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(host.controls.size(), 10u) << "nine classes, the hot panel's item among them, and OK";
  // The program's loop knows nothing of the dialog: the hook gives it its keys.
  ASSERT_EQ(ob_ctl::InstallDialogHook(dialog, nullptr), S_OK);
  ShowWindow(dialog, SW_SHOW);
  ASSERT_TRUE(PumpUntil([&] { return Shown(dialog); })) << "the host is not on the server";
  ASSERT_TRUE(PumpUntil([&] { return m_x->HasFocus(platform::ui::X11WindowOf(dialog)); }));
  // The pointer on the dialog's face, over no control.
  RECT dr{};
  GetWindowRect(dialog, &dr);
  m_x->MoveTo(dr.left + 20, dr.bottom - 8);
  ASSERT_TRUE(PumpUntil([&] { return Shown(dialog); }));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(dialog, "x11-host-rest.png"));

  // Hover and click the blue OK button.
  HWND ok = GetDlgItem(dialog, 1);
  auto* okButton = dynamic_cast<ob_ctl::CBlueButton*>(host.controls.back().get());
  for (auto& c : host.controls)
    if (c->GetHwnd() == ok) okButton = dynamic_cast<ob_ctl::CBlueButton*>(c.get());
  ASSERT_NE(okButton, nullptr);
  MoveOver(ok);
  ASSERT_TRUE(PumpUntil([&] { return (okButton->State() & ob_ctl::kSkinStateOver) && Shown(dialog); }));
  ClickOn(ok);
  ASSERT_TRUE(PumpUntil([&] { return !host.commands.empty(); }));
  EXPECT_EQ(host.commands, std::vector<int>{1});

  // The links: the command link tells the dialog, the help link opens its address.
  host.commands.clear();
  RECT details{};
  GetWindowRect(GetDlgItem(dialog, 1011), &details);
  m_x->Click(details.left + 5, (details.top + details.bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return !host.commands.empty(); }));
  EXPECT_EQ(host.commands, std::vector<int>{1011});
  RECT help{};
  GetWindowRect(GetDlgItem(dialog, 1010), &help);
  m_x->Click(help.left + 5, (help.top + help.bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::wstring>{L"https://example.org/help"});

  // Tab moves the focus through the modeless dialog.
  SetFocus(GetDlgItem(dialog, 1015));
  m_x->Tap(23);  // Tab
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == GetDlgItem(dialog, 1018); })) << "Tab did not reach the dialog";

  // Held down, the repeat button clicks again and again.
  host.commands.clear();
  const POINT plus = Centre(GetDlgItem(dialog, 1019));
  m_x->MoveTo(plus.x, plus.y);
  m_x->Button(1, true);
  ASSERT_TRUE(PumpUntil([&] { return host.commands.size() >= 3; })) << "no auto-repeat";
  m_x->Button(1, false);
  ASSERT_TRUE(PumpUntil([&] { return !(host.repeat.State() & ob_ctl::kSkinStatePressed); }));
  const std::size_t held = host.commands.size();
  for (int i = 0; i < 20; ++i) platform::ui::testing::Pump();
  EXPECT_LE(host.commands.size(), held + 1);
  for (int id : host.commands) EXPECT_EQ(id, 1019);

  // The hot panel: hovered, then its button clicked; the host activates it.
  HWND panel = nullptr;
  for (auto& c : host.controls)
    if (dynamic_cast<ob_ctl::CHotPanel*>(c.get())) panel = c->GetHwnd();
  ASSERT_NE(panel, nullptr);
  auto* hot = static_cast<ob_ctl::CHotPanel*>(ob_ctl::CHotPanel::FromWindow(panel));
  ASSERT_NE(hot, nullptr);
  RECT pr{};
  GetWindowRect(panel, &pr);
  m_x->MoveTo(pr.right - 5, pr.bottom - 5);
  ASSERT_TRUE(PumpUntil([&] { return hot->Hovered() && Shown(dialog); }));
  ClickOn(GetDlgItem(panel, 3001));
  ASSERT_TRUE(PumpUntil([&] { return hot->Active(); }));
  EXPECT_EQ(host.panel, (std::vector<std::string>{"clicked 3001", "command 3001"}));
  // Off the panel onto the dialog's face (the layer learns the pointer's place
  // only from its own windows' motion).
  m_x->MoveTo(dr.left + 20, dr.bottom - 8);
  ASSERT_TRUE(PumpUntil([&] { return !hot->Hovered() && !hot->Polling() && Shown(dialog); }))
      << "the hover polling did not end";

  ob_ctl::RemoveDialogHook(dialog);
  DestroyWindow(dialog);
}

}  // namespace
