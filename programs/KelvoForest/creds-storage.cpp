/*
 * Loads, saves and erases one credential record per target through the management library, under a
 * key made from the target's name.
 */
#include "KelvoForest/creds-storage.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace forest {

namespace {
// `where` is the caller's trace location (OB_WHERE at its call).
void CheckName(const std::wstring& name, const std::string& where) {
  // An empty name would otherwise turn into the bare key "KelvoForest_".
  if (name.empty()) ob::ThrowError(E_FAIL, "The target server has no name", where);
}
}  // namespace

bool CCredsStorageImpl::Load(const std::wstring& name, rarod::creds_t& creds) const {
  CheckName(name, OB_WHERE);
  // Loading into a local record leaves the caller's creds unchanged when nothing is stored or the
  // store fails.
  rarod::creds_t loaded;
  if (!cmidLoadCreds(MakeKey(name), &loaded)) return false;
  creds = std::move(loaded);
  return true;
}

void CCredsStorageImpl::Save(const std::wstring& name, const rarod::creds_t& creds) const {
  CheckName(name, OB_WHERE);
  cmidSaveCreds(MakeKey(name), creds);
}

void CCredsStorageImpl::Erase(const std::wstring& name) const {
  try {
    CheckName(name, OB_WHERE);
    // Erasing is saving an empty record under the same key.
    cmidSaveCreds(MakeKey(name), rarod::creds_t{});
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCredsStorageImpl::Erase error: %s", std::string(ob::GetExceptionText(e)));
  }
}

}  // namespace forest
