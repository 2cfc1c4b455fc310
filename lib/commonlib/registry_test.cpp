/*
 * Checks the registry key class against raw Windows calls: data is planted or read back through a
 * plain handle and compared with what the class stores or returns. The larger tests are tables of
 * lambdas run in a loop, where a row's outcome, value or exception, is mostly turned into one
 * comparable text. The fixture captures the log, so the line of a failed open can be matched
 * exactly. Readers start from marker contents, which keeps an untouched destination apart from an
 * empty result.
 */
#include "commonlib/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "platform/base/utf16.h"
#include "commonlib/testing/log-capture.h"
#include "platform/base/testing/machine-root.h"
#include "platform/kernel/kernel.h"

namespace {

using Bytes = std::vector<BYTE>;

class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = ob_test::CCaptureLog::Install();
  }

  // A key that exists but refuses KEY_READ also counts as absent. After a failed open key is still
  // null, and RegCloseKey merely returns an error for it.
  static bool Exists(const wchar_t* path) {
    HKEY key = nullptr;
    const LSTATUS e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    RegCloseKey(key);
    return e == ERROR_SUCCESS;
  }

  // The error a call throws as its code and trace location, or "" when it returns.
  static std::string Thrown(const std::function<void()>& call) {
    try {
      call();
    } catch (const CObError& e) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(e.Code()));
      // Code and location are joined so that a table row compares both at once, as in 0x80070002
      // followed by the bracketed location. Exceptions of other types are not caught and fail the
      // test.
      return std::string(code) + e.Where();
    }
    return "";
  }

  ob_test::CMachineRoot m_root{{.prefix = "regkey"}};
  std::shared_ptr<ob_test::CCaptureLog> m_log;  // the lines logged while a test runs
};

TEST_F(RegistryKeyTest, OpeningAndCreating) {
  HKEY readOnly = nullptr;
  {
    CRegistryKey made("SOFTWARE\\Locked", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  }
  // The creating object is closed by now. This handle has only KEY_READ, so making a subkey under
  // it is refused although the key itself would allow it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Locked", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  struct Case {
    const char* what;
    std::function<void()> construct;
    std::string thrown;
    const wchar_t* existsAfter;
    std::string logged;  // the WARNING line's text, "" for none
  };
  // The placeholder takes 147 for the narrow constructors and 164 for the wide ones; local and
  // remote forms share them.
  const std::string ctor = " [commonlib/registry:%d (CRegistryKey::CRegistryKey)]";
  const auto at = [&](int line) { return ob_str::Format(ctor, line); };
  // The thrown code is the logged one as an HRESULT: 0x2 becomes 0x80070002. The bad path gives
  // 0xA1 in both forms, though only the narrow one tries to create after it. The remote row asks
  // for creation too, but the failed connection, 0x35, returns before any key is opened. The wide
  // missing name ends in U+0416, which must be logged as the UTF-8 bytes D0 96.
  const auto cases = std::to_array<Case>({
      {"narrow create", [] { CRegistryKey("SOFTWARE\\A\\B", HKEY_LOCAL_MACHINE, KEY_WRITE, true); }, "",
       L"SOFTWARE\\A\\B", ""},
      {"narrow open of a missing key", [] { CRegistryKey("SOFTWARE\\Missing", HKEY_LOCAL_MACHINE, KEY_READ, false); },
       "0x80070002" + at(147), nullptr, "** [REGISTRY] SOFTWARE\\Missing 0x2"},
      {"wide create", [] { CRegistryKey(L"SOFTWARE\\W\\X", HKEY_LOCAL_MACHINE, KEY_WRITE, true); }, "",
       L"SOFTWARE\\W\\X", ""},
      {"wide open of a missing key",
       [] { CRegistryKey(L"SOFTWARE\\Missing\x0416", HKEY_LOCAL_MACHINE, KEY_READ, false); }, "0x80070002" + at(164),
       nullptr, "** [REGISTRY] SOFTWARE\\Missing\xD0\x96 0x2"},
      {"wide create of a bad path", [] { CRegistryKey(L"\\Bad", HKEY_LOCAL_MACHINE, KEY_WRITE, true); },
       "0x800700A1" + at(164), nullptr, "** [REGISTRY] \\Bad 0xa1"},
      {"narrow create of a bad path", [] { CRegistryKey("\\Bad", HKEY_LOCAL_MACHINE, KEY_WRITE, true); },
       "0x800700A1" + at(147), nullptr, "** [REGISTRY] \\Bad 0xa1"},
      {"create under a read-only key", [&] { CRegistryKey("Sub", readOnly, KEY_WRITE, true); }, "0x80070005" + at(147),
       nullptr, "** [REGISTRY] Sub 0x5"},
      {"open under an invalid handle", [] { CRegistryKey(L"Sub", nullptr, KEY_READ, false); }, "0x80070006" + at(164),
       nullptr, "** [REGISTRY] Sub 0x6"},
      {"remote computer", [] { CRegistryKey("elsewhere", "SOFTWARE", HKEY_LOCAL_MACHINE, KEY_READ, true); },
       "0x80070035" + at(147), nullptr, "** [REGISTRY] SOFTWARE 0x35"},
      {"remote form on this computer",
       [] { CRegistryKey(L"", L"SOFTWARE\\Remote", HKEY_LOCAL_MACHINE, KEY_WRITE, true); }, "",
       L"SOFTWARE\\Remote", ""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A row is compared with exactly its own lines, so those of the row before must go first.
    m_log->Clear();
    EXPECT_EQ(Thrown(cases[i].construct), cases[i].thrown) << "row " << i << ": " << cases[i].what;
    if (cases[i].existsAfter) {
      EXPECT_TRUE(Exists(cases[i].existsAfter)) << "row " << i << ": " << cases[i].what;
    }
    // The 2 is the level the capture gives for a WARNING. Comparing whole lists also catches an
    // extra line, and an empty list demands silence.
    const auto expected = cases[i].logged.empty() ? std::vector<std::pair<int, std::string>>{}
                                                  : std::vector<std::pair<int, std::string>>{{2, cases[i].logged}};
    EXPECT_EQ(m_log->LevelledLines(), expected) << "row " << i << ": " << cases[i].what;
  }
  // The open of this path had create off, so its failure must not have left a key behind.
  EXPECT_FALSE(Exists(L"SOFTWARE\\Missing"));
  // A lambda in the table uses this handle, so it can be closed only after the loop.
  RegCloseKey(readOnly);
}

TEST_F(RegistryKeyTest, TypedReads) {
  const CRegistryKey key("SOFTWARE\\Reads", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // A plain handle plants data that the class's text and list setters do not write, such as
  // strings without a terminator or with no bytes at all.
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Reads", 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
  // The ANSI call converts text types to UTF-16 for storage, so these bytes are narrow characters;
  // setW below stores its bytes as given.
  const auto setA = [raw](const char* name, DWORD type, Bytes data) {
    return RegSetValueExA(raw, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  };
  const auto setW = [raw](const char* name, DWORD type, Bytes data) {
    const std::wstring wide(name, name + std::strlen(name));
    return RegSetValueExW(raw, wide.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
  };
  // These are the little-endian bytes of 0x12345678, 305419896 in decimal. Its low half, 0x5678,
  // is the 22136 expected from the WORD reader.
  ASSERT_EQ(setA("dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}), ERROR_SUCCESS);
  ASSERT_EQ(setA("ab", REG_SZ, {'a', 'b', 0}), ERROR_SUCCESS);
  ASSERT_EQ(setA("expand", REG_EXPAND_SZ, {'%', 'P', 'A', 'T', 'H', '%', 0}), ERROR_SUCCESS);
  ASSERT_EQ(setA("unterminated", REG_SZ, {'a', 'b', 'c'}), ERROR_SUCCESS);
  ASSERT_EQ(setW("wideUnterminated", REG_SZ, {'x', 0, 'y', 0, 'z', 0}), ERROR_SUCCESS);
  ASSERT_EQ(setA("inner", REG_SZ, {'o', 'n', 'e', 0, 't', 'w', 'o', 0}), ERROR_SUCCESS);
  ASSERT_EQ(setA("empty", REG_SZ, {0}), ERROR_SUCCESS);
  ASSERT_EQ(setA("nothing", REG_SZ, {}), ERROR_SUCCESS);
  ASSERT_EQ(setA("list", REG_MULTI_SZ, {'a', 0, 'b', 'b', 0, 0}), ERROR_SUCCESS);
  // The last string lacks both its own null and the closing one and must still be returned.
  ASSERT_EQ(setA("listUnterminated", REG_MULTI_SZ, {'a', 0, 'b'}), ERROR_SUCCESS);
  ASSERT_EQ(setA("emptyList", REG_MULTI_SZ, {0}), ERROR_SUCCESS);
  // Eight bytes do not fit the DWORD reader, so it reports false and not a type error.
  ASSERT_EQ(setA("qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}), ERROR_SUCCESS);
  ASSERT_EQ(setA("binary", REG_BINARY, {}), ERROR_SUCCESS);
  RegCloseKey(raw);

  // Each reader starts from a marker, so "untouched" shows.
  const auto dwordA = [&](const char* n) {
    // An untouched marker prints as 4008636142, and the 0xEEEE of the WORD reader as 61166.
    DWORD v = 0xEEEEEEEE;
    const bool ok = key.GetValue(std::string(n), v);
    return std::to_string(ok) + ":" + std::to_string(v);
  };
  const auto dwordW = [&](const wchar_t* n) {
    DWORD v = 0xEEEEEEEE;
    const bool ok = key.GetValue(std::wstring(n), v);
    return std::to_string(ok) + ":" + std::to_string(v);
  };
  const auto word = [&](const char* n) {
    WORD v = 0xEEEE;
    const bool ok = key.GetValue(std::string(n), v);
    return std::to_string(ok) + ":" + std::to_string(v);
  };
  const auto textA = [&](const char* n) {
    std::string v = "marker";
    const bool ok = key.GetValue(std::string(n), v);
    return std::to_string(ok) + ":" + v;
  };
  const auto textW = [&](const wchar_t* n) {
    std::wstring v = L"marker";
    const bool ok = key.GetValue(std::wstring(n), v);
    return std::to_string(ok) + ":" + ob_str::ToNarrow(v, CP_UTF8);
  };
  // Entries are bracketed, so an empty list and a list holding one empty string print differently.
  const auto listA = [&](const char* n) {
    std::vector<std::string> v{"marker"};
    std::string out = std::to_string(key.GetValue(std::string(n), v)) + ":";
    for (const auto& s : v) out += "[" + s + "]";
    return out;
  };
  const auto listW = [&](const wchar_t* n) {
    std::vector<std::wstring> v{L"marker"};
    std::string out = std::to_string(key.GetValue(std::wstring(n), v)) + ":";
    for (const auto& s : v) out += "[" + ob_str::ToNarrow(s, CP_UTF8) + "]";
    return out;
  };
  const auto bytes = [&](const char* n) {
    Bytes v{0xEE};
    std::string out = std::to_string(key.GetValue(std::string(n), v)) + ":";
    for (BYTE b : v) out += std::to_string(b) + ",";
    return out;
  };
  struct Case {
    std::function<std::string()> read;
    std::string expected;  // "ok:value" or the error thrown
  };
  // A bare 1: is a successful read of an empty value, while 0: is followed by the marker. The name
  // DWORD in capitals finds dword, because registry names ignore case. The numbers in the thrown
  // texts tell the readers apart: 222 for DWORD, 235 for WORD, 253 for text and 272 for lists.
  const auto cases = std::to_array<Case>({
      {[&] { return dwordA("dword"); }, "1:305419896"},
      {[&] { return dwordW(L"DWORD"); }, "1:305419896"},
      {[&] { return dwordA("missing"); }, "0:4008636142"},
      // "ab" with its terminator is 3 bytes through the narrow call and fits...
      {[&] { return Thrown([&] { dwordA("ab"); }); }, "0x8007065D [commonlib/registry:222 (CRegistryKey::GetValue)]"},
      // ...and 6 bytes through the wide call, which does not.
      {[&] { return dwordW(L"ab"); }, "0:4008636142"},
      {[&] { return dwordA("qword"); }, "0:4008636142"},
      {[&] { return word("dword"); }, "1:22136"},
      {[&] { return word("missing"); }, "0:61166"},
      {[&] { return Thrown([&] { word("ab"); }); }, "0x8007065D [commonlib/registry:235 (CRegistryKey::GetValue)]"},
      {[&] { return textA("ab"); }, "1:ab"},
      {[&] { return textW(L"ab"); }, "1:ab"},
      {[&] { return textA("expand"); }, "1:%PATH%"},
      {[&] { return textW(L"expand"); }, "1:%PATH%"},
      {[&] { return textA("unterminated"); }, "1:abc"},
      {[&] { return textW(L"unterminated"); }, "1:abc"},
      {[&] { return textW(L"wideUnterminated"); }, "1:xyz"},
      {[&] { return textA("inner"); }, "1:one"},
      {[&] { return textA("empty"); }, "1:"},
      {[&] { return textW(L"nothing"); }, "1:"},
      {[&] { return textA("missing"); }, "0:marker"},
      {[&] { return textW(L"missing"); }, "0:marker"},
      {[&] { return Thrown([&] { textA("dword"); }); }, "0x8007065D [commonlib/registry:253 (CRegistryKey::GetValue)]"},
      {[&] { return Thrown([&] { textW(L"list"); }); }, "0x8007065D [commonlib/registry:253 (CRegistryKey::GetValue)]"},
      {[&] { return listA("list"); }, "1:[a][bb]"},
      {[&] { return listW(L"list"); }, "1:[a][bb]"},
      {[&] { return listW(L"listUnterminated"); }, "1:[a][b]"},
      {[&] { return listA("emptyList"); }, "1:"},
      {[&] { return listA("missing"); }, "0:[marker]"},
      {[&] { return Thrown([&] { listW(L"ab"); }); }, "0x8007065D [commonlib/registry:272 (CRegistryKey::GetValue)]"},
      {[&] { return bytes("ab"); }, "1:97,98,0,"},
      {[&] { return bytes("binary"); }, "1:"},
      {[&] { return bytes("missing"); }, "0:238,"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].read(), cases[i].expected) << "row " << i;
}

// Stored data is fetched with the wide query, which returns text as it is kept, so narrow and wide
// writes are held against the same UTF-16 bytes: ab gives 6 bytes either way.
TEST_F(RegistryKeyTest, WritesStoreTypesAndSizes) {
  const CRegistryKey key(L"SOFTWARE\\Writes", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  struct Case {
    std::function<bool()> write;
    const wchar_t* name;
    DWORD type;
    Bytes stored;  // as the wide query returns it
  };
  // The list {a, bc} is 6 characters with its nulls, hence 12 bytes; an empty list is a single
  // null, hence 2.
  const auto cases = std::to_array<Case>({
      {[&] { return key.SetValue(std::string("d"), DWORD{0x01020304}); }, L"d", REG_DWORD, {4, 3, 2, 1}},
      {[&] { return key.SetValue(std::string("a"), std::string("ab")); }, L"a", REG_SZ, {'a', 0, 'b', 0, 0, 0}},
      {[&] { return key.SetValue(std::wstring(L"w"), std::wstring(L"ab")); }, L"w", REG_SZ, {'a', 0, 'b', 0, 0, 0}},
      {[&] { return key.SetValue(std::string("l"), std::vector<std::string>{"a", "bc"}); }, L"l", REG_MULTI_SZ,
       {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}},
      {[&] { return key.SetValue(std::wstring(L"lw"), std::vector<std::wstring>{L"a"}); }, L"lw", REG_MULTI_SZ,
       {'a', 0, 0, 0, 0, 0}},
      {[&] { return key.SetValue(std::string("e"), std::vector<std::string>{}); }, L"e", REG_MULTI_SZ, {0, 0}},
      {[&] { return key.SetValue(std::wstring(L"ew"), std::vector<std::wstring>{}); }, L"ew", REG_MULTI_SZ, {0, 0}},
      {[&] { return key.SetValue(std::string("b"), Bytes{9, 0, 8}); }, L"b", REG_BINARY, {9, 0, 8}},
  });
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Writes", 0, KEY_READ, &raw), ERROR_SUCCESS);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(cases[i].write()) << "row " << i;
    Bytes data(64);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    ASSERT_EQ(RegQueryValueExW(raw, cases[i].name, nullptr, &type, data.data(), &size), ERROR_SUCCESS)
        << "row " << i;
    data.resize(size);
    EXPECT_EQ(type, cases[i].type) << "row " << i;
    EXPECT_EQ(data, cases[i].stored) << "row " << i;
  }
  // Seen through the ANSI call, the same empty list is 1 byte, its single null.
  DWORD narrowSize = 0;
  ASSERT_EQ(RegQueryValueExA(raw, "e", nullptr, nullptr, nullptr, &narrowSize), ERROR_SUCCESS);
  EXPECT_EQ(narrowSize, 1u);
  // The marker must vanish: an empty list is a successful read that clears the vector, unlike a
  // missing value.
  std::vector<std::string> list{"marker"};
  EXPECT_TRUE(key.GetValue(std::string("e"), list));
  EXPECT_TRUE(list.empty());
  RegCloseKey(raw);

  // Opening with KEY_READ succeeds; the refused write then shows as false, not as an exception.
  const CRegistryKey readOnly(L"SOFTWARE\\Writes", HKEY_LOCAL_MACHINE, KEY_READ, false);
  EXPECT_FALSE(readOnly.SetValue(std::string("d"), DWORD{1}));
}

TEST_F(RegistryKeyTest, Listing) {
  const CRegistryKey key("SOFTWARE\\List", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // Gets no value but the unnamed default one, whose name has length 0, so that List's early
  // return is reached although a value exists.
  const CRegistryKey onlyDefault("SOFTWARE\\List\\OnlyDefault", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  CRegistryKey("SOFTWARE\\List\\Zed", HKEY_LOCAL_MACHINE, KEY_WRITE, true);
  ASSERT_TRUE(key.SetValue(std::string("First"), DWORD{1}));
  ASSERT_TRUE(key.SetValue(std::wstring(L"Second"), std::wstring(L"x")));
  ASSERT_TRUE(onlyDefault.SetValue(std::string(""), DWORD{1}));

  // Holds more entries than there are subkeys, so the listing has to shrink the vector to two and
  // not just overwrite it.
  std::vector<std::string> keys{"a", "b", "c", "d"};
  key.EnumKeys(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"OnlyDefault", "Zed"}));
  std::vector<std::wstring> values;
  key.EnumValues(values);
  EXPECT_EQ(values, (std::vector<std::wstring>{L"First", L"Second"}));
  std::vector<std::pair<std::string, DWORD>> typed;
  key.EnumValues(typed);
  EXPECT_EQ(typed, (std::vector<std::pair<std::string, DWORD>>{{"First", REG_DWORD}, {"Second", REG_SZ}}));

  // Nothing to list: the vectors stay as they were.
  std::vector<std::wstring> untouched{L"keep"};
  onlyDefault.EnumValues(untouched);
  EXPECT_EQ(untouched, std::vector<std::wstring>{L"keep"});
  // Here the early return comes from having no subkeys at all, not from a name of length 0.
  onlyDefault.EnumKeys(untouched);
  EXPECT_EQ(untouched, std::vector<std::wstring>{L"keep"});
}

TEST_F(RegistryKeyTest, DeletingValuesAndSubtrees) {
  const CRegistryKey root("SOFTWARE\\Tree", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  // Creating a path also makes the missing keys in between. A gets two branches of different
  // depth, so deleting it has to recurse and also move on to a sibling.
  for (const char* path : {"SOFTWARE\\Tree\\A\\B\\C", "SOFTWARE\\Tree\\A\\D", "SOFTWARE\\Tree\\W\\X\\Y"}) {
    CRegistryKey(path, HKEY_LOCAL_MACHINE, KEY_WRITE, true).SetValue(std::string("v"), DWORD{1});
  }
  ASSERT_TRUE(root.SetValue(std::string("v"), DWORD{1}));
  EXPECT_EQ(root.DeleteValue(std::string("v")), ERROR_SUCCESS);
  EXPECT_EQ(root.DeleteValue(std::wstring(L"v")), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

  EXPECT_EQ(root.DeleteKey(std::string("A")), ERROR_SUCCESS);
  // The lower-case name must reach the key W, as key names ignore case.
  EXPECT_EQ(root.DeleteKey(std::wstring(L"w")), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(L"SOFTWARE\\Tree\\A"));
  EXPECT_FALSE(Exists(L"SOFTWARE\\Tree\\W"));
  EXPECT_TRUE(Exists(L"SOFTWARE\\Tree"));
  m_log->Clear();
  // A is gone now, so the open inside DeleteKey fails. The location therefore names the
  // constructor, with 164 for the wide form and 147 for the narrow one.
  EXPECT_EQ(Thrown([&] { root.DeleteKey(std::wstring(L"A")); }),
            "0x80070002 [commonlib/registry:164 (CRegistryKey::CRegistryKey)]");
  EXPECT_EQ(Thrown([&] { root.DeleteKey(std::string("A")); }),
            "0x80070002 [commonlib/registry:147 (CRegistryKey::CRegistryKey)]");
  EXPECT_EQ(m_log->LevelledLines(),
            (std::vector<std::pair<int, std::string>>{{2, "** [REGISTRY] A 0x2"}, {2, "** [REGISTRY] A 0x2"}}));
}

TEST_F(RegistryKeyTest, CopiesShareTheKey) {
  // The optional lets the first object end before the copy is used; if that closed the shared
  // handle, the write below would fail.
  std::optional<CRegistryKey> original(std::in_place, "SOFTWARE\\Shared", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  const CRegistryKey copy = *original;
  original.reset();
  EXPECT_TRUE(copy.SetValue(std::string("v"), DWORD{3}));
  DWORD v = 0;
  EXPECT_TRUE(copy.GetValue(std::string("v"), v));
  EXPECT_EQ(v, 3u);
}

TEST_F(RegistryKeyTest, ArmedNotificationSetsTheEvent) {
  const CRegistryKey watched(L"SOFTWARE\\Watched", HKEY_LOCAL_MACHINE, KEY_NOTIFY, true);
  // Auto-reset and initially unset, so the wait below is not satisfied before something signals
  // the event.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // Has to be armed before the change, since earlier changes are not reported. Adding the key
  // Below matches the name filter, and writing v matches the last-write filter.
  watched.NotifyChangeKeyValue(true, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, true);
  CRegistryKey(L"SOFTWARE\\Watched\\Below", HKEY_LOCAL_MACHINE, KEY_SET_VALUE, true)
      .SetValue(std::wstring(L"v"), DWORD{1});
  // The wait ends as soon as the event is set; 30000 milliseconds is only the limit after which
  // the test fails.
  EXPECT_EQ(WaitForSingleObject(event, 30000), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(RegistryKeyTest, ArmingANotificationThatCannotBeArmed) {
  // KEY_QUERY_VALUE does not include the KEY_NOTIFY right, so arming is denied.
  const CRegistryKey key("SOFTWARE\\Watched", HKEY_LOCAL_MACHINE, KEY_QUERY_VALUE, true);
  try {
    key.NotifyChangeKeyValue(true, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, reinterpret_cast<HANDLE>(1),
                             true);
    FAIL() << "no exception";
  } catch (const CObError& e) {
    // The plain 5 of access denied is expected, not the 0x80070005 an HRESULT would give, and the
    // category compared next must be the system one for that number to be read correctly.
    EXPECT_EQ(e.Code(), static_cast<std::int32_t>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(&e.code().category(), &ob::SystemCategory());
    EXPECT_NE(e.Where().find("commonlib/registry:477 (CRegistryKey::NotifyChangeKeyValue)"), std::string::npos)
        << e.Where();
  }
}

}  // namespace
