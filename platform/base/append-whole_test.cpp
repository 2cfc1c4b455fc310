#include "platform/base/append-whole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/testing/fault-kit.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int OpenAppending(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600); }

// Records appended on a disk that fills: each is in the file whole or not at
// all, the failure says the disk is full, and appending goes on once there is
// room.
TEST(AppendWhole, ARecordIsInTheFileWholeOrNotAtAll) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path file = disk.Path() / "records.log";
  const int fd = OpenAppending(file);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(platform::AppendWhole(fd, "first\n"), platform::AppendOutcome::kWhole);
  disk.Fill(0);
  struct SCase {
    const char* what;
    std::string record;
  };
  // No free page: the first record fits in the rest of the file's last page,
  // the others find only part of the room they need.
  const SCase cases[] = {{"fits the page", std::string(100, 'a') + "\n"},
                         {"crosses the page's end", std::string(8000, 'b') + "\n"},
                         {"crosses it after a record was cut back", std::string(8000, 'c') + "\n"}};
  std::string expected = "first\n" + std::string(cases[0].record);
  ASSERT_EQ(platform::AppendWhole(fd, cases[0].record), platform::AppendOutcome::kWhole) << cases[0].what;
  for (const SCase* c = cases + 1; c != std::end(cases); ++c) {
    errno = 0;
    EXPECT_EQ(platform::AppendWhole(fd, c->record), platform::AppendOutcome::kNone) << c->what;
    EXPECT_EQ(errno, ENOSPC) << c->what;
    EXPECT_TRUE(Read(file) == expected) << c->what << ": " << Read(file).size() << " bytes";
  }
  // With room again the next record follows the last whole one.
  disk.Unfill();
  ASSERT_EQ(platform::AppendWhole(fd, "next\n"), platform::AppendOutcome::kWhole);
  EXPECT_TRUE(Read(file) == expected + "next\n");
  ::close(fd);
}

}  // namespace
