/*
 * Checks the exact text that Format gives for sound formats, for formats that boost rejects, and
 * for too few or too many arguments. The rows also cover how bool, null and wide arguments are
 * rendered.
 */
#include "commonlib/format.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using ob_str::Format;

TEST(SafeFormat, RendersAndMarks) {
  // Neither array is valid UTF-16. The lone low surrogate is dropped by itself, giving "ab", but a
  // high surrogate takes the unit after it along, so "a" is lost too and "b" remains.
  const wchar_t loneLow[] = {L'a', static_cast<wchar_t>(0xDC00), L'b', 0};
  const wchar_t highThenA[] = {static_cast<wchar_t>(0xD800), L'a', L'b', 0};
  const char* nullText = nullptr;
  const wchar_t* nullWide = nullptr;
  // The call is stored rather than its result, so Format runs inside the loop.
  struct Case {
    std::function<std::string()> render;
    std::string expected;
  };
  // The expected count is the highest argument number used: "only %2%" counts as 2, so the unused
  // first argument brings no marker. A missing argument of "%s and %s" shows as "%2%", its number,
  // and a "%" inside an argument is printed as it is.
  const auto cases = std::to_array<Case>({
      {[] { return Format("plain 100%% sure"); }, "plain 100% sure"},
      {[] { return Format("%1% and %2%", "one"); },
       "[TOO_FEW_ARGS_FORMAT: expected 2, passed 1]: one and %2%"},
      {[] { return Format("%1%", "a", "b", "c"); },
       "[TOO_MANY_ARGS_FORMAT: expected 1, passed 3]: a; Additional parameters: b c"},
      {[] { return Format("only %2%", "first", "second"); }, "only second"},
      {[] { return Format("%1% %2%", true, false); }, "Yes No"},
      {[&] { return Format("%1%|%2%", nullText, nullWide); }, "nullptr|nullptr"},
      {[&] { return Format("%1%", loneLow); }, "ab"},
      {[&] { return Format("%1%", highThenA); }, "b"},
      {[] { return Format("%1%", std::wstring(L"\u041f")); }, "\xd0\x9f"},
      {[] { return Format("[CODE: 0x%1$x] %2%. %3%.", static_cast<std::int32_t>(0x8007065D), "msg", " [w]"); },
       "[CODE: 0x8007065d] msg.  [w]."},
      {[] { return Format("** [REGISTRY] %s 0x%x", "key", 255); }, "** [REGISTRY] key 0xff"},
      {[] { return Format("ends with %"); }, "[BAD_STRING_FORMAT]: ends with %"},
      {[] { return Format("ends with %", 1, "x"); },
       "[TOO_MANY_ARGS_FORMAT: expected 0, passed 2]: [BAD_STRING_FORMAT]: ends with %; Additional parameters: 1 x"},
      {[] { return Format("%s", "a", "b"); },
       "[TOO_MANY_ARGS_FORMAT: expected 0, passed 2]: [BAD_STRING_FORMAT]: %s; Additional parameters: a b"},
      {[] { return Format("%s and %s", "a"); }, "[TOO_FEW_ARGS_FORMAT: expected 2, passed 1]: a and %2%"},
      {[] { return Format("%1% %s", "a", "b"); },
       "[TOO_MANY_ARGS_FORMAT: expected 0, passed 2]: [BAD_STRING_FORMAT]: %1% %s; Additional parameters: a b"},
      {[] { return Format("text %1% with percent", "50%"); }, "text 50% with percent"},
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].render(), cases[i].expected) << "row " << i;
  }
}

TEST(SafeFormat, Markers) {
  EXPECT_EQ(ob_str::FormatMarker(0), "[BAD_STRING_FORMAT]: ");
  EXPECT_EQ(ob_str::FormatMarker(5), " %");
  // There are seven markers, so 7 is the first index past the end.
  EXPECT_EQ(ob_str::FormatMarker(7), "");
  EXPECT_EQ(ob_str::FormatMarker(-1), "");
}
