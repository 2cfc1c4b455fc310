/*
 * Carries the Windows process, thread and clock calls on Linux and finds the folder that holds the
 * emulated machine. Tick counts come from the monotonic clock, dates and file times from the
 * real-time one. MachineRoot reads the environment anew on each call, and LogFolder,
 * IsMachineAccount and MachineFolder build on its answer. MachineFolder asks
 * ReportMachineRootProblem before it creates anything, so a program that makes machines has to
 * call AllowMakingMachineRoot first.
 */
#include "platform/base/system.h"
#include "platform/base/window-thread-check.h"

#include <pwd.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/errors.h"
#include "platform/base/log-folder.h"
#include "platform/base/never-destroyed.h"

namespace {

// The monotonic clock does not jump when the date is set, so differences between two readings
// hold.
ULONGLONG MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000ull + static_cast<ULONGLONG>(ts.tv_nsec / 1000000);
}

// A tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. Nanoseconds are
// cut, not rounded: 7900000 gives 7 ms.
void FromTm(const tm& t, long nanoseconds, SYSTEMTIME* out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {
// The calling thread's id, asked of the kernel once. The one thread of a child
// made by fork() is a new thread: the child forgets the id it inherited.
thread_local DWORD t_threadId = 0;
// Runs in the child on the thread that called fork, the only one there, so clearing its own copy
// is enough.
void ForgetThreadId() { t_threadId = 0; }
}  // namespace

DWORD GetCurrentThreadId() {
  // Zero stands for not asked yet, as no thread sees 0 for its own id. The fork handler is
  // registered before the first id is stored, and the static makes that happen once for the
  // process.
  if (t_threadId == 0) {
    static const int registered = ::pthread_atfork(nullptr, nullptr, &ForgetThreadId);
    (void)registered;
    t_threadId = static_cast<DWORD>(::syscall(SYS_gettid));
  }
  return t_threadId;
}

namespace platform {
namespace {
thread_local bool t_windowThread = false;
}  // namespace
void MarkWindowThread() { t_windowThread = true; }
bool IsWindowThread() { return t_windowThread; }

// Does nothing unless the thread is marked and the variable is set and not empty. The value `log`
// only prints the line; other values print it and abort the process.
void CheckNotWindowThread(const char* what) {
  if (!t_windowThread) return;
  const char* mode = std::getenv("OB_CMID_FAIL_ON_WINDOW_THREAD");
  if (mode == nullptr || *mode == 0) return;
  std::fprintf(stderr, "%s made on a window thread (thread %u)\n", what,
               static_cast<unsigned>(GetCurrentThreadId()));
  std::fflush(stderr);
  if (std::strcmp(mode, "log") != 0) std::abort();
}
}  // namespace platform

DWORD GetTickCount() { return static_cast<DWORD>(MonotonicMs()); }

ULONGLONG GetTickCount64() { return MonotonicMs(); }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void GetLocalTime(SYSTEMTIME* time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, time);
}

void GetSystemTime(SYSTEMTIME* time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  gmtime_r(&ts.tv_sec, &t);
  FromTm(t, ts.tv_nsec, time);
}

void GetSystemTimeAsFileTime(FILETIME* time) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  constexpr ULONGLONG kEpochDifference = 116444736000000000ull;  // 1601 to 1970 in 100 ns
  // One second after the start of 1970 gives 116444736010000000. The sum is formed in 64 bits and
  // only then split into the two halves.
  const ULONGLONG v = kEpochDifference + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ull +
                      static_cast<ULONGLONG>(ts.tv_nsec / 100);
  time->dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  time->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

namespace platform {
namespace {
std::atomic<MachineRootWatch> g_machineRootWatch{nullptr};
}  // namespace

void SetMachineRootWatch(MachineRootWatch watch) { g_machineRootWatch.store(watch); }

std::filesystem::path MachineRoot() {
  const char* v = std::getenv("KELVO_MACHINE_ROOT");
  // A variable set to an empty text counts as unset.
  std::filesystem::path root = v && *v ? std::filesystem::path(v) : DefaultMachineRoot();
  // Loaded once into a local, so that another thread removing the watch between the test and the
  // call cannot leave a null pointer to call.
  if (const MachineRootWatch watch = g_machineRootWatch.load()) watch(root);
  return root;
}

std::filesystem::path DefaultMachineRoot() {
  // The effective user decides. For others HOME goes before the account database, and /tmp is the
  // last resort.
  if (::geteuid() == 0) return "/var/lib/kelvo/machine";
  std::filesystem::path home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    home = "/tmp";
  }
  return home / ".local/state/kelvo/machine";
}

namespace {
std::atomic<bool> g_mayMakeMachineRoot{false};
}  // namespace

void AllowMakingMachineRoot() { g_mayMakeMachineRoot = true; }

std::string MachineRootProblem(std::uint32_t* code) {
  std::uint32_t error = ERROR_SUCCESS;
  std::string problem;
  const char* v = std::getenv("KELVO_MACHINE_ROOT");
  if (v && *v) {
    const std::string root = v;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
      // Only a missing name is forgiven here. ENOTDIR stays an error even for programs that make
      // machines, because no folder can be made below something that is not one.
      if (errno == ENOENT && g_mayMakeMachineRoot) {
        // made by the first use
      } else if (errno == ENOENT || errno == ENOTDIR) {
        error = ERROR_PATH_NOT_FOUND;
        problem = "the machine root KELVO_MACHINE_ROOT names, " + root +
                  ", does not exist (kelvo-setup or the lab makes a machine root)";
      } else if (errno == EACCES) {
        error = ERROR_ACCESS_DENIED;
        problem = "the machine root KELVO_MACHINE_ROOT names, " + root + ", cannot be reached: permission denied";
      } else {
        error = ERROR_PATH_NOT_FOUND;
        problem = "the machine root KELVO_MACHINE_ROOT names, " + root + ", cannot be reached: " + std::strerror(errno);
      }
    } else if (!S_ISDIR(st.st_mode)) {
      error = ERROR_DIRECTORY;
      problem = "the machine root KELVO_MACHINE_ROOT names, " + root + ", is not a folder";
    } else if (::access(root.c_str(), X_OK) != 0) {
      error = ERROR_ACCESS_DENIED;
      problem = "the machine root KELVO_MACHINE_ROOT names, " + root + ", may not be entered by this user";
    }
  }
  if (code) *code = error;
  return problem;
}

// The check runs on each call and its code is always current; only the printing happens once. A
// different problem found later is therefore returned but not printed.
std::uint32_t ReportMachineRootProblem() {
  std::uint32_t code = ERROR_SUCCESS;
  const std::string problem = MachineRootProblem(&code);
  if (problem.empty()) return code;
  static std::once_flag said;
  std::call_once(said, [&] {
    std::string program = "kelvo";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink writes no terminator, so the text is cut to the length it answers.
    if (n > 0) program = std::filesystem::path(std::string(self, static_cast<std::size_t>(n))).filename().string();
    std::fprintf(stderr, "%s: %s\n", program.c_str(), problem.c_str());
    std::fflush(stderr);
  });
  return code;
}

bool IsInstalledFolder(const std::filesystem::path& programFolder) {
  std::error_code ec;
  // The error_code form answers false for a missing or unreachable file instead of throwing.
  return std::filesystem::is_regular_file(programFolder / "kelvo-install.ini", ec);
}

std::filesystem::path LogFolder() {
  const std::filesystem::path root = MachineRoot();
  // Root working on another machine root, say /tmp/m, gets /tmp/m/log, so its logs stay apart from
  // those of the machine itself.
  if (::geteuid() == 0 && root == DefaultMachineRoot()) return "/var/log/kelvo";
  return root / "log";
}

bool IsMachineAccount(std::uint32_t uid) {
  if (uid == 0) return true;
  // A machine root not made yet belongs to whoever may make it: the owner of its
  // nearest existing folder.
  std::filesystem::path folder = std::filesystem::absolute(MachineRoot());
  struct stat st {};
  while (::stat(folder.c_str(), &st) != 0) {
    if (!folder.has_relative_path()) return false;
    folder = folder.parent_path();
  }
  return st.st_uid == uid;
}

std::filesystem::path MachineFolder(const std::filesystem::path& relative) {
  const std::filesystem::path folder = MachineRoot() / relative;
  // A wrong machine root is said, never made or written into.
  if (ReportMachineRootProblem() != ERROR_SUCCESS) return folder;
  std::error_code ec;
  // A failure here is not reported: the path comes back all the same, and a caller notices when it
  // uses the folder.
  std::filesystem::create_directories(folder, ec);
  return folder;
}

void* ProcessWideObject(const char* name, const std::function<void*()>& factory) {
  static std::mutex mutex;
  static platform::TNeverDestroyed<std::map<std::string, void*>> objects;  // like its objects
  // Held while the factory runs, so two first callers cannot both make the object. A factory must
  // not call ProcessWideObject itself, since the mutex is not recursive and the thread would wait
  // for itself.
  std::lock_guard lock(mutex);
  auto [it, inserted] = objects->try_emplace(name, nullptr);
  if (inserted) it->second = factory();
  return it->second;
}

}  // namespace platform
