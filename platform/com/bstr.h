// The few COM string and variant types the system reads: BSTR (a length-prefixed
// wide string) and VARIANT holding one, a number or a boolean, with the variant
// conversions between text, numbers and booleans.
#pragma once

#include "platform/base/types.h"

using OLECHAR = wchar_t;
using BSTR = OLECHAR*;
using VARTYPE = std::uint16_t;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_I1 = 16;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_UI8 = 21;
inline constexpr VARTYPE VT_INT = 22;
inline constexpr VARTYPE VT_UINT = 23;

using VARIANT_BOOL = SHORT;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    LONG lVal;
    ULONG ulVal;
    SHORT iVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    CHAR cVal;
    BYTE bVal;
    USHORT uiVal;
    LONGLONG llVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
  };
};
using VARIANTARG = VARIANT;

// Allocates a BSTR holding the text (length stored before the characters).
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Number of characters; 0 for a null BSTR.
UINT SysStringLen(BSTR text);
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);
// A copy; a BSTR is copied. E_OUTOFMEMORY when it cannot be.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* source);

// Flags of VariantChangeType.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;

// Converts `source` into type `vt` in `dest` (which may be `source`; dest's old
// value is cleared), as Windows does with the default (English) locale, among
// text (VT_BSTR), the integer types (VT_I1 ... VT_UI8, VT_INT, VT_UINT), VT_BOOL
// and VT_EMPTY:
//   - text to a number: blanks around it, a sign, digits with "," grouping, a
//     "." fraction and an "e" exponent; rounded to the nearest (halves to the
//     even neighbour); DISP_E_TYPEMISMATCH when it is no number (or empty),
//     DISP_E_OVERFLOW when it does not fit (a negative number into an unsigned
//     type included);
//   - a number to text: its decimal digits, "-" before a negative one;
//   - text to a boolean: "True" or "False" in any case, or a number (0 is false,
//     any other true); DISP_E_TYPEMISMATCH otherwise;
//   - a boolean to text: "-1" or "0", or "True" or "False" with
//     VARIANT_ALPHABOOL or VARIANT_LOCALBOOL;
//   - numbers and booleans among themselves by value (true is -1), with
//     DISP_E_OVERFLOW when it does not fit; VT_EMPTY is 0, "" or false.
// VT_NULL converts to nothing (DISP_E_TYPEMISMATCH); a type outside these,
// DISP_E_BADVARTYPE; null pointers, E_INVALIDARG. On failure dest is unchanged
// unless it is source.
HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* source, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* source, DWORD locale, USHORT flags, VARTYPE vt);
