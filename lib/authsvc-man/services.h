// The services library of the registration: typed wrappers around the service
// control manager for one service at a time (state, start and stop with a
// bounded wait, start type, binary path, deletion) and the list of all services
// with filters. Every operation opens its own handles and closes them before it
// returns; failures are CObError with the Windows error and the operation's
// trace location. Progress goes to the tracer (INFO lines). One thread per
// object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "authsvc-man/tracer.h"
#include "platform/service/service.h"

namespace Services {

enum class Service_state {
  stopped = 0,
  running = 1,
  paused = 2,
  stop_pending = 3,
  start_pending = 4,
  pause_pending = 5,
  continue_pending = 6,
};

enum class Service_start_type {
  auto_start = 0,
  boot_start = 1,
  system_start = 2,
  disabled = 3,
  manual_start = 4,
};

// The mappings to and from the system's values; a value outside the tables
// throws CObError E_INVALIDARG.
Service_state get_service_state_from_system_value(DWORD value);
bool is_pending(Service_state state);
std::wstring service_start_type_to_string(Service_start_type type);
DWORD convert_service_start_type_to_system_value(Service_start_type type);
Service_start_type get_service_start_type_from_system_value(DWORD value);

// The clock of the waits: tests hand in one that moves on when it is slept on.
class Wait_clock {
 public:
  virtual ~Wait_clock() = default;
  virtual std::uint64_t now_ms() = 0;
  virtual void sleep_ms(std::uint32_t ms) = 0;
};
std::shared_ptr<Wait_clock> steady_wait_clock();

// Returns true to end a wait at once (no error, nothing more done).
using Cancel = std::function<bool()>;

class Service_state_provider {
 public:
  virtual ~Service_state_provider() = default;
  virtual Service_state get_service_state() = 0;
};

class Service_state_controller {
 public:
  virtual ~Service_state_controller() = default;
  virtual void start_service(const Cancel& cancel = {}) = 0;
  virtual void stop_service(const Cancel& cancel = {}) = 0;
  // Always CObError E_NOTIMPL.
  virtual void pause_service() = 0;
  virtual void resume_service() = 0;
};

class Service_start_type_provider {
 public:
  virtual ~Service_start_type_provider() = default;
  virtual Service_start_type get_service_start_type() = 0;
};

class Service_start_type_controller {
 public:
  virtual ~Service_start_type_controller() = default;
  virtual void set_service_start_type(Service_start_type type) = 0;
};

class Services_filter {
 public:
  virtual ~Services_filter() = default;
  virtual bool matches(const std::wstring& service_name) = 0;
};

// The wait limit of the state controller in milliseconds; its poll interval is
// the limit capped at 100 ms.
inline constexpr std::uint32_t kServiceWaitLimitMs = 60000;

std::shared_ptr<Service_state_provider> make_service_state_provider(const std::wstring& name);
std::shared_ptr<Service_state_controller> make_service_state_controller(
    const std::wstring& name, std::shared_ptr<Core::Multilevel_tracer> tracer,
    std::shared_ptr<Wait_clock> clock = nullptr, std::uint32_t wait_limit_ms = kServiceWaitLimitMs);
std::shared_ptr<Service_start_type_provider> make_service_start_type_provider(const std::wstring& name);
std::shared_ptr<Service_start_type_controller> make_service_start_type_controller(
    const std::wstring& name, std::shared_ptr<Core::Multilevel_tracer> tracer);

// Deletes the service; one already marked for deletion counts as deleted.
void delete_service_by_name(const std::shared_ptr<Core::Multilevel_tracer>& tracer, const std::wstring& name);

// The binary path with its arguments, as configured.
std::wstring get_service_binary_path(const std::wstring& name);
// True when `path` occurs in the service's binary path, both lower-cased.
std::shared_ptr<Services_filter> make_binary_path_filter(const std::wstring& path);
// The names of all Win32 services, in the order the system lists them.
std::shared_ptr<Core::Enumerator<std::wstring>> make_services_enumerator();

// The manager of the local computer opened with full access.
class Service_control_manager {
 public:
  Service_control_manager();
  ~Service_control_manager();
  Service_control_manager(const Service_control_manager&) = delete;
  Service_control_manager& operator=(const Service_control_manager&) = delete;
  SC_HANDLE get() const { return m_handle; }

 private:
  SC_HANDLE m_handle = nullptr;
};

}  // namespace Services
