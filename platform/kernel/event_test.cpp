/*
 * Tests events through the public calls, on unnamed and named ones alike, since both kinds must
 * behave the same although their state lives in different places. Waits with a zero timeout serve
 * as probes of the current state, but a successful probe of an auto-reset event also consumes its
 * signal, so the order of the calls matters in these tests. Later tests cover name lookup, rights
 * per handle, and objects shared with child processes started by the fixture.
 */
#include <array>
#include <chrono>
#include <thread>

#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/kernel_fixture.h"

namespace {

using EventTest = KernelTest;

TEST_F(EventTest, ResetModesAndInitialState) {
  struct Case {
    const wchar_t* name;
    BOOL manual;
    BOOL initial;
    DWORD firstWait;   // after creation
    DWORD secondWait;  // right after the first
    DWORD afterSetTwice;  // SetEvent, one wait, then this second wait
  };
  // In the first row the initial signal is taken by the first wait, so the second times out; after
  // SetEvent one wait succeeds and the next times out again. In the second row the event is
  // manual-reset, so the waits go on succeeding until ResetEvent.
  const auto cases = std::to_array<Case>({
      {nullptr, FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {nullptr, TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {nullptr, FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {nullptr, TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0},
      {L"Global\\auto-set", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {L"manual-set", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {L"Local\\manual-clear", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT, WAIT_OBJECT_0},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    HANDLE event = CreateEventW(nullptr, c.manual, c.initial, c.name);
    ASSERT_NE(event, nullptr) << "row " << i;
    // ERROR_SUCCESS also for the named rows: the name was free, so the event is new.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "row " << i;
    EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait) << "row " << i;
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait) << "row " << i;
    ASSERT_TRUE(SetEvent(event)) << "row " << i;
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "row " << i;
    EXPECT_EQ(WaitForSingleObject(event, 0), c.afterSetTwice) << "row " << i;
    ASSERT_TRUE(ResetEvent(event)) << "row " << i;
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "row " << i;
    EXPECT_TRUE(CloseHandle(event)) << "row " << i;
  }
}

TEST_F(EventTest, TimeoutWaitsAtLeastItsTime) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, L"never-set");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 60), WAIT_TIMEOUT);
  // Only the lower bound is checked, as a busy machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  CloseHandle(event);
}

// A set from another thread must wake a sleeping waiter, for one handle and for
// the second of several (the unnamed and the named kinds mixed).
TEST_F(EventTest, SetFromAnotherThreadWakesWaiter) {
  HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, L"second"),
                      CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  for (HANDLE e : events) ASSERT_NE(e, nullptr);

  std::thread single([&] { SetEvent(events[0]); });
  // The set may come before or after the wait begins; the signal stays until taken, so both orders
  // pass. The long timeout only keeps a lost wake from hanging the test.
  EXPECT_EQ(WaitForSingleObject(events[0], 60000), WAIT_OBJECT_0);
  single.join();

  std::thread any([&] { SetEvent(events[1]); });
  // The result names the index of the handle that was signalled, here 1, the named event between
  // two unnamed ones.
  EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 60000), WAIT_OBJECT_0 + 1);
  any.join();
  EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT) << "the auto-reset signal was taken once";
  for (HANDLE e : events) CloseHandle(e);
}

TEST_F(EventTest, WaitAnyTakesLowestAndWaitAllTakesAllOrNone) {
  HANDLE autoSet = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE manualClear = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE manualSet = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // The clear event comes first, so the wait-any has to pass over index 0 and report index 1.
  HANDLE pair[2] = {manualClear, autoSet};
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_OBJECT_0 + 1);
  // The wait-any above consumed the auto-reset signal, so it is set again for the wait-all.
  SetEvent(autoSet);
  // manualClear is not signalled, so the wait-all as a whole must fail and may not keep autoSet's
  // signal.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(autoSet, 0), WAIT_OBJECT_0) << "a failed wait-all must leave the signal";
  SetEvent(autoSet);
  HANDLE both[2] = {autoSet, manualSet};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait-all took the auto-reset signal, while the manual-reset event below stays
  // set.
  EXPECT_EQ(WaitForSingleObject(autoSet, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manualSet, 0), WAIT_OBJECT_0);
  for (HANDLE h : {autoSet, manualClear, manualSet}) CloseHandle(h);
}

// "Global\\" names share the machine's namespace; "Local\\" and unprefixed names
// share the caller's own, apart from it.
TEST_F(EventTest, NamesShareTheirNamespaceAndReportExisting) {
  HANDLE global = CreateEventW(nullptr, TRUE, FALSE, L"Global\\shared");
  ASSERT_NE(global, nullptr);
  HANDLE local = CreateEventW(nullptr, TRUE, FALSE, L"Local\\shared");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "apart from the machine-wide one";
  struct Case {
    const wchar_t* create;  // CreateEventW with this name, or
    const char* open;       // OpenEventA with this name
    bool found;
    DWORD error;
    bool isGlobal;  // which of the two it finds
  };
  // Covers the prefixes with both calls. The lookup is case-sensitive ("Shared" is not found), and
  // a backslash beyond the prefix gives ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND.
  const auto cases = std::to_array<Case>({
      {L"Global\\shared", nullptr, true, ERROR_ALREADY_EXISTS, true},
      {L"Local\\shared", nullptr, true, ERROR_ALREADY_EXISTS, false},
      {L"shared", nullptr, true, ERROR_ALREADY_EXISTS, false},
      {nullptr, "Global\\shared", true, ERROR_SUCCESS, true},
      {nullptr, "shared", true, ERROR_SUCCESS, false},
      {nullptr, "Local\\shared", true, ERROR_SUCCESS, false},
      {nullptr, "Shared", false, ERROR_FILE_NOT_FOUND, false},
      {nullptr, "Global\\missing", false, ERROR_FILE_NOT_FOUND, false},
      {nullptr, "folder\\shared", false, ERROR_PATH_NOT_FOUND, false},
      {L"Global\\folder\\x", nullptr, false, ERROR_PATH_NOT_FOUND, false},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A marker value, so a row expecting ERROR_SUCCESS passes only if the call really wrote the
    // last error.
    SetLastError(12345);
    // Asks for an auto-reset, signalled event, the opposite of what exists. Had these arguments
    // been applied, the first wait below would succeed.
    HANDLE h = c.create ? CreateEventW(nullptr, FALSE, TRUE, c.create) : OpenEventA(EVENT_ALL_ACCESS, FALSE, c.open);
    EXPECT_EQ(GetLastError(), c.error) << "row " << i;
    ASSERT_EQ(h != nullptr, c.found) << "row " << i;
    if (!h) continue;
    // The same object: the existing manual-reset event keeps its kind and state.
    HANDLE same = c.isGlobal ? global : local;
    HANDLE other = c.isGlobal ? local : global;
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << "row " << i;
    SetEvent(h);
    EXPECT_EQ(WaitForSingleObject(same, 0), WAIT_OBJECT_0) << "row " << i;
    // A second successful wait shows that the event is still manual-reset.
    EXPECT_EQ(WaitForSingleObject(same, 0), WAIT_OBJECT_0) << "row " << i;
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT) << "row " << i;
    // Clears the shared state again, since the next row starts by expecting a timeout.
    ResetEvent(same);
    CloseHandle(h);
  }
  // The handles opened in the loop were closed row by row, so this is the last one to the
  // machine-wide event.
  CloseHandle(global);
  EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\shared"), nullptr) << "gone with its last handle";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_NE(OpenEventW(SYNCHRONIZE, FALSE, L"shared"), nullptr) << "the local one lives on";
  CloseHandle(local);
}

// Three handles to one event, each limited to the rights it was opened with: setting needs
// EVENT_MODIFY_STATE and waiting needs SYNCHRONIZE. A set through one handle is still seen through
// another.
TEST_F(EventTest, HandleRightsAreChecked) {
  HANDLE owner = CreateEventA(nullptr, TRUE, FALSE, "rights");
  HANDLE waitOnly = OpenEventA(SYNCHRONIZE, FALSE, "rights");
  HANDLE setOnly = OpenEventA(EVENT_MODIFY_STATE, FALSE, "rights");
  ASSERT_TRUE(owner && waitOnly && setOnly);
  EXPECT_FALSE(SetEvent(waitOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A refused wait returns WAIT_FAILED, which is distinct from a timeout on a clear event.
  EXPECT_EQ(WaitForSingleObject(setOnly, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetEvent(setOnly));
  EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
  for (HANDLE h : {owner, waitOnly, setOnly}) CloseHandle(h);
}

TEST_F(EventTest, ChildProcessSetsNamedEvent) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, "Global\\from-child");
  ASSERT_NE(event, nullptr);
  const pid_t child = Start({"set-event", "Global\\from-child"});
  // The signal has to cross the process boundary, and it is kept if the child sets it before this
  // wait starts.
  EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(Finish(child), 0);
  CloseHandle(event);
}

// A named object whose only holder was killed is gone: opening fails and creating
// makes a new object.
TEST_F(EventTest, ObjectOfKilledHolderIsGone) {
  HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, "ready");
  const pid_t child = Start({"hold-event", "held", "ready"});
  // Waits for the child's signal first, so the open below does not race with the child creating
  // its event.
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  HANDLE seen = OpenEventA(SYNCHRONIZE, FALSE, "held");
  ASSERT_NE(seen, nullptr);
  // Must be closed before the kill, or this process would itself keep the object alive.
  CloseHandle(seen);
  Kill(child);
  EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "held"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "held");
  ASSERT_NE(again, nullptr);
  // ERROR_ALREADY_EXISTS here would mean that the dead child's object had been found again.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(again);
  CloseHandle(ready);
}

}  // namespace
