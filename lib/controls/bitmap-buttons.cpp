/*
 * Paints two small buttons on the window layer's bitmap button, whose pressed, focus and
 * mouse-over flags and image list are read here. For CSkinBitmapButton, Init turns the strip
 * recorded by SetBitmap into an image list and builds the hover brushes; each paint then runs
 * through DoPaint, PaintInto, DrawBackground and DrawListImage. CSkinCaptionButton measures its
 * text and image, places them by its style word and draws straight onto the DC it is given. Both
 * choose their image with ChooseButtonImage, and both take their window procedure off the window
 * on destruction if it is still attached.
 */
#include "controls/bitmap-buttons.h"

#include <algorithm>
#include <array>
#include <string>

#include "controls/blue-button.h"
#include "controls/skin-fill.h"

namespace ob_ctl {

namespace {

// Draws image `index` of the list through the state drawing, embossed or not.
void DrawListImage(HDC dc, HIMAGELIST list, int index, int x, int y, bool embossed) {
  int cx = 0;
  int cy = 0;
  ::ImageList_GetIconSize(list, &cx, &cy);
  // DrawStateW can emboss an icon but not an image list entry, so a temporary icon is made for
  // each draw and destroyed afterwards. If none can be made, nothing is drawn.
  HICON icon = ::ImageList_GetIcon(list, index, ILD_NORMAL);
  if (!icon) return;
  ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, x, y, cx, cy,
               DST_ICON | (embossed ? DSS_DISABLED : DSS_NORMAL));
  ::DestroyIcon(icon);
}

}  // namespace

// The state is settled first and the fallback applied after, so a missing image never passes on to
// the next state. With images {5, -1, 7, 9}, pressed and hovered in hover mode gives 5, not 7. A
// disabled button that still has the focus outside hover mode takes the focus image.
int ChooseButtonImage(const int images[4], bool pressed, bool hoverMode, bool focus, bool over, bool disabled) {
  int index = -1;
  if (pressed)
    index = images[1];
  else if ((!hoverMode && focus) || (hoverMode && over))
    index = images[2];
  else if (disabled)
    index = images[3];
  return index == -1 ? images[0] : index;
}

// ---- CSkinBitmapButton ----

CSkinBitmapButton::CSkinBitmapButton() : Base(kStyle & kLayerButtonBits) {
  m_background.Reset(::CreateSolidBrush(RGB(255, 255, 255)));
}

// The layer's button keeps its window procedure when the object goes: give the
// window its own back first.
CSkinBitmapButton::~CSkinBitmapButton() {
  if (m_hWnd) UnsubclassWindow();
}

void CSkinBitmapButton::SetBitmap(WORD id, int imageWidth, COLORREF mask) {
  m_bitmapId = id;
  m_imageWidth = imageWidth;
  m_mask = mask;
}

void CSkinBitmapButton::Init() {
  Base::Init();
  RECT client{};
  GetClientRect(&client);
  RECT upper{};
  RECT lower{};
  CBlueButton::GetHalfRects(client, upper, lower);
  // GetHalfRects gives an odd row to the upper half, so a tile of that half's size is tall enough
  // for the lower half too.
  const RECT tile{0, 0, upper.right - upper.left, upper.bottom - upper.top};
  m_upper.Reset(CreateGradientBrush(m_hWnd, tile, true, RGB(234, 246, 253), RGB(217, 240, 252)));
  m_lower.Reset(CreateGradientBrush(m_hWnd, tile, true, RGB(190, 230, 253), RGB(167, 217, 245)));
  if (m_bitmapId && m_imageWidth > 0) {
    if (HBITMAP bitmap = ::LoadBitmapW(SkinResourceModule(), MAKEINTRESOURCEW(m_bitmapId))) {
      BITMAP info{};
      ::GetObjectW(bitmap, sizeof info, &info);
      const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
      // The bitmap's colour depth serves directly as the list's colour flag: 24 bits, for example,
      // is ILC_COLOR24 (0x18).
      HIMAGELIST list = ::ImageList_Create(m_imageWidth, height, info.bmBitsPixel | ILC_MASK, 0, 0);
      // The strip is cut into images by the list's width: 32 pixels at a width of 16 give images 0
      // and 1. The list keeps its own copy, so the bitmap is deleted either way.
      if (list && ::ImageList_AddMasked(list, bitmap, m_mask) != -1) {
        // The image-only bit is also the layer's size-to-image bit. It has to be passed on before
        // SetImageList, so that the button shrinks to one image when the list arrives.
        m_style |= kSkinBtnImageOnly;
        SetBitmapButtonExtendedStyle(m_style & kLayerButtonBits);
        // SetImageList returns the list it replaces; that one is destroyed here unless the style
        // says that lists are shared.
        if (HIMAGELIST old = SetImageList(list); old && !(m_style & kSkinBtnSharedImages)) ImageList_Destroy(old);
      } else if (list) {
        ::ImageList_Destroy(list);
      }
      ::DeleteObject(bitmap);
    }
  }
  SetStateImages(0);
}

void CSkinBitmapButton::SetActive(bool active) {
  // Set before the images, because SetStateImages repaints at once and DrawBackground reads this
  // flag.
  m_active = active;
  SetStateImages(active ? 1 : 0);
}

// The disabled slot is left alone. While it is -1, ChooseButtonImage falls back to the normal
// image and PaintInto embosses it. Before attaching, only the indexes are stored.
void CSkinBitmapButton::SetStateImages(int index) {
  m_nImage[_nImageNormal] = index;
  m_nImage[_nImagePushed] = index;
  m_nImage[_nImageFocusOrHover] = index;
  if (m_hWnd) {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::UpdateWindow(m_hWnd);
  }
}

int CSkinBitmapButton::ShownImage() const {
  return ChooseButtonImage(m_nImage, m_fPressed, (m_style & kSkinBtnHover) != 0, m_fFocus, m_fMouseOver,
                           !IsWindowEnabled());
}

LRESULT CSkinBitmapButton::OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&) {
  if (wp) DrawBackground(reinterpret_cast<HDC>(wp));
  return 1;
}

void CSkinBitmapButton::DrawBackground(HDC dc) {
  RECT client{};
  GetClientRect(&client);
  // If either gradient brush could not be made, the button stays on plain white even when active
  // and hovered.
  if ((m_style & kSkinBtnHover) && m_fMouseOver && m_active && m_upper && m_lower) {
    RECT upper{};
    RECT lower{};
    CBlueButton::GetHalfRects(client, upper, lower);
    // Each half starts its gradient at its own top.
    POINT old{};
    ::SetBrushOrgEx(dc, upper.left, upper.top, &old);
    ::FillRect(dc, &upper, m_upper);
    ::SetBrushOrgEx(dc, lower.left, lower.top, nullptr);
    ::FillRect(dc, &lower, m_lower);
    ::SetBrushOrgEx(dc, old.x, old.y, nullptr);
  } else {
    ::FillRect(dc, &client, m_background);
  }
}

// Painted into a memory bitmap of the client size, copied once: no flicker, and
// the brush patterns line up with the button's own corner.
void CSkinBitmapButton::DoPaint(HDC dc) {
  RECT r{};
  GetClientRect(&r);
  if (r.right <= 0 || r.bottom <= 0) return;
  HDC mem = ::CreateCompatibleDC(dc);
  // Made from the window's DC, not from the memory DC: a new memory DC holds a monochrome bitmap,
  // and a bitmap compatible with it would lose the colours.
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, r.right, r.bottom);
  HGDIOBJ old = ::SelectObject(mem, bitmap);
  PaintInto(mem);
  ::BitBlt(dc, 0, 0, r.right, r.bottom, mem, 0, 0, SRCCOPY);
  ::SelectObject(mem, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(mem);
}

void CSkinBitmapButton::PaintInto(HDC dc) {
  DrawBackground(dc);
  if (!m_ImageList || m_nImage[_nImageNormal] == -1) return;
  int cx = 0;
  int cy = 0;
  ::ImageList_GetIconSize(m_ImageList, &cx, &cy);
  RECT r{};
  GetClientRect(&r);
  // A 16-pixel image in a 30-pixel client starts at (30 - 16) / 2 = 7; without the centring bit it
  // starts at 0.
  const int x = (m_style & kSkinBtnCenterH) ? (r.right - cx) / 2 : 0;
  const int y = (m_style & kSkinBtnCenterV) ? (r.bottom - cy) / 2 : 0;
  const bool disabled = !IsWindowEnabled();
  DrawListImage(dc, m_ImageList, ShownImage(), x, y, disabled && m_nImage[_nImageDisabled] == -1);
}

// ---- CSkinCaptionButton ----

CSkinCaptionButton::~CSkinCaptionButton() {
  if (m_hWnd) UnsubclassWindow();
}

BOOL CSkinCaptionButton::SubclassWindow(HWND button) {
  if (!Base::SubclassWindow(button)) return FALSE;
  // The font is fetched once, here. If the parent reports none, m_font is null and DoPaint keeps
  // the font already in the DC.
  if (HWND parent = GetParent()) m_font = reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0));
  return TRUE;
}

void CSkinCaptionButton::SetStyleWord(DWORD style) {
  m_style = style;
  SetBitmapButtonExtendedStyle(style & kLayerButtonBits);
  if (m_hWnd) Invalidate();
}

void CSkinCaptionButton::DoPaint(HDC dc) {
  std::array<wchar_t, 256> buffer{};
  const int length = ::GetWindowTextW(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
  const std::wstring text(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
  const bool showText = !text.empty() && !(m_style & kSkinBtnImageOnly);
  const bool showImage = m_ImageList && m_nImage[_nImageNormal] != -1;
  const bool disabled = !IsWindowEnabled();
  const bool hover = (m_style & kSkinBtnHover) != 0;
  const bool frame = (m_style & (kSkinBtnFrame | kSkinBtnFrame2)) != 0;

  HGDIOBJ oldFont = m_font ? ::SelectObject(dc, m_font) : nullptr;
  SIZE textSize{};
  if (showText) ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &textSize);
  SIZE imageSize{};
  if (showImage) {
    int cx = 0;
    int cy = 0;
    ::ImageList_GetIconSize(m_ImageList, &cx, &cy);
    imageSize = {cx, cy};
  }

  const bool sideBySide = (m_style & (kSkinBtnImageLeft | kSkinBtnImageRight)) != 0;
  const bool stacked = (m_style & (kSkinBtnImageAbove | kSkinBtnImageBelow)) != 0;
  SIZE content{};
  // The size of text and image together, which is what gets centred. Text of 60 by 13 and an image
  // of 16 by 16 make 76 by 16 side by side, or 60 by 29 stacked. In a client 100 wide the first
  // starts at (100 - 76) / 2 = 12, and with the image on the left the text follows at 28.
  if (showText && showImage && sideBySide) {
    content = {textSize.cx + imageSize.cx, std::max(textSize.cy, imageSize.cy)};
  } else if (showText && showImage && stacked) {
    content = {std::max(textSize.cx, imageSize.cx), textSize.cy + imageSize.cy};
  } else {
    // With both present but no placement bit, the image's size counts and both are drawn from the
    // same corner, the text on top.
    content = showImage ? imageSize : textSize;
  }
  RECT client{};
  GetClientRect(&client);
  const int ox = (m_style & kSkinBtnCenterH) ? (client.right - content.cx) / 2 : 0;
  const int oy = (m_style & kSkinBtnCenterV) ? (client.bottom - content.cy) / 2 : 0;

  if (showImage) {
    // The image moves with a press only if there is a frame and no pushed image to show the press;
    // the text below moves on every press.
    const int shift = (m_fPressed && frame && m_nImage[_nImagePushed] == -1) ? 1 : 0;
    int x = ox;
    int y = oy;
    if (showText && (m_style & kSkinBtnImageRight)) {
      x = ox + textSize.cx;
    } else if (showText && (m_style & kSkinBtnImageAbove)) {
      x = ox + (content.cx - imageSize.cx) / 2;
    } else if (showText && (m_style & kSkinBtnImageBelow)) {
      x = ox + (content.cx - imageSize.cx) / 2;
      y = oy + textSize.cy;
    }
    const int index = ChooseButtonImage(m_nImage, m_fPressed, hover, m_fFocus, m_fMouseOver, disabled);
    DrawListImage(dc, m_ImageList, index, x + shift, y + shift, disabled && m_nImage[_nImageDisabled] == -1);
  }
  if (showText) {
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0));
    const int shift = m_fPressed ? 1 : 0;
    int x = ox;
    int y = oy;
    if (showImage && (m_style & kSkinBtnImageLeft)) {
      x = ox + imageSize.cx;
      y = oy + (content.cy - textSize.cy) / 2;
    } else if (showImage && (m_style & kSkinBtnImageRight)) {
      y = oy + (content.cy - textSize.cy) / 2;
    } else if (showImage && (m_style & kSkinBtnImageAbove)) {
      x = ox + (content.cx - textSize.cx) / 2;
      y = oy + imageSize.cy;
    } else if (showImage && (m_style & kSkinBtnImageBelow)) {
      x = ox + (content.cx - textSize.cx) / 2;
    }
    ::DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(text.c_str()), static_cast<WPARAM>(text.size()),
                 x + shift, y + shift, textSize.cx, textSize.cy,
                 DST_PREFIXTEXT | (disabled ? DSS_DISABLED : DSS_NORMAL));
  }
  if (frame) {
    const bool single = (m_style & kSkinBtnFrame) != 0;
    RECT r = client;
    // In hover mode a button at rest has no edge until the mouse is over it, and never a focus
    // rectangle. Outside hover mode the raised edge stays on.
    if (m_fPressed)
      ::DrawEdge(dc, &r, single ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
    else if (!hover || m_fMouseOver)
      ::DrawEdge(dc, &r, single ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
    if (!hover && m_fFocus) {
      ::InflateRect(&r, -2 * ::GetSystemMetrics(SM_CXEDGE), -2 * ::GetSystemMetrics(SM_CYEDGE));
      ::DrawFocusRect(dc, &r);
    }
  }
  if (oldFont) ::SelectObject(dc, oldFont);
}

}  // namespace ob_ctl
