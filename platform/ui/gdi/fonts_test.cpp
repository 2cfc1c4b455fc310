// Fonts added from memory become known to fontconfig; bytes that are no font
// are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "platform/ui/gdi/wingdi.h"

namespace {

const bool kPinnedFonts = [] {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

// How many faces of a family fontconfig lists.
int Faces(const char* family) {
  FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  const int n = set ? set->nfont : 0;
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return n;
}

TEST(FontMemoryTest, AddedFacesAreListedAndJunkIsRefused) {
  // The test font setting leaves the monospaced family out; added from memory it is there.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  ASSERT_EQ(Faces("DejaVu Sans Mono"), 0);
  DWORD count = 0;
  HANDLE font = AddFontMemResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &count);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Faces("DejaVu Sans Mono"), 1);
  EXPECT_TRUE(RemoveFontMemResourceEx(font));
  EXPECT_FALSE(RemoveFontMemResourceEx(font));

  std::vector<char> junk(4096, 'x');
  SetLastError(0);
  EXPECT_EQ(AddFontMemResourceEx(junk.data(), static_cast<DWORD>(junk.size()), nullptr, &count), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(AddFontMemResourceEx(nullptr, 10, nullptr, &count), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
