/*
 * Feeds command lines to the configuration and checks the resulting settings, the collector list,
 * the output paths and the exact warnings. The configuration lives in the object factory, so table
 * rows reset the factory first and thus parse with a new object. The tests then ask that object
 * through the factory, just as the rest of the program does.
 */
#include "logsnap/configuration.h"

#include <regex>

#include "logsnap/testing/logsnap-testing.h"

namespace logsnap_test {
namespace {

using Ids = std::vector<std::int32_t>;
constexpr std::int32_t P = logsnap::CollectorType::ResultPacker;
constexpr std::int32_t C = logsnap::CollectorType::ResultCleaner;

// `Parse` of the configuration prints to standard output and not through the fixture's `console`,
// so the text has to be captured here. The capture ends before the helper returns, which lets a
// test start its own afterwards.
class ConfigurationTest : public LogsnapTest {
 protected:
  // Parses the line and gives what it printed on standard output.
  std::string Parse(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStdout();
    Configure(args);
    return ::testing::internal::GetCapturedStdout();
  }
};

// The expected ids are in ascending order, whatever the order on the line, with the packer and the
// cleaner at the end. The rows also cover bundled short options (`-lr` equals `-l -r`), a long
// option cut short (`--rout`), and help, which empties the list.
TEST_F(ConfigurationTest, CollectorSelection) {
  const struct {
    std::vector<std::string> args;
    Ids ids;
  } cases[] = {
      {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, P, C}},
      {{"-l", "-r"}, {1, 3, P, C}},
      {{"-lr"}, {1, 3, P, C}},
      {{"-a", "-l"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, P, C}},
      {{"-l", "-P"}, {1, C}},
      {{"-l", "-C"}, {1, P}},
      {{"-l", "-P", "-C"}, {1}},
      {{"-sSdDrRaApP"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, C}},  // -a among them
      {{"--routing", "--audit-log"}, {5, 12, P, C}},
      {{"--rout"}, {5, P, C}},
      {{"-h", "-l"}, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    logsnap::CObjectFactory::Reset();
    Parse(cases[i].args);
    EXPECT_EQ(cases[i].ids, logsnap::CObjectFactory::GetConfiguration()->GetRequestedCollectors()) << i;
  }
}

// Wrong lines: the syntax error, help set, nothing of the line applied.
TEST_F(ConfigurationTest, WrongSyntaxAsksForHelp) {
  // Each row breaks the syntax in its own way: unknown option, missing value, value given twice,
  // switch given twice, second file name. In the last one a valid `-v` precedes the unknown
  // option, which shows that not even the good part is applied.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"}, {"-f"}, {"-c", "1", "-c", "2"}, {"-l", "-l"}, {"a.zip", "b.zip"}, {"-v", "-x"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    logsnap::CObjectFactory::Reset();
    EXPECT_EQ("Error:   Wrong command line syntax.\n", Parse(cases[i])) << i;
    const auto config = logsnap::CObjectFactory::GetConfiguration();
    EXPECT_TRUE(config->IsHelpRequested()) << i;
    EXPECT_TRUE(config->IsSyntaxError()) << i;
    EXPECT_FALSE(config->IsVerbose()) << i;
    EXPECT_TRUE(config->GetRequestedCollectors().empty()) << i;
  }
}

TEST_F(ConfigurationTest, ConflictWarnings) {
  // The flags are what remains after the warnings. In the first row silent ends as false because
  // help cancels it, while verbose stays true. In the third, verbose is reported before debug
  // output although it comes later on the line: the order is the program's, not the user's.
  const struct {
    std::vector<std::string> args;
    std::string printed;
    bool silent, verbose, trace, skipPacking;
  } cases[] = {
      {{"-S", "-v", "-h"},
       "Warning: Silent and verbose options conflict.\n         Proceeding in silent mode.\n"
       "Warning: Help and silent options conflict.\n         Proceeding in nonsilent mode.\n",
       false, true, false, false},
      {{"-S", "--trace-calls"},
       "Warning: Silent and trace-calls options conflict.\n         Proceeding in silent mode.\n", true, false, true,
       false},
      {{"-S", "--debug-output", "-v"},
       "Warning: Silent and verbose options conflict.\n         Proceeding in silent mode.\n"
       "Warning: Silent and debug-output options conflict.\n         Proceeding in silent mode.\n",
       true, true, false, false},
      {{"-P", "out.zip"},
       "Warning: Output file name or path is set explicitly.\n         This conflicts with skip-pack option.\n         "
       "Proceeding in no-skip-pack mode.\n",
       false, false, false, false},
      {{"-P", "bad|name.zip"},
       "Warning: Wrong output zip filename or path.\n         Proceeding with default zip filename and location.\n",
       false, false, false, true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    logsnap::CObjectFactory::Reset();
    EXPECT_EQ(cases[i].printed, Parse(cases[i].args)) << i;
    const auto config = logsnap::CObjectFactory::GetConfiguration();
    EXPECT_EQ(cases[i].silent, config->IsSilent()) << i;
    EXPECT_EQ(cases[i].verbose, config->IsVerbose()) << i;
    EXPECT_EQ(cases[i].trace, config->IsTraceCalls()) << i;
    const auto ids = config->GetRequestedCollectors();
    // The packer is missing from the list either because packing is skipped or because help
    // empties the whole list, so both count here.
    EXPECT_EQ(cases[i].skipPacking || config->IsHelpRequested(), std::find(ids.begin(), ids.end(), P) == ids.end()) << i;
  }
}

TEST_F(ConfigurationTest, OutputFolderAndFile) {
  const fs::path cwd = fs::current_path();
  const fs::path temp = fs::temp_directory_path();
  // Refused: the current and the temporary folder themselves, wildcard characters.
  for (const std::string& refused : {cwd.string(), temp.string(), std::string("a*b")}) {
    logsnap::CObjectFactory::Reset();
    // `-C` is given along with the refused folder on purpose: the refusal must cancel it, which
    // the last check of this loop sees from the cleaner being in the list again.
    EXPECT_EQ("Warning: Wrong output folder name or path.\n         Proceeding with default temporary folder.\n         "
              "Defaulting skip-clean option to false.\n",
              Parse({"-C", "-f", refused}))
        << refused;
    const auto folder = OutputFolder();
    EXPECT_EQ(temp, folder.parent_path()) << refused;
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex("Kelvo[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}")));
    EXPECT_EQ(C, logsnap::CObjectFactory::GetConfiguration()->GetRequestedCollectors().back());
  }
  logsnap::CObjectFactory::Reset();
  Parse({"-f", "."});
  // "." is accepted although the current folder's full path is refused, because the check compares
  // the text of the paths. The dot also stays in the result.
  EXPECT_EQ(cwd / ".", OutputFolder());
  // Asking twice must give the same folder, since the collectors and the packer each ask for it.
  EXPECT_EQ(OutputFolder(), OutputFolder());

  const std::regex archive("Kelvo_report_\\d{4}_\\d{2}_\\d{2}_\\d{2}_\\d{2}_\\d{2}\\.zip");
  fs::create_directories(cwd / "existing");
  const struct {
    std::string given;
    fs::path folder;  // the archive's folder; empty: the given path itself
  } files[] = {{"", cwd}, {"existing", cwd / "existing"}, {"sub/noext", cwd / "sub/noext"}, {"r.zip", {}}};
  // The first three names lead to a folder, to which a dated archive name is added: no name, an
  // existing folder, and a name without an extension. `r.zip` is taken as the file itself, below
  // the current folder.
  for (const auto& f : files) {
    logsnap::CObjectFactory::Reset();
    // An empty entry stands for no argument at all, not for an empty one.
    Parse(f.given.empty() ? std::vector<std::string>{} : std::vector<std::string>{f.given});
    const fs::path file = ToUtf8(logsnap::CObjectFactory::GetConfiguration()->GetOutputFile());
    if (f.folder.empty()) {
      EXPECT_EQ(cwd / f.given, file);
    } else {
      EXPECT_EQ(f.folder, file.parent_path()) << f.given;
      EXPECT_TRUE(std::regex_match(file.filename().string(), archive)) << file;
    }
  }
}

TEST_F(ConfigurationTest, AuditAmount) {
  // 2000 is the default that remains after a refused value. "42abc" passes with its leading
  // digits, whereas the overflowing number and "-5" are refused with a warning. "all", in either
  // case, is stored as 0.
  const struct {
    std::string text;
    std::uint64_t amount;
    bool warned;
  } cases[] = {{"all", 0, false},  {"ALL", 0, false},    {"0", 0, false},
               {"500", 500, false}, {"42abc", 42, false}, {"abc", 2000, true},
               {"99999999999999999999999", 2000, true}, {"-5", 2000, true}};
  for (const auto& c : cases) {
    logsnap::CObjectFactory::Reset();
    const std::string printed = Parse({"-c", c.text});
    EXPECT_EQ(c.amount, logsnap::CObjectFactory::GetConfiguration()->GetAuditAmount()) << c.text;
    EXPECT_EQ(c.warned ? "Warning: Invalid maximum amount of log entries. Proceeding with default value.\n" : "", printed)
        << c.text;
  }
}

TEST_F(ConfigurationTest, UsageText) {
  // Parsing comes first because it fills in the options that the usage text lists.
  Parse({"-h"});
  ::testing::internal::CaptureStdout();
  logsnap::CObjectFactory::GetConfiguration()->PrintUsage();
  EXPECT_TRUE(MatchesGolden("usage.txt", ::testing::internal::GetCapturedStdout()));
}

TEST_F(ConfigurationTest, ServerInstalledByTheDaemonsServiceKey) {
  const auto config = logsnap::CObjectFactory::GetConfiguration();
  // The same object answers differently once the key exists, so the result is looked up on each
  // call and must not be cached. No command line is needed for it.
  EXPECT_FALSE(config->IsServerInstalled());
  Key("SYSTEM\\CurrentControlSet\\services\\rarod");
  EXPECT_TRUE(config->IsServerInstalled());
}

}  // namespace
}  // namespace logsnap_test
