// The computer principal of this computer on an authentication server: the name
// it has here and its creation (or reuse) on the server, whose keys go into the
// Kerberos library's default keytab. Progress goes to the caller's tracer.
#pragma once

#include <memory>
#include <string>

#include "authsvc-man/tracer.h"
#include "commonlib/shredder.h"


namespace Authsvc_man {

// The stored computer principal (the value "AuthsvcPrincipal" of the product
// key) cut to its host name ("DOMAIN\host", "host@REALM", "host$" give "host";
// a text with both "\" and "@" counts as none); when none is stored, the
// computer's name, lower-cased.
std::wstring computer_principal_get(const std::shared_ptr<Core::Multilevel_tracer>& tracer);

// Sets KRB5_CONFIG to the configuration file, asks the server's user-management
// service (port, service principal of the management daemon) to create the
// computer principal, or reuse it when use_existing, as the administrator (its
// login lower-cased) and adds the keys of the answer to the default keytab.
// Every failure throws.
void create_computer_principal(const std::wstring& server, const std::wstring& port, const std::wstring& admin,
                               const ob_str::shredded_wstring& password, const std::wstring& krb_config,
                               const std::wstring& rarod_svc_princ, const std::wstring& realm, bool use_existing,
                               bool nat, const std::shared_ptr<Core::Multilevel_tracer>& tracer);

}  // namespace Authsvc_man
