// A module-private object made on first use and destroyed at the module's exit.
// The first call makes it under the language's guarantee for local statics, so
// two threads racing to the first use get the same object. After the module's
// static objects are destroyed, a call throws std::logic_error "Dead Reference
// Detected" instead of handing out a destroyed object. Internal to commonlib/log.
#pragma once

#include <atomic>
#include <stdexcept>

namespace ob_log::detail {

template <typename T>
class TModuleSingleton {
 public:
  static T& Instance() {
    static Holder holder;
    if (s_dead.load(std::memory_order_acquire)) throw std::logic_error("Dead Reference Detected");
    return holder.object;
  }

 private:
  struct Holder {
    T object;
    ~Holder() { s_dead.store(true, std::memory_order_release); }
  };
  // Constant-initialised and trivially destructible: still readable after the
  // holder itself is gone.
  static inline std::atomic<bool> s_dead{false};
};

}  // namespace ob_log::detail
