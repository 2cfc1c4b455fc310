// Fonts added from memory become known to fontconfig; bytes that are no font
// are refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/own-process.h"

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

// The faces a process adds stay until it ends (fontconfig cannot drop one), so
// each test that adds one runs in a process of its own among others: the faces
// it adds neither meet the next run of it nor change the text of the tests after.
TEST(FontMemoryTest, AddedFacesAreListedAndJunkIsRefused) {
  if (platform::ui::testing::RanInOwnProcess()) return;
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

namespace {

std::vector<char> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The width of a text in a face, on the calling thread.
int Width(const wchar_t* face, const wchar_t* text) {
  LOGFONTW lf{};
  lf.lfHeight = -20;
  wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text, static_cast<int>(wcslen(text)), &size);
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(font);
  return size.cx;
}

// A face added from memory is the one text is measured and drawn with when a
// font names it, on the thread that added it and on a thread that had measured
// text before.
TEST(FontMemoryTest, AnAddedFaceIsUsedByNameOnEveryThread) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  const std::vector<char> bytes = FileBytes("/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf");
  ASSERT_FALSE(bytes.empty()) << "fonts-open-sans is not installed (scripts/install-deps.sh)";
  const wchar_t* sample = L"Hamburgefonstiv 0123";
  const int fallback = Width(L"Open Sans", sample);  // not yet there: the pinned face
  EXPECT_EQ(fallback, Width(L"DejaVu Sans", sample));
  EXPECT_EQ(fallback, Width(L"Segoe UI", sample));

  // A thread that measures before the font comes and again after it.
  std::mutex lock;
  std::condition_variable changed;
  int step = 0;
  int otherBefore = 0, otherAfter = 0;
  std::thread other([&] {
    otherBefore = Width(L"Open Sans", sample);
    std::unique_lock l(lock);
    step = 1;
    changed.notify_all();
    changed.wait(l, [&] { return step == 2; });
    l.unlock();
    otherAfter = Width(L"Open Sans", sample);
  });
  {
    std::unique_lock l(lock);
    changed.wait(l, [&] { return step == 1; });
  }
  DWORD count = 0;
  std::vector<char> copy = bytes;
  ASSERT_NE(AddFontMemResourceEx(copy.data(), static_cast<DWORD>(copy.size()), nullptr, &count), nullptr);
  const int added = Width(L"Open Sans", sample);
  EXPECT_NE(added, fallback);
  // The face the programs name for it is Open Sans now.
  EXPECT_EQ(Width(L"Segoe UI", sample), added);
  {
    std::lock_guard l(lock);
    step = 2;
  }
  changed.notify_all();
  other.join();
  EXPECT_EQ(otherBefore, fallback);
  EXPECT_EQ(otherAfter, added);
}

}  // namespace
