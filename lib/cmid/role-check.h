// The check made before changes the backup server of a cluster pair must not take:
// the server's role is asked first (its own call, so another thread's call may come
// in between), and on the backup server the change is refused with CObError E_FAIL
// and the text of the given resource string. Internal to the library.
#pragma once

#include "commonlib/error.h"
#include "commonlib/winres.h"
#include "cmid/export-calls.h"

namespace cmid {

// Resource texts of the refusals.
inline constexpr unsigned int kBackupServerRefusal = 10123;
inline constexpr unsigned int kBackupServerModeRefusal = 10154;

inline void RefuseOnBackupServer(unsigned int textId) {
  const auto [role] = Call<rarod::CallId::GetProxyRole>();
  if (role == rarod::host_role_t::BackupServer) {
    ob::ThrowError(E_FAIL, ob_res::LoadStringUtf8(textId), OB_WHERE);
  }
}

}  // namespace cmid
