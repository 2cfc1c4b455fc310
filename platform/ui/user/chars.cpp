// Upper and lower case of wide text by Unicode's rules (Cyrillic included),
// whatever the process's own locale is.
#include <locale.h>
#include <wctype.h>

#include "platform/ui/user/winuser.h"

namespace {

locale_t Unicode() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

wchar_t Upper(wchar_t c) {
  return Unicode() ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), Unicode()))
                   : static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
}
wchar_t Lower(wchar_t c) {
  return Unicode() ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), Unicode()))
                   : static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
}

template <wchar_t (*F)(wchar_t)>
LPWSTR Convert(LPWSTR text) {
  if (!text) return nullptr;
  // A pointer whose high bits are zero is a single character, converted in place
  // of the pointer.
  if (IS_INTRESOURCE(text)) {
    const auto c = static_cast<wchar_t>(reinterpret_cast<UINT_PTR>(text));
    return reinterpret_cast<LPWSTR>(static_cast<UINT_PTR>(F(c)));
  }
  for (LPWSTR p = text; *p; ++p) *p = F(*p);
  return text;
}

}  // namespace

LPWSTR CharUpperW(LPWSTR text) { return Convert<Upper>(text); }
LPWSTR CharLowerW(LPWSTR text) { return Convert<Lower>(text); }

DWORD CharUpperBuffW(LPWSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i) text[i] = Upper(text[i]);
  return length;
}

DWORD CharLowerBuffW(LPWSTR text, DWORD length) {
  if (!text) return 0;
  for (DWORD i = 0; i < length; ++i) text[i] = Lower(text[i]);
  return length;
}
