// The session key of the service ticket a GSS-API login rests on (not a
// sub-session key of the context): the initiator finds the ticket in the
// credentials cache it logged in from, the acceptor opens the ticket inside the
// initiator's first token with its keytab. Both read the same key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kerberos/krb5_headers.h"

namespace ob_krb {

// The key of the ticket carried by `token` (the initiator's first context token),
// looked up among the tickets of the credential's cache (the default initiator
// credential when none is given). Throws CObError (Kerberos or GSS failure;
// ERROR_NOT_FOUND when no ticket of the cache is the token's).
std::vector<std::uint8_t> InitiatorTicketKey(gss_cred_id_t credential, const std::vector<std::uint8_t>& token);

// The key of the ticket inside the initiator's first context token, the ticket
// opened with the keys of `keytab` (the default keytab when empty). The token's
// authenticator is checked but not entered in a replay cache: the context
// acceptance has done that. Throws CObError (ERROR_INVALID_DATA for a token that
// is not a Kerberos initial context token; Kerberos failure).
std::vector<std::uint8_t> AcceptorTicketKey(const std::vector<std::uint8_t>& token, const std::string& keytab);

}  // namespace ob_krb
