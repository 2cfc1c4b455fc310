/*
 * Pins down the protocol's basic wire words and its password block, byte by byte, and the errors
 * raised for input that cannot be valid. Tables of hand-written bytes are run against the writer
 * and the reader separately, so a mistake made alike in both still shows. Other tests read into
 * variables that already hold data, because Decode starts from a new value and would hide what an
 * empty field leaves behind. The password tests undo the cipher themselves to see the clear block,
 * and one changes the key setting in the process environment and has to clear it again.
 */
#include "rarod/wire.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "rarod/field-cipher.h"
#include "rarod/test-bytes.h"

namespace rarod {
namespace {

// Takes ints so that rows can mix numbers and character literals without casts; only the low 8
// bits of each are kept.
Bytes Hex(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Every wire word against the bytes the daemon sends, in both directions.
TEST(WireWords, LayoutMatchesHandWrittenBytes) {
  struct Case {
    const char* what;
    Bytes bytes;
    // Called inside the loop rather than while the table is built, so an exception from a writer
    // arises in the loop, after the table is complete.
    std::function<Bytes()> write;
    std::function<bool(Bytes)> readBack;
  };
  // The argument's type picks the type to decode, so each row must spell it out:
  // std::uint32_t{0x80000001} checks the unsigned reader, where a plain int would check another
  // one.
  auto same = [](auto value) {
    return [value](Bytes b) { return Decode<decltype(value)>(std::move(b)) == value; };
  };
  // Numbers are big-endian, and 64-bit ones send the high half first: (1ull << 32) + 2 becomes the
  // words 1 and 2. Text counts encoded bytes, not characters, so the single character U+00E9 has a
  // count of 2 and U+1F600 a count of 4.
  const auto cases = std::to_array<Case>({
      {"int32", Hex({0xFF, 0xFF, 0xFF, 0xFE}), [] { return Encode(std::int32_t{-2}); }, same(std::int32_t{-2})},
      {"uint32", Hex({0x80, 0, 0, 1}), [] { return Encode(std::uint32_t{0x80000001}); }, same(std::uint32_t{0x80000001})},
      {"int64 high half first", Hex({0, 0, 0, 1, 0, 0, 0, 2}), [] { return Encode(std::uint64_t{(1ull << 32) + 2}); },
       same(std::uint64_t{(1ull << 32) + 2})},
      {"negative int64", Hex({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD}), [] { return Encode(std::int64_t{-3}); },
       same(std::int64_t{-3})},
      {"bool", Hex({0, 0, 0, 1}), [] { return Encode(true); }, same(true)},
      {"wstr counts UTF-8 bytes", Hex({0, 0, 0, 2, 0xC3, 0xA9}), [] { return Encode(std::wstring(L"\u00e9")); },
       same(std::wstring(L"\u00e9"))},
      {"wstr outside the basic plane", Hex({0, 0, 0, 4, 0xF0, 0x9F, 0x98, 0x80}),
       [] { return Encode(std::wstring(L"\U0001F600")); }, same(std::wstring(L"\U0001F600"))},
      {"empty wstr", Hex({0, 0, 0, 0}), [] { return Encode(std::wstring()); }, same(std::wstring())},
      {"str raw bytes", Hex({0, 0, 0, 2, 'n', 'o'}), [] { return Encode(std::string("no")); }, same(std::string("no"))},
      {"bytes", Hex({0, 0, 0, 3, 0, 0xFF, 7}), [] { return Encode(Bytes{0, 0xFF, 7}); }, same(Bytes{0, 0xFF, 7})},
      {"empty vector", Hex({0, 0, 0, 0}), [] { return Encode(std::vector<std::uint32_t>{}); },
       same(std::vector<std::uint32_t>{})},
      {"vector of uint32", Hex({0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 6}),
       [] { return Encode(std::vector<std::uint32_t>{5, 6}); }, same(std::vector<std::uint32_t>{5, 6})},
      {"vector of wstr", Hex({0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0}),
       [] { return Encode(std::vector<std::wstring>{L"a", L""}); }, same(std::vector<std::wstring>{L"a", L""})},
      {"map of uint64 to vector", Hex({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 4}),
       [] { return Encode(std::map<std::uint64_t, std::vector<std::int32_t>>{{(1ull << 32) + 9, {4}}}); },
       same(std::map<std::uint64_t, std::vector<std::int32_t>>{{(1ull << 32) + 9, {4}}})},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].write(), cases[i].bytes) << "row " << i << " " << cases[i].what;
    // The reader gets the hand-written bytes, not what the writer just produced, so the two checks
    // are independent.
    EXPECT_TRUE(cases[i].readBack(cases[i].bytes)) << "row " << i << " " << cases[i].what;
  }
}

TEST(WireWords, ReadingQuirks) {
  // Any non-zero int32 is true.
  EXPECT_TRUE(Decode<bool>(Hex({0, 0, 0, 2})));
  // Bytes that are not UTF-8 are taken as ANSI text (code page 1251 by default).
  EXPECT_EQ(Decode<std::wstring>(Hex({0, 0, 0, 1, 0xE9})), L"\u0439");
  // An empty wstr or pwd leaves the destination as it was; an empty str empties it.
  Bytes bytes = test::Cat({Hex({0, 0, 0, 0}), Encode(Password()), Hex({0, 0, 0, 0})});
  // The stream takes bytes off the front of this buffer as they are read, which the emptiness
  // check below relies on.
  CBytesStream stream(bytes);
  std::wstring text = L"old";
  Password password(L"secret");
  std::string narrow = "old";
  // One reader takes the three fields in turn, so the calls must follow the order in which the
  // bytes were joined.
  CWireReader reader(stream);
  reader.Get(text);
  reader.Get(password);
  reader.Get(narrow);
  EXPECT_EQ(text, L"old");
  EXPECT_EQ(password, Password(L"secret"));
  EXPECT_EQ(narrow, "");
  // The kept password was still read in full: 4 + 259 + 4 bytes are gone. Skipping the block would
  // leave the next field to start in the wrong place.
  EXPECT_TRUE(bytes.empty());
  // Another protocol's walk empties the text on a count of 0.
  Bytes plain = Hex({0, 0, 0, 0});
  CBytesStream plainStream(plain);
  std::wstring other = L"old";
  // This reader lacks CPasswordWord, whose kEmptyWideKeeps is what makes the protocol's own reader
  // keep the old text.
  ob_wire::CWireReader(plainStream).Get(other);
  EXPECT_EQ(other, L"");
  // A vector read into a longer one keeps the received count.
  Bytes vec = Hex({0, 0, 0, 1, 0, 0, 0, 7});
  CBytesStream vecStream(vec);
  std::vector<std::int32_t> items{1, 2, 3};
  CWireReader(vecStream).Get(items);
  EXPECT_EQ(items, (std::vector<std::int32_t>{7}));
}

// Covers two separate paths: ordinary wide text, and the password's own conversion in
// CPasswordWord::Put. One case uses a high surrogate, the other a low one.
TEST(WireWords, LoneSurrogateCannotBeWritten) {
  EXPECT_THROW(Encode(std::wstring(1, static_cast<wchar_t>(0xD800))), ob_str::CInvalidUtf16);
  EXPECT_THROW(Encode(Password(1, static_cast<wchar_t>(0xDC00))), ob_str::CInvalidUtf16);
}

// Counts that cannot be genuine are refused before storage is taken for them.
TEST(WireWords, AbsurdAndTruncatedInputGiveClearErrors) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(Bytes)> read;
    int code;
  };
  // The code tells two failures apart. A count beyond a fixed limit is ERROR_INVALID_DATA; an
  // allowed count that the input cannot fill is ERROR_HANDLE_EOF, as with 0x00100000 announced
  // bytes and only 'a' present. The password rows hold nothing after the count, so getting
  // ERROR_INVALID_DATA also shows that the block size is checked before the block is read.
  const auto cases = std::to_array<Case>({
      {"string longer than the limit", Hex({0xFF, 0xFF, 0xFF, 0xFF}), [](Bytes b) { Decode<std::wstring>(b); },
       ERROR_INVALID_DATA},
      {"string longer than the input", Hex({0, 0x10, 0, 0, 'a'}), [](Bytes b) { Decode<std::string>(b); },
       ERROR_HANDLE_EOF},
      {"count above the limit", Hex({0x7F, 0xFF, 0xFF, 0xFF}),
       [](Bytes b) { Decode<std::vector<std::wstring>>(b); }, ERROR_INVALID_DATA},
      {"count larger than the input", Hex({0, 0x10, 0, 0, 0, 0, 0, 0}),
       [](Bytes b) { Decode<std::vector<std::int32_t>>(b); }, ERROR_HANDLE_EOF},
      {"map count larger than the input", Hex({0, 0, 1, 0}),
       [](Bytes b) { Decode<std::map<std::int32_t, std::int32_t>>(b); }, ERROR_HANDLE_EOF},
      {"short int64", Hex({0, 0, 0, 1, 0, 0}), [](Bytes b) { Decode<std::int64_t>(b); }, ERROR_HANDLE_EOF},
      {"password block of 0 bytes", Hex({0, 0, 0, 0}), [](Bytes b) { Decode<Password>(b); }, ERROR_INVALID_DATA},
      {"password block of 256 bytes", Hex({0, 0, 1, 0}), [](Bytes b) { Decode<Password>(b); }, ERROR_INVALID_DATA},
      {"trailing bytes", Hex({0, 0, 0, 1, 9}), [](Bytes b) { Decode<std::int32_t>(b); }, ERROR_INVALID_DATA},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Caught by hand because the code has to be checked too. Another exception type, such as a
    // failed allocation, is not caught here and fails the test.
    try {
      cases[i].read(cases[i].bytes);
      ADD_FAILURE() << "row " << i << " " << cases[i].what << ": no error";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), cases[i].code) << "row " << i << " " << cases[i].what << ": " << e.What();
    }
  }
}

TEST(PasswordField, BlockLayoutAndCipher) {
  // 255 enciphered bytes whose clear form is the length, the UTF-8 and zeros.
  const Bytes bytes = Encode(Password(L"p\u00e9"));
  ASSERT_EQ(bytes.size(), 4u + 255u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Hex({0, 0, 0, 0xFF}));
  Bytes block(bytes.begin() + 4, bytes.end());
  // Applying the cipher a second time restores the clear bytes; CPasswordWord uses the same call
  // for writing and reading.
  ApplyFieldCipher(block.data(), block.size());
  // The length byte counts UTF-8 bytes: one for 'p' and two for U+00E9 make 3.
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 4), Hex({3, 'p', 0xC3, 0xA9}));
  // The 255 bytes less the length byte and 3 bytes of text leave 251 zeros.
  EXPECT_EQ(std::count(block.begin() + 4, block.end(), 0), 251);
  // Every field starts from the same counter, and the empty password still fills a block.
  EXPECT_EQ(Encode(Password(L"p\u00e9")), bytes);
  EXPECT_EQ(Encode(Password()).size(), 259u);
  EXPECT_EQ(Decode<Password>(bytes), Password(L"p\u00e9"));
}

TEST(PasswordField, RefusesWhatDoesNotFitOrDoesNotParse) {
  // 254 bytes of UTF-8 fit, 255 do not; nothing is written for a refused password.
  EXPECT_EQ(Decode<Password>(Encode(Password(254, L'x'))), Password(254, L'x'));
  Bytes out;
  CBytesStream stream(out);
  try {
    // 127 characters of two bytes plus one 'x' make 255 bytes, one more than fits beside the
    // length byte, although the text has only 128 characters.
    CWireWriter(stream).Put(Password(127, L'\u00e9') + L"x");
    ADD_FAILURE() << "a 255-byte password was written";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), ERROR_INVALID_PARAMETER);
  }
  // Not even the count is out, because Put fills and checks the whole block before its first
  // write.
  EXPECT_TRUE(out.empty());
  // A length byte that points past the block.
  Bytes block(255, 0);
  // A block shorter than 255 bytes may be read, but its length byte must be below the block's
  // size. Here 200 is claimed in a block cut to 100 bytes, and the reader must refuse it rather
  // than read past the end.
  block[0] = 200;
  ApplyFieldCipher(block.data(), block.size());
  Bytes wire = Hex({0, 0, 0, 100});
  wire.insert(wire.end(), block.begin(), block.begin() + 100);
  try {
    Decode<Password>(wire);
    ADD_FAILURE() << "a malformed block was accepted";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), ERROR_INVALID_DATA);
  }
}

TEST(PasswordField, KeyComesFromTheSetting) {
  // Expects the variable to be unset at the start, since the last check compares this result with
  // one made after clearing it.
  const Bytes withDefault = Encode(Password(L"secret"));
  ::setenv(kFieldKeyVariable, std::string(96, '1').c_str(), 1);
  // Differs only if the setting is looked up again after the first use; a key kept from the line
  // above would give the same bytes.
  const Bytes withSetting = Encode(Password(L"secret"));
  EXPECT_NE(withSetting, withDefault);
  EXPECT_EQ(Decode<Password>(withSetting), Password(L"secret"));
  ::setenv(kFieldKeyVariable, "12zz", 1);
  try {
    // A malformed setting must raise an error, not fall back quietly to the default key.
    Encode(Password(L"secret"));
    ADD_FAILURE() << "a malformed key setting was used";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), ERROR_INVALID_DATA);
  }
  ::unsetenv(kFieldKeyVariable);
  EXPECT_EQ(Encode(Password(L"secret")), withDefault);
}

}  // namespace
}  // namespace rarod

namespace rarod {
namespace {

// A short password lives inside the object, out of the allocator's reach; the
// object's own storage is wiped too.
TEST(PasswordField, ShortTextIsWipedWithTheObject) {
  // The test owns the storage, so the bytes can still be examined after the password object in it
  // is gone.
  alignas(Password) unsigned char storage[sizeof(Password)];
  auto* password = new (storage) Password(L"ab");
  // Placement new has no matching delete, so the destructor, which does the wiping, is called
  // directly.
  password->~Password();
  // Has no terminating null, so only the two letters themselves are searched for.
  const wchar_t pattern[] = {L'a', L'b'};
  const unsigned char* begin = storage;
  const unsigned char* end = storage + sizeof storage;
  // Searches the whole object byte by byte, so the check does not depend on where the string class
  // keeps short text. A result equal to end means no copy was found.
  EXPECT_EQ(std::search(begin, end, reinterpret_cast<const unsigned char*>(pattern),
                        reinterpret_cast<const unsigned char*>(pattern) + sizeof pattern),
            end);
}

}  // namespace
}  // namespace rarod
