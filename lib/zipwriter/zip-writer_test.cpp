#include "zipwriter/zip-writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"
#include "zipwriter/testing/zip-reader.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

class ZipWriterTest : public ::testing::Test {
 protected:
  ob_test::CMachineRoot root{ob_test::CMachineRoot::Options{"zip", {}, false}};
  fs::path dir = root.Folder();
  fs::path archive = dir / "out.zip";
};

// Entries of several kinds read back through the central directory and through
// the local headers: names, bytes, Deflate, the archive's own mode.
TEST_F(ZipWriterTest, EntriesReadBackBothWays) {
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"auditlog.txt", "line one\r\nline two\r\n"},
      {"PostgreSQL_Log/postgresql-1.log", std::string(100000, 'a') + "tail"},
      {"empty.txt", ""},
      {"random.bin", RandomBytes(300000, 7)},  // incompressible, spans chunks
      {"Кириллица/файл.txt", "utf-8 name"},
  };
  zip::CZipWriter writer(archive);
  EXPECT_FALSE(writer.Created());
  for (const auto& c : cases) {
    WriteFile(dir / "src" / c.name, c.bytes);
    writer.AddFile(c.name, dir / "src" / c.name);
  }
  EXPECT_FALSE(fs::exists(archive));
  writer.Finish();
  EXPECT_TRUE(writer.Created());
  struct stat st{};
  ASSERT_EQ(0, ::stat(archive.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  for (bool seekable : {true, false}) {
    const auto entries = ob_test::ReadZip(archive, seekable);
    ASSERT_EQ(std::size(cases), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(cases[i].name, entries[i].name);
      EXPECT_EQ(cases[i].bytes, entries[i].bytes) << cases[i].name;
      EXPECT_EQ("ZIP 2.0 (deflation)", entries[i].format) << cases[i].name;
    }
  }
  // The system's own unzip agrees (integrity of every entry).
  if (fs::exists("/usr/bin/unzip")) {
    EXPECT_EQ(0, std::system(("/usr/bin/unzip -tqq '" + archive.string() + "' >/dev/null").c_str()));
  }
}

// Nothing is at the path until the archive is finished; a refused add keeps the
// entries added before it.
TEST_F(ZipWriterTest, ArchiveAppearsWholeAtFinishAfterRefusedAdds) {
  zip::CZipWriter writer(archive);
  for (int i = 0; i < 5; ++i) {
    WriteFile(dir / "src" / std::to_string(i), std::string(1000 * i, 'x'));
    writer.AddFile("f" + std::to_string(i), dir / "src" / std::to_string(i));
    EXPECT_FALSE(fs::exists(archive)) << i;
  }
  EXPECT_THROW(writer.AddFile("missing", dir / "src" / "nothing-here"), zip::zip_error);
  EXPECT_THROW(writer.AddFile("f1", dir / "src" / "1"), zip::zip_error);  // name taken
  EXPECT_THROW(writer.AddFile("dir", dir / "src"), zip::zip_error);       // not a file
  WriteFile(dir / "src" / "late", "late");
  writer.AddFile("late", dir / "src" / "late");
  EXPECT_EQ(6u, writer.Entries());
  writer.Finish();
  const auto entries = ob_test::ReadZip(archive);
  ASSERT_EQ(6u, entries.size());
  EXPECT_EQ("f4", entries[4].name);
  EXPECT_EQ("late", entries.back().bytes);
  EXPECT_THROW(writer.AddBytes("after", "x"), zip::zip_error);
}

// An archive that cannot be written whole (a full disk) leaves the earlier file
// at the path as it was and no temporary file; the failure names the cause.
TEST_F(ZipWriterTest, FullDiskLeavesTheEarlierArchive) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path out = disk.Path() / "report.zip";
  {
    zip::CZipWriter earlier(out);
    earlier.AddBytes("old.txt", "old");
    earlier.Finish();
  }
  disk.Fill(64 * 1024);
  {
    zip::CZipWriter writer(out);
    try {
      writer.AddBytes("big.bin", RandomBytes(400000, 3));
      writer.Finish();
      ADD_FAILURE() << "the archive fitted";
    } catch (const zip::zip_error& e) {
      EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
    }
    EXPECT_THROW(writer.Finish(), zip::zip_error);
  }
  const auto entries = ob_test::ReadZip(out);
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("old", entries[0].bytes);
  EXPECT_EQ(2, std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator())) << "a temporary file left";
}

TEST_F(ZipWriterTest, NamesAreNormalised) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\\b\\c.txt", "a/b/c.txt"}, {"/lead/x", "lead/x"}, {"a//b", "a/b"}, {"a/", "a"}, {"\\\\", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(out, zip::CZipWriter::NormalizeName(in)) << in;
  zip::CZipWriter writer(archive);
  EXPECT_THROW(writer.AddBytes("//", "x"), zip::zip_error);
  EXPECT_FALSE(writer.Created());
}

// The finished archive replaces what stood at the path; a link there is
// replaced, not followed.
TEST_F(ZipWriterTest, ReplacesThePathAndNeverFollowsALink) {
  WriteFile(archive, "earlier");
  zip::CZipWriter writer(archive);
  writer.AddBytes("a", "b");
  std::string text;
  std::getline(std::ifstream(archive), text);
  EXPECT_EQ("earlier", text);
  writer.Finish();
  EXPECT_EQ(1u, ob_test::ReadZip(archive).size());
  fs::create_symlink(dir / "elsewhere", dir / "link.zip");
  zip::CZipWriter linked(dir / "link.zip");
  linked.AddBytes("a", "b");
  linked.Finish();
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
  EXPECT_FALSE(fs::is_symlink(dir / "link.zip"));
  EXPECT_EQ(1u, ob_test::ReadZip(dir / "link.zip").size());
}

TEST_F(ZipWriterTest, RecognisesZipArchives) {
  zip::CZipWriter writer(archive);
  writer.AddBytes("a", "b");
  writer.Finish();
  EXPECT_TRUE(zip::LooksLikeZipArchive(archive));
  WriteFile(dir / "report.docx.txt", "plain text");
  EXPECT_FALSE(zip::LooksLikeZipArchive(dir / "report.docx.txt"));
  EXPECT_FALSE(zip::LooksLikeZipArchive(dir / "none"));
}

// An entry past 4 GiB of data gets ZIP64 sizes and offsets: a sparse file of
// zeros keeps this to compressing, not storing, the data.
TEST_F(ZipWriterTest, Zip64ForLargeEntries) {
  const fs::path big = dir / "big.bin";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::ftruncate(fd, (4ll << 30) + 12345));
    ASSERT_EQ(1, ::pwrite(fd, "z", 1, (4ll << 30) + 12000));
    ::close(fd);
  }
  zip::CZipWriter writer(archive, 1);
  writer.AddBytes("first.txt", "first");
  writer.AddFile("big.bin", big);
  writer.AddBytes("after.txt", "after");
  writer.Finish();
  const auto entries = ob_test::ReadZip(archive);
  ASSERT_EQ(3u, entries.size());
  EXPECT_EQ((4ull << 30) + 12345, entries[1].size);
  EXPECT_EQ("after", entries[2].bytes);
}

}  // namespace
