// The user list reader on files: header, separators, spaces, and the files it
// refuses whole.
#include "admcli/users.h"
#include "admcli/console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admcli/testing/admcli-world.h"
#include "commonlib/error.h"

namespace {

using namespace admcli;

// The stream is a temporary, closed at the end of its statement, so the bytes are on disk before
// the path is returned.
std::string WriteFile(const std::string& name, const std::string& bytes) {
  const auto path = admcli_test::CWorld::Get().Folder() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  return path.string();
}

// UTF-16LE bytes of a text (code points below U+10000).
std::string Utf16(const std::u16string& text) {
  // Adds no byte-order mark: a case that wants one puts U+FEFF in its text, which comes out as FF
  // FE.
  std::string bytes;
  for (const char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Each case gives either the expected names or the refusal's text, an empty error meaning that the
// read must succeed. Every case gets its own file.
TEST(AdmcliUserList, Files) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::wstring> names;
    std::string error;  // the end of the refusal's text
  };
  // One unit over the limit. The 511-character case also ends in a carriage return, which passes
  // because the reader strips it before measuring.
  const std::u16string longName(512, u'x');
  // The second case shows that duplicates stay ("bob" twice), that lines starting with a separator
  // or holding only spaces give no name, and that "carol" is read without a final line break.
  const Case cases[] = {
      {"header only", Utf16(u"\xFEFFname,comment\r\n"), {}, ""},
      {"fields, spaces, separators",
       Utf16(u"\xFEFFheader\r\nal ice,second word\r\n\tskipped\r\n,skipped\r\n   \r\nbob\t\tx\r\n"
             u"\x0436\x0435\x043D\x044F\r\nbob\r\ncarol"),
       {L"alice", L"bob", L"\u0436\u0435\u043D\u044F", L"bob", L"carol"},
       ""},
      {"a line of 511 characters is whole", Utf16(u"h\n" + std::u16string(511, u'y') + u"\r\n"),
       {std::wstring(511, L'y')}, ""},
      {"a longer line is refused", Utf16(u"h\nalice\n" + longName + u"\nbob\n"), {},
       "Line 3 of \"PATH\" is longer than 511 characters"},
      {"an 8-bit file", "header\r\nalice\r\nbob\r\n", {},
       "Line 1 of \"PATH\" ends with a line break that is not UTF-16LE: the user list must be UTF-16LE"},
      {"an odd length", Utf16(u"h\nalice\n") + "b", {},
       "Line 3 of \"PATH\" ends with half a character: the user list must be UTF-16LE"},
      {"a lone surrogate", Utf16(u"h\nal\xD800ice\n"), {}, "Line 2 of \"PATH\" is no UTF-16 text"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = WriteFile("users-" + std::to_string(index++) + ".txt", c.bytes);
    try {
      EXPECT_EQ(ReadUserList(Wide(path)), c.names) << c.what;
      // Reached only when nothing was thrown, so a case that expects a refusal fails here.
      EXPECT_TRUE(c.error.empty()) << c.what;
    } catch (const CObError& e) {
      std::string expected = c.error;
      // The folder is known only at run time, so the table writes PATH where the message quotes
      // the real path.
      expected.replace(expected.find("PATH"), 4, path);
      EXPECT_EQ(e.What(), expected) << c.what;
    }
  }
  try {
    ReadUserList(L"/nonexistent/users.txt");
    ADD_FAILURE() << "a missing file was read";
  } catch (const CObError& e) {
    EXPECT_EQ(e.What(), "Cannot open \"/nonexistent/users.txt\"");
    // E_FAIL has its top bit set; the cast lets it be compared with the unsigned literal.
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u);
  }
}

}  // namespace
