// Bitmaps and files of custom types from the test program's own resources,
// and bitmaps from BMP files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/resource/resource.h"
#include "platform/ui/gdi/wingdi.h"

namespace {

std::string DataPath(const char* name) { return std::string(UI_TEST_DATA) + "/" + name; }
// Widens byte by byte, which is right only for ASCII paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A file that can't be opened gives an empty vector.
std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The pixels of a 32-bit DIB section, top-down, colour bytes only.
std::vector<std::uint32_t> Pixels(HBITMAP bitmap, int& width, int& height) {
  // The check is EXPECT because ASSERT can't be used in a function that returns a value. The copy
  // below relies on a DIB section with 32-bit, top-down pixels, which is what MakeBitmap creates.
  BITMAP bm{};
  EXPECT_EQ(GetObjectW(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
  width = bm.bmWidth;
  height = bm.bmHeight;
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
  std::memcpy(out.data(), bm.bmBits, out.size() * 4);
  for (auto& p : out) p &= 0x00FFFFFF;
  return out;
}

// Three by two, top row first: red, green, blue, then white, black, grey. The fourth byte is zero
// because Pixels clears it.
const std::vector<std::uint32_t> kFlag = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x000000, 0x808080};

TEST(Images, BitmapsLoadFromResourcesAndFiles) {
  struct Case {
    const char* what;
    HANDLE image;
  };
  const std::wstring file = Wide(DataPath("flag.bmp"));
  // All three loads run while the table is built, before the first check, and must give the same
  // picture.
  const Case cases[] = {
      {"by id", LoadBitmapW(nullptr, MAKEINTRESOURCEW(400))},
      {"by name", LoadImageW(nullptr, L"flag", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)},
      {"from a file", LoadImageW(nullptr, file.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.image, nullptr) << c.what;
    int w = 0, h = 0;
    EXPECT_EQ(Pixels(static_cast<HBITMAP>(c.image), w, h), kFlag) << c.what;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    DeleteObject(c.image);
  }
  // Scaled to 6 x 4: each pixel doubled both ways.
  HANDLE big = LoadImageW(nullptr, MAKEINTRESOURCEW(400), IMAGE_BITMAP, 6, 4, 0);
  ASSERT_NE(big, nullptr);
  int w = 0, h = 0;
  const auto px = Pixels(static_cast<HBITMAP>(big), w, h);
  EXPECT_EQ(w, 6);
  EXPECT_EQ(px[1], 0xFF0000u);
  // Row 2, column 5 comes from source row 2 * 2 / 4 = 1 and column 5 * 3 / 6 = 2, the grey last
  // pixel.
  EXPECT_EQ(px[2 * 6 + 5], 0x808080u);
  DeleteObject(big);
}

TEST(Images, LoadFailuresSayWhy) {
  struct Case {
    const char* what;
    LPCWSTR name;
    UINT type, flags;
    DWORD error;
  };
  // These strings must outlive the table, which holds only pointers into them.
  const std::wstring xml = Wide(DataPath("skin.xml"));
  const std::wstring missing = Wide(DataPath("no-such.bmp"));
  // Each case stops at a different step: the cursor is refused by its type before any lookup,
  // while the XML file opens and then fails to decode.
  const Case cases[] = {
      {"no such bitmap", MAKEINTRESOURCEW(401), IMAGE_BITMAP, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"an icon the module lacks (400 is a bitmap)", MAKEINTRESOURCEW(400), IMAGE_ICON, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
      {"a cursor", MAKEINTRESOURCEW(400), IMAGE_CURSOR, 0, ERROR_NOT_SUPPORTED},
      {"a file that is no bitmap", xml.c_str(), IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_INVALID_DATA},
      {"a missing file", missing.c_str(), IMAGE_BITMAP, LR_LOADFROMFILE, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Clears the code left by the previous case, so that a load which sets none can't pass by
    // accident.
    SetLastError(0);
    EXPECT_EQ(LoadImageW(nullptr, c.name, c.type, 0, 0, c.flags), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(Images, FilesOfCustomTypesComeBackByteForByte) {
  struct Case {
    LPCWSTR name, type;
    const char* file;
  };
  // The pairs show that names and types match whatever their case, and that the string "#7" finds
  // the same resource as the integer id 7.
  const Case cases[] = {
      {L"SKIN", L"XML", "skin.xml"},
      {L"skin", L"xml", "skin.xml"},
      {MAKEINTRESOURCEW(7), L"JSON", "panel.json"},
      {L"#7", L"JSON", "panel.json"},
  };
  for (const Case& c : cases) {
    HRSRC r = FindResourceW(nullptr, c.name, c.type);
    ASSERT_NE(r, nullptr) << c.file;
    const auto* data = static_cast<const char*>(LockResource(LoadResource(nullptr, r)));
    const std::vector<char> expected = FileBytes(DataPath(c.file));
    // This has to stop the test on a mismatch, since the next line reads expected.size() bytes
    // from the resource.
    ASSERT_EQ(SizeofResource(nullptr, r), expected.size()) << c.file;
    EXPECT_EQ(std::vector<char>(data, data + expected.size()), expected) << c.file;
  }
  // The name exists under XML only, so a lookup must match the type as well and not fall back to
  // another.
  EXPECT_EQ(FindResourceW(nullptr, L"SKIN", L"INI"), nullptr);
  EXPECT_EQ(FindResourceW(nullptr, L"SKIN", RT_RCDATA), nullptr);
}

}  // namespace
