// The mode changer on the headless window layer with the console's layouts: a
// change runs once on its worker, Enter and Escape do nothing while it runs,
// the per-host errors and a failed change are shown on the window thread, the
// dialog closes at the end; and a mode changer that goes while its change is
// still in the management call waits for the worker and shows nothing after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "commonlib/error.h"
#include "libui/controls.h"
#include "libui/manager.h"
#include "libui/window.h"
#include "mode-changer.h"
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
    o.obtain_creds = [](HWND) { return std::optional<rarod::creds_t>(); };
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

}  // namespace
