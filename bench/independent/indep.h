// Small helpers shared by the independent drivers: a clock, the median with its
// spread, the pinned allocator and a machine root of the run's own.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace indep {

// Sends (out) or receives all of `size` bytes on a socket; false when the peer
// goes or a call fails.
inline bool Full(int fd, char* data, std::size_t size, bool out) {
  while (size > 0) {
    const ssize_t n = out ? ::send(fd, data, size, MSG_NOSIGNAL) : ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

inline constexpr const char* kPinned = "glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072";

inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread Of(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

inline void Print(const char* what, const std::vector<double>& v, const char* unit, double scale = 1) {
  const Spread s = Of(v);
  std::printf("%-52s %12.3f %s (%.3f, %.3f), %zu runs\n", what, s.median * scale, unit, s.min * scale,
              s.max * scale, v.size());
  std::fflush(stdout);
}

// Starts the program again with glibc's trim and mmap thresholds fixed, so large
// frees cannot raise them and keep the heap between calls.
inline void PinAllocator(char** argv) {
  const char* now = std::getenv("GLIBC_TUNABLES");
  if (now != nullptr && std::strcmp(now, kPinned) == 0) {
    std::printf("allocator: pinned (GLIBC_TUNABLES=%s)\n", kPinned);
    return;
  }
  ::setenv("GLIBC_TUNABLES", kPinned, 1);
  ::execv("/proc/self/exe", argv);
  std::perror("execv");
  std::exit(1);
}

// A machine root of this run's own, removed when the object goes.
class CMachineRoot {
 public:
  CMachineRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "indep-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    m_path = pattern;
    ::setenv("KELVO_MACHINE_ROOT", m_path.c_str(), 1);
  }
  ~CMachineRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

// Prints the usage and ends the program when the first argument asks for it.
inline void Usage(int argc, char** argv, const char* usage) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf("usage: %s\n", usage);
    std::exit(0);
  }
}

inline long Arg(int argc, char** argv, int index, long fallback) {
  if (argc <= index) return fallback;
  char* end = nullptr;
  const long v = std::strtol(argv[index], &end, 10);
  if (end == argv[index] || *end != 0 || v <= 0) {
    std::fprintf(stderr, "bad argument %d: %s\n", index, argv[index]);
    std::exit(2);
  }
  return v;
}

}  // namespace indep
