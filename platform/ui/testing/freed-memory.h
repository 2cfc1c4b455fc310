// Watching freed memory for a secret: a test program that links freed-memory.cpp
// has its operator new and delete replaced, and while a CFreedMemoryWatch lives
// every block going back to the allocator is searched for the watched texts (the
// wide form, as code points, and optionally the UTF-8 bytes). Sanitized builds
// keep their own allocator: there kFreedMemoryWatched is false and a test skips.
#pragma once

#include <atomic>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OB_HEAP_WATCH 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define OB_HEAP_WATCH 0
#endif
#endif
#ifndef OB_HEAP_WATCH
#define OB_HEAP_WATCH 1
#endif

namespace platform::ui::testing {

inline constexpr bool kFreedMemoryWatched = OB_HEAP_WATCH != 0;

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
