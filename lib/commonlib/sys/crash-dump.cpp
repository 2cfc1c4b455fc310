/*
 * Writes a core file when the process faults, then turns the fault into a C++ exception or ends
 * the faulting thread. Both the translator and the vectored handler go through WriteMiniDump,
 * which names each step before doing it so that a failure can be logged with the place it
 * happened. The translator keeps no state, while the vectored handler remembers the previous fault
 * under a mutex to recognise a repeat. The holder singleton carries the registration from
 * installing to removing.
 */
#include "commonlib/sys/crash-dump.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commonlib/error.h"
#include "commonlib/singleton.h"
#include "commonlib/format.h"
#include "commonlib/handle.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/str.h"
#include "commonlib/sys/module-info.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/module/module.h"

namespace fs = std::filesystem;

namespace {

// Counted before the new dump is written: with ten present one is removed and the new one makes
// ten again.
constexpr std::size_t kDumpsKept = 10;

// The module that holds this copy of the runtime.
fs::path CurrentModulePath() {
  return fs::path(ob_str::ToNarrow(ob_sys::GetCurrentModule().GetFileName(), CP_UTF8));
}

// Paths are kept in UTF-8 here; this converts them to the ANSI code page for the log.
std::string Utf8ToAcp(const std::string& utf8) {
  return ob_str::ToNarrow(ob_str::ToWide(utf8, CP_UTF8), CP_ACP);
}

// YYYYMMDDTHHMMSS in local time.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%S", &local);
  return text;
}

// The invalid value is -1 because 0 is a valid descriptor.
struct CFdTraits {
  using Handle = int;
  static Handle InvalidValue() { return -1; }
  static void Close(Handle fd) { ::close(fd); }
};

// The names a dump of this second may take: the plain one, then "_01".."_99",
// which sort after it and before the next second's, so the oldest stays first.
std::string CandidateName(const std::string& module, const std::string& stamp, int n) {
  // With n = 0 the name ends in "T120000.dmp", with n = 1 in "T120000_01.dmp"; '.' sorts before
  // '_'.
  return module + "." + stamp + (n == 0 ? "" : ob_str::Format("_%02d", n)) + ".dmp";
}

}  // namespace

void WriteMiniDump(EXCEPTION_POINTERS* pointers) noexcept {
  // Declared outside the try block so that the catch handlers can still name the step that failed;
  // logStep captures it by reference and so prints its current value.
  const char* step = "";
  ob_log::Write(ob_log::ERROR_LEVEL, "=> [DUMP]");
  const auto logStep = [&](const std::string& value) {
    ob_log::WriteFormat(ob_log::ERROR_LEVEL, "** [DUMP] [%s: %s]", step, value);
  };
  try {
    step = "MODULE_PATH";
    const fs::path modulePath = CurrentModulePath();
    logStep(modulePath.string());

    step = "MODULE_FILENAME";
    const std::string moduleName = modulePath.filename().string();
    logStep(moduleName);

    step = "DUMP_DIR";
    const fs::path dumpDir = modulePath.parent_path() / "Dump";
    logStep(dumpDir.string());

    step = "CHECK_DUMP_DIR_EXISTANCE";
    const bool exists = fs::exists(dumpDir);
    logStep(exists ? "EXISTS" : "NOT EXISTS");

    if (exists) {
      step = "ENUMERATE_DUMPS";
      // The set sorts by path, and the fixed-width time stamp makes that the order of age, so
      // begin() is the oldest dump.
      std::set<fs::path> dumps;
      for (const fs::directory_entry& entry : fs::directory_iterator(dumpDir)) {
        // Only names that start with the module's file name count, so files of other programs in
        // the folder are neither counted nor deleted.
        if (entry.path().filename().string().rfind(moduleName, 0) == 0) dumps.insert(entry.path());
      }
      logStep("OK");
      // The folder may have been made by an older writer: it holds secrets.
      ::chmod(dumpDir.c_str(), 0700);
      if (dumps.size() >= kDumpsKept) {
        // A dump that cannot be deleted is reported, and the new dump is still
        // written: losing the newest fault to an old file would be worse.
        try {
          fs::remove(*dumps.begin());
        } catch (const std::exception& e) {
          ob_log::WriteFormat(ob_log::ERROR_LEVEL, "** [DUMP] [FAILED_AT_STEP: %s]", step);
          ob_log::LogException(ob_log::ERROR_LEVEL, e, nullptr);
        }
      }
    } else {
      step = "CREATE_DUMP_DIR";
      // EEXIST is no failure: another thread may have made the folder since the check above. The
      // mode is given at creation, so the folder is never open to others, even briefly.
      if (::mkdir(dumpDir.c_str(), 0700) != 0 && errno != EEXIST) {
        ob::ThrowCode(platform::Win32FromErrno(errno), OB_WHERE);
      }
      logStep("OK");
    }

    step = "DUMP_FILENAME";
    const std::string stamp = LocalStamp();
    // Stops at 99 even if that name is taken too; the exclusive open below then fails with EEXIST
    // and is not retried.
    int suffix = 0;
    while (suffix < 99 && fs::exists(dumpDir / CandidateName(moduleName, stamp, suffix))) ++suffix;
    std::string fileName = CandidateName(moduleName, stamp, suffix);
    logStep(Utf8ToAcp(fileName));

    step = "DUMP_PATH";
    fs::path dumpPath = dumpDir / fileName;
    logStep(Utf8ToAcp(dumpPath.string()));

    step = "CREATE_DUMP_FILE";
    // O_EXCL makes taking the name atomic. The search above is only a first guess, since two
    // threads may both have found the same name free.
    int fd = ::open(dumpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Another thread took the name in the meantime: the next free one.
    while (fd < 0 && errno == EEXIST && suffix < 99) {
      fileName = CandidateName(moduleName, stamp, ++suffix);
      dumpPath = dumpDir / fileName;
      fd = ::open(dumpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0) SetLastError(platform::Win32FromErrno(errno));
    ob::TResource<CFdTraits> file(fd);
    logStep("OK");

    step = "WRITE_DUMP_FILE";
    // FALSE says that the exception pointers are addresses in this process.
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
    if (!platform::WriteProcessDump(file.Get(), &info)) {
      ob::ThrowCode(GetLastError(), OB_WHERE);
    }
    logStep("OK");
  } catch (const std::exception& e) {
    ob_log::WriteFormat(ob_log::ERROR_LEVEL, "** [DUMP] [FAILED_AT_STEP: %s]", step);
    ob_log::LogException(ob_log::ERROR_LEVEL, e, nullptr);
  } catch (...) {
    ob_log::WriteFormat(ob_log::ERROR_LEVEL, "** [DUMP] [UNKNOWN_ERROR_AT_STEP: %s]", step);
  }
  ob_log::Write(ob_log::ERROR_LEVEL, "<= [DUMP]");
}

void SeToCppExceptionTranslator(unsigned int code, EXCEPTION_POINTERS* pointers) {
  // The dump comes before the throw, because unwinding would destroy the stack frames it is meant
  // to show.
  WriteMiniDump(pointers);
  // The location is a fixed text, and the category is the same for every code: a division fault
  // c0000094 is also reported as "Access violation".
  ob::ThrowCode(code, OB_WHERE_AT("commonlib/error", 206), ob::AccessViolationCategory());
}

void InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
  ob_log::Write(ob_log::ERROR_LEVEL, "Invalid parameter handler invoked. See dump file for details");
  // Raising an access violation sends a bad library argument down the same path as a real fault,
  // so a thread with the translator gets the dump and the exception.
  RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
}

namespace {

// The repeated-fault window. Threads that fault at once take turns; nothing in
// the locked part can fault.
std::mutex g_windowMutex;
// Tick count at which the current window opened; 0 means that no window has been opened yet.
DWORD g_windowStart = 0;
EXCEPTION_RECORD g_previousFault{};

}  // namespace

LONG VectoredExceptionHandler(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  // Other codes, such as those of exceptions handled elsewhere, are left to the next handler
  // without a dump.
  if (code != EXCEPTION_ACCESS_VIOLATION && code != EXCEPTION_STACK_OVERFLOW) {
    ob_log::DebugFormat("ps->ExceptionRecord->ExceptionCode: %d", static_cast<std::int32_t>(code));
    return EXCEPTION_CONTINUE_SEARCH;
  }
  {
    std::lock_guard lock(g_windowMutex);
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick count wraps. The window runs from its
    // first fault and is not extended: with faults at 1000, 5000 and 6500, the third is 5500 past
    // the start, so it opens a new window and is not compared.
    if (g_windowStart != 0 && now - g_windowStart <= 5000) {
      if (code == g_previousFault.ExceptionCode &&
          pointers->ExceptionRecord->ExceptionAddress == g_previousFault.ExceptionAddress) {
        ExitProcess(0);
      }
    } else {
      g_windowStart = now;
    }
    // Replaced on each fault, so only two in a row count as a repeat: A, B, A within one window
    // does not end the process.
    g_previousFault = *pointers->ExceptionRecord;
  }
  // Written after the lock is released, so other faulting threads need not wait for the file, and
  // before the redirect, while the pointers still describe the fault.
  WriteMiniDump(pointers);
  platform::RedirectToExitThread(pointers);
  return EXCEPTION_CONTINUE_EXECUTION;
}

CVectoredHandlerHolder& CVectoredHandlerHolder::Instance() {
  return ob::TSingleton<CVectoredHandlerHolder, ob::AfterExit::kThrow>::Instance();
}

CVectoredHandlerHolder::CVectoredHandlerHolder() : kernel32(LoadLibraryA("kernel32.dll")) {}

CVectoredHandlerHolder::~CVectoredHandlerHolder() = default;

namespace ob {

void InstallSeTranslator() {
  _set_se_translator(&SeToCppExceptionTranslator);
  _set_invalid_parameter_handler(&InvalidParameterHandler);
}

bool InstallVectoredHandler() {
  std::error_code ec;
  // Only the file's presence counts, so an empty one will do. With the error code overload, a
  // failed check reads as absent.
  if (!fs::exists(CurrentModulePath().parent_path() / "dbghelp.dll", ec)) return false;
  CVectoredHandlerHolder& holder = CVectoredHandlerHolder::Instance();
  using Add = PVOID (*)(ULONG, PVECTORED_EXCEPTION_HANDLER);
  if (const auto add = reinterpret_cast<Add>(GetProcAddress(holder.kernel32, "AddVectoredExceptionHandler"))) {
    holder.handler = add(0, &VectoredExceptionHandler);
  }
  return true;
}

bool RemoveVectoredHandler() {
  CVectoredHandlerHolder& holder = CVectoredHandlerHolder::Instance();
  using Remove = ULONG (*)(PVOID);
  const auto remove = reinterpret_cast<Remove>(GetProcAddress(holder.kernel32, "RemoveVectoredExceptionHandler"));
  if (holder.handler && remove) {
    remove(holder.handler);
    // Cleared so that a second call does not unregister the same handler again.
    holder.handler = nullptr;
  }
  return true;
}

}  // namespace ob
