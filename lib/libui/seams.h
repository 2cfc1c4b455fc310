// The framework as the session controller sees it (lib/ctrl/seams.h): a view of
// a tree as a ctrl::iview. The adapter holds its view strongly, as a session
// holds the pages it shows, and answers every call on the UI thread.
//
// The calls that belong to text, combo and password views reach the view
// through ui::seam_target, which those classes implement; on a view without it
// they do nothing (get_string gives an empty text).
#pragma once

#include <memory>

#include "ctrl/seams.h"
#include "libui/manager.h"
#include "libui/view.h"

namespace ui {

class seam_target {
 public:
  virtual ~seam_target() = default;
  virtual void seam_set_string(const std::string& text) = 0;
  virtual std::string seam_get_string() const = 0;
  virtual void seam_reload_items() {}
  virtual void seam_set_saved(bool saved) { (void)saved; }
};

// Null for a null view.
std::shared_ptr<ctrl::iview> as_iview(std::shared_ptr<view> v);

// The part of a client shell that is the framework's: its task queue, its
// documents and its texts. A shell derives from it and adds the rest.
class manager_shell : public ctrl::ishell {
 public:
  void post_task(std::function<void()> task) final;
  // A root view of the layout (no parent); null when there is no such document.
  std::shared_ptr<ctrl::iview> create(const std::string& layout) final;
  std::string string(const std::string& id) final;
};

}  // namespace ui
