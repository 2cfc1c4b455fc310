// Independent check of the logger: lines per second through ob_log::Print at a
// level that is written, from one thread and from eight threads at once, beside
// the plain way (fprintf of a time-stamped line of the same shape and fflush,
// one FILE shared by the threads), interleaved; then the cost of a line above the
// logging level. Glibc's allocator as it comes (the path allocates nothing
// large).
//
//   indep-log-lines [lines per thread (20000)] [repetitions (7)]
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/log/log-location.h"
#include "commonlib/log/log-settings.h"
#include "commonlib/log/logger.h"
#include "platform/registry/registry.h"
#include "indep.h"

namespace {

constexpr const char* kText = "independent check line %d: the quick brown fox jumps over the lazy dog";

// The plain logger a programmer would write: a time stamp, the thread and the
// text, flushed at once.
void PlainLine(FILE* file, int i) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d.%m.%Y %H:%M:%S", &local);
  std::fprintf(file, "%s.%03ld TH:0x%lx WARNING: ", stamp, now.tv_nsec / 1000000,
               static_cast<unsigned long>(pthread_self()));
  std::fprintf(file, kText, i);
  std::fputs("\r\n", file);
  std::fflush(file);
}

// Lines per second of `each` lines from each of `threads` threads.
template <typename Line>
double Rate(int each, int threads, Line line) {
  const double start = indep::Seconds();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) line(t * each + i);
    });
  for (auto& w : workers) w.join();
  return each * threads / (indep::Seconds() - start);
}

}  // namespace

int main(int argc, char** argv) {
  indep::Usage(argc, argv, "indep-log-lines [lines per thread (20000)] [repetitions (7)]");
  const int lines = static_cast<int>(indep::Arg(argc, argv, 1, 20000));
  const int repetitions = static_cast<int>(indep::Arg(argc, argv, 2, 7));
  std::printf("allocator: glibc's defaults\n");
  indep::CMachineRoot root;
  const std::string folder = (root.Path() / "logs").string();
  ::mkdir(folder.c_str(), 0700);
  const std::string logPath = folder + "/indep.log";
  const std::string plainPath = folder + "/plain.log";
  ob_log::SetLogFile(std::wstring(logPath.begin(), logPath.end()));
  // The run writes some hundred MB: the log's size limit raised through its
  // registry setting, so no rotation falls inside the run.
  HKEY settings = nullptr;
  const DWORD maxSize = 0x7FFFFFFF;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, ob_log::kLoggingKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &settings,
                      nullptr) != ERROR_SUCCESS ||
      RegSetValueExW(settings, L"MaxLogSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&maxSize),
                     sizeof maxSize) != ERROR_SUCCESS)
    return 1;
  RegCloseKey(settings);
  FILE* plain = std::fopen(plainPath.c_str(), "a");
  if (plain == nullptr) return 1;

  // Warm-up: the logger made, its file opened, both files written once.
  for (int i = 0; i < 100; ++i) {
    ob_log::Print(ob_log::WARNING_LEVEL, kText, i);
    PlainLine(plain, i);
  }
  std::vector<double> path1, plain1, path8, plain8;
  for (int r = 0; r < repetitions; ++r) {
    path1.push_back(Rate(lines, 1, [](int i) { ob_log::Print(ob_log::WARNING_LEVEL, kText, i); }));
    plain1.push_back(Rate(lines, 1, [&](int i) { PlainLine(plain, i); }));
    path8.push_back(Rate(lines, 8, [](int i) { ob_log::Print(ob_log::WARNING_LEVEL, kText, i); }));
    plain8.push_back(Rate(lines, 8, [&](int i) { PlainLine(plain, i); }));
  }
  std::vector<double> skipped;
  for (int r = 0; r < repetitions; ++r) {
    const double start = indep::Seconds();
    for (int i = 0; i < lines; ++i) ob_log::Print(ob_log::DEBUG_LEVEL, kText, i);
    skipped.push_back((indep::Seconds() - start) / lines);
  }
  std::fclose(plain);
  indep::Print("logger, one thread", path1, "lines/s");
  indep::Print("fprintf+fflush, one thread", plain1, "lines/s");
  indep::Print("logger, eight threads", path8, "lines/s");
  indep::Print("fprintf+fflush, eight threads", plain8, "lines/s");
  indep::Print("a line above the level", skipped, "us", 1e6);
  std::printf("ratio one thread %.2fx, eight threads %.2fx\n", indep::Of(plain1).median / indep::Of(path1).median,
              indep::Of(plain8).median / indep::Of(path8).median);
  struct stat st;
  if (::stat(logPath.c_str(), &st) == 0) std::printf("log file %lld bytes\n", static_cast<long long>(st.st_size));
  return 0;
}
