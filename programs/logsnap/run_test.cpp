// The run: factory, order, stops, the packer and the cleaner.
#include <map>
#include <random>

#include "logsnap/exceptions.h"
#include "logsnap/testing/logsnap-testing.h"
#include "platform/base/testing/fault-kit.h"
#include "zipwriter/testing/zip-reader.h"
#include "zipwriter/zip-writer.h"

namespace logsnap_test {
namespace {

class RunTest : public LogsnapTest {
 protected:
  RunTest() {
    auto product = Key("SOFTWARE\\Orbeline\\Kelvo");
    product.SetValue(std::wstring(L"Port"), DWORD{3802});
    Key("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver").SetValue(std::wstring(L"Start"), DWORD{2});
  }
  int Run(const std::vector<std::string>& args) {
    Configure(args);
    auto getter = logsnap::CObjectFactory::GetEnvironmentGetter();
    getter->Run();
    return getter->ExitCode();
  }
  std::vector<std::string> Names(const fs::path& archive) {
    std::vector<std::string> names;
    for (const auto& e : ob_test::ReadZip(archive)) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RunTest, FactoryMakesEachCollectorOnce) {
  Configure({});
  auto first = logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::Registry);
  EXPECT_EQ(first, logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::Registry));
  for (const std::int32_t id : {0, 13, 0x30000000})
    EXPECT_THROW(logsnap::CObjectFactory::CreateCollector(id), logsnap::erroneous_collector_requested) << id;
  EXPECT_EQ(logsnap::CObjectFactory::GetConfiguration(), logsnap::CObjectFactory::GetConfiguration());
}

TEST_F(RunTest, HelpRunsNothing) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(0, Run({"-h", "-r"}));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, printed.find("Configuration options:"));
  EXPECT_EQ("", console.str());
  EXPECT_TRUE(fs::is_empty(fs::current_path()));
  EXPECT_TRUE(fs::is_empty(fs::temp_directory_path()));
  logsnap::CObjectFactory::Reset();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(1, Run({"--no-such-option"}));
  ::testing::internal::GetCapturedStdout();
}

// Registry dumps packed, the folder removed: the archive is the run's result.
TEST_F(RunTest, PacksAndCleans) {
  EXPECT_EQ(0, Run({"-r", "out.zip"}));
  EXPECT_EQ((std::vector<std::string>{"Ndis_Registry_Dump.txt", "Tarvel_Registry_Dump.txt"}),
            Names(fs::current_path() / "out.zip"));
  EXPECT_TRUE(fs::is_empty(fs::temp_directory_path()));
  EXPECT_EQ(
      "Retrieving general system information...\n  Collecting registry information...\n  Finished.\n  Packing results...\n"
      "  Finished.\n  Cleaning temporary files...\n  Finished.\nFinished.\n",
      console.str());
}

TEST_F(RunTest, SilentPrintsNothing) {
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(0, Run({"-S", "-r", "out.zip"}));
  EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ("", console.str());
  EXPECT_TRUE(fs::exists("out.zip"));
}

TEST_F(RunTest, SkipsAndTheirOutcome) {
  const struct {
    std::vector<std::string> args;
    int exit;
    bool archive, folder;
  } cases[] = {
      {{"-r", "-P"}, 0, false, false},
      {{"-r", "-C", "a.zip"}, 0, true, true},
      {{"-r", "-P", "-C"}, 0, false, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    logsnap::CObjectFactory::Reset();
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) fs::remove_all(e.path());
    EXPECT_EQ(cases[i].exit, Run(cases[i].args)) << i;
    EXPECT_EQ(cases[i].archive, fs::exists("a.zip")) << i;
    EXPECT_EQ(cases[i].folder, fs::exists(OutputFolder() / "Tarvel_Registry_Dump.txt")) << i;
    fs::remove("a.zip");
  }
}

// A folder the collectors cannot make stops the run: nothing packed, nothing
// removed, exit status 1.
TEST_F(RunTest, OutputFolderThatCannotBeMadeStopsTheRun) {
  WriteFile(dir / "plain-file", "x");
  EXPECT_EQ(1, Run({"-r", "-n", "-f", (dir / "plain-file" / "sub").string(), "out.zip"}));
  EXPECT_EQ(
      "Retrieving general system information...\n  Collecting registry information...\n  Finished.\n  Error:   Cannot "
      "create output folder.\n           Stopping the program. No information will be provided.\nFinished.\n",
      console.str());
  EXPECT_FALSE(fs::exists("out.zip"));
  EXPECT_EQ("x", ReadFile(dir / "plain-file"));
}

// The archive path replaces only an earlier archive; any other file stays, and
// then the folder stays too, for packing by hand.
TEST_F(RunTest, ArchivePathReplacesOnlyAnArchive) {
  {
    zip::CZipWriter old(fs::current_path() / "report.zip");
    old.AddBytes("stale.txt", "old run");
    old.Finish();
  }
  EXPECT_EQ(0, Run({"-r", "report.zip"}));
  EXPECT_EQ((std::vector<std::string>{"Ndis_Registry_Dump.txt", "Tarvel_Registry_Dump.txt"}), Names("report.zip"));

  // A temporary archive a killed pack left beside the path goes with the next
  // run (a live pack's is locked and kept, see RemoveLeftoverTemps).
  logsnap::CObjectFactory::Reset();
  WriteFile(".report.zip.new-AbCdEf", "half an archive");
  ob_test::AgeFile(".report.zip.new-AbCdEf", std::chrono::seconds(60));
  EXPECT_EQ(0, Run({"-r", "report.zip"}));
  EXPECT_FALSE(fs::exists(".report.zip.new-AbCdEf"));

  // An empty file (what a run killed before its archive had anything left) is
  // no user's file: it is replaced too.
  logsnap::CObjectFactory::Reset();
  WriteFile("empty.zip", "");
  EXPECT_EQ(0, Run({"-r", "empty.zip"}));
  EXPECT_EQ((std::vector<std::string>{"Ndis_Registry_Dump.txt", "Tarvel_Registry_Dump.txt"}), Names("empty.zip"));

  logsnap::CObjectFactory::Reset();
  console.str("");
  WriteFile("report.docx", "my document");
  EXPECT_EQ(1, Run({"-r", "report.docx"}));
  EXPECT_EQ("my document", ReadFile("report.docx"));
  EXPECT_NE(std::string::npos, console.str().find("Result cannot be zipped."));
  EXPECT_TRUE(fs::exists(OutputFolder() / "Tarvel_Registry_Dump.txt"));
}

// An output folder that stood before keeps what stood in it; the run's own
// files go. One the run made goes whole, the parents it made with it.
TEST_F(RunTest, CleanerRemovesOnlyWhatTheRunMade) {
  const fs::path mine = dir / "mine";
  WriteFile(mine / "keep.txt", "user file");
  WriteFile(mine / "Tarvel_Registry_Dump.txt", "older dump");
  EXPECT_EQ(0, Run({"-r", "-f", mine.string(), "out.zip"}));
  EXPECT_EQ("user file", ReadFile(mine / "keep.txt"));
  EXPECT_TRUE(fs::exists(mine / "Tarvel_Registry_Dump.txt"));
  EXPECT_FALSE(fs::exists(mine / "Ndis_Registry_Dump.txt"));

  logsnap::CObjectFactory::Reset();
  EXPECT_EQ(0, Run({"-r", "-f", (dir / "new" / "deeper").string(), "out2.zip"}));
  EXPECT_FALSE(fs::exists(dir / "new"));
}

// Logs of the product in its install folder: `count` files of `size` bytes each.
std::map<std::string, std::string> WriteLogs(const fs::path& install, int count, std::size_t size) {
  std::map<std::string, std::string> logs;
  for (int i = 0; i < count; ++i) {
    std::string bytes(size, '\0');
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('a' + (k * 7 + i) % 26);
    const std::string name = "log" + std::to_string(i) + ".log";
    WriteFile(install / "Logs" / name, bytes);
    logs[name] = bytes;
  }
  return logs;
}

// With the output folder on a full disk, a log whose copy fails is not packed
// in part: every entry is a whole log, the run says what was not collected and
// why, and its status is a failure.
TEST_F(RunTest, CopiesThatFailOnAFullDiskAreNotPackedAndTheRunSaysWhy) {
  ob_test::CSmallDisk disk(2u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path install = dir / "Kelvo";
  Key("SOFTWARE\\Orbeline\\Kelvo").SetValue(std::wstring(L"InstallDir"), FromUtf8(install.string()));
  const auto logs = WriteLogs(install, 14, 100000);
  fs::create_directories(disk.Path() / "out");
  disk.Fill(350 * 1024);
  EXPECT_EQ(1, Run({"-l", "-f", (disk.Path() / "out").string(), "report.zip"}));
  EXPECT_NE(std::string::npos, console.str().find("Some files were not collected: No space left on device.")) << console.str();
  std::size_t packed = 0;
  for (const auto& e : ob_test::ReadZip(fs::current_path() / "report.zip")) {
    const auto found = logs.find(e.name);
    if (found == logs.end()) continue;
    EXPECT_EQ(found->second.size(), e.bytes.size()) << e.name << ": a part of a log packed";
    EXPECT_TRUE(found->second == e.bytes) << e.name;
    ++packed;
  }
  EXPECT_GT(packed, 0u);
  EXPECT_LT(packed, logs.size());
}

// A pack that does not fit leaves the earlier archive as it was and nothing
// else; the message names the cause.
TEST_F(RunTest, PackThatDoesNotFitKeepsTheEarlierArchive) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path install = dir / "Kelvo";
  Key("SOFTWARE\\Orbeline\\Kelvo").SetValue(std::wstring(L"InstallDir"), FromUtf8(install.string()));
  // Logs that do not compress: bytes of a generator.
  std::mt19937 generator(5);
  for (int i = 0; i < 6; ++i) {
    std::string bytes(200000, '\0');
    for (auto& c : bytes) c = static_cast<char>(generator());
    WriteFile(install / "Logs" / ("big" + std::to_string(i) + ".log"), bytes);
  }
  const fs::path archive = disk.Path() / "report.zip";
  {
    zip::CZipWriter old(archive);
    old.AddBytes("stale.txt", "old run");
    old.Finish();
  }
  disk.Fill(300 * 1024);
  EXPECT_EQ(1, Run({"-l", archive.string()}));
  EXPECT_NE(std::string::npos, console.str().find("No space left on device")) << console.str();
  EXPECT_EQ(std::string::npos, console.str().find("Unknown error.")) << console.str();
  EXPECT_EQ((std::vector<std::string>{"stale.txt"}), Names(archive));
  EXPECT_EQ(2, std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator())) << "a temporary file left";
  EXPECT_TRUE(fs::exists(OutputFolder() / "big0.log")) << "the folder is kept for packing by hand";
}

}  // namespace
}  // namespace logsnap_test
