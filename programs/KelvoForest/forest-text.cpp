/*
 * Loads UI strings by their id and fills the placeholder in them.
 */
#include "KelvoForest/forest-text.h"

#include "commonlib/winres.h"

namespace forest {

std::wstring UiText(unsigned id) { return ob_res::LoadString(id); }

// Without a "%s" the format comes back unchanged and the value is dropped. "a %s b" with "x" gives
// "a x b"; a second "%s" would stay.
std::wstring FillPlaceholder(const std::wstring& format, const std::wstring& value) {
  const auto at = format.find(L"%s");
  if (at == std::wstring::npos) return format;
  return format.substr(0, at) + value + format.substr(at + 2);
}

std::wstring UiFormat(unsigned id, const std::wstring& value) { return FillPlaceholder(UiText(id), value); }

}  // namespace forest
