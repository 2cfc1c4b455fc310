// The value sheets' flat tab strip: the sheet's tab control drawn by its owner
// (a gradient behind the tabs not selected, the text centred) and, after the
// control has painted, the strips it paints in the dialog colour painted over
// in white. With flat menus on, the border around the pages goes as well;
// without, only the band under the selected tab and the gaps between the tabs.
#pragma once

#include <vector>

#include "platform/ui/commctrl/prsht.h"

namespace markers {

// The rectangles painted white over the tab control's own painting, from the
// tabs' rectangles (left to right), the selected tab (-1: none), the control's
// client rectangle and whether flat menus are on.
std::vector<RECT> FlatTabOverpaint(const std::vector<RECT>& tabs, int selected, const RECT& client, bool flatMenus);

// The background gradient bands of a tab that is not selected: its rectangle
// with top = 3 x top - 1, the right edge 2 (the last tab 3) further left, the
// first tab's left edge 1 further right; split at top + height / 2 - 2.
void FlatTabBands(RECT tab, bool first, bool last, RECT* upper, RECT* lower);

// Gives a property sheet (at its PSCB_INITIALIZED) the flat tab strip and a
// white surface.
void MakeSheetFlat(HWND sheet);

}  // namespace markers
