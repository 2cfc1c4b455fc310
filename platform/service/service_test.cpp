/*
 * Tests the service control API by running real service programs and watching them from outside. A
 * typical test opens a manager, installs the fixture's test program under one or more names,
 * starts and controls those services, then checks status, last error and the files the program
 * writes. Test and program share no memory: the program appends to a log under the machine root
 * and, for the hold-start behaviour, polls for a go file there. Local handles close when a test
 * body ends, before the fixture's tear-down stops and deletes what m_installed lists and waits for
 * the supervisor to end.
 */
#include "platform/service/service.h"

#include <array>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/utf16.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using platform::svc::testing::CServiceFixture;
using platform::svc::testing::WaitFor;

// Owns one service or manager handle and closes it at scope exit. Helpers take the raw SC_HANDLE
// through the conversion operator, so ownership stays with the one object that opened it.
struct CHandle {
  SC_HANDLE h;
  explicit CHandle(SC_HANDLE handle) : h(handle) {}
  ~CHandle() {
    // The null check also protects the last error. Closing a null handle fails with
    // ERROR_INVALID_HANDLE, which would replace the code of a failed open before the test reads
    // it.
    if (h) CloseServiceHandle(h);
  }
  operator SC_HANDLE() const { return h; }
};

using ServiceManager = CServiceFixture;

// The hold-start behaviour keeps the program in start-pending until Release writes its go file, so
// the checks on a pending service cannot race with the start completing.
TEST_F(ServiceManager, ServiceRunsThroughItsStatesAndTakesControls) {
  CHandle scm(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(scm.h) << GetLastError();
  CHandle svc(Install(scm, L"alpha", L"hold-start"));
  ASSERT_TRUE(svc.h) << GetLastError();
  EXPECT_EQ(State(svc), SERVICE_STOPPED);

  LPCWSTR args[] = {L"one", L"two"};
  ASSERT_TRUE(StartServiceW(svc, 2, args)) << GetLastError();
  SERVICE_STATUS_PROCESS p{};
  DWORD needed = 0;
  // Waits for checkpoint 1 rather than for start-pending alone, because that is the value the
  // program itself reports. The wait hint of 3000 checked below comes from the same report.
  ASSERT_TRUE(WaitFor([&] {
    return QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&p), sizeof(p), &needed) &&
           p.dwCheckPoint == 1;
  }));
  EXPECT_EQ(p.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(p.dwWaitHint, 3000u);
  EXPECT_NE(p.dwProcessId, 0u);
  // A service already being started refuses another start and pending controls.
  EXPECT_FALSE(StartServiceW(svc, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  SERVICE_STATUS st{};
  // While start-pending the program reports an accepted-controls mask of 0, so even stop is
  // refused here although it is accepted once the service runs.
  EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  Release("alpha");
  ASSERT_TRUE(WaitForState(svc, SERVICE_RUNNING));
  // The service name comes first in the main routine's arguments, so the two strings passed to the
  // start give "args alpha one two". The program logs this before its first status report, so it
  // is there once the service runs.
  EXPECT_NE(ServiceLog("alpha").find("args alpha one two"), std::string::npos) << ServiceLog("alpha");

  struct Case {
    DWORD control;
    BOOL ok;
    DWORD error;
  };
  // Row order matters: the log check after the loop expects control 200 directly followed by
  // control 4, the value of SERVICE_CONTROL_INTERROGATE. Codes 128 to 255 belong to services,
  // which is why 200 passes and 77 does not.
  const auto cases = std::to_array<Case>({
      {200, TRUE, ERROR_SUCCESS},                                     // the service's own code
      {SERVICE_CONTROL_INTERROGATE, TRUE, ERROR_SUCCESS},
      {SERVICE_CONTROL_PAUSE, FALSE, ERROR_INVALID_SERVICE_CONTROL},  // not accepted
      {SERVICE_CONTROL_PARAMCHANGE, FALSE, ERROR_INVALID_SERVICE_CONTROL},
      {77, FALSE, ERROR_INVALID_PARAMETER},  // neither a system nor a service code
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A successful call need not reset the last error, so it is cleared first; otherwise the
    // ERROR_SUCCESS rows could see an old code.
    SetLastError(0);
    EXPECT_EQ(ControlService(svc, cases[i].control, &st), cases[i].ok) << "row " << i;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i;
    EXPECT_EQ(st.dwCurrentState, SERVICE_RUNNING) << "row " << i;
  }
  EXPECT_NE(ServiceLog("alpha").find("control 200\ncontrol 4\n"), std::string::npos) << ServiceLog("alpha");

  ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st)) << GetLastError();
  // Both states are right. The handler reports stop-pending and then wakes the main routine, which
  // reports stopped, and the returned status may be taken on either side of that.
  EXPECT_TRUE(st.dwCurrentState == SERVICE_STOP_PENDING || st.dwCurrentState == SERVICE_STOPPED) << st.dwCurrentState;
  ASSERT_TRUE(WaitForState(svc, SERVICE_STOPPED));
  // Control 200 was accepted while the service ran, so the refusal now comes from the missing
  // process and not from the code.
  EXPECT_FALSE(ControlService(svc, 200, &st));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
}

// Each refusal is a lambda that returns true if the call succeeded, so one loop can check failure
// and last error alike. The rows share the handles opened above and leave them open for the checks
// after the loop.
TEST_F(ServiceManager, RefusalsCarryTheWindowsCodes) {
  CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(scm.h) << GetLastError();
  CHandle installed(Install(scm, L"beta"));
  ASSERT_TRUE(installed.h);
  CHandle queryOnly(OpenServiceW(scm, L"BETA", SERVICE_QUERY_STATUS));  // names ignore case
  ASSERT_TRUE(queryOnly.h) << GetLastError();

  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  };
  SERVICE_STATUS st{};
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto cases = std::to_array<Case>({
      {"open a service that is not installed",
       [&] { CHandle h(OpenServiceW(scm, L"nosuch", SERVICE_ALL_ACCESS)); return h.h != nullptr; },
       ERROR_SERVICE_DOES_NOT_EXIST},
      {"install a name twice", [&] { CHandle h(Install(scm, L"Beta")); return h.h != nullptr; }, ERROR_SERVICE_EXISTS},
      {"start without the start right", [&] { return StartServiceW(queryOnly, 0, nullptr) != FALSE; },
       ERROR_ACCESS_DENIED},
      {"stop a stopped service", [&] { return ControlService(installed, SERVICE_CONTROL_STOP, &st) != FALSE; },
       ERROR_SERVICE_NOT_ACTIVE},
      {"another machine", [&] { CHandle h(OpenSCManagerW(L"far", nullptr, SC_MANAGER_CONNECT)); return h.h != nullptr; },
       RPC_S_SERVER_UNAVAILABLE},
      {"another database",
       [&] { CHandle h(OpenSCManagerW(nullptr, L"Other", SC_MANAGER_CONNECT)); return h.h != nullptr; },
       ERROR_DATABASE_DOES_NOT_EXIST},
      {"a closed handle", [&] { return CloseServiceHandle(nullptr) != FALSE; }, ERROR_INVALID_HANDLE},
      // Handles of the one table, each closed by its own kind of call only.
      {"a manager handle closed as a kernel handle", [&] { return CloseHandle(reinterpret_cast<HANDLE>(scm.h)) != FALSE; },
       ERROR_INVALID_HANDLE},
      {"a service handle used as a manager handle",
       [&] { CHandle h(OpenServiceW(installed.h, L"beta", SERVICE_QUERY_STATUS));
             return h.h != nullptr; },
       ERROR_INVALID_HANDLE},
      {"an event handle closed as a service handle",
       [&] { return CloseServiceHandle(reinterpret_cast<SC_HANDLE>(event)) != FALSE; }, ERROR_INVALID_HANDLE},
      {"a service handle once closed",
       [&] {
         // Kept as a raw handle because the value is used again after the close. A CHandle would
         // close it a second time at scope exit.
         SC_HANDLE h = OpenServiceW(scm, L"beta", SERVICE_QUERY_STATUS);
         CloseServiceHandle(h);
         return QueryServiceStatus(h, &st) != FALSE;
       },
       ERROR_INVALID_HANDLE},
      {"a program that is not there",
       [&] {
         // Creating the service does not check that the program exists, so the missing file shows
         // only at start. The handle is closed before the loop reads the last error, so the row
         // also relies on a successful close leaving that code alone.
         CHandle h(CreateServiceW(scm, L"ghost", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                  SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/nonexistent/program", nullptr,
                                  nullptr, nullptr, nullptr, nullptr));
         // This service bypasses Install, so it is listed by hand for tear-down to delete.
         m_installed.push_back(L"ghost");
         return h.h && StartServiceW(h, 0, nullptr);
       },
       ERROR_FILE_NOT_FOUND},
      {"the service side outside a service program",
       [&] {
         wchar_t name[] = L"x";
         // The null entry ends the table. The dispatcher fails because the test process was not
         // started as a service and has no controller to connect to.
         SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
         return StartServiceCtrlDispatcherW(table) != FALSE;
       },
       ERROR_FAILED_SERVICE_CONTROLLER_CONNECT},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Neighbouring rows can expect the same code, such as ERROR_INVALID_HANDLE, so a value left by
    // the previous row must not pass for this one.
    SetLastError(0);
    EXPECT_FALSE(cases[i].call()) << "row " << i << ": " << cases[i].what;
    EXPECT_EQ(GetLastError(), cases[i].error) << "row " << i << ": " << cases[i].what;
  }
  // The event was created unsignalled, so a zero wait times out if the handle is valid; on a
  // closed handle it would return WAIT_FAILED.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // still open
  EXPECT_TRUE(CloseHandle(event));

  // Deletion: the name stays taken while the entry is marked, then is gone.
  ASSERT_TRUE(DeleteService(installed)) << GetLastError();
  // No start of beta succeeded, so there is no program to wait for and the entry goes at once,
  // even though installed and queryOnly are still open.
  CHandle again(OpenServiceW(scm, L"beta", SERVICE_QUERY_STATUS));
  EXPECT_EQ(again.h, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Returns the names of the services that depend on s, directly or through others, in the order the
// API lists them. It asks for the size first and then reads into a buffer of that size.
std::vector<std::wstring> Dependents(SC_HANDLE s, DWORD state) {
  DWORD needed = 0, count = 0;
  // Success without a buffer means there is nothing to list. Otherwise the call must fail with
  // ERROR_MORE_DATA and set needed.
  if (EnumDependentServicesW(s, state, nullptr, 0, &needed, &count)) return {};
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // Whole structures give the buffer the right alignment, and the division rounds up so that it
  // holds at least needed bytes. With 48-byte structures, 100 bytes needed gives (100 + 47) / 48 =
  // 3 structures, or 144 bytes.
  std::vector<ENUM_SERVICE_STATUSW> buffer((needed + sizeof(ENUM_SERVICE_STATUSW) - 1) / sizeof(ENUM_SERVICE_STATUSW));
  EXPECT_TRUE(EnumDependentServicesW(s, state, buffer.data(), needed, &needed, &count)) << GetLastError();
  std::vector<std::wstring> names;
  // The name pointers refer into the local buffer, so each text is copied before the function
  // returns.
  for (DWORD i = 0; i < count; ++i) names.emplace_back(buffer[i].lpServiceName);
  return names;
}

// Builds the chain alpha needs bravo, bravo needs delta. It is then read from delta's end, where
// both others are dependents, and started from alpha's end.
TEST_F(ServiceManager, DependenciesStartFirstAndDependentsAreListedInStoppingOrder) {
  CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(scm.h);
  CHandle d(Install(scm, L"delta"));
  // A dependency list ends with two nulls: the one written in the literal and the one the compiler
  // appends. Without the written one the list would lack its end mark.
  CHandle b(Install(scm, L"bravo", L"", L"delta\0"));
  CHandle a(Install(scm, L"alpha", L"", L"bravo\0"));
  ASSERT_TRUE(d.h && b.h && a.h) << GetLastError();

  // A cycle is refused.
  EXPECT_FALSE(ChangeServiceConfigW(d, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                    nullptr, L"alpha\0", nullptr, nullptr, nullptr));
  // Making delta depend on alpha would close the loop delta, alpha, bravo, delta, and no start
  // order could satisfy it.
  EXPECT_EQ(GetLastError(), ERROR_CIRCULAR_DEPENDENCY);

  // alpha is listed although it depends on delta only through bravo, and it comes first because it
  // must stop before bravo can.
  EXPECT_EQ(Dependents(d, SERVICE_STATE_ALL), (std::vector<std::wstring>{L"alpha", L"bravo"}));
  EXPECT_EQ(Dependents(d, SERVICE_ACTIVE), std::vector<std::wstring>{});
  EXPECT_EQ(Dependents(a, SERVICE_STATE_ALL), std::vector<std::wstring>{});

  // Only alpha is started by hand, so the running states of bravo and delta below show that the
  // start brought up the whole chain.
  ASSERT_TRUE(StartServiceW(a, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(a, SERVICE_RUNNING));
  EXPECT_EQ(State(b), SERVICE_RUNNING);
  EXPECT_EQ(State(d), SERVICE_RUNNING);
  EXPECT_EQ(Dependents(d, SERVICE_ACTIVE), (std::vector<std::wstring>{L"alpha", L"bravo"}));

  SERVICE_STATUS st{};
  EXPECT_FALSE(ControlService(d, SERVICE_CONTROL_STOP, &st));
  EXPECT_EQ(GetLastError(), ERROR_DEPENDENT_SERVICES_RUNNING);
  // Dependents go first, and each is waited for before the next stop, since a service with a
  // running dependent refuses to stop, as delta just did.
  for (SC_HANDLE s : {a.h, b.h, d.h}) {
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
  }
}

// Every service EnumServicesStatusW gives, read page by page through a buffer
// of pageBytes, as a caller that follows the resume handle reads them.
std::vector<std::wstring> EnumerateByPages(SC_HANDLE scm, DWORD type, DWORD state, DWORD pageBytes,
                                           int* calls = nullptr) {
  std::vector<std::wstring> names;
  // The extra structure covers the remainder of the division, so the buffer is never smaller than
  // the pageBytes given to the call.
  std::vector<ENUM_SERVICE_STATUSW> page(pageBytes / sizeof(ENUM_SERVICE_STATUSW) + 1);
  DWORD resume = 0;
  // The bound turns an enumeration that never finishes into a test failure instead of a hang.
  for (int i = 0; i < 100; ++i) {
    DWORD needed = 0, count = 0;
    const BOOL ok = EnumServicesStatusW(scm, type, state, page.data(), pageBytes, &needed, &count, &resume);
    if (calls) ++*calls;
    // Names are taken before the result is looked at, because a call that fails with
    // ERROR_MORE_DATA may still have delivered a page of entries.
    for (DWORD k = 0; k < count; ++k) names.emplace_back(page[k].lpServiceName);
    if (ok) {
      EXPECT_EQ(resume, 0u);
      return names;
    }
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_GT(needed, 0u);
    // An empty page means the buffer could not hold even the next entry. It grows to the size
    // reported as still needed, and the resume value carries the position into the next call.
    if (count == 0) page.resize(needed / sizeof(ENUM_SERVICE_STATUSW) + 1), pageBytes = needed;
  }
  ADD_FAILURE() << "the enumeration did not end";
  return names;
}

TEST_F(ServiceManager, ServicesAreEnumeratedByTypeAndStateAcrossPages) {
  CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(scm.h);
  for (const wchar_t* name : {L"echo", L"Delta", L"charlie", L"bravo", L"alpha"}) {
    CHandle s(Install(scm, name));
    ASSERT_TRUE(s.h) << GetLastError();
  }
  CHandle running(OpenServiceW(scm, L"charlie", SERVICE_ALL_ACCESS));
  ASSERT_TRUE(StartServiceW(running, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(running, SERVICE_RUNNING));

  // The sizing call: no buffer, everything still to come.
  DWORD needed = 0, count = 7, resume = 0;
  EXPECT_FALSE(EnumServicesStatusW(scm, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // count was set to 7 beforehand, so zero here shows that the call wrote it.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(resume, 0u);
  // The size covers five structures and also the name texts stored with them, so only a lower
  // limit is checked.
  EXPECT_GE(needed, 5 * sizeof(ENUM_SERVICE_STATUSW));

  // The services were installed in reverse order and with one capital, so this list shows sorting
  // that ignores case. A plain comparison of character codes would put Delta before alpha.
  const std::vector<std::wstring> all{L"alpha", L"bravo", L"charlie", L"Delta", L"echo"};
  struct Case {
    DWORD type, state, pageBytes;
    std::vector<std::wstring> expected;
  } cases[] = {
      {SERVICE_WIN32, SERVICE_STATE_ALL, needed, all},  // one call
      {SERVICE_WIN32, SERVICE_STATE_ALL, needed / 3, all},  // several pages, resume handle followed
      {SERVICE_WIN32_OWN_PROCESS, SERVICE_ACTIVE, needed, {L"charlie"}},
      {SERVICE_WIN32, SERVICE_INACTIVE, needed, {L"alpha", L"bravo", L"Delta", L"echo"}},
      {SERVICE_KERNEL_DRIVER | SERVICE_FILE_SYSTEM_DRIVER, SERVICE_STATE_ALL, needed, {}},
  };
  for (const Case& c : cases) {
    int calls = 0;
    EXPECT_EQ(EnumerateByPages(scm, c.type, c.state, c.pageBytes, &calls), c.expected)
        << c.type << " " << c.state << " " << c.pageBytes;
    // Equal results alone would not show that paging took place; a buffer of a third of the full
    // size must need more than one call.
    if (c.pageBytes < needed) {
      EXPECT_GT(calls, 1);
    }
  }

  // Refusals: a manager opened without the enumeration right, a bad state.
  CHandle connectOnly(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  EXPECT_FALSE(EnumServicesStatusW(connectOnly, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count,
                                   nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The valid state filters are 1 (active), 2 (inactive) and 3 (both), so 9 is refused whatever
  // services exist.
  EXPECT_FALSE(EnumServicesStatusW(scm, SERVICE_WIN32, 9, nullptr, 0, &needed, &count, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SERVICE_STATUS st{};
  ASSERT_TRUE(ControlService(running, SERVICE_CONTROL_STOP, &st)) << GetLastError();
  ASSERT_TRUE(WaitForState(running, SERVICE_STOPPED));
}

TEST_F(ServiceManager, ConfigurationIsQueriedWithItsTextsInTheCallersBuffer) {
  CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(scm.h);
  CHandle base(Install(scm, L"Eventlog"));
  CHandle other(Install(scm, L"Netlogon"));
  CHandle svc(Install(scm, L"authsvc", L"hold-start", L"Eventlog\0Netlogon\0"));
  ASSERT_TRUE(base.h && other.h && svc.h) << GetLastError();

  DWORD needed = 0;
  EXPECT_FALSE(QueryServiceConfigW(svc, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(needed, sizeof(QUERY_SERVICE_CONFIGW));
  std::vector<QUERY_SERVICE_CONFIGW> buffer(needed / sizeof(QUERY_SERVICE_CONFIGW) + 1);
  // One byte short must be refused outright, which shows that needed is the exact limit and not a
  // loose estimate.
  EXPECT_FALSE(QueryServiceConfigW(svc, buffer.data(), needed - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(QueryServiceConfigW(svc, buffer.data(), needed, &needed)) << GetLastError();
  const QUERY_SERVICE_CONFIGW& c = buffer[0];
  EXPECT_EQ(c.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(c.dwStartType, SERVICE_DEMAND_START);
  EXPECT_EQ(c.dwErrorControl, SERVICE_ERROR_NORMAL);
  const std::wstring path = c.lpBinaryPathName;
  // The closing quote before the argument shows that only the program path is quoted, so
  // hold-start stays a separate argument.
  EXPECT_NE(path.find(L"kelvo-test-service\" hold-start"), std::wstring::npos);
  EXPECT_EQ(std::wstring(c.lpDisplayName), L"authsvc");
  EXPECT_EQ(std::wstring(c.lpServiceStartName), L"LocalSystem");
  EXPECT_EQ(std::wstring(c.lpLoadOrderGroup), L"");
  std::vector<std::wstring> deps;
  // Walks the list up to the empty text that ends it. The body runs before the step, so
  // deps.back() is the text just read: Eventlog has 8 characters, so d moves 9 to reach Netlogon,
  // then 9 more to reach the end.
  for (const wchar_t* d = c.lpDependencies; *d; d += deps.back().size() + 1) deps.emplace_back(d);
  EXPECT_EQ(deps, (std::vector<std::wstring>{L"Eventlog", L"Netlogon"}));
  // Every text lies inside the caller's buffer.
  const auto* begin = reinterpret_cast<const BYTE*>(buffer.data());
  for (const wchar_t* t : {c.lpBinaryPathName, c.lpDisplayName, c.lpServiceStartName, c.lpDependencies}) {
    const auto* at = reinterpret_cast<const BYTE*>(t);
    // Addresses are compared as bytes because needed is a byte count. Each text must start behind
    // the fixed structure and before the end of the reported size.
    EXPECT_TRUE(at >= begin + sizeof(QUERY_SERVICE_CONFIGW) && at < begin + needed);
  }

  CHandle statusOnly(OpenServiceW(scm, L"authsvc", SERVICE_QUERY_STATUS));
  EXPECT_FALSE(QueryServiceConfigW(statusOnly, buffer.data(), needed, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceManager, ServiceThatDiesIsRestartedByItsFailureActions) {
  CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(scm.h);
  CHandle s(Install(scm, L"phoenix"));
  ASSERT_TRUE(s.h);
  // The nth failure uses the nth action: the first restarts the service after 50 milliseconds, the
  // second does nothing.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 50}, {SC_ACTION_NONE, 0}};
  // An infinite reset period keeps the failure count from going back to zero, so the second crash
  // counts as the second however slowly the test runs.
  SERVICE_FAILURE_ACTIONSW fa{INFINITE, nullptr, nullptr, 2, actions};
  ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_FAILURE_ACTIONS, &fa)) << GetLastError();
  SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(L"rises again")};
  ASSERT_TRUE(ChangeServiceConfig2W(s, SERVICE_CONFIG_DESCRIPTION, &description)) << GetLastError();
  EXPECT_FALSE(ChangeServiceConfig2W(s, 99, &description));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);

  ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
  // Gives the current process id, or 0 when the query fails or no process runs, because the
  // structure starts zeroed.
  auto pid = [&] {
    SERVICE_STATUS_PROCESS p{};
    DWORD needed = 0;
    QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&p), sizeof(p), &needed);
    return p.dwProcessId;
  };
  // Kept to tell the restarted program from the old one, since the running state alone could still
  // be the state from before the crash.
  const DWORD first = pid();
  SERVICE_STATUS st{};
  // The result is ignored because the program exits inside its handler without reporting stopped,
  // and that is what makes this a failure and not a normal stop.
  ControlService(s, 201, &st);  // the program dies while handling it
  // First failure: restarted by a new program.
  ASSERT_TRUE(WaitFor([&] { return State(s) == SERVICE_RUNNING && pid() != first && pid() != 0; }));
  const DWORD second = pid();
  // Second failure: the action is "none", so it stays stopped with the crash's code.
  ControlService(s, 201, &st);
  ASSERT_TRUE(WaitForState(s, SERVICE_STOPPED));
  QueryServiceStatus(s, &st);
  EXPECT_EQ(st.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_NE(second, first);
}

// A service marked for deletion leaves the table as soon as its program ends.
// A control whose handling ends the program is done, even when the entry has
// gone by the time the supervisor answers: a program that dies in its handler
// is gone before any answer, a stop's answer comes just before the program ends.
TEST_F(ServiceManager, AControlThatEndsAServiceMarkedForDeletionIsDone) {
  CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  ASSERT_TRUE(scm.h);
  const struct {
    const wchar_t* name;
    DWORD control;
  } cases[] = {{L"dies-in-handler", 201}, {L"stops", SERVICE_CONTROL_STOP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    CHandle s(Install(scm, c.name));
    ASSERT_TRUE(s.h);
    ASSERT_TRUE(StartServiceW(s, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    ASSERT_TRUE(DeleteService(s)) << GetLastError();  // marked: it still runs
    SERVICE_STATUS st{};
    EXPECT_TRUE(ControlService(s, c.control, &st)) << GetLastError();
    // s is still open during this wait, so the entry has to go with its program and not with the
    // last handle. The wait is needed because the stop may be answered while the program is still
    // ending.
    EXPECT_TRUE(WaitFor([&] {
      CHandle gone(OpenServiceW(scm, c.name, SERVICE_QUERY_STATUS));
      return !gone.h && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }));
  }
}

}  // namespace

namespace {

// Shows that the installed services live in the registry and not in the supervisor's memory. The
// inner scope closes all handles, as an open connection would keep the supervisor alive.
TEST_F(ServiceManager, TableOutlivesTheSupervisorThatEndsWhenIdle) {
  {
    CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(scm.h);
    CHandle base(Install(scm, L"base"));
    CHandle top(Install(scm, L"top", L"", L"base\0"));
    ASSERT_TRUE(base.h && top.h) << GetLastError();
  }
  // Nothing connected and nothing running: the supervisor ends by itself.
  ASSERT_TRUE(SupervisorEnds());
  // The entries are where Windows keeps them, with its value names and types.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\top", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  struct Value {
    const wchar_t* name;
    DWORD type;
    std::vector<std::uint8_t> data;  // empty: only the type is checked
  };
  // REG_DWORD data is stored low byte first, so 0x10, 0, 0, 0 is SERVICE_WIN32_OWN_PROCESS, and 3
  // and 1 are demand start and normal error control. The length 5 for "base" keeps the null behind
  // it, which a string built without a length would drop.
  const auto values = std::to_array<Value>({
      {L"Type", REG_DWORD, {0x10, 0, 0, 0}},
      {L"Start", REG_DWORD, {3, 0, 0, 0}},
      {L"ErrorControl", REG_DWORD, {1, 0, 0, 0}},
      {L"DisplayName", REG_SZ, platform::utf16::ToBytesLE(L"top", true)},
      {L"DependOnService", REG_MULTI_SZ, platform::utf16::ToBytesLE(std::wstring(L"base\0", 5), true)},
      {L"ImagePath", REG_EXPAND_SZ, {}},
  });
  for (std::size_t i = 0; i < values.size(); ++i) {
    // size goes in as the room in the buffer and comes back as the bytes stored, so it must be set
    // to 256 again for each value. The data is then cut to that length before comparing.
    DWORD type = 0, size = 256;
    std::vector<std::uint8_t> data(size);
    ASSERT_EQ(RegQueryValueExW(key, values[i].name, nullptr, &type, data.data(), &size), ERROR_SUCCESS) << "row " << i;
    data.resize(size);
    EXPECT_EQ(type, values[i].type) << "row " << i;
    if (!values[i].data.empty()) {
      EXPECT_EQ(data, values[i].data) << "row " << i;
    }
  }
  RegCloseKey(key);
  CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(scm.h) << GetLastError();
  CHandle base(OpenServiceW(scm, L"base", SERVICE_ALL_ACCESS));
  ASSERT_TRUE(base.h) << GetLastError();
  // The supervisor had ended, so this dependency can only come from the stored entries. Starting
  // top then shows that the reloaded chain works and not just the listing.
  EXPECT_EQ(Dependents(base, SERVICE_STATE_ALL), std::vector<std::wstring>{L"top"});
  CHandle top(OpenServiceW(scm, L"top", SERVICE_ALL_ACCESS));
  ASSERT_TRUE(StartServiceW(top, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(WaitForState(top, SERVICE_RUNNING));
  EXPECT_EQ(State(base), SERVICE_RUNNING);
}

}  // namespace

namespace {

// The service is left running on purpose when the handles close. Deleting the machine root is then
// the only thing that tells it and the supervisor to end.
TEST_F(ServiceManager, RemovingTheMachineRootEndsTheSupervisorAndItsServices) {
  DWORD pid = 0;
  {
    CHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    ASSERT_TRUE(scm.h);
    CHandle s(Install(scm, L"orphan"));
    ASSERT_TRUE(s.h && StartServiceW(s, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
    SERVICE_STATUS_PROCESS p{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(s, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&p), sizeof(p), &needed));
    pid = p.dwProcessId;
  }
  ASSERT_NE(pid, 0u);
  // The lock stays reachable through this descriptor after its file is gone.
  const int lock = ::open((m_root / "services/scm.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  std::filesystem::remove_all(m_root);
  // Signal 0 sends nothing and only tests whether the process can be signalled, so the call fails
  // once the service's process is gone.
  EXPECT_TRUE(WaitFor([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; })) << "the service outlived its machine";
  // The supervisor holds this lock while it lives, so getting it without blocking shows that it
  // has ended.
  EXPECT_TRUE(WaitFor([&] { return ::flock(lock, LOCK_EX | LOCK_NB) == 0; })) << "the supervisor outlived its machine";
  ::close(lock);
  // The entries went with the root. With an empty list, tear-down does not open a manager, which
  // could bring up a new supervisor, and it finds no lock file to wait on.
  m_installed.clear();
  std::filesystem::create_directories(m_root);
}

}  // namespace
