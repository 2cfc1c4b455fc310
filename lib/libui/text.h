// ui::text: a label, an icon glyph ("char_code") or an entry field. It draws its
// text itself (GDI, its font and colour, aligned in its rectangle) and a hint
// while the text is empty. An editable or selectable text gets a rich edit child
// laid over it only while it has the keyboard focus; the window procedure
// forwards the focused view's keys to that child, checks typed characters
// against the filter and reads the edited text back (edit_text_read_back).
//
// Secrets: every text of the view (UTF-8 and wide) lives in wiping strings, so
// a password typed into a field, or set by the program, is overwritten when the
// view lets it go, clears it or replaces it; the edit child is emptied before it
// is destroyed (the layer's rich edit wipes its own buffer). UI thread only.
#pragma once

#include "commonlib/shredder.h"
#include "libui/view.h"
#include "platform/ui/atl/atlgdi.h"

namespace ui {

class text : public view {
 public:
  struct event_t {
    std::shared_ptr<ui::view> view;
    std::int32_t type = 0;  // 0: the text changed
  };
  enum text_flag_e : std::uint8_t {
    editable_flag = 0x01,
    selectable_flag = 0x02,
    multiline_flag = 0x04,
    password_flag = 0x08,
    wordbreak_flag = 0x20,
    lowercase_flag = 0x40,
  };
  static constexpr std::uint32_t kMaxChars = 0x7FFFFFFE;
  static constexpr wchar_t kMask = 0x25CF;

  explicit text(std::shared_ptr<view> parent = {});
  ~text() override;

  const meta_type& class_info() const override;
  static const meta_type& static_class_info();

  // ---- properties ----
  void set_font(const font_t& f);
  void set_string(const std::string& utf8);
  void set_wstring(const std::wstring& wide);
  void set_string_id(const std::string& id);
  void set_text_color(const color_t& c);
  void set_text_align(const align_t& a);
  void set_hint(const std::string& utf8);
  void set_hint_id(const std::string& id);
  void set_hint_color(const color_t& c);
  void set_filter(const std::string& f) { m_filter = f; }
  void set_max_chars(std::uint32_t v) { m_max_chars = v > kMaxChars ? kMaxChars : v; }
  void set_char_code(const std::string& digits);
  void set_password(bool v);
  void set_editable(bool v);
  void set_selectable(bool v);
  void set_multiline(bool v);
  void set_wordbreak(bool v);
  void set_lowercase(bool v);

  const font_t& font() const { return m_font; }
  // A copy of the UTF-8 text; secret() reads it without a copy.
  std::string string() const { return std::string(m_string.begin(), m_string.end()); }
  const ob_str::shredded_string& secret() const { return m_string; }
  const ob_str::shredded_wstring& wtext() const { return m_text; }
  const std::string& string_id() const { return m_string_id; }
  const color_t& text_color() const { return m_text_color; }
  const align_t& text_align() const { return m_text_align; }
  const std::string& hint() const { return m_hint; }
  const std::wstring& hint_text() const { return m_hint_text; }
  const std::string& hint_id() const { return m_hint_id; }
  const color_t& hint_color() const { return m_hint_color; }
  const std::string& filter() const { return m_filter; }
  std::uint32_t max_chars() const { return m_max_chars; }
  bool password() const { return m_text_flags & password_flag; }
  bool editable() const { return m_text_flags & editable_flag; }
  bool selectable() const { return m_text_flags & selectable_flag; }
  bool multiline() const { return m_text_flags & multiline_flag; }
  bool wordbreak() const { return m_text_flags & wordbreak_flag; }
  bool lowercase() const { return m_text_flags & lowercase_flag; }
  HFONT hfont() const { return m_hfont; }
  HWND edit() const { return m_edit; }

  // Empties the text, its id and the wide text, wiping them, without an event,
  // a layout request or a change of an open edit child.
  void clear_text_silently();

  // ---- editing ----
  void begin_edit();
  void end_edit();
  rect_t measure_text(const std::wstring& sample) const;
  bool filter_accepts(const std::string& typed) const override;

  void set_text_handler(std::function<bool(event_t&)> h) { m_text_handler = std::move(h); }
  bool raise_text_event(event_t& e);
  virtual bool on_text_event(event_t& e);

  // ---- view ----
  void set_visible(bool v) override;
  void set_content_margins(const rect_t& r) override;
  void fit_to_parent(bool deep) override;
  void paint(paint_context& ctx) override;
  bool on_view_event(view::event_t& e) override;
  void refresh_texts() override;
  bool system_focus_target(HWND* target) const override;
  HWND edit_child() const override { return m_edit; }
  void edit_text_read_back(const ob_str::shredded_string& utf8, const ob_str::shredded_wstring& wide,
                           bool converted) override;

 private:
  void replace_place();
  void set_text_flag(std::uint8_t f, bool on) {
    m_text_flags = on ? static_cast<std::uint8_t>(m_text_flags | f) : static_cast<std::uint8_t>(m_text_flags & ~f);
  }
  void after_text_change();
  void send_formats();

  font_t m_font;
  ob_str::shredded_string m_string;
  ob_str::shredded_wstring m_text;
  std::string m_string_id;
  color_t m_text_color;
  std::string m_hint;
  std::wstring m_hint_text;
  std::string m_hint_id;
  color_t m_hint_color;
  align_t m_text_align;
  std::uint8_t m_text_flags = 0;
  std::string m_filter;
  std::uint32_t m_max_chars = kMaxChars;
  std::function<bool(event_t&)> m_text_handler;
  CFont m_hfont;
  HDC m_measure_dc = nullptr;
  HWND m_edit = nullptr;
};

}  // namespace ui
