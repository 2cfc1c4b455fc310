// The freed-memory watch sees a copy of a secret however its block goes back:
// each way of freeing is tried once with the copy left in the block (the watch
// must find it) and once with the copy wiped first (it must find nothing).
#include "platform/ui/testing/freed-memory.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>

namespace {

using platform::ui::testing::CFreedMemoryWatch;

constexpr wchar_t kWide[] = L"Watch-Me-Tr0ub4dor&3-пароль";
constexpr char kUtf8[] = "Watch-Me-Tr0ub4dor&3-пароль";

// Keeps the compiler from dropping a wipe of memory about to be freed.
void Wipe(void* p, std::size_t n) {
  std::memset(p, 0, n);
  asm volatile("" : : "r"(p) : "memory");
}

TEST(FreedMemoryWatch, SeesACopyFreedByEveryWayABlockGoesBack) {
  if (!platform::ui::testing::kFreedMemoryWatched) GTEST_SKIP() << platform::ui::testing::kFreedMemoryUnwatched;
  struct Case {
    const char* what;
    // Makes a copy of the secret and frees it, wiped first when asked.
    std::function<void(bool wipe)> copyAndFree;
  };
  const auto cases = std::to_array<Case>({
      {"malloc and free (UTF-8)",
       [](bool wipe) {
         char* copy = static_cast<char*>(std::malloc(sizeof kUtf8));
         std::memcpy(copy, kUtf8, sizeof kUtf8);
         if (wipe) Wipe(copy, sizeof kUtf8);
         std::free(copy);
       }},
      {"wcsdup and free (wide)",
       [](bool wipe) {
         wchar_t* copy = ::wcsdup(kWide);
         if (wipe) Wipe(copy, sizeof kWide);
         std::free(copy);
       }},
      {"strdup, freed by a C library (fontconfig's FcStrFree)",
       [](bool wipe) {
         FcChar8* copy = FcStrCopy(reinterpret_cast<const FcChar8*>(kUtf8));
         if (wipe) Wipe(copy, sizeof kUtf8);
         FcStrFree(copy);
       }},
      {"realloc that grows: the bytes it held",
       [](bool wipe) {
         char* copy = static_cast<char*>(std::malloc(sizeof kUtf8));
         std::memcpy(copy, kUtf8, sizeof kUtf8);
         if (wipe) Wipe(copy, sizeof kUtf8);
         // The grown block keeps the copy; only the block it left is looked at here.
         char* grown = static_cast<char*>(std::realloc(copy, 1 << 16));
         ASSERT_NE(grown, nullptr);
         Wipe(grown, sizeof kUtf8);
         std::free(grown);
       }},
      {"std::wstring (operator delete)",
       [](bool wipe) {
         auto copy = std::make_unique<std::wstring>();
         copy->reserve(200);  // on the heap from the start, so no smaller buffer goes first
         copy->assign(kWide);
         if (wipe) Wipe(copy->data(), copy->size() * sizeof(wchar_t));
       }},
      {"new[] and delete[]",
       [](bool wipe) {
         std::unique_ptr<char[]> copy(new char[sizeof kUtf8 + 40]);
         std::memcpy(copy.get(), kUtf8, sizeof kUtf8);
         if (wipe) Wipe(copy.get(), sizeof kUtf8);
       }},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const bool wipe : {false, true}) {
      CFreedMemoryWatch watch(kWide, kUtf8);
      cases[i].copyAndFree(wipe);
      if (wipe) {
        EXPECT_EQ(watch.Found(), 0) << "row " << i << " (" << cases[i].what << "): wiped before it was freed";
      } else {
        EXPECT_GE(watch.Found(), 1) << "row " << i << " (" << cases[i].what << "): freed unwiped, unseen";
      }
    }
  }
}

// Without a watch, and after one ends, nothing is counted or searched for.
TEST(FreedMemoryWatch, LooksOnlyWhileAWatchLives) {
  if (!platform::ui::testing::kFreedMemoryWatched) GTEST_SKIP() << platform::ui::testing::kFreedMemoryUnwatched;
  {
    CFreedMemoryWatch watch(kWide, kUtf8);
    std::free(::strdup(kUtf8));
    EXPECT_EQ(watch.Found(), 1);
  }
  CFreedMemoryWatch fresh(L"another text entirely");
  std::free(::strdup(kUtf8));
  std::free(::wcsdup(kWide));
  EXPECT_EQ(fresh.Found(), 0);
}

}  // namespace
