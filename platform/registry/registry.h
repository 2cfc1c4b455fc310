// The registry of the emulated machine: the Windows-named calls in their narrow
// (A) and wide (W) forms, with Windows' results (LSTATUS codes, sizes, types).
//
// Store. Each root lives in an SQLite database (WAL, busy time-out) under
// platform::MachineFolder("registry"): HKEY_LOCAL_MACHINE in "hklm.db", HKEY_USERS
// in "users.db", HKEY_CURRENT_USER in "user-<uid>.db" (one per Unix user), and
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes. The folder (0700) and its
// files (0600) are the machine accounts' (root, the machine root's owner); other
// users' programs read HKEY_LOCAL_MACHINE through the registry broker (broker.h)
// and have no other root. Every call is one
// transaction, so processes share the store and a process killed in the middle of
// a write leaves the last committed state. Names of keys and values compare
// without regard to case and keep the case they were created with; subkeys
// enumerate in upper-cased UTF-16 order, values in the order they were created.
//
// Data. Values are kept as Windows keeps them: string types (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-16LE bytes. The W calls take and return
// those bytes unchanged (a caller with a std::wstring converts through
// platform/base/utf16.h, so "ab" with its terminator is 6 bytes). The A calls
// convert string data through the ANSI code page in both directions and count
// ANSI bytes ("ab" with its terminator is 3 bytes). Name lengths and capacities
// are wchar_t counts in the W calls and ANSI bytes in the A calls. Generic
// rights and MAXIMUM_ALLOWED in an access mask are mapped to the key rights.
//
// Handles. An HKEY is a number from a per-process table (the predefined roots
// are Windows' values). A handle keeps the access it was opened with: reading
// needs KEY_QUERY_VALUE, listing KEY_ENUMERATE_SUB_KEYS, writing values
// KEY_SET_VALUE, creating a subkey KEY_CREATE_SUB_KEY, arming a notification
// KEY_NOTIFY; otherwise ERROR_ACCESS_DENIED. A handle whose key was deleted
// answers ERROR_KEY_DELETED. KEY_WOW64_64KEY / KEY_WOW64_32KEY are accepted;
// there is one view.
//
// Remote registry. RegConnectRegistry connects for a null or empty name, the
// local host name or "\\" followed by it (any case); any other computer is
// unreachable: ERROR_BAD_NETPATH.
//
// Change notification. Every write records a change (the key's path and what
// changed) in the store and, when some process has notifications armed, then
// writes a byte of the file "<store>.signal" beside it. A watcher thread per
// process waits on those files with inotify (and looks again every second in
// case an event was missed), reads the changes recorded since a
// notification was armed and sets the event of every matching notification, so
// a write in one process sets an event armed in another. A notification fires
// once; closing the key's handle sets its pending events too.
//
// Thread safety: every call may be made from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/types.h"

// Predefined roots, sign-extended as on 64-bit Windows.
#define OB_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG_PTR>(static_cast<LONG>(v)))))
#define HKEY_CLASSES_ROOT OB_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER OB_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE OB_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS OB_PREDEFINED_HKEY(0x80000003u)

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0000;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x0001;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x01;
inline constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x02;
inline constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x04;
inline constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x08;
inline constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000;

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);

// A key opened or created; `disposition` (may be null) says which. The class and
// security attributes are accepted and not kept.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);

// HKEY_LOCAL_MACHINE or HKEY_USERS of a computer; a new handle to close.
LSTATUS RegConnectRegistryA(LPCSTR machineName, HKEY key, PHKEY result);
LSTATUS RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result);

LSTATUS RegCloseKey(HKEY key);

// `data` null asks only for the type and size. A buffer too small gives
// ERROR_MORE_DATA with the size needed in *dataSize.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);

// *nameSize: in, the buffer's capacity with room for the terminator; out, the
// name's length without it. ERROR_NO_MORE_ITEMS past the last subkey.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime);

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD dataSize);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameSize, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Name lengths exclude the terminator; maxValueLen is in bytes as the same form
// of RegQueryValueEx would report.
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                         LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                         LPDWORD maxValueLen, LPDWORD securityDescriptorSize, FILETIME* lastWriteTime);

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// Deletes a subkey that has no subkeys of its own (else ERROR_ACCESS_DENIED),
// with its values.
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// Asynchronous: sets `event` once, at the first matching change after the call
// (in any process), or when `key` is closed. Synchronous: returns after that
// change. REG_NOTIFY_CHANGE_NAME: a subkey was created or deleted;
// REG_NOTIFY_CHANGE_LAST_SET: a value was set or deleted. Registrations are not
// tied to the calling thread.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD notifyFilter, HANDLE event, BOOL asynchronous);

namespace platform::registry {

// One value of a batch written together: set to `type` and `data`, or (with
// `set` false) deleted when it is there.
struct ValueWrite {
  std::wstring name;
  bool set = true;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The values of one open key (KEY_SET_VALUE) written and deleted in one
// transaction of the registry's store: every one takes effect or none does, so
// a full disk or a kill midway leaves the key as it was. For the machine's own
// accounts (not through the broker: ERROR_ACCESS_DENIED).
LSTATUS SetValuesTogether(HKEY key, const std::vector<ValueWrite>& writes);

}  // namespace platform::registry
