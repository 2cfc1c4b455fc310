// String resources of the Kerberos code.
//
// SEAM: the common runtime's ob_res::LoadString is not in the tree yet; until it
// is, the texts come from the built-in table strings.inc. LoadString gives the
// text of an id, or "<string resource N not found>" for an id it does not hold.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace krb_res {

std::wstring LoadString(UINT id);

}  // namespace krb_res
