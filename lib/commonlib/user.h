// User names for Kerberos logins: the domain form "DOMAIN\user" that people type
// becomes the principal form "user@DNS.DOMAIN" that the Kerberos connection needs.
#pragma once

#include <string>

namespace ob_user {

// The DNS name of a domain, as the domain controller locator answers it
// (DsGetDcNameW with DS_RETURN_DNS_NAME). Throws CObError with the locator's
// Windows error code (ERROR_NO_SUCH_DOMAIN for a domain nobody knows).
std::wstring GetFqdnName(const std::wstring& domain);

// "DOMAIN\user" as "user@DNS.DOMAIN" in upper case: split by the credentials
// parser, then the domain's DNS name. A name the parser refuses goes on as it
// is; the part after an at sign is always looked up. Throws what the lookup throws.
std::wstring ParseUserNameToUpn(const std::wstring& name);

// Only names with a backslash change (ParseUserNameToUpn); a name with an at sign
// and a bare name stay as they are. A failure logs a warning and leaves the name.
std::wstring NormalizeUserName(const std::wstring& name);

}  // namespace ob_user
