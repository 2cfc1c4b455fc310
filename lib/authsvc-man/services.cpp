/*
 * Queries, starts, stops, reconfigures, deletes and lists Windows services through the service
 * control manager. Each operation opens its own manager and service handles with the service
 * access it needs and closes them before it ends, so the objects made by the factories keep only a
 * name and their helpers. Starting and stopping share one scheme: settle a pending state, send the
 * request, poll, then read the state once more to decide the outcome. Failures are thrown as
 * system codes with a fixed place name, while a cancel ends the operation quietly.
 */
#include "authsvc-man/services.h"

#include <chrono>
#include <cwctype>
#include <vector>
#include <thread>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/program-file.h"

namespace Services {

namespace {

// Place names for OB_WHERE_AT. Each throw pairs one with a number, so that the error tells which
// step failed.
constexpr char kStateProviderFile[] = "source/services/basic_service_state_provider";
constexpr char kStateControllerFile[] = "source/services/basic_service_state_controller";
constexpr char kStartTypeControllerFile[] = "source/services/basic_service_start_type_controller";
constexpr char kStartTypeProviderFile[] = "source/services/basic_service_start_type_provider";
constexpr char kDeleterFile[] = "source/services/service_deleter";

// Reads GetLastError itself, so it must directly follow the failed call; another system call in
// between could replace the code.
#define SERVICES_FAIL(file, line) ob::ThrowCode(GetLastError(), OB_WHERE_AT(file, line))

// A service handle closed when it goes.
class Service_handle {
 public:
  // Does not throw on failure: the caller tests the handle and throws with its own place. Declare
  // it after the manager it was opened from, so that it is closed first.
  Service_handle(const Service_control_manager& scm, const std::wstring& name, DWORD access)
      : m_handle(OpenServiceW(scm.get(), name.c_str(), access)) {}
  ~Service_handle() {
    if (m_handle) CloseServiceHandle(m_handle);
  }
  Service_handle(const Service_handle&) = delete;
  Service_handle& operator=(const Service_handle&) = delete;
  explicit operator bool() const { return m_handle != nullptr; }
  SC_HANDLE get() const { return m_handle; }

 private:
  SC_HANDLE m_handle;
};

class Steady_clock final : public Wait_clock {
 public:
  // Monotonic, so a change of the system time neither cuts a wait short nor stretches it. The
  // starting point has no meaning; only differences are used.
  std::uint64_t now_ms() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  void sleep_ms(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

std::wstring Text(const char* text) { return ob_str::ToWide(std::string(text), CP_UTF8); }

class Basic_service_state_provider final : public Service_state_provider {
 public:
  explicit Basic_service_state_provider(std::wstring name) : m_name(std::move(name)) {}
  Service_state get_service_state() override {
    // Opened again for each query, so the controller holds no handle to the service while it
    // sleeps between two polls.
    const Service_control_manager scm;
    const Service_handle service(scm, m_name, SERVICE_QUERY_STATUS);
    if (!service) SERVICES_FAIL(kStateProviderFile, 72);
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) SERVICES_FAIL(kStateProviderFile, 79);
    // A state outside the seven known ones throws E_INVALIDARG rather than being mapped to a near
    // one.
    return get_service_state_from_system_value(status.dwCurrentState);
  }

 private:
  std::wstring m_name;
};

class Basic_service_state_controller final : public Service_state_controller {
 public:
  // A null tracer or clock is replaced by a default. The poll step is the smaller of the limit and
  // 100 ms: a limit of 30 polls every 30 ms, one of 5000 every 100. With a limit of 0 the waits do
  // not loop at all, and the state read after them decides.
  Basic_service_state_controller(std::wstring name, std::shared_ptr<Core::Multilevel_tracer> tracer,
                                 std::shared_ptr<Wait_clock> clock, std::uint32_t limit)
      : m_name(std::move(name)),
        m_tracer(Core::tracer_or_null(tracer)),
        m_clock(clock ? std::move(clock) : steady_wait_clock()),
        m_limit(limit),
        m_poll(limit < 100 ? limit : 100),
        m_state(m_name) {}

  void start_service(const Cancel& cancel) override {
    m_tracer->trace(3, L"Starting service " + m_name + L"...");
    Service_state state = m_state.get_service_state();
    // A service that already runs gets no start request, and this is no error.
    if (state == Service_state::running) return;
    // A cancel returns without an error and without having sent the request, so a normal return
    // does not prove that the service runs.
    if (WaitWhilePending(state, cancel)) return;
    // WaitWhilePending works on its own copy of the state, so the one held here is out of date.
    state = m_state.get_service_state();
    if (state == Service_state::running) return;
    if (is_pending(state)) ob::ThrowCode(ERROR_SERVICE_REQUEST_TIMEOUT, OB_WHERE_AT(kStateControllerFile, 101));
    {
      // The block closes both handles before the wait below, which may last as long as the limit.
      const Service_control_manager scm;
      const Service_handle service(scm, m_name, SERVICE_START);
      if (!service) SERVICES_FAIL(kStateControllerFile, 117);
      if (!StartServiceW(service.get(), 0, nullptr)) {
        const DWORD error = GetLastError();
        // A request that timed out may still bring the service up, so this one error is left to
        // the wait and the final state; every other error ends the start here.
        if (error != ERROR_SERVICE_REQUEST_TIMEOUT) ob::ThrowCode(error, OB_WHERE_AT(kStateControllerFile, 124));
      }
    }
    // True means cancelled. False means either that the state was reached or that the time ran
    // out, so the state has to be read again to tell them apart.
    if (WaitFor(Service_state::running, cancel)) return;
    state = m_state.get_service_state();
    if (state == Service_state::running) {
      m_tracer->trace(3, L"Service " + m_name + L" started successfully");
      return;
    }
    // Still starting is reported as a time-out, since the service may yet come up. A state that is
    // neither running nor starting, such as stopped after a failed start, ends in E_FAIL below.
    if (state == Service_state::start_pending) {
      ob::ThrowCode(ERROR_SERVICE_REQUEST_TIMEOUT, OB_WHERE_AT(kStateControllerFile, 151));
    }
    ob::ThrowCode(E_FAIL, OB_WHERE_AT(kStateControllerFile, 156));
  }

  void stop_service(const Cancel& cancel) override {
    m_tracer->trace(3, L"Stopping service " + m_name + L"...");
    Service_state state = m_state.get_service_state();
    if (state == Service_state::stopped) return;
    // A service that is still starting is waited for first, because Windows refuses a stop request
    // in that state. A cancel here leaves the service without a stop request.
    if (WaitWhilePending(state, cancel)) return;
    state = m_state.get_service_state();
    if (state == Service_state::stopped) return;
    if (is_pending(state)) ob::ThrowCode(ERROR_SERVICE_REQUEST_TIMEOUT, OB_WHERE_AT(kStateControllerFile, 195));
    {
      const Service_control_manager scm;
      const Service_handle service(scm, m_name, SERVICE_STOP);
      if (!service) SERVICES_FAIL(kStateControllerFile, 211);
      // ControlService requires a place for the status; the value is not used, since the polling
      // below reads the state afresh.
      SERVICE_STATUS status{};
      if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        if (error != ERROR_SERVICE_REQUEST_TIMEOUT) ob::ThrowCode(error, OB_WHERE_AT(kStateControllerFile, 220));
      }
    }
    // A cancel from here on ends only the waiting: the stop request has been sent and is not taken
    // back.
    if (WaitFor(Service_state::stopped, cancel)) return;
    state = m_state.get_service_state();
    if (state == Service_state::stopped) {
      m_tracer->trace(3, L"Service " + m_name + L" stopped successfully");
      return;
    }
    // As with the start, a service still on its way gives a time-out, and one that ended in
    // another state gives E_FAIL.
    if (state == Service_state::stop_pending) {
      ob::ThrowCode(ERROR_SERVICE_REQUEST_TIMEOUT, OB_WHERE_AT(kStateControllerFile, 247));
    }
    ob::ThrowCode(E_FAIL, OB_WHERE_AT(kStateControllerFile, 252));
  }

  void pause_service() override { ob::ThrowCode(E_NOTIMPL, OB_WHERE_AT(kStateControllerFile, 261)); }
  void resume_service() override { ob::ThrowCode(E_NOTIMPL, OB_WHERE_AT(kStateControllerFile, 266)); }

 private:
  // Waits while the state is pending, within the limit; true when cancelled.
  bool WaitWhilePending(Service_state state, const Cancel& cancel) {
    // Each wait measures from its own beginning, so a start or stop that first meets a pending
    // state can take about twice the limit.
    const std::uint64_t begin = m_clock->now_ms();
    while (is_pending(state) && m_clock->now_ms() - begin < m_limit) {
      // The cancel is asked before each sleep, so it takes effect after one poll step at the
      // latest, plus the time of a query.
      if (cancel && cancel()) return true;
      m_clock->sleep_ms(m_poll);
      state = m_state.get_service_state();
    }
    return false;
  }

  // Waits for the state within the limit; true when cancelled.
  bool WaitFor(Service_state wanted, const Cancel& cancel) {
    const std::uint64_t begin = m_clock->now_ms();
    // With a limit of 250 and a step of 100 the state is read at about 0, 100 and 200 ms, and the
    // loop ends at 300. A change during the last sleep is caught by the caller's own read.
    while (m_clock->now_ms() - begin < m_limit) {
      // Checked before the cancel, so a state already reached wins over a cancel that comes at the
      // same time.
      if (m_state.get_service_state() == wanted) return false;
      if (cancel && cancel()) return true;
      m_clock->sleep_ms(m_poll);
    }
    return false;
  }

  std::wstring m_name;
  std::shared_ptr<Core::Multilevel_tracer> m_tracer;
  std::shared_ptr<Wait_clock> m_clock;
  std::uint32_t m_limit;
  std::uint32_t m_poll;
  // Must stay declared after m_name: it is built from that member, because the constructor's
  // argument has been moved from by then.
  Basic_service_state_provider m_state;
};

class Basic_service_start_type_controller final : public Service_start_type_controller {
 public:
  Basic_service_start_type_controller(std::wstring name, std::shared_ptr<Core::Multilevel_tracer> tracer)
      : m_name(std::move(name)), m_tracer(Core::tracer_or_null(tracer)) {}
  void set_service_start_type(Service_start_type type) override {
    // Converted before anything is opened, so an invalid type throws without touching the service.
    const std::wstring text = service_start_type_to_string(type);
    m_tracer->trace(3, L"Setting " + text + L" start type for service " + m_name);
    const DWORD value = convert_service_start_type_to_system_value(type);
    const Service_control_manager scm;
    const Service_handle service(scm, m_name, SERVICE_CHANGE_CONFIG);
    if (!service) SERVICES_FAIL(kStartTypeControllerFile, 93);
    // SERVICE_NO_CHANGE and the null pointers leave every other setting of the service as it is.
    if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, value, SERVICE_NO_CHANGE, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr)) {
      SERVICES_FAIL(kStartTypeControllerFile, 98);
    }
    m_tracer->trace(3, L"Start type " + text + L" successfully set for service " + m_name);
  }

 private:
  std::wstring m_name;
  std::shared_ptr<Core::Multilevel_tracer> m_tracer;
};

// The configuration of a service: asked once without a buffer for its size,
// then with one. The trace lines are those of the caller's file.
std::vector<std::uint8_t> QueryConfig(SC_HANDLE service, const char* file, int unexpected, int first, int second) {
  DWORD needed = 0;
  // Success without a buffer would leave no configuration to return, so it counts as unexpected.
  if (QueryServiceConfigW(service, nullptr, 0, &needed)) ob::ThrowCode(E_UNEXPECTED, OB_WHERE_AT(file, unexpected));
  const DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) ob::ThrowCode(error, OB_WHERE_AT(file, first));
  // Never smaller than the structure, so that its fixed fields can be read through the cast
  // whatever size was reported.
  std::vector<std::uint8_t> buffer(needed < sizeof(QUERY_SERVICE_CONFIGW) ? sizeof(QUERY_SERVICE_CONFIGW) : needed);
  if (!QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()),
                           static_cast<DWORD>(buffer.size()), &needed)) {
    ob::ThrowCode(GetLastError(), OB_WHERE_AT(file, second));
  }
  // The structure's text pointers point into this same buffer. Returning the vector hands over its
  // memory without moving the bytes, so they stay valid for as long as the caller keeps it.
  return buffer;
}

class Basic_service_start_type_provider final : public Service_start_type_provider {
 public:
  explicit Basic_service_start_type_provider(std::wstring name) : m_name(std::move(name)) {}
  Service_start_type get_service_start_type() override {
    const Service_control_manager scm;
    const Service_handle service(scm, m_name, SERVICE_QUERY_CONFIG);
    if (!service) SERVICES_FAIL(kStartTypeProviderFile, 70);
    const auto buffer = QueryConfig(service.get(), kStartTypeProviderFile, 94, 79, 86);
    // Only the number is taken out of the buffer, so nothing refers to it after the return.
    return get_service_start_type_from_system_value(
        reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data())->dwStartType);
  }

 private:
  std::wstring m_name;
};

std::wstring Lower(std::wstring text) {
  // Converts one character at a time by the rules of the current C locale, and the length stays
  // the same.
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

// The program of a binary path: its first word, without its quotes.
std::string Program_of(const std::wstring& command_line) {
  std::wstring word;
  if (!command_line.empty() && command_line[0] == L'"') {
    const std::size_t end = command_line.find(L'"', 1);
    // The count is end - 1 because the word starts at index 1: with the closing quote at 5 it
    // takes characters 1 to 4. Without a closing quote the rest of the line is the word.
    word = command_line.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  } else {
    // Without a blank, find gives npos and the whole line is taken; "/opt/authsvc -i" gives
    // "/opt/authsvc".
    word = command_line.substr(0, command_line.find(L' '));
  }
  return ob_str::ToNarrow(word, CP_UTF8);
}

class Binary_path_filter final : public Services_filter {
 public:
  // Both forms of the wanted path are worked out once, here, because matches is asked again for
  // each service name.
  explicit Binary_path_filter(const std::wstring& path)
      : m_path(Lower(path)), m_program(platform::ProgramFile(ob_str::ToNarrow(path, CP_UTF8))) {}
  bool matches(const std::wstring& name) override {
    // A service that cannot be opened or queried throws here; it is not reported as a mismatch.
    const std::wstring binary = get_service_binary_path(name);
    // Looks for the path anywhere in the command line, ignoring case, so quotes around it and
    // arguments after it do not matter.
    if (Lower(binary).find(m_path) != std::wstring::npos) return true;
    // The same program named as this system names it ("<folder>/authsvc", as
    // "authsvc -i" installs itself) rather than in Windows' form.
    return !m_program.empty() && platform::ProgramFile(Program_of(binary)) == m_program;
  }

 private:
  std::wstring m_path;
  std::string m_program;
};

}  // namespace

Service_state get_service_state_from_system_value(DWORD value) {
  switch (value) {
    case SERVICE_STOPPED: return Service_state::stopped;
    case SERVICE_RUNNING: return Service_state::running;
    case SERVICE_PAUSED: return Service_state::paused;
    case SERVICE_STOP_PENDING: return Service_state::stop_pending;
    case SERVICE_START_PENDING: return Service_state::start_pending;
    case SERVICE_PAUSE_PENDING: return Service_state::pause_pending;
    case SERVICE_CONTINUE_PENDING: return Service_state::continue_pending;
    default: ob::ThrowCode(E_INVALIDARG, OB_WHERE_AT(kStateProviderFile, 42));
  }
}

// The controller loops on this test: these four states are expected to change by themselves, while
// stopped, running and paused are settled.
bool is_pending(Service_state state) {
  return state == Service_state::stop_pending || state == Service_state::start_pending ||
         state == Service_state::pause_pending || state == Service_state::continue_pending;
}

std::wstring service_start_type_to_string(Service_start_type type) {
  switch (type) {
    case Service_start_type::auto_start: return Text("auto start");
    case Service_start_type::boot_start: return Text("boot start");
    case Service_start_type::system_start: return Text("system start");
    case Service_start_type::disabled: return Text("disabled");
    case Service_start_type::manual_start: return Text("manual start");
  }
  // Reached only by a value outside the enumeration. Without a default label, compilers can warn
  // when a new start type is not handled above.
  ob::ThrowCode(E_INVALIDARG, OB_WHERE_AT(kStartTypeControllerFile, 40));
}

// Must stay the inverse of get_service_start_type_from_system_value: a start type added to one
// belongs in the other too.
DWORD convert_service_start_type_to_system_value(Service_start_type type) {
  switch (type) {
    case Service_start_type::auto_start: return SERVICE_AUTO_START;
    case Service_start_type::boot_start: return SERVICE_BOOT_START;
    case Service_start_type::system_start: return SERVICE_SYSTEM_START;
    case Service_start_type::disabled: return SERVICE_DISABLED;
    case Service_start_type::manual_start: return SERVICE_DEMAND_START;
  }
  ob::ThrowCode(E_INVALIDARG, OB_WHERE_AT(kStartTypeControllerFile, 59));
}

Service_start_type get_service_start_type_from_system_value(DWORD value) {
  switch (value) {
    case SERVICE_AUTO_START: return Service_start_type::auto_start;
    case SERVICE_BOOT_START: return Service_start_type::boot_start;
    case SERVICE_SYSTEM_START: return Service_start_type::system_start;
    case SERVICE_DISABLED: return Service_start_type::disabled;
    case SERVICE_DEMAND_START: return Service_start_type::manual_start;
    // The number comes from the system, so an unknown one is refused instead of being guessed.
    default: ob::ThrowCode(E_INVALIDARG, OB_WHERE_AT(kStartTypeProviderFile, 40));
  }
}

std::shared_ptr<Wait_clock> steady_wait_clock() {
  // Built on the first call, which C++ makes thread-safe, and shared by every controller that was
  // given no clock; it holds no state.
  static const auto clock = std::make_shared<Steady_clock>();
  return clock;
}

Service_control_manager::Service_control_manager()
    : m_handle(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS)) {
  if (!m_handle) SERVICES_FAIL("source/services/service_control_manager", 26);
}

Service_control_manager::~Service_control_manager() {
  if (m_handle) CloseServiceHandle(m_handle);
}

// Nothing is opened here: a name that no service has shows only when the state is asked for.
std::shared_ptr<Service_state_provider> make_service_state_provider(const std::wstring& name) {
  return std::make_shared<Basic_service_state_provider>(name);
}

std::shared_ptr<Service_state_controller> make_service_state_controller(
    const std::wstring& name, std::shared_ptr<Core::Multilevel_tracer> tracer, std::shared_ptr<Wait_clock> clock,
    std::uint32_t wait_limit_ms) {
  // A null tracer or clock may be passed; the constructor replaces it.
  return std::make_shared<Basic_service_state_controller>(name, std::move(tracer), std::move(clock), wait_limit_ms);
}

std::shared_ptr<Service_start_type_controller> make_service_start_type_controller(
    const std::wstring& name, std::shared_ptr<Core::Multilevel_tracer> tracer) {
  return std::make_shared<Basic_service_start_type_controller>(name, std::move(tracer));
}

void delete_service_by_name(const std::shared_ptr<Core::Multilevel_tracer>& tracer, const std::wstring& name) {
  const auto out = Core::tracer_or_null(tracer);
  out->trace(3, L"Deleting service " + name + L"...");
  const Service_control_manager scm;
  const Service_handle service(scm, name, DELETE);
  if (!service) SERVICES_FAIL(kDeleterFile, 35);
  if (!DeleteService(service.get())) {
    const DWORD error = GetLastError();
    // A service already marked for deletion counts as deleted: Windows removes it once its last
    // handles are closed and it has stopped. So the name may exist for a while after this returns.
    if (error != ERROR_SERVICE_MARKED_FOR_DELETE) ob::ThrowCode(error, OB_WHERE_AT(kDeleterFile, 42));
  }
  out->trace(3, L"Service " + name + L" deleted successfully");
}

std::shared_ptr<Service_start_type_provider> make_service_start_type_provider(const std::wstring& name) {
  return std::make_shared<Basic_service_start_type_provider>(name);
}

std::wstring get_service_binary_path(const std::wstring& name) {
  constexpr char kFile[] = "source/services/binary_path_services_filter";
  const Service_control_manager scm;
  const Service_handle service(scm, name, SERVICE_QUERY_CONFIG);
  if (!service) SERVICES_FAIL(kFile, 34);
  const auto buffer = QueryConfig(service.get(), kFile, 58, 43, 50);
  const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
  // Copied into a string, because the text lies in the buffer that goes away at the return. A
  // missing path gives an empty text.
  return config->lpBinaryPathName ? std::wstring(config->lpBinaryPathName) : std::wstring();
}

std::shared_ptr<Services_filter> make_binary_path_filter(const std::wstring& path) {
  return std::make_shared<Binary_path_filter>(path);
}

std::shared_ptr<Core::Enumerator<std::wstring>> make_services_enumerator() {
  constexpr char kFile[] = "source/services/basic_services_enumerator";
  constexpr DWORD kEntry = sizeof(ENUM_SERVICE_STATUSW);
  const Service_control_manager scm;
  // Elements of the structure's own type give the buffer the right alignment. The first call gets
  // room for one entry and mostly serves to learn how much more is needed.
  std::vector<ENUM_SERVICE_STATUSW> buffer(1);
  DWORD needed = 0, returned = 0, resume = 0;
  if (!EnumServicesStatusW(scm.get(), SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(), kEntry, &needed, &returned,
                           &resume)) {
    const DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA) ob::ThrowCode(error, OB_WHERE_AT(kFile, 42));
    // Room for everything from the start: what was asked for beyond the one
    // entry, in whole entries, and one more.
    const DWORD entries = 1 + (needed + kEntry - 1) / kEntry + 1;
    // If an entry takes 48 bytes and 100 more are needed, that makes 1 + 3 + 1 = 5 entries, or 240
    // bytes. The service names share this room with the structures.
    buffer.assign(entries, ENUM_SERVICE_STATUSW{});
    // The first call may have moved this on; without the reset the second would continue from
    // there and leave out services already returned.
    resume = 0;
    if (!EnumServicesStatusW(scm.get(), SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(), entries * kEntry, &needed,
                             &returned, &resume)) {
      // Services added between the two calls may outgrow even the larger buffer; that error is
      // thrown, and no shortened list is returned.
      ob::ThrowCode(GetLastError(), OB_WHERE_AT(kFile, 49));
    }
  }
  // Guards the loop below, which indexes the buffer by the reported count.
  if (returned > buffer.size()) ob::ThrowCode(E_UNEXPECTED, OB_WHERE_AT(kFile, 55));
  std::vector<std::wstring> names;
  // The names point into the buffer, so they are copied before it goes; the enumerator then walks
  // a fixed list that later changes to the services do not affect.
  for (DWORD i = 0; i < returned; ++i) names.emplace_back(buffer[i].lpServiceName ? buffer[i].lpServiceName : L"");
  return std::make_shared<Core::Vector_enumerator<std::wstring>>(std::move(names));
}

}  // namespace Services
