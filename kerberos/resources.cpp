#include "kerberos/resources.h"

#include <map>

#include "commonlib/str.h"

namespace krb_res {

std::wstring LoadString(UINT id) {
  // SEAM: return ob_res::LoadString(id) once the resource modules are merged.
  static const std::map<UINT, const char*> texts = {
#define X(id, text) {id, text},
#include "kerberos/strings.inc"
#undef X
  };
  const auto it = texts.find(id);
  if (it == texts.end()) return L"<string resource " + std::to_wstring(id) + L" not found>";
  return ob_str::ToWide(it->second, CP_UTF8);
}

}  // namespace krb_res
