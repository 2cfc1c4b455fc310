/*
 * Wraps framework views for the session controller and passes its shell calls to the one manager
 * instance. Lookups and creation go through as_iview, so the controller receives adapters rather
 * than views. State and visibility go straight to the view, while text, items and the saved mark
 * need a cast first.
 */
#include "libui/seams.h"

namespace ui {

namespace {

class view_seam final : public ctrl::iview {
 public:
  explicit view_seam(std::shared_ptr<view> v) : m_view(std::move(v)) {}

  std::shared_ptr<ctrl::iview> find(const std::string& path) override { return as_iview(m_view->find(path)); }
  std::shared_ptr<ctrl::iview> child(const std::string& name) override { return as_iview(m_view->child(name, true)); }
  void set_state(const std::string& name) override { m_view->set_state(name); }
  void apply_state(const std::string& name) override { m_view->apply_state(name); }
  std::string state() const override { return m_view->state(); }
  void set_string(const std::string& text) override {
    if (auto* t = target()) t->seam_set_string(text);
  }
  std::string get_string() const override {
    const auto* t = target();
    return t ? t->seam_get_string() : std::string();
  }
  void set_visible(bool visible) override { m_view->set_visible(visible); }
  bool visible() const override { return m_view->visible(); }
  void reload_items() override {
    if (auto* t = target()) t->seam_reload_items();
  }
  void set_saved(bool saved) override {
    if (auto* t = target()) t->seam_set_saved(saved);
  }
  void set_click_handler(std::function<void()> handler) override {
    // An empty function must not be wrapped: the lambda below would call it on the first click.
    if (!handler) {
      m_view->set_mouse_handler(nullptr);
      return;
    }
    // Only a left click runs the handler, but every mouse event is answered with true.
    m_view->set_mouse_handler([handler = std::move(handler)](mouse::event_t& e) {
      if (e.type == mouse::event_t::click && (e.buttons & mouse::event_t::left)) handler();
      return true;
    });
  }

 private:
  // A cast across the object from view to seam_target; it gives null when the view's class does
  // not implement it.
  seam_target* target() const { return dynamic_cast<seam_target*>(m_view.get()); }
  std::shared_ptr<view> m_view;
};

}  // namespace

void manager_shell::post_task(std::function<void()> task) { manager::instance().post_task(std::move(task)); }

std::shared_ptr<ctrl::iview> manager_shell::create(const std::string& layout) {
  return as_iview(manager::instance().create(layout));
}

std::string manager_shell::string(const std::string& id) { return manager::instance().string(id); }

std::shared_ptr<ctrl::iview> as_iview(std::shared_ptr<view> v) {
  // Lets a failed find, child or create reach the caller as null instead of an adapter around
  // nothing.
  if (!v) return nullptr;
  return std::make_shared<view_seam>(std::move(v));
}

}  // namespace ui
