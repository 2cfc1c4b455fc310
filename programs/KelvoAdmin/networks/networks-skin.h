// The skinned controls a networks dialog's INI layout names (the page's title
// font, blue buttons...), made over its items when the dialog is initialised and
// kept until the dialog's object goes, which is after its window. A module
// without the layout leaves the dialog as its template draws it.
#pragma once

#include <memory>
#include <vector>

#include "controls/skin-control.h"
#include "platform/ui/user/winuser.h"

namespace kelvo_networks {

class CNetworksSkin {
 public:
  // `module` is the resource module (null: the console's skin module).
  void Attach(HWND dialog, int layoutId, HINSTANCE module);
  std::size_t Count() const { return m_controls.size(); }
  // The skinned control over item `id`, or null.
  ob_ctl::ISkinControl* Find(int id) const;

 private:
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
};

}  // namespace kelvo_networks
