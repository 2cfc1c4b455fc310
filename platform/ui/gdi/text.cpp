// Fonts and text: LOGFONTW to Pango font descriptions, metrics, ExtTextOutW and
// DrawTextW with its layout flags.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <bitset>
#include <cwchar>
#include <initializer_list>
#include <list>
#include <map>
#include <set>
#include <unordered_map>

// The layer's own TRUE and FALSE come before GLib's macros of the same names.
#include "platform/base/codepage.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/gdi/text-glyphs.h"

#include <hb-ot.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

using namespace platform::ui::gdi;

namespace {

// Faces the programs name that this system does not have come out as the
// default sans-serif face fontconfig chooses. "Segoe UI" is Open Sans where
// that is there (the programs' resource modules install it from memory), else
// the default sans-serif face.
const char* FamilyFor(const std::string& face) {
  static const char* const kSans[] = {"", "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "System", "Tahoma",
                                      "Microsoft Sans Serif"};
  for (const char* s : kSans)
    if (face == s) return "Sans";
  if (face == "Segoe UI") return "Open Sans,Sans";
  return nullptr;
}

std::string Utf8(std::wstring_view text) {
  std::string out;
  platform::AppendUtf8(text, platform::LoneSurrogate::kReplace, out);
  return out;
}

cairo_font_options_t* FontOptions() {
  // Unhinted outlines and unhinted metrics: the same text measures and draws the
  // same at every position.
  static cairo_font_options_t* options = [] {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
    return o;
  }();
  return options;
}

// Has this thread's font map learn the fonts added from memory since it last
// looked, on whatever thread they were added.
void FollowAddedFonts() {
  thread_local unsigned seen = 0;
  const unsigned generation = AddedFontsGeneration();
  if (generation == seen) return;
  seen = generation;
  PangoFontMap* map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
}

// A measuring context per thread (Pango's font maps are per thread).
PangoContext* MeasureContext() {
  FollowAddedFonts();
  thread_local struct CHolder {
    PangoContext* context = nullptr;
    ~CHolder() {
      if (context) g_object_unref(context);
    }
  } holder;
  if (!holder.context) {
    holder.context = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_cairo_context_set_font_options(holder.context, FontOptions());
    pango_cairo_context_set_resolution(holder.context, 96);
  }
  return holder.context;
}

struct CFontDesc {
  PangoFontDescription* desc = nullptr;
  LOGFONTW log{};
  CFontDesc() = default;
  CFontDesc(const CFontDesc&) = delete;
  CFontDesc& operator=(const CFontDesc&) = delete;
  ~CFontDesc() {
    if (desc) pango_font_description_free(desc);
  }
};

struct CMetrics {
  int ascent = 0;
  int descent = 0;
  int em = 0;
  int aveWidth = 0;
  int maxWidth = 0;
};

void Describe(const LOGFONTW& lf, CFontDesc* out) {
  out->log = lf;
  out->desc = pango_font_description_new();
  const std::string face = Utf8(std::wstring_view(lf.lfFaceName, wcsnlen(lf.lfFaceName, LF_FACESIZE)));
  const char* alias = FamilyFor(face);
  pango_font_description_set_family(out->desc, alias ? alias : face.c_str());
  pango_font_description_set_weight(out->desc, static_cast<PangoWeight>(lf.lfWeight == 0 ? 400 : std::clamp<LONG>(lf.lfWeight, 100, 1000)));
  pango_font_description_set_style(out->desc, lf.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // A negative height is the character height (the em); zero asks for the
  // default size.
  const int em = lf.lfHeight < 0 ? -lf.lfHeight : 11;
  pango_font_description_set_absolute_size(out->desc, em * PANGO_SCALE);
  if (lf.lfHeight > 0) {
    // A positive height is the whole cell (ascent plus descent): the em size
    // that makes it, to the Pango unit, as outlines scale linearly.
    PangoFontMetrics* m = pango_context_get_metrics(MeasureContext(), out->desc, nullptr);
    const double cell = pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m);
    pango_font_metrics_unref(m);
    const double size = double(lf.lfHeight) * PANGO_SCALE * (em * PANGO_SCALE) / std::max(cell, 1.0);
    pango_font_description_set_absolute_size(out->desc, std::max(1.0, std::round(size)));
  }
}

CMetrics MetricsOf(const CFontDesc& f) {
  PangoFontMetrics* m = pango_context_get_metrics(MeasureContext(), f.desc, nullptr);
  CMetrics r;
  // One rounding: the cell to whole pixels, the ascent to whole pixels, the
  // descent what remains (rounding each part up made cells a pixel or two taller
  // than the font asked for).
  const double ascent = pango_font_metrics_get_ascent(m) / double(PANGO_SCALE);
  const double descent = pango_font_metrics_get_descent(m) / double(PANGO_SCALE);
  const int cell = static_cast<int>(std::lround(ascent + descent));
  r.ascent = std::min(cell, static_cast<int>(std::lround(ascent)));
  r.descent = cell - r.ascent;
  r.aveWidth = static_cast<int>(std::lround(pango_font_metrics_get_approximate_char_width(m) / double(PANGO_SCALE)));
  r.maxWidth = r.aveWidth * 2;
  r.em = static_cast<int>(std::lround(pango_font_description_get_size(f.desc) / double(PANGO_SCALE)));
  pango_font_metrics_unref(m);
  return r;
}

// A font described and measured once, for every call that draws or measures
// with it; `id` names it in the shaped-text cache.
struct CFontEntry {
  CFontDesc desc;
  CMetrics metrics;
  std::uint64_t id = 0;
};

// The fonts a thread used (Pango's font maps, and so the fonts, are per thread).
// The whole cache goes when the font map changes (a private font was added) or
// it holds too many.
struct CFontCache {
  std::map<std::string, std::shared_ptr<const CFontEntry>> fonts;
  unsigned serial = 0;
  std::uint64_t nextId = 1;
  // The font asked for last, by its key's bytes: a window's drawing calls ask
  // for one font again and again.
  LOGFONTW lastKey{};
  std::shared_ptr<const CFontEntry> last;
  void Clear() {
    fonts.clear();
    last.reset();
  }
};

constexpr std::size_t kMaxFonts = 256;

// The font as its key: the face name ends at its terminator.
LOGFONTW FontKeyOf(const LOGFONTW& lf) {
  LOGFONTW k = lf;
  const std::size_t n = wcsnlen(k.lfFaceName, LF_FACESIZE);
  std::fill(k.lfFaceName + n, k.lfFaceName + LF_FACESIZE, L'\0');
  return k;
}

// The bytes that make a font.
std::string FontKey(const LOGFONTW& k) { return std::string(reinterpret_cast<const char*>(&k), sizeof k); }

// Text shaped once, with its width and baseline: one line of left-to-right runs
// of glyphs, or (text a line of runs cannot show as Pango lays it out: right to
// left, tabs, line breaks, underlines) a layout from the drawing context. A
// bounded cache, least recently used out first, so a page of text measured and
// then drawn (and drawn again) is shaped once.
struct CRun {
  PangoFont* font;
  PangoGlyphString* glyphs;
  int x;  // Pango units from the line's start
};

struct CShaped {
  PangoLayout* layout = nullptr;
  std::vector<CRun> runs;
  int width = 0;
  double baseline = 0;
};

void Free(CShaped& s) {
  if (s.layout) g_object_unref(s.layout);
  for (CRun& r : s.runs) {
    if (r.glyphs) pango_glyph_string_free(r.glyphs);
    g_object_unref(r.font);
  }
  s.layout = nullptr;
  s.runs.clear();
}

class CShapedCache {
 public:
  static constexpr std::size_t kMax = 2048;
  CShapedCache() : m_slots(kSlots) { m_entries.reserve(kMax); }
  ~CShapedCache() { Clear(); }
  CShapedCache(const CShapedCache&) = delete;
  CShapedCache& operator=(const CShapedCache&) = delete;

  // The text's entry, or null with the text's hash (for Add) when there is none.
  const CShaped* Find(std::uint64_t font, std::wstring_view text, std::size_t& hash) {
    // One call measures and draws the same text several times in a row: the
    // most recent entry first, without hashing.
    if (m_head != kNone && m_entries[m_head].font == font && m_entries[m_head].text == text)
      return &m_entries[m_head].shaped;
    hash = Hash(font, text);
    for (std::size_t s = hash & kMask;; s = (s + 1) & kMask) {
      const CSlot slot = m_slots[s];
      if (slot.entry == kNone) return nullptr;
      if (slot.hash != static_cast<std::uint32_t>(hash)) continue;
      const std::uint32_t e = slot.entry;
      const CEntry& entry = m_entries[e];
      if (entry.font == font && entry.text == text) {
        Unlink(e);
        LinkFirst(e);
        return &m_entries[e].shaped;
      }
    }
  }
  // Keeps a text Find did not find, with the hash it gave.
  const CShaped* Add(std::uint64_t font, std::wstring_view text, std::size_t hash, CShaped shaped) {
    std::uint32_t e;
    if (m_entries.size() < kMax) {
      e = static_cast<std::uint32_t>(m_entries.size());
      m_entries.emplace_back();
    } else {
      // The least recently used entry makes room, its text's room kept.
      e = m_tail;
      Unlink(e);
      Unindex(e);
      Recycle(m_entries[e].shaped);
    }
    CEntry& entry = m_entries[e];
    entry.hash = hash;
    entry.font = font;
    entry.text.assign(text);
    entry.shaped = std::move(shaped);
    std::size_t s = entry.hash & kMask;
    while (m_slots[s].entry != kNone) s = (s + 1) & kMask;
    m_slots[s] = CSlot{e, static_cast<std::uint32_t>(entry.hash)};
    LinkFirst(e);
    return &entry.shaped;
  }
  void Clear() {
    for (CEntry& e : m_entries) Free(e.shaped);
    m_entries.clear();
    std::fill(m_slots.begin(), m_slots.end(), CSlot{});
    m_head = m_tail = kNone;
    for (PangoGlyphString* g : m_spare) pango_glyph_string_free(g);
    m_spare.clear();
  }
  // An empty glyph string, one of a text that made room when there is one (its
  // room kept): a page of new texts takes no new blocks for its glyphs.
  PangoGlyphString* TakeGlyphString() {
    if (m_spare.empty()) return pango_glyph_string_new();
    PangoGlyphString* g = m_spare.back();
    m_spare.pop_back();
    g->num_glyphs = 0;
    return g;
  }

 private:
  // Entries in one block, in an order of use through their neighbours' indices,
  // found through an open table of entry indices with their hashes' low bits
  // (probed in turn from the hash's slot): a look-up reads a slot or two, and
  // only the entry whose hash it has.
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct CSlot {
    std::uint32_t entry = kNone;
    std::uint32_t hash = 0;
  };
  static constexpr std::size_t kSlots = 4096;  // a power of two, twice the entries
  static constexpr std::size_t kMask = kSlots - 1;
  static_assert(kSlots >= 2 * kMax && (kSlots & kMask) == 0);
  struct CEntry {
    std::size_t hash = 0;
    std::uint64_t font = 0;
    std::wstring text;
    CShaped shaped;
    std::uint32_t prev = kNone, next = kNone;
  };
  static std::size_t Hash(std::uint64_t font, std::wstring_view text) {
    return std::hash<std::wstring_view>()(text) ^ (font * 0x9E3779B97F4A7C15ull);
  }
  void Unlink(std::uint32_t e) {
    CEntry& entry = m_entries[e];
    (entry.prev == kNone ? m_head : m_entries[entry.prev].next) = entry.next;
    (entry.next == kNone ? m_tail : m_entries[entry.next].prev) = entry.prev;
    entry.prev = entry.next = kNone;
  }
  void LinkFirst(std::uint32_t e) {
    CEntry& entry = m_entries[e];
    entry.prev = kNone;
    entry.next = m_head;
    if (m_head != kNone) m_entries[m_head].prev = e;
    m_head = e;
    if (m_tail == kNone) m_tail = e;
  }
  // Takes an entry out of the table, moving up the entries probed past its slot
  // that may now stop short of it (so no probe meets an empty slot too soon).
  void Unindex(std::uint32_t e) {
    std::size_t hole = m_entries[e].hash & kMask;
    while (m_slots[hole].entry != e) hole = (hole + 1) & kMask;
    for (std::size_t s = (hole + 1) & kMask; m_slots[s].entry != kNone; s = (s + 1) & kMask) {
      const std::size_t home = m_slots[s].hash & kMask;
      // The entry at s may fill the hole unless its home lies cyclically in (hole, s].
      const bool stays = hole <= s ? (home > hole && home <= s) : (home > hole || home <= s);
      if (!stays) {
        m_slots[hole] = m_slots[s];
        hole = s;
      }
    }
    m_slots[hole] = CSlot{};
  }
  void Recycle(CShaped& s) {
    for (CRun& r : s.runs)
      if (m_spare.size() < kSpare) {
        m_spare.push_back(r.glyphs);
        r.glyphs = nullptr;
      }
    Free(s);
  }
  static constexpr std::size_t kSpare = 16;
  std::vector<PangoGlyphString*> m_spare;
  std::vector<CEntry> m_entries;
  std::vector<CSlot> m_slots;
  std::uint32_t m_head = kNone, m_tail = kNone;
};

// What itemizing a simple line gave (one item: its font, script and language),
// and the characters found to take that font, per font and script. A simple
// line is left to right, in ASCII, Latin-1 letters, Latin Extended-A and basic
// Cyrillic, of one script besides digits, spaces and punctuation; itemizing one
// of known characters gives the same single item again, so it is not repeated.
constexpr std::uint32_t kSimpleEnd = 0x460;
// The words and spaces of simple lines in the item's font, shaped alone (when
// the font's space is inert under the item, below), held until there are too
// many.
constexpr std::size_t kMaxPieces = 4096;
struct CKnownItem {
  PangoItem* item = nullptr;
  std::bitset<kSimpleEnd> chars;
  int spaceInert = -1;  // not asked yet
  // Whether a line of two scripts with a run of this item was itemized as
  // ScriptRuns splits it (the runs of such lines are then taken as split).
  bool splitSeen = false;
  // The characters shaped alone in the item's font and plan, when items of its
  // analysis are shaped here at all (0 not asked yet, 1 they are, -1 not).
  int loneState = 0;
  struct CLoneChars* lone = nullptr;
  hb_font_t* hb = nullptr;  // the font's own, which shapes what is asked
  struct CPieceHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view text) const { return std::hash<std::wstring_view>()(text); }
  };
  // A piece's glyphs with their logical width and top, as their extents give them.
  struct CPiece {
    PangoGlyphString* glyphs;
    int width, top;
  };
  std::unordered_map<std::wstring, CPiece, CPieceHash, std::equal_to<>> pieces;
  void ClearPieces() {
    for (auto& [text, piece] : pieces) pango_glyph_string_free(piece.glyphs);
    pieces.clear();
  }
};

// Whether shaping tells words apart in simple lines. On, but for the tests that
// compare the two ways.
std::atomic<bool> g_wordShaping{true};

// The characters of simple lines that shape, in a font under one plan (its
// script and language), as their own glyph and advance whatever stands beside
// them, or as that and the kerning of each pair with a neighbour of the same
// kind (below): each as HarfBuzz shaped it alone, and each such pair as it
// shaped the two, asked once.
struct CLoneChar {
  std::int8_t state = 0;  // 0 not asked yet, 1 shapes alone, 2 alone but for pairs, -1 neither
  hb_codepoint_t glyph = 0;
  hb_position_t advance = 0, xOffset = 0, yOffset = 0;
  int top = 0;          // the glyph's logical top in the font (Pango units), as its extents give it
  bool hasTop = false;  // whether `top` was asked
};
// What shaping a pair adds to each of its glyphs as shaped alone.
struct CPairKern {
  bool usable = false;
  hb_position_t first[3] = {}, second[3] = {};  // advance, x and y offsets
};
constexpr std::size_t kMaxPairs = 16384;
// The pairs asked, by their characters (first << 16 | second), in an open
// table probed in turn from the key's slot and grown as pairs are asked: the
// pairs of a page of text lie in a few lines of memory, not a node each.
class CPairTable {
 public:
  std::size_t size() const { return m_count; }
  void clear() {
    std::fill(m_slots.begin(), m_slots.end(), CSlot{});
    m_count = 0;
  }
  const CPairKern* find(std::uint32_t key) const {
    if (m_slots.empty()) return nullptr;
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t s = Home(key) & mask;; s = (s + 1) & mask) {
      if (m_slots[s].key == key) return &m_slots[s].kern;
      if (m_slots[s].key == kEmpty) return nullptr;
    }
  }
  // The pair's entry (valid until the next pair is added), made unusable when
  // it was not there, `added` then true.
  CPairKern& add(std::uint32_t key, bool& added) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    const std::size_t mask = m_slots.size() - 1;
    std::size_t s = Home(key) & mask;
    while (m_slots[s].key != key && m_slots[s].key != kEmpty) s = (s + 1) & mask;
    added = m_slots[s].key == kEmpty;
    if (added) {
      m_slots[s].key = key;
      ++m_count;
    }
    return m_slots[s].kern;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;  // no pair of characters below kSimpleEnd
  struct CSlot {
    std::uint32_t key = kEmpty;
    CPairKern kern;
  };
  static std::size_t Home(std::uint32_t key) { return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40); }
  void Grow() {
    std::vector<CSlot> old(std::max<std::size_t>(64, m_slots.size() * 2));
    old.swap(m_slots);
    const std::size_t mask = m_slots.size() - 1;
    for (const CSlot& o : old) {
      if (o.key == kEmpty) continue;
      std::size_t s = Home(o.key) & mask;
      while (m_slots[s].key != kEmpty) s = (s + 1) & mask;
      m_slots[s] = o;
    }
  }
  std::vector<CSlot> m_slots;  // a power of two of them, at most half full
  std::size_t m_count = 0;
};
struct CLoneChars {
  PangoFont* font = nullptr;  // a reference
  int script = 0;
  PangoLanguage* language = nullptr;
  hb_set_t* touched = nullptr;  // the glyphs that do not shape alone; null: none does
  hb_set_t* paired = nullptr;   // of the others, those that a pair positioning may kern
  std::vector<CLoneChar> chars = std::vector<CLoneChar>(kSimpleEnd);
  CPairTable pairs;
  CLoneChars() = default;
  CLoneChars(const CLoneChars&) = delete;
  CLoneChars& operator=(const CLoneChars&) = delete;
  ~CLoneChars() {
    if (touched) hb_set_destroy(touched);
    if (paired) hb_set_destroy(paired);
    if (font) g_object_unref(font);
  }
};

struct CTextCaches {
  CFontCache fonts;
  CShapedCache shaped;
  CGlyphPainter glyphs;
  std::map<std::pair<std::uint64_t, int>, CKnownItem> items;
  std::vector<std::unique_ptr<CLoneChars>> lone;
  void ClearItems() {
    for (auto& [key, known] : items) {
      if (known.item) pango_item_free(known.item);
      known.ClearPieces();
    }
    items.clear();
    lone.clear();
  }
  // A context made for drawing on an image surface: text shaped here draws the
  // same pixels as text shaped on the target surface itself.
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  PangoContext* draw = nullptr;
  ~CTextCaches() {
    shaped.Clear();
    ClearItems();
    if (draw) g_object_unref(draw);
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
};

CTextCaches& Caches() {
  FollowAddedFonts();
  thread_local CTextCaches caches;
  // A changed font map (a font added) changes what every description resolves to.
  const unsigned serial = pango_font_map_get_serial(pango_cairo_font_map_get_default());
  if (serial != caches.fonts.serial) {
    caches.fonts.Clear();
    caches.shaped.Clear();
    caches.ClearItems();
    caches.glyphs.Clear();
    caches.fonts.serial = serial;
  }
  return caches;
}

std::shared_ptr<const CFontEntry> FontEntry(const LOGFONTW& lf) {
  CTextCaches& c = Caches();
  const LOGFONTW k = FontKeyOf(lf);
  if (c.fonts.last && std::memcmp(&k, &c.fonts.lastKey, sizeof k) == 0) return c.fonts.last;
  std::string key = FontKey(k);
  if (auto it = c.fonts.fonts.find(key); it != c.fonts.fonts.end()) {
    c.fonts.lastKey = k;
    c.fonts.last = it->second;
    return it->second;
  }
  if (c.fonts.fonts.size() >= kMaxFonts) {
    c.fonts.Clear();
    c.shaped.Clear();
    c.ClearItems();
    c.glyphs.Clear();
  }
  auto e = std::make_shared<CFontEntry>();
  Describe(lf, &e->desc);
  e->metrics = MetricsOf(e->desc);
  e->id = c.fonts.nextId++;
  c.fonts.fonts.emplace(std::move(key), e);
  c.fonts.lastKey = k;
  c.fonts.last = e;
  return e;
}

// Under the table lock: the selected font of a context, described and measured.
std::shared_ptr<const CFontEntry> FontOf(CDc& d) {
  auto o = FindObject(d.state.font);
  LOGFONTW lf{};
  if (o && o->type == OBJ_FONT) lf = std::get<CFont>(o->value).log;
  else lf.lfHeight = -11;
  return FontEntry(lf);
}

PangoLayout* MakeLayout(PangoContext* ctx, const CFontDesc& f, std::wstring_view text) {
  PangoLayout* layout = pango_layout_new(ctx);
  pango_layout_set_font_description(layout, f.desc);
  const std::string utf8 = Utf8(text);
  pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  if (f.log.lfUnderline || f.log.lfStrikeOut) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (f.log.lfUnderline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (f.log.lfStrikeOut) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

PangoContext* DrawContext(CTextCaches& c) {
  if (!c.draw) {
    c.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    c.cr = cairo_create(c.surface);
    c.draw = pango_cairo_create_context(c.cr);
    pango_cairo_context_set_font_options(c.draw, FontOptions());
    pango_cairo_context_set_resolution(c.draw, 96);
  }
  return c.draw;
}

// Whether a line of runs in logical order shows the text as a layout would.
bool OneLine(const CFontEntry& f, std::wstring_view text) {
  if (f.desc.log.lfUnderline || f.desc.log.lfStrikeOut) return false;
  for (wchar_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x20 || u == 0x7F || (u >= 0x200E && u <= 0x200F) || (u >= 0x2028 && u <= 0x202E) ||
        (u >= 0x2066 && u <= 0x2069))
      return false;
  }
  return true;
}

// Itemizes and shapes a line as a layout does, without the layout's line
// breaking and bookkeeping; false when an item runs right to left.
// The script of a simple line (COMMON when it has only digits, spaces and
// punctuation), or -1 when it is not one.
int SimpleScript(std::wstring_view text) {
  int script = G_UNICODE_SCRIPT_COMMON;
  for (wchar_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    if (!((u >= 0x20 && u <= 0x7E) || (u >= 0xC0 && u <= 0x17F) || (u >= 0x400 && u < kSimpleEnd))) return -1;
    const int s = g_unichar_get_script(u);
    if (s == G_UNICODE_SCRIPT_COMMON) continue;
    if (s != G_UNICODE_SCRIPT_LATIN && s != G_UNICODE_SCRIPT_CYRILLIC) return -1;
    if (script != G_UNICODE_SCRIPT_COMMON && script != s) return -1;
    script = s;
  }
  return script;
}

// A big-endian 16-bit field of an OpenType table.
unsigned Be16(const char* p) {
  return (static_cast<unsigned>(static_cast<unsigned char>(p[0])) << 8) | static_cast<unsigned char>(p[1]);
}

// The flags of a lookup of a GSUB or GPOS table; all set when the table does not
// hold it.
unsigned LookupFlags(hb_blob_t* table, unsigned index) {
  unsigned length = 0;
  const char* d = hb_blob_get_data(table, &length);
  if (!d || length < 10) return 0xFFFF;
  const unsigned list = Be16(d + 8);
  if (list + 2 > length || index >= Be16(d + list) || list + 4 + 2 * index > length) return 0xFFFF;
  const unsigned lookup = list + Be16(d + list + 2 + 2 * index);
  if (lookup + 4 > length) return 0xFFFF;
  return Be16(d + lookup + 2);
}

// Whether a pair of the font's kerning table has the glyph on either side, or
// the table is one this does not read (a table's subtables of pairs are read by
// their count of pairs: a large one's own length field overflows).
bool KerningTouches(hb_face_t* face, hb_codepoint_t glyph) {
  hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('k', 'e', 'r', 'n'));
  unsigned length = 0;
  const char* d = hb_blob_get_data(blob, &length);
  bool touches = false;
  if (d && length >= 4) {
    if (Be16(d) != 0) {
      touches = true;  // the 32-bit version of the table
    } else {
      unsigned at = 4;
      for (unsigned t = 0, n = Be16(d + 2); t < n && !touches; ++t) {
        if (at + 14 > length || Be16(d + at + 4) >> 8 != 0) {
          touches = true;
          break;
        }
        const unsigned pairs = Be16(d + at + 6);
        const unsigned end = at + 14 + 6 * pairs;
        if (end > length) {
          touches = true;
          break;
        }
        for (unsigned q = at + 14; q < end && !touches; q += 6)
          touches = Be16(d + q) == glyph || Be16(d + q + 2) == glyph;
        at = end;
      }
    }
  }
  hb_blob_destroy(blob);
  return touches;
}

// The plan a line's shaping uses for an item's analysis: its direction,
// script, language and the font's own features.
hb_shape_plan_t* PlanFor(const PangoAnalysis& a, hb_face_t* face) {
  hb_feature_t features[32];
  guint featureCount = 0;
  pango_font_get_features(a.font, features, G_N_ELEMENTS(features), &featureCount);
  hb_segment_properties_t props = HB_SEGMENT_PROPERTIES_DEFAULT;
  props.direction = HB_DIRECTION_LTR;
  props.script = static_cast<hb_script_t>(g_unicode_script_to_iso15924(static_cast<GUnicodeScript>(a.script)));
  props.language = hb_language_from_string(pango_language_to_string(a.language), -1);
  return hb_shape_plan_create_cached(face, &props, features, featureCount, nullptr);
}

// Whether the space takes part in nothing the font does to a line of the
// item's analysis: no substitution or positioning HarfBuzz applies to it has
// the space among its glyphs or steps over base glyphs, no kerning pair has
// it, and the font has no tables of the other layout model. Then a simple line
// shapes as its words and spaces shaped alone, one after the other: no glyph's
// place or form depends on anything beyond a space.
bool SpaceIsInert(const PangoAnalysis& a) {
  hb_font_t* hb = pango_font_get_hb_font(a.font);
  if (!hb) return false;
  hb_face_t* face = hb_font_get_face(hb);
  hb_codepoint_t space = 0;
  if (!hb_font_get_nominal_glyph(hb, ' ', &space)) return false;
  for (hb_tag_t tag : {HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x')}) {
    hb_blob_t* blob = hb_face_reference_table(face, tag);
    const bool present = hb_blob_get_length(blob) > 0;
    hb_blob_destroy(blob);
    if (present) return false;
  }
  if (KerningTouches(face, space)) return false;
  hb_shape_plan_t* plan = PlanFor(a, face);
  bool inert = true;
  for (hb_tag_t tag : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    hb_blob_t* table = hb_face_reference_table(face, tag);
    hb_set_t* lookups = hb_set_create();
    hb_ot_shape_plan_collect_lookups(plan, tag, lookups);
    hb_set_t* before = hb_set_create();
    hb_set_t* input = hb_set_create();
    hb_set_t* after = hb_set_create();
    hb_set_t* output = hb_set_create();
    constexpr unsigned kIgnoreBaseGlyphs = 0x0002;
    for (hb_codepoint_t i = HB_SET_VALUE_INVALID; inert && hb_set_next(lookups, &i);) {
      if (LookupFlags(table, i) & kIgnoreBaseGlyphs) inert = false;
      for (hb_set_t* set : {before, input, after, output}) hb_set_clear(set);
      hb_ot_layout_lookup_collect_glyphs(face, tag, i, before, input, after, output);
      for (hb_set_t* set : {before, input, after, output})
        if (hb_set_has(set, space)) inert = false;
    }
    for (hb_set_t* set : {lookups, before, input, after, output}) hb_set_destroy(set);
    hb_blob_destroy(table);
  }
  hb_shape_plan_destroy(plan);
  return inert;
}

// Whether items are shaped through HarfBuzz here (on) or by Pango alone, for
// the tests that compare the two.
std::atomic<bool> g_directShaping{true};
// Items laid out from the characters kept as shaped alone, and items shaped
// (by HarfBuzz here or by Pango), for the tests.
std::atomic<unsigned long> g_itemsOfLoneChars{0};
std::atomic<unsigned long> g_itemsShaped{0};

// Whether a character may be laid out from its glyph shaped alone: one of
// simple lines' (no control, mark, joiner, soft hyphen or other invisible
// character among them).
bool LaidOutAlone(std::uint32_t u) {
  return (u >= 0x20 && u <= 0x7E) || (u >= 0xC0 && u <= 0x17F) || (u >= 0x400 && u < kSimpleEnd);
}

// The offset of a lookup of a GSUB or GPOS table, 0 when the table does not hold it.
unsigned LookupAt(const char* d, unsigned length, unsigned index) {
  if (!d || length < 10) return 0;
  const unsigned list = Be16(d + 8);
  if (list + 2 > length || index >= Be16(d + list) || list + 4 + 2 * index > length) return 0;
  const unsigned lookup = list + Be16(d + list + 2 + 2 * index);
  return lookup + 6 <= length ? lookup : 0;
}

// Adds the glyphs of a coverage table; false when it is not one this reads.
bool AddCoverage(const char* d, unsigned length, unsigned at, hb_set_t* glyphs) {
  if (at + 4 > length) return false;
  const unsigned format = Be16(d + at), count = Be16(d + at + 2);
  if (format == 1) {
    if (at + 4 + 2 * count > length) return false;
    for (unsigned i = 0; i < count; ++i) hb_set_add(glyphs, Be16(d + at + 4 + 2 * i));
    return true;
  }
  if (format == 2) {
    if (at + 4 + 6 * count > length) return false;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned first = Be16(d + at + 4 + 6 * i), last = Be16(d + at + 6 + 6 * i);
      if (first <= last) hb_set_add_range(glyphs, first, last);
    }
    return true;
  }
  return false;
}

// The class of a glyph in a class definition table (0 when it has none), or
// -1 when the table is not one this reads.
int ClassOf(const char* d, unsigned length, unsigned at, unsigned glyph) {
  if (at + 4 > length) return -1;
  const unsigned format = Be16(d + at);
  if (format == 1) {
    const unsigned first = Be16(d + at + 2), count = Be16(d + at + 4);
    if (at + 6 + 2 * count > length) return -1;
    return glyph >= first && glyph < first + count ? static_cast<int>(Be16(d + at + 6 + 2 * (glyph - first))) : 0;
  }
  if (format == 2) {
    const unsigned count = Be16(d + at + 2);
    if (at + 4 + 6 * count > length) return -1;
    for (unsigned i = 0; i < count; ++i) {
      const char* r = d + at + 4 + 6 * i;
      if (glyph >= Be16(r) && glyph <= Be16(r + 2)) return static_cast<int>(Be16(r + 4));
    }
    return 0;
  }
  return -1;
}

// The glyphs a chained context of classes (the second format of GSUB 6 and
// GPOS 8) at `sub` may start at in a line of simple characters (`simple`:
// their glyphs): those of its coverage whose class has a rule each of whose
// classes (behind, of the input and ahead) one of those glyphs has. False when
// it is not read here.
bool AddChainStarts(const hb_set_t* simple, const char* d, unsigned length, unsigned sub, hb_set_t* glyphs) {
  if (sub + 12 > length) return false;
  const unsigned coverage = sub + Be16(d + sub + 2);
  const unsigned classDefs[3] = {sub + Be16(d + sub + 4), sub + Be16(d + sub + 6), sub + Be16(d + sub + 8)};
  for (unsigned c : {Be16(d + sub + 4), Be16(d + sub + 6), Be16(d + sub + 8)})
    if (c == 0) return false;
  const unsigned sets = Be16(d + sub + 10);
  if (sub + 12 + 2 * sets > length) return false;
  // The classes the simple characters' glyphs have, behind, in the input and ahead.
  std::set<unsigned> held[3];
  for (int part = 0; part < 3; ++part)
    for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(simple, &g);) {
      const int klass = ClassOf(d, length, classDefs[part], g);
      if (klass < 0) return false;
      held[part].insert(static_cast<unsigned>(klass));
    }
  // Whether a rule of each class's set may match, asked once a class.
  std::map<unsigned, bool> possible;
  auto mayMatch = [&](unsigned klass) -> int {
    if (auto it = possible.find(klass); it != possible.end()) return it->second;
    bool any = false;
    const unsigned setOffset = klass < sets ? Be16(d + sub + 12 + 2 * klass) : 0;
    if (setOffset != 0) {
      const unsigned set = sub + setOffset;
      if (set + 2 > length) return -1;
      const unsigned rules = Be16(d + set);
      if (set + 2 + 2 * rules > length) return -1;
      for (unsigned r = 0; r < rules && !any; ++r) {
        unsigned at = set + Be16(d + set + 2 + 2 * r);
        bool can = true;
        // Behind, the input after its first glyph, ahead: each a count and classes.
        for (int part = 0; part < 3; ++part) {
          if (at + 2 > length) return -1;
          unsigned n = Be16(d + at);
          if (part == 1) {
            if (n == 0) return -1;
            --n;
          }
          if (at + 2 + 2 * n > length) return -1;
          for (unsigned i = 0; i < n && can; ++i)
            if (!held[part].count(Be16(d + at + 2 + 2 * i))) can = false;
          at += 2 + 2 * n;
        }
        any = can;
      }
    }
    possible.emplace(klass, any);
    return any;
  };
  hb_set_t* starts = hb_set_create();
  bool ok = AddCoverage(d, length, coverage, starts);
  for (hb_codepoint_t g = HB_SET_VALUE_INVALID; ok && hb_set_next(starts, &g);) {
    const int klass = ClassOf(d, length, classDefs[1], g);
    const int may = klass < 0 ? -1 : mayMatch(static_cast<unsigned>(klass));
    if (may < 0) ok = false;
    else if (may) hb_set_add(glyphs, g);
  }
  hb_set_destroy(starts);
  return ok;
}

// The glyphs a lookup of a GSUB or GPOS table starts at: the first coverage
// of each of its subtables, direct or through an extension (of a mark
// attachment, its marks; the glyphs they attach to are looked back for). No
// subtable acts where the glyph is not in its coverage, and what it then
// acts on starts there. False when a subtable is not one whose coverage is
// read here (a context of coverages): the caller then takes all of the
// lookup's glyphs.
bool AddStartGlyphs(const hb_set_t* simple, const char* d, unsigned length, hb_tag_t tag, unsigned lookup,
                    hb_set_t* glyphs) {
  const unsigned type = Be16(d + lookup), count = Be16(d + lookup + 4);
  const unsigned extension = tag == HB_OT_TAG_GSUB ? 7 : 9, chain = tag == HB_OT_TAG_GSUB ? 6 : 8;
  if (lookup + 6 + 2 * count > length || count == 0) return false;
  for (unsigned k = 0; k < count; ++k) {
    unsigned sub = lookup + Be16(d + lookup + 6 + 2 * k);
    unsigned subType = type;
    if (type == extension) {  // its type and its subtable's 32-bit offset
      if (sub + 8 > length || Be16(d + sub) != 1) return false;
      subType = Be16(d + sub + 2);
      const std::uint64_t far = (std::uint64_t{Be16(d + sub + 4)} << 16) | Be16(d + sub + 6);
      if (sub + far + 4 > length) return false;
      sub += static_cast<unsigned>(far);
    }
    // Every format of every type has its coverage second, but the third
    // format of the contexts (GSUB 5 and 6, GPOS 7 and 8).
    if (sub + 4 > length) return false;
    const unsigned format = Be16(d + sub);
    if (format != 1 && format != 2) return false;
    if (subType == chain && format == 2) {
      if (!AddChainStarts(simple, d, length, sub, glyphs)) return false;
    } else if (!AddCoverage(d, length, sub + Be16(d + sub + 2), glyphs)) {
      return false;
    }
  }
  return true;
}

// Whether a lookup of a GPOS table is a pair positioning whose pairs each move
// only their first glyph and see every glyph of a line of base glyphs: then
// each pair of neighbours in such a line is kerned as it is alone (a pair that
// moves its second glyph as well has the glyph after it start no pair).
bool KernsFirstOfEachPair(const char* d, unsigned length, unsigned lookup) {
  constexpr unsigned kIgnoreBaseGlyphs = 0x0002;
  const unsigned type = Be16(d + lookup), flags = Be16(d + lookup + 2), count = Be16(d + lookup + 4);
  if ((flags & kIgnoreBaseGlyphs) || count == 0 || lookup + 6 + 2 * count > length) return false;
  for (unsigned k = 0; k < count; ++k) {
    unsigned sub = lookup + Be16(d + lookup + 6 + 2 * k);
    unsigned subType = type;
    if (type == 9) {
      if (sub + 8 > length || Be16(d + sub) != 1) return false;
      subType = Be16(d + sub + 2);
      const std::uint64_t far = (std::uint64_t{Be16(d + sub + 4)} << 16) | Be16(d + sub + 6);
      if (sub + far + 8 > length) return false;
      sub += static_cast<unsigned>(far);
    }
    if (subType != 2 || sub + 8 > length) return false;
    const unsigned format = Be16(d + sub), valueFormat2 = Be16(d + sub + 6);
    if ((format != 1 && format != 2) || valueFormat2 != 0) return false;
  }
  return true;
}

// Whether HarfBuzz kerns a line of the analysis from the font's kerning table:
// unless the positioning table it applies kerns the line's script and
// language itself (and the font's features do not set kerning either way).
bool KerningTableApplies(const PangoAnalysis& a, hb_face_t* face) {
  if (!hb_ot_layout_has_positioning(face)) return true;
  hb_feature_t features[32];
  guint featureCount = 0;
  pango_font_get_features(a.font, features, G_N_ELEMENTS(features), &featureCount);
  for (guint i = 0; i < featureCount; ++i)
    if (features[i].tag == HB_TAG('k', 'e', 'r', 'n')) return true;
  const auto script = static_cast<hb_script_t>(g_unicode_script_to_iso15924(static_cast<GUnicodeScript>(a.script)));
  hb_tag_t scripts[HB_OT_MAX_TAGS_PER_SCRIPT], languages[HB_OT_MAX_TAGS_PER_LANGUAGE];
  unsigned scriptCount = HB_OT_MAX_TAGS_PER_SCRIPT, languageCount = HB_OT_MAX_TAGS_PER_LANGUAGE;
  hb_ot_tags_from_script_and_language(script, hb_language_from_string(pango_language_to_string(a.language), -1),
                                      &scriptCount, scripts, &languageCount, languages);
  unsigned scriptIndex = 0, languageIndex = 0, featureIndex = 0;
  hb_tag_t chosen = 0;
  hb_ot_layout_table_select_script(face, HB_OT_TAG_GPOS, scriptCount, scripts, &scriptIndex, &chosen);
  hb_ot_layout_script_select_language(face, HB_OT_TAG_GPOS, scriptIndex, languageCount, languages, &languageIndex);
  return !hb_ot_layout_language_find_feature(face, HB_OT_TAG_GPOS, scriptIndex, languageIndex,
                                             HB_TAG('k', 'e', 'r', 'n'), &featureIndex);
}

// The glyphs of the font whose shaping under the item's plan may depend on
// their neighbours: those a substitution or positioning the plan applies
// starts at (above), and those in a pair of the kerning table where HarfBuzz
// applies it. In a run made only of other glyphs no lookup acts: each comes
// out as it does alone. Into `paired` go instead the glyphs that pair
// positionings which kern each pair as alone (above) start at: a glyph only
// they start at shapes as alone but for the pair it starts. Null when the font
// has tables of the other layout model or a kerning table not read here (then
// no glyph is taken to shape alone).
hb_set_t* TouchedGlyphs(const PangoAnalysis& a, hb_face_t* face, hb_set_t* paired) {
  if (FaceHasAnyTable(face, {HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'), HB_TAG('k', 'e', 'r', 'x'),
                              HB_TAG('t', 'r', 'a', 'k')}))
    return nullptr;
  hb_set_t* touched = hb_set_create();
  bool readable = true;
  if (KerningTableApplies(a, face)) {
    hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('k', 'e', 'r', 'n'));
    unsigned length = 0;
    const char* d = hb_blob_get_data(blob, &length);
    if (d && length >= 4) {
      if (Be16(d) != 0) readable = false;  // the 32-bit version of the table
      unsigned at = 4;
      for (unsigned t = 0, n = Be16(d + 2); readable && t < n; ++t) {
        // Subtables of pairs, read by their count of pairs (a large one's own
        // length field overflows).
        if (at + 14 > length || Be16(d + at + 4) >> 8 != 0) {
          readable = false;
          break;
        }
        const unsigned end = at + 14 + 6 * Be16(d + at + 6);
        if (end > length) {
          readable = false;
          break;
        }
        for (unsigned q = at + 14; q < end; q += 6) {
          hb_set_add(touched, Be16(d + q));
          hb_set_add(touched, Be16(d + q + 2));
        }
        at = end;
      }
    }
    hb_blob_destroy(blob);
  }
  // The glyphs of simple lines' characters: all a run laid out alone holds.
  hb_set_t* simple = hb_set_create();
  hb_font_t* hb = pango_font_get_hb_font(a.font);
  for (std::uint32_t u = 0x20; u < kSimpleEnd; ++u) {
    hb_codepoint_t glyph = 0;
    if (LaidOutAlone(u) && hb && hb_font_get_nominal_glyph(hb, u, &glyph)) hb_set_add(simple, glyph);
  }
  hb_shape_plan_t* plan = PlanFor(a, face);
  for (hb_tag_t tag : {HB_OT_TAG_GSUB, HB_OT_TAG_GPOS}) {
    if (!readable) break;
    hb_blob_t* table = hb_face_reference_table(face, tag);
    unsigned length = 0;
    const char* d = hb_blob_get_data(table, &length);
    hb_set_t* lookups = hb_set_create();
    hb_ot_shape_plan_collect_lookups(plan, tag, lookups);
    hb_set_t* starts = hb_set_create();
    for (hb_codepoint_t i = HB_SET_VALUE_INVALID; hb_set_next(lookups, &i);) {
      const unsigned lookup = LookupAt(d, length, i);
      hb_set_clear(starts);
      if (!lookup || !AddStartGlyphs(simple, d, length, tag, lookup, starts))
        hb_ot_layout_lookup_collect_glyphs(face, tag, i, nullptr, touched, nullptr, nullptr);
      else if (tag == HB_OT_TAG_GPOS && KernsFirstOfEachPair(d, length, lookup))
        hb_set_union(paired, starts);
      else
        hb_set_union(touched, starts);
    }
    hb_set_destroy(starts);
    hb_set_destroy(lookups);
    hb_blob_destroy(table);
  }
  hb_shape_plan_destroy(plan);
  hb_set_destroy(simple);
  if (!readable) {
    hb_set_destroy(touched);
    return nullptr;
  }
  return touched;
}

// Sets a buffer up as Pango shapes an item of the analysis.
void SetUpBuffer(hb_buffer_t* b, const PangoAnalysis& a) {
  hb_buffer_reset(b);
  hb_buffer_set_direction(b, HB_DIRECTION_LTR);
  hb_buffer_set_script(b, static_cast<hb_script_t>(g_unicode_script_to_iso15924(static_cast<GUnicodeScript>(a.script))));
  hb_buffer_set_language(b, hb_language_from_string(pango_language_to_string(a.language), -1));
  hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  hb_buffer_set_flags(b, static_cast<hb_buffer_flags_t>(HB_BUFFER_FLAG_BOT | HB_BUFFER_FLAG_EOT));
  hb_buffer_set_invisible_glyph(b, PANGO_GLYPH_EMPTY);
}

// A glyph of HarfBuzz's placing as Pango keeps it: advances made positive,
// rounded to whole pixels when the context rounds positions.
void Place(PangoGlyphInfo& g, hb_codepoint_t glyph, hb_position_t advance, hb_position_t xOffset,
           hb_position_t yOffset, bool round) {
  g.glyph = glyph;
  g.attr.is_color = 0;
  g.geometry.width = advance;
  g.geometry.x_offset = xOffset;
  g.geometry.y_offset = -yOffset;
  if (g.geometry.width < 0) {
    g.geometry.width = -g.geometry.width;
    g.geometry.x_offset += g.geometry.width;
  }
  if (round) {
    g.geometry.width = PANGO_UNITS_ROUND(g.geometry.width);
    g.geometry.x_offset = PANGO_UNITS_ROUND(g.geometry.x_offset);
    g.geometry.y_offset = PANGO_UNITS_ROUND(g.geometry.y_offset);
  }
}

// The characters kept as shaped alone in the analysis's font and plan, made
// (none asked yet) the first time.
CLoneChars& LoneCharsFor(CTextCaches& c, const PangoAnalysis& a, hb_font_t* hb) {
  for (auto& l : c.lone)
    if (l->font == a.font && l->script == a.script && l->language == a.language) return *l;
  auto made = std::make_unique<CLoneChars>();
  made->font = static_cast<PangoFont*>(g_object_ref(a.font));
  made->script = a.script;
  made->language = a.language;
  made->paired = hb_set_create();
  made->touched = TouchedGlyphs(a, hb_font_get_face(hb), made->paired);
  c.lone.push_back(std::move(made));
  return *c.lone.back();
}

// A buffer of this thread's for shaping.
hb_buffer_t* ShapingBuffer() {
  thread_local struct CBuffer {
    hb_buffer_t* b = hb_buffer_create();
    ~CBuffer() { hb_buffer_destroy(b); }
  } buffer;
  return buffer.b;
}

// Asks the font, once for each, how each character of a run (simple lines'
// characters only) shapes alone under the analysis and how each pair of them
// that a glyph kerned in pairs starts shapes; true when every character shapes
// alone and every such pair kerns as read, so that LayOutAlone gives what
// shaping the run gives.
template <typename Ch>
bool AskAlone(CLoneChars& lone, const PangoAnalysis& a, hb_font_t* hb, std::basic_string_view<Ch> chars) {
  if (chars.empty()) return false;
  hb_buffer_t* b = nullptr;
  hb_feature_t features[32];
  guint featureCount = 0;
  const auto setUp = [&] {
    if (b) return;
    b = ShapingBuffer();
    pango_font_get_features(a.font, features, G_N_ELEMENTS(features), &featureCount);
  };
  for (const Ch ch : chars) {
    const auto u = static_cast<std::uint32_t>(ch);
    if (!LaidOutAlone(u)) return false;
    CLoneChar& k = lone.chars[u];
    if (k.state == 0) {
      k.state = -1;
      hb_codepoint_t glyph = 0;
      hb_face_t* face = hb_font_get_face(hb);
      // Only base glyphs: a pair positioning may step over a mark or a
      // ligature to find the glyph it pairs with.
      const bool found = hb_font_get_nominal_glyph(hb, u, &glyph) && glyph != 0;
      const hb_ot_layout_glyph_class_t kind = found ? hb_ot_layout_get_glyph_class(face, glyph)
                                                    : HB_OT_LAYOUT_GLYPH_CLASS_MARK;
      const std::int8_t state = !found || hb_set_has(lone.touched, glyph) ||
                                        kind == HB_OT_LAYOUT_GLYPH_CLASS_MARK ||
                                        kind == HB_OT_LAYOUT_GLYPH_CLASS_LIGATURE
                                    ? -1
                                : hb_set_has(lone.paired, glyph) ? 2
                                                                 : 1;
      if (state > 0) {
        setUp();
        SetUpBuffer(b, a);
        hb_buffer_add_codepoints(b, &u, 1, 0, 1);
        hb_shape(hb, b, features, featureCount);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
        if (count == 1 && info[0].codepoint == glyph) {
          k = CLoneChar{state, glyph, pos[0].x_advance, pos[0].x_offset, pos[0].y_offset};
        }
      }
    }
    if (k.state < 0) return false;
  }
  // Room for every pair of the run first: the pairs asked for it stay until
  // it is laid out.
  if (lone.pairs.size() + chars.size() > kMaxPairs) lone.pairs.clear();
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
    const auto first = static_cast<std::uint32_t>(chars[i]), second = static_cast<std::uint32_t>(chars[i + 1]);
    if (lone.chars[first].state != 2) continue;
    bool added = false;
    CPairKern& kern = lone.pairs.add(first << 16 | second, added);
    if (added) {
      const std::uint32_t two[2] = {first, second};
      setUp();
      SetUpBuffer(b, a);
      hb_buffer_add_codepoints(b, two, 2, 0, 2);
      hb_shape(hb, b, features, featureCount);
      unsigned count = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
      const CLoneChar& f = lone.chars[first];
      const CLoneChar& s = lone.chars[second];
      if (count == 2 && info[0].codepoint == f.glyph && info[1].codepoint == s.glyph && info[0].cluster == 0 &&
          info[1].cluster == 1) {
        kern.usable = true;
        kern.first[0] = pos[0].x_advance - f.advance;
        kern.first[1] = pos[0].x_offset - f.xOffset;
        kern.first[2] = pos[0].y_offset - f.yOffset;
        kern.second[0] = pos[1].x_advance - s.advance;
        kern.second[1] = pos[1].x_offset - s.xOffset;
        kern.second[2] = pos[1].y_offset - s.yOffset;
      }
    }
    if (!kern.usable) return false;
  }
  return true;
}

// A run whose characters were asked (AskAlone true) laid out as HarfBuzz
// shapes it: each character's glyph and placing as shaped alone, with what
// each pair it is in adds, one cluster a character at its offset in UTF-8.
// With the run's logical width and top as the glyphs' extents give them: the
// advances summed, and the highest of the glyphs' logical tops (each asked of
// the font once and kept).
// Into `glyphs` and `clusters` (room for a glyph a character), the clusters
// from `byte` on.
template <typename Ch>
void LayOutAlone(CLoneChars& lone, std::basic_string_view<Ch> chars, bool round, PangoGlyphInfo* glyphs, int* clusters,
                 int byte, int& width, int& top) {
  const int n = static_cast<int>(chars.size());
  hb_position_t carried[3] = {};  // what the pair before adds to this glyph
  width = top = 0;
  for (int i = 0; i < n; ++i) {
    const auto u = static_cast<std::uint32_t>(chars[static_cast<std::size_t>(i)]);
    CLoneChar& k = lone.chars[u];
    hb_position_t at[3] = {k.advance + carried[0], k.xOffset + carried[1], k.yOffset + carried[2]};
    carried[0] = carried[1] = carried[2] = 0;
    if (k.state == 2 && i + 1 < n) {
      const auto next = static_cast<std::uint32_t>(chars[static_cast<std::size_t>(i) + 1]);
      const CPairKern& kern = *lone.pairs.find(u << 16 | next);
      for (int v = 0; v < 3; ++v) {
        at[v] += kern.first[v];
        carried[v] = kern.second[v];
      }
    }
    PangoGlyphInfo& g = glyphs[i];
    Place(g, k.glyph, at[0], at[1], at[2], round);
    g.attr.is_cluster_start = 1;
    clusters[i] = byte;
    byte += u < 0x80 ? 1 : 2;  // a simple line's characters are below U+0800
    width += g.geometry.width;
    if (!k.hasTop) {
      PangoRectangle logical;
      pango_font_get_glyph_extents(lone.font, k.glyph, nullptr, &logical);
      k.top = logical.y;
      k.hasTop = true;
    }
    top = i == 0 ? k.top : std::min(top, k.top);
  }
  g_itemsOfLoneChars.fetch_add(1, std::memory_order_relaxed);
}

// An item of characters that each shape alone in its font and plan (no
// normalization, marks, joiners or other invisible characters among them: only
// simple lines' characters), laid out as HarfBuzz would shape it: each
// character's glyph as shaped alone, one cluster a character. False, with the
// glyphs left as they were, for any other item.
bool ShapeLone(CTextCaches& c, const PangoItem* item, const char* paragraph, PangoGlyphString* glyphs, bool round,
               hb_font_t* hb) {
  const PangoAnalysis& a = item->analysis;
  thread_local std::u32string decodedKept;
  std::u32string& decoded = decodedKept;
  decoded.clear();
  platform::AppendDecodedUtf8(std::string_view(paragraph + item->offset, static_cast<std::size_t>(item->length)),
                              platform::InvalidUtf8::kStop, decoded);
  int bytes = 0;
  for (const char32_t ch : decoded) {
    const auto u = static_cast<std::uint32_t>(ch);
    if (!LaidOutAlone(u)) return false;
    bytes += u < 0x80 ? 1 : 2;  // a simple line's characters are below U+0800
  }
  if (bytes != item->length) return false;  // bytes that are no UTF-8
  CLoneChars& lone = LoneCharsFor(c, a, hb);
  if (!lone.touched) return false;
  const std::u32string_view chars(decoded);
  if (!AskAlone(lone, a, hb, chars)) return false;
  int width = 0, top = 0;
  pango_glyph_string_set_size(glyphs, static_cast<int>(chars.size()));
  LayOutAlone(lone, chars, round, glyphs->glyphs, glyphs->log_clusters, 0, width, top);
  return true;
}

// The font's own HarfBuzz font when items of the analysis are shaped here (see
// ShapeItem), else null.
hb_font_t* ShapedHere(const PangoAnalysis& a) {
  constexpr guint8 kShapingFlags =
      PANGO_ANALYSIS_FLAG_CENTERED_BASELINE | PANGO_ANALYSIS_FLAG_IS_ELLIPSIS | PANGO_ANALYSIS_FLAG_NEED_HYPHEN;
  if (!a.font || a.level != 0 || a.extra_attrs || (a.flags & kShapingFlags) || PANGO_GRAVITY_IS_VERTICAL(a.gravity) ||
      PANGO_GRAVITY_IS_IMPROPER(a.gravity))
    return nullptr;
  if (PANGO_IS_FC_FONT(a.font) && PANGO_FC_FONT(a.font)->is_hinted) return nullptr;
  hb_font_t* hb = pango_font_get_hb_font(a.font);
  if (!hb) return nullptr;
  hb_face_t* face = hb_font_get_face(hb);
  if (hb_ot_color_has_layers(face) || hb_ot_color_has_png(face) || hb_ot_color_has_svg(face)) return nullptr;
  return hb;
}

// Shapes an item of a paragraph as pango_shape_item does, with the item's own
// HarfBuzz font rather than the font Pango makes over it for every call (a
// fresh font each time, whose look-ups start cold: most of the cost of
// shaping a word): the same buffer settings, context, features and rounding,
// the same glyphs and positions; an item of characters that each shape alone
// from those kept. False, with the glyphs left as they were, for what Pango
// does more with (a character the font has no glyph for, which Pango draws as
// a box; a colour font; right to left, vertical or hinted text; attributes):
// the caller then has Pango shape it.
bool ShapeItem(CTextCaches& c, const PangoItem* item, const char* paragraph, int paragraphLength,
               PangoGlyphString* glyphs, PangoShapeFlags flags) {
  if (!g_directShaping.load(std::memory_order_relaxed)) return false;
  const PangoAnalysis& a = item->analysis;
  hb_font_t* hb = ShapedHere(a);
  if (!hb) return false;
  const bool round = flags & PANGO_SHAPE_ROUND_POSITIONS;
  if (ShapeLone(c, item, paragraph, glyphs, round, hb)) return true;
  hb_buffer_t* b = ShapingBuffer();
  hb_feature_t features[32];
  guint featureCount = 0;
  pango_font_get_features(a.font, features, G_N_ELEMENTS(features), &featureCount);
  g_itemsShaped.fetch_add(1, std::memory_order_relaxed);
  SetUpBuffer(b, a);
  const unsigned offset = static_cast<unsigned>(item->offset);
  hb_buffer_add_utf8(b, paragraph, static_cast<int>(offset), offset, 0);
  hb_buffer_add_utf8(b, paragraph, static_cast<int>(offset) + item->length, offset, item->length);
  hb_buffer_add_utf8(b, paragraph, paragraphLength, offset + static_cast<unsigned>(item->length), 0);
  hb_shape(hb, b, features, featureCount);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, nullptr);
  if (count == 0) return false;
  for (unsigned i = 0; i < count; ++i)
    if (info[i].codepoint == 0) return false;
  pango_glyph_string_set_size(glyphs, static_cast<int>(count));
  int last = static_cast<int>(info[0].cluster - offset) - 1;
  for (unsigned i = 0; i < count; ++i) {
    PangoGlyphInfo& g = glyphs->glyphs[i];
    Place(g, info[i].codepoint, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset, round);
    glyphs->log_clusters[i] = static_cast<int>(info[i].cluster - offset);
    g.attr.is_cluster_start = glyphs->log_clusters[i] != last;
    last = glyphs->log_clusters[i];
  }
  return true;
}

// An item shaped here where it can be, else by Pango.
void Shape(CTextCaches& c, PangoItem* item, const char* paragraph, int paragraphLength, PangoGlyphString* glyphs,
           PangoShapeFlags flags) {
  if (!ShapeItem(c, item, paragraph, paragraphLength, glyphs, flags)) {
    g_itemsShaped.fetch_add(1, std::memory_order_relaxed);
    pango_shape_item(item, paragraph, paragraphLength, nullptr, glyphs, flags);
  }
}

// The characters kept as shaped alone for a known item's kind, when items of
// it are shaped here and some glyph of its font shapes alone; else null.
CLoneChars* KnownLone(CTextCaches& c, CKnownItem& known) {
  if (known.loneState == 0) {
    known.hb = known.item ? ShapedHere(known.item->analysis) : nullptr;
    known.lone = known.hb ? &LoneCharsFor(c, known.item->analysis, known.hb) : nullptr;
    known.loneState = known.lone && known.lone->touched ? 1 : -1;
  }
  return known.loneState > 0 ? known.lone : nullptr;
}

// A simple line of a known item whose space is inert, shaped as its words and
// spaces, each from the item's pieces or shaped now and kept: one glyph string
// of them all, as shaping the whole line gives it.
PangoGlyphString* ShapeByWords(CTextCaches& c, CKnownItem& known, std::wstring_view text, PangoShapeFlags flags,
                               int& width, int& top) {
  if (known.pieces.size() > kMaxPieces) known.ClearPieces();
  const bool round = flags & PANGO_SHAPE_ROUND_POSITIONS;
  // A piece of characters that shape alone is laid out from them, as shaping
  // it gives it; the others are kept shaped. Room for the line's pairs first,
  // so that those its pieces ask for stay until it is laid out.
  CLoneChars* lone = g_directShaping.load(std::memory_order_relaxed) ? KnownLone(c, known) : nullptr;
  if (lone && lone->pairs.size() + text.size() > kMaxPairs) lone->pairs.clear();
  // The pieces first, then one glyph string of them all, sized once.
  struct CAt {
    const CKnownItem::CPiece* piece;  // null: laid out alone
    std::wstring_view chars;
    int byte;  // where the piece starts in the line's UTF-8
  };
  thread_local std::vector<CAt> piecesKept;
  std::vector<CAt>& pieces = piecesKept;
  pieces.clear();
  int byte = 0, count = 0;
  std::string utf8;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = i + 1;
    if (text[i] != L' ')
      while (end < text.size() && text[end] != L' ') ++end;
    const std::wstring_view piece = text.substr(i, end - i);
    if (lone && AskAlone(*lone, known.item->analysis, known.hb, piece)) {
      pieces.push_back(CAt{nullptr, piece, byte});
      count += static_cast<int>(piece.size());
    } else {
      auto it = known.pieces.find(piece);
      if (it == known.pieces.end()) {
        utf8.clear();
        platform::AppendUtf8(piece, platform::LoneSurrogate::kReplace, utf8);
        PangoItem* item = pango_item_copy(known.item);
        item->offset = 0;
        item->length = static_cast<int>(utf8.size());
        item->num_chars = static_cast<int>(piece.size());
        PangoGlyphString* glyphs = pango_glyph_string_new();
        Shape(c, item, utf8.c_str(), item->length, glyphs, flags);
        pango_item_free(item);
        PangoRectangle logical;
        pango_glyph_string_extents(glyphs, known.item->analysis.font, nullptr, &logical);
        it = known.pieces.emplace(std::wstring(piece), CKnownItem::CPiece{glyphs, logical.width, logical.y}).first;
      }
      pieces.push_back(CAt{&it->second, {}, byte});
      count += it->second.glyphs->num_glyphs;
    }
    // A simple line's characters are below U+0800: one or two bytes in UTF-8.
    for (wchar_t ch : piece) byte += ch < 0x80 ? 1 : 2;
    i = end;
  }
  PangoGlyphString* whole = c.shaped.TakeGlyphString();
  pango_glyph_string_set_size(whole, count);
  // The line's extents from its pieces': the advances summed, the highest top.
  width = top = 0;
  int at = 0;
  for (const CAt& p : pieces) {
    int n = 0, pieceWidth = 0, pieceTop = 0;
    if (!p.piece) {
      n = static_cast<int>(p.chars.size());
      LayOutAlone(*lone, p.chars, round, whole->glyphs + at, whole->log_clusters + at, p.byte, pieceWidth, pieceTop);
    } else {
      const PangoGlyphString* g = p.piece->glyphs;
      n = g->num_glyphs;
      std::memcpy(whole->glyphs + at, g->glyphs, sizeof(PangoGlyphInfo) * static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) whole->log_clusters[at + k] = g->log_clusters[k] + p.byte;
      pieceWidth = p.piece->width;
      pieceTop = p.piece->top;
    }
    if (n > 0) top = at == 0 ? pieceTop : std::min(top, pieceTop);
    width += pieceWidth;
    at += n;
  }
  return whole;
}

// A line's runs of one script each, as Pango's itemizing splits a line of
// simple characters in two or more scripts that has no paired punctuation
// (which takes the script of its pair): digits, spaces and punctuation go with
// the run they follow, those that lead the line with its first run. Each run
// [start, end) in characters and bytes of UTF-8; false when the line is not
// such a line.
struct CScriptRun {
  std::size_t start, end;
  int byte, bytes;
  int script;
};
bool ScriptRuns(std::wstring_view text, std::vector<CScriptRun>& runs) {
  runs.clear();
  int byte = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<std::uint32_t>(text[i]);
    if (!((u >= 0x20 && u <= 0x7E) || (u >= 0xC0 && u <= 0x17F) || (u >= 0x400 && u < kSimpleEnd))) return false;
    if (u == '(' || u == ')' || u == '<' || u == '>' || u == '[' || u == ']' || u == '{' || u == '}') return false;
    const int bytes = u < 0x80 ? 1 : 2;
    const int s = g_unichar_get_script(u);
    if (s != G_UNICODE_SCRIPT_COMMON && s != G_UNICODE_SCRIPT_LATIN && s != G_UNICODE_SCRIPT_CYRILLIC) return false;
    if (runs.empty()) {
      runs.push_back(CScriptRun{i, i + 1, byte, bytes, s});
    } else if (s == G_UNICODE_SCRIPT_COMMON || s == runs.back().script || runs.back().script == G_UNICODE_SCRIPT_COMMON) {
      CScriptRun& r = runs.back();
      r.end = i + 1;
      r.bytes += bytes;
      if (r.script == G_UNICODE_SCRIPT_COMMON) r.script = s;
    } else {
      runs.push_back(CScriptRun{i, i + 1, byte, bytes, s});
    }
    byte += bytes;
  }
  return runs.size() >= 2;
}

// Whether an item itemizing gave is the known item's kind (the same font,
// script, language and the rest): its characters then take that font too.
bool SameKind(const PangoItem* known, const PangoItem* item) {
  const PangoAnalysis& a = known->analysis;
  const PangoAnalysis& b = item->analysis;
  return a.font == b.font && a.script == b.script && a.language == b.language && a.level == b.level &&
         a.gravity == b.gravity && a.flags == b.flags && !b.extra_attrs;
}

// Learns from an item itemizing gave for characters of a simple line: the
// item of their font and script when none is known yet, and the characters.
void Learn(CKnownItem& known, const PangoItem* item, std::wstring_view chars) {
  if (!known.item && item->analysis.level == 0 && !item->analysis.extra_attrs) {
    known.item = pango_item_copy(const_cast<PangoItem*>(item));
  } else if (!known.item || !SameKind(known.item, item)) {
    return;
  }
  for (wchar_t ch : chars) known.chars.set(static_cast<std::size_t>(ch));
}

bool ShapeLine(CTextCaches& c, PangoContext* ctx, const CFontEntry& f, std::wstring_view text, CShaped& out) {
  const int script = SimpleScript(text);
  CKnownItem* known = nullptr;
  bool allKnown = false;
  if (script >= 0) {
    known = &c.items[{f.id, script}];
    allKnown = known->item != nullptr;
    for (wchar_t ch : text)
      if (!known->chars.test(static_cast<std::size_t>(ch))) allKnown = false;
  }
  const auto flags = pango_context_get_round_glyph_positions(ctx) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
  // A line of two scripts whose runs' characters are all known: the known
  // items, one a run, as itemizing would give them.
  thread_local std::vector<CScriptRun> scriptRunsKept;
  std::vector<CScriptRun>& scriptRuns = scriptRunsKept;
  const bool direct = g_directShaping.load(std::memory_order_relaxed);
  const bool twoScripts = script < 0 && direct && ScriptRuns(text, scriptRuns);
  bool runsKnown = twoScripts;
  for (std::size_t r = 0; runsKnown && r < scriptRuns.size(); ++r) {
    const CKnownItem& k = c.items[{f.id, scriptRuns[r].script}];
    runsKnown = k.item != nullptr && k.splitSeen;
    for (std::size_t i = scriptRuns[r].start; runsKnown && i < scriptRuns[r].end; ++i)
      runsKnown = k.chars.test(static_cast<std::size_t>(text[i]));
  }
  // Known items of characters that each shape alone (and pairs that kern as
  // read): each run laid out from them straight from the wide text, as
  // shaping its item would give it, without the line's UTF-8 or items.
  if (direct && (allKnown || runsKnown)) {
    const bool round = flags & PANGO_SHAPE_ROUND_POSITIONS;
    const std::size_t runs = runsKnown ? scriptRuns.size() : 1;
    int x = 0, top = 0;
    bool laidOut = true;
    for (std::size_t r = 0; laidOut && r < runs; ++r) {
      CKnownItem& k = runsKnown ? c.items[{f.id, scriptRuns[r].script}] : *known;
      const std::wstring_view chars =
          runsKnown ? text.substr(scriptRuns[r].start, scriptRuns[r].end - scriptRuns[r].start) : text;
      CLoneChars* lone = KnownLone(c, k);
      laidOut = lone && AskAlone(*lone, k.item->analysis, k.hb, chars);
      if (laidOut) {
        PangoGlyphString* glyphs = c.shaped.TakeGlyphString();
        int width = 0, runTop = 0;
        pango_glyph_string_set_size(glyphs, static_cast<int>(chars.size()));
        LayOutAlone(*lone, chars, round, glyphs->glyphs, glyphs->log_clusters, 0, width, runTop);
        out.runs.push_back(CRun{static_cast<PangoFont*>(g_object_ref(lone->font)), glyphs, x});
        x += width;
        top = std::min(top, runTop);
      }
    }
    if (laidOut) {
      out.width = static_cast<int>(std::ceil(x / double(PANGO_SCALE)));
      out.baseline = -top / double(PANGO_SCALE);
      return true;
    }
    Free(out);
  }
  // A line of several words whose space is inert: its words shaped once for
  // every line they are in.
  if (allKnown && g_wordShaping.load(std::memory_order_relaxed) && text.find(L' ') != std::wstring_view::npos) {
    if (known->spaceInert < 0) known->spaceInert = SpaceIsInert(known->item->analysis) ? 1 : 0;
    if (known->spaceInert == 1) {
      PangoFont* font = known->item->analysis.font;
      int width = 0, top = 0;
      PangoGlyphString* glyphs = ShapeByWords(c, *known, text, flags, width, top);
      out.runs.push_back(CRun{static_cast<PangoFont*>(g_object_ref(font)), glyphs, 0});
      out.width = static_cast<int>(std::ceil(width / double(PANGO_SCALE)));
      out.baseline = -std::min(0, top) / double(PANGO_SCALE);
      return true;
    }
  }
  const std::string utf8 = Utf8(text);
  const int length = static_cast<int>(utf8.size());
  GList* items = nullptr;
  if (runsKnown) {
    for (std::size_t r = scriptRuns.size(); r-- > 0;) {
      PangoItem* one = pango_item_copy(c.items[{f.id, scriptRuns[r].script}].item);
      one->offset = scriptRuns[r].byte;
      one->length = scriptRuns[r].bytes;
      one->num_chars = static_cast<int>(scriptRuns[r].end - scriptRuns[r].start);
      items = g_list_prepend(items, one);
    }
  } else if (allKnown) {
    PangoItem* one = pango_item_copy(known->item);
    one->offset = 0;
    one->length = length;
    one->num_chars = static_cast<int>(text.size());
    items = g_list_prepend(nullptr, one);
  } else {
    pango_context_set_font_description(ctx, f.desc.desc);
    PangoAttrList* attrs = pango_attr_list_new();
    items = pango_itemize(ctx, utf8.c_str(), 0, length, attrs, nullptr);
    pango_attr_list_unref(attrs);
    // A simple line itemized as one item tells which font its characters
    // take; a line of two scripts itemized as its runs, which font each run's.
    if (known && items && !items->next) Learn(*known, static_cast<const PangoItem*>(items->data), text);
    if (twoScripts && g_list_length(items) == scriptRuns.size()) {
      bool asRuns = true;
      std::size_t r = 0;
      for (GList* l = items; l && asRuns; l = l->next, ++r) {
        const auto* item = static_cast<const PangoItem*>(l->data);
        asRuns = item->offset == scriptRuns[r].byte && item->length == scriptRuns[r].bytes &&
                 item->analysis.script == scriptRuns[r].script;
      }
      r = 0;
      for (GList* l = items; l && asRuns; l = l->next, ++r) {
        CKnownItem& k = c.items[{f.id, scriptRuns[r].script}];
        Learn(k, static_cast<const PangoItem*>(l->data),
              text.substr(scriptRuns[r].start, scriptRuns[r].end - scriptRuns[r].start));
        k.splitSeen = true;
      }
    }
  }
  bool ok = true;
  int x = 0, top = 0;
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<PangoItem*>(l->data);
    if (ok && item->analysis.level % 2 == 0) {
      PangoGlyphString* glyphs = pango_glyph_string_new();
      Shape(c, item, utf8.c_str(), length, glyphs, flags);
      PangoRectangle logical;
      pango_glyph_string_extents(glyphs, item->analysis.font, nullptr, &logical);
      out.runs.push_back(CRun{static_cast<PangoFont*>(g_object_ref(item->analysis.font)), glyphs, x});
      x += logical.width;
      top = std::min(top, logical.y);
    } else {
      ok = false;
    }
    pango_item_free(item);
  }
  g_list_free(items);
  if (!ok) {
    Free(out);
    return false;
  }
  out.width = static_cast<int>(std::ceil(x / double(PANGO_SCALE)));
  out.baseline = -top / double(PANGO_SCALE);
  return true;
}

// The text shaped in the font, from the thread's cache or shaped now.
const CShaped& Shaped(CTextCaches& c, const CFontEntry& f, std::wstring_view text) {
  std::size_t hash = 0;
  if (const CShaped* hit = c.shaped.Find(f.id, text, hash)) return *hit;
  CShaped s;
  if (!OneLine(f, text) || !ShapeLine(c, DrawContext(c), f, text, s)) {
    s.layout = MakeLayout(DrawContext(c), f.desc, text);
    PangoRectangle logical;
    pango_layout_get_extents(s.layout, nullptr, &logical);
    s.width = static_cast<int>(std::ceil(logical.width / double(PANGO_SCALE)));
    s.baseline = pango_layout_get_baseline(s.layout) / double(PANGO_SCALE);
  }
  return *c.shaped.Add(f.id, text, hash, std::move(s));
}

int Width(CTextCaches& c, const CFontEntry& f, std::wstring_view text) {
  if (text.empty()) return 0;
  return Shaped(c, f, text).width;
}

int Width(const CFontEntry& f, std::wstring_view text) {
  if (text.empty()) return 0;
  return Shaped(Caches(), f, text).width;
}

// A rectangle a call clips its drawing to, set as the context's clip only
// before something is drawn through Cairo: the glyph painter clips to it
// itself, which spares the context's clip path for each call.
struct CLazyClip {
  const RECT* rect = nullptr;  // none: no clip of the call's own
  bool set = false;            // set on the context for the rest of the call
  // Sets it on the context (for the rest of the call, or until the context's
  // level is restored) unless it is set.
  void Set(cairo_t* cr) {
    if (!rect || set) return;
    cairo_rectangle(cr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    cairo_clip(cr);
    set = true;
  }
  // The rectangle for the glyph painter (the area a path of it clips to), or
  // null when the context holds it already or there is none.
  const cairo_rectangle_int_t* ForPainter(cairo_rectangle_int_t& out) const {
    if (!rect || set) return nullptr;
    out.x = std::min(rect->left, rect->right);
    out.y = std::min(rect->top, rect->bottom);
    out.width = std::max(rect->left, rect->right) - out.x;
    out.height = std::max(rect->top, rect->bottom) - out.y;
    return &out;
  }
};

// Draws one line with its top-left at a logical point; the background box is
// filled first when the mode is opaque. Within the call's clip, if any.
void DrawLine(CDc& d, cairo_t* cr, const CFontEntry& f, int x, int y, std::wstring_view text,
              int underlineFrom = -1, int underlineTo = -1, CLazyClip* lazy = nullptr) {
  CLazyClip none;
  CLazyClip& clip = lazy ? *lazy : none;
  const CMetrics& m = f.metrics;
  CTextCaches& caches = Caches();
  // Looked up once: nothing below shapes another text before it is drawn.
  const CShaped* shapedText = text.empty() ? nullptr : &Shaped(caches, f, text);
  const int width = shapedText ? shapedText->width : 0;
  if (d.state.bkMode == OPAQUE) {
    clip.Set(cr);
    SetColor(cr, d.state.back);
    cairo_rectangle(cr, x, y, width, m.ascent + m.descent);
    cairo_fill(cr);
  }
  if (!text.empty()) {
    cairo_save(cr);
    // A clip set within this level goes when it is restored.
    CLazyClip inner = clip;
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
    SetColor(cr, d.state.text);
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    if (matrix.xx == 1 && matrix.yy == 1 && matrix.xy == 0 && matrix.yx == 0) {
      // Shaped for an unscaled image surface: the cached layout draws as is.
      const CShaped& shaped = *shapedText;
      if (shaped.layout) {
        inner.Set(cr);
        cairo_move_to(cr, x, y + m.ascent - shaped.baseline);
        pango_cairo_show_layout(cr, shaped.layout);
      } else {
        // Each run from the same baseline a layout would give it; its glyphs
        // drawn from the masks kept for them where they can be.
        const double baseline = y + m.ascent - shaped.baseline + shaped.baseline;
        const COLORREF c = d.state.text;
        const std::uint32_t rgb = (static_cast<std::uint32_t>(GetRValue(c)) << 16) |
                                  (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
        CGlyphPainter& painter = caches.glyphs;
        for (const CRun& r : shaped.runs) {
          const double at = x + r.x / double(PANGO_SCALE);
          cairo_rectangle_int_t within;
          if (painter.Draw(cr, r.font, r.glyphs, at, baseline, rgb, inner.ForPainter(within))) continue;
          inner.Set(cr);
          cairo_move_to(cr, at, baseline);
          pango_cairo_show_glyph_string(cr, r.font, r.glyphs);
        }
      }
    } else {
      // A flipped (bottom-up) bitmap: shaped for its own matrix.
      inner.Set(cr);
      PangoContext* ctx = pango_cairo_create_context(cr);
      pango_cairo_context_set_font_options(ctx, FontOptions());
      pango_cairo_context_set_resolution(ctx, 96);
      PangoLayout* layout = MakeLayout(ctx, f.desc, text);
      const double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
      cairo_move_to(cr, x, y + m.ascent - baseline);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
      g_object_unref(ctx);
    }
    cairo_restore(cr);
  }
  if (underlineFrom >= 0 && underlineTo > underlineFrom) {
    clip.Set(cr);
    SetColor(cr, d.state.text);
    cairo_rectangle(cr, x + underlineFrom, y + m.ascent + 1, underlineTo - underlineFrom, 1);
    cairo_fill(cr);
  }
}


}  // namespace

namespace platform::ui::gdi {
void SetWordShapingForTesting(bool on) {
  g_wordShaping = on;
  Caches().shaped.Clear();
}
unsigned long ItemsOfLoneCharsForTesting() { return g_itemsOfLoneChars.load(std::memory_order_relaxed); }
unsigned long ItemsShapedForTesting() { return g_itemsShaped.load(std::memory_order_relaxed); }
void SetDirectShapingForTesting(bool on) {
  g_directShaping = on;
  Caches().shaped.Clear();
  Caches().ClearItems();
}
}  // namespace platform::ui::gdi

BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size) {
  if (!size || (count > 0 && !text) || count < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        const auto fe = FontOf(d);
        const CFontEntry& f = *fe;
        const CMetrics& m = f.metrics;
        size->cx = Width(f, std::wstring_view(text ? text : L"", static_cast<std::size_t>(count)));
        size->cy = m.ascent + m.descent;
        return TRUE;
      },
      FALSE);
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm) {
  if (!tm) return FALSE;
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        const auto fe = FontOf(d);
        const CFontDesc& f = fe->desc;
        const CMetrics& m = fe->metrics;
        *tm = TEXTMETRICW{};
        tm->tmAscent = m.ascent;
        tm->tmDescent = m.descent;
        tm->tmHeight = m.ascent + m.descent;
        tm->tmInternalLeading = std::max(0, tm->tmHeight - m.em);
        tm->tmAveCharWidth = m.aveWidth;
        tm->tmMaxCharWidth = m.maxWidth;
        tm->tmWeight = f.log.lfWeight ? f.log.lfWeight : FW_NORMAL;
        tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
        tm->tmFirstChar = 0x20;
        tm->tmLastChar = 0xFFFC;
        tm->tmDefaultChar = 0x1F;
        tm->tmBreakChar = 0x20;
        tm->tmItalic = f.log.lfItalic;
        tm->tmUnderlined = f.log.lfUnderline;
        tm->tmStruckOut = f.log.lfStrikeOut;
        tm->tmCharSet = f.log.lfCharSet;
        return TRUE;
      },
      FALSE);
}

BOOL ExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
  if (count > 0 && !text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDc(dc, [&](CDc& found) -> BOOL {
    CDc* d = &found;
    CCairo cr(*d);
    if (!cr) return TRUE;
    if (rect && (options & ETO_OPAQUE)) {
      SetColor(cr.get(), d->state.back);
      cairo_rectangle(cr.get(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
      cairo_fill(cr.get());
    }
    if (rect && (options & ETO_CLIPPED)) {
      cairo_rectangle(cr.get(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
      cairo_clip(cr.get());
    }
    const auto fe = FontOf(*d);
    const CFontEntry& f = *fe;
    const CMetrics& m = f.metrics;
    const std::wstring_view s(text ? text : L"", count);
    int total = 0;
    if (dx)
      for (UINT i = 0; i < count; ++i) total += dx[i];
    else
      total = Width(f, s);
    const UINT align = d->state.textAlign;
    if (align & TA_UPDATECP) {
      x = d->state.position.x;
      y = d->state.position.y;
    }
    if ((align & TA_CENTER) == TA_CENTER)
      x -= total / 2;
    else if (align & TA_RIGHT)
      x -= total;
    if ((align & TA_BASELINE) == TA_BASELINE)
      y -= m.ascent;
    else if (align & TA_BOTTOM)
      y -= m.ascent + m.descent;
    // Opaque text fills only its own box, not the rectangle, when no ETO_OPAQUE.
    const int saved = d->state.bkMode;
    if (rect && (options & ETO_OPAQUE)) d->state.bkMode = TRANSPARENT;
    if (dx) {
      int at = x;
      for (UINT i = 0; i < count; ++i) {
        DrawLine(*d, cr.get(), f, at, y, s.substr(i, 1));
        at += dx[i];
      }
    } else {
      DrawLine(*d, cr.get(), f, x, y, s);
    }
    d->state.bkMode = saved;
    if (align & TA_UPDATECP) d->state.position.x = x + total;
    return TRUE;
  }, FALSE);
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  return count < 0 ? FALSE : ExtTextOutW(dc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

int DrawTextW(HDC dc, LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (!rect || (!text && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::wstring_view source(text ? text : L"",
                                 text ? (count < 0 ? std::wcslen(text) : static_cast<std::size_t>(count)) : 0);
  return WithDc(dc, [&](CDc& found) -> int {
    CDc* d = &found;
    const auto fe = FontOf(*d);
    const CFontEntry& f = *fe;
    const CMetrics& m = f.metrics;
    const int lineHeight = m.ascent + m.descent;
    CTextCaches& caches = Caches();

    // The texts shown are views of the caller's text where they are a part of
    // it; those made here (prefixes taken out, tabs expanded, line ends dropped,
    // ellipses) are kept in `made` for the call.
    std::list<std::wstring> made;
    // "&x" underlines x, "&&" is one ampersand.
    std::wstring_view shown = source;
    int underline = -1;
    if (!(format & DT_NOPREFIX) && source.find(L'&') != std::wstring_view::npos) {
      std::wstring& out = made.emplace_back();
      for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == L'&' && i + 1 < source.size()) {
          if (source[i + 1] != L'&') underline = static_cast<int>(out.size());
          out += source[++i];
        } else if (source[i] != L'&') {
          out += source[i];
        }
      }
      if (format & DT_HIDEPREFIX) underline = -1;
      shown = out;
    }
    if ((format & DT_EXPANDTABS) && shown.find(L'\t') != std::wstring_view::npos) {
      std::wstring& expanded = made.emplace_back();
      for (wchar_t c : shown) {
        if (c == L'\t') {
          do expanded += L' ';
          while (expanded.size() % 8);
        } else {
          expanded += c;
        }
      }
      shown = expanded;
    }

    // Lines: the text's own line ends, then word breaks at the rectangle's width.
    struct CLine {
      std::wstring_view text;
      int start;       // index of its first character in `shown`
      int width = -1;  // not measured yet
    };
    std::vector<CLine> lines;
    const int maxWidth = rect->right - rect->left;
    if (format & DT_SINGLELINE) {
      if (std::none_of(shown.begin(), shown.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; })) {
        lines.push_back({shown, 0});
      } else {
        std::wstring& one = made.emplace_back();
        for (wchar_t c : shown)
          if (c != L'\r' && c != L'\n') one += c;
        lines.push_back({one, 0});
      }
    } else {
      std::size_t pos = 0;
      while (pos <= shown.size()) {
        std::size_t end = shown.find(L'\n', pos);
        if (end == std::wstring_view::npos) end = shown.size();
        std::wstring_view para = shown.substr(pos, end - pos);
        if (!para.empty() && para.back() == L'\r') para.remove_suffix(1);
        if ((format & DT_WORDBREAK) && Width(caches, f, para) > maxWidth) {
          std::size_t at = 0;
          while (at < para.size()) {
            std::size_t fit = at;
            std::size_t lastBreak = std::wstring_view::npos;
            for (std::size_t i = at; i < para.size(); ++i) {
              if (Width(caches, f, para.substr(at, i - at + 1)) > maxWidth) break;
              fit = i + 1;
              if (para[i] == L' ') lastBreak = i;
            }
            std::size_t cut;
            if (fit >= para.size())
              cut = para.size();
            else if (para[fit] == L' ' && fit > at)
              cut = fit + 1;  // the line ends just before a space
            else if (lastBreak != std::wstring_view::npos && lastBreak >= at)
              cut = lastBreak + 1;
            else if (format & DT_EDITCONTROL)
              cut = std::max(fit, at + 1);
            else {
              // A word longer than the line stays whole.
              cut = para.find(L' ', fit);
              cut = cut == std::wstring_view::npos ? para.size() : cut + 1;
            }
            std::wstring_view piece = para.substr(at, cut - at);
            while (!piece.empty() && piece.back() == L' ') piece.remove_suffix(1);
            lines.push_back({piece, static_cast<int>(pos + at)});
            at = cut;
          }
        } else {
          lines.push_back({para, static_cast<int>(pos)});
        }
        if (end == shown.size()) break;
        pos = end + 1;
      }
    }
    if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS)) {
      for (auto& line : lines) {
        line.width = Width(caches, f, line.text);
        if (line.width <= maxWidth) continue;
        // The longest start of the line that fits with the ellipsis after it.
        std::wstring& cut = made.emplace_back(line.text);
        cut += L"...";
        while (cut.size() > 3 && Width(caches, f, cut) > maxWidth) cut.erase(cut.size() - 4, 1);
        line.text = cut;
        line.width = -1;
      }
    }

    int widest = 0;
    for (auto& line : lines) {
      if (line.width < 0) line.width = Width(caches, f, line.text);
      widest = std::max(widest, line.width);
    }
    const int height = lineHeight * static_cast<int>(lines.size());
    if (format & DT_CALCRECT) {
      rect->right = rect->left + widest;
      rect->bottom = rect->top + height;
      return height;
    }
    int top = rect->top;
    if (format & DT_SINGLELINE) {
      if (format & DT_VCENTER)
        top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
      else if (format & DT_BOTTOM)
        top = rect->bottom - lineHeight;
    }
    CCairo cr(*d);
    if (cr) {
      CLazyClip clip;
      if (!(format & DT_NOCLIP)) clip.rect = rect;
      int y = top;
      for (const auto& line : lines) {
        const int w = line.width;
        int x = rect->left;
        if (format & DT_CENTER)
          x = rect->left + (maxWidth - w) / 2;
        else if (format & DT_RIGHT)
          x = rect->right - w;
        int uFrom = -1, uTo = -1;
        const int local = underline - line.start;
        if (underline >= 0 && local >= 0 && local < static_cast<int>(line.text.size())) {
          uFrom = Width(caches, f, line.text.substr(0, static_cast<std::size_t>(local)));
          uTo = Width(caches, f, line.text.substr(0, static_cast<std::size_t>(local) + 1));
        }
        if (!(format & DT_PREFIXONLY)) {
          DrawLine(*d, cr.get(), f, x, y, line.text, uFrom, uTo, &clip);
        } else if (uFrom >= 0) {
          clip.Set(cr.get());
          SetColor(cr.get(), d->state.text);
          cairo_rectangle(cr.get(), x + uFrom, y + m.ascent + 1, uTo - uFrom, 1);
          cairo_fill(cr.get());
        }
        y += lineHeight;
      }
    }
    return (format & (DT_VCENTER | DT_BOTTOM)) && (format & DT_SINGLELINE) ? top - rect->top + height : height;
  }, 0);
}

namespace {

// One glyph as GetGlyphOutline describes it.
struct CGlyph {
  int boxX = 1;
  int boxY = 1;
  int originX = 0;
  int originY = 0;
  int cellInc = 0;
  bool ink = false;
  std::vector<BYTE> gray;  // rows of (boxX + 3) & ~3 bytes, levels 0..64
};

void MakeGlyph(const CFontDesc& f, wchar_t ch, bool bits, CGlyph& g) {
  PangoLayout* layout = MakeLayout(MeasureContext(), f, std::wstring_view(&ch, 1));
  PangoRectangle ink, logical;
  pango_layout_get_extents(layout, &ink, &logical);
  const double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
  g_object_unref(layout);
  g.cellInc = static_cast<int>(std::lround(logical.width / double(PANGO_SCALE)));
  if (ink.width <= 0 || ink.height <= 0) return;
  // The black box: the ink rounded outwards to whole pixels.
  const int left = static_cast<int>(std::floor(ink.x / double(PANGO_SCALE)));
  const int top = static_cast<int>(std::floor(ink.y / double(PANGO_SCALE)));
  const int right = static_cast<int>(std::ceil((ink.x + ink.width) / double(PANGO_SCALE)));
  const int bottom = static_cast<int>(std::ceil((ink.y + ink.height) / double(PANGO_SCALE)));
  g.ink = true;
  g.boxX = std::max(1, right - left);
  g.boxY = std::max(1, bottom - top);
  g.originX = left;
  g.originY = static_cast<int>(std::lround(baseline)) - top;
  if (!bits) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, g.boxX, g.boxY);
  cairo_t* cr = cairo_create(s);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  PangoContext* ctx = pango_cairo_create_context(cr);
  pango_cairo_context_set_font_options(ctx, FontOptions());
  pango_cairo_context_set_resolution(ctx, 96);
  PangoLayout* drawn = MakeLayout(ctx, f, std::wstring_view(&ch, 1));
  cairo_move_to(cr, -left, -top);
  pango_cairo_show_layout(cr, drawn);
  g_object_unref(drawn);
  g_object_unref(ctx);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const int stride = (g.boxX + 3) & ~3;
  const int sourceStride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  g.gray.assign(static_cast<std::size_t>(stride) * g.boxY, 0);
  for (int y = 0; y < g.boxY; ++y)
    for (int x = 0; x < g.boxX; ++x)
      g.gray[static_cast<std::size_t>(y) * stride + x] =
          static_cast<BYTE>((data[static_cast<std::size_t>(y) * sourceStride + x] * 64 + 127) / 255);
  cairo_surface_destroy(s);
}

bool IsIdentity(const MAT2* m) {
  return m && m->eM11.value == 1 && m->eM11.fract == 0 && m->eM12.value == 0 && m->eM12.fract == 0 &&
         m->eM21.value == 0 && m->eM21.fract == 0 && m->eM22.value == 1 && m->eM22.fract == 0;
}

std::wstring FromAnsi(LPCSTR text, int count) {
  if (count == 0) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text, count, out.data(), n);
  return out;
}

}  // namespace

DWORD GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD size, LPVOID buffer,
                       const MAT2* transform) {
  if (!metrics || !IsIdentity(transform) || (format != GGO_METRICS && format != GGO_GRAY8_BITMAP) ||
      character > 0x10FFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return GDI_ERROR;
  }
  return WithDc(
      dc,
      [&](CDc& d) -> DWORD {
        const auto fe = FontOf(d);
        CGlyph g;
        MakeGlyph(fe->desc, static_cast<wchar_t>(character), format == GGO_GRAY8_BITMAP && buffer && size > 0, g);
        *metrics = GLYPHMETRICS{static_cast<UINT>(g.boxX), static_cast<UINT>(g.boxY), POINT{g.originX, g.originY},
                                static_cast<short>(g.cellInc), 0};
        if (format == GGO_METRICS) return 1;
        const DWORD needed = g.ink ? static_cast<DWORD>(((g.boxX + 3) & ~3) * g.boxY) : 0;
        if (!buffer || size == 0) return needed;
        if (size < needed) {
          SetLastError(ERROR_INSUFFICIENT_BUFFER);
          return GDI_ERROR;
        }
        std::memcpy(buffer, g.gray.data(), needed);
        return needed;
      },
      GDI_ERROR);
}

DWORD GetGlyphOutlineA(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD size, LPVOID buffer,
                       const MAT2* transform) {
  const char byte = static_cast<char>(character & 0xFF);
  const std::wstring wide = FromAnsi(&byte, 1);
  return GetGlyphOutlineW(dc, wide.empty() ? 0xFFFD : static_cast<UINT>(wide[0]), format, metrics, size, buffer,
                          transform);
}

// The trailing edge of every character of a one-line layout whose runs all go
// left to right, in one pass over each run's logical widths (asking the layout
// for the position of each index in turn walks the line once per character).
// False when the layout is not such a line.
namespace {
bool TrailingEdges(PangoLayout* layout, std::vector<int>& edges) {
  if (pango_layout_get_line_count(layout) != 1) return false;
  PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
  const char* text = pango_layout_get_text(layout);
  std::vector<int> widths;
  for (GSList* l = line->runs; l; l = l->next) {
    auto* run = static_cast<PangoGlyphItem*>(l->data);
    if (run->item->analysis.level % 2) return false;
    // Every character must start a cluster of its own: the layout puts the
    // inner edges of a cluster of several (a letter and its combining mark) at
    // the cluster's start, which the per-index way below keeps.
    std::vector<bool> starts(static_cast<std::size_t>(run->item->length) + 1, false);
    for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
      const int c = run->glyphs->log_clusters[g];
      if (c >= 0 && c <= run->item->length) starts[static_cast<std::size_t>(c)] = true;
    }
    for (const char* p = text + run->item->offset; p < text + run->item->offset + run->item->length; p = g_utf8_next_char(p))
      if (!starts[static_cast<std::size_t>(p - (text + run->item->offset))]) return false;
    const std::size_t at = widths.size();
    widths.resize(at + static_cast<std::size_t>(run->item->num_chars));
    pango_glyph_item_get_logical_widths(run, text, widths.data() + at);
  }
  if (widths.size() != edges.size()) return false;
  long x = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    x += widths[i];
    edges[i] = static_cast<int>(std::ceil(x / double(PANGO_SCALE)));
  }
  return true;
}
}  // namespace

BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int count, int maxExtent, int* fit, int* extents, SIZE* size) {
  if (!size || count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return WithDc(
      dc,
      [&](CDc& d) -> BOOL {
        const auto fe = FontOf(d);
        const CFontEntry& f = *fe;
        const CMetrics& m = f.metrics;
        const std::wstring_view view(text ? text : L"", static_cast<std::size_t>(count));
        size->cx = Width(f, view);
        size->cy = m.ascent + m.descent;
        if (!fit && !extents) return TRUE;
        // The trailing edge of every character, from one layout of the whole text.
        std::vector<int> edges(static_cast<std::size_t>(count), 0);
        if (count > 0) {
          PangoLayout* layout = MakeLayout(MeasureContext(), f.desc, view);
          if (!TrailingEdges(layout, edges)) {
            std::size_t byte = 0;
            for (int i = 0; i < count; ++i) {
              byte += Utf8(view.substr(static_cast<std::size_t>(i), 1)).size();
              int line = 0, x = 0;
              pango_layout_index_to_line_x(layout, static_cast<int>(byte), FALSE, &line, &x);
              edges[static_cast<std::size_t>(i)] = static_cast<int>(std::ceil(x / double(PANGO_SCALE)));
            }
          }
          g_object_unref(layout);
        }
        int fitting = 0;
        while (fitting < count && edges[static_cast<std::size_t>(fitting)] <= maxExtent) ++fitting;
        if (fit) *fit = fitting;
        if (extents)
          for (int i = 0; i < (fit ? fitting : count); ++i) extents[i] = edges[static_cast<std::size_t>(i)];
        return TRUE;
      },
      FALSE);
}

BOOL GetTextExtentExPointA(HDC dc, LPCSTR text, int count, int maxExtent, int* fit, int* extents, SIZE* size) {
  if (count < 0 || (count > 0 && !text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The ANSI code page is single-byte: one character a byte.
  const std::wstring wide = FromAnsi(text, count);
  return GetTextExtentExPointW(dc, wide.c_str(), static_cast<int>(wide.size()), maxExtent, fit, extents, size);
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCSTR face) {
  const std::wstring wide = face ? FromAnsi(face, static_cast<int>(std::strlen(face))) : std::wstring();
  return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                     outPrecision, clipPrecision, quality, pitchAndFamily, face ? wide.c_str() : nullptr);
}
