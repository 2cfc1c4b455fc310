// The window programs on a desktop as a user has one: openbox managing the GUI
// bench's screen, and the built console (against the daemon stand-in and the
// test realm's KDC), the client and both wizards started for real. A second
// start brings the first window forward out of its icon, other clients find
// each Russian title by its name, the client's tray icon gets the size it asks
// for in a tray that sizes icons by their request (trayer), and Cyrillic that
// xdotool types through keys it remaps lands whole in the console's login.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KelvoForest/testing/forest-world.h"
#include "commonlib/utf8.h"
#include "console-bench.h"
#include "kerberos/testing/test_realm.h"
#include "platform/ui/testing/bench.h"
#include "platform/ui/testing/window-manager.h"
#include "tools/rarod-standin/standin-console.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/standin-beside.h"

namespace {

using platform::ui::testing::CBench;
using platform::ui::testing::CProgramUnderTest;
using platform::ui::testing::CWindowManager;
using rarod::CallId;
using rarod_standin::Call;

constexpr uint32_t kNormalState = 1, kIconicState = 3;
const char kCarolPassword[] = "carol-desk-7";

// Waits within a bound until `done`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What a command prints on its standard output and error.
std::string OutputOf(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// The window programs of the run, each with the world its first start needs.
enum class EProgram { kConsole, kClient, kForest, kCluster };

struct SProgram {
  EProgram which;
  const char* name;
  const char* title;  // its first window's, in Russian
  int secondExit;     // how a second start ends
};

const SProgram kPrograms[] = {
    {EProgram::kConsole, "Console", admin_test::kFrameTitleRu, 255},
    // The first's answer to the empty command line handed over.
    {EProgram::kClient, "Client", "Клиент аутентификации Kelvo", 0},
    {EProgram::kForest, "Forest", "Мастер синхронизации настроек", 255},
    {EProgram::kCluster, "Cluster", "Мастер настройки горячего резервирования", 255},
};

void PrintTo(const SProgram& p, std::ostream* out) { *out << p.name; }

// The calls each program's first start makes to the daemon, in order (a second
// start makes none: it hands over to the first).
std::vector<rarod_standin::CLoggedCall> CallsOf(EProgram which) {
  using rarod::partaker_type_t;
  switch (which) {
    case EProgram::kConsole:
      return {Call<CallId::GetCurrentPrincipal>(1), Call<CallId::GetProxyDomainName>(1), Call<CallId::GetKelvoMode>(1),
              Call<CallId::GetReservationIPs>(1)};
    case EProgram::kForest:
      return {Call<CallId::GetCurrentPrincipal>(1),
              Call<CallId::EnumPrincipals>(1, {L"", false}),
              Call<CallId::EnumPrincipals>(1, {L"", false}),
              Call<CallId::EnumSmarkerCategories>(1),
              Call<CallId::EnumSmarkerLevels>(1),
              Call<CallId::GetObjectsSmarkers>(1, {partaker_type_t::VirtualMachine}),
              Call<CallId::GetObjectsSmarkers>(1, {partaker_type_t::User}),
              Call<CallId::EnumPolicySets>(1),
              Call<CallId::EnumSmarkerLevelsExt>(1),
              Call<CallId::EnumSmarkerCategoriesExt>(1)};
    case EProgram::kCluster:
      return {Call<CallId::GetCurrentPrincipal>(1), Call<CallId::EnumPrincipals>(1, {L"", false}),
              Call<CallId::GetProxyRole>(1),
              Call<CallId::GetOptions>(
                  1, {std::vector<std::wstring>{L"EnableAutoFailover", L"FmPollingInterval", L"FmFailedAttemptsBeforeFailover"}})};
    case EProgram::kClient: break;
  }
  return {};
}

// The steps of a test with their times since its start, for a failure's
// message: a failure seen once tells how long each step took.
class CStepLog {
 public:
  void Note(const std::string& step) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    m_text += "  +" + std::to_string(ms.count()) + " ms " + step + "\n";
  }
  const std::string& Text() const { return m_text; }

 private:
  std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::string m_text = "steps:\n";
};

// What other clients read of a window, for a failure's message.
std::string Described(xcb_window_t window) {
  return OutputOf("LC_ALL=C.UTF-8 xprop -id " + std::to_string(window) + " WM_NAME _NET_WM_NAME WM_STATE 2>&1");
}

// A tray of the desktop's: trayer, sizing icons by what they ask for, stopped
// by its pid when this goes.
class CTrayer {
 public:
  CTrayer() {
    if (access("/usr/bin/trayer", X_OK) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execl("/usr/bin/trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
            "32", "--SetDockType", "false", "--SetPartialStrut", "false", "--transparent", "false",
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~CTrayer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  CTrayer(const CTrayer&) = delete;
  CTrayer& operator=(const CTrayer&) = delete;
  bool Started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// The desktop: the bench's X server under openbox, and one program whose first
// window is up, with what it runs against.
class DesktopRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests share the process's one world and realm: each sets the
    // machine its program needs (the daemon's service or none, its users).
    ASSERT_EQ(m_bench.Error(), "");
    std::string error;
    ASSERT_TRUE(m_wm.Start(&error)) << error;
  }

  // Starts the program the way its users do and waits for its first window
  // (the console's frame after a login); 0 when it did not come.
  xcb_window_t StartFirst(const SProgram& p) {
    switch (p.which) {
      case EProgram::kConsole:
        if (StartConsole("carol", kCarolPassword) == 0) return 0;
        return admin_test::LogInConsole(m_bench, "carol", kCarolPassword);
      case EProgram::kClient: {
        // On a desktop with a tray, as the client's users have.
        m_tray = std::make_unique<CTrayer>();
        if (!m_tray->Started()) return 0;
        xcb_connection_t* c = m_bench.X().Conn();
        const xcb_atom_t selection = m_bench.X().Atom("_NET_SYSTEM_TRAY_S0");
        if (!WaitFor([&] {
              auto* r = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
              const bool owned = r && r->owner != XCB_NONE;
              free(r);
              return owned;
            }))
          return 0;
        m_path = CLIENT_PROGRAM;
        break;
      }
      case EProgram::kForest: {
        auto& world = forest_test::ForestWorld();
        // The wizard takes the instances' road: no daemon on this machine,
        // though a console run before in the process had one.
        world.SetRarodService(false);
        m_beside = std::make_unique<rarod_standin::CStandinBeside>(world, CallsOf(p.which));
        forest_test::RemoveRegistrations();
        m_settings = std::make_unique<rarod_standin::CSettingsModel>();
        m_settings->Install(world.Model());
        m_settings->AddPrincipal({L"admin@R", L"admin@R", L"", 0x1, 0, 0});
        m_settings->SetCurrentPrincipal(L"admin@R");
        m_target = std::make_unique<forest_test::CTarget>();
        world.SetInstance("2", {.port = std::to_string(m_target->standin.Port())});
        forest_test::RegisterInstance("1", L"SRC");
        forest_test::RegisterInstance("2", L"TGT-A");
        m_path = KELVO_FOREST;
        m_args = {"-i", "1"};
        break;
      }
      case EProgram::kCluster: {
        auto& world = rarod_standin::CWorld::Get({.prefix = "desktop-cluster", .instances = {"", "1"}});
        world.SetRarodService(false);  // as for the forest wizard
        m_beside = std::make_unique<rarod_standin::CStandinBeside>(world, CallsOf(p.which));
        m_settings = std::make_unique<rarod_standin::CSettingsModel>();
        m_settings->Install(world.Model());
        m_settings->AddPrincipal({L"Администратор", L"admin@R", L"", 0x1, 0, 0});
        m_settings->SetCurrentPrincipal(L"admin@R");
        m_settings->SetOption(L"EnableAutoFailover", L"1");
        m_settings->SetOption(L"FmPollingInterval", L"900");
        m_path = KELVO_CLUSTER;
        m_args = {"-i", "1"};
        break;
      }
    }
    m_first = m_bench.Start(m_path, m_args);
    return WaitForManaged(p.title);
  }

  // A window titled `title` that the window manager manages (WM_STATE), waited
  // for within a bound; 0 when none came. (The client's tray icon, embedded and
  // unmanaged, carries the same name as its main window.)
  xcb_window_t WaitForManaged(const std::string& title) {
    xcb_connection_t* c = m_bench.X().Conn();
    xcb_window_t found = 0;
    std::function<void(xcb_window_t, int)> look = [&](xcb_window_t under, int depth) {
      auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, under), nullptr);
      if (!r) return;
      const std::vector<xcb_window_t> children(xcb_query_tree_children(r),
                                               xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
      free(r);
      for (xcb_window_t w : children) {
        if (found) return;
        if (m_bench.Title(w) == title && Card(w, "WM_STATE") != 0) found = w;
        else if (depth < 4) look(w, depth + 1);
      }
    };
    WaitFor([&] {
      look(m_bench.X().Root(), 0);
      return found != 0;
    });
    return found;
  }

  // Starts the console with `user` of the test realm as the principal the
  // daemon says is logged in; its login dialog, or 0 when none came.
  xcb_window_t StartConsole(const std::string& user, const std::string& password) {
    // The process's one realm keeps the user an earlier test added.
    static std::set<std::string> added;
    if (added.insert(user).second) ob_test::TestRealm().AddPrincipal(user, password);
    auto& world = rarod_standin::CWorld::Get(
        {.prefix = "desktop-admin", .instances = {""}, .rarodService = true, .realm = true});
    m_world = &world;
    m_beside = std::make_unique<rarod_standin::CStandinBeside>(world, CallsOf(EProgram::kConsole));
    m_console = std::make_unique<rarod_standin::CConsoleModel>();
    admin_test::InstallConsoleFamily(*m_console, world, user);
    admin_test::InstallConsoleOnWorld(world, KELVOADMIN);
    m_path = KELVOADMIN;
    m_first = m_bench.Start(m_path, m_args);
    return m_bench.WaitForWindow(admin_test::kLoginCaptionRu);
  }

  // A 32-bit property of a window, `none` when it has none.
  uint32_t Card(xcb_window_t win, const char* name, uint32_t none = 0) {
    xcb_connection_t* c = m_bench.X().Conn();
    auto* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, win, m_bench.X().Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    uint32_t v = none;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
      v = *static_cast<const uint32_t*>(xcb_get_property_value(r));
    free(r);
    return v;
  }
  uint32_t Active() { return Card(m_bench.X().Root(), "_NET_ACTIVE_WINDOW"); }

  CBench m_bench{{.goldens = "", .shots = DESKTOP_SHOTS}};
  CWindowManager m_wm;
  std::unique_ptr<CTrayer> m_tray;
  rarod_standin::CWorld* m_world = nullptr;
  std::unique_ptr<rarod_standin::CStandinBeside> m_beside;
  std::unique_ptr<rarod_standin::CConsoleModel> m_console;
  std::unique_ptr<rarod_standin::CSettingsModel> m_settings;
  std::unique_ptr<forest_test::CTarget> m_target;
  std::string m_path;
  std::vector<std::string> m_args;
  std::unique_ptr<CProgramUnderTest> m_first;  // made last: it ends first
};

class Desktop : public DesktopRun, public ::testing::WithParamInterface<SProgram> {};

// Iconified by the user, who then works in another window, the first window
// comes back from its icon and is the desktop's active window after a second
// start, which ends.
TEST_P(Desktop, ASecondStartBringsTheIconicFirstWindowForward) {
  CStepLog steps;
  const xcb_window_t first = StartFirst(GetParam());
  steps.Note("first window up");
  ASSERT_NE(first, 0u) << m_first->Output();
  ASSERT_TRUE(WaitFor([&] { return Card(first, "WM_STATE") == kNormalState; })) << "not managed: " << Described(first);
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = first;
  m.type = m_bench.X().Atom("WM_CHANGE_STATE");
  m.data.data32[0] = kIconicState;
  xcb_send_event(m_bench.X().Conn(), 0, m_bench.X().Root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&m));
  m_bench.X().Sync();
  ASSERT_TRUE(WaitFor([&] { return Card(first, "WM_STATE") == kIconicState; })) << "not iconified";
  steps.Note("iconified");
  // Another program's window, where the user works meanwhile.
  const xcb_window_t other = m_bench.X().MakeWindow(0, 400, 300);
  xcb_map_window(m_bench.X().Conn(), other);
  m_bench.X().Sync();
  ASSERT_TRUE(WaitFor([&] { return Card(other, "WM_STATE") == kNormalState; }));
  const auto at = m_bench.Geometry(other);
  m_bench.Click(at.x + 200, at.y + 150);
  ASSERT_TRUE(WaitFor([&] { return Active() == other; })) << "active: " << Active();
  steps.Note("another window active");

  auto second = m_bench.Start(m_path, m_args);
  const int secondExit = second->Wait();
  steps.Note("second start ended with " + std::to_string(secondExit));
  EXPECT_EQ(secondExit, GetParam().secondExit) << second->Output();
  const bool restored = WaitFor([&] { return Card(first, "WM_STATE") == kNormalState; });
  steps.Note(restored ? "restored" : "still iconic");
  EXPECT_TRUE(restored) << "still iconic: " << Card(first, "WM_STATE", 99) << "\n"
                        << steps.Text() << "the second start:\n" << second->Output() << "the first:\n"
                        << m_first->Output();
  EXPECT_TRUE(WaitFor([&] { return Active() == first; }))
      << "active: " << Active() << ", the first " << first << ": " << Described(first) << steps.Text();
  xcb_destroy_window(m_bench.X().Conn(), other);
  m_bench.X().Sync();
}

// `xdotool search --name` finds the first window by its Russian title, typed
// as a user types it.
TEST_P(Desktop, XdotoolFindsTheRussianTitle) {
  const xcb_window_t first = StartFirst(GetParam());
  ASSERT_NE(first, 0u) << m_first->Output();
  const std::string found = OutputOf(std::string("LC_ALL=C.UTF-8 xdotool search --name '^") + GetParam().title + "$' 2>&1");
  EXPECT_NE(("\n" + found).find("\n" + std::to_string(first) + "\n"), std::string::npos)
      << "found: " << found << " the window " << first << ": " << Described(first);
}

// In a tray that sizes its icons by what they ask for, the client's icon gets
// the size its hints ask for.
TEST_F(DesktopRun, TheClientsTrayIconHasTheSizeItAsksFor) {
  ASSERT_EQ(access("/usr/bin/trayer", X_OK), 0) << "trayer is not installed (scripts/install-deps.sh installs it)";
  const xcb_window_t top = StartFirst(kPrograms[1]);
  ASSERT_NE(top, 0u) << (m_first ? m_first->Output() : "the tray did not come up");
  xcb_connection_t* c = m_bench.X().Conn();
  const xcb_atom_t info = m_bench.X().Atom("_XEMBED_INFO");
  // The embedded window: the one with the XEmbed information, anywhere under the root.
  std::function<xcb_window_t(xcb_window_t)> find = [&](xcb_window_t under) -> xcb_window_t {
    auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, under), nullptr);
    if (!r) return XCB_NONE;
    const std::vector<xcb_window_t> children(xcb_query_tree_children(r),
                                             xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
    free(r);
    for (xcb_window_t w : children) {
      auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, info, info, 0, 2), nullptr);
      const bool embedded = p && xcb_get_property_value_length(p) == 8 && under != m_bench.X().Root();
      free(p);
      if (embedded) return w;
      if (const xcb_window_t found = find(w)) return found;
    }
    return XCB_NONE;
  };
  xcb_window_t icon = XCB_NONE;
  ASSERT_TRUE(WaitFor([&] { return (icon = find(m_bench.X().Root())) != XCB_NONE; })) << "the icon did not dock";
  // What it asks for: the minimum size of its normal hints.
  auto* hints = xcb_get_property_reply(
      c, xcb_get_property(c, 0, icon, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18), nullptr);
  ASSERT_TRUE(hints && xcb_get_property_value_length(hints) >= 7 * 4) << "the icon has no size hints";
  const auto* h = static_cast<const uint32_t*>(xcb_get_property_value(hints));
  const int askedWidth = static_cast<int>(h[5]), askedHeight = static_cast<int>(h[6]);
  free(hints);
  ASSERT_GT(askedWidth, 1);
  auto size = [&] {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, icon), nullptr);
    const std::pair<int, int> wh = g ? std::make_pair(int{g->width}, int{g->height}) : std::make_pair(0, 0);
    free(g);
    return wh;
  };
  // As wide as it asks; the tray may give it more height.
  EXPECT_TRUE(WaitFor([&] {
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, icon), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return viewable && size().first == askedWidth && size().second >= askedHeight;
  })) << "docked at " << size().first << "x" << size().second << ", asked " << askedWidth << "x" << askedHeight;
  // Its name, the tip (the client's tray title, not its window's), is found by
  // other clients as a window's title is.
  const std::string found = OutputOf("LC_ALL=C.UTF-8 xdotool search --name '^Агент аутентификации Kelvo$' 2>&1");
  EXPECT_NE(("\n" + found).find("\n" + std::to_string(icon) + "\n"), std::string::npos)
      << "found: " << found << " the icon " << icon << ": " << Described(icon);
}

// A Cyrillic user name typed by xdotool, which types each character the
// keyboard's layout lacks through a key it remaps for the press, reaches the
// console whole: the login proves that principal to the daemon.
TEST_F(DesktopRun, CyrillicTypedByXdotoolLandsWholeInTheConsolesLogin) {
  const std::string user = "\xD0\xBF\xD1\x91\xD1\x82\xD1\x80";  // "пётр"
  const xcb_window_t login = StartConsole(user, kCarolPassword);
  ASSERT_NE(login, 0u) << m_first->Output();
  ASSERT_TRUE(WaitFor([&] { return Active() == login; })) << "the login is not the active window";
  EXPECT_EQ(std::system(("xdotool type --delay 120 '" + user + "'").c_str()), 0);
  EXPECT_TRUE(m_bench.Keys({"Tab"}));
  EXPECT_TRUE(m_bench.Type(kCarolPassword));
  EXPECT_TRUE(m_bench.Keys({"Return"}));
  const xcb_window_t frame = m_bench.WaitForWindow(admin_test::kFrameTitleRu);
  EXPECT_NE(frame, 0u) << m_first->Output();
  const auto openings = m_world->Model().Openings();
  std::string proved;
  for (const auto& o : openings)
    if (o.opened) proved += "[" + o.authenticated + "]";
  EXPECT_NE(proved.find("[" + user + "@" + ob_test::TestRealm().Realm() + "]"), std::string::npos)
      << "proved: " << proved;
}

INSTANTIATE_TEST_SUITE_P(Programs, Desktop, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<SProgram>& info) { return std::string(info.param.name); });

}  // namespace
