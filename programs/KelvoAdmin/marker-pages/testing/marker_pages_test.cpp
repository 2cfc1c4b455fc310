// The marker pages on the headless window layer against the daemon stand-in
// through the real client library: an empty infrastructure, messages from
// other pages, the datastores' size figures, a declined credentials prompt and
// a failed enumeration.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "console-pages/general-page.h"
#include "console-pages/rule-templates.h"
#include "console-pages/testing/page-test-host.h"
#include "marker-pages.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-config.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/held-call.h"

namespace admin_marker_pages {
namespace {

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_marker_pages_tests");

using platform::ui::testing::PumpUntil;
using rarod::CallId;

// Whether a page told its host it has loaded since the messages were dropped.
bool Loaded() { return !console_test::LoadedMessages().empty(); }

std::wstring ItemText(HWND page, int id) {
  wchar_t text[256] = {};
  ::GetDlgItemTextW(page, id, text, 256);
  return text;
}

std::wstring CellText(HWND list, int row, int column) {
  wchar_t text[256] = {};
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 256;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

class MarkerPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fresh = rarod_standin::CSettingsModel::FreshState();
    settings.SetState(fresh);
    settings.Install(model);
    std::wstring hostName = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(hostName, port, 30);
    m_host = console_test::CreatePageTestHost();
    console::SetPageErrorReporter([this](HWND, const std::exception& e) { errors.push_back(ob::GetExceptionText(e)); });
  }
  void TearDown() override {
    if (m_host) DestroyWindow(m_host);
    console::SetPageErrorReporter(nullptr);
  }
  SMarkerPageSeams Seams() {
    SMarkerPageSeams seams;
    seams.credentials = [this](HWND) -> std::optional<console::SObtainedCreds> {
      ++prompts;
      if (decline) return std::nullopt;
      return console::SObtainedCreds{
          rarod::creds_t{L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(L"vc-secret")}, news};
    };
    seams.send = [this](int page, const ConsoleMessage& m) {
      sent.emplace_back(page, m.text);
      return true;
    };
    seams.showError = [this](HWND, unsigned id, const std::exception&) { errorBoxes.push_back(id); };
    seams.byteSize = [this](std::uint64_t bytes) {
      sizes.push_back(bytes);
      return std::to_wstring(bytes);
    };
    return seams;
  }
  template <typename Page>
  HWND Show(Page& page) {
    console_test::LoadedMessages().clear();
    HWND h = page.Create(m_host);
    EXPECT_NE(h, nullptr);
    EXPECT_TRUE(PumpUntil(Loaded));
    ::SendMessageW(h, WM_USER + 2, 0, 0);  // the host shows the page
    if constexpr (requires { page.CallsOut(); }) { EXPECT_TRUE(PumpUntil([&] { return !page.CallsOut(); })); }
    return h;
  }

  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CMarkerPagesModel inventory;
  rarod_standin::CRarodStandin server{model};
  HWND m_host = nullptr;
  bool decline = false;
  int prompts = 0;
  std::function<void()> news;  // what the daemon is to hear of the credentials given
  std::vector<std::pair<int, std::wstring>> sent;
  std::vector<std::string> errors;
  std::vector<unsigned> errorBoxes;
  std::vector<std::uint64_t> sizes;
};

TEST_F(MarkerPagesTest, NoHypervisorsLeaveBothListsEmptyAndOtherMessagesAreRefused) {
  inventory.Install(model);
  CAdapterSmarkersPage page(Seams());
  HWND h = Show(page);
  EXPECT_EQ(::SendMessageW(page.ServerList(), LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(::SendMessageW(page.AdapterList(), LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(ItemText(h, 1111), console::LoadUiText(nullptr, 252));
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(h, 1109)));
  EXPECT_FALSE(::IsWindowEnabled(::GetDlgItem(h, 1446)));
  // Type 0: read again when shown; any other type: refused and said.
  EXPECT_TRUE(page.Receive({0, L""}));
  EXPECT_FALSE(page.Receive({1, L""}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Not implemented."), std::string::npos);
  auto state = rarod_standin::CMarkerPagesModel::Sample();
  inventory.SetState(state);
  ::SendMessageW(h, WM_USER + 2, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
  EXPECT_EQ(::SendMessageW(page.ServerList(), LVM_GETITEMCOUNT, 0, 0), 2);
  // The first hypervisor chosen, its two adapters shown.
  EXPECT_EQ(::SendMessageW(page.AdapterList(), LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(CellText(page.AdapterList(), 1, 0), L"vmnic1");
  EXPECT_EQ(prompts, 2);
  ::DestroyWindow(h);
}

TEST_F(MarkerPagesTest, DatastoreFiguresDeclinedCredentialsAndAFailedRead) {
  auto state = rarod_standin::CMarkerPagesModel::Sample();
  state.datastores.resize(1);  // 1073741824 bytes, 268435456 free
  inventory.SetState(state);
  inventory.Install(model);
  CDatastoreSmarkersPage page(Seams());
  HWND h = Show(page);
  ASSERT_EQ(::SendMessageW(page.List(), LVM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1073741824, 268435456, 805306368}));
  EXPECT_EQ(CellText(page.List(), 0, 3), L"VMFS");
  EXPECT_EQ(CellText(page.List(), 0, 6), L"805306368");
  // An unmarked datastore shows level 1000's name and no categories.
  EXPECT_FALSE(CellText(page.List(), 0, 1).empty());
  EXPECT_EQ(CellText(page.List(), 0, 2), L"");
  // After the first load the first row is selected; details and events need one.
  EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(h, 1375)));
  ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(1446, BN_CLICKED), 0);
  EXPECT_EQ(sent, (std::vector<std::pair<int, std::wstring>>{{175, L"ds-0001"}}));
  // Declined credentials: nothing read, the rows stay.
  decline = true;
  const std::size_t calls = model.CallCount(static_cast<std::int32_t>(CallId::EnumDatastores));
  ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::EnumDatastores)), calls);
  EXPECT_EQ(::SendMessageW(page.List(), LVM_GETITEMCOUNT, 0, 0), 1);
  // A refused read: its error box (262).
  decline = false;
  model.SetInterceptor([](std::uint64_t, std::int32_t id, const rarod::Bytes&) -> std::optional<rarod_standin::CAnswer> {
    if (id != static_cast<std::int32_t>(CallId::EnumDatastores)) return std::nullopt;
    return rarod_standin::CAnswer{rarod_standin::RefusalBytes(1, "vCenter unreachable"), false};
  });
  ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0);
  EXPECT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
  EXPECT_EQ(errorBoxes, std::vector<unsigned>{262});
  ::DestroyWindow(h);
}

// A refresh leaves its read to the page's worker: the command returns while the
// daemon holds the read, the rows stay as they were under the wait cursor, and
// the new rows come with the answer.
TEST_F(MarkerPagesTest, DatastoresRefreshReturnsWhileItsReadIsHeld) {
  auto state = rarod_standin::CMarkerPagesModel::Sample();
  ASSERT_GE(state.datastores.size(), 2u);
  auto one = state;
  one.datastores.resize(1);
  inventory.SetState(one);
  inventory.Install(model);
  CDatastoreSmarkersPage page(Seams());
  HWND h = Show(page);
  ASSERT_EQ(::SendMessageW(page.List(), LVM_GETITEMCOUNT, 0, 0), 1);
  inventory.SetState(state);
  const auto run = rarod_standin::RunWhileHeld(
      model, CallId::EnumDatastores, [&] { ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0); },
      [&] {
        platform::ui::testing::Pump({.rounds = 5});
        EXPECT_TRUE(page.CallsOut());
        EXPECT_EQ(::SendMessageW(page.List(), LVM_GETITEMCOUNT, 0, 0), 1);
        EXPECT_EQ(::SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), HTCLIENT), TRUE);
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  ASSERT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
  EXPECT_EQ(::SendMessageW(page.List(), LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(state.datastores.size()));
  EXPECT_EQ(CellText(page.List(), 0, 0), state.datastores[0].name);
  EXPECT_EQ(model.CallCount(static_cast<std::int32_t>(CallId::EnumDatastores)), 2u);
  ::DestroyWindow(h);
}

// Credentials the page had to ask for are told to the daemon on the page's
// worker before its read: while that news is held the refresh has returned,
// the list keeps its row under the wait cursor and the read has not gone;
// let go, the read follows.
TEST_F(MarkerPagesTest, TheNewsOfAskedCredentialsIsHeldBeforeTheDatastoresRead) {
  auto state = rarod_standin::CMarkerPagesModel::Sample();
  auto one = state;
  one.datastores.resize(1);
  inventory.SetState(one);
  inventory.Install(model);
  model.SetHandler<CallId::VcCredsChanged>([](const auto&) { return std::tuple<>(); });
  CDatastoreSmarkersPage page(Seams());
  HWND h = Show(page);
  const rarod::creds_t vc{L"VC.KELVO.TEST", L"administrator@vsphere.local", rarod::Password(L"vc-secret")};
  news = [vc] { cmidVcCredsChanged(vc); };
  const auto from = model.LoggedCallCount();
  std::size_t readWhileHeld = 99;
  const auto run = rarod_standin::RunWhileHeld(
      model, CallId::VcCredsChanged, [&] { ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(1012, BN_CLICKED), 0); },
      [&] {
        platform::ui::testing::Pump({.rounds = 5});
        EXPECT_TRUE(page.CallsOut());
        EXPECT_EQ(::SendMessageW(page.List(), LVM_GETITEMCOUNT, 0, 0), 1);
        EXPECT_EQ(::SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), HTCLIENT), TRUE);
        readWhileHeld = model.CallCount(static_cast<std::int32_t>(CallId::EnumDatastores));
      });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_EQ(readWhileHeld, 1u);  // the load's only
  ASSERT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
  std::vector<std::int32_t> ids;
  const auto log = model.CallLog();
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].callId == static_cast<std::int32_t>(CallId::VcCredsChanged) ||
        log[i].callId == static_cast<std::int32_t>(CallId::EnumDatastores))
      ids.push_back(log[i].callId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::VcCredsChanged),
                                            static_cast<std::int32_t>(CallId::EnumDatastores)}));
  ::DestroyWindow(h);
}

// The hypervisors' refresh and the focused one's adapters' refresh each leave
// their read to the page's worker: the command returns while the daemon holds
// the read, the lists stay as they were, and the answer fills them.
TEST_F(MarkerPagesTest, AdapterRefreshesReturnWhileTheirReadsAreHeld) {
  auto state = rarod_standin::CMarkerPagesModel::Sample();
  auto one = state;
  one.esxes.resize(1);
  one.esxes[0].properties.resize(1);
  inventory.SetState(one);
  inventory.Install(model);
  CAdapterSmarkersPage page(Seams());
  HWND h = Show(page);
  ASSERT_EQ(::SendMessageW(page.ServerList(), LVM_GETITEMCOUNT, 0, 0), 1);
  ASSERT_EQ(::SendMessageW(page.AdapterList(), LVM_GETITEMCOUNT, 0, 0), 1);
  inventory.SetState(state);
  struct SCase {
    const char* name;
    CallId call;
    int command;
    HWND list;
    LRESULT before, after;
  };
  const SCase cases[] = {
      {"adapters", CallId::GetEsxProps, 1112, page.AdapterList(), 1,
       static_cast<LRESULT>(state.esxes[0].properties.size())},
      {"hypervisors", CallId::EnumDbEsxes, 1012, page.ServerList(), 1, static_cast<LRESULT>(state.esxes.size())},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = rarod_standin::RunWhileHeld(
        model, c.call, [&] { ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(c.command, BN_CLICKED), 0); },
        [&] {
          platform::ui::testing::Pump({.rounds = 5});
          EXPECT_TRUE(page.CallsOut());
          EXPECT_EQ(::SendMessageW(c.list, LVM_GETITEMCOUNT, 0, 0), c.before);
          EXPECT_EQ(::SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), HTCLIENT), TRUE);
        });
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    ASSERT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
    EXPECT_EQ(::SendMessageW(c.list, LVM_GETITEMCOUNT, 0, 0), c.after);
  }
  EXPECT_TRUE(errorBoxes.empty());
  ::DestroyWindow(h);
}

// The first fill is the page's load: with its read held the page is made at
// once, its lists empty, and the host is not told (it keeps its waiter over
// the page); the answer fills the page, and only then does the host hear. The
// show that follows reads nothing again.
TEST_F(MarkerPagesTest, TheFirstFillIsThePagesLoadAndTheHostHearsAfterIt) {
  const auto state = rarod_standin::CMarkerPagesModel::Sample();
  inventory.SetState(state);
  inventory.Install(model);
  const auto check = [&](auto& page, CallId held, int listId, LRESULT rows) {
    console_test::LoadedMessages().clear();
    prompts = 0;
    rarod_standin::CScenario scenario(model);
    scenario.ChangeStep(static_cast<std::int32_t>(held), 1, [](rarod_standin::CStep& step) { step.hold = "load"; });
    const auto start = std::chrono::steady_clock::now();
    HWND h = page.Create(m_host);
    ASSERT_NE(h, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, rarod_standin::kReturnBound);
    ASSERT_TRUE(PumpUntil([&] { return page.CallsOut(); }));  // the load has asked for the fill
    ASSERT_TRUE(scenario.WaitHeld("load"));
    platform::ui::testing::Pump({.rounds = 5});
    EXPECT_FALSE(Loaded());
    EXPECT_FALSE(page.IsLoaded());
    HWND list = ::GetDlgItem(h, listId);
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 0);
    const std::size_t before = model.LoggedCallCount();
    scenario.Release("load");
    EXPECT_TRUE(PumpUntil(Loaded));
    EXPECT_TRUE(page.IsLoaded());
    EXPECT_FALSE(page.CallsOut());
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), rows);
    const std::size_t loaded = model.LoggedCallCount();
    EXPECT_GE(loaded, before);
    ::SendMessageW(h, WM_USER + 2, 0, 0);  // the host shows the page
    platform::ui::testing::Pump({.rounds = 5});
    EXPECT_FALSE(page.CallsOut());
    EXPECT_EQ(model.LoggedCallCount(), loaded);
    EXPECT_EQ(prompts, 1);
    ::DestroyWindow(h);
  };
  {
    SCOPED_TRACE("adapters");
    CAdapterSmarkersPage page(Seams());
    check(page, CallId::EnumDbEsxes, 1107, static_cast<LRESULT>(state.esxes.size()));
  }
  {
    SCOPED_TRACE("datastores");
    CDatastoreSmarkersPage page(Seams());
    check(page, CallId::EnumDatastores, 1114, static_cast<LRESULT>(state.datastores.size()));
  }
  EXPECT_TRUE(errorBoxes.empty());
}

}  // namespace
}  // namespace admin_marker_pages
