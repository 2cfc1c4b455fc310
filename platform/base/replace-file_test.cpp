/*
 * Replaces files through ReplaceFileWhole and CFileReplacement and then looks at what is left on
 * the disk. Read gives the bytes, and EntriesIn shows a temporary file that stayed behind as one
 * entry too many. The cases go from file modes and an object dropped without Commit, over a disk
 * with too little room, to a writer process killed at a random moment.
 */
#include "platform/base/replace-file.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/base/testing/machine-root.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t EntriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFile, ReplacesWholeAndKeepsOrSetsTheMode) {
  ob_test::CMachineRoot root({.prefix = "replace"});
  const fs::path file = root.Path() / "out.txt";
  struct Case {
    const char* what;
    unsigned mode;
    bool keep;
    unsigned before;  // 0: no file before
    unsigned expected;
  };
  const auto cases = std::to_array<Case>({
      {"a new file takes the mode asked less the umask", 0666, true, 0, 0644},
      {"a replaced file keeps its mode", 0666, true, 0600, 0600},
      {"a replaced file takes the mode asked when told", 0640, false, 0600, 0640},
  });
  // The first row expects 0644 from 0666, which holds only under a mask of 022, so the mask is
  // fixed here and put back after the loop.
  const mode_t mask = ::umask(022);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::remove(file);
    if (cases[i].before) {
      // The old text is longer than `new 0`, so a write over it in place would leave a tail that
      // the comparison with Read catches.
      std::ofstream(file) << "old content that is longer than the new";
      ::chmod(file.c_str(), cases[i].before);
    }
    const std::string text = "new " + std::to_string(i);
    EXPECT_EQ(platform::ReplaceFileWhole(file, text, cases[i].mode, cases[i].keep), ERROR_SUCCESS) << "row " << i;
    EXPECT_EQ(Read(file), text) << "row " << i;
    struct stat st{};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, cases[i].expected) << "row " << i << ": " << cases[i].what;
    EXPECT_EQ(EntriesIn(root.Path()), 1u) << "row " << i << ": a temporary file left";
  }
  ::umask(mask);
  EXPECT_EQ(platform::ReplaceFileWhole(root.Path() / "missing" / "x", "x"), ERROR_FILE_NOT_FOUND);

  // A replacement that is not committed leaves the file as it was.
  {
    // The inner block ends the object's life before the checks, so its destructor has run by then;
    // `new 2` is the text of the last row.
    platform::CFileReplacement r;
    ASSERT_EQ(r.Open(file), ERROR_SUCCESS);
    ASSERT_EQ(r.Write("never seen"), ERROR_SUCCESS);
  }
  EXPECT_EQ(Read(file), "new 2");
  EXPECT_EQ(EntriesIn(root.Path()), 1u);
}

TEST(ReplaceFile, FullDiskLeavesTheEarlierFileWhole) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path file = disk.Path() / "template.json";
  const std::string earlier(100 * 1024, 'e');
  ASSERT_EQ(platform::ReplaceFileWhole(file, earlier), ERROR_SUCCESS);
  // The disk-full result below needs less than 200 KiB free from here on.
  disk.Fill(32 * 1024);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(platform::ReplaceFileWhole(file, std::string(200 * 1024, 'n')), ERROR_DISK_FULL) << "try " << i;
    EXPECT_EQ(Read(file), earlier) << "try " << i;
    EXPECT_EQ(EntriesIn(disk.Path()), 2u) << "try " << i << ": a temporary file left";  // the file and the filler
  }
}

// A writer killed while it replaces the file leaves one whole version: the
// earlier one or the new one.
TEST(ReplaceFile, KilledWriterLeavesAWholeVersion) {
  ob_test::CMachineRoot root({.prefix = "replacekill"});
  const fs::path file = root.Path() / "export.reg";
  constexpr std::size_t kSize = 256 * 1024;
  ASSERT_EQ(platform::ReplaceFileWhole(file, std::string(kSize, 'a')), ERROR_SUCCESS);
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    const auto run = ob_test::RunAndKill(
        [&](const auto& ack) {
          for (std::uint64_t i = 0;; ++i) {
            // The letters run from `b` to `y`, so no new version looks like the first one and
            // neighbours differ: round 23 starts with `y` and goes on with `b`.
            const char c = static_cast<char>('b' + (round + i) % 24);
            if (platform::ReplaceFileWhole(file, std::string(kSize, c)) == ERROR_SUCCESS) ack(c);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(100), std::chrono::microseconds(4000)));
    const std::string now = Read(file);
    // The size comes first because an empty file would pass the next check, which asks only that
    // the bytes equal the first one.
    ASSERT_EQ(now.size(), kSize) << "round " << round;
    ASSERT_EQ(now.find_first_not_of(now[0]), std::string::npos) << "round " << round << ": a mixed file";
    // The file holds the last acknowledged version or the one written after it.
    if (!run.acknowledged.empty()) {
      const char last = static_cast<char>(run.acknowledged.back());
      // The kill can fall between the rename and the acknowledgement, so the version after the
      // last acknowledged one is right too. After `y` that is `b`: (23 + 1) % 24 is 0.
      const char next = static_cast<char>('b' + (last - 'b' + 1) % 24);
      EXPECT_TRUE(now[0] == last || now[0] == next) << "round " << round;
    }
    for (const auto& e : fs::directory_iterator(root.Path())) {
      if (e.path() != file) fs::remove(e.path());  // the killed writer's temporary file
    }
  }
}

}  // namespace
