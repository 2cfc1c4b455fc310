/*
 * Paints a push button as two stacked gradient halves with an image, a caption, a double outline
 * and a focus rectangle on top. SubclassWindow attaches the base and then calls InitLook, which
 * fetches the font, builds the brushes and loads the images, so SetBitmap has to come before it.
 * Each paint goes from DoPaint through PaintInto to DrawBackground, with the colours picked from
 * the base's hover, pressed and focus state. GetHalfRects and SkinResourceModule also serve
 * CSkinBitmapButton.
 */
#include "controls/blue-button.h"

#include <algorithm>
#include <array>

#include "controls/skin-fill.h"

namespace ob_ctl {

// Returned by reference so that the program can assign the module through the call; it is null
// until then.
HINSTANCE& SkinResourceModule() {
  static HINSTANCE module = nullptr;
  return module;
}

namespace {

struct SGradient {
  COLORREF top;
  COLORREF bottom;
};
// Normal top and bottom, hover top and bottom, pressed top and bottom.
constexpr std::array<SGradient, 6> kGradients = {{
    {RGB(242, 242, 242), RGB(235, 235, 235)},
    {RGB(221, 221, 221), RGB(207, 207, 207)},
    {RGB(234, 246, 253), RGB(217, 240, 252)},
    {RGB(190, 230, 253), RGB(167, 217, 245)},
    {RGB(229, 244, 252), RGB(196, 229, 246)},
    {RGB(152, 209, 239), RGB(104, 179, 219)},
}};

// FrameRect draws a border one pixel wide inside the rectangle, so PaintInto gets its second line
// by shrinking the rectangle by one.
void Outline(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = ::CreateSolidBrush(colour);
  ::FrameRect(dc, &r, b);
  ::DeleteObject(b);
}

}  // namespace

CBlueButton::~CBlueButton() = default;

void CBlueButton::SetBitmap(WORD id, int width, COLORREF mask) {
  m_bitmapId = id;
  m_imageWidth = width;
  m_mask = mask;
}

BOOL CBlueButton::SubclassWindow(HWND button) {
  // The low four style bits hold the button's type as a number, so they are compared whole, not
  // tested as a flag. They are read before the base attaches, and kept only if attaching succeeds.
  const bool wasDefault = (static_cast<DWORD>(::GetWindowLongW(button, GWL_STYLE)) & 0x0F) == BS_DEFPUSHBUTTON;
  if (!Base::SubclassWindow(button)) return FALSE;
  m_wasDefault = wasDefault;
  InitLook();
  return TRUE;
}

// The upper half takes the odd row, and the halves meet without gap or overlap. A height of 25
// gives half = 12, so the upper half covers rows 0 to 12 and the lower starts at 13.
void CBlueButton::GetHalfRects(const RECT& client, RECT& upper, RECT& lower) {
  upper = lower = client;
  const LONG h = client.bottom - client.top;
  const LONG half = h / 2;
  upper.bottom -= half;
  lower.top += half + (h % 2);
}

// The brushes are made for the client size found here, so the button should have its final size
// when it is attached.
void CBlueButton::InitLook() {
  if (HWND parent = GetParent()) m_font = reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0));
  RECT client{};
  GetClientRect(&client);
  RECT upper{};
  RECT lower{};
  GetHalfRects(client, upper, lower);
  const RECT tile{0, 0, upper.right - upper.left, upper.bottom - upper.top};
  // The brushes keep the order of kGradients, and painting relies on it: 0 and 1 are normal, 2 and
  // 3 hover, 4 and 5 pressed.
  for (std::size_t i = 0; i < kGradients.size(); ++i) {
    m_brushes[i].Reset(CreateGradientBrush(m_hWnd, tile, true, kGradients[i].top, kGradients[i].bottom));
  }
  if (m_bitmapId) {
    LoadBitmapImages(m_bitmapId, m_imageWidth, 0, m_mask);
    SetImages(0, -1, -1, -1);
  }
}

void CBlueButton::DrawTwoTone(HDC dc, HBRUSH top, HBRUSH bottom) {
  RECT client{};
  GetClientRect(&client);
  RECT upper{};
  RECT lower{};
  GetHalfRects(client, upper, lower);
  // Each half starts the gradient at its own top: the brush origin at its corner.
  POINT old{};
  ::SetBrushOrgEx(dc, upper.left, upper.top, &old);
  ::FillRect(dc, &upper, top);
  ::SetBrushOrgEx(dc, lower.left, lower.top, nullptr);
  ::FillRect(dc, &lower, bottom);
  ::SetBrushOrgEx(dc, old.x, old.y, nullptr);
}

// The pressed look is not chosen here: PaintInto lays it over this background. Outside hover mode
// the normal pair is used in every state.
void CBlueButton::DrawBackground(HDC dc) {
  if (IsHoverMode() && Has(kSkinStateOver))
    DrawTwoTone(dc, m_brushes[2], m_brushes[3]);
  else
    DrawTwoTone(dc, m_brushes[0], m_brushes[1]);
}

// Painting goes through a memory bitmap of the client size: one copy onto the
// window, and brush patterns that line up with the button's own corner.
void CBlueButton::DoPaint(HDC dc) {
  RECT r{};
  GetClientRect(&r);
  if (r.right <= 0 || r.bottom <= 0) return;
  HDC mem = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, r.right, r.bottom);
  // The previous bitmap is kept because it must be selected back before ours is deleted; GDI does
  // not delete a bitmap that is still selected into a DC.
  HGDIOBJ oldBitmap = ::SelectObject(mem, bitmap);
  PaintInto(mem);
  ::BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
  ::SelectObject(mem, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(mem);
}

void CBlueButton::PaintInto(HDC dc) {
  RECT r{};
  GetClientRect(&r);
  std::array<wchar_t, 256> buffer{};
  const int length = ::GetWindowTextW(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
  const std::wstring text(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
  const bool hasImage = m_images && m_index[0] != -1;
  const bool hasText = !text.empty() && !(m_style & kSkinBtnImageOnly);
  const bool disabled = !IsWindowEnabled();
  const bool hover = IsHoverMode();

  DrawBackground(dc);
  if (hover && Has(kSkinStatePressed)) DrawTwoTone(dc, m_brushes[4], m_brushes[5]);

  HGDIOBJ oldFont = nullptr;
  SIZE textSize{};
  if (hasText && m_font) {
    oldFont = ::SelectObject(dc, m_font);
    std::wstring bare = text;
    // DST_PREFIXTEXT draws an ampersand as an underline on the next letter, so it takes no width:
    // "&Save" is measured as "Save". The full text is still what gets drawn.
    bare.erase(std::remove(bare.begin(), bare.end(), L'&'), bare.end());
    ::GetTextExtentPoint32W(dc, bare.c_str(), static_cast<int>(bare.size()), &textSize);
  }
  SIZE imageSize{};
  if (hasImage) {
    int cx = 0;
    int cy = 0;
    ImageList_GetIconSize(m_images, &cx, &cy);
    imageSize = SIZE{cx, cy};
  }
  SIZE content{};
  // Text of 40 by 13 with a 16 by 16 image on its left makes 56 by 16. Centred in 100 by 30 that
  // starts at (22, 7), with the text at x = 22 + 16 = 38 and y = 7 + (16 - 13) / 2 = 8.
  if (hasImage && hasText) {
    if (m_style & (kSkinBtnImageLeft | kSkinBtnImageRight))
      content = SIZE{textSize.cx + imageSize.cx, std::max(textSize.cy, imageSize.cy)};
    else if (m_style & (kSkinBtnImageAbove | kSkinBtnImageBelow))
      content = SIZE{std::max(textSize.cx, imageSize.cx), textSize.cy + imageSize.cy};
  } else if (hasImage) {
    content = imageSize;
  } else if (hasText) {
    content = textSize;
  }
  const int x0 = (m_style & kSkinBtnCenterH) ? (r.right - r.left - content.cx) / 2 : 0;
  const int y0 = (m_style & kSkinBtnCenterV) ? (r.bottom - r.top - content.cy) / 2 : 0;

  if (hasImage) {
    const int index = ImageIndex(IsCheckMode());
    POINT at{x0, y0};
    if (m_style & kSkinBtnImageLeft) at = POINT{x0, y0};
    else if (m_style & kSkinBtnImageRight) at = POINT{x0 + textSize.cx, y0};
    else if (m_style & kSkinBtnImageAbove) at = POINT{x0 + (content.cx - imageSize.cx) / 2, y0};
    else if (m_style & kSkinBtnImageBelow) at = POINT{x0 + (content.cx - imageSize.cx) / 2, y0 + textSize.cy};
    // DrawStateW takes an icon, so one is made for this draw and destroyed after it. It is
    // embossed only when the button is disabled and has no disabled image of its own.
    HICON icon = ImageList_GetIcon(m_images, index, ILD_NORMAL);
    ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, at.x, at.y, imageSize.cx, imageSize.cy,
                 DST_ICON | ((disabled && m_index[3] == -1) ? DSS_DISABLED : DSS_NORMAL));
    ::DestroyIcon(icon);
  }
  if (hasText) {
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, m_textColour);
    POINT at{x0, y0};
    // Without an image, imageSize is zero and content equals textSize, so these offsets come to
    // nothing and the caption stays at (x0, y0). If several placement bits are set, the first one
    // tested wins.
    if (m_style & kSkinBtnImageLeft) at = POINT{x0 + imageSize.cx, y0 + (content.cy - textSize.cy) / 2};
    else if ((m_style & kSkinBtnImageRight) && hasImage) at = POINT{x0, y0 + (content.cy - textSize.cy) / 2};
    else if (m_style & kSkinBtnImageAbove) at = POINT{x0 + (content.cx - textSize.cx) / 2, y0 + imageSize.cy};
    else if (m_style & kSkinBtnImageBelow) at = POINT{x0 + (content.cx - textSize.cx) / 2, y0};
    ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(text.c_str()), static_cast<WPARAM>(text.size()),
                 at.x, at.y, textSize.cx, textSize.cy, DST_PREFIXTEXT | (disabled ? DSS_DISABLED : DSS_NORMAL));
  }
  if (m_style & (kSkinBtnFrame | kSkinBtnFrame2)) {
    COLORREF inner = RGB(255, 255, 255);
    COLORREF outer = RGB(112, 112, 112);
    // Pressed outranks mouse-over, which outranks focus. Outside hover mode the grey and white
    // outline never changes.
    if (hover && Has(kSkinStatePressed)) {
      inner = RGB(151, 170, 180);
      outer = RGB(44, 98, 139);
    } else if (hover && Has(kSkinStateOver)) {
      outer = RGB(60, 127, 177);
    } else if (hover && Has(kSkinStateFocus)) {
      inner = RGB(45, 209, 251);
      outer = RGB(60, 127, 177);
    }
    Outline(dc, r, outer);
    const RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    Outline(dc, in, inner);
    if (Has(kSkinStateFocus)) {
      // Twice the system edge on each side keeps the focus rectangle clear of both outlines: 4
      // pixels where an edge is 2.
      const int ex = 2 * ::GetSystemMetrics(SM_CXEDGE);
      const int ey = 2 * ::GetSystemMetrics(SM_CYEDGE);
      const RECT focus{r.left + ex, r.top + ey, r.right - ex, r.bottom - ey};
      ::DrawFocusRect(dc, &focus);
    }
  }
  // The font belongs to the parent and must not stay selected when DoPaint deletes the memory DC.
  if (oldFont) ::SelectObject(dc, oldFont);
}

LRESULT CBlueButton::OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&) {
  // The whole look is painted at once in DoPaint, through a memory bitmap.
  (void)wp;
  // Nonzero tells Windows that the background is done, so no class brush flashes up before the
  // paint.
  return 1;
}

}  // namespace ob_ctl
