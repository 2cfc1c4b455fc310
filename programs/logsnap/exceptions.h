// The failures of the log collector. Each kind is a class of its own with no
// further members: handlers tell failures apart by class only. Most throw sites
// print the details first and throw with an empty message.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace logsnap {

class logsnap_exception : public std::runtime_error {
 public:
  logsnap_exception(const std::exception& cause = std::exception(), const std::string& message = {})
      : std::runtime_error(message), m_cause(cause.what()) {}
  // The what() text of the failure that caused this one.
  const std::string& Cause() const { return m_cause; }

 private:
  std::string m_cause;
};

#define LOGSNAP_EXCEPTION(name)                  \
  class name : public logsnap_exception {        \
   public:                                       \
    using logsnap_exception::logsnap_exception;  \
  }

LOGSNAP_EXCEPTION(erroneous_collector_requested);
LOGSNAP_EXCEPTION(output_folder_creation_error);
LOGSNAP_EXCEPTION(memory_allocation_error);
LOGSNAP_EXCEPTION(audit_logfile_not_created);
LOGSNAP_EXCEPTION(install_folder_is_empty);
LOGSNAP_EXCEPTION(install_folder_does_not_exist);
LOGSNAP_EXCEPTION(install_folder_key_is_empty);
LOGSNAP_EXCEPTION(kelvo_registry_key_not_found);
LOGSNAP_EXCEPTION(log_folder_is_empty);
LOGSNAP_EXCEPTION(log_folder_does_not_exist);
LOGSNAP_EXCEPTION(eventlog_folder_not_found);
LOGSNAP_EXCEPTION(eventlog_error_get_versionEx);
LOGSNAP_EXCEPTION(eventlog_error_get_windows_directory);
LOGSNAP_EXCEPTION(postgresql_log_folder_not_found);
LOGSNAP_EXCEPTION(postgresql_error_OpenSCManager);
LOGSNAP_EXCEPTION(postgresql_error_EnumServicesStatus);
LOGSNAP_EXCEPTION(postgresql_error_OpenService);
LOGSNAP_EXCEPTION(postgresql_error_QueryServiceConfig);
LOGSNAP_EXCEPTION(registry_key_not_found);
LOGSNAP_EXCEPTION(fixed_network_info_error);
LOGSNAP_EXCEPTION(fixed_network_info_not_available);
LOGSNAP_EXCEPTION(adapters_info_error);
LOGSNAP_EXCEPTION(adapters_info_not_available);
LOGSNAP_EXCEPTION(ip_addr_table_error);
LOGSNAP_EXCEPTION(ip_addr_table_not_available);
LOGSNAP_EXCEPTION(ip_forward_table_error);
LOGSNAP_EXCEPTION(ip_forward_table_not_available);

#undef LOGSNAP_EXCEPTION

}  // namespace logsnap
