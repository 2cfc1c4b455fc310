// The logo conversion on the window layer: the two sizes of each picture, the BMP
// headers byte for byte, the halftone pixels against reviewed goldens, the error
// of a file that is no bitmap, and an empty temporary folder afterwards.
#include "report/report-logo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "commonlib/error.h"
#include "controls/skin-button.h"
#include "platform/ui/testing/golden.h"
#include "report/testing/bmp-file.h"

namespace {

namespace fs = std::filesystem;

using report_test::U16;
using report_test::U32;

// A 24-bit BMP file of a picture: colour bands across, a diagonal, a frame.
std::vector<unsigned char> SourceBmp(int w, int h) {
  return report_test::Bmp24(w, h, [w, h](int x, int y) {
    const int top = h - 1 - y;  // rows are stored bottom-up
    // Dividing by w - 1 makes the last column reach 255, and h - 1 does the same for the top-down
    // rows. Both sizes must therefore be at least 2.
    unsigned char r = static_cast<unsigned char>(255 * x / (w - 1));
    unsigned char g = static_cast<unsigned char>(255 * top / (h - 1));
    unsigned char b = 128;
    if (x == 0 || top == 0 || x == w - 1 || top == h - 1) r = g = b = 0;
    // The diagonal from corner to corner, tested without a division: in a 100 x 30 picture x = 10
    // and top = 3 give 300 - 300 = 0. It is drawn after the frame, so the top left corner is
    // white.
    if (std::abs(x * h - top * w) < w) r = g = b = 255;
    return std::array<unsigned char, 3>{b, g, r};
  });
}

// The pixels of a 24-bit bottom-up BMP file, top-down, as 0x00RRGGBB.
platform::ui::testing::CImage Pixels(const std::vector<unsigned char>& bmp) {
  platform::ui::testing::CImage image;
  image.width = static_cast<int>(U32(bmp, 18));
  image.height = static_cast<int>(U32(bmp, 22));
  // BMP rows are padded to a multiple of four bytes: 35 pixels take 105 bytes and occupy 108.
  const std::size_t row = (static_cast<std::size_t>(image.width) * 3 + 3) & ~std::size_t{3};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = &bmp[U32(bmp, 10) + (image.height - 1 - y) * row + x * 3];
      image.pixels.push_back((p[2] << 16) | (p[1] << 8) | p[0]);
    }
  return image;
}

class ReportLogo : public ::testing::Test {
 protected:
  void SetUp() override {
    ob_ctl::SkinResourceModule() = nullptr;
    // The process number keeps test processes running side by side out of each other's folder. The
    // path is taken before TMPDIR is changed below, because temp_directory_path reads that
    // variable itself.
    m_folder = fs::temp_directory_path() / ("report-logo-" + std::to_string(::getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder / "tmp");
    // Copied into a string at once, since the pointer from getenv may not survive the setenv that
    // follows. An empty value is treated in TearDown as a variable that was not set.
    m_oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    // The temporary files get a folder of their own, apart from the source pictures that Write
    // puts one level up, so an empty folder proves that the conversion cleaned up.
    setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (m_oldTmp.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", m_oldTmp.c_str(), 1);
    fs::remove_all(m_folder);
  }
  std::wstring Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const fs::path path = m_folder / name;
    // The stream is a temporary object and closes at the end of the statement, so the file is
    // complete when its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path.wstring();
  }
  bool TempFolderEmpty() const { return fs::is_empty(m_folder / "tmp"); }

  fs::path m_folder;
  std::string m_oldTmp;
};

TEST_F(ReportLogo, SizesHeadersAndNoTemporaryFileLeft) {
  struct Case {
    int w, h;
    int largeW, smallW;
    bool square;
    const char* golden;  // the small logo's pixels, or none
  };
  // The widths show the truncation: 100 x 30 gives 7100 / 30 = 236 and 3500 / 30 = 116, and 1024 x
  // 768 gives 94 and 46.
  const Case cases[] = {
      {142, 71, 142, 70, false, "logo-142x71-small.png"},
      {100, 30, 236, 116, false, "logo-100x30-small.png"},
      {200, 200, 71, 35, true, "logo-200x200-small.png"},
      {1024, 768, 94, 46, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const auto logos = admin_report::ConvertLogo(nullptr, Write("source.bmp", SourceBmp(c.w, c.h)));
    EXPECT_EQ(logos.square, c.square);
    const struct {
      const std::vector<unsigned char>& bytes;
      int w, h;
    } outputs[] = {{logos.large, c.largeW, 71}, {logos.small, c.smallW, 35}};
    for (const auto& out : outputs) {
      const auto& b = out.bytes;
      // Stops the test before the header reads below could run past a short vector.
      ASSERT_GE(b.size(), 54u);
      // Worked out independently of the file's own fields. A 35 x 35 logo has rows of 108 bytes
      // and so 3780 bytes of pixels, which makes 3834 for both the size field and the vector.
      const std::uint32_t row = (static_cast<std::uint32_t>(out.w) * 3 + 3) & ~3u;
      const std::uint32_t pixels = row * static_cast<std::uint32_t>(out.h);
      // The file header, then the 40-byte information header of a 24-bit
      // bottom-up picture without compression.
      EXPECT_EQ(b[0], 'B');
      EXPECT_EQ(b[1], 'M');
      EXPECT_EQ(U32(b, 2), 54 + pixels);
      EXPECT_EQ(U32(b, 6), 0u);
      EXPECT_EQ(U32(b, 10), 54u);
      EXPECT_EQ(U32(b, 14), 40u);
      EXPECT_EQ(static_cast<int>(U32(b, 18)), out.w);
      EXPECT_EQ(static_cast<int>(U32(b, 22)), out.h);
      EXPECT_EQ(U16(b, 26), 1);
      EXPECT_EQ(U16(b, 28), 24);
      EXPECT_EQ(U32(b, 30), 0u);
      EXPECT_EQ(b.size(), 54 + pixels);
    }
    if (c.golden) { EXPECT_TRUE(platform::ui::testing::MatchesGolden(Pixels(logos.small), c.golden)); }
    // Checked after each picture, so a file left behind is reported with the case that left it.
    EXPECT_TRUE(TempFolderEmpty());
  }
}

TEST_F(ReportLogo, AFileThatIsNoBitmapIsRefusedWithItsText) {
  const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  // The first path holds bytes that are no bitmap and the second was not written at all. Both must
  // end in the same text.
  for (const std::wstring& path : {Write("logo.png", png), (m_folder / "missing.bmp").wstring()}) {
    try {
      admin_report::ConvertLogo(nullptr, path);
      // Reached when the conversion did not throw, which would otherwise let the test pass
      // unnoticed.
      ADD_FAILURE() << "converted";
    } catch (const CObError& e) {
      EXPECT_NE(std::string(ob::GetExceptionText(e)).find("The file is not a bitmap that can be loaded."), std::string::npos)
          << ob::GetExceptionText(e);
    }
    EXPECT_TRUE(TempFolderEmpty());
  }
}

}  // namespace
