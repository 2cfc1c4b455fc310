#include "commonlib/log/log-file.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/testing/log-test-fixture.h"
#include "platform/base/system.h"
#include "platform/base/testing/test-user.h"

namespace ob_log::testing {
namespace {

class LogFileTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    m_folder = Root() / "logs";
    fs::create_directories(m_folder);
  }
  const fs::path& Folder() const { return m_folder; }
  fs::path LogPath(const std::string& name = "app.exe") const { return m_folder / (name + ".log"); }

  std::uint64_t Rotate(ILogRotator& rotator, const std::string& name, std::uint64_t max) {
    return rotator.Rotate(LogPath(name).wstring(), max);
  }

  // Every file of the folder, by name.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_folder)) names.insert(e.path().filename().native());
    return names;
  }
  // The archives of the log with this base name, oldest first.
  // The archives of a log once the compressions left to the background are done.
  std::vector<std::string> ArchivesOf(const std::string& base) const {
    WaitForLogArchives();
    const std::regex form(std::regex_replace(base, std::regex(R"([.])"), R"(\.)") +
                          R"(\.(\d{8}T\d{6})(?:-([1-9]\d*))?\.log\.gz)");
    std::map<std::pair<std::string, unsigned long>, std::string> ordered;
    for (const auto& name : Names()) {
      std::smatch m;
      if (std::regex_match(name, m, form)) ordered[{m[1], m[2].matched ? std::stoul(m[2]) : 0}] = name;
    }
    std::vector<std::string> out;
    for (const auto& [key, name] : ordered) out.push_back(name);
    return out;
  }

 private:
  fs::path m_folder;
};

// The time now from the precise clock the rotation's stamp reads: std::time()
// may read a coarse clock that lags it by a tick, so a rotation at the start of
// a second would seem to come after the moment read once it returned.
std::time_t PreciseNow() { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); }

std::string StampAt(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%S", &t);
  return buffer;
}

TEST_F(LogFileTest, RotatesOnlyAboveTheMaximum) {
  struct Case {
    std::size_t size;  // bytes in the log before the check; npos: no file
    std::uint64_t max;
    std::uint64_t result;
    bool rotated;
  };
  const auto cases = std::to_array<Case>({
      {std::string::npos, 10, 0, false},
      {0, 10, 0, false},
      {0, 0, 0, false},
      {10, 10, 10, false},
      {11, 10, 0, true},
      {1, 0, 0, true},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "app" + std::to_string(i);
    const std::string content(cases[i].size == std::string::npos ? 0 : cases[i].size, 'a');
    if (cases[i].size != std::string::npos) WriteFile(LogPath(name), content);
    CSizeRotator rotator;
    EXPECT_EQ(Rotate(rotator, name, cases[i].max), cases[i].result) << "row " << i;
    const auto archives = ArchivesOf(name);
    if (cases[i].rotated) {
      EXPECT_FALSE(fs::exists(LogPath(name))) << "row " << i;
      ASSERT_EQ(archives.size(), 1u) << "row " << i;
      EXPECT_EQ(Gunzip(Folder() / archives[0]), content) << "row " << i;
    } else {
      EXPECT_TRUE(archives.empty()) << "row " << i;
      EXPECT_EQ(fs::exists(LogPath(name)), cases[i].size != std::string::npos) << "row " << i;
    }
  }
}

TEST_F(LogFileTest, ArchiveIsOneGzipMemberOfTheWholeFile) {
  std::string content;
  for (int i = 0; content.size() < 3 * 4096 + 17; ++i) content += ob_str::Format("line %1% \xEF\xBB\xBF\r\n", i);
  WriteFile(LogPath(), content);
  const std::time_t before = PreciseNow();
  CSizeRotator rotator;
  EXPECT_EQ(Rotate(rotator, "app.exe", 100), 0u);
  const std::time_t after = PreciseNow();

  const auto names = Names();
  ASSERT_EQ(names.size(), 1u);
  const std::string archive = *names.begin();
  std::set<std::string> allowed;
  for (std::time_t t = before; t <= after; ++t) allowed.insert("app.exe." + StampAt(t) + ".log.gz");
  EXPECT_TRUE(allowed.count(archive)) << archive;
  const std::string packed = ReadFile(Folder() / archive);
  ASSERT_GE(packed.size(), 10u);
  // Magic, deflate, no flags, time 0, (extra flags), system 255.
  EXPECT_EQ(packed.substr(0, 8), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8));
  EXPECT_EQ(static_cast<unsigned char>(packed[9]), 255u);
  EXPECT_EQ(Gunzip(Folder() / archive), content);
}

TEST_F(LogFileTest, KeepsTenGenerationsOfThisLogOnly) {
  // Twelve archives of this log, older than anything a rotation now makes.
  std::vector<std::string> own;
  for (int i = 0; i < 12; ++i) own.push_back(ob_str::Format("authsvc.exe.A.2020010%1%T0000%2$02d.log.gz", i % 9 + 1, i));
  std::sort(own.begin(), own.end());
  // Another instance whose name begins alike, and files that are not archives.
  const auto others = std::to_array<std::string>({
      "authsvc.exe.AB.20200101T000000.log.gz",
      "authsvc.exe.AB.20200101T000001.log.gz",
      "authsvc.exe.A.B.20200101T000000.log.gz",
      "authsvc.exe.A.log.gz",
      "authsvc.exe.A.20200101T000000.zip",
      "authsvc.exe.A.20200101T0000.log.gz",
      "authsvc.exe.A.20200101T000000-01.log.gz",
      "authsvc.exe.A.x20200101T000000.log.gz",
      "authsvc.exe.AB.log",
      "other.log.gz",
  });
  for (const auto& n : own) WriteFile(Folder() / n, "old " + n);
  for (const auto& n : others) WriteFile(Folder() / n, "other " + n);
  WriteFile(LogPath("authsvc.exe.A"), "current content\r\n");

  CSizeRotator rotator;
  EXPECT_EQ(Rotate(rotator, "authsvc.exe.A", 4), 0u);

  const auto archives = ArchivesOf("authsvc.exe.A");
  ASSERT_EQ(archives.size(), 10u);
  // The three oldest went; the nine newest old ones and the new one stay.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(Folder() / own[i])) << own[i];
  for (std::size_t i = 3; i < own.size(); ++i) EXPECT_EQ(ReadFile(Folder() / own[i]), "old " + own[i]) << own[i];
  EXPECT_EQ(Gunzip(Folder() / archives.back()), "current content\r\n");
  for (std::size_t i = 0; i < others.size(); ++i) {
    EXPECT_EQ(ReadFile(Folder() / others[i]), "other " + others[i]) << "row " << i;
  }
  EXPECT_FALSE(fs::exists(LogPath("authsvc.exe.A")));
}

TEST_F(LogFileTest, RotationsWithinOneSecondKeepEveryArchive) {
  // Archives already holding this second's (and the next seconds') names: a
  // rotation must never overwrite them.
  const std::time_t now = PreciseNow();
  std::vector<std::string> taken;
  for (std::time_t t = now; t < now + 5; ++t) {
    taken.push_back("app.exe." + StampAt(t) + ".log.gz");
    WriteFile(Folder() / taken.back(), "taken");
  }
  CSizeRotator rotator;
  std::vector<std::string> contents;
  for (int i = 0; i < 3; ++i) {
    contents.push_back("rotation " + std::to_string(i) + "\r\n");
    WriteFile(LogPath(), contents.back());
    EXPECT_EQ(Rotate(rotator, "app.exe", 0), 0u) << "rotation " << i;
  }
  for (const auto& n : taken) EXPECT_EQ(ReadFile(Folder() / n), "taken") << n;
  std::multiset<std::string> found;
  for (const auto& n : ArchivesOf("app.exe")) {
    if (std::find(taken.begin(), taken.end(), n) == taken.end()) found.insert(Gunzip(Folder() / n));
  }
  EXPECT_EQ(found, std::multiset<std::string>(contents.begin(), contents.end()));
}

TEST_F(LogFileTest, NewerGenerationWithCounterSortsAfterItsSecond) {
  // Eleven generations where the newest ones share a second: the one without a
  // counter is the oldest of that second and goes first.
  const auto names = std::to_array<std::string>({
      "app.exe.20200101T000000.log.gz", "app.exe.20200101T000000-1.log.gz", "app.exe.20200101T000000-2.log.gz",
      "app.exe.20200101T000000-10.log.gz", "app.exe.20200102T000000.log.gz", "app.exe.20200103T000000.log.gz",
      "app.exe.20200104T000000.log.gz", "app.exe.20200105T000000.log.gz", "app.exe.20200106T000000.log.gz",
      "app.exe.20200107T000000.log.gz",
  });
  for (const auto& n : names) WriteFile(Folder() / n, n);
  WriteFile(LogPath(), "x");
  CSizeRotator rotator;
  Rotate(rotator, "app.exe", 0);
  EXPECT_FALSE(fs::exists(Folder() / names[0]));
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_TRUE(fs::exists(Folder() / names[i])) << "row " << i;
}

// Fails the first `failures` compressions, like a full disk would.
class CFlakyArchiver : public ILogArchiver {
 public:
  explicit CFlakyArchiver(int failures) : m_failures(failures) {}
  void Compress(const std::wstring& path) override {
    if (m_failures-- > 0) throw CObError(112, "no space", OB_WHERE);
    m_real.Compress(path);
  }
  std::wstring Extension() const override { return L".gz"; }

 private:
  int m_failures;
  CGzipArchiver m_real;
};

TEST_F(LogFileTest, FailedCompressionKeepsTheDataAndIsRetried) {
  CSizeRotator rotator(std::make_shared<CFlakyArchiver>(1));
  WriteFile(LogPath(), "first\r\n");
  EXPECT_EQ(Rotate(rotator, "app.exe", 0), 0u);
  // The rotated file is still there, whole, with no archive beside it.
  std::vector<std::string> pending;
  for (const auto& n : Names()) pending.push_back(n);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].substr(pending[0].size() - 4), ".log");
  EXPECT_EQ(ReadFile(Folder() / pending[0]), "first\r\n");

  WriteFile(LogPath(), "second\r\n");
  EXPECT_EQ(Rotate(rotator, "app.exe", 0), 0u);
  const auto archives = ArchivesOf("app.exe");
  ASSERT_EQ(archives.size(), 2u);
  EXPECT_EQ(Names().size(), 2u);
  EXPECT_EQ(Gunzip(Folder() / archives[0]), "first\r\n");
  EXPECT_EQ(Gunzip(Folder() / archives[1]), "second\r\n");
}

TEST_F(LogFileTest, UncompressedGenerationsCountTowardsTheLimit) {
  CSizeRotator rotator(std::make_shared<CFlakyArchiver>(1000));
  for (int i = 0; i < 12; ++i) {
    WriteFile(LogPath(), "x");
    EXPECT_EQ(Rotate(rotator, "app.exe", 0), 0u) << "rotation " << i;
  }
  EXPECT_EQ(Names().size(), 10u);
}

TEST_F(LogFileTest, ArchiverThatCannotWriteLeavesNoPartialArchive) {
  const fs::path rotated = Folder() / "app.exe.20200101T000000.log";
  WriteFile(rotated, "keep me");
  fs::create_directory(Folder() / "app.exe.20200101T000000.log.gz");  // the archive cannot be created
  CGzipArchiver archiver;
  EXPECT_THROW(archiver.Compress(rotated.wstring()), CObError);
  EXPECT_EQ(ReadFile(rotated), "keep me");
  EXPECT_TRUE(fs::is_directory(Folder() / "app.exe.20200101T000000.log.gz"));
}

TEST_F(LogFileTest, PrepareMakesTheFolderAndTellsWhenTheFileStarts) {
  const fs::path deep = Root() / "a" / "b" / "c";
  CLogFile file(std::make_shared<CFixedSettings>(deep, "app", 2, 10));
  EXPECT_TRUE(file.Prepare());
  EXPECT_TRUE(fs::is_directory(deep));
  WriteFile(deep / "app.log", std::string(10, 'x'));
  EXPECT_FALSE(file.Prepare());
  WriteFile(deep / "app.log", std::string(11, 'x'));
  EXPECT_TRUE(file.Prepare());
  EXPECT_FALSE(fs::exists(deep / "app.log"));
}

TEST_F(LogFileTest, PrepareFailsWhenTheFolderCannotBeMade) {
  WriteFile(Root() / "file", "not a folder");
  CLogFile file(std::make_shared<CFixedSettings>(Root() / "file" / "logs", "app", 2, 10));
  EXPECT_THROW(file.Prepare(), std::filesystem::filesystem_error);
}

void WriteLineOf(ILogFile& file, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  file.WriteLine(level, format, args);
  va_end(args);
}

TEST_F(LogFileTest, OnlyTheLineThatStartsTheFileKeepsTheByteOrderMark) {
  // Two threads that both found the file empty both carry the mark.
  CLogFile file(std::make_shared<CFixedSettings>(Folder(), "app", 2, 1000));
  EXPECT_TRUE(file.Prepare());
  EXPECT_TRUE(file.Prepare());
  WriteLineOf(file, 1, "\xEF\xBB\xBFone %s\r\n", "a");
  WriteLineOf(file, 1, "\xEF\xBB\xBFtwo %s\r\n", "b");
  WriteLineOf(file, 3, "\xEF\xBB\xBF" "filtered\r\n");
  EXPECT_EQ(ReadFile(Folder() / "app.log"), "\xEF\xBB\xBFone a\r\ntwo b\r\n");
}

TEST_F(LogFileTest, LoggerRotatesBeforeTheLineThatFindsTheFileTooLarge) {
  InstallFixed(Folder(), "app.exe", 5, 60);
  Error("first line is long enough to pass sixty bytes on its own");
  Error("second");
  const auto archives = ArchivesOf("app.exe");
  ASSERT_EQ(archives.size(), 1u);
  const auto archived = SplitLines(Gunzip(Folder() / archives[0]));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(Body(archived[0]), "ERROR  : first line is long enough to pass sixty bytes on its own");
  const std::string current = ReadFile(LogPath());
  EXPECT_EQ(current.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(Body(SplitLines(current).at(0)), "ERROR  : second");
}

// Every line takes part in the size check, those above the logging level too:
// a filtered line rotates a file that is too large, whether this process's own
// lines or another's took it there.
TEST_F(LogFileTest, AFilteredLineRotatesAnOversizedFile) {
  struct Case {
    const char* what;
    bool grownByOthers;
  };
  const auto cases = std::to_array<Case>({{"own lines", false}, {"another writer", true}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "app" + std::to_string(i) + ".exe";
    InstallFixed(Folder(), name, ERROR_LEVEL, 60);
    Error("short");
    if (cases[i].grownByOthers) {
      std::ofstream(LogPath(name), std::ios::app | std::ios::binary) << std::string(100, 'x') << "\r\n";
      PastTheCheckInterval();
    } else {
      Error("this line is long enough to take the file past sixty bytes");
    }
    Debug("filtered");
    EXPECT_EQ(ArchivesOf(name).size(), 1u) << "row " << i << " (" << cases[i].what << ")";
    EXPECT_FALSE(fs::exists(LogPath(name))) << "row " << i;
    Error("next");
    const std::string current = ReadFile(LogPath(name));
    EXPECT_EQ(current.rfind("\xEF\xBB\xBF", 0), 0u) << "row " << i;
    EXPECT_EQ(SplitLines(current).size(), 1u) << "row " << i;
  }
}

// A write cut short (here by the file size limit, as a full disk cuts it) leaves
// no part of its line: the file holds whole lines, and the line written once
// there is room again starts on a line of its own.
TEST_F(LogFileTest, ALineCutShortIsCutBackAndTheNextStartsOnItsOwnLine) {
  InstallFixed(Folder(), "app.exe", ERROR_LEVEL);
  Error("first");
  const auto whole = fs::file_size(LogPath());
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit limit{}, saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  limit = saved;
  limit.rlim_cur = whole + 10;  // room for a part of the next line only
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  Error("second, cut short by the limit");
  Error("third, no room at all");
  const auto during = fs::file_size(LogPath());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(during, whole);
  Error("fourth");
  const auto lines = SplitLines(ReadFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Body(lines[0]), "ERROR  : first");
  EXPECT_EQ(Body(lines[1]), "ERROR  : fourth");
}

// The file is made with no access for others, never through a symbolic link and
// never into a file that has another name: the line is lost instead, and the
// file the link names stays as it was.
TEST_F(LogFileTest, FilesAreMadeNarrowAndNeverThroughALink) {
  WriteFile(Folder() / "target", "untouched");
  fs::create_symlink(Folder() / "target", LogPath("soft"));
  fs::create_hard_link(Folder() / "target", LogPath("hard"));
  struct Case {
    const char* name;
    bool written;
  };
  const auto cases = std::to_array<Case>({{"plain", true}, {"soft", false}, {"hard", false}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CLogFile file(std::make_shared<CFixedSettings>(Folder(), cases[i].name, 2, 1000));
    try {
      file.Prepare();
    } catch (const std::exception&) {
    }
    WriteLineOf(file, 1, "line\r\n");
    struct stat st {};
    ASSERT_EQ(::lstat(LogPath(cases[i].name).c_str(), &st), 0) << "row " << i;
    if (cases[i].written) {
      EXPECT_EQ(ReadFile(LogPath(cases[i].name)), "line\r\n") << "row " << i;
      EXPECT_EQ(st.st_mode & 0137, 0u) << "row " << i << std::oct << ": mode " << st.st_mode;
    }
  }
  EXPECT_EQ(ReadFile(Folder() / "target"), "untouched");
}

// A folder another user could write (plant a link in, replace the file in) is
// refused: nothing is written there, whoever owns the folder's files.
TEST_F(LogFileTest, AFolderOthersCanWriteIsRefused) {
  ob_test::CTestUser user;
  struct Case {
    const char* what;
    mode_t mode;
    bool otherOwner;
  };
  const auto cases = std::to_array<Case>({
      {"own, 0755", 0755, false},
      {"world-writable", 0777, false},
      {"world-writable with the sticky bit", 01777, false},
      {"another user's", 0755, true},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].otherOwner && !user.Available()) continue;
    const fs::path folder = Root() / ("folder" + std::to_string(i));
    fs::create_directories(folder);
    ASSERT_EQ(::chmod(folder.c_str(), cases[i].mode), 0) << "row " << i;
    if (cases[i].otherOwner) {
      ASSERT_EQ(::chown(folder.c_str(), user.Uid(), static_cast<gid_t>(-1)), 0) << "row " << i;
    }
    InstallFixed(folder, "app", 2);
    Error("a line");
    const bool written = fs::exists(folder / "app.log");
    EXPECT_EQ(written, i == 0) << "row " << i << ": " << cases[i].what;
    SetLogWriter(nullptr);
  }
}

// A short program that logs past the maximum and exits at once leaves the old
// file archived and the old generations pruned: nothing of the rotation waits
// for a thread or an exit handler.
TEST_F(LogFileTest, ProgramExitingAtOnceLeavesItsRotationComplete) {
  std::vector<std::string> old;
  for (int i = 0; i < 10; ++i) old.push_back(ob_str::Format("app.20200101T0000%1$02d.log.gz", i));
  for (const auto& n : old) WriteFile(Folder() / n, n);
  const std::string first = "the first line is long enough to pass sixty bytes on its own";
  std::vector<std::string> args = {OB_LOG_TEST_CHILD, Folder().native(), "app", "60", first, "second"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Read as the program left them, without waiting for anything.
  std::vector<std::string> archives, plain;
  for (const auto& name : Names()) {
    if (name.ends_with(".log.gz")) {
      archives.push_back(name);
    } else if (name != "app.log") {
      plain.push_back(name);
    }
  }
  std::sort(archives.begin(), archives.end());
  EXPECT_TRUE(plain.empty()) << plain.front();
  ASSERT_EQ(archives.size(), CSizeRotator::kKeptGenerations);
  EXPECT_FALSE(fs::exists(Folder() / old[0]));
  EXPECT_EQ(archives.front(), old[1]);
  const auto archived = SplitLines(Gunzip(Folder() / archives.back()));
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(Body(archived[0]), "ERROR  : " + first);
  EXPECT_EQ(Body(SplitLines(ReadFile(LogPath("app"))).at(0)), "ERROR  : second");
}

}  // namespace
}  // namespace ob_log::testing
