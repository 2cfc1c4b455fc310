/*
 * Builds argument texts for the service tool and passes them to a runner callback, so create,
 * describe and rename work with whatever runner the caller supplies. The runner made at the end
 * finds the tool in the system folder, runs it and turns a non-zero exit code into an exception.
 * Dependencies and recovery actions go to the service control manager directly, so the service has
 * to exist before they are set. Both name filters parse through one helper, which keeps them
 * agreed on what an instance name looks like.
 */
#include "authsvc-man/authsvc-service.h"

#include "commonlib/error.h"
#include "commonlib/quietExec/quietExec.h"
#include "commonlib/str.h"
#include "commonlib/sys/srvc-mngr.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"

namespace Authsvc_man {

namespace {

// An empty text counts as digits; this is how "authsvc-abc", with nothing between prefix and dash,
// is accepted.
bool IsDigits(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// The digits after "authsvc" up to the first "-"; false when the name is no
// instance name.
bool DigitPart(const std::wstring& name, std::wstring& digits) {
  static const std::wstring kPrefix = L"authsvc";
  if (name == kPrefix) {
    digits.clear();
    return true;
  }
  // The comparison is case-sensitive, so "Authsvc7" is no instance name.
  if (name.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  const std::wstring rest = name.substr(kPrefix.size());
  // Without a dash, find returns npos and substr takes the whole rest. "authsvc7-abc" gives "7";
  // "authsvc7x-abc" gives "7x", which fails the digit check.
  digits = rest.substr(0, rest.find(L'-'));
  return IsDigits(digits);
}

class Instance_name_filter final : public Services::Services_filter {
 public:
  bool matches(const std::wstring& name) override {
    std::wstring digits;
    return DigitPart(name, digits);
  }
};

class Instance_id_filter final : public Services::Services_filter {
 public:
  explicit Instance_id_filter(std::int32_t id) : m_id(id) {}
  bool matches(const std::wstring& name) override {
    std::wstring digits;
    if (!DigitPart(name, digits)) return false;
    // authsvc_instance_name leaves out the number for id 0, so a missing number has to mean 0
    // here. "authsvc0" reaches the comparison below and matches 0 as well.
    if (digits.empty()) return m_id == 0;
    // Ten digits are enough for the largest id, 2147483647. Longer runs are turned away before
    // std::stoull, which throws when a number exceeds 64 bits.
    if (digits.size() > 10) return false;
    // Comparing in 64 bits keeps 4294967303 from wrapping round to 7.
    return std::stoull(digits) == static_cast<unsigned long long>(m_id);
  }

 private:
  std::int32_t m_id;
};

}  // namespace

std::wstring authsvc_instance_name(std::int32_t id, const std::wstring& suffix) {
  std::wstring name = L"authsvc";
  if (id != 0) name += std::to_wstring(id);
  if (!suffix.empty()) name += L"-" + suffix;
  return name;
}

void check_server_name(const std::wstring& server) {
  bool bad = server.empty();
  // A double quote would end the quoted display name early and turn the rest of the server name
  // into further arguments.
  for (wchar_t c : server) bad = bad || c == L'"' || c < 0x20 || c == 0x7F;
  if (bad) {
    ob::ThrowError(ERROR_INVALID_NAME,
                   "The server name \"" + ob_str::ToNarrow(server, CP_UTF8) + "\" is not a host name", OB_WHERE);
  }
}

std::wstring authsvc_create_command_line(const std::wstring& name, const std::wstring& program, std::int32_t id,
                                         const std::wstring& server) {
  check_server_name(server);
  if (program.find(L'"') != std::wstring::npos) {
    ob::ThrowError(ERROR_INVALID_NAME, "A program path holds a double quote", OB_WHERE);
  }
  // The outer quotes hold the whole binPath value and the escaped inner ones stay in it, so a
  // program path with blanks remains one word and the id follows as its argument. The tool's
  // syntax wants the blank after each "=".
  return L"create " + name + L" type= own start= auto error= normal binPath= \"\\\"" + program + L"\\\" " +
         std::to_wstring(id) + L"\" DisplayName= \"Kelvo Client Authentication Service for " + server + L"\"";
}

std::wstring authsvc_description_command_line(const std::wstring& name) {
  return L"description " + name + L" \"Orbeline Kelvo Client Authentication Service\"";
}

std::wstring authsvc_rename_command_line(const std::wstring& name, const std::wstring& tail) {
  return L"config " + name + L" DisplayName= \"Kelvo Client Authentication Service " + tail + L"\"";
}

void authsvc_service_create(const Service_control_runner& runner, const std::wstring& name,
                            const std::wstring& program, std::int32_t id, const std::wstring& server) {
  // The service must exist before it can be described; if the create throws, the description is
  // not tried.
  runner(authsvc_create_command_line(name, program, id, server));
  runner(authsvc_description_command_line(name));
}

void authsvc_service_rename(const Service_control_runner& runner, const std::wstring& name, const std::wstring& tail) {
  runner(authsvc_rename_command_line(name, tail));
}

void authsvc_service_set_dependencies(const std::wstring& name, const std::vector<std::wstring>& names) {
  std::wstring list;
  // The list is a double-null-terminated text: Eventlog and Netlogon become
  // "Eventlog\0Netlogon\0\0".
  for (const auto& n : names) list += n + L'\0';
  list += L'\0';
  const ob::TServiceHandle scm(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW,
                                              SC_MANAGER_LOCK | SC_MANAGER_CREATE_SERVICE));
  const ob::TServiceHandle service(OpenServiceW(scm.Get(), name.c_str(), SERVICE_ALL_ACCESS));
  // SERVICE_NO_CHANGE and the null pointers leave the other settings as they are, so just the
  // dependency list is replaced.
  if (!ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                            nullptr, list.c_str(), nullptr, nullptr, nullptr)) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
}

void authsvc_service_set_recovery_actions(const std::wstring& name) {
  ob::CSrvcMngr scm(SC_MANAGER_CREATE_SERVICE);
  const SC_ACTION restart{SC_ACTION_RESTART, 300000};
  scm.SetRecoveryActions(name.c_str(), {restart, restart, restart}, 0);
}

std::shared_ptr<Services::Services_filter> make_instance_name_filter() {
  return std::make_shared<Instance_name_filter>();
}

std::shared_ptr<Services::Services_filter> make_instance_id_filter(std::int32_t id) {
  return std::make_shared<Instance_id_filter>(id);
}

}  // namespace Authsvc_man

namespace Atoms {

std::wstring get_system_directory() {
  wchar_t buffer[260] = {};
  const UINT n = GetSystemDirectoryW(buffer, 260);
  if (n == 0 || n >= 260) {
    ob::ThrowCode(GetLastError(), OB_WHERE);
  }
  return std::wstring(buffer, n);
}

std::wstring authsvc_program_path(const std::wstring& install) { return install + L"\\" + L"authsvc" + L".exe"; }

std::uint32_t run_command_line(const std::wstring& program, const std::wstring& arguments,
                               const std::wstring& working_folder,
                               const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  // The program is quoted here, but the arguments are appended untouched, so their quoting is up
  // to the caller.
  std::wstring line = L"\"" + program + L"\" " + arguments;
  Core::tracer_or_null(tracer)->trace(5, line);
  return quietexec::QuietExec(line, working_folder, 60000, false);
}

void perform_service_controller(const std::wstring& arguments, const std::wstring& working_folder,
                                const std::shared_ptr<Core::Multilevel_tracer>& tracer) {
  Core::Scoped_trace trace(L"Atoms::perform_service_controller", tracer, 5);
  const std::wstring program = get_system_directory() + L"\\" + L"sc.exe";
  const std::uint32_t code = run_command_line(program, arguments, working_folder, tracer);
  if (code != 0) ob::ThrowCode(code, OB_WHERE_AT("atoms/authsvc_service_atoms", 80));
}

Authsvc_man::Service_control_runner make_service_control_runner(const std::wstring& install,
                                                                std::shared_ptr<Core::Multilevel_tracer> tracer) {
  // Both values are captured by copy, so the runner can be kept after the arguments of this call
  // are gone.
  return [install, tracer](const std::wstring& arguments) { perform_service_controller(arguments, install, tracer); };
}

}  // namespace Atoms
