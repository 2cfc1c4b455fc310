/*
 * Creates, resizes and frees the memory device context and bitmap of an image view, and publishes
 * its four settings as properties. The constructor makes only the context; the bitmap comes with
 * the first set_rect that changes the size to a positive one. Properties written through the type
 * description go through the public setters, so they too ask for a new layout when the value
 * differs.
 */
#include "libui/image.h"

namespace ui {

namespace {
meta_type make_image_type() {
  meta_type t{"image", &view::static_class_info(), {}};
  auto& p = t.properties;
  p.push_back(make_property<image, align_t>(
      "image_align", types::align(), [](const image& v) { return v.image_align(); },
      [](image& v, const align_t& a) { v.set_image_align(a); }));
  p.push_back(make_property<image, rect_t>(
      "image_margins", types::rect(), [](const image& v) { return v.image_margins(); },
      [](image& v, const rect_t& r) { v.set_image_margins(r); }));
  p.push_back(make_property<image, bool>(
      "stretch", types::boolean(), [](const image& v) { return v.stretch(); },
      [](image& v, bool s) { v.set_stretch(s); }));
  p.push_back(make_property<image, double>(
      "rotate_angle", types::real(), [](const image& v) { return v.rotate_angle(); },
      [](image& v, double a) { v.set_rotate_angle(a); }));
  return t;
}
}  // namespace

image::image(std::shared_ptr<view> parent) : view(std::move(parent)) {
  HDC screen = GetDC(nullptr);
  m_back_buffer = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
}

image::~image() {
  // GDI does not delete a bitmap that is still selected, so the default one goes back in first.
  // Null means set_rect never made a surface.
  if (m_default_bitmap) {
    HGDIOBJ surface = SelectObject(m_back_buffer, m_default_bitmap);
    if (surface) DeleteObject(surface);
  }
  if (m_back_buffer) DeleteDC(m_back_buffer);
}

const meta_type& image::static_class_info() {
  static const meta_type t = make_image_type();
  return t;
}
const meta_type& image::class_info() const { return static_class_info(); }

void image::set_rect(const rect_t& r) {
  const rect_t old = rect();
  view::set_rect(r);
  // A move alone keeps the surface and its contents. An empty size keeps the last surface too.
  if (r.width <= 0 || r.height <= 0 || (r.width == old.width && r.height == old.height)) return;
  HDC screen = GetDC(nullptr);
  HBITMAP fresh = CreateCompatibleBitmap(screen, r.width, r.height);
  if (m_default_bitmap) {
    HGDIOBJ previous = SelectObject(m_back_buffer, m_default_bitmap);
    if (previous) DeleteObject(previous);
  }
  // SelectObject returns what it displaces, and the default bitmap was put back just above, so
  // this stays the context's original one after every resize.
  m_default_bitmap = SelectObject(m_back_buffer, fresh);
  m_bitmap = fresh;
  ReleaseDC(nullptr, screen);
}

void image::set_image_align(const align_t& a) {
  if (a == m_image_align) return;
  m_image_align = a;
  request_layout({});
}
void image::set_image_margins(const rect_t& r) {
  if (r == m_image_margins) return;
  m_image_margins = r;
  request_layout({});
}
void image::set_stretch(bool s) {
  if (s == m_stretch) return;
  m_stretch = s;
  request_layout({});
}
void image::set_rotate_angle(double a) {
  // A NaN never equals itself, so it is always stored.
  if (a == m_rotate_angle) return;
  m_rotate_angle = a;
  request_layout({});
}

}  // namespace ui
