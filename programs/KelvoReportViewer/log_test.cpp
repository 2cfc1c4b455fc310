/*
 * Checks the log's path, level, line form, message boxes and behaviour on a full disk. The tests
 * drive the process-wide Log and Configuration objects, so SetLevel writes the registry value and
 * reloads, and each test points the log at a file of its own. What was written is judged by
 * reading the file back and counting whole line bodies, since the time in front of them varies.
 * Because the objects outlive a test, the sink or path it set is taken away at its end.
 */
#include "KelvoReportViewer/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commonlib/registry.h"
#include "platform/base/testing/fault-kit.h"
#include "platform/registry/registry.h"

namespace rview {
namespace {

std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Steps on by one character, so overlapping matches count too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void SetLevel(const std::optional<DWORD>& number, const std::optional<std::string>& text) {
  CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\Logging\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  HKEY raw = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orbeline\\Kelvo\\Logging\\", 0, KEY_ALL_ACCESS, &raw) == 0) {
    // Both forms use the same value name; deleting it first makes two empty arguments mean a
    // missing setting.
    RegDeleteValueA(raw, "LoggingLevel");
    RegCloseKey(raw);
  }
  if (number) key.SetValue(std::string("LoggingLevel"), *number);
  if (text) key.SetValue(std::string("LoggingLevel"), *text);
  // The settings are cached, so the change counts only after this.
  Configuration::Instance().Reload();
}

TEST(LogTest, PathKeepsTheFolderCase) {
  EXPECT_EQ(Log::PathFor("/Opt/Kelvo/KelvoReportViewer"), "/Opt/Kelvo/Logs/kelvoreportviewer.log");
}

TEST(LogTest, ThresholdsLinesAndBoxes) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rview-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "Logs");
  const auto file = dir / "Logs" / "v.log";
  Log::Instance().SetPath(file.string());
  std::vector<std::string> boxes;
  Log::Instance().SetMessageBoxSink(
      [&](const std::string& text, const std::string& caption, Severity) { boxes.push_back(caption + "|" + text); });

  struct Case {
    std::optional<DWORD> number;
    std::optional<std::string> text;
    std::size_t lines;  // of the five levels written once each
  };
  // A missing value and a text one both leave the default 1, which lets ERR and WARNING through: 2
  // lines. 4 lets all five through, 0 only ERR, and DWORD(-1) is read as -1 and lets none through.
  const std::vector<Case> cases = {{std::nullopt, std::nullopt, 2}, {DWORD{4}, std::nullopt, 5},
                                   {std::nullopt, "4", 2},          {DWORD{0}, std::nullopt, 1},
                                   {DWORD(-1), std::nullopt, 0}};
  for (const Case& c : cases) {
    SetLevel(c.number, c.text);
    std::filesystem::remove(file);
    for (Severity s : {Severity::ERR, Severity::WARNING, Severity::INFO, Severity::VERBOSE, Severity::DBG}) {
      Log::Write(s, "what", "where");
    }
    EXPECT_EQ(Count(Read(file), "\twhere\twhat\r\n"), c.lines) << c.number.value_or(99) << c.text.value_or("");
  }
  SetLevel(std::nullopt, std::nullopt);
  std::filesystem::remove(file);
  Log::Write(Severity::INFO, "hidden", "main", true);  // above the level: no line, no box
  EXPECT_TRUE(boxes.empty());
  Log::Write(Severity::ERR, "Bad", "main", true);
  EXPECT_EQ(boxes, std::vector<std::string>{"Error|Source: main.\t\nMessage: Bad."});
  Global::IsSilent = true;
  Log::Write(Severity::ERR, "Quiet", "main", true);
  Global::IsSilent = false;
  EXPECT_EQ(boxes.size(), 1u);
  const std::string log = Read(file);
  // "Bad" and "Quiet": the silent flag holds back the box, not the line.
  EXPECT_EQ(Count(log, "\tError\tmain\t"), 2u);
  EXPECT_EQ(log.find("hidden"), std::string::npos);

  // Two threads appending: every line whole.
  std::filesystem::remove(file);
  auto writer = [](const std::string& tag) {
    for (int i = 0; i < 300; ++i) Log::Write(Severity::ERR, std::string(200, tag[0]), tag);
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  const std::string both = Read(file);
  // The text searched for is a whole line body, so a line broken up by the other thread would
  // bring the count below 300.
  EXPECT_EQ(Count(both, "\ta\t" + std::string(200, 'a') + "\r\n"), 300u);
  EXPECT_EQ(Count(both, "\tb\t" + std::string(200, 'b') + "\r\n"), 300u);

  // Without the "Logs" folder nothing is written and nothing is created.
  std::filesystem::remove_all(dir / "Logs");
  Log::Write(Severity::ERR, "lost", "main");
  EXPECT_FALSE(std::filesystem::exists(dir / "Logs"));
  // The sink refers to the local boxes vector, so it must go before the vector does.
  Log::Instance().SetMessageBoxSink(nullptr);
  std::filesystem::remove_all(dir);
}

// A line that does not fit (a full disk) leaves nothing of itself: the file
// keeps whole lines, and the next line written once there is room starts on a
// line of its own.
TEST(LogTest, ALineOnAFullDiskIsWrittenWholeOrNotAtAll) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const auto file = disk.Path() / "v.log";
  Log::Instance().SetPath(file.string());
  Log::Write(Severity::ERR, "before", "where");
  // No free page: a long line finds room only in the rest of the file's last page.
  disk.Fill(0);
  // 12288 characters, more than the rest of one 4096-byte page can hold, so the line cannot be
  // stored whole.
  Log::Write(Severity::ERR, std::string(3 * 4096, 'x'), "where");
  disk.Unfill();
  Log::Write(Severity::ERR, "after", "where");
  const std::string log = Read(file);
  // No other text written here has an x, so one found would come from the cut line.
  EXPECT_EQ(log.find('x'), std::string::npos) << "a part of the cut line stayed";
  EXPECT_EQ(Count(log, "\r\n"), 2u);
  EXPECT_EQ(Count(log, "\tError\twhere\tbefore\r\n"), 1u);
  EXPECT_EQ(Count(log, "\tError\twhere\tafter\r\n"), 1u);
  EXPECT_EQ(log.substr(log.size() - 7), "after\r\n");
  // The disk goes away with the test; an empty path makes later log calls write nothing.
  Log::Instance().SetPath("");
}

}  // namespace
}  // namespace rview
