/*
 * Formats, edits and parses wide text, and finds files through paths held as wide text. Names
 * become UTF-8 in Narrow before they reach the file system, and paths read from it return through
 * Wide. The parsers build on each other: a colour goes through SplitFields and ToInt, a rectangle
 * through ParseIntList. ResolveResourcePath joins a module folder to a name and lets FileExists
 * decide. Folder results end in '/', so callers append a name directly.
 */
#include "controls/text-utils.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cwchar>
#include <filesystem>
#include <random>

#include "commonlib/crt.h"
#include "commonlib/utf8.h"
#include "controls/path-utils.h"
#include "platform/module/module.h"

namespace ob_ctl {

namespace {

// A conversion of s or c without the l length reads narrow text in the wide
// formatting functions: refuse the format rather than print the wrong text.
bool FormatIsWide(const wchar_t* format) {
  // Walks one conversion at a time: flags, width and precision first, then length letters, then
  // the conversion letter. In "%-10c" the "-10" is skipped, no l is seen, and the c refuses the
  // format.
  for (const wchar_t* p = format; *p; ++p) {
    if (*p != L'%') continue;
    ++p;
    if (*p == L'%') continue;
    bool longText = false;
    while (*p && std::wcschr(L"-+ #0123456789.*'$", *p)) ++p;
    while (*p && std::wcschr(L"hlLqjzt", *p)) {
      if (*p == L'l') longText = true;
      ++p;
    }
    if (!*p) return true;  // a dangling % is the C library's to judge
    if ((*p == L's' || *p == L'c') && !longText) return false;
    if (*p == L'S' || *p == L'C') return false;
  }
  return true;
}

// File names: a wide text with a lone surrogate names no file.
std::string Narrow(const std::wstring& w) {
  // The exception stops here and becomes an empty name, which FileExists and GetFullPath treat as
  // a failure.
  try {
    return ToUtf8(w);
  } catch (const std::exception&) {
    return {};
  }
}
std::wstring Wide(const std::string& s) { return FromUtf8(s); }

}  // namespace

std::wstring StrFormatV(const wchar_t* format, va_list args) {
  if (!format || !FormatIsWide(format)) return {};
  std::array<wchar_t, 256> local{};
  va_list copy;
  // Each formatting pass uses up its argument list, so every attempt works on a fresh copy and
  // args stays usable for the next one.
  va_copy(copy, args);
  int n = std::vswprintf(local.data(), local.size(), format, copy);
  va_end(copy);
  if (n >= 0) return std::wstring(local.data());
  // vswprintf reports a short buffer only as a negative result, without the length needed, so the
  // size is found by doubling. Other failures look the same and run on to the bound. The
  // terminator counts too: the 512 block holds 511 characters.
  for (std::size_t size = 512; size <= kMaxFormatChars; size *= 2) {
    std::wstring heap(size, L'\0');
    va_copy(copy, args);
    n = std::vswprintf(heap.data(), heap.size(), format, copy);
    va_end(copy);
    if (n >= 0) return std::wstring(heap.c_str());
  }
  return {};
}

std::wstring StrFormat(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = StrFormatV(format, args);
  va_end(args);
  return text;
}

int ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return 0;
  int count = 0;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::wstring::npos) {
    text.replace(at, from.size(), to);
    // Stepping over the inserted text keeps the loop finite when `to` contains `from`: "aaa" with
    // a to aa matches at 0, 2 and 4.
    at += to.size();
    ++count;
  }
  return count;
}

void EnsureLeadingSeparator(std::wstring& text) {
  if (!text.empty() && text.front() != L'\\') text.insert(text.begin(), L'\\');
}

void EnsureTrailingSeparator(std::wstring& text) {
  if (!text.empty() && text.back() != L'\\') text.push_back(L'\\');
}

std::int32_t ToInt(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  // Unsigned arithmetic makes overflow wrap instead of being undefined: 4294967297 ends as 1.
  std::uint32_t v = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) v = v * 10u + static_cast<std::uint32_t>(text[i] - L'0');
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

std::wstring ToLowerCopy(const std::wstring& text) {
  std::wstring copy = text;
  ob_crt::Wcslwr(copy);
  return copy;
}

std::wstring GetModuleFolderOf(HMODULE module) {
  std::array<wchar_t, 4096> buffer{};
  const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A result that fills the buffer counts as a path cut short and is refused.
  if (n == 0 || n >= buffer.size()) return {};
  std::wstring path(buffer.data(), n);
  const std::size_t slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return {};
  return path.substr(0, slash + 1);
}

std::wstring GetModuleFolder() { return GetModuleFolderOf(nullptr); }

std::wstring GetCurrentFolder() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::current_path(ec);
  if (ec) return {};
  std::wstring folder = Wide(p.string());
  if (!folder.empty() && folder.back() != L'/') folder.push_back(L'/');
  return folder;
}

std::wstring GetFullPath(const std::wstring& path) {
  if (path.empty()) return {};
  const std::string narrow = Narrow(path);
  if (narrow.empty()) return {};
  std::error_code ec;
  // The lexical step never consults the disk: "a/../x" becomes x in the current directory even
  // when no folder a exists.
  const std::filesystem::path full = std::filesystem::absolute(narrow, ec).lexically_normal();
  if (ec) return {};
  std::wstring text = Wide(full.string());
  TrimSpaces(text, 3);
  return text;
}

bool FileExists(const std::wstring& path) {
  if (path.empty()) return false;
  const std::string narrow = Narrow(path);
  struct stat st{};
  // stat follows symbolic links, so a link to a folder is not a file here and a dangling link does
  // not exist.
  return !narrow.empty() && ::stat(narrow.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::wstring ResolveResourcePath(const std::wstring& name, HMODULE resourceModule) {
  if (name.empty()) return {};
  std::vector<std::wstring> folders{GetModuleFolder()};
  if (resourceModule) {
    std::wstring other = GetModuleFolderOf(resourceModule);
    if (other != folders.front()) folders.push_back(std::move(other));
  }
  for (const std::wstring& folder : folders) {
    // An unknown folder must be skipped: the bare name would otherwise be looked up in the current
    // directory.
    if (folder.empty()) continue;
    std::wstring candidate = folder + name;
    if (FileExists(candidate)) return candidate;
  }
  return {};
}

std::wstring NewGuidString() {
  std::array<unsigned char, 16> b{};
  std::size_t got = 0;
  while (got < b.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it has.
    const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  if (got < b.size()) {
    std::random_device rd;
    // The fallback refills all 16 bytes, including those already received.
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the standard variant
  return StrFormat(L"{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1], b[2],
                   b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

void SplitFields(const std::wstring& text, std::vector<std::wstring>& fields, std::size_t count) {
  // Only short lists are adjusted; pieces beyond `count` stay in `fields`.
  SplitString(text, L",", fields);
  while (fields.size() < count) fields.emplace_back();
}

HRESULT ParseIntList(const std::wstring& text, std::size_t count, std::int32_t* out) {
  std::uint32_t v = 0;
  std::uint32_t sign = 1;
  std::size_t stored = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'-') {
      sign = static_cast<std::uint32_t>(-1);
      continue;
    }
    if (c >= L'0' && c <= L'9') {
      v = v * 10u + static_cast<std::uint32_t>(c - L'0');
      // A digit at the very end falls through to the store below, since no separator follows to
      // finish the number.
      if (i + 1 < text.size()) continue;
    }
    // Checked before writing, so `out` never receives more than `count` entries.
    if (stored == count) return E_FAIL;
    // The sign is 1 or 2^32 - 1, so the product wraps to the negative: for "-2" it is 2^32 - 2,
    // stored as -2.
    out[stored++] = static_cast<std::int32_t>(sign * v);
    v = 0;
    sign = 1;
  }
  return S_OK;
}

SRectValue ParseRectValue(const std::wstring& text) {
  std::array<std::int32_t, 4> v{};
  (void)ParseIntList(text, v.size(), v.data());
  // The parse result is ignored on purpose: missing numbers stay 0 and a fifth one is dropped.
  return SRectValue{v[0], v[1], v[2], v[3]};
}

std::uint32_t ParseColorValue(const std::wstring& text, std::uint32_t defaultColour) {
  if (text.empty()) return defaultColour;
  std::vector<std::wstring> parts;
  SplitFields(text, parts, 3);
  const auto low = [&](std::size_t i) { return static_cast<std::uint32_t>(ToInt(parts[i])) & 0xFFu; };
  // Red sits in the lowest byte, so "1,2,3" gives 0x030201. Padding to three pieces keeps every
  // index valid. Empty pieces vanish first, so "0,,255" puts 255 in green.
  return low(0) | (low(1) << 8) | (low(2) << 16);
}

std::wstring ToCrLf(const std::wstring& text) {
  std::wstring t = text;
  // Pairs must shrink to one LF first; otherwise the next step would turn CR LF into two line
  // ends.
  ReplaceAll(t, L"\r\n", L"\n");
  ReplaceAll(t, L"\r", L"\n");
  ReplaceAll(t, L"\n", L"\r\n");
  return t;
}

std::wstring TabsToSpaces(const std::wstring& text) {
  std::wstring t = text;
  for (wchar_t& c : t)
    if (c == L'\t') c = L' ';
  return t;
}

}  // namespace ob_ctl
