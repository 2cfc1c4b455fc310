// The services library against the platform's supervisor and its small test
// service: states with their pending phases, bounded waits on a clock the test
// moves, start types, deletion.
#include "authsvc-man/services.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/service/testing/service_fixture.h"

namespace {

using Services::Service_start_type;
using Services::Service_state;

// Keeps the texts in the order they were traced and drops the level, so the expectations below
// check wording and sequence but not severity. Tests clear the list between steps to look at one
// operation alone.
class Recording_tracer final : public Core::Multilevel_tracer {
 public:
  void trace(int level, const std::wstring& text) override { lines.push_back(text); }
  std::vector<std::wstring> lines;
};

// A clock that moves on by what it is asked to sleep, after a short real pause so
// the supervisor is still polled. The pause bounds how long a real service may
// take to start within the 600 polls of a time-out: 3 s, enough on a loaded
// machine (200 us, 0.12 s in all, failed there now and then).
class Test_clock final : public Services::Wait_clock {
 public:
  std::uint64_t now_ms() override { return now; }
  void sleep_ms(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Time moves only here, by exactly the amount asked for: 600 sleeps of 100 ms take it from
    // 1000 to 61000, however long the real pauses last.
    now += ms;
    ++sleeps;
  }
  std::uint64_t now = 1000;
  int sleeps = 0;
};

// Owns the manager handle, the handles of the services a test installs, and the one tracer and
// clock that the library's objects share with the test.
class ServicesLibrary : public platform::svc::testing::CServiceFixture {
 protected:
  void SetUp() override {
    m_scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(m_scm, nullptr);
  }
  void TearDown() override {
    // Service handles go first, then the manager they came from; the base fixture cleans up last.
    for (SC_HANDLE s : m_handles) CloseServiceHandle(s);
    CloseServiceHandle(m_scm);
    CServiceFixture::TearDown();
  }
  // Installs a service and keeps its handle until TearDown, so a test must not close what it gets.
  // A failed installation gives null, which is not stored; callers assert on it.
  SC_HANDLE Add(const std::wstring& name, const std::wstring& behaviour = L"") {
    SC_HANDLE s = Install(m_scm, name, behaviour);
    if (s) m_handles.push_back(s);
    return s;
  }

  SC_HANDLE m_scm = nullptr;
  std::vector<SC_HANDLE> m_handles;
  std::shared_ptr<Recording_tracer> m_tracer = std::make_shared<Recording_tracer>();
  std::shared_ptr<Test_clock> m_clock = std::make_shared<Test_clock>();
};

TEST_F(ServicesLibrary, StartsAndStopsWritingItsLinesAndDoesNothingWhenAlreadyThere) {
  SC_HANDLE s = Add(L"plain");
  ASSERT_NE(s, nullptr);
  auto control = Services::make_service_state_controller(L"plain", m_tracer, m_clock);
  auto state = Services::make_service_state_provider(L"plain");
  EXPECT_EQ(state->get_service_state(), Service_state::stopped);

  // The service is already stopped, so the call must return without an error and without a success
  // line; only the announcement is written.
  control->stop_service();
  EXPECT_EQ(m_tracer->lines, std::vector<std::wstring>{L"Stopping service plain..."});
  m_tracer->lines.clear();

  control->start_service();
  EXPECT_EQ(state->get_service_state(), Service_state::running);
  EXPECT_EQ(m_tracer->lines,
            (std::vector<std::wstring>{L"Starting service plain...", L"Service plain started successfully"}));
  m_tracer->lines.clear();
  // The same rule for a start while running: one line, no second success message.
  control->start_service();
  EXPECT_EQ(m_tracer->lines, std::vector<std::wstring>{L"Starting service plain..."});
  m_tracer->lines.clear();

  control->stop_service();
  EXPECT_EQ(state->get_service_state(), Service_state::stopped);
  EXPECT_EQ(m_tracer->lines,
            (std::vector<std::wstring>{L"Stopping service plain...", L"Service plain stopped successfully"}));

  EXPECT_THROW(control->pause_service(), CObError);
  try {
    control->resume_service();
    FAIL();
  } catch (const CObError& e) {
    // Both sides are cast to the same unsigned type, so the high bit of the HRESULT cannot make
    // the comparison depend on signedness.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), static_cast<std::uint32_t>(E_NOTIMPL));
  }
}

TEST_F(ServicesLibrary, AStartThatStaysPendingTimesOutWith1053AndACancelEndsTheWaitSilently) {
  SC_HANDLE s = Add(L"held", L"hold-start");
  ASSERT_NE(s, nullptr);
  auto control = Services::make_service_state_controller(L"held", m_tracer, m_clock);
  try {
    // The service accepts the start but stays pending, so the wait that follows the start request
    // uses up the whole limit: 60000 ms / 100 ms = 600 polls.
    control->start_service();
    FAIL() << "no time-out";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_SERVICE_REQUEST_TIMEOUT));
    // The location tells the two waits of a start apart: 151 here, 101 for the one below. These
    // numbers are part of the expected text and must agree with what the library reports.
    EXPECT_NE(e.Where().find("basic_service_state_controller:151"), std::string::npos) << e.Where();
  }
  // Sixty seconds in polls of 100 ms.
  EXPECT_EQ(m_clock->sleeps, 600);

  // Still pending: the first wait runs out as well and fails at its own line.
  try {
    control->start_service();
    FAIL() << "no time-out";
  } catch (const CObError& e) {
    EXPECT_NE(e.Where().find("basic_service_state_controller:101"), std::string::npos) << e.Where();
  }

  int asked = 0;
  // The callback answers false, false, true. The count of exactly 3 shows that the wait ends on
  // the first true and does not ask again, and the missing exception shows that a cancel is not an
  // error.
  control->start_service([&] { return ++asked == 3; });
  EXPECT_EQ(asked, 3);
  // A cancel gives up only the waiting; the service itself is left in its pending start.
  EXPECT_EQ(Services::make_service_state_provider(L"held")->get_service_state(), Service_state::start_pending);

  Release("held");
  ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
}

TEST_F(ServicesLibrary, StartTypeChangesAndDeletionCountsAMarkedServiceAsDeleted) {
  SC_HANDLE s = Add(L"typed");
  ASSERT_NE(s, nullptr);
  auto setter = Services::make_service_start_type_controller(L"typed", m_tracer);
  setter->set_service_start_type(Service_start_type::disabled);
  EXPECT_EQ(m_tracer->lines, (std::vector<std::wstring>{L"Setting disabled start type for service typed",
                                                        L"Start type disabled successfully set for service typed"}));
  // Read back through a separate provider, so the value comes from the service's configuration and
  // not from anything the setter remembers.
  EXPECT_EQ(Services::make_service_start_type_provider(L"typed")->get_service_start_type(),
            Service_start_type::disabled);
  auto control = Services::make_service_state_controller(L"typed", m_tracer, m_clock);
  EXPECT_THROW(control->start_service(), CObError);  // disabled
  setter->set_service_start_type(Service_start_type::manual_start);
  control->start_service();

  // A running service is only marked by the deletion and stays in the table until it stops, which
  // lets the second call meet the marked state.
  Services::delete_service_by_name(m_tracer, L"typed");  // marked: still running
  Services::delete_service_by_name(m_tracer, L"typed");  // 1072 counts as done
  EXPECT_EQ(m_tracer->lines.back(), L"Service typed deleted successfully");
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status)) << GetLastError();  // it leaves the table once stopped
  // Removal follows the stop with some delay, so this polls. Only the error for a missing service
  // ends the wait; a state that can still be read, or another CObError, means try again.
  ASSERT_TRUE(platform::svc::testing::WaitFor([] {
    try {
      Services::make_service_state_provider(L"typed")->get_service_state();
      return false;
    } catch (const CObError& e) {
      return e.Code() == static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST);
    }
  }));
  try {
    // Once the service is really gone, deletion fails at opening it, unlike the marked case above.
    Services::delete_service_by_name(m_tracer, L"typed");
    FAIL();
  } catch (const CObError& e) {
    EXPECT_NE(e.Where().find("service_deleter:35"), std::string::npos) << e.Where();
  }
}

TEST_F(ServicesLibrary, EnumeratesEveryServiceAndFiltersByBinaryPath) {
  // Enough names that their texts outgrow the first guess of the buffer.
  std::vector<std::wstring> expected;
  for (int i = 0; i < 12; ++i) {
    // Starting at 100 keeps every number at three digits, so 100 to 111 sort as text in the order
    // of installation, the order the list is compared in.
    const std::wstring name = L"enumerated-service-with-a-long-name-" + std::to_wstring(100 + i);
    // Odd values of i get the marker as an argument: 1, 3, 5, 7, 9 and 11, hence the six matches
    // expected below, the first being expected[1].
    ASSERT_NE(Add(name, i % 2 ? L"Odd-Marker" : L""), nullptr);
    expected.push_back(name);
  }
  std::vector<std::wstring> seen;
  auto all = Services::make_services_enumerator();
  for (; !all->at_end(); all->next()) seen.push_back(all->current());
  // Moving on at the end must be harmless and still return true.
  EXPECT_TRUE(all->next());
  EXPECT_EQ(seen, expected);

  // The quote before the space shows that the program path is quoted and its argument follows
  // outside the quotes.
  EXPECT_NE(Services::get_service_binary_path(expected[1]).find(L"kelvo-test-service\" Odd-Marker"),
            std::wstring::npos);
  auto filter = Services::make_binary_path_filter(L"ODD-marker");
  std::vector<std::wstring> odd;
  for (const auto& n : seen) {
    if (filter->matches(n)) odd.push_back(n);
  }
  EXPECT_EQ(odd.size(), 6u);
  EXPECT_EQ(odd.front(), expected[1]);
  try {
    // An unknown name is an error and not a plain false, so a caller can tell it from a service
    // that does not match.
    filter->matches(L"no-such-service");
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_NE(e.Where().find("binary_path_services_filter:34"), std::string::npos) << e.Where();
  }
}

// A program named in Windows' form ("<folder>\\name.exe", as the registration
// names the service's program) finds the services installed with this
// system's form of its path ("<folder>/name", as "authsvc -i" installs itself).
TEST_F(ServicesLibrary, BinaryPathInWindowsFormFindsTheProgramItNames) {
  ASSERT_NE(Add(L"native-form", L"marker"), nullptr);
  const std::wstring folder = platform::svc::testing::ProgramFolder().wstring();
  // Separator and ".exe" differ from the installed form, yet this must match. The next two change
  // only the program or only the folder, and each must fail, so both parts count.
  EXPECT_TRUE(Services::make_binary_path_filter(folder + L"\\kelvo-test-service.exe")->matches(L"native-form"));
  EXPECT_FALSE(Services::make_binary_path_filter(folder + L"\\authsvc.exe")->matches(L"native-form"));
  EXPECT_FALSE(Services::make_binary_path_filter(L"/elsewhere\\kelvo-test-service.exe")->matches(L"native-form"));
}

TEST(ServiceValues, MappingsAndTheirRefusals) {
  // The enum's own numbers differ from the system's (system 1 is stopped, while the enum's 1 is
  // running), so a cast cannot replace the mapping.
  const struct {
    DWORD system;
    Service_state state;
  } states[] = {{1, Service_state::stopped},       {4, Service_state::running},
                {7, Service_state::paused},        {3, Service_state::stop_pending},
                {2, Service_state::start_pending}, {6, Service_state::pause_pending},
                {5, Service_state::continue_pending}};
  for (const auto& c : states) EXPECT_EQ(Services::get_service_state_from_system_value(c.system), c.state);
  // 8 is the first value above the known range of 1 to 7.
  EXPECT_THROW(Services::get_service_state_from_system_value(8), CObError);
  const struct {
    Service_start_type type;
    DWORD system;
    const wchar_t* text;
  } types[] = {{Service_start_type::auto_start, 2, L"auto start"},
               {Service_start_type::boot_start, 0, L"boot start"},
               {Service_start_type::system_start, 1, L"system start"},
               {Service_start_type::disabled, 4, L"disabled"},
               {Service_start_type::manual_start, 3, L"manual start"}};
  // Each row is checked in both directions, so a swapped pair in either table shows up.
  for (const auto& c : types) {
    EXPECT_EQ(Services::convert_service_start_type_to_system_value(c.type), c.system);
    EXPECT_EQ(Services::get_service_start_type_from_system_value(c.system), c.type);
    EXPECT_EQ(Services::service_start_type_to_string(c.type), c.text);
  }
  EXPECT_THROW(Services::get_service_start_type_from_system_value(5), CObError);
  // The cast makes a value that no enumerator has; it must be refused, not turned into some text.
  EXPECT_THROW(Services::service_start_type_to_string(static_cast<Service_start_type>(9)), CObError);
}

}  // namespace
