// CImage on real files: PNG written and read by Cairo's own PNG code beside
// ours, JPEG and BMP round trips, bad files, and drawing into a device context.
#include "platform/ui/atl/atlimage.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Checks CImage against files on disk, in-memory data and a device context, with Cairo as an
// independent second reader and writer of PNG. The fixture gives each test a directory of its own,
// from which Path and WPath build the narrow and wide forms of the same file name. Pictures are
// compared through Px, which shows the raw B, G, R, A bytes, or through GetPixel where alpha does
// not matter. Lossless paths are compared exactly; JPEG and alpha arithmetic get a tolerance.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time in separate processes out
    // of each other's files.
    m_dir = fs::temp_directory_path() /
            ("atlimage." + std::to_string(getpid()) + "." +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  // Runs even when an ASSERT ends the test early, since ASSERT only returns from the test body.
  void TearDown() override { fs::remove_all(m_dir); }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }
  std::wstring WPath(const std::string& name) const {
    // Widens char by char, which is right only for ASCII paths.
    const std::string p = Path(name);
    return std::wstring(p.begin(), p.end());
  }
  fs::path m_dir;
};

// Bytes B, G, R, A of a pixel of the image.
std::vector<BYTE> Px(const CImage& image, int x, int y) {
  // The address is null outside the picture, so x and y must lie inside it.
  const auto* p = static_cast<const BYTE*>(image.GetPixelAddress(x, y));
  return {p[0], p[1], p[2], p[3]};
}

TEST_F(ImageTest, PngFilesOfCairoLoadWithStraightAlpha) {
  // Cairo keeps premultiplied ARGB and writes straight alpha to the file.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2);
  // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
  cairo_surface_flush(s);
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  // The stride is in bytes; dividing by 4 makes it an index step for 32-bit pixels.
  const int stride = cairo_image_surface_get_stride(s) / 4;
  data[0] = 0xFFFF0000;               // (0, 0) opaque red
  data[1] = 0xFF00FF00;               // (1, 0) opaque green
  data[2] = 0x00000000;               // (2, 0) transparent
  data[stride + 0] = 0xFF0000FF;      // (0, 1) opaque blue
  data[stride + 1] = 0x80400000;      // (1, 1) half-transparent red, premultiplied
  data[stride + 2] = 0xFF102030;
  cairo_surface_mark_dirty(s);
  ASSERT_EQ(cairo_surface_write_to_png(s, Path("cairo.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);

  CImage image;
  ASSERT_EQ(image.Load(WPath("cairo.png").c_str()), S_OK);
  EXPECT_EQ(image.GetWidth(), 3);
  EXPECT_EQ(image.GetHeight(), 2);
  EXPECT_EQ(image.GetBPP(), 32);
  // 3 pixels x 4 bytes, negative because the rows run bottom-up in memory.
  EXPECT_EQ(image.GetPitch(), -12);
  EXPECT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(Px(image, 0, 0), (std::vector<BYTE>{0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(Px(image, 1, 0), (std::vector<BYTE>{0, 0xFF, 0, 0xFF}));
  // Only alpha is checked: a fully transparent pixel has no meaningful colour.
  EXPECT_EQ(Px(image, 2, 0)[3], 0);
  EXPECT_EQ(Px(image, 0, 1), (std::vector<BYTE>{0xFF, 0, 0, 0xFF}));
  const std::vector<BYTE> half = Px(image, 1, 1);
  EXPECT_EQ(half[3], 0x80);
  // Undoing the premultiplication gives 0x40 * 255 / 0x80 = 127.5, so rounding may yield 0x7F or
  // 0x80.
  EXPECT_NEAR(half[2], 0x7F, 1);
  EXPECT_EQ(image.GetPixel(2, 1), RGB(0x10, 0x20, 0x30));
  // The top line is where GetBits points, the bottom line is first in memory.
  EXPECT_EQ(image.GetBits(), image.GetPixelAddress(0, 0));
  EXPECT_EQ(image.GetPixelAddress(3, 0), nullptr);

  // The same file through a stream over a moveable global block, as pictures
  // kept in resources are loaded: the same pixels.
  std::ifstream in(Path("cairo.png"), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // CreateStreamOnHGlobal needs a moveable block, whose handle is not an address: GlobalLock
  // supplies the pointer for the copy.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  ASSERT_NE(block, nullptr);
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  IStream* stream = nullptr;
  // TRUE hands the block to the stream, which frees it on the last Release, so there is no
  // GlobalFree here.
  ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
  CImage streamed;
  ASSERT_EQ(streamed.Load(stream), S_OK);
  // Released before the comparison, so the image must hold its own pixels by then.
  stream->Release();
  ASSERT_EQ(streamed.GetWidth(), 3);
  ASSERT_EQ(streamed.GetHeight(), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Px(streamed, x, y), Px(image, x, y)) << x << "," << y;
  // A stream at its end has no picture left to read.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(streamed.Load(stream), E_FAIL);
  EXPECT_EQ(streamed.GetWidth(), 3);
  stream->Release();
  // The cast selects the stream overload; a bare nullptr would be ambiguous with the path
  // overload.
  EXPECT_EQ(streamed.Load(static_cast<IStream*>(nullptr)), E_POINTER);
}

TEST_F(ImageTest, SavedPngsReadBackInCairo) {
  CImage image;
  ASSERT_TRUE(image.Create(2, 2, 32, CImage::createAlphaChannel));
  // In B, G, R, A order. Alpha is only 0 or 0xFF, where these straight values equal Cairo's
  // premultiplied ones, so exact comparison works.
  const BYTE pixels[4][4] = {{0x10, 0x20, 0x30, 0xFF}, {0, 0, 0xFF, 0xFF}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
  for (int k = 0; k < 4; ++k) std::memcpy(image.GetPixelAddress(k % 2, k / 2), pixels[k], 4);
  ASSERT_EQ(image.Save(WPath("ours.png").c_str()), S_OK);

  cairo_surface_t* s = cairo_image_surface_create_from_png(Path("ours.png").c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  auto* data = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s) / 4;
  // The bytes 10 20 30 FF read as a little-endian 32-bit value give 0xFF302010.
  EXPECT_EQ(data[0], 0xFF302010u);
  EXPECT_EQ(data[1], 0xFFFF0000u);
  EXPECT_EQ(data[stride], 0x00000000u);
  EXPECT_EQ(data[stride + 1], 0xFFFFFFFFu);
  cairo_surface_destroy(s);

  // And back into an image: the same bytes.
  CImage again;
  ASSERT_EQ(again.Load(WPath("ours.png").c_str()), S_OK);
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(Px(again, k % 2, k / 2), std::vector<BYTE>(pixels[k], pixels[k] + 4)) << k;
}

TEST_F(ImageTest, JpegAndBmpRoundTrips) {
  CImage image;
  ASSERT_TRUE(image.Create(16, 8, 32));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) image.SetPixel(x, y, x < 8 ? RGB(200, 40, 40) : RGB(40, 40, 200));
  ASSERT_EQ(image.Save(WPath("out.jpg").c_str()), S_OK);
  ASSERT_EQ(image.Save(WPath("out.bmp").c_str()), S_OK);
  EXPECT_EQ(image.Save(WPath("out.tga").c_str()), E_INVALIDARG);

  CImage jpeg;
  ASSERT_EQ(jpeg.Load(WPath("out.jpg").c_str()), S_OK);
  EXPECT_EQ(jpeg.GetWidth(), 16);
  EXPECT_EQ(jpeg.GetHeight(), 8);
  EXPECT_FALSE(jpeg.HasAlphaChannel());
  // JPEG is lossy, so samples are taken at x = 2 and x = 13, well away from the colour edge
  // between columns 7 and 8, and compared within 12.
  const std::vector<BYTE> left = Px(jpeg, 2, 3);
  EXPECT_NEAR(left[2], 200, 12);
  EXPECT_NEAR(left[0], 40, 12);
  EXPECT_EQ(left[3], 0xFF);
  const std::vector<BYTE> right = Px(jpeg, 13, 3);
  EXPECT_NEAR(right[0], 200, 12);

  CImage bmp;
  ASSERT_EQ(bmp.Load(WPath("out.bmp").c_str()), S_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(bmp.GetPixel(x, y), image.GetPixel(x, y));
  std::ifstream in(Path("out.bmp"), std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A 14-byte file header and a 40-byte info header make 54, then 512 bytes of pixels; 32-bit rows
  // need no padding. The bit count sits 14 bytes into the info header, hence offset 28.
  EXPECT_EQ(bytes.size(), 54u + 16 * 8 * 4);
  EXPECT_EQ(bytes[28], 32);  // bits per pixel
}

TEST_F(ImageTest, BadFilesLeaveTheImageAsItWas) {
  CImage image;
  ASSERT_TRUE(image.Create(2, 2, 32));
  // A marker pixel that shows whether a failed load touched the picture.
  image.SetPixel(1, 1, RGB(1, 2, 3));
  ASSERT_EQ(image.Save(WPath("good.png").c_str()), S_OK);
  ASSERT_EQ(image.Save(WPath("good.jpg").c_str()), S_OK);
  auto bytes = [&](const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::vector<BYTE>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const std::vector<BYTE> png = bytes("good.png");
  const std::vector<BYTE> jpg = bytes("good.jpg");
  // In order: no data, an unsupported signature, a PNG cut inside its header chunk, a PNG without
  // its 12-byte end chunk and the 8 bytes before it, a JPEG cut short, and a BMP shorter than its
  // file header. The second PNG fails only after decoding has begun, so a partly decoded picture
  // must not replace the old one.
  const std::vector<std::vector<BYTE>> bad = {
      {},
      {'G', 'I', 'F', '8', '9', 'a'},
      std::vector<BYTE>(png.begin(), png.begin() + 20),
      std::vector<BYTE>(png.begin(), png.end() - 20),
      std::vector<BYTE>(jpg.begin(), jpg.begin() + 40),
      {'B', 'M', 0, 0},
  };
  for (std::size_t k = 0; k < bad.size(); ++k) {
    EXPECT_EQ(image.Load(bad[k].data(), bad[k].size()), E_FAIL) << k;
    EXPECT_EQ(image.GetWidth(), 2) << k;
    EXPECT_EQ(image.GetPixel(1, 1), RGB(1, 2, 3)) << k;
  }
  EXPECT_EQ(image.Load(WPath("missing.png").c_str()), E_FAIL);
  // An unsupported depth must be refused before the existing picture is dropped.
  EXPECT_FALSE(image.Create(2, 2, 24));
  EXPECT_EQ(image.GetWidth(), 2);
}

TEST_F(ImageTest, DrawingIntoAContext) {
  CImage target;
  ASSERT_TRUE(target.Create(4, 4, 32));
  CImage red;
  ASSERT_TRUE(red.Create(2, 2, 32));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) red.SetPixel(x, y, RGB(255, 0, 0));
  HDC dc = target.GetDC();
  EXPECT_EQ(target.GetDC(), dc);  // nested calls share the context
  // Undoes only the nested GetDC; the outer one keeps dc valid for the drawing below.
  target.ReleaseDC();
  // Covers (1, 1) to (2, 2), so (0, 0) and (3, 3) must stay black.
  ASSERT_TRUE(red.Draw(dc, 1, 1));
  // Half a white picture with straight alpha 0x80, premultiplied as
  // AlphaBlend reads it, over black.
  CImage white;
  ASSERT_TRUE(white.Create(1, 1, 32, CImage::createAlphaChannel));
  const BYTE premultiplied[4] = {0x80, 0x80, 0x80, 0x80};
  std::memcpy(white.GetPixelAddress(0, 0), premultiplied, 4);
  ASSERT_TRUE(white.Draw(dc, 0, 3));
  target.ReleaseDC();
  EXPECT_EQ(target.GetPixel(0, 0), RGB(0, 0, 0));
  EXPECT_EQ(target.GetPixel(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(target.GetPixel(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(target.GetPixel(3, 3), RGB(0, 0, 0));
  // Over black the premultiplied 0x80 stays 0x80; multiplying by alpha again would give about
  // 0x40.
  EXPECT_NEAR(GetRValue(target.GetPixel(0, 3)), 0x80, 1);

  // Ownership passes from red to the caller and then to other, whose destructor deletes the bitmap
  // once.
  HBITMAP detached = red.Detach();
  EXPECT_TRUE(red.IsNull());
  CImage other;
  other.Attach(detached);
  EXPECT_EQ(other.GetWidth(), 2);
  EXPECT_EQ(other.GetPixel(1, 0), RGB(255, 0, 0));
}

}  // namespace
