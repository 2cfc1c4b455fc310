// Icons, menus and accelerator tables out of the test program's own resources
// (compiled from its script) and an .ico file: the image picked for a size,
// its pixels as the file holds them, the menu's items and the table's keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/menus.h"

namespace {

struct CPixels {
  int w = 0, h = 0;
  std::vector<std::uint32_t> color, mask;
};

// The icon's size, colour words (0xAARRGGBB) and mask as GetIconInfo gives them.
CPixels Read(HICON icon) {
  CPixels p;
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return p;
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  p.w = bm.bmWidth;
  p.h = bm.bmHeight;
  p.color.resize(static_cast<std::size_t>(p.w) * p.h);
  p.mask.resize(p.color.size());
  GetBitmapBits(info.hbmColor, static_cast<LONG>(p.color.size() * 4), p.color.data());
  GetBitmapBits(info.hbmMask, static_cast<LONG>(p.mask.size() * 4), p.mask.data());
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return p;
}

// What the three images of the icon file hold (see the generator's notes in
// the test script): 16 x 16 with R = 16x, G = 16y, B = 0x80 and alpha 0xFF left
// of column 8, 0x40 right of it; 32 x 32 blue with the left half masked out;
// 48 x 48 opaque green.
std::uint32_t Expected(int size, int x, int y) {
  switch (size) {
    case 16: return (x < 8 ? 0xFF000000u : 0x40000000u) | static_cast<std::uint32_t>(x * 16) << 16 |
                    static_cast<std::uint32_t>(y * 16) << 8 | 0x80;
    case 32: return x < 16 ? 0x000000FFu : 0xFF0000FFu;
    default: return 0xFF00FF00u;
  }
}

TEST(IconFileTest, TheNearestImageIsPickedAndDecoded) {
  HMODULE self = GetModuleHandleW(nullptr);
  const std::wstring file = std::wstring(UI_TEST_DATA, UI_TEST_DATA + std::strlen(UI_TEST_DATA)) + L"/tray.ico";
  struct Case {
    const char* name;
    HANDLE icon;
    int size;     // of the image decoded
    int scaledTo;
  } cases[] = {
      {"16 by id", LoadImageW(self, MAKEINTRESOURCEW(500), IMAGE_ICON, 16, 16, 0), 16, 16},
      {"32 by name", LoadImageW(self, L"app", IMAGE_ICON, 32, 32, 0), 32, 32},
      {"48 is PNG", LoadImageW(self, MAKEINTRESOURCEW(500), IMAGE_ICON, 48, 48, 0), 48, 48},
      {"0: the first image's size", LoadImageW(self, MAKEINTRESOURCEW(500), IMAGE_ICON, 0, 0, 0), 16, 16},
      {"default size", LoadImageW(self, MAKEINTRESOURCEW(500), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE), 32, 32},
      {"a tie goes to the deeper image", LoadImageW(self, MAKEINTRESOURCEW(500), IMAGE_ICON, 24, 24, 0), 16, 24},
      {"from the file", LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 32, 32, LR_LOADFROMFILE), 32, 32},
      {"LoadIconW", LoadIconW(self, MAKEINTRESOURCEW(500)), 32, 32},
  };
  for (const auto& k : cases) {
    ASSERT_NE(k.icon, nullptr) << k.name;
    const CPixels p = Read(static_cast<HICON>(k.icon));
    ASSERT_EQ(p.w, k.scaledTo) << k.name;
    ASSERT_EQ(p.h, k.scaledTo) << k.name;
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        const std::uint32_t want = Expected(k.size, x * k.size / k.scaledTo, y * k.size / k.scaledTo);
        const std::uint32_t got = p.color[static_cast<std::size_t>(y) * p.w + x];
        if ((want >> 24) == 0) {
          ASSERT_EQ(got >> 24, 0u) << k.name << " at " << x << "," << y;
          ASSERT_EQ(p.mask[static_cast<std::size_t>(y) * p.w + x] & 0xFFFFFF, 0xFFFFFFu) << k.name;
        } else {
          ASSERT_EQ(got, want) << k.name << " at " << x << "," << y;
        }
      }
  }
  // LoadIconW shares one handle per icon.
  EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(500)), LoadIconW(self, MAKEINTRESOURCEW(500)));
  SetLastError(0);
  EXPECT_EQ(LoadImageW(self, MAKEINTRESOURCEW(501), IMAGE_ICON, 16, 16, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(LoadImageW(nullptr, L"/no/such.ico", IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  const std::wstring notIcon = std::wstring(UI_TEST_DATA, UI_TEST_DATA + std::strlen(UI_TEST_DATA)) + L"/flag.bmp";
  EXPECT_EQ(LoadImageW(nullptr, notIcon.c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST(ResourceTemplateTest, MenusAndAcceleratorsComeFromTheModule) {
  HMODULE self = GetModuleHandleW(nullptr);
  HMENU menu = LoadMenuW(self, MAKEINTRESOURCEW(138));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  HMENU tray = GetSubMenu(menu, 0);
  ASSERT_NE(tray, nullptr);
  wchar_t text[32];
  struct Item {
    UINT id;
    const wchar_t* text;
    UINT state;  // MF_ flags GetMenuState reports
  } items[] = {{5001, L"&\x041e\x0442\x043a\x0440\x044b\x0442\x044c", MF_CHECKED},
               {0, L"", MF_SEPARATOR},
               {static_cast<UINT>(-1), L"More", MF_POPUP},
               {5004, L"E&xit", 0}};
  ASSERT_EQ(GetMenuItemCount(tray), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(GetMenuItemID(tray, k), items[k].id) << k;
    GetMenuStringW(tray, static_cast<UINT>(k), text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, items[k].text) << k;
    EXPECT_EQ(GetMenuState(tray, static_cast<UINT>(k), MF_BYPOSITION) & (MF_CHECKED | MF_SEPARATOR | MF_POPUP | MF_GRAYED),
              items[k].state)
        << k;
  }
  HMENU more = GetSubMenu(tray, 2);
  ASSERT_EQ(GetMenuItemCount(more), 1);
  EXPECT_EQ(GetMenuItemID(more, 0), 5005u);
  EXPECT_TRUE(GetMenuState(more, 0, MF_BYPOSITION) & MF_GRAYED);
  DestroyMenu(menu);

  HACCEL table = LoadAcceleratorsW(self, MAKEINTRESOURCEW(2516));
  ASSERT_NE(table, nullptr);
  ACCEL entries[4] = {};
  ASSERT_EQ(CopyAcceleratorTableW(table, entries, 4), 3);
  struct Want {
    BYTE flags;
    WORD key, cmd;
  } want[] = {{FVIRTKEY | FCONTROL, VK_F5, 1001}, {FVIRTKEY | FSHIFT, 'A', 1002}, {0, 'b', 1003}};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(entries[k].fVirt, want[k].flags) << k;
    EXPECT_EQ(entries[k].key, want[k].key) << k;
    EXPECT_EQ(entries[k].cmd, want[k].cmd) << k;
  }
  // The resource's table belongs to the module: every load answers the same
  // one, so a frame that loads it at each creation makes no new table.
  EXPECT_EQ(LoadAcceleratorsW(self, MAKEINTRESOURCEW(2516)), table);
  DestroyAcceleratorTable(table);
  // Destroyed anyway, it is loaded anew.
  HACCEL again = LoadAcceleratorsW(self, MAKEINTRESOURCEW(2516));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(CopyAcceleratorTableW(again, nullptr, 0), 3);
  SetLastError(0);
  EXPECT_EQ(LoadAcceleratorsW(self, MAKEINTRESOURCEW(2517)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
}

}  // namespace
