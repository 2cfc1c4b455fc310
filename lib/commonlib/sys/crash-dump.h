// Crash dumps and the translation of structured exceptions (hardware faults,
// RaiseException) into CObError.
//
// ob::InstallSeTranslator sets, for the calling thread, a translator that writes
// a dump and throws CObError (code: the exception code, category: access
// violation) in the fault's place; a program calls it at the start of main and
// of every thread it starts for its own work. It also sets the process-wide
// invalid-parameter handler. The translation is sound only in code built with
// -fnon-call-exceptions, which every program linking the common runtime is.
//
// WriteMiniDump writes a core file of the whole process (gdb opens it with the
// program) into the folder "Dump" beside the current module, named
// "<module file name>.<local time YYYYMMDDTHHMMSS>.dmp", and keeps at most ten
// of the module's dumps there. A full-memory dump holds every secret the process
// had in memory: the folder is made readable by the program's user only (0700)
// and each dump file 0600. A dump written in the same second as an earlier one
// gets "_NN" after its time stamp instead of replacing it; an old dump that
// cannot be deleted is logged and does not stop the new one. Every step is
// logged at level 1; the writer never throws.
//
// The optional vectored handler (ob::InstallVectoredHandler) writes a dump for
// an access violation or a stack overflow, ends the faulting thread, and ends
// the process (exit code 0, no dump) when the same fault at the same address
// comes again within 5000 ms.
#pragma once

#include <stdexcept>

#include "commonlib/singleton.h"
#include "platform/fault/fault.h"

void WriteMiniDump(EXCEPTION_POINTERS* pointers) noexcept;
void SeToCppExceptionTranslator(unsigned int code, EXCEPTION_POINTERS* pointers);
void InvalidParameterHandler(const wchar_t* expression, const wchar_t* function, const wchar_t* file,
                             unsigned int line, uintptr_t reserved);
LONG VectoredExceptionHandler(EXCEPTION_POINTERS* pointers);

namespace ob {

void InstallSeTranslator();
// True when "dbghelp.dll" is present beside the current module (the handler is
// then registered, as the last one); false, with nothing registered, otherwise.
bool InstallVectoredHandler();
bool RemoveVectoredHandler();

}  // namespace ob

// The process-wide holder of "kernel32.dll" (loaded by name, never freed) and of
// the registered vectored handler; made on first use, destroyed at exit. Used
// after that it throws std::logic_error "Dead Reference Detected".
class CVectoredHandlerHolder {
 public:
  static CVectoredHandlerHolder& Instance();
  HMODULE kernel32 = nullptr;
  PVOID handler = nullptr;
  ~CVectoredHandlerHolder();

 private:
  friend class ob::TSingleton<CVectoredHandlerHolder, ob::AfterExit::kThrow>;
  CVectoredHandlerHolder();
};
