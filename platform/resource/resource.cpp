/*
 * The Windows resource calls on top of the blob reader. A resource handle is the address of its
 * entry in the module's blob, and loaded data is a pointer into that same blob, so nothing is
 * allocated or needs freeing, and both last only as long as the module stays loaded. The usual
 * order is to find, load, then lock. The string calls share FindString, which picks the block and
 * language, and then copy the text into the caller's buffer.
 */
#include "platform/resource/resource.h"

#include <cstring>
#include <span>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/resource/blob.h"

// StringInBlock casts the blob's bytes straight to wchar_t, which holds only while the two units
// have the same size.
static_assert(sizeof(wchar_t) == 4, "string resources are kept in 32-bit units, handed out as wchar_t");

namespace {

using platform::resource::CBlobView;
namespace format = platform::resource::format;

// String `id` in one block entry, or null.
const wchar_t* StringInBlock(const CBlobView& blob, const format::Entry& e, UINT id, std::uint32_t& length) {
  const std::uint8_t* p = blob.Data(e);
  const std::uint8_t* end = p + e.size;
  // The strings have no index, so the lengths before the wanted slot are stepped over one by one.
  // Each length is checked against what is left of the block before it is used.
  for (UINT i = 0; i <= (id & 15); ++i) {
    if (end - p < 4) break;
    std::memcpy(&length, p, 4);
    p += 4;
    if (length > static_cast<std::size_t>(end - p) / 4) break;
    if (i == (id & 15)) {
      // An empty slot counts as missing, which lets FindString go on to the next language.
      if (length == 0) break;
      return reinterpret_cast<const wchar_t*>(p);
    }
    p += length * 4;
  }
  return nullptr;
}

// The string's units in the module, or null (last error set). The string is
// taken from the first language of the look-up order whose block holds it, so a
// text the UI language lacks comes from the neutral table, then the Russian one.
const wchar_t* FindString(HINSTANCE instance, UINT id, std::uint32_t& length) {
  auto blob = platform::resource::ModuleBlob(instance);
  if (!blob) return nullptr;
  // Without this check the cast to WORD below would wrap: id 0x100000 would give block 0x10001,
  // cut to 1, and return string 0.
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Each block holds 16 strings and blocks count from 1: id 35 is in block (35 >> 4) + 1 = 3, at
  // slot 35 & 15 = 3.
  const LPCWSTR block = MAKEINTRESOURCEW(static_cast<WORD>((id >> 4) + 1));
  bool blockSeen = false;
  DWORD error = ERROR_RESOURCE_NAME_NOT_FOUND;
  for (const WORD language : platform::resource::LookupOrder()) {
    // Languages are asked for one at a time because a block may exist in a language and still lack
    // this string; a single ranked look-up would stop at that block.
    const format::Entry* e = platform::resource::FindEntryIn(*blob, RT_STRING, block, std::span<const WORD>(&language, 1));
    if (e == nullptr) {
      if (!blockSeen) error = GetLastError();
      continue;
    }
    blockSeen = true;
    if (const wchar_t* text = StringInBlock(*blob, *e, id, length)) return text;
  }
  SetLastError(blockSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : error);
  return nullptr;
}

}  // namespace

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  if (type == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto blob = platform::resource::ModuleBlob(module);
  if (!blob) return nullptr;
  // A language given by the caller must match exactly; only language 0 falls back through the
  // look-up order.
  const format::Entry* e = platform::resource::FindEntry(*blob, type, name, language, language != 0);
  return reinterpret_cast<HRSRC>(const_cast<format::Entry*>(e));
}

// The name and type parameters stand in the opposite order in the two calls.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return FindResourceExW(module, type, name, 0); }

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  auto blob = platform::resource::ModuleBlob(module);
  if (!blob || resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const auto* e = reinterpret_cast<const format::Entry*>(resource);
  // The entry's offset is added to this module's blob, so the resource must have been found in the
  // same module.
  return const_cast<std::uint8_t*>(blob->Data(*e));
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return reinterpret_cast<const format::Entry*>(resource)->size;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (buffer == nullptr || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::uint32_t length = 0;
  const wchar_t* text = FindString(instance, id, length);
  if (text == nullptr) {
    if (size > 0) buffer[0] = L'\0';
    return 0;
  }
  // With size 0 the buffer is really a pointer variable, which receives the address of the text
  // inside the module. That text need not end in a zero, so the caller has to go by the returned
  // length.
  if (size == 0) {
    *reinterpret_cast<LPCWSTR*>(buffer) = text;
    return static_cast<int>(length);
  }
  // One unit is kept for the terminating zero: a 10-unit text in a buffer of 5 is cut to 4, and 4
  // is returned.
  const std::size_t n = std::min<std::size_t>(length, static_cast<std::size_t>(size) - 1);
  std::wmemcpy(buffer, text, n);
  buffer[n] = L'\0';
  return static_cast<int>(n);
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::uint32_t length = 0;
  const wchar_t* text = FindString(instance, id, length);
  buffer[0] = '\0';
  if (text == nullptr) return 0;
  // The first call only measures, the second converts. Sizes from here on are in bytes of the ANSI
  // code page, not in characters.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(std::max(bytes, 0)), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), narrow.data(), bytes, nullptr, nullptr);
  const std::size_t n = std::min<std::size_t>(narrow.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, narrow.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  // Names that are not numbers are text in the ANSI code page.
  auto wide = [](LPCSTR s, std::wstring& out) -> LPCWSTR {
    // A numeric id is passed on as it is, since it is no address to read a text from.
    if (IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(s))) return reinterpret_cast<LPCWSTR>(s);
    const int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    out.assign(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), n);
    return out.c_str();
  };
  // These strings own the converted texts and must outlive the look-up, as the lambda returns
  // pointers into them.
  std::wstring wideName, wideType;
  return FindResourceW(module, wide(name, wideName), wide(type, wideType));
}
