// The dialog resizing's placement rule and its size grip window.
#include "platform/ui/atl/atlframe.h"

namespace platform::ui::atl {
namespace {

// Supplies the two pieces dialog resizing rests on: a small child window that paints a size grip,
// and the arithmetic that places a control after its dialog changes size. The grip's class is
// registered on first use and the window keeps no state of its own.
constexpr const wchar_t* kSizeGripClass = L"KelvoSizeGrip";
// The bottom right sizing edge of a window's frame.
constexpr LRESULT kHitBottomRight = 17;

LRESULT CALLBACK SizeGripProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCHITTEST:
      return kHitBottomRight;
    case WM_ERASEBKGND:
      // Reports the background as erased; WM_PAINT draws the grip over the whole client area.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(hwnd, &ps);
      RECT r;
      ::GetClientRect(hwnd, &r);
      ::DrawFrameControl(dc, &r, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
      ::EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

HWND CreateSizeGrip(HWND parent, const RECT& rect, int id) {
  // Registered once per process; a failure is remembered too, so later calls also return null.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &SizeGripProc;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kSizeGripClass;
    return ::RegisterClassExW(&wc);
  }();
  if (!atom) return nullptr;
  return ::CreateWindowExW(0, kSizeGripClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

RECT ResizeControlRect(const RECT& initial, DWORD flags, int dx, int dy) {
  RECT r = initial;
  if (flags & DLSZ_MOVE_X) {
    r.left += dx;
    r.right += dx;
  } else if (flags & DLSZ_CENTER_X) {
    // Half is rounded towards zero: a dx of 15 or -15 shifts by 7 or -7. DLSZ_MOVE_X wins when
    // both flags are set.
    r.left += dx / 2;
    r.right += dx / 2;
  }
  // Applied on top of a move or centring: edges 10 and 110 with centring, sizing and a dx of 15
  // become 17 and 132.
  if (flags & DLSZ_SIZE_X) r.right += dx;
  if (flags & DLSZ_MOVE_Y) {
    r.top += dy;
    r.bottom += dy;
  } else if (flags & DLSZ_CENTER_Y) {
    r.top += dy / 2;
    r.bottom += dy / 2;
  }
  if (flags & DLSZ_SIZE_Y) r.bottom += dy;
  return r;
}

}  // namespace platform::ui::atl
