// Process, thread, time and machine-root basics of the platform layer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/types.h"

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
// Milliseconds since the machine started; the 32-bit form wraps after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTime(SYSTEMTIME* time);
// 100-nanosecond intervals since 1 January 1601 (UTC).
void GetSystemTimeAsFileTime(FILETIME* time);

// The system folder of the machine: <machine root>/Windows/System32, made (0755)
// when missing. Under the default machine root only root writes it; the token
// libraries the Parts load "from the system folder" are taken from there. Returns
// the length without the terminator, or, when the buffer is too small, the size
// needed with the terminator (nothing copied); 0 and the error on failure.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

namespace platform {

// The folder that holds all state the layer keeps for the emulated machine
// (registry, services, RPC endpoints, event logs, credential store). Chosen by the
// environment variable KELVO_MACHINE_ROOT; without it, /var/lib/kelvo/machine for
// root and ~/.local/state/kelvo/machine for other users. Read on every call, so a
// test that sets the variable before use gets its own machine.
std::filesystem::path MachineRoot();

// The machine root used when KELVO_MACHINE_ROOT is not set: the machine's own.
std::filesystem::path DefaultMachineRoot();

// Called with every root MachineRoot() answers, on the caller's thread, while
// installed (nullptr: none). The test kit installs one that stops a test
// program the moment any of its code reaches for the machine's default root.
using MachineRootWatch = void (*)(const std::filesystem::path& root);
void SetMachineRootWatch(MachineRootWatch watch);

// What is wrong with the machine root KELVO_MACHINE_ROOT names, as a sentence
// that names it; empty when it is a folder this process may enter, or when the
// variable is unset (the machine's own root is made on first use). A missing
// folder is wrong too unless this process makes machines
// (AllowMakingMachineRoot): a mistyped path never becomes a new machine. `code`
// gets the Windows error that goes with it (ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY,
// ERROR_ACCESS_DENIED; ERROR_SUCCESS when nothing is wrong).
std::string MachineRootProblem(std::uint32_t* code = nullptr);

// For the programs that make machines (the setup step, the lab): a missing
// machine root is made on first use.
void AllowMakingMachineRoot();

// The machine root's problem said once per process on standard error
// ("<program>: <problem>"); its Windows error, ERROR_SUCCESS when there is none.
std::uint32_t ReportMachineRootProblem();

// Whether `uid` is one of the machine's own accounts: root, or the owner of the
// machine root (the account its services run as; of its nearest existing folder
// while it is not made yet). Only these create machine-wide
// ("Global\") named objects, and every process trusts what they made.
bool IsMachineAccount(std::uint32_t uid);

// Creates a folder under the machine root (and its parents) when missing and
// returns its path.
std::filesystem::path MachineFolder(const std::filesystem::path& relative);

// One object per process under a name, shared by every module of the process
// (the executable and each library that carries its own copy of the common
// runtime). The first caller's factory makes it; the object is never destroyed.
// The table lives inside the process only: no other process can plant an entry.
void* ProcessWideObject(const char* name, const std::function<void*()>& factory);

// Whether the calling thread pumps windows. The window layer marks a thread when
// it makes its first window there, and the mark stays for the thread's life:
// code that must never keep a window thread waiting (a call to a server) asks it.
void MarkWindowThread();
bool IsWindowThread();

}  // namespace platform
