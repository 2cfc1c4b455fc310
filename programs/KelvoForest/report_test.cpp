/*
 * Checks the target lists, the report text, its saving and the silent mode's exit status. The
 * report tests build a CReportHelperImpl, fill its public fields or call its Add methods, and
 * compare the whole text, so a change in wording, order or line ends shows up here. The saving
 * tests read the file back as bytes and also provoke failures, to show that a failed save returns
 * false and leaves what the file held before.
 */
#include "KelvoForest/report.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "KelvoForest/proxy-list.h"
#include "KelvoForest/silent-sync.h"
#include "commonlib/utf8.h"
#include "platform/base/log-folder.h"
#include "platform/base/testing/fault-kit.h"

namespace forest {
namespace {

using cfgsync::SyncResult;

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps CR LF as it is in the file. A file that cannot be opened reads as an empty
  // text.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ForestProxyList, SplitAndJoin) {
  EXPECT_EQ(SplitTargets(L"a;b,c"), (std::vector<std::wstring>{L"a", L"b", L"c"}));
  EXPECT_EQ(SplitTargets(L"a;;b"), (std::vector<std::wstring>{L"a", L"", L"b"}));
  EXPECT_EQ(SplitTargets(L""), (std::vector<std::wstring>{L""}));
  // Blanks belong to the name, and a separator at the end leaves an empty name after it.
  EXPECT_EQ(SplitTargets(L" a ,"), (std::vector<std::wstring>{L" a ", L""}));

  using Set = std::set<std::wstring>;
  EXPECT_EQ(SplitSavedProxies(L"b;a;;c,a"), (Set{L"a", L"b", L"c"}));
  EXPECT_EQ(SplitSavedProxies(L";a"), (Set{L"", L"a"}));
  EXPECT_EQ(SplitSavedProxies(L"a,"), (Set{L"", L"a"}));
  EXPECT_EQ(SplitSavedProxies(L""), Set{});
  EXPECT_EQ(SplitSavedProxies(L"A;a"), (Set{L"A", L"a"}));
  EXPECT_EQ(JoinSavedProxies({L"srv2", L"srv1", L"srv2"}), L"srv2;srv1;srv2");
  // Reading back into a set loses the order and the second "srv2", so a join and a split do not
  // restore the original vector.
  EXPECT_EQ(SplitSavedProxies(JoinSavedProxies({L"srv2", L"srv1", L"srv2"})), (Set{L"srv1", L"srv2"}));
  EXPECT_EQ(JoinSavedProxies({}), L"");
  // Nothing is escaped, so a name with a comma returns as two names.
  EXPECT_EQ(SplitSavedProxies(JoinSavedProxies({L"a,b"})), (Set{L"a", L"b"}));
}

TEST(ForestReport, TextOfTargetsHeaderAndCounts) {
  CReportHelperImpl report;
  report.m_source = L"src.example";
  // Errors of kind 4 only, twice: one error counted for the target.
  report.AddTargetResult(L"T1",
                         {SyncResult{0, 2, 2, L"Red", 0, L""}, SyncResult{2, 4, 7, L"P", 0, L"refused"},
                          SyncResult{2, 4, 7, L"Q", 0, L"refused"}},
                         7);
  EXPECT_EQ(report.m_errors, 1);
  // Without any results each selected kind still gets its line and reads as completed.
  report.AddTargetResult(L"T2", {}, 7);
  report.AddTargetError(L"T3", L"no way");
  // An error of a kind not selected: counted, no line.
  report.AddTargetResult(L"T4", {SyncResult{2, 1, 11, L"u", 0, L"x"}}, 2);
  // T1 and T4 make two. T3 failed as a whole and is not counted, since AddTargetError leaves the
  // count to its caller.
  EXPECT_EQ(report.m_errors, 2);
  // Mask 6 is 2 + 4, so the header names two kinds although the blocks of T1 and T2 show three:
  // each call goes by its own mask.
  report.AddHeader(6, true);
  const std::wstring expected =
      L"Источник: src.example\r\n"
      L"Синхронизируются: метки безопасности, наборы политик безопасности\r\n"
      L"Перезаписывать свойства конфликтующих объектов: да\r\n"
      L"\r\n\tСервер назначения: T1\r\n"
      L"\t\tМетки безопасности: выполнено успешно\r\n"
      L"\t\tНаборы политик безопасности: выполнено. Ошибок: 2\r\n"
      L"\t\tУчетные записи пользователей AD: выполнено успешно\r\n"
      L"\r\n"
      L"\r\n\tСервер назначения: T2\r\n"
      L"\t\tМетки безопасности: выполнено успешно\r\n"
      L"\t\tНаборы политик безопасности: выполнено успешно\r\n"
      L"\t\tУчетные записи пользователей AD: выполнено успешно\r\n"
      L"\r\n"
      L"\r\n\tСервер назначения: T3\r\n\t\tОшибка:\t'no way'\r\n"
      L"\r\n\tСервер назначения: T4\r\n"
      L"\t\tМетки безопасности: выполнено успешно\r\n"
      L"\r\n";
  EXPECT_EQ(report.m_report, expected);

  // No kinds: the label alone, and a second header goes in front again.
  CReportHelperImpl none;
  // With mask 0 the block is the target's line and the closing empty line.
  none.AddTargetResult(L"T", {}, 0);
  none.AddHeader(0, false);
  none.AddHeader(1, false);
  EXPECT_EQ(none.m_report,
            L"Источник: \r\nСинхронизируются: учетные записи пользователей AD\r\n"
            L"Перезаписывать свойства конфликтующих объектов: нет\r\n"
            L"Источник: \r\nСинхронизируются: \r\nПерезаписывать свойства конфликтующих объектов: нет\r\n"
            L"\r\n\tСервер назначения: T\r\n\r\n");
}

TEST(ForestReport, SavedAsUtf8AppendedAndWriteFailuresReported) {
  const auto folder = std::filesystem::temp_directory_path() / ("forest-report-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "report.txt";
  CReportHelperImpl report;
  report.m_report = L"Да\r\n\U0001F600";  // a character outside the first plane: four bytes
  ASSERT_TRUE(report.SaveReport(FromUtf8(file.string())));
  ASSERT_TRUE(report.SaveReport(FromUtf8(file.string())));
  // Each save puts "\r\n" in front of the text, so after two saves the report stands twice, each
  // time on a new line.
  EXPECT_EQ(ReadFile(file), "\r\n\xD0\x94\xD0\xB0\r\n\xF0\x9F\x98\x80\r\n\xD0\x94\xD0\xB0\r\n\xF0\x9F\x98\x80");

  // No session log named yet, a missing folder, a full device: false.
  CReportHelperImpl unnamed;
  // Both the requested path and m_logFile are empty, so there is no file to write to.
  EXPECT_FALSE(unnamed.SaveReport(L""));
  // Saving creates the file but not its folder.
  EXPECT_FALSE(report.SaveReport(FromUtf8((folder / "missing" / "r.txt").string())));
  // This device opens normally and fails on writing, so the failure comes after the open.
  if (std::filesystem::exists("/dev/full")) { EXPECT_FALSE(report.SaveReport(L"/dev/full")); }
  // A text that cannot become UTF-8 leaves the file as it was.
  const auto before = ReadFile(file);
  CReportHelperImpl broken;
  // Half of a surrogate pair is no character by itself and has no UTF-8 form, so the conversion
  // fails before the file is opened.
  broken.m_report = std::wstring(1, static_cast<wchar_t>(0xD800));
  EXPECT_FALSE(broken.SaveReport(FromUtf8(file.string())));
  EXPECT_EQ(ReadFile(file), before);
  std::filesystem::remove_all(folder);
}

TEST(ForestReport, LogFileNameAndComputerName) {
  CReportHelperImpl report;
  std::tm t{};
  // 117 years after 1900 is 2017, and month 7 counted from 0 is August, hence "20170815" below.
  t.tm_year = 117;
  t.tm_mon = 7;
  t.tm_mday = 15;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 1;
  EXPECT_EQ(report.MakeLogFileName(L"/opt/kelvo/", t), L"/opt/kelvo/Logs/KelvoForest_20170815T134501.log");
  // The folder gives the same name with and without its closing slash.
  EXPECT_EQ(report.MakeLogFileName(L"/opt/kelvo", t), L"/opt/kelvo/Logs/KelvoForest_20170815T134501.log");
  EXPECT_EQ(report.m_logFile, L"/opt/kelvo/Logs/KelvoForest_20170815T134501.log");
  // An installed folder (its kelvo-install.ini beside the programs): the
  // machine's log folder, nothing beside the programs.
  const auto installed = std::filesystem::temp_directory_path() / ("forest-installed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(installed);
  std::ofstream(installed / "kelvo-install.ini") << "[Install]\n";
  // The marker file decides: the same time stamp now leads to the log folder, with no "Logs" part
  // under the given folder.
  EXPECT_EQ(report.MakeLogFileName(FromUtf8(installed.string()), t),
            FromUtf8((platform::LogFolder() / "KelvoForest_20170815T134501.log").string()));
  std::filesystem::remove_all(installed);
  const std::wstring name = CReportHelperImpl::GetComputerNameW();
  EXPECT_FALSE(name.empty());
  for (const wchar_t c : name) EXPECT_FALSE(std::iswupper(static_cast<wint_t>(c)));
}

TEST(ForestSilent, ExitStatusTable) {
  EXPECT_EQ(SilentExitStatus(0, 0), 0);
  // A code other than 0 passes through unchanged; with code 0 the number of failed targets is
  // reduced to 1, so one and three end alike.
  EXPECT_EQ(SilentExitStatus(0, 1), 1);
  EXPECT_EQ(SilentExitStatus(0, 3), 1);
  EXPECT_EQ(SilentExitStatus(1722, 0), 1722);
}

// A report that does not fit (a full disk) leaves nothing of itself in the
// session log, where the log's next line would run into it.
TEST(ForestReport, AReportOnAFullDiskLeavesNothingOfItself) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const auto file = disk.Path() / "KelvoForest.log";
  { std::ofstream(file, std::ios::binary) << "a log line\r\n"; }
  disk.Fill(0);
  CReportHelperImpl report;
  // The report spans several blocks on purpose. With blocks of 4096 bytes, the 12-byte log line
  // leaves 4084 free in its own block, so a write could succeed in part even on a full disk, and
  // that part has to be taken back.
  report.m_report = std::wstring(3 * 4096, L'r');
  EXPECT_FALSE(report.SaveReport(FromUtf8(file.string())));
  EXPECT_EQ(ReadFile(file), "a log line\r\n");
  disk.Unfill();
  report.m_report = L"done";
  ASSERT_TRUE(report.SaveReport(FromUtf8(file.string())));
  // With space again, the new report follows the log line directly, with nothing of the failed one
  // between them.
  EXPECT_EQ(ReadFile(file), "a log line\r\n\r\ndone");
}

}  // namespace
}  // namespace forest
