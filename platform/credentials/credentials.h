// The credential store of the emulated machine: generic credentials kept per
// user under the machine root, in a folder "credentials/<uid>" that only its owner
// may enter, one file per target name readable and writable by the owner only.
// The store's permissions are what protect a credential's blob; the layer keeps
// no other copy of it (no cache, no log line, no temporary file left behind).
//
// Calls follow the Windows convention: FALSE and the last error on failure.
// CredReadW hands out one block that the caller releases with CredFree, which
// wipes the blob before freeing it. Any thread may call; each call opens and
// closes its own files, and a write replaces the file in one rename, so a reader
// sees either the old or the new credential, never a mix.
#pragma once

#include "platform/base/types.h"

inline constexpr DWORD CRED_TYPE_GENERIC = 1;
inline constexpr DWORD CRED_PERSIST_SESSION = 1;
inline constexpr DWORD CRED_PERSIST_LOCAL_MACHINE = 2;
inline constexpr DWORD CRED_PERSIST_ENTERPRISE = 3;
// The longest target name, in characters. This store keeps each credential in a
// file named after its target (letters, digits, ".", "-" and "_" as they are,
// every other UTF-16 unit as five characters), so it also refuses a name whose
// file name would pass 240 characters (ERROR_INVALID_PARAMETER); the system's own
// names are far shorter. Names are compared exactly, case included.
inline constexpr DWORD CRED_MAX_GENERIC_TARGET_NAME_LENGTH = 32767;
// The largest blob, in bytes.
inline constexpr DWORD CRED_MAX_CREDENTIAL_BLOB_SIZE = 5 * 512;

struct CREDENTIAL_ATTRIBUTEW;

struct CREDENTIALW {
  DWORD Flags;
  DWORD Type;
  LPWSTR TargetName;
  LPWSTR Comment;
  FILETIME* LastWritten;  // not kept by this store; always null when read
  DWORD CredentialBlobSize;
  LPBYTE CredentialBlob;
  DWORD Persist;
  DWORD AttributeCount;
  CREDENTIAL_ATTRIBUTEW* Attributes;
  LPWSTR TargetAlias;
  LPWSTR UserName;
};
using PCREDENTIALW = CREDENTIALW*;

// Creates or replaces the credential of the calling user named by
// credential->TargetName. Only generic credentials without attributes are kept.
// Errors: ERROR_INVALID_PARAMETER (null, empty or too long name, unknown type or
// persistence, blob too large), ERROR_INVALID_FLAGS, ERROR_ACCESS_DENIED (the
// store's folder is not the caller's own or is open to others), or the file
// error.
BOOL CredWriteW(const CREDENTIALW* credential, DWORD flags);
// Reads the credential; ERROR_NOT_FOUND when there is none of that name and type.
BOOL CredReadW(LPCWSTR target_name, DWORD type, DWORD flags, PCREDENTIALW* credential);
// Deletes the credential; ERROR_NOT_FOUND when there is none.
BOOL CredDeleteW(LPCWSTR target_name, DWORD type, DWORD flags);
// Releases a block CredReadW gave; wipes the blob first. Null is allowed.
void CredFree(PVOID buffer);

// Credential user names as the credentials prompt takes them.
inline constexpr DWORD CREDUI_MAX_USERNAME_LENGTH = 513;
inline constexpr DWORD CREDUI_MAX_DOMAIN_TARGET_LENGTH = 337;

// Splits a user name: "domain\user" gives the domain and the user; a user principal
// name "user@domain" gives the whole name as the user and an empty domain. A name
// of neither form, an empty part, or a name longer than
// CREDUI_MAX_USERNAME_LENGTH gives ERROR_INVALID_ACCOUNT_NAME; a buffer too small
// for its part (sizes in characters with the terminator) ERROR_INSUFFICIENT_BUFFER;
// null arguments ERROR_INVALID_PARAMETER. Returns the error code (ERROR_SUCCESS on
// success).
DWORD CredUIParseUserNameW(LPCWSTR userName, LPWSTR user, ULONG userBufferSize, LPWSTR domain,
                           ULONG domainBufferSize);
