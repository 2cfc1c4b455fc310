// What every benchmark's main starts with: its command line (numbers in order,
// each with a default and a range; --help or -h prints the usage and ends the
// run with 0; a bad number names itself and ends it with 2) and a machine root
// of the run's own, so no benchmark touches the machine's default root.
//
// The root is a temporary folder named in KELVO_MACHINE_ROOT for the run and
// removed, with the named objects' folders and anything a broker or a stand-in
// kept there, on every way out: the end of main, an uncaught exception, and a
// stop signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT), taken by a thread of its own.
// A registry broker the run started ends once its machine root is gone.
//
// Make one CRun first thing in main, before any thread; one per process.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"

namespace bench {

struct Arg {
  const char* name;
  long long value;  // the default
  long long min = 1;
  long long max = 1'000'000'000;
};

inline constexpr char kPinnedAllocator[] = "glibc.malloc.trim_threshold=131072:glibc.malloc.mmap_threshold=131072";

struct Options {
  // A run on the machine root the caller names in KELVO_MACHINE_ROOT (a root
  // prepared beforehand); when it is not set the run makes its own as any other.
  bool callersRoot = false;
  // False for a benchmark that makes (and removes) a root and takes the stop
  // signals itself.
  bool makeRoot = true;
  // Runs the benchmark with glibc's trim and mmap thresholds pinned (the run
  // starts itself again with kPinnedAllocator when its environment lacks it), so
  // its own large frees cannot raise them and keep the heap between calls.
  bool pinAllocator = false;
};

class CRun {
 public:
  CRun(int argc, char** argv, const char* summary, std::initializer_list<Arg> args, Options options = {})
      : m_args(args) {
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().native() : "bench";
    for (int i = 1; i < argc; ++i) {
      const std::string_view a(argv[i]);
      if (a == "--help" || a == "-h" || a == "-?") {
        Usage(stdout, program, summary);
        std::exit(0);
      }
    }
    if (static_cast<std::size_t>(argc - 1) > m_args.size()) {
      std::fprintf(stderr, "%s: too many arguments (\"%s\")\n", program.c_str(), argv[m_args.size() + 1]);
      Usage(stderr, program, summary);
      std::exit(2);
    }
    for (int i = 1; i < argc; ++i) {
      Arg& arg = m_args[static_cast<std::size_t>(i - 1)];
      char* end = nullptr;
      errno = 0;
      const long long v = std::strtoll(argv[i], &end, 10);
      if (errno != 0 || end == argv[i] || *end != '\0' || v < arg.min || v > arg.max) {
        std::fprintf(stderr, "%s: %s must be a number from %lld to %lld, not \"%s\"\n", program.c_str(), arg.name,
                     arg.min, arg.max, argv[i]);
        std::exit(2);
      }
      arg.value = v;
    }
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool pinned = tunables != nullptr && std::string_view(tunables) == kPinnedAllocator;
    if (options.pinAllocator && !pinned) {
      ::setenv("GLIBC_TUNABLES", kPinnedAllocator, 1);
      ::execv("/proc/self/exe", argv);
      std::fprintf(stderr, "%s: cannot start itself again with the allocator pinned\n", program.c_str());
      std::exit(1);
    }
    const std::string allocator = pinned ? "pinned (GLIBC_TUNABLES=" + std::string(kPinnedAllocator) + ")"
                                         : std::string("glibc's defaults (not pinned)");
    std::printf("allocator: %s\n", allocator.c_str());
    const char* given = std::getenv("KELVO_MACHINE_ROOT");
    if (options.makeRoot && !(options.callersRoot && given != nullptr && *given != '\0')) MakeRoot(program);

  }
  ~CRun() { RemoveRoot(); }
  CRun(const CRun&) = delete;
  CRun& operator=(const CRun&) = delete;

  long long operator[](std::size_t i) const { return m_args.at(i).value; }
  int Int(std::size_t i) const { return static_cast<int>(m_args.at(i).value); }
  // The run's own folder (the machine root is its "machine"), or empty.
  std::filesystem::path Folder() const { return Folder_(); }

 private:
  static char* Folder_() {
    static char folder[4096] = {};
    return folder;
  }
  static int& SignalPipe() {
    static int fds[2] = {-1, -1};
    return fds[1];
  }

  void Usage(std::FILE* to, const std::string& program, const char* summary) const {
    std::fprintf(to, "usage: %s", program.c_str());
    for (const Arg& a : m_args) std::fprintf(to, " [%s (%lld)]", a.name, a.value);
    std::fprintf(to, "\n%s\n", summary);
  }

  static void RemoveRoot() {
    char* folder = Folder_();
    if (folder[0] == '\0') return;
    std::error_code ignored;
    platform::kernel::RemoveNamedObjectFolders(std::filesystem::path(folder) / "machine");
    std::filesystem::remove_all(folder, ignored);
    folder[0] = '\0';
  }

  static void MakeRoot(const std::string& program) {
    std::string pattern = (std::filesystem::temp_directory_path() / (program + ".XXXXXX")).native();
    if (::mkdtemp(pattern.data()) == nullptr || pattern.size() >= 4096) {
      std::fprintf(stderr, "%s: cannot make a temporary folder\n", program.c_str());
      std::exit(1);
    }
    std::strcpy(Folder_(), pattern.c_str());
    const std::string root = pattern + "/machine";
    std::filesystem::create_directories(root);
    ::setenv("KELVO_MACHINE_ROOT", root.c_str(), 1);

    // A stop signal is handed through a pipe to a thread that removes the root
    // and ends the run as the signal would; an uncaught exception removes it
    // before the run aborts.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    SignalPipe() = fds[1];
    std::thread([reader = fds[0]] {
      int sig = 0;
      while (::read(reader, &sig, sizeof sig) != sizeof sig) {
      }
      RemoveRoot();
      std::signal(sig, SIG_DFL);
      std::raise(sig);
      ::_exit(128 + sig);
    }).detach();
    struct sigaction stop {};
    stop.sa_handler = [](int sig) {
      const int saved = errno;
      (void)!::write(SignalPipe(), &sig, sizeof sig);
      errno = saved;
    };
    sigemptyset(&stop.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(s, &stop, nullptr);
    std::set_terminate([] {
      RemoveRoot();
      std::abort();
    });
  }

  std::vector<Arg> m_args;
};

}  // namespace bench
