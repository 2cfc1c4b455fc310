// Window titles in compound text, byte for byte as readers of WM_NAME decode them.
#include "platform/ui/x11/compound-text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(CompoundText, EncodesLatinCyrillicAndOtherTextInItsSegments) {
  const auto cases = std::to_array<std::pair<std::wstring, std::string>>({
      {L"", ""},
      {L"Kelvo console", "Kelvo console"},
      // Latin-1 is the initial right half: its bytes as they are.
      {L"Caf\u00E9 \u00A9", "Caf\xE9 \xA9"},
      // Cyrillic: ISO 8859-5 designated once, ASCII between keeps it.
      {L"\u041A\u043E\u043D\u0441\u043E\u043B\u044C: Kelvo", "\x1b-L\xBA\xDE\xDD\xE1\xDE\xDB\xEC: Kelvo"},
      {L"\u0401\u0451 \u2116 \u045F", "\x1b-L\xA1\xF1 \xF0 \xFF"},
      // Back to Latin-1 after Cyrillic, and a no-break space staying in the set in use.
      {L"\u0416\u00A0\u00E9", "\x1b-L\xB6\xA0\x1b-A\xE9"},
      // Anything else in a UTF-8 segment; the right half is said again after it.
      {L"\u20AC1 \u0416\u4E2D\u00E9", "\x1b%G\xE2\x82\xAC\x1b%@1 \x1b-L\xB6\x1b%G\xE4\xB8\xAD\x1b%@\x1b-A\xE9"},
      // Control characters but tab and newline are left out; a lone surrogate is U+FFFD.
      {std::wstring(L"a\x01\tb\n\x7F\x85") + static_cast<wchar_t>(0xD800), "a\tb\n\x1b%G\xEF\xBF\xBD\x1b%@"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(platform::ui::x11::CompoundText(cases[i].first), cases[i].second) << "row " << i;
}

}  // namespace
