// Process-wide objects of the Kerberos code: Loki's SingletonHolder (made with new
// on first use, destroyed at exit, "Dead Reference Detected" once when asked for
// after that) with its creation serialised by one lock per holder. Loki's own
// pthread lock policy does not build with this compiler, so the lock is ours.
#pragma once

#include <mutex>

#include <loki/Singleton.h>

namespace ob_krb {

template <typename Holder>
auto& LockedInstance() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  return Holder::Instance();
}

}  // namespace ob_krb
