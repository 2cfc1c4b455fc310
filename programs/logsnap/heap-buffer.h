// Byte buffers of the process heap for the system's variable-sized answers.
// Blocks come zero-filled; giving one back never throws (a refused release
// cannot be reported from cleanup, and is not a failure of the collection).
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "platform/memory/heap.h"

namespace logsnap {

template <typename T>
class process_heap_allocator {
 public:
  using value_type = T;
  process_heap_allocator() : m_heap(::GetProcessHeap()) {
    if (!m_heap) throw std::bad_alloc();
  }
  template <typename U>
  process_heap_allocator(const process_heap_allocator<U>& other) noexcept : m_heap(other.Heap()) {}
  T* allocate(std::size_t n) {
    void* p = ::HeapAlloc(m_heap, HEAP_ZERO_MEMORY, n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept {
    if (p) ::HeapFree(m_heap, 0, p);
  }
  HANDLE Heap() const noexcept { return m_heap; }
  template <typename U>
  bool operator==(const process_heap_allocator<U>& other) const noexcept { return m_heap == other.Heap(); }

 private:
  HANDLE m_heap;
};

using HeapBuffer = std::vector<unsigned char, process_heap_allocator<unsigned char>>;

}  // namespace logsnap
