// The text form of SIDs: "S-1-<authority>-<sub-authority>...". The authority is
// decimal below 2^32, otherwise "0x" and twelve hexadecimal digits; each of at
// most 15 sub-authorities is a decimal 32-bit number. The buffers these return are
// released with LocalFree (platform/base/errors.h).
#pragma once

#include "platform/base/types.h"
#include "platform/security/accounts.h"

// Text to a binary SID; anything else than the form above (also a revision other
// than 1, a number out of range, a stray character) fails with ERROR_INVALID_SID.
// A null argument fails with ERROR_INVALID_PARAMETER.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
// A valid SID (IsValidSid) to its text; otherwise ERROR_INVALID_SID.
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
