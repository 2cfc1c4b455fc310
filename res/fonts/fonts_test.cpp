// The widget framework's fonts as a program installs them: "FONTS" resources of
// a loaded module, added from memory, then drawn by name. Every glyph of the
// icon table is there (and not the missing-glyph box), the header font agrees
// with the icon font, the waiter's eight frames differ, and "Segoe UI" comes out
// as the Open Sans of the module, bold from its bold face.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/canvas.h"
#include "platform/ui/testing/golden.h"

namespace {

// Runs during static initialisation, so the variable is set before a test can draw text. It
// replaces a value already in the environment, which keeps the machine's own font setup out of the
// results.
const bool kPinnedFonts = [] {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  return true;
}();

// One line of the icon table; inHeaders marks a glyph that the header font must draw as well.
struct CIcon {
  wchar_t code;
  std::string glyph;
  bool inHeaders;
};

// Reads tab-separated fields: the code point in hexadecimal, the glyph's name and the fonts that
// have it. A code field of "41" gives U+0041. A file that cannot be opened gives an empty table,
// which the size check in the icon test catches.
std::vector<CIcon> Table() {
  std::vector<CIcon> icons;
  std::ifstream in(FONTS_TABLE);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code, glyph, fonts;
    std::getline(fields, code, '\t');
    std::getline(fields, glyph, '\t');
    std::getline(fields, fonts, '\t');
    icons.push_back({static_cast<wchar_t>(std::stoul(code, nullptr, 16)), glyph, fonts.find("headers") != std::string::npos});
  }
  return icons;
}

// The pixels of one text in one face, black on white.
std::vector<std::uint32_t> Draw(const wchar_t* face, const std::wstring& text, int height = 24, LONG weight = FW_NORMAL,
                                int width = 40) {
  ui_test::CCanvas canvas(width, height + 8, RGB(255, 255, 255));
  LOGFONTW lf{};
  // A negative height asks for the size of the characters, a positive one for that of the whole
  // cell.
  lf.lfHeight = -height;
  lf.lfWeight = weight;
  // Copies one character less than the field holds; the zeroed structure supplies the terminator.
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(canvas.dc, font);
  SetBkMode(canvas.dc, TRANSPARENT);
  SetTextColor(canvas.dc, RGB(0, 0, 0));
  TextOutW(canvas.dc, 2, 2, text.c_str(), static_cast<int>(text.size()));
  // A font must not be deleted while it is selected, so the old one goes back first.
  SelectObject(canvas.dc, old);
  DeleteObject(font);
  // A copy, since the canvas ends with this function.
  return std::vector<std::uint32_t>(canvas.bits, canvas.bits + canvas.w * canvas.h);
}

// Counts the dark pixels. The top byte is masked off, and a grey counts up to 0x7F7F7F, so the
// faint edges of smoothed glyphs are left out.
int Ink(const std::vector<std::uint32_t>& pixels) {
  int n = 0;
  for (std::uint32_t p : pixels) n += (p & 0xFFFFFF) < 0x808080;
  return n;
}

// Loads the fonts once for the whole suite, since they are added to the process and not to a
// single test.
class LibuiFontsTest : public ::testing::Test {
 protected:
  // What each icon's code point drew before the fonts came: the missing-glyph box.
  static inline std::vector<std::vector<std::uint32_t>> s_before;
  static void SetUpTestSuite() {
    // Has to come before the fonts are added, or the "before" pictures would already show the
    // icons.
    for (const CIcon& icon : Table()) s_before.push_back(Draw(L"icons", std::wstring(1, icon.code)));
    HMODULE module = LoadLibraryW(L"libui-fonts-probe.dll");
    ASSERT_NE(module, nullptr) << "the fonts' resource module was not built";
    for (const char* name : {"icons", "headers", "progress", "segoeui", "segoeuib"}) {
      HRSRC found = FindResourceA(module, name, "FONTS");
      ASSERT_NE(found, nullptr) << name;
      HGLOBAL loaded = LoadResource(module, found);
      const DWORD size = SizeofResource(module, found);
      void* data = LockResource(loaded);
      ASSERT_TRUE(data && size) << name;
      DWORD count = 0;
      ASSERT_NE(AddFontMemResourceEx(data, size, nullptr, &count), nullptr) << name;
      // Each resource is expected to hold a single face.
      EXPECT_EQ(count, 1u) << name;
    }
  }
};

// Three pictures could pass for an icon: a blank, the missing-glyph box and another icon's glyph.
// The ink count, the comparison with s_before and the set of distinct pictures rule them out in
// turn.
TEST_F(LibuiFontsTest, EveryIconOfTheTableIsDrawnAndTheHeaderFontAgrees) {
  const std::vector<CIcon> icons = Table();
  ASSERT_GE(icons.size(), 20u);
  // s_before is read by the same index as the table, so both must have the same length.
  ASSERT_EQ(s_before.size(), icons.size());
  std::set<std::vector<std::uint32_t>> seen;
  for (std::size_t k = 0; k < icons.size(); ++k) {
    const CIcon& icon = icons[k];
    SCOPED_TRACE(icon.glyph);
    const auto drawn = Draw(L"icons", std::wstring(1, icon.code));
    EXPECT_GT(Ink(drawn), 20);
    EXPECT_NE(drawn, s_before[k]);
    if (icon.inHeaders) {
      EXPECT_EQ(Draw(L"headers", std::wstring(1, icon.code)), drawn);
    }
    seen.insert(drawn);
  }
  EXPECT_EQ(seen.size(), icons.size());  // no two icons alike
}

// The frames are the glyphs of the digits 0 to 7. A set keeps equal pictures once, so its size is
// 8 only if no two agree.
TEST_F(LibuiFontsTest, TheWaitersEightFramesDiffer) {
  std::set<std::vector<std::uint32_t>> frames;
  for (wchar_t digit = L'0'; digit <= L'7'; ++digit) {
    const auto drawn = Draw(L"progress", std::wstring(1, digit));
    EXPECT_GT(Ink(drawn), 50) << static_cast<char>(digit);
    frames.insert(drawn);
  }
  EXPECT_EQ(frames.size(), 8u);
}

TEST_F(LibuiFontsTest, SegoeUiIsTheModulesOpenSans) {
  // Latin, Cyrillic and digits together, so a face lacking one of them shows up in the comparison.
  const std::wstring sample = L"Kelvo Вход 0123";
  const auto regular = Draw(L"Segoe UI", sample, 16, FW_NORMAL, 160);
  EXPECT_EQ(regular, Draw(L"Open Sans", sample, 16, FW_NORMAL, 160));
  // Without this line the equality above would also hold if both names fell back to DejaVu Sans.
  EXPECT_NE(regular, Draw(L"DejaVu Sans", sample, 16, FW_NORMAL, 160));
  const auto bold = Draw(L"Segoe UI", sample, 16, FW_BOLD, 160);
  // Heavier strokes leave more dark pixels, so equal ink would mean the weight had no effect.
  EXPECT_GT(Ink(bold), Ink(regular));
}

// One sheet of every glyph for review: the icon table in order, the waiter's
// frames, and the text faces.
TEST_F(LibuiFontsTest, Sheet) {
  const std::vector<CIcon> icons = Table();
  ui_test::CCanvas canvas(330, 150, RGB(255, 255, 255));
  SetBkMode(canvas.dc, TRANSPARENT);
  SetTextColor(canvas.dc, RGB(0, 0, 0));
  auto font = [](const wchar_t* face, int height, LONG weight = FW_NORMAL) {
    LOGFONTW lf{};
    lf.lfHeight = -height;
    lf.lfWeight = weight;
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
  };
  HFONT iconFont = font(L"icons", 24), frames = font(L"progress", 24), regular = font(L"Segoe UI", 14),
        bold = font(L"Segoe UI", 14, FW_BOLD);
  HGDIOBJ old = SelectObject(canvas.dc, iconFont);
  // Ten icons to a row, 32 pixels apart, rows 30 apart: icon 23 lands at x 101, y 65. Three rows
  // fit, because a 31st icon would start at y 95, on top of the waiter's frames.
  for (std::size_t k = 0; k < icons.size(); ++k) {
    const wchar_t c = icons[k].code;
    TextOutW(canvas.dc, 5 + static_cast<int>(k % 10) * 32, 5 + static_cast<int>(k / 10) * 30, &c, 1);
  }
  SelectObject(canvas.dc, frames);
  TextOutW(canvas.dc, 5, 95, L"01234567", 8);
  SelectObject(canvas.dc, regular);
  TextOutW(canvas.dc, 5, 125, L"Segoe UI: Open Sans", 19);
  SelectObject(canvas.dc, bold);
  TextOutW(canvas.dc, 170, 125, L"Bold: Вход", 10);
  // Takes the last font out of the canvas, so that all four can be deleted.
  SelectObject(canvas.dc, old);
  for (HFONT f : {iconFont, frames, regular, bold}) DeleteObject(f);
  platform::ui::testing::CImage image;
  image.width = canvas.w;
  image.height = canvas.h;
  // Pixels are appended row by row from the top, with the width and height set above giving the
  // image its shape.
  for (int y = 0; y < canvas.h; ++y)
    for (int x = 0; x < canvas.w; ++x) image.pixels.push_back(canvas.At(x, y));
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(image, "libui-fonts.png"));
}

}  // namespace
