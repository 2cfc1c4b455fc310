// The deployment page's task statuses, headless: 1,000 ESX hosts loaded from the
// daemon stand-in through cmid, and 100 statuses a second published on a
// ZeroMQ publisher for ten seconds, round the hosts. Measured: from the publish
// to the repainted status cell on the window thread (goal: median 50 ms, p99
// 200 ms, no growing backlog), beside the subscriber's own delivery to its
// listener thread.
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench/bench-stats.h"
#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "commonlib/utf8.h"
#include "deployment-page.h"
#include "platform/module/module.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/metrics.h"
#include "tools/rarod-standin/standin-deploy.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/task-status-publisher.h"

namespace {

using Clock = std::chrono::steady_clock;

// Microseconds on the steady clock. Such a stamp can be compared only within one run of one
// process, which holds here since the publishing thread and both readers share it.
std::int64_t Now() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }

// An empty message map leaves the messages to the default handling; the frame serves only as the
// page's parent.
class CFrame : public CWindowImpl<CFrame> {
 public:
  BEGIN_MSG_MAP(CFrame)
  END_MSG_MAP()
};

// Hears every status on the listener thread, as the page does.
class CListener : public CTaskStatusRecipient {
 public:
  // The same number that the source thread puts in its messages.
  CListener() { SubscribeToTask(127); }
  // Unsubscribes while the lock and the vector still exist, since members are destroyed only after
  // this body.
  ~CListener() override { Unsubscribe(); }
  void OnTaskStatus(const rarod::task_status_t& status) override {
    // The status text is the publish time itself, so the age needs no table of sent messages: a
    // difference of 12,500 microseconds is 12.5 ms. It is taken before the lock, so a wait for the
    // lock does not count as delivery time.
    const double ms = (Now() - std::stoll(ToUtf8(status.message))) / 1000.0;
    std::lock_guard guard(lock);
    delivered.push_back(ms);
  }
  // Guards the vector below, which the listener thread fills while main reads its size each
  // second.
  std::mutex lock;
  std::vector<double> delivered;
};

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "The deployment page's task statuses, headless: 1,000 ESX hosts loaded from the daemon stand-in through cmid, and 100 statuses a second published on a ZeroMQ publisher for ten seconds, round the hosts. Measured: from the publish to the repainted status cell on the window thread (goal: median 50 ms, p99 200 ms, no growing backlog), beside the subscriber's own delivery to its listener thread.", {}, {.pinAllocator = true});
  static const auto* machine = ob_test::InstallTestMachine("bench-deploy-status");
  (void)machine;
  ::setenv("KELVO_UI_HEADLESS", "1", 1);
  InitCommonControls();
  platform::ui::SetDesktopSize(1024, 768);
  constexpr int kHosts = 1000, kRate = 100, kSeconds = 10;

  rarod_standin::CRarodModel model;
  rarod_standin::CDeployModel deploy;
  rarod_standin::CDeployModel::SState state;
  // The names must match the targets the source thread builds, "esx-" and the number and ".lab",
  // for a status to belong to a loaded host.
  for (int i = 0; i < kHosts; ++i)
    state.esxes.push_back({L"esx-" + std::to_wstring(i) + L".lab", L"vc1.lab", 443, 5, L""});
  deploy.SetState(state);
  deploy.Install(model);
  rarod_standin::CRarodStandin server(model);
  std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
  cmidConnectToRarod(host, port, 30);

  rarod_standin::CTaskStatusPublisher publisher;
  CTaskStatusSubscriberImpl subscriber;
  subscriber.Start(publisher.Endpoint());
  // A ZeroMQ publisher drops what it sends while nobody is subscribed, so without this wait the
  // first statuses could be lost and the counts would fall short.
  if (!publisher.AwaitSubscribers(1)) {
    std::fprintf(stderr, "no subscription\n");
    return 1;
  }

  kelvo_deploy::DeploymentPrompts prompts;
  // Answers the credentials prompt in code, since a headless run has nobody to type them.
  prompts.vcenterCredentials = [] { return std::optional(console::SObtainedCreds{rarod::creds_t(L"vc1.lab", L"admin", {}), {}}); };
  CFrame frame;
  frame.Create(nullptr, RECT{0, 0, 1024, 768}, L"Deployment", WS_POPUP | WS_VISIBLE);
  kelvo_deploy::CDeploymentPage page(GetModuleHandleW(nullptr), prompts);
  page.Create(frame.m_hWnd);
  ::SetWindowPos(page.GetHwnd(), nullptr, 0, 0, 1024, 768, SWP_NOZORDER);
  ::ShowWindow(page.GetHwnd(), SW_SHOW);
  // Loading needs messages dispatched on this thread, so the wait pumps them; it is not tried when
  // the page has no window.
  if (!page.GetHwnd() || !platform::ui::testing::PumpUntil([&] { return page.IsLoaded(); })) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  // The hosts' tab is brought up and settled before the first status, so that switching to it is
  // not part of the figures.
  page.Tabs().SelectTab(kelvo_deploy::kTabEsx);
  platform::ui::testing::Pump();

  // Has no lock: main reads it freely, which relies on the observer being called on this thread,
  // from within Pump.
  std::vector<double> painted;
  page.SetPostObserver([&](const rarod::task_status_t& status) {
    painted.push_back((Now() - std::stoll(ToUtf8(status.message))) / 1000.0);
  });
  // A second recipient beside the page; its times leave out the window thread, so they show how
  // much of the delay comes before it.
  CListener listener;

  std::atomic<bool> done{false};
  std::thread source([&] {
    const auto start = Clock::now();
    for (int n = 0; n < kRate * kSeconds; ++n) {
      // Each send is due at a fixed time from the start, 10 ms apart, so status 250 is due at 2.5
      // s and a late one does not push back those after it.
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000000 / kRate) * n);
      const int hostIndex = n % 50;  // the visible rows, so each cell is really painted
      const std::string target = "esx-" + std::to_string(hostIndex) + ".lab";
      // A host comes round every 50 statuses, and 1 + n % 98 then differs from its last value:
      // host 0 gets 1, 51, then 3. The time stamp is made last, just for this call.
      publisher.Publish(rarod_standin::TaskStatusMessage(1, 127, static_cast<std::uint32_t>(1000 + hostIndex), target,
                                                         0, 1 + n % 98, std::to_string(Now())));
    }
    done = true;
  });
  std::vector<std::size_t> backlogAt;
  auto last = Clock::now();
  // The source being done is not enough, as statuses may still be on their way; at least 900 of
  // the 1,000 must have been repainted too.
  while (!done || painted.size() < static_cast<std::size_t>(kRate * kSeconds) * 9 / 10) {
    platform::ui::testing::Pump();
    if (Clock::now() - last > std::chrono::seconds(1)) {
      last = Clock::now();
      std::lock_guard guard(listener.lock);
      backlogAt.push_back(listener.delivered.size() - painted.size());
    }
    if (done && Clock::now() - last > std::chrono::seconds(5)) break;
    // Keeps the loop from spinning, at the price of about a millisecond that a status may wait for
    // the next Pump.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The thread uses the publisher and the flag by reference, and a std::thread destroyed without a
  // join ends the program.
  source.join();
  subscriber.Stop();
  std::vector<double> delivered;
  {
    std::lock_guard guard(listener.lock);
    delivered = listener.delivered;
  }
  std::printf("statuses published %d, delivered %zu, cells repainted %zu\n", kRate * kSeconds, delivered.size(),
              painted.size());
  std::printf("publisher -> listener thread: median %.2f ms, p99 %.2f ms\n", bench::Median(delivered),
              bench::Percentile(delivered, 0.99));
  // Counted from the same stamp as the line above, so the difference between the two is roughly
  // the hand-over to the window thread and the painting.
  std::printf("publisher -> repainted cell:  median %.2f ms, p99 %.2f ms (goal 50 / 200)\n", bench::Median(painted),
              bench::Percentile(painted, 0.99));
  // Figures that stay level mean the page keeps up; a row such as 5, 20, 60 would mean statuses
  // arrive faster than they are painted.
  std::printf("backlog each second (heard - repainted):");
  for (auto b : backlogAt) std::printf(" %zu", b);
  std::printf("\n");
  ::DestroyWindow(page.GetHwnd());
  ::DestroyWindow(frame.m_hWnd);
  return 0;
}
