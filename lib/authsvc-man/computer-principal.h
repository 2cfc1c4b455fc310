// The computer principal of this computer on an authentication server: the name
// it has here and its creation (or reuse) on the server, whose keys go into the
// Kerberos library's default keytab. Progress goes to the caller's tracer.
// KRB5_CONFIG is set for the whole process and stays set: a registration runs
// in a process of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "authsvc-man/server-config.h"
#include "authsvc-man/tracer.h"
#include "commonlib/shredder.h"

namespace Authsvc_man {

// The stored computer principal (the value "AuthsvcPrincipal" of the product
// key) cut to its host name ("DOMAIN\host", "host@REALM", "host$" give "host";
// a text with both "\" and "@" counts as none); when none is stored, the
// computer's name, lower-cased.
std::wstring computer_principal_get(const std::shared_ptr<Core::Multilevel_tracer>& tracer);

// "DOMAIN\name" (no "@") becomes "name@DOMAIN"; any other text stays.
std::wstring to_principal_form(const std::wstring& user);
// The administrator's principal as sent: the principal form, completed with
// "@" + realm when it has no realm; the name part lower-cased, the realm part
// upper-cased (Kerberos realms are case-sensitive).
std::wstring admin_principal(const std::wstring& user, const std::wstring& realm);
// The computer's name lower-cased.
std::wstring computer_principal_generate();

// What the registration step calls to have the computer principal made.
class Computer_principal_maker {
 public:
  virtual ~Computer_principal_maker() = default;
  virtual void create_computer_principal(std::int32_t id, const std::wstring& server, const std::wstring& krb_config,
                                         const std::wstring& keytab, const std::wstring& user,
                                         const ob_str::shredded_wstring& password, const Server_config& config,
                                         bool use_tls) = 0;
};

// The maker of the client: create_computer_principal below with the server's
// user-management port, management principal and realm, reusing an existing
// account.
std::shared_ptr<Computer_principal_maker> make_computer_principal_maker(
    std::shared_ptr<Core::Multilevel_tracer> tracer);

// Inside a handler: a standard exception whose code has a text in the Kerberos
// error table becomes CObError E_FAIL with that text; any other passes on
// unchanged.
[[noreturn]] void rethrow_kerberos_error();

// Sets KRB5_CONFIG to the configuration file, asks the server's user-management
// service (port, service principal of the management daemon) to create the
// computer principal, or reuse it when use_existing, as the administrator (its
// login made by admin_principal) and adds the keys of the answer to the default keytab.
// Every failure throws.
void create_computer_principal(const std::wstring& server, const std::wstring& port, const std::wstring& admin,
                               const ob_str::shredded_wstring& password, const std::wstring& krb_config,
                               const std::wstring& rarod_svc_princ, const std::wstring& realm, bool use_existing,
                               bool nat, const std::shared_ptr<Core::Multilevel_tracer>& tracer);

}  // namespace Authsvc_man
