// The .vmx reader, built with the address checks: what it stores, where it
// stops and how it says so, and malformed UTF-8, cut-off sequences included,
// never read past the buffer (the buffers here are exactly their text's size).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commonlib/error.h"
#include "vmx-reader.h"

namespace ini_parser {
namespace {

std::vector<unsigned char> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

VmxAttributes Parse(const std::string& text) {
  VmxAttributes map;
  ParseIniBuf("test.vmx", map, Bytes(text));
  return map;
}

// The error text of a parse that stops, or "" when it went through.
std::string ErrorOf(const std::string& text, VmxAttributes* map = nullptr, const std::string& file = "test.vmx") {
  VmxAttributes local;
  try {
    ParseIniBuf(file, map ? *map : local, Bytes(text));
  } catch (const CObError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u);
    return e.What();
  }
  return "";
}

TEST(VmxReader, AttributesValuesAndComments) {
  struct SCase {
    const char* what;
    std::string text;
    VmxAttributes expected;
  };
  const SCase cases[] = {
      {"empty", "", {}},
      {"blank lines and comments only", "\n  \t\r\n# comment\n#\n", {}},
      {"names lower-cased, quotes dropped, no blanks needed",
       "displayName = \"Build Server\"\nMemSize=4096\n", {{u"displayname", u"Build Server"}, {u"memsize", u"4096"}}},
      {"blanks and # inside a name, = inside a value", "a b#c = x=y\n", {{u"a b#c", u"x=y"}}},
      {"unquoted keeps a trailing comment and blanks", "a = b # c  \n", {{u"a", u"b # c  "}}},
      {"quoted drops the comment", "a = \"b\" # c\n", {{u"a", u"b"}}},
      {"empty quotes", "a = \"\"\n", {{u"a", u""}}},
      {"value from the next line", "a =\n\n# c\n  v w\n", {{u"a", u"v w"}}},
      {"= on the next line", "a\n= v\n", {{u"a", u"v"}}},
      {"booleans any case", "a = TRUE\nb = False\nc = \"True\"\n", {{u"a", u"true"}, {u"b", u"false"}, {u"c", u"true"}}},
      {"quoted true with more text stays", "a = \"true story\"\n", {{u"a", u"true story"}}},
      {"two quoted on one line", "a = \"1\" b = \"2\"\n", {{u"a", u"1"}, {u"b", u"2"}}},
      {"quoted over a line break", "a = \"x\r\ny\"\n", {{u"a", u"x\r\ny"}}},
      {"unclosed quote is unquoted", "a = \"x\nb = y\n", {{u"a", u"\"x"}, {u"b", u"y"}}},
      {"first value wins, any case", "Key = 1\nKEY = 2\nkey = 3\n", {{u"key", u"1"}}},
      {"no final line break", "a = 1", {{u"a", u"1"}}},
      {"outside the basic plane as a pair", "k = \xF0\x9F\x98\x80\n", {{u"k", u"\U0001F600"}}},
      {"no-break space and ideographic space skip", "\xC2\xA0" "a\xE3\x80\x80=\xC2\xA0v\n", {{u"a", u"v"}}},
  };
  for (const auto& c : cases) {
    VmxAttributes map;
    EXPECT_NO_THROW(ParseIniBuf("f", map, Bytes(c.text))) << c.what;
    EXPECT_EQ(map, c.expected) << c.what;
  }
  // The caller's entry stays; the map is not cleared.
  VmxAttributes seeded{{u"memsize", u"caller"}, {u"other", u"kept"}};
  ParseIniBuf("f", seeded, Bytes("MEMSIZE = 1\n"));
  EXPECT_EQ(seeded, (VmxAttributes{{u"memsize", u"caller"}, {u"other", u"kept"}}));
  // Keys in code-unit order: a pair sorts after U+E000..U+FFFF.
  const auto map = Parse("\xEE\x80\x80 = 1\n\xF0\x9F\x98\x80 = 2\n");
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first, u"\U0001F600");
}

TEST(VmxReader, ErrorsNameFileLineColumnAndLine) {
  struct SCase {
    const char* what;
    std::string text;
    std::string error;
  };
  const SCase cases[] = {
      {"a word without =", "a = 1\nb = 2\n   foo\n",
       "Error occured while parsing file \"test.vmx\" line 3 column 4: \"   foo\""},
      {"CR LF counts like LF", "a = 1\r\nb = 2\r\n   foo\r\n",
       "Error occured while parsing file \"test.vmx\" line 3 column 4: \"   foo\""},
      {"a lone CR breaks a line", "a = 1\rfoo", "Error occured while parsing file \"test.vmx\" line 2 column 1: \"foo\""},
      {"tab at column 1", "\tfoo", "Error occured while parsing file \"test.vmx\" line 1 column 5: \"\tfoo\""},
      {"letter then tab", "a = 1\nx\tfoo\n", "Error occured while parsing file \"test.vmx\" line 2 column 1: \"x\tfoo\""},
      {"two tabs", "\t\tfoo", "Error occured while parsing file \"test.vmx\" line 1 column 9: \"\t\tfoo\""},
      {"multi-byte characters are one column", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 = 1\n  [x]\n",
       "Error occured while parsing file \"test.vmx\" line 2 column 3: \"  [x]\""},
      {"a section header", "[section]\na = 1\n", "Error occured while parsing file \"test.vmx\" line 1 column 1: \"[section]\""},
      {"a line starting with =", "= v\n", "Error occured while parsing file \"test.vmx\" line 1 column 1: \"= v\""},
      {"true followed by letters", "a = truex\n", "Error occured while parsing file \"test.vmx\" line 1 column 9: \"a = truex\""},
      {"name and = at the end", "a = 1\nb =", "Error occured while parsing file \"test.vmx\" line 2 column 1: \"b =\""},
      {"e acute shows as its low byte", "\xC3\xA9 x\n", "Error occured while parsing file \"test.vmx\" line 1 column 1: \"\xE9 x\""},
      {"a BOM is no white space", "\xEF\xBB\xBF", "Error occured while parsing file \"test.vmx\" line 1 column 1: \"\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.text), c.error) << c.what;
  EXPECT_EQ(ErrorOf("x", nullptr, ""), "Error occured while parsing file \"\" line 1 column 1: \"x\"");
  // What was read before the stop stays.
  VmxAttributes map;
  ErrorOf("a = 1\nb = 2\nfoo\n", &map);
  EXPECT_EQ(map, (VmxAttributes{{u"a", u"1"}, {u"b", u"2"}}));
  // A BOM becomes part of the first name.
  EXPECT_EQ(Parse("\xEF\xBB\xBF" "a = 1\n"), (VmxAttributes{{u"\uFEFFa", u"1"}}));
}

TEST(VmxReader, MalformedUtf8IsRefusedWithoutReadingPastTheBuffer) {
  const std::string text = "Invalid UTF-8 sequence encountered while trying to encode UTF-32 character";
  const std::string cases[] = {
      "a = \xC0\x80\n",           // overlong
      "a = \xED\xA0\x80\n",       // encoded surrogate
      "a = \xF4\x90\x80\x80\n",   // above U+10FFFF
      "a = \x80\n",               // continuation where a character starts
      "a = \xE2\x82",             // cut by the end of the buffer
      "a = \xF0",                 // cut right after the lead byte
      "\xE2\x82",                 // cut in the first name
      "a = \xC3(\n",              // not a continuation inside a sequence
      "a = \xF8\x88\x80\x80\x80", // five-byte form
  };
  for (const auto& c : cases) {
    // The buffer holds exactly the bytes: a read past it is caught by the checks.
    const std::vector<unsigned char> bytes(c.begin(), c.end());
    VmxAttributes map;
    try {
      ParseIniBuf("f", map, bytes);
      ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  // Invalid bytes the parse never reaches leave the parse error; a failed
  // attempt's look-ahead for "=" across the line break does reach them.
  EXPECT_EQ(ErrorOf("a = 1\n[x]\nb\n\x80"), "Error occured while parsing file \"test.vmx\" line 2 column 1: \"[x]\"");
  EXPECT_THROW(ErrorOf("a = 1\n[x]\n\x80"), std::out_of_range);
}

}  // namespace
}  // namespace ini_parser
