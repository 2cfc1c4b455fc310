/*
 * Rewrites backslash names into principal names in three layers: the outer function filters names
 * and absorbs failures, the middle one splits and reassembles the name, and the inner one asks the
 * domain controller locator. Nothing is cached here, so each rewrite that reaches a domain part
 * does a new lookup.
 */
#include "commonlib/user.h"

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/credentials/credentials.h"
#include "platform/net/dsgetdc.h"

namespace ob_user {
namespace {

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = platform::UpcaseInvariant(c);
  return text;
}

}  // namespace

std::wstring GetFqdnName(const std::wstring& domain) {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  const DWORD result = ::DsGetDcNameW(nullptr, domain.c_str(), nullptr, nullptr, DS_RETURN_DNS_NAME, &info);
  if (result != ERROR_SUCCESS) ob::ThrowCode(result, OB_WHERE);
  // Copied out before the buffer that holds it is freed; a null name becomes empty.
  std::wstring name = info->DomainName != nullptr ? info->DomainName : L"";
  ::NetApiBufferFree(info);
  return name;
}

std::wstring ParseUserNameToUpn(const std::wstring& name) {
  wchar_t user[CREDUI_MAX_USERNAME_LENGTH + 1] = {};
  wchar_t domain[CREDUI_MAX_DOMAIN_TARGET_LENGTH + 1] = {};
  std::wstring working = name;
  if (::CredUIParseUserNameW(name.c_str(), user, CREDUI_MAX_USERNAME_LENGTH + 1, domain,
                             CREDUI_MAX_DOMAIN_TARGET_LENGTH + 1) == ERROR_SUCCESS) {
    working = user;
    if (domain[0] != L'\0') working += L"@" + Upper(domain);
  }
  // The first at sign splits the name: "corp\carol@corp" parses to "carol@corp@CORP", so the
  // domain looked up is "corp@CORP".
  const auto at = working.find(L'@');
  if (at == std::wstring::npos) return working;
  return working.substr(0, at) + L"@" + Upper(GetFqdnName(working.substr(at + 1)));
}

std::wstring NormalizeUserName(const std::wstring& name) {
  if (name.find(L'\\') == std::wstring::npos) return name;
  try {
    return ParseUserNameToUpn(name);
  } catch (const std::exception& e) {
    ob_log::Print(ob_log::WARNING_LEVEL, "Failed to normalize user name '%s' [FAILED: %d] %s",
                  ob_str::ToNarrow(name, CP_UTF8).c_str(), ob::GetExceptionCode(e), ob::GetExceptionText(e));
    return name;
  }
}

}  // namespace ob_user
