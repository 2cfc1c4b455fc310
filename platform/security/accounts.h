// Accounts and SIDs of the local computer.
//
// The account table: every user of the passwd database is the account
// "<COMPUTER>\<user name>" with the SID S-1-22-1-<uid>; the computer itself is a
// domain named by its computer name, with a machine SID (S-1-5-21-a-b-c, made
// once per machine root and kept in "security/machine-sid" under it), and its
// account "<COMPUTER>$" has that SID with the relative ID 1000. The computer name
// is the first line of "security/computer-name" under the machine root when that
// file exists, otherwise the host name (up to its first dot) in capitals, at most
// 15 characters. Names compare without regard to case. Only the local computer
// is known: a system name other than null, empty or the computer's own gives
// RPC_S_SERVER_UNAVAILABLE.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

using PSID = void*;

enum SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup,
  SidTypeDomain,
  SidTypeAlias,
  SidTypeWellKnownGroup,
  SidTypeDeletedAccount,
  SidTypeInvalid,
  SidTypeUnknown,
  SidTypeComputer,
};
using PSID_NAME_USE = SID_NAME_USE*;

inline constexpr DWORD SECURITY_MAX_SID_SIZE = 68;

// Revision 1 and at most 15 sub-authorities.
BOOL IsValidSid(PSID sid);
// The bytes of a valid SID (8 + 4 per sub-authority).
DWORD GetLengthSid(PSID sid);

// Sizes are in characters including the terminator; a buffer too small fails with
// ERROR_INSUFFICIENT_BUFFER and sets the sizes needed. An unknown SID or name gives
// ERROR_NONE_MAPPED.
BOOL LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domain,
                       LPDWORD domainSize, PSID_NAME_USE use);
// `sidSize` in bytes.
BOOL LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, PSID_NAME_USE use);

// The computer's name (platform::security::ComputerName). `size` holds the
// buffer's characters, terminator included; on success it becomes the name's
// length; a buffer too small fails with ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);

enum COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS,
  ComputerNameDnsHostname,
  ComputerNameDnsDomain,
  ComputerNameDnsFullyQualified,
  ComputerNamePhysicalNetBIOS,
  ComputerNamePhysicalDnsHostname,
  ComputerNamePhysicalDnsDomain,
  ComputerNamePhysicalDnsFullyQualified,
  ComputerNameMax,
};
// The computer's names: NetBIOS (GetComputerNameW's), the DNS host name (the host
// name up to its first dot), the DNS domain (DnsDomainName, else what follows the
// first dot of the host's canonical name as the resolver gives it from the local
// hosts file) and the fully qualified name (host name, a dot and the domain, or
// the host name alone without one). The physical forms answer the same. On
// success `size` becomes the name's length; a buffer too small fails with
// ERROR_MORE_DATA and the size needed with the terminator.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);

// The name of the account the calling thread runs as (the effective user). On
// success `size` becomes the characters copied with the terminator; a buffer too
// small fails with ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

// The session of a process's login (platform::SessionIdOf: its audit session, else
// its XDG_SESSION_ID, else its user's), not of its terminal. A process that does
// not exist gives ERROR_INVALID_PARAMETER.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

namespace platform::security {

std::wstring ComputerName();
// The computer's DNS domain: the first line of "security/dns-domain" under the
// machine root; empty (a computer in a workgroup) when the file is missing.
std::wstring DnsDomainName();
// S-1-22-1-<uid> in its binary form.
std::vector<std::uint8_t> SidOfUser(uid_t uid);

}  // namespace platform::security

namespace platform {
// The logon session of the process: the kernel's audit session, which a login
// sets and no process of the user changes afterwards, in decimal; "none" where
// nothing set one (all processes of the user then share one session).
const std::string& CurrentLogonSession();
}  // namespace platform
