// Scroll bars drawn in a window's non-client area with the program's bitmaps,
// glyphs and pens, on the scroll bar kit. The layer sits between a panel view
// and its final window class: the window's message map hands each message to
// ProcessScrollMessage first (nothing is handled until Attach). A press on an
// arrow or a page area repeats after 300 ms and then every 55 ms; a thumb drag
// snaps back when the pointer strays 48 pixels beyond the bar's ends or 24
// beside it. Only the vertical bar draws the part under the mouse hot.
// Window thread only.
#pragma once

#include "panels/scroll-kit.h"
#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/commctrl/commctrl.h"

namespace ob_panels {

// Bitmaps of the skin module (SkinResourceModule): 16 x 16 parts.
inline constexpr WORD kSbVertTrack = 10203;
inline constexpr WORD kSbVertThumb = 10204;
inline constexpr WORD kSbVertHot = 10210;
inline constexpr WORD kSbVertPressed = 10216;
inline constexpr WORD kSbHorzTrack = 10223;
inline constexpr WORD kSbHorzThumb = 10224;
inline constexpr WORD kSbHorzHot = 10230;
inline constexpr WORD kSbHorzPressed = 10236;
inline constexpr WORD kSbSizeBox = 10240;  // + 1 hot, + 2 pressed
inline constexpr WORD kSbGlyphs = 10243;   // 18 square glyphs

inline constexpr UINT_PTR kSbRepeatFirstTimer = 0xFFFD;
inline constexpr UINT_PTR kSbRepeatTimer = 0xFFFE;
inline constexpr UINT_PTR kSbHoverTimer = static_cast<UINT_PTR>(-14);
inline constexpr UINT kSbRepeatFirstMs = 300;
inline constexpr UINT kSbRepeatMs = 55;
inline constexpr UINT kSbHoverMs = 20;

int GlyphIndex(int part, bool vertical, UINT state);

class CSkinScrollBars {
 public:
  CSkinScrollBars() = default;
  CSkinScrollBars(const CSkinScrollBars&) = delete;
  CSkinScrollBars& operator=(const CSkinScrollBars&) = delete;
  ~CSkinScrollBars();

  void Attach(HWND window);
  bool IsAttached() const { return m_attached; }
  int SetScrollInfo(int bar, const SCROLLINFO* info, BOOL redraw);
  BOOL GetScrollInfo(int bar, SCROLLINFO* info);
  int SetScrollPos(int bar, int position, BOOL redraw);

  // TRUE when the layer handled the message (result in `result`).
  BOOL ProcessScrollMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  ScrollKitWindowState& KitState() { return m_kit; }
  int PressedPart() const { return m_pressedPart; }
  int RepeatPart() const { return m_repeatPart; }

 private:
  void LoadSkin();
  void ReleaseSkin();
  LRESULT OnNcCalcSize(WPARAM wParam, LPARAM lParam);
  void OnNcPaint(WPARAM wParam);
  void DrawBar(HDC dc, int bar, RECT rect, int pressedPart);
  LRESULT OnCustomDraw(ScrollKitCustomDraw& cd);
  LRESULT DrawPart(ScrollKitCustomDraw& cd, bool vertical);
  void DrawStateFrame(HDC dc, RECT& rect, UINT state);
  void RedrawBar(int bar, int pressedPart);
  bool BarRectInWindow(int bar, RECT* rect);
  int PartAt(int bar, POINT screen);
  LRESULT OnNcLButtonDown(LRESULT hit, POINT screen);
  bool OnMouseMove(POINT screen);
  void TrackThumb(POINT screen);
  LRESULT OnLButtonUp();
  void OnNcMouseMove(LRESULT hit);
  BOOL OnTimer(UINT_PTR id);
  LRESULT DefaultWithoutScrollStyles(UINT message, WPARAM wParam, LPARAM lParam);
  ScrollKitBarState& BarState(int bar) { return bar == kBarHorz ? m_kit.horz : m_kit.vert; }

  HWND m_window = nullptr;
  ScrollKitWindowState m_kit{};
  bool m_attached = false;
  CImageList m_glyphs;
  CPen m_pens[3];
  CBitmap m_parts[8];

  int m_bar = -1;
  UINT m_scrollMessage = 0;
  int m_pressedPart = -1;
  int m_repeatPart = -1;
  UINT_PTR m_repeatTimer = 0;
  UINT_PTR m_hoverTimer = 0;
  int m_lastTrackPos = -1;
  RECT m_thumbBounds{};
  int m_thumbSize = 0;
  int m_thumbPos = 0;
  int m_mouseOffset = 0;
  int m_thumbStart = 0;
  int m_hoverBar = -1;
  int m_hoverPart = -1;
  int m_previousHoverPart = -1;
  RECT m_hoverRect{};
};

}  // namespace ob_panels
