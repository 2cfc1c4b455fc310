// Accelerator tables and their translation into commands.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/never-destroyed.h"
#include "platform/ui/user/winuser.h"

namespace {

// Keeps accelerator tables behind opaque handles and turns keyboard messages into WM_COMMAND. A
// handle is the address of a heap-allocated table, and it counts as live only while the set in
// Tables() holds that address, so an unknown handle is refused without being dereferenced. Tables
// made from a resource are also remembered in LoadedTables() under the address of their data.
// g_lock guards both containers; translation works on a copy of the entries, so the lock is not
// held while a window procedure runs.
struct CTable {
  std::vector<ACCEL> entries;
};

std::mutex g_lock;
std::set<CTable*>& Tables() {
  static std::set<CTable*> tables;
  return tables;
}

// The tables loaded from resources, one per resource: they belong to their
// module, whose resources live to the end of the process, so a caller never
// destroys one and every load of the same resource answers the same table.
std::map<const void*, HACCEL>& LoadedTables() {
  static platform::TNeverDestroyed<std::map<const void*, HACCEL>> loaded;
  return *loaded;
}

// The entries of a live table, copied under the lock.
bool EntriesOf(HACCEL handle, std::vector<ACCEL>& out) {
  std::lock_guard lock(g_lock);
  auto* t = reinterpret_cast<CTable*>(handle);
  if (!Tables().count(t)) return false;
  out = t->entries;
  return true;
}

bool Down(int key) { return GetKeyState(key) < 0; }

}  // namespace

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count) {
  if (!entries || count <= 0 || count > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto table = std::make_unique<CTable>();
  table->entries.assign(entries, entries + count);
  std::lock_guard lock(g_lock);
  // The unique_ptr gives up ownership only after the insert, so a throwing insert leaks nothing.
  Tables().insert(table.get());
  return reinterpret_cast<HACCEL>(table.release());
}

BOOL DestroyAcceleratorTable(HACCEL handle) {
  std::lock_guard lock(g_lock);
  auto* t = reinterpret_cast<CTable*>(handle);
  if (!Tables().erase(t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A table that came from a resource must leave this map too, or the next load of that resource
  // would answer the freed handle.
  std::erase_if(LoadedTables(), [handle](const auto& entry) { return entry.second == handle; });
  delete t;
  return TRUE;
}

int CopyAcceleratorTableW(HACCEL handle, LPACCEL entries, int count) {
  std::vector<ACCEL> all;
  if (!EntriesOf(handle, all)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!entries) return static_cast<int>(all.size());
  const int n = std::min(count, static_cast<int>(all.size()));
  std::copy_n(all.begin(), std::max(n, 0), entries);
  return std::max(n, 0);
}

int TranslateAcceleratorW(HWND hwnd, HACCEL handle, const MSG* msg) {
  std::vector<ACCEL> entries;
  if (!msg || !EntriesOf(handle, entries)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT m = msg->message;
  const bool key = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
  const bool character = m == WM_CHAR || m == WM_SYSCHAR;
  if (!key && !character) return 0;
  for (const ACCEL& a : entries) {
    const bool virtualKey = (a.fVirt & FVIRTKEY) != 0;
    if (virtualKey != key || a.key != static_cast<WORD>(msg->wParam)) continue;
    if (virtualKey) {
      // Modifiers must match exactly: with Ctrl and Shift held, an entry for Ctrl+S is passed over
      // and the search goes on to one for Ctrl+Shift+S.
      if (Down(VK_SHIFT) != ((a.fVirt & FSHIFT) != 0) || Down(VK_CONTROL) != ((a.fVirt & FCONTROL) != 0) ||
          Down(VK_MENU) != ((a.fVirt & FALT) != 0))
        continue;
    } else if (((a.fVirt & FALT) != 0) != (m == WM_SYSCHAR)) {
      continue;
    }
    // A match ends the search even when no command can be sent; the 0 tells the caller to treat
    // the message as an ordinary key.
    if (!hwnd || !IsWindowEnabled(hwnd)) return 0;
    // The high word 1 marks the command as an accelerator's: command 101 arrives as 0x10065. The
    // handler may destroy the table, since the loop runs over a copy.
    SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
  HRSRC resource = FindResourceW(instance, name, RT_ACCELERATOR);
  if (!resource) return nullptr;
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(instance, resource)));
  const DWORD size = SizeofResource(instance, resource);
  {
    std::lock_guard lock(g_lock);
    if (const auto kept = LoadedTables().find(data); data && kept != LoadedTables().end()) return kept->second;
  }
  // Entries of 8 bytes: flags (0x80 on the last), key, command, padding.
  std::vector<ACCEL> entries;
  // Words are little-endian, so the bytes 53 00 read as 0x0053. A trailing piece shorter than 8
  // bytes is not read.
  for (DWORD at = 0; data && at + 8 <= size; at += 8) {
    auto word = [&](DWORD k) { return static_cast<WORD>(data[at + k] | data[at + k + 1] << 8); };
    const WORD flags = word(0);
    entries.push_back(ACCEL{static_cast<BYTE>(flags & 0x7F), word(2), word(4)});
    if (flags & 0x80) {
      auto table = std::make_unique<CTable>();
      table->entries = std::move(entries);
      std::lock_guard lock(g_lock);
      // A load on another thread may have kept one meanwhile.
      const auto [kept, made] = LoadedTables().emplace(data, reinterpret_cast<HACCEL>(table.get()));
      // When another thread was first, the unique_ptr frees this duplicate and the kept handle is
      // returned.
      if (made) Tables().insert(table.release());
      return kept->second;
    }
  }
  // Reached when the data is null or ends before an entry with the 0x80 mark; a partial table is
  // not kept.
  SetLastError(ERROR_INVALID_DATA);
  return nullptr;
}
