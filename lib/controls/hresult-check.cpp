#include "controls/hresult-check.h"

#include <array>
#include <cstdio>

namespace ob_ctl {

namespace {

bool BadHandle(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

}  // namespace

// Every entry point is a function of its own that hands Check its return
// address (the code address in its caller), then an empty barrier, so the call
// is never turned into a jump. The address is taken at the entry point itself,
// not by counting frames, which an instrumented build adds to (the sanitizers'
// wrappers of the unwinder among them).
#define OB_KEEP_FRAME() asm volatile("" ::: "memory")
#define OB_CALLER() __builtin_return_address(0)

__attribute__((noinline)) HResultCheck::HResultCheck(HRESULT hr) {
  Check(hr, false, OB_CALLER());
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck::HResultCheck(Win32 error) {
  Check(HRESULT_FROM_WIN32(error.code), true, OB_CALLER());
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck::HResultCheck(Bool flag) {
  if (!flag.ok) Check(HRESULT_FROM_WIN32(::GetLastError()), true, OB_CALLER());
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck::HResultCheck(HANDLE handle) {
  if (BadHandle(handle)) Check(E_HANDLE, false, OB_CALLER());
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(HRESULT hr) {
  Check(hr, false, OB_CALLER());
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(Win32 error) {
  Check(HRESULT_FROM_WIN32(error.code), true, OB_CALLER());
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(Bool flag) {
  if (!flag.ok) Check(HRESULT_FROM_WIN32(::GetLastError()), true, OB_CALLER());
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(HANDLE handle) {
  if (BadHandle(handle)) Check(E_HANDLE, false, OB_CALLER());
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) void HResultCheck::Check(HRESULT hr, bool skipErrorInfo, const void* caller) {
  m_result = hr;
  if (FAILED(hr)) {
    m_errorInfo.reset();
    if (!skipErrorInfo) {
      if (auto info = platform::com::TakeErrorInfo())
        m_errorInfo = std::make_shared<const platform::com::ErrorInfo>(std::move(*info));
    }
    m_address = caller;
    Throw();
  }
  m_address = nullptr;
}

__attribute__((noinline)) void HResultCheck::Throw() { throw HRXEx(*this); }

HRXEx::HRXEx(const HResultCheck& check) : m_check(check) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "HRESULT 0x%08X", static_cast<unsigned>(check.Result()));
  m_what = text.data();
}

}  // namespace ob_ctl
