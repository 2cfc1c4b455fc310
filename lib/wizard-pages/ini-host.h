// The skinned controls a dialog's INI layout names (hot links, blue buttons...),
// made over its items when the dialog is initialised and kept until the host
// goes, which must be after the dialog's window.
#pragma once

#include <memory>
#include <vector>

#include "controls/ini-layout.h"
#include "controls/skin-control.h"

namespace ob_wzd {

class CIniHost {
 public:
  // Loads the layout of `layoutId` from the program and makes the controls it
  // names over the dialog's children; a program without that layout leaves the
  // dialog as its template draws it.
  void Attach(HWND dialog, int layoutId);
  std::size_t Count() const { return m_controls.size(); }

 private:
  ob_ctl::CIniLayout m_layout;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
};

}  // namespace ob_wzd
