// The bitmap image class on real files: the exact bytes it writes, the BMP
// forms it reads, and what bad files leave behind.
#include "report/bmp-image/bmp-image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own under the system's temporary one, named from the process
// id and the test's name, so that parallel runs do not overwrite each other's files. TearDown
// removes it with everything in it.
class BmpImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("bmp-image." + std::to_string(getpid()) + "." +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  // Turns each byte of the path into one wide character, which is exact for ASCII paths.
  std::wstring Path(const std::string& name) const {
    const std::string p = (m_dir / name).string();
    return std::wstring(p.begin(), p.end());
  }
  // A file that can't be opened reads as an empty vector, so a comparison with the expected bytes
  // fails instead of throwing.
  std::vector<BYTE> Read(const std::string& name) const {
    std::ifstream in(m_dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The stream is a temporary: it closes at the end of the statement, so the bytes are on file
  // before a test loads them.
  void Write(const std::string& name, const std::vector<BYTE>& bytes) const {
    std::ofstream(m_dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
  }
  fs::path m_dir;
};

// A BMP file's 54 header bytes.
std::vector<BYTE> Headers(int width, int height, int bitCount, DWORD colorsUsed, DWORD pixelBytes) {
  // Starting from zeros leaves every field not set below at 0, the compression field at offset 30
  // included, which means uncompressed pixels.
  std::vector<BYTE> b(54, 0);
  // Copies bytes because offsets such as 2 and 10 are not aligned for a DWORD. They land in host
  // order, which matches the format on a little-endian machine.
  auto put32 = [&](std::size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); };
  auto put16 = [&](std::size_t at, WORD v) { std::memcpy(b.data() + at, &v, 2); };
  b[0] = 'B';
  b[1] = 'M';
  // Neither this size nor the pixel offset of 54 counts a palette. An 8-bit file built here
  // therefore has its pixels later than its header says, and loads correctly only if the reader
  // works out their place from the palette's length.
  put32(2, 54 + pixelBytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<DWORD>(width));
  // A negative height keeps its two's complement bits, so -2 is stored as 0xFFFFFFFE, the mark of
  // a top-down picture.
  put32(22, static_cast<DWORD>(height));
  put16(26, 1);
  put16(28, static_cast<WORD>(bitCount));
  put32(46, colorsUsed);
  return b;
}

// The fourth bytes are 0xFF so that tests can tell whether an operation keeps or clears them. The
// caller owns the handle and must delete it.
HBITMAP Bitmap2x2() {
  // Top row 0x112233, 0x445566; bottom row 0x778899, 0xAABBCC (top row first).
  const std::uint32_t px[4] = {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu};
  return CreateBitmap(2, 2, 1, 32, px);
}

TEST_F(BmpImageTest, AnAttachedBitmapSavesAsTheExactBmpBytes) {
  HBITMAP bitmap = Bitmap2x2();
  CBmpImage image;
  image.Attach(bitmap);
  ASSERT_TRUE(image.IsValid());
  ASSERT_TRUE(image.SaveToFile(Path("logo.bmp").c_str()));
  // The size field 0x46 is 70: 54 header bytes plus two rows of 8. A row holds 2 * 3 = 6 colour
  // bytes and two bytes of padding, and the bottom row comes first.
  const std::vector<BYTE> expected = {
      0x42, 0x4D, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,  // file header
      0x28, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                                      // info header
      0x99, 0x88, 0x77, 0xCC, 0xBB, 0xAA, 0x00, 0x00,                                      // bottom row
      0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x00, 0x00,                                      // top row
  };
  EXPECT_EQ(Read("logo.bmp"), expected);
  // The image is 32-bit again, fourth bytes cleared.
  EXPECT_EQ(image.GetBitsPerPixel(), 32);
  // The bitmap arrived with 0xFF in its fourth bytes, so these values show that saving alters the
  // pixels held in memory, not just the file.
  EXPECT_EQ(image.GetPixel(0, 0), 0x00112233u);
  EXPECT_EQ(image.GetPixel(1, 1), 0x00AABBCCu);
  DeleteObject(bitmap);
}

TEST_F(BmpImageTest, RowsArePaddedToFourBytes) {
  struct Row {
    int width;
    std::size_t fileSize;
  };
  // The widths cover rows that need padding and one that does not: 3 bytes grow to 4, 12 stay 12,
  // and 15 grow to 16. The stride checked below is that of the 32-bit pixels in memory, which
  // never need padding.
  for (const Row& row : {Row{1, 54 + 4 * 3}, Row{4, 54 + 12 * 3}, Row{5, 54 + 16 * 3}}) {
    SCOPED_TRACE(row.width);
    CBmpImage image;
    image.Create(row.width, 3);
    EXPECT_EQ(image.GetStride(), row.width * 4);
    EXPECT_EQ(image.SavedSize(), row.fileSize);
    ASSERT_TRUE(image.SaveToFile(Path("w.bmp").c_str()));
    EXPECT_EQ(Read("w.bmp").size(), row.fileSize);
  }
}

TEST_F(BmpImageTest, FilesOfEachDepthLoadAs32BitPixels) {
  struct Row {
    const char* what;
    std::vector<BYTE> file;
    bool valid;
    DWORD topLeft;
  };
  // Entry i of the palette has the bytes i, 2i, 3i, 0, cut to eight bits. Index 5 is thus 05 0A 0F
  // 00, which reads as the word 0x000F0A05.
  auto eightBit = [](DWORD colorsUsed, int entries) {
    auto f = Headers(2, 1, 8, colorsUsed, 4);
    for (int i = 0; i < entries; ++i) {
      const BYTE e[4] = {static_cast<BYTE>(i), static_cast<BYTE>(2 * i), static_cast<BYTE>(3 * i), 0};
      f.insert(f.end(), e, e + 4);
    }
    // One row of two indices, padded to four bytes. Index 15 is the last entry of the 16-colour
    // palette.
    const BYTE pixels[4] = {5, 15, 0, 0};
    f.insert(f.end(), pixels, pixels + 4);
    return f;
  };
  auto withPixels = [](std::vector<BYTE> f, std::vector<BYTE> p) {
    f.insert(f.end(), p.begin(), p.end());
    return f;
  };
  // The 16-bit rows hold 0x7C00, where only the five red bits are set, and 0x7FFF, where all
  // fifteen are. A full five-bit channel, 31, has to become 255; a plain shift by three would give
  // 248.
  const auto rows = std::to_array<Row>({
      {"8 bits, 16 colours: rows start 64 bytes after the header", eightBit(16, 16), true, 0x000F0A05},
      {"8 bits, colours-used 0: 256 entries", eightBit(0, 256), true, 0x000F0A05},
      {"16 bits: five bits a channel, widened", withPixels(Headers(1, 1, 16, 0, 4), {0x00, 0x7C, 0, 0}), true,
       0x00FF0000},
      {"16 bits: white stays white", withPixels(Headers(1, 1, 16, 0, 4), {0xFF, 0x7F, 0, 0}), true, 0x00FFFFFF},
      {"24 bits", withPixels(Headers(1, 1, 24, 0, 4), {0x01, 0x02, 0x03, 0}), true, 0x00030201},
      {"32 bits keep their fourth byte", withPixels(Headers(1, 1, 32, 0, 4), {0x01, 0x02, 0x03, 0x04}), true,
       0x04030201},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].what);
    Write("in.bmp", rows[i].file);
    CBmpImage image;
    EXPECT_EQ(image.LoadFromFile(Path("in.bmp").c_str()), rows[i].valid);
    // Stops the test here on a mismatch, so that the pixel checks run only on a loaded picture.
    ASSERT_EQ(image.IsValid(), rows[i].valid);
    EXPECT_EQ(image.GetPixel(0, 0), rows[i].topLeft);
    EXPECT_EQ(image.GetBitsPerPixel(), 32);
  }
}

TEST_F(BmpImageTest, BadFilesLeaveTheImageAsItWas) {
  CBmpImage image;
  image.Create(3, 2);
  // This pixel is the witness: if a failed load touches the picture, the checks in the loop below
  // see it change.
  image.SetPixel(1, 1, 0x00ABCDEF);
  // Four rows of 12 bytes need 48 pixel bytes, but only 20 follow the headers.
  auto truncated = Headers(4, 4, 24, 0, 48);
  truncated.resize(54 + 20);
  // The pixels would take 100000 * 100000 * 4 = 40,000,000,000 bytes, more than 32 bits can count,
  // so a size computed in 32 bits would wrap.
  auto huge = Headers(100000, 100000, 32, 0, 0);
  // The 16 pixel bytes are all there, two rows of 8, so the negative height is the only reason to
  // refuse the file.
  auto topDown = Headers(2, -2, 24, 0, 16);
  topDown.resize(54 + 16);
  // The file is long enough for all 300 entries and its pixel, so the refusal must come from the
  // count itself.
  auto bigPalette = Headers(1, 1, 8, 300, 4);
  bigPalette.resize(54 + 300 * 4 + 4);
  const auto rows = std::to_array<std::pair<const char*, std::vector<BYTE>>>({
      {"shorter than its headers", std::vector<BYTE>(20, 0x42)},
      {"fewer pixel bytes than its size needs", truncated},
      {"a picture too large", huge},
      {"a top-down picture", topDown},
      {"more than 256 palette entries", bigPalette},
      {"48 bits a pixel", Headers(1, 1, 48, 0, 8)},
  });
  // One image goes through all the rows, so each bad file has to leave the first picture whole for
  // the next one.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << rows[i].first);
    Write("bad.bmp", rows[i].second);
    EXPECT_FALSE(image.LoadFromFile(Path("bad.bmp").c_str()));
    ASSERT_TRUE(image.IsValid());
    EXPECT_EQ(image.GetWidth(), 3);
    EXPECT_EQ(image.GetPixel(1, 1), 0x00ABCDEFu);
  }
  EXPECT_FALSE(image.LoadFromFile(Path("missing.bmp").c_str()));
  EXPECT_TRUE(image.IsValid());
  image.Attach(nullptr);
  EXPECT_TRUE(image.IsValid());
  // Too few bits a pixel: the file's headers, no pixels.
  Write("four.bmp", Headers(2, 2, 4, 0, 8));
  // This load also returns false, yet it replaces the picture: the new info header is readable,
  // the old pixels are gone, and GetPixel answers 0.
  EXPECT_FALSE(image.LoadFromFile(Path("four.bmp").c_str()));
  EXPECT_FALSE(image.IsValid());
  EXPECT_EQ(image.GetInfoHeader()->biBitCount, 4);
  EXPECT_EQ(image.GetPixel(0, 0), 0u);
}

TEST_F(BmpImageTest, PixelsClampMemoryRoundTripsAndBitmapsComeBack) {
  HBITMAP bitmap = Bitmap2x2();
  CBmpImage image;
  image.Attach(bitmap);
  // Coordinates outside the picture are moved to the nearest edge, so (-5, -5) reads (0, 0) and
  // (12, 12) reads (1, 1). The 0xFF bytes are still there because nothing has been saved yet.
  EXPECT_EQ(image.GetPixel(-5, -5), 0xFF112233u);
  EXPECT_EQ(image.GetPixel(12, 12), 0xFFAABBCCu);

  std::vector<BYTE> bytes(image.SavedSize());
  // The buffer must hold the whole file, here 70 bytes; 69 are refused.
  EXPECT_FALSE(image.SaveToMemory(bytes.data(), bytes.size() - 1));
  ASSERT_TRUE(image.SaveToMemory(bytes.data(), bytes.size()));
  CBmpImage back;
  ASSERT_TRUE(back.LoadFromMemory(bytes.data(), bytes.size()));
  // The words match in full only because saving cleared the fourth bytes of the original too; the
  // 24-bit data has none to bring back.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(back.GetPixel(x, y), image.GetPixel(x, y));
  // A refused load leaves the picture in place, and the steps below go on using it.
  EXPECT_FALSE(back.LoadFromMemory(bytes.data(), bytes.size() - 1));

  // CreateHBitmap fills only an empty slot, so the handle must be null beforehand.
  HBITMAP made = nullptr;
  back.CreateHBitmap(&made);
  ASSERT_NE(made, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, made);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0x11, 0x22, 0x33));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0xAA, 0xBB, 0xCC));
  // The bitmap has to leave the device context before either is deleted, since GDI does not delete
  // a bitmap that is still selected.
  SelectObject(dc, old);
  DeleteDC(dc);
  HBITMAP kept = made;
  back.CreateHBitmap(&made);  // a slot that holds a handle is left alone
  EXPECT_EQ(made, kept);
  DeleteObject(made);

  CBmpImage copy;
  copy.CopyFrom(&back);
  EXPECT_EQ(copy.GetPixel(1, 0), back.GetPixel(1, 0));
  copy.SetPixel(1, 0, 7);
  EXPECT_NE(back.GetPixel(1, 0), 7u);  // no shared buffers
  // No call in this test sets a mode, so this is the one an image starts with.
  EXPECT_EQ(copy.GetInterpolationMode(), InterpolationMode::Nearest);
  DeleteObject(bitmap);
}

}  // namespace
