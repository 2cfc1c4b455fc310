// The system's cursors and icons as shared handles, and the thread's cursor.
#include <array>
#include <cstdint>

#include "platform/ui/gdi/icon-files.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/winuser.h"

namespace {

// Gives each listed system cursor and icon one fixed handle, and keeps the current cursor of each
// thread. Loading finds the id's position in its list and answers the address of the slot at that
// position; IdOf goes back from the address to the id. Only the slots' addresses matter, not their
// contents. Icons from a module's resources are left to LoadSharedIcon, and DestroyIcon tells the
// two kinds apart by the address.
constexpr std::array<WORD, 10> kCursors = {32512, 32513, 32514, 32515, 32644, 32645, 32646, 32648, 32649, 32650};
constexpr std::array<WORD, 5> kIcons = {32512, 32513, 32514, 32515, 32516};

// One byte of storage per shared handle gives each a distinct address.
std::array<char, kCursors.size()> g_cursorSlots;
// Cursors and icons need separate slots because their ids overlap: 32512 is in both lists.
std::array<char, kIcons.size()> g_iconSlots;

thread_local HCURSOR t_cursor = nullptr;

template <std::size_t N>
int IndexOf(const std::array<WORD, N>& ids, LPCWSTR name) {
  // A name that is a real string has no number to look up, so it ends as a name not found.
  if (!IS_INTRESOURCE(name)) return -1;
  const auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  for (std::size_t k = 0; k < N; ++k)
    if (ids[k] == id) return static_cast<int>(k);
  return -1;
}

template <std::size_t N>
HICON Load(HINSTANCE instance, LPCWSTR name, const std::array<WORD, N>& ids, std::array<char, N>& slots) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (instance) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  const int k = IndexOf(ids, name);
  if (k < 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Id 32514 stands at index 2, so its handle is always &slots[2].
  return reinterpret_cast<HICON>(&slots[static_cast<std::size_t>(k)]);
}

template <std::size_t N>
WORD IdOf(HICON handle, const std::array<WORD, N>& ids, const std::array<char, N>& slots) {
  const auto* p = reinterpret_cast<const char*>(handle);
  // Null and handles made elsewhere lie outside the slots and give 0, which is an id in neither
  // list.
  if (p < slots.data() || p >= slots.data() + N) return 0;
  return ids[static_cast<std::size_t>(p - slots.data())];
}

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) { return Load(instance, name, kCursors, g_cursorSlots); }

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
  if (instance && name) return platform::ui::detail::LoadSharedIcon(instance, name);
  return Load(instance, name, kIcons, g_iconSlots);
}

BOOL DestroyIcon(HICON icon) {
  // Shared handles are not freed: the call succeeds and the handle stays usable.
  if (platform::ui::SystemIconId(icon) || platform::ui::SystemCursorId(icon)) return TRUE;
  if (platform::ui::detail::DestroyIconPixels(icon)) return TRUE;
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

HCURSOR SetCursor(HCURSOR cursor) {
  const HCURSOR previous = t_cursor;
  t_cursor = cursor;
  // The display hears only of a change; without a display the thread's cursor is still recorded.
  if (cursor != previous)
    if (auto* display = platform::ui::detail::Display()) display->CursorSet(cursor);
  return previous;
}

HCURSOR GetCursor() { return t_cursor; }

namespace platform::ui {

WORD SystemCursorId(HCURSOR cursor) { return IdOf(cursor, kCursors, g_cursorSlots); }
WORD SystemIconId(HICON icon) { return IdOf(icon, kIcons, g_iconSlots); }

}  // namespace platform::ui
