// The one way to hold a process-wide object: ob::TSingleton<T>::Instance().
//
// The object is a function-local static, made on first use; threads racing to the
// first use get the same object (the language serialises the construction), and
// a constructor that throws leaves nothing behind, so the next use tries again.
// Objects are destroyed at exit in the reverse order of their construction, so an
// object that uses another while it is being made (a cache that needs the library
// context) is destroyed before that other one. An object whose destruction must
// come at a chosen moment has an owner instead, which the code that needs it is
// given; one that static destructors elsewhere still use at exit is a
// function-local platform::TNeverDestroyed<T> (platform/base/never-destroyed.h).
//
// After the object is destroyed at exit, the first use throws std::logic_error
// "Dead Reference Detected"; a use after that makes a new object, destroyed in
// its turn at the end of the exit (a static destructor that runs later still
// finds one). A use after that second object is gone throws every time. With
// AfterExit::kThrow every use after the destruction throws (an object that must
// not come back: a lock, a handler registration).
#pragma once

#include <atomic>
#include <stdexcept>

namespace ob {

enum class AfterExit {
  kThrowOnceThenNew,
  kThrow,
};

template <typename T, AfterExit Policy = AfterExit::kThrowOnceThenNew>
class TSingleton {
 public:
  static T& Instance() {
    static Holder holder(s_dead);
    if (!s_dead.load(std::memory_order_acquire)) return holder.object;
    return Reborn();
  }

 private:
  struct Holder {
    explicit Holder(std::atomic<bool>& deadFlag) : dead(deadFlag) {}
    ~Holder() { dead.store(true, std::memory_order_release); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    T object;
    std::atomic<bool>& dead;
  };

  static T& Reborn() {
    if (Policy == AfterExit::kThrow || s_reported.exchange(true) == false) {
      throw std::logic_error("Dead Reference Detected");
    }
    static Holder second(s_secondDead);
    if (s_secondDead.load(std::memory_order_acquire)) throw std::logic_error("Dead Reference Detected");
    return second.object;
  }

  // Constant-initialised and trivially destructible: still readable after the
  // holders themselves are gone.
  static inline std::atomic<bool> s_dead{false};
  static inline std::atomic<bool> s_reported{false};
  static inline std::atomic<bool> s_secondDead{false};
};

}  // namespace ob
