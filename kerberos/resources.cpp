/*
 * Hands Kerberos string ids to ob_res::LoadString and returns its text unchanged.
 */
#include "kerberos/resources.h"

#include "commonlib/winres.h"

namespace krb_res {

std::wstring LoadString(UINT id) { return ob_res::LoadString(id); }

}  // namespace krb_res
