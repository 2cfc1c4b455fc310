/*
 * Checks the editing of postgresql.conf text in memory and the way ConfigHolder puts it on disk.
 * The first two tests compare whole texts after settings are commented out or set, including
 * repeated calls. The others save real files in a private folder or on a small disk. They check
 * that the previous content becomes the backup, and that a full disk or a kill leaves both files
 * whole.
 */
#include "db-util/transform-cfg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/error.h"
#include "platform/base/errors.h"
#include "platform/base/testing/fault-kit.h"

namespace {

namespace fs = std::filesystem;

// Spelled out instead of taken from kMarker, so a changed marker fails these tests.
const std::string M = " # added by Kelvo";

// A setting found active is replaced where it stands; one not found is appended with "\r\n", in
// the order of the settings table. In the first case wal_level stays on top, port is untouched and
// the other four follow it.
TEST(TransformCfg, CommentsOutReplicationSettings) {
  const struct {
    std::string before, after;
  } cases[] = {
      {"wal_level = hot_standby\r\nport = 5432\r\n",
       "# wal_level = hot_standby" + M + "\r\nport = 5432\r\n# checkpoint_segments = 3" + M +
           "\r\n# max_wal_senders = 3" + M + "\r\n# wal_keep_segments = 16" + M + "\r\n# hot_standby = on" + M + "\r\n"},
      // The match takes the line's first "#": the comment's text stays behind.
      {"max_wal_senders = 5    # max number of walsender processes\r\n",
       "# max_wal_senders = 3" + M + " max number of walsender processes\r\n# wal_level = hot_standby" + M +
           "\r\n# checkpoint_segments = 3" + M + "\r\n# wal_keep_segments = 16" + M + "\r\n# hot_standby = on" + M +
           "\r\n"},
      // hot_standby_feedback is a setting of its own and stays.
      {"hot_standby_feedback = on\nhot_standby = on\n",
       "hot_standby_feedback = on\n# hot_standby = on" + M + "\n# wal_level = hot_standby" + M +
           "\r\n# checkpoint_segments = 3" + M + "\r\n# max_wal_senders = 3" + M + "\r\n# wal_keep_segments = 16" + M +
           "\r\n"},
  };
  for (const auto& c : cases) {
    std::string content = c.before;
    dbutil::CommentOutReplicationSettings(content);
    EXPECT_EQ(content, c.after);
    // A second run changes nothing.
    dbutil::CommentOutReplicationSettings(content);
    // The lines now begin with "#", so the patterns for active settings miss them; the search for
    // an identical line finds each one and nothing is appended.
    EXPECT_EQ(content, c.after);
  }
}

TEST(TransformCfg, SettingsTakeTheFormTheServerKnows) {
  std::string content = "wal_keep_segments = 32\ncheckpoint_segments = 8\nwal_level = minimal\n";
  // The setting changes its name here: the old line is commented out in place and wal_keep_size is
  // appended at the end. 64 segments of 16 MB give the 1024MB.
  dbutil::SetSetting(content, "wal_keep_segments", "64");
  // Has no form to take on this server, so the line is left as a comment with the new value.
  dbutil::SetSetting(content, "checkpoint_segments", "3");
  dbutil::SetSetting(content, "wal_level", "hot_standby");
  // The match ends at the "#" of the marker written by the call before, so the old words " added
  // by Kelvo" would remain behind the new marker; they are erased, and the line comes out the
  // same.
  dbutil::SetSetting(content, "wal_level", "hot_standby");
  EXPECT_EQ(content, "# wal_keep_segments = 64" + M + "\n# checkpoint_segments = 3" + M + "\nwal_level = hot_standby" +
                         M + "\nwal_keep_size = 1024MB" + M + "\r\n");
}

TEST(TransformCfg, SaveKeepsTheOldContentAsTheBackup) {
  std::string pattern = (fs::temp_directory_path() / "kelvo-cfg-XXXXXX").string();
  // mkdtemp writes the real name over the X's, so the folder is taken from pattern only
  // afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const fs::path file = folder / "postgresql.conf";
  // The unnamed stream closes at the end of the statement, so the text is in the file before
  // ConfigHolder asks for its size.
  std::ofstream(file, std::ios::binary) << "wal_level = hot_standby\r\n";
  dbutil::ConfigHolder config(file.wstring());
  dbutil::CommentOutReplicationSettings(config.Content());
  config.Save();
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // rfind from position 0 tests the beginning only; the settings appended after it are not
  // compared here.
  EXPECT_EQ(read(file).rfind("# wal_level = hot_standby" + M + "\r\n", 0), 0u);
  EXPECT_EQ(read(folder / "postgresql.2161e9fdde1949e5840e87178ec850dd.conf.bak"), "wal_level = hot_standby\r\n");
  // TempPath serves only as the stem of the backup's name; Save creates no file under it.
  EXPECT_FALSE(fs::exists(folder / "postgresql.2161e9fdde1949e5840e87178ec850dd.conf"));
  EXPECT_THROW(dbutil::ConfigHolder((folder / "missing.conf").wstring()), std::exception);
  fs::remove_all(folder);
}

// A save that does not fit, whether the new content or the backup of the old
// one finds the disk full, fails with the disk's error and leaves the file, its
// earlier backup and no temporary file beside them.
TEST(TransformCfg, SaveOnAFullDiskKeepsTheFileAndItsBackup) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path file = disk.Path() / "postgresql.conf";
  const fs::path backup = disk.Path() / "postgresql.2161e9fdde1949e5840e87178ec850dd.conf.bak";
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string first(10 * 1024, 'a');
  { std::ofstream(file, std::ios::binary) << first; }
  {
    dbutil::ConfigHolder config(file.wstring());
    // This save makes the starting point: 100 KiB of 'b' in the file and the 10 KiB of 'a' in the
    // backup.
    config.Content() = std::string(100 * 1024, 'b');
    config.Save();
  }
  ASSERT_EQ(read(backup), first);
  // Room for nothing; room for the new content but not for the backup (the
  // file is larger than the backup it replaces).
  for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{50 * 1024}}) {
    disk.Fill(room);
    dbutil::ConfigHolder config(file.wstring());
    config.Content() = std::string(20 * 1024, 'c');
    try {
      config.Save();
      ADD_FAILURE() << room << " bytes free: a save on a full disk succeeded";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(ERROR_DISK_FULL)) << room << " bytes free: " << e.What();
    }
    // Compared inside EXPECT_TRUE so that a failure does not print 100 KiB of letters.
    EXPECT_TRUE(read(file) == std::string(100 * 1024, 'b')) << room << " bytes free: the file changed";
    EXPECT_TRUE(read(backup) == first) << room << " bytes free: the backup changed";
    EXPECT_EQ(std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator()), 3)
        << room << " bytes free: a temporary file left";  // the file, its backup and the filler
    disk.Unfill();
  }
}

// A save killed at any moment (saving again and again, each time other
// content) leaves the file and its backup each one whole version.
TEST(TransformCfg, AKilledSaveLeavesTheFileAndItsBackupWhole) {
  std::string pattern = (fs::temp_directory_path() / "kelvo-cfg-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const fs::path file = folder / "postgresql.conf";
  const fs::path backup = folder / "postgresql.2161e9fdde1949e5840e87178ec850dd.conf.bak";
  // Large enough for a kill to land in the middle of a write.
  constexpr std::size_t kSize = 4u << 20;
  { std::ofstream(file, std::ios::binary) << std::string(kSize, 'a'); }
  auto whole = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // One repeated letter at full length is a whole version; a short file or a mix of two versions
    // fails. The size is tested first, so text[0] is not read from an empty text.
    return text.size() == kSize && text.find_first_not_of(text[0]) == std::string::npos;
  };
  for (int round = 0; round < 20; ++round) {
    const auto run = ob_test::RunAndKill(
        [&](const auto& ack) {
          for (std::uint64_t n = 0;; ++n) {
            dbutil::ConfigHolder config(file.wstring());
            // Gives the letters b to y, so neighbouring saves differ and 'a' marks the file from
            // before the first save. Round 3 with n = 22 gives 25 % 24 = 1, a 'c'.
            config.Content() = std::string(kSize, static_cast<char>('b' + (round + n) % 24));
            config.Save();
            ack(n);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(1000), std::chrono::microseconds(40000)));
    // The loop has no exit of its own, so an end without a kill means that a save failed.
    ASSERT_TRUE(run.killed) << "round " << round << ": the saves ended with " << run.status;
    EXPECT_TRUE(whole(file)) << "round " << round << ": the file is not one whole version";
    // A kill in an early round can come before the first backup exists.
    if (fs::exists(backup)) {
      EXPECT_TRUE(whole(backup)) << "round " << round << ": the backup is not one whole version";
    }
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path() != file && e.path() != backup) fs::remove(e.path());  // the killed writer's temporary files
    }
  }
  fs::remove_all(folder);
}

}  // namespace
