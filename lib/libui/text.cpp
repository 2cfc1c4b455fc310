/*
 * Keeps a view's text in UTF-8 and wide form, measures and draws the wide one with GDI, and lays a
 * rich edit over it during editing. A changed text is stored in both forms, then refitted or laid
 * out again, and last announced by a text event. Focus events open and close the edit, and
 * edit_text_read_back carries the edited text into the two strings. Much turns on whether m_edit
 * is set: painting then leaves the text to the child, and layout moves the child along with the
 * view.
 */
#include "libui/text.h"

#include <stdexcept>

#include "libui/manager.h"
#include "libui/utf.h"
#include "libui/window.h"
#include "platform/module/module.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"

namespace ui {

namespace {

constexpr UINT kDrawFormat = 0x2840;     // DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS
constexpr UINT kMeasureFormat = 0x2440;  // DT_CALCRECT | DT_EDITCONTROL | DT_EXPANDTABS
constexpr BYTE kQualities[] = {0, 3, 4, 5};  // default, non-antialiased, antialiased, ClearType

// Wipes what `target` held, then takes `value`.
template <typename Str, typename Src>
void replace_secret(Str& target, const Src& value) {
  // The wipe comes first because assign may free the old buffer or leave the tail of a longer text
  // behind. For the same reason value must not refer into target: it would be gone before it is
  // copied.
  ob_str::Shred(target);
  target.assign(value.begin(), value.end());
}

// Compares strings of different types in place, so checking a secret for a change makes no
// temporary copy of it.
template <typename A, typename B>
bool same_text(const A& a, const B& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Properties write through the public setters, so a value set by name has the same effects as one
// set in code, such as the layout request and the text event.
meta_type make_text_type() {
  meta_type t{"text", &view::static_class_info(), {}};
  auto& p = t.properties;
  p.push_back(make_property<text, font_t>(
      "font", types::font(), [](const text& v) { return v.font(); }, [](text& v, const font_t& f) { v.set_font(f); }));
  p.push_back(make_property<text, std::string>(
      "string", types::string(), [](const text& v) { return v.string(); },
      [](text& v, const std::string& s) { v.set_string(s); }));
  p.push_back(make_property<text, std::string>(
      "string_id", types::string(), [](const text& v) { return v.string_id(); },
      [](text& v, const std::string& s) { v.set_string_id(s); }));
  p.push_back(make_property<text, color_t>(
      "text_color", types::color(), [](const text& v) { return v.text_color(); },
      [](text& v, const color_t& c) { v.set_text_color(c); }));
  p.push_back(make_property<text, align_t>(
      "text_align", types::align(), [](const text& v) { return v.text_align(); },
      [](text& v, const align_t& a) { v.set_text_align(a); }));
  p.push_back(make_property<text, std::string>(
      "hint", types::string(), [](const text& v) { return v.hint(); },
      [](text& v, const std::string& s) { v.set_hint(s); }));
  p.push_back(make_property<text, std::string>(
      "hint_id", types::string(), [](const text& v) { return v.hint_id(); },
      [](text& v, const std::string& s) { v.set_hint_id(s); }));
  p.push_back(make_property<text, color_t>(
      "hint_color", types::color(), [](const text& v) { return v.hint_color(); },
      [](text& v, const color_t& c) { v.set_hint_color(c); }));
  p.push_back(make_property<text, std::string>(
      "filter", types::string(), [](const text& v) { return v.filter(); },
      [](text& v, const std::string& s) { v.set_filter(s); }));
  p.push_back(make_property<text, std::uint32_t>(
      "max_chars", types::unsigned_integer(), [](const text& v) { return v.max_chars(); },
      [](text& v, std::uint32_t n) { v.set_max_chars(n); }));
  // Write-only: the code is not kept, so reading gives an empty string.
  p.push_back(make_property<text, std::string>(
      "char_code", types::string(), [](const text&) { return std::string(); },
      [](text& v, const std::string& s) { v.set_char_code(s); }));
  const std::pair<const char*, void (text::*)(bool)> flags[] = {
      {"password", &text::set_password},     {"editable", &text::set_editable},   {"selectable", &text::set_selectable},
      {"multiline", &text::set_multiline},   {"wordbreak", &text::set_wordbreak}, {"lowercase", &text::set_lowercase}};
  // Runs parallel to flags: the same index must mean the same flag in both, and the loop's count
  // of 6 must match. A further flag also needs its own case below, since the default answers for
  // lowercase.
  const std::uint8_t bits[] = {text::password_flag,  text::editable_flag,  text::selectable_flag,
                               text::multiline_flag, text::wordbreak_flag, text::lowercase_flag};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::uint8_t bit = bits[i];
    const auto setter = flags[i].second;
    p.push_back(make_property<text, bool>(
        flags[i].first, types::boolean(),
        [bit](const text& v) {
          switch (bit) {
            case text::password_flag: return v.password();
            case text::editable_flag: return v.editable();
            case text::selectable_flag: return v.selectable();
            case text::multiline_flag: return v.multiline();
            case text::wordbreak_flag: return v.wordbreak();
            default: return v.lowercase();
          }
        },
        [setter](text& v, bool b) { (v.*setter)(b); }));
  }
  return t;
}

}  // namespace

text::text(std::shared_ptr<view> parent) : view(std::move(parent)) {}

text::~text() {
  // Closed here without end_edit, which would also request a layout for a view that is being
  // destroyed.
  if (m_edit) {
    SetWindowTextW(m_edit, L"");
    DestroyWindow(m_edit);
  }
  if (m_measure_dc) DeleteDC(m_measure_dc);
  // A short text lives inside the view itself, where the allocator never sees
  // it: wiped here before the view's memory goes back.
  ob_str::Shred(m_string);
  ob_str::Shred(m_text);
}

const meta_type& text::static_class_info() {
  // Built on the first call, so the base class's table is ready whatever the order of static
  // initialisation.
  static const meta_type t = make_text_type();
  return t;
}
const meta_type& text::class_info() const { return static_class_info(); }

// With an edit open, begin_edit only moves it and sends the formats again, which is how a new
// font, colour or alignment reaches it.
void text::replace_place() {
  if (m_edit)
    begin_edit();
  else
    request_layout({});
}

// ---- properties ----

void text::set_font(const font_t& f) {
  // Checking m_hfont as well lets the first call create the font even when f equals the default
  // values.
  if (m_hfont && f.face == m_font.face && f.size == m_font.size && (f.style & 0x7) == (m_font.style & 0x7)) return;
  m_font = f;
  HDC screen = GetDC(nullptr);
  // A negative height asks for the character height without internal leading: 12 points at 96 dpi
  // give -16.
  const int height = -MulDiv(f.size, GetDeviceCaps(screen, LOGPIXELSY), 72);
  const BYTE quality = f.smooth >= 0 && f.smooth <= 3 ? kQualities[f.smooth] : 0;
  m_hfont.Reset(CreateFontA(height, 0, 0, 0, (f.style & font_t::bold) ? 700 : 400, (f.style & font_t::italic) ? 1 : 0,
                        (f.style & font_t::underline) ? 1 : 0, 0, DEFAULT_CHARSET, 0, 0, quality, 0, f.face.c_str()));
  // Created once and kept. Until the first set_font there is no measuring DC, so measure_text
  // returns an empty rectangle and a single-line begin_edit gives up.
  if (!m_measure_dc) m_measure_dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  replace_place();
}

void text::after_text_change() {
  if (m_edit) {
    // A new text can change the size of a content-sized view, so the fit comes first and moves the
    // open edit before it receives the text.
    fit_to_parent(true);
    SetWindowTextW(m_edit, m_text.c_str());
  } else {
    request_layout({});
  }
  event_t e;
  raise_text_event(e);
}

void text::set_string(const std::string& utf8) {
  // An equal text raises no event, so a handler that sets the same text again does not start a
  // loop.
  if (same_text(m_string, utf8)) return;
  replace_secret(m_string, utf8);
  ob_str::shredded_wstring wide;
  if (to_wide_into(utf8, wide)) replace_secret(m_text, wide);
  after_text_change();
}

void text::set_wstring(const std::wstring& wide) {
  if (same_text(m_text, wide)) return;
  replace_secret(m_text, wide);
  ob_str::shredded_string utf8;
  if (to_utf8_into(wide, utf8)) replace_secret(m_string, utf8);
  after_text_change();
}

void text::set_string_id(const std::string& id) {
  if (id == m_string_id) return;
  m_string_id = id;
  set_string(manager::instance().string(id));
}

void text::refresh_texts() {
  view::refresh_texts();
  // The id has not changed, so set_string_id would return early; the lookup is made here instead.
  // As set_string leaves the id in place, a refresh also replaces a text that was set directly
  // after the id.
  if (!m_string_id.empty()) set_string(manager::instance().string(m_string_id));
  if (!m_hint_id.empty()) set_hint(manager::instance().string(m_hint_id));
}

void text::clear_text_silently() {
  ob_str::Shred(m_string);
  ob_str::Shred(m_text);
  // With the id gone, refresh_texts has nothing to look up and the text stays empty when the
  // language changes.
  m_string_id.clear();
}

void text::set_text_color(const color_t& c) {
  if (c == m_text_color) return;
  m_text_color = c;
  replace_place();
}

void text::set_text_align(const align_t& a) {
  if (a == m_text_align) return;
  m_text_align = a;
  replace_place();
}

void text::set_hint(const std::string& utf8) {
  if (utf8 == m_hint) return;
  m_hint = utf8;
  if (auto wide = to_wide(utf8)) m_hint_text = std::move(*wide);
  request_layout({});
}

void text::set_hint_id(const std::string& id) {
  if (id == m_hint_id) return;
  m_hint_id = id;
  set_hint(manager::instance().string(id));
}

void text::set_hint_color(const color_t& c) {
  if (c == m_hint_color) return;
  m_hint_color = c;
  request_layout({});
}

// Sets the wide text alone for a glyph: m_string keeps what it had, and neither a layout request
// nor a text event follows.
void text::set_char_code(const std::string& digits) {
  if (digits.empty()) {
    ob_str::Shred(m_text);
    ob_str::Shred(m_string);
    return;
  }
  const std::wstring invalid = L"invalid char code";
  unsigned long code = 0;
  try {
    // Reads hexadecimal, with or without 0x, up to the first other character. No digits at all, or
    // a number too large, throws and ends in the message text. "1F600" is masked below to 0xF600.
    code = std::stoul(digits, nullptr, 16);
  } catch (const std::exception&) {
    replace_secret(m_text, invalid);
    return;
  }
  // One character: the low 16 bits of the code, as the icon fonts place their
  // glyphs; a surrogate value is no character.
  const auto unit = static_cast<wchar_t>(code & 0xFFFF);
  if (unit >= 0xD800 && unit <= 0xDFFF) {
    replace_secret(m_text, invalid);
    return;
  }
  replace_secret(m_text, std::wstring(1, unit));
}

void text::set_password(bool v) {
  if (v == password()) return;
  set_text_flag(password_flag, v);
  // An open edit switches its mask on or off at once, through send_formats.
  replace_place();
}

void text::set_multiline(bool v) {
  if (v == multiline()) return;
  set_text_flag(multiline_flag, v);
  replace_place();
}

void text::set_wordbreak(bool v) {
  if (v == wordbreak()) return;
  set_text_flag(wordbreak_flag, v);
  replace_place();
}

void text::set_lowercase(bool v) {
  if (v == lowercase()) return;
  set_text_flag(lowercase_flag, v);
  request_layout({});
}

void text::set_editable(bool v) {
  if (v == editable()) return;
  set_text_flag(editable_flag, v);
  // Switching on opens no edit by itself; that waits for the focus. Switching off closes an open
  // one even if the view stays selectable, and the next focus then opens it read-only.
  if (v || !m_edit)
    request_layout({});
  else
    end_edit();
}

void text::set_selectable(bool v) {
  if (v == selectable()) return;
  set_text_flag(selectable_flag, v);
  if (v || !m_edit)
    request_layout({});
  else
    end_edit();
}

// ---- measuring and painting ----

rect_t text::measure_text(const std::wstring& sample) const {
  // An empty sample stands for the view's own text. If that is empty too the result is zero,
  // whatever the hint.
  const std::wstring_view s = sample.empty() ? std::wstring_view(m_text.data(), m_text.size()) : sample;
  if (s.empty() || !m_measure_dc) return {};
  HGDIOBJ old = m_hfont ? SelectObject(m_measure_dc, m_hfont) : nullptr;
  const rect_t& cm = content_margins();
  rect_t result;
  if (!multiline() && !wordbreak()) {
    SIZE size{};
    GetTextExtentPoint32W(m_measure_dc, s.data(), static_cast<int>(s.size()), &size);
    // With zero margins a 40 by 16 extent gives 41 by 17. fit_to_parent adds 2, making 43 by 19,
    // and the insets of 1 and 2 in paint leave exactly 40 by 16 to draw in.
    result = {cm.x, cm.y, size.cx - cm.width + 1, size.cy - cm.height + 1};
  } else {
    RECT r{0, 0, rect().width, rect().height};
    UINT format = kMeasureFormat;
    if (wordbreak()) format |= 0x10;
    if (!multiline()) format |= 0x20;
    // A wiping string, since it may take a copy of the text. A password is measured as its mask,
    // whose characters differ in width from the real ones.
    ob_str::shredded_wstring shown;
    if (m_text.empty() && !m_hint_text.empty())
      shown.assign(m_hint_text.begin(), m_hint_text.end());
    else if (password())
      shown.assign(m_text.size(), kMask);
    else
      shown.assign(s.begin(), s.end());
    DrawTextW(m_measure_dc, shown.c_str(), -1, &r, format);
    result = {cm.x, cm.y, r.right - cm.width - r.left + 1, r.bottom - cm.height - r.top + 1};
  }
  // GDI cannot delete a font that is still selected into a DC, and set_font will replace this one
  // later.
  if (old) SelectObject(m_measure_dc, old);
  return result;
}

bool text::filter_accepts(const std::string& typed) const {
  if (m_filter.empty()) return true;
  // Nothing typed, or bytes that are no text (a character that failed its
  // conversion), never pass a filter: "" would be found in any filter.
  if (typed.empty() || !to_wide(typed)) return false;
  // The filter lists the accepted characters, and what was typed must occur in it as one piece:
  // with "0123456789", "5" and "12" pass, but "21" and "a" do not.
  return m_filter.find(typed) != std::string::npos;
}

void text::fit_to_parent(bool deep) {
  const resize_t& rs = resize();
  if (rs.horizontal == resize_t::content || rs.vertical == resize_t::content) {
    const rect_t m = measure_text({});
    rect_t r = rect();
    if (rs.horizontal == resize_t::content) r.width = m.width + 2;
    if (rs.vertical == resize_t::content) r.height = m.height + 2;
    // Stored before the base class fits and aligns the view, so that it works with the content
    // size. The edit is moved last, once the rectangle is final.
    store_rect(r);
  }
  view::fit_to_parent(deep);
  view::align_in_parent();
  if (m_edit) begin_edit();
}

void text::set_content_margins(const rect_t& r) {
  view::set_content_margins(r);
  if (m_edit) begin_edit();
}

void text::set_visible(bool v) {
  if (v == visible()) return;
  set_flag(flag_visible, v);
  if (!v && m_edit) end_edit();
  // Showing the view raises no focus event here, so a view that already has the focus gets its
  // edit back directly.
  if (v && manager::instance().focused().get() == this) begin_edit();
}

void text::paint(paint_context& ctx) {
  view::paint(ctx);
  const rect_t wr = window_rect();
  RECT r{wr.x, wr.y, wr.x + wr.width, wr.y + wr.height};
  // An open edit shows the text itself; drawing it here too would put a second copy under the
  // transparent child.
  if (!RectVisible(ctx.hdc, &r) || m_edit) return;
  // Alpha only decides whether anything is drawn at all; the GDI colours below carry none.
  if (m_text_color.a == 0 && m_hint_color.a == 0) return;
  if (m_text.empty() && m_hint_text.empty()) return;
  UINT format = kDrawFormat;
  if (wordbreak()) format |= 0x10;
  if (!multiline()) format |= 0x20;
  if (resize().horizontal != resize_t::content) {
    if (m_text_align.horizontal == align_t::center) format |= 0x1;
    if (m_text_align.horizontal == align_t::right) format |= 0x2;
  }
  // DrawText aligns vertically only in single-line mode, and a content-high view has no spare room
  // to align in.
  if (!multiline() && resize().vertical != resize_t::content) {
    if (m_text_align.vertical == align_t::center) format |= 0x4;
    if (m_text_align.vertical == align_t::bottom) format |= 0x8;
  }
  const rect_t& cm = content_margins();
  r.left += cm.x + 1;
  r.top += cm.y + 1;
  r.right -= cm.width + 2;
  r.bottom -= cm.height + 2;
  const int old_mode = SetBkMode(ctx.hdc, TRANSPARENT);
  HGDIOBJ old_font = m_hfont ? SelectObject(ctx.hdc, m_hfont) : nullptr;
  COLORREF old_color;
  if (!m_text.empty() || m_hint_text.empty()) {
    old_color = SetTextColor(ctx.hdc, RGB(m_text_color.r, m_text_color.g, m_text_color.b));
    if (password()) {
      ob_str::shredded_wstring mask(m_text.size(), kMask);
      DrawTextW(ctx.hdc, mask.c_str(), -1, &r, format);
    } else {
      DrawTextW(ctx.hdc, m_text.c_str(), -1, &r, format);
    }
  } else {
    old_color = SetTextColor(ctx.hdc, RGB(m_hint_color.r, m_hint_color.g, m_hint_color.b));
    DrawTextW(ctx.hdc, m_hint_text.c_str(), -1, &r, format);
  }
  // The DC is shared with whatever is painted next, so its colour, mode and font are put back.
  SetTextColor(ctx.hdc, old_color);
  SetBkMode(ctx.hdc, old_mode);
  if (old_font) SelectObject(ctx.hdc, old_font);
}

// ---- editing ----

void text::begin_edit() {
  const rect_t wr = window_rect();
  if (wr.width == 0 || wr.height == 0 || !(editable() || selectable())) return;
  int top = wr.y + 1;
  int h = wr.height;
  if (!multiline()) {
    // A fixed sample gives the line height, because the text itself may be empty and would measure
    // zero.
    const rect_t m = measure_text(password() ? std::wstring(1, kMask) : std::wstring(L"W"));
    if (m.height == 0) return;
    h = std::min(wr.height - 2, m.height);
    // For a view at y 100, 30 high, and a measured height of 17, h is 17; centred, top is 100 + 14
    // - 8 = 106, and at the bottom 100 + 30 - 1 - 17 = 112.
    if (m_text_align.vertical == align_t::center)
      top = wr.y + (wr.height - 1) / 2 - (h - 1) / 2;
    else if (m_text_align.vertical == align_t::bottom)
      top = wr.y + wr.height - 1 - h;
  }
  const rect_t& cm = content_margins();
  const int x = wr.x + 1 + cm.x, y = top + cm.y, width = wr.width - cm.x - cm.width - 2, height = h - cm.y - cm.height;
  if (m_edit) {
    MoveWindow(m_edit, x, y, width, height, TRUE);
  } else {
    // Loading this library registers the RichEdit20W class, without which the creation below
    // fails.
    LoadLibraryW(L"riched20.dll");
    auto w = window();
    if (!w || !w->hwnd()) return;
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (multiline()) style |= ES_MULTILINE | ES_WANTRETURN;
    if (lowercase()) style |= ES_LOWERCASE;
    if (selectable() && !editable()) style |= ES_READONLY;
    if (!wordbreak()) style |= ES_AUTOHSCROLL | WS_TABSTOP;
    m_edit = CreateWindowExW(WS_EX_TRANSPARENT, L"RichEdit20W", L"", style, x, y, width, height, w->hwnd(), nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (!m_edit) return;
    SetWindowTextW(m_edit, m_text.c_str());
    // Taken only on creation; moving an open edit leaves the keyboard focus alone.
    SetFocus(m_edit);
  }
  send_formats();
}

void text::send_formats() {
  SendMessageW(m_edit, EM_SETPASSWORDCHAR, password() ? kMask : 0, 0);
  // The content margins are already part of the child's rectangle, so its own are zero.
  SendMessageW(m_edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof(PARAFORMAT2);
  pf.dwMask = PFM_ALIGNMENT;
  pf.wAlignment = m_text_align.horizontal == align_t::right    ? PFA_RIGHT
                  : m_text_align.horizontal == align_t::center ? PFA_CENTER
                                                               : PFA_LEFT;
  SendMessageW(m_edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  CHARFORMAT2A cf{};
  cf.cbSize = sizeof(CHARFORMAT2A);
  cf.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_FACE | CFM_SIZE | CFM_COLOR;
  // Relies on the three low style bits having the values of CFE_BOLD, CFE_ITALIC and
  // CFE_UNDERLINE.
  cf.dwEffects = m_font.style & 0x7;
  // In twips, 1440 to the inch: 12 points give 240.
  cf.yHeight = m_font.size * 1440 / 72;
  cf.crTextColor = RGB(m_text_color.r, m_text_color.g, m_text_color.b);
  // The field holds 32 characters with the terminator, which the zeroed structure supplies; a
  // longer name is not copied.
  if (m_font.face.size() < 32) std::copy(m_font.face.begin(), m_font.face.end(), cf.szFaceName);
  SendMessageA(m_edit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&cf));
  // set_max_chars only stores its value, so a new limit reaches an open edit here, the next time
  // the formats are sent.
  SendMessageW(m_edit, EM_LIMITTEXT, m_max_chars, 0);
}

void text::end_edit() {
  if (m_edit) {
    // Its buffer may hold a password: emptied (and so wiped) before it goes.
    HWND edit = m_edit;
    // Cleared first, because the two calls below send messages synchronously: code called back
    // meanwhile finds no edit open and does not work on one that is going. Nothing is read from
    // the edit here, so its text must have been read back before.
    m_edit = nullptr;
    SetWindowTextW(edit, L"");
    DestroyWindow(edit);
  }
  request_layout({});
}

bool text::system_focus_target(HWND* target) const {
  if (!m_edit) return false;
  *target = m_edit;
  return true;
}

void text::edit_text_read_back(const ob_str::shredded_string& utf8, const ob_str::shredded_wstring& wide,
                               bool converted) {
  if (!converted) return;  // no text: refused, the view keeps what it had
  if (wide.empty()) {
    set_string({});
    return;
  }
  // Stored directly instead of through set_string, which would write the text into the edit again
  // and reset the caret while the user types.
  if (!utf8.empty()) {
    replace_secret(m_text, wide);
    replace_secret(m_string, utf8);
  }
  fit_to_parent(true);
  request_layout({});
  event_t e;
  raise_text_event(e);
}

bool text::raise_text_event(event_t& e) {
  // Needs the view to be owned by a shared_ptr already, so a setter that changes the text cannot
  // be used in a constructor.
  e.view = shared_from_this();
  // A handler that returns false stops the event before on_text_event; without a handler it goes
  // straight there.
  if (m_text_handler && !m_text_handler(e)) return false;
  on_text_event(e);
  return true;
}

bool text::on_text_event(event_t&) { return true; }

bool text::on_view_event(view::event_t& e) {
  if (e.type == view::event_t::got_focus) {
    if (editable() || selectable()) begin_edit();
    request_layout({});
  } else if (e.type == view::event_t::lost_focus) {
    end_edit();
  }
  return view::on_view_event(e);
}

}  // namespace ui
