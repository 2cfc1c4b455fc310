// Writes dialog templates in the extended binary form (DLGTEMPLATEEX and its
// items) that the dialog manager reads: for the resource compiler, for message
// boxes, and for dialogs a program builds in memory. Header-only, so the
// resource compiler, which links nothing of the layer, can use it.
//
// Layout: 16-bit words, UTF-16 texts, each item on a 4-byte boundary. Classes of
// the standard controls are written as their ordinals.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform::ui {

class CDialogTemplateWriter {
 public:
  // Texts are code points (32-bit units), as the layer's wide text is.
  CDialogTemplateWriter(std::uint32_t style, std::uint32_t exStyle, short x, short y, short cx, short cy,
                        const std::u32string& title, std::uint16_t pointSize = 0, const std::u32string& face = {},
                        std::uint16_t weight = 400, std::uint8_t italic = 0, std::uint8_t charset = 1)
      : m_style(style) {
    Word(1);
    Word(0xFFFF);
    Dword(0);  // help id
    Dword(exStyle);
    m_styleAt = m_bytes.size();
    Dword(style);
    m_countAt = m_bytes.size();
    Word(0);
    Word(static_cast<std::uint16_t>(x));
    Word(static_cast<std::uint16_t>(y));
    Word(static_cast<std::uint16_t>(cx));
    Word(static_cast<std::uint16_t>(cy));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(title);
    if (!face.empty()) {
      // A font makes the style carry DS_SETFONT.
      m_style |= 0x40;
      std::memcpy(m_bytes.data() + m_styleAt, &m_style, 4);
      Word(pointSize);
      Word(weight);
      m_bytes.push_back(italic);
      m_bytes.push_back(charset);
      Text(face);
    }
  }

  // cls: "Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox" (as
  // ordinals) or any registered class name.
  void Add(const std::u32string& cls, const std::u32string& title, std::uint32_t id, std::uint32_t style, short x,
           short y, short cx, short cy, std::uint32_t exStyle = 0) {
    while (m_bytes.size() % 4) m_bytes.push_back(0);
    Dword(0);
    Dword(exStyle);
    Dword(style);
    Word(static_cast<std::uint16_t>(x));
    Word(static_cast<std::uint16_t>(y));
    Word(static_cast<std::uint16_t>(cx));
    Word(static_cast<std::uint16_t>(cy));
    Dword(id);
    const std::uint16_t ordinal = Ordinal(cls);
    if (ordinal) {
      Word(0xFFFF);
      Word(ordinal);
    } else {
      Text(cls);
    }
    Text(title);
    Word(0);  // no creation data
    std::uint16_t count;
    std::memcpy(&count, m_bytes.data() + m_countAt, 2);
    ++count;
    std::memcpy(m_bytes.data() + m_countAt, &count, 2);
  }

  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  static std::uint16_t Ordinal(const std::u32string& cls) {
    std::u32string lower;
    for (char32_t c : cls) lower += (c >= U'A' && c <= U'Z') ? c + 32 : c;
    if (lower == U"button") return 0x80;
    if (lower == U"edit") return 0x81;
    if (lower == U"static") return 0x82;
    if (lower == U"listbox") return 0x83;
    if (lower == U"scrollbar") return 0x84;
    if (lower == U"combobox") return 0x85;
    return 0;
  }
  void Word(std::uint16_t v) {
    m_bytes.push_back(static_cast<std::uint8_t>(v));
    m_bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void Dword(std::uint32_t v) {
    Word(static_cast<std::uint16_t>(v));
    Word(static_cast<std::uint16_t>(v >> 16));
  }
  void Text(const std::u32string& s) {
    for (char32_t c : s) {
      if (c >= 0x10000) {
        c -= 0x10000;
        Word(static_cast<std::uint16_t>(0xD800 + (c >> 10)));
        Word(static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF)));
      } else {
        Word(static_cast<std::uint16_t>(c));
      }
    }
    Word(0);
  }

  std::vector<std::uint8_t> m_bytes;
  std::uint32_t m_style;
  std::size_t m_styleAt = 0;
  std::size_t m_countAt = 0;
};

}  // namespace platform::ui
