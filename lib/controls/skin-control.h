// The interface of every skinned control object the library hands out.
//
// One interface and one button base serve all the library's controls:
// - ISkinControl is the only interface. The INI control factory
//   (CreateIniControl), the control factories (CreateHotLink, CreateBlueButton,
//   ...) and the hosts that own the objects all speak it; there is no second
//   interface for INI-made controls. Its slots are the deleting destructor,
//   GetId and GetHwnd, in that order.
// - The owner-drawn buttons stand on CSkinButtonImpl (state images, tooltip,
//   hover and press tracking, auto-repeat) and CSkinPushButtonImpl (keys, check
//   mode, font, text colour). CBlueButton, CImageButton and CExpandButton all
//   derive from them; there is no separate bitmap-button base.
// - Operations keep one name each: SetBitmap sets a button's image strip,
//   Attach subclasses a dialog item, SetTarget sets a link's target,
//   CCustomFontStatic is the control that only owns a font, and SkinFill is the
//   fill description of lines, bands and hot panels.
#pragma once

#include "platform/ui/user/winuser.h"

namespace ob_ctl {

class ISkinControl {
 public:
  // Deletes the whole control object and the drawing objects it owns; the
  // window stays (its owner deletes the object after the window is gone).
  virtual ~ISkinControl() = default;
  // The dialog item id of the control's window.
  virtual int GetId() const = 0;
  virtual HWND GetHwnd() const = 0;
};

}  // namespace ob_ctl
