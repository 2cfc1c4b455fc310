// ui::image: a view with an off-screen surface of its own size (a memory device
// context compatible with the screen and a bitmap selected into it), which
// ui::window uses as its back buffer. It draws no picture: its four picture keys
// are stored and read back only. UI thread only.
#pragma once

#include "libui/view.h"

namespace ui {

class image : public view {
 public:
  explicit image(std::shared_ptr<view> parent = {});
  ~image() override;

  const meta_type& class_info() const override;
  static const meta_type& static_class_info();

  void set_rect(const rect_t& r) override;

  HDC back_buffer() const { return m_back_buffer; }
  HBITMAP surface() const { return m_bitmap; }

  const align_t& image_align() const { return m_image_align; }
  const rect_t& image_margins() const { return m_image_margins; }
  bool stretch() const { return m_stretch; }
  double rotate_angle() const { return m_rotate_angle; }
  void set_image_align(const align_t& a);
  void set_image_margins(const rect_t& r);
  void set_stretch(bool s);
  void set_rotate_angle(double a);

 private:
  HDC m_back_buffer = nullptr;
  HBITMAP m_bitmap = nullptr;  // not owned: the back buffer holds it and frees it when it is replaced
  HGDIOBJ m_default_bitmap = nullptr;
  rect_t m_image_margins;
  align_t m_image_align;
  bool m_stretch = false;
  double m_rotate_angle = 0.0;
};

}  // namespace ui
