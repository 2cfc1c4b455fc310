// Fills every wire field of a value with distinct, non-default contents by walking
// the same field list the reader and writer walk: tests use it to round-trip every
// record without hand-written samples that could miss a field. Texts include
// characters outside ASCII and outside the basic plane; every vector and map gets
// two elements. Single-threaded; throws nothing of its own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "rarod/wire.h"

namespace rarod {

class CSampleFiller {
 public:
  explicit CSampleFiller(std::uint32_t seed = 1) : m_next(seed) {}

  template <typename... T>
  void operator()(T&... fields) {
    (Fill(fields), ...);
  }

  void Fill(std::int32_t& v) { v = static_cast<std::int32_t>(Next()); }
  void Fill(std::uint32_t& v) { v = 0x80000000u + Next(); }
  void Fill(std::int64_t& v) { v = -(static_cast<std::int64_t>(Next()) << 33) - 7; }
  void Fill(std::uint64_t& v) { v = (static_cast<std::uint64_t>(Next()) << 40) + 3; }
  void Fill(bool& v) { v = (Next() % 2) == 0; }
  void Fill(std::wstring& v) { v = L"t" + std::to_wstring(Next()) + L"\u00e9\u4e2d\U0001F600"; }
  void Fill(std::string& v) { v = "s" + std::to_string(Next()); }
  void Fill(Bytes& v) { v = {static_cast<std::uint8_t>(Next()), 0x00, 0xFF}; }
  void Fill(Password& v) {
    const std::wstring text = L"p\u00e4ss" + std::to_wstring(Next());
    v.assign(text.begin(), text.end());
  }
  template <WireEnum E>
  void Fill(E& v) {
    v = static_cast<E>(Next());
  }
  template <typename T, typename A>
  void Fill(std::vector<T, A>& items) {
    items.resize(2);
    for (auto& item : items) Fill(item);
  }
  template <typename K, typename V, typename C, typename A>
  void Fill(std::map<K, V, C, A>& entries) {
    entries.clear();
    for (int i = 0; i < 2; ++i) {
      K key{};
      Fill(key);
      Fill(entries[key]);
    }
  }
  template <typename... T>
  void Fill(std::tuple<T...>& fields) {
    std::apply([&](auto&... f) { (Fill(f), ...); }, fields);
  }
  template <WireRecord R>
  void Fill(R& record) {
    record.Fields(*this);
  }

 private:
  std::uint32_t Next() { return m_next++; }
  std::uint32_t m_next;
};

template <typename T>
T Sample(std::uint32_t seed = 1) {
  T value{};
  CSampleFiller filler(seed);
  filler.Fill(value);
  return value;
}

}  // namespace rarod
