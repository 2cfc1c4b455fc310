// The service instances of the authentication service, one per registration:
// their names ("authsvc", the id unless 0, "-" and a suffix when one is given),
// the service tool's command lines that create, describe and rename them, their
// dependencies and recovery actions, the filters that recognise instance names,
// and the runner of the service tool ("sc.exe" of the system folder, hidden, its
// output discarded, at most 60 s; a non-zero exit code throws CObError with it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authsvc-man/services.h"
#include "authsvc-man/tracer.h"

namespace Authsvc_man {

using Service_control_runner = std::function<void(const std::wstring& arguments)>;

std::wstring authsvc_instance_name(std::int32_t id, const std::wstring& suffix);

// The argument texts of the service tool. A server name with a double quote is
// refused (CObError ERROR_INVALID_NAME) before anything is built.
std::wstring authsvc_create_command_line(const std::wstring& name, const std::wstring& program, std::int32_t id,
                                         const std::wstring& server);
std::wstring authsvc_description_command_line(const std::wstring& name);
std::wstring authsvc_rename_command_line(const std::wstring& name, const std::wstring& tail);
// A server name the registration accepts: not empty, no double quote, no
// control character.
void check_server_name(const std::wstring& server);

void authsvc_service_create(const Service_control_runner& runner, const std::wstring& name,
                            const std::wstring& program, std::int32_t id, const std::wstring& server);
void authsvc_service_rename(const Service_control_runner& runner, const std::wstring& name, const std::wstring& tail);
void authsvc_service_set_dependencies(const std::wstring& name, const std::vector<std::wstring>& names);
// Three restarts, each after 300000 ms, reset period 0.
void authsvc_service_set_recovery_actions(const std::wstring& name);

// "authsvc", or "authsvc" followed by digits (or nothing) up to the first "-".
std::shared_ptr<Services::Services_filter> make_instance_name_filter();
std::shared_ptr<Services::Services_filter> make_instance_id_filter(std::int32_t id);

}  // namespace Authsvc_man

namespace Atoms {

std::wstring get_system_directory();
std::wstring authsvc_program_path(const std::wstring& install);
// Runs "<program>" <arguments> in the working folder; its exit code.
std::uint32_t run_command_line(const std::wstring& program, const std::wstring& arguments,
                               const std::wstring& working_folder,
                               const std::shared_ptr<Core::Multilevel_tracer>& tracer);
void perform_service_controller(const std::wstring& arguments, const std::wstring& working_folder,
                                const std::shared_ptr<Core::Multilevel_tracer>& tracer);
// The runner of the steps: perform_service_controller in the install folder.
Authsvc_man::Service_control_runner make_service_control_runner(const std::wstring& install,
                                                                std::shared_ptr<Core::Multilevel_tracer> tracer);

}  // namespace Atoms
