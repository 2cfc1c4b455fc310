// The VLAN wizard and the VLAN properties dialog under Xvfb, driven by XTest:
// the hand entry refuses 4096 (0-4095) and keeps the page; Back from either
// second page returns to the choice page by its template id, never to the page
// lying between; the infrastructure page, read once with the seams'
// credentials from the stand-in, lists the merged VLANs the server does not
// list, and Finish hands their identifiers over with the manual flag down.
// The properties dialog refuses a sign and keeps its OK off until something
// changes.
#include <gtest/gtest.h>

#include "cmid/cmid.h"
#include "controls/skin-button.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/prsht.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "programs/KelvoAdmin/roleswitch/testing/x11-steps.h"
#include "tools/rarod-standin/standin-networks.h"
#include "tools/rarod-standin/standin-server.h"
#include "vlan-dialogs.h"

namespace kelvo_networks {
namespace {

using admin_test::Centre;

std::uint8_t DigitKey(char c) { return c == '0' ? 19 : static_cast<std::uint8_t>(10 + (c - '1')); }
constexpr std::uint8_t kKeyBackSpace = 22;
constexpr std::uint8_t kKeyEnd = 115;
constexpr std::uint8_t kKeyMinus = 20;

class X11VlanDialogs : public admin_test::CX11BenchTest {
 protected:
  X11VlanDialogs() : CX11BenchTest(UI_TEST_FONTS_CONF) {}
  void SetUp() override {
    CX11BenchTest::SetUp();
    if (Stopped()) return;
    m_networks.SetState(rarod_standin::CNetworksModel::Sample());
    m_networks.Install(m_model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(m_server.Port());
    cmidConnectToRarod(host, port, 30);
    m_seams = DefaultNetworksSeams(nullptr);
    m_seams.credentials = [this]() -> std::optional<console::SObtainedCreds> {
      ++m_asked;
      return console::SObtainedCreds{rarod::creds_t(L"vc1", L"administrator", rarod::Password(L"p")), {}};
    };
  }

  // The sheet up, active, on the screen, showing the page that holds `control`.
  HWND Sheet() const {
    HWND active = GetActiveWindow();
    return active && PropSheet_GetCurrentPageHwnd(active) ? active : nullptr;
  }
  HWND Page() const { return Sheet() ? PropSheet_GetCurrentPageHwnd(Sheet()) : nullptr; }
  bool Showing(int control) const {
    HWND page = Page();
    return page && GetDlgItem(page, control) && platform::ui::testing::ServerShowsSurface(*m_x, Sheet());
  }
  // The sheet's buttons have followed the page: Finish shown and enabled.
  bool FinishShown() const {
    HWND finish = Sheet() ? GetDlgItem(Sheet(), ID_WIZFINISH) : nullptr;
    return finish && IsWindowVisible(finish) && IsWindowEnabled(finish);
  }
  bool BoxShown() const {
    HWND active = GetActiveWindow();
    return active && !PropSheet_GetCurrentPageHwnd(active) && IsWindowVisible(active) &&
           platform::ui::testing::ServerShowsSurface(*m_x, active);
  }
  void Shot(const char* golden) { EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(GetActiveWindow(), golden)); }
  void ClickIn(HWND window, int id) {
    const POINT p = Centre(GetDlgItem(window, id));
    m_x->Click(p.x, p.y);
  }
  // A choice of the choice page's panel, double-clicked: 1 the upper item, 2 the lower.
  void ClickChoice(int choice) {
    HWND page = Page();
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      if (!IsWindowVisible(child) || GetDlgCtrlID(child) == 1367) continue;
      RECT r{};
      GetWindowRect(child, &r);
      // A double click: the choice, and on to its page at once.
      m_x->Click(r.left + 100, r.top + (choice == 1 ? 40 : 110));
      m_x->Click(r.left + 100, r.top + (choice == 1 ? 40 : 110));
      return;
    }
    ADD_FAILURE() << "no panel";
  }
  static std::wstring FieldText(HWND field) {
    wchar_t text[32] = {};
    GetWindowTextW(field, text, 31);
    return text;
  }
  void ReplaceText(HWND field, const std::string& digits, bool minus = false) {
    RECT r{};
    GetWindowRect(field, &r);
    m_x->Click(r.right - 4, (r.top + r.bottom) / 2);
    m_x->Tap(kKeyEnd);
    for (int i = 0; i < 8; ++i) m_x->Tap(kKeyBackSpace);
    if (minus) m_x->Tap(kKeyMinus);
    for (const char c : digits) m_x->Tap(DigitKey(c));
  }

  admin_test::CX11Steps m_steps;
  rarod_standin::CRarodModel m_model;
  rarod_standin::CNetworksModel m_networks;
  rarod_standin::CRarodStandin m_server{m_model};
  SNetworksSeams m_seams;
  int m_asked = 0;
};

TEST_F(X11VlanDialogs, WizardRefusesARangeGoesBackByIdAndFinishesWithTheInfrastructure) {
  const std::vector<rarod::vlan_t> configured{{10, L"Office"}, {20, L"Lab"}};
  CVlanWizard wizard(&configured, nullptr, m_seams);
  m_steps.Add("the choice page", [&] { return Showing(1367); }, [&] {
    ClickChoice(2);
  });
  m_steps.Add("the hand entry", [&] { return Showing(291) && FinishShown() && GetFocus() == GetDlgItem(Page(), 291); }, [&] {
    ReplaceText(GetDlgItem(Page(), 291), "4096");
  });
  m_steps.Add("4096 typed", [&] { return Showing(291) && FieldText(GetDlgItem(Page(), 291)) == L"4096"; },
              [&] { ClickIn(Sheet(), ID_WIZFINISH); });
  m_steps.Add("4096 refused", [&] {
    return BoxShown(); }, [&] {
    Shot("wizard-range-refused.png");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("still the hand entry", [&] { return Showing(291); }, [&] { ClickIn(Sheet(), ID_WIZBACK); });
  m_steps.Add("back on the choice page", [&] { return Showing(1367); }, [&] {
    ClickChoice(1);
  });
  m_steps.Add("the infrastructure", [&] {
    return Showing(1368) && SendMessageW(GetDlgItem(Page(), 1368), LVM_GETITEMCOUNT, 0, 0) == 2;
  }, [&] {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Sheet(), ID_WIZFINISH)) && IsWindowVisible(GetDlgItem(Sheet(), ID_WIZFINISH)))
        << "nothing ticked yet";
    ClickIn(Sheet(), ID_WIZBACK);  // to the choice page, not the hand entry between
  });
  // Next follows the choice made last: the infrastructure again.
  m_steps.Add("the choice page again", [&] { return Showing(1367); }, [&] { ClickIn(Sheet(), ID_WIZNEXT); });
  m_steps.Add("the same rows, read once", [&] { return Showing(1368); }, [&] {
    EXPECT_EQ(m_asked, 1);
    ClickIn(Page(), 1371);  // tick all
  });
  m_steps.Add("ticked", [&] { return Showing(1368) && FinishShown(); },
              [&] { ClickIn(Sheet(), ID_WIZFINISH); });
  m_steps.Start();
  EXPECT_EQ(wizard.DoModal(nullptr), IDOK);
  EXPECT_TRUE(m_steps.Done());
  const VlanWizardResult result = wizard.GetResult();
  EXPECT_FALSE(result.manual);
  EXPECT_EQ(result.chosen, (std::vector<std::uint32_t>{30, 40}));
}

TEST_F(X11VlanDialogs, PropertiesRefuseASignAndReturnTheTextWithoutZeros) {
  CVlanPropsDlg dialog(42, L"Lab", m_seams);
  HWND shown = nullptr;
  m_steps.Add("the dialog", [&] {
    shown = GetActiveWindow();
    return shown && GetDlgItem(shown, 291) && platform::ui::testing::ServerShowsSurface(*m_x, shown);
  }, [&] {
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(shown, IDOK))) << "nothing changed yet";
    ReplaceText(GetDlgItem(shown, 291), "5", true);
  });
  m_steps.Add("changed", [&] { return FieldText(GetDlgItem(shown, 291)) == L"-5" && IsWindowEnabled(GetDlgItem(shown, IDOK)); },
              [&] { ClickIn(shown, IDOK); });
  m_steps.Add("the sign refused", [&] { return GetActiveWindow() != shown && BoxShown(); }, [&] {
    Shot("props-sign-refused.png");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("open still", [&] { return GetActiveWindow() == shown; },
              [&] { ReplaceText(GetDlgItem(shown, 291), "0043"); });
  m_steps.Add("typed", [&] { return FieldText(GetDlgItem(shown, 291)) == L"0043"; },
              [&] { ClickIn(shown, IDOK); });
  m_steps.Start();
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_TRUE(m_steps.Done());
  EXPECT_EQ(dialog.GetIdentifierText(), L"43");
  EXPECT_EQ(dialog.GetAnnotation(), L"Lab");
}

}  // namespace
}  // namespace kelvo_networks
