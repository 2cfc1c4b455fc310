// Fills a caller's byte buffer and, once something does not fit, goes on
// counting, so the caller can report the size the whole output needs. Never
// writes outside [buffer, buffer + capacity); allocates nothing. One thread,
// one call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace nodestore {

class CBufferWriter {
 public:
  CBufferWriter(void* buffer, std::uint32_t capacity)
      : m_buffer(static_cast<std::uint8_t*>(buffer)), m_capacity(buffer != nullptr ? capacity : 0) {}

  // Counts n bytes whether they fit or not; the place for them, or null.
  std::uint8_t* Reserve(std::uint32_t n) {
    const std::uint64_t old = m_used;
    m_used = static_cast<std::uint32_t>(old + n);
    if (old + n > m_capacity || m_used < old) {
      m_overflow = true;
      return nullptr;
    }
    if (m_overflow) return nullptr;
    return m_buffer + old;
  }
  std::uint8_t* Append(const void* data, std::uint32_t n) {
    std::uint8_t* place = Reserve(n);
    if (place != nullptr && n != 0) std::memcpy(place, data, n);
    return place;
  }
  // The text and its terminator: (length + 1) x 2 bytes.
  std::uint8_t* AppendText(std::u16string_view text) {
    const auto bytes = static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t));
    std::uint8_t* place = Reserve(bytes);
    if (place != nullptr) {
      std::memcpy(place, text.data(), text.size() * sizeof(char16_t));
      std::memset(place + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
    }
    return place;
  }
  // Text of bytes 1-127 as UTF-16 units, and the terminator: the same bytes as
  // AppendText of its conversion.
  std::uint8_t* AppendAscii(std::string_view text) {
    const auto bytes = static_cast<std::uint32_t>((text.size() + 1) * sizeof(char16_t));
    std::uint8_t* place = Reserve(bytes);
    if (place != nullptr) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        place[2 * i] = static_cast<std::uint8_t>(text[i]);
        place[2 * i + 1] = 0;
      }
      place[2 * text.size()] = 0;
      place[2 * text.size() + 1] = 0;
    }
    return place;
  }
  // The bytes written when everything fitted, else the bytes the output needs.
  std::uint32_t GetSize() const { return m_used; }

 private:
  std::uint8_t* m_buffer;
  std::uint32_t m_used = 0;
  std::uint32_t m_capacity;
  bool m_overflow = false;
};

}  // namespace nodestore
