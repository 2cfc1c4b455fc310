// The audit dialogs under Xvfb, opened by the console's dialog host against the
// daemon stand-in, driven by XTest only: the events audit settings filtered by
// typed text, a row ticked (an unsuppressable one refusing), the delivery set in
// the real popup, and the save sending only the changed lists in order; the
// event details copied and read back by another X client from the CLIPBOARD
// selection.
#include <gtest/gtest.h>

#include "audit/audit-dialogs.h"
#include "cmid/cmid.h"
#include "console-pages/general-page.h"
#include "controls/skin-button.h"
#include "controls/wizard.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/desktop/clipboard.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "roleswitch/testing/x11-steps.h"
#include "tools/rarod-standin/standin-audit.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "ui-console/dialog-host.h"

namespace {

using admin_test::Centre;
using platform::ui::testing::CXClient;
using rarod_standin::CallId;

// An X keycode, which Tap takes as it is, unlike the characters that go through KeyOf.
constexpr std::uint8_t kBackspace = 22;

// The field of the events dialog's filter panel.
HWND FilterField(HWND dialog) {
  // GetDlgItem looks only among direct children, and the filter's edit is a child of the panel, so
  // the lookup takes two steps.
  return GetDlgItem(GetDlgItem(dialog, admin_audit::CEventsAuditSettingsDlg::kFilterPanel), 1014);
}

class X11AuditDialogs : public admin_test::CX11BenchTest {
 protected:
  X11AuditDialogs() : CX11BenchTest(UI_TEST_FONTS_CONF) {}
  void SetUp() override {
    CX11BenchTest::SetUp();
    // The base SetUp may have stopped the test; nothing after this point may then run, since it
    // would install models and open a connection for a test that goes no further.
    if (Stopped()) return;
    // Both models go into m_model before the server is built over it, so their calls can be
    // answered from the first connection on.
    m_settings.Install(m_model);
    m_audit.Install(m_model);
    m_server = std::make_unique<rarod_standin::CRarodStandin>(m_model);
    // The port is asked of the running server, so the server has to exist before the console
    // connects.
    std::wstring host = L"127.0.0.1", port = std::to_wstring(m_server->Port());
    cmidConnectToRarod(host, port, 60);
    // The reporter captures this fixture, which is why TearDown clears it: left in place, it would
    // write into m_errors of a destroyed object.
    console::SetPageErrorReporter([this](HWND, const std::exception& e) { m_errors.push_back(e.what()); });
  }
  void TearDown() override { console::SetPageErrorReporter(nullptr); }

  // The toolkit's own state can run ahead of the X server, so the server is asked as well. Without
  // that, a golden image or a click could come before the window is on the screen.
  bool Shown(HWND window) {
    return window && GetActiveWindow() == window && IsWindowVisible(window) && platform::ui::testing::ServerShowsSurface(*m_x, window);
  }
  void Click(HWND window) {
    const POINT p = Centre(window);
    m_x->Click(p.x, p.y);
  }
  // The screen point of a list row's check box, or of its label.
  POINT RowPoint(HWND list, int row, bool checkBox) {
    // LVM_GETITEMRECT reads the wanted part of the row from r.left and then overwrites the whole
    // rectangle, so left has to be set before the message is sent.
    RECT r{};
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    // Eight pixels in from the row's left edge falls on the check box and forty on the label,
    // halfway down the row. The point is in the list's client coordinates until ClientToScreen
    // turns it into the screen point a click needs.
    POINT p{checkBox ? r.left + 8 : r.left + 40, (r.top + r.bottom) / 2};
    ClientToScreen(list, &p);
    return p;
  }
  static UINT StateImage(HWND list, int row) {
    // The state image index sits in bits 12 to 15: 0x2000 shifted right by 12 gives 2, the ticked
    // box, while 1 is the empty one.
    return (static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK)) &
            LVIS_STATEIMAGEMASK) >> 12;
  }
  static int Rows(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }
  // Keeps the log's order and its repeats, so one comparison proves the order of the calls and the
  // absence of others.
  std::vector<std::int32_t> CallIds() const {
    std::vector<std::int32_t> ids;
    for (const auto& call : m_model.CallLog()) ids.push_back(call.callId);
    return ids;
  }

  // Members are destroyed in reverse order, so m_server goes before the models it was built over.
  // Keep the models declared first.
  rarod_standin::CRarodModel m_model;
  rarod_standin::CSettingsModel m_settings;
  rarod_standin::CAuditModel m_audit;
  std::unique_ptr<rarod_standin::CRarodStandin> m_server;
  admin_test::CX11Steps m_steps;
  std::vector<std::string> m_errors;
};

TEST_F(X11AuditDialogs, EventsAuditFilterTickDeliverAndSave) {
  // The list shows the events in this order, and the steps address them by row: row 1 is 100, row
  // 2 is the suppressed 2104 and row 3 is 7, which the daemon will not let be suppressed.
  rarod_standin::CAuditModel::SState state;
  state.events = {{10, L"Login succeeded", false, true, false, false},
                  {100, L"Login failed", false, false, true, true},
                  {2104, L"Rule changed", true, false, false, false},
                  {7, L"Service started", false, true, false, false}};
  state.unsuppressable = {7};
  state.categories = {{0, L"General"}};
  m_audit.SetState(state);
  ob_console::CDialogHost host;
  admin_audit::RegisterAuditDialogs(host);

  HWND dialog = nullptr, list = nullptr, popup = nullptr;
  // Control 1179 tells the events dialog from other windows. The handle is kept once found, so the
  // popup that becomes active later does not replace it.
  const auto find = [&] {
    HWND active = GetActiveWindow();
    if (!dialog && active && GetDlgItem(active, 1179)) {
      dialog = active;
      list = GetDlgItem(dialog, 1179);
    }
    return dialog != nullptr;
  };
  // The events are read on the dialog's worker: the list fills after it shows.
  m_steps.Add("the dialog, its events read", [&] { return find() && Rows(list) == 4 && Shown(dialog); }, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(dialog, "x11-events-audit.png"));
    Click(FilterField(dialog));
  });
  // Typed keys go to whichever window has the focus, so the step waits until the click has moved
  // it to the filter.
  m_steps.Add("the filter focused", [&] { return GetFocus() == FilterField(dialog); }, [&] {
    m_x->Tap(CXClient::KeyOf('1'));
    m_x->Tap(CXClient::KeyOf('0'));
  });
  // The filter looks for the text anywhere in a column: "10" is in the ids 10, 100 and 2104 but in
  // nothing of event 7, which leaves three rows of four.
  m_steps.Add("the rows holding 10", [&] { return Rows(list) == 3 && Shown(dialog); }, [&] {
    wchar_t status[128] = {};
    GetDlgItemTextW(dialog, 1064, status, 128);
    EXPECT_EQ(std::wstring(status), L"Events that contain \"10\"");
    // Two characters were typed, so two backspaces empty the filter. The steps after this one use
    // row numbers of the unfiltered list.
    m_x->Tap(kBackspace);
    m_x->Tap(kBackspace);
  });
  m_steps.Add("every row again", [&] { return Rows(list) == 4; }, [&] {
    const POINT p = RowPoint(list, 2, true);  // 2104, suppressed: recorded again
    m_x->Click(p.x, p.y);
  });
  // Image 2 means ticked, that is, recorded. OK being enabled as well shows that the dialog
  // noticed a change worth saving.
  m_steps.Add("2104 ticked", [&] { return StateImage(list, 2) == 2 && IsWindowEnabled(GetDlgItem(dialog, IDOK)); },
              [&] {
                const POINT box = RowPoint(list, 3, true);  // 7 cannot be suppressed
                m_x->Click(box.x, box.y);
                const POINT label = RowPoint(list, 3, false);  // then selected: the click before was taken
                m_x->Click(label.x, label.y);
              });
  // The two clicks are handled in order, so once the label's click has selected row 3, the earlier
  // click on its box has had its chance to clear the tick.
  m_steps.Add("7 selected, still ticked", [&] {
    return (SendMessageW(list, LVM_GETITEMSTATE, 3, LVIS_SELECTED) & LVIS_SELECTED) != 0;
  }, [&] {
    EXPECT_EQ(StateImage(list, 3), 2u);
    const POINT p = RowPoint(list, 1, false);  // select 100 alone
    m_x->Click(p.x, p.y);
  });
  m_steps.Add("100 selected", [&] { return (SendMessageW(list, LVM_GETITEMSTATE, 1, LVIS_SELECTED) & LVIS_SELECTED) != 0; },
              [&] { Click(GetDlgItem(dialog, 1003)); });
  // The popup is known by being active, not being the dialog, and having control 1359; its handle
  // is kept for the steps that follow.
  m_steps.Add("the popup", [&] {
    HWND active = GetActiveWindow();
    if (active && active != dialog && GetDlgItem(active, 1359)) popup = active;
    return popup && Shown(popup);
  }, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(popup, "x11-notify-flags.png"));
    Click(GetDlgItem(popup, 1358));
  });
  m_steps.Add("SNMP ticked", [&] { return IsDlgButtonChecked(popup, 1358) == BST_CHECKED; },
              [&] { Click(GetDlgItem(popup, IDOK)); });
  // The popup was the active window until now, so the dialog counts as shown again only after the
  // popup has closed.
  m_steps.Add("back in the dialog", [&] { return Shown(dialog); }, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(dialog, "x11-events-audit-changed.png"));
    Click(GetDlgItem(dialog, IDOK));
  });
  // OpenDialog does not return until the dialog ends, so the steps have to be started first; they
  // run inside its message loop, and the last one closes the dialog.
  m_steps.Start();
  const auto result = host.OpenDialog(L"EventsAuditSettings", nullptr);
  EXPECT_TRUE(m_steps.Done());
  EXPECT_EQ(result, std::optional<INT_PTR>(IDOK));
  EXPECT_TRUE(m_errors.empty());
  const auto id = [](CallId c) { return static_cast<std::int32_t>(c); };
  // Three reads, then two writes. The e-mail and syslog lists were not changed, so a call for
  // either would show up here as an extra entry.
  EXPECT_EQ(CallIds(), (std::vector<std::int32_t>{id(CallId::GetUnsuppressableEvents), id(CallId::GetSuppressedEvents),
                                                  id(CallId::GetEventTraits), id(CallId::SetSuppressedEvents),
                                                  id(CallId::SetSNMPAllowedEvents)}));
  // Indexes follow the events set at the top: 2104 is recorded again, 100 has gained SNMP, and 7
  // stayed recorded despite the click on its box.
  const auto after = m_audit.State();
  EXPECT_FALSE(after.events[2].suppressed);
  EXPECT_TRUE(after.events[1].snmp);
  EXPECT_FALSE(after.events[3].suppressed);
}

// The dialog needs an owner to be built, but this test presses no navigation button, so Navigate
// has nothing to do.
struct COwner : admin_audit::IEventDetailsOwner {
  void Navigate(int) override {}
};

TEST_F(X11AuditDialogs, TheDetailsCopyAnEventThatAnotherClientPastes) {
  COwner owner;
  admin_audit::CEventDetailsDlg dialog(&owner);
  // The values are chosen for the copy: Cyrillic text checks the conversion to UTF-8, and an
  // ampersand stands in both the category and the description because the two are treated
  // differently.
  dialog.SetDetails({L"17.12.2026 10:00:01", L"Ошибка", L"srv-1", L"67109888", L"authsvc", L"Logins & logouts",
                     L"A & B failed"});
  dialog.EnableNavigation(1);
  std::string pasted;
  m_steps.Add("the dialog", [&] { return Shown(dialog.m_hWnd); }, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(dialog.m_hWnd, "x11-event-details.png"));
    Click(GetDlgItem(dialog.m_hWnd, 1050));
  });
  // The click returns before the copy is made, so the step waits for the format to appear on the
  // clipboard.
  m_steps.Add("the copy", [&] { return IsClipboardFormatAvailable(CF_UNICODETEXT) != FALSE; }, [&] {
    // Another client converts the CLIPBOARD selection to UTF-8 text.
    CXClient peer;
    // The peer has its own connection to the X server, so what it reads has come through the
    // selection protocol and not from this process's clipboard state.
    xcb_connection_t* c = peer.Conn();
    // The selection's owner delivers the text by writing it into a property of the requester's
    // window, so the peer needs a window even though nothing is drawn in it.
    const xcb_window_t win = peer.MakeWindow(0);
    const xcb_atom_t property = peer.Atom("PEER_PASTE");
    xcb_convert_selection(c, win, peer.Atom("CLIPBOARD"), peer.Atom("UTF8_STRING"), property, XCB_CURRENT_TIME);
    // xcb buffers requests. Unflushed, the conversion might not reach the server, and the wait
    // below would be for an answer to a question not yet asked.
    xcb_flush(c);
    // The top bit of response_type marks an event sent by another client, as a SelectionNotify is,
    // so it is masked off before comparing.
    xcb_generic_event_t* e =
        peer.WaitEvent([](const xcb_generic_event_t* e) { return (e->response_type & 0x7F) == XCB_SELECTION_NOTIFY; });
    if (e) {
      free(e);
      // The length is counted in 4-byte units, so up to 4 MiB is read, and the 1 deletes the
      // property after reading. If the owner refused the conversion, pasted stays empty and the
      // comparison at the end fails.
      auto* r = xcb_get_property_reply(c, xcb_get_property(c, 1, win, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20),
                                       nullptr);
      if (r) {
        pasted.assign(static_cast<const char*>(xcb_get_property_value(r)),
                      static_cast<std::size_t>(xcb_get_property_value_length(r)));
        free(r);
      }
    }
    // Button 8 is IDCLOSE, and the same number comes back from DoModal below.
    Click(GetDlgItem(dialog.m_hWnd, 8));
  });
  m_steps.Start();
  EXPECT_EQ(dialog.DoModal(nullptr), 8);
  EXPECT_TRUE(m_steps.Done());
  // The expected text is UTF-8 bytes. The category has lost its ampersand, leaving two spaces,
  // while the description keeps its own.
  EXPECT_EQ(pasted,
            "Time:\t17.12.2026 10:00:01\nSeverity:\t\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0\nComputer:\tsrv-1\n"
            "Code:\t67109888\nComponent:\tauthsvc\nCategory:\tLogins  logouts\nDescription:\tA & B failed");
}

// Types text into the focused field: letters, digits, dots and spaces.
void TypeText(CXClient& x, const std::string& text) {
  // The dot is pressed by its X keycode; the other characters are looked up by KeyOf.
  for (char c : text) x.Tap(c == '.' ? std::uint8_t{60} : CXClient::KeyOf(c));
}

TEST_F(X11AuditDialogs, SnmpSettingsRefuseABadAddressInABoxThenSave) {
  rarod_standin::CAuditModel::SState state;
  // A complete set is stored so that the final comparison can show the host alone changed and the
  // other fields came back as they were.
  state.snmp = {true, L"10.0.0.5", L"162", L"public", L"1.3.6.1.4.1.99", L"trap-7"};
  m_audit.SetState(state);
  ob_console::CDialogHost host;
  admin_audit::RegisterAuditDialogs(host);
  HWND dialog = nullptr;
  // A message box has no control id to look for here, so it is taken to be any visible active
  // window other than the dialog. That holds only once dialog has been set.
  const auto box = [&] {
    HWND active = GetActiveWindow();
    return active && active != dialog && IsWindowVisible(active) && platform::ui::testing::ServerShowsSurface(*m_x, active);
  };
  // Waiting for the focus on field 1046 matters because the address is typed without clicking the
  // field first.
  m_steps.Add("the dialog", [&] {
    HWND active = GetActiveWindow();
    if (active && GetDlgItem(active, 1201)) dialog = active;
    return dialog && IsWindowVisible(dialog) && GetFocus() == GetDlgItem(dialog, 1046);
  }, [&] {
    // The host's field: its text selected by a triple of keys is awkward; the
    // field is emptied and typed anew.
    SetDlgItemTextW(dialog, 1046, L"");
    // The second part is the bad one: IsSnmpHostAddress has no alternative that accepts a leading
    // zero, so 01 does not match.
    TypeText(*m_x, "10.01.0.1");
  });
  m_steps.Add("the address typed, OK", [&] { return IsWindowEnabled(GetDlgItem(dialog, IDOK)) != FALSE; },
              [&] { Click(GetDlgItem(dialog, IDOK)); });
  m_steps.Add("the refusal", box, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(GetActiveWindow(), "x11-snmp-bad-address.png"));
    m_x->Tap(admin_test::kKeyEnter);
  });
  // The dialog being active again proves that the refusal closed the box and not the dialog. The
  // field is clicked to make sure the new address is typed into it.
  m_steps.Add("back in the dialog", [&] { return GetActiveWindow() == dialog; }, [&] {
    SetDlgItemTextW(dialog, 1046, L"");
    Click(GetDlgItem(dialog, 1046));
    TypeText(*m_x, "192.168.1.1");
  });
  // Compares the whole text, so OK is not clicked while part of the address is still to be typed.
  m_steps.Add("a good address, OK", [&] {
    wchar_t text[64] = {};
    GetDlgItemTextW(dialog, 1046, text, 64);
    return std::wstring(text) == L"192.168.1.1";
  }, [&] { Click(GetDlgItem(dialog, IDOK)); });
  m_steps.Start();
  const auto result = host.OpenDialog(L"SnmpSettings", nullptr);
  EXPECT_TRUE(m_steps.Done());
  EXPECT_EQ(result, std::optional<INT_PTR>(IDOK));
  EXPECT_EQ(m_audit.State().snmp,
            (rarod::snmp_settings_t{true, L"192.168.1.1", L"162", L"public", L"1.3.6.1.4.1.99", L"trap-7"}));
}

TEST_F(X11AuditDialogs, ClearEventsAsksAndSendsTheCutOffOfThePickers) {
  ob_console::CDialogHost host;
  admin_audit::RegisterAuditDialogs(host);
  HWND dialog = nullptr;
  std::uint64_t expected = 0;
  m_steps.Add("the dialog", [&] {
    HWND active = GetActiveWindow();
    if (active && GetDlgItem(active, 1177)) dialog = active;
    return dialog && Shown(dialog);
  }, [&] {
    // The cut-off is worked out from what the pickers hold, so the test does not depend on the
    // current time. It has to be read before OK, while the controls still exist.
    SYSTEMTIME date{}, time{};
    SendDlgItemMessageW(dialog, 1177, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&date));
    SendDlgItemMessageW(dialog, 1178, DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&time));
    expected = admin_audit::LocalCutOff(date, time);
    Click(GetDlgItem(dialog, IDOK));
  });
  m_steps.Add("the question", [&] {
    HWND active = GetActiveWindow();
    return active && active != dialog && IsWindowVisible(active) && platform::ui::testing::ServerShowsSurface(*m_x, active);
  }, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(GetActiveWindow(), "x11-clear-events-question.png"));
    m_x->Tap(admin_test::kKeyEnter);  // Yes
  });
  m_steps.Start();
  const auto result = host.OpenDialog(L"ClearEvents", nullptr);
  EXPECT_TRUE(m_steps.Done());
  EXPECT_EQ(result, std::optional<INT_PTR>(IDOK));
  // Zero would mean the first step never computed a cut-off, and the comparison after it would
  // prove nothing.
  EXPECT_NE(expected, 0u);
  EXPECT_EQ(m_audit.State().clearedBefore, std::optional<std::uint64_t>(expected));
}

// The options dialogs refuse a port or an interval out of range in the layer's
// box, keep the dialog, then save what was typed.
TEST_F(X11AuditDialogs, SyslogAndServerOptionsRefuseBadNumbersThenSave) {
  m_settings.SetOption(L"IsSyslogEnabled", L"1");
  m_settings.SetOption(L"SyslogHost", L"logs.example");
  m_settings.SetOption(L"SyslogPort", L"601");
  ob_console::CDialogHost host;
  admin_audit::RegisterAuditDialogs(host);
  HWND dialog = nullptr;
  const auto box = [&] {
    HWND active = GetActiveWindow();
    return active && active != dialog && IsWindowVisible(active) && platform::ui::testing::ServerShowsSurface(*m_x, active);
  };
  // Emptying the field first keeps old digits out of the new text; the click then gives it the
  // focus, which a closed message box may have left elsewhere.
  const auto retype = [&](int id, const std::string& text) {
    SetDlgItemTextW(dialog, id, L"");
    Click(GetDlgItem(dialog, id));
    TypeText(*m_x, text);
  };
  // Tests for the full text, so a step such as "port 1514, OK" does not go ahead at 15 or 151.
  const auto typed = [&](int id, const wchar_t* text) {
    wchar_t buffer[64] = {};
    GetDlgItemTextW(dialog, id, buffer, 64);
    return std::wstring(buffer) == text;
  };
  // Syslog: port 0 refused, 1514 saved. The dialog reads the options on its
  // worker: its fields are disabled until they show what was read, and text
  // typed before would be overwritten by it.
  m_steps.Add("the audit options, read", [&] {
    HWND active = GetActiveWindow();
    if (active && GetDlgItem(active, 1438)) dialog = active;
    return dialog && IsWindowEnabled(GetDlgItem(dialog, 1047)) && typed(1047, L"601") && Shown(dialog);
  }, [&] { retype(1047, "0"); });
  // Zero is a number but lies just below the lowest port, 1, so it takes the range refusal and not
  // the one for text that is no number.
  m_steps.Add("port 0, OK", [&] { return typed(1047, L"0"); }, [&] { Click(GetDlgItem(dialog, IDOK)); });
  m_steps.Add("the range box", box, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(GetActiveWindow(), "x11-port-range.png"));
    m_x->Tap(admin_test::kKeyEnter);
  });
  m_steps.Add("back, port 1514", [&] { return GetActiveWindow() == dialog; }, [&] { retype(1047, "1514"); });
  m_steps.Add("port 1514, OK", [&] { return typed(1047, L"1514"); }, [&] { Click(GetDlgItem(dialog, IDOK)); });
  m_steps.Start();
  EXPECT_EQ(host.OpenDialog(L"AuditOptions", nullptr), std::optional<INT_PTR>(IDOK));
  EXPECT_TRUE(m_steps.Done());

  // Server options: the interval 86401 refused, 90 saved with session levels.
  dialog = nullptr;
  // m_steps has already run to its end, so the second dialog gets a list of its own.
  admin_test::CX11Steps more;
  more.Add("the server options, read", [&] {
    HWND active = GetActiveWindow();
    if (active && GetDlgItem(active, 1191)) dialog = active;
    return dialog && IsWindowEnabled(GetDlgItem(dialog, 1191)) && Shown(dialog);
  }, [&] { retype(1191, "86401"); });
  // 86401 is one more than the highest interval, 86400, which tests the upper bound exactly.
  more.Add("86401, OK", [&] { return typed(1191, L"86401"); }, [&] { Click(GetDlgItem(dialog, IDOK)); });
  more.Add("the range box", box, [&] {
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(GetActiveWindow(), "x11-interval-range.png"));
    m_x->Tap(admin_test::kKeyEnter);
  });
  more.Add("back, 90 and session levels", [&] { return GetActiveWindow() == dialog; }, [&] {
    retype(1191, "90");
    Click(GetDlgItem(dialog, 1141));
  });
  // Both edits are checked before OK, since the tick on 1141 comes from a separate click after the
  // typing.
  more.Add("typed, OK", [&] { return typed(1191, L"90") && IsDlgButtonChecked(dialog, 1141) == BST_CHECKED; },
           [&] { Click(GetDlgItem(dialog, IDOK)); });
  more.Start();
  EXPECT_EQ(host.OpenDialog(L"ConsoleSettings", nullptr), std::optional<INT_PTR>(IDOK));
  EXPECT_TRUE(more.Done());

  const auto options = m_settings.State().options;
  // A name that is absent gives a marker, so an option that was not sent cannot be mistaken for
  // one sent with an empty value.
  const auto value = [&](const wchar_t* name) {
    for (const auto& o : options)
      if (o.name == name) return o.value;
    return std::wstring(L"<none>");
  };
  EXPECT_EQ(value(L"SyslogPort"), L"1514");
  EXPECT_EQ(value(L"IsSyslogEnabled"), L"1");
  EXPECT_EQ(value(L"AuditAutorefreshInterval"), L"90");
  EXPECT_EQ(value(L"SessionLevelsControl"), L"1");
  EXPECT_EQ(value(L"SmcAlctrl"), L"<none>");  // unchanged, not sent
}

}  // namespace
