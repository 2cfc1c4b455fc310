// HResultCheck turns a failed result into an HRXEx exception carrying the result,
// the code address the failing check was made from and the thread's error
// information (what a failing store call left with platform::com::SetErrorInfo).
//
//   HResultCheck hr = NsOpen(...);          // throws HRXEx on a negative result
//   hr = HResultCheck::Win32(RegOpen(...)); // a Win32 error code
//   hr = HResultCheck::Bool(SetEvent(e));   // FALSE: the thread's last error
//   hr = CreateEventW(...);                 // null or INVALID_HANDLE_VALUE: E_HANDLE
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/types.h"
#include "platform/com/errorinfo.h"

namespace ob_ctl {

class HRXEx;

class HResultCheck {
 public:
  // A Win32 error code, checked as HRESULT_FROM_WIN32 of it; no error
  // information is taken for it.
  struct Win32 {
    DWORD code;
  };
  // A success flag: FALSE checks HRESULT_FROM_WIN32(GetLastError()); no error
  // information is taken for it.
  struct Bool {
    BOOL ok;
  };

  HResultCheck() = default;
  HResultCheck(HRESULT hr);  // NOLINT(google-explicit-constructor): used as a checked result
  HResultCheck(Win32 error);
  HResultCheck(Bool flag);
  HResultCheck(HANDLE handle);
  HResultCheck(const HResultCheck&) = default;
  HResultCheck& operator=(const HResultCheck&) = default;

  // The assignments keep the error information and address they do not change.
  HResultCheck& operator=(HRESULT hr);
  HResultCheck& operator=(Win32 error);
  HResultCheck& operator=(Bool flag);
  HResultCheck& operator=(HANDLE handle);

  // Stores the result; a failure keeps `caller` (the code address the failing
  // check was made from), takes the thread's error information (unless skipped)
  // and throws HRXEx, a success clears the failure address.
  void Check(HRESULT hr, bool skipErrorInfo, const void* caller);
  [[noreturn]] void Throw();

  HRESULT Result() const { return m_result; }
  operator HRESULT() const { return m_result; }  // NOLINT(google-explicit-constructor)
  const void* FailureAddress() const { return m_address; }
  std::shared_ptr<const platform::com::ErrorInfo> ErrorInfo() const { return m_errorInfo; }

 private:
  HRESULT m_result = 0;
  const void* m_address = nullptr;
  std::shared_ptr<const platform::com::ErrorInfo> m_errorInfo;
};

// The exception of a failed check: a copy of the checker that failed.
class HRXEx : public std::exception {
 public:
  explicit HRXEx(const HResultCheck& check);
  HRESULT Result() const { return m_check.Result(); }
  const void* FailureAddress() const { return m_check.FailureAddress(); }
  std::shared_ptr<const platform::com::ErrorInfo> ErrorInfo() const { return m_check.ErrorInfo(); }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  HResultCheck m_check;
  std::string m_what;
};

}  // namespace ob_ctl
