// ob_str::shredder_allocator: the allocator of strings that hold passwords. Before
// a block goes back to the heap every byte of it is overwritten twice with values
// of rand(), so a released password does not linger in freed memory. The writes go
// through a volatile pointer so the compiler cannot drop them as dead stores.
//
// A std::basic_string keeps short texts inside the string object itself (no block
// is allocated); ob_str::shredder_string therefore wipes its own characters too
// when it is destroyed or cleared through Wipe().
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

namespace ob_str {

inline void ShredBytes(void* p, std::size_t n) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(std::rand());
  }
}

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
  bool operator==(const shredder_allocator<U>&) const noexcept { return true; }
};

using shredder_string_base = std::basic_string<char, std::char_traits<char>, shredder_allocator<char>>;

// A password text: its heap block is shredded by the allocator, and its in-object
// characters are shredded by its destructor.
class shredder_string : public shredder_string_base {
 public:
  using shredder_string_base::shredder_string_base;
  shredder_string() = default;
  shredder_string(const shredder_string&) = default;
  shredder_string(shredder_string&& other) noexcept : shredder_string_base(other) { other.Wipe(); }
  shredder_string& operator=(const shredder_string&) = default;
  shredder_string& operator=(shredder_string&& other) noexcept {
    if (this != &other) {
      Wipe();
      shredder_string_base::operator=(other);
      other.Wipe();
    }
    return *this;
  }
  ~shredder_string() { Wipe(); }

  // Overwrites the characters (and the unused room after them) and empties the text.
  void Wipe() noexcept {
    ShredBytes(data(), capacity());
    clear();
  }
};

}  // namespace ob_str
