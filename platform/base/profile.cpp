/*
 * Answers INI queries by reading the file afresh each time. A public call runs ReadFile, which
 * places the file with FilePath, decodes its bytes and cuts the text into Sections of Entries kept
 * in file order. The call then searches them with FindSection and SameName; text answers leave
 * through CopyOne or CopyList, while the integer query parses the digits itself. Nothing is kept
 * between calls, so the next one sees a changed file.
 */
#include "platform/base/profile.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/utf16.h"

namespace {

// Holds a value in two forms: value has lost its enclosing quotes and answers key lookups, while
// line still has them and answers the whole-section call.
struct Entry {
  std::wstring key;
  std::wstring value;
  std::wstring line;  // "key=value" as read, trimmed
};

struct Section {
  std::wstring name;
  std::vector<Entry> entries;
};

// Carriage return counts as a blank, which lets CR LF files be split at LF alone. Text made only
// of blanks gives an empty string.
std::wstring Trim(std::wstring_view text) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; };
  std::size_t first = 0, last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  return std::wstring(text.substr(first, last - first));
}

// Upcases and compares one character against one, so names of different length are never equal.
bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (platform::UpcaseInvariant(a[i]) != platform::UpcaseInvariant(b[i])) return false;
  }
  return true;
}

// fileName must not be null; ReadFile checks that first. An absolute path is used as it stands.
std::filesystem::path FilePath(LPCWSTR fileName) {
  std::string narrow;
  platform::AppendUtf8(fileName, platform::LoneSurrogate::kReplace, narrow);
  std::filesystem::path path(narrow);
  if (path.is_relative()) path = platform::MachineRoot() / "Windows" / path;
  return path;
}

std::wstring DecodeText(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // Skips the two mark bytes and rounds the rest down to whole 16-bit units: 7 bytes leave 5, of
    // which 4 are decoded.
    return platform::utf16::FromBytesLE(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2,
                                        (bytes.size() - 2) & ~std::size_t{1});
  }
  std::string_view text(bytes);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty()) return {};
  return platform::WideFromUtf8(text);
}

// The file's sections in order; nullopt when it cannot be read.
std::optional<std::vector<Section>> ReadFile(LPCWSTR fileName) {
  if (fileName == nullptr) return std::nullopt;
  std::ifstream in(FilePath(fileName), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::wstring text = DecodeText(bytes);
  std::vector<Section> sections;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L'\n', start);
    // Without a further LF the line runs to the end of the text; start then passes text.size() and
    // the loop ends.
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = Trim(std::wstring_view(text).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == L';') continue;
    if (line[0] == L'[') {
      const std::size_t close = line.find(L']');
      // For "[Dialog]" close is 7, which gives 6 characters from index 1. Without a "]" the rest
      // of the line is the name.
      sections.push_back({Trim(std::wstring_view(line).substr(1, (close == std::wstring::npos ? line.size() : close) - 1)), {}});
      continue;
    }
    const std::size_t eq = line.find(L'=');
    // Entries ahead of the first section header have no section to belong to and are dropped.
    if (sections.empty() || eq == std::wstring::npos) continue;
    Entry entry{Trim(std::wstring_view(line).substr(0, eq)), Trim(std::wstring_view(line).substr(eq + 1)), {}};
    // Joined before the quotes go and from trimmed halves, so "Title =  Hello world" becomes
    // "Title=Hello world".
    entry.line = entry.key + L"=" + entry.value;
    const std::wstring& v = entry.value;
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front()) {
      entry.value = v.substr(1, v.size() - 2);
    }
    sections.back().entries.push_back(std::move(entry));
  }
  return sections;
}

// The result points into sections, which must outlive it. The name must not be null.
const Section* FindSection(const std::vector<Section>& sections, LPCWSTR name) {
  for (const Section& s : sections) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

// One text into the buffer, cut to size - 1.
DWORD CopyOne(std::wstring_view text, LPWSTR out, DWORD size) {
  if (out == nullptr || size == 0) return 0;
  // With size 6 and 5000 characters, 5 are copied, the null goes to index 5 and the result is 5. A
  // text of exactly 5 characters gives the same result.
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::copy_n(text.data(), n, out);
  out[n] = L'\0';
  return static_cast<DWORD>(n);
}

// A list of null-terminated texts ending with another null character.
DWORD CopyList(const std::vector<std::wstring>& items, LPWSTR out, DWORD size) {
  if (out == nullptr || size == 0) return 0;
  if (size == 1) {
    out[0] = L'\0';
    return 0;
  }
  std::size_t at = 0;
  for (const std::wstring& item : items) {
    // The 2 stands for this item's own null and the one that closes the list.
    if (at + item.size() + 2 > size) {
      // Cut: the last text ends with two null characters in the buffer's end.
      const std::size_t room = size - 2 - at;
      std::copy_n(item.data(), room, out + at);
      out[size - 2] = L'\0';
      out[size - 1] = L'\0';
      return size - 2;
    }
    std::copy(item.begin(), item.end(), out + at);
    at += item.size();
    out[at++] = L'\0';
  }
  out[at] = L'\0';
  // Counts each item's null but not the closing one: "Dialog" alone gives 7.
  return static_cast<DWORD>(at == 0 ? 0 : at);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR out, DWORD size,
                               LPCWSTR fileName) {
  const auto sections = ReadFile(fileName);
  // Tells only whether the file could be read; a missing section or key still leaves
  // ERROR_SUCCESS.
  SetLastError(sections ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  if (section == nullptr) {
    std::vector<std::wstring> names;
    if (sections) {
      for (const Section& s : *sections) names.push_back(s.name);
    }
    return CopyList(names, out, size);
  }
  const Section* found = sections ? FindSection(*sections, section) : nullptr;
  if (key == nullptr) {
    std::vector<std::wstring> keys;
    if (found) {
      for (const Entry& e : found->entries) keys.push_back(e.key);
    }
    return CopyList(keys, out, size);
  }
  if (found) {
    for (const Entry& e : found->entries) {
      if (SameName(e.key, key)) return CopyOne(e.value, out, size);
    }
  }
  std::wstring fallback = defaultValue ? defaultValue : L"";
  while (!fallback.empty() && fallback.back() == L' ') fallback.pop_back();
  return CopyOne(fallback, out, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  // Returns before the file is read, so the last error stays as it was.
  if (section == nullptr || key == nullptr) return static_cast<UINT>(defaultValue);
  const auto sections = ReadFile(fileName);
  SetLastError(sections ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  const Section* found = sections ? FindSection(*sections, section) : nullptr;
  if (found == nullptr) return static_cast<UINT>(defaultValue);
  for (const Entry& e : found->entries) {
    if (!SameName(e.key, key)) continue;
    std::wstring_view v = e.value;
    const bool negative = !v.empty() && v.front() == L'-';
    if (negative) v.remove_prefix(1);
    unsigned base = 10;
    // The sign is already gone, so "-0x10" is hexadecimal too. A bare "0x" is too short for this
    // and reads as decimal 0.
    if (v.size() > 2 && v[0] == L'0' && (v[1] == L'x' || v[1] == L'X')) {
      base = 16;
      v.remove_prefix(2);
    }
    std::uint32_t number = 0;
    for (wchar_t c : v) {
      unsigned digit;
      if (c >= L'0' && c <= L'9') digit = static_cast<unsigned>(c - L'0');
      else if (base == 16 && c >= L'a' && c <= L'f') digit = static_cast<unsigned>(c - L'a' + 10);
      else if (base == 16 && c >= L'A' && c <= L'F') digit = static_cast<unsigned>(c - L'A' + 10);
      else break;
      // Unsigned arithmetic wraps at 32 bits, so 4294967297 gives 1.
      number = number * base + digit;
    }
    return negative ? 0u - number : number;
  }
  return static_cast<UINT>(defaultValue);
}

DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR out, DWORD size, LPCWSTR fileName) {
  const auto sections = ReadFile(fileName);
  SetLastError(sections ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  std::vector<std::wstring> lines;
  // A null section gives an empty list, as a missing one does.
  const Section* found = sections && section ? FindSection(*sections, section) : nullptr;
  if (found) {
    for (const Entry& e : found->entries) lines.push_back(e.line);
  }
  return CopyList(lines, out, size);
}
