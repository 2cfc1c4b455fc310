// Variant conversions between text, integers and booleans (see bstr.h).
#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <limits>
#include <optional>
#include <string>

#include "platform/base/errors.h"
#include "platform/com/bstr.h"

namespace {

// A value on its way between types: an integer (wide enough for every integer
// type) or text.
struct SValue {
  // Says which member counts: string when set, number otherwise.
  bool text = false;
  std::wstring string;
  __int128 number = 0;
};

// Both bounds are inclusive. With 128 bits INT64_MIN and UINT64_MAX fit one type, so signed and
// unsigned targets are compared the same way.
struct SRange {
  __int128 low;
  __int128 high;
};

std::optional<SRange> RangeOf(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return SRange{INT8_MIN, INT8_MAX};
    case VT_UI1: return SRange{0, UINT8_MAX};
    case VT_I2: return SRange{INT16_MIN, INT16_MAX};
    case VT_UI2: return SRange{0, UINT16_MAX};
    case VT_I4:
    case VT_INT: return SRange{INT32_MIN, INT32_MAX};
    case VT_UI4:
    case VT_UINT: return SRange{0, UINT32_MAX};
    case VT_I8: return SRange{INT64_MIN, INT64_MAX};
    case VT_UI8: return SRange{0, static_cast<__int128>(UINT64_MAX)};
    // Convert does not test booleans against this range, as any nonzero number becomes
    // VARIANT_TRUE; the entry is what makes Known accept VT_BOOL.
    case VT_BOOL: return SRange{-1, 0};  // VARIANT_TRUE, VARIANT_FALSE
    default: return std::nullopt;
  }
}

// Convert relies on this check: once VT_EMPTY and VT_BSTR are dealt with, it dereferences
// RangeOf(vt) without testing it.
bool Known(VARTYPE vt) { return vt == VT_EMPTY || vt == VT_BSTR || RangeOf(vt).has_value(); }

bool Blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// Folds only A to Z, so the answer does not depend on the locale. The last test wants both texts
// at their end; without it "tru" would match "true".
bool EqualNoCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// A number in text with the default locale's rules, rounded half to even;
// DISP_E_TYPEMISMATCH when it is none, DISP_E_OVERFLOW when it is beyond every
// integer type.
HRESULT ParseNumber(const std::wstring& text, __int128& out) {
  // Blanks are cut by narrowing i and end. A blank between digits stops the scan below and ends as
  // a mismatch, since i has not reached end.
  std::size_t i = 0, end = text.size();
  while (i < end && Blank(text[i])) ++i;
  while (end > i && Blank(text[end - 1])) --end;
  bool negative = false;
  if (i < end && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  std::string digits;  // the integer and fraction digits, without the point
  int fractionDigits = 0;
  bool point = false, any = false;
  for (; i < end; ++i) {
    const wchar_t c = text[i];
    if (c >= L'0' && c <= L'9') {
      digits += static_cast<char>(c);
      if (point) ++fractionDigits;
      any = true;
    } else if (c == L',' && !point && any) {
      // Commas are skipped after the first digit and before the point, without checking group
      // sizes: "1,000" leaves the digits 1000.
      continue;  // digit grouping
    } else if (c == L'.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // Catches "", "-" and ".", where no digit was seen.
  if (!any) return DISP_E_TYPEMISMATCH;
  long exponent = 0;
  if (i < end && (text[i] == L'e' || text[i] == L'E')) {
    ++i;
    bool minus = false;
    if (i < end && (text[i] == L'+' || text[i] == L'-')) minus = text[i++] == L'-';
    if (i >= end || text[i] < L'0' || text[i] > L'9') return DISP_E_TYPEMISMATCH;
    for (; i < end && text[i] >= L'0' && text[i] <= L'9'; ++i) {
      exponent = exponent * 10 + (text[i] - L'0');
      // Clamping after each digit keeps exponent * 10 from overflowing, however many digits
      // follow.
      if (exponent > 100000) exponent = 100000;
    }
    if (minus) exponent = -exponent;
  }
  if (i != end) return DISP_E_TYPEMISMATCH;
  // value = digits x 10^(exponent - fractionDigits)
  const long shift = exponent - fractionDigits;
  std::size_t first = digits.find_first_not_of('0');
  // Zero is settled here whatever its exponent, as in "0e999". From here on the first digit is
  // nonzero, so the digit count gives the size of the number.
  if (first == std::string::npos) {
    out = 0;
    return S_OK;
  }
  digits.erase(0, first);
  // How many digits stand before the point. "2.51" has digits 251 and shift -2, giving 1; "1e3"
  // has one digit and shift 3, giving 4; "0.04" has digit 4 and shift -2, giving -1, a zero
  // between the point and the first digit.
  const long integerDigits = static_cast<long>(digits.size()) + shift;
  // With a nonzero first digit, 40 integer digits mean at least 10^39, more than 128 bits hold.
  // The test also limits the loop below to 39 rounds.
  if (integerDigits > 39) return DISP_E_OVERFLOW;
  __int128 whole = 0;
  for (long k = 0; k < integerDigits; ++k) {
    // Past the stored digits a positive exponent supplies zeros: "1e3" goes 1, 10, 100, 1000.
    const int d = k < static_cast<long>(digits.size()) ? digits[static_cast<std::size_t>(k)] - '0' : 0;
    whole = whole * 10 + d;
    // Tested after each digit, so whole is at most 2^100 before the next multiplication and cannot
    // overflow. The limit lies far above UINT64_MAX, so no value that fits a target is lost.
    if (whole > (static_cast<__int128>(1) << 100)) return DISP_E_OVERFLOW;
  }
  // The rest decides the rounding: above, below or exactly a half.
  int rounding = 0;  // -1 below a half, 0 exactly, 1 above
  const long restStart = std::max(integerDigits, 0L);
  if (restStart >= static_cast<long>(digits.size())) {
    rounding = -1;  // nothing after the point
  } else {
    // The first digit after the point (0 when the point is further left).
    const int firstRest = integerDigits < 0 ? 0 : digits[static_cast<std::size_t>(restStart)] - '0';
    bool moreNonZero = false;
    for (std::size_t k = static_cast<std::size_t>(restStart) + (integerDigits < 0 ? 0 : 1); k < digits.size(); ++k)
      if (digits[k] != '0') moreNonZero = true;
    // "2.51" has 5 followed by a nonzero 1 and goes up to 3; "2.5" is an exact half and is left to
    // the even rule.
    if (firstRest > 5 || (firstRest == 5 && moreNonZero)) rounding = 1;
    else if (firstRest == 5) rounding = 0;
    else rounding = -1;
  }
  // An exact half goes up only from an odd number: 2.5 stays 2, 3.5 becomes 4. The sign comes
  // after rounding, so "-0.4" becomes plain 0 and still fits unsigned types.
  if (rounding > 0 || (rounding == 0 && (whole & 1))) ++whole;
  out = negative ? -whole : whole;
  return S_OK;
}

// Takes digits from the low end and puts each in front. The remainder of a negative number is
// negative, so each digit is negated by itself: -42 gives 2, then 4, then the sign.
std::wstring NumberText(__int128 v) {
  if (v == 0) return L"0";
  const bool negative = v < 0;
  std::wstring out;
  for (; v != 0; v /= 10) out.insert(out.begin(), static_cast<wchar_t>(L'0' + static_cast<int>(negative ? -(v % 10) : v % 10)));
  if (negative) out.insert(out.begin(), L'-');
  return out;
}

HRESULT Read(const VARIANT& v, SValue& out) {
  switch (v.vt) {
    case VT_EMPTY: out.number = 0; return S_OK;
    case VT_BSTR:
      out.text = true;
      // The length comes from SysStringLen and not from a terminator, so text with a zero
      // character inside is taken whole.
      out.string.assign(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
      return S_OK;
    case VT_I1: out.number = static_cast<std::int8_t>(v.cVal); return S_OK;
    case VT_UI1: out.number = v.bVal; return S_OK;
    case VT_I2: out.number = v.iVal; return S_OK;
    case VT_UI2: out.number = v.uiVal; return S_OK;
    case VT_I4: out.number = v.lVal; return S_OK;
    case VT_INT: out.number = v.intVal; return S_OK;
    case VT_UI4: out.number = v.ulVal; return S_OK;
    case VT_UINT: out.number = v.uintVal; return S_OK;
    case VT_I8: out.number = v.llVal; return S_OK;
    case VT_UI8: out.number = v.ullVal; return S_OK;
    // A nonzero boolVal other than VARIANT_TRUE is brought to VARIANT_TRUE, so it too converts to
    // -1.
    case VT_BOOL: out.number = v.boolVal ? VARIANT_TRUE : VARIANT_FALSE; return S_OK;
    case VT_NULL: return DISP_E_TYPEMISMATCH;
    default: return DISP_E_BADVARTYPE;
  }
}

// Does no range check; the casts keep the value because Convert has compared it with RangeOf
// first.
void Store(VARIANT& v, VARTYPE vt, __int128 n) {
  v.vt = vt;
  // Clears eight bytes first, so a narrow member leaves no old bytes beside it.
  v.ullVal = 0;
  switch (vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(n); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(n); break;
    case VT_I2: v.iVal = static_cast<SHORT>(n); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(n); break;
    case VT_I4: v.lVal = static_cast<LONG>(n); break;
    case VT_INT: v.intVal = static_cast<INT>(n); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(n); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(n); break;
    case VT_I8: v.llVal = static_cast<LONGLONG>(n); break;
    case VT_UI8: v.ullVal = static_cast<ULONGLONG>(n); break;
    case VT_BOOL: v.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: break;
  }
}

// Sets result only on success. The source is read before the target is looked at, so VT_NULL fails
// even for VT_EMPTY.
HRESULT Convert(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT& result) {
  SValue value;
  if (HRESULT hr = Read(source, value); FAILED(hr)) return hr;
  if (vt == VT_EMPTY) {
    result.vt = VT_EMPTY;
    result.bstrVal = nullptr;
    return S_OK;
  }
  if (vt == VT_BSTR) {
    std::wstring text;
    // VT_EMPTY matches no branch and gives empty text, not "0". A boolean becomes a word only with
    // one of the two flags.
    if (value.text) text = value.string;
    else if (source.vt == VT_BOOL)
      text = (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) ? (value.number ? L"True" : L"False")
                                                                : (value.number ? L"-1" : L"0");
    else if (source.vt != VT_EMPTY) text = NumberText(value.number);
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!copy) return E_OUTOFMEMORY;
    result.vt = VT_BSTR;
    result.bstrVal = copy;
    return S_OK;
  }
  const SRange range = *RangeOf(vt);
  __int128 number = value.number;
  if (value.text) {
    std::wstring word = value.string;
    while (!word.empty() && Blank(word.back())) word.pop_back();
    word.erase(0, std::min(word.find_first_not_of(L" \t\r\n"), word.size()));
    // The words are tried first and only for VT_BOOL; other text must be a number, so "2" becomes
    // true and "yes" is a mismatch.
    if (vt == VT_BOOL && EqualNoCase(word, L"true")) number = VARIANT_TRUE;
    else if (vt == VT_BOOL && EqualNoCase(word, L"false")) number = VARIANT_FALSE;
    else if (HRESULT hr = ParseNumber(value.string, number); FAILED(hr)) return hr;
  }
  if (vt == VT_BOOL) number = number ? VARIANT_TRUE : VARIANT_FALSE;
  else if (number < range.low || number > range.high) return DISP_E_OVERFLOW;
  Store(result, vt, number);
  return S_OK;
}

}  // namespace

// The string is duplicated before dest is cleared, so running out of memory leaves dest as it was.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source) {
  if (!dest || !source) return E_INVALIDARG;
  if (dest == source) return S_OK;
  VARIANT copy = *source;
  if (source->vt == VT_BSTR && source->bstrVal) {
    copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

// Works on a local result and touches dest only after success. The final assignment hands result's
// string to dest, so result must not be cleared here.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt) {
  if (!dest || !source) return E_INVALIDARG;
  if (!Known(vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  if (HRESULT hr = Convert(*source, flags, vt, result); FAILED(hr)) return hr;
  VariantClear(dest);  // also when dest is source: the result holds copies
  *dest = result;
  return S_OK;
}

// The unnamed locale argument has no effect; the number rules are the same for each caller.
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, DWORD, USHORT flags, VARTYPE vt) {
  return VariantChangeType(dest, source, flags, vt);
}
