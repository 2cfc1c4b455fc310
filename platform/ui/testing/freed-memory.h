// Watching freed memory for a secret: while a CFreedMemoryWatch lives, every
// block going back to the allocator in a test program that links
// freed-memory.cpp is searched for the watched texts (the wide form, as code
// points, and optionally the UTF-8 bytes), whoever frees it: C++ delete, C free
// and realloc, from our code or from the C libraries under the window layer.
//
// A plain build replaces the allocator's entry points (operator new and delete,
// free, realloc, reallocarray) and passes each block on to the C library's own
// allocator after a look. An address-sanitized build keeps the sanitizer's
// allocator and looks from its free hook, which runs for every block before it
// is released (delete, free and the old block of a realloc alike). Other
// sanitizers have no such hook: there kFreedMemoryWatched is false and the
// tests skip themselves, saying why (kFreedMemoryUnwatched).
#pragma once

#include <atomic>

// 1: the allocator's entry points are replaced; 2: the address sanitizer's free
// hook looks; 0: no watch.
#if defined(__SANITIZE_ADDRESS__)
#define OB_HEAP_WATCH 2
#elif defined(__SANITIZE_THREAD__)
#define OB_HEAP_WATCH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OB_HEAP_WATCH 2
#elif __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define OB_HEAP_WATCH 0
#endif
#endif
#ifndef OB_HEAP_WATCH
#define OB_HEAP_WATCH 1
#endif

namespace platform::ui::testing {

inline constexpr bool kFreedMemoryWatched = OB_HEAP_WATCH != 0;
// Why a test that needs the watch does not run in this build.
inline constexpr const char kFreedMemoryUnwatched[] =
    "this sanitizer's allocator offers no hook on freed blocks, and replacing it would disable the sanitizer";

// One watch at a time; the texts must outlive it.
class CFreedMemoryWatch {
 public:
  explicit CFreedMemoryWatch(const wchar_t* wide, const char* utf8 = nullptr);
  ~CFreedMemoryWatch();
  CFreedMemoryWatch(const CFreedMemoryWatch&) = delete;
  CFreedMemoryWatch& operator=(const CFreedMemoryWatch&) = delete;
  // How many freed blocks held a watched text so far.
  int Found() const;
};

}  // namespace platform::ui::testing
