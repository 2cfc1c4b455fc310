/*
 * Registers and removes servers in steps over the registry, the Kerberos files and the services.
 * The steps share a handle, on which they record how to undo a change (AddRollback) and what to
 * finish after success (AddCommit). Services and Kerberos files being replaced are first disabled
 * or moved aside, and deleted on commit. A service belongs to a registration when its name carries
 * the id and its program lies in the install folder. new_server_add has to precede
 * new_server_create_computer_principal, which hands on the configuration file it writes. Clean-ups
 * without a handle act at once and cannot be rolled back.
 */
#include "authsvc-man/enqueuers.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <set>

#include "authsvc-man/authsvc-service.h"
#include "authsvc-man/kerberos-files.h"
#include "authsvc-man/registration-key.h"
#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/kernel/kernel.h"

namespace Enqueuers {

namespace {

// The registry keys opened in this file use the 32-bit view; a key opened without this flag could
// be a different one in a 64-bit process.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// Server names are compared through this, so "SRV" and "srv" are the same registration.
std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The names of the services that pass both filters, the name filter first.
std::vector<std::wstring> Instances(const std::shared_ptr<Services::Services_filter>& names,
                                    const std::wstring& binary_path) {
  // The name alone is not enough: another install folder may hold an instance with the same
  // number, and the program path tells them apart.
  const auto path = Services::make_binary_path_filter(binary_path);
  std::vector<std::wstring> out;
  for (auto all = Services::make_services_enumerator(); !all->at_end(); all->next()) {
    const std::wstring name = all->current();
    if (names->matches(name) && path->matches(name)) out.push_back(name);
  }
  return out;
}

}  // namespace

std::int32_t get_new_server_id() {
  // Starting at -1 makes the first id 0 when nothing is registered. Gaps are not filled: with 0
  // and 3 registered the next id is 4.
  std::int32_t largest = -1;
  for (auto all = Authsvc_man::make_registrations_enumerator(); !all->at_end(); all->next()) {
    largest = std::max(largest, all->current().id);
  }
  return largest + 1;
}

std::int32_t get_server_id_by_name(const std::wstring& server) {
  const std::wstring wanted = Lower(server);
  for (auto all = Authsvc_man::make_registrations_enumerator(); !all->at_end(); all->next()) {
    const auto r = all->current();
    // The first match in the enumerator's order is returned.
    if (Lower(r.server) == wanted) return r.id;
  }
  // The missing registration is named, with where registrations live.
  ob::ThrowError(ERROR_NOT_FOUND,
                 "The server " + ob_str::ToNarrow(server, CP_UTF8) +
                     " is not registered (no key HKLM\\SOFTWARE\\Orbeline\\Kelvo\\authsvc\\<N> names it)",
                 OB_WHERE);
}

void remove_lost_services(const std::wstring& install, const Handle& handle, const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::remove_lost_services", tracer, 5);
  // The list of lost services is complete before the first one is touched, so the removals do not
  // disturb the enumeration. They go through the handle and can be rolled back with the rest.
  for (const auto& name : find_lost_services(authsvc_binary_path(install), tracer)) {
    remove_authsvc_service(name, install, handle, tracer);
  }
}

// A registration counts as half done when its key names the server but no service with its id runs
// the program of this install folder. Returns true when at least one was undone.
bool undo_half_done_registration(const std::wstring& install, const std::wstring& server, const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::undo_half_done_registration", tracer, 5);
  const std::wstring wanted = Lower(server);
  std::vector<std::int32_t> half;
  for (auto all = Authsvc_man::make_registrations_enumerator(); !all->at_end(); all->next()) {
    const auto r = all->current();
    // The ids are collected first and handled in a second loop, because deleting keys here would
    // change what the enumerator is walking through.
    if (Lower(r.server) == wanted && !authsvc_service_exists(r.id, install)) half.push_back(r.id);
  }
  for (const std::int32_t id : half) {
    Core::tracer_or_null(tracer)->trace(
        2, L"The registration " + std::to_wstring(id) + L" of " + Quoted(server) + L" was left half done; undoing it");
    // The error code is ignored on purpose of the overload: a file that was never written, or
    // cannot be removed, does not stop the clean-up.
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(ob_str::ToNarrow(Atoms::kerberos_config_file_path(id, install), CP_UTF8)), ec);
    std::filesystem::remove(std::filesystem::path(ob_str::ToNarrow(Atoms::keytab_path(install, id), CP_UTF8)), ec);
    remove_registration_leftovers(install, id);
    // The key goes last. As long as it stands, an interrupted clean-up is recognised as half done
    // by the next call.
    Authsvc_man::delete_registration_key(std::to_wstring(id));
  }
  return !half.empty();
}

void remove_registration_leftovers(const std::wstring& install, std::int32_t id) {
  namespace fs = std::filesystem;
  const auto narrow = [](const std::wstring& text) { return fs::path(ob_str::ToNarrow(text, CP_UTF8)); };
  // The configuration file's backups are "<file><8 letters>.bak", the keytab's
  // "<file>.<8 letters>.bak" (kerberos-files.cpp).
  const struct {
    fs::path file;
    std::string between;
  } kinds[] = {{narrow(Atoms::kerberos_config_file_path(id, install)), ""},
               {narrow(Atoms::keytab_path(install, id)), "."}};
  for (const auto& kind : kinds) {
    std::error_code ec;
    const std::string stem = kind.file.filename().string() + kind.between;
    // If the folder is missing, the iterator given an error code starts at its end and the loop
    // does not run.
    for (const auto& e : fs::directory_iterator(kind.file.parent_path(), ec)) {
      const std::string name = e.path().filename().string();
      // The 12 is eight letters plus ".bak": for "krb5.3.ini" with 10 characters,
      // "krb5.3.iniAbCdEfGh.bak" has 22. The exact length spares other files that begin alike; the
      // eight characters themselves are not examined.
      const bool backup = name.size() == stem.size() + 12 && name.compare(0, stem.size(), stem) == 0 &&
                          name.compare(name.size() - 4, 4, ".bak") == 0;
      // A rewrite killed midway leaves its temporary file ("." + file + ".new-XXXXXX").
      const std::string temp = "." + kind.file.filename().string() + ".new-";
      // The 6 stands for the XXXXXX part, so ".krb5.3.ini.new-" with 16 characters matches names
      // of 22.
      const bool rewrite = name.size() == temp.size() + 6 && name.compare(0, temp.size(), temp) == 0;
      if ((backup || rewrite) && e.is_regular_file(ec)) fs::remove(e.path(), ec);
    }
  }
}

// Finds leftovers whose registration key is already gone, which a walk over the registrations
// would miss: ids are read out of the file names and those without a registration are cleaned up.
// Just backups and temporary files go; remove_registration_leftovers does not match the
// configuration file or keytab itself.
void remove_orphan_leftovers(const std::wstring& install) {
  namespace fs = std::filesystem;
  std::set<std::int32_t> registered;
  for (auto all = Authsvc_man::make_registrations_enumerator(); !all->at_end(); all->next()) {
    registered.insert(all->current().id);
  }
  // The registration a file belongs to: "krb5.<N>.ini..." or "krb5kt.<N>..." (a
  // rewrite's temporary file with a leading dot).
  std::set<std::int32_t> found;
  const fs::path root(ob_str::ToNarrow(install, CP_UTF8));
  for (const fs::path& folder : {root, fs::path(ob_str::ToNarrow(Atoms::kerberos_folder_path(install), CP_UTF8))}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      std::string name = e.path().filename().string();
      if (!name.empty() && name[0] == '.') name.erase(0, 1);
      for (const std::string prefix : {"krb5.", "krb5kt."}) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::size_t end = name.find_first_not_of("0123456789", prefix.size());
        // Skips names without a number, names that end right after it and so have no backup or
        // rewrite ending, and numbers over nine digits. Nine digits reach 999999999, which fits
        // std::stoi, so the conversion below cannot throw. "krb5.12.ini" gives 12.
        if (end == prefix.size() || end == std::string::npos || end - prefix.size() > 9) continue;
        found.insert(std::stoi(name.substr(prefix.size(), end - prefix.size())));
      }
    }
  }
  for (const std::int32_t id : found) {
    if (!registered.count(id)) remove_registration_leftovers(install, id);
  }
}

void new_server_add(const std::wstring& install, std::int32_t id, const Handle& handle, const std::wstring& server,
                    const Authsvc_man::Server_config& config, bool force_server_realm, const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::new_server_add", tracer, 5);
  const auto out = Core::tracer_or_null(tracer);
  // Checked before the first change. The create command checks the name again, but by then the
  // registry and the configuration file would have been altered.
  Authsvc_man::check_server_name(server);
  out->trace(3, L"Install path is " + Quoted(install));
  out->trace(3, L"New server id is " + std::to_wstring(id));
  // A service can carry this id without a registration, for instance one left over from earlier.
  // It is disabled now and deleted on commit, so its name stays taken for the rest of the
  // registration.
  if (authsvc_service_exists(id, install)) {
    remove_authsvc_service(get_existing_authsvc_service_name(id, install), install, handle, tracer);
  }
  // The root key comes before the registration's key, so its undo is recorded first and, with undo
  // steps taken last to first, runs once the key below is gone.
  create_authsvc_root_key(handle);
  reg_add_server_registration(id, server, handle);
  create_client_kerberos_cfg(
      handle, Atoms::make_kerberos_config_manager(id, server, install, config, force_server_realm, tracer), tracer);
}

void create_authsvc_root_key(const Handle& handle) {
  // An existing root key may hold other registrations, so no undo that deletes it is recorded.
  if (Authsvc_man::authsvc_key_exists()) return;
  CRegistryKey(Authsvc_man::kAuthsvcKey, HKEY_LOCAL_MACHINE, KEY_CREATE_SUB_KEY | kView, true);
  handle->AddRollback([] {
    const CRegistryKey root(Authsvc_man::kProductKey, HKEY_LOCAL_MACHINE, DELETE | KEY_ENUMERATE_SUB_KEYS | kView,
                            false);
    const LSTATUS status = root.DeleteKey(std::wstring(L"authsvc"));
    if (status != ERROR_SUCCESS) ob::ThrowCode(status, OB_WHERE);
  });
}

void reg_add_server_registration(std::int32_t id, const std::wstring& server, const Handle& handle) {
  const std::wstring key = std::to_wstring(id);
  // A key without a server name does not count as a registration: had is then false, and a
  // rollback deletes the key.
  const bool had = Authsvc_man::registration_key_exists(key) && Authsvc_man::registration_has_info_server(key);
  const std::wstring old = had ? Authsvc_man::get_registration_info_server(key) : std::wstring();
  CRegistryKey(Authsvc_man::registration_key_path(key).c_str(), HKEY_LOCAL_MACHINE, KEY_CREATE_SUB_KEY | kView, true);
  handle->AddRollback([had, key] {
    if (!had) Authsvc_man::delete_registration_key(key);
  });
  Authsvc_man::clear_registration_info_server(key);
  // Recorded between clearing and setting, so a failure while writing the new name is covered too.
  // It either puts the old name back or removes the value.
  handle->AddRollback([had, key, old] {
    if (had) {
      Authsvc_man::set_registration_info_server(key, old);
    } else {
      Authsvc_man::clear_registration_info_server(key);
      Authsvc_man::delete_registration_info_server(key);
    }
  });
  Authsvc_man::set_registration_info_server(key, server);
}

void new_server_create_computer_principal(const std::wstring& install, std::int32_t id, const Handle& handle,
                                          const std::wstring& server, const std::wstring& user,
                                          const ob_str::shredded_wstring& password,
                                          const Authsvc_man::Server_config& config,
                                          const std::shared_ptr<Authsvc_man::Computer_principal_maker>& maker,
                                          const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::new_server_create_computer_principal", tracer, 5);
  // Read before the registry is updated, because a stored name such as "host5$@REALM" has to be
  // cut to "host5" before it is written back.
  const std::wstring principal = Authsvc_man::computer_principal_get(tracer);
  reg_update_principal_name(principal, handle, tracer);
  const std::wstring keytab = Atoms::keytab_path(install, id);
  Core::tracer_or_null(tracer)->trace(3, L"Keytab file is " + Quoted(keytab));
  // The folder has to exist before a keytab can be placed in it, and its undo is recorded ahead of
  // those for the keytab.
  create_kerberos_folder(install, handle, tracer);
  // This has to look before the move below: afterwards nothing is at the path, and an earlier
  // keytab could no longer be told from none.
  delete_new_keytab_on_rollback(keytab, handle, tracer);
  move_existing_keytab_to_backup(keytab, handle, tracer);
  // The server is asked after the local undo steps are in place. No undo is recorded for what it
  // creates.
  maker->create_computer_principal(id, server, Atoms::kerberos_config_file_path(id, install), keytab, user, password,
                                   config, config.behind_nat);
}

void reg_update_principal_name(const std::wstring& principal, const Handle& handle, const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::reg_update_principal_name", tracer, 5);
  const bool existed = Authsvc_man::stored_computer_principal_present();
  const std::wstring old = Authsvc_man::get_stored_computer_principal();
  // A stored name that is already plain is left alone. One with a domain, realm or "$" is replaced
  // by the cut form, and an empty or missing one is filled in.
  if (!old.empty() && old.find_first_of(L"\\@$") == std::wstring::npos) return;
  Authsvc_man::set_stored_computer_principal(principal);
  // The flag separates an empty value, which is written back as empty, from a missing one, which
  // is deleted again.
  handle->AddRollback([existed, old] {
    if (existed) {
      Authsvc_man::set_stored_computer_principal(old);
    } else {
      Authsvc_man::delete_stored_computer_principal();
    }
  });
  Core::tracer_or_null(tracer)->trace(3, L"New computer principal " + principal +
                                             L" written successfully to the registry");
}

void new_server_create_authsvc_service(const std::wstring& install, std::int32_t id, const Handle& handle,
                                       const std::wstring& server, bool in_domain, const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::new_server_create_authsvc_service", tracer, 5);
  // A replaced service is deleted on commit, so its name may still be in use here. For id 3 the
  // new one is then named like "authsvc3-Xy12ab34"; the id filter ignores the suffix, so it is
  // still found as instance 3.
  const std::wstring suffix = authsvc_service_exists(id, install) ? Authsvc_man::RandomAlnumString(8) : L"";
  const std::wstring name = Authsvc_man::authsvc_instance_name(id, suffix);
  Core::tracer_or_null(tracer)->trace(3, L"Service name for server " + Quoted(server) + L" is " + Quoted(name));
  create_authsvc_service(id, server, handle, name, install, in_domain, tracer);
}

void remove_server_by_name(const std::wstring& install, const std::wstring& server, const Handle& handle,
                           const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::remove_server_by_name", tracer, 5);
  // Throws for an unknown server, before a change is made.
  const std::int32_t id = get_server_id_by_name(server);
  Core::tracer_or_null(tracer)->trace(3, L"Server id to remove is " + std::to_wstring(id));
  // A missing service is no error, so a registration whose service is already gone can still be
  // removed.
  if (authsvc_service_exists(id, install)) {
    remove_authsvc_service(get_existing_authsvc_service_name(id, install), install, handle, tracer);
  }
  remove_client_kerberos_cfg(
      handle,
      Atoms::make_kerberos_config_backup_manager(id, Atoms::kerberos_config_file_path(id, install), tracer), tracer);
  if (Atoms::kerberos_folder_exists(install, tracer)) {
    move_existing_keytab_to_backup(Atoms::keytab_path(install, id), handle, tracer);
  }
  // The registration goes after the service and the files, which are found through its id.
  reg_remove_server_registration(id, handle);
}

void reg_remove_server_registration(std::int32_t id, const Handle& handle) {
  const std::wstring key = std::to_wstring(id);
  // A missing key, or one without a server name, is silently accepted as already removed.
  if (!Authsvc_man::registration_key_exists(key) || !Authsvc_man::registration_has_info_server(key)) return;
  const std::wstring old = Authsvc_man::get_registration_info_server(key);
  Authsvc_man::delete_registration_key(key);
  // The deletion is confirmed by looking again, so success is not reported while the registration
  // still stands.
  if (Authsvc_man::registration_key_exists(key)) {
    ob::ThrowError(E_FAIL, "The registration key could not be deleted", OB_WHERE);
  }
  // Builds the key anew with the server name saved above.
  handle->AddRollback([key, old] {
    CRegistryKey(Authsvc_man::registration_key_path(key).c_str(), HKEY_LOCAL_MACHINE, KEY_CREATE_SUB_KEY | kView,
                 true);
    Authsvc_man::set_registration_info_server(key, old);
  });
}

std::wstring authsvc_binary_path(const std::wstring& install) { return Atoms::authsvc_program_path(install); }

bool authsvc_service_exists(std::int32_t id, const std::wstring& install) {
  return !Instances(Authsvc_man::make_instance_id_filter(id), authsvc_binary_path(install)).empty();
}

std::wstring get_existing_authsvc_service_name(std::int32_t id, const std::wstring& install) {
  const auto names = Instances(Authsvc_man::make_instance_id_filter(id), authsvc_binary_path(install));
  constexpr char kFile[] = "enqueuers/authsvc_service_enqueuers";
  // Callers here ask authsvc_service_exists first, so finding none means that the service vanished
  // in between.
  if (names.empty()) ob::ThrowCode(ERROR_NOT_FOUND, OB_WHERE_AT(kFile, 83));
  // With two instances of one id there is no telling which is meant. This can happen while a
  // replaced service still waits for the commit beside its suffixed successor.
  if (names.size() > 1) ob::ThrowCode(E_UNEXPECTED, OB_WHERE_AT(kFile, 86));
  return names.front();
}

// An instance is lost when it runs this program but no registration has its id: with "authsvc" and
// "authsvc3-abc" present and just id 0 registered, "authsvc3-abc" is lost.
std::vector<std::wstring> find_lost_services(const std::wstring& binary_path, const Tracer& tracer) {
  const auto all = Instances(Authsvc_man::make_instance_name_filter(), binary_path);
  std::vector<std::wstring> registered;
  for (auto r = Authsvc_man::make_registrations_enumerator(); !r->at_end(); r->next()) {
    const auto filter = Authsvc_man::make_instance_id_filter(r->current().id);
    for (const auto& name : all) {
      // Several services can match one id and all of them count as registered. Repeated names do
      // no harm, since the list is merely searched.
      if (filter->matches(name)) registered.push_back(name);
    }
  }
  std::vector<std::wstring> lost;
  for (const auto& name : all) {
    if (std::find(registered.begin(), registered.end(), name) != registered.end()) continue;
    Core::tracer_or_null(tracer)->trace(3, L"Lost service found: " + name);
    lost.push_back(name);
  }
  return lost;
}

void remove_authsvc_service(const std::wstring& name, const std::wstring& install, const Handle& handle,
                            const Tracer& tracer) {
  const auto typeController = Services::make_service_start_type_controller(name, tracer);
  const auto stateController = Services::make_service_state_controller(name, tracer);
  // Type and state are read before the first change; afterwards they would show "disabled" and
  // "stopped" instead of what a rollback has to restore.
  const auto oldType = Services::make_service_start_type_provider(name)->get_service_start_type();
  const auto oldState = Services::make_service_state_provider(name)->get_service_state();
  // Disabling comes before stopping, so that nothing can start the service again while it waits
  // for deletion.
  typeController->set_service_start_type(Services::Service_start_type::disabled);
  // The three undo steps are meant to be read last to first: manual start, then the old state,
  // then the old type. A disabled service cannot be started, so the type has to be lifted before
  // the state is restored, and the old type may itself be disabled.
  handle->AddRollback([typeController, oldType] { typeController->set_service_start_type(oldType); });
  handle->AddRollback([stateController, oldState] { set_service_state(oldState, stateController); });
  handle->AddRollback(
      [typeController] { typeController->set_service_start_type(Services::Service_start_type::manual_start); });
  stateController->stop_service();
  // Display names must be unique among services. The random one frees the name that a new service
  // for the same server is about to take while this one still exists.
  Authsvc_man::authsvc_service_rename(Atoms::make_service_control_runner(install, tracer), name,
                                      Authsvc_man::RandomAlnumString(16));
  // Deletion waits for the commit because a deleted service could not be brought back by the undo
  // steps above.
  handle->AddCommit([tracer, name] { Services::delete_service_by_name(tracer, name); });
}

void create_authsvc_service(std::int32_t id, const std::wstring& server, const Handle& handle,
                            const std::wstring& name, const std::wstring& install, bool in_domain,
                            const Tracer& tracer) {
  const auto runner = Atoms::make_service_control_runner(install, tracer);
  Authsvc_man::authsvc_service_create(runner, name, Atoms::authsvc_program_path(install), id, server);
  // Recorded directly after the creation, so a failure in the settings or the start below removes
  // the service again.
  handle->AddRollback([tracer, name] { Services::delete_service_by_name(tracer, name); });
  std::vector<std::wstring> dependencies = {L"Eventlog"};
  // Netlogon is added just for a domain member; the service control manager starts the
  // dependencies before the service.
  if (in_domain) dependencies.push_back(L"Netlogon");
  Authsvc_man::authsvc_service_set_dependencies(name, dependencies);
  Authsvc_man::authsvc_service_set_recovery_actions(name);
  // Recorded before the start, so a start that fails halfway is stopped too. Being newer than the
  // deletion, it comes first when the steps are undone last to first.
  handle->AddRollback([tracer, name] { Services::make_service_state_controller(name, tracer)->stop_service(); });
  Services::make_service_state_controller(name, tracer)->start_service();
}

void set_service_state(Services::Service_state state,
                       const std::shared_ptr<Services::Service_state_controller>& controller) {
  using S = Services::Service_state;
  // Pending states are treated as the state they lead to, so a service caught while starting is
  // started and one caught while stopping is stopped.
  switch (state) {
    case S::stopped:
    case S::stop_pending:
      controller->stop_service();
      return;
    case S::running:
    case S::start_pending:
    case S::continue_pending:
      controller->start_service();
      return;
    case S::paused:
    case S::pause_pending:
      // A stopped service cannot be paused, so it has to run first.
      controller->start_service();
      controller->pause_service();
      return;
  }
  // Reached for a value that is none of the states above, since those cases all return.
  ob::ThrowCode(E_NOTIMPL, OB_WHERE);
}

void create_client_kerberos_cfg(const Handle& handle, const std::shared_ptr<Atoms::Kerberos_config_manager>& manager,
                                const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::create_client_kerberos_cfg", tracer, 5);
  const auto backup = manager->make_backup_manager();
  // Asked once and kept: after create_config a file is there in either case, so the later actions
  // could not find out whether there was an earlier one.
  const bool existed = manager->config_exists();
  if (existed) backup->move_to_backup();
  handle->AddRollback([existed, backup] {
    if (existed) {
      backup->restore_from_backup();
      backup->remove_backup();
    }
  });
  // After success the old configuration is of no more use; without an earlier file there is no
  // backup to remove.
  handle->AddCommit([existed, backup] {
    if (existed) backup->remove_backup();
  });
  manager->create_config();
  // Recorded after the restore step, so that undoing last to first removes the new file before the
  // old one returns. The other way round it would delete the restored file.
  handle->AddRollback([manager] { manager->remove_config(); });
}

void remove_client_kerberos_cfg(const Handle& handle,
                                const std::shared_ptr<Atoms::Kerberos_config_backup_manager>& backup,
                                const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::remove_client_kerberos_cfg", tracer, 5);
  // Without a configuration file there is nothing to move, restore or delete later, so no action
  // is recorded.
  if (!backup->config_exists()) return;
  backup->move_to_backup();
  handle->AddRollback([backup] { backup->restore_from_backup(); });
  handle->AddCommit([backup] { backup->remove_backup(); });
}

void move_existing_keytab_to_backup(const std::wstring& keytab, const Handle& handle, const Tracer& tracer) {
  Core::Scoped_trace trace(L"Enqueuers::move_existing_keytab_to_backup", tracer, 5);
  if (!Atoms::computer_keytab_exists(keytab)) return;
  // The backup name is generated once and captured, so that restoring and deleting refer to the
  // same file.
  const std::wstring backup = Atoms::generate_keytab_backup_id(keytab);
  Atoms::backup_computer_keytab(keytab, backup);
  handle->AddRollback([keytab, backup] {
    // A keytab at the path by now was written after the move. It stays and the backup is dropped;
    // otherwise the old keytab is put back.
    if (Atoms::computer_keytab_exists(keytab)) {
      Atoms::delete_computer_keytab_backup(backup);
    } else {
      Atoms::restore_computer_keytab(keytab, backup);
    }
  });
  handle->AddCommit([backup] { Atoms::delete_computer_keytab_backup(backup); });
}

void create_kerberos_folder(const std::wstring& install, const Handle& handle, const Tracer& tracer) {
  // A folder that was there before is not put down for deletion, since it may hold the files of
  // other registrations.
  if (Atoms::kerberos_folder_exists(install, tracer)) return;
  Atoms::kerberos_folder_create(install);
  handle->AddRollback([install] { Atoms::kerberos_folder_delete(install); });
}

void delete_new_keytab_on_rollback(const std::wstring& keytab, const Handle& handle, const Tracer&) {
  // An earlier keytab must survive a rollback, so the deletion is recorded just when the path is
  // free at this moment.
  if (Atoms::computer_keytab_exists(keytab)) return;
  handle->AddRollback([keytab] { Atoms::delete_computer_keytab(keytab); });
}

}  // namespace Enqueuers
