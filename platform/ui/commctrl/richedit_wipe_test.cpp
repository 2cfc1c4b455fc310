// A password typed into a rich edit leaves no copy in freed memory: this test
// program's operator delete looks into every block going back while a test
// watches for a text. Sanitized builds keep their own allocator and skip it.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/pump.h"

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

#if OB_HEAP_WATCH

namespace {

// The text watched for (UTF-32, as wide text is here), and how often a freed
// block held it.
std::atomic<const wchar_t*> g_watched{nullptr};
std::atomic<int> g_found{0};

void Look(void* p) {
  const wchar_t* watched = g_watched.load();
  if (!watched || !p) return;
  const std::size_t size = malloc_usable_size(p), length = std::wcslen(watched) * sizeof(wchar_t);
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t at = 0; at + length <= size; at += sizeof(wchar_t))
    if (std::memcmp(bytes + at, watched, length) == 0) ++g_found;
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p) noexcept {
  Look(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

TEST(RichEditWipe, ATypedPasswordIsGoneFromFreedMemory) {
  RegisterCommonControls();
  HWND parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
  // Long enough to leave the string's own inner buffer and grow on the heap,
  // and short ones that stay inside the record.
  for (const wchar_t* password : {L"Tr0ub4dor&3-correct-horse", L"Zq7"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(password)));
    HWND rich = CreateWindowExW(0, RICHEDIT_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 24, parent, nullptr, nullptr, nullptr);
    SendMessageW(rich, EM_SETPASSWORDCHAR, 0x25CF, 0);
    SetFocus(rich);
    g_found = 0;
    g_watched = password;
    for (const wchar_t* c = password; *c; ++c) SendMessageW(rich, WM_CHAR, static_cast<WPARAM>(*c), 0);
    UpdateWindow(parent);
    // The text reads back whole (into memory that is not freed) ...
    wchar_t back[64] = {};
    GetWindowTextW(rich, back, 64);
    EXPECT_EQ(std::wcscmp(back, password), 0);
    std::memset(back, 0, sizeof back);
    // ... and neither its growth, the drawing nor the edit's end leave a copy.
    DestroyWindow(rich);
    platform::ui::testing::Pump();
    g_watched = nullptr;
    EXPECT_EQ(g_found.load(), 0);
  }
  DestroyWindow(parent);
}

}  // namespace

#endif  // OB_HEAP_WATCH
