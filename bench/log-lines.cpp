// Logger lines per second against fprintf + fflush of the same line bytes to a
// file opened for appending, with one thread and with eight; and lines above the
// logging level, which are never written. Runs the pairs interleaved, several
// times, and prints the median (min, max) of each and the ratio.
//   bench-log-lines [lines per thread (20000)] [repetitions (5)]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench-run.h"
#include "bench-stats.h"
#include "commonlib/log/logger.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Settings of a bench log: everything up to WARNING, no rotation in the run.
class CBenchSettings : public ob_log::ILogSettings {
 public:
  explicit CBenchSettings(fs::path folder) : m_folder(std::move(folder)) {}
  int LoggingLevel() const override { return 2; }
  std::uint32_t MaxLogSize() const override { return 0xFFFFFFFFu; }
  std::wstring FileName() const override { return L"bench.log"; }
  std::wstring Folder() const override { return Wide(m_folder.native()); }
  std::wstring FilePath() const override { return Wide((m_folder / "bench.log").native()); }
  std::string LineTag() const override { return {}; }
  void Load() override {}

 private:
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  fs::path m_folder;
};

const std::string kText = "The quick brown fox jumps over the lazy dog; a typical log line of about ninety bytes.";

template <typename F>
double LinesPerSecond(int threads, int lines, F&& writeOne) {
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < lines; ++i) writeOne();
    });
  for (auto& t : pool) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return threads * static_cast<double>(lines) / seconds;
}

using bench::Of;
using bench::Stats;

void Report(const char* what, const std::vector<double>& project, const std::vector<double>& anchor) {
  const Stats p = Of(project), a = Of(anchor);
  std::printf("%-34s project %10.0f lines/s (min %.0f, max %.0f)  anchor %10.0f (min %.0f, max %.0f)  slower by %.2fx\n",
              what, p.median, p.min, p.max, a.median, a.min, a.max, a.median / p.median);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::CRun benchRun(argc, argv, "Logger lines per second against fprintf + fflush of the same line bytes to a file opened for appending, with one thread and with eight; and lines above the logging level, which are never written. Runs the pairs interleaved, several times, and prints the median (min, max) of each and the ratio. bench-log-lines [lines per thread (20000)] [repetitions (5)]", {{"lines", 20000}, {"repetitions", 5}});
  const int lines = benchRun.Int(0);
  const int repetitions = benchRun.Int(1);
  // The run's folder; its machine root is "machine" inside it, and both go at the end.
  const fs::path folder = benchRun.Folder();
  ob_log::SetLogWriter(std::make_shared<ob_log::CLineWriter>(
      std::make_shared<ob_log::CLogFile>(std::make_shared<CBenchSettings>(folder))));

  // The anchor writes what the logger writes: time, thread, tag, text, CR LF.
  std::FILE* anchorFile = std::fopen((folder / "anchor.log").c_str(), "ab");
  std::mutex anchorLock;
  const std::string anchorBytes = "2026.01.01 00:00:00.000 TH:0x1234 ERROR  : " + kText + "\r\n";
  auto anchorLine = [&] {
    std::lock_guard lock(anchorLock);
    std::fprintf(anchorFile, "%s", anchorBytes.c_str());
    std::fflush(anchorFile);
  };
  auto projectLine = [] { ob_log::Print(ob_log::ERROR_LEVEL, "%s", kText.c_str()); };
  auto filteredLine = [] { ob_log::Print(ob_log::DEBUG_LEVEL, "%s", kText.c_str()); };
  auto nothing = [] {};

  for (int threads : {1, 8}) {
    std::vector<double> project, anchor;
    for (int r = 0; r < repetitions; ++r) {
      project.push_back(LinesPerSecond(threads, lines, projectLine));
      anchor.push_back(LinesPerSecond(threads, lines, anchorLine));
    }
    Report(threads == 1 ? "lines written, 1 thread" : "lines written, 8 threads", project, anchor);
  }
  std::vector<double> filtered, empty;
  for (int r = 0; r < repetitions; ++r) {
    filtered.push_back(LinesPerSecond(1, lines * 10, filteredLine));
    empty.push_back(LinesPerSecond(1, lines * 10, nothing));
  }
  const Stats f = Of(filtered);
  std::printf("%-34s project %10.0f lines/s (min %.0f, max %.0f), %.3f us a line\n", "lines above the level", f.median,
              f.min, f.max, 1e6 / f.median);
  ob_log::SetLogWriter(nullptr);
  std::fclose(anchorFile);
  return 0;
}
