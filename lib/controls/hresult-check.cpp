#include "controls/hresult-check.h"

#include <execinfo.h>

#include <array>
#include <cstdio>

namespace ob_ctl {

namespace {

bool BadHandle(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }

}  // namespace

// Every entry point calls Check and then an empty barrier, so the call is never
// turned into a jump and the caller's frame stays on the stack: Throw sees
// itself, Check, the entry point and then the caller.
#define OB_KEEP_FRAME() asm volatile("" ::: "memory")

__attribute__((noinline)) HResultCheck::HResultCheck(HRESULT hr) {
  Check(hr, false);
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck::HResultCheck(Win32 error) {
  Check(HRESULT_FROM_WIN32(error.code), true);
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck::HResultCheck(Bool flag) {
  if (!flag.ok) Check(HRESULT_FROM_WIN32(::GetLastError()), true);
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck::HResultCheck(HANDLE handle) {
  if (BadHandle(handle)) Check(E_HANDLE, false);
  OB_KEEP_FRAME();
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(HRESULT hr) {
  Check(hr, false);
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(Win32 error) {
  Check(HRESULT_FROM_WIN32(error.code), true);
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(Bool flag) {
  if (!flag.ok) Check(HRESULT_FROM_WIN32(::GetLastError()), true);
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) HResultCheck& HResultCheck::operator=(HANDLE handle) {
  if (BadHandle(handle)) Check(E_HANDLE, false);
  OB_KEEP_FRAME();
  return *this;
}

__attribute__((noinline)) void HResultCheck::Check(HRESULT hr, bool skipErrorInfo) {
  m_result = hr;
  if (FAILED(hr)) {
    m_errorInfo.reset();
    if (!skipErrorInfo) {
      if (auto info = platform::com::TakeErrorInfo())
        m_errorInfo = std::make_shared<const platform::com::ErrorInfo>(std::move(*info));
    }
    Throw();
  }
  m_address = nullptr;
}

__attribute__((noinline)) void HResultCheck::Throw() {
  // Frames: this function, Check, the entry point, its caller.
  std::array<void*, 4> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  m_address = n == static_cast<int>(frames.size()) ? frames.back() : nullptr;
  throw HRXEx(*this);
}

HRXEx::HRXEx(const HResultCheck& check) : m_check(check) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "HRESULT 0x%08X", static_cast<unsigned>(check.Result()));
  m_what = text.data();
}

}  // namespace ob_ctl
