// The scroll bar kit: the state of scroll bars a window draws itself in its
// non-client area, and every geometric answer about them (bar rectangles,
// arrow and thumb lengths, the part under a point). It keeps each bar's scroll
// information in place of the system's, shows and hides a bar as that changes,
// and sends the custom-draw notifications through which the window paints each
// part. Free functions over a record the window owns, found through a window
// property; no messages handled, no timers, no capture. Window thread only.
#pragma once

#include <cstdint>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"

namespace ob_panels {

// Bar flags.
inline constexpr std::uint32_t kBarArrow1Disabled = 1;
inline constexpr std::uint32_t kBarArrow2Disabled = 2;
inline constexpr std::uint32_t kBarThumbAlways = 4;
inline constexpr std::uint32_t kBarVisible = 8;

// Bar codes and part codes (the part codes equal the scroll codes).
inline constexpr int kBarHorz = 0;
inline constexpr int kBarVert = 1;
inline constexpr int kBarBoth = 3;
inline constexpr int kPartNone = -1;
inline constexpr int kPartArrow1 = 0;
inline constexpr int kPartArrow2 = 1;
inline constexpr int kPartPage1 = 2;
inline constexpr int kPartPage2 = 3;
inline constexpr int kPartThumb = 5;
inline constexpr int kPartSizeBox = 32;

inline constexpr UINT kScrollKitNotify = static_cast<UINT>(-4095);
inline constexpr UINT kScrollStatePressed = 1;
inline constexpr UINT kScrollStateHot = 64;
inline constexpr UINT kScrollStateInactive = 4;
inline constexpr UINT kScrollStateNormal = 32;

struct ScrollKitBarState {
  std::uint32_t flags = 0;
  BOOL shown = FALSE;
  SCROLLINFO info{};
  int arrowLength = 0;  // -n: n times the system metric
  int thickness = 0;    // -n: n times the system metric
  std::uint32_t type = 0;
  std::uint32_t style = 0;  // 0 plain, 2 hot-tracked
  int minThumb = 0;
};

struct ScrollKitWindowState {
  ScrollKitBarState horz;
  ScrollKitBarState vert;
  BOOL tracking = FALSE;
  BOOL leftScrollBar = FALSE;
  int borderLeft = 0;
  int borderRight = 0;
  int borderTop = 0;
  int borderBottom = 0;
  BOOL ownStyleChange = FALSE;
};

struct ScrollKitCustomDraw {
  NMHDR header;
  DWORD stage;
  HDC dc;
  RECT rect;
  int part;
  UINT state;
  int bar;
};

ScrollKitWindowState* ScrollKitGetState(HWND window);
int ScrollKitAttach(HWND window, ScrollKitWindowState* state);
HRESULT ScrollKitDetach(HWND window);
int ScrollKitSetStyle(HWND window, int bars, std::uint32_t style);

int ScrollKitSetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL ScrollKitGetScrollInfo(HWND window, int bar, SCROLLINFO* info);
int ScrollKitSetScrollPos(HWND window, int bar, int position, BOOL redraw);
BOOL ScrollKitShowScrollBar(HWND window, int bar, BOOL show);
BOOL ScrollKitEnableArrows(HWND window, int bars, UINT arrows);
int ScrollKitSetThumbAlways(HWND window, int bars, BOOL on);
bool ScrollKitIsInfoActive(const SCROLLINFO& info);
bool ScrollKitIsBarActive(const ScrollKitBarState& bar);

int ScrollKitGetScrollMetric(const ScrollKitBarState& bar, BOOL across);
BOOL ScrollKitGetHorzBarRect(const ScrollKitWindowState& state, HWND window, RECT* rect);
BOOL ScrollKitGetVertBarRect(const ScrollKitWindowState& state, HWND window, RECT* rect);
BOOL ScrollKitGetBarRect(const ScrollKitWindowState& state, int bar, HWND window, RECT* rect);
void ScrollKitGetRealBarRect(const ScrollKitBarState& bar, RECT* rect);
void ScrollKitUpdateButtons(ScrollKitWindowState& state, int bar, HWND window);
BOOL ScrollKitCalcThumb(const ScrollKitBarState& bar, const RECT& rect, int* size, int* start);
int ScrollKitHitTestHorz(const ScrollKitBarState& bar, HWND window, const RECT& rect, int x, int y);
int ScrollKitHitTestVert(const ScrollKitBarState& bar, HWND window, RECT& rect, int x, int y);
int ScrollKitHitTest(const ScrollKitBarState& bar, HWND window, RECT& rect, int x, int y);
void ScrollKitRotateRect(RECT& rect);
void ScrollKitRotateIfVert(const ScrollKitBarState& bar, RECT& rect);

LRESULT ScrollKitSendScroll(HWND window, UINT message, int code, int position);
void ScrollKitNotifyPart(HWND window, HDC dc, int bar, const RECT& rect, int part, bool pressed, bool hot,
                         bool inactive);
LRESULT ScrollKitNotifyStage(HWND window, HDC dc, int bar, DWORD stage);
void ScrollKitRedrawFrame(HWND window, bool frameChange);

}  // namespace ob_panels
