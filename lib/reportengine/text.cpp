/*
 * Turns a text and a style into a Pango layout and measures the height it needs at a given width.
 * SetFontConfigFile puts one process-wide configuration behind a lock, and each engine takes it up
 * when it is constructed, so a later call leaves engines already made as they were. Height tries a
 * sum of cached character widths first, then a cache of measured heights, and calls Layout when
 * neither answers. Both caches belong to the engine and have no lock.
 */
#include "reportengine/text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "reportengine/value.h"

namespace reportengine {

namespace {

std::mutex g_configLock;
FcConfig* g_config = nullptr;  // one reference held here

// Hands out a reference of its own, taken under the lock, so that a swap in SetFontConfigFile
// cannot free the configuration while the caller uses it. The caller drops it with
// FcConfigDestroy; null means that no file was set.
FcConfig* CurrentConfig() {
  std::lock_guard lock(g_configLock);
  if (g_config) FcConfigReference(g_config);
  return g_config;
}

}  // namespace

// Loads the file and builds the fonts before it takes the lock, so a file that fails leaves the
// current configuration in force and slow loading does not hold up other threads. Destroying the
// old one drops just the global reference.
void SetFontConfigFile(const std::string& path) {
  FcConfig* config = FcConfigCreate();
  if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue) || !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    throw CReportError("The font configuration \"" + path + "\" could not be loaded.");
  }
  std::lock_guard lock(g_configLock);
  if (g_config) FcConfigDestroy(g_config);
  g_config = config;
}

struct CTextEngine::Impl {
  PangoFontMap* fontMap = nullptr;
  PangoContext* context = nullptr;
  // Per font: the height of one line and the advance of each printable ASCII
  // character alone, for texts that surely fit on one line.
  struct CFontMetrics {
    double lineHeight = 0;
    // Indexed by the character's code less 0x20: 'A' (0x41) is at 33 and '~' (0x7E) at 94, the
    // last.
    std::array<double, 95> advance{};
  };
  using CFontKey = std::tuple<std::string, double, bool, bool, bool, bool>;
  std::map<CFontKey, CFontMetrics> metrics;
  // Heights of shaped texts by text, font and width: reports repeat their
  // long texts row after row. Bounded; emptied when full.
  std::unordered_map<std::string, double> heights;
  static constexpr std::size_t kMaxHeights = 20000;
};

CTextEngine::CTextEngine() : m_impl(std::make_unique<Impl>()) {
  m_impl->fontMap = pango_cairo_font_map_new();
  if (FcConfig* config = CurrentConfig()) {
    if (PANGO_IS_FC_FONT_MAP(m_impl->fontMap)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(m_impl->fontMap), config);
    // The font map takes its own reference, so the one from CurrentConfig is dropped here.
    FcConfigDestroy(config);
  }
  m_impl->context = pango_font_map_create_context(m_impl->fontMap);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(m_impl->context, options);
  cairo_font_options_destroy(options);
  // At 72 dots per inch a point is one unit, so widths and heights come out in points.
  pango_cairo_context_set_resolution(m_impl->context, 72);
  pango_context_set_round_glyph_positions(m_impl->context, FALSE);
}

CTextEngine::~CTextEngine() {
  g_object_unref(m_impl->context);
  g_object_unref(m_impl->fontMap);
}

PangoLayout* CTextEngine::Layout(const std::string& text, const CTextStyle& style, double width) {
  PangoLayout* layout = pango_layout_new(m_impl->context);
  PangoFontDescription* font = pango_font_description_new();
  pango_font_description_set_family(font, style.family.c_str());
  pango_font_description_set_absolute_size(font, style.size * PANGO_SCALE);
  pango_font_description_set_weight(font, style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(font, style.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  if (style.underline || style.strikeout) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (style.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (style.strikeout) pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // Pango counts in 1/1024 of a unit: 100 points become 102400. A negative width could mean "no
  // wrapping" to Pango, so it is raised to 0.
  pango_layout_set_width(layout, static_cast<int>(std::max(0.0, width) * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  PangoAlignment align = PANGO_ALIGN_LEFT;
  if (style.align == CTextStyle::Center) align = PANGO_ALIGN_CENTER;
  else if (style.align == CTextStyle::Right) align = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout, align);
  pango_layout_set_auto_dir(layout, FALSE);
  // Report texts break lines on CR LF as well as LF.
  std::string clean;
  clean.reserve(text.size());
  // Of a CR LF pair the CR is dropped and the LF stays; a CR alone becomes LF. "a\r\nb\rc" thus
  // gives three lines.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) clean += text[i] == '\r' ? '\n' : text[i];
  pango_layout_set_text(layout, clean.c_str(), static_cast<int>(clean.size()));
  return layout;
}

namespace {

double LogicalHeight(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

}  // namespace

double CTextEngine::Height(const std::string& text, const CTextStyle& style, double width) {
  // A short line of printable ASCII needs no shaping: the sum of its
  // characters' own advances bounds its width (kerning only tightens it), and
  // one line of a font is as high whatever it holds. The margin keeps every
  // text near the width on the shaped path, so heights stay Pango's.
  bool ascii = !text.empty();
  for (unsigned char c : text) ascii = ascii && c >= 0x20 && c <= 0x7E;
  if (ascii) {
    const Impl::CFontKey key{style.family, style.size, style.bold, style.italic, style.underline, style.strikeout};
    auto found = m_impl->metrics.find(key);
    if (found == m_impl->metrics.end()) {
      Impl::CFontMetrics m;
      // A width of 1e6 points still fits an int after the factor of 1024.
      PangoLayout* line = Layout("X", style, 1e6);
      m.lineHeight = LogicalHeight(line);
      g_object_unref(line);
      for (int c = 0x20; c <= 0x7E; ++c) {
        PangoLayout* glyph = Layout(std::string(1, static_cast<char>(c)), style, 1e6);
        // Without a width the extents are those of the character itself, untouched by wrapping or
        // alignment.
        pango_layout_set_width(glyph, -1);
        PangoRectangle logical;
        pango_layout_get_extents(glyph, nullptr, &logical);
        m.advance[static_cast<std::size_t>(c - 0x20)] = static_cast<double>(logical.width) / PANGO_SCALE;
        g_object_unref(glyph);
      }
      found = m_impl->metrics.emplace(key, m).first;
    }
    double sum = 0;
    for (unsigned char c : text) sum += found->second.advance[static_cast<std::size_t>(c - 0x20)];
    // A sum of 100 takes the short way from a width of 102.5 upwards; below that the text is
    // shaped.
    if (sum * 1.02 + 0.5 <= width) return found->second.lineHeight;
  }
  // The zero byte parts the text from the family, and %a writes the doubles without rounding, so
  // two widths that differ at all get two entries.
  std::string key = text;
  key.push_back('\0');
  key += style.family;
  char tail[96];
  std::snprintf(tail, sizeof tail, "|%a|%d%d%d%d|%a", style.size, style.bold, style.italic, style.underline,
                style.strikeout, width);
  key += tail;
  if (const auto found = m_impl->heights.find(key); found != m_impl->heights.end()) return found->second;
  // An empty text is measured as one blank and so gets the height of a line.
  PangoLayout* layout = Layout(text.empty() ? std::string(" ") : text, style, width);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  const double height = static_cast<double>(logical.height) / PANGO_SCALE;
  if (m_impl->heights.size() >= Impl::kMaxHeights) m_impl->heights.clear();
  m_impl->heights.emplace(std::move(key), height);
  return height;
}

}  // namespace reportengine
