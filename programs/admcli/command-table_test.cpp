// The command preamble in process: a command that works without the daemon gets
// its parsed options, required options are checked in the order the table gives,
// and -H lists the options without running the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admcli/command-table.h"
#include "commonlib/error.h"

namespace {

using admcli::CCommandContext;
using admcli::EConnect;
using admcli::SCommandEntry;

int g_runs = 0;
std::wstring g_name;
unsigned g_count = 0;

void AddOptions(admcli::po::options_description& options) {
  options.add_options()("name,n", admcli::po::wvalue<std::wstring>(), "a name")(
      "count,c", admcli::po::value<unsigned>(), "a count")("note", admcli::po::wvalue<std::wstring>(), "a note");
}

void Run(CCommandContext& context) {
  ++g_runs;
  g_name = context.Get<std::wstring>("name");
  g_count = context.Get<unsigned>("count");
  EXPECT_FALSE(context.Has("note"));
  EXPECT_EQ(context.Get<std::wstring>("note", std::wstring(L"none")), L"none");
}

const SCommandEntry kEntry{{}, "a test command", AddOptions, {"name", "count"}, EConnect::kNever, Run};

// Runs the entry on the words after the command word; the error text, or "" when it ran.
std::string RunWords(std::vector<std::wstring> words) {
  words.insert(words.begin(), L"cmd");
  std::vector<wchar_t*> argv;
  for (auto& word : words) argv.push_back(word.data());
  try {
    admcli::RunCommand(kEntry, static_cast<int>(argv.size()), argv.data());
  } catch (const std::exception& e) {
    return ob::GetExceptionText(e);
  }
  return "";
}

TEST(AdmcliCommandTable, PreambleParsesChecksInOrderAndAnswersHelp) {
  struct SCase {
    std::vector<std::wstring> words;
    const char* error;  // a part of the error text; null when the command runs
    int runs;
  };
  const SCase cases[] = {
      {{L"-n", L"box", L"-c", L"3"}, nullptr, 1},
      {{L"-c", L"3"}, "<name> required. Try -H flag for this command help", 0},
      {{}, "<name> required", 0},  // the first required option of the table is named first
      {{L"-n", L"box"}, "<count> required", 0},
      {{L"-H"}, nullptr, 0},  // the list of options, and the command does not run
      {{L"-n", L"box", L"--bogus"}, "bogus", 0},
  };
  for (const SCase& c : cases) {
    g_runs = 0;
    const std::string error = RunWords(c.words);
    if (c.error == nullptr) {
      EXPECT_EQ(error, "") << c.words.size();
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(g_runs, c.runs) << error;
  }
  RunWords({L"--name", L"crate", L"--count", L"7"});
  EXPECT_EQ(g_name, L"crate");
  EXPECT_EQ(g_count, 7u);
}

}  // namespace
