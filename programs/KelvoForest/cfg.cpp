/*
 * Gathers the wizard's settings from two sources: registry values under the product key and calls
 * of the management library. The local flag and the installation folder are read once, in the
 * constructor, and kept for the object's life; the user name and the saved targets are fetched
 * anew at each call. A failure to read the folder stops construction, while the other failures are
 * logged as warnings.
 */
#include "KelvoForest/cfg.h"

#include "KelvoForest/proxy-list.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "commonlib/log/logger.h"
#include "commonlib/registry.h"

namespace forest {

namespace {
constexpr const wchar_t* kProductKey = L"SOFTWARE\\Orbeline\\Kelvo\\";
constexpr const wchar_t* kProxyListOption = L"ForestProxyList";
}  // namespace

std::wstring CCfgImpl::ReadInstallDir() {
  std::wstring folder;
  CRegistryKey key(kProductKey, HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, false);
  key.GetValue(std::wstring(L"InstallDir"), folder);
  // folder starts out empty, so a value left unset and one stored empty end in the same error.
  if (folder.empty()) {
    ob::ThrowError(E_FAIL, "Registry key InstallDir  is not valid", OB_WHERE);
  }
  return folder;
}

CCfgImpl::CCfgImpl() {
  try {
    bool local = false;
    cmidIsLocalRarod(&local);
    m_local = local;
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCfgImpl::IsLocalOnProxy() error '%s'.", std::string(ob::GetExceptionText(e)));
    m_local = false;
  }
  // This stands outside the try, so its error leaves the constructor and no object exists without
  // a folder.
  m_installDir = ReadInstallDir();
}

std::wstring CCfgImpl::GetGreltUser() const {
  std::wstring user;
  try {
    CRegistryKey key(kProductKey, HKEY_CURRENT_USER, KEY_QUERY_VALUE, false);
    key.GetValue(std::wstring(L"GreltUser"), user);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCfgImpl::GetGreltUser() error '%s'.", std::string(ob::GetExceptionText(e)));
    return {};
  }
  return user;
}

std::set<std::wstring> CCfgImpl::GetSavedProxies() const {
  try {
    std::vector<rarod::option_t> options;
    cmidGetOptions({kProxyListOption}, &options);
    if (options.empty() || options.front().value.empty()) return {};
    // The result is a set: duplicates and the stored order are lost.
    return SplitSavedProxies(options.front().value);
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCfgImpl::GetSavedProxies() error '%s'.", std::string(ob::GetExceptionText(e)));
    return {};
  }
}

void CCfgImpl::SetSavedProxies(const std::vector<std::wstring>& targets) const {
  try {
    // The joined list goes out as one option value. A failed write is only logged, so the caller
    // cannot tell that the list was not kept.
    cmidSetOptions({rarod::option_t{kProxyListOption, JoinSavedProxies(targets)}});
  } catch (const std::exception& e) {
    ob_log::WarningFormat("CCfgImpl::SetSavedProxies() error '%s'.", std::string(ob::GetExceptionText(e)));
  }
}

}  // namespace forest
