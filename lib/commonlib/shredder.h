// ob_str::shredder_allocator: the allocator of strings that hold passwords. Before
// a block goes back to the heap every byte of it is overwritten twice, so a
// released password does not linger in freed memory. Stateless; any instance
// frees what another allocated.
#pragma once

#include <cstddef>
#include <new>
#include <string>

namespace ob_str {

// Overwrites n bytes twice with pseudo-random values, in a way the compiler may
// not drop as a dead store.
void ShredBytes(void* p, std::size_t n) noexcept;

template <typename T>
struct shredder_allocator {
  using value_type = T;

  shredder_allocator() noexcept = default;
  template <typename U>
  shredder_allocator(const shredder_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    ShredBytes(p, n * sizeof(T));
    ::operator delete(p);
  }

  template <typename U>
  bool operator==(const shredder_allocator<U>&) const noexcept {
    return true;
  }
};

using shredded_string = std::basic_string<char, std::char_traits<char>, shredder_allocator<char>>;
using shredded_wstring = std::basic_string<wchar_t, std::char_traits<wchar_t>, shredder_allocator<wchar_t>>;

// Wipes a string's whole buffer (capacity, not just size) and empties it. A short
// string lives inside the object itself and never reaches the allocator, so code
// that must not leave a password behind calls this before the string goes away.
template <typename Str>
void Shred(Str& s) noexcept {
  ShredBytes(s.data(), (s.capacity() + 1) * sizeof(typename Str::value_type));
  s.clear();
}

}  // namespace ob_str
