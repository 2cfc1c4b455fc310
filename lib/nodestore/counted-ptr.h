// The store's counted pointer: copies share one holder {object, count, owns};
// the last reference destroys the holder, and the object too when the holder
// owns it. Counts change by atomic increment and decrement, so copies may live
// on different threads; one pointer object is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdlib>
#include <utility>

namespace nodestore {

template <typename T>
struct TDeleteObject {
  void operator()(T* p) const { delete p; }
};
struct TFreeBlock {
  void operator()(void* p) const { std::free(p); }
};

template <typename T, typename TDestroy = TDeleteObject<T>>
class CCountedPtr {
 public:
  CCountedPtr() = default;
  // A null object makes an empty pointer and no holder.
  CCountedPtr(T* object, bool owns) {
    if (object != nullptr) m_holder = new SHolder{object, 1, owns};
  }
  CCountedPtr(const CCountedPtr& other) : m_holder(other.m_holder) {
    if (m_holder != nullptr) m_holder->count.fetch_add(1);
  }
  CCountedPtr(CCountedPtr&& other) noexcept : m_holder(std::exchange(other.m_holder, nullptr)) {}
  CCountedPtr& operator=(const CCountedPtr& other) { return Assign(other); }
  CCountedPtr& operator=(CCountedPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      m_holder = std::exchange(other.m_holder, nullptr);
    }
    return *this;
  }
  ~CCountedPtr() { Reset(); }

  // Assigning a pointer to itself, or to one holding the same object through
  // another holder, changes nothing.
  CCountedPtr& Assign(const CCountedPtr& other) {
    if (this == &other || Get() == other.Get()) return *this;
    Reset();
    m_holder = other.m_holder;
    if (m_holder != nullptr) m_holder->count.fetch_add(1);
    return *this;
  }

  // Drops this pointer's reference; returns the holder's new count (0 when empty).
  int Reset() {
    if (m_holder == nullptr) return 0;
    SHolder* holder = std::exchange(m_holder, nullptr);
    const int left = holder->count.fetch_sub(1) - 1;
    if (left == 0) {
      if (holder->owns) TDestroy()(holder->object);
      delete holder;
    }
    return left;
  }

  T* Get() const { return m_holder != nullptr ? m_holder->object : nullptr; }
  T* operator->() const { return Get(); }
  explicit operator bool() const { return Get() != nullptr; }

 private:
  struct SHolder {
    T* object;
    std::atomic<int> count;
    bool owns;
  };
  SHolder* m_holder = nullptr;
};

}  // namespace nodestore
