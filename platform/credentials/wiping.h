// Memory that holds secrets (passwords on their way from a prompt to the
// caller): wiped before it is given back, in a way the compiler keeps.
//   platform::WipeMemory(p, n)     zeroes n bytes;
//   platform::wiping_wstring       a wide string whose released blocks are zeroed;
//   platform::Wipe(s)              zeroes a string's whole buffer (a short string
//                                  lives inside the object and never reaches the
//                                  allocator) and empties it.
// The window layer and the credential calls use these; the platform includes
// nothing of lib/, whose shredded strings serve the programs.
#pragma once

#include <string.h>

#include <cstddef>
#include <new>
#include <string>

namespace platform {

inline void WipeMemory(void* p, std::size_t n) noexcept {
  if (p && n) ::explicit_bzero(p, n);
}

template <typename T>
struct wiping_allocator {
  using value_type = T;
  wiping_allocator() noexcept = default;
  template <typename U>
  wiping_allocator(const wiping_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    WipeMemory(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <typename U>
  bool operator==(const wiping_allocator<U>&) const noexcept {
    return true;
  }
};

using wiping_wstring = std::basic_string<wchar_t, std::char_traits<wchar_t>, wiping_allocator<wchar_t>>;

template <typename Str>
void Wipe(Str& s) noexcept {
  WipeMemory(s.data(), (s.capacity() + 1) * sizeof(typename Str::value_type));
  s.clear();
}

// A string wiped when it goes.
struct CWipedWString {
  wiping_wstring text;
  CWipedWString() = default;
  CWipedWString(const CWipedWString&) = delete;
  CWipedWString& operator=(const CWipedWString&) = delete;
  ~CWipedWString() { Wipe(text); }
};

}  // namespace platform
