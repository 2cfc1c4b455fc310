/*
 * Checks the parameter file format byte by byte, then reading, logging and behaviour on a full
 * disk. The fixture gives each test a folder and points the shared log into it, so a test can read
 * back the messages its own calls caused. Expected failures are judged from the returned list, the
 * files left on disk and the log text, since Save and Load raise nothing.
 */
#include "KelvoReportViewer/param-file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KelvoReportViewer/log.h"
#include "platform/base/testing/fault-kit.h"

namespace rview {
namespace {

// Binary mode keeps the CR LF pairs intact for the byte comparison. A file that cannot be opened
// reads as an empty text.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ParamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("rview-params-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir / "Logs");
    // Log is one shared instance, so its path is set again for every test.
    Log::Instance().SetPath((m_dir / "Logs" / "viewer.log").string());
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  std::string File(const std::string& name) const { return (m_dir / name).string(); }
  std::filesystem::path m_dir;
};

TEST_F(ParamFileTest, WritesTheFileBytes) {
  // The fields follow the struct's order: name, display name, control type, multivalue, values,
  // value display names. The three entries cover quotes with non-ASCII text, slashes and control
  // characters with two values, and no values at all.
  const std::vector<CSerializableParameter> parameters = {
      {"from", "Начало \"периода\"", "DateTime", false, {"06.05.2024 7:08:09"}, {"06.05.2024 7:08:09"}},
      {"users", "a/b\\c", "MVCombobox", true, {"1", "2"}, {"one\t\x01", "two\n"}},
      {"none", "", "Combobox", false, {}, {}}};
  CSerializationHelper::Save(File("p.json"), parameters);
  EXPECT_EQ(Read(File("p.json")),
            "{\r\n"
            "    \"from\": {\r\n"
            "        \"dname\": \"Начало \\\"периода\\\"\",\r\n"
            "        \"multivalue\": \"false\",\r\n"
            "        \"control\": \"DateTime\",\r\n"
            "        \"value\": {\r\n"
            "            \"dname\": \"06.05.2024 7:08:09\",\r\n"
            "            \"val\": \"06.05.2024 7:08:09\"\r\n"
            "        }\r\n"
            "    },\r\n"
            "    \"users\": {\r\n"
            "        \"dname\": \"a\\/b\\\\c\",\r\n"
            "        \"multivalue\": \"true\",\r\n"
            "        \"control\": \"MVCombobox\",\r\n"
            "        \"value\": {\r\n"
            "            \"dname\": \"one\\t\\u0001\",\r\n"
            "            \"val\": \"1\"\r\n"
            "        },\r\n"
            "        \"value\": {\r\n"
            "            \"dname\": \"two\\n\",\r\n"
            "            \"val\": \"2\"\r\n"
            "        }\r\n"
            "    },\r\n"
            "    \"none\": {\r\n"
            "        \"dname\": \"\",\r\n"
            "        \"multivalue\": \"false\",\r\n"
            "        \"control\": \"Combobox\"\r\n"
            "    }\r\n"
            "}\r\n");
  CSerializationHelper::Save(File("empty.json"), {});
  // An empty list still gives a valid object, just the two braces on their own lines.
  EXPECT_EQ(Read(File("empty.json")), "{\r\n}\r\n");

  // Read back: every repeated "value" in order, the other members skipped.
  const auto loaded = CSerializationHelper::Load(File("p.json"));
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].name, "from");
  EXPECT_EQ(loaded[0].values, std::vector<std::string>{"06.05.2024 7:08:09"});
  EXPECT_EQ(loaded[1].values, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(loaded[2].values.empty());
  // The file holds "a/b\c" and "true" for this parameter; Load passes over both, so the defaults
  // show.
  EXPECT_TRUE(loaded[1].display_name.empty());
  EXPECT_FALSE(loaded[1].multivalue);
}

TEST_F(ParamFileTest, LoadIsTolerantAndLogsFailures) {
  // One file combines a byte order mark, an unknown member, a "value" without "val" and an empty
  // parameter after it. The failure at c must keep a and b and stop before d.
  std::ofstream(File("bom.json"), std::ios::binary)
      << "\xEF\xBB\xBF{\"a\": {\"value\": {\"val\": \"Иван\"}, \"extra\": \"x\"}, "
         "\"b\": {\"value\": {\"val\": \"1\"}}, \"c\": {\"value\": {\"dname\": \"no val\"}}, \"d\": {}}";
  const auto loaded = CSerializationHelper::Load(File("bom.json"));
  ASSERT_EQ(loaded.size(), 2u);  // a and b; c has a value without "val", d never read
  EXPECT_EQ(loaded[0].values, std::vector<std::string>{"Иван"});
  EXPECT_EQ(loaded[1].values, std::vector<std::string>{"1"});

  // A file that cannot be opened gives an empty list and an error line, not an exception.
  EXPECT_TRUE(CSerializationHelper::Load(File("missing.json")).empty());
  std::ofstream(File("bad.json")) << "not json";
  EXPECT_TRUE(CSerializationHelper::Load(File("bad.json")).empty());
  const std::string log = Read((m_dir / "Logs" / "viewer.log").string());
  EXPECT_NE(log.find("\tError\tCSerializationHelper::Load\t"), std::string::npos);
  // One error line per failed load (level 1 writes no debug lines).
  std::size_t lines = 0;
  // The tab in the search text matters: the debug message goes on with a blank after "Load", so it
  // would not be counted even if it were written.
  for (std::size_t at = log.find("CSerializationHelper::Load\t"); at != std::string::npos;
       at = log.find("CSerializationHelper::Load\t", at + 1)) {
    ++lines;
  }
  // One line each for bom.json, missing.json and bad.json.
  EXPECT_EQ(lines, 3u);
}

// A list that does not fit (a full disk) leaves no file cut short for the
// unattended run to take as the list, keeps an earlier file whole and logs the
// cause.
TEST_F(ParamFileTest, SaveOnAFullDiskLeavesNoCutFile) {
  ob_test::CSmallDisk disk(1u << 20);
  // Skipped, not failed, where the small disk cannot be mounted.
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  std::vector<CSerializableParameter> parameters;
  for (int i = 0; i < 2000; ++i) {
    // Each entry takes over 220 bytes once written, so 2000 of them need more than 440,000 bytes.
    parameters.push_back({"p" + std::to_string(i), "Prompt", "Combobox", false, {std::string(40, 'v')}, {"d"}});
  }
  const std::string earlier = (disk.Path() / "earlier.json").string();
  // Written before the disk is filled, with one parameter only, so there is a complete file for
  // the failed save to leave untouched.
  CSerializationHelper::Save(earlier, {parameters[0]});
  const std::string before = Read(earlier);
  disk.Fill(16 * 1024);
  // Both cases of a failed save: a path with no file yet, and one that already has content.
  for (const std::string& path : {(disk.Path() / "new.json").string(), earlier}) {
    CSerializationHelper::Save(path, parameters);
    // After the failure new.json must not exist, while earlier.json must still be there.
    EXPECT_EQ(std::filesystem::exists(path), path == earlier) << path;
  }
  const std::string after = Read(earlier);
  // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the whole
  // contents.
  EXPECT_TRUE(after == before) << after.size() << " bytes, not the earlier " << before.size();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.Path()), std::filesystem::directory_iterator()), 2)
      << "a temporary file left";  // the earlier file and the filler
  const std::string log = Read((m_dir / "Logs" / "viewer.log").string());
  // The text after the path comes from errno, so this also shows that the cause survived until
  // Save read it.
  EXPECT_NE(log.find("\tError\tCSerializationHelper::Save\tCannot write the file '" + earlier +
                     "': No space left on device"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace rview
