/*
 * Paints a progress bar with a centred status text into one list cell, from values a source gives
 * for the row. A row not in progress leaves the cell untouched; otherwise the frame comes first,
 * then the filled part, then the text in two passes that meet at the bar's edge.
 */
#include "progress-cell.h"

#include <algorithm>
#include <string>

#include "platform/ui/user/winuser.h"
#include "ui-console/list-paint.h"

namespace kelvo_deploy {

namespace {
bool Inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// The text is centred in the whole frame but shows only inside clip, so two calls with different
// clips and colours read as one line that changes colour at the edge.
void DrawClippedText(HDC dc, const std::wstring& text, RECT frame, const RECT& clip, COLORREF colour) {
  if (clip.right <= clip.left || clip.bottom <= clip.top) return;
  HRGN region = CreateRectRgn(clip.left, clip.top, clip.right, clip.bottom);
  SelectClipRgn(dc, region);
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &frame, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
  SelectClipRgn(dc, nullptr);
  DeleteObject(region);
}
}  // namespace

bool DrawProgressCell(HDC dc, ITaskProgressSource* source, int tab, int item, int subItem, const RECT& cell) {
  if (!source) return false;
  if (!source->IsRowInProgress(tab, item, subItem)) return false;
  RECT frame = cell;
  InflateRect(&frame, -1, -1);
  RECT framed = frame;  // DrawRoundedFrame shrinks what it is given
  ob_console::DrawRoundedFrame(dc, framed, kCellFrameOuter, kCellFrameFill, kCellFrameFill);
  int progress = source->GetRowProgress(tab, item, subItem);
  // At zero or below the frame stays drawn, but no bar or text follows and the result is false.
  if (progress <= 0) return false;
  progress = std::min(progress, 100);
  RECT bar = frame;
  InflateRect(&bar, -1, -1);
  const int width = std::max<int>(0, bar.right - bar.left);
  const int filledWidth = width * progress / 100;
  RECT filled = bar;
  // With width 100, 50 percent fills 51 pixels. At 100 percent the edge lies one past bar.right,
  // so rest is empty and its text pass returns early.
  filled.right = bar.left + filledWidth + 1;
  RECT rest = bar;
  rest.left = filled.right;
  if (Inside(cell, POINT{filled.left, filled.top}) && Inside(cell, POINT{filled.right, filled.bottom})) {
    HBRUSH brush = CreateSolidBrush(kCellBar);
    FillRect(dc, &filled, brush);
    DeleteObject(brush);
  }
  const std::wstring text = source->GetRowStatusText(tab, item, subItem);
  if (!text.empty()) {
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF oldColour = GetTextColor(dc);
    DrawClippedText(dc, text, frame, filled, GetSysColor(COLOR_HIGHLIGHTTEXT));
    DrawClippedText(dc, text, frame, rest, GetSysColor(COLOR_WINDOWTEXT));
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
  }
  return true;
}

}  // namespace kelvo_deploy
