// The Kerberos world of one registration on disk: the configuration file
// "krb5.<id>.ini" in the install folder and the keytab "Kerberos/krb5kt.<id>",
// with their backups, and the elementary undoable operations on them. Paths are
// joined with "/"; the keytab's name inside the configuration file uses "/" as
// well. The random parts of backup names come from RandomAlnumString.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "authsvc-man/server-config.h"
#include "authsvc-man/tracer.h"

namespace Authsvc_man {

// n characters of the 62 letters and digits, each index made from three values
// of the C library's generator (ob_crt::Rand, seeded by the registration).
std::wstring RandomAlnumString(int n);
// The index below n made from three successive generator values.
int random_index(int n, int r1, int r2, int r3);

}  // namespace Authsvc_man

namespace Atoms {

std::wstring kerberos_folder_path(const std::wstring& install);
bool kerberos_folder_exists(const std::wstring& install, const std::shared_ptr<Core::Multilevel_tracer>& tracer);
void kerberos_folder_create(const std::wstring& install);
// The folder must be empty.
void kerberos_folder_delete(const std::wstring& install);
std::wstring get_default_keytab_file_name(std::int32_t id);
std::wstring keytab_path(const std::wstring& install, std::int32_t id);
bool computer_keytab_exists(const std::wstring& keytab);
void delete_computer_keytab(const std::wstring& keytab);
std::wstring generate_keytab_backup_id(const std::wstring& keytab);
void backup_computer_keytab(const std::wstring& keytab, const std::wstring& backup);
void restore_computer_keytab(const std::wstring& keytab, const std::wstring& backup);
void delete_computer_keytab_backup(const std::wstring& backup);
std::wstring kerberos_config_file_path(std::int32_t id, const std::wstring& install);

// The text of the configuration file (lines ended by CR LF).
std::string kerberos_config_text(const std::wstring& install, std::int32_t id, const std::wstring& server,
                                 const Authsvc_man::Server_config& config, const std::string& default_realm);

class Kerberos_config_backup_manager {
 public:
  virtual ~Kerberos_config_backup_manager() = default;
  virtual bool config_exists() = 0;
  virtual void move_to_backup() = 0;
  virtual void restore_from_backup() = 0;
  virtual void remove_backup() = 0;
};

class Kerberos_config_manager {
 public:
  virtual ~Kerberos_config_manager() = default;
  virtual std::shared_ptr<Kerberos_config_backup_manager> make_backup_manager() = 0;
  virtual std::wstring config_path() = 0;
  virtual bool config_exists() = 0;
  // Writes the file; a failure part-way empties and deletes it.
  virtual void create_config() = 0;
  virtual void remove_config() = 0;
};

std::shared_ptr<Kerberos_config_manager> make_kerberos_config_manager(
    std::int32_t id, const std::wstring& server, const std::wstring& install, const Authsvc_man::Server_config& config,
    bool force_server_realm, std::shared_ptr<Core::Multilevel_tracer> tracer);
std::shared_ptr<Kerberos_config_backup_manager> make_kerberos_config_backup_manager(
    std::int32_t id, const std::wstring& config_path, std::shared_ptr<Core::Multilevel_tracer> tracer);

// The computer's DNS domain (empty in a workgroup); failures are logged and give
// the empty text.
std::wstring get_domain_name(const std::shared_ptr<Core::Multilevel_tracer>& tracer);
bool domain_is_server_realm(const std::vector<std::wstring>& realms,
                            const std::shared_ptr<Core::Multilevel_tracer>& tracer);

}  // namespace Atoms
