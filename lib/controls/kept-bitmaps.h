// The images a painter drew lately, kept by what they depend on: the cells of
// one row, or many boxes of one size, then blit from one image instead of each
// building it again. The most recently used comes first; when a new one does
// not fit, the oldest is deleted. The images are only ever read by the caller,
// and live until they are pushed out, cleared, or the keeper goes.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/ui/gdi/wingdi.h"

namespace ob_ctl {

template <typename Key, std::size_t N = 4>
class CKeptBitmaps {
 public:
  CKeptBitmaps() = default;
  CKeptBitmaps(const CKeptBitmaps&) = delete;
  CKeptBitmaps& operator=(const CKeptBitmaps&) = delete;
  ~CKeptBitmaps() { Clear(); }

  // The image kept for `key`, or the one `make()` draws now (kept unless null).
  template <typename Make>
  HBITMAP Get(const Key& key, Make&& make) {
    for (std::size_t i = 0; i < m_count; ++i) {
      if (m_entries[i].key == key) {
        Entry hit = m_entries[i];
        for (std::size_t j = i; j > 0; --j) m_entries[j] = m_entries[j - 1];
        m_entries[0] = hit;
        return hit.image;
      }
    }
    HBITMAP image = std::forward<Make>(make)();
    if (image == nullptr) return nullptr;
    if (m_count == N) {
      ::DeleteObject(m_entries[N - 1].image);
      --m_count;
    }
    for (std::size_t j = m_count; j > 0; --j) m_entries[j] = m_entries[j - 1];
    m_entries[0] = Entry{key, image};
    ++m_count;
    return image;
  }

  void Clear() {
    for (std::size_t i = 0; i < m_count; ++i) ::DeleteObject(m_entries[i].image);
    m_count = 0;
  }

  std::size_t Count() const { return m_count; }

 private:
  struct Entry {
    Key key{};
    HBITMAP image = nullptr;
  };
  Entry m_entries[N]{};
  std::size_t m_count = 0;
};

}  // namespace ob_ctl
