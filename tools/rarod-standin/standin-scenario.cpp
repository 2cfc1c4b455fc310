/*
 * Plays the steps a test has set, ahead of the model's own answers. The model's interceptor calls
 * Play on the calling thread, which finds the step, waits out its delay and hold, and queues any
 * status sequence for the single player thread. One mutex and one condition variable serve the
 * calls, the player and the waiting test, so each waiter rechecks its own condition after a
 * wake-up.
 */
#include "tools/rarod-standin/standin-scenario.h"

#include <deque>
#include <map>
#include <thread>
#include <utility>

#include "tools/rarod-standin/task-status-publisher.h"

namespace rarod_standin {

namespace {

constexpr auto kHoldBound = std::chrono::minutes(2);
constexpr auto kWaitBound = std::chrono::minutes(1);

}  // namespace

// Shared by the scenario and the calls inside it, so a call still running when the
// scenario ends finds its state alive.
struct CScenario::State {
  std::mutex lock;
  std::condition_variable changed;
  bool ending = false;
  std::map<std::pair<std::int32_t, std::size_t>, CStep> steps;  // (id, nth); nth 0: every call
  std::map<std::int32_t, std::size_t> counts;
  std::map<std::string, std::size_t> held;      // calls held under a name, in all
  std::map<std::string, std::size_t> released;  // releases granted under a name, in all

  // The publisher and its one thread, which plays the sequences in the order given.
  CTaskStatusPublisher publisher;
  std::deque<std::pair<std::vector<CTaskStatus>, int>> sequences;
  std::size_t started = 0;
  std::size_t published = 0;
  std::thread player;

  // Returns nothing when the model should answer. The call is counted even if no step matches, so
  // the numbering of later calls stays right; a step for the exact number replaces the one for
  // every call, without merging the two.
  std::optional<CAnswer> Play(std::int32_t id, const Bytes& request) {
    CStep step;
    std::unique_lock<std::mutex> guard(lock);
    const std::size_t n = ++counts[id];
    auto found = steps.find({id, n});
    if (found == steps.end()) found = steps.find({id, 0});
    if (found == steps.end()) return std::nullopt;
    // Copied because the waits below release the lock, and ChangeStep may alter the map entry
    // meanwhile.
    step = found->second;
    if (step.delay.count() > 0) changed.wait_for(guard, step.delay, [&] { return ending; });
    if (!step.hold.empty()) {
      // Tickets and releases are running totals. The third call held under a name gets ticket 3
      // and goes on once three releases have been granted, so a release given before the call
      // arrives still counts.
      const std::size_t ticket = ++held[step.hold];
      changed.notify_all();
      if (!changed.wait_for(guard, kHoldBound, [&] { return ending || released[step.hold] >= ticket; })) {
        return CAnswer{{}, true};  // never released: the client sees the connection go
      }
    }
    // The handler runs unlocked, so a slow one does not stall other calls and it may use the
    // scenario itself.
    guard.unlock();
    std::optional<CAnswer> answer = step.answer;
    if (!answer && step.handler) answer = step.handler(request);
    if (!step.statuses.empty()) {
      guard.lock();
      sequences.emplace_back(step.statuses, step.subscriptions);
      ++started;
      changed.notify_all();
    }
    return answer;
  }

  void PlaySequences() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      changed.wait(guard, [&] { return ending || !sequences.empty(); });
      if (ending) return;
      auto [statuses, subscriptions] = std::move(sequences.front());
      sequences.pop_front();
      guard.unlock();
      const auto end = std::chrono::steady_clock::now() + kWaitBound;
      // Waits in slices of 100 ms to notice the scenario ending. Past the bound the loop gives up
      // and the statuses go out anyway; with zero subscriptions it is skipped.
      for (int i = 0; i < subscriptions && !Ending();) {
        if (publisher.AwaitSubscription(std::chrono::milliseconds(100))) ++i;
        if (std::chrono::steady_clock::now() > end) break;
      }
      for (const auto& status : statuses) {
        if (status.after.count() > 0) {
          std::unique_lock<std::mutex> pause(lock);
          // True means the scenario is ending, false that the pause has simply run out.
          if (changed.wait_for(pause, status.after, [&] { return ending; })) return;
        }
        publisher.Publish(TaskStatusMessage(1, status.type, status.id, status.target, status.state, status.progress,
                                            status.text));
      }
      guard.lock();
      ++published;
      changed.notify_all();
    }
  }

  bool Ending() {
    std::lock_guard<std::mutex> guard(lock);
    return ending;
  }
};

CScenario::CScenario(CRarodModel& model) : m_model(model), m_state(std::make_shared<State>()) {
  // A plain pointer is enough here because the destructor joins this thread; the interceptor below
  // shares ownership, since calls may outlast the scenario.
  m_state->player = std::thread([state = m_state.get()] { state->PlaySequences(); });
  m_token = m_model.SetInterceptor(
      [state = m_state](std::uint64_t, std::int32_t id, const Bytes& request) { return state->Play(id, request); });
}

CScenario::~CScenario() {
  // The interceptor goes first, so that new calls stay out. Setting the flag under the lock keeps
  // a waiter from missing the wake-up between its check and its sleep.
  m_model.ClearInterceptor(m_token);
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->ending = true;
  }
  m_state->changed.notify_all();
  m_state->player.join();
}

void CScenario::ChangeStep(std::int32_t id, std::size_t nth, const std::function<void(CStep&)>& change) {
  std::lock_guard<std::mutex> guard(m_state->lock);
  // The first change creates a default step, and later ones add to it. The callback runs under the
  // lock, so it must not call back into the scenario.
  change(m_state->steps[{id, nth}]);
}

bool CScenario::WaitHeld(const std::string& name, std::size_t n) {
  std::unique_lock<std::mutex> guard(m_state->lock);
  // The total never falls, so calls already released count too.
  return m_state->changed.wait_for(guard, kWaitBound, [&] { return m_state->held[name] >= n; });
}

void CScenario::Release(const std::string& name, std::size_t n) {
  {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->released[name] += n;
  }
  m_state->changed.notify_all();
}

std::string CScenario::TaskStatusEndpoint() const { return m_state->publisher.Endpoint(); }

bool CScenario::WaitPublished() {
  std::unique_lock<std::mutex> guard(m_state->lock);
  // True at once if no sequence has been started.
  return m_state->changed.wait_for(guard, kWaitBound, [&] { return m_state->published >= m_state->started; });
}

}  // namespace rarod_standin
