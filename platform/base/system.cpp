#include "platform/base/system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/base/log-folder.h"
#include "platform/base/never-destroyed.h"

namespace {

ULONGLONG MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000ull + static_cast<ULONGLONG>(ts.tv_nsec / 1000000);
}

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
void ForgetThreadId() { t_threadId = 0; }
}  // namespace

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) {
    static const int registered = ::pthread_atfork(nullptr, nullptr, &ForgetThreadId);
    (void)registered;
    t_threadId = static_cast<DWORD>(::syscall(SYS_gettid));
  }
  return t_threadId;
}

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
  std::filesystem::path root = v && *v ? std::filesystem::path(v) : DefaultMachineRoot();
  if (const MachineRootWatch watch = g_machineRootWatch.load()) watch(root);
  return root;
}

std::filesystem::path DefaultMachineRoot() {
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

bool IsInstalledFolder(const std::filesystem::path& programFolder) {
  std::error_code ec;
  return std::filesystem::is_regular_file(programFolder / "kelvo-install.ini", ec);
}

std::filesystem::path LogFolder() {
  const std::filesystem::path root = MachineRoot();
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
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

void* ProcessWideObject(const char* name, const std::function<void*()>& factory) {
  static std::mutex mutex;
  static platform::TNeverDestroyed<std::map<std::string, void*>> objects;  // like its objects
  std::lock_guard lock(mutex);
  auto [it, inserted] = objects->try_emplace(name, nullptr);
  if (inserted) it->second = factory();
  return it->second;
}

}  // namespace platform
