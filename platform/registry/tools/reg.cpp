// The registry tool of the system folder ("reg.exe"): reads and changes the
// registry through the platform's registry calls only, so a user who is not one
// of the machine's accounts reads HKEY_LOCAL_MACHINE through the broker and is
// refused what the broker refuses. Commands, output and exit codes are Windows'
// tool's (0 success, 1 failure); switches start with "/" or "-" and compare
// without regard to case.
//
//   reg query <key> [/v <name> | /ve] [/s]
//   reg add <key> [/v <name> | /ve] [/t <type>] [/s <separator>] [/d <data>] [/f]
//   reg delete <key> [/v <name> | /ve | /va] [/f]
//   reg export <key> <file> [/y]
//   reg import <file>
//
// Keys are written with their root first: HKLM (HKEY_LOCAL_MACHINE), HKCU
// (HKEY_CURRENT_USER), HKU (HKEY_USERS), HKCR (HKEY_CLASSES_ROOT). Exported
// files are .reg text as Windows writes it (UTF-16LE with a byte order mark,
// CR LF); import reads that and UTF-8 text (with or without its mark).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/program-info.h"
#include "platform/base/replace-file.h"
#include "platform/base/utf16.h"
#include "platform/registry/registry.h"
#include "platform/registry/stored-value.h"

namespace {

// Printed for "/?" and handed to the platform's help handling in main. ParseSwitches decides what
// is really accepted, so a new switch has to be added in both places.
constexpr char kUsage[] =
    "REG <operation> [parameter list]\n"
    "\n"
    "  operation  == [ QUERY | ADD | DELETE | EXPORT | IMPORT ]\n"
    "\n"
    "  REG QUERY <key> [/v <value name> | /ve] [/s]\n"
    "  REG ADD <key> [/v <value name> | /ve] [/t <type>] [/s <separator>] [/d <data>] [/f]\n"
    "  REG DELETE <key> [/v <value name> | /ve | /va] [/f]\n"
    "  REG EXPORT <key> <file name> [/y]\n"
    "  REG IMPORT <file name>\n"
    "\n"
    "  <key>   ROOT\\subkey, ROOT one of HKLM, HKCU, HKCR, HKU (or their full names)\n"
    "  <type>  REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n"
    "\n"
    "Return code: 0 - Successful, 1 - Failed\n";

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

// Converts UTF-8 in two calls: the first gives the length, the second fills the buffer. The length
// is passed explicitly, so no terminator is counted and a NUL inside the text survives. Empty
// input and a failed conversion both give an empty string.
std::wstring Wide(const std::string& s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The reverse of Wide, with the same two calls and the same empty result on failure. Names and
// data go through here before printf, and file names before they are opened.
std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Used for comparing roots, switches, operations and type names. Key and value names keep the case
// the user typed.
std::wstring Upper(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// Prints to standard output and returns the failure code, so a caller can report and leave in one
// statement: return Error(...). The text goes through "%s", so a percent sign in a file or key
// name is printed as it is.
int Error(const std::string& text) {
  std::printf("ERROR: %s\n", text.c_str());
  return kFailure;
}

int Syntax(const char* operation) {
  std::printf("ERROR: Invalid syntax.\nType \"REG %s /?\" for usage.\n", operation);
  return kFailure;
}

// The Windows tool's texts for the errors a registry call gives.
int CallFailed(LSTATUS status) {
  // Both codes get the one fixed text, which Query also prints when a value search finds nothing.
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) {
    return Error("The system was unable to find the specified registry key or value.");
  }
  // The system's text may end with a line break, and Error adds its own; the loop below strips it
  // so that no blank line follows.
  std::string text = platform::SystemMessage(static_cast<DWORD>(status));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return Error(text.empty() ? "Error accessing the registry." : text);
}

bool Succeeded() {
  std::printf("The operation completed successfully.\n");
  return true;
}

// Asks on standard input; only an answer starting with y or Y is a yes.
bool Confirm(const std::string& question) {
  std::printf("%s (Yes/No)? ", question.c_str());
  // The question has no newline, so without the flush it could stay in the buffer while the
  // program already waits for the answer.
  std::fflush(stdout);
  std::string answer;
  // End of input counts as an empty answer and so as a no: a script without input changes nothing
  // unless it passes /f or /y.
  if (!std::getline(std::cin, answer)) answer.clear();
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// ---------------------------------------------------------------- keys

struct SKeyPath {
  // A key split into its predefined root and the path below it. The registry calls take root and
  // sub; Full() is for output and for export headers. An empty sub means the root itself, which
  // Add, Delete and Import refuse.
  HKEY root = nullptr;
  std::wstring rootName;  // the full name, as printed
  std::wstring sub;       // without a leading or trailing backslash
  std::wstring Full() const { return sub.empty() ? rootName : rootName + L"\\" + sub; }
};

// Splits at the first backslash and matches what stands before it against the short and full root
// names. "hklm\Software\" gives HKEY_LOCAL_MACHINE and "Software"; "HKLM" alone gives an empty
// sub. A text that starts with a backslash has an empty root and gives nullopt, as does an unknown
// root.
std::optional<SKeyPath> ParseKey(const std::wstring& text) {
  std::wstring path = text;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  const std::size_t slash = path.find(L'\\');
  // Without a backslash, slash is npos and substr takes the whole text, so a bare root needs no
  // case of its own.
  const std::wstring root = Upper(path.substr(0, slash));
  SKeyPath key;
  if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE") {
    key = {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", {}};
  } else if (root == L"HKCU" || root == L"HKEY_CURRENT_USER") {
    key = {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER", {}};
  } else if (root == L"HKU" || root == L"HKEY_USERS") {
    key = {HKEY_USERS, L"HKEY_USERS", {}};
  } else if (root == L"HKCR" || root == L"HKEY_CLASSES_ROOT") {
    key = {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT", {}};
  } else {
    return std::nullopt;
  }
  if (slash != std::wstring::npos) key.sub = path.substr(slash + 1);
  return key;
}

// Owns one registry handle and closes it when it goes out of scope, so the early returns
// throughout the commands leak nothing. Copying is disabled because two owners would close the
// same handle. Call Open or Create once per object: a second call would overwrite the handle
// without closing the first.
class CKey {
 public:
  CKey() = default;
  ~CKey() {
    if (m_key) RegCloseKey(m_key);
  }
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;
  LSTATUS Open(HKEY root, const std::wstring& sub, REGSAM access) {
    return RegOpenKeyExW(root, sub.c_str(), 0, access, &m_key);
  }
  // Opens the key when it exists and creates it otherwise, without telling which happened. Full
  // access is requested, so a user with read rights only is refused here and not at the later
  // write.
  LSTATUS Create(HKEY root, const std::wstring& sub) {
    return RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
  }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

struct SValue {
  std::wstring name;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// Appends the names of the direct subkeys to names. A full list is gathered before the callers act
// on it, because deleting while enumerating would shift the indexes and skip keys.
LSTATUS Subkeys(HKEY key, std::vector<std::wstring>& names) {
  for (DWORD i = 0;; ++i) {
    // A key name has at most 255 characters; the 256th place is for the terminator.
    wchar_t name[256];
    // Set anew in each round, because the call replaces it with the length of the name it
    // returned, which excludes the terminator.
    DWORD size = 256;
    const LSTATUS s = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (s != ERROR_SUCCESS) return s;
    names.emplace_back(name, size);
  }
}

// Reads each value in two steps: the enumeration gives name, type and data size, then a query by
// name fetches the data into a buffer of that size. The first error ends the listing and is
// returned, with the values read so far left in the vector.
LSTATUS Values(HKEY key, std::vector<SValue>& values) {
  for (DWORD i = 0;; ++i) {
    // Value names may have up to 16383 characters, plus the terminator.
    std::vector<wchar_t> name(16384);
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD type = 0, size = 0;
    LSTATUS s = RegEnumValueW(key, i, name.data(), &nameSize, nullptr, &type, nullptr, &size);
    if (s == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (s != ERROR_SUCCESS) return s;
    SValue v{std::wstring(name.data(), nameSize), type, {}};
    v.data.resize(size);
    // A value without data has no buffer to point to, so a null pointer is passed. The resize
    // after the call keeps the length the call reported.
    s = RegQueryValueExW(key, v.name.c_str(), nullptr, &type, v.data.empty() ? nullptr : v.data.data(), &size);
    if (s != ERROR_SUCCESS) return s;
    v.data.resize(size);
    values.push_back(std::move(v));
  }
}

// ---------------------------------------------------------------- types

struct STypeName {
  DWORD type;
  const char* name;
};
// Serves both directions: TypeName for output, TypeOf for /t. A type that is not listed here is
// shown as REG_UNKNOWN and refused by "reg add".
constexpr STypeName kTypes[] = {{REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
                                {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
                                {REG_DWORD, "REG_DWORD"},         {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
                                {REG_LINK, "REG_LINK"},           {REG_MULTI_SZ, "REG_MULTI_SZ"},
                                {REG_QWORD, "REG_QWORD"}};

std::string TypeName(DWORD type) {
  for (const auto& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return "REG_UNKNOWN";
}

// Compares in upper case, so "reg_dword" is accepted. The name has to be complete: "DWORD" without
// its prefix gives nullopt.
std::optional<DWORD> TypeOf(const std::wstring& name) {
  const std::string upper = Narrow(Upper(name));
  for (const auto& t : kTypes) {
    if (upper == t.name) return t.type;
  }
  return std::nullopt;
}

// The text of UTF-16LE string data, without its terminator(s).
std::wstring StringData(const std::vector<std::uint8_t>& data) {
  // The mask rounds an odd length down, so half a character at the end is dropped: 7 bytes are
  // read as 6.
  std::wstring text = platform::utf16::FromBytesLE(data.data(), data.size() & ~std::size_t{1});
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// Two upper-case digits a byte without separators, the form that Data reads back for REG_BINARY.
std::string Hex(const std::vector<std::uint8_t>& data) {
  std::string out;
  char b[3];
  for (std::uint8_t c : data) {
    std::snprintf(b, sizeof b, "%02X", c);
    out += b;
  }
  return out;
}

// The data as "reg query" shows it.
std::string Shown(const SValue& v) {
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return Narrow(StringData(v.data));
    case REG_MULTI_SZ: {
      std::wstring text = StringData(v.data);
      std::string out;
      // The NULs between the strings are shown as the two characters \0, which is also the default
      // separator of "reg add". The strings "a" and "b" appear as a\0b; the closing NULs are
      // already gone.
      for (wchar_t c : text) out += c == L'\0' ? std::string("\\0") : Narrow(std::wstring(1, c));
      return out;
    }
    case REG_DWORD:
      // The number is built only from exactly four bytes; other sizes are shown as plain
      // hexadecimal, so malformed data stays visible.
      if (v.data.size() == 4) {
        std::uint32_t d = 0;
        // Little-endian data, so the loop starts at the highest byte: 2A 01 00 00 becomes 0x12a.
        for (int i = 3; i >= 0; --i) d = (d << 8) | v.data[static_cast<std::size_t>(i)];
        char b[16];
        std::snprintf(b, sizeof b, "0x%x", d);
        return b;
      }
      return Hex(v.data);
    case REG_QWORD:
      if (v.data.size() == 8) {
        // As for REG_DWORD, with eight bytes.
        std::uint64_t q = 0;
        for (int i = 7; i >= 0; --i) q = (q << 8) | v.data[static_cast<std::size_t>(i)];
        char b[24];
        std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(q));
        return b;
      }
      return Hex(v.data);
    default:
      return Hex(v.data);
  }
}

// The default value is stored under the empty name and needs a visible label.
std::string ShownName(const std::wstring& name) { return name.empty() ? "(Default)" : Narrow(name); }

void PrintValue(const SValue& v) {
  std::printf("    %s    %s    %s\n", ShownName(v.name).c_str(), TypeName(v.type).c_str(), Shown(v).c_str());
}

// ---------------------------------------------------------------- switches

struct SSwitches {
  std::vector<std::wstring> positional;
  std::optional<std::wstring> value;  // /v name, or "" for /ve
  bool allValues = false;             // /va
  bool recurse = false;               // /s in query
  bool force = false;                 // /f, /y
  std::optional<std::wstring> type, data, separator;
};

// The name is given without its prefix, and the whole word has to match: "/VE" matches L"ve" but
// not L"v". A lone "/" or "-" is no switch.
bool IsSwitch(const std::wstring& word, const wchar_t* name) {
  return word.size() >= 2 && (word[0] == L'/' || word[0] == L'-') && Upper(word.substr(1)) == Upper(name);
}

// False for a switch the operation does not take or one without its value.
bool ParseSwitches(const std::vector<std::wstring>& args, const std::wstring& operation, SSwitches& out) {
  const bool add = operation == L"ADD", query = operation == L"QUERY";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    const bool more = i + 1 < args.size();
    // The word after /v, /t, /d or a separator's /s is taken as it stands, even when it looks like
    // a switch: "/d -5" gives the data "-5". A /v at the end of the line, or a second /v or /ve,
    // fails this test and ends in one of the refusals below.
    if (IsSwitch(a, L"v") && more && !out.value && (add || query || operation == L"DELETE")) {
      out.value = args[++i];
    } else if (IsSwitch(a, L"ve") && !out.value && (add || query || operation == L"DELETE")) {
      out.value = L"";
    } else if (IsSwitch(a, L"va") && operation == L"DELETE") {
      // /s has two meanings: recursion without an argument in QUERY, and the separator with its
      // argument in ADD. The operation decides, so these branches must keep their tests.
      out.allValues = true;
    } else if (IsSwitch(a, L"s") && query) {
      out.recurse = true;
    } else if (IsSwitch(a, L"s") && add && more) {
      out.separator = args[++i];
    } else if (IsSwitch(a, L"t") && add && more) {
      out.type = args[++i];
    } else if (IsSwitch(a, L"d") && add && more) {
      out.data = args[++i];
    } else if (IsSwitch(a, L"f") && (add || operation == L"DELETE")) {
      out.force = true;
    } else if (IsSwitch(a, L"y") && operation == L"EXPORT") {
      out.force = true;
    } else if (a.size() > 1 && a[0] == L'-') {
      // By now every switch the operation takes has been tried, so a word starting with "-" that
      // is longer than the dash alone is an unknown switch or lacks its value.
      return false;
    } else if (a.size() >= 2 && a.size() <= 3 && a[0] == L'/' && a.find(L'/', 1) == std::wstring::npos) {
      return false;  // a switch this operation does not take ("/x"); "/tmp/a.reg" is a path
    } else {
      out.positional.push_back(a);
    }
  }
  // /va together with /v or /ve is contradictory and is refused instead of letting one of them
  // win.
  return !(out.value && out.allValues);
}

// ---------------------------------------------------------------- query

int QueryKey(const SKeyPath& path, const SSwitches& s, std::size_t& matches) {
  CKey key;
  if (const LSTATUS st = key.Open(path.root, path.sub, KEY_READ); st != ERROR_SUCCESS) return CallFailed(st);
  std::vector<std::wstring> subkeys;
  if (s.recurse) {
    if (const LSTATUS st = Subkeys(key.Get(), subkeys); st != ERROR_SUCCESS) return CallFailed(st);
  }
  if (s.value) {
    // The one value asked for, read by its name; the others are not read.
    SValue v;
    // The call fills in the name too, so the line printed carries the name it returns and not the
    // spelling typed after /v.
    const LSTATUS st = platform::registry::QueryValueAsStored(key.Get(), *s.value, &v.name, &v.type, &v.data);
    if (st == ERROR_SUCCESS) {
      std::printf("\n%s\n", Narrow(path.Full()).c_str());
      PrintValue(v);
      ++matches;
    } else if (st != ERROR_FILE_NOT_FOUND) {
      return CallFailed(st);
    }
  } else {
    std::vector<SValue> values;
    if (const LSTATUS st = Values(key.Get(), values); st != ERROR_SUCCESS) return CallFailed(st);
    // Values and subkey names are both read before the first line is printed, so a refused read
    // gives only the error and no half-printed key. With /s the names were already read above.
    if (!s.recurse) {
      if (const LSTATUS st = Subkeys(key.Get(), subkeys); st != ERROR_SUCCESS) return CallFailed(st);
    }
    std::printf("\n%s\n", Narrow(path.Full()).c_str());
    for (const SValue& v : values) PrintValue(v);
    ++matches;
    if (!s.recurse) {
      if (!values.empty()) std::printf("\n");
      // Without /s the subkeys are only listed by their full path; with /s each prints its own
      // header when the recursion reaches it.
      for (const std::wstring& k : subkeys) std::printf("%s\n", Narrow(path.Full() + L"\\" + k).c_str());
    }
  }
  if (s.recurse) {
    for (const std::wstring& k : subkeys) {
      SKeyPath child = path;
      // An empty sub must not get a backslash in front: below HKLM the child is "Software", not
      // "\Software".
      child.sub = path.sub.empty() ? k : path.sub + L"\\" + k;
      if (const int r = QueryKey(child, s, matches); r != kSuccess) return r;
    }
  }
  return kSuccess;
}

int Query(const SSwitches& s) {
  if (s.positional.size() != 1) return Syntax("QUERY");
  const auto path = ParseKey(s.positional[0]);
  if (!path) return Error("Invalid key name.\nType \"REG QUERY /?\" for usage.");
  std::size_t matches = 0;
  if (const int r = QueryKey(*path, s, matches); r != kSuccess) return r;
  // A recursive value search ends with its count. A search in a single key that found nothing is
  // an error instead.
  if (s.value && s.recurse) {
    std::printf("\nEnd of search: %zu match(es) found.\n", matches);
  } else if (s.value && matches == 0) {
    return Error("The system was unable to find the specified registry key or value.");
  } else {
    std::printf("\n");
  }
  return kSuccess;
}

// ---------------------------------------------------------------- add

// The data of a typed value from its text; empty when the text does not fit.
std::optional<std::vector<std::uint8_t>> Data(DWORD type, const std::wstring& text, const std::wstring& separator) {
  std::vector<std::uint8_t> out;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Text types take the text as it is; the separator matters only for REG_MULTI_SZ.
      return platform::utf16::ToBytesLE(text, true);
    case REG_MULTI_SZ: {
      std::wstring list;
      // The default separator is a backslash followed by the digit zero, two characters, because a
      // command-line argument cannot contain a real NUL.
      const std::wstring sep = separator.empty() ? L"\\0" : separator;
      std::size_t from = 0;
      // The condition only keeps empty text out; the loop ends at the break after the last piece.
      // For a\0b the separator is found at 1, "a" and a NUL are added, from becomes 3, then "b"
      // and a NUL follow.
      while (!text.empty()) {
        const std::size_t at = text.find(sep, from);
        list += text.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from);
        list += L'\0';
        if (at == std::wstring::npos) break;
        from = at + sep.size();
      }
      // The extra NUL closes the list: "a" and "b" are stored as a, NUL, b, NUL, NUL. Empty text
      // gives this NUL alone.
      list += L'\0';
      return platform::utf16::ToBytesLE(list, false);
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
    case REG_QWORD: {
      // Empty text counts as zero, so "/t REG_DWORD" without /d stores 0.
      const std::string n = Narrow(text.empty() ? L"0" : text);
      // At least one character has to follow the prefix. "0x" alone is read as decimal and then
      // refused at its "x".
      const bool hex = n.size() > 2 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X');
      const std::string digits = hex ? n.substr(2) : n;
      // The largest 64-bit number has 20 decimal digits, so longer input is refused before the
      // loop.
      if (digits.empty() || digits.size() > 20) return std::nullopt;
      unsigned long long v = 0;
      for (char c : digits) {
        const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                      : hex && std::isxdigit(static_cast<unsigned char>(c)) ? (std::tolower(c) - 'a' + 10)
                                                                            : -1;
        if (d < 0) return std::nullopt;
        const unsigned long long next = v * (hex ? 16 : 10) + static_cast<unsigned long long>(d);
        // Dividing back detects a wrap past 64 bits: if the product did not fit, the quotient no
        // longer gives the earlier value.
        if (next / (hex ? 16 : 10) != v) return std::nullopt;  // overflow
        v = next;
      }
      const std::size_t width = type == REG_QWORD ? 8 : 4;
      // 4294967295 is the largest number the 4-byte types take; 4294967296 is refused instead of
      // being cut to 0.
      if (width == 4 && v > 0xFFFFFFFFull) return std::nullopt;
      // Lowest byte first: 258 is stored as 02 01 00 00, and the reversal below turns it into 00
      // 00 01 02 for the big-endian type.
      for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      if (type == REG_DWORD_BIG_ENDIAN) std::reverse(out.begin(), out.end());
      return out;
    }
    default: {  // REG_BINARY, REG_NONE: hexadecimal digits, two a byte
      const std::string n = Narrow(text);
      // A lone digit would leave a byte undefined, so "abc" is refused while "0abc" gives 0A BC.
      // Empty text is accepted and gives empty data.
      if (n.size() % 2 != 0) return std::nullopt;
      for (std::size_t i = 0; i < n.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(n[i])) || !std::isxdigit(static_cast<unsigned char>(n[i + 1]))) {
          return std::nullopt;
        }
        // Both characters were checked to be digits, so stoul cannot throw here.
        out.push_back(static_cast<std::uint8_t>(std::stoul(n.substr(i, 2), nullptr, 16)));
      }
      return out;
    }
  }
}

// Creates the key and, when a value was named, writes it. Arguments are checked and the data is
// converted before the key is created, so an invalid type or number leaves no empty key behind.
int Add(const SSwitches& s) {
  if (s.positional.size() != 1) return Syntax("ADD");
  const auto path = ParseKey(s.positional[0]);
  if (!path || path->sub.empty()) return Error("Invalid key name.\nType \"REG ADD /?\" for usage.");
  const auto type = s.type ? TypeOf(*s.type) : std::optional<DWORD>(REG_SZ);
  if (!type) return Error("Invalid type.\nType \"REG ADD /?\" for usage.");
  std::optional<std::vector<std::uint8_t>> data;
  if (s.value) {
    data = Data(*type, s.data.value_or(L""), s.separator.value_or(L""));
    if (!data) return Error("Invalid value for the type " + TypeName(*type) + ".");
  } else if (s.data || s.type) {
    return Syntax("ADD");
  }
  CKey key;
  if (const LSTATUS st = key.Create(path->root, path->sub); st != ERROR_SUCCESS) return CallFailed(st);
  if (s.value) {
    DWORD existing = 0;
    // A query without a data buffer only tests whether the value exists; its type is not looked
    // at. With /f the test is skipped along with the question.
    if (!s.force && RegQueryValueExW(key.Get(), s.value->c_str(), nullptr, &existing, nullptr, nullptr) == ERROR_SUCCESS &&
        !Confirm("Value " + ShownName(*s.value) + " exists, overwrite")) {
      std::printf("The operation was canceled by the user.\n");
      // Declining is a completed run, not an error, so the exit code is 0; Delete and Export do
      // the same.
      return kSuccess;
    }
    if (const LSTATUS st = RegSetValueExW(key.Get(), s.value->c_str(), 0, *type, data->data(),
                                          static_cast<DWORD>(data->size()));
        st != ERROR_SUCCESS) {
      return CallFailed(st);
    }
  }
  Succeeded();
  return kSuccess;
}

// ---------------------------------------------------------------- delete

// The key and everything below it, deepest first.
LSTATUS DeleteTree(HKEY root, const std::wstring& sub) {
  std::vector<std::wstring> children;
  {
    // The inner block closes this handle before the recursion and the deletion, so no handle of
    // this function is open on the key when it is removed.
    CKey key;
    if (const LSTATUS st = key.Open(root, sub, KEY_READ); st != ERROR_SUCCESS) return st;
    if (const LSTATUS st = Subkeys(key.Get(), children); st != ERROR_SUCCESS) return st;
  }
  for (const std::wstring& child : children) {
    // RegDeleteKeyW refuses a key that still has subkeys, so the children have to go first. An
    // error stops the work, and what was deleted up to then stays deleted. Callers make sure that
    // sub is not empty.
    if (const LSTATUS st = DeleteTree(root, sub + L"\\" + child); st != ERROR_SUCCESS) return st;
  }
  return RegDeleteKeyW(root, sub.c_str());
}

// Removes one value, all values, or the key with everything below it, depending on the switches.
// Each of the three asks its own question unless /f is given.
int Delete(const SSwitches& s) {
  if (s.positional.size() != 1) return Syntax("DELETE");
  const auto path = ParseKey(s.positional[0]);
  if (!path || path->sub.empty()) return Error("Invalid key name.\nType \"REG DELETE /?\" for usage.");
  CKey key;
  // Opened before any question, so a missing key or missing rights are reported without asking the
  // user first. The access covers listing and deleting values.
  if (const LSTATUS st = key.Open(path->root, path->sub, KEY_READ | KEY_SET_VALUE); st != ERROR_SUCCESS) {
    return CallFailed(st);
  }
  if (s.value) {
    if (!s.force && !Confirm("Delete the registry value " + ShownName(*s.value))) {
      std::printf("The operation was canceled by the user.\n");
      return kSuccess;
    }
    if (const LSTATUS st = RegDeleteValueW(key.Get(), s.value->c_str()); st != ERROR_SUCCESS) return CallFailed(st);
  } else if (s.allValues) {
    if (!s.force && !Confirm("Delete all values under the registry key " + Narrow(path->Full()))) {
      std::printf("The operation was canceled by the user.\n");
      return kSuccess;
    }
    // The values are collected before the first one is deleted, as deletions would shift the
    // enumeration. Subkeys are left alone.
    std::vector<SValue> values;
    if (const LSTATUS st = Values(key.Get(), values); st != ERROR_SUCCESS) return CallFailed(st);
    for (const SValue& v : values) {
      if (const LSTATUS st = RegDeleteValueW(key.Get(), v.name.c_str()); st != ERROR_SUCCESS) return CallFailed(st);
    }
  } else {
    if (!s.force && !Confirm("Permanently delete the registry key " + Narrow(path->Full()))) {
      std::printf("The operation was canceled by the user.\n");
      return kSuccess;
    }
    if (const LSTATUS st = DeleteTree(path->root, path->sub); st != ERROR_SUCCESS) return CallFailed(st);
  }
  Succeeded();
  return kSuccess;
}

// ---------------------------------------------------------------- export

std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out;
}

// One value as a line of a .reg file; hexadecimal data wrapped as Windows
// wraps it: a line ends with ",\" before it would pass 80 characters, and the
// next one is indented by two blanks.
std::wstring ExportLine(const SValue& v) {
  std::wstring line = v.name.empty() ? L"@=" : L"\"" + Escaped(v.name) + L"\"=";
  // The quoted form can only carry well-formed text. A string of odd length, without its
  // terminator or with a NUL inside, goes on to the hexadecimal form as hex(1), which keeps its
  // bytes.
  if (v.type == REG_SZ && (v.data.size() % 2) == 0 && v.data.size() >= 2 && v.data[v.data.size() - 1] == 0 &&
      v.data[v.data.size() - 2] == 0 && StringData(v.data).find(L'\0') == std::wstring::npos) {
    return line + L"\"" + Escaped(StringData(v.data)) + L"\"";
  }
  if (v.type == REG_DWORD && v.data.size() == 4) {
    wchar_t b[16];
    // The number is written highest byte first although it is stored lowest first: 2A 01 00 00
    // becomes dword:0000012a.
    std::swprintf(b, 16, L"dword:%02x%02x%02x%02x", v.data[3], v.data[2], v.data[1], v.data[0]);
    return line + b;
  }
  wchar_t prefix[16];
  if (v.type == REG_BINARY) {
    std::swprintf(prefix, 16, L"hex:");
  } else {
    // The type number goes in the parentheses: REG_EXPAND_SZ gives hex(2), REG_MULTI_SZ hex(7).
    // Even the largest type, hex(ffffffff):, fits in the 16 characters with its terminator.
    std::swprintf(prefix, 16, L"hex(%x):", static_cast<unsigned>(v.type));
  }
  line += prefix;
  // The name and prefix count towards the first line's width, so a longer name leaves room for
  // fewer bytes there.
  std::size_t column = line.size();
  for (std::size_t i = 0; i < v.data.size(); ++i) {
    wchar_t b[4];
    std::swprintf(b, 4, L"%02x", v.data[i]);
    line += b;
    column += 2;
    // The last byte gets neither comma nor wrap, so the data never ends in a continuation.
    if (i + 1 < v.data.size()) {
      line += L',';
      ++column;
      // Each byte takes three columns with its comma. A continued line starts at 2 and passes 76
      // after 25 bytes, at 77; with the backslash it has 78 characters.
      if (column > 76) {
        line += L"\\\r\n  ";
        column = 2;
      }
    }
  }
  return line;
}

// Appends the key's section and then those of its subkeys, so a parent stands before its children.
// An error anywhere below is passed up, and Export then writes no file at all.
LSTATUS ExportKey(const SKeyPath& path, std::wstring& out) {
  CKey key;
  if (const LSTATUS st = key.Open(path.root, path.sub, KEY_READ); st != ERROR_SUCCESS) return st;
  std::vector<SValue> values;
  if (const LSTATUS st = Values(key.Get(), values); st != ERROR_SUCCESS) return st;
  std::vector<std::wstring> subkeys;
  if (const LSTATUS st = Subkeys(key.Get(), subkeys); st != ERROR_SUCCESS) return st;
  out += L"[" + path.Full() + L"]\r\n";
  // The default value first, as Windows writes it.
  std::stable_partition(values.begin(), values.end(), [](const SValue& v) { return v.name.empty(); });
  for (const SValue& v : values) out += ExportLine(v) + L"\r\n";
  // A blank line ends each key's section.
  out += L"\r\n";
  for (const std::wstring& k : subkeys) {
    SKeyPath child = path;
    child.sub = path.sub.empty() ? k : path.sub + L"\\" + k;
    if (const LSTATUS st = ExportKey(child, out); st != ERROR_SUCCESS) return st;
  }
  return ERROR_SUCCESS;
}

int Export(const SSwitches& s) {
  if (s.positional.size() != 2) return Syntax("EXPORT");
  const auto path = ParseKey(s.positional[0]);
  if (!path) return Error("Invalid key name.\nType \"REG EXPORT /?\" for usage.");
  std::wstring text = L"Windows Registry Editor Version 5.00\r\n\r\n";
  // The whole text is built in memory first, so a key that cannot be read fails before the
  // question and before the file is touched.
  if (const LSTATUS st = ExportKey(*path, text); st != ERROR_SUCCESS) return CallFailed(st);
  const std::string file = Narrow(s.positional[1]);
  // Opening the file for reading is the test for its existence; with /y it is skipped together
  // with the question.
  if (!s.force && std::ifstream(file).good() && !Confirm("File " + file + " already exists. Overwrite")) {
    std::printf("The operation was canceled by the user.\n");
    return kSuccess;
  }
  // The byte order mark. ReadRegFile recognises UTF-16LE by these two bytes.
  std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
  const auto body = platform::utf16::ToBytesLE(text, false);
  bytes.insert(bytes.end(), body.begin(), body.end());
  // Owner-only: an export of the machine's hive may carry what other users
  // may not read. Replaced whole, so a full disk or a kill leaves the earlier
  // export as it was.
  const DWORD written = platform::ReplaceFileWhole(
      file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600, false);
  // A full disk gets the system's own text; other failures get a message that names the file.
  if (written == ERROR_DISK_FULL) return CallFailed(static_cast<LSTATUS>(written));
  if (written != ERROR_SUCCESS) return Error("Unable to write to the file " + file + ".");
  Succeeded();
  return kSuccess;
}

// ---------------------------------------------------------------- import

// The text of a .reg file: UTF-16LE after its mark, else UTF-8 (its mark
// skipped). Empty when the file cannot be read.
std::optional<std::wstring> ReadRegFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // Skips the mark and drops an odd byte at the end, which cannot form a character.
    return platform::utf16::FromBytesLE(bytes.data() + 2, (bytes.size() - 2) & ~std::size_t{1});
  }
  std::size_t from = 0;
  // If the UTF-8 mark stayed, it would become the first character of the first line, and Import's
  // comparison with the header would fail.
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) from = 3;
  return Wide(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()));
}

// The logical lines: CR LF or LF ends a line; a line ending with "\" after a
// value's hexadecimal data goes on in the next one.
std::vector<std::wstring> LogicalLines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring current;
  bool continued = false;
  std::size_t from = 0;
  // The comparison includes the end of the text, so empty text still gives one empty line, and the
  // last line counts even without a line break.
  while (from <= text.size()) {
    std::size_t end = text.find(L'\n', from);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(from, end - from);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    from = end + 1;
    if (continued) {
      // The indentation of a continued line is not data and is removed before joining.
      const std::size_t first = line.find_first_not_of(L" \t");
      line = first == std::wstring::npos ? L"" : line.substr(first);
    }
    current += line;
    // Tests the joined line and not just the new piece, because only the first piece contains
    // "=hex". This way data can run over many lines.
    continued = !current.empty() && current.back() == L'\\' && current.find(L"=hex") != std::wstring::npos;
    if (continued) {
      current.pop_back();
      if (from <= text.size()) continue;
    }
    lines.push_back(current);
    current.clear();
    if (end == text.size()) break;
  }
  return lines;
}

// A quoted text from `at` (the opening quote); the position after its closing
// quote, or npos when it is not closed.
std::size_t Unquote(const std::wstring& line, std::size_t at, std::wstring& out) {
  out.clear();
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    // A backslash makes the next character literal, whichever it is; \" therefore does not close
    // the text.
    if (line[i] == L'\\' && i + 1 < line.size()) {
      out += line[++i];
    } else if (line[i] == L'"') {
      return i + 1;
    } else {
      out += line[i];
    }
  }
  return std::wstring::npos;
}

// Collects digits until a separator and turns each group of one or two into a byte. Empty groups
// are skipped, so "1,,ff" gives 01 FF, and empty text gives empty data. A longer group or a
// foreign character gives nullopt.
std::optional<std::vector<std::uint8_t>> HexBytes(const std::wstring& text) {
  std::vector<std::uint8_t> out;
  std::wstring digits;
  for (wchar_t c : text) {
    if (c == L',' || c == L' ' || c == L'\t') {
      if (!digits.empty() && digits.size() <= 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(Narrow(digits), nullptr, 16)));
      } else if (!digits.empty()) {
        return std::nullopt;
      }
      digits.clear();
    } else if (std::iswxdigit(static_cast<wint_t>(c))) {
      digits += c;
    } else {
      return std::nullopt;
    }
  }
  // The last group has no separator after it, so it is checked and added here.
  if (digits.size() > 2) return std::nullopt;
  if (!digits.empty()) out.push_back(static_cast<std::uint8_t>(std::stoul(Narrow(digits), nullptr, 16)));
  return out;
}

// Works in two passes: the first turns the lines into a list of steps and stops at the first line
// it cannot read, the second applies the steps in file order. The order matters, since a file may
// delete a key and then build it anew.
int Import(const SSwitches& s) {
  if (s.positional.size() != 1) return Syntax("IMPORT");
  const std::string file = Narrow(s.positional[0]);
  const auto text = ReadRegFile(file);
  if (!text) return Error("Error opening the file. There may be a disk or file system error.");
  const auto lines = LogicalLines(*text);
  // The first line has to match one of the two headers exactly, with nothing before or after it.
  if (lines.empty() || (lines[0] != L"Windows Registry Editor Version 5.00" && lines[0] != L"REGEDIT4")) {
    return Error("The specified file is not a registry script. You can only import binary registry files from "
                 "within the registry editor.");
  }
  // Every line is checked before anything is written, so a damaged file
  // changes nothing.
  struct SStep {
    // Says which fields count: Key and DeleteKey use only the key, DeleteValue also the value's
    // name, and Set the whole value.
    enum Kind { Key, DeleteKey, Set, DeleteValue } kind;
    SKeyPath key;
    SValue value;
  };
  std::vector<SStep> steps;
  // The key that the following value lines belong to. It is empty before the first header and
  // after a deletion header, so values in those places are refused.
  std::optional<SKeyPath> current;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::wstring& line = lines[n];
    const std::size_t first = line.find_first_not_of(L" \t");
    // Blank lines and comment lines are skipped.
    if (first == std::wstring::npos || line[first] == L';') continue;
    const auto bad = [&] { return Error("Invalid line " + std::to_string(n + 1) + " in " + file + ": " + Narrow(line)); };
    if (line[first] == L'[') {
      // Searches from the end, because a key name may itself contain "]": [HKCU\a]b] names the key
      // a]b.
      const std::size_t close = line.rfind(L']');
      if (close == std::wstring::npos || close < first) return bad();
      const bool remove = first + 1 < line.size() && line[first + 1] == L'-';
      // Cuts out the text between the brackets, and after the minus sign when there is one. In
      // [-HKCU\A] the closing bracket is at 8, so 6 characters from position 2 are taken: HKCU\A.
      // Empty brackets give an empty path, which ParseKey refuses.
      const auto key = ParseKey(line.substr(first + (remove ? 2 : 1), close - first - (remove ? 2 : 1)));
      // A NUL is no part of a name: cut there, the path would name another key
      // (a deletion, the whole hive).
      if (!key || key->sub.empty() || key->sub.find(L'\0') != std::wstring::npos) return bad();
      steps.push_back({remove ? SStep::DeleteKey : SStep::Key, *key, {}});
      current = remove ? std::nullopt : key;
      continue;
    }
    if (!current) return bad();
    SValue value;
    std::size_t at = first;
    // "@" stands for the default value; value.name stays empty, which is its name in the registry.
    if (line[at] == L'@') {
      ++at;
    } else if (line[at] == L'"') {
      at = Unquote(line, at, value.name);
      // As with keys, the name is passed on as a C string and would be cut at the NUL, so that
      // another value would be changed.
      if (value.name.find(L'\0') != std::wstring::npos) return bad();
      if (at == std::wstring::npos) return bad();
    } else {
      return bad();
    }
    if (at >= line.size() || line[at] != L'=') return bad();
    const std::wstring data = line.substr(at + 1);
    // A bare minus sign deletes the value; a quoted "-" is ordinary text and is handled below.
    if (data == L"-") {
      steps.push_back({SStep::DeleteValue, *current, value});
      continue;
    }
    if (!data.empty() && data[0] == L'"') {
      std::wstring textValue;
      const std::size_t end = Unquote(data, 0, textValue);
      // Only blanks may follow the closing quote.
      if (end == std::wstring::npos || data.find_first_not_of(L" \t", end) != std::wstring::npos) return bad();
      value.type = REG_SZ;
      value.data = platform::utf16::ToBytesLE(textValue, true);
    } else if (data.rfind(L"dword:", 0) == 0) {
      const std::wstring digits = data.substr(6);
      // One to eight digits always fit in 32 bits, so the conversion below can neither throw nor
      // lose anything.
      if (digits.empty() || digits.size() > 8 ||
          !std::all_of(digits.begin(), digits.end(), [](wchar_t c) { return std::iswxdigit(static_cast<wint_t>(c)); })) {
        return bad();
      }
      const auto v = static_cast<std::uint32_t>(std::stoul(Narrow(digits), nullptr, 16));
      value.type = REG_DWORD;
      // Lowest byte first, as REG_DWORD is stored: dword:0000012a becomes 2A 01 00 00.
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    } else if (data.rfind(L"hex", 0) == 0) {
      std::size_t colon = data.find(L':');
      if (colon == std::wstring::npos) return bad();
      value.type = REG_BINARY;
      // With the colon at 3 the data is plain "hex:" and stays REG_BINARY. Otherwise a type number
      // in parentheses is expected: in "hex(2):" the colon is at 6 and the one character from
      // position 4 is the type. A colon before 6 would leave the parentheses empty.
      if (colon > 3) {
        if (data[3] != L'(' || data[colon - 1] != L')' || colon < 6) return bad();
        const std::wstring t = data.substr(4, colon - 5);
        // Eight hexadecimal digits are the most a 32-bit type can have. Types without a name in
        // kTypes are accepted too.
        if (t.size() > 8 ||
            !std::all_of(t.begin(), t.end(), [](wchar_t c) { return std::iswxdigit(static_cast<wint_t>(c)); })) {
          return bad();
        }
        value.type = static_cast<DWORD>(std::stoul(Narrow(t), nullptr, 16));
      }
      const auto bytes = HexBytes(data.substr(colon + 1));
      if (!bytes) return bad();
      value.data = *bytes;
    } else {
      return bad();
    }
    steps.push_back({SStep::Set, *current, value});
  }
  // Stops at the first failing step; the steps before it stay applied, as there is no rollback.
  for (const SStep& step : steps) {
    LSTATUS st = ERROR_SUCCESS;
    if (step.kind == SStep::DeleteKey) {
      st = DeleteTree(step.key.root, step.key.sub);
      // A key that is already gone is what the step wanted, so the same file can be imported
      // again. The same holds for a missing value below.
      if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
    } else {
      // Each step opens its key for itself and closes it at the end of the block, so no handle
      // from an earlier step is held when a key is deleted.
      CKey key;
      st = key.Create(step.key.root, step.key.sub);
      if (st == ERROR_SUCCESS && step.kind == SStep::Set) {
        st = RegSetValueExW(key.Get(), step.value.name.c_str(), 0, step.value.type, step.value.data.data(),
                            static_cast<DWORD>(step.value.data.size()));
      } else if (st == ERROR_SUCCESS && step.kind == SStep::DeleteValue) {
        st = RegDeleteValueW(key.Get(), step.value.name.c_str());
        if (st == ERROR_FILE_NOT_FOUND) st = ERROR_SUCCESS;
      }
    }
    if (st != ERROR_SUCCESS) {
      if (st == ERROR_ACCESS_DENIED) return Error("Error accessing the registry: Access is denied.");
      return CallFailed(st);
    }
  }
  Succeeded();
  return kSuccess;
}

}  // namespace

// Converts the arguments to wide text, takes the first as the operation, has ParseSwitches sort
// the rest and passes the result to that operation's function, whose return value is the exit
// code.
int main(int argc, char** argv) {
  if (const auto status = platform::AnswerHelpOrVersion(argc, argv, "reg", kUsage)) return *status;
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(Wide(argv[i]));
  if (args.empty()) return Syntax("/?");
  if (IsSwitch(args[0], L"?")) {
    std::fputs(kUsage, stdout);
    return kSuccess;
  }
  // In upper case from here on, because ParseSwitches and the comparisons below expect "QUERY" and
  // not "query".
  const std::wstring operation = Upper(args[0]);
  args.erase(args.begin());
  const std::string op = Narrow(operation);
  // Help is answered before the operation and its switches are checked, and only when "/?"
  // directly follows the operation.
  if (!args.empty() && IsSwitch(args[0], L"?")) {
    std::fputs(kUsage, stdout);
    return kSuccess;
  }
  SSwitches s;
  // Has to come before ParseSwitches, whose failure message would otherwise point to the usage of
  // an operation that does not exist. It also leaves IMPORT as the only case for the last line.
  if (operation != L"QUERY" && operation != L"ADD" && operation != L"DELETE" && operation != L"EXPORT" &&
      operation != L"IMPORT") {
    return Error("Invalid syntax.\nType \"REG /?\" for usage.");
  }
  if (!ParseSwitches(args, operation, s)) return Syntax(op.c_str());
  if (operation == L"QUERY") return Query(s);
  if (operation == L"ADD") return Add(s);
  if (operation == L"DELETE") return Delete(s);
  if (operation == L"EXPORT") return Export(s);
  return Import(s);
}
