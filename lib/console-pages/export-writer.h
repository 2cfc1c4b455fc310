// The list export file of the console's pages: UTF-16LE text with a byte order
// mark, one row a line ("\r\n"), fields joined by the separator. Fields that
// hold the separator, a quote or a line break are quoted with their quotes
// doubled (texts come from the server and may hold anything); others are written
// unchanged. The lines are made straight into bytes by CExportLineWriter, which
// the events page's save uses too.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace console {

using ExportRow = std::vector<std::wstring>;

// The byte order mark that starts an export file (UTF-16LE).
inline constexpr std::string_view kExportBom{"\xFF\xFE", 2};

// The field separator of an export whose file type index (1-based) was chosen:
// a tab for the first type (text), else a comma.
std::wstring GetExportSeparator(unsigned filterIndex);

// The CSV quoting of one field (the console's one quoting, as text).
std::wstring QuoteExportField(const std::wstring& field, const std::wstring& separator);

// Writes the rows to path (created or emptied). An empty path writes nothing. A
// file that cannot be created or written throws CObError with the system's code
// and the path; nothing is written through a file that was not opened.
void WriteExportFile(const std::vector<ExportRow>& rows, const std::wstring& path, const std::wstring& separator);

// The UTF-16LE bytes of the rows as WriteExportFile writes them after the byte
// order mark, appended to `out`.
void AppendExportRows(std::string& out, const std::vector<ExportRow>& rows, const std::wstring& separator);

// Bytes that grow without the room they add being zeroed (the lines' bytes are
// written into it at once): [0, used) is kept as it grows.
class CExportBuffer {
 public:
  CExportBuffer() = default;
  // The bytes go to [storage, storage + room), which the caller keeps for as
  // long as this buffer (or one it is moved to) is used, until they need more
  // room: then to a block of the buffer's own. Many buffers in one block of
  // the caller's cost one allocation and one release, where a block each,
  // given back one by one, would have the allocator hand each one's pages
  // back to the system apart.
  CExportBuffer(char* storage, std::size_t room) : m_data(storage), m_room(room) {}
  CExportBuffer(CExportBuffer&& other) noexcept
      : m_owned(std::move(other.m_owned)),
        m_data(std::exchange(other.m_data, nullptr)),
        m_room(std::exchange(other.m_room, 0)) {}
  CExportBuffer& operator=(CExportBuffer&& other) noexcept {
    if (this != &other) {
      m_owned = std::move(other.m_owned);
      m_data = std::exchange(other.m_data, nullptr);
      m_room = std::exchange(other.m_room, 0);
    }
    return *this;
  }
  CExportBuffer(const CExportBuffer&) = delete;
  CExportBuffer& operator=(const CExportBuffer&) = delete;

  char* Data() { return m_data; }
  // At least `room` bytes; asked for every line, so the common case (room
  // enough) is decided here.
  void Grow(std::size_t used, std::size_t room) {
    if (room > m_room) GrowTo(used, room);
  }

 private:
  void GrowTo(std::size_t used, std::size_t room);

  std::unique_ptr<char[]> m_owned;  // the block of the buffer's own, if any
  char* m_data = nullptr;
  std::size_t m_room = 0;
};

// A field's bytes made once to be copied into many lines (a name, a time's
// minute, a number): the bytes CExportLineWriter writes for it, in a block of
// whole 16-byte pieces, so a copy is a few whole pieces (CExportLineWriter::Put).
struct SExportPiece {
  std::size_t size = 0;
  std::string padded;  // [0, size) the bytes, then up to 15 more
};

// How a field is written.
//  kList: quoted as QuoteExportField quotes it, with either separator.
//  kEvents: a CR LF becomes one blank; then with the tab separator a tab, CR
//    or LF left becomes a blank too (nothing quoted), and with any other the
//    kList quoting applies.
enum class ExportForm { kList, kEvents };

// An export's lines written straight into UTF-16LE bytes, with no text made
// between; the bytes go to out[0, used), `used` moved on past each line as it
// ends (and past what End closes). The form of a field is the form's (see
// ExportForm); a character above U+FFFF becomes a surrogate pair. The
// separator is kept by reference: it outlives the writer.
class CExportLineWriter {
 public:
  CExportLineWriter(CExportBuffer& out, std::size_t& used, const std::wstring& separator, ExportForm form)
      : m_out(out),
        m_usedOut(used),
        m_used(used),
        m_separator(separator),
        m_events(form == ExportForm::kEvents),
        m_tab(m_events && separator == L"\t"),
        m_quoteOn(separator.empty() ? L',' : separator[0]) {}
  ~CExportLineWriter() { m_usedOut = m_used; }
  CExportLineWriter(const CExportLineWriter&) = delete;
  CExportLineWriter& operator=(const CExportLineWriter&) = delete;

  // Room for a line whose fields hold `characters` in all.
  void Reserve(std::size_t characters) {
    // A character gives at most two units, doubled quotes included; each field
    // may get two quotes and a separator. Beyond that, the room a copy of
    // whole 16-byte pieces writes past the line's end (Put).
    const std::size_t most = (characters * 2 + 6 * (2 + m_separator.size()) + 2) * 4 + kPieceSlack;
    m_out.Grow(m_used, m_used + most);
    m_at = m_out.Data() + m_used;
  }

  // A line may also be written through a place the caller keeps in a local
  // (a member is read again after every byte stored, which a char may alias):
  // ReserveAt gives the place, each Put writes there and answers where it
  // ends, and LineEndAt closes the line. The bytes are those the member forms
  // (Field, Separator, LineEnd) write.
  char* ReserveAt(std::size_t characters) {
    Reserve(characters);
    return m_at;
  }
  [[gnu::always_inline]] char* PutField(char* at, std::wstring_view field) {
    if (CopyIfPlain(at, field.data(), field.size())) return at + 2 * field.size();
    m_at = at;
    FieldSpecial(field);
    return m_at;
  }
  // A piece's bytes, copied a whole 16-byte piece at a time: up to 15 bytes
  // past its end are written too, inside the line's room, and what follows
  // writes over them.
  [[gnu::always_inline]] static char* Put(char* at, const SExportPiece& piece) {
    return Put(at, piece.padded.data(), piece.size);
  }
  // The same from `size` bytes at `padded`, which holds them in whole pieces.
  [[gnu::always_inline]] static char* Put(char* at, const char* padded, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 16) std::memcpy(at + i, padded + i, 16);
    return at + size;
  }
  // A time's piece made from the text of its minute (Piece), with the
  // second's two digits put in at the places given (in characters).
  [[gnu::always_inline]] static char* PutTime(char* at, const SExportPiece& minute, const std::size_t* secondsAt,
                                              const std::size_t* secondsEnd, int second) {
    char* const end = Put(at, minute);
    for (; secondsAt != secondsEnd; ++secondsAt) std::memcpy(at + 2 * *secondsAt, kPairs[second].data(), 4);
    return end;
  }
  [[gnu::always_inline]] char* PutSeparator(char* at) {
    if (m_sepUnit) {
      Unit(at, m_sepValue);
      return at;
    }
    m_at = at;
    LongSeparator();
    return m_at;
  }
  void LineEndAt(char* at) {
    m_at = at;
    LineEnd();
  }
  // The bytes of a field as a piece.
  SExportPiece Piece(std::wstring_view field) {
    SExportPiece piece;
    piece.padded = Encode(field);
    piece.size = piece.padded.size();
    piece.padded.resize((piece.size + 15) / 16 * 16);
    return piece;
  }
  // The digits of a number at `at`, a unit each; answers their end.
  static char* PutNumber(char* at, std::uint32_t value) {
    // How many digits: from the number's bits, put right by one comparison
    // (value | 1 has as many digits as value).
    static constexpr std::uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
    const std::uint32_t odd = value | 1;
    const auto guess = static_cast<std::size_t>((32 - std::countl_zero(odd)) * 1233 >> 12);
    const std::size_t digits = guess + 1 - static_cast<std::size_t>(odd < kPowers[guess]);
    char* const end = at + 2 * digits;
    char* to = end;
    // Two digits at a time from the last.
    for (; value >= 100; value /= 100) {
      to -= 4;
      std::memcpy(to, kPairs[value % 100].data(), 4);
    }
    if (value >= 10) {
      std::memcpy(to - 4, kPairs[value].data(), 4);
    } else {
      to[-2] = static_cast<char>('0' + value);
      to[-1] = '\0';
    }
    return end;
  }
  // A plain field (the common case) is copied where it is called; any other
  // is written again from its start by FieldSpecial.
  [[gnu::always_inline]] void Field(std::wstring_view field) {
    if (CopyIfPlain(m_at, field.data(), field.size())) m_at += 2 * field.size();
    else FieldSpecial(field);
  }
  [[gnu::noinline]] void FieldSpecial(std::wstring_view field) {
    // The place written is kept in a local: a member would be read again after
    // every byte stored (a char may alias it).
    char* at = m_at;
    const std::size_t n = field.size();
    if (m_tab) {
      for (std::size_t i = 0; i < n; ++i) {
        const wchar_t c = field[i];
        if (c == L'\r' && i + 1 < n && field[i + 1] == L'\n') {
          Unit(at, L' ');
          ++i;
        } else {
          Char(at, c == L'\t' || c == L'\r' || c == L'\n' ? L' ' : c);
        }
      }
      m_at = at;
      return;
    }
    // In the events' form a CR LF is one blank first; what is left is quoted
    // when it holds the separator, a quote, a CR or an LF.
    bool quote = false;
    for (std::size_t i = 0; i < n && !quote; ++i) {
      const wchar_t c = field[i];
      if (m_events && c == L'\r' && i + 1 < n && field[i + 1] == L'\n') ++i;
      else quote = c == m_quoteOn || c == L'"' || c == L'\r' || c == L'\n';
    }
    if (quote) Unit(at, L'"');
    for (std::size_t i = 0; i < n; ++i) {
      const wchar_t c = field[i];
      if (m_events && c == L'\r' && i + 1 < n && field[i + 1] == L'\n') {
        Unit(at, L' ');
        ++i;
        continue;
      }
      if (quote && c == L'"') Unit(at, L'"');
      Char(at, c);
    }
    if (quote) Unit(at, L'"');
    m_at = at;
  }
  // A field's bytes on their own, to be written many times.
  std::string Encode(std::wstring_view field) {
    std::string bytes((field.size() * 2 + 2) * 4, '\0');
    char* const begin = bytes.data();
    char* const saved = m_at;
    m_at = begin;
    Field(field);
    bytes.resize(static_cast<std::size_t>(m_at - begin));
    m_at = saved;
    return bytes;
  }
  // Whether a field is written as it stands, each character one unit.
  bool IsPlain(std::wstring_view field) const {
    return Plain(field.data(), field.size(), m_tab ? L'\t' : m_quoteOn, m_tab ? L'\t' : L'"');
  }
  // A number's digits, when they are plain (a separator that is a digit gets
  // them quoted).
  bool DigitsPlain() const { return m_tab || m_quoteOn < L'0' || m_quoteOn > L'9'; }
  void Separator() {
    if (m_sepUnit) Unit(m_at, m_sepValue);
    else LongSeparator();
  }
  void LongSeparator() {
    char* at = m_at;
    for (const wchar_t c : m_separator) Char(at, c);
    m_at = at;
  }
  void LineEnd() {
    Unit(m_at, L'\r');
    Unit(m_at, L'\n');
    m_used = static_cast<std::size_t>(m_at - m_out.Data());
  }
  // Characters as they are, unquoted (room for them reserved).
  void Text(std::wstring_view text) {
    char* at = m_at;
    for (const wchar_t c : text) Char(at, c);
    m_at = at;
  }
  // Keeps what was written since the last line end without ending a line.
  void End() { m_used = static_cast<std::size_t>(m_at - m_out.Data()); }

 private:
  // What a copy of whole pieces may write past a line's end.
  static constexpr std::size_t kPieceSlack = 16;
  // Each two digits' four bytes.
  static constexpr auto kPairs = [] {
    std::array<std::array<char, 4>, 100> pairs{};
    for (int i = 0; i < 100; ++i) pairs[static_cast<std::size_t>(i)] = {static_cast<char>('0' + i / 10), '\0',
                                                                         static_cast<char>('0' + i % 10), '\0'};
    return pairs;
  }();

  // Whether the field has nothing its form changes: no CR, LF, `a` or `b`, and
  // every character a single unit. In blocks of eight, which the compiler
  // turns into vector instructions.
  static bool Plain(const wchar_t* f, std::size_t n, wchar_t a, wchar_t b) {
    std::uint32_t special = 0;
    const auto test = [&](std::uint32_t c) {
      special |= static_cast<std::uint32_t>(c == L'\r') | static_cast<std::uint32_t>(c == L'\n') |
                 static_cast<std::uint32_t>(c == static_cast<std::uint32_t>(a)) |
                 static_cast<std::uint32_t>(c == static_cast<std::uint32_t>(b)) | static_cast<std::uint32_t>(c >= 0xD800u);
    };
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
      for (std::size_t j = 0; j < 8; ++j) test(static_cast<std::uint32_t>(f[i + j]));
    for (; i + 4 <= n; i += 4)
      for (std::size_t j = 0; j < 4; ++j) test(static_cast<std::uint32_t>(f[i + j]));
    for (; i < n; ++i) test(static_cast<std::uint32_t>(f[i]));
    return special == 0;
  }
#if defined(__SSE2__)
  // Eight characters at a time as 16-bit units less 0x8000 (signed
  // saturation keeps every unit as it is; one above 0xFFFF comes out as
  // 0x7FFF): the special ones are found among them, units from 0xD800 up by
  // one signed comparison. Negative characters, which saturate to a unit that
  // looks plain, are found by their sign bits.
  struct SSpecial {
    SSpecial(wchar_t first, wchar_t second)
        : cr(Of16(L'\r')), lf(Of16(L'\n')), a(Of16(first)), b(Of16(second)), high(_mm_set1_epi16(0xD7FF - 0x8000)) {}
    // A character as its unit less 0x8000 (one above 0xFFFF may match some
    // plain unit: that field only takes the long way).
    static __m128i Of16(wchar_t c) {
      return _mm_set1_epi16(static_cast<short>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(c) ^ 0x8000u)));
    }
    static __m128i Pack(__m128i x, __m128i y) {
      const __m128i bias = _mm_set1_epi32(0x8000);
      return _mm_packs_epi32(_mm_sub_epi32(x, bias), _mm_sub_epi32(y, bias));
    }
    static __m128i Units(__m128i packed) { return _mm_xor_si128(packed, _mm_set1_epi16(INT16_MIN)); }
    // All ones in the lanes of a CR, LF, a, b, or a unit from 0xD800 up.
    [[gnu::always_inline]] __m128i Of(__m128i packed) const {
      const __m128i line = _mm_or_si128(_mm_cmpeq_epi16(packed, cr), _mm_cmpeq_epi16(packed, lf));
      const __m128i marks = _mm_or_si128(_mm_cmpeq_epi16(packed, a), _mm_cmpeq_epi16(packed, b));
      return _mm_or_si128(_mm_or_si128(line, marks), _mm_cmpgt_epi16(packed, high));
    }
    __m128i cr, lf, a, b, high;
  };
#endif
  // Writes the n characters at f as single units and answers true when none
  // of them is special as Plain has it; else answers false, having written
  // some bytes of [at, at + 2n).
  [[gnu::always_inline]] bool CopyIfPlain(char* __restrict at, const wchar_t* __restrict f, std::size_t n) const {
    const wchar_t a = m_tab ? L'\t' : m_quoteOn, b = m_tab ? L'\t' : L'"';
#if defined(__SSE2__)
    if (n >= 4) {
      const SSpecial& is = m_special;
      __m128i special = _mm_setzero_si128(), signs = _mm_setzero_si128();
      const auto load = [f](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i)); };
      if (n >= 8) {
        // Blocks of eight, the last one ending with the field (it may cover
        // characters written before: the same bytes again).
        for (std::size_t i = 0;; i += 8) {
          if (i + 8 > n) i = n - 8;
          const __m128i x = load(i), y = load(i + 4), packed = SSpecial::Pack(x, y);
          signs = _mm_or_si128(signs, _mm_or_si128(x, y));
          special = _mm_or_si128(special, is.Of(packed));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * i), SSpecial::Units(packed));
          if (i + 8 == n) break;
        }
      } else {
        // The first four and the last four.
        const __m128i x = load(0), y = load(n - 4), packed = SSpecial::Pack(x, y);
        signs = _mm_or_si128(x, y);
        special = is.Of(packed);
        const __m128i units = SSpecial::Units(packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), units);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * (n - 4)), _mm_unpackhi_epi64(units, units));
      }
      // The sign bits of 32-bit lanes are those of bytes 3, 7, 11 and 15.
      return _mm_movemask_epi8(special) == 0 && (_mm_movemask_epi8(signs) & 0x8888) == 0;
    }
#endif
    std::uint32_t special = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<std::uint32_t>(f[i]);
      special |= static_cast<std::uint32_t>(c == L'\r') | static_cast<std::uint32_t>(c == L'\n') |
                 static_cast<std::uint32_t>(c == static_cast<std::uint32_t>(a)) |
                 static_cast<std::uint32_t>(c == static_cast<std::uint32_t>(b)) | static_cast<std::uint32_t>(c >= 0xD800u);
      at[2 * i] = static_cast<char>(c & 0xFF);
      at[2 * i + 1] = static_cast<char>(c >> 8);
    }
    return special == 0;
  }
  static void Unit(char*& at, std::uint32_t u) {
    at[0] = static_cast<char>(u & 0xFF);
    at[1] = static_cast<char>(u >> 8);
    at += 2;
  }
  void Char(char*& at, wchar_t c) const {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp < 0xD800) {
      Unit(at, cp);
      return;
    }
    // Past U+10FFFF is U+FFFD; a lone surrogate is U+FFFD in the events' form
    // and its own unit in the lists' (as the console's text encoder has it).
    if (cp > 0x10FFFF || (m_events && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      Unit(at, 0xD800 + (cp >> 10));
      Unit(at, 0xDC00 + (cp & 0x3FF));
    } else {
      Unit(at, cp);
    }
  }

  CExportBuffer& m_out;
  std::size_t& m_usedOut;
  std::size_t m_used;
  char* m_at = nullptr;
  const std::wstring& m_separator;
  bool m_events;
  bool m_tab;
  wchar_t m_quoteOn;
  bool m_sepUnit = m_separator.size() == 1 && static_cast<std::uint32_t>(m_separator[0]) < 0xD800u;
  std::uint32_t m_sepValue = m_sepUnit ? static_cast<std::uint32_t>(m_separator[0]) : 0;
#if defined(__SSE2__)
  SSpecial m_special{m_tab ? L'\t' : m_quoteOn, m_tab ? L'\t' : L'"'};
#endif
};

}  // namespace console
