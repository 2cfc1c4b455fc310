// The few COM string and variant types the system reads: BSTR (a length-prefixed
// wide string) and VARIANT holding one.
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
inline constexpr VARTYPE VT_UI4 = 19;

struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  union {
    LONG lVal;
    ULONG ulVal;
    SHORT iVal;
    SHORT boolVal;
    BSTR bstrVal;
  };
};

// Allocates a BSTR holding the text (length stored before the characters).
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// Number of characters; 0 for a null BSTR.
UINT SysStringLen(BSTR text);
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);
