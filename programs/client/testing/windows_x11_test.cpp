// The client's windows in this process on an X server of the test's own, driven
// through XTest where a person would act: the main window's toolbar, its stack
// of back actions and the arrow; Enter on the session page; closing to the tray
// and quitting with Shift; the tray menu's commands; the notification popup in
// the work area's corner (from _NET_WORKAREA), changed in place, held by the
// pointer and closed by Escape; the tray's rectangle beside a taskbar or in the
// work area.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/client-shell.h"
#include "client/notification.h"
#include "client/pages.h"
#include "commonlib/registry.h"
#include "ctrl/testing/rights-standin.h"
#include "client/system-tray.h"
#include "client/window-main.h"
#include "libui/manager.h"
#include "libhwauth/testing/token-standins.h"
#include "libui/controls.h"
#include "libui/testing/fixture.h"
#include "libui/text.h"
#include "platform/base/testing/machine-root.h"
#include "platform/resource/ui-language.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/x11/x11.h"

namespace {

using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;

constexpr std::uint8_t kReturn = 36, kEscape = 9, kControl = 37;

class ClientX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window layer keeps the display it first met for the process: among
    // other tests, this one runs again in a process of its own.
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error, "1024x768x24")) << error;
    m_x = std::make_unique<CXClient>();
    ASSERT_TRUE(m_x->Ok());
    // A desktop whose panel takes the top 30 and the bottom 40 pixels.
    const std::uint32_t area[] = {0, 30, 1024, 698};
    xcb_change_property(m_x->Conn(), XCB_PROP_MODE_REPLACE, m_x->Root(), m_x->Atom("_NET_WORKAREA"),
                        XCB_ATOM_CARDINAL, 32, 4, area);
    m_x->Sync();
    ASSERT_TRUE(platform::ui::HasDisplay());
    app::init_ui_resources("en");
    m_tray = std::make_unique<app::system_tray>(
        std::filesystem::path(CLIENT_RESOURCES), [this](DWORD message, NOTIFYICONDATAW*) {
          m_shell.push_back(message);
          return TRUE;
        });
    m_about = ui::manager::instance().create_view("view", "about_page", nullptr);
    m_preferences = ui::manager::instance().create_view("view", "preferences_page", nullptr);
    app::window_main::hooks hooks;
    hooks.about_page = [this] { return m_about; };
    hooks.preferences_page = [this] { return m_preferences; };
    hooks.quit = [this] { ++m_quits; };
    hooks.shift_down = [this] { return m_shift; };
    m_main = std::make_unique<app::window_main>(*m_tray, hooks);
    ASSERT_TRUE(m_main->window());
    m_main->show();
    hwnd = m_main->hwnd();
    ASSERT_TRUE(ui_test::pump_until([&] { return shown(hwnd); }));
  }
  void TearDown() override {
    m_main.reset();
    m_tray.reset();
  }
  bool shown(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    const auto surface = platform::ui::testing::WindowImage(h);
    const std::uint32_t win = platform::ui::X11WindowOf(h);
    return win && !surface.pixels.empty() && m_x->Image(win, r.right - r.left, r.bottom - r.top) == surface.pixels;
  }
  bool golden(const std::shared_ptr<ui::window>& w, const std::string& name) {
    w->request_layout({});
    UpdateWindow(w->hwnd());
    if (!ui_test::pump_until([&] { return shown(w->hwnd()); })) return false;
    return platform::ui::testing::WindowMatchesGolden(w->hwnd(), name);
  }
  // A click in the middle of a view, through the X server.
  void click(const std::shared_ptr<ui::view>& v) {
    ASSERT_TRUE(v);
    const ui::rect_t r = v->screen_rect();
    m_x->Click(r.x + r.width / 2, r.y + r.height / 2);
    ui_test::pump();
  }
  std::string header() { return m_main->header()->state(); }
  // Pumps until a framework window has had the key's release (the key press
  // before it has been handled then); the count starts again.
  bool key_up_seen(WPARAM key) {
    int seen = 0;
    ui::manager::instance().set_message_handler(WM_KEYUP, [&](WPARAM w, LPARAM) -> LRESULT {
      seen += w == key;
      return 0;
    });
    const bool ok = ui_test::pump_until([&] { return seen > 0; });
    ui::manager::instance().set_message_handler(WM_KEYUP, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    return ok;
  }
  std::shared_ptr<ui::view> at(const char* path) { return m_main->window()->find(path); }

  // A machine of the test's own: what one test writes (registry values, token
  // modules placed) is not there for the next in the same process.
  ob_test::CMachineRoot m_root{{.prefix = "client-x11"}};
  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_x;
  std::vector<DWORD> m_shell;
  std::unique_ptr<app::system_tray> m_tray;
  std::shared_ptr<ui::view> m_about, m_preferences;
  std::unique_ptr<app::window_main> m_main;
  HWND hwnd = nullptr;
  int m_quits = 0;
  bool m_shift = false;
};

TEST_F(ClientX11, TheToolbarTheBackStackAndTheArrow) {
  EXPECT_EQ(at("/header/toolbar/servers")->state(), "selected");
  EXPECT_FALSE(m_main->overlay()->visible());
  int backs = 0;
  m_main->push_modal([&] { ++backs; });
  EXPECT_EQ(header(), "back-show");
  EXPECT_TRUE(golden(m_main->window(), "main-back-en.png"));

  // About over the body: the arrow hidden whatever the stack holds; the arrow
  // then does nothing.
  click(at("/header/toolbar/about"));
  ASSERT_TRUE(ui_test::pump_until([&] { return m_main->overlay()->visible(); }));
  EXPECT_EQ(header(), "back-hide");
  EXPECT_FALSE(m_main->body()->enabled());
  EXPECT_EQ(m_about->parent(), m_main->overlay());
  EXPECT_EQ(at("/header/toolbar/about")->state(), "selected");
  EXPECT_EQ(at("/header/toolbar/servers")->state(), "default");
  // Preferences replace it: one page on the overlay at a time.
  click(at("/header/toolbar/preferences"));
  ASSERT_TRUE(ui_test::pump_until([&] { return m_preferences->parent() == m_main->overlay(); }));
  EXPECT_EQ(m_main->overlay()->children().size(), 1u);
  EXPECT_FALSE(m_about->parent());
  // Servers: the overlay goes, the body takes input, the arrow is back.
  click(at("/header/toolbar/servers"));
  ASSERT_TRUE(ui_test::pump_until([&] { return !m_main->overlay()->visible(); }));
  EXPECT_TRUE(m_main->body()->enabled());
  EXPECT_EQ(header(), "back-show");
  // The arrow runs the newest action once and pops it.
  click(m_main->header()->child("arrow", true));
  ASSERT_TRUE(ui_test::pump_until([&] { return backs == 1; }));
  EXPECT_EQ(m_main->back_actions(), 0u);
  EXPECT_EQ(header(), "back-hide");
  click(m_main->header()->child("arrow", true));
  EXPECT_EQ(backs, 1);
  // A pop on an empty stack only hides the arrow.
  m_main->pop_modal();
  EXPECT_EQ(header(), "back-hide");
}

TEST_F(ClientX11, EnterClicksTheSessionPagesButtonOnlyWhenItMay) {
  auto page = ui::manager::instance().create("session");
  ASSERT_TRUE(page);
  int clicks = 0;
  page->find("/toolbar/connect")->set_mouse_handler([&](ui::mouse::event_t& e) {
    if (e.type == ui::mouse::event_t::click && (e.buttons & ui::mouse::event_t::left)) ++clicks;
    return true;
  });
  m_main->show_page(page);
  ASSERT_TRUE(ui_test::pump_until([&] { return m_x->HasFocus(platform::ui::X11WindowOf(hwnd)); }));
  click(page->find("/parameters/user/value"));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> held;
    bool overlay;
    int clicks;
  };
  const std::vector<Case> cases = {
      {"Enter", {}, false, 1},
      {"Ctrl+Enter", {kControl}, false, 0},
      {"Enter with a page over the body", {}, true, 0},
  };
  for (const auto& c : cases) {
    clicks = 0;
    if (c.overlay) m_main->show_modal(m_about);
    // A held key is let go only once the Return it goes with was handled.
    for (auto k : c.held) m_x->Key(k, true);
    if (!c.held.empty()) {
      ASSERT_TRUE(ui_test::pump_until([] { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }));
    }
    m_x->Tap(kReturn);
    ASSERT_TRUE(key_up_seen(VK_RETURN)) << c.name;
    for (auto k : c.held) m_x->Key(k, false);
    if (!c.held.empty()) {
      ASSERT_TRUE(ui_test::pump_until([] { return (GetKeyState(VK_CONTROL) & 0x8000) == 0; }));
    }
    EXPECT_EQ(clicks, c.clicks) << c.name;
    if (c.overlay) m_main->close_modal(m_about);
  }
}

TEST_F(ClientX11, CloseHidesToTheTrayShiftCloseQuitsAndTheMenusCommands) {
  // The icon was added with the window.
  ASSERT_FALSE(m_shell.empty());
  EXPECT_EQ(m_shell.front(), DWORD{NIM_ADD});
  EXPECT_EQ(m_tray->icon().data().uID, app::kTrayIconId);
  EXPECT_EQ(m_tray->icon().data().hWnd, hwnd);

  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  ui_test::pump();
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_FALSE(IsWindowEnabled(hwnd));
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(m_quits, 0);
  // The menu's "Open" (its first item, what a double click does) brings it back.
  SendMessageW(hwnd, app::kTrayCallbackMessage, app::kTrayIconId, WM_LBUTTONDBLCLK);
  ASSERT_TRUE(ui_test::pump_until([&] { return IsWindowVisible(hwnd) && IsWindowEnabled(hwnd); }));
  // Shift+close and the menu's "Exit" end the program.
  m_shift = true;
  SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(m_quits, 1);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  m_shift = false;
  SendMessageW(hwnd, WM_COMMAND, app::kCommandExit, 0);
  EXPECT_EQ(m_quits, 2);
  // Commands it does not know change nothing.
  for (WPARAM other : {WPARAM{5006}, WPARAM{1}, WPARAM{0xFFFF0000u}}) SendMessageW(hwnd, WM_COMMAND, other, 0);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(m_quits, 2);
}

TEST_F(ClientX11, TheTrayMenuComesInTheWindowsLanguage) {
  struct Case {
    const char* language;
    const wchar_t* open;
    const wchar_t* exit;
  };
  const Case cases[] = {{"en", L"&Open", L"E&xit"}, {"ru", L"&Открыть", L"&Выход"}, {"en", L"&Open", L"E&xit"}};
  for (const auto& c : cases) {
    // The process's language, as a run chooses it once.
    platform::resource::SetUiLanguage(std::string(c.language) == "en" ? platform::resource::kLangEnglish
                                                                      : platform::resource::kLangRussian);
    ui::manager::instance().set_language(c.language);
    HMENU menu = m_tray->load_menu();
    ASSERT_NE(menu, nullptr) << c.language;
    HMENU popup = GetSubMenu(menu, 0);
    ASSERT_NE(popup, nullptr) << c.language;
    ASSERT_EQ(GetMenuItemCount(popup), 3) << c.language;
    wchar_t text[64]{};
    GetMenuStringW(popup, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, c.open) << c.language;
    EXPECT_EQ(GetMenuItemID(popup, 0), app::kCommandOpen);
    GetMenuStringW(popup, 2, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, c.exit) << c.language;
    EXPECT_EQ(GetMenuItemID(popup, 2), app::kCommandExit);
    DestroyMenu(menu);
  }
}

TEST_F(ClientX11, ThePopupInTheWorkAreasCornerChangedInPlaceHeldAndClosed) {
  app::notification popup;
  popup.show(app::blocked_details(L"PID: %s\nProcess: %s\nAddress: %s:%s", 4242, L"[Process terminated]",
                                  L"10.0.0.7", 443),
             L"Connection is blocked", 2);
  auto w = popup.popup();
  ASSERT_TRUE(w);
  EXPECT_TRUE(golden(w, "popup-blocked-en.png"));
  RECT r{};
  GetWindowRect(w->hwnd(), &r);
  // 10 pixels in from the work area's bottom right corner.
  EXPECT_EQ(r.right, 1024 - 10);
  EXPECT_EQ(r.bottom, 728 - 10);
  const HWND first = w->hwnd();

  popup.show(L"The server goes down for maintenance at 18:00.", L"Server message", 0);
  ASSERT_EQ(popup.popup(), w);
  EXPECT_EQ(w->hwnd(), first);
  
  EXPECT_TRUE(golden(w, "popup-message-en.png"));
  GetWindowRect(w->hwnd(), &r);
  EXPECT_EQ(r.right, 1024 - 10);
  EXPECT_EQ(r.bottom, 728 - 10);

  // The pointer over it holds it; leaving gives it its time again.
  m_x->MoveTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  ASSERT_TRUE(ui_test::pump_until([&] { return popup.countdown().left() == -1; }));
  m_x->MoveTo(5, 5);
  ASSERT_TRUE(ui_test::pump_until([&] { return popup.countdown().left() > 0; }));
  // Escape with Ctrl held leaves it; Escape alone closes it. (A notification
  // never takes the keyboard from the desktop: the keys go to its window.)
  const auto escape = [&] {
    PostMessageW(w->hwnd(), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
    PostMessageW(w->hwnd(), WM_CHAR, 0x1B, 0x00010001);
    PostMessageW(w->hwnd(), WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0010001u));
    return key_up_seen(VK_ESCAPE);
  };
  m_x->Key(kControl, true);
  ASSERT_TRUE(ui_test::pump_until([] { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }));
  ASSERT_TRUE(escape());
  m_x->Key(kControl, false);
  ASSERT_TRUE(ui_test::pump_until([] { return (GetKeyState(VK_CONTROL) & 0x8000) == 0; }));
  EXPECT_TRUE(popup.popup());
  ASSERT_TRUE(escape());
  EXPECT_TRUE(ui_test::pump_until([&] { return !popup.popup(); }));
  // Closed and let go: the window goes with the last reference.
  w.reset();
  EXPECT_FALSE(IsWindow(first));
}

TEST_F(ClientX11, PreferencesWriteTheRunValueAndTheAutostartEntryAndRemoveBoth) {
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("client-config-" + std::to_string(getpid()));
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const std::filesystem::path entry = config / "autostart" / "kelvo-client.desktop";
  app::preferences prefs;
  ASSERT_TRUE(prefs.view());
  EXPECT_FALSE(prefs.auto_start());
  EXPECT_FALSE(prefs.hide_on_connect());
  m_main->show_modal(prefs.view());
  const auto run = [] {
    std::wstring value = L"<none>";
    CRegistryKey(app::kRunKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE, true).GetValue(std::wstring(app::kRunValue), value);
    return value;
  };
  const auto hide = [] {
    DWORD value = 7;
    CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_CURRENT_USER, KEY_QUERY_VALUE, true)
        .GetValue(std::wstring(app::kHideOnConnectValue), value);
    return value;
  };
  const std::wstring quoted = L"\"" + app::program_path().wstring() + L"\"";

  click(prefs.view()->find("/parameters/auto_start"));
  ASSERT_TRUE(ui_test::pump_until([&] { return run() == quoted; }));
  ASSERT_TRUE(std::filesystem::exists(entry));
  {
    std::ifstream in(entry);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("\nExec=\"" + app::program_path().string() + "\"\n"), std::string::npos) << text;
  }
  click(prefs.view()->find("/parameters/hide_on_connect"));
  ASSERT_TRUE(ui_test::pump_until([&] { return hide() == 1; }));
  EXPECT_TRUE(prefs.hide_on_connect());
  EXPECT_TRUE(golden(m_main->window(), "preferences-en.png"));

  // Both off again: the value and the entry go, the flag is 0.
  click(prefs.view()->find("/parameters/auto_start"));
  ASSERT_TRUE(ui_test::pump_until([&] { return run() == L"<none>"; }));
  EXPECT_FALSE(std::filesystem::exists(entry));
  click(prefs.view()->find("/parameters/hide_on_connect"));
  ASSERT_TRUE(ui_test::pump_until([&] { return hide() == 0; }));
  // A right click changes nothing.
  const auto box = prefs.view()->find("/parameters/auto_start")->screen_rect();
  m_x->Click(box.x + box.width / 2, box.y + box.height / 2, 3);
  ui_test::pump();
  EXPECT_EQ(run(), L"<none>");
  m_main->close_modal(prefs.view());
  std::filesystem::remove_all(config);
}

TEST_F(ClientX11, AboutShowsTheVersionAndOpensOnlyAWebAddress) {
  std::vector<std::string> opened;
  app::about page([&](const std::string& address) { opened.push_back(address); });
  ASSERT_TRUE(page.view());
  const auto version = std::dynamic_pointer_cast<ui::text>(page.view()->find("/parameters/version"));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->string(), "Version 1.0.0.0");
  m_main->show_modal(page.view());
  EXPECT_TRUE(golden(m_main->window(), "about-en.png"));
  click(page.view()->find("/parameters/web"));
  ASSERT_TRUE(ui_test::pump_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.orbeline.example/kelvo"});
  // Another text in its place is not handed to the desktop.
  std::dynamic_pointer_cast<ui::text>(page.view()->find("/parameters/web"))->set_string("file:///etc/passwd");
  click(page.view()->find("/parameters/web"));
  EXPECT_EQ(opened.size(), 1u);
  m_main->close_modal(page.view());
}

// The client's windows on an X server of the test's own (1024x768, the pinned
// test font), with a client of that server to act as a person would.
class ClientUiX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window layer keeps the display it first met for the process: among
    // other tests, this one runs again in a process of its own.
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    std::string error;
    ASSERT_TRUE(m_xvfb.Start(&error, "1024x768x24")) << error;
    ASSERT_TRUE(platform::ui::HasDisplay());
    m_x = std::make_unique<CXClient>();
  }
  // The main window on the servers page, once it shows and has the focus.
  std::shared_ptr<ui::window> ShowServers(app::client_ui& ui) {
    ui.servers().update_list();
    ui.main_window().show_page(ui.servers().view());
    ui.main_window().show();
    const auto window = ui.main_window().window();
    if (!ui_test::pump_until([&] { return IsWindowVisible(window->hwnd()); }) ||
        !ui_test::pump_until([&] { return m_x->HasFocus(platform::ui::X11WindowOf(window->hwnd())); }))
      return nullptr;
    return window;
  }
  // The hooks of a client with the servers registered, "kelvo.example" under
  // key "1", that asks nobody and adds or removes nothing.
  static app::client_ui::hooks OneServer(const std::vector<app::registered_server>& registered) {
    return {[&registered] { return registered; },
            [](const std::string& name) { return name == "kelvo.example" ? std::string("1") : std::string(); }, [] {},
            [](const std::wstring&, const std::wstring&) { return false; }, std::nullopt};
  }
  // The main window on the page of the session of key "1", once it shows.
  static std::shared_ptr<ctrl::session> ShowSession(app::client_ui& ui) {
    ui.servers().update_list();
    ui.main_window().show();
    const auto session = ui.find("1");
    if (!session) return nullptr;
    const auto window = ui.main_window().window();
    ui.main_window().show_page(app::framework_view(session->session_view()));
    if (!ui_test::pump_until([&] { return IsWindowVisible(window->hwnd()); })) return nullptr;
    return session;
  }
  // The session page of key "1" with dave's log-in named on it and one
  // security level, "open", as a log-in reports them.
  static std::shared_ptr<ctrl::session> ShowDavesPage(app::client_ui& ui) {
    const auto session = ShowSession(ui);
    if (!session || !session->set_user("dave@KELVO.TEST")) return nullptr;
    const ctrl::SLevelRecord one[] = {{1000, "open"}};
    session->OnLevels(1000, 1000, 1, one);
    return session;
  }
  // A click in the middle of a view through the X server, once the messages
  // queued before it are handled.
  void click(const std::shared_ptr<ui::view>& v) {
    ASSERT_TRUE(v);
    ui_test::pump();
    const ui::rect_t r = v->screen_rect();
    m_x->Click(r.x + r.width / 2, r.y + r.height / 2);
  }

  // A machine of the test's own: what one test writes (registry values, token
  // modules placed) is not there for the next in the same process.
  ob_test::CMachineRoot m_root{{.prefix = "client-x11"}};
  CXvfb m_xvfb;
  std::unique_ptr<CXClient> m_x;
};

// The session page's login mode row: the list offers a user name and a
// password, and the current session's user only on a computer in a domain (the
// tokens come after both places either way); a choice switches the session's
// mode and the row names it.
TEST_F(ClientUiX11, TheLoginModeListOffersTheModesAndAChoiceSetsIt) {
  CXClient& x = *m_x;
  app::init_ui_resources("en");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  const wchar_t* tcpip = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\";
  struct SRow {
    const wchar_t* domain;
    bool offersCurrentUser;
  };
  for (const SRow& want : {SRow{L"", false}, SRow{L"corp.example", true}}) {
    SCOPED_TRACE(want.offersCurrentUser);
    CRegistryKey(tcpip, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"Domain"), std::wstring(want.domain));
    app::client_ui ui(OneServer(registered));
    const auto session = ShowSession(ui);
    ASSERT_TRUE(session);
    const auto window = ui.main_window().window();
    const auto combo = std::dynamic_pointer_cast<ui::ob_combo>(window->find("/body/session/parameters/login_mode/value"));
    ASSERT_TRUE(combo && combo->table_view());
    ASSERT_TRUE(ui_test::pump_until([&] { return combo->string() == "User name and password"; })) << combo->string();
    combo->open_drop_down();
    ASSERT_TRUE(ui_test::pump_until([&] { return combo->is_open(); }));
    ui_test::pump();
    const auto& items = combo->table_view()->children();
    ASSERT_EQ(items.size(), 2u);
    const auto first = std::dynamic_pointer_cast<ui::text>(items.front());
    const auto second = std::dynamic_pointer_cast<ui::text>(items.back());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name(), "0");
    EXPECT_EQ(first->string(), "User name and password");
    EXPECT_TRUE(first->visible());
    EXPECT_EQ(second->visible(), want.offersCurrentUser);
    if (!want.offersCurrentUser) {
      combo->close_drop_down();
      continue;
    }
    EXPECT_EQ(second->name(), "1");
    EXPECT_EQ(second->string(), "Current Windows user");
    // Chosen by a click, the current user is the session's mode; the user name
    // and password are chosen back the same way.
    const auto choose = [&](const std::shared_ptr<ui::view>& item) {
      if (!combo->is_open()) combo->open_drop_down();
      ASSERT_TRUE(ui_test::pump_until([&] { return combo->is_open(); }));
      ui_test::pump();
      const ui::rect_t r = item->screen_rect();
      x.Click(r.x + r.width / 2, r.y + r.height / 2);
      ASSERT_TRUE(ui_test::pump_until([&] { return !combo->is_open(); }));
    };
    choose(second);
    ASSERT_TRUE(ui_test::pump_until([&] { return session->login_mode() == 1; }));
    EXPECT_EQ(combo->string(), "Current Windows user");
    choose(combo->table_view()->children().front());
    ASSERT_TRUE(ui_test::pump_until([&] { return session->login_mode() == 0; }));
    EXPECT_EQ(combo->string(), "User name and password");
  }
  CRegistryKey(tcpip, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"Domain"), std::wstring());
}

// A server's row shows its buttons while the pointer is over it, in place of
// the level, and which buttons by the session's state: connect while
// disconnected, disconnect while connected, none while connecting.
TEST_F(ClientUiX11, TheRowsButtonsShowOnHoverByTheSessionsState) {
  CXClient& x = *m_x;
  app::init_ui_resources("en");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  ui.servers().update_list();
  ui.main_window().show_page(ui.servers().view());
  ui.main_window().show();
  const auto window = ui.main_window().window();
  ASSERT_TRUE(ui_test::pump_until([&] { return IsWindowVisible(window->hwnd()); }));
  const auto row = window->find("/body/servers/list")->child("status", true);
  ASSERT_TRUE(row);
  const auto toolbar = row->child("toolbar", true);
  const auto level = row->child("level", true);
  ASSERT_TRUE(toolbar && level);
  const ui::rect_t r = row->screen_rect();
  const auto hover = [&](bool over) {
    x.MoveTo(r.x + 8, over ? r.y + 8 : r.y + r.height + 40);
    return ui_test::pump_until([&] { return toolbar->visible() == over; });
  };
  struct SRow {
    const char* state;
    bool connect;
    bool disconnect;
    bool shown;  // the toolbar as the state leaves it
  };
  const SRow rows[] = {
      {"disconnected", true, false, false},
      {"connected", false, true, false},
      {"connecting", false, false, false},
      {"disconnected", true, false, false},
  };
  ASSERT_TRUE(hover(false));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const SRow& want = rows[i];
    row->apply_state(want.state);
    ui_test::pump();
    EXPECT_EQ(toolbar->visible(), want.shown);
    EXPECT_TRUE(level->visible());
    ASSERT_TRUE(hover(true));
    EXPECT_FALSE(level->visible());
    EXPECT_EQ(row->child("connect", true)->visible(), want.connect);
    EXPECT_EQ(row->child("disconnect", true)->visible(), want.disconnect);
    EXPECT_TRUE(row->child("delete", true)->visible());
    if (i == 0) {
      ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
      EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), "servers-row-hover-en.png"));
    }
    ASSERT_TRUE(hover(false));
    EXPECT_TRUE(level->visible());
  }
}

// The client's windows whole, with one registered server whose removal a
// stand-in of the elevated run answers: deleting from the session page asks,
// runs the removal off the window thread and drops the session; a failed
// removal keeps it and shows the run's text.
TEST_F(ClientUiX11, DeletingFromTheSessionPageAsksRemovesAndDropsTheSession) {
  CXClient& x = *m_x;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("client-delete-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path program = dir / "client";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                            "if [ -e \"$(dirname \"$0\")/fail\" ]; then printf 'The service cannot be removed\\n' > \"$4\"; "
                            "exit 5; fi\nexit 0\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  app::init_ui_resources("en");
  std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  std::vector<std::wstring> asked, captions;
  bool answer = false;
  app::client_ui ui({[&] { return registered; },
                     [&](const std::string& name) {
                       for (const auto& r : registered)
                         if (r.server == name) return r.key;
                       return std::string();
                     },
                     [] {},
                     [&](const std::wstring& text, const std::wstring& caption) {
                       asked.push_back(text);
                       captions.push_back(caption);
                       return answer;
                     },
                     app::server_action_parts{program, dir / "logs", [] { return true; }, {}, {}}});
  ui.servers().update_list();
  ui.main_window().show_page(ui.servers().view());
  ui.main_window().show();
  const auto session = ui.find("1");
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  ASSERT_TRUE(ui_test::pump_until([&] { return IsWindowVisible(window->hwnd()); }));
  const auto click = [&](const std::shared_ptr<ui::view>& v) {
    ASSERT_TRUE(v);
    const ui::rect_t r = v->screen_rect();
    x.Click(r.x + r.width / 2, r.y + r.height / 2);
  };
  // The server's row: its delete button and the Delete key on the row ask
  // the question of the page's delete button; answered Cancel, nothing runs.
  const auto row = window->find("/body/servers/list")->child("status", true);
  ASSERT_TRUE(row);
  const auto toolbar = row->child("toolbar", true);
  ASSERT_TRUE(toolbar);
  // The row's buttons show while the pointer is over the row, in place of the
  // level; a click on one is made once it shows.
  const auto over_row = [&](const std::shared_ptr<ui::view>& v) {
    const ui::rect_t r = row->screen_rect();
    x.MoveTo(r.x + 8, r.y + 8);
    ASSERT_TRUE(ui_test::pump_until([&] { return toolbar->visible(); }));
    ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
    click(v);
  };
  // The row's state text and its buttons share no pixel, in every state the
  // row takes (the buttons of a connected row included).
  {
    const auto overlaps = [](const ui::rect_t& a, const ui::rect_t& b) {
      return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    };
    for (const char* state : {"disconnected", "connected", "lost_connection", "error"}) {
      row->set_state(state);
      ui_test::pump();
      const auto text = row->child("status", true);
      ASSERT_TRUE(text) << state;
      for (const char* name : {"connect", "disconnect", "delete"}) {
        const auto button = row->child(name, true);
        if (!button || !button->visible()) continue;
        EXPECT_FALSE(overlaps(text->screen_rect(), button->screen_rect())) << state << ": " << name;
      }
    }
    // Back as the session leaves it: the layout's first state, the session's
    // state applied over it.
    row->set_state("default");
    row->apply_state("disconnected");
    ui_test::pump();
  }
  const std::wstring question = L"Are you sure you want to do remove server 'kelvo.example'?";
  over_row(row->child("delete", true));
  ASSERT_TRUE(ui_test::pump_until([&] { return asked.size() == 1; }));
  EXPECT_EQ(asked[0], question);
  EXPECT_EQ(captions[0], L"Confirm");
  EXPECT_EQ(window->find("/body/servers"), ui.servers().view()) << "the row's delete opened a page";
  click(row->child("server", true));  // a click on the row takes the keyboard and opens the page
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/toolbar/delete") != nullptr; }));
  const auto link = window->find("/body/session/toolbar/delete");
  EXPECT_TRUE(link->visible());
  ui.main_window().show_page(ui.servers().view());
  ui.main_window().pop_modal();
  ui_test::pump();
  ui::manager::instance().set_focus(row);
  x.Tap(119);  // Delete
  ASSERT_TRUE(ui_test::pump_until([&] { return asked.size() == 2; }));
  EXPECT_EQ(asked[1], question);
  EXPECT_EQ(captions[1], L"Confirm");
  EXPECT_FALSE(std::filesystem::exists(dir / "args"));
  ASSERT_TRUE(ui.find("1"));

  // The page's delete button: the same question.
  // The row's connect, with nothing to log in with, opens the page.
  over_row(row->child("connect", true));
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/toolbar/delete") != nullptr; }));
  click(link);
  ASSERT_TRUE(ui_test::pump_until([&] { return asked.size() == 3; }));
  EXPECT_EQ(asked[2], question);
  EXPECT_FALSE(std::filesystem::exists(dir / "args"));

  // The removal fails: the session stays and its page shows the run's text.
  answer = true;
  std::ofstream(dir / "fail").flush();
  click(link);
  const auto description = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/description"));
  ASSERT_TRUE(description);
  ASSERT_TRUE(ui_test::pump_until([&] { return description->visible() && !description->string().empty(); }));
  // The text came with the run's end: the page's new layout is painted before it is compared.
  ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
  EXPECT_EQ(description->string(), "The service cannot be removed");
  EXPECT_TRUE(ui.find("1"));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), "session-delete-failed-en.png"));

  // The error stands in for the form until it is closed; then the form is
  // back, and the removal succeeds: the session goes and the list shows what
  // is registered.
  EXPECT_FALSE(window->find("/body/session/parameters")->visible());
  EXPECT_FALSE(window->find("/body/session/toolbar")->visible());
  click(window->find("/body/session/close_error_toolbar/close_error"));
  ASSERT_TRUE(ui_test::pump_until([&] { return !description->visible() && window->find("/body/session/toolbar")->visible(); }));
  EXPECT_TRUE(window->find("/body/session/parameters")->visible());
  std::filesystem::remove(dir / "fail");
  registered.clear();
  click(link);
  ASSERT_TRUE(ui_test::pump_until([&] { return !ui.find("1"); }));
  EXPECT_EQ(window->find("/body/servers"), ui.servers().view());
  EXPECT_EQ(ui.servers().rows(), 0u);
  std::ifstream in(dir / "args");
  std::string first, server;
  std::getline(in, first);
  std::getline(in, server);
  EXPECT_EQ(first, "-d");
  EXPECT_EQ(server, "kelvo.example");
  std::filesystem::remove_all(dir);
}

// "New connection" with the name of a server that is registered already: the
// row says so under the field as it is typed, in the error colour, and the
// page's connect registers nothing; a changed name takes the note away.
TEST_F(ClientUiX11, ANewConnectionToARegisteredServerSaysSoAndRegistersNothing) {
  CXClient& x = *m_x;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("client-twice-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "client") << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
  std::filesystem::permissions(dir / "client", std::filesystem::perms::owner_all);

  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvoserver"}};
  app::client_ui ui({[&] { return registered; },
                     [&](const std::string& name) { return name == "kelvoserver" ? std::string("1") : std::string(); },
                     [] {}, [](const std::wstring&, const std::wstring&) { return false; },
                     app::server_action_parts{dir / "client", dir / "logs", [] { return true; }, {}, {}}});
  const auto window = ShowServers(ui);
  ASSERT_TRUE(window);
  click(ui.servers().view()->child("new_connection", true));
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/parameters/server/value") != nullptr; }));
  const auto field = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/parameters/server/value"));
  const auto hint = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/parameters/server/hint"));
  ASSERT_TRUE(field && hint);
  click(field);
  ui_test::pump();
  for (const char c : std::string("kelvoserver")) x.Tap(CXClient::KeyOf(c));
  ASSERT_TRUE(ui_test::pump_until([&] { return field->string() == "kelvoserver"; }));
  EXPECT_EQ(hint->string_id(), "ERROR_SERVER_ALREADY_ADDED");
  EXPECT_EQ(hint->wtext(), L"Этот сервер уже добавлен");
  EXPECT_EQ(hint->text_color(), ui::manager::instance().color("TEXT_ERROR"));
  ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), "session-new-registered-ru.png"));

  click(window->find("/body/session/toolbar/connect"));
  ui_test::pump();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ui_test::pump();
  EXPECT_FALSE(std::filesystem::exists(dir / "ran")) << "a registered server was registered again";
  EXPECT_FALSE(std::filesystem::exists(dir / "logs"));
  EXPECT_EQ(hint->wtext(), L"Этот сервер уже добавлен");

  // A text set by the program raises the same event as one typed.
  field->set_string("kelvoserve");
  ui_test::pump();
  EXPECT_EQ(hint->string_id(), "");
  EXPECT_TRUE(hint->wtext().empty());
  EXPECT_EQ(hint->text_color(), ui::manager::instance().color("LABEL_DEFAULT"));
  std::filesystem::remove_all(dir);
}

// A new connection's page offers Cancel in place of Delete; Cancel drops the
// new connection and shows the servers again, and the next "New connection"
// starts afresh. A registered server's page offers Delete and no Cancel.
TEST_F(ClientUiX11, ANewConnectionsCancelDropsItAndShowsTheServers) {
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvoserver"}};
  app::client_ui ui({[&] { return registered; },
                     [&](const std::string& name) { return name == "kelvoserver" ? std::string("1") : std::string(); },
                     [] {}, [](const std::wstring&, const std::wstring&) { return false; },
                     app::server_action_parts{"/nonexistent/client", "/nonexistent/logs", [] { return true; }, {}, {}}});
  const auto window = ShowServers(ui);
  ASSERT_TRUE(window);
  const auto shown = [&](const char* path) {
    const auto v = window->find(path);
    return v && v->visible();
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    click(ui.servers().view()->child("new_connection", true));
    ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/toolbar/cancel") != nullptr; }));
    EXPECT_TRUE(shown("/body/session/toolbar/cancel"));
    EXPECT_FALSE(shown("/body/session/toolbar/delete"));
    EXPECT_NE(ui.sessions().find_session(app::kNewConnectionKey), nullptr);
    const auto field = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/parameters/server/value"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->string(), "") << "the new connection kept what was typed before";
    field->set_string("typed.example");
    ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
    if (round == 0) {
      EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), "session-new-cancel-ru.png"));
    }
    click(window->find("/body/session/toolbar/cancel"));
    ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session") == nullptr; }));
    EXPECT_NE(window->find("/body/servers"), nullptr);
    EXPECT_EQ(ui.sessions().find_session(app::kNewConnectionKey), nullptr);
    EXPECT_EQ(ui.main_window().back_actions(), 0u);
  }

  // The registered server's page: Delete, no Cancel.
  const auto row = window->find("/body/servers/list")->child("status", true);
  ASSERT_TRUE(row);
  click(row->child("server", true));
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/toolbar") != nullptr; }));
  EXPECT_TRUE(shown("/body/session/toolbar/delete"));
  EXPECT_FALSE(shown("/body/session/toolbar/cancel"));
}

// The password form (a password that ran out) offers Cancel beside Apply:
// Cancel takes the form's back action off the stack and goes back to the state
// the session came from; the form's buttons go with it.
TEST_F(ClientUiX11, ThePasswordFormsCancelGoesBackToThePreviousState) {
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvoserver"}};
  app::client_ui ui({[&] { return registered; },
                     [&](const std::string& name) { return name == "kelvoserver" ? std::string("1") : std::string(); },
                     [] {}, [](const std::wstring&, const std::wstring&) { return false; },
                     app::server_action_parts{"/nonexistent/client", "/nonexistent/logs", [] { return true; }, {}, {}}});
  const auto window = ShowServers(ui);
  ASSERT_TRUE(window);
  const auto row = window->find("/body/servers/list")->child("status", true);
  ASSERT_TRUE(row);
  click(row->child("server", true));
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/toolbar") != nullptr; }));
  const auto session = ui.find("1");
  ASSERT_TRUE(session);
  const std::size_t before = ui.main_window().back_actions();
  // As a log-in whose password ran out opens the form (the log-in names its
  // user on the page as it starts; the form shows whose password it changes).
  ASSERT_TRUE(session->set_user("dave@KELVO.TEST"));
  const auto user = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/parameters/user_lbl/txt"));
  ASSERT_TRUE(user);
  user->set_string(session->user());
  session->set_state(ctrl::session::change_password_form);
  ui.push_modal([session] { session->set_state(session->previous_state()); });
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/toolbar/pswd_cancel") != nullptr; }));
  const auto label = [&](const char* path) {
    const auto v = std::dynamic_pointer_cast<ui::text>(window->find(path));
    return v ? std::wstring(v->wtext().begin(), v->wtext().end()) : std::wstring(L"<none>");
  };
  EXPECT_EQ(label("/body/session/toolbar/pswd_cancel/label"), L"Отмена");
  EXPECT_EQ(label("/body/session/toolbar/pswd_apply/label"), L"Применить");
  EXPECT_EQ(window->find("/body/session/toolbar/connect"), nullptr);
  ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), "session-password-form-ru.png"));

  click(window->find("/body/session/toolbar/pswd_cancel"));
  ASSERT_TRUE(ui_test::pump_until([&] { return session->state() == ctrl::session::disconnected; }));
  ui_test::pump();
  EXPECT_EQ(ui.main_window().back_actions(), before);
  EXPECT_EQ(window->find("/body/session/toolbar/pswd_cancel"), nullptr);
  EXPECT_EQ(window->find("/body/session/toolbar/pswd_apply"), nullptr);
  EXPECT_NE(window->find("/body/session/toolbar/connect"), nullptr);
}

// The level field's icon tells a level that protects (id 1001 and above, the
// closed lock) from one that does not (below 1001, the open lock).
TEST_F(ClientUiX11, TheLevelIconsOfAProtectingAndAPlainLevelDiffer) {
  app::init_ui_resources("ru");
  const auto page = ui::manager::instance().create("session");
  ASSERT_TRUE(page);
  const auto level = page->find("/parameters/level");
  ASSERT_TRUE(level);
  const auto icon = std::dynamic_pointer_cast<ui::text>(page->find("/parameters/level/value/type-icon"));
  ASSERT_TRUE(icon);
  level->apply_state("not-protected");
  const std::wstring plain(icon->wtext().begin(), icon->wtext().end());
  level->apply_state("protected");
  const std::wstring protecting(icon->wtext().begin(), icon->wtext().end());
  EXPECT_EQ(plain, L"\ue915");
  EXPECT_EQ(protecting, L"\ue90e");
  level->apply_state("not-protected");
  EXPECT_EQ(std::wstring(icon->wtext().begin(), icon->wtext().end()), L"\ue915");
}

// "New connection" with a server that is not registered: the session of the
// typed name asks for the administrator's rights to add it; refused, its page
// shows why, the run never starts and the log-in ends with 1223.
TEST_F(ClientUiX11, ANewServerWithTheElevationRefusedShowsTheErrorAndRegistersNothing) {
  CXClient& x = *m_x;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("client-new-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "client") << "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n";
  std::ofstream(dir / "refuse") << "#!/bin/sh\nexit 126\n";
  for (const char* f : {"client", "refuse"}) std::filesystem::permissions(dir / f, std::filesystem::perms::owner_all);
  setenv("KELVO_ELEVATION_HELPER", (dir / "refuse").c_str(), 1);

  app::init_ui_resources("en");
  app::client_ui ui({[] { return std::vector<app::registered_server>{}; }, [](const std::string&) { return std::string(); },
                     [] {}, [](const std::wstring&, const std::wstring&) { return false; },
                     app::server_action_parts{dir / "client", dir / "logs", [] { return false; }, {}, {}}});
  const auto window = ShowServers(ui);
  ASSERT_TRUE(window);
  click(ui.servers().view()->child("new_connection", true));
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/parameters/server/value") != nullptr; }));
  // The server, the user, the realm and the password, as a person types them.
  for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
           {"/body/session/parameters/server/value", "newserver"},
           {"/body/session/parameters/user/value", "dave"},
           {"/body/session/parameters/realm/value", "realm"},
           {"/body/session/parameters/password/value", "secret"}}) {
    click(window->find(path));
    ui_test::pump();
    for (const char c : text) x.Tap(CXClient::KeyOf(c));
    const auto field = std::dynamic_pointer_cast<ui::text>(window->find(path));
    ASSERT_TRUE(ui_test::pump_until([&] { return field->string() == text; })) << path;
  }
  click(window->find("/body/session/toolbar/connect"));


  ASSERT_TRUE(ui_test::pump_until([&] {
    const auto d = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/description"));
    return d && d->visible() && !d->string().empty();
  }));
  const auto description = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/description"));
  EXPECT_EQ(description->string(), "The administrator's rights were refused");
  const auto session = ui.find("new_connection");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->server(), "newserver");
  EXPECT_EQ(session->error_code(), 1223);
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  // The error comes while the session still winds down from its attempt: the
  // picture is taken once the waiter has gone and the session is idle again.
  ASSERT_TRUE(ui_test::pump_until([&] {
    const auto waiter = window->find("/body/session/waiter");
    return waiter && !waiter->visible() && session->state() == ctrl::session::disconnected;
  }));
  ui_test::pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), "session-elevation-refused-en.png"));
  unsetenv("KELVO_ELEVATION_HELPER");
  std::filesystem::remove_all(dir);
}

// A PKCS#11 token put in (the fake module behind the JaCarta name) shows in the
// session page's login mode list after the user name and password and the
// current user; chosen, the session logs in with its principal; the module's
// removal takes it out of the list again.
TEST_F(ClientUiX11, ATokenAppearsInTheLoginModeListAndGoesWithItsRemoval) {
  CXClient& x = *m_x;
  ASSERT_TRUE(ob_test::CFakeCryptoki::Place(ob_test::SystemFolder().parent_path() / "jacarta"));
  app::init_ui_resources("en");
  std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui({[&] { return registered; }, [](const std::string&) { return std::string("1"); }, [] {},
                     [](const std::wstring&, const std::wstring&) { return false; }, std::nullopt});
  EXPECT_TRUE(ui.principals_holder().has_pkcs11());
  const auto session = ShowSession(ui);
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  const auto combo = std::dynamic_pointer_cast<ui::ob_combo>(window->find("/body/session/parameters/login_mode/value"));
  ASSERT_TRUE(combo && combo->table_view());
  EXPECT_EQ(combo->table_view()->item_count(), 2u);

  ob_test::CFakeCryptoki::Insert(4, "Card", "0000ABCD");
  ASSERT_TRUE(ui_test::pump_until([&] { return combo->table_view()->item_count() == 3; }));
  combo->open_drop_down();
  ASSERT_TRUE(ui_test::pump_until([&] { return combo->is_open(); }));
  ASSERT_EQ(combo->table_view()->children().size(), 3u);
  const auto row = combo->table_view()->children().back();
  const auto label = std::dynamic_pointer_cast<ui::text>(row);
  ASSERT_TRUE(label);
  EXPECT_EQ(label->string().rfind("Card 0000-ABCD", 0), 0u) << label->string();
  ui_test::pump();
  const ui::rect_t r = row->screen_rect();
  x.Click(r.x + r.width / 2, r.y + r.height / 2);
  ASSERT_TRUE(ui_test::pump_until([&] { return session->login_mode() == 2; }));
  ASSERT_TRUE(ui_test::pump_until([&] { return !combo->is_open(); }));
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), "session-token-en.png"));

  ob_test::CFakeCryptoki::Remove(4);
  ASSERT_TRUE(ui_test::pump_until([&] { return combo->table_view()->item_count() == 2; }));
}

// The session page's rows by login mode, with the realms of the server's
// instance: the user and password mode types the user and chooses the realm
// from the instance's list (typed when it has none); the current user's mode
// shows its user read-only, the realm as a label and no password; a token's
// mode the same with the PIN and no "connect automatically". Connect logs in
// to the realm chosen.
TEST_F(ClientUiX11, EachLoginModeShowsItsRowsAndTheRealmIsChosenFromTheInstancesList) {
  CXClient& x = *m_x;
  ASSERT_TRUE(ob_test::CFakeCryptoki::Place(ob_test::SystemFolder().parent_path() / "jacarta"));
  const wchar_t* tcpip = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\";
  const wchar_t* instances = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";
  CRegistryKey(tcpip, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"Domain"), std::wstring(L"corp.example"));
  {
    CRegistryKey instance((std::wstring(instances) + L"1").c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    instance.SetValue(std::string("AuthsvcInfoServer"), std::string("kelvo.example"));
    instance.SetValue(std::string("KelvoRealm"), std::string("KELVO.TEST"));
    instance.SetValue(std::string("Realms"), std::vector<std::string>{"KELVO.TEST", "BRANCH.TEST"});
  }
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  const auto session = ShowSession(ui);
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  ASSERT_TRUE(ui_test::pump_until([&] { return x.HasFocus(platform::ui::X11WindowOf(window->hwnd())); }));
  ob_test::CFakeCryptoki::Insert(4, "Card", "0000ABCD");
  const auto at = [&](const char* path) { return window->find(std::string("/body/session/parameters") + path); };
  const auto mode = std::dynamic_pointer_cast<ui::ob_combo>(at("/login_mode/value"));
  const auto user = std::dynamic_pointer_cast<ui::text>(at("/user/value"));
  const auto realm = std::dynamic_pointer_cast<ui::ob_combo>(at("/realm/value"));
  const auto password = std::dynamic_pointer_cast<ui::ob_password>(at("/password/value"));
  const auto autoLogin = at("/auto_login");
  ASSERT_TRUE(mode && user && realm && password && autoLogin && realm->table_view());
  const auto down = realm->find("/toolbar/down");
  ASSERT_TRUE(down);
  ASSERT_TRUE(ui_test::pump_until([&] { return mode->table_view()->item_count() == 3; }));
  const auto click = [&](const std::shared_ptr<ui::view>& v) {
    ASSERT_TRUE(v);
    ui_test::pump();
    const ui::rect_t r = v->screen_rect();
    x.Click(r.x + r.width / 2, r.y + r.height / 2);
    ui_test::pump();
  };
  const auto shot = [&](const char* name) {
    ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), name)) << name;
  };

  // The realm of the server's instance is shown, and the list holds its realms;
  // with a list the realm is chosen, not typed.
  ASSERT_TRUE(ui_test::pump_until([&] { return realm->string() == "KELVO.TEST"; })) << realm->string();
  EXPECT_EQ(realm->state(), "read-only");
  EXPECT_FALSE(realm->editable());
  EXPECT_TRUE(down->visible());
  click(realm);
  ASSERT_TRUE(ui_test::pump_until([&] { return realm->is_open(); }));
  ui_test::pump();
  {
    const auto& items = realm->table_view()->children();
    ASSERT_EQ(items.size(), 2u);
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(std::dynamic_pointer_cast<ui::text>(item)->string());
    EXPECT_EQ(texts, (std::vector<std::string>{"KELVO.TEST", "BRANCH.TEST"}));
    click(items.back());
  }
  ASSERT_TRUE(ui_test::pump_until([&] { return !realm->is_open(); }));
  EXPECT_EQ(realm->string(), "BRANCH.TEST");
  EXPECT_EQ(realm->state(), "read-only");
  user->set_string("dave");
  shot("session-realm-chosen-ru.png");

  // Each mode chosen from the login mode list, by a click; its rows.
  struct SRow {
    std::size_t item;          // in the login mode list
    std::int32_t mode;
    const char* userState;     // of the user field
    const char* userText;
    const char* realmState;    // of the realm field
    bool down;                 // the realm list's button
    bool password;             // the row shown
    const char* prefix;        // the password field's looks
    const wchar_t* needed;     // its text while empty
    bool autoLogin;
    const char* golden;
  };
  const SRow rows[] = {
      // Here the current user is a plain login name: no user, shown as none.
      {1, 1, "read-only", "", "label", false, false, "password", L"Введите пароль", true, "session-current-user-ru.png"},
      {2, 2, "read-only", "", "label", false, true, "pin", L"Введите PIN-код", false, "session-token-ru.png"},
      {0, 0, "default", "", "read-only", true, true, "password", L"Введите пароль", true, "session-user-password-ru.png"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const SRow& want = rows[i];
    click(mode->find("/toolbar/down"));
    ASSERT_TRUE(ui_test::pump_until([&] { return mode->is_open(); }));
    ui_test::pump();
    ASSERT_LT(want.item, mode->table_view()->children().size());
    click(*std::next(mode->table_view()->children().begin(), static_cast<std::ptrdiff_t>(want.item)));
    ASSERT_TRUE(ui_test::pump_until([&] { return session->login_mode() == want.mode && !mode->is_open(); }));
    ui_test::pump();
    EXPECT_TRUE(at("/user")->visible());
    EXPECT_EQ(user->state(), want.userState);
    EXPECT_EQ(user->editable(), std::string(want.userState) == "default");
    EXPECT_EQ(user->string(), want.userText);
    EXPECT_TRUE(at("/realm")->visible());
    EXPECT_EQ(realm->state(), want.realmState);
    EXPECT_FALSE(realm->editable());
    EXPECT_EQ(down->visible(), want.down);
    EXPECT_EQ(at("/password")->visible(), want.password);
    EXPECT_EQ(password->secret_prefix(), want.prefix);
    if (want.password) { EXPECT_EQ(password->hint_text(), want.needed); }
    EXPECT_EQ(autoLogin->visible(), want.autoLogin);
    shot(want.golden);
  }

  // Back in the user and password mode, the realm chosen is the one logged
  // in to.
  click(user);
  for (const char c : std::string("dave")) x.Tap(CXClient::KeyOf(c));
  ASSERT_TRUE(ui_test::pump_until([&] { return user->string() == "dave"; }));
  click(realm);
  ASSERT_TRUE(ui_test::pump_until([&] { return realm->is_open(); }));
  ui_test::pump();
  ASSERT_EQ(realm->table_view()->children().size(), 2u);
  click(realm->table_view()->children().back());
  ASSERT_TRUE(ui_test::pump_until([&] { return !realm->is_open() && realm->string() == "BRANCH.TEST"; }));
  click(password);
  for (const char c : std::string("secret")) x.Tap(CXClient::KeyOf(c));
  ASSERT_TRUE(ui_test::pump_until([&] { return password->secret().size() == 6; }));
  click(window->find("/body/session/toolbar/connect"));
  EXPECT_TRUE(ui_test::pump_until([&] { return session->user() == "dave@BRANCH.TEST"; })) << session->user();
  // The attempt (no service answers here) ends before the session goes; the
  // form is back with "connect automatically".
  ASSERT_TRUE(ui_test::pump_until([&] { return session->state() == ctrl::session::disconnected; }));
  EXPECT_TRUE(ui_test::pump_until([&] { return autoLogin->visible(); }));

  ob_test::CFakeCryptoki::Remove(4);
  CRegistryKey(instances, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false).DeleteKey(std::wstring(L"1"));
  CRegistryKey(tcpip, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"Domain"), std::wstring());
}

// A key that types into the user field discards the password the session
// holds and the one typed: it was given for another user; Tab keeps both. A
// password typed takes the user field's mark of a failed log-in away.
TEST_F(ClientUiX11, TypingInTheUserFieldDiscardsThePassword) {
  CXClient& x = *m_x;
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  const auto session = ShowSession(ui);
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  ASSERT_TRUE(ui_test::pump_until([&] { return x.HasFocus(platform::ui::X11WindowOf(window->hwnd())); }));
  const auto user = std::dynamic_pointer_cast<ui::text>(window->find("/body/session/parameters/user/value"));
  const auto password = std::dynamic_pointer_cast<ui::ob_password>(window->find("/body/session/parameters/password/value"));
  ASSERT_TRUE(user && password);
  const auto click = [&](const std::shared_ptr<ui::view>& v) {
    ui_test::pump();
    const ui::rect_t r = v->screen_rect();
    x.Click(r.x + r.width / 2, r.y + r.height / 2);
    ui_test::pump();
  };
  const auto held = [&] {
    const auto principal = session->principal();
    const auto plain = principal ? principal->Credentials()->DecipherTokenPassword() : nullptr;
    return plain && !plain->empty();
  };
  constexpr std::uint8_t kTab = 23;
  struct SRow {
    std::uint8_t key;
    bool kept;
  };
  const SRow rows[] = {{kTab, true}, {CXClient::KeyOf('x'), false}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    std::string stored = "stored-1";
    ASSERT_TRUE(session->set_password(stored));
    password->set_string("");
    click(password);
    ASSERT_TRUE(ui_test::pump_until([&] { return ui::manager::instance().focused() == password; }));
    for (const char c : std::string("typed")) x.Tap(CXClient::KeyOf(c));
    ASSERT_TRUE(ui_test::pump_until([&] { return password->secret() == "typed"; })) << password->secret();
    click(user);
    ASSERT_TRUE(ui_test::pump_until([&] { return ui::manager::instance().focused() == user; }));
    x.Tap(rows[i].key);
    ui_test::pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ui_test::pump();
    EXPECT_EQ(held(), rows[i].kept);
    EXPECT_EQ(password->secret().empty(), !rows[i].kept) << password->secret();
  }

  // The other way round: a password typed anew takes a failed log-in's mark
  // off the user field; a password emptied by the program leaves it.
  user->set_state("error");
  password->set_string("");
  ui_test::pump();
  EXPECT_EQ(user->state(), "error");
  click(password);
  ASSERT_TRUE(ui_test::pump_until([&] { return ui::manager::instance().focused() == password; }));
  EXPECT_EQ(user->state(), "error");
  x.Tap(CXClient::KeyOf('p'));
  EXPECT_TRUE(ui_test::pump_until([&] { return user->state() == "default"; })) << user->state();
}

// The page's password change is offered only to a user of the server's own
// realm, connected with a user name and password; it opens the form, whose
// Cancel goes back to the connected page.
TEST_F(ClientUiX11, ThePasswordChangeIsOfferedToAUserOfTheServersRealmAndOpensTheForm) {
  CXClient& x = *m_x;
  const wchar_t* tcpip = L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\";
  const wchar_t* instances = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";
  CRegistryKey(tcpip, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"Domain"), std::wstring(L"corp.example"));
  CRegistryKey((std::wstring(instances) + L"1").c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::string("KelvoRealm"), std::string("KELVO.TEST"));
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  const auto session = ShowSession(ui);
  ASSERT_TRUE(session);
  ASSERT_EQ(session->server_realm(), "KELVO.TEST");
  const auto window = ui.main_window().window();
  ASSERT_TRUE(ui_test::pump_until([&] { return x.HasFocus(platform::ui::X11WindowOf(window->hwnd())); }));
  const auto button = window->find("/body/session/parameters/change_password");
  ASSERT_TRUE(button);
  const auto settled = [&] {
    ui_test::pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui_test::pump();
  };
  struct SRow {
    std::int32_t mode;
    const char* user;
    std::int32_t state;
    bool shown;
  };
  const SRow rows[] = {
      {0, "dave@KELVO.TEST", ctrl::session::connected, true},
      {0, "dave@kelvo.test", ctrl::session::connected, true},  // realms compared without regard to case
      {0, "dave@OTHER.TEST", ctrl::session::connected, false},
      {0, "dave@KELVO.TEST", ctrl::session::lost_connection, false},
      {0, "dave@KELVO.TEST", ctrl::session::disconnected, false},
      {1, "dave@KELVO.TEST", ctrl::session::connected, false},
      {0, "dave@KELVO.TEST", ctrl::session::connected, true},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    session->set_state(ctrl::session::disconnected);
    settled();
    session->set_login_mode(rows[i].mode, "");
    ASSERT_EQ(session->login_mode(), rows[i].mode);
    ASSERT_TRUE(session->set_user(rows[i].user));
    session->set_state(rows[i].state);
    settled();
    EXPECT_EQ(button->visible(), rows[i].shown);
  }
  ASSERT_TRUE(button->visible());
  ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); });
  const ui::rect_t r = button->screen_rect();
  x.Click(r.x + r.width / 2, r.y + r.height / 2);
  ASSERT_TRUE(ui_test::pump_until([&] { return session->state() == ctrl::session::change_password_form; }));
  ASSERT_TRUE(ui_test::pump_until([&] { return window->find("/body/session/toolbar/pswd_cancel") != nullptr; }));
  EXPECT_FALSE(button->visible());
  settled();
  const auto cancel = window->find("/body/session/toolbar/pswd_cancel");
  const ui::rect_t c = cancel->screen_rect();
  x.Click(c.x + c.width / 2, c.y + c.height / 2);
  ASSERT_TRUE(ui_test::pump_until([&] { return session->state() == ctrl::session::connected; }));
  settled();
  EXPECT_TRUE(button->visible());

  session->set_state(ctrl::session::disconnected);
  settled();
  CRegistryKey(instances, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false).DeleteKey(std::wstring(L"1"));
  CRegistryKey(tcpip, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true).SetValue(std::wstring(L"Domain"), std::wstring());
}

// The level is chosen from a list when the server offers a choice; a single
// level, or the level of a lost connection, is a label with its icon.
TEST_F(ClientUiX11, TheLevelIsAListOnlyWhenThereIsAChoice) {
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  const auto session = ShowSession(ui);
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  const ctrl::SLevelRecord one[] = {{1000, "open"}};
  const ctrl::SLevelRecord two[] = {{1000, "open"}, {1001, "secret"}};
  struct SRow {
    const ctrl::SLevelRecord* levels;
    std::uint32_t count;
    std::int32_t state;
    const char* looks;
    bool down;
  };
  const SRow rows[] = {
      {two, 2, ctrl::session::connected, "read-only", true},
      {one, 1, ctrl::session::connected, "label-iconic", false},
      {two, 2, ctrl::session::lost_connection, "label-iconic", false},
      {two, 2, ctrl::session::connected, "read-only", true},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    session->set_state(ctrl::session::connected);
    session->OnLevels(rows[i].levels[0].id, rows[i].levels[0].id, rows[i].count, rows[i].levels);
    session->set_state(rows[i].state);
    ui_test::pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui_test::pump();
    const auto value = std::dynamic_pointer_cast<ui::ob_combo>(window->find("/body/session/parameters/level/value"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->state(), rows[i].looks);
    EXPECT_EQ(value->find("/toolbar/down")->visible(), rows[i].down);
    EXPECT_EQ(value->table_view()->item_count(), rows[i].count);
    EXPECT_EQ(value->string(), "open");
  }
  session->set_state(ctrl::session::disconnected);
  ui_test::pump();
}

// Each state of a registered server's page shows its own rows and buttons, and
// no other: the log-in form, the connected session's user, level and password
// change, no row at all for a lost connection, only the busy indicator while
// an operation runs, the password form's fields with the user they are for.
// (The server row is the title's on a registered
// server's page, and its delete stays in every state; the console buttons
// follow the rights, tested on their own.)
TEST_F(ClientUiX11, EachStateOfThePageShowsItsRowsAndNoOthers) {
  const wchar_t* instances = L"SOFTWARE\\Orbeline\\Kelvo\\authsvc\\";
  CRegistryKey((std::wstring(instances) + L"1").c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::string("KelvoRealm"), std::string("KELVO.TEST"));
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  // One level: the separator goes with the connected page.
  const auto session = ShowDavesPage(ui);
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  const char* const paths[] = {
      "parameters/login_mode",      "parameters/server",           "parameters/realm",
      "parameters/user",            "parameters/user_lbl",         "parameters/password",
      "parameters/auto_login",      "parameters/level",            "parameters/line_separator",
      "parameters/change_password", "parameters/current_password", "parameters/new_password",
      "parameters/confirm_password", "toolbar/connect",            "toolbar/disconnect",
      "toolbar/delete",             "toolbar/cancel",              "toolbar/pswd_cancel",
      "toolbar/pswd_apply",         "waiter",
  };
  // Shown: the view and each of its parents up to the page are visible.
  const auto page = window->find("/body/session");
  ASSERT_TRUE(page);
  const auto shown = [&] {
    std::set<std::string> out;
    for (const char* path : paths) {
      auto v = page->find(std::string("/") + path);
      bool visible = v != nullptr;
      for (; visible && v && v != page; v = v->parent()) visible = v->visible();
      if (visible) out.insert(path);
    }
    return out;
  };
  struct SRow {
    std::int32_t state;
    std::set<std::string> shows;
    const char* golden = nullptr;
  };
  const SRow rows[] = {
      {ctrl::session::disconnected,
       {"parameters/login_mode", "parameters/realm", "parameters/user", "parameters/password",
        "parameters/auto_login", "toolbar/connect", "toolbar/delete"}},
      {ctrl::session::connected,
       {"parameters/user_lbl", "parameters/level", "parameters/line_separator", "parameters/change_password",
        "toolbar/disconnect", "toolbar/delete"}},
      {ctrl::session::lost_connection, {"toolbar/disconnect", "toolbar/delete"}, "session-lost-connection-ru.png"},
      {ctrl::session::disconnecting, {"waiter"}},
      {ctrl::session::connecting, {"waiter"}},
      {ctrl::session::connected,
       {"parameters/user_lbl", "parameters/level", "parameters/line_separator", "parameters/change_password",
        "toolbar/disconnect", "toolbar/delete"}},
      {ctrl::session::changing_level, {"waiter"}},
      {ctrl::session::change_password_form,
       {"parameters/user_lbl", "parameters/current_password", "parameters/new_password",
        "parameters/confirm_password", "toolbar/pswd_cancel", "toolbar/pswd_apply", "toolbar/delete"}},
      {ctrl::session::disconnected,
       {"parameters/login_mode", "parameters/realm", "parameters/user", "parameters/password",
        "parameters/auto_login", "toolbar/connect", "toolbar/delete"}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    session->set_state(rows[i].state);
    EXPECT_TRUE(ui_test::pump_until([&] { return shown() == rows[i].shows; })) << testing::PrintToString(shown());
    if (!rows[i].golden) continue;
    ASSERT_TRUE(ui_test::pump_until([&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); }));
    EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), rows[i].golden));
  }
  CRegistryKey(instances, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, false).DeleteKey(std::wstring(L"1"));
}

// The error layer stands in for the page's header and form: the second header
// names the server with its status group in "show_error", the header and the
// parameters are hidden and disabled, the description and its close button
// show, the toolbar goes. Closed, the page is as it was before the error, pixel
// for pixel, in each state it may come in; a lost connection's page, whose
// parameters hold no row to show, takes no room for them.
TEST_F(ClientUiX11, TheErrorLayerStandsInForTheHeaderAndTheFormAndItsCloseRestoresThePage) {
  app::init_ui_resources("ru");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  const auto session = ShowDavesPage(ui);
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  // The window has the keyboard before the pictures: none is taken while the
  // focus may still arrive and move to a tab stop.
  ASSERT_TRUE(ui_test::pump_until([&] { return m_x->HasFocus(platform::ui::X11WindowOf(window->hwnd())); }));
  const auto page = window->find("/body/session");
  ASSERT_TRUE(page);
  const auto parameters = page->find("/parameters");
  ASSERT_TRUE(parameters);
  // Shown (enabled): the view and each of its parents up to the page are.
  const auto all = [&](std::shared_ptr<ui::view> v, bool (ui::view::*flag)() const) {
    bool on = v != nullptr;
    for (; on && v && v != page; v = v->parent()) on = ((*v).*flag)();
    return on;
  };
  // The page's parts and the rows of its parameters that show.
  const auto shown = [&] {
    std::set<std::string> out;
    for (const char* path : {"header", "header2", "header2/status_group", "description", "close_error_toolbar",
                             "toolbar"})
      if (all(page->find(std::string("/") + path), &ui::view::visible)) out.insert(path);
    for (const auto& row : parameters->children())
      if (all(row, &ui::view::visible)) out.insert("parameters/" + row->name());
    return out;
  };
  const auto painted = [&] { return !GetUpdateRect(window->hwnd(), nullptr, FALSE); };
  const std::set<std::string> errorLayer = {"header2", "header2/status_group", "description", "close_error_toolbar"};
  struct SRow {
    std::int32_t state;
    const char* page_state;
    const char* golden = nullptr;
  };
  // The picture first: the close link has not had the focus yet.
  const SRow rows[] = {
      {ctrl::session::lost_connection, "lost_connection", "session-lost-connection-error-ru.png"},
      {ctrl::session::disconnected, "default"},
      {ctrl::session::connected, "connected"},
      {ctrl::session::lost_connection, "lost_connection"},
      {ctrl::session::disconnected, "default"},
  };
  for (const SRow& row : rows) {
    SCOPED_TRACE(row.page_state);
    session->set_state(row.state);
    ASSERT_TRUE(ui_test::pump_until([&] { return page->state() == row.page_state; }));
    const ui::rect_t corner = window->screen_rect();
    m_x->MoveTo(corner.x + corner.width - 4, corner.y + corner.height - 4);
    ui_test::pump();
    ASSERT_TRUE(ui_test::pump_until(painted));
    const std::set<std::string> before = shown();
    EXPECT_TRUE(before.count("header") && before.count("toolbar")) << testing::PrintToString(before);
    const auto image = platform::ui::testing::WindowImage(window->hwnd());

    session->show_error("Сервер не отвечает");
    EXPECT_TRUE(ui_test::pump_until([&] { return shown() == errorLayer; })) << testing::PrintToString(shown());
    for (const char* path : {"/header", "/parameters"}) {
      EXPECT_FALSE(page->find(path)->visible()) << path;
      EXPECT_FALSE(page->find(path)->enabled()) << path;
    }
    EXPECT_EQ(page->find("/header2/status_group")->state(), "show_error");
    const auto title = std::dynamic_pointer_cast<ui::text>(page->find("/header2/title"));
    const auto status = std::dynamic_pointer_cast<ui::text>(page->find("/header2/status_group/status"));
    const auto description = std::dynamic_pointer_cast<ui::text>(page->find("/description"));
    ASSERT_TRUE(title && status && description);
    EXPECT_EQ(title->string(), "kelvo.example");
    EXPECT_EQ(status->string(), "Ошибка");
    EXPECT_EQ(description->string(), "Сервер не отвечает");
    EXPECT_TRUE(description->selectable());
    EXPECT_TRUE(description->multiline());
    if (row.golden) {
      ui_test::pump();
      ASSERT_TRUE(ui_test::pump_until(painted));
      EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window->hwnd(), row.golden));
    }

    // Closed: the header, the parameters and the toolbar are back and enabled;
    // the page shows what it showed before, in the same place.
    click(page->find("/close_error_toolbar/close_error"));
    EXPECT_TRUE(ui_test::pump_until([&] { return shown() == before; })) << testing::PrintToString(shown());
    for (const char* path : {"/header", "/parameters", "/toolbar"})
      EXPECT_TRUE(all(page->find(path), &ui::view::enabled)) << path;
    EXPECT_EQ(session->error_code(), 0);
    m_x->MoveTo(corner.x + corner.width - 4, corner.y + corner.height - 4);
    ui_test::pump();
    ASSERT_TRUE(ui_test::pump_until(painted));
    const auto again = platform::ui::testing::WindowImage(window->hwnd());
    const auto difference = platform::ui::testing::Compare(image, again);
    if (difference.failing != 0) {
      platform::ui::testing::WritePng(image, platform::ui::testing::ShotFolder() + "/before-error.png");
      platform::ui::testing::WritePng(again, platform::ui::testing::ShotFolder() + "/after-error.png");
    }
    EXPECT_EQ(difference.failing, 0u) << "the page differs from the one before the error";
  }
  session->set_state(ctrl::session::disconnected);
  ui_test::pump();
}

// The console buttons are offered only while the session is connected: the
// rights that allow them, answered, show them on the connected page; a lost
// connection hides them, and the connection restored shows them again once
// its own answer is in.
TEST_F(ClientUiX11, TheConsoleButtonsShowOnlyWhileConnected) {
  app::init_ui_resources("ru");
  // The management console and the report viewer are installed (this test
  // program, which carries a version block, under their names).
  const std::filesystem::path install = m_root.Path() / "install";
  std::filesystem::create_directories(install);
  for (const char* program : {"KelvoAdmin", "KelvoReportViewer"})
    std::filesystem::copy_file("/proc/self/exe", install / program);
  CRegistryKey(L"SOFTWARE\\Orbeline\\Kelvo", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
      .SetValue(std::wstring(L"InstallDir"), install.wstring());
  ctrl_test::CRightsStandin rights(L"1");
  const std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  app::client_ui ui(OneServer(registered));
  const auto session = ShowSession(ui);
  ASSERT_TRUE(session);
  const auto window = ui.main_window().window();
  const auto shown = [&] {
    std::vector<bool> out;
    for (const char* path : {"/body/session/parameters/start_console_vsphere",
                             "/body/session/parameters/start_report_viewer"}) {
      const auto button = window->find(path);
      out.push_back(button && button->visible());
    }
    return out;
  };
  const std::vector<bool> both = {true, true}, none = {false, false};
  const auto until = [&](const std::vector<bool>& want) {
    return ui_test::pump_until([&] { return shown() == want; });
  };
  int asked = 0;
  struct SRow {
    std::int32_t state;
    bool asks;
    std::vector<bool> shows;
  };
  const SRow rows[] = {
      {ctrl::session::connected, true, both},
      {ctrl::session::lost_connection, false, none},  // no question: nothing to show
      {ctrl::session::connected, true, both},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    session->set_state(rows[i].state);
    if (rows[i].asks) {
      // (This thread is the window thread: it runs the page's update.)
      ++asked;
      ASSERT_TRUE(ui_test::pump_until([&] { return rights.Questions() >= asked; }));
      rights.Answer(1);
    }
    EXPECT_TRUE(until(rows[i].shows)) << testing::PrintToString(shown());
  }
  EXPECT_EQ(rights.Questions(), asked);
  session->set_state(ctrl::session::disconnected);
  ui_test::pump();
}

// SoftHSM2 behind the eToken library's name, the fake module behind the other:
// the SoftHSM2 token is in the login mode list, the fake card comes beside it,
// and the fake module's removal takes the card away.
TEST_F(ClientUiX11, ASoftHsmTokenIsInTheLoginModeListBesideTheFakeCard) {
  const std::filesystem::path folder = ob_test::SystemFolder().parent_path() / "softhsm";
  std::filesystem::create_directories(folder / "tokens");
  std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                          << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  ASSERT_EQ(std::system("softhsm2-util --init-token --free --label Soft --pin 1234 --so-pin 5678 > /dev/null"), 0);
  std::filesystem::remove(ob_test::SystemFolder() / "eTPKCS11.so");
  std::filesystem::create_symlink(SOFTHSM2_MODULE, ob_test::SystemFolder() / "eTPKCS11.so");
  ASSERT_TRUE(ob_test::CFakeCryptoki::Place(ob_test::SystemFolder().parent_path() / "jacarta"));
  app::init_ui_resources("en");
  std::vector<app::registered_server> registered = {{"1", "kelvo.example"}};
  {
    app::client_ui ui({[&] { return registered; }, [](const std::string&) { return std::string("1"); }, [] {},
                       [](const std::wstring&, const std::wstring&) { return false; }, std::nullopt});
    const auto session = ShowSession(ui);
    ASSERT_TRUE(session);
    const auto window = ui.main_window().window();
    const auto combo = std::dynamic_pointer_cast<ui::ob_combo>(window->find("/body/session/parameters/login_mode/value"));
    ASSERT_TRUE(combo && combo->table_view());
    // The tokens' items, named for the hardware mode.
    const auto tokens = [&] {
      std::vector<std::shared_ptr<ui::view>> out;
      for (const auto& row : combo->table_view()->children())
        if (row->name().rfind("2", 0) == 0) out.push_back(row);
      return out;
    };
    const auto labels = [&] {
      std::vector<std::string> out;
      for (const auto& row : tokens())
        if (const auto label = std::dynamic_pointer_cast<ui::text>(row)) out.push_back(label->string().substr(0, 5));
      std::sort(out.begin(), out.end());
      return out;
    };
    ASSERT_TRUE(ui_test::pump_until([&] { return combo->table_view()->item_count() == 3; }));
    combo->open_drop_down();
    ASSERT_TRUE(ui_test::pump_until([&] { return combo->is_open(); }));
    ui_test::pump();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Soft "}));
    ob_test::CFakeCryptoki::Insert(6, "Card", "0000ABCD");
    ASSERT_TRUE(ui_test::pump_until([&] { return combo->table_view()->item_count() == 4; }));
    ui_test::pump();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Card ", "Soft "}));
    ob_test::CFakeCryptoki::Remove(6);
    ASSERT_TRUE(ui_test::pump_until([&] { return combo->table_view()->item_count() == 3; }));
    ui_test::pump();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Soft "}));
    // Chosen, it is the session's principal.
    if (!combo->is_open()) combo->open_drop_down();
    ASSERT_TRUE(ui_test::pump_until([&] { return combo->is_open(); }));
    ui_test::pump();
    ASSERT_EQ(tokens().size(), 1u);
    const auto chosen = std::dynamic_pointer_cast<ui::text>(tokens().front());
    ASSERT_TRUE(chosen);
    const std::string label = chosen->string();
    const ui::rect_t r = chosen->screen_rect();
    CXClient x;
    x.Click(r.x + r.width / 2, r.y + r.height / 2);
    ASSERT_TRUE(ui_test::pump_until([&] { return session->login_mode() == 2; }));
    ASSERT_TRUE(ui_test::pump_until([&] { return !combo->is_open(); }));
    // The row names the token (its serial differs each run, so no picture):
    // the page shows the token's user and realm, not to be typed, and asks for
    // its PIN, as it does for the card.
    EXPECT_EQ(combo->string(), label);
    EXPECT_EQ(session->principal()->DisplayName(), label);
    EXPECT_TRUE(window->find("/body/session/parameters/user")->visible());
    EXPECT_EQ(window->find("/body/session/parameters/user/value")->state(), "read-only");
    EXPECT_TRUE(window->find("/body/session/parameters/realm")->visible());
    EXPECT_EQ(window->find("/body/session/parameters/realm/value")->state(), "label");
    EXPECT_TRUE(window->find("/body/session/parameters/password")->visible());
    EXPECT_EQ(std::dynamic_pointer_cast<ui::ob_password>(window->find("/body/session/parameters/password/value"))
                  ->secret_prefix(),
              "pin");
  }
  unsetenv("SOFTHSM2_CONF");
}

TEST(ClientWebLink, OnlyOneHttpOrHttpsAddress) {
  struct Case {
    const char* address;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://www.orbeline.example/kelvo", true}, {"HTTP://host/", true},       {"http://", false},
      {"file:///etc/passwd", false},                {"javascript:alert(1)", false}, {"https://a b", false},
      {"https://a\"b", false},                      {"-x https://a", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::web_link_allowed(c.address), c.allowed) << c.address;
}

TEST(ClientAutostart, TheExecLineQuotesThePath) {
  EXPECT_EQ(app::autostart_entry("/opt/kelvo/client"),
            "[Desktop Entry]\nType=Application\nName=Kelvo Authentication Client\nExec=\"/opt/kelvo/client\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  // A blank, a quote, a dollar and a per cent stay one argument with nothing expanded.
  const std::string entry = app::autostart_entry("/opt/my \"kelvo\"/$HOME%u/client");
  EXPECT_NE(entry.find("\nExec=\"/opt/my \\\\\"kelvo\\\\\"/\\\\$HOME%%u/client\"\n"), std::string::npos) << entry;
}

TEST(ClientTrayArea, BesideATaskbarOrInTheWorkAreasCorner) {
  struct Case {
    const char* name;
    std::optional<app::screen_rect> taskbar;
    app::screen_rect expected;
  };
  const app::screen_rect work{0, 30, 1024, 728};
  const std::vector<Case> cases = {
      {"no taskbar", std::nullopt, {874, 698, 1024, 728}},
      {"at the bottom", app::screen_rect{0, 728, 1024, 768}, {924, 728, 1008, 768}},
      {"at the left", app::screen_rect{0, 0, 40, 768}, {0, 668, 40, 752}},
      {"at the right", app::screen_rect{984, 0, 1024, 768}, {984, 668, 1024, 752}},
  };
  for (const auto& c : cases) {
    const auto got = app::tray_area_rect(c.taskbar, work);
    EXPECT_EQ(std::vector<int>({got.left, got.top, got.right, got.bottom}),
              std::vector<int>({c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
        << c.name;
  }
}

}  // namespace
