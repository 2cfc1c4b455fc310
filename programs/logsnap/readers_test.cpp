#include "logsnap/readers.h"

#include <gtest/gtest.h>

#include <sstream>

namespace logsnap {
namespace {

TEST(LogsnapReaders, EventBodiesFormatOrFallBackToTheCorruptText) {
  const std::vector<std::string> two = {"alice", "host"};
  struct SCase {
    const char* body;
    const char* expected;  // null: not a usable format for these strings
  } cases[] = {
      {"User %1% logged on from %2%", "User alice logged on from host"},
      {"%2% then %1%", "host then alice"},
      {"%|1$8s| from %2%", "   alice from host"},
      {"%1$9999s%2%", nullptr},  // four digits: usable, but 9999 is padding (checked below)
      {"one %1%", nullptr},      // expects one string
      {"Bad %1 format %", nullptr},
      // Numbers the format library would overflow on, or pad an event to megabytes.
      {"%# 1111111111111111111111111111 d %2%", nullptr},
      {"%1$12345678s%2%", nullptr},
      {"%|1$.99999s| %2%", nullptr},
      // Tabulation directives: the format library reads past the end of "%T%%".
      {"%T%%", nullptr},
      {"%1% %t %2%", nullptr},
      {"%|5T*| %1% %2%", nullptr},
      {"100%% of %1% on %2%", "100% of alice on host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto text = FormatEventBody(c.body, two);
    if (std::string(c.body) == "%1$9999s%2%") {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(text->size(), 9999u + 4u);
      continue;
    }
    if (c.expected == nullptr) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, c.expected);
    }
  }
  // A corrupt-event template from the database with such a number gives way to the
  // built-in one.
  EXPECT_EQ(CorruptEventText("Corrupt %1% %99999999999999999999s", 5, "b", two),
            "Corrupt event 5.\r\nBody:\r\n\tb\r\nParameters:\t\r\nalice\r\n\thost");
  EXPECT_EQ(CorruptEventText("Event %1%: %2% [%3%]", 5, "b", {"x"}), "Event 5: b [x]");
}

TEST(LogsnapReaders, ConfigurationAndPackageTexts) {
  std::istringstream conf("#log_directory = 'no'\r\n  log_directory = 'pg_log'  # here\r\nlog_directory = 'late'\n");
  EXPECT_EQ(LogDirectoryOf(conf), "pg_log");
  std::istringstream none("log_directory = \"double\"\n");
  EXPECT_EQ(LogDirectoryOf(none), "");

  std::istringstream status(
      "Package: a\nStatus: install ok installed\nVersion: 1\nDescription: x\n more\n\n"
      "Package: b\nStatus: deinstall ok not-installed\n\nno colon here\nPackage: c\nStatus: install ok installed");
  const auto packages = InstalledPackages(status);
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].name, "a");
  EXPECT_EQ(packages[0].version, "1");
  EXPECT_EQ(packages[1].name, "c");
}

}  // namespace
}  // namespace logsnap
