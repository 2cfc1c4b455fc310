#include "commonlib/log/logger.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "commonlib/format.h"
#include "commonlib/log/testing/log-test-fixture.h"
#include "platform/base/system.h"

namespace ob_log::testing {
namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

std::string ThreadField() { return ob_str::Format("TH:0x%04X", GetCurrentThreadId()); }

std::time_t ToTime(const std::string& stamp) {
  std::tm t{};
  t.tm_isdst = -1;
  std::istringstream in(stamp);
  in >> std::get_time(&t, "%Y.%m.%d %H:%M:%S");
  return std::mktime(&t);
}

class LoggerTest : public LogTest {};

TEST_F(LoggerTest, LineLayoutByteForByte) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 5);
  // The same clock the stamps come from: time() reads a coarse clock that can
  // still show the last second for a few milliseconds after a line's stamp
  // shows the next one.
  auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
  const std::time_t before = now();
  Print(2, "%s", "first line");
  Print(3, "%s and %d", "second", 42);
  const std::time_t after = now();

  const std::string content = ReadFile(folder / "app.log");
  const std::regex stamp(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3}$)");
  ASSERT_GE(content.size(), 3u + 23u) << content;
  const std::string stamp1 = content.substr(3, 23);
  ASSERT_TRUE(std::regex_match(stamp1, stamp)) << stamp1;
  const std::string line1 = kBom + stamp1 + " " + ThreadField() + " WARNING: first line\r\n";
  ASSERT_EQ(content.substr(0, line1.size()), line1);
  const std::string rest = content.substr(line1.size());
  const std::string stamp2 = rest.substr(0, 23);
  ASSERT_TRUE(std::regex_match(stamp2, stamp)) << stamp2;
  EXPECT_EQ(rest, stamp2 + " " + ThreadField() + " INFO   : second and 42\r\n");
  for (const std::string& s : {stamp1, stamp2}) {
    EXPECT_GE(ToTime(s.substr(0, 19)), before) << s;
    EXPECT_LE(ToTime(s.substr(0, 19)), after) << s;
  }
}

TEST_F(LoggerTest, TagsAndFilteringByLevel) {
  struct Case {
    int loggingLevel;
    int level;
    const char* expected;  // the line body, or null when nothing is written
  };
  const auto cases = std::to_array<Case>({
      {5, 0, "text"},
      {5, 1, "ERROR  : text"},
      {5, 2, "WARNING: text"},
      {5, 3, "INFO   : text"},
      {5, 4, "VERBOSE: text"},
      {5, 5, "DEBUG  : text"},
      {5, 6, nullptr},
      {6, 6, "text"},
      {5, -1, "text"},
      {2, 2, "WARNING: text"},
      {2, 3, nullptr},
      {0, 0, "text"},
      {0, 1, nullptr},
      {-1, 0, nullptr},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path folder = Root() / ("case" + std::to_string(i));
    InstallFixed(folder, "app", cases[i].loggingLevel);
    Print(cases[i].level, "%s", "text");
    // The folder is made for every line, written or not.
    EXPECT_TRUE(fs::is_directory(folder)) << "row " << i;
    const auto lines = SplitLines(ReadFile(folder / "app.log"));
    if (cases[i].expected == nullptr) {
      EXPECT_TRUE(lines.empty()) << "row " << i;
    } else {
      ASSERT_EQ(lines.size(), 1u) << "row " << i;
      EXPECT_EQ(Body(lines[0]), cases[i].expected) << "row " << i;
    }
  }
}

TEST_F(LoggerTest, ByteOrderMarkOnNewAndEmptiedFileOnly) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 2);
  Error("one");
  Error("two");
  std::string content = ReadFile(folder / "app.log");
  EXPECT_EQ(content.rfind(kBom, 0), 0u);
  EXPECT_EQ(content.find(kBom, 1), std::string::npos) << content;
  fs::resize_file(folder / "app.log", 0);
  PastTheCheckInterval();
  Error("three");
  content = ReadFile(folder / "app.log");
  EXPECT_EQ(content.rfind(kBom, 0), 0u);
  EXPECT_EQ(SplitLines(content).size(), 1u);
}

// A text front end renders its text through the safe format without arguments;
// the result travels as the argument of "%s", so no printf conversion ever reads
// a missing argument.
TEST_F(LoggerTest, TextFrontEndsRenderTextThroughSafeFormat) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 5);
  struct Case {
    void (*write)(const std::string&);
    const char* text;
    const char* expected;
  };
  const auto cases = std::to_array<Case>({
      {&Error, "value %d and %s", "ERROR  : [TOO_FEW_ARGS_FORMAT: expected 2, passed 0]: value %1% and %2%"},
      {&Warning, "100%", "WARNING: [BAD_STRING_FORMAT]: 100%"},
      {&Info, "%%", "INFO   : %"},
      {&Verbose, "plain", "VERBOSE: plain"},
      {&Debug, "50%% off %1%", "DEBUG  : [TOO_FEW_ARGS_FORMAT: expected 1, passed 0]: 50% off %1%"},
  });
  for (const Case& c : cases) c.write(c.text);
  const auto lines = SplitLines(ReadFile(folder / "app.log"));
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(Body(lines[i]), cases[i].expected) << "row " << i;
}

TEST_F(LoggerTest, FormatFrontEnds) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 5);
  ErrorFormat("a %1% b %2%", "x", 7);
  WarningFormat("%1%", std::wstring(L"wide \u0436"));
  InfoFormat("%1% %2%", "only one");
  DebugFormat("%d%%", 5);
  const auto lines = SplitLines(ReadFile(folder / "app.log"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(Body(lines[0]), "ERROR  : a x b 7");
  EXPECT_EQ(Body(lines[1]), "WARNING: wide \xD0\xB6");
  EXPECT_EQ(Body(lines[2]).rfind("INFO   : [TOO_FEW_ARGS_FORMAT", 0), 0u) << lines[2];
  EXPECT_EQ(Body(lines[3]), "DEBUG  : 5%");
}

// What a formatted line shows is made only when the line is written at the
// level set: a line of a quieter level costs no formatting.
struct SCountedArgument {
  int* made;
};
std::ostream& operator<<(std::ostream& out, const SCountedArgument& a) {
  ++*a.made;
  return out << "made";
}

TEST_F(LoggerTest, FormatFrontEndsMakeNoTextForALevelNotWritten) {
  const fs::path folder = Root() / "quiet";
  InstallFixed(folder, "app", 2);
  int made = 0;
  EXPECT_FALSE(Enabled(DEBUG_LEVEL));
  EXPECT_TRUE(Enabled(WARNING_LEVEL));
  DebugFormat("%1%", SCountedArgument{&made});
  InfoFormat("%1%", SCountedArgument{&made});
  EXPECT_EQ(made, 0);
  WarningFormat("%1%", SCountedArgument{&made});
  EXPECT_EQ(made, 1);
  const auto lines = SplitLines(ReadFile(folder / "app.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0]), "WARNING: made");
}

namespace traced {

[[noreturn]] void Fails(int) {
  OB_SCOPE_TRACE("extra");
  throw std::runtime_error("leaving");
}

template <typename T>
struct Box {
  int Get() const {
    OB_SCOPE_TRACE("");
    OB_SCOPE_TRACE("at 100% %1%");
    return 1;
  }
};

}  // namespace traced

TEST_F(LoggerTest, ScopeTraceWritesExitLineAlsoOnException) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 4);
  EXPECT_THROW(traced::Fails(1), std::runtime_error);
  traced::Box<int>().Get();
  const auto lines = SplitLines(ReadFile(folder / "app.log"));
  const std::string box = "[ob_log::testing::{anonymous}::traced::Box<T>::Get [with T = int]]";
  const auto expected = std::to_array<std::string>({
      "VERBOSE: => [ob_log::testing::{anonymous}::traced::Fails] extra",
      "VERBOSE: <= [ob_log::testing::{anonymous}::traced::Fails] extra",
      "VERBOSE: => " + box,
      "VERBOSE: [BAD_STRING_FORMAT]: => " + box + " at 100% %1%",
      "VERBOSE: [BAD_STRING_FORMAT]: <= " + box + " at 100% %1%",
      "VERBOSE: <= " + box,
  });
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Body(lines[i]), expected[i]) << "line " << i;
}

TEST(LoggerNames, ScopeName) {
  EXPECT_EQ(FormatScopeName("F", ""), "[F]");
  EXPECT_EQ(FormatScopeName("F", "a %1% b"), "[F] a %1% b");
}

TEST_F(LoggerTest, ThreadsNeverInterleaveLines) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 5);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) InfoFormat("thread %1% line %2% %3%", t, i, std::string(100, 'x'));
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = SplitLines(ReadFile(folder / "app.log"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  const std::regex body(R"(INFO   : thread \d line \d+ x{100})");
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(std::regex_match(Body(lines[i]), body)) << "line " << i;
}

// Eight threads writing across several rotations: every line lands whole, once,
// in the live file or an archive, and each thread's lines keep their order.
TEST_F(LoggerTest, LinesOfEightThreadsStayWholeAndOrderedAcrossRotations) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 5, 40 * 1024);  // about six rotations, all generations kept
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) InfoFormat("thread %1% line %2% %3%", t, i, std::string(40, 'x'));
    });
  }
  for (auto& t : threads) t.join();
  SetLogWriter(nullptr);
  WaitForLogArchives();

  // The generations in the order they were made, then the live file.
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".gz") files.push_back(entry.path());
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    auto key = [](const fs::path& p) {
      // app.<stamp>[-n].log.gz: the stamp, then the counter as a number
      const std::string name = p.filename().native();
      const std::string stamp = name.substr(4, 15);
      const auto dash = name.find('-', 19);
      return std::make_pair(stamp, dash == std::string::npos ? 0ul : std::stoul(name.substr(dash + 1)));
    };
    return key(a) < key(b);
  });
  ASSERT_GE(files.size(), 2u) << "no rotation happened";
  ASSERT_LT(files.size(), 10u);
  std::vector<std::string> lines;
  for (const auto& f : files)
    for (auto& l : SplitLines(Gunzip(f))) lines.push_back(l);
  for (auto& l : SplitLines(ReadFile(folder / "app.log"))) lines.push_back(l);

  const std::regex body(R"(INFO   : thread (\d) line (\d+) x{40})");
  std::array<int, kThreads> next{};
  std::size_t counted = 0;
  for (const std::string& line : lines) {
    std::smatch m;
    const std::string text = Body(line);
    ASSERT_TRUE(std::regex_match(text, m, body)) << line;
    const int t = std::stoi(m[1]);
    const int i = std::stoi(m[2]);
    EXPECT_EQ(i, next[static_cast<std::size_t>(t)]) << line;
    next[static_cast<std::size_t>(t)] = i + 1;
    ++counted;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[static_cast<std::size_t>(t)], kLines) << "thread " << t;
  EXPECT_EQ(counted, static_cast<std::size_t>(kThreads * kLines));
}

// The log file removed or moved away under a running program: the first line
// after the check interval starts a new file under the name, with its byte
// order mark.
TEST_F(LoggerTest, ALogFileRemovedOrMovedIsMadeAgain) {
  const fs::path folder = Root() / "logs";
  InstallFixed(folder, "app", 5);
  Error("one");
  fs::rename(folder / "app.log", folder / "moved.log");
  PastTheCheckInterval();
  Error("two");
  fs::remove(folder / "app.log");
  PastTheCheckInterval();
  Error("three");
  EXPECT_EQ(SplitLines(ReadFile(folder / "moved.log")).size(), 1u);
  const std::string current = ReadFile(folder / "app.log");
  EXPECT_EQ(current.rfind(kBom, 0), 0u);
  const auto lines = SplitLines(current);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0]), "ERROR  : three");
}

TEST_F(LoggerTest, DefaultFactoryWritesTheHeldLocation) {
  SetLogFile((Root() / "deep" / "er" / "app.txt").wstring());
  SetLogWriter(GetWriterFactory()->CreateWriter());
  Error("made by the factory");
  const auto lines = SplitLines(ReadFile(Root() / "deep" / "er" / "app.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0]), "ERROR  : made by the factory");
  // Without settings in the registry the threshold is WARNING.
  Info("not written");
  Warning("written");
  EXPECT_EQ(SplitLines(ReadFile(Root() / "deep" / "er" / "app.log")).size(), 2u);
}

TEST_F(LoggerTest, ProgramAndLibraryShareOneLogger) {
  SetLogFile((Root() / "logs" / "shared.log").wstring());
  SetLogWriter(nullptr);  // made again by the next line, from this location
  Error("from the program");

  void* library = ::dlopen(OB_LOG_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  using WriteFn = void* (*)(const char*);
  using HolderFn = void* (*)(const wchar_t*);
  auto write = reinterpret_cast<WriteFn>(::dlsym(library, "LogTestModuleWrite"));
  auto holder = reinterpret_cast<HolderFn>(::dlsym(library, "LogTestModuleSetLogFile"));
  ASSERT_NE(write, nullptr);
  ASSERT_NE(holder, nullptr);

  // The library's own copy of the runtime has its own location holder; moving
  // it does not move the logger the program already made.
  void* libraryHolder = holder((Root() / "elsewhere" / "lib.log").wstring().c_str());
  EXPECT_NE(libraryHolder, static_cast<void*>(&GetLogLocation()));
  void* libraryLogger = write("from the library %d");
  EXPECT_EQ(libraryLogger, static_cast<void*>(&CLogger::Instance()));
  Error("from the program again");

  const auto lines = SplitLines(ReadFile(Root() / "logs" / "shared.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Body(lines[0]), "ERROR  : from the program");
  EXPECT_EQ(Body(lines[1]), "ERROR  : [TOO_FEW_ARGS_FORMAT: expected 1, passed 0]: from the library %1%");
  EXPECT_EQ(Body(lines[2]), "ERROR  : from the program again");
  EXPECT_FALSE(fs::exists(Root() / "elsewhere"));
  // The library stays loaded: the logger may hold code of any module that logged.
}

}  // namespace
}  // namespace ob_log::testing
