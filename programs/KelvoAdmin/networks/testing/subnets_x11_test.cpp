// The protected subnets dialog opened by the console's dialog host under Xvfb,
// against the daemon stand-in through the real client library, driven by
// XTest: the list with a prefix length the server got wrong (shown as such,
// the rows after it too); Delete with every row selected does nothing; a host
// address added becomes "/32"; a change whose removal the server refuses is
// reported and the list read again (the server holds both); a subnet already
// listed, typed with a dotted mask, is refused in the editor. Every window
// matches its golden, and the stand-in's ordered log matches the table.
#include <gtest/gtest.h>

#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "controls/skin-button.h"
#include "networks-dialogs.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "programs/KelvoAdmin/roleswitch/testing/x11-steps.h"
#include "subnets-dlg.h"
#include "tools/rarod-standin/standin-networks.h"
#include "tools/rarod-standin/standin-server.h"
#include "ui-console/dialog-host.h"

namespace kelvo_networks {
namespace {

using admin_test::Centre;
using rarod_standin::Call;
using rarod_standin::CallId;

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_networks_page_tests");

// X key codes of the server's US keyboard for what the tests type.
std::uint8_t KeyOf(char c) {
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(10 + (c - '1'));
  switch (c) {
    case '0': return 19;
    case '.': return 60;
    case '/': return 61;
    default: return 0;
  }
}
constexpr std::uint8_t kKeyBackSpace = 22;
constexpr std::uint8_t kKeyDelete = 119;
constexpr std::uint8_t kKeyEnd = 115;

class X11Subnets : public admin_test::CX11BenchTest {
 protected:
  X11Subnets() : CX11BenchTest(UI_TEST_FONTS_CONF) {}
  void SetUp() override {
    CX11BenchTest::SetUp();
    if (Stopped()) return;
    auto state = rarod_standin::CNetworksModel::Sample();
    state.networks = {L"10.0.0.0/8", L"192.168.1.0/24", L"172.16.0.0/40", L"172.20.0.0/16"};
    state.refuseNetworkRemoval[L"192.168.1.0/24"] = "The subnet is in use.";
    m_networks.SetState(state);
    m_networks.Install(m_model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(m_server.Port());
    cmidConnectToRarod(host, port, 30);
  }

  HWND Dialog() const { return m_dialog ? m_dialog->m_hWnd : nullptr; }
  HWND List() const { return GetDlgItem(Dialog(), 1204); }
  int Rows() const { return static_cast<int>(SendMessageW(List(), LVM_GETITEMCOUNT, 0, 0)); }
  bool Shown(HWND window) const {
    return window && GetActiveWindow() == window && IsWindowVisible(window) &&
           platform::ui::testing::ServerShowsSurface(*m_x, window);
  }
  bool DialogShown() const { return Shown(Dialog()); }
  // Something over the dialog (the editor or a box) is up and on the screen.
  bool OverShown() const {
    HWND active = GetActiveWindow();
    return Dialog() && active && active != Dialog() && Shown(active);
  }
  void Shot(const char* golden) { EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(GetActiveWindow(), golden)); }
  void ClickItem(HWND window, int id) {
    const POINT p = Centre(GetDlgItem(window, id));
    m_x->Click(p.x, p.y);
  }
  void ClickRow(int row) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(List(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 20, (r.top + r.bottom) / 2};
    ClientToScreen(List(), &p);
    m_x->Click(p.x, p.y);
  }
  void TypeText(const std::string& text) {
    for (const char c : text) m_x->Tap(KeyOf(c));
  }
  bool OnlySelected(int row) const { return admin_test::OnlySelected(List(), row); }
  std::wstring Cell(int row, int column) const {
    wchar_t text[64] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 63;
    SendMessageW(List(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return text;
  }
  // The list's rows, each its subnet and its mask, through the list's own messages.
  using CListed = std::vector<std::vector<std::wstring>>;
  CListed Listed() const {
    CListed rows;
    for (int row = 0; row < Rows(); ++row) rows.push_back({Cell(row, 0), Cell(row, 1)});
    return rows;
  }
  // The rows of the server's four subnets, as the dialog first lists them.
  static CListed FirstListed() {
    return {{L"10.0.0.0", L"255.0.0.0"},
            {L"192.168.1.0", L"255.255.255.0"},
            {L"172.16.0.0", L"/40 (not a prefix length)"},
            {L"172.20.0.0", L"255.255.0.0"}};
  }
  // Those rows with the rows of subnets added after them.
  static CListed WithAdded(const CListed& added) {
    CListed rows = FirstListed();
    rows.insert(rows.end(), added.begin(), added.end());
    return rows;
  }

  admin_test::CX11Steps m_steps;
  rarod_standin::CRarodModel m_model;
  rarod_standin::CNetworksModel m_networks;
  rarod_standin::CRarodStandin m_server{m_model};
  CProtectedSubnetsDlg* m_dialog = nullptr;
};

TEST_F(X11Subnets, ListAddChangeRefusedAndReadAgainDuplicateRefusedDeleteKeepsTheRule) {
  const std::size_t before = m_model.LoggedCallCount();
  ob_console::CDialogHost host;
  SNetworksSeams seams = DefaultNetworksSeams(nullptr);
  host.RegisterDialog(L"ProtectedSubnets", [&](HWND parent) -> INT_PTR {
    CProtectedSubnetsDlg dialog(nullptr, seams);
    m_dialog = &dialog;
    dialog.DoModal(parent);
    m_dialog = nullptr;
    return dialog.IsChanged() ? IDOK : IDCANCEL;
  });

  m_steps.Add("the list", [&] { return DialogShown() && Rows() == 4; }, [&] {
    // The wrong prefix length is shown as such, and the row after it too.
    EXPECT_EQ(Cell(2, 0), L"172.16.0.0");
    EXPECT_EQ(Cell(2, 1), L"/40 (not a prefix length)");
    EXPECT_EQ(Cell(3, 1), L"255.255.0.0");
    EXPECT_EQ(Cell(1, 1), L"255.255.255.0");
    // The first row is selected already: a click on the second shows when the
    // clicks have arrived.
    ClickRow(1);
  });
  m_steps.Add("the second row clicked", [&] { return DialogShown() && OnlySelected(1); }, [&] { ClickRow(0); });
  m_steps.Add("the list focused", [&] { return DialogShown() && GetFocus() == List() && OnlySelected(0); }, [&] {
    // Every row selected: Delete, like the disabled Remove, removes nothing.
    LVITEMW all{};
    all.state = LVIS_SELECTED;
    all.stateMask = LVIS_SELECTED;
    SendMessageW(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&all));
    EXPECT_EQ(SendMessageW(List(), LVM_GETSELECTEDCOUNT, 0, 0), 4);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(Dialog(), 1002)));
    m_x->Tap(kKeyDelete);
  });
  m_steps.Add("every row selected", [&] {
    return DialogShown(); }, [&] {
    EXPECT_EQ(Listed(), FirstListed());
    Shot("subnets-all-selected.png");
    ClickItem(Dialog(), 1001);  // Add: no question came before it
  });
  m_steps.Add("the editor", [&] { return OverShown(); }, [&] {
    Shot("subnet-editor.png");
    TypeText("10.1.2.3");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("a host added as /32", [&] { return DialogShown() && Rows() == 5; }, [&] {
    EXPECT_EQ(Cell(4, 0), L"10.1.2.3");
    EXPECT_EQ(Cell(4, 1), L"255.255.255.255");
    EXPECT_EQ(Listed(), WithAdded({{L"10.1.2.3", L"255.255.255.255"}}));
    Shot("subnets-added.png");
    ClickRow(1);
    ClickItem(Dialog(), 1004);  // Change 192.168.1.0/24
  });
  m_steps.Add("the editor with the subnet", [&] { return OverShown(); }, [&] {
    Shot("subnet-editor-change.png");
    m_x->Tap(kKeyEnd);
    for (int i = 0; i < 20; ++i) m_x->Tap(kKeyBackSpace);
    TypeText("192.168.2.0/255.255.255.0");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("the removal refused", [&] { return OverShown() && m_networks.State().networks.size() == 6; }, [&] {
    Shot("subnets-change-refused.png");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("the list read again", [&] { return DialogShown() && Rows() == 6; }, [&] {
    // The server holds both; so does the list.
    EXPECT_EQ(Cell(1, 0), L"192.168.1.0");
    EXPECT_EQ(Cell(5, 0), L"192.168.2.0");
    EXPECT_EQ(Cell(5, 1), L"255.255.255.0");
    EXPECT_EQ(Listed(), WithAdded({{L"10.1.2.3", L"255.255.255.255"}, {L"192.168.2.0", L"255.255.255.0"}}));
    Shot("subnets-read-again.png");
    ClickItem(Dialog(), 1001);
  });
  m_steps.Add("the editor again", [&] { return OverShown(); }, [&] {
    TypeText("10.0.0.0/255.0.0.0");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("the duplicate refused", [&] {
    HWND active = GetActiveWindow();
    return OverShown() && GetWindow(active, GW_OWNER) != Dialog();
  }, [&] {
    // Nothing added: the list behind holds what the server holds.
    EXPECT_EQ(Listed(), WithAdded({{L"10.1.2.3", L"255.255.255.255"}, {L"192.168.2.0", L"255.255.255.0"}}));
    Shot("subnet-duplicate.png");
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("the editor kept", [&] { return OverShown() && GetWindow(GetActiveWindow(), GW_OWNER) == Dialog(); },
              [&] { m_x->Tap(admin_test::kKeyEscape); });
  m_steps.Add("closed", [&] { return DialogShown(); }, [&] { ClickItem(Dialog(), IDCANCEL); });
  m_steps.Start();
  const auto result = host.OpenDialog(L"ProtectedSubnets", nullptr);
  EXPECT_TRUE(m_steps.Done());
  EXPECT_EQ(result.value_or(-1), IDOK) << "something reached the server";

  EXPECT_EQ(m_networks.State().networks,
            (std::vector<std::wstring>{L"10.0.0.0/8", L"192.168.1.0/24", L"172.16.0.0/40", L"172.20.0.0/16",
                                       L"10.1.2.3/32", L"192.168.2.0/24"}));
  auto log = m_model.CallLog();
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
  const std::uint64_t c = log.empty() ? 1 : log.front().connection;
  EXPECT_EQ(log, (std::vector<rarod_standin::CLoggedCall>{
                     Call<CallId::GetProtectedNetworks>(c),
                     Call<CallId::AddProtectedNetwork>(c, {L"10.1.2.3/32"}),
                     Call<CallId::AddProtectedNetwork>(c, {L"192.168.2.0/24"}),
                     Call<CallId::RemoveProtectedNetwork>(c, {L"192.168.1.0/24"}),
                     Call<CallId::GetProtectedNetworks>(c)}));
}

}  // namespace
}  // namespace kelvo_networks
