// Factories of skinned controls configured in code: each makes the control on
// the heap over a dialog item and hands it out; the caller owns it. A colour of
// 0 means "not given".
#pragma once

#include <string>

#include "controls/skin-control.h"
#include "platform/ui/gdi/wingdi.h"

namespace ob_ctl {

bool CreateBlueButton(HWND item, ISkinControl*& out, WORD bitmapId, int imageWidth, COLORREF mask,
                      const std::wstring& tooltip);
bool CreateHotLink(HWND item, ISkinControl*& out, COLORREF linkColour, COLORREF hoverColour, int pointSize,
                   int weight, bool underline, const std::wstring& target, const std::wstring& tooltip);
bool CreateMaskBitmap(HWND item, ISkinControl*& out, COLORREF mask, bool twoImages);
// False, with nothing made, when the weight is 400, the size 0 and the face empty.
bool CreateCustomFontStatic(HWND item, ISkinControl*& out, int pointSize, int weight, const std::wstring& face);

}  // namespace ob_ctl
