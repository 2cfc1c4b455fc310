// A process-wide registry of creators by key, filled while the library loads and
// only read afterwards (so it needs no lock). Reaching one after its destruction
// at unload throws std::logic_error "Dead Reference Detected".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

#include "commonlib/singleton.h"

namespace verity {

template <class TKey, class TObject>
class TFactoryRegistry {
 public:
  using TCreator = std::function<std::shared_ptr<TObject>()>;

  // A second registration of a present key is refused; the first stays.
  bool Register(const TKey& key, TCreator creator) { return m_creators.emplace(key, std::move(creator)).second; }

  // A new object, or null when the key is not registered.
  std::shared_ptr<TObject> Create(const TKey& key) const {
    const auto it = m_creators.find(key);
    if (it == m_creators.end()) return nullptr;
    return it->second();
  }

 protected:
  // The registry of the derived class, made on first use.
  template <class TDerived>
  static TDerived& InstanceOf() {
    return ob::TSingleton<TDerived, ob::AfterExit::kThrow>::Instance();
  }

 private:
  std::map<TKey, TCreator> m_creators;
};

}  // namespace verity
