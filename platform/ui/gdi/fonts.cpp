// Private fonts from memory: AddFontMemResourceEx hands the bytes to
// fontconfig as a font file of the process (an anonymous memory file, reached
// through /proc/self/fd), so no other user sees them and nothing is written to
// disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>

// The layer's own TRUE and FALSE come before GLib's macros of the same names.
#include "platform/ui/gdi/internal.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace {

std::mutex g_lock;
std::atomic<unsigned> g_generation{0};
std::set<int>& Added() {
  static std::set<int> fds;
  return fds;
}

}  // namespace

HANDLE AddFontMemResourceEx(PVOID data, DWORD size, PVOID reserved, DWORD* count) {
  if (!data || size == 0 || reserved || !count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int fd = memfd_create("kelvo-font", MFD_CLOEXEC);
  if (fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const auto* p = static_cast<const char*>(data);
  for (DWORD done = 0; done < size;) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n <= 0) {
      close(fd);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    done += static_cast<DWORD>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const auto* file = reinterpret_cast<const FcChar8*>(path.c_str());
  // The faces the bytes hold; none: they are no font.
  FcFontSet* faces = FcFontSetCreate();
  const unsigned int found = FcFreeTypeQueryAll(file, static_cast<unsigned int>(-1), nullptr, nullptr, faces);
  FcFontSetDestroy(faces);
  if (found == 0 || !FcConfigAppFontAddFile(nullptr, file)) {
    close(fd);
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Every thread's font map forgets what it knew of the fonts as its text code
  // next runs (platform::ui::gdi::AddedFontsGeneration).
  std::lock_guard lock(g_lock);
  Added().insert(fd);
  ++g_generation;
  *count = found;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 0x100000);
}

BOOL RemoveFontMemResourceEx(HANDLE handle) {
  const auto fd = static_cast<int>(reinterpret_cast<std::uintptr_t>(handle) - 0x100000);
  std::lock_guard lock(g_lock);
  // fontconfig cannot drop one application font, so the bytes stay for the
  // life of the process (text already laid out may still use them); the handle
  // is spent.
  if (!Added().erase(fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

unsigned platform::ui::gdi::AddedFontsGeneration() { return g_generation.load(); }
