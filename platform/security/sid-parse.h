// A SID from its text form: "S-1-<authority>-<sub-authority>...". The authority is
// decimal below 2^32 or "0x" and hexadecimal digits up to 48 bits; at most 15
// sub-authorities, each a decimal 32-bit number. The SID's buffer is released
// with LocalFree (platform/base/errors.h).
#pragma once

#include "platform/base/types.h"
#include "platform/security/accounts.h"

// Anything else than the form above (a revision other than 1, a number out of
// range, a stray character, more than 15 sub-authorities) fails with
// ERROR_INVALID_SID; a null argument with ERROR_INVALID_PARAMETER.
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);
