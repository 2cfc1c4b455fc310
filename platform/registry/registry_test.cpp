/*
 * Checks the registry calls from outside: bytes and sizes in the narrow and wide forms, result
 * codes, name matching, handle rules, enumeration order and how stores survive crashes and older
 * schemas. Tests on the fixture work under its own machine root, mostly through keys from Create,
 * which TearDown closes before that root goes away; the folding test needs no root. Some tests run
 * a child process and wait for it before reading its writes back here. Others open the SQLite file
 * or the signal page under the root to build a state that the API alone would not produce, so they
 * depend on the store's file names, tables and byte order.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/testing/machine-root.h"
#include "platform/base/utf16.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/store.h"
#include "platform/registry/testing/child.h"
#include "platform/registry/testing/pattern.h"

namespace {

using Bytes = std::vector<BYTE>;

// Each test gets its own machine, so its registry starts empty.
class RegistryTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the handles are closed while the machine
  // root still exists. The results are ignored on purpose: the list may hold a null left by a
  // failed Create or a handle whose key has been deleted.
  void TearDown() override {
    for (HKEY k : m_keys) RegCloseKey(k);
  }

  // Opens the key if it exists and creates it otherwise, missing parents included, so
  // "Codes\\Parent\\Child" makes two levels in one call. A failure is reported with EXPECT,
  // because ASSERT cannot be used in a function that returns a value; the caller then goes on with
  // a null key. The fixture owns the returned handle, so a test must not close it itself.
  HKEY Create(const char* path, REGSAM access = KEY_ALL_ACCESS, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS) << path;
    m_keys.push_back(key);
    return key;
  }

  // Declared before the handle list, so the list is destroyed first.
  ob_test::CMachineRoot m_root{{.prefix = "registry"}};
  // Handles that a test opens directly are pushed here as well, unless the test closes them
  // itself.
  std::vector<HKEY> m_keys;
};

// The text as UTF-16 little-endian bytes with a terminating zero: L"ab" gives 6 bytes, two for
// each letter and two for the terminator.
Bytes Wide(const std::wstring& text) { return platform::utf16::ToBytesLE(text, true); }

// Writes each row through one form and reads it back through both. The rows share one value name,
// so each write also replaces the type and size that the row before left behind.
TEST_F(RegistryTest, StoredBytesAndSizesOfBothForms) {
  struct Case {
    // Picks the A or the W setter, and with it the encoding that the row's data is written in.
    bool setNarrow;
    DWORD type;
    Bytes data;
    DWORD narrowSize;  // as the A query reports it
    Bytes wideData;    // as the W query returns it
  };
  // Text types are converted between the forms while the other types pass through unchanged.
  // Terminators are neither added nor dropped: 'a', 'b' without a zero is 2 narrow bytes and 4
  // wide ones, while L"ab" with its terminator is 6 wide bytes and 3 narrow ones.
  const auto cases = std::to_array<Case>({
      {true, REG_SZ, {'a', 'b', 0}, 3, Wide(L"ab")},
      {false, REG_SZ, Wide(L"ab"), 3, Wide(L"ab")},
      {true, REG_EXPAND_SZ, {'%', 'X', '%', 0}, 4, Wide(L"%X%")},
      {true, REG_SZ, {'a', 'b'}, 2, {'a', 0, 'b', 0}},
      {true, REG_SZ, {0}, 1, {0, 0}},
      {true, REG_MULTI_SZ, {'a', 0, 'b', 0, 0}, 5, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {false, REG_MULTI_SZ, {0, 0}, 1, {0, 0}},
      // Windows-1251: the letter U+0416 is the byte 0xC6.
      {true, REG_SZ, {0xC6, 0}, 2, {0x16, 0x04, 0, 0}},
      {false, REG_SZ, Wide(L"\x0416"), 2, {0x16, 0x04, 0, 0}},
      {true, REG_DWORD, {1, 2, 3, 4}, 4, {1, 2, 3, 4}},
      {false, REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {true, REG_BINARY, {0, 0xFF, 0}, 3, {0, 0xFF, 0}},
      {true, REG_NONE, {}, 0, {}},
  });
  HKEY key = Create("SOFTWARE\\Sizes");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto size = static_cast<DWORD>(c.data.size());
    ASSERT_EQ(c.setNarrow ? RegSetValueExA(key, "v", 0, c.type, c.data.data(), size)
                          : RegSetValueExW(key, L"v", 0, c.type, c.data.data(), size),
              ERROR_SUCCESS)
        << "row " << i;
    // No row uses type 99, so a query that left the type alone would fail the check below.
    DWORD type = 99, narrowSize = 0;
    ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &narrowSize), ERROR_SUCCESS) << "row " << i;
    EXPECT_EQ(type, c.type) << "row " << i;
    EXPECT_EQ(narrowSize, c.narrowSize) << "row " << i;
    // The four spare bytes make the capacity differ from the data size, so a call that left the
    // count untouched is caught. They also keep the pointer non-null for the empty REG_NONE row,
    // which would otherwise become a size query.
    Bytes narrow(narrowSize + 4, 0xEE);
    DWORD capacity = static_cast<DWORD>(narrow.size());
    ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, narrow.data(), &capacity), ERROR_SUCCESS) << "row " << i;
    EXPECT_EQ(capacity, c.narrowSize) << "row " << i;
    // After a wide write the row's data is UTF-16, so it can't be compared with the narrow bytes;
    // those rows check the narrow size alone.
    if (c.setNarrow) {
      EXPECT_EQ(Bytes(narrow.begin(), narrow.begin() + capacity), c.data) << "row " << i;
    }
    Bytes wide(c.wideData.size() + 4, 0xEE);
    capacity = static_cast<DWORD>(wide.size());
    ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, &type, wide.data(), &capacity), ERROR_SUCCESS) << "row " << i;
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + capacity), c.wideData) << "row " << i;
  }
}

// One table of calls with the code each must return. The setup builds handles in different states
// (read-only, query-only, deleted key, closed), and the rows then run in order against that shared
// state.
TEST_F(RegistryTest, ResultCodes) {
  HKEY key = Create("SOFTWARE\\Codes");
  const DWORD four = 4;
  // Written before "text", which puts it at index 0 in the enumeration rows below.
  ASSERT_EQ(RegSetValueExW(key, L"dword", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 4), ERROR_SUCCESS);
  const Bytes text = Wide(L"hello");
  ASSERT_EQ(RegSetValueExW(key, L"text", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
  // KEY_READ covers querying, enumerating and notifying but not writing, so the set, delete and
  // create rows through this handle must be denied.
  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Codes", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  m_keys.push_back(readOnly);
  // Unlike KEY_READ, this access leaves out KEY_NOTIFY, which the last row needs.
  HKEY queryOnly = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Codes", 0, KEY_QUERY_VALUE, &queryOnly), ERROR_SUCCESS);
  m_keys.push_back(queryOnly);
  // The handle stays open while its key is deleted. That state must give ERROR_KEY_DELETED, unlike
  // a closed handle, which gives ERROR_INVALID_HANDLE.
  HKEY doomed = Create("SOFTWARE\\Codes\\Doomed");
  ASSERT_EQ(RegDeleteKeyA(key, "Doomed"), ERROR_SUCCESS);
  // A null subkey opens the same key again under a second handle. Closing that one leaves the
  // first handle usable, so the rows can tell a dead handle from a dead key.
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExA(key, nullptr, 0, KEY_READ, &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  // Gives "Parent" a child, so deleting "Parent" has to be refused until the child is gone.
  Create("SOFTWARE\\Codes\\Parent\\Child");

  // Created and closed at once to get a non-null handle value that no longer names an event.
  HANDLE closedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(closedEvent, nullptr);
  ASSERT_TRUE(CloseHandle(closedEvent));

  // Too small for "hello" in either form, which takes 12 bytes wide and 6 narrow with the
  // terminator.
  BYTE small[4];
  // Shared by the query rows and not reset between them. The rows that pass no data buffer don't
  // depend on what it holds on entry.
  DWORD smallSize = 0;
  HKEY out = nullptr;
  DWORD disposition = 0;
  char name[8];
  DWORD nameSize = 0;
  struct Case {
    const char* what;
    // The lambdas capture by reference and run in the loop at the end, so they see the variables
    // as earlier rows left them.
    std::function<LSTATUS()> call;
    LSTATUS expected;
    // Runs right after the call, to check its outputs and to close a handle that the row opened.
    std::function<bool()> after;
  };
  const auto none = [] { return true; };
  // Order matters here. "create existing key" finds the key that the row before it made, under
  // another case, and "delete a key with subkeys" has to run before the leaf is deleted.
  const auto cases = std::to_array<Case>({
      {"open missing key", [&] { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\None", 0, KEY_READ, &out); },
       ERROR_FILE_NOT_FOUND, [&] { return out == nullptr; }},
      {"open leading backslash", [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\SOFTWARE", 0, KEY_READ, &out); },
       ERROR_BAD_PATHNAME, none},
      {"open doubled backslash", [&] { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\\\Codes", 0, KEY_READ, &out); },
       ERROR_BAD_PATHNAME, none},
      {"create leading backslash",
       [&] { return RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\X", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); },
       ERROR_BAD_PATHNAME, none},
      {"open with trailing backslash",
       [&] { return RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Codes\\", 0, KEY_READ, &out); }, ERROR_SUCCESS,
       [&] { return RegCloseKey(out) == ERROR_SUCCESS; }},
      {"create new key",
       [&] { return RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_READ, nullptr, &out, &disposition); },
       ERROR_SUCCESS, [&] { return disposition == REG_CREATED_NEW_KEY && RegCloseKey(out) == ERROR_SUCCESS; }},
      {"create existing key",
       [&] { return RegCreateKeyExA(key, "NEW", 0, nullptr, 0, KEY_READ, nullptr, &out, &disposition); },
       ERROR_SUCCESS, [&] { return disposition == REG_OPENED_EXISTING_KEY && RegCloseKey(out) == ERROR_SUCCESS; }},
      {"create under read-only key",
       [&] { return RegCreateKeyExA(readOnly, "Other", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); },
       ERROR_ACCESS_DENIED, none},
      {"query missing value", [&] { return RegQueryValueExA(key, "none", nullptr, nullptr, nullptr, &smallSize); },
       ERROR_FILE_NOT_FOUND, none},
      {"query missing default value", [&] { return RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &smallSize); },
       ERROR_FILE_NOT_FOUND, none},
      {"query into a small buffer",
       [&] {
         // The count goes in as the capacity, 4, and comes back as the size needed: five letters
         // and a terminator at two bytes each make 12.
         smallSize = sizeof small;
         return RegQueryValueExW(key, L"text", nullptr, nullptr, small, &smallSize);
       },
       ERROR_MORE_DATA, [&] { return smallSize == 12; }},
      {"narrow query into a small buffer",
       [&] {
         // The same text needs 5 + 1 = 6 bytes in the narrow form. The upper-case name also shows
         // that the lookup ignores case.
         smallSize = sizeof small;
         return RegQueryValueExA(key, "TEXT", nullptr, nullptr, small, &smallSize);
       },
       ERROR_MORE_DATA, [&] { return smallSize == 6; }},
      {"query data without size", [&] { return RegQueryValueExA(key, "text", nullptr, nullptr, small, nullptr); },
       ERROR_INVALID_PARAMETER, none},
      {"query read-only handle", [&] { return RegQueryValueExA(readOnly, "dword", nullptr, nullptr, nullptr, &smallSize); },
       ERROR_SUCCESS, [&] { return smallSize == 4; }},
      {"set through read-only handle",
       [&] { return RegSetValueExA(readOnly, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 4); },
       ERROR_ACCESS_DENIED, none},
      {"delete value through read-only handle", [&] { return RegDeleteValueA(readOnly, "dword"); },
       ERROR_ACCESS_DENIED, none},
      {"delete missing value", [&] { return RegDeleteValueW(key, L"none"); }, ERROR_FILE_NOT_FOUND, none},
      {"enumerate past the last value",
       [&] {
         // The key holds two values at indexes 0 and 1, so 2 is the first index past the end.
         nameSize = sizeof name;
         return RegEnumValueA(key, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS, none},
      {"enumerate a value into a small name buffer",
       [&] {
         // "dword" has five letters, so a capacity of 5 has no room for the terminator.
         nameSize = 5;
         return RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_MORE_DATA, none},
      {"enumerate a value name",
       [&] {
         // The capacity going in counts the terminator and the length coming back does not: 6 in,
         // 5 out.
         nameSize = 6;
         return RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_SUCCESS, [&] { return nameSize == 5 && std::string(name) == "dword"; }},
      {"enumerate subkeys past the end",
       [&] {
         // By now the key has the subkeys "New" and "Parent", so index 5 is well past the end.
         nameSize = sizeof name;
         return RegEnumKeyExA(key, 5, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_NO_MORE_ITEMS, none},
      {"null handle", [&] { return RegQueryValueExA(nullptr, "x", nullptr, nullptr, nullptr, &smallSize); },
       ERROR_INVALID_HANDLE, none},
      {"closed handle", [&] { return RegQueryValueExA(closed, "x", nullptr, nullptr, nullptr, &smallSize); },
       ERROR_INVALID_HANDLE, none},
      {"close a closed handle", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE, none},
      {"close a predefined root", [&] { return RegCloseKey(HKEY_LOCAL_MACHINE); }, ERROR_SUCCESS, none},
      {"query through a deleted key", [&] { return RegQueryValueExA(doomed, "x", nullptr, nullptr, nullptr, &smallSize); },
       ERROR_KEY_DELETED, none},
      {"wide query through a deleted key",
       [&] { return RegQueryValueExW(doomed, L"x", nullptr, nullptr, nullptr, &smallSize); }, ERROR_KEY_DELETED, none},
      {"set through a deleted key",
       [&] { return RegSetValueExA(doomed, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 4); },
       ERROR_KEY_DELETED, none},
      {"delete a key with subkeys", [&] { return RegDeleteKeyA(key, "Parent"); }, ERROR_ACCESS_DENIED, none},
      {"delete a missing key", [&] { return RegDeleteKeyW(key, L"None"); }, ERROR_FILE_NOT_FOUND, none},
      {"delete a leaf key", [&] { return RegDeleteKeyW(key, L"parent\\CHILD"); }, ERROR_SUCCESS, none},
      {"connect to another computer", [&] { return RegConnectRegistryA("\\\\elsewhere", HKEY_LOCAL_MACHINE, &out); },
       ERROR_BAD_NETPATH, [&] { return out == nullptr; }},
      {"connect to the local registry", [&] { return RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &out); },
       ERROR_SUCCESS, [&] { return RegCloseKey(out) == ERROR_SUCCESS; }},
      {"connect to the local computer by name",
       [&] {
         // The buffer starts zeroed and its last byte is kept back from the call, so the name is
         // terminated even if it had to be cut.
         char host[256] = {};
         ::gethostname(host, sizeof host - 1);
         // Two backslashes and this machine's own name must reach the local registry, just as the
         // null name does in the row before.
         return RegConnectRegistryA(("\\\\" + std::string(host)).c_str(), HKEY_LOCAL_MACHINE, &out);
       },
       ERROR_SUCCESS, [&] { return RegCloseKey(out) == ERROR_SUCCESS; }},
      {"connect to a root that is not remotable", [&] { return RegConnectRegistryA("", HKEY_CURRENT_USER, &out); },
       ERROR_INVALID_HANDLE, none},
      {"notify without an event", [&] { return RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE); },
       ERROR_INVALID_PARAMETER, none},
      {"notify with a handle that is not an event",
       [&] { return RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, closedEvent, TRUE); },
       ERROR_INVALID_HANDLE, none},
      {"notify on a key opened without KEY_NOTIFY",
       [&] {
         // The value 1 stands where an event belongs. The expected code is the access error and
         // not the handle error, so the key's access right has to be judged first.
         return RegNotifyChangeKeyValue(queryOnly, FALSE, REG_NOTIFY_CHANGE_NAME, reinterpret_cast<HANDLE>(1), TRUE);
       },
       ERROR_ACCESS_DENIED, none},
  });
  // Uses EXPECT, so one failing row is reported and the rows after it still run.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Without this reset, a row that expects a null handle after a failure could see the value an
    // earlier row left.
    out = nullptr;
    EXPECT_EQ(cases[i].call(), cases[i].expected) << "row " << i << ": " << cases[i].what;
    EXPECT_TRUE(cases[i].after()) << "row " << i << ": " << cases[i].what;
  }
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
  HKEY key = Create("SOFTWARE\\Names");
  // Created out of alphabetical order and in mixed case, so the sorted listing below can't come
  // from creation order.
  for (const char* sub : {"beta", "Alpha", "GAMMA"}) Create((std::string("SOFTWARE\\Names\\") + sub).c_str());
  const DWORD one = 1, two = 2;
  ASSERT_EQ(RegSetValueExA(key, "MyValue", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Second", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  // Differs from the first value's name only in case, so it replaces that value's data and adds no
  // third value. The spelling first written, "MyValue", stays.
  ASSERT_EQ(RegSetValueExA(key, "MYVALUE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), ERROR_SUCCESS);

  DWORD data = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, L"myvalue", nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size), ERROR_SUCCESS);
  EXPECT_EQ(data, 2u);

  // Filled by the generic lambda below, which works for keys and values alike because both calls
  // take the name buffer and its size in the same places.
  std::vector<std::wstring> keys, values;
  // Both enumerations take the same leading arguments; the rest stay null.
  auto names = [&](auto enumerate, std::vector<std::wstring>& out) {
    wchar_t name[32];
    for (DWORD i = 0;; ++i) {
      // Set again on each turn, because the call replaces the capacity with the length of the name
      // it returned.
      DWORD n = 32;
      const LSTATUS e = enumerate(key, i, name, &n, nullptr, nullptr, nullptr, nullptr);
      if (e == ERROR_NO_MORE_ITEMS) break;
      ASSERT_EQ(e, ERROR_SUCCESS);
      out.emplace_back(name, n);
    }
  };
  names(RegEnumKeyExW, keys);
  names(RegEnumValueW, values);
  // Subkeys come back sorted without regard to case. A plain comparison of the spellings would put
  // "GAMMA" before "beta", since capitals have lower codes.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"Alpha", L"beta", L"GAMMA"}));
  EXPECT_EQ(values, (std::vector<std::wstring>{L"MyValue", L"Second"}));

  // Each part of the path is written in another case than when it was created, and the key must
  // still be found.
  HKEY upper = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software\\NAMES\\alpha", 0, KEY_READ, &upper), ERROR_SUCCESS);
  RegCloseKey(upper);

  // A supplementary letter is found by its other case, its data straight into
  // the caller's buffer, and the size asked alone.
  const std::wstring small = std::wstring(1, static_cast<wchar_t>(0x10428)) + L"name";
  // In UTF-16 the two letters are D801 DC28 and D801 DC00, so they differ in the second surrogate
  // alone. Folding unit by unit would miss the match; the whole character has to be upper-cased.
  const std::wstring large = std::wstring(1, static_cast<wchar_t>(0x10400)) + L"NAME";
  const DWORD three = 3;
  ASSERT_EQ(RegSetValueExW(key, small.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&three), 4), ERROR_SUCCESS);
  DWORD type = 0;
  data = 0, size = 4;
  ASSERT_EQ(RegQueryValueExW(key, large.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(data, 3u);
  // Starts at 0 with no data buffer, so the 4 expected below has to come from the call.
  size = 0;
  ASSERT_EQ(RegQueryValueExW(key, large.c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
}

// The folded form is what the store keeps and looks names up by: it stays, byte
// for byte, each character upper-cased in C.UTF-8 (a lone surrogate as it is)
// and encoded as UTF-16, big-endian.
TEST(RegistryFold, TheFoldedFormIsTheUpperCasedUtf16BigEndian) {
  // A separate locale object leaves the process's own locale untouched. It is released at the end
  // of the test.
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(utf8, static_cast<locale_t>(nullptr));
  // A slow but plain model of the folding, which FoldName must match byte for byte. Surrogates
  // skip the upper-casing and are passed on as they are.
  const auto reference = [&](const std::wstring& name) {
    std::wstring upper;
    for (wchar_t c : name)
      upper.push_back(platform::utf16::IsSurrogate(static_cast<std::uint32_t>(c)) ? c : towupper_l(c, utf8));
    std::string out;
    // Encoding comes after upper-casing, so a character above 0xFFFF is folded whole and then
    // split into two units.
    for (char16_t u : platform::utf16::Encode(upper)) {
      // The high byte goes first, so comparing folded names as bytes gives the same order as
      // comparing their UTF-16 units. 'A' becomes 00 41.
      out.push_back(static_cast<char>(u >> 8));
      out.push_back(static_cast<char>(u & 0xFF));
    }
    return out;
  };
  // Stored folds must keep matching, so the list goes for the places where a faster folding could
  // part from the model: range edges, characters with no single upper case, lone surrogates and
  // values beyond Unicode.
  const std::wstring names[] = {
      L"",
      L"MyValue",
      L"software\\kelvo\\a b_c-1.2",
      L"\x0436\x0451\x043B\x0442\x044B\x0439",  // Cyrillic, with yo
      L"stra\x00DF" L"e \x00FF\x01C6",          // sharp s (no single upper), y with diaeresis, dz
      std::wstring(1, static_cast<wchar_t>(0x10428)) + L"x",  // a supplementary letter with an upper case
      std::wstring(1, static_cast<wchar_t>(0x1F600)),         // a supplementary symbol
      std::wstring{static_cast<wchar_t>(0xD800), L'a', static_cast<wchar_t>(0xDC05)},  // lone surrogates
      std::wstring{static_cast<wchar_t>(0x110000), L'z'},      // past the last code point
      [] {
        std::wstring all;  // every ASCII character, the ones next to each letter range too
        for (wchar_t c = 0; c < 0x80; ++c) all.push_back(c);
        return all;
      }(),
  };
  for (const std::wstring& name : names) EXPECT_EQ(platform::registry::FoldName(name), reference(name));
  // A fixed answer that doesn't go through the model, so an error shared by both would still show.
  // The explicit length 4 is needed because the literal holds zero bytes.
  EXPECT_EQ(platform::registry::FoldName(L"ab"), std::string("\0A\0B", 4));
  freelocale(utf8);
}

// The largest data size depends on the form that asks: text shrinks in the narrow form and binary
// does not, so a different value is the largest in each.
TEST_F(RegistryTest, QueryInfoCountsInEachForm) {
  HKEY key = Create("SOFTWARE\\Info");
  Create("SOFTWARE\\Info\\Longest");
  Create("SOFTWARE\\Info\\A");
  // Six letters and a terminator: 14 bytes wide, 7 narrow.
  const Bytes text = Wide(L"abcdef");
  ASSERT_EQ(RegSetValueExW(key, L"Text", 0, REG_SZ, text.data(), static_cast<DWORD>(text.size())), ERROR_SUCCESS);
  // Ten bytes falls between the text's two sizes, 7 and 14, which is what makes the two answers
  // differ.
  const BYTE binary[10] = {};
  ASSERT_EQ(RegSetValueExW(key, L"Binary1", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
  DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 2u);
  // The length of "Longest" in characters, without a terminator. The longest value name,
  // "Binary1", is counted the same way.
  EXPECT_EQ(maxSub, 7u);
  EXPECT_EQ(values, 2u);
  EXPECT_EQ(maxName, 7u);
  // The text is the largest here, with 7 units of two bytes.
  EXPECT_EQ(maxData, 14u);
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxData,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // In the narrow form the text counts 7 bytes, so the binary value's 10 is now the largest.
  EXPECT_EQ(maxData, 10u);
}

// Key handles come from the process's one handle table: each kind of call takes
// only its own kind of handle, and a closed key's handle stays invalid when its
// slot is used again.
TEST_F(RegistryTest, KeyHandlesShareTheOneHandleTableByKind) {
  // Not made through Create, because the test closes the key itself and goes on to use the dead
  // handle.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto value = reinterpret_cast<std::uintptr_t>(key);
  // Handle values are multiples of 4 and, by the next check, fit in a positive 32-bit integer.
  EXPECT_EQ(value % 4, 0u);
  EXPECT_LT(value, 0x80000000u);

  // A key is no event, an event is no key.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(key), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Clears the code left by the failed wait, so the check after CloseHandle can't pass on an old
  // value.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(key)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Must fail on the kind of handle, since the event itself is open and valid. The event has to
  // survive both this call and the wrong close after it.
  EXPECT_EQ(RegSetValueExA(reinterpret_cast<HKEY>(event), "v", 0, REG_DWORD, nullptr, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(event)), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // still open

  // The key still works; once closed, its handle is no key, whatever reuses its slot.
  const DWORD one = 1;
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\K", 0, KEY_READ, &again), ERROR_SUCCESS);
  // Even if the new key takes over the freed slot, its handle value must differ, or the stale
  // handle would reach another key without any error.
  EXPECT_NE(again, key);
  EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_TRUE(CloseHandle(event));
}

// What is written under one root must not appear under another, except that HKEY_CLASSES_ROOT
// shows the machine's SOFTWARE\\Classes.
TEST_F(RegistryTest, RootsAreSeparateStores) {
  const DWORD one = 1;
  HKEY machine = Create("SOFTWARE\\Classes\\Shared");
  ASSERT_EQ(RegSetValueExA(machine, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  HKEY out = nullptr;
  // "Shared" was created under HKEY_LOCAL_MACHINE and is found here without the SOFTWARE\\Classes
  // prefix.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Shared", 0, KEY_READ, &out), ERROR_SUCCESS);
  RegCloseKey(out);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Classes\\Shared", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
  Create("SOFTWARE\\Mine", KEY_ALL_ACCESS, HKEY_CURRENT_USER);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mine", 0, KEY_READ, &out), ERROR_FILE_NOT_FOUND);
  // The current user's root has its own database file, named after the numeric user id: for id
  // 1000 it is "user-1000.db".
  EXPECT_TRUE(std::filesystem::exists(m_root.Path() / "registry" / ("user-" + std::to_string(::getuid()) + ".db")));
}

// The child has exited before this process first opens the key, so the value has to come from the
// shared store and not from anything held in this process.
TEST_F(RegistryTest, AnotherProcessWritesAndThisOneReads) {
  registry_testing::CChild child({"set", "SOFTWARE\\Shared", "Greeting", "hello"});
  ASSERT_TRUE(child.Started());
  // This is the raw wait status and not the exit code, so it is taken apart with WIFEXITED and
  // WEXITSTATUS. Plain zero also means a normal exit with code 0, which other tests compare
  // against directly.
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
  m_keys.push_back(key);
  char text[16] = {};
  DWORD size = sizeof text, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "greeting", nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // Five letters and the terminator, counted in narrow bytes.
  EXPECT_EQ(size, 6u);
  EXPECT_STREQ(text, "hello");
}

// Values enumerate in the order they were first written, and each index counts
// as if afresh: a value deleted or added by this process or by another between
// two indexes is seen by the next one; rewriting a value keeps its place.
TEST_F(RegistryTest, EnumerationFollowsWriteOrderThroughChanges) {
  HKEY key = Create("SOFTWARE\\Enum");
  // Writes v0 to v4 in that order; the expected names below follow from it.
  for (DWORD i = 0; i < 5; ++i) {
    ASSERT_EQ(RegSetValueExW(key, (L"v" + std::to_wstring(i)).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i),
                             sizeof i),
              ERROR_SUCCESS);
  }
  // Turns the end and any other failure into marker strings, so a wrong result shows up in a plain
  // comparison of names.
  const auto at = [&](DWORD index) -> std::wstring {
    wchar_t name[64];
    DWORD size = 64;
    const LSTATUS s = RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
    return s == ERROR_SUCCESS ? std::wstring(name, size) : s == ERROR_NO_MORE_ITEMS ? L"<end>" : L"<error>";
  };
  const auto all = [&] {
    std::vector<std::wstring> names;
    // The limit of 10 keeps the test finite if the end is never reported; the lists compared below
    // have four names and the end marker.
    for (DWORD i = 0; i < 10; ++i) {
      names.push_back(at(i));
      if (names.back() == L"<end>") break;
    }
    return names;
  };
  // Waits for the child to finish, so its change is in the store before the next index is read. A
  // failed ASSERT leaves this lambda alone; the test itself goes on.
  const auto run = [](std::vector<std::string> args) {
    registry_testing::CChild child(std::move(args));
    ASSERT_TRUE(child.Started());
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  };
  EXPECT_EQ(at(0), L"v0");
  EXPECT_EQ(at(1), L"v1");
  ASSERT_EQ(RegDeleteValueW(key, L"v0"), ERROR_SUCCESS);
  // With v0 gone the list is v1, v2, v3, v4, so index 1 moves from v1 to v2.
  EXPECT_EQ(at(1), L"v2");
  run({"delvalue", "SOFTWARE\\Enum", "v2"});
  // The child removed v2, leaving v1, v3, v4. This process must notice, although it read index 1
  // just before.
  EXPECT_EQ(at(1), L"v3");
  run({"set", "SOFTWARE\\Enum", "late", "x"});
  EXPECT_EQ(all(), (std::vector<std::wstring>{L"v1", L"v3", L"v4", L"late", L"<end>"}));
  const DWORD rewritten = 42;
  // Matches v1 without regard to case. Name and place must stay as they were, and the new data is
  // read back through index 0 below.
  ASSERT_EQ(RegSetValueExW(key, L"V1", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rewritten), sizeof rewritten),
            ERROR_SUCCESS);
  EXPECT_EQ(all(), (std::vector<std::wstring>{L"v1", L"v3", L"v4", L"late", L"<end>"}));
  DWORD data = 0, size = sizeof data;
  wchar_t name[64];
  DWORD nameSize = 64;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &nameSize, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(data, 42u);
  EXPECT_EQ(at(4), L"<end>");
}

// Each enumeration of a key reads into the buffers the key read before it left:
// whatever was read last (a key of other names and sizes, a key too large to
// keep), every index gives its own name and data whole. Names outside the
// basic plane and outside ASCII come back as they were written.
TEST_F(RegistryTest, EnumerationGivesEveryNameAndDataAfterOtherKeys) {
  struct SValue {
    std::wstring name;
    Bytes data;
  };
  // Mixes name lengths, Cyrillic, a character outside the basic plane, the unnamed default value
  // and a value with no data. The sizes go up and down, so leftovers from a longer entry would
  // show in a shorter one.
  const std::vector<SValue> first{{L"alpha", Bytes(3, 0x11)},
                                  {L"\u0436\u0443\u0440\u043d\u0430\u043b", Bytes(100, 0x22)},
                                  {L"smile\U0001F600end", Bytes(1, 0x33)},
                                  {L"", Bytes(7, 0x44)},
                                  {L"last", Bytes{}}};
  // A longer name and far more data than any entry of the first key, to stretch whatever buffers
  // the reads reuse.
  const std::vector<SValue> second{{L"a-much-longer-name-than-any-before", Bytes(4000, 0x55)}, {L"b", Bytes(2, 0x66)}};
  // Writes the values in vector order, which is also their enumeration order, so the same vector
  // serves as the expected result.
  const auto fill = [&](const char* path, const std::vector<SValue>& values) {
    HKEY key = Create(path);
    for (const SValue& v : values)
      EXPECT_EQ(RegSetValueExW(key, v.name.c_str(), 0, REG_BINARY, v.data.data(), static_cast<DWORD>(v.data.size())),
                ERROR_SUCCESS);
    return key;
  };
  HKEY a = fill("SOFTWARE\\First", first), b = fill("SOFTWARE\\Second", second);
  HKEY large = Create("SOFTWARE\\TooLargeToKeep");
  // Each block is 614400 bytes and fits the 1048576-byte buffer used by the enumeration below; the
  // two together do not.
  const Bytes block(600 << 10, 0x77);
  for (const wchar_t* name : {L"x", L"y"})
    ASSERT_EQ(RegSetValueExW(large, name, 0, REG_BINARY, block.data(), static_cast<DWORD>(block.size())),
              ERROR_SUCCESS);
  // Collects entries until a call fails, and reports any failure other than the end of the list.
  const auto enumerate = [](HKEY key) {
    std::vector<SValue> seen;
    for (DWORD i = 0;; ++i) {
      wchar_t name[64];
      DWORD nameSize = 64, type = 0, size = 1 << 20;
      Bytes data(size);
      const LSTATUS s = RegEnumValueW(key, i, name, &nameSize, nullptr, &type, data.data(), &size);
      if (s != ERROR_SUCCESS) {
        EXPECT_EQ(s, ERROR_NO_MORE_ITEMS);
        break;
      }
      EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
      // Cuts the zero-filled buffer down to the size reported, so the comparison covers the
      // value's own bytes and its exact length.
      data.resize(size);
      seen.push_back({std::wstring(name, nameSize), data});
    }
    return seen;
  };
  const auto same = [](const std::vector<SValue>& got, const std::vector<SValue>& want, const char* when) {
    // Checked first because the loop indexes both vectors by the expected size. The ASSERT leaves
    // the lambda before a shorter result could be overrun.
    ASSERT_EQ(got.size(), want.size()) << when;
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name) << when << ", index " << i;
      EXPECT_EQ(got[i].data, want[i].data) << when << ", index " << i;
    }
  };
  const DWORD one = 1;
  // Between two reads of the same key something changes, so none finds the
  // rows of the one before unchanged.
  const auto change = [&] {
    // Rewrites the same bytes, and the lines after add a value and delete it again. The store
    // changes while the contents end up as before, so the expected vectors stay valid.
    ASSERT_EQ(RegSetValueExW(b, L"b", 0, REG_BINARY, second[1].data.data(), 2), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(large, L"z", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(large, L"z"), ERROR_SUCCESS);
  };
  // The order of reads is the test: each one follows a key of another shape, going from small to
  // long names, back to small, then past the large key.
  same(enumerate(a), first, "first key");
  same(enumerate(b), second, "after the first key");
  change();
  same(enumerate(a), first, "after a key of longer names and data");
  // The temporary "z" has been deleted again, so just the two blocks are left.
  EXPECT_EQ(enumerate(large).size(), 2u);
  same(enumerate(b), second, "after a key too large to keep");
  change();
  same(enumerate(a), first, "after a key too large to keep and a change");
}

// A key whose data is too large to keep enumerates through its ids, and still
// sees another process's change between two indexes. A change whose writer took
// its number but never marked it committed (it died in between) leaves the
// store's counters apart: the next index reads the store again rather than
// trusting the rows kept before.
TEST_F(RegistryTest, EnumerationSeesChangesOfLargeKeysAndOfWritersThatDied) {
  HKEY large = Create("SOFTWARE\\Large");
  // Twenty values of 65536 bytes come to 1310720 bytes in one key.
  const std::vector<BYTE> block(64 << 10, 0x42);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(RegSetValueExW(large, (L"v" + std::to_wstring(i)).c_str(), 0, REG_BINARY, block.data(),
                             static_cast<DWORD>(block.size())),
              ERROR_SUCCESS);
  // Asks for the data size without a data buffer, so the call can succeed for large values too.
  // The result joins name and size, as in "v0/65536".
  const auto at = [](HKEY key, DWORD index) -> std::wstring {
    wchar_t name[64];
    DWORD size = 64, bytes = 0;
    const LSTATUS s = RegEnumValueW(key, index, name, &size, nullptr, nullptr, nullptr, &bytes);
    return s == ERROR_SUCCESS ? std::wstring(name, size) + L"/" + std::to_wstring(bytes)
                              : s == ERROR_NO_MORE_ITEMS ? L"<end>" : L"<error>";
  };
  EXPECT_EQ(at(large, 0), L"v0/65536");
  registry_testing::CChild removal({"delvalue", "SOFTWARE\\Large", "v1"});
  ASSERT_TRUE(removal.Started());
  ASSERT_EQ(removal.Wait(), 0);
  EXPECT_EQ(at(large, 1), L"v2/65536");
  // Without v1, each index from 1 up holds the value numbered one higher: 19 values are left,
  // index 18 is v19 and index 19 is the end.
  EXPECT_EQ(at(large, 18), L"v19/65536");
  EXPECT_EQ(at(large, 19), L"<end>");

  HKEY small = Create("SOFTWARE\\Small");
  const DWORD one = 1;
  for (const wchar_t* name : {L"a", L"b"})
    ASSERT_EQ(RegSetValueExW(small, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
              ERROR_SUCCESS);
  // These two reads come before the change made behind the API's back, so rows of this key may
  // already be kept when the new one appears.
  EXPECT_EQ(at(small, 0), L"a/4");
  EXPECT_EQ(at(small, 2), L"<end>");
  // The dead writer: a number taken on the signal page, a row committed, the
  // number never marked.
  const std::filesystem::path folder = m_root.Path() / "registry";
  const int page = ::open((folder / "hklm.signal").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(page, 0);
  std::int64_t taken = 0;
  // The 8-byte counter at offset 8 is read, raised by one and written back to the same place. No
  // other field of the page is touched, which leaves the counters apart.
  ASSERT_EQ(::pread(page, &taken, sizeof taken, 8), 8);
  ++taken;
  ASSERT_EQ(::pwrite(page, &taken, sizeof taken, 8), 8);
  ::close(page);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "hklm.db").c_str(), &db), SQLITE_OK);
  // Waits up to five seconds for a lock held by another connection, where the default is to fail
  // at once.
  sqlite3_busy_timeout(db, 5000);
  // Goes straight to the table, so nothing marks the number taken above as committed. The key id
  // is copied from the row named "a" (x'6100' in little-endian UTF-16). The new name x'6300' is
  // "c", type 4 is REG_DWORD and the data is four bytes, hence "c/4" below.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO vals(key, name, fold, type, data, written, seq) SELECT key, x'6300', x'4300', 4, "
                         "x'01000000', 0, 0 FROM vals WHERE name=x'6100' AND key=(SELECT MAX(key) FROM vals WHERE "
                         "name=x'6100')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(at(small, 2), L"c/4");
  EXPECT_EQ(at(small, 3), L"<end>");
}

// A store of the schema before the value order index gets the index when a
// process opens it, and keeps its values and their order.
TEST_F(RegistryTest, StoreWithoutTheOrderIndexGetsItAndKeepsItsValues) {
  HKEY key = Create("SOFTWARE\\Ordered");
  const DWORD one = 1;
  for (const wchar_t* name : {L"first", L"second"})
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one), ERROR_SUCCESS);
  const std::filesystem::path file = m_root.Path() / "registry" / "hklm.db";
  // Opens and closes a connection for each statement, so none stays open while the child works on
  // the file. Returns the first column of the first row, or -1 if there is none, as with the DROP
  // and the version change below, whose results are ignored.
  const auto scalar = [&](const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
  };
  // Makes sure the store starts at the current version, so that going back to 1 below is a real
  // step down.
  ASSERT_EQ(scalar("PRAGMA user_version"), 2);
  // Removing the index and lowering the version by hand turns the file back into the older form,
  // with its values untouched.
  scalar("DROP INDEX vals_in_order");
  scalar("PRAGMA user_version=1");
  // A fresh process is needed because this one has had the store open since Create. The child's
  // open must upgrade the file, and its write must land after the two existing values.
  registry_testing::CChild writer({"set", "SOFTWARE\\Ordered", "third", "x"});
  ASSERT_TRUE(writer.Started());
  ASSERT_EQ(writer.Wait(), 0);
  EXPECT_EQ(scalar("PRAGMA user_version"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='vals_in_order'"), 1);
  std::vector<std::wstring> names;
  wchar_t name[64];
  // Reads through the handle opened before the upgrade. Any failure ends the loop; a list cut
  // short would then fail the comparison.
  for (DWORD i = 0;; ++i) {
    DWORD size = 64;
    if (RegEnumValueW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"first", L"second", L"third"}));
}

// The child writes numbered values without end and prints each number once it is done. It is
// killed while still writing, and what it reported as done must be in the store.
TEST_F(RegistryTest, WriterKilledMidwayLeavesConsistentStore) {
  // The number of confirmed writes to wait for before the kill.
  constexpr DWORD kWrites = 300;
  registry_testing::CChild child({"flood", "SOFTWARE\\Flood"});
  ASSERT_TRUE(child.Started());
  std::string line;
  // One more than the last number printed: after the line "299" it is 300.
  DWORD confirmed = 0;
  while (confirmed < kWrites && child.ReadLine(&line)) confirmed = static_cast<DWORD>(std::stoul(line)) + 1;
  ASSERT_EQ(confirmed, kWrites) << "the writer stopped early";
  child.Kill();
  const int status = child.Wait();
  // The child must have died from the signal. Had it ended by itself, no write could have been cut
  // short.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Flood", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  m_keys.push_back(key);
  DWORD last = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(key, "last", nullptr, nullptr, reinterpret_cast<BYTE*>(&last), &size), ERROR_SUCCESS);
  // The child may get further between its last line read here and the kill, so "last" can be ahead
  // of the confirmed count but not behind it: 300 confirmed means at least 299.
  ASSERT_GE(last + 1, confirmed);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  // Every pair before "last" is whole; the pair being written may have its
  // first half only.
  ASSERT_TRUE(values == last + 2 || values == last + 3) << values << " values, last " << last;
  // One of the values is "last", so the numbered ones run from v0 to v(values - 2). With last at
  // 299 there are 301 values, v0 to v299 and "last"; a 302nd is v300, whose own half must be whole
  // too. Adding on the left avoids an unsigned wrap.
  for (DWORD i = 0; i + 2 <= values; ++i) {
    Bytes data(4096 + 1);
    DWORD got = static_cast<DWORD>(data.size()), type = 0;
    ASSERT_EQ(RegQueryValueExA(key, ("v" + std::to_string(i)).c_str(), nullptr, &type, data.data(), &got),
              ERROR_SUCCESS)
        << "value " << i;
    data.resize(got);
    ASSERT_EQ(type, REG_BINARY) << "value " << i;
    ASSERT_TRUE(data == registry_testing::BinaryPattern(i)) << "value " << i;
  }
  // The killed writer must not leave a lock or a broken state that stops new writes.
  const DWORD after = 7;
  EXPECT_EQ(RegSetValueExA(key, "after", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&after), 4), ERROR_SUCCESS);
}

// A store written by the first schema (AUTOINCREMENT values and changes, the
// key's write time in its row only) opens, keeps its values and their order, and
// takes new writes, write times and notifications.
TEST_F(RegistryTest, StoreOfTheFirstSchemaOpensAndKeepsItsValues) {
  // ASCII to big-endian UTF-16, the form used for folded names and paths: "OLD" becomes 00 4F 00
  // 4C 00 44.
  const auto be = [](const char* ascii) {
    std::string out;
    for (const char* p = ascii; *p; ++p) out += std::string{'\0', *p};
    return out;
  };
  // The little-endian counterpart, used for the names as they were spelled.
  const auto le = [](const char* ascii) {
    std::string out;
    for (const char* p = ascii; *p; ++p) out += std::string{*p, '\0'};
    return out;
  };
  // The file is built before the first registry call of this test, so the library meets the old
  // store when it opens it. The folder doesn't exist yet and has to be made here.
  const std::filesystem::path folder = m_root.Path() / "registry";
  std::filesystem::create_directories(folder);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "hklm.db").c_str(), &db), SQLITE_OK);
  // The last statement adds the root key, id 1 with no parent and empty names; the keys inserted
  // below hang from it.
  ASSERT_EQ(sqlite3_exec(db, R"sql(
    PRAGMA journal_mode=WAL;
    CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name BLOB NOT NULL, fold BLOB NOT NULL,
                      path BLOB NOT NULL, written INTEGER NOT NULL, UNIQUE(parent, fold));
    CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name BLOB NOT NULL,
                      fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));
    CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, path BLOB NOT NULL, filter INTEGER NOT NULL);
    INSERT INTO keys VALUES(1, NULL, x'', x'', x'', 0);)sql",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Runs one statement with its arguments bound in order: integers as numbers, strings as blobs,
  // since the strings hold zero bytes.
  const auto exec = [&](const char* sql, std::vector<std::variant<std::int64_t, std::string>> args) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    for (int i = 0; i < static_cast<int>(args.size()); ++i) {
      if (const auto* n = std::get_if<std::int64_t>(&args[static_cast<std::size_t>(i)])) sqlite3_bind_int64(st, i + 1, *n);
      else {
        const auto& b = std::get<std::string>(args[static_cast<std::size_t>(i)]);
        // Parameters count from 1 while the vector counts from 0. SQLITE_TRANSIENT makes SQLite
        // copy the bytes, so the blob doesn't depend on the string staying alive.
        sqlite3_bind_blob(st, i + 1, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      }
    }
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sql;
    sqlite3_finalize(st);
  };
  // The separator is a backslash in the same big-endian form. It begins with a zero byte, so its
  // length has to be given.
  const std::string path = be("SOFTWARE") + std::string("\0\\", 2) + be("OLD");
  exec("INSERT INTO keys VALUES(2, 1, ?, ?, ?, 100)", {le("Software"), be("SOFTWARE"), be("SOFTWARE")});
  exec("INSERT INTO keys VALUES(3, 2, ?, ?, ?, 200)", {le("Old"), be("OLD"), path});
  const DWORD zeta = 1, alpha = 2;
  // "Zeta" gets the lower id and "Alpha" the higher, so an order by id can't be mistaken for an
  // order by name. The gap between 5 and 9 shows that ids need not be consecutive.
  exec("INSERT INTO vals VALUES(5, 3, ?, ?, 4, ?)", {le("Zeta"), be("ZETA"), std::string(reinterpret_cast<const char*>(&zeta), 4)});
  exec("INSERT INTO vals VALUES(9, 3, ?, ?, 4, ?)", {le("Alpha"), be("ALPHA"), std::string(reinterpret_cast<const char*>(&alpha), 4)});
  // The old change log starts at 40 and not at 1, so new changes have to work beside numbers
  // already used.
  for (std::int64_t seq : {40, 41, 42}) exec("INSERT INTO changes VALUES(?, ?, 2)", {seq, path});
  // SQLite refuses to close while a statement is unfinished, so this also proves that exec
  // released them all, and it frees the file before the registry opens it.
  ASSERT_EQ(sqlite3_close(db), SQLITE_OK);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Old", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  m_keys.push_back(key);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Registered before the writes, since the event reports changes made from here on. The last
  // argument makes the call return at once and leaves the waiting to the event.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  FILETIME before{};
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &before),
            ERROR_SUCCESS);
  // The write time from the key's own row, 200, must be readable before any new write replaces it.
  EXPECT_EQ(before.dwLowDateTime, 200u);
  const DWORD beta = 3, zeta2 = 4;
  ASSERT_EQ(RegSetValueExA(key, "Beta", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&beta), 4), ERROR_SUCCESS);
  // Matches "Zeta" without regard to case, so it changes that value in place, while "Beta" is new
  // and goes to the end.
  ASSERT_EQ(RegSetValueExA(key, "zeta", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zeta2), 4), ERROR_SUCCESS);
  // The 30 seconds are an upper limit for slow machines; the wait ends as soon as the event is
  // set.
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  CloseHandle(event);

  // Zeta keeps its first place with the new data 4, Alpha is untouched, and Beta follows the old
  // ids.
  const auto expected = std::to_array<std::pair<const char*, DWORD>>({{"Zeta", 4}, {"Alpha", 2}, {"Beta", 3}});
  // Goes one index past the expected values on purpose, to check that the list ends there.
  for (DWORD i = 0; i <= expected.size(); ++i) {
    char name[32] = {};
    DWORD nameSize = sizeof name, type = 0, value = 0, size = 4;
    const LSTATUS e = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (i == expected.size()) {
      EXPECT_EQ(e, ERROR_NO_MORE_ITEMS);
      break;
    }
    ASSERT_EQ(e, ERROR_SUCCESS) << "value " << i;
    EXPECT_STREQ(name, expected[i].first) << "value " << i;
    EXPECT_EQ(value, expected[i].second) << "value " << i;
  }
  FILETIME after{};
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &after),
            ERROR_SUCCESS);
  // The old time of 200 fits in the low half and leaves the high half zero. A present-day time, in
  // 100-nanosecond steps since 1601, fills the high half as well.
  EXPECT_GT(after.dwHighDateTime, 0u) << "the key's write time follows its values";
  // Its parent lists it with the same time.
  HKEY parent = Create("Software");
  char sub[16] = {};
  DWORD subSize = sizeof sub;
  FILETIME listed{};
  ASSERT_EQ(RegEnumKeyExA(parent, 0, sub, &subSize, nullptr, nullptr, nullptr, &listed), ERROR_SUCCESS);
  EXPECT_STREQ(sub, "Old");
  EXPECT_EQ(listed.dwHighDateTime, after.dwHighDateTime);
  EXPECT_EQ(listed.dwLowDateTime, after.dwLowDateTime);
}

}  // namespace
