#include "platform/ui/testing/freed-memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace platform::ui::testing {
namespace {

std::atomic<const wchar_t*> g_wide{nullptr};
std::atomic<const char*> g_utf8{nullptr};
std::atomic<int> g_found{0};

[[maybe_unused]] void Look(void* p) {
  if (!p) return;
  const std::size_t size = malloc_usable_size(p);
  const auto* bytes = static_cast<const unsigned char*>(p);
  if (const wchar_t* wide = g_wide.load()) {
    const std::size_t length = std::wcslen(wide) * sizeof(wchar_t);
    for (std::size_t at = 0; at + length <= size; at += sizeof(wchar_t))
      if (std::memcmp(bytes + at, wide, length) == 0) ++g_found;
  }
  if (const char* utf8 = g_utf8.load()) {
    const std::size_t length = std::strlen(utf8);
    for (std::size_t at = 0; at + length <= size; ++at)
      if (std::memcmp(bytes + at, utf8, length) == 0) ++g_found;
  }
}

}  // namespace

CFreedMemoryWatch::CFreedMemoryWatch(const wchar_t* wide, const char* utf8) {
  g_found = 0;
  g_utf8 = utf8;
  g_wide = wide;
}

CFreedMemoryWatch::~CFreedMemoryWatch() {
  g_wide = nullptr;
  g_utf8 = nullptr;
}

int CFreedMemoryWatch::Found() const { return g_found.load(); }

}  // namespace platform::ui::testing

#if OB_HEAP_WATCH
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept {
  platform::ui::testing::Look(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
#endif
