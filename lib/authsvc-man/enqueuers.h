// The registration steps: each does its work at once and registers on the
// transaction handle what undoes it (rollback, run newest first when the
// transaction goes without commit) and what finishes it (commit). Adding a
// server: the registration key, the Kerberos configuration file, the computer
// principal with its keytab (unless the computer's domain is one of the
// server's realms) and a started service instance; removing one takes all of
// that away again. Every failure is an exception; no step catches one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authsvc-man/computer-principal.h"
#include "authsvc-man/kerberos-files.h"
#include "authsvc-man/server-config.h"
#include "authsvc-man/services.h"
#include "authsvc-man/tracer.h"
#include "authsvc-man/transaction.h"
#include "commonlib/shredder.h"

namespace Enqueuers {

using Handle = std::shared_ptr<Transact::Transaction_handle>;
using Tracer = std::shared_ptr<Core::Multilevel_tracer>;

std::int32_t get_new_server_id();
// CObError 1168 when no registration has that server (compared in lower case).
std::int32_t get_server_id_by_name(const std::wstring& server);

void remove_lost_services(const std::wstring& install, const Handle& handle, const Tracer& tracer);

// Runs killed midway leave a registration half done; the next run mends it.
// An add makes the service last, so a registration key naming `server` with no
// service of its id is an add that did not finish: it is undone (its Kerberos
// configuration file, keytab, backups and key go). Answers whether one was.
bool undo_half_done_registration(const std::wstring& install, const std::wstring& server, const Tracer& tracer);
// The backups ("<file>...bak") and unfinished rewrites of registration `id`'s
// configuration file and keytab that a killed run left: a finished add or
// removal needs none.
void remove_registration_leftovers(const std::wstring& install, std::int32_t id);
// The same for every registration no key names any more.
void remove_orphan_leftovers(const std::wstring& install);
void new_server_add(const std::wstring& install, std::int32_t id, const Handle& handle, const std::wstring& server,
                    const Authsvc_man::Server_config& config, bool force_server_realm, const Tracer& tracer);
void new_server_create_computer_principal(const std::wstring& install, std::int32_t id, const Handle& handle,
                                          const std::wstring& server, const std::wstring& user,
                                          const ob_str::shredded_wstring& password,
                                          const Authsvc_man::Server_config& config,
                                          const std::shared_ptr<Authsvc_man::Computer_principal_maker>& maker,
                                          const Tracer& tracer);
void new_server_create_authsvc_service(const std::wstring& install, std::int32_t id, const Handle& handle,
                                       const std::wstring& server, bool in_domain, const Tracer& tracer);
void remove_server_by_name(const std::wstring& install, const std::wstring& server, const Handle& handle,
                           const Tracer& tracer);
void reg_update_principal_name(const std::wstring& principal, const Handle& handle, const Tracer& tracer);
void create_authsvc_root_key(const Handle& handle);
void reg_add_server_registration(std::int32_t id, const std::wstring& server, const Handle& handle);
void reg_remove_server_registration(std::int32_t id, const Handle& handle);

// Service instances.
std::wstring authsvc_binary_path(const std::wstring& install);
bool authsvc_service_exists(std::int32_t id, const std::wstring& install);
std::wstring get_existing_authsvc_service_name(std::int32_t id, const std::wstring& install);
std::vector<std::wstring> find_lost_services(const std::wstring& binary_path, const Tracer& tracer);
void remove_authsvc_service(const std::wstring& name, const std::wstring& install, const Handle& handle,
                            const Tracer& tracer);
void create_authsvc_service(std::int32_t id, const std::wstring& server, const Handle& handle,
                            const std::wstring& name, const std::wstring& install, bool in_domain,
                            const Tracer& tracer);
void set_service_state(Services::Service_state state,
                       const std::shared_ptr<Services::Service_state_controller>& controller);

// Kerberos files.
void create_client_kerberos_cfg(const Handle& handle, const std::shared_ptr<Atoms::Kerberos_config_manager>& manager,
                                const Tracer& tracer);
void remove_client_kerberos_cfg(const Handle& handle,
                                const std::shared_ptr<Atoms::Kerberos_config_backup_manager>& backup,
                                const Tracer& tracer);
void move_existing_keytab_to_backup(const std::wstring& keytab, const Handle& handle, const Tracer& tracer);
void create_kerberos_folder(const std::wstring& install, const Handle& handle, const Tracer& tracer);
void delete_new_keytab_on_rollback(const std::wstring& keytab, const Handle& handle, const Tracer& tracer);

}  // namespace Enqueuers
