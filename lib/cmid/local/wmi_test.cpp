/*
 * Tests the remote execution without a network or real waiting. CFakeTransport hands out
 * CFakeSession objects that take their answers from queues in SHost and record there what they
 * were asked. CManualClock is shared by the code under test and the doubles, so limits of 300 s
 * pass at once and time-outs can be compared to the millisecond. A test fills the queues, makes a
 * CWmi with Make(), runs it, and checks the result, the records and the captured log.
 */
#include "cmid/local/wmi.h"

#include <gtest/gtest.h>

#include <array>
#include <deque>

#include "commonlib/error.h"
#include "commonlib/testing/log-lines.h"
#include "rpccs/testing/capture-log.h"

namespace {

using cmid_local::CWmi;
using cmid_local::SStopEvent;
using namespace std::chrono_literals;

constexpr HRESULT kTimedOut = cmid_local::kWbemTimedOut;
constexpr DWORD kPid = 4242;

// Time that moves only when the code under test sleeps or a double waits.
class CManualClock : public cmid_local::IRemoteClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return m_start + m_passed; }
  // Moves the time on at once and records the length, so a test can check the pauses one by one.
  void Sleep(std::chrono::milliseconds length) override {
    m_passed += length;
    sleeps.push_back(length.count());
  }
  // Time spent in a double's wait; it stays out of sleeps, which holds the pauses of the code
  // under test alone.
  void Pass(std::chrono::milliseconds length) { m_passed += length; }
  std::vector<long> sleeps;

 private:
  std::chrono::steady_clock::time_point m_start{std::chrono::hours(1000)};
  std::chrono::milliseconds m_passed{0};
};

// A host that answers from queues; an empty queue gives the default answer. An
// answer "timed out" lets the time-out pass on the clock, as a real wait would.
struct SHost {
  explicit SHost(CManualClock& c) : clock(c) {}
  CManualClock& clock;
  std::deque<HRESULT> connects;                        // default 0
  std::deque<std::pair<HRESULT, bool>> exists;         // default {0, false}
  std::deque<std::pair<HRESULT, SStopEvent>> events;   // default {0, {kPid, 0}}
  std::uint32_t create_return = 0;
  std::vector<bool> identities;  // per connection: an account given
  std::vector<long> exists_timeouts;
  // Added to the clock on top of a time-out, so a test can let the deadline pass in the middle of
  // an existence test.
  std::chrono::milliseconds exists_takes{0};  // each existence test
  int subscribes = 0;
  int releases = 0;
};

// Keeps no state of its own. Each reconnection makes a new session, and the queues and counters in
// SHost have to carry on across them.
class CFakeSession : public cmid_local::IRemoteSession {
 public:
  explicit CFakeSession(SHost& host) : m_host(host) {}
  HRESULT SubscribeStopEvents() override {
    ++m_host.subscribes;
    return 0;
  }
  void ReleaseStopEvents() override { ++m_host.releases; }
  HRESULT CreateProcess(const std::wstring&, std::uint32_t* return_value, DWORD* pid) override {
    *return_value = m_host.create_return;
    *pid = kPid;
    return 0;
  }
  HRESULT ProcessExists(DWORD, std::chrono::milliseconds timeout, bool* exists) override {
    m_host.exists_timeouts.push_back(timeout.count());
    auto answer = std::pair<HRESULT, bool>{0, false};
    // With the queue empty the process is reported as gone, so a test that sets nothing goes
    // straight on to the stop event.
    if (!m_host.exists.empty()) {
      answer = m_host.exists.front();
      m_host.exists.pop_front();
    }
    if (answer.first == kTimedOut) m_host.clock.Pass(timeout);
    m_host.clock.Pass(m_host.exists_takes);
    *exists = answer.second;
    return answer.first;
  }
  HRESULT NextStopEvent(std::chrono::milliseconds timeout, SStopEvent* event) override {
    auto answer = std::pair<HRESULT, SStopEvent>{0, {kPid, 0}};
    if (!m_host.events.empty()) {
      answer = m_host.events.front();
      m_host.events.pop_front();
    }
    // An event of another process costs the full time-out too. Without that the clock would stand
    // still while such events are read, and the 30 s limit could not be reached.
    if (answer.first == kTimedOut || answer.second.pid != kPid) m_host.clock.Pass(timeout);
    *event = answer.second;
    return answer.first;
  }
  HRESULT GetStringValue(const std::wstring&, const std::wstring&, std::uint32_t* return_value,
                         std::wstring*) override {
    *return_value = 2;
    return 0;
  }
  DWORD CopyFile(const std::wstring&, const std::filesystem::path&) override { return 0; }
  std::string Detail() const override { return {}; }

 private:
  SHost& m_host;
};

class CFakeTransport : public cmid_local::IRemoteTransport {
 public:
  explicit CFakeTransport(SHost& host) : m_host(host) {}
  HRESULT Connect(const std::wstring&, const cmid_local::SIdentity* identity,
                  std::unique_ptr<cmid_local::IRemoteSession>* session, std::string*) override {
    // Recorded before the answer is chosen, so refused connections are counted as well.
    m_host.identities.push_back(identity != nullptr);
    HRESULT r = 0;
    if (!m_host.connects.empty()) {
      r = m_host.connects.front();
      m_host.connects.pop_front();
    }
    // A session is made for the answer 0 alone; otherwise the caller's pointer is left as it was.
    if (r == 0) *session = std::make_unique<CFakeSession>(m_host);
    return r;
  }

 private:
  SHost& m_host;
};

class Wmi : public ::testing::Test {
 protected:
  // The constructor connects, so connects must be filled before this call, and each call adds at
  // least one entry to identities.
  std::unique_ptr<CWmi> Make() {
    return std::make_unique<CWmi>(L"srv2", L"admin", L"pw", std::make_shared<CFakeTransport>(m_host), m_clock);
  }
  // Returns 0 when nothing was thrown; m_error then still holds the text of an earlier failure.
  // Text and place are joined so that one search covers both.
  std::uint32_t ExecError(CWmi& wmi, const std::function<bool()>& interrupted = {}) {
    try {
      wmi.ExecEx(L"cmd.exe /c \"x\"", interrupted);
    } catch (const CObError& e) {
      m_error = e.What() + e.Where();
      return static_cast<std::uint32_t>(e.Code());
    }
    return 0;
  }

  std::shared_ptr<ob_test::CCaptureLog> m_log = ob_test::CCaptureLog::Install();
  // Must be declared before m_host, which takes a reference to it when it is constructed.
  CManualClock m_clock;
  SHost m_host{m_clock};
  std::string m_error;
};

TEST(UserNames, NormalisedAndSplitForTheIdentity) {
  struct Case {
    std::wstring given, normalised, user, domain;
  };
  const auto cases = std::to_array<Case>({
      {L"admin", L"localhost\\admin", L"admin", L"localhost"},
      {L"dom\\admin", L"dom\\admin", L"admin", L"dom"},
      {L"admin@dom", L"admin@dom", L"admin", L"dom"},
      {L"admin@", L"admin@", L"admin", L""},
      {L"a\\b@dom", L"a\\b@dom", L"a\\b", L"dom"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cmid_local::NormalizeUserName(cases[i].given), cases[i].normalised) << "row " << i;
    std::wstring user, domain;
    // Splits the normalised name, as the constructor does; that is why plain "admin" is expected
    // to have the domain "localhost".
    cmid_local::SplitUserName(cases[i].normalised, &user, &domain);
    EXPECT_EQ(user, cases[i].user) << "row " << i;
    EXPECT_EQ(domain, cases[i].domain) << "row " << i;
  }
}

TEST(WmiCategory, SystemTextsThenProviderTextsThenTheCode) {
  const auto& category = cmid_local::WmiCategory();
  EXPECT_STREQ(category.name(), "wmi_error_category");
  // The expected text has no line end, which also checks that the category cuts it.
  EXPECT_EQ(category.message(static_cast<int>(0x80070005)), "Access is denied.");
  EXPECT_EQ(category.message(static_cast<int>(0x80041064)), "User credentials cannot be used for local connections");
  // The code is printed as a signed number: 0x8004ABCD is -2147483648 + 306125 = -2147177523.
  EXPECT_EQ(category.message(static_cast<int>(0x8004ABCD)), "Unknown error code -2147177523");
}

TEST(RetryOperation, StopsBeforeAnAttemptAndRecoversBetweenAttempts) {
  int ran = 0, recovered = 0;
  // Fails on runs 1 and 2 and succeeds on run 3, so recovery runs twice, before the second and the
  // third.
  cmid_local::RetryOperation([&] { if (++ran < 3) throw std::runtime_error("busy"); }, [&] { ++recovered; },
                             [] { return false; }, 10);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(recovered, 2);

  ran = 0;
  // The stop test turns true after the second failure and is asked before a third run, so the
  // second error is logged and not thrown.
  cmid_local::RetryOperation([&] { ++ran; throw std::runtime_error("busy"); }, [] {}, [&] { return ran == 2; }, 10);
  EXPECT_EQ(ran, 2) << "the stop test ends the retries without an error";

  // The first "busy" is caught; the error of the recovery then leaves directly, although two
  // attempts remain.
  EXPECT_THROW(cmid_local::RetryOperation([] { throw std::runtime_error("busy"); },
                                          [] { throw std::logic_error("recovery"); }, [] { return false; }, 3),
               std::logic_error);
}

TEST_F(Wmi, LocalCredentialsAreRefusedAndTheConnectionIsMadeWithoutThem) {
  m_host.connects = {cmid_local::kWbemLocalCredentials, 0};
  auto wmi = Make();
  EXPECT_EQ(m_host.identities, (std::vector<bool>{true, false}));
  EXPECT_EQ(wmi->Identity().user, L"admin");
  EXPECT_EQ(wmi->Identity().domain, L"localhost");

  // A refusal with another code gets no second connection without the account and reaches the
  // caller as it is.
  m_host.connects = {static_cast<HRESULT>(0x80070005)};
  try {
    Make();
    ADD_FAILURE() << "connected";
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80070005u);
    EXPECT_EQ(e.What(), "Access is denied.");
    EXPECT_EQ(e.Where(), " [wmi:226 (CWmi::reconnect_to_namespace)]");
  }
}

TEST_F(Wmi, CreationResultsMapToCodes) {
  // The last pair, 5, has no case of its own and shows the default code.
  const auto cases = std::to_array<std::pair<std::uint32_t, std::uint32_t>>(
      {{2, 0x80070005}, {3, 0x80070522}, {8, 0x80004005}, {9, 0x80070003}, {21, 0x80070057}, {5, 0x8000FFFF}});
  // One object serves all rows, so this also shows that a failed creation leaves it usable.
  auto wmi = Make();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    m_host.create_return = cases[i].first;
    EXPECT_EQ(ExecError(*wmi), cases[i].second) << "row " << i;
    EXPECT_TRUE(m_host.exists_timeouts.empty()) << "no waiting: row " << i;
  }
}

// Every failed existence test waits a second, reconnects and subscribes again;
// the time-out of Next grows by 1666 ms per attempt and starts over per pass.
TEST_F(Wmi, ExistenceTestsRetryOnTheSchedule) {
  // The first four answers make up pass one, where three failures are followed by "still there".
  // The fifth belongs to pass two and reports the process gone.
  m_host.exists = {{kTimedOut, false}, {static_cast<HRESULT>(0x80041001), false}, {kTimedOut, false}, {0, true},
                   {0, false}};
  m_host.events = {{0, {kPid, 7}}};
  auto wmi = Make();
  EXPECT_EQ(wmi->ExecEx(L"cmd.exe /c \"x\"", {}), 7);
  EXPECT_EQ(m_host.exists_timeouts, (std::vector<long>{5000, 6666, 8332, 9998, 5000}));
  // One connection from the constructor and three from the recoveries. Subscriptions also come to
  // four, the first being made by ExecEx() itself.
  EXPECT_EQ(m_host.identities.size(), 4u) << "three reconnections";
  EXPECT_EQ(m_host.subscribes, 4);
  EXPECT_EQ(m_host.releases, 3);
  EXPECT_EQ(m_clock.sleeps, (std::vector<long>{1000, 1000, 1000, 1000})) << "three before reconnecting, one between passes";
  EXPECT_TRUE(ob_test::LinesInOrder(
      m_log->Lines(),
      {"Waiting to the completion of the process with id 4242",
       "Attempt to perform operation failed. This operation returned because the timeout period expired. Attempts "
       "remaining: 9",
       "Attempt to perform operation failed. Generic failure. Attempts remaining: 8",
       "Acquiring exit code of the process with id 4242", "Process with id 4242 finished, exit code 7"}));
}

TEST_F(Wmi, TenFailedAttemptsEndWithTheLastFailure) {
  struct Case {
    HRESULT answer;
    std::uint32_t code;
    const char* where;
  };
  const auto cases = std::to_array<Case>({{kTimedOut, 0x800705B4, "wmi:518"},
                                          {static_cast<HRESULT>(0x80041001), 0x80041001, "wmi:519"}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Ten answers use up the attempts of a single pass. Even when each one times out, the waits
    // add up to 124970 ms and the nine pauses to 9000 ms, so the 300 s limit does not cut in
    // first.
    m_host.exists.assign(10, {cases[i].answer, false});
    m_host.exists_timeouts.clear();
    auto wmi = Make();
    EXPECT_EQ(ExecError(*wmi), cases[i].code) << "row " << i;
    EXPECT_NE(m_error.find(cases[i].where), std::string::npos) << m_error;
    ASSERT_EQ(m_host.exists_timeouts.size(), 10u) << "row " << i;
    // The tenth time-out is 5000 + 9 * 1666 ms.
    EXPECT_EQ(m_host.exists_timeouts.back(), 19994) << "row " << i;
  }
  // One line from each row. The tenth failure is thrown instead of logged, so "remaining: 0" must
  // not appear.
  EXPECT_EQ(m_log->Count("Attempts remaining: 1"), 2);
  EXPECT_EQ(m_log->Count("Attempts remaining: 0"), 0);
}

TEST_F(Wmi, TimeLimitsAndInterruption) {
  struct Case {
    bool runs_forever;    // every existence test finds the process
    bool slow_tests;      // and takes 5 s
    bool event_for_other; // every stop event is another process's
    bool interrupt;
    std::uint32_t code;
    const char* line;
  };
  // In the first row a pass takes 6 s, so the test begun at 300 s ends at 305 s and the waiting
  // loop reports it. In the second the limit is passed during a pause, so the retries stop before
  // asking and the exit-code loop reports it. The last row is interrupted before the first
  // existence test and ends in that same loop.
  const auto cases = std::to_array<Case>({
      // The deadline passes during an existence test, or before one begins.
      {true, true, false, false, 0x800705B4,
       "Waiting to the completion of the process with id 4242 is timed out. 300 seconds have passed"},
      {true, false, false, false, 0x800705B4,
       "Acquiring exit code of the process with id 4242 is timed out. 300 seconds have passed"},
      {false, false, true, false, 0x800705B4,
       "Acquiring exit code of the process with id 4242 is timed out. 30 seconds have passed"},
      {true, false, false, true, 0x8007022A,
       "Acquiring exit code of the process with id 4242 has been interrupted by the external signal"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Must outlast the limit at one pass a second, about 301 tests; if the queue ran dry, the
    // default answer would end the wait early.
    m_host.exists.assign(cases[i].runs_forever ? 400 : 0, {0, true});
    m_host.exists_takes = cases[i].slow_tests ? 5s : 0s;
    // 100 events of one second each outlast the 30 s limit, which ends the reading after 31.
    m_host.events.assign(cases[i].event_for_other ? 100 : 0, {0, {kPid + 1, 0}});
    auto wmi = Make();
    // A fresh capture per row, so that the count of 1 is not raised by lines of earlier rows.
    m_log = ob_test::CCaptureLog::Install();
    EXPECT_EQ(ExecError(*wmi, [&] { return cases[i].interrupt; }), cases[i].code) << "row " << i;
    EXPECT_EQ(m_log->Count(cases[i].line), 1) << "row " << i << ": " << m_error;
  }
}

TEST_F(Wmi, StopEventsOfOtherProcessesArePassedOverAndAMissingStatusFails) {
  // The statuses 3 and 4 belong to other pids and must not be returned; 9 comes with the right
  // one.
  m_host.events = {{0, {kPid + 1, 3}}, {0, {kPid + 2, 4}}, {0, {kPid, 9}}};
  auto wmi = Make();
  EXPECT_EQ(wmi->ExecEx(L"cmd.exe /c \"x\"", {}), 9);

  // The pid matches but there is no status, which must fail instead of being taken as exit code 0.
  m_host.events = {{0, {kPid, std::nullopt}}};
  EXPECT_EQ(ExecError(*wmi), 0x80072041u);
  EXPECT_NE(m_error.find("wmi:615"), std::string::npos);

  // An event that does not come within the second counts as a failed attempt.
  m_host.events = {{kTimedOut, {}}, {0, {kPid, 0}}};
  EXPECT_EQ(wmi->ExecEx(L"cmd.exe /c \"x\"", {}), 0);
  EXPECT_EQ(m_log->Count("Attempts remaining: 9"), 1);
}

}  // namespace
