/*
 * Captures windows, builds the frames that lead from one picture to another, and runs the
 * full-screen panel and transition windows. BuildEffectFrames makes the frames, and PlayEffect
 * stores them in the shared image cache under paths in the effect description's image folder. The
 * panel window asks m_events for item data and offers it clicks and messages, often before its own
 * handling. Both windows end through PostUpdate, which posts a message to m_notify and then
 * destroys the window.
 */
#include "panels/panel-fullscreen.h"

#include <memory>

#include "controls/text-utils.h"
#include "platform/ui/user/input.h"

namespace ob_panels {

namespace {

constexpr UINT kForwardMessage = 0x037F;  // WM_FORWARDMSG

// Frames are shown by the animation through the alpha blend: every pixel of a
// captured picture is made opaque.
void MakeOpaque(CImage& image) {
  for (int y = 0; y < image.GetHeight(); ++y) {
    auto* row = static_cast<BYTE*>(image.GetPixelAddress(0, y));
    // GDI copying does not produce a usable alpha, and a pixel with alpha 0 would vanish in the
    // blend. The fourth byte of each pixel is the alpha only in 32-bit pictures, which is what
    // NewFrame creates.
    for (int x = 0; x < image.GetWidth(); ++x) row[4 * x + 3] = 255;
  }
}

// The pointer returned is never null: a bad size or a failed creation gives an empty picture, so
// callers test IsNull. The negative height asks for rows stored from the top down.
SkinImage NewFrame(int w, int h) {
  auto frame = std::make_shared<CImage>();
  if (w <= 0 || h <= 0 || !frame->Create(w, -h, 32)) return frame;
  return frame;
}

SkinImage CopyOf(const CImage& picture) {
  SkinImage frame = NewFrame(picture.GetWidth(), picture.GetHeight());
  if (frame->IsNull()) return frame;
  HDC to = frame->GetDC();
  picture.BitBlt(to, 0, 0, SRCCOPY);
  frame->ReleaseDC();
  return frame;
}

// Opens the second picture from the centre in n - 1 frames. With a width of 800 and n of 5, dx is
// 100: the first box spans 300 to 500, the next 200 to 600, and the last, with k at 0, the whole
// frame. n must be at least 2, or the divisor is 0. Positions are the same in both pictures, so
// they should be equal in size.
void BuildBox(const CImage& from, const CImage& to, int n, std::vector<SkinImage>& frames) {
  const int w = from.GetWidth();
  const int h = from.GetHeight();
  const int dx = w / (2 * n - 2);
  const int dy = h / (2 * n - 2);
  HDC second = to.GetDC();
  for (int k = n - 2; k >= 0; --k) {
    SkinImage frame = NewFrame(w, h);
    if (!frame->IsNull()) {
      HDC dc = frame->GetDC();
      from.BitBlt(dc, 0, 0, SRCCOPY);
      RECT r{k * dx, k * dy, w - k * dx, h - k * dy};
      ::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, second, r.left, r.top, SRCCOPY);
      HBRUSH black = ::CreateSolidBrush(RGB(0, 0, 0));
      ::FrameRect(dc, &r, black);
      ::DeleteObject(black);
      frame->ReleaseDC();
    }
    // Added even when empty, so the frames after it keep their numbers.
    frames.push_back(frame);
  }
  to.ReleaseDC();
}

// Pushes the first picture out to the left while the second follows from the right. With a width
// of 800 and n of 5 the step is 200: frame 1 shows columns 200 to 799 of the first picture, then
// columns 0 to 199 of the second. n must be at least 2 here as well.
void BuildSlide(const CImage& from, const CImage& to, int n, std::vector<SkinImage>& frames) {
  const int w = from.GetWidth();
  const int h = from.GetHeight();
  const int step = w / (n - 1);
  HDC first = from.GetDC();
  HDC second = to.GetDC();
  for (int i = 1; i <= n - 1; ++i) {
    const int b = i * step;
    SkinImage frame = NewFrame(w, h);
    if (!frame->IsNull()) {
      HDC dc = frame->GetDC();
      ::BitBlt(dc, 0, 0, w - b, h, first, b, 0, SRCCOPY);
      ::BitBlt(dc, w - b, 0, b, h, second, 0, 0, SRCCOPY);
      frame->ReleaseDC();
    }
    frames.push_back(frame);
  }
  to.ReleaseDC();
  from.ReleaseDC();
}

// Stretches the first picture from the top left corner until it covers the second. From width 100
// to 500 with n of 5, dx is 100 and the widths are 200, 300, 400 and 500. Frames have the second
// picture's size, and n must be at least 2.
void BuildZoom(const CImage& from, const CImage& to, int n, std::vector<SkinImage>& frames) {
  const int w1 = from.GetWidth();
  const int h1 = from.GetHeight();
  const int w2 = to.GetWidth();
  const int h2 = to.GetHeight();
  const int dx = (w2 - w1) / (n - 1);
  const int dy = (h2 - h1) / (n - 1);
  HDC first = from.GetDC();
  for (int i = 1; i <= n - 1; ++i) {
    SkinImage frame = NewFrame(w2, h2);
    if (!frame->IsNull()) {
      HDC dc = frame->GetDC();
      // The second picture goes down first, because the stretched one leaves it visible to the
      // right and below.
      to.BitBlt(dc, 0, 0, SRCCOPY);
      ::SetStretchBltMode(dc, HALFTONE);
      ::StretchBlt(dc, 0, 0, w1 + i * dx, h1 + i * dy, first, 0, 0, w1, h1, SRCCOPY);
      frame->ReleaseDC();
    }
    frames.push_back(frame);
  }
  from.ReleaseDC();
}

}  // namespace

// The result is 0 on success and on failure alike, so a caller has to look at the image: it is
// left empty when the window has no area or the bitmap cannot be made.
int PrintWindowToImage(HWND window, CImage& image) {
  image.Destroy();
  RECT r{};
  ::GetWindowRect(window, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  if (w <= 0 || h <= 0 || !image.Create(w, -h, 32)) return 0;
  HDC dc = image.GetDC();
  ::SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc),
                 PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN | PRF_OWNED);
  image.ReleaseDC();
  return 0;
}

// Numbers below 10 get one more zero: 9 gives fs0009.png and 10 gives fs0010.png.
std::wstring EffectFrameName(int number) {
  return std::wstring(L"fs00") + (number < 10 ? L"0" : L"") + std::to_wstring(number) + L".png";
}

// Gives count frames: one plain copy and count - 1 steps. Effect 1 slides, 2 zooms, and any other
// value opens a box. A count below 1 gives none, and if either picture is empty only the first
// frame is made. Keeping the steps to counts above 1 protects the builders from dividing by 0.
std::vector<SkinImage> BuildEffectFrames(const CImage& from, const CImage& to, int effect, int count) {
  std::vector<SkinImage> frames;
  if (count < 1) return frames;
  frames.push_back(CopyOf(effect == 2 ? to : from));
  if (count > 1 && !from.IsNull() && !to.IsNull()) {
    if (effect == 1) {
      BuildSlide(from, to, count, frames);
    } else if (effect == 2) {
      BuildZoom(from, to, count, frames);
    } else {
      BuildBox(from, to, count, frames);
    }
  }
  // Done last, since the drawing above writes to the same alpha bytes.
  for (SkinImage& frame : frames) {
    if (!frame->IsNull()) MakeOpaque(*frame);
  }
  return frames;
}

// ---- the full-screen panel control ----

bool CSkinPanelCtrl::LoadPanel(const std::wstring& file, const std::wstring& panelPath) {
  // A panel that loads but has no items counts as a failure. The window is then destroyed, so
  // after a false result the caller must not use it.
  const bool loaded = SUCCEEDED(View::LoadPanel(file, panelPath)) && m_panel.GetItemCount() > 0;
  if (!loaded) {
    PostUpdate();
    return false;
  }
  ::SetWindowTextW(m_hWnd, m_panel.GetTitle().c_str());
  RequestItemsData(&m_panel);
  return true;
}

// The message goes to another window's queue, so it outlives this window and is handled only after
// the current call has unwound.
BOOL CSkinPanelCtrl::PostUpdate() {
  ::PostMessageW(m_notify, kMsgFullScreenClosed, 0, reinterpret_cast<LPARAM>(m_events));
  if (m_hWnd == nullptr || !::IsWindow(m_hWnd)) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

void CSkinPanelCtrl::RequestItemsDataIn(CSkinPanel* panel) {
  for (int i = 0; i < panel->GetItemCount(); ++i) {
    CSkinPanelItem* item = panel->GetItem(i);
    // Window slots are always asked for; other items only when they say they need data.
    if (item->GetKind() == kKindWindowSlot || item->dataRequired != 0)
      m_events->OnItemData(item, m_hWnd, m_ptOffset, &m_panel, &m_panel);
    if (item->GetKind() == kKindSet && item->panels[kSlotItems]) RequestItemsDataIn(item->panels[kSlotItems].get());
  }
}

void CSkinPanelCtrl::RequestItemsData(CSkinPanel* panel) {
  // The one test of m_events for the whole walk; RequestItemsDataIn uses it unchecked.
  if (m_events == nullptr || panel == nullptr) return;
  RequestItemsDataIn(panel);
  if (m_hWnd != nullptr) ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
}

int CSkinPanelCtrl::OnItemClick(CSkinPanelItem* item) {
  if (item == nullptr) return 0;
  if (item->actionType == L"close") {
    // The events object hears of the closing while the window still exists.
    if (m_events != nullptr) m_events->OnClose();
    PostUpdate();
    return 1;
  }
  return m_events != nullptr ? m_events->OnItemClick(item, &m_panel, &m_panel) : 0;
}

// Messages are tried in a fixed order: the cases handled here, then m_events, then the view's
// message map 0 and last its map 1. The first taker ends the chain, so m_events can override the
// view.
BOOL CSkinPanelCtrl::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                          DWORD dwMsgMapID) {
  if (dwMsgMapID != 0) return FALSE;
  if (uMsg == WM_CREATE) {
    const LONG_PTR style = ::GetWindowLongPtrW(hWnd, GWL_STYLE);
    const LONG_PTR wanted = (style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_MINIMIZE | WS_MAXIMIZE)) | WS_TABSTOP |
                            WS_CLIPCHILDREN;
    if (wanted != style) ::SetWindowLongPtrW(hWnd, GWL_STYLE, wanted);
    const LONG_PTR ex = ::GetWindowLongPtrW(hWnd, GWL_EXSTYLE);
    if (!(ex & WS_EX_CONTROLPARENT)) ::SetWindowLongPtrW(hWnd, GWL_EXSTYLE, ex | WS_EX_CONTROLPARENT);
    m_bars.Attach(hWnd);
    m_tracker.SetFocusItem(nullptr);
    ::SetFocus(hWnd);
    lResult = 0;
    return FALSE;  // the default processing goes on
  }
  if (uMsg == WM_DESTROY) {
    // Taken here, so neither m_events nor the view's maps see the destruction.
    lResult = 0;
    return TRUE;
  }
  if (uMsg == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header != nullptr && static_cast<int>(header->code) == static_cast<int>(LVN_ITEMCHANGED)) {
      lResult = 0;
      CSkinPanelItem* item = nullptr;
      if (m_events != nullptr && SUCCEEDED(m_panel.FindItemByWindow(header->hwndFrom, nullptr, &item)) &&
          item != nullptr && item->GetKind() == kKindWindowSlot) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // Only pure state changes such as a new selection pass; a change of text or one that
        // leaves the state as it was is dropped. The notification counts as handled either way.
        if (change->uChanged == LVIF_STATE && change->uNewState != change->uOldState) {
          m_events->OnListItemChanged(item, &m_panel, &m_panel);
          ::RedrawWindow(hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
        }
      }
      return TRUE;
    }
  }
  if (m_events != nullptr && m_events->ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;
  if (View::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 0)) return TRUE;
  return View::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, 1);
}

// Escape comes first, so a hosted control cannot hold the window open. Then the control with the
// focus may take the message, and only what it declines serves as F5 or navigation.
BOOL CSkinPanelCtrl::PreTranslateMessage(const MSG* message) {
  if (m_hWnd == nullptr || !::IsWindow(m_hWnd) || message == nullptr) return FALSE;
  if (message->message == WM_KEYDOWN) {
    if (!::IsWindow(message->hwnd)) return FALSE;
    if (message->wParam == VK_ESCAPE) {
      PostUpdate();
      return TRUE;
    }
  }
  HWND focus = ::GetFocus();
  if (focus != nullptr && focus != m_hWnd && ::IsChild(m_hWnd, focus)) {
    // The message goes to the direct child of the panel that contains the focus. The IsChild test
    // ensures that the climb through the parents reaches the panel.
    HWND child = focus;
    while (::GetParent(child) != m_hWnd) child = ::GetParent(child);
    if (::SendMessageW(child, kForwardMessage, 0, reinterpret_cast<LPARAM>(message)) != 0) return TRUE;
  }
  if (message->message != WM_KEYDOWN || !::IsWindow(message->hwnd)) return FALSE;
  const WPARAM key = message->wParam;
  if (key == VK_F5) {
    if (m_events != nullptr) m_events->OnRefresh();
    return TRUE;
  }
  if (::GetKeyState(VK_CONTROL) & 0x8000) return FALSE;
  if (key == VK_LEFT || key == VK_RIGHT) return TRUE;
  // Up and Down stay with a hosted control that has the focus; they move between items only when
  // the panel itself has it.
  if ((key == VK_UP || key == VK_DOWN) && ::GetFocus() != m_hWnd) return FALSE;
  const bool shift = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
  const bool backward = (key == VK_TAB && shift) || key == VK_UP;
  const bool forward = (key == VK_TAB && !shift) || key == VK_DOWN;
  if (!backward && !forward) return FALSE;
  if (m_panel.GetItemCount() == 0) return TRUE;
  CSkinPanelItem* start = backward ? m_panel.GetLastItem() : m_panel.GetItem(0);
  const int direction = backward ? -1 : 1;
  CSkinPanelItem* found = m_panel.NextItem(start, true, direction, false, true);
  // A set is not the final stop, so the search goes one step further.
  if (found != nullptr && found->GetKind() == kKindSet) found = m_panel.NextItem(found, true, direction, false, true);
  m_tracker.SetFocusItem(found);
  ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
  return TRUE;
}

// ---- the transition window ----

void CSkinEffectWnd::PlayEffect(const CImage& from, const CImage& to, int effect) {
  // Frame numbers start at 1 while the vector starts at 0. Storing a frame under a path already in
  // the cache replaces that entry, and pictures still held elsewhere stay intact.
  const std::vector<SkinImage> frames = BuildEffectFrames(from, to, effect);
  const std::wstring folder = PanelImageFolder(kEffectDescription, kEffectDescription);
  for (std::size_t k = 0; k < frames.size(); ++k)
    PutSkinImage(JoinImagePath(folder, EffectFrameName(static_cast<int>(k) + 1)), frames[k]);
}

// Fails for a panel without items too, but unlike the full-screen panel it leaves the window open
// for the caller to deal with.
bool CSkinEffectWnd::LoadEffects() {
  if (FAILED(View::LoadPanel(kEffectDescription, kEffectDescription)) || m_panel.GetItemCount() == 0) return false;
  ::SetWindowTextW(m_hWnd, m_panel.GetTitle().c_str());
  return true;
}

void CSkinEffectWnd::PostUpdate() {
  ::PostMessageW(m_notify, kMsgTransitionEnded, 0, 0);
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

}  // namespace ob_panels
