// The mode changer on the headless window layer with the console's layouts: a
// change runs once on its worker, Enter and Escape do nothing while it runs,
// the per-host errors and a failed change are shown on the window thread, the
// dialog closes at the end; and a mode changer that goes while its change is
// still in the management call waits for the worker and shows nothing after.
// With a vCenter the prompt runs on the window thread and the daemon hears of
// the new credentials from the worker, before the change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/error.h"
#include "libui/controls.h"
#include "libui/manager.h"
#include "libui/window.h"
#include "mode-changer.h"
#include "vc-credentials.h"
#include "platform/base/system.h"
#include "platform/ui/dialog/dialogs.h"

namespace {

struct CFakeServer {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> changes{0};
  std::atomic<int> boxes{0};
  std::atomic<int> errors{0};
  std::atomic<int> reconnects{0};
  std::atomic<bool> boxOnWindowThread{true};
  std::wstring details;
  bool fail = false;
  DWORD windowThread = GetCurrentThreadId();

  ctrl::mode_operations Ops() {
    ctrl::mode_operations o;
    o.get_mode = [] { return 0; };
    o.enum_vcenters = [] { return std::vector<rarod::target_t>{}; };
    o.update_agents = [](const auto&) {};
    o.get_agents = [](const auto&) { return rarod::vpx_agent_info_composite_response_t{}; };
    o.set_mode = [this](const rarod::creds_t&, int) {
      ++changes;
      open.wait();
      if (fail) throw CObError(5, "the daemon refused", "here");
      return std::vector<rarod::host_error_t>{{L"esx-1", 1, L"down"}};
    };
    o.obtain_creds = [](HWND) { return std::optional<console::SObtainedCreds>(); };
    o.show_error = [this](HWND, const std::exception&, unsigned id, bool show) {
      if (GetCurrentThreadId() != windowThread) boxOnWindowThread = false;
      if (show && id == 155) ++errors;
    };
    o.show_host_errors = [this](HWND, unsigned, const std::wstring& text) {
      if (GetCurrentThreadId() != windowThread) boxOnWindowThread = false;
      details = text;
      ++boxes;
    };
    o.is_local = [] { return false; };
    o.reconnect = [this] { ++reconnects; };
    return o;
  }
};

class ModeChanger : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto& m = ui::manager::instance();
    ui::register_controls(m);
    m.load_module("libui-ob-res.dll");
    m.load_module("KelvoAdmin-res.dll");
    m.set_language("en");
  }
  void SetUp() override {
    m_frame = CreateWindowExW(0, L"Static", L"frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 800, 600, nullptr,
                              nullptr, nullptr, nullptr);
    m_parent = std::make_shared<ui::window>(m_frame);
  }
  void TearDown() override {
    m_parent.reset();
    if (IsWindow(m_frame)) DestroyWindow(m_frame);
  }
  HWND m_frame = nullptr;
  std::shared_ptr<ui::window> m_parent;
};

TEST_F(ModeChanger, OneChangeKeysIgnoredWhileItRunsBoxesOnTheWindowThread) {
  CFakeServer server;
  ctrl::mode_changer changer(server.Ops());
  auto& m = ui::manager::instance();
  m.post_task([&] {
    ASSERT_TRUE(changer.dialog());
    EXPECT_TRUE(changer.process_shortcut(VK_RETURN));
    EXPECT_TRUE(changer.changing());
    EXPECT_TRUE(changer.process_shortcut(VK_RETURN));
    EXPECT_TRUE(changer.process_shortcut(VK_ESCAPE));
    changer.start();
    EXPECT_TRUE(changer.dialog()) << "Escape closed the dialog during the change";
    EXPECT_EQ(changer.dialog()->state(), "progress");
    server.gate.set_value();
  });
  changer.show("1", m_parent);
  EXPECT_FALSE(changer.dialog());
  EXPECT_FALSE(changer.changing());
  EXPECT_EQ(server.changes, 1);
  EXPECT_EQ(server.boxes, 1);
  EXPECT_TRUE(server.boxOnWindowThread);
  EXPECT_EQ(server.details, ctrl::format_host_errors({{L"esx-1", 1, L"down"}}));
  EXPECT_EQ(server.reconnects, 0);  // errors: no new session
}

TEST_F(ModeChanger, AFailedChangeIsShownAndTheServersModeShowsNothing) {
  CFakeServer server;
  server.fail = true;
  server.gate.set_value();
  {
    ctrl::mode_changer changer(server.Ops());
    ui::manager::instance().post_task([&] { changer.start(); });
    changer.show("2", m_parent);
    EXPECT_EQ(server.errors, 1);
    EXPECT_TRUE(server.boxOnWindowThread);
  }
  // The mode the server is in already, or no mode at all: nothing is shown.
  ctrl::mode_changer changer(server.Ops());
  changer.show("0", m_parent);
  changer.show("3", m_parent);
  changer.show("x", m_parent);
  EXPECT_EQ(server.changes, 1);
}

TEST_F(ModeChanger, GoingDuringTheChangeWaitsForTheWorkerAndShowsNothingAfter) {
  CFakeServer server;
  auto changer = std::make_unique<ctrl::mode_changer>(server.Ops());
  auto& m = ui::manager::instance();
  // The console closes during the change: the frame goes, its loop ends.
  m.post_task([&] {
    changer->start();
    DestroyWindow(m_frame);
  });
  changer->show("1", m_parent);
  EXPECT_TRUE(changer->changing());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.gate.set_value();
  });
  const auto before = std::chrono::steady_clock::now();
  changer.reset();  // waits for the worker (bounded), which holds nothing of it
  EXPECT_LT(std::chrono::steady_clock::now() - before, ctrl::mode_changer::kJoinBound);
  release.join();
  m.run_tasks();  // the change's end task finds the mode changer gone
  EXPECT_EQ(server.changes, 1);
  EXPECT_EQ(server.boxes, 0);
  EXPECT_EQ(server.reconnects, 0);
}

// A server with a vCenter whose agent answers: the credentials are asked on
// the window thread (persisted there), the daemon is told of them on the
// change's worker while the window thread runs on, then the change is asked
// with them; credentials already held are not told again.
TEST_F(ModeChanger, TheNewCredentialsAreToldFromTheWorkerBeforeTheChange) {
  struct SCase {
    const char* name;
    bool held;  // credentials held already: no prompt, nobody told
    std::vector<std::string> order;
  };
  const SCase cases[] = {
      {"asked", false, {"prompt", "told", "set_mode"}},
      {"held already", true, {"set_mode"}},
  };
  const DWORD windowThread = GetCurrentThreadId();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex lock;
    std::vector<std::string> order;
    const auto note = [&](const std::string& what) {
      std::lock_guard<std::mutex> guard(lock);
      order.push_back(what);
    };
    std::map<std::wstring, rarod::creds_t> saved;
    std::atomic<bool> promptOnWindow{false}, toldOffWindow{false}, windowRanWhileTold{false};
    std::promise<void> letGo;
    std::shared_future<void> let = letGo.get_future().share();
    admin::SVcCredsStore store{[&](const std::wstring& n, rarod::creds_t* out) {
                                 if (!saved.count(n)) return false;
                                 *out = saved[n];
                                 return true;
                               },
                               [&](const std::wstring& n, const rarod::creds_t& v) { saved[n] = v; },
                               [&](const rarod::creds_t& told) {
                                 note("told");
                                 toldOffWindow = GetCurrentThreadId() != windowThread && told.user == L"admin";
                                 // Held until the window thread has run a task of its own.
                                 ui::manager::instance().post_task([&] {
                                   windowRanWhileTold = true;
                                   letGo.set_value();
                                 });
                                 let.wait_for(std::chrono::seconds(5));
                               }};
    // Held already: stored from an earlier run.
    if (c.held) saved[L"Kelvo-VC-srv"] = rarod::creds_t(L"VC", L"admin", {});
    admin::CVcCredentials credentials(store);
    credentials.Load(L"srv");
    struct CPrompt final : admin::IVcCredsPrompt {
      std::function<bool(rarod::creds_t&, bool&)> answer;
      bool Prompt(rarod::creds_t& creds, bool& save) override { return answer(creds, save); }
    } prompt;
    prompt.answer = [&](rarod::creds_t& creds, bool& save) {
      note("prompt");
      promptOnWindow = GetCurrentThreadId() == windowThread;
      creds = rarod::creds_t(L"VC", L"admin", {});
      save = false;
      return true;
    };
    CFakeServer server;
    server.gate.set_value();
    auto ops = server.Ops();
    ops.enum_vcenters = [] {
      return std::vector<rarod::target_t>{rarod::target_t(L"vc.lab", rarod::TARGET_CUSTOM, L"", L"", L"", 0, 0, L"", 443)};
    };
    ops.get_agents = [](const auto& hosts) {
      rarod::vpx_agent_info_composite_response_t answer;
      rarod::vpx_agent_entry_t agent{};
      agent.host = hosts.front();
      agent.number_a = 3;
      answer.agents.push_back(agent);
      return answer;
    };
    ops.obtain_creds = [&](HWND) { return credentials.Ask(prompt); };
    rarod::creds_t changedWith;
    ops.set_mode = [&](const rarod::creds_t& creds, int) {
      note("set_mode");
      changedWith = creds;
      return std::vector<rarod::host_error_t>{};
    };
    {
      ctrl::mode_changer changer(ops);
      ui::manager::instance().post_task([&] { changer.start(); });
      changer.show("1", m_parent);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(changedWith.user, L"admin");
    if (!c.held) {
      EXPECT_TRUE(promptOnWindow);
      EXPECT_TRUE(toldOffWindow);
      EXPECT_TRUE(windowRanWhileTold) << "the window thread waited for the daemon";
    }
  }
}

}  // namespace
