/*
 * Drives the dialog's state with a recording view and a small string table in place of a window
 * and its resources. The first test compares the computed texts for each role; the others press OK
 * and Cancel and compare the exact order of view calls. Those calls come from two threads, so the
 * recorder locks its list and the tests join the worker before they read the final lines.
 */
#include "db-util/switch-roles-state.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using dbutil::CSwitchRolesState;

// The three texts with a %s show which server name was filled in. Any other id comes back as "S"
// and its number, so an expected S1319 proves that kMasterRoleText was the string loaded.
std::wstring LoadString(unsigned int id) {
  switch (id) {
    case dbutil::kBackupStatusText: return L"backup of %s";
    case dbutil::kOtherIsMasterText: return L"%s is master";
    case dbutil::kSwitchDoneText: return L"switched, %s is backup";
    default: return L"S" + std::to_wstring(id);
  }
}

// The window side, recorded line by line.
class CRecordingView final : public CSwitchRolesState::IView {
 public:
  int answer = dbutil::kAnswerYes;
  std::vector<std::wstring> Lines() {
    // The worker may be adding a line during the read; the caller gets a copy made under the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  void SetStatus(const std::wstring& text) override { Add(L"status " + text); }
  void EnableButtons(bool ok, bool cancel) override {
    Add(std::wstring(L"buttons ") + (ok ? L"ok" : L"-") + L" " + (cancel ? L"cancel" : L"-"));
  }
  void PlayAnimation() override { Add(L"play"); }
  void StopAnimation(bool rewind) override { Add(rewind ? L"stop rewind" : L"stop"); }
  // The comma records the question first and then yields the answer.
  int Ask(const std::wstring& text) override { return Add(L"ask " + text), answer; }
  void Inform(const std::wstring& text) override { Add(L"inform " + text); }
  void Warn(const std::wstring& text) override { Add(L"warn " + text); }
  void ShowError(const std::exception& error) override {
    // Widens the message char by char, which is enough for the ASCII texts thrown here.
    Add(L"error " + std::wstring(error.what(), error.what() + std::char_traits<char>::length(error.what())));
  }
  void End(int result) override { Add(L"end " + std::to_wstring(result)); }

 private:
  void Add(std::wstring line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  std::mutex m_mutex;
  std::vector<std::wstring> m_lines;
};

TEST(SwitchRolesState, TheTextsFollowTheRole) {
  // The caption follows byOptions, not the state: true names the first server, false the second.
  // The two rows of state 1 differ in that flag alone, and it decides between a disabled OK and an
  // OK with the text S1338.
  const struct {
    int state;
    bool byOptions;
    const wchar_t *caption, *label, *status;
    bool ok;
    const wchar_t* okText;
    bool stopped;
  } cases[] = {
      {0, true, L"Roles '10.0.0.1'", L"Role: S1319", L"S1335", true, L"", true},
      {1, true, L"Roles '10.0.0.1'", L"Role: S1332", L"10.0.0.2 is master", false, L"", false},
      {1, false, L"Roles '10.0.0.2'", L"Role: S1332", L"S1336", true, L"S1338", false},
      {2, false, L"Roles '10.0.0.2'", L"Role: S1318", L"backup of 10.0.0.1", true, L"", true},
  };
  for (const auto& c : cases) {
    CSwitchRolesState state(c.state, c.byOptions, L"10.0.0.1", L"10.0.0.2", LoadString, [] {}, [] {});
    const auto texts = state.InitialTexts(L"Roles", L"Role:");
    EXPECT_EQ(texts.caption, c.caption) << c.state;
    EXPECT_EQ(texts.roleLabel, c.label) << c.state;
    EXPECT_EQ(texts.status, c.status) << c.state;
    EXPECT_EQ(texts.okEnabled, c.ok) << c.state;
    EXPECT_EQ(texts.okText, c.okText) << c.state;
    EXPECT_EQ(texts.animationStopped, c.stopped) << c.state;
    EXPECT_EQ(texts.master, L"10.0.0.1");
    EXPECT_EQ(texts.slave, L"10.0.0.2");
  }
}

// The switch that runs: the planned one for a master by both, the failover
// otherwise; its end, good or bad, as the window sees it.
TEST(SwitchRolesState, OkRunsTheSwitchOnAWorkerAndEndsTheDialog) {
  const std::vector<std::wstring> good = {L"play", L"buttons - -", L"stop", L"inform switched, 10.0.0.2 is backup",
                                          L"end 1"};
  // After a failure only Cancel comes back on, nothing is informed, and the dialog ends with 2
  // instead of 1.
  const std::vector<std::wstring> bad = {L"play",         L"buttons - -",    L"status S503", L"error no database",
                                         L"buttons - cancel", L"stop rewind", L"end 2"};
  const struct {
    int state;
    bool fails;
    const char* expectedCall;
    // Run chooses by the state alone: 0 is planned, and 1 is a failover even though every case
    // here passes true for masterByOptions.
    std::vector<std::wstring> lines;
  } cases[] = {{0, false, "planned", good}, {1, false, "failover", good}, {0, true, "planned", bad}};
  for (const auto& c : cases) {
    std::string called;
    CRecordingView view;
    {
      const auto run = [&](const char* name) {
        // Noted before the throw, so a failing case also shows which of the two functions was
        // called.
        called = name;
        if (c.fails) throw std::runtime_error("no database");
      };
      // Declared inside the inner block and after the view, so its destructor has joined the
      // worker before the view is read or destroyed.
      CSwitchRolesState state(c.state, true, L"10.0.0.1", L"10.0.0.2", LoadString, [&] { run("planned"); },
                              [&] { run("failover"); });
      EXPECT_TRUE(state.OnOK(view));
      // Without this wait Busy could still be true, since OnOK returns while the worker is
      // running.
      state.Join();
      EXPECT_FALSE(state.Busy());
    }
    EXPECT_EQ(called, c.expectedCall) << c.state;
    EXPECT_EQ(view.Lines(), c.lines) << c.state;
  }
}

TEST(SwitchRolesState, TheBackupAsksFirstAndCancelWaitsForTheSwitch) {
  // "No" leaves the dialog as it was.
  bool ran = false;
  CRecordingView refusing;
  // Any number other than kAnswerYes, which is 6, counts as a refusal.
  refusing.answer = 7;
  {
    CSwitchRolesState state(2, false, L"10.0.0.1", L"10.0.0.2", LoadString, [] {}, [&] { ran = true; });
    EXPECT_FALSE(state.OnOK(refusing));
    EXPECT_FALSE(state.Busy());
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(refusing.Lines(), (std::vector<std::wstring>{L"ask backup of 10.0.0.1"}));

  // Cancel while the switch runs is refused; once it ended, Cancel is not needed.
  std::promise<void> release;
  // std::function needs a callable it can copy. A lambda holding a shared_future can be copied,
  // one holding a plain future cannot.
  std::shared_future<void> released = release.get_future().share();
  CRecordingView view;
  CSwitchRolesState state(2, false, L"10.0.0.1", L"10.0.0.2", LoadString, [] {}, [released] { released.wait(); });
  ASSERT_TRUE(state.OnOK(view));
  EXPECT_TRUE(state.Busy());
  // The worker is held in the failover until release is set, so the warning lands between "buttons
  // - -" and "stop" on every run.
  EXPECT_FALSE(state.OnCancel(view));
  // Turned down by the busy flag before the question, which is why the expected lines hold a
  // single "ask".
  EXPECT_FALSE(state.OnOK(view));
  // Has to come before the end of the test: the destructor of state joins the worker, which would
  // otherwise wait forever.
  release.set_value();
  state.Join();
  EXPECT_EQ(view.Lines(), (std::vector<std::wstring>{L"ask backup of 10.0.0.1", L"play", L"buttons - -",
                                                     L"warn S1339", L"stop", L"inform switched, 10.0.0.2 is backup",
                                                     L"end 1"}));
  // Idle again: Cancel ends the dialog.
  CRecordingView idle;
  EXPECT_TRUE(state.OnCancel(idle));
  EXPECT_EQ(idle.Lines(), (std::vector<std::wstring>{L"end 2"}));
}

}  // namespace
