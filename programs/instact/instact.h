// instact: one setup action of the authentication client's installer per run
// ("write-keytab", "delete", "create", "get-vpx-info", "get-db-info"). The
// outcome is the exit status, one "ERROR. Code: ..." line on standard error on a
// failure, and what the action leaves: keytab entries, credentials, registry
// values.
#pragma once

#include <cstdint>
#include <string>

namespace instact {

// The exit status of a result code: its low byte, and 255 for a failure whose low
// byte is 0, so no failure reads as success.
int ExitStatus(std::int32_t code);

// The exit status of a command line that does not parse (an unknown option, a
// missing or wrong value), which standard error names.
inline constexpr int kUsageStatus = 2;

// The administrator principal: the login, with "@" and the realm appended when
// it holds no "@" and the realm is not empty, lower-cased as a whole.
std::wstring MakePrincipalName(const std::wstring& login, const std::wstring& realm);

// The option table, as "--help" prints it.
std::string Usage();

int Main(int argc, char** argv);

}  // namespace instact
