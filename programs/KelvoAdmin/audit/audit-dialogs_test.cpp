// The audit dialogs on the window layer against the daemon stand-in (its audit
// and settings models) through the real client library, driven by messages from
// inside each dialog's own loop: what each shows, what it refuses, what it sends
// and in which order, that a failed save keeps the dialog and its edits, and
// each dialog as a reviewed golden.
#include "audit/audit-dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>

#include "cmid/cmid.h"
#include "console-pages/general-page.h"
#include "controls/skin-button.h"
#include "controls/wizard.h"
#include "platform/base/system.h"
#include "platform/memory/global.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/desktop/clipboard.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/pump.h"
#include "tools/rarod-standin/standin-audit.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/held-call.h"

namespace {

using admin_audit::SNotifyFlags;
using rarod::option_t;
using rarod_standin::CallId;

struct CConnection {
  CConnection() {
    settings.Install(model);
    audit.Install(model);
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 60);
  }
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CAuditModel audit;
  rarod_standin::CRarodStandin server{model};
};

// Holds up to 1023 characters and cuts longer text. The buffer starts zeroed, so a control that
// does not exist reads the same as an empty one; a wrong id shows up as an unexpected empty
// string, not as an error.
std::wstring Text(HWND dialog, int id) {
  wchar_t buffer[1024] = {};
  GetDlgItemTextW(dialog, id, buffer, 1024);
  return buffer;
}
// Replaces the whole text in one call instead of typing key by key. Tests read the state of OK
// straight afterwards, so they count on the dialog reacting to the edit's change notification
// before this returns.
void Type(HWND dialog, int id, const std::wstring& text) { SetDlgItemTextW(dialog, id, text.c_str()); }
// Sends the click to the dialog itself and returns once its handler has run. The button is not
// asked, so a disabled one is "pressed" as well; whether the user could have clicked it has to be
// checked with Enabled.
void Press(HWND dialog, int id) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
// A check box clicked: its state set, then the click told.
void Tick(HWND dialog, int id, UINT state) {
  // CheckDlgButton changes the mark but sends no click, so the Press after it is what lets the
  // dialog react. The mark has to come first, because a handler that reads the box must find the
  // new state.
  CheckDlgButton(dialog, id, state);
  Press(dialog, id);
}
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
// RDW_UPDATENOW paints the window and its children before the call returns, so a golden taken next
// shows the current state and not a paint still waiting in the queue.
void Redraw(HWND hwnd) {
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

// One message box as the dialog asked for it. The owner window and the caption are dropped by the
// recording hook, so tests can compare the text and the type only.
struct SBox {
  std::wstring text;
  UINT type;
};

// Shares one daemon connection across the suite and gives each test a fresh model state. Message
// boxes and page errors are caught in vectors instead of being shown, and Run plays a test's steps
// inside the dialog's modal loop. Tests then compare what was recorded with the daemon's call log.
class AuditDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_conn = new CConnection(); }
  static void TearDownTestSuite() {
    delete s_conn;
    s_conn = nullptr;
  }
  void SetUp() override {
    ob_ctl::SkinResourceModule() = nullptr;
    s_conn->settings.SetState(rarod_standin::CSettingsModel::FreshState());
    s_conn->audit.SetState({});
    // The log keeps growing over the shared connection, so the test remembers where it starts.
    // Calls and CallIds skip everything before this mark, which leaves out the connect and the
    // earlier tests.
    m_logged = s_conn->model.LoggedCallCount();
    // The hook reads `answer` each time a box is asked for, not when it is installed, so a test
    // can say No to the first question and Yes to the next within one run.
    ob_ctl::SetConsoleMessageBox([this](HWND, const std::wstring& text, const std::wstring&, UINT type) {
      boxes.push_back({text, type});
      return answer;
    });
    console::SetPageErrorReporter([this](HWND, const std::exception& e) { errors.push_back(e.what()); });
  }
  // Both hooks hold a pointer to this fixture object, and the test framework makes a new one for
  // each test. They must be taken out here, or a later box or error would write into a destroyed
  // object.
  void TearDown() override {
    ob_ctl::SetConsoleMessageBox(nullptr);
    console::SetPageErrorReporter(nullptr);
  }
  // Runs the dialog modally; `drive` once from inside its loop, after the
  // dialog's first read has answered unless `atOnce`.
  template <typename Dialog>
  INT_PTR Run(Dialog& dialog, std::function<void(HWND)> drive, bool atOnce = false) {
    // Decided at compile time: a dialog type without CallsOut has no pending reads to wait for, so
    // its steps run as given.
    if constexpr (requires { dialog.CallsOut(); }) {
      if (!atOnce)
      drive = [&dialog, drive = std::move(drive)](HWND hwnd) {
        // The reads come back through the window's message loop, so the wait has to keep pumping
        // messages; a plain sleep on this thread would hold up the answer it waits for. If the
        // wait gives up, the expectation fails but the steps still run.
        EXPECT_TRUE(platform::ui::testing::PumpUntil([&] { return !dialog.CallsOut(); }));
        drive(hwnd);
      };
    }
    platform::ui::testing::CLoopDriver driver;
    // Must be posted before DoModal, which does not return until the dialog has ended. The steps
    // therefore have to close the dialog themselves, with OK, Cancel or another ending button. The
    // driver is a local that outlives the loop it serves.
    driver.Post(std::move(drive));
    return dialog.DoModal(nullptr);
  }
  // Gives this test's calls of one kind, oldest first, with their requests. Calls the daemon
  // answered with a failure are in the log too, so a save that failed once and then succeeded
  // counts as two.
  std::vector<rarod_standin::CLoggedCall> Calls(CallId id) const {
    std::vector<rarod_standin::CLoggedCall> out;
    const auto log = s_conn->model.CallLog();
    for (std::size_t i = m_logged; i < log.size(); ++i)
      if (log[i].callId == static_cast<std::int32_t>(id)) out.push_back(log[i]);
    return out;
  }
  // Gives the ids of all calls since the mark, in the order they were logged, for tests that pin
  // the sequence and not just the content.
  std::vector<std::int32_t> CallIds() const {
    std::vector<std::int32_t> ids;
    const auto log = s_conn->model.CallLog();
    for (std::size_t i = m_logged; i < log.size(); ++i) ids.push_back(log[i].callId);
    return ids;
  }
  static std::int32_t Id(CallId id) { return static_cast<std::int32_t>(id); }

  static CConnection* s_conn;
  std::size_t m_logged = 0;
  std::vector<SBox> boxes;
  std::vector<std::string> errors;
  int answer = IDYES;
};
CConnection* AuditDialogs::s_conn = nullptr;

TEST_F(AuditDialogs, AuditOptionsRefuseABadPortAndKeepTheEditsAfterAFailedSave) {
  // Set in the model directly and not through the client, so the SetOptions calls counted at the
  // end are the dialog's own.
  s_conn->settings.SetOption(L"IsSyslogEnabled", L"1");
  s_conn->settings.SetOption(L"SyslogHost", L"logs.example");
  s_conn->settings.SetOption(L"SyslogPort", L"601");
  admin_audit::CAuditOptionsDlg dialog;
  // Each flag starts as the opposite of what is expected at the end, so the test cannot pass if
  // the steps never ran.
  bool okAtFirst = true, stillOpen = false, okWithoutHost = true;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    EXPECT_EQ(IsDlgButtonChecked(hwnd, 1438), static_cast<UINT>(BST_CHECKED));
    EXPECT_EQ(Text(hwnd, 1046), L"logs.example");
    EXPECT_EQ(Text(hwnd, 1047), L"601");
    okAtFirst = Enabled(hwnd, IDOK);
    Redraw(hwnd);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "audit-options.png"));
    // An empty host switches OK off while syslog is on. The host goes back in before the port
    // checks, so the boxes that follow can only be about the port.
    Type(hwnd, 1046, L"");
    okWithoutHost = Enabled(hwnd, IDOK);
    Type(hwnd, 1046, L"logs.example");
    // Text that is no number gets the general message, while 0 and 65536, one step outside each
    // end of 1 to 65535, get the range message. The dialog stays open after each, which is why
    // three presses give three boxes.
    for (const wchar_t* bad : {L"abc", L"0", L"65536"}) {
      Type(hwnd, 1047, bad);
      Press(hwnd, IDOK);
    }
    // Only the first save fails. The second press of OK below sends the same edits again and
    // succeeds, without the test typing anything in between.
    s_conn->settings.FailCall(CallId::SetOptions, 1, "the server is busy");
    // The leading blank and zero are accepted: \" 0514\" is sent as \"514\". The edit itself must
    // keep the text as typed after the failed save, which the next check reads back.
    Type(hwnd, 1047, L" 0514");
    Press(hwnd, IDOK);
    stillOpen = IsWindowVisible(hwnd) && Text(hwnd, 1047) == L" 0514";
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_FALSE(okAtFirst);
  EXPECT_FALSE(okWithoutHost);
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, L"Please enter a valid value.");
  EXPECT_EQ(boxes[1].text, L"Please enter an integer between 1 and 65535.");
  EXPECT_EQ(boxes[2].text, L"Please enter an integer between 1 and 65535.");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("The options could not be saved."), std::string::npos) << errors[0];
  const auto set = Calls(CallId::SetOptions);
  ASSERT_EQ(set.size(), 2u);
  // Looks at the second request, the one that was accepted. It carries all three options,
  // including the enable flag and the host that ended up unchanged.
  EXPECT_EQ(std::get<0>(set[1].Request<CallId::SetOptions>()),
            (std::vector<option_t>{{L"IsSyslogEnabled", L"1"}, {L"SyslogPort", L"514"}, {L"SyslogHost", L"logs.example"}}));
}

TEST_F(AuditDialogs, AuditOptionsOffKeepTheStoredPortOverText) {
  s_conn->settings.SetOption(L"IsSyslogEnabled", L"1");
  s_conn->settings.SetOption(L"SyslogHost", L"logs.example");
  s_conn->settings.SetOption(L"SyslogPort", L"601");
  admin_audit::CAuditOptionsDlg dialog;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    Tick(hwnd, 1438, BST_UNCHECKED);
    EXPECT_FALSE(Enabled(hwnd, 1046));
    // Setting the text works on a switched-off edit as well. With syslog off the port is not
    // validated, so \"abc\" raises no box and the stored 601 is sent in its place.
    Type(hwnd, 1047, L"abc");
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(boxes.empty());
  const auto set = Calls(CallId::SetOptions);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(std::get<0>(set[0].Request<CallId::SetOptions>()),
            (std::vector<option_t>{{L"IsSyslogEnabled", L"0"}, {L"SyslogPort", L"601"}, {L"SyslogHost", L"logs.example"}}));
}

TEST_F(AuditDialogs, NotifyFlagsShowMixedValuesAndReturnWhatIsTicked) {
  // One round trip through the dialog: the flags it is given, an optional change made by the user,
  // and the flags it must return. A null golden skips the picture check.
  struct Case {
    SNotifyFlags in;
    std::function<void(HWND)> change;
    SNotifyFlags out;
    const char* golden;
  };
  // 0 is off, 1 is on and 2 is mixed. Row one returns mixed values untouched. Row two turns the
  // out-of-range 7 and 9 into 0 but keeps the two ones between them. Row three ticks a mixed SNMP
  // box, giving 1. Row four switches the event off and still returns e-mail and syslog as 1.
  const Case cases[] = {
      {{2, 2, 0, 1}, nullptr, {2, 2, 0, 1}, "notify-flags-mixed.png"},
      {{7, 1, 1, 9}, nullptr, {0, 1, 1, 0}, nullptr},
      {{1, 2, 1, 1}, [](HWND h) { Tick(h, 1358, BST_CHECKED); }, {1, 1, 1, 1}, nullptr},
      {{1, 0, 1, 1}, [](HWND h) { Tick(h, 1359, BST_UNCHECKED); }, {0, 0, 1, 1}, nullptr},
  };
  for (const auto& c : cases) {
    // Packs the four inputs into one number that names the failing row: {2, 2, 0, 1} gives 2201
    // and {7, 1, 1, 9} gives 7119.
    SCOPED_TRACE(c.in.enabled * 1000 + c.in.snmp * 100 + c.in.email * 10 + c.in.syslog);
    admin_audit::CEventNotifyFlagsDlg dialog(c.in);
    const INT_PTR result = Run(dialog, [&](HWND hwnd) {
      // The SNMP box is usable when the event is recorded or mixed. The out-of-range 7 counts as
      // off, so the box is disabled in that row.
      const bool flagsOn = c.in.enabled == 1 || c.in.enabled == 2;
      EXPECT_EQ(Enabled(hwnd, 1358), flagsOn);
      if (c.in.snmp == 2) {
        EXPECT_EQ(IsDlgButtonChecked(hwnd, 1358), static_cast<UINT>(BST_INDETERMINATE));
      }
      if (c.in.enabled == 2) {
        EXPECT_EQ(IsDlgButtonChecked(hwnd, 1359), static_cast<UINT>(BST_INDETERMINATE));
      }
      if (c.change) c.change(hwnd);
      if (c.golden) {
        Redraw(hwnd);
        EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, c.golden));
      }
      Press(hwnd, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.GetFlags(), c.out);
  }
}

// Four events whose order matters, because tests address them by list row: row 0 is event 10, row
// 1 is 100, row 2 is 2104 and row 3 is 7. After the name come the flags for suppressed, SNMP,
// e-mail and syslog. Only 2104 starts suppressed, and only 7 refuses to be.
rarod_standin::CAuditModel::SState Events() {
  rarod_standin::CAuditModel::SState s;
  s.events = {{10, L"Login succeeded", false, true, false, false},
              {100, L"Login failed\r\n\tbad password", false, false, true, true},
              {2104, L"Rule changed", true, false, false, false},
              {7, L"Service started", false, true, false, false}};
  s.unsuppressable = {7};
  // The names are read once per process: every test gives the same.
  s.categories = {{0, L"General"}, {1, L"Logins"}};
  return s;
}

// A list view keeps the number of the state image in bits 12 to 15 of the item state. For check
// boxes 1 is unticked and 2 is ticked, so a state of 0x2000 comes back as 2.
UINT StateImage(HWND list, int row) {
  return (static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK)) &
          LVIS_STATEIMAGEMASK) >> 12;
}
// Does what a click on the check box would do to the row: image 1 is stored as 0x1000. The mask
// limits the change to the image bits, so selection and focus stay. The dialog may refuse the
// change, so read the image back to learn the result.
void SetStateImage(HWND list, int row, UINT image) {
  LVITEMW item{};
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(image);
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}
void Select(HWND list, std::initializer_list<int> rows) {
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED;
  // Row -1 addresses every item at once. Clearing first makes the given rows the whole selection,
  // whatever was selected before.
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (int row : rows) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED;
    item.state = LVIS_SELECTED;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  }
}

TEST_F(AuditDialogs, EventsAuditFilterTickDeliverAndSaveTheChangedListsInOrder) {
  // The call log below holds the one read of the event names a process makes,
  // by its first fill: among the other tests (which may fill first) the test
  // runs in a process of its own.
  if (platform::ui::testing::RanInOwnProcess()) return;
  s_conn->audit.SetState(Events());
  admin_audit::CEventsAuditSettingsDlg dialog;
  std::vector<SNotifyFlags> popupAsked;
  // Stands in for the delivery popup, so no second modal loop runs. It records the flags the
  // dialog worked out for the selection and hands back the user's supposed choice.
  dialog.SetPopupRunner([&](HWND, const SNotifyFlags& flags) -> std::optional<SNotifyFlags> {
    popupAsked.push_back(flags);
    return SNotifyFlags{1, 2, 1, 2};  // e-mail on, the rest left as they are
  });
  struct Seen {
    int rows = 0, filteredRows = 0;
    std::wstring status, filteredStatus, delivery1, deliveryAfterUntick;
    UINT lockedAfterUntick = 0;
    bool okAtFirst = true, okAfterTick = false;
    std::vector<LONG> resized;
  } seen;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    HWND list = GetDlgItem(hwnd, 1179);
    seen.rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    seen.status = Text(hwnd, 1064);
    seen.okAtFirst = Enabled(hwnd, IDOK);
    wchar_t cell[256] = {};
    // Asks for column 1, the delivery text. The row is not set here but passed with each message,
    // so the same item and buffer serve again further down, after row 0 has been unticked.
    LVITEMW item{};
    item.iSubItem = 1;
    item.pszText = cell;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&item));
    seen.delivery1 = cell;
    Redraw(hwnd);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "events-audit.png"));

    HWND filterPanel = GetDlgItem(hwnd, admin_audit::CEventsAuditSettingsDlg::kFilterPanel);
    // The edit belongs to the filter panel, a child window, so it has to be looked up there. The
    // blanks around the text are dropped: 10, 100 and 2104 contain \"10\" and 7 does not, leaving
    // three rows.
    Type(filterPanel, 1014, L" 10 ");
    seen.filteredRows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    seen.filteredStatus = Text(hwnd, 1064);
    // Brings all four rows back. The steps below tick and select by row number, which fits the
    // events only while nothing is filtered out.
    Type(filterPanel, 1014, L"");

    // Made wider and taller, the filter panel follows its placeholder's width,
    // OK moves right and down, the delivery button right only.
    const auto rectOf = [hwnd](HWND w) {
      RECT r{};
      GetWindowRect(w, &r);
      // Turns screen coordinates into the dialog's own. Positions before and after the resize then
      // compare directly, wherever the dialog stands on the screen.
      MapWindowPoints(nullptr, hwnd, reinterpret_cast<LPPOINT>(&r), 2);
      return r;
    };
    const RECT panelBefore = rectOf(filterPanel), okBefore = rectOf(GetDlgItem(hwnd, IDOK)),
               deliveryBefore = rectOf(GetDlgItem(hwnd, 1003));
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    SetWindowPos(hwnd, nullptr, 0, 0, frame.right - frame.left + 100, frame.bottom - frame.top + 50,
                 SWP_NOMOVE | SWP_NOZORDER);
    const RECT panelAfter = rectOf(filterPanel), okAfter = rectOf(GetDlgItem(hwnd, IDOK)),
               deliveryAfter = rectOf(GetDlgItem(hwnd, 1003));
    // Differences in the order panel width, panel top, OK left, OK top, delivery left, delivery
    // top. For a window 100 wider and 50 taller they must be 100, 0, 100, 50, 100, 0.
    seen.resized = {panelAfter.right - panelAfter.left - (panelBefore.right - panelBefore.left),
                    panelAfter.top - panelBefore.top,
                    okAfter.left - okBefore.left,
                    okAfter.top - okBefore.top,
                    deliveryAfter.left - deliveryBefore.left,
                    deliveryAfter.top - deliveryBefore.top};

    SetStateImage(list, 3, 1);  // event 7 cannot be suppressed
    seen.lockedAfterUntick = StateImage(list, 3);
    SetStateImage(list, 0, 1);  // event 10 suppressed
    SendMessageW(list, LVM_GETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&item));
    seen.deliveryAfterUntick = cell;
    seen.okAfterTick = Enabled(hwnd, IDOK);
    // Takes events 100 and 7, which are both recorded but differ in SNMP, e-mail and syslog. The
    // popup is therefore asked with {1, 2, 2, 2}. Its answer changes only the third value, so
    // e-mail is switched on for both and the mixed values stay as they are per event.
    Select(list, {1, 3});
    Press(hwnd, 1003);
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(seen.rows, 4);
  EXPECT_EQ(seen.status, L"Recorded: 3, suppressed: 1");
  EXPECT_EQ(seen.delivery1, L"Recorded, e-mail, syslog");
  EXPECT_FALSE(seen.okAtFirst);
  EXPECT_EQ(seen.filteredRows, 3);  // 10, 100, 2104
  EXPECT_EQ(seen.filteredStatus, L"Events that contain \"10\"");
  EXPECT_EQ(seen.resized, (std::vector<LONG>{100, 0, 100, 50, 100, 0}));
  EXPECT_EQ(seen.lockedAfterUntick, 2u);
  EXPECT_EQ(seen.deliveryAfterUntick, L"Suppressed");
  EXPECT_TRUE(seen.okAfterTick);
  ASSERT_EQ(popupAsked.size(), 1u);
  EXPECT_EQ(popupAsked[0], (SNotifyFlags{1, 2, 2, 2}));
  // The names of severities and categories are read once, by the first fill.
  EXPECT_EQ(CallIds(), (std::vector<std::int32_t>{Id(CallId::GetUnsuppressableEvents), Id(CallId::GetSuppressedEvents),
                                                  Id(CallId::GetEventTraits), Id(CallId::SetSuppressedEvents),
                                                  Id(CallId::SetEventsToEmail)}));
  // Read from the daemon's side: event 10 is now suppressed, 2104 still is, 7 has gained e-mail
  // and 100 has kept it.
  const auto state = s_conn->audit.State();
  EXPECT_TRUE(state.events[0].suppressed);
  EXPECT_TRUE(state.events[2].suppressed);
  EXPECT_TRUE(state.events[3].email);
  EXPECT_TRUE(state.events[1].email);
}

TEST_F(AuditDialogs, EventsAuditShowsEachSeverityWithItsIcon) {
  rarod_standin::CAuditModel::SState state;
  // The ids differ in their top byte, one bit per row from 0x01 to 0x10, so the golden shows one
  // row of each kind.
  state.events = {{0x01000401, L"Information", false, false, false, false},
                  {0x02000402, L"Warning", false, false, false, false},
                  {0x04000403, L"Error", true, false, false, false},
                  {0x08000404, L"Critical", false, false, false, false},
                  {0x10000405, L"Other", false, false, false, false}};
  // Uses the same categories as the other tests, because the names are read once per process and
  // whichever test fills a list first decides them for the rest.
  state.categories = Events().categories;
  s_conn->audit.SetState(state);
  admin_audit::CEventsAuditSettingsDlg dialog;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    Redraw(hwnd);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "events-audit-severities.png"));
    Press(hwnd, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(AuditDialogs, SnmpSettingsRefuseBadValuesAndSendTheTrapIdsBack) {
  auto state = Events();
  state.snmp = {true, L"10.0.0.5", L"162", L"public", L"1.3.6.1.4.1.99", L"trap-7"};
  s_conn->audit.SetState(state);
  admin_audit::CSnmpSettingsDlg dialog;
  bool okAtFirst = true;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    EXPECT_EQ(Text(hwnd, 1201), L"1.3.6.1.4.1.99");
    okAtFirst = Enabled(hwnd, IDOK);
    Redraw(hwnd);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "snmp-settings.png"));
    Type(hwnd, 1047, L"0");
    Press(hwnd, IDOK);
    Type(hwnd, 1047, L"abc");
    Press(hwnd, IDOK);
    Type(hwnd, 1047, L"080");
    Type(hwnd, 1046, L"10.01.0.1");
    Press(hwnd, IDOK);
    Type(hwnd, 1046, L" 192.168.1.1 ");
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_FALSE(okAtFirst);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, L"Please enter an integer between 1 and 65535.");
  EXPECT_EQ(boxes[1].text, L"Please enter a valid value.");
  // Compares only the start of the message: rfind from position 0 returns 0 exactly when the text
  // begins with these words.
  EXPECT_EQ(boxes[2].text.rfind(L"Type the IPv4 address", 0), 0u);
  const auto snmp = s_conn->audit.State().snmp;
  // Only the address and the port were edited. The other fields, including the last one, which the
  // test never touches in the dialog, must come back as they were read, or saving would wipe them
  // on the daemon.
  EXPECT_EQ(snmp, (rarod::snmp_settings_t{true, L"192.168.1.1", L"80", L"public", L"1.3.6.1.4.1.99", L"trap-7"}));
}

TEST_F(AuditDialogs, ServerOptionsStepTheIntervalAndSendOnlyWhatChanged) {
  admin_audit::CConsoleSettingsDlg dialog;
  std::vector<std::wstring> stepped;
  bool stayedOpen = false;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    const UINT states[] = {IsDlgButtonChecked(hwnd, 1138), IsDlgButtonChecked(hwnd, 1139),
                           IsDlgButtonChecked(hwnd, 1140), IsDlgButtonChecked(hwnd, 1141),
                           IsDlgButtonChecked(hwnd, 1142)};
    EXPECT_EQ(std::vector<UINT>(states, states + 5), (std::vector<UINT>{0, 0, 1, 0, 1}));
    EXPECT_EQ(Text(hwnd, 1191), L"60");
    EXPECT_FALSE(Enabled(hwnd, IDOK));
    Redraw(hwnd);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "server-options.png"));
    // Sends the notification an up-down control gives on each arrow click, without needing the
    // mouse. A delta of -1 raises the value and 1 lowers it, so the field goes from 60 to 61, 62
    // and back to 61.
    NMUPDOWN step{};
    step.hdr.hwndFrom = GetDlgItem(hwnd, 1192);
    step.hdr.idFrom = 1192;
    step.hdr.code = UDN_DELTAPOS;
    for (int delta : {-1, -1, 1}) {
      step.iDelta = delta;
      SendMessageW(hwnd, WM_NOTIFY, 1192, reinterpret_cast<LPARAM>(&step));
      stepped.push_back(Text(hwnd, 1191));
    }
    // One above the limit of 86400, the number of seconds in a day, so OK brings up the range box
    // and sends nothing.
    Type(hwnd, 1191, L"86401");
    Press(hwnd, IDOK);
    Type(hwnd, 1191, L"90");
    Tick(hwnd, 1141, BST_CHECKED);
    s_conn->settings.FailCall(CallId::SetOptions, 1, "refused");
    Press(hwnd, IDOK);
    stayedOpen = IsWindowVisible(hwnd) && IsDlgButtonChecked(hwnd, 1141) == BST_CHECKED;
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(stepped, (std::vector<std::wstring>{L"61", L"62", L"61"}));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Please enter an integer between 1 and 86400.");
  EXPECT_TRUE(stayedOpen);
  const auto set = Calls(CallId::SetOptions);
  ASSERT_EQ(set.size(), 2u);
  // Of the five boxes and the interval only two values differ from what was read, and only those
  // two are sent. After the refused first save the second request still carries both, so a failure
  // must not mark the edits as stored.
  EXPECT_EQ(std::get<0>(set[1].Request<CallId::SetOptions>()),
            (std::vector<option_t>{{L"AuditAutorefreshInterval", L"90"}, {L"SessionLevelsControl", L"1"}}));
}

TEST_F(AuditDialogs, ServerOptionsWithoutTheRefreshStoreZero) {
  s_conn->settings.SetOption(L"AuditAutorefreshInterval", L"30");
  admin_audit::CConsoleSettingsDlg dialog;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    Tick(hwnd, 1142, BST_UNCHECKED);
    EXPECT_FALSE(Enabled(hwnd, 1191));
    // With the refresh box off the interval text is not used: OK still closes the dialog and the
    // single option sent is a 0 in place of the former 30.
    Type(hwnd, 1191, L"junk");
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  const auto set = Calls(CallId::SetOptions);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(std::get<0>(set[0].Request<CallId::SetOptions>()),
            (std::vector<option_t>{{L"AuditAutorefreshInterval", L"0"}}));
}

// Plays the page behind the details dialog: on each step it notes the direction, puts other
// details into the open dialog and switches both step buttons off, as at the end of a list.
struct COwner : admin_audit::IEventDetailsOwner {
  std::vector<int> steps;
  admin_audit::CEventDetailsDlg* dialog = nullptr;
  void Navigate(int step) override {
    steps.push_back(step);
    dialog->SetDetails({L"18.12.2026 09:00:00", L"Warning", L"srv-2", L"33555456", L"console", L"Rules", L"Next"});
    dialog->EnableNavigation(0);
  }
};

TEST_F(AuditDialogs, EventDetailsCopyNavigateAndShowTheNextEvent) {
  COwner owner;
  admin_audit::CEventDetailsDlg dialog(&owner);
  // The dialog needs its owner at construction and the owner needs the dialog to answer a step, so
  // the pointer is filled in afterwards. It has to be set before the dialog runs, as Navigate uses
  // it unchecked.
  owner.dialog = &dialog;
  dialog.SetDetails({L"17.12.2026 10:00:01", L"Error", L"srv-1", L"67109888", L"authsvc", L"Logins & logouts",
                     L"A & B failed"});
  dialog.EnableNavigation(5);
  std::wstring copied, afterStep;
  bool stepsOff = false;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    EXPECT_EQ(Text(hwnd, 1043), L"67109888");
    EXPECT_TRUE(Enabled(hwnd, 1052));
    Redraw(hwnd);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "event-details.png"));
    Press(hwnd, 1050);
    // The text is copied into a string while the memory is locked, since the clipboard keeps
    // owning the handle. If the clipboard cannot be opened, `copied` stays empty and the
    // comparison below fails.
    if (OpenClipboard(nullptr)) {
      if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        copied = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
      }
      CloseClipboard();
    }
    Press(hwnd, 1052);
    afterStep = Text(hwnd, 1042);
    stepsOff = !Enabled(hwnd, 1051) && !Enabled(hwnd, 1052);
    Press(hwnd, 8);
  });
  EXPECT_EQ(result, 8);
  // One line per field, with a tab between label and value and no line break after the last. In
  // the category the ampersand is gone and both blanks around it remain, while the description
  // keeps its own.
  EXPECT_EQ(copied, L"Time:\t17.12.2026 10:00:01\nSeverity:\tError\nComputer:\tsrv-1\nCode:\t67109888\n"
                    L"Component:\tauthsvc\nCategory:\tLogins  logouts\nDescription:\tA & B failed");
  EXPECT_EQ(owner.steps, (std::vector<int>{1}));
  EXPECT_EQ(afterStep, L"Next");
  EXPECT_TRUE(stepsOff);
}

TEST_F(AuditDialogs, ClearEventsAsksThenSendsTheLocalCutOff) {
  const char* old = std::getenv("TZ");
  // Copied before the change, because the pointer getenv returned may no longer be valid after
  // setenv.
  const std::string saved = old ? old : "";
  // Fixes the local zone so that the expected number does not depend on the machine. Summer time
  // starts on the last Sunday of March, the 29th in 2026, so the 30th used below is two hours
  // ahead of UTC.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  admin_audit::CClearEventsDlg dialog;
  bool openAfterNo = false;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    // The day comes from the first picker and the time of day from the second. 30 March 2026
    // 13:45:10 local is 11:45:10 UTC, which is 1774871110 seconds since 1970; the 500 milliseconds
    // are dropped.
    SYSTEMTIME date{2026, 3, 0, 30, 0, 0, 0, 0}, time{2026, 3, 0, 30, 13, 45, 10, 500};
    SendDlgItemMessageW(hwnd, 1177, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&date));
    SendDlgItemMessageW(hwnd, 1178, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&time));
    Redraw(hwnd);
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(hwnd, "clear-events.png"));
    // A No leaves the dialog open and the second OK asks again, which explains two boxes in all.
    answer = IDNO;
    Press(hwnd, IDOK);
    openAfterNo = IsWindowVisible(hwnd) != FALSE;
    answer = IDYES;
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(openAfterNo);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"Delete every event recorded before this date and time?");
  EXPECT_EQ(s_conn->audit.State().clearedBefore, std::optional<std::uint64_t>(1774871110));
  EXPECT_EQ(dialog.CutOff(), 1774871110u);
  if (saved.empty()) unsetenv("TZ");
  else setenv("TZ", saved.c_str(), 1);
  tzset();
}

// The events page's find dialog shows the last text selected, offers Find only
// while the text holds more than blanks, and gives the text back trimmed; a
// Cancel gives nothing back. It calls the daemon for nothing.
TEST_F(AuditDialogs, TheFindDialogOffersFindForATextAndGivesItBackTrimmed) {
  struct Row {
    const wchar_t* typed;
    bool offered;
  };
  const Row rows[] = {{L"", false}, {L"   ", false}, {L"\t", false}, {L"  ws-3 ", true}, {L"Бухгалтерия", true}};
  admin_audit::CEventsFindDlg dialog(L"last");
  std::wstring shown;
  DWORD selection = 0;
  std::vector<bool> offered;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    // Makes room for 16 characters, terminator included, then shrinks the string to the length the
    // call returned, so that it compares equal without trailing zeros.
    shown.resize(16);
    shown.resize(static_cast<std::size_t>(GetDlgItemTextW(hwnd, admin_audit::CEventsFindDlg::kText, shown.data(), 16)));
    // Without pointers the result packs both ends: the start in the low word and the end in the
    // high word. For \"last\" fully selected that is 0 and 4.
    selection = static_cast<DWORD>(SendDlgItemMessageW(hwnd, admin_audit::CEventsFindDlg::kText, EM_GETSEL, 0, 0));
    for (const Row& r : rows) {
      SetDlgItemTextW(hwnd, admin_audit::CEventsFindDlg::kText, r.typed);
      offered.push_back(IsWindowEnabled(GetDlgItem(hwnd, IDOK)) != FALSE);
    }
    // The loop leaves the last row's text in the edit, so the text meant to come back trimmed is
    // put in again before OK.
    SetDlgItemTextW(hwnd, admin_audit::CEventsFindDlg::kText, L"  ws-3 ");
    Press(hwnd, IDOK);
  });
  EXPECT_EQ(shown, L"last");
  EXPECT_EQ(selection, MAKELONG(0, 4));  // all of it, so that typing replaces it
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(offered[i], rows[i].offered) << "row " << i;
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dialog.Text(), L"ws-3");

  admin_audit::CEventsFindDlg cancelled(L"last");
  EXPECT_EQ(Run(cancelled, [&](HWND hwnd) {
              SetDlgItemTextW(hwnd, admin_audit::CEventsFindDlg::kText, L"other");
              Press(hwnd, IDCANCEL);
            }),
            IDCANCEL);
  EXPECT_EQ(cancelled.Text(), L"last");
  EXPECT_TRUE(CallIds().empty());
  EXPECT_TRUE(boxes.empty());
}

// The clearing runs on the dialog's worker: OK returns while the daemon holds
// it, the dialog stays open under the wait cursor, a Cancel given meanwhile
// waits, and the dialog ends with OK once the answer is applied.
TEST_F(AuditDialogs, ClearEventsReturnsWhileTheClearingIsHeld) {
  admin_audit::CClearEventsDlg dialog;
  rarod_standin::SHeldRun run;
  bool openWhileHeld = false, busyWhileHeld = false, waitCursor = false;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    answer = IDYES;
    // The first callback is the timed action, pressing OK; the second runs while the daemon still
    // holds the ClearEvents call. What the second sees is therefore the dialog between sending and
    // answer.
    run = rarod_standin::RunWhileHeld(s_conn->model, CallId::ClearEvents, [&] { Press(hwnd, IDOK); }, [&] {
      platform::ui::testing::Pump({.rounds = 5});
      openWhileHeld = IsWindowVisible(hwnd) != FALSE;
      busyWhileHeld = dialog.CallsOut();
      // TRUE means the dialog has dealt with the cursor itself, so the default handling does not
      // put the arrow back.
      waitCursor = SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT) == TRUE;
      Press(hwnd, IDCANCEL);  // waits for the answer, which ends the dialog first
    });
  });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_TRUE(openWhileHeld);
  EXPECT_TRUE(busyWhileHeld);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(s_conn->audit.State().clearedBefore.has_value());
  // The moment kept by the dialog must be the one the daemon received, so the caller can rely on
  // CutOff after OK. One logged call shows that the Cancel in between caused no second one.
  EXPECT_EQ(dialog.CutOff(), *s_conn->audit.State().clearedBefore);
  EXPECT_EQ(Calls(CallId::ClearEvents).size(), 1u);
}

// The save runs on the dialog's worker: OK returns while the daemon holds it,
// the dialog stays open under the wait cursor, a Cancel given meanwhile waits,
// and the dialog ends with OK once the answer is applied.
TEST_F(AuditDialogs, SnmpSettingsSaveReturnsWhileItIsHeld) {
  auto state = Events();
  state.snmp = {true, L"10.0.0.5", L"162", L"public", L"1.3.6.1.4.1.99", L"trap-7"};
  s_conn->audit.SetState(state);
  admin_audit::CSnmpSettingsDlg dialog;
  rarod_standin::SHeldRun run;
  bool openWhileHeld = false, busyWhileHeld = false, waitCursor = false;
  const INT_PTR result = Run(dialog, [&](HWND hwnd) {
    // Makes a change first, since this dialog keeps OK off while nothing differs from what was
    // read.
    Type(hwnd, 1047, L"163");
    run = rarod_standin::RunWhileHeld(s_conn->model, CallId::SetSnmpNotificationsSettings,
                                      [&] { Press(hwnd, IDOK); }, [&] {
                                        platform::ui::testing::Pump({.rounds = 5});
                                        openWhileHeld = IsWindowVisible(hwnd) != FALSE;
                                        busyWhileHeld = dialog.CallsOut();
                                        waitCursor = SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                                                                  HTCLIENT) == TRUE;
                                        Press(hwnd, IDCANCEL);
                                      });
  });
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_TRUE(openWhileHeld);
  EXPECT_TRUE(busyWhileHeld);
  EXPECT_TRUE(waitCursor);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(s_conn->audit.State().snmp.port, L"163");
}

}  // namespace

namespace {

// Each dialog's first read held: the dialog is there at once, under the wait
// cursor, with its controls off and empty; it fills with the answer. Then OK's
// save held: OK returns at once, the dialog stays open, a Cancel given meanwhile
// waits, and the dialog ends with OK after the answer. The calls go in the
// order they went when they waited on the window thread.
TEST_F(AuditDialogs, EachDialogOpensAndSavesWhileItsCallsAreHeld) {
  admin_audit::CAuditOptionsDlg options;
  admin_audit::CEventsAuditSettingsDlg events;
  admin_audit::CSnmpSettingsDlg snmp;
  admin_audit::CConsoleSettingsDlg server;
  // One dialog's run through the common steps below: how to fill the daemon, which read to hold,
  // what must be off or empty meanwhile, which edit makes OK send, which save to hold, and the
  // expected calls in order.
  struct SCase {
    const char* name;
    std::function<void()> prepare;
    std::function<INT_PTR(std::function<void(HWND)>)> run;
    std::function<bool()> busy;
    CallId read;
    std::vector<int> offWhileRead;  // besides OK
    int emptyWhileRead;             // an edit empty until the answer (0: the list's rows; -1: none)
    std::function<void(HWND)> edit; // after the answer: what makes OK send
    CallId save;
    std::vector<CallId> calls;
    std::optional<CallId> slow = std::nullopt;  // a read the stand-in answers late, after the first
  };
  // Passes true for `atOnce`, so the steps start while the first read is still out; the usual wait
  // for the answer would never end, because the steps themselves release it. The dialog is
  // captured by reference and must outlive the table.
  const auto runOf = [this](auto& dialog) {
    return [this, &dialog](std::function<void(HWND)> drive) { return Run(dialog, std::move(drive), true); };
  };
  const SCase cases[] = {
      {"audit options",
       [] {
         s_conn->settings.SetOption(L"IsSyslogEnabled", L"1");
         s_conn->settings.SetOption(L"SyslogHost", L"logs.example");
       },
       runOf(options), [&] { return options.CallsOut(); }, CallId::GetOptions, {1438, 1046, 1047}, 1046,
       [](HWND hwnd) {
         EXPECT_EQ(Text(hwnd, 1046), L"logs.example");
         Type(hwnd, 1046, L"logs2.example");
       },
       CallId::SetOptions, {CallId::GetOptions, CallId::SetOptions}},
      {"events audit", [] { s_conn->audit.SetState(Events()); }, runOf(events), [&] { return events.CallsOut(); },
       CallId::GetUnsuppressableEvents, {1003}, 0,
       [](HWND hwnd) {
         EXPECT_EQ(SendDlgItemMessageW(hwnd, 1179, LVM_GETITEMCOUNT, 0, 0), 4);
         LVITEMW state{};
         state.stateMask = LVIS_STATEIMAGEMASK;
         state.state = INDEXTOSTATEIMAGEMASK(1);  // the first event suppressed
         SendDlgItemMessageW(hwnd, 1179, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
         EXPECT_TRUE(Enabled(hwnd, IDOK));
       },
       CallId::SetSuppressedEvents,
       {CallId::GetUnsuppressableEvents, CallId::GetSuppressedEvents, CallId::SetSuppressedEvents},
       CallId::GetEventTraits},
      {"SNMP settings",
       [] {
         auto state = Events();
         state.snmp = {true, L"10.0.0.5", L"162", L"public", L"1.3.6.1.4.1.99", L"trap-7"};
         s_conn->audit.SetState(state);
       },
       runOf(snmp), [&] { return snmp.CallsOut(); }, CallId::GetSnmpNotificationsSettings, {1138, 1046}, 1046,
       [](HWND hwnd) {
         EXPECT_EQ(Text(hwnd, 1046), L"10.0.0.5");
         Type(hwnd, 1047, L"163");
       },
       CallId::SetSnmpNotificationsSettings,
       {CallId::GetSnmpNotificationsSettings, CallId::SetSnmpNotificationsSettings}},
      {"server options", [] {}, runOf(server), [&] { return server.CallsOut(); }, CallId::GetOptions,
       {1138, 1142, 1191}, -1, [](HWND hwnd) { Tick(hwnd, 1141, BST_CHECKED); }, CallId::SetOptions,
       {CallId::GetOptions, CallId::SetOptions}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once per test and not per case, so the reset is repeated here. The log mark is
    // moved after it, which keeps the previous dialog's calls out of this case's comparison.
    s_conn->settings.SetState(rarod_standin::CSettingsModel::FreshState());
    s_conn->audit.SetState({});
    c.prepare();
    m_logged = s_conn->model.LoggedCallCount();
    // Held in an optional so that it can be dropped in the middle of the steps, once the read is
    // answered and before the save is held by a run of its own.
    std::optional<rarod_standin::CScenario> opening(std::in_place, s_conn->model);
    opening->ChangeStep(static_cast<std::int32_t>(c.read), 1, [](rarod_standin::CStep& step) { step.hold = "open"; });
    if (c.slow) {
      opening->ChangeStep(static_cast<std::int32_t>(*c.slow), 1,
                          [](rarod_standin::CStep& step) { step.delay = rarod_standin::kHeldFor; });
    }
    // Taken before the dialog is created, so the first check inside the loop measures the whole
    // opening. Had the dialog waited for its read on the window thread, the steps could not have
    // started in time.
    const auto start = std::chrono::steady_clock::now();
    const INT_PTR result = c.run([&](HWND hwnd) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, rarod_standin::kReturnBound);
      // Makes sure the read has really reached the daemon and is held there. Without this, the
      // checks for busy, disabled and empty might look at a moment before the call went out.
      ASSERT_TRUE(opening->WaitHeld("open"));
      platform::ui::testing::Pump({.rounds = 5});
      EXPECT_TRUE(IsWindowVisible(hwnd));
      EXPECT_TRUE(c.busy());
      EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT), TRUE);
      EXPECT_FALSE(Enabled(hwnd, IDOK));
      for (const int id : c.offWhileRead) EXPECT_FALSE(Enabled(hwnd, id)) << id;
      if (c.emptyWhileRead > 0) {
        EXPECT_EQ(Text(hwnd, c.emptyWhileRead), L"");
      } else if (c.emptyWhileRead == 0) {
        EXPECT_EQ(SendDlgItemMessageW(hwnd, 1179, LVM_GETITEMCOUNT, 0, 0), 0);
      }
      opening->Release("open");
      // Until the answer is applied the window thread never waits on the daemon.
      auto last = std::chrono::steady_clock::now();
      // Records the longest gap between two looks at the condition. Any wait on the window thread
      // inside the pump stretches one of these gaps, so the bound catches a blocking second read
      // even when the total time seems fine.
      std::chrono::steady_clock::duration longest{};
      EXPECT_TRUE(platform::ui::testing::PumpUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, now - last);
        last = now;
        return !c.busy();
      }));
      EXPECT_LT(longest, rarod_standin::kReturnBound);
      opening.reset();
      for (const int id : c.offWhileRead) EXPECT_TRUE(Enabled(hwnd, id)) << id;
      c.edit(hwnd);
      bool waited = false;
      const auto run = rarod_standin::RunWhileHeld(s_conn->model, c.save, [&] { Press(hwnd, IDOK); }, [&] {
        platform::ui::testing::Pump({.rounds = 5});
        EXPECT_TRUE(IsWindowVisible(hwnd));
        EXPECT_TRUE(c.busy());
        EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), HTCLIENT), TRUE);
        Press(hwnd, IDCANCEL);  // waits for the answer
        // The Cancel must not close the dialog while the save is out. The OK result checked after
        // the run shows that the save's answer, and not the Cancel, ended it.
        waited = IsWindowVisible(hwnd) != FALSE;
      });
      EXPECT_TRUE(run.held);
      EXPECT_LT(run.took, rarod_standin::kReturnBound);
      EXPECT_TRUE(waited);
    });
    EXPECT_EQ(result, IDOK);
    std::vector<std::int32_t> ids, made;
    for (CallId id : c.calls) ids.push_back(Id(id));
    // The event traits are read once a process, by whichever list shows them first.
    for (std::int32_t id : CallIds())
      if (id != Id(CallId::GetEventTraits)) made.push_back(id);
    EXPECT_EQ(made, ids);
    EXPECT_TRUE(errors.empty());
  }
}

}  // namespace
