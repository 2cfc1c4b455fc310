#include "platform/ui/x11/compound-text.h"

#include "platform/base/utf8.h"

namespace platform::ui::x11 {
namespace {

// The right halves a segment may designate to GR (ESC - F, 96-character sets).
enum class CRight { kLatin1, kCyrillic, kUnsure };
constexpr char kDesignateLatin1[] = "\x1b-A";
constexpr char kDesignateCyrillic[] = "\x1b-L";
// A UTF-8 segment, and the return to the standard encodings after it.
constexpr char kBeginUtf8[] = "\x1b%G";
constexpr char kEndUtf8[] = "\x1b%@";

// The byte of a character in ISO 8859-5's right half, or 0 when it has none.
unsigned char Cyrillic(char32_t c) {
  if (c == 0x00A0) return 0xA0;
  if (c == 0x00AD) return 0xAD;
  if (c == 0x00A7) return 0xFD;
  if (c == 0x2116) return 0xF0;
  if ((c >= 0x0401 && c <= 0x040C) || (c >= 0x040E && c <= 0x044F) || (c >= 0x0451 && c <= 0x045C) ||
      c == 0x045E || c == 0x045F)
    return static_cast<unsigned char>(c - 0x0401 + 0xA1);
  return 0;
}

}  // namespace

std::string CompoundText(std::wstring_view text) {
  std::string out;
  CRight right = CRight::kLatin1;
  std::wstring pending;  // characters waiting for the UTF-8 segment they go in
  auto flush = [&] {
    if (pending.empty()) return;
    out += kBeginUtf8;
    platform::AppendUtf8(pending, platform::LoneSurrogate::kReplace, out);
    out += kEndUtf8;
    pending.clear();
    // A reader may come back from the segment to the initial state: the next
    // right-half character says its set again.
    right = CRight::kUnsure;
  };
  for (wchar_t w : text) {
    const auto c = static_cast<char32_t>(w);
    // Control characters other than tab and newline have no place in the text.
    const bool control = c < 0x20 ? (c != '\t' && c != '\n') : (c >= 0x7F && c < 0xA0);
    if (control) continue;
    if (c < 0x80) {
      flush();
      out += static_cast<char>(c);
    } else if (c <= 0xFF && !(right == CRight::kCyrillic && Cyrillic(c))) {
      flush();
      if (right != CRight::kLatin1) out += kDesignateLatin1;
      right = CRight::kLatin1;
      out += static_cast<char>(c);
    } else if (const unsigned char b = Cyrillic(c)) {
      flush();
      if (right != CRight::kCyrillic) out += kDesignateCyrillic;
      right = CRight::kCyrillic;
      out += static_cast<char>(b);
    } else {
      pending += w;
    }
  }
  flush();
  return out;
}

}  // namespace platform::ui::x11
