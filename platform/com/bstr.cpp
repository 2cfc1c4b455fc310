/*
 * Builds, measures and frees length-prefixed wide strings, each in one malloc block, and clears
 * variants that own one. Callers hold a pointer past the start of the block, so measuring and
 * freeing step back over the prefix first; a pointer that did not come from the allocators here
 * must not reach them.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/base/errors.h"

// Layout: a 32-bit length in bytes, then the characters, then a zero character;
// the BSTR points at the first character.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  auto* block = static_cast<std::uint8_t*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  // The prefix leaves out the terminator: with four-byte characters "abc" stores 12, from which
  // SysStringLen gets 12 / 4 = 3.
  const std::uint32_t bytes = length * static_cast<std::uint32_t>(sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(std::uint32_t));
  // Null text yields a zero-filled string of the asked length, which the caller can fill in.
  if (text) std::memcpy(chars, text, length * sizeof(OLECHAR));
  else std::memset(chars, 0, length * sizeof(OLECHAR));
  chars[length] = L'\0';
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t));
}

UINT SysStringLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<std::uint8_t*>(text) - sizeof(std::uint32_t), sizeof bytes);
  return bytes / static_cast<UINT>(sizeof(OLECHAR));
}

void VariantInit(VARIANT* value) {
  value->vt = VT_EMPTY;
  value->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* value) {
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  // Resetting the type and pointer keeps a second clear from freeing the string again.
  VariantInit(value);
  return S_OK;
}
