#include "KelvoForest/creds-storage.h"

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "platform/base/errors.h"

namespace forest {

namespace {
void CheckName(const std::wstring& name, const char* function) {
  if (name.empty()) {
    throw CObError(static_cast<int>(E_FAIL), "The target server has no name",
                   ob::FormatWhere("CredsStorage", "0", function));
  }
}
}  // namespace

bool CCredsStorageImpl::Load(const std::wstring& name, rarod::creds_t& creds) const {
  CheckName(name, "CCredsStorageImpl::Load");
  rarod::creds_t loaded;
  if (!cmidLoadCreds(MakeKey(name), &loaded)) return false;
  creds = std::move(loaded);
  return true;
}

void CCredsStorageImpl::Save(const std::wstring& name, const rarod::creds_t& creds) const {
  CheckName(name, "CCredsStorageImpl::Save");
  cmidSaveCreds(MakeKey(name), creds);
}

void CCredsStorageImpl::Erase(const std::wstring& name) const {
  try {
    CheckName(name, "CCredsStorageImpl::Erase");
    cmidSaveCreds(MakeKey(name), rarod::creds_t{});
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCredsStorageImpl::Erase error: %s", std::string(ob::GetExceptionText(e)));
  }
}

}  // namespace forest
