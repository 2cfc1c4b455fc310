/*
 * Drives the fault layer with deliberately raised faults and checks where they end up. The small
 * fault functions execute one trapping instruction, ThrowingTranslator turns the exception record
 * into a CFault, and the test catches that like an ordinary C++ exception. The other tests follow
 * a software exception raised by the invalid-parameter handler, a vectored handler that ends a
 * thread, and a process dump read back by gdb. Handlers are plain function pointers, so their
 * lambdas report through static variables, and handlers that tests install are taken out again
 * because they outlast the call that set them.
 */
#include "platform/fault/fault.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/fault/testing/raise.h"
#include "platform/module/module.h"

namespace {

// For an access violation info[0] is the access (0 read, 1 write) and info[1] the address.
struct CFault {
  unsigned code;
  ULONG_PTR info[2];
};

// Copies the values out of the record, so the catch block does not depend on the record outliving
// this call.
void ThrowingTranslator(unsigned code, EXCEPTION_POINTERS* p) {
  throw CFault{code, {p->ExceptionRecord->ExceptionInformation[0], p->ExceptionRecord->ExceptionInformation[1]}};
}

// Puts the previous translator back on scope exit, also when an assertion returns early from the
// test.
struct CSetTranslator {
  _se_translator_function previous;
  explicit CSetTranslator(_se_translator_function t) : previous(_set_se_translator(t)) {}
  ~CSetTranslator() { _set_se_translator(previous); }
};

int ReadNull() { return ob_test::LoadFrom(0); }
// The return only satisfies the int() signature; the store faults before it.
int WriteNull() {
  ob_test::StoreTo(0, 1);
  return 0;
}
int DivideByZero() { return ob_test::Divide(7, 0); }

// A destructor in the faulting frame runs only when the trapping instruction lies
// inside the frame's cleanup range, which is what -fnon-call-exceptions gives.
int FaultWithCleanup(const std::function<int()>& fault, bool& cleaned) {
  // Holds a reference to the caller's flag, so the result can still be read after this frame has
  // been unwound.
  struct CGuard {
    bool& flag;
    ~CGuard() { flag = true; }
  } guard{cleaned};
  return fault();
}

TEST(Fault, HardwareFaultsBecomeTranslatedExceptionsAndUnwind) {
  CSetTranslator translator(&ThrowingTranslator);
  struct Case {
    const char* name;
    std::function<int()> fault;
    unsigned code;
    ULONG_PTR access;
  };
  // The access column is compared only for access violations; the 0 in the division row is a
  // filler.
  const auto cases = std::to_array<Case>({
      {"read of null", ReadNull, EXCEPTION_ACCESS_VIOLATION, 0},
      {"write to null", WriteNull, EXCEPTION_ACCESS_VIOLATION, 1},
      {"integer division by zero", DivideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO, 0},
  });
  // Twice: a fault taken once must leave the signal usable for the next one.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Fresh for each row, so a destructor that ran for an earlier fault cannot hide one that did
      // not run now.
      bool cleaned = false;
      try {
        FaultWithCleanup(cases[i].fault, cleaned);
        ADD_FAILURE() << "row " << i << " (" << cases[i].name << "): no exception";
      } catch (const CFault& f) {
        EXPECT_EQ(f.code, cases[i].code) << "row " << i;
        if (cases[i].code == EXCEPTION_ACCESS_VIOLATION) {
          EXPECT_EQ(f.info[0], cases[i].access) << "row " << i;
          EXPECT_EQ(f.info[1], 0u) << "row " << i;
        }
      }
      EXPECT_TRUE(cleaned) << "row " << i << ": the faulting frame's destructor did not run";
    }
  }
}

// The throw starts in the translator, called from RaiseException, and passes through the handler
// and _invalid_parameter before it reaches the catch here.
TEST(Fault, InvalidParameterHandlerRaisesThroughTheTranslator) {
  CSetTranslator translator(&ThrowingTranslator);
  static std::atomic<int> calls{0};
  auto previous = _set_invalid_parameter_handler(
      [](const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {
        ++calls;
        RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
      });
  try {
    _invalid_parameter(nullptr, nullptr, nullptr, 0, 0);
    ADD_FAILURE() << "no exception";
  } catch (const CFault& f) {
    EXPECT_EQ(f.code, EXCEPTION_ACCESS_VIOLATION);
  }
  EXPECT_EQ(calls.load(), 1);
  _set_invalid_parameter_handler(previous);
}

TEST(Fault, VectoredHandlerCanEndTheFaultingThreadOnly) {
  static std::atomic<int> seen{0};
  static std::atomic<DWORD> code{0};
  PVOID handle = AddVectoredExceptionHandler(0, [](EXCEPTION_POINTERS* p) -> LONG {
    // Other codes go on to the next handler; only the fault under test is taken.
    if (p->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
    code = p->ExceptionRecord->ExceptionCode;
    ++seen;
    // Without the changed context, resuming would execute the same faulting load again.
    platform::RedirectToExitThread(p);
    return EXCEPTION_CONTINUE_EXECUTION;
  });
  ASSERT_NE(handle, nullptr);
  // A plain thread: one ended in the middle, as here, never runs the cleanup
  // of a std::thread's start (its state would be left behind).
  static bool reachedEnd = false;
  pthread_t worker;
  ASSERT_EQ(::pthread_create(
                &worker, nullptr,
                [](void*) -> void* {
                  ReadNull();
                  reachedEnd = true;
                  return nullptr;
                },
                nullptr),
            0);
  ::pthread_join(worker, nullptr);  // returns only if the thread really ended
  // Found by name as well, in the module Windows programs look in.
  HMODULE kernel32 = LoadLibraryA("kernel32.dll");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetProcAddress(kernel32, "AddVectoredExceptionHandler"),
            reinterpret_cast<FARPROC>(&AddVectoredExceptionHandler));
  EXPECT_EQ(GetProcAddress(kernel32, "RemoveVectoredExceptionHandler"),
            reinterpret_cast<FARPROC>(&RemoveVectoredExceptionHandler));
  EXPECT_EQ(RemoveVectoredExceptionHandler(handle), 1u);
  // The handle is spent after the first removal, so a second one must report 0.
  EXPECT_EQ(RemoveVectoredExceptionHandler(handle), 0u);
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(code.load(), EXCEPTION_ACCESS_VIOLATION);
  EXPECT_FALSE(reachedEnd);
}

TEST(Fault, ProcessDumpOpensInTheDebugger) {
#if defined(__SANITIZE_ADDRESS__)
  // The dump of an address-sanitized process holds the sanitizer's shadow
  // memory (gigabytes written; a core the debugger does not open in time).
  GTEST_SKIP() << "a dump of an address-sanitized process copies its shadow memory (gigabytes)";
#endif
  const auto folder = std::filesystem::temp_directory_path() / ("fault-dump-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto dump = folder / "dump.core";
  // O_EXCL refuses a leftover file, and mode 0600 keeps the memory image readable by its owner
  // only.
  const int fd = ::open(dump.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // A second thread whose stack the dump must show.
  std::atomic<bool> stop{false};
  std::thread idle([&] {
    while (!stop) std::this_thread::yield();
  });
  const bool written = platform::WriteProcessDump(fd, nullptr);
  // Stopped and joined before the result is asserted: an ASSERT that returned with the thread
  // still joinable would end the process through std::terminate.
  stop = true;
  idle.join();
  ::close(fd);
  ASSERT_TRUE(written) << GetLastError();
  const auto out = folder / "gdb.txt";
  // The link is spelled with this process's pid because /proc/self would mean gdb itself once gdb
  // opens it.
  const std::string command = "gdb --batch -nx -q /proc/" + std::to_string(::getpid()) + "/exe " + dump.string() +
                              " -ex 'info threads' > " + out.string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Core was generated by"), std::string::npos) << text;
  // Matches the row gdb prints for thread number 2, which exists only if the idle thread is in the
  // core.
  EXPECT_NE(text.find("2    Thread"), std::string::npos) << "both threads expected:\n" << text;
  std::filesystem::remove_all(folder);
}

}  // namespace
