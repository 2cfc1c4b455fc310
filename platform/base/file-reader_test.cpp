#include "platform/base/file-reader.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/testing/machine-root.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every block in turn, as the reader hands them out.
std::string Blocks(platform::CFileReader& reader, int* count) {
  std::string text;
  std::span<const std::uint8_t> block;
  *count = 0;
  while (reader.Next(block) && !block.empty()) {
    text.append(reinterpret_cast<const char*>(block.data()), block.size());
    ++*count;
  }
  return text;
}

// One reader through files of every size, both ways of reading; its buffer is
// the same from file to file and a file is read from its start.
TEST(FileReader, ReadsFilesWholeOneAfterAnother) {
  ob_test::CMachineRoot root;
  std::string large(1000, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  struct Case {
    const char* name;
    std::string content;
    int blocks;  // of 64 bytes
  };
  const Case cases[] = {{"empty", "", 0}, {"one byte", "x", 1}, {"one block", std::string(64, 'b'), 1},
                        {"a block and a byte", std::string(65, 'c'), 2}, {"many blocks", large, 16}};
  platform::CFileReader reader(64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = root.Path() / c.name;
    Write(path, c.content);
    ASSERT_TRUE(reader.Open(path.string()));
    int blocks = 0;
    EXPECT_EQ(Blocks(reader, &blocks), c.content);
    EXPECT_EQ(blocks, c.blocks);
    std::span<const std::uint8_t> block;
    EXPECT_TRUE(reader.Next(block));
    EXPECT_TRUE(block.empty()) << "the end stays the end";

    ASSERT_TRUE(reader.Open(path.string() + std::string(1, '\0') + "ignored"));
    std::string text = "kept:";
    EXPECT_TRUE(reader.ReadAll(text));
    EXPECT_EQ(text, "kept:" + c.content);
  }
  // A file that tells no length (the kernel's) still reads whole.
  ASSERT_TRUE(reader.Open("/proc/self/status"));
  std::string status;
  EXPECT_TRUE(reader.ReadAll(status));
  EXPECT_NE(status.find("\nPid:"), std::string::npos);
  EXPECT_EQ(status.back(), '\n');
}

// What cannot be opened or read says why in errno, and a closed reader reads
// nothing.
TEST(FileReader, FailuresLeaveTheErrorNumber) {
  ob_test::CMachineRoot root;
  platform::CFileReader reader;
  EXPECT_FALSE(reader.Open((root.Path() / "missing").string()));
  EXPECT_EQ(errno, ENOENT);
  std::span<const std::uint8_t> block;
  EXPECT_FALSE(reader.Next(block));
  EXPECT_EQ(errno, EBADF);

  ASSERT_TRUE(reader.Open(root.Path().string()));
  EXPECT_FALSE(reader.Next(block));
  EXPECT_EQ(errno, EISDIR);
  std::string text = "kept";
  EXPECT_FALSE(reader.ReadAll(text));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(text, "kept");

  Write(root.Path() / "f", "abc");
  ASSERT_TRUE(reader.Open((root.Path() / "f").string()));
  reader.Close();
  EXPECT_FALSE(reader.ReadAll(text));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
