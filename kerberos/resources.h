// String resources of the Kerberos code: its texts live in the common resource
// module (res/kerberos-strings.rc). LoadString gives the text of an id, or
// "<string resource N not found>" when no module of the program holds it.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace krb_res {

std::wstring LoadString(UINT id);

}  // namespace krb_res
