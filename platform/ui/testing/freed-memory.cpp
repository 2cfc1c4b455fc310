#include "platform/ui/testing/freed-memory.h"

#include <execinfo.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#if OB_HEAP_WATCH == 1
// The C library's own allocator under the names it exports for programs that
// put their own in front of it.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void __libc_free(void*);
#elif OB_HEAP_WATCH == 2
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace platform::ui::testing {
namespace {

// Constant-initialised: the loader frees through the program's free before any
// constructor of this file has run.
std::atomic<const wchar_t*> g_wide{nullptr};
std::atomic<const char*> g_utf8{nullptr};
std::atomic<int> g_found{0};

// With OB_FREED_MEMORY_TRACE set, the stack of every free that gave back a
// copy goes to standard error, to find who made and dropped it.
void Trace() {
  static thread_local bool tracing = false;
  if (tracing || !std::getenv("OB_FREED_MEMORY_TRACE")) return;
  tracing = true;
  void* frames[32];
  const int n = ::backtrace(frames, 32);
  static const char kHeading[] = "freed-memory watch: a watched text went back here:\n";
  [[maybe_unused]] const ssize_t written = ::write(2, kHeading, sizeof kHeading - 1);
  ::backtrace_symbols_fd(frames, n, 2);
  tracing = false;
}

[[maybe_unused]] void Look(const void* p, std::size_t size) {
  const wchar_t* wide = g_wide.load(std::memory_order_acquire);
  const char* utf8 = g_utf8.load(std::memory_order_acquire);
  if (!p || (!wide && !utf8)) return;
  const auto* bytes = static_cast<const unsigned char*>(p);
  const int before = g_found.load();
  if (wide) {
    const std::size_t length = std::wcslen(wide) * sizeof(wchar_t);
    for (std::size_t at = 0; at + length <= size; at += sizeof(wchar_t))
      if (std::memcmp(bytes + at, wide, length) == 0) ++g_found;
  }
  if (utf8) {
    const std::size_t length = std::strlen(utf8);
    for (std::size_t at = 0; at + length <= size; ++at)
      if (std::memcmp(bytes + at, utf8, length) == 0) ++g_found;
  }
  if (g_found.load() != before) Trace();
}

#if OB_HEAP_WATCH == 2
void OnMalloc(const volatile void*, std::size_t) {}
void OnFree(const volatile void* p) {
  if (p) Look(const_cast<const void*>(p), __sanitizer_get_allocated_size(p));
}
// Installed before main, so blocks of the libraries' start-up are seen too.
[[maybe_unused]] const int g_hooks = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree);
#endif

}  // namespace

#if OB_HEAP_WATCH == 1
// Every way a block goes back ends here.
void LookAndFree(void* p) {
  if (!p) return;
  Look(p, malloc_usable_size(p));
  __libc_free(p);
}
#endif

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

#if OB_HEAP_WATCH == 1
// The program's free and realloc stand before the C library's for every module
// of the process (the loader binds the program's definitions first), so a copy
// that XCB, Pango, Cairo or fontconfig makes and frees is looked at as ours are.
extern "C" void free(void* p) { platform::ui::testing::LookAndFree(p); }

// A block that grows or shrinks always moves: the old block is then released
// whole, with everything it held, and looked at as any freed block is. (Growing
// in place would leave the moved-from bytes unseen.)
extern "C" void* realloc(void* p, std::size_t n) {
  if (!p) return __libc_malloc(n);
  if (n == 0) {
    platform::ui::testing::LookAndFree(p);
    return nullptr;
  }
  void* moved = __libc_malloc(n);
  if (!moved) return nullptr;
  const std::size_t old = malloc_usable_size(p);
  std::memcpy(moved, p, old < n ? old : n);
  platform::ui::testing::LookAndFree(p);
  return moved;
}

extern "C" void* reallocarray(void* p, std::size_t count, std::size_t size) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(count, size, &n)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, n);
}

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept { platform::ui::testing::LookAndFree(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
#endif
