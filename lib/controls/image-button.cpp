/*
 * Fits out image-only buttons once Attach has subclassed the window, taking the parent's font and
 * choosing which strip images stand for which state.
 */
#include "controls/image-button.h"

namespace ob_ctl {

void CImageButton::InitLook() {
  TakeParentFont();
  if (LoadStrip()) SetImages(0, 1, 2, 3);
  SetText(L"");
}

CExpandButton::CExpandButton() : m_background(::CreateSolidBrush(RGB(255, 255, 255))) {}

CExpandButton::~CExpandButton() {
  if (m_hWnd) UnsubclassWindow();
}

void CExpandButton::InitLook() {
  TakeParentFont();
  if (!m_bitmapId) return;
  LoadStrip();
  ApplyStateImages();
}

void CExpandButton::SetExpanded(bool expanded) {
  m_expanded = expanded;
  ApplyStateImages();
}

// Before attachment this does nothing: the flag is only stored, and InitLook applies it once a
// strip is loaded. The last index, -1, means no disabled image.
void CExpandButton::ApplyStateImages() {
  if (!m_hWnd || !m_images) return;
  if (m_expanded)
    SetImages(2, 3, 3, -1);
  else
    SetImages(0, 1, 1, -1);
}

LRESULT CExpandButton::OnSetState(UINT, WPARAM, LPARAM lp, BOOL&) {
  const LRESULT old = m_expanded ? -1 : 0;
  SetExpanded(lp != 0);
  return old;
}

LRESULT CExpandButton::OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&) {
  RECT r{};
  GetClientRect(&r);
  ::FillRect(reinterpret_cast<HDC>(wp), &r, m_background);
  return 1;
}

}  // namespace ob_ctl
