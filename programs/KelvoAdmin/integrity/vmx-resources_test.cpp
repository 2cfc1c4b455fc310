// The viewer's part of the console's resource module: every string, template,
// bitmap and picture the viewer names resolves, in English and in Russian, and
// the pictures that ship beside the program are the same files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/winuser.h"
#include "vmx-records.h"

namespace {

// Reads a string straight out of the module for one given language. String tables are stored in
// blocks of 16, and block n holds the ids from (n - 1) * 16, so id 180 is in block 180 / 16 + 1 =
// 12 at place 180 % 16 = 4. A missing block gives an empty string, which the test reports as an
// unresolved id.
std::wstring StringOf(HMODULE module, UINT id, WORD language) {
  HRSRC block = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
  if (!block) return {};
  const auto* p = static_cast<const WCHAR*>(LockResource(LoadResource(module, block)));
  // Each entry is a length word followed by that many characters, with no terminator. The walk
  // steps over the entries before the wanted one; for id 180 that is four steps.
  for (UINT k = 0; k < id % 16; ++k) p += 1 + *p;
  return std::wstring(p + 1, p + 1 + *p);
}

std::vector<UINT> ViewerStrings() {
  std::vector<UINT> ids = {180,  226,  247,  250,  251, 261, 428, 429, 1278, 1279, 1280, 1281, 1282, 1459,
                           1460, 187,  493,  1343, 1351, 1352, 1353, 264, 266, 267, 391, 494, 1315, 1316,
                           1317, 326};
  for (UINT id = 1283; id <= 1314; ++id) ids.push_back(id);
  for (UINT id = 32801; id <= 32806; ++id) ids.push_back(id);
  return ids;
}

TEST(ViewerResources, EveryIdAndNameResolvesInBothLanguages) {
  HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  ASSERT_NE(module, nullptr);
  std::size_t translated = 0;
  for (const UINT id : ViewerStrings()) {
    const std::wstring en = StringOf(module, id, 0x0409), ru = StringOf(module, id, 0x0419);
    EXPECT_FALSE(en.empty()) << id;
    EXPECT_FALSE(ru.empty()) << id;
    translated += en != ru;
  }
  // The list has 68 ids, 30 written out, 32 from the first range and 6 from the second, so at
  // least 64 must differ between the languages.
  EXPECT_GE(translated, ViewerStrings().size() - 4) << "VMCI, VMsafe, VIX API stay as they are";
  // The summary formats take two texts each.
  for (const UINT id : {180u, 226u, 247u, 261u, 1278u, 1280u, 1281u, 1282u}) {
    for (const WORD lang : {WORD{0x0409}, WORD{0x0419}}) {
      const std::wstring f = StringOf(module, id, lang);
      std::size_t places = 0;
      // The search resumes two characters on, just past the "%s" it found, so a place is counted
      // once.
      for (std::size_t at = f.find(L"%s"); at != std::wstring::npos; at = f.find(L"%s", at + 2)) ++places;
      EXPECT_EQ(places, 2u) << id << " " << lang;
    }
  }
  for (const UINT id : {465u, 5016u}) {
    for (const WORD lang : {WORD{0x0409}, WORD{0x0419}}) {
      EXPECT_NE(FindResourceExW(module, RT_DIALOG, MAKEINTRESOURCEW(id), lang), nullptr) << id << " " << lang;
    }
  }
  struct SBitmap {
    UINT id;
    int width, height;
  };
  for (const auto& b : {SBitmap{471, 160, 48}, SBitmap{472, 8, 48}}) {
    HBITMAP bitmap = LoadBitmapW(module, MAKEINTRESOURCEW(b.id));
    ASSERT_NE(bitmap, nullptr) << b.id;
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    EXPECT_EQ(info.bmWidth, b.width) << b.id;
    EXPECT_EQ(info.bmHeight, b.height) << b.id;
    // A bitmap from LoadBitmapW belongs to the caller and has to be deleted.
    DeleteObject(bitmap);
  }
  // The 46 pictures, by their exact names, in the module and beside the program.
  const auto names = vmx_diff_ui::AllPanelPictureNames();
  ASSERT_EQ(names.size(), 46u);
  for (const auto& name : names) {
    HRSRC found = FindResourceW(module, name.c_str(), L"PNG");
    ASSERT_NE(found, nullptr) << std::filesystem::path(name);
    const auto* data = static_cast<const unsigned char*>(LockResource(LoadResource(module, found)));
    const auto path = std::filesystem::path(INTEGRITY_PICTURES) / std::filesystem::path(name);
    std::ifstream file(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
    // The sizes must match before the comparison, which reads bytes.size() bytes from the
    // resource; a fatal assertion stops the test first.
    ASSERT_EQ(bytes.size(), SizeofResource(module, found)) << path;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data)) << path;
    // A PNG file starts with the byte 0x89 and then the letters "PNG", hence bytes 1 to 3.
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG") << path;
  }
  FreeLibrary(module);
}

}  // namespace
