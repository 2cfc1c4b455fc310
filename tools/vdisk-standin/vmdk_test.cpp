/*
 * Tests the image writer against readers other than itself. Sparse and flat images mostly come
 * from qemu-img, are written through OpenImage, Write and Flush, and are then converted back to
 * raw bytes by qemu-img for comparison with an expected string. Hand-written descriptors cover
 * extent mapping and the errors raised at open, and one test feeds ParseDescriptor directly. The
 * tests that touch files share a fixture that keeps them in one temporary directory, and the image
 * is closed before qemu-img reads it. They need a runnable /usr/bin/qemu-img.
 */
#include "vmdk.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "commonlib/testing/run-program.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kSector = 512;

// Gives each test its own directory, so fixed names such as disk.vmdk or check.raw cannot collide
// between tests running at once.
class VmdkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vmdk-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's own mutable
    // buffer and why pattern holds the real directory name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  // Takes the size in sectors, while qemu-img is given bytes: 1500 sectors become 768000. A failed
  // run is recorded but does not end the test, because the fatal ASSERT macros cannot be used in a
  // function that returns a value.
  fs::path Create(const std::string& name, const std::string& subformat, std::uint64_t sectors) {
    const fs::path path = m_dir / name;
    const auto run = ob_test::RunProgram("/usr/bin/qemu-img", {"create", "-q", "-f", "vmdk", "-o",
                                                                "subformat=" + subformat, path.string(),
                                                                std::to_string(sectors * kSector)});
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
  }

  // The disk's bytes as qemu-img reads them, independently of our reader.
  std::string Raw(const fs::path& image) {
    const fs::path raw = m_dir / "check.raw";
    const auto run = ob_test::RunProgram("/usr/bin/qemu-img", {"convert", "-f", "vmdk", "-O", "raw", image.string(),
                                                                raw.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream in(raw, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name is the same for every call, so removing the file keeps a later failed conversion
    // from being compared against old bytes.
    fs::remove(raw);
    return bytes;
  }

  void WriteText(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // caller opens it. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
  }

  fs::path m_dir;
};

// A write of count sectors of one byte value at sector start.
void Fill(vdisk::CImage& image, std::uint64_t start, std::uint64_t count, std::uint8_t value) {
  const std::vector<std::uint8_t> data(count * kSector, value);
  image.Write(start, count, data.data());
}

// Turns a thrown Failure into its value so that a table of cases can compare it. VIX_OK means
// nothing was thrown; an exception of another type passes through and fails the test.
VixError FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const vdisk::Failure& failure) {
    return failure.value;
  }
  return VIX_OK;
}

struct WriteCase {
  const char* subformat;
  std::uint64_t sectors;
};
// GoogleTest finds this by argument lookup and uses it to describe a failing parameter; otherwise
// it would dump the struct's raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.subformat << " of " << c.sectors << " sectors"; }

class VmdkWriteTest : public VmdkTest, public ::testing::WithParamInterface<WriteCase> {};

// Writes of every shape (inside a grain, across grains and tables, the whole
// disk, the last partial step) land where qemu-img reads them, and nothing else
// changes.
TEST_P(VmdkWriteTest, WritesLandWhereAnIndependentReaderFindsThem) {
  const WriteCase c = GetParam();
  const fs::path path = Create("disk.vmdk", c.subformat, c.sectors);
  // A model of the disk in memory: each Fill is paired with an expect of the same range, so any
  // stray change elsewhere also shows up as a difference.
  std::string expected(c.sectors * kSector, '\0');
  auto expect = [&](std::uint64_t start, std::uint64_t count, char value) {
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(start * kSector), count * kSector, value);
  };
  {
    auto image = vdisk::OpenImage(path);
    ASSERT_EQ(image->Capacity(), c.sectors);
    Fill(*image, 3, 2, 0x11);  // inside one grain, allocates it with zeros around
    expect(3, 2, 0x11);
    // Grains are 128 sectors, so sectors 120 to 139 put 8 in the first grain and 12 in the second.
    Fill(*image, 120, 20, 0x22);  // across a grain boundary
    expect(120, 20, 0x22);
    // With 1500 sectors these are 1495 to 1499, in a last grain of which the disk uses only 92
    // sectors (1408 to 1499).
    Fill(*image, c.sectors - 5, 5, 0x33);  // the last sectors
    expect(c.sectors - 5, 5, 0x33);
    // Sector 4 was 0x11 from the first write; sector 3 must keep that value.
    Fill(*image, 4, 1, 0x44);  // rewrite inside an allocated grain
    expect(4, 1, 0x44);
    image->Flush();
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both strings, which reach 35840000
  // bytes for 70000 sectors.
  EXPECT_TRUE(Raw(path) == expected);
  {
    auto image = vdisk::OpenImage(path);  // reopened: the tables read back
    // The final step is cut to what remains: 1500 sectors are written as 1024 and then 476.
    for (std::uint64_t start = 0; start < c.sectors; start += 1024)
      Fill(*image, start, std::min<std::uint64_t>(1024, c.sectors - start), 0x5A);
    image->Flush();
  }
  EXPECT_TRUE(Raw(path) == std::string(c.sectors * kSector, '\x5A'));
}

INSTANTIATE_TEST_SUITE_P(Formats, VmdkWriteTest,
                         ::testing::Values(WriteCase{"monolithicFlat", 1500}, WriteCase{"twoGbMaxExtentFlat", 2048},
                                           WriteCase{"monolithicSparse", 1500},
                                           // more than one grain table (512 grains of 128 sectors each)
                                           WriteCase{"monolithicSparse", 70000}),
                         [](const auto& info) {
                           // The sector count keeps the two monolithicSparse names distinct, and
                           // the underscore is used because test names allow only letters, digits
                           // and underscores.
                           return std::string(info.param.subformat) + "_" + std::to_string(info.param.sectors);
                         });

// A descriptor of several flat extents at offsets, and the "vmfs" kind: sectors
// map across the extents in order (read back from the extent files themselves).
TEST_F(VmdkTest, SeveralFlatExtentsAndTheVmfsKind) {
  WriteText(m_dir / "a.bin", std::string(10 * kSector, '\0'));
  WriteText(m_dir / "b.bin", std::string(300 * kSector, '\0'));
  for (const char* kind : {"monolithicFlat", "vmfs"}) {
    const std::string type = std::string(kind) == "vmfs" ? "VMFS" : "FLAT";
    // The last number is the start sector within the extent's file. Disk sectors 0 to 7 therefore
    // land in a.bin at 2 to 9, and disk sectors 8 to 207 in b.bin at 100 to 299.
    WriteText(m_dir / "multi.vmdk", std::string("# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n") +
                                        "createType=\"" + kind + "\"\n\nRW 8 " + type + " \"a.bin\" 2\nRW 200 " + type +
                                        " \"b.bin\" 100\n");
    auto image = vdisk::OpenImage(m_dir / "multi.vmdk");
    EXPECT_EQ(image->Capacity(), 208u);
    EXPECT_EQ(image->ExtentCount(), 2u);
    Fill(*image, 0, 208, 0x7E);
    image->Flush();
    // The image is still open here, so these reads depend on the preceding Flush.
    std::ifstream a(m_dir / "a.bin", std::ios::binary), b(m_dir / "b.bin", std::ios::binary);
    const std::string ab((std::istreambuf_iterator<char>(a)), {}), bb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(ab, std::string(2 * kSector, '\0') + std::string(8 * kSector, '\x7E'));
    EXPECT_EQ(bb, std::string(100 * kSector, '\0') + std::string(200 * kSector, '\x7E'));
    // Zeroed again so the second kind cannot pass on bytes left by the first.
    WriteText(m_dir / "a.bin", std::string(10 * kSector, '\0'));
    WriteText(m_dir / "b.bin", std::string(300 * kSector, '\0'));
  }
}

// What the stand-in refuses, each with its error, when the image is opened.
TEST_F(VmdkTest, ImagesItCannotWriteAreRefusedAtOpen) {
  const fs::path stream = Create("stream.vmdk", "streamOptimized", 2048);
  const fs::path twoSparse = Create("split.vmdk", "twoGbMaxExtentSparse", 2048);
  WriteText(m_dir / "data.bin", std::string(4 * kSector, '\0'));
  const std::string head = "# Disk DescriptorFile\nversion=1\nparentCID=ffffffff\n";
  WriteText(m_dir / "climb.vmdk", head + "createType=\"monolithicFlat\"\nRW 4 FLAT \"../data.bin\" 0\n");
  // Claims 8 sectors, but data.bin holds only 4.
  WriteText(m_dir / "short.vmdk", head + "createType=\"monolithicFlat\"\nRW 8 FLAT \"data.bin\" 0\n");
  WriteText(m_dir / "ro.vmdk", head + "createType=\"monolithicFlat\"\nRDONLY 4 FLAT \"data.bin\" 0\n");
  // Every other descriptor here has parentCID ffffffff, meaning no parent; a different value marks
  // an image that depends on one.
  WriteText(m_dir / "delta.vmdk",
            "# Disk DescriptorFile\nparentCID=12345678\ncreateType=\"monolithicFlat\"\nRW 4 FLAT \"data.bin\" 0\n");
  WriteText(m_dir / "badnum.vmdk", head + "createType=\"monolithicFlat\"\nRW 4x FLAT \"data.bin\" 0\n");
  WriteText(m_dir / "none.vmdk", head + "createType=\"monolithicFlat\"\n");
  WriteText(m_dir / "text.vmdk", "just some text\n");
  const struct {
    fs::path path;
    std::uint32_t error;
  } cases[] = {
      {stream, vdisk::kUnsupportedFormat},        {twoSparse, vdisk::kUnsupportedFormat},
      {m_dir / "climb.vmdk", vdisk::kPathRefused}, {m_dir / "short.vmdk", vdisk::kMalformedImage},
      {m_dir / "ro.vmdk", vdisk::kReadOnly},       {m_dir / "delta.vmdk", vdisk::kUnsupportedFormat},
      {m_dir / "badnum.vmdk", vdisk::kMalformedImage}, {m_dir / "none.vmdk", vdisk::kMalformedImage},
      {m_dir / "text.vmdk", vdisk::kUnsupportedFormat}, {m_dir / "missing.vmdk", vdisk::kFileNotFound},
  };
  for (const auto& c : cases) {
    const VixError e = FailureOf([&] { vdisk::OpenImage(c.path); });
    // The high 32 bits may carry a system error number, so only the low half is compared. An open
    // that succeeds yields VIX_OK and fails here.
    EXPECT_EQ(e & 0xFFFFFFFFu, c.error) << c.path;
    EXPECT_STRNE(vdisk::ErrorText(static_cast<std::uint32_t>(e)), "Unknown error") << c.path;
  }
}

// A sparse extent whose grain table was never allocated gets one on the first
// write, in both directories, and qemu-img reads the result.
TEST_F(VmdkTest, AMissingGrainTableIsAllocatedOnWrite) {
  const fs::path path = Create("sparse.vmdk", "monolithicSparse", 70000);
  {
    // Clear the second table's entries in both directories, as a writer that
    // allocates tables lazily leaves them.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    char header[512];
    f.read(header, 512);
    // Assembles a little-endian 64-bit value, starting from the highest byte so each shift makes
    // room for the next lower one.
    auto le64 = [&](int at) {
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(header[at + i]);
      return v;
    };
    const char zeros[4] = {};
    // The header fields at bytes 48 and 56 give the sector where each of the two directories
    // starts. Entries are 4 bytes, so adding 4 skips the first table's entry and reaches the
    // second's.
    for (std::uint64_t directory : {le64(48), le64(56)}) {
      f.seekp(static_cast<std::streamoff>(directory * kSector + 4));
      f.write(zeros, 4);
    }
  }
  {
    auto image = vdisk::OpenImage(path);
    // One table covers 512 * 128 = 65536 sectors, so sector 65546 is sector 10 of the second
    // table's first grain.
    Fill(*image, 65536 + 10, 3, 0x66);  // inside the second table's range
    image->Flush();
  }
  std::string expected(70000 * kSector, '\0');
  std::fill_n(expected.begin() + (65536 + 10) * kSector, 3 * kSector, '\x66');
  EXPECT_TRUE(Raw(path) == expected);
}

// Covers CRLF line ends, a quoted file name containing a space, an extent line without an offset
// (read as 0), and a ddb line that must not count as an extent.
TEST(VmdkDescriptor, ExtentLinesAndSettings) {
  const vdisk::Descriptor d = vdisk::ParseDescriptor(
      "# Disk DescriptorFile\r\nversion=1\r\ncreateType=\"twoGbMaxExtentFlat\"\r\n"
      "RW 4192256 FLAT \"d-f001.vmdk\" 0\r\nRW 2048 FLAT \"d f002.vmdk\"\r\nddb.adapterType = \"ide\"\r\n");
  EXPECT_EQ(d.createType, "twoGbMaxExtentFlat");
  ASSERT_EQ(d.extents.size(), 2u);
  EXPECT_EQ(d.extents[0].sectors, 4192256u);
  EXPECT_EQ(d.extents[1].file, "d f002.vmdk");
  EXPECT_EQ(d.extents[1].offset, 0u);
}

}  // namespace
