// ob::TResource: the owning holder of a handle. It takes the handle straight from
// the call that opened it, throws CObError with the last error when that call
// failed (a null handle), and closes the handle exactly once with the function its
// traits name. Move-only; closing never throws.
#pragma once

#include <utility>

#include "commonlib/error.h"
#include "platform/base/errors.h"

namespace ob {

template <typename HandleType, auto CloseFunction>
struct TGenericHandleTraits {
  using Handle = HandleType;
  static Handle InvalidValue() { return Handle{}; }
  static void Close(Handle handle) { (void)CloseFunction(handle); }
};

template <typename Traits>
struct TResource {
  using Handle = typename Traits::Handle;

  explicit TResource(Handle handle) : m_handle(Traits::InvalidValue()) {
    CheckValue(handle);
    m_handle = handle;
  }
  TResource(const TResource&) = delete;
  TResource& operator=(const TResource&) = delete;
  TResource(TResource&& other) noexcept : m_handle(std::exchange(other.m_handle, Traits::InvalidValue())) {}
  TResource& operator=(TResource&& other) noexcept {
    if (this != &other) {
      CloseIfValid();
      m_handle = std::exchange(other.m_handle, Traits::InvalidValue());
    }
    return *this;
  }
  virtual ~TResource() { CloseIfValid(); }

  Handle& Get() { return m_handle; }
  const Handle& Get() const { return m_handle; }

  void Reset(Handle handle) {
    CheckValue(handle);
    CloseIfValid();
    m_handle = handle;
  }

  static void CheckValue(Handle handle) {
    if (handle == Traits::InvalidValue()) {
      ob::ThrowCode(::GetLastError(), OB_WHERE_AT("commonlib/handle", 60));
    }
  }

 private:
  void CloseIfValid() noexcept {
    if (m_handle != Traits::InvalidValue()) Traits::Close(m_handle);
  }

  Handle m_handle;
};

}  // namespace ob
