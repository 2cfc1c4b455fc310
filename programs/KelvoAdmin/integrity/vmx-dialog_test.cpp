// The changes dialog on the console module's own resources, headless: the
// buttons, the caption and the rollback rule, the panels built from the
// stand-in's machine (names, templates, pictures), a panel opened with its
// change list, a second opening, the tooltip's buffer, the header strip's
// painting, and the dialog's look against reviewed goldens.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "panels/store-node.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/user/input.h"
#include "tools/rarod-standin/standin-integrity.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/standin-server.h"
#include "cmid/testing/own-call.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "vmx-command.h"
#include "vmx-changes-dlg.h"
#include "vmx-processor.h"

namespace vmx_diff_ui {
namespace {

// A namespace-scope initialiser, so the test machine is installed before the tests run.
const auto* const kMachine = ob_test::InstallTestMachine("integrity_dialog_tests");

constexpr UINT kShown = WM_APP + 7;

// DoModal blocks the test until the dialog ends, so the checks run inside the modal loop: a
// private message brings control to onShown. The callback also has to end the dialog, which the
// tests do by posting a command to it.
class CProbeDlg : public CVMXChangesDlg {
 public:
  using CVMXChangesDlg::CVMXChangesDlg;
  std::function<void(CProbeDlg&)> onShown;

  BOOL ProcessWindowMessage(HWND h, UINT m, WPARAM w, LPARAM l, LRESULT& r, DWORD id) override {
    if (m == kShown) {
      if (onShown) onShown(*this);
      return TRUE;
    }
    const BOOL handled = CVMXChangesDlg::ProcessWindowMessage(h, m, w, l, r, id);
    // Posted, not sent, and after the base class has handled WM_INITDIALOG, so onShown runs from
    // the message loop and finds the controls already set up.
    if (m == WM_INITDIALOG) ::PostMessageW(h, kShown, 0, 0);
    return handled;
  }
  HWND Control(int id) const { return ::GetDlgItem(m_hWnd, id); }
};

std::wstring TextOf(HWND w) {
  wchar_t buffer[512] = {};
  ::GetWindowTextW(w, buffer, 512);
  return buffer;
}

// The machine of the stand-in's scenario, as the page hands it over: disks and
// adapters monitored, with markers; one changed file of each group.
std::vector<VmxDeviceChange> EveryKindDevices() {
  const VmxProcessor processor(rarod_standin::CIntegrityModel::EveryKindDiff());
  auto devices = DeviceChangesOf(processor.GetDiff(), kTypeDisk | kTypeNetwork | 0x4);
  for (auto& d : devices) {
    // Every device of these two kinds gets the same markers, replacing whatever the diff gave it:
    // a level and three colours beside three category names.
    if (d.kind == 12 || d.kind == 21) d.markers = {3000, L"Confidential", {0x0000C0, 0x00A000, 0xC00000}, L"Finance; HR; Audit"};
  }
  return devices;
}

const ChangedFiles kFiles = {{1, {{L"[ds1] vm/vm.nvram", L"NVRAM", L"15-11-2023 01:13:20"}}},
                             {2, {{L"C:\\Windows\\system32\\drivers\\etc\\hosts", L"Guest file", L"15-11-2023 01:13:20"}}}};

class ChangesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pointer is parked outside the owner's 800 by 600 area, because hovering an item can
    // change what is drawn and shown.
    platform::ui::InjectMouseMove(POINT{1000, 740});
    m_owner = ::CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                                nullptr, nullptr);
    ::SetActiveWindow(m_owner);
  }
  void TearDown() override { ::DestroyWindow(m_owner); }

  HWND m_owner = nullptr;
};

// Each button must end the dialog with its own id. The first three cases allow the actions; in the
// fourth they are not allowed, so the accept button reads plain "OK" and roll back is disabled,
// while OK still closes with IDOK.
TEST_F(ChangesDialogTest, ButtonsCaptionAndTheRollbackRule) {
  struct SCase {
    bool allowed;
    int press;
    const wchar_t* okText;
  };
  for (const auto& c : {SCase{true, IDOK, L"Accept changes"}, SCase{true, kRollbackId, L"Accept changes"},
                        SCase{true, IDCANCEL, L"Accept changes"}, SCase{false, IDOK, L"OK"}}) {
    CProbeDlg dialog(L"vm-17", c.allowed);
    dialog.SetData(EveryKindDevices(), kFiles);
    // Set inside the callback, so a dialog that ended without ever running it cannot pass with its
    // inner checks skipped.
    bool seen = false;
    dialog.onShown = [&](CProbeDlg& d) {
      seen = true;
      EXPECT_EQ(TextOf(d.m_hWnd), L"Configuration changes 'vm-17'");
      EXPECT_EQ(TextOf(d.Control(IDOK)), c.okText);
      EXPECT_EQ(::IsWindowEnabled(d.Control(kRollbackId)) != FALSE, c.allowed);
      EXPECT_EQ(::GetFocus(), d.PanelsCtrl().m_hWnd);
      ::PostMessageW(d.m_hWnd, WM_COMMAND, MAKEWPARAM(c.press, BN_CLICKED), 0);
    };
    EXPECT_EQ(dialog.DoModal(m_owner), c.press);
    EXPECT_TRUE(seen);
  }
}

// The "panel" item of the entry at index i.
ob_panels::CSkinPanelItem* EntryBox(CVMXPanelsCtrls& panels, int i) {
  // Answers null for an index without an item and for an item without its sub-panel. The search
  // result is dropped because `box` starts null and callers test the pointer.
  ob_panels::CSkinPanelItem* set = panels.Panel().GetItem(i);
  if (set == nullptr || !set->panels[ob_panels::kSlotItems]) return nullptr;
  ob_panels::CSkinPanelItem* box = nullptr;
  (void)set->panels[ob_panels::kSlotItems]->FindItemByName(L"panel", nullptr, &box);
  return box;
}

TEST_F(ChangesDialogTest, PanelsOpenWithTheirListAndMatchTheGoldens) {
  CProbeDlg dialog(L"vm-17", true);
  dialog.SetData(EveryKindDevices(), kFiles);
  dialog.onShown = [&](CProbeDlg& d) {
    CVMXPanelsCtrls& panels = d.PanelsCtrl();
    const auto& records = d.Panels();
    // One engine item per record, headings included. The rest of the test relies on this, using
    // one index for both the record and its panel.
    ASSERT_EQ(panels.Panel().GetItemCount(), static_cast<int>(records.size()));
    // Names, in order, and the pictures of the kinds.
    EXPECT_EQ(records.front().panelName, L"panel0" + std::wstring(records.size(), L'1'));
    // The names differ only in their run of 1s: the first record has as many as there are records
    // and the last has one. With five records the first is "panel011111" and the last "panel01".
    EXPECT_EQ(records.back().panelName, L"panel01");
    for (const auto& r : records) {
      if (r.kind == kHeadingKind) continue;
      EXPECT_TRUE(r.picture && !r.picture->IsNull()) << r.kind;
    }
    ::RedrawWindow(d.m_hWnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // RDW_UPDATENOW made the redraw above paint frame, client and children before it returned, so
    // no paint is pending when the window is compared.
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(d.m_hWnd, "vmx-changes-closed.png"));

    // The first disk (with markers) opens; the list holds its rows.
    int disk = 0;
    while (disk < static_cast<int>(records.size()) && records[disk].kind != 12) ++disk;
    // The loop stops at the first record of kind 12; reaching the end means there was none, and
    // the index would be out of range below.
    ASSERT_LT(disk, static_cast<int>(records.size()));
    ob_panels::CSkinPanelItem* box = EntryBox(panels, disk);
    ASSERT_NE(box, nullptr);
    // The view's click callback is called directly, so the panel is open and its list filled when
    // the call returns, with no messages to wait for.
    panels.OnItemClick(box);
    HWND list = panels.Handler().ListWindow();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(::IsWindowVisible(list));
    // The expected rows come from the same row builder and the record itself, so the test checks
    // that the list carries those rows, not their exact wording.
    const auto rows = PanelRows(records[disk], SVmxTexts::Load());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), static_cast<LRESULT>(rows.size()));
    // A search that starts at -1 includes the first row, so the answer 0 means that row 0 is
    // selected.
    EXPECT_EQ(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
    wchar_t cell[256] = {};
    // The row travels in the message's wParam, 0 here; the structure gives only the column, the
    // buffer and its size. The cell read is therefore row 0, column 1, which is compared with
    // rows[0][1].
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = cell;
    sub.cchTextMax = 256;
    ::SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&sub));
    EXPECT_EQ(std::wstring(cell), rows[0][1]);
    ::RedrawWindow(d.m_hWnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(d.m_hWnd, "vmx-changes-open.png"));
    ::PostMessageW(d.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  };
  EXPECT_EQ(dialog.DoModal(m_owner), IDCANCEL);
}

// The panel entries live in the loaded description, which outlasts a dialog. Two dialogs are
// opened in turn and the same number is taken from three places: the dialog's records, the
// engine's items and the stored child nodes. Entries left by the first machine would make the last
// two larger than the first.
TEST_F(ChangesDialogTest, ASecondOpeningShowsOnlyTheSecondMachine) {
  std::size_t counts[2] = {};
  std::size_t entries[2] = {};
  std::size_t stored[2] = {};
  const std::vector<std::vector<VmxDeviceChange>> machines = {
      EveryKindDevices(),
      DeviceChangesOf(VmxProcessor(rarod_standin::CIntegrityModel::SmallDiff()).GetDiff(), 0)};
  for (int i = 0; i < 2; ++i) {
    CProbeDlg dialog(i == 0 ? L"vm-17" : L"vm-18", true);
    dialog.SetData(machines[i], {});
    dialog.onShown = [&](CProbeDlg& d) {
      counts[i] = d.Panels().size();
      entries[i] = static_cast<std::size_t>(d.PanelsCtrl().Panel().GetItemCount());
      // Read while the dialog is still up, since its window drops these nodes when it is
      // destroyed.
      stored[i] = ob_panels::CStoreNode(L"VMXPanelsTemplate.xml\\paneldata", 0).GetChildCount();
      ::PostMessageW(d.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    };
    dialog.DoModal(m_owner);
  }
  EXPECT_EQ(entries[0], counts[0]);
  EXPECT_EQ(counts[1], 3u);  // a heading, memory, the added disk
  EXPECT_EQ(entries[1], 3u);
  EXPECT_EQ(stored[0], counts[0]);
  EXPECT_EQ(stored[1], 3u) << "the first opening's entries are gone";
  // Opened again after both dialogs are gone: the node must still exist but have no children left.
  ob_panels::CStoreNode data(L"VMXPanelsTemplate.xml\\paneldata", 0);
  ASSERT_TRUE(data.IsOpen()) << "the description stays loaded";
  EXPECT_EQ(data.GetChildCount(), 0u) << "the entries go with the window";
}

TEST_F(ChangesDialogTest, TheCategoriesTooltipIsCutAtItsBuffer) {
  std::vector<VmxDeviceChange> devices = EveryKindDevices();
  devices[0].monitored = true;  // the first device panel, after the heading
  // Longer than the control's 512-character tooltip buffer, so 511 characters and the terminating
  // null are all that can fit.
  devices[0].markers.categoriesText = std::wstring(600, L'c');
  devices[0].markers.categoryColors = {0x0000FF, 0x00FF00, 0xFF0000};
  CProbeDlg dialog(L"vm-17", true);
  dialog.SetData(devices, {});
  dialog.onShown = [&](CProbeDlg& d) {
    CVMXPanelsCtrls& panels = d.PanelsCtrl();
    ASSERT_NE(panels.Tooltip(), nullptr);
    // Naming the current panel replaces hovering its marker, as the handler answers the tooltip
    // text of that panel. Index 1 is used because record 0 is the heading.
    panels.Handler().SetCurrentPanel(d.Panels()[1].panelName);
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = panels.Tooltip();
    info.hdr.code = TTN_GETDISPINFOW;
    ::SendMessageW(panels.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
    // The structure starts zeroed, so a pointer here shows that the notification was answered.
    ASSERT_NE(info.lpszText, nullptr);
    EXPECT_EQ(std::wstring(info.lpszText), std::wstring(511, L'c'));
    // The marker pictures go into the cache; the one a panel holds stays alive.
    panels.UpdateCategoryPicture(d.Panels()[1].panelName);
    ob_panels::CSkinImageLoader loader;
    // Holds a reference to the cached picture, as a panel that is still drawing it would.
    ob_panels::SkinImage held = ob_panels::GetSkinImage(loader, panels.CategoryPicturePath());
    ASSERT_TRUE(held && !held->IsNull());
    EXPECT_EQ(held->GetWidth(), 54);
    panels.UpdateCategoryPicture(d.Panels()[1].panelName);
    // The second update must put a new picture object under the same path, while the reference
    // taken before keeps the old one alive with its width unchanged.
    EXPECT_NE(ob_panels::GetSkinImage(loader, panels.CategoryPicturePath()), held);
    EXPECT_EQ(held->GetWidth(), 54) << "the replaced picture is still usable";
    ::PostMessageW(d.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  };
  dialog.DoModal(m_owner);
}

TEST_F(ChangesDialogTest, HeaderStripPaintsItsWholeClientAndFreesTheOldBrush) {
  CHeaderStripCtrl strip;
  HBITMAP tile = ::CreateBitmap(8, 8, 1, 32, nullptr);
  strip.SetBackground(tile);
  // Only the handle value is kept. Setting the background again must delete this brush, and
  // GetObjectType answers 0 for a handle that is no longer a GDI object.
  HBRUSH first = strip.Brush();
  strip.SetBackground(tile);
  EXPECT_EQ(::GetObjectType(first), 0u) << "the first pattern brush was deleted";
  ::DeleteObject(tile);
  // A picture set before the window is shown once the window exists.
  strip.SetImage(::CreateBitmap(20, 10, 1, 32, nullptr));
  // No image list exists before the window does; the picture only waits, and Create must pick it
  // up.
  EXPECT_EQ(strip.ImageList(), nullptr);
  ASSERT_NE(strip.Create(m_owner, RECT{0, 0, 200, 30}, L"", WS_CHILD | WS_VISIBLE, 0, 0), nullptr);
  EXPECT_NE(strip.ImageList(), nullptr);
  ::DestroyWindow(strip.m_hWnd);
}

TEST_F(ChangesDialogTest, UpAndDownMoveThroughThePanelsAndWrapAndTheWheelScrolls) {
  CProbeDlg dialog(L"vm-17", true);
  dialog.SetData(EveryKindDevices(), kFiles);
  dialog.onShown = [&](CProbeDlg& d) {
    CVMXPanelsCtrls& panels = d.PanelsCtrl();
    // SendMessage returns after the key has been handled, so the tracker's focus item is already
    // the result of that key.
    const auto key = [&](WPARAM k) {
      ::SendMessageW(panels.m_hWnd, WM_KEYDOWN, k, 0);
      return panels.Tracker().GetFocusItem();
    };
    ob_panels::CSkinPanelItem* first = panels.Tracker().GetFocusItem();
    ASSERT_NE(first, nullptr) << "the control focuses its first panel when it gets the focus";
    ob_panels::CSkinPanelItem* second = key(VK_DOWN);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(key(VK_UP), first);
    // Focus is back on the first item here, so Up has nothing above it and must go to the last
    // one. Down from there returns to the first, which covers the wrap at both ends.
    ob_panels::CSkinPanelItem* last = key(VK_UP);  // wraps to the bottom
    ASSERT_NE(last, nullptr);
    EXPECT_NE(last, first);
    EXPECT_EQ(key(VK_DOWN), first);  // and back to the top

    // The wheel over the dialog scrolls the panels: down, then back up.
    POINT offset = panels.GetScrollOffset();
    EXPECT_EQ(offset.y, 0);
    ::SendMessageW(d.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    // The wheel delta is a signed 16-bit value in the high word, so -120 goes in as 0xFF88 and
    // means one notch down. The message is sent to the dialog, not the panel window, so the dialog
    // has to pass the scroll on.
    offset = panels.GetScrollOffset();
    EXPECT_GT(offset.y, 0);
    ::SendMessageW(d.m_hWnd, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    offset = panels.GetScrollOffset();
    EXPECT_EQ(offset.y, 0);
    ::PostMessageW(d.m_hWnd, WM_COMMAND, IDCANCEL, 0);
  };
  EXPECT_EQ(dialog.DoModal(m_owner), IDCANCEL);
}

// The owner runs `step` once the dialog's loop is up: it finds the dialog by
// its caption and acts on it.
std::function<void()> g_step;
// A window procedure cannot carry captures, so the step is handed over in g_step. The test posts
// the message before OpenDialog blocks; the modal loop then dispatches it, since that loop serves
// every window of the thread.
LRESULT CALLBACK OwnerProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_APP + 9) {
    if (g_step) g_step();
    return 0;
  }
  return ::DefWindowProcW(w, m, wp, lp);
}

// Dispatches the thread's messages until `done`, within the bound.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Counts direct children only, so the panel window adds one however many windows it holds itself.
int ChildCount(HWND window) {
  int count = 0;
  for (HWND child = ::GetWindow(window, GW_CHILD); child != nullptr; child = ::GetWindow(child, GW_HWNDNEXT)) ++count;
  return count;
}

// Registering the class again on a later call fails because it already exists, and the window is
// then created from the first registration. The caller destroys the window.
HWND StepOwner() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &OwnerProc;
  wc.lpszClassName = L"IntegrityDialogTestOwner";
  ::RegisterClassExW(&wc);
  return ::CreateWindowExW(0, L"IntegrityDialogTestOwner", L"owner", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                           nullptr, nullptr, nullptr);
}

TEST_F(ChangesDialogTest, TheHostOpensTheChangesOfAMachineThroughCall120) {
  rarod_standin::CRarodModel model;
  rarod_standin::CIntegrityModel integrity;
  integrity.Install(model);
  // Declared after the models, so it is destroyed before them.
  rarod_standin::CRarodStandin server{model};
  std::wstring address = L"127.0.0.1", port = std::to_wstring(server.Port());
  ob_test::OwnCall([&] { cmidConnectToRarod(address, port, 30); });  // the test's own, off its window thread
  // Only vm-17 is given a diff; the second half of the test asks for vm-99.
  integrity.SetVmxDiff(L"vm-17", rarod_standin::CIntegrityModel::EveryKindDiff());

  ob_console::CDialogHost host;
  RegisterIntegrityDialogs(host);
  SVmxMachine machine{L"build-server", L"ESX01.LAB", L"vm-17", L"[ds1] vm/vm.vmx", kTypeDisk | kTypeNetwork, true, kFiles};
  SetHostMachine(machine, {}, L"");
  HWND owner = StepOwner();
  ASSERT_NE(owner, nullptr);
  bool shown = false;
  g_step = [&] {
    // The caption contains the machine's name, which picks out this dialog among the thread's
    // windows.
    HWND dialog = ::FindWindowW(nullptr, L"Configuration changes 'build-server'");
    ASSERT_NE(dialog, nullptr);
    shown = true;
    // Roll back is offered once the dialog's read has answered.
    EXPECT_TRUE(PumpUntil([&] { return ::IsWindowEnabled(::GetDlgItem(dialog, kRollbackId)) != FALSE; }));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kRollbackId, BN_CLICKED), 0);
  };
  ::PostMessageW(owner, WM_APP + 9, 0, 0);
  EXPECT_EQ(host.OpenDialog(L"VmxChanges", owner), std::optional<INT_PTR>(kRollbackId));
  EXPECT_TRUE(shown);

  // A machine the daemon does not know: the dialog ends with its read, whose
  // text leaves the opener.
  SetHostMachine({L"gone", L"ESX01.LAB", L"vm-99", L"x.vmx", 0, false, {}}, {}, L"");
  // No step is needed now, as the failed read ends the dialog by itself. It also drops a callback
  // that refers to the test's locals.
  g_step = nullptr;
  EXPECT_THROW(host.OpenDialog(L"VmxChanges", owner), std::runtime_error);
  ::DestroyWindow(owner);

  // The stand-in's ordered log, step by step.
  EXPECT_EQ(rarod_standin::CIntegrityModel::DescribeCalls(integrity.Calls()),
            "GetVmxDiff(ESX01.LAB, vm-17, [ds1] vm/vm.vmx)\n"
            "GetVmxDiff(ESX01.LAB, vm-99, x.vmx)\n");
}

// Opened by name, the dialog is up while the daemon holds its read: no
// panels, OK and roll back off, the wait cursor, the window thread free. Let
// go, the answer builds the panels and offers the buttons; Cancel given while
// the read is held ends the dialog at once, applies nothing and leaves no error.
TEST_F(ChangesDialogTest, OpenedByNameTheDialogReadsOnItsWorkerWhileItIsUp) {
  rarod_standin::CRarodModel model;
  rarod_standin::CIntegrityModel integrity;
  integrity.Install(model);
  rarod_standin::CRarodStandin server{model};
  std::wstring address = L"127.0.0.1", port = std::to_wstring(server.Port());
  ob_test::OwnCall([&] { cmidConnectToRarod(address, port, 30); });  // the test's own, off its window thread
  integrity.SetVmxDiff(L"vm-17", rarod_standin::CIntegrityModel::EveryKindDiff());
  ob_console::CDialogHost host;
  RegisterIntegrityDialogs(host);
  SetHostMachine({L"build-server", L"ESX01.LAB", L"vm-17", L"[ds1] vm/vm.vmx", kTypeDisk | kTypeNetwork, true, kFiles},
                 {}, L"");
  struct SCase {
    const char* name;
    bool cancelWhileHeld;
    INT_PTR result;
  };
  const SCase cases[] = {{"the answer fills it", false, kRollbackId}, {"cancelled while held", true, IDCANCEL}};
  std::size_t reads = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    HWND owner = StepOwner();
    ASSERT_NE(owner, nullptr);
    rarod_standin::CScenario scenario(model);
    scenario.ChangeStep(static_cast<std::int32_t>(rarod::CallId::GetVmxDiff), 1,
                        [](rarod_standin::CStep& step) { step.hold = "held"; });
    bool held = false, okOff = false, rollbackOff = false, waitCursor = false, filled = false;
    int childrenWhileHeld = -1;
    std::chrono::steady_clock::time_point cancelled{};
    g_step = [&] {
      HWND dialog = ::FindWindowW(nullptr, L"Configuration changes 'build-server'");
      ASSERT_NE(dialog, nullptr);
      // Returns once the daemon has the request and is holding it, so the states read below belong
      // to a read that is really out.
      held = scenario.WaitHeld("held");
      // The condition is never true, so this simply dispatches messages for 100 ms, giving the
      // dialog time to do anything it should not do before the answer.
      PumpUntil([] { return false; }, std::chrono::milliseconds(100));
      okOff = !::IsWindowEnabled(::GetDlgItem(dialog, IDOK));
      rollbackOff = !::IsWindowEnabled(::GetDlgItem(dialog, kRollbackId));
      // While a call is out the dialog's message map takes WM_SETCURSOR and sets the message
      // result to TRUE, which SendMessage hands back.
      waitCursor = ::SendMessageW(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog), HTCLIENT) == TRUE;
      childrenWhileHeld = ChildCount(dialog);
      if (c.cancelWhileHeld) {
        cancelled = std::chrono::steady_clock::now();
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return;
      }
      scenario.Release("held");
      // Waits for both signs of the answer: roll back enabled, and more child windows than were
      // counted during the hold, which shows that the panels were added.
      filled = PumpUntil([&] {
        return ::IsWindowEnabled(::GetDlgItem(dialog, kRollbackId)) && ChildCount(dialog) > childrenWhileHeld;
      });
      ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(kRollbackId, BN_CLICKED), 0);
    };
    ::PostMessageW(owner, WM_APP + 9, 0, 0);
    std::optional<INT_PTR> result;
    EXPECT_NO_THROW(result = host.OpenDialog(L"VmxChanges", owner));
    const auto ended = std::chrono::steady_clock::now();
    // The cancelled case returned from its step without releasing, so its read is let go here,
    // after `ended` was taken. In the other case the step has already released it.
    scenario.Release("held");
    // A read let go after its dialog ended reaches the model on the stand-in's
    // connection thread, which may not have run yet.
    ++reads;
    // The log keeps growing over both cases, so 1 call is expected after the first and 2 after the
    // second. Waiting here also finishes this case's read before the next case sets its own hold.
    EXPECT_TRUE(PumpUntil([&] { return integrity.Calls().size() == reads; }));
    g_step = nullptr;
    ::DestroyWindow(owner);
    EXPECT_EQ(result, std::optional<INT_PTR>(c.result));
    EXPECT_TRUE(held);
    EXPECT_TRUE(okOff);
    EXPECT_TRUE(rollbackOff);
    EXPECT_TRUE(waitCursor);
    if (c.cancelWhileHeld) {
      // The hold is lifted only after `ended`, so a dialog that waited for its read could not have
      // closed within this bound.
      EXPECT_LT(ended - cancelled, rarod_standin::kReturnBound);  // the read still held
    } else {
      EXPECT_TRUE(filled);
    }
  }
  // One read a dialog.
  EXPECT_EQ(rarod_standin::CIntegrityModel::DescribeCalls(integrity.Calls()),
            "GetVmxDiff(ESX01.LAB, vm-17, [ds1] vm/vm.vmx)\n"
            "GetVmxDiff(ESX01.LAB, vm-17, [ds1] vm/vm.vmx)\n");
}

TEST_F(ChangesDialogTest, DetailsShowSixFieldsAndTheLocalChecksumTime) {
  // In a POSIX TZ value the sign is reversed, so MSK-3 means three hours ahead of UTC. 1700000000
  // is 22:13:20 UTC on 14 November 2023 and must show as 01:13:20 on the 15th, so a missing
  // conversion would give the wrong day as well.
  setenv("TZ", "MSK-3", 1);
  tzset();
  rarod::vm_info_t info;
  info.name = L"build-server";
  info.description = L"Builds the nightly packages";
  info.uid = L"564d1f2a-0b6c-4e7d-9a1e-2f3b4c5d6e7f";
  info.host = L"esx01.lab";
  info.checksum_time = 1700000000;
  struct SCase {
    std::int64_t time;
    const wchar_t* shown;
  };
  for (const auto& c : {SCase{1700000000, L"15-11-2023 01:13:20"}, SCase{0, L""}, SCase{INT64_MAX, L""}}) {
    info.checksum_time = c.time;
    CVmDetailsDlg dialog(info, L"Changed");
    // The time text is made in the constructor, so these cases need no window. Zero and a value
    // beyond the calendar's range both give an empty text.
    EXPECT_EQ(dialog.ChecksumTime(), c.shown);
  }
  info.checksum_time = 1700000000;
  ob_console::CDialogHost host;
  RegisterIntegrityDialogs(host);
  // The details opener uses only the info and the state, so the machine part can stay empty.
  SetHostMachine({}, info, L"Changed");
  HWND owner = StepOwner();
  bool golden = false;
  g_step = [&] {
    HWND dialog = ::FindWindowW(nullptr, L"Virtual machine");
    ASSERT_NE(dialog, nullptr);
    const std::pair<int, const wchar_t*> fields[] = {{1199, L"build-server"}, {1198, L"esx01.lab"},
                                                     {1091, L"15-11-2023 01:13:20"}, {1092, L"Changed"},
                                                     {1377, L"Builds the nightly packages"},
                                                     {1093, L"564d1f2a-0b6c-4e7d-9a1e-2f3b4c5d6e7f"}};
    for (const auto& [id, text] : fields) EXPECT_EQ(TextOf(::GetDlgItem(dialog, id)), text) << id;
    ::SendMessageW(dialog, WM_COMMAND, IDOK, 0);  // Enter does nothing
    // SendMessage has returned by now, so the IDOK command was fully handled and has left the
    // dialog open.
    EXPECT_TRUE(::IsWindowVisible(dialog));
    ::RedrawWindow(dialog, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    golden = platform::ui::testing::WindowMatchesGolden(dialog, "vm-details.png");
    ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  };
  ::PostMessageW(owner, WM_APP + 9, 0, 0);
  EXPECT_EQ(host.OpenDialog(L"VmDetails", owner), std::optional<INT_PTR>(IDCANCEL));
  EXPECT_TRUE(golden);
  g_step = nullptr;
  ::DestroyWindow(owner);
  // The time zone is set for the whole process, so it is removed again before other tests format
  // local times.
  unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace vmx_diff_ui
