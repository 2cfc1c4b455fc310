// A process-wide object that is never destroyed, for the objects that static
// destructors elsewhere may still use at exit (the handle tables, the global
// memory blocks) or that a thread may still touch when the process ends. It is
// held in the static storage of a function-local static, made on first use
// (racing first uses get the same object), and its destructor never runs, so no
// exit order can reach a destroyed one; what it holds stays reachable to the end.
//
//   CHandleTable& Table() {
//     static platform::TNeverDestroyed<CHandleTable> table;
//     return *table;
//   }
//
// Every other process-wide object is a plain function-local static (destroyed at
// exit in the reverse order of construction) or has an owner.
#pragma once

#include <new>
#include <utility>

namespace platform {

template <typename T>
class TNeverDestroyed {
 public:
  template <typename... Args>
  explicit TNeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
  }
  // Deliberately trivial: the object is left alive.
  ~TNeverDestroyed() = default;
  TNeverDestroyed(const TNeverDestroyed&) = delete;
  TNeverDestroyed& operator=(const TNeverDestroyed&) = delete;

  T& Get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }
  T& operator*() { return Get(); }
  T* operator->() { return &Get(); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace platform
