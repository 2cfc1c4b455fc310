#include "platform/fault/fault.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/base/errors.h"
#include "platform/base/temp-path.h"
#include "platform/kernel/named.h"
#include "platform/module/module.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr std::size_t kMaxVectoredHandlers = 64;
constexpr std::size_t kAltStackSize = 256 * 1024;
constexpr std::size_t kAltStackExitFrame = 32 * 1024;

// Handlers are read inside the signal handler, so the table is a fixed array of
// atomics: adding and removing never allocate or lock against a reader.
std::atomic<PVECTORED_EXCEPTION_HANDLER> g_vectored[kMaxVectoredHandlers];
std::atomic<_invalid_parameter_handler> g_invalidParameter{nullptr};
std::atomic<bool> g_signalsInstalled{false};

// Initial-exec TLS: the library is loaded with the program, and the signal handler
// must not reach the dynamic TLS allocator.
__attribute__((tls_model("initial-exec"))) thread_local _se_translator_function t_translator = nullptr;

// The alternate signal stack of a thread that set a translator; released when the
// thread ends, after the kernel has been told to stop using it.
struct CAltStack {
  void* memory = nullptr;
  void Ensure() {
    if (memory) return;
    memory = std::malloc(kAltStackSize);
    if (!memory) return;
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackSize;
    if (::sigaltstack(&ss, nullptr) != 0) {
      std::free(memory);
      memory = nullptr;
    }
  }
  ~CAltStack() {
    if (!memory) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    ::sigaltstack(&ss, nullptr);
    std::free(memory);
  }
};
thread_local CAltStack t_altStack;

void FromUcontext(const ucontext_t& uc, CONTEXT& c) {
  const greg_t* g = uc.uc_mcontext.gregs;
  c.Rax = g[REG_RAX]; c.Rcx = g[REG_RCX]; c.Rdx = g[REG_RDX]; c.Rbx = g[REG_RBX];
  c.Rsp = g[REG_RSP]; c.Rbp = g[REG_RBP]; c.Rsi = g[REG_RSI]; c.Rdi = g[REG_RDI];
  c.R8 = g[REG_R8]; c.R9 = g[REG_R9]; c.R10 = g[REG_R10]; c.R11 = g[REG_R11];
  c.R12 = g[REG_R12]; c.R13 = g[REG_R13]; c.R14 = g[REG_R14]; c.R15 = g[REG_R15];
  c.Rip = g[REG_RIP];
  c.EFlags = static_cast<DWORD>(g[REG_EFL]);
}

void ToUcontext(const CONTEXT& c, ucontext_t& uc) {
  greg_t* g = uc.uc_mcontext.gregs;
  g[REG_RAX] = c.Rax; g[REG_RCX] = c.Rcx; g[REG_RDX] = c.Rdx; g[REG_RBX] = c.Rbx;
  g[REG_RSP] = c.Rsp; g[REG_RBP] = c.Rbp; g[REG_RSI] = c.Rsi; g[REG_RDI] = c.Rdi;
  g[REG_R8] = c.R8; g[REG_R9] = c.R9; g[REG_R10] = c.R10; g[REG_R11] = c.R11;
  g[REG_R12] = c.R12; g[REG_R13] = c.R13; g[REG_R14] = c.R14; g[REG_R15] = c.R15;
  g[REG_RIP] = c.Rip;
  g[REG_EFL] = c.EFlags;
}

// The Windows code for a signal and its si_code.
DWORD CodeOf(int sig, const siginfo_t& info, const ucontext_t& uc) {
  switch (sig) {
    case SIGSEGV: {
      // A fault just below the stack pointer is the stack running into its guard.
      const auto addr = reinterpret_cast<std::uintptr_t>(info.si_addr);
      const auto sp = static_cast<std::uintptr_t>(uc.uc_mcontext.gregs[REG_RSP]);
      if (addr < sp + 4096 && addr + 65536 > sp) return EXCEPTION_STACK_OVERFLOW;
      return EXCEPTION_ACCESS_VIOLATION;
    }
    case SIGBUS:
      return info.si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return info.si_code == ILL_PRVOPC || info.si_code == ILL_PRVREG ? EXCEPTION_PRIV_INSTRUCTION
                                                                     : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (info.si_code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        case FPE_FLTSUB: return EXCEPTION_ARRAY_BOUNDS_EXCEEDED;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    default:
      return EXCEPTION_ACCESS_VIOLATION;
  }
}

// Runs the vectored handlers; true when one of them resumes the thread.
bool RunVectored(EXCEPTION_POINTERS* pointers) {
  for (auto& slot : g_vectored) {
    PVECTORED_EXCEPTION_HANDLER h = slot.load(std::memory_order_acquire);
    if (h && h(pointers) == EXCEPTION_CONTINUE_EXECUTION) return true;
  }
  return false;
}

void OnFault(int sig, siginfo_t* info, void* raw) {
  auto* uc = static_cast<ucontext_t*>(raw);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = CodeOf(sig, *info, *uc);
  record.ExceptionAddress = reinterpret_cast<PVOID>(uc->uc_mcontext.gregs[REG_RIP]);
  if (sig == SIGSEGV || sig == SIGBUS) {
    // Read (0) or write (1), then the address, as an access violation reports them.
    const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = write ? 1 : 0;
    record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
  }
  CONTEXT context{};
  FromUcontext(*uc, context);
  EXCEPTION_POINTERS pointers{&record, &context};

  if (RunVectored(&pointers)) {
    ToUcontext(context, *uc);
    return;
  }
  if (_se_translator_function translator = t_translator) {
    // Throws: the exception leaves through the signal frame into the faulting code.
    translator(record.ExceptionCode, &pointers);
  }
  // Nobody took it: let the fault happen again under the default action.
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(sig, &dfl, nullptr);
}

void InstallSignals() {
  bool expected = false;
  if (!g_signalsInstalled.compare_exchange_strong(expected, true)) return;
  struct sigaction sa{};
  sa.sa_sigaction = OnFault;
  // NODEFER: the handler is left by a throw, not by sigreturn, so the signal must
  // not stay blocked afterwards or the thread's next fault would kill the process.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : kFaultSignals) ::sigaction(sig, &sa, nullptr);
}

// Programs may look these up by name in "kernel32.dll", as Windows programs do.
[[maybe_unused]] const bool g_registered = [] {
  platform::RegisterSystemExport("kernel32.dll", "AddVectoredExceptionHandler",
                                 reinterpret_cast<FARPROC>(&AddVectoredExceptionHandler));
  platform::RegisterSystemExport("kernel32.dll", "RemoveVectoredExceptionHandler",
                                 reinterpret_cast<FARPROC>(&RemoveVectoredExceptionHandler));
  return true;
}();

// Entered in place of the faulting instruction by a handler that ends the thread;
// it was jumped to, so it must never return.
[[noreturn]] void ExitThreadEntry() { ExitThread(0); }

}  // namespace

_se_translator_function _set_se_translator(_se_translator_function translator) {
  InstallSignals();
  t_altStack.Ensure();
  return std::exchange(t_translator, translator);
}

_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler handler) {
  return g_invalidParameter.exchange(handler);
}

void _invalid_parameter(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                        unsigned int line, uintptr_t reserved) {
  if (_invalid_parameter_handler h = g_invalidParameter.load()) {
    h(expression, function, file, line, reserved);
    return;
  }
  std::abort();
}

PVOID AddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  InstallSignals();
  // The handle is the slot's address. "First" takes the lowest free slot, "last"
  // the highest one after every used slot, so the call order is kept in the
  // common cases without moving entries a signal handler may be reading.
  if (first) {
    for (auto& slot : g_vectored) {
      PVECTORED_EXCEPTION_HANDLER expected = nullptr;
      if (slot.compare_exchange_strong(expected, handler)) return &slot;
    }
  } else {
    std::size_t i = kMaxVectoredHandlers;
    while (i > 0 && g_vectored[i - 1].load() == nullptr) --i;
    for (; i < kMaxVectoredHandlers; ++i) {
      PVECTORED_EXCEPTION_HANDLER expected = nullptr;
      if (g_vectored[i].compare_exchange_strong(expected, handler)) return &g_vectored[i];
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

ULONG RemoveVectoredExceptionHandler(PVOID handle) {
  for (auto& slot : g_vectored) {
    if (&slot == handle) return slot.exchange(nullptr) != nullptr ? 1 : 0;
  }
  return 0;
}

void RaiseException(DWORD code, DWORD flags, DWORD numberOfArguments, const ULONG_PTR* arguments) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = code;
  record.ExceptionFlags = flags & EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = __builtin_return_address(0);
  record.NumberParameters = numberOfArguments > EXCEPTION_MAXIMUM_PARAMETERS ? EXCEPTION_MAXIMUM_PARAMETERS
                                                                             : numberOfArguments;
  for (DWORD i = 0; i < record.NumberParameters && arguments; ++i) record.ExceptionInformation[i] = arguments[i];
  ucontext_t uc{};
  ::getcontext(&uc);
  CONTEXT context{};
  FromUcontext(uc, context);
  context.Rip = reinterpret_cast<DWORD64>(record.ExceptionAddress);
  EXCEPTION_POINTERS pointers{&record, &context};
  // A software exception cannot be resumed at a changed context; a handler that
  // asks to continue simply lets the call return.
  if (RunVectored(&pointers)) return;
  if (_se_translator_function translator = t_translator) translator(code, &pointers);
  std::abort();
}

void ExitThread(DWORD exitCode) {
  ::pthread_exit(reinterpret_cast<void*>(static_cast<std::uintptr_t>(exitCode)));
}

void ExitProcess(UINT exitCode) { ::_exit(static_cast<int>(exitCode)); }

namespace platform {

void LeaveProcess(UINT exitCode) {
  std::fflush(nullptr);
  RemoveProcessTempFolder();
  kernel::detail::ReleaseNamesOfLastHolder();
  ::ExitProcess(exitCode);
}

void RedirectToExitThread(EXCEPTION_POINTERS* pointers) {
  CONTEXT* context = pointers->ContextRecord;
  std::uintptr_t top = static_cast<std::uintptr_t>(context->Rsp) - 512;  // below the red zone
  if (pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW && t_altStack.memory) {
    // An overflowed stack has no room left. The alternate stack holds the signal
    // frame at its top while the handler runs, so the exit frame goes near its
    // bottom, far below anything the handler uses.
    top = reinterpret_cast<std::uintptr_t>(t_altStack.memory) + kAltStackExitFrame;
  }
  // As if ExitThreadEntry had been called: aligned stack, a return address of 0
  // that ends the thread's unwind.
  const std::uintptr_t sp = (top & ~static_cast<std::uintptr_t>(15)) - 8;
  *reinterpret_cast<std::uintptr_t*>(sp) = 0;
  context->Rsp = sp;
  context->Rip = reinterpret_cast<DWORD64>(&ExitThreadEntry);
}

bool WriteProcessDump(int fd, const MINIDUMP_EXCEPTION_INFORMATION* /*exception*/) {
  // Everything the child needs is prepared before fork: only exec and _exit run
  // after it, since this may be a fault path of a process with other threads.
  const char* gdb = "/usr/bin/gdb";
  if (::access(gdb, X_OK) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  const std::string pid = std::to_string(::getpid());
  const std::string target = "gcore /proc/self/fd/" + std::to_string(fd);
  // The dump file is inherited by the debugger under a fixed number; /proc/self
  // in the child names the child's own descriptor table.
  const char* argv[] = {gdb, "--batch", "-nx", "-q", "-p", pid.c_str(), "-ex", target.c_str(), nullptr};
  // A debugger may attach only to processes that allow it (Yama's ptrace scope).
  ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const pid_t child = ::fork();
  if (child < 0) {
    SetLastError(platform::Win32FromErrno(errno));
    return false;
  }
  if (child == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::fcntl(fd, F_SETFD, 0);
    ::execv(gdb, const_cast<char* const*>(argv));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ::prctl(PR_SET_PTRACER, 0, 0, 0, 0);
  struct stat st{};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

}  // namespace platform
