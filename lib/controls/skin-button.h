// The owner-drawn buttons' two layers, each with its own message map:
//
// CSkinButtonImpl<T>: state images from an image list (normal, pushed,
//   focus-or-hover, disabled), a tooltip, hover and press tracking with mouse
//   capture, and auto-repeat (style 0x20): held down, the button clicks after the
//   keyboard delay and then at the keyboard rate. Disabling the button stops the
//   repeat at once and drops the press, so a button disabled while held never
//   clicks again. Timers run on the window layer's clock.
// CSkinPushButtonImpl<T>: Space and Enter, focus on press, an optional check
//   state, a click that respects the enabled state, the default button's dialog
//   code while focused, a font and a text colour.
//
// T paints with DoPaint(HDC). Messages go to T's map first, then these layers',
// then to the system button procedure.
#pragma once

#include <string>
#include <utility>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/parameters.h"
#include "platform/ui/user/winuser.h"

namespace ob_ctl {

// Style word bits of the skinned buttons.
inline constexpr DWORD kSkinBtnHover = 0x0001;
inline constexpr DWORD kSkinBtnFrame = 0x0002;
inline constexpr DWORD kSkinBtnFrame2 = 0x0004;
inline constexpr DWORD kSkinBtnImageOnly = 0x0008;
inline constexpr DWORD kSkinBtnSharedImages = 0x0010;
inline constexpr DWORD kSkinBtnAutoRepeat = 0x0020;
inline constexpr DWORD kSkinBtnCenterH = 0x0040;
inline constexpr DWORD kSkinBtnCenterV = 0x0080;
inline constexpr DWORD kSkinBtnImageLeft = 0x0100;
inline constexpr DWORD kSkinBtnImageRight = 0x0200;
inline constexpr DWORD kSkinBtnImageAbove = 0x0400;
inline constexpr DWORD kSkinBtnImageBelow = 0x0800;
inline constexpr DWORD kSkinBtnCheck = 0x1000;

// State bits.
inline constexpr DWORD kSkinStateOver = 0x1;
inline constexpr DWORD kSkinStateFocus = 0x2;
// For the mouse, Pressed means held with the pointer inside: dragging out clears it and dragging
// back sets it again. That the button is still held shows only in the capture.
inline constexpr DWORD kSkinStatePressed = 0x4;

// The auto-repeat timers: the first click after the delay, then the rate.
inline constexpr UINT_PTR kRepeatDelayTimer = 1000;
inline constexpr UINT_PTR kRepeatRateTimer = 1001;

// The module the buttons load their bitmap strips from (null: the program).
HINSTANCE& SkinResourceModule();

// T must derive from this class with itself as the argument, because OnPaint casts this to T*.
// DoPaint may be handed a sender's context instead of one from BeginPaint, so it should draw
// through its argument alone.
template <typename T>
class CSkinButtonImpl : public CWindowImpl<T> {
 public:
  explicit CSkinButtonImpl(DWORD style) : m_style(style) {}
  ~CSkinButtonImpl() override {
    if (this->m_hWnd) this->UnsubclassWindow();
    if (m_images && !(m_style & kSkinBtnSharedImages)) ImageList_Destroy(m_images);
  }

  BOOL SubclassWindow(HWND hwnd) {
    if (!CWindowImpl<T>::SubclassWindow(hwnd)) return FALSE;
    Init();
    return TRUE;
  }

  // Reached from SubclassWindow for an existing control and from OnCreate for a new window. The
  // tooltip is made once, and a tip text set before there was a window is registered now.
  void Init() {
    // The low four bits hold the button type as one value, so the old type must be cleared and not
    // merely combined with BS_OWNERDRAW.
    this->ModifyStyle(0x0F, BS_OWNERDRAW);
    if (!m_tooltip)
      m_tooltip = ::CreateWindowExW(0, TOOLTIPS_CLASSW, L"", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                    CW_USEDEFAULT, this->m_hWnd, nullptr, nullptr, nullptr);
    if (m_tooltip && m_hasTip) AddTool();
    if (m_images && (m_style & kSkinBtnImageOnly)) SizeToImage();
  }

  // A null text leaves the tool registered and only switches the tooltip off; AddTool switches it
  // on again. Before the tooltip exists the text is just stored for Init.
  BOOL SetToolTipText(const wchar_t* text) {
    if (!text) {
      m_hasTip = false;
      m_tipText.clear();
      if (m_tooltip) ::SendMessageW(m_tooltip, TTM_ACTIVATE, FALSE, 0);
      return TRUE;
    }
    m_tipText = text;
    m_hasTip = true;
    if (m_tooltip) AddTool();
    return TRUE;
  }
  const std::wstring& ToolTipText() const { return m_tipText; }
  HWND ToolTip() const { return m_tooltip; }

  int SetText(const wchar_t* text) {
    const int r = ::SetWindowTextW(this->m_hWnd, text);
    RepaintNow();
    return r;
  }

  // -1 leaves a slot as it was, so (-1, 5, -1, -1) replaces just the pushed image.
  void SetImages(int normal, int pushed, int hover, int disabled) {
    const int given[4] = {normal, pushed, hover, disabled};
    for (int i = 0; i < 4; ++i)
      if (given[i] != -1) m_index[i] = given[i];
  }

  // The width is that of one image: a strip 64 pixels wide at width 16 gives four. If the bitmap
  // does not load, the current list stays untouched.
  BOOL LoadBitmapImages(WORD id, int width, int grow, COLORREF mask) {
    HBITMAP bitmap = ::LoadBitmapW(SkinResourceModule(), MAKEINTRESOURCEW(id));
    if (!bitmap) return FALSE;
    BITMAP info{};
    ::GetObjectW(bitmap, sizeof info, &info);
    const int height = info.bmHeight < 0 ? -info.bmHeight : info.bmHeight;
    BOOL ok = FALSE;
    if (m_images && !(m_style & kSkinBtnSharedImages)) ImageList_Destroy(m_images);
    // The ILC_COLOR4 to ILC_COLOR32 flags equal their bit depths (ILC_COLOR24 is 24), so the
    // bitmap's depth serves as the flag.
    m_images = ImageList_Create(width, height, info.bmBitsPixel | ILC_MASK, 0, grow);
    if (m_images) ok = ImageList_AddMasked(m_images, bitmap, mask) != -1;
    ::DeleteObject(bitmap);
    return ok;
  }

  BOOL SizeToImage() {
    int cx = 0;
    int cy = 0;
    if (!m_images || !ImageList_GetIconSize(m_images, &cx, &cy)) return FALSE;
    RECT r{0, 0, cx, cy};
    ::AdjustWindowRectEx(&r, this->GetStyle(), FALSE, this->GetExStyle());
    return this->SetWindowPos(nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                              SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Hover mode decides who runs a press. With it, this layer takes the capture and
  // CSkinPushButtonImpl sends the click; without it, the system button procedure handles the
  // mouse, and image 2 stands for focus instead of the pointer.
  bool IsHoverMode() const { return (m_style & kSkinBtnHover) != 0; }
  DWORD StyleWord() const { return m_style; }
  DWORD State() const { return m_state; }
  HIMAGELIST Images() const { return m_images; }
  int Index(int which) const { return m_index[which]; }

  BEGIN_MSG_MAP(CSkinButtonImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_RANGE_HANDLER(0x0200, 0x020D, OnMouseRelay)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnFocus)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_ENABLE, OnEnable)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_MOUSELEAVE, OnMouseLeave)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    MESSAGE_HANDLER(WM_UPDATEUISTATE, OnUpdateUiState)
  END_MSG_MAP()

 protected:
  void RepaintNow() {
    ::InvalidateRect(this->m_hWnd, nullptr, TRUE);
    ::UpdateWindow(this->m_hWnd);
  }
  void SetState(DWORD bit, bool on) { m_state = on ? (m_state | bit) : (m_state & ~bit); }
  bool Has(DWORD bit) const { return (m_state & bit) != 0; }
  // Sent, not posted: the parent's handler has finished when this returns and may have disabled
  // the button meanwhile. The enabled state is not tested here; CSkinPushButtonImpl::Click does
  // that.
  void SendClick() {
    ::SendMessageW(this->GetParent(), WM_COMMAND, MAKEWPARAM(this->GetDlgCtrlID(), BN_CLICKED),
                   reinterpret_cast<LPARAM>(this->m_hWnd));
  }
  void StopRepeat() {
    ::KillTimer(this->m_hWnd, kRepeatDelayTimer);
    ::KillTimer(this->m_hWnd, kRepeatRateTimer);
  }
  LRESULT SuperProc(UINT msg, WPARAM wp, LPARAM lp) { return this->DefWindowProc(msg, wp, lp); }

  // The image to show for the current state.
  int ImageIndex(bool checkMode) const {
    const bool disabled = !::IsWindowEnabled(this->m_hWnd);
    int index = -1;
    // The cases are tried in this order, and a slot of -1 falls back. With slots {0, -1, 2, 3} a
    // pressed button shows 2; with {0, 1, -1, 3} a hovered one in hover mode ends at 0.
    if (Has(kSkinStatePressed) || (checkMode && !disabled)) {
      index = m_index[1] != -1 ? m_index[1] : m_index[2];
    } else if ((!IsHoverMode() && Has(kSkinStateFocus)) || (IsHoverMode() && Has(kSkinStateOver))) {
      index = m_index[2];
    } else if (disabled) {
      // A checked button keeps its pushed image while disabled, if it has one, so the check stays
      // visible.
      index = (checkMode && m_index[1] != -1) ? m_index[1] : m_index[3];
    }
    return index == -1 ? m_index[0] : index;
  }

  DWORD m_style;
  HIMAGELIST m_images = nullptr;  // not owned with kSkinBtnSharedImages; else the button frees it
  int m_index[4] = {-1, -1, -1, -1};
  HWND m_tooltip = nullptr;
  std::wstring m_tipText;
  bool m_hasTip = false;
  DWORD m_state = 0;

 private:
  // The activation undoes the switching off by SetToolTipText(nullptr). As TTF_SUBCLASS is not
  // set, the tooltip sees no mouse messages by itself and depends on OnMouseRelay.
  void AddTool() {
    ::SendMessageW(m_tooltip, TTM_ACTIVATE, TRUE, 0);
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND;
    ti.hwnd = this->GetParent();
    ti.uId = reinterpret_cast<UINT_PTR>(this->m_hWnd);
    ti.lpszText = m_tipText.data();
    ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
  }

  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    Init();
    handled = FALSE;
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    StopRepeat();
    // The member is cleared before the window is destroyed, so a mouse message arriving meanwhile
    // is not relayed to a dying tooltip.
    if (m_tooltip) ::DestroyWindow(std::exchange(m_tooltip, nullptr));
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseRelay(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
    if (m_tooltip) {
      MSG m{this->m_hWnd, msg, wp, lp, 0, {}};
      ::SendMessageW(m_tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnPaint(UINT, WPARAM wp, LPARAM, BOOL&) {
    if (wp) {
      static_cast<T*>(this)->DoPaint(reinterpret_cast<HDC>(wp));
    } else {
      PAINTSTRUCT ps{};
      HDC dc = ::BeginPaint(this->m_hWnd, &ps);
      static_cast<T*>(this)->DoPaint(dc);
      ::EndPaint(this->m_hWnd, &ps);
    }
    return 0;
  }
  LRESULT OnFocus(UINT msg, WPARAM, LPARAM, BOOL& handled) {
    SetState(kSkinStateFocus, msg == WM_SETFOCUS);
    RepaintNow();
    handled = FALSE;
    return 0;
  }
  // In both modes the press counts only if this window now holds the capture: the system procedure
  // takes it itself, hover mode takes it here.
  LRESULT OnLButtonDown(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
    LRESULT result = 0;
    if (!IsHoverMode())
      result = SuperProc(msg, wp, lp);
    else
      ::SetCapture(this->m_hWnd);
    if (::GetCapture() == this->m_hWnd) {
      SetState(kSkinStatePressed, true);
      RepaintNow();
      if (m_style & kSkinBtnAutoRepeat) {
        int delay = 0;
        // The setting runs from 0 to 3, so the wait is 250 to 1000 ms; a setting of 1 gives 250 +
        // 250 = 500. If the query fails, 250 stands.
        UINT wait = 250;
        if (::SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0)) wait += 250u * static_cast<UINT>(delay);
        ::SetTimer(this->m_hWnd, kRepeatDelayTimer, wait, nullptr);
      }
    }
    return result;
  }
  LRESULT OnLButtonDblClk(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
    LRESULT result = 0;
    if (!IsHoverMode()) result = SuperProc(msg, wp, lp);
    if (::GetCapture() != this->m_hWnd) ::SetCapture(this->m_hWnd);
    if (!Has(kSkinStatePressed)) {
      SetState(kSkinStatePressed, true);
      RepaintNow();
    }
    return result;
  }
  // This arrives however the capture is lost, by a release or by another window taking it, so
  // Pressed cannot stay behind after a drag is broken off.
  LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (Has(kSkinStatePressed)) {
      SetState(kSkinStatePressed, false);
      RepaintNow();
    }
    // The pointer may have left while the button held the capture: ask again
    // to hear of the leave (told at once when the pointer is already out).
    if (Has(kSkinStateOver)) {
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, this->m_hWnd, 0};
      ::TrackMouseEvent(&track);
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnEnable(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    if (!wp) {
      // A disabled button neither repeats nor stays pressed.
      StopRepeat();
      // Cleared before the capture is released, so that OnCaptureChanged, called from inside
      // ReleaseCapture, finds neither bit and does not track the pointer again. In hover mode Over
      // returns with the next mouse move after enabling.
      SetState(kSkinStatePressed | kSkinStateOver, false);
      if (::GetCapture() == this->m_hWnd) ::ReleaseCapture();
    }
    RepaintNow();
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM lp, BOOL& handled) {
    if (::GetCapture() == this->m_hWnd) {
      // Under capture the pointer may be left of or above the client area, so the coordinates are
      // read as signed: 0xFFFB is -5, not 65531. They become screen coordinates to match
      // GetWindowRect.
      POINT p{static_cast<short>(LOWORD(static_cast<DWORD>(lp))), static_cast<short>(HIWORD(static_cast<DWORD>(lp)))};
      ::ClientToScreen(this->m_hWnd, &p);
      RECT r{};
      this->GetWindowRect(&r);
      const bool inside = ::PtInRect(&r, p) != FALSE;
      if (inside != Has(kSkinStatePressed)) {
        SetState(kSkinStatePressed, inside);
        RepaintNow();
      }
    } else if (IsHoverMode() && !Has(kSkinStateOver)) {
      SetState(kSkinStateOver, true);
      RepaintNow();
      TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, this->m_hWnd, 0};
      ::TrackMouseEvent(&track);
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnMouseLeave(UINT, WPARAM, LPARAM, BOOL&) {
    if (Has(kSkinStateOver)) {
      SetState(kSkinStateOver, false);
      RepaintNow();
    }
    return 0;
  }
  LRESULT OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    handled = FALSE;
    if (wp != VK_SPACE) return 0;
    // In hover mode Space ends here; passed on, it would let the system button procedure press the
    // button and send a click of its own.
    if (IsHoverMode()) {
      handled = TRUE;
      return 0;
    }
    if (!Has(kSkinStatePressed)) {
      SetState(kSkinStatePressed, true);
      RepaintNow();
    }
    return 0;
  }
  LRESULT OnKeyUp(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    handled = FALSE;
    if (wp != VK_SPACE) return 0;
    if (IsHoverMode()) {
      handled = TRUE;
      return 0;
    }
    if (Has(kSkinStatePressed)) {
      SetState(kSkinStatePressed, false);
      RepaintNow();
    }
    return 0;
  }
  LRESULT OnTimer(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    if (wp == kRepeatDelayTimer) {
      ::KillTimer(this->m_hWnd, kRepeatDelayTimer);
      if (Has(kSkinStatePressed)) {
        SendClick();
        int speed = 0;
        // The speed runs from 0 to 31: 0 gives 10000 / 25 = 400 ms, 31 gives 10000 / 335 = 29 ms.
        const UINT rate =
            ::SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0) ? 10000u / (10u * speed + 25u) : 250u;
        ::SetTimer(this->m_hWnd, kRepeatRateTimer, rate, nullptr);
      }
      return 0;
    }
    if (wp == kRepeatRateTimer) {
      // With the pointer dragged out but the capture held, the timer idles on, so the clicks
      // resume when the pointer returns. Without the capture the press is over and the timer ends
      // itself, even one started just after a click whose handler disabled the button.
      if (Has(kSkinStatePressed))
        SendClick();
      else if (::GetCapture() != this->m_hWnd)
        ::KillTimer(this->m_hWnd, kRepeatRateTimer);
      return 0;
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnUpdateUiState(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
};

// The key handlers clear the handled flag so that the message chains on to Base; the mouse button
// handlers call Base or the system procedure themselves and end the message here.
template <typename T>
class CSkinPushButtonImpl : public CSkinButtonImpl<T> {
  using Base = CSkinButtonImpl<T>;

 public:
  explicit CSkinPushButtonImpl(DWORD style) : Base(style) {}

  bool IsCheckMode() const { return (this->m_style & kSkinBtnCheck) && m_check == 1; }
  int CheckState() const { return m_check; }
  BOOL Click() {
    if (!this->IsWindowEnabled()) return FALSE;
    this->SendClick();
    return TRUE;
  }

  BEGIN_MSG_MAP(CSkinPushButtonImpl)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_KEYUP, OnKeyUp)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDblClk)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 protected:
  HFONT m_font = nullptr;  // given by the owner, not owned
  COLORREF m_textColour = 0;
  int m_check = 0;
  LPARAM m_pressAt = -1;

 private:
  static bool PushKey(WPARAM wp) { return wp == VK_SPACE || wp == VK_RETURN; }
  LRESULT OnEraseBackground(UINT, WPARAM wp, LPARAM, BOOL&) {
    RECT r{};
    this->GetClientRect(&r);
    ::FillRect(reinterpret_cast<HDC>(wp), &r, ::GetSysColorBrush(IsCheckMode() ? COLOR_BTNHIGHLIGHT : COLOR_BTNFACE));
    return 1;
  }
  LRESULT OnKeyDown(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    if (PushKey(wp) && !this->Has(kSkinStatePressed)) {
      this->SetState(kSkinStatePressed, true);
      this->RepaintNow();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnKeyUp(UINT, WPARAM wp, LPARAM, BOOL& handled) {
    // A key release clicks only if this button saw the key go down. The press is cleared and
    // repainted first, so the parent's handler runs with the button already up.
    if (PushKey(wp) && this->Has(kSkinStatePressed)) {
      this->SetState(kSkinStatePressed, false);
      this->RepaintNow();
      Click();
    }
    handled = FALSE;
    return 0;
  }
  LRESULT OnLButtonDown(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
    m_pressAt = lp;
    LRESULT result = 0;
    // Base runs first because it decides whether the press is taken; only then does the button ask
    // for the focus.
    Base::ProcessWindowMessage(this->m_hWnd, msg, wp, lp, result);
    if (this->Has(kSkinStatePressed)) ::SetFocus(this->m_hWnd);
    return result;
  }
  LRESULT OnLButtonUp(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
    if (m_pressAt != -1) {
      // Flipped before the parent hears of the click, so its handler reads the new value from
      // CheckState. A double click has two releases and flips twice: 0, 1, 0.
      m_check = 1 - m_check;
      m_pressAt = -1;
    }
    LRESULT result = 0;
    if (!this->IsHoverMode()) result = this->SuperProc(msg, wp, lp);
    if (::GetCapture() == this->m_hWnd) {
      // Must be read before ReleaseCapture, whose WM_CAPTURECHANGED makes OnCaptureChanged clear
      // Pressed. Outside hover mode the click is left to the system procedure.
      const bool click = this->IsHoverMode() && this->Has(kSkinStatePressed);
      ::ReleaseCapture();
      if (click) Click();
    }
    return result;
  }
  LRESULT OnLButtonDblClk(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
    m_pressAt = lp;
    LRESULT result = 0;
    Base::ProcessWindowMessage(this->m_hWnd, msg, wp, lp, result);
    return result;
  }
  // Init has overwritten the type bits, BS_DEFPUSHBUTTON included, so this answer is what tells
  // the dialog manager that the focused button is the default one.
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (!this->Has(kSkinStateFocus)) {
      handled = FALSE;
      return 0;
    }
    return DLGC_DEFPUSHBUTTON;
  }
};

}  // namespace ob_ctl
