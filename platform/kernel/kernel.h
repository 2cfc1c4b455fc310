// Kernel objects with their Windows names: handles, events, mutexes, file mappings
// and the wait functions. Results and last errors are those of Windows:
//   - Create* of a name that exists returns a handle to the existing object (its
//     own settings kept; a mutex's initial ownership is not given) and sets
//     ERROR_ALREADY_EXISTS; otherwise the last error is ERROR_SUCCESS.
//   - Open* of a missing name returns null with ERROR_FILE_NOT_FOUND.
//   - A name held by an object of another kind gives null with ERROR_INVALID_HANDLE.
//   - A handle that is not open (closed, forged) gives ERROR_INVALID_HANDLE.
//
// Names. "Global\", "Local\" and bare names share one namespace per machine root
// (platform::MachineRoot()): two processes with the same root see the same objects,
// two roots never meet. A name is compared case-sensitively; a backslash after the
// prefix is an object folder, which does not exist (ERROR_PATH_NOT_FOUND).
// A named object lives while any process holds a handle (or a view) of it and
// disappears with the last one, also when its holders were killed.
// Named objects are readable and writable by their creating user only.
//
// Security attributes are accepted and not applied; handles are not inherited.
// Every function may be called from any thread. A process made by fork must exec
// before it uses kernel objects: it shares its parent's locks on named objects.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/base/types.h"

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
// WAIT_TIMEOUT (258) is in the error table.
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD WRITE_DAC = 0x00040000;
inline constexpr DWORD WRITE_OWNER = 0x00080000;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD STANDARD_RIGHTS_REQUIRED = 0x000F0000;
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;

inline constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
inline constexpr DWORD EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
inline constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
inline constexpr DWORD MUTEX_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE;

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD SECTION_QUERY = 0x0001;
inline constexpr DWORD SECTION_MAP_WRITE = 0x0002;
inline constexpr DWORD SECTION_MAP_READ = 0x0004;
inline constexpr DWORD SECTION_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x001F;
inline constexpr DWORD FILE_MAP_WRITE = SECTION_MAP_WRITE;
inline constexpr DWORD FILE_MAP_READ = SECTION_MAP_READ;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = SECTION_ALL_ACCESS;

BOOL CloseHandle(HANDLE handle);
// The pseudo handle of the calling process: valid in this process only, never
// needs closing (closing it succeeds and does nothing).
HANDLE GetCurrentProcess();

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
HANDLE OpenEventW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Need EVENT_MODIFY_STATE on the handle (ERROR_ACCESS_DENIED otherwise).
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// A mutex is owned by a thread, recursively; a thread (or process) that ends while
// owning it abandons it, and the next wait takes it with WAIT_ABANDONED.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Fails with ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE mutex);

// Waits need SYNCHRONIZE on each handle. A handle of an object that cannot be
// waited on (a file mapping) fails with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Registered waits: one thread of the process sleeps on every registered object
// at once (and on its own control event) and calls the callback on that thread
// when an object is signalled, taking what a satisfied wait takes. With
// WT_EXECUTEONLYONCE the registration ends with its call; otherwise the object
// is waited for again. Only INFINITE waits (no timer callbacks); at most
// MAXIMUM_WAIT_OBJECTS - 1 registrations at a time (then
// ERROR_NO_SYSTEM_RESOURCES). The object stays referenced while registered,
// whatever becomes of the caller's handle.
using WAITORTIMERCALLBACK = void (*)(PVOID context, BOOLEAN timedOut);
inline constexpr ULONG WT_EXECUTEDEFAULT = 0x00000000;
inline constexpr ULONG WT_EXECUTEONLYONCE = 0x00000008;
BOOL RegisterWaitForSingleObject(PHANDLE newWaitObject, HANDLE object, WAITORTIMERCALLBACK callback, PVOID context,
                                 ULONG milliseconds, ULONG flags);
// Ends a registration. INVALID_HANDLE_VALUE as the completion event: returns
// once a running call of its callback has returned (from the callback itself it
// returns at once). Null: returns at once; FALSE with ERROR_IO_PENDING when the
// callback is running. No callback starts after the call.
BOOL UnregisterWaitEx(HANDLE waitHandle, HANDLE completionEvent);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Sections backed by memory only (file must be INVALID_HANDLE_VALUE; a file handle
// fails with ERROR_INVALID_HANDLE). The size is fixed at creation; opening an
// existing section keeps its size. Views stay valid after the handle is closed.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
HANDLE OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// The offset must be a multiple of the page size; 0 bytes maps to the end.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID baseAddress);

namespace platform::kernel {

// Narrows a named section to two accounts: the system (root) and the local user
// `uid`, who may then open it; nobody else can. Only a process running as root
// can hand a section to another user (ERROR_ACCESS_DENIED otherwise); naming the
// caller's own user keeps the default, creator only. An unnamed section cannot be
// opened by anyone and is left as it is.
BOOL RestrictSectionToUser(HANDLE section, std::uint32_t uid);

// Removes the folders of the named objects of a machine root (they lie outside
// it, in /dev/shm), whatever is still in them: for whoever removes a machine root.
void RemoveNamedObjectFolders(const std::filesystem::path& root);

}  // namespace platform::kernel
