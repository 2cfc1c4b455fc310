/*
 * Provides the Windows string conversion calls on top of iconv and the platform's UTF-8 helpers.
 * Both directions check their arguments, resolve the code page aliases, convert the whole input
 * into a temporary string and leave the size query and the buffer check to CopyOut. UTF-8 has its
 * own path; other code pages go through a table that FindTable builds at first use and keeps for
 * the life of the process. A failure returns 0 and sets the last error.
 */
#include "platform/base/codepage.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/base/errors.h"
#include "platform/base/utf16.h"

namespace {


// A single-byte code page as two tables, built once from the C library's iconv.
struct SingleByteTable {
  std::array<wchar_t, 256> toWide{};
  std::array<bool, 256> defined{};
  std::unordered_map<wchar_t, char> toNarrow;
};

UINT ResolveCodePage(UINT cp) {
  if (cp == CP_ACP || cp == CP_THREAD_ACP) return GetACP();
  if (cp == CP_OEMCP) return GetOEMCP();
  return cp;
}

// Lists the pages whose iconv name is not "CP" and the number; 1251, for one, falls to the default
// and gives "CP1251".
std::string IconvName(UINT cp) {
  switch (cp) {
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 28592: return "ISO-8859-2";
    case 28595: return "ISO-8859-5";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 866: return "IBM866";
    case 437: return "IBM437";
    case 850: return "IBM850";
    default: return "CP" + std::to_string(cp);
  }
}

// The lock covers lookup and building. The pointer returned stays good after it is released,
// because tables are neither erased nor changed once stored and the map holds them by pointer.
const SingleByteTable* FindTable(UINT cp) {
  static std::mutex mutex;
  static std::map<UINT, std::unique_ptr<SingleByteTable>> tables;
  std::lock_guard lock(mutex);
  if (auto it = tables.find(cp); it != tables.end()) return it->second.get();
  iconv_t cd = iconv_open("UTF-32LE", IconvName(cp).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // The failure is stored too, so an unknown page does not reach iconv_open again.
    tables.emplace(cp, nullptr);
    return nullptr;
  }
  auto table = std::make_unique<SingleByteTable>();
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[8] = {};
    char* inp = &in;
    size_t inLeft = 1;
    char* outp = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof(out);
    // Returns the converter to its initial state, so a byte that failed does not affect the next
    // one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    // Defined means exactly one UTF-32 unit came out: 4 of the 8 output bytes are left. A lead
    // byte of a multibyte page is incomplete alone and counts as undefined.
    if (r != static_cast<size_t>(-1) && outLeft == sizeof(out) - 4) {
      const wchar_t wc = static_cast<wchar_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
      table->toWide[b] = wc;
      table->defined[b] = true;
    } else {
      // Windows maps a byte that the code page leaves undefined to the control
      // character of the same value.
      table->toWide[b] = static_cast<wchar_t>(b);
      table->defined[b] = false;
    }
  }
  iconv_close(cd);
  // Runs downwards so that the lowest byte wins when several map to one character. Undefined bytes
  // are entered as well: if 0x98 is undefined it becomes U+0098 and converts back to 0x98.
  for (int b = 255; b >= 0; --b) table->toNarrow[table->toWide[b]] = static_cast<char>(b);
  const SingleByteTable* result = table.get();
  tables.emplace(cp, std::move(table));
  return result;
}

// Decodes UTF-8 with the Windows rules: each maximal invalid subpart becomes one
// U+FFFD; surrogates and overlong forms are invalid.
bool DecodeUtf8(const unsigned char* s, size_t n, std::wstring& out) {
  // The output is filled either way; the result only tells whether the input was valid throughout.
  return platform::AppendDecodedUtf8(std::string_view(reinterpret_cast<const char*>(s), n),
                                     platform::InvalidUtf8::kReplace, out) == std::string_view::npos;
}

bool EncodeUtf8(const wchar_t* s, size_t n, std::string& out) {
  return platform::AppendUtf8(std::wstring_view(s, n), platform::LoneSurrogate::kReplace, out) ==
         std::wstring_view::npos;
}

// A dstLen of 0 asks for the length needed. A buffer that is too small gets nothing: 5 characters
// into room for 4 return 0 and leave dst untouched.
template <typename T>
int CopyOut(const std::basic_string<T>& converted, T* dst, int dstLen) {
  if (converted.size() > 0x7FFFFFFF) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  const int needed = static_cast<int>(converted.size());
  if (dstLen == 0) return needed;
  if (needed > dstLen) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(converted.begin(), converted.end(), dst);
  return needed;
}

}  // namespace

// Read from the environment once, at the first call; later changes have no effect. The value must
// be a whole decimal number from 1 to 65535: "1252" is taken, while "1252x" and "0" fall back to
// 1251.
UINT GetACP() {
  static const UINT acp = [] {
    if (const char* v = std::getenv("KELVO_ACP"); v && *v) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(v, &end, 10);
      if (end && *end == '\0' && n > 0 && n < 65536) return static_cast<UINT>(n);
    }
    return UINT{1251};
  }();
  return acp;
}

UINT GetOEMCP() { return GetACP() == 1251 ? 866 : 437; }

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* src, int srcLen, wchar_t* dst, int dstLen) {
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too, so "abc" gives 4. With an explicit length
  // the output is terminated only if the source range includes a zero.
  const size_t n = srcLen == -1 ? std::char_traits<char>::length(src) + 1 : static_cast<size_t>(srcLen);
  const UINT cp = ResolveCodePage(codePage);
  std::wstring out;
  out.reserve(n);
  const auto* bytes = reinterpret_cast<const unsigned char*>(src);
  bool valid = true;
  if (cp == CP_UTF8) {
    valid = DecodeUtf8(bytes, n, out);
  } else {
    const SingleByteTable* table = FindTable(cp);
    if (!table) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!table->defined[bytes[i]]) valid = false;
      out.push_back(table->toWide[bytes[i]]);
    }
  }
  // Without the flag, invalid input still converts, with the replacements already in `out`.
  if (!valid && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return CopyOut(out, dst, dstLen);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, const wchar_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, BOOL* usedDefaultChar) {
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = srcLen == -1 ? std::char_traits<wchar_t>::length(src) + 1 : static_cast<size_t>(srcLen);
  const UINT cp = ResolveCodePage(codePage);
  std::string out;
  out.reserve(n);
  if (cp == CP_UTF8) {
    // As on Windows, UTF-8 takes no default character, and asking for one is an error.
    if (defaultChar != nullptr || usedDefaultChar != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (!EncodeUtf8(src, n, out) && (flags & WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    const SingleByteTable* table = FindTable(cp);
    if (!table) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    const char fallback = defaultChar ? *defaultChar : '?';
    bool used = false;
    for (size_t i = 0; i < n; ++i) {
      // Only an exact match counts: a character missing from the page becomes the fallback, not a
      // similar letter.
      auto it = table->toNarrow.find(src[i]);
      if (it != table->toNarrow.end()) {
        out.push_back(it->second);
      } else {
        out.push_back(fallback);
        used = true;
      }
    }
    // Set before CopyOut, so a size query or a buffer that is too small reports it as well.
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  }
  return CopyOut(out, dst, dstLen);
}

namespace platform {


// Asking about a page other than UTF-8 builds and keeps its table, so a later conversion finds it
// ready.
bool IsValidCodePage(UINT codePage) {
  const UINT cp = ResolveCodePage(codePage);
  return cp == CP_UTF8 || FindTable(cp) != nullptr;
}

// Uses a locale object of its own, created once, so the result does not depend on setlocale calls
// elsewhere. Where C.UTF-8 is not installed the plain C locale serves instead.
wchar_t UpcaseInvariant(wchar_t c) {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc));
}

}  // namespace platform
