// The registry values that hold secrets: the one list of them, kept here so that
// the programs and libraries that write them, the registry broker that serves
// HKEY_LOCAL_MACHINE to other users and the tools that dump keys all share it.
// Such a value is readable only by the machine's accounts: the broker refuses it
// to anyone else (ERROR_ACCESS_DENIED, and it is left out of enumerations), and a
// dump shows it masked. A writer of a new secret value adds it here.
#pragma once

#include <string_view>

namespace platform::registry {

struct SSecretValue {
  const wchar_t* key;   // under HKEY_LOCAL_MACHINE, without a leading "\"
  const wchar_t* name;  // the value's name
};

inline constexpr const wchar_t kProductKeyPath[] = L"SOFTWARE\\Orbeline\\Kelvo";
inline constexpr const wchar_t kDriverKeyPath[] = L"SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver";

// The database account's password, enciphered (lib/bidet/cred-mngr).
inline constexpr const wchar_t kDbExtValue[] = L"DbExt";
// The configuration and audit databases' passwords, enciphered (programs/instact).
inline constexpr const wchar_t kConfigPasswordValue[] = L"obconf";
inline constexpr const wchar_t kAuditPasswordValue[] = L"obaudt";
// The database password of older installations.
inline constexpr const wchar_t kDbPasswordValue[] = L"DbPassword";
// The driver's reset marker: who knows it can reset any session's counters.
inline constexpr const wchar_t kResetMarkerValue[] = L"ResetMarker";

inline constexpr SSecretValue kSecretValues[] = {
    {kProductKeyPath, kDbExtValue},          {kProductKeyPath, kConfigPasswordValue},
    {kProductKeyPath, kAuditPasswordValue},  {kProductKeyPath, kDbPasswordValue},
    {kDriverKeyPath, kResetMarkerValue},
};

// Whether the value `name` of HKLM\`keyPath` holds a secret. Names and paths
// compare as the registry compares them (without regard to case); a trailing
// "\" of the path is ignored.
bool IsSecretValue(std::wstring_view keyPath, std::wstring_view name);

// Whether a value of this name holds a secret in some key of the list.
bool IsSecretValueName(std::wstring_view name);

}  // namespace platform::registry
