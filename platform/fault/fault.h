// Structured exceptions of the platform layer: hardware faults (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL) seen as exception records with the Windows codes, the per-thread
// translator, process-wide vectored handlers, the invalid-parameter handler and a
// dump writer that leaves a core file of the whole process.
//
// A fault runs, on the faulting thread and inside the signal handler: first the
// vectored handlers in order (one that answers EXCEPTION_CONTINUE_EXECUTION resumes
// the thread with the context it may have changed), then the thread's translator.
// The translator throws a C++ exception; it leaves the signal handler and unwinds
// into the faulting code. That is sound only where the faulting code was built with
// -fnon-call-exceptions (the common runtime and every program linking it are), so
// that trapping instructions sit inside the ranges of their try blocks and cleanups.
// A fault that nobody takes ends the process with the signal's default action.
//
// Only x86-64 Linux is supported: the context record mirrors its registers.
#pragma once

#include "platform/base/types.h"

static_assert(sizeof(void*) == 8, "the fault context is laid out for x86-64");

inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;

inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;

inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// The integer registers of the faulting thread. A vectored handler may change them
// (Rip, Rsp) before it answers EXCEPTION_CONTINUE_EXECUTION.
struct CONTEXT {
  DWORD64 Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi;
  DWORD64 R8, R9, R10, R11, R12, R13, R14, R15;
  DWORD64 Rip;
  DWORD EFlags;
};
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using _se_translator_function = void (*)(unsigned int code, EXCEPTION_POINTERS* pointers);
using _invalid_parameter_handler = void (*)(const wchar_t* expression, const wchar_t* function,
                                            const wchar_t* file, unsigned int line, uintptr_t reserved);
using PVECTORED_EXCEPTION_HANDLER = LONG (*)(EXCEPTION_POINTERS* pointers);

// Sets this thread's translator and returns the one it had. The first call in the
// process installs the fault signal handlers; a thread that sets a translator also
// gets an alternate signal stack, so a stack overflow can still be reported.
_se_translator_function _set_se_translator(_se_translator_function translator);

// Process-wide; returns the previous handler.
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler);
// What a library call does on a parameter it refuses: calls the handler set above,
// or ends the process when there is none.
void _invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                        unsigned int line, uintptr_t reserved);

// Also found by name: GetProcAddress(LoadLibraryA("kernel32.dll"), ...).
// first != 0 puts the handler before the others. Returns the handle for removal,
// or null when the handler table is full (64 handlers).
PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler);
// Non-zero when the handle was registered.
ULONG RemoveVectoredExceptionHandler(PVOID handle);

// Raises a software exception on this thread: the vectored handlers and the
// translator see it as they see a fault. Nobody taking it ends the process.
void RaiseException(DWORD code, DWORD flags, DWORD numberOfArguments, const ULONG_PTR* arguments);

// Ends the calling thread (its C++ destructors do not run, as with a fault).
[[noreturn]] void ExitThread(DWORD exitCode);
// Ends the process at once with the code, without running exit handlers: it is
// called from fault paths where the process state cannot be trusted.
[[noreturn]] void ExitProcess(UINT exitCode);

enum MINIDUMP_TYPE : DWORD {
  MiniDumpNormal = 0x0,
  MiniDumpWithFullMemory = 0x2,
};

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};

namespace platform {

// For a vectored handler that ends the faulting thread: changes the context so
// that, resumed with EXCEPTION_CONTINUE_EXECUTION, the thread calls ExitThread(0).
void RedirectToExitThread(EXCEPTION_POINTERS* pointers);

// Writes a core file of this whole process (every thread's registers and stack,
// every readable mapping, the file mappings a debugger needs) into the open file
// descriptor, which must be a regular file open for writing. gdb opens the result
// with the program ("gdb program file"). The dump is taken by the system debugger
// attached from a child process, so the threads' registers are exact; the process
// waits while it runs. Returns false with the last error set on failure
// (ERROR_NOT_SUPPORTED when no debugger is installed).
bool WriteProcessDump(int fd, const MINIDUMP_EXCEPTION_INFORMATION* exception);

// A program's regular end before its statics go (threads it let go may still
// be using them): its output flushed, then what the exit handlers would have
// cleaned up of this process's own (the last-resort temporary folder, when
// empty: RemoveProcessTempFolder) and the names of the named objects it alone
// holds (platform/kernel/named.h), then ExitProcess with the code.
[[noreturn]] void LeaveProcess(UINT exitCode);

}  // namespace platform
