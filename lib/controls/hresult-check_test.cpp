#include "controls/hresult-check.h"

#include <gtest/gtest.h>
#include <unwind.h>

#include <cstdint>
#include <optional>

namespace {

using ob_ctl::HResultCheck;
using ob_ctl::HRXEx;

template <typename F>
std::optional<HRXEx> Caught(F&& f) {
  try {
    f();
  } catch (const HRXEx& e) {
    return e;
  }
  return std::nullopt;
}

TEST(HResultCheck, ConstructionTable) {
  struct SRow {
    const char* name;
    std::function<void()> make;
    std::optional<HRESULT> thrown;
  };
  const std::vector<SRow> rows = {
      {"S_OK", [] { HResultCheck c(S_OK); }, std::nullopt},
      {"S_FALSE", [] { HResultCheck c(S_FALSE); }, std::nullopt},
      {"1", [] { HResultCheck c(HRESULT{1}); }, std::nullopt},
      {"E_FAIL", [] { HResultCheck c(E_FAIL); }, E_FAIL},
      {"Win32 5", [] { HResultCheck c(HResultCheck::Win32{5}); }, static_cast<HRESULT>(0x80070005u)},
      {"Win32 0", [] { HResultCheck c(HResultCheck::Win32{0}); }, std::nullopt},
      {"Win32 0x12345", [] { HResultCheck c(HResultCheck::Win32{0x12345}); }, static_cast<HRESULT>(0x80072345u)},
      {"BOOL TRUE", [] { ::SetLastError(5); HResultCheck c(HResultCheck::Bool{TRUE}); }, std::nullopt},
      {"BOOL FALSE", [] { ::SetLastError(2); HResultCheck c(HResultCheck::Bool{FALSE}); },
       static_cast<HRESULT>(0x80070002u)},
      {"null handle", [] { HResultCheck c(HANDLE{nullptr}); }, E_HANDLE},
      {"invalid handle", [] { HResultCheck c(INVALID_HANDLE_VALUE); }, E_HANDLE},
      {"good handle", [] { HResultCheck c(reinterpret_cast<HANDLE>(std::uintptr_t{0x40})); }, std::nullopt},
  };
  for (const SRow& row : rows) {
    const std::optional<HRXEx> e = Caught(row.make);
    ASSERT_EQ(e.has_value(), row.thrown.has_value()) << row.name;
    if (e) {
      EXPECT_EQ(e->Result(), *row.thrown) << row.name;
    }
  }
}

TEST(HResultCheck, AssignmentAfterSuccessThrowsAndKeepsNothingStale) {
  HResultCheck check(S_OK);
  EXPECT_EQ(check.FailureAddress(), nullptr);
  check = S_FALSE;
  EXPECT_EQ(check.Result(), S_FALSE);
  const auto e = Caught([&] { check = E_FAIL; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Result(), E_FAIL);
  EXPECT_EQ(check.Result(), E_FAIL);
  check = S_OK;  // a success after a failure clears the address
  EXPECT_EQ(check.FailureAddress(), nullptr);
}

// The error information a failing store call left on the thread travels with
// the exception and is taken off the thread, so a second failure carries only
// what was set after the first; Win32 forms leave it on the thread.
TEST(HResultCheck, ErrorInformationIsTakenOnce) {
  platform::com::SetErrorInfo(platform::com::ErrorInfo{L"first"});
  auto e1 = Caught([] { HResultCheck c(E_FAIL); });
  ASSERT_TRUE(e1 && e1->ErrorInfo());
  EXPECT_EQ(e1->ErrorInfo()->description, L"first");
  auto e2 = Caught([] { HResultCheck c(E_FAIL); });
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->ErrorInfo(), nullptr);

  platform::com::SetErrorInfo(platform::com::ErrorInfo{L"kept"});
  auto e3 = Caught([] { HResultCheck c(HResultCheck::Win32{5}); });
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3->ErrorInfo(), nullptr);
  auto e4 = Caught([] { HResultCheck c(INVALID_HANDLE_VALUE); });
  ASSERT_TRUE(e4 && e4->ErrorInfo());
  EXPECT_EQ(e4->ErrorInfo()->description, L"kept");
  // Copies share the one record.
  HRXEx copy = *e4;
  EXPECT_EQ(copy.ErrorInfo().get(), e4->ErrorInfo().get());
  EXPECT_STREQ(copy.what(), "HRESULT 0x80070006");
}

__attribute__((noinline)) void FailHere() {
  HResultCheck c(E_OUTOFMEMORY);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void FailHereByAssignment() {
  HResultCheck c(S_OK);
  c = HResultCheck::Win32{5};
  asm volatile("" ::: "memory");
}

// The failure address is a full code address inside the function that made
// the failing check: the unwind tables, which know every function's extent
// whatever the build adds to its code, place it in FailHere.
TEST(HResultCheck, FailureAddressPointsIntoTheCaller) {
  for (void (*fail)() : {&FailHere, &FailHereByAssignment}) {
    auto e = Caught([fail] { fail(); });
    ASSERT_TRUE(e);
    const auto address = reinterpret_cast<std::uintptr_t>(e->FailureAddress());
    const auto start = reinterpret_cast<std::uintptr_t>(fail);
    EXPECT_GT(address, start);
    // A return address: the call it follows may be the function's last instruction.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(_Unwind_FindEnclosingFunction(reinterpret_cast<void*>(address - 1))),
              start);
  }
}

}  // namespace
