/*
 * Checks the dump writer from outside, by running a separate probe program that faults on purpose.
 * The fixture gives each test a temporary folder with its own copy of the probe, and since dumps
 * go beside the running module, that folder's "Dump" holds just what the test planted and the
 * probe wrote. A test plants old files if it needs them, runs the probe in a chosen mode, then
 * judges the exit code, the captured log lines and the files left behind. One test also opens the
 * dumps in gdb, which must therefore be installed.
 */
#include "commonlib/sys/crash-dump.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commonlib/testing/log-lines.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& path) {
  // Stream buffer iterators copy each byte, whitespace included; a file that cannot be opened
  // gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The second check is
// nested because a compiler without __has_feature could not parse the call in the same condition.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// A folder of its own holding a copy of the probe program, whose "Dump" folder
// is then this test's alone.
class CrashDump : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here makes the probe fault and dump itself. The dump of an
    // address-sanitized process copies the sanitizer's shadow memory: gigabytes
    // written per dump (and a core the debugger cannot open in time), which
    // would fill the disk of a sanitized run. The ordinary build runs them.
    if (kAddressSanitizer) GTEST_SKIP() << "a dump of an address-sanitized process copies its shadow memory (gigabytes)";
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kelvo-dump-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
    // The probe is expected in the test program's own build folder; /proc/self/exe finds it
    // whatever the working directory is.
    const fs::path probe = fs::read_symlink("/proc/self/exe").parent_path() / "crash-probe";
    fs::copy_file(probe, m_folder / "crash-probe");
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when no folder was made and the path is
    // still empty.
    if (!m_folder.empty()) fs::remove_all(m_folder);
  }

  struct CRun {
    int exitCode;
    std::string output;
    std::vector<std::string> lines;
  };
  CRun Run(const std::string& mode) {
    // Standard error is merged into the pipe, so log lines and the probe's own output arrive as
    // one stream.
    const std::string command = "cd '" + m_folder.string() + "' && ./crash-probe " + mode + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // An exit code of -1 stays only if the pipe could not be opened.
    CRun run{-1, {}, {}};
    if (!pipe) return run;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), pipe)) run.output += buffer;
    const int status = ::pclose(pipe);
    // Follows the shell's convention, so death by signal 11 reads as 139 whether the shell
    // reported it or was itself the process killed.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::string line;
    // Only text ended by a newline becomes a line; an unfinished last line is found in output
    // alone.
    for (char c : run.output) {
      if (c == '\n') {
        run.lines.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return run;
  }

  std::set<std::string> Dumps() {
    std::set<std::string> names;
    // A probe that wrote nothing leaves no folder, and iterating over a missing one would throw.
    if (!fs::exists(Dir())) return names;
    for (const auto& e : fs::directory_iterator(Dir())) names.insert(e.path().filename().string());
    return names;
  }
  fs::path Dir() const { return m_folder / "Dump"; }

  static ::testing::AssertionResult InOrder(const std::vector<std::string>& lines,
                                            const std::vector<std::string>& expected) {
    return ob_test::LinesInOrder(lines, expected);
  }

  // Each planted file holds "old " and its own name, so a later read can tell whether it was
  // overwritten.
  void Plant(const std::vector<std::string>& names) {
    fs::create_directories(Dir());
    for (const auto& n : names) std::ofstream(Dir() / n) << "old " << n;
  }

  fs::path m_folder;
};

// Matched against the whole name: both "crash-probe.20240101T120000.dmp" and the same with "_01"
// before ".dmp" pass.
const std::regex kDumpName(R"(crash-probe\.\d{8}T\d{6}(_\d\d)?\.dmp)");

TEST_F(CrashDump, TranslatedFaultBecomesObErrorAndLeavesADumpTheDebuggerOpens) {
  struct Case {
    const char* mode;
    const char* code;
    const char* frame;
  };
  // The frame is a function that must show in the backtrace. For "invalid" it is RaiseException,
  // because the invalid-parameter handler raises the fault itself.
  const auto cases = std::to_array<Case>({
      {"translate", "c0000005", "ReadNull"},
      {"divide", "c0000094", "Divide"},
      {"invalid", "c0000005", "RaiseException"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each row starts without the folder, so the log must say NOT EXISTS and exactly one dump must
    // be there afterwards.
    fs::remove_all(Dir());
    const CRun run = Run(cases[i].mode);
    ASSERT_EQ(run.exitCode, 0) << "row " << i << "\n" << run.output;
    // The text "Access violation" is expected for the division row too, since the translator uses
    // one category for all codes.
    EXPECT_TRUE(InOrder(run.lines, {std::string("CAUGHT ") + cases[i].code + " Access violation| [commonlib/error:206 (SeToCppExceptionTranslator)]"}))
        << "row " << i;
    // The steps that log the dump's name and path are left out, as they contain the time of the
    // run.
    EXPECT_TRUE(InOrder(run.lines, {"LOG 1 => [DUMP]", "LOG 1 ** [DUMP] [MODULE_PATH: " + (m_folder / "crash-probe").string() + "]",
                                    "LOG 1 ** [DUMP] [MODULE_FILENAME: crash-probe]",
                                    "LOG 1 ** [DUMP] [DUMP_DIR: " + Dir().string() + "]",
                                    "LOG 1 ** [DUMP] [CHECK_DUMP_DIR_EXISTANCE: NOT EXISTS]",
                                    "LOG 1 ** [DUMP] [CREATE_DUMP_DIR: OK]", "LOG 1 ** [DUMP] [CREATE_DUMP_FILE: OK]",
                                    "LOG 1 ** [DUMP] [WRITE_DUMP_FILE: OK]", "LOG 1 <= [DUMP]"}))
        << "row " << i;
    const auto dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u) << "row " << i;
    const std::string name = *dumps.begin();
    EXPECT_TRUE(std::regex_match(name, kDumpName)) << "row " << i << ": " << name;
    // Secrets inside: the owner alone may read the folder and the file.
    EXPECT_EQ(fs::status(Dir()).permissions(), fs::perms::owner_all) << "row " << i;
    EXPECT_EQ(fs::status(Dir() / name).permissions(), fs::perms::owner_read | fs::perms::owner_write) << "row " << i;

    const fs::path gdbOut = m_folder / "gdb.txt";
    // Backtraces of all threads are printed, so the frame is found whichever thread the debugger
    // selects first.
    const std::string command = "gdb --batch -nx -q '" + (m_folder / "crash-probe").string() + "' '" +
                                (Dir() / name).string() + "' -ex 'thread apply all bt' > '" + gdbOut.string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "row " << i;
    const std::string text = Slurp(gdbOut);
    EXPECT_NE(text.find("Core was generated by"), std::string::npos) << "row " << i << "\n" << text;
    EXPECT_NE(text.find(cases[i].frame), std::string::npos) << "row " << i << "\n" << text;
  }
  EXPECT_TRUE(InOrder(Run("invalid").lines, {"LOG 1 Invalid parameter handler invoked. See dump file for details"}));
}

TEST_F(CrashDump, KeepsTenOfItsOwnDumpsAndNoneOfOthers) {
  struct Case {
    int planted;
    bool oldestRemoved;
  };
  // The limit is met at ten: 10 planted end as 10, 9 grow to 10, and 12 stay at 12, because one is
  // deleted and one written.
  const auto cases = std::to_array<Case>({{10, true}, {9, false}, {12, true}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::remove_all(Dir());
    std::vector<std::string> planted;
    // The names sort in planting order: k = 0 gives 20200100T000010 and k = 11 gives
    // 20200101T000011. Adding 10 keeps the seconds at two digits. They need not be real dates,
    // since only the order of the text matters.
    for (int k = 0; k < cases[i].planted; ++k) planted.push_back("crash-probe.2020010" + std::to_string(k / 10) + "T0000" + std::to_string(10 + k % 10) + ".dmp");
    Plant(planted);
    // The first has an old stamp but another module's name, so deleting by stamp alone would take
    // it.
    Plant({"other.20000101T000000.dmp", "notes.txt"});
    const CRun run = Run("translate");
    ASSERT_EQ(run.exitCode, 0) << "row " << i << "\n" << run.output;
    EXPECT_TRUE(InOrder(run.lines, {"LOG 1 ** [DUMP] [CHECK_DUMP_DIR_EXISTANCE: EXISTS]",
                                    "LOG 1 ** [DUMP] [ENUMERATE_DUMPS: OK]", "LOG 1 ** [DUMP] [WRITE_DUMP_FILE: OK]"}))
        << "row " << i;
    const auto dumps = Dumps();
    EXPECT_EQ(fs::exists(Dir() / planted.front()), !cases[i].oldestRemoved) << "row " << i;
    EXPECT_TRUE(fs::exists(Dir() / planted.back())) << "row " << i;
    EXPECT_TRUE(dumps.count("other.20000101T000000.dmp") && dumps.count("notes.txt")) << "row " << i;
    // One deleted per dump written, whatever the count.
    EXPECT_EQ(dumps.size(), planted.size() + 2 + 1 - (cases[i].oldestRemoved ? 1 : 0)) << "row " << i;
  }
}

TEST_F(CrashDump, OldestThatCannotBeDeletedDoesNotStopTheNewDump) {
  std::vector<std::string> planted;
  for (int k = 0; k < 10; ++k) planted.push_back("crash-probe.2020010" + std::to_string(k) + "T000000.dmp");
  // The oldest name is left out here because a folder takes it below. Nine files and that folder
  // make the ten entries that trigger a deletion.
  Plant(std::vector<std::string>(planted.begin() + 1, planted.end()));
  // A non-empty folder under the oldest name: no removal succeeds, even as root.
  fs::create_directories(Dir() / planted.front() / "inside");
  const CRun run = Run("translate");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(InOrder(run.lines, {"LOG 1 ** [DUMP] [ENUMERATE_DUMPS: OK]",
                                  "LOG 1 ** [DUMP] [FAILED_AT_STEP: ENUMERATE_DUMPS]",
                                  "LOG 1 ** [DUMP] [WRITE_DUMP_FILE: OK]", "LOG 1 <= [DUMP]"}));
  // The failure's own error line follows the step line.
  const auto failed = std::find(run.lines.begin(), run.lines.end(), "LOG 1 ** [DUMP] [FAILED_AT_STEP: ENUMERATE_DUMPS]");
  // Both positions are checked before use, as the line after the failure is read next.
  ASSERT_NE(failed, run.lines.end());
  ASSERT_NE(failed + 1, run.lines.end());
  EXPECT_EQ((failed + 1)->rfind("LOG 1 [CODE: 0x", 0), 0u) << *(failed + 1);
  // Ten planted entries and the new dump: nothing was deleted, and the count may pass ten in this
  // case.
  EXPECT_EQ(Dumps().size(), 11u);
}

TEST_F(CrashDump, DumpsOfTheSameSecondDoNotReplaceEachOther) {
  // The names of this second and the next few are taken already, so the new
  // dumps meet a taken name whenever they are written.
  std::vector<std::string> planted;
  const std::time_t now = std::time(nullptr);
  // Six seconds are covered, so the probe has time to start and write both dumps while the plain
  // names are still taken.
  for (int k = 0; k < 6; ++k) {
    const std::time_t t = now + k;
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%S", &local);
    planted.push_back(std::string("crash-probe.") + stamp + ".dmp");
  }
  Plant(planted);
  const CRun run = Run("twice");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // Both dumps must have found names of their own; if written in the same second they take "_01"
  // and "_02".
  EXPECT_EQ(Dumps().size(), planted.size() + 2);
  for (std::size_t i = 0; i < planted.size(); ++i) {
    EXPECT_EQ(Slurp(Dir() / planted[i]), "old " + planted[i]) << "row " << i;
  }
  for (const std::string& name : Dumps()) EXPECT_TRUE(std::regex_match(name, kDumpName)) << name;
}

TEST_F(CrashDump, VectoredHandlerEndsFaultingThreadsAndTheProcessOnARepeat) {
  // An empty file is enough, because the installer only looks for the name.
  std::ofstream(m_folder / "dbghelp.dll") << "";
  struct Case {
    const char* mode;
    bool survives;
    std::size_t dumps;
  };
  // In the first row the repeat ends the process before a second dump, hence one. Two different
  // faults each leave a dump and end only their own threads.
  const auto cases = std::to_array<Case>({{"vectored-same", false, 1}, {"vectored-different", true, 2}, {"vectored-overflow", true, 1}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::remove_all(Dir());
    const CRun run = Run(cases[i].mode);
    EXPECT_EQ(run.exitCode, 0) << "row " << i << "\n" << run.output;
    EXPECT_TRUE(InOrder(run.lines, {"INSTALLED 1"})) << "row " << i;
    // A repeat also exits with code 0, so the exit code cannot tell the rows apart; only the
    // printed SURVIVED shows that the process lived on.
    EXPECT_EQ(run.output.find("SURVIVED") != std::string::npos, cases[i].survives) << "row " << i << "\n" << run.output;
    EXPECT_EQ(Dumps().size(), cases[i].dumps) << "row " << i;
  }
  // Beside the test program there is no "dbghelp.dll": nothing is registered.
  EXPECT_FALSE(ob::InstallVectoredHandler());
  // Asked in the test process itself, not the probe. The refused call returned before touching the
  // holder, so it is made here, with its library loaded but no handler.
  EXPECT_EQ(CVectoredHandlerHolder::Instance().handler, nullptr);
  EXPECT_NE(CVectoredHandlerHolder::Instance().kernel32, nullptr);
}

}  // namespace
