/*
 * Builds skinned controls over existing dialog items from plain parameters. Each factory stores
 * the new object in the out parameter before configuring it, and settings equal to their "not
 * given" value are skipped so that the control keeps its own defaults. The order of calls matters:
 * some settings are read when the control attaches, others need its window.
 */
#include "controls/control-factories.h"

#include <memory>

#include "controls/blue-button.h"
#include "controls/hot-link.h"
#include "controls/skin-fill.h"
#include "controls/window-utils.h"

namespace ob_ctl {

bool CreateBlueButton(HWND item, ISkinControl*& out, WORD bitmapId, int imageWidth, COLORREF mask,
                      const std::wstring& tooltip) {
  auto* button = new CBlueButton();
  out = button;
  // The bitmap is set before Attach, which is when it takes effect. A mask of 0 becomes -1, no
  // transparency, so black cannot serve as the mask.
  if (bitmapId) button->SetBitmap(bitmapId, imageWidth, mask ? mask : static_cast<COLORREF>(-1));
  if (!tooltip.empty()) button->SetToolTipText(tooltip.c_str());
  button->Attach(item);
  return true;
}

bool CreateHotLink(HWND item, ISkinControl*& out, COLORREF linkColour, COLORREF hoverColour, int pointSize,
                   int weight, bool underline, const std::wstring& target, const std::wstring& tooltip) {
  auto* link = new CHotLink();
  out = link;
  link->Attach(item);
  link->ModifyStyle(0, WS_TABSTOP);
  if (!target.empty()) {
    // Clears both button bits; while either is set, a click goes to the dialog and the target is
    // not opened.
    link->SetStyle(0, HLINK_COMMANDBUTTON | HLINK_NOTIFYBUTTON);
    link->SetTarget(target);
  }
  if (!tooltip.empty()) link->SetToolTip(tooltip);
  if (linkColour) link->SetLinkColor(linkColour);
  if (hoverColour) link->SetHoverColor(hoverColour);
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(item, WM_GETFONT, 0, 0));
  if (weight != 400 || pointSize != 0) {
    HFONT normal = CreateSkinFont(current, weight, pointSize, nullptr);
    // Needs the attached window, as the font is passed on by WM_SETFONT. The link font is then
    // derived from this one.
    link->SetNormalFont(normal, true);
    link->SetLinkFont(CreateUnderlinedFont(normal, underline));
  } else if (!underline) {
    // The control's own font under the mouse too, not owned by the control.
    link->CHyperLinkImpl<CHotLink>::SetLinkFont(current);
  }
  return true;
}

bool CreateMaskBitmap(HWND item, ISkinControl*& out, COLORREF mask, bool twoImages) {
  auto* bitmap = new CMaskBitmap();
  out = bitmap;
  if (mask) bitmap->SetMask(mask, twoImages);
  bitmap->Attach(item);
  return true;
}

bool CreateCustomFontStatic(HWND item, ISkinControl*& out, int pointSize, int weight, const std::wstring& face) {
  // Returns before anything is allocated, and out is left untouched.
  if (weight == 400 && pointSize == 0 && face.empty()) return false;
  auto* control = new CCustomFontStatic(item);
  out = control;
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(item, WM_GETFONT, 0, 0));
  control->SetFont(CreateSkinFont(current, weight, pointSize, face.c_str()), true);
  return true;
}

}  // namespace ob_ctl
