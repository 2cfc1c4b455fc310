// The text form of a SID: "S-<revision>-<authority>-<sub-authority>...", the
// authority in decimal, each sub-authority an unsigned 32-bit decimal.
#pragma once

#include "platform/security/accounts.h"

// A valid SID as text in a buffer the caller frees with LocalFree. A null SID or
// out pointer fails with ERROR_INVALID_PARAMETER, a SID that is no SID with
// ERROR_INVALID_SID.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
