#include "db-util/transform-cfg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "commonlib/error.h"

namespace {

namespace fs = std::filesystem;

const std::string M = " # added by Kelvo";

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
    EXPECT_EQ(content, c.after);
  }
}

TEST(TransformCfg, SettingsTakeTheFormTheServerKnows) {
  std::string content = "wal_keep_segments = 32\ncheckpoint_segments = 8\nwal_level = minimal\n";
  dbutil::SetSetting(content, "wal_keep_segments", "64");
  dbutil::SetSetting(content, "checkpoint_segments", "3");
  dbutil::SetSetting(content, "wal_level", "hot_standby");
  dbutil::SetSetting(content, "wal_level", "hot_standby");
  EXPECT_EQ(content, "# wal_keep_segments = 64" + M + "\n# checkpoint_segments = 3" + M + "\nwal_level = hot_standby" +
                         M + "\nwal_keep_size = 1024MB" + M + "\r\n");
}

TEST(TransformCfg, SaveKeepsTheOldContentAsTheBackup) {
  std::string pattern = (fs::temp_directory_path() / "kelvo-cfg-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const fs::path file = folder / "postgresql.conf";
  std::ofstream(file, std::ios::binary) << "wal_level = hot_standby\r\n";
  dbutil::ConfigHolder config(file.wstring());
  dbutil::CommentOutReplicationSettings(config.Content());
  config.Save();
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(file).rfind("# wal_level = hot_standby" + M + "\r\n", 0), 0u);
  EXPECT_EQ(read(folder / "postgresql.2161e9fdde1949e5840e87178ec850dd.conf.bak"), "wal_level = hot_standby\r\n");
  EXPECT_FALSE(fs::exists(folder / "postgresql.2161e9fdde1949e5840e87178ec850dd.conf"));
  EXPECT_THROW(dbutil::ConfigHolder((folder / "missing.conf").wstring()), std::exception);
  fs::remove_all(folder);
}

}  // namespace
