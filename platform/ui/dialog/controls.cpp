// The standard controls "Button", "Static" and "Edit": their state lives in a
// per-window record the window procedure finds by handle, and they tell their
// parent what happens with WM_COMMAND notifications.
#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/credentials/wiping.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/window-states.h"

namespace {

// Implements the window procedures of three control classes and registers them together with the
// list box, scroll bar and combo box. A message reaches ButtonProc, StaticProc or EditProc, which
// finds the window's record by handle, changes it and invalidates the window; the later WM_PAINT
// draws from the record and gets its background brush through ControlBrush. Notify carries events
// to the parent once the record is up to date, since the parent's handler may query or even
// destroy the control. WM_NCDESTROY drops the record, so nothing may rely on it after that.
void Notify(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
}

// No procedure here adds a record explicitly: they rely on Get(hwnd) giving one that starts with
// the default member values, and on Drop at WM_NCDESTROY to end it.
template <typename T>
using CRecords = platform::ui::detail::CWindowStates<T>;

// The parent answers the WM_CTLCOLOR message with a brush, which stays the parent's and is not
// deleted here. An answer of 0, or no parent, falls back to a system brush: the window colour for
// WM_CTLCOLOREDIT, the button face for the others.
HBRUSH ControlBrush(HWND hwnd, HDC dc, UINT ctlColor) {
  HWND parent = GetParent(hwnd);
  LRESULT brush = parent ? SendMessageW(parent, ctlColor, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)) : 0;
  return brush ? reinterpret_cast<HBRUSH>(brush) : GetSysColorBrush(ctlColor == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE);
}

HFONT FontOf(HWND hwnd) { return reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)); }

std::wstring TextOf(HWND hwnd) {
  const int n = GetWindowTextLengthW(hwnd);
  // One element more than the length, because GetWindowTextW also writes a terminating zero; the
  // resize below takes it off again.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// ---- Button ----

struct CButton {
  // Holds 0, 1 or 2; BM_SETCHECK lets 2 (BST_INDETERMINATE) through for the three-state kinds
  // only.
  WPARAM check = BST_UNCHECKED;
  // Set by the left mouse button, the space bar or BM_SETSTATE, and cleared when the button loses
  // the focus.
  bool pushed = false;
  bool focused = false;
  HFONT font = nullptr;
};
CRecords<CButton> g_buttons;

// Read from the window style on each call and not kept in the record, because BM_SETSTYLE can
// change the kind of a living button.
DWORD Kind(HWND h) { return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE)) & BS_TYPEMASK; }

// An automatic radio button checks itself and clears the others of its group.
void CheckInGroup(HWND button) {
  HWND dialog = GetParent(button);
  if (!dialog) return;
  HWND first = button;
  // The group runs from the last WS_GROUP at or before the button to the next one.
  while (!(GetWindowLongW(first, GWL_STYLE) & WS_GROUP)) {
    HWND prev = GetWindow(first, GW_HWNDPREV);
    // No earlier sibling means that the group starts at the first window, even without WS_GROUP.
    if (!prev) break;
    first = prev;
  }
  for (HWND h = first; h; h = GetWindow(h, GW_HWNDNEXT)) {
    // The first window usually carries WS_GROUP itself, so it is exempt from the test; otherwise
    // the loop would stop before it began.
    if (h != first && (GetWindowLongW(h, GWL_STYLE) & WS_GROUP)) break;
    wchar_t cls[16];
    // Other controls may stand inside the group. They are passed over by class and kind, so a
    // label or an edit between two radio buttons neither receives BM_SETCHECK nor ends the group.
    if (GetClassNameW(h, cls, 16) && std::wstring(cls) == L"Button" && Kind(h) == BS_AUTORADIOBUTTON)
      SendMessageW(h, BM_SETCHECK, h == button ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

// Shared by the mouse, the space bar and BM_CLICK. The automatic kinds change their check through
// BM_SETCHECK first, so a parent that asks for the state while handling BN_CLICKED gets the new
// one. BS_AUTO3STATE goes 0, 1, 2 and back to 0. The notification comes last because the parent
// may destroy the button in its handler, and `b` must not be used after that.
void Click(HWND hwnd) {
  const DWORD kind = Kind(hwnd);
  CButton& b = g_buttons.Get(hwnd);
  if (kind == BS_AUTOCHECKBOX)
    SendMessageW(hwnd, BM_SETCHECK, b.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  else if (kind == BS_AUTO3STATE)
    SendMessageW(hwnd, BM_SETCHECK, (b.check + 1) % 3, 0);
  else if (kind == BS_AUTORADIOBUTTON)
    CheckInGroup(hwnd);
  Notify(hwnd, BN_CLICKED);
}

// Draws the whole client area from the record, the style and the window text. The kind picks one
// of four ways: the parent draws it (BS_OWNERDRAW), a push button, a group box, or a check box or
// radio button. The font selected into the DC is swapped back at the end; the owner-drawn way
// returns before any font is selected.
void PaintButton(HWND hwnd, HDC dc) {
  CButton& b = g_buttons.Get(hwnd);
  RECT r;
  GetClientRect(hwnd, &r);
  const DWORD kind = Kind(hwnd);
  const bool enabled = IsWindowEnabled(hwnd);
  if (kind == BS_OWNERDRAW) {
    // The parent gets the state as ODS_ flags together with the DC and the client rectangle. The
    // structure lives on the stack, so it is valid only during the WM_DRAWITEM call.
    DRAWITEMSTRUCT dis{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, ODA_DRAWENTIRE,
                       (b.pushed ? ODS_SELECTED : 0u) | (b.focused ? ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED),
                       hwnd, dc, r, 0};
    SendMessageW(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  FillRect(dc, &r, ControlBrush(hwnd, dc, WM_CTLCOLORBTN));
  HGDIOBJ oldFont = SelectObject(dc, FontOf(hwnd) ? static_cast<HGDIOBJ>(FontOf(hwnd)) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  const std::wstring text = TextOf(hwnd);
  if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
    // The classic push button: a raised 3-D frame (sunken while pushed); the
    // default button has a black line round it.
    RECT face = r;
    // The focus gives a plain push button the same black line as the default button. The frame
    // drawn next starts one pixel further in, so the two do not overlap.
    if (kind == BS_DEFPUSHBUTTON || b.focused) {
      FrameRect(dc, &face, GetSysColorBrush(COLOR_WINDOWFRAME));
      InflateRect(&face, -1, -1);
    }
    if (b.pushed) {
      FrameRect(dc, &face, GetSysColorBrush(COLOR_BTNSHADOW));
    } else {
      RECT edge = face;
      DrawFrameControl(dc, &edge, DFC_BUTTON, DFCS_BUTTONPUSH);
    }
    RECT t = r;
    // The text moves one pixel right and down while the button is pushed, which makes it appear to
    // sink with the frame.
    if (b.pushed) OffsetRect(&t, 1, 1);
    DrawTextW(dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    if (b.focused) {
      RECT f = face;
      InflateRect(&f, -3, -3);
      DrawFocusRect(dc, &f);
    }
  } else if (kind == BS_GROUPBOX) {
    // An etched frame whose top runs through the middle of the title.
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    RECT frame = r;
    // With a text height of 16 the frame starts 8 pixels down, level with the middle of the title
    // line.
    frame.top += tm.tmHeight / 2;
    DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
    if (!text.empty()) {
      RECT t{r.left + 8, r.top, r.right - 8, r.top + tm.tmHeight};
      // DT_CALCRECT draws nothing: it shrinks `t` to the size of the title, so that only the part
      // of the frame behind the title is painted over.
      DrawTextW(dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_CALCRECT);
      RECT back = t;
      InflateRect(&back, 2, 0);
      // Keeps the cleared strip off the right corner of the frame when the title is long.
      back.right = std::min(back.right, r.right - 6);
      FillRect(dc, &back, ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC));
      DrawTextW(dc, text.c_str(), -1, &t, DT_SINGLELINE);
    }
  } else {
    // Check boxes and radio buttons: a 13-pixel box or circle, then the text.
    const int mid = (r.top + r.bottom) / 2;
    // 6 above and 7 below the middle give 13 pixels: in a client area 20 high, `mid` is 10 and the
    // box runs from 4 to 17. The text starts at 17 across, 4 pixels after the box.
    RECT box{r.left, mid - 6, r.left + 13, mid + 7};
    const bool radio = kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON;
    // An indeterminate three-state box shows its tick greyed.
    UINT state = radio ? DFCS_BUTTONRADIO : b.check == BST_INDETERMINATE ? DFCS_BUTTON3STATE : DFCS_BUTTONCHECK;
    if (b.check != BST_UNCHECKED) state |= DFCS_CHECKED;
    if (b.pushed) state |= DFCS_PUSHED;
    if (!enabled) state |= DFCS_INACTIVE;
    DrawFrameControl(dc, &box, DFC_BUTTON, state);
    RECT t{r.left + 17, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), -1, &t, DT_SINGLELINE | DT_VCENTER);
    if (b.focused) {
      RECT f = t;
      // Measures the text, so that the focus rectangle surrounds the words and not the whole
      // control. DT_CALCRECT leaves the rectangle at the top, hence the centring by hand: a text
      // 14 high in a control 20 high runs from 3 to 17.
      DrawTextW(dc, text.c_str(), -1, &f, DT_SINGLELINE | DT_CALCRECT);
      const int h = f.bottom - f.top;
      f.top = (r.top + r.bottom - h) / 2;
      f.bottom = f.top + h;
      InflateRect(&f, 1, 0);
      DrawFocusRect(dc, &f);
    }
  }
  SelectObject(dc, oldFont);
}

// Most cases change the record and invalidate, leaving the drawing to WM_PAINT. Cases that return
// answer the message completely; those that break still reach DefWindowProcW, which also keeps the
// window text that PaintButton reads back.
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const DWORD kind = Kind(hwnd);
  switch (msg) {
    case WM_GETDLGCODE:
      switch (kind) {
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        // An owner-drawn button is no push button to the dialog manager: Enter
        // with the focus on it still presses the default button.
        case BS_OWNERDRAW: return DLGC_BUTTON;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return DLGC_BUTTON | DLGC_RADIOBUTTON;
        case BS_GROUPBOX: return DLGC_STATIC;
        default: return DLGC_BUTTON;
      }
    case WM_NCHITTEST:
      // A group box lies over the controls it frames, so the mouse must pass through to the
      // windows beneath it.
      if (kind == BS_GROUPBOX) return HTTRANSPARENT;
      break;
    case BM_GETCHECK: return static_cast<LRESULT>(g_buttons.Get(hwnd).check);
    case BM_SETCHECK: {
      CButton& b = g_buttons.Get(hwnd);
      // Values out of range are cut, not refused: 2 sent to a plain check box is stored as 1.
      const WPARAM v = (kind == BS_3STATE || kind == BS_AUTO3STATE) ? std::min<WPARAM>(wp, 2) : std::min<WPARAM>(wp, 1);
      if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON || kind == BS_GROUPBOX || kind == BS_OWNERDRAW) return 0;
      // An unchanged value causes no repaint, which matters when CheckInGroup sends BST_UNCHECKED
      // to radio buttons that are already clear.
      if (b.check != v) {
        b.check = v;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      // Checking a radio button makes it the group's tab stop.
      if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) {
        LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        // Clearing a button takes its WS_TABSTOP away, so after CheckInGroup only the checked
        // automatic radio button of the group is left as a stop for Tab.
        style = v ? (style | WS_TABSTOP) : (style & ~static_cast<LONG>(WS_TABSTOP));
        SetWindowLongW(hwnd, GWL_STYLE, style);
      }
      return 0;
    }
    case BM_GETSTATE: {
      CButton& b = g_buttons.Get(hwnd);
      // The check value takes the low two bits and the flags lie above them: checked (1) with the
      // focus (8) gives 9.
      return static_cast<LRESULT>(b.check) | (b.pushed ? BST_PUSHED : 0) | (b.focused ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      g_buttons.Get(hwnd).pushed = wp != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE: {
      // Only the low 16 bits, where the BS_ styles lie, are replaced. The WS_ bits above them
      // stay: 0x50010000 with wp 1 becomes 0x50010001, a default push button that is still a
      // visible child.
      const LONG style = (GetWindowLongW(hwnd, GWL_STYLE) & ~static_cast<LONG>(0xFFFF)) | static_cast<LONG>(wp & 0xFFFF);
      SetWindowLongW(hwnd, GWL_STYLE, style);
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case BM_CLICK:
      // A disabled button ignores the message, so code cannot click what the user could not.
      if (IsWindowEnabled(hwnd)) Click(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetFocus(hwnd);
      // With the capture the button also gets the WM_LBUTTONUP of a mouse that has left it, and
      // can take its pushed look back.
      SetCapture(hwnd);
      g_buttons.Get(hwnd).pushed = true;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      CButton& b = g_buttons.Get(hwnd);
      // Read before the next lines clear the flag and release the capture. Both must hold, so a
      // release whose press began elsewhere, or whose capture was taken away, is no click.
      const bool was = b.pushed && GetCapture() == hwnd;
      b.pushed = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      if (GetCapture() == hwnd) ReleaseCapture();
      RECT r;
      GetClientRect(hwnd, &r);
      // Releasing outside the client area cancels the click. Click stays the last step, since the
      // parent may destroy the window in answer to it.
      if (was && PtInRect(&r, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)})) Click(hwnd);
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_SPACE) {
        // The space bar only pushes the button here; the click follows on WM_KEYUP. Key repeat
        // therefore sends further WM_KEYDOWN messages without further clicks.
        g_buttons.Get(hwnd).pushed = true;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_KEYUP:
      // The flag is tested because the press may have gone to another window, or the focus may
      // have been lost in between, which clears `pushed`.
      if (wp == VK_SPACE && g_buttons.Get(hwnd).pushed) {
        g_buttons.Get(hwnd).pushed = false;
        InvalidateRect(hwnd, nullptr, TRUE);
        Click(hwnd);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      g_buttons.Get(hwnd).focused = msg == WM_SETFOCUS;
      if (msg == WM_KILLFOCUS) g_buttons.Get(hwnd).pushed = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      g_buttons.Get(hwnd).font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(g_buttons.Get(hwnd).font);
    case WM_SETTEXT:
    case WM_ENABLE: {
      // DefWindowProcW stores the new text or handles the change of state first, so the repaint
      // sees the result.
      const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    // Reports the background as erased: the painting fills it itself, and erasing it beforehand
    // would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      // WM_PRINTCLIENT brings its own DC in wp, so BeginPaint and EndPaint are for WM_PAINT alone.
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      PaintButton(hwnd, dc);
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY: g_buttons.Drop(hwnd); break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Static ----

struct CStatic {
  HFONT font = nullptr;
  // The image now shown. It belongs to the caller unless `loaded` holds the same handle.
  HANDLE image = nullptr;
  UINT imageType = IMAGE_BITMAP;
  HANDLE loaded = nullptr;  // the image it loaded itself from its text, freed with it
};
CRecords<CStatic> g_statics;

bool ShowsImage(DWORD style) {
  const DWORD type = style & SS_TYPEMASK;
  return type == SS_BITMAP || type == SS_ICON;
}

// The size of a bitmap or an icon; none for anything else.
bool ImageSize(HANDLE image, UINT type, SIZE* size) {
  if (!image) return false;
  if (type == IMAGE_BITMAP) {
    BITMAP bm{};
    if (!GetObjectW(image, sizeof bm, &bm)) return false;
    *size = SIZE{bm.bmWidth, bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight};
    return true;
  }
  ICONINFO info{};
  if (!GetIconInfo(static_cast<HICON>(image), &info)) return false;
  BITMAP bm{};
  const bool colour = info.hbmColor != nullptr;
  // GetIconInfo makes new bitmaps for the caller, so both must be deleted after measuring. A
  // monochrome icon has no colour bitmap; its mask of 32 by 64 stands for an image of 32 by 32.
  GetObjectW(colour ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  // A mask without colour holds the AND mask above the XOR mask.
  *size = SIZE{bm.bmWidth, colour ? bm.bmHeight : bm.bmHeight / 2};
  return size->cx > 0 && size->cy > 0;
}

// A bitmap or icon static fits itself to its image, unless it centres the
// image, fits the image to itself, or keeps the image at its real size.
void FitToImage(HWND hwnd, DWORD style) {
  if (style & (SS_CENTERIMAGE | SS_REALSIZECONTROL | SS_REALSIZEIMAGE)) return;
  const CStatic& s = g_statics.Get(hwnd);
  SIZE size{};
  if (!ImageSize(s.image, s.imageType, &size)) return;
  RECT r{0, 0, size.cx, size.cy};
  // Turns the image size into a window size by adding the borders: with WS_BORDER, a 32 by 32
  // image needs a window of 34 by 34.
  AdjustWindowRectEx(&r, style, FALSE, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
  // Only the size changes; position, Z order and activation stay as they are.
  SetWindowPos(hwnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The image on the parent's static background: at the top-left corner, centred
// (SS_CENTERIMAGE, cut to the control), or stretched over the control
// (SS_REALSIZECONTROL alone).
void PaintImage(HWND hwnd, HDC dc, DWORD style, const RECT& client) {
  // The background comes first, so a missing or unreadable image leaves an empty control and not
  // old pixels.
  FillRect(dc, &client, ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC));
  const CStatic& s = g_statics.Get(hwnd);
  SIZE size{};
  if (!ImageSize(s.image, s.imageType, &size)) return;
  RECT to{0, 0, size.cx, size.cy};
  if (style & SS_CENTERIMAGE) {
    // The offset turns negative for an image larger than the control: 32 in a width of 20 gives
    // -6, which shows the middle of the image and cuts both sides.
    OffsetRect(&to, (client.right - size.cx) / 2, (client.bottom - size.cy) / 2);
  } else if (style & SS_REALSIZECONTROL) {
    to = client;
  }
  if (s.imageType != IMAGE_BITMAP) {
    DrawIconEx(dc, to.left, to.top, static_cast<HICON>(s.image), to.right - to.left, to.bottom - to.top, 0, nullptr,
               DI_NORMAL);
    return;
  }
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, s.image);
  // An equal size is copied pixel by pixel; StretchBlt is used only where the target really
  // differs.
  if (to.right - to.left == size.cx && to.bottom - to.top == size.cy) {
    BitBlt(dc, to.left, to.top, size.cx, size.cy, mem, 0, 0, SRCCOPY);
  } else {
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, mem, 0, 0, size.cx, size.cy, SRCCOPY);
  }
  // The caller's bitmap has to leave the memory DC before the DC is deleted, because a bitmap can
  // be selected into only one DC at a time.
  SelectObject(mem, old);
  DeleteDC(mem);
}

// A bitmap or icon static made with a text loads the image the text names
// (a name, or "\xFFFF" and an id as a dialog template gives it) from the
// creating module: an icon at the system's icon size unless SS_REALSIZEIMAGE.
void LoadNamedImage(HWND hwnd, DWORD style, const CREATESTRUCTW& cs) {
  const wchar_t* text = cs.lpszName;
  if (!text || !*text) return;
  // A first character of 0xFFFF marks the second one as a resource id: 0xFFFF followed by 0x0065
  // asks for resource 101.
  const LPCWSTR name = text[0] == 0xFFFF ? MAKEINTRESOURCEW(static_cast<WORD>(text[1])) : text;
  CStatic& s = g_statics.Get(hwnd);
  if ((style & SS_TYPEMASK) == SS_BITMAP) {
    s.loaded = LoadImageW(cs.hInstance, name, IMAGE_BITMAP, 0, 0, 0);
    s.imageType = IMAGE_BITMAP;
  } else {
    s.loaded = LoadImageW(cs.hInstance, name, IMAGE_ICON, 0, 0, (style & SS_REALSIZEIMAGE) ? 0 : LR_DEFAULTSIZE);
    s.imageType = IMAGE_ICON;
  }
  // From here until another image is set, `image` and `loaded` are the same handle and `imageType`
  // tells how to free it. A failed load leaves both null, and only the background is drawn.
  s.image = s.loaded;
}

// Image statics go through a fixed order: WM_NCCREATE loads the image the text names, WM_CREATE
// fits the window to it, and WM_NCDESTROY frees it if it still belongs to the control. Text
// statics leave their text to DefWindowProcW and read it back when painting.
LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  switch (msg) {
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_ENABLE:
      // Drawn greyed while disabled: a change of state is a change of look.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_NCHITTEST:
      // Without SS_NOTIFY the static takes no part in mouse input, and the window beneath it gets
      // the click.
      if (!(style & SS_NOTIFY)) return HTTRANSPARENT;
      break;
    case WM_LBUTTONDOWN:
      if (style & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
      return 0;
    case WM_NCCREATE:
      if (ShowsImage(style)) {
        // The text names an image; an id is no text at all.
        auto cs = *reinterpret_cast<CREATESTRUCTW*>(lp);
        // Works on a copy of the creation data, so replacing the name on the next line does not
        // alter the caller's structure.
        LoadNamedImage(hwnd, style, cs);
        // An id is not readable text, so the default procedure must not store it as the window
        // text.
        if (cs.lpszName && cs.lpszName[0] == 0xFFFF) cs.lpszName = L"";
        return DefWindowProcW(hwnd, msg, wp, reinterpret_cast<LPARAM>(&cs));
      }
      break;
    case WM_CREATE:
      if (ShowsImage(style)) FitToImage(hwnd, style);
      break;
    case STM_SETICON:
    case STM_SETIMAGE: {
      CStatic& s = g_statics.Get(hwnd);
      // The new handle is in wp for STM_SETICON and in lp for STM_SETIMAGE, where wp is the image
      // type. The old handle goes back to the caller, who then decides about freeing it.
      HANDLE old = std::exchange(s.image, reinterpret_cast<HANDLE>(msg == STM_SETICON ? wp : lp));
      s.imageType = msg == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wp);
      // The image it loaded is the caller's once handed back.
      if (old == s.loaded) s.loaded = nullptr;
      if (ShowsImage(style)) FitToImage(hwnd, style);
      InvalidateRect(hwnd, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE: return reinterpret_cast<LRESULT>(g_statics.Get(hwnd).image);
    case WM_SETFONT:
      g_statics.Get(hwnd).font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(g_statics.Get(hwnd).font);
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      RECT r;
      GetClientRect(hwnd, &r);
      const DWORD type = style & SS_TYPEMASK;
      if (ShowsImage(style)) {
        PaintImage(hwnd, dc, style, r);
      } else if (type == SS_BLACKRECT) {
        FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      } else if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT) {
        RECT a = r, b = r;
        if (type == SS_ETCHEDHORZ) {
          // Two lines of one pixel side by side, shadow first and highlight second, look like a
          // groove. For SS_ETCHEDHORZ in a client area starting at 0 they are rows 0 and 1.
          a.bottom = a.top + 1;
          b.top = a.bottom;
          b.bottom = b.top + 1;
        } else {
          a.right = a.left + 1;
          b.left = a.right;
          b.right = b.left + 1;
        }
        FillRect(dc, &a, GetSysColorBrush(COLOR_BTNSHADOW));
        FillRect(dc, &b, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
      } else if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_SIMPLE) {
        FillRect(dc, &r, ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC));
        HFONT font = g_statics.Get(hwnd).font;
        HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        UINT format = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
        // SS_SIMPLE stays on one line; the other text kinds wrap at words within the client area.
        format |= type == SS_SIMPLE ? DT_SINGLELINE : DT_WORDBREAK;
        if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
        const std::wstring text = TextOf(hwnd);
        DrawTextW(dc, text.c_str(), -1, &r, format);
        SelectObject(dc, old);
      }
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_NCDESTROY: {
      const CStatic& s = g_statics.Get(hwnd);
      // Setting another image clears `loaded`, so a handle still here is the current image and
      // `imageType` matches it, which makes the choice of the freeing call right.
      if (s.loaded) {
        if (s.imageType == IMAGE_BITMAP) DeleteObject(s.loaded);
        else DestroyIcon(static_cast<HICON>(s.loaded));
      }
      g_statics.Drop(hwnd);
      break;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Edit ----

// Text that may be a password: its memory is cleared before it is given back.
using CSecretText = platform::wiping_wstring;

// `selStart` is the fixed end of the selection and `selEnd` the moving end, where the caret
// stands. Either may be the larger, so readers take the minimum and maximum; equal values mean a
// caret without a selection. Both stay within the length of `text`, which is why each change of
// the text also sets them.
struct CEdit {
  CSecretText text;
  CSecretText undo;
  bool canUndo = false;
  std::size_t selStart = 0;
  std::size_t selEnd = 0;
  // In characters. Replace enforces it on typed and inserted text, while WM_SETTEXT does not look
  // at it.
  std::size_t limit = 0x7FFFFFFE;
  wchar_t passwordChar = L'*';
  HFONT font = nullptr;
  bool focused = false;
  int leftMargin = 0;
  int rightMargin = 0;
  int firstLine = 0;          // a multi-line edit's first shown line
  int shownLines[3] = {-1};   // the scroll bar last set: lines, page, first line
};
CRecords<CEdit> g_edits;

// The empty text is 0 wide without a GDI call, which matters for string views that point at
// nothing.
int TextWidth(HDC dc, std::wstring_view text) {
  SIZE size{};
  if (!text.empty()) GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
  return static_cast<int>(size.cx);
}

// One line of a multi-line edit: where it starts in the text and how many of
// its characters are drawn (not the spaces it was broken at, nor the line end).
struct SEditLine {
  std::size_t start = 0;
  std::size_t drawn = 0;
};

// A multi-line edit's lines as it lays out and draws them: the text's own line
// ends, then breaks after the last space that still fits in `width` (a word
// wider than the edit stays whole on its line).
std::vector<SEditLine> EditLayout(HDC dc, std::wstring_view shown, int width) {
  std::vector<SEditLine> lines;
  std::size_t pos = 0;
  for (;;) {
    // Positions are offsets into `shown`, which has one character for each one in the edit's text,
    // so selection indexes can be compared with them directly. An empty text gives one line {0,
    // 0}, and a text ending in a line end gives an empty last line.
    std::size_t end = shown.find(L'\n', pos);
    const bool last = end == std::wstring_view::npos;
    if (last) end = shown.size();
    std::wstring_view para = shown.substr(pos, end - pos);
    // Takes the carriage return of a "\r\n" pair off the drawn part; `pos` still counts it.
    if (!para.empty() && para.back() == L'\r') para.remove_suffix(1);
    if (para.empty() || TextWidth(dc, para) <= width) {
      lines.push_back({pos, para.size()});
    } else {
      // With room for 5 equally wide characters, "one two" is cut after the space at 3: the lines
      // are {0, 3} and {4, 3}. Each branch below sets `cut` beyond `at`, so the loop moves on even
      // if not one character fits.
      std::size_t at = 0;
      while (at < para.size()) {
        std::size_t fit = at;
        std::size_t lastBreak = std::wstring_view::npos;
        for (std::size_t i = at; i < para.size(); ++i) {
          // Measures the whole piece from `at` each time instead of adding up character widths. On
          // leaving, `fit` is the position just after the last character that fits.
          if (TextWidth(dc, para.substr(at, i - at + 1)) > width) break;
          fit = i + 1;
          if (para[i] == L' ') lastBreak = i;
        }
        std::size_t cut;
        if (fit >= para.size()) {
          cut = para.size();
        } else if (para[fit] == L' ' && fit > at) {
          // Takes the space along, so the next line does not begin with it: "three two" with room
          // for 5 is cut at 6.
          cut = fit + 1;  // the line ends just before a space
        } else if (lastBreak != std::wstring_view::npos && lastBreak >= at) {
          cut = lastBreak + 1;
        } else {
          // Not even the first word fits. It is kept whole up to its next space, or to the end of
          // the paragraph if there is none.
          cut = para.find(L' ', fit);
          cut = cut == std::wstring_view::npos ? para.size() : cut + 1;
        }
        // Spaces at the cut belong to the line but are not drawn, so they do not shift centred or
        // right-aligned text.
        std::size_t drawn = cut - at;
        while (drawn > 0 && para[at + drawn - 1] == L' ') --drawn;
        lines.push_back({pos + at, drawn});
        at = cut;
      }
    }
    if (last) break;
    pos = end + 1;
  }
  return lines;
}

// The WS_VSCROLL bar of a multi-line edit follows its lines: disabled while
// they all fit, as Windows' edit keeps it.
void EditScrollBar(HWND hwnd, CEdit& e, int lines, int page) {
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  // Runs even without a scroll bar, because the paint code uses `firstLine` right afterwards. With
  // 10 lines and a page of 4 the last allowed first line is 6; when the text shrinks, the view is
  // pulled back.
  e.firstLine = std::clamp(e.firstLine, 0, std::max(0, lines - page));
  if (!(style & WS_VSCROLL)) return;
  // Each paint comes through here, so the bar is set only when one of the three values has
  // changed. The initial -1 matches no line count, which makes the first call go through.
  if (e.shownLines[0] == lines && e.shownLines[1] == page && e.shownLines[2] == e.firstLine) return;
  e.shownLines[0] = lines;
  e.shownLines[1] = page;
  e.shownLines[2] = e.firstLine;
  // The range ends at the last line, not at the last allowed first line; the scroll bar takes the
  // page into account itself.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, lines - 1, static_cast<UINT>(page),
                e.firstLine, 0};
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
}

void EditScrollTo(HWND hwnd, CEdit& e, int line) {
  if (line == e.firstLine) return;
  // Only the lower bound is kept here. The caller and the next paint through EditScrollBar hold
  // the upper one.
  e.firstLine = std::max(0, line);
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Replaces the selection with `insert`, keeping the limit; tells the parent.
bool Replace(HWND hwnd, CEdit& e, const CSecretText& insert, bool keepUndo, bool notify) {
  // The selection may run backwards, so its ends are put in order first. With "abcd" and the ends
  // 3 and 1, inserting "x" gives "axd" and puts the caret at 2.
  const std::size_t a = std::min(e.selStart, e.selEnd), b = std::max(e.selStart, e.selEnd);
  CSecretText next = e.text.substr(0, a) + insert + e.text.substr(b);
  // An insertion that is too long is refused whole, not shortened: with a limit of 5, "xyz" does
  // not go into "abcd". Text, selection and undo are left as they were.
  if (next.size() > e.limit) {
    Notify(hwnd, EN_MAXTEXT);
    return false;
  }
  if (keepUndo) {
    // Taken before the new text moves in. The undo keeps one whole earlier text, not a list of
    // steps.
    e.undo = e.text;
    e.canUndo = true;
  }
  e.text = std::move(next);
  e.selStart = e.selEnd = a + insert.size();
  InvalidateRect(hwnd, nullptr, TRUE);
  if (notify) {
    // EN_UPDATE comes before EN_CHANGE, and `e` is not touched after either, since the parent may
    // destroy the edit while handling them.
    Notify(hwnd, EN_UPDATE);
    Notify(hwnd, EN_CHANGE);
  }
  return true;
}

// Over a single-line edit's drawn text: the selection in the highlight colours
// and the caret at its moving end, while the edit has the focus (a selection
// also without it under ES_NOHIDESEL). The caret is a steady line of the text's
// height; it does not blink.
void EditSelectionAndCaret(HDC dc, HWND hwnd, const CEdit& e, const std::wstring& shown, const RECT& t, UINT align) {
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  // The ends are also cut to the drawn string, so the widths below never measure beyond it.
  const std::size_t a = std::min({e.selStart, e.selEnd, shown.size()});
  const std::size_t b = std::min(std::max(e.selStart, e.selEnd), shown.size());
  const bool selection = a < b && enabled && (e.focused || (style & ES_NOHIDESEL));
  const bool caret = e.focused && enabled;
  if (!selection && !caret) return;
  // The width of the first `n` characters gives the x position of a character boundary, for the
  // selection and the caret alike.
  auto width = [&](std::size_t n) {
    SIZE size{};
    if (n) GetTextExtentPoint32W(dc, shown.c_str(), static_cast<int>(n), &size);
    return static_cast<int>(size.cx);
  };
  const int whole = width(shown.size());
  // Must match how DrawTextW placed the text, or the highlight slips off the letters. Centred text
  // 40 wide between 2 and 102 starts at 2 + (100 - 40) / 2 = 32.
  const int x0 = align == DT_CENTER ? static_cast<int>(t.left + (t.right - t.left - whole) / 2)
                 : align == DT_RIGHT ? static_cast<int>(t.right - whole)
                                     : static_cast<int>(t.left);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // Repeats the centring of DT_VCENTER, so the highlight and the caret cover exactly the height of
  // the text line.
  const int top = static_cast<int>(t.top + (t.bottom - t.top - tm.tmHeight) / 2);
  const int bottom = top + std::max<int>(1, tm.tmHeight);
  if (selection) {
    RECT sel{x0 + width(a), top, x0 + width(b), bottom};
    FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    // The selected characters are drawn again in their own colour over the highlight. The extra
    // pixel gives the last one room, as DrawTextW clips at the rectangle.
    RECT text{sel.left, t.top, sel.right + 1, t.bottom};
    DrawTextW(dc, shown.c_str() + a, static_cast<int>(b - a), &text, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
  }
  if (caret) {
    // Keeps the caret visible at the edge when the text is wider than the field.
    const int x = std::clamp(x0 + width(std::min(e.selEnd, shown.size())), static_cast<int>(t.left) - 1,
                             static_cast<int>(t.right));
    RECT line{x, top, x + 1, bottom};
    FillRect(dc, &line, GetSysColorBrush(COLOR_WINDOWTEXT));
  }
}

// Over a multi-line edit's drawn lines (the first at `top`, each `lh` high,
// shown within `area`, as high as the client area): the selection in the
// highlight colours line by line and the caret at its moving end, on the terms
// of the single-line edit's. A caret where a line breaks stands at the start of
// the next line.
void EditLinesSelectionAndCaret(HDC dc, HWND hwnd, const CEdit& e, const std::wstring& shown,
                                const std::vector<SEditLine>& lines, const RECT& area, int top, int lh, UINT align) {
  const auto style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const std::size_t a = std::min({e.selStart, e.selEnd, shown.size()});
  const std::size_t b = std::min(std::max(e.selStart, e.selEnd), shown.size());
  const bool selection = a < b && enabled && (e.focused || (style & ES_NOHIDESEL));
  const bool caret = e.focused && enabled;
  if (lines.empty() || (!selection && !caret)) return;
  const std::wstring_view text(shown);
  // The left edge is worked out for each line from its drawn characters, because centred and
  // right-aligned lines start at different places.
  auto lineLeft = [&](const SEditLine& line) {
    const int whole = TextWidth(dc, text.substr(line.start, line.drawn));
    return align == DT_CENTER ? static_cast<int>(area.left + (area.right - area.left - whole) / 2)
           : align == DT_RIGHT ? static_cast<int>(area.right - whole)
                               : static_cast<int>(area.left);
  };
  // Cuts everything to the text area, so the highlight of a long line does not run into the
  // margins.
  auto fill = [&](RECT r, int color) {
    RECT part{};
    if (IntersectRect(&part, &r, &area)) FillRect(dc, &part, GetSysColorBrush(color));
  };
  if (selection) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const SEditLine& line = lines[i];
      // The part of the selection on this line, without its line end or trailing spaces. For lines
      // {0, 3} and {4, 3}, a selection from 2 to 6 gives 2 to 3 and then 4 to 6.
      const std::size_t from = std::max(a, line.start), to = std::min(b, line.start + line.drawn);
      if (from >= to) continue;
      const int y = top + static_cast<int>(i) * lh;
      // Lines wholly above or below the area are passed over, which saves measuring text nobody
      // sees.
      if (y >= area.bottom || y + lh <= area.top) continue;
      const int x0 = lineLeft(line);
      const int left = x0 + TextWidth(dc, text.substr(line.start, from - line.start));
      const int right = x0 + TextWidth(dc, text.substr(line.start, to - line.start));
      fill(RECT{left, y, right, y + lh}, COLOR_HIGHLIGHT);
      SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
      RECT piece{left, y, std::min<int>(right + 1, area.right), area.bottom};
      if (piece.left < piece.right)
        DrawTextW(dc, text.data() + from, static_cast<int>(to - from), &piece, DT_LEFT | DT_NOPREFIX);
    }
  }
  if (caret) {
    const std::size_t c = std::min(e.selEnd, shown.size());
    // Searches from the end for the last line that starts at or before the caret. With lines
    // starting at 0 and 4, a caret at 4 belongs to the second line and one at 3 to the first.
    std::size_t i = lines.size() - 1;
    while (i > 0 && lines[i].start > c) --i;
    const SEditLine& line = lines[i];
    const int y = top + static_cast<int>(i) * lh;
    // A caret among undrawn spaces or in a line end is shown right after the last drawn character.
    const std::size_t into = std::min(c - std::min(c, line.start), line.drawn);
    const int x = std::clamp(lineLeft(line) + TextWidth(dc, text.substr(line.start, into)), static_cast<int>(area.left),
                             static_cast<int>(area.right) - 1);
    fill(RECT{x, y, x + 1, y + lh}, COLOR_WINDOWTEXT);
  }
}

// The text lives in the record, not with DefWindowProcW, so setting, reading and measuring it are
// all answered here. Typing, deleting and EM_REPLACESEL meet in Replace, which keeps the limit,
// the undo and the notifications in one place; WM_SETTEXT and undo change the text on their own.
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  switch (msg) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
      CEdit& e = g_edits.Get(hwnd);
      // A name can also be an integer id packed into the pointer, which must not be read as a
      // string.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) e.text = cs->lpszName;
      e.passwordChar = (style & ES_PASSWORD) ? L'*' : 0;
      return TRUE;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // A multi-line edit claims all keys, so that the dialog manager leaves Enter to it and
      // WM_CHAR can insert a line end.
      if (style & ES_MULTILINE) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      CEdit& e = g_edits.Get(hwnd);
      const auto* text = reinterpret_cast<LPCWSTR>(lp);
      e.text = text ? text : L"";
      // The old positions could lie beyond the end of the new text, so they go back to the start.
      e.selStart = e.selEnd = 0;
      e.canUndo = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      Notify(hwnd, EN_UPDATE);
      // A multi-line edit tells no change for text set by WM_SETTEXT.
      if (!(style & ES_MULTILINE)) Notify(hwnd, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT: {
      CEdit& e = g_edits.Get(hwnd);
      auto* out = reinterpret_cast<LPWSTR>(lp);
      if (!out || wp == 0) return 0;
      // wp counts the terminating zero too: a buffer of 4 receives "hel" from "hello" and the
      // answer is 3.
      const std::size_t n = std::min(e.text.size(), static_cast<std::size_t>(wp) - 1);
      std::copy_n(e.text.begin(), n, out);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(g_edits.Get(hwnd).text.size());
    case EM_GETSEL: {
      CEdit& e = g_edits.Get(hwnd);
      const std::size_t a = std::min(e.selStart, e.selEnd), b = std::max(e.selStart, e.selEnd);
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(a);
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(b);
      // The packed answer has 16 bits for each end, so larger positions are held at 65535; the two
      // DWORDs above carry them in full.
      return MAKELONG(static_cast<WORD>(std::min<std::size_t>(a, 0xFFFF)), static_cast<WORD>(std::min<std::size_t>(b, 0xFFFF)));
    }
    case EM_SETSEL: {
      CEdit& e = g_edits.Get(hwnd);
      const auto start = static_cast<INT_PTR>(wp), end = static_cast<INT_PTR>(lp);
      const std::size_t n = e.text.size();
      if (start < 0) {
        // A negative start removes the selection and leaves the caret where it was.
        e.selStart = e.selEnd = std::min(e.selEnd, n);
      } else {
        e.selStart = std::min<std::size_t>(static_cast<std::size_t>(start), n);
        // A negative end means the end of the text, so 0 and -1 select everything. An end before
        // the start is kept that way: 5 and 2 put the caret at 2.
        e.selEnd = end < 0 ? n : std::min<std::size_t>(static_cast<std::size_t>(end), n);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_REPLACESEL: {
      const auto* text = reinterpret_cast<LPCWSTR>(lp);
      // Does not look at ES_READONLY, which holds back the user's typing and deleting but not the
      // program. wp tells whether the change can be undone.
      Replace(hwnd, g_edits.Get(hwnd), CSecretText(text ? text : L""), wp != 0, true);
      return 0;
    }
    case EM_LIMITTEXT:
      // 0 restores the default. Text already longer than a new limit is not cut.
      g_edits.Get(hwnd).limit = wp == 0 ? 0x7FFFFFFE : static_cast<std::size_t>(wp);
      return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(g_edits.Get(hwnd).limit);
    case EM_CANUNDO: return g_edits.Get(hwnd).canUndo ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER: g_edits.Get(hwnd).canUndo = false; return 0;
    case EM_UNDO:
    case WM_UNDO: {
      CEdit& e = g_edits.Get(hwnd);
      if (!e.canUndo) return FALSE;
      // The swap keeps the undone text, so a second undo brings it back.
      std::swap(e.text, e.undo);
      e.selStart = e.selEnd = e.text.size();
      InvalidateRect(hwnd, nullptr, TRUE);
      Notify(hwnd, EN_UPDATE);
      Notify(hwnd, EN_CHANGE);
      return TRUE;
    }
    case WM_CLEAR: {
      CEdit& e = g_edits.Get(hwnd);
      // Tested for a selection first, so clearing nothing neither notifies the parent nor
      // overwrites the undo.
      if (e.selStart != e.selEnd && !(style & ES_READONLY)) Replace(hwnd, e, CSecretText(), true, true);
      return 0;
    }
    case EM_SETPASSWORDCHAR:
      g_edits.Get(hwnd).passwordChar = static_cast<wchar_t>(wp);
      // The style bit decides whether painting masks the text, so the bit and the character have
      // to change together; a character of 0 shows the text.
      SetWindowLongW(hwnd, GWL_STYLE, wp ? (style | ES_PASSWORD) : (style & ~ES_PASSWORD));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR: return (style & ES_PASSWORD) ? g_edits.Get(hwnd).passwordChar : 0;
    case EM_SETMARGINS: {
      CEdit& e = g_edits.Get(hwnd);
      auto margin = [&](WORD v) {
        if (v != EC_USEFONTINFO) return static_cast<int>(v);
        HDC dc = GetDC(hwnd);
        // EC_USEFONTINFO asks for a margin from the font: a third of the average character width,
        // so 6 gives 2. The font must be selected into the DC before it is measured.
        HGDIOBJ old = SelectObject(dc, e.font ? static_cast<HGDIOBJ>(e.font) : GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SelectObject(dc, old);
        ReleaseDC(hwnd, dc);
        return static_cast<int>(tm.tmAveCharWidth / 3);
      };
      if (wp & EC_LEFTMARGIN) e.leftMargin = margin(LOWORD(static_cast<DWORD>(lp)));
      if (wp & EC_RIGHTMARGIN) e.rightMargin = margin(HIWORD(static_cast<DWORD>(lp)));
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case EM_GETMARGINS: {
      const CEdit& e = g_edits.Get(hwnd);
      return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(e.leftMargin), static_cast<WORD>(e.rightMargin)));
    }
    case EM_SETREADONLY:
      SetWindowLongW(hwnd, GWL_STYLE, wp ? (style | ES_READONLY) : (style & ~ES_READONLY));
      return TRUE;
    case EM_GETLINECOUNT: {
      const CEdit& e = g_edits.Get(hwnd);
      // An empty text is one line, and "a\r\nb" is two.
      return 1 + static_cast<LRESULT>(std::count(e.text.begin(), e.text.end(), L'\n'));
    }
    case WM_CHAR: {
      CEdit& e = g_edits.Get(hwnd);
      if (style & ES_READONLY) return 0;
      auto ch = static_cast<wchar_t>(wp);
      if (ch == L'\b') {
        // Without a selection, Backspace first selects the character before the caret, so one call
        // of Replace serves both cases. At position 0 there is nothing to select and nothing
        // happens.
        if (e.selStart == e.selEnd && e.selStart > 0) e.selStart--;
        if (e.selStart != e.selEnd) Replace(hwnd, e, CSecretText(), true, true);
        return 0;
      }
      if (ch == L'\r') {
        // Enter becomes the two-character line end; a single-line edit swallows it.
        if ((style & ES_MULTILINE)) Replace(hwnd, e, CSecretText(L"\r\n"), true, true);
        return 0;
      }
      // The remaining control characters, such as Tab (9) or Ctrl+C (3), never become text.
      if (ch < 0x20) return 0;
      if ((style & ES_NUMBER) && !(ch >= L'0' && ch <= L'9')) {
        MessageBeep(0xFFFFFFFFu);
        return 0;
      }
      if (style & ES_UPPERCASE) CharUpperBuffW(&ch, 1);
      if (style & ES_LOWERCASE) CharLowerBuffW(&ch, 1);
      Replace(hwnd, e, CSecretText(1, ch), true, true);
      return 0;
    }
    case WM_KEYDOWN: {
      CEdit& e = g_edits.Get(hwnd);
      const bool shift = GetKeyState(VK_SHIFT) < 0;
      std::size_t caret = e.selEnd;
      switch (wp) {
        case VK_LEFT: caret = caret > 0 ? caret - 1 : 0; break;
        // The bounds are checked before stepping: the position is unsigned, and going below 0
        // would wrap to a huge value.
        case VK_RIGHT: caret = std::min(caret + 1, e.text.size()); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = e.text.size(); break;
        case VK_DELETE:
          if (!(style & ES_READONLY)) {
            // The counterpart of Backspace: it selects the character after the caret and lets
            // Replace remove it.
            if (e.selStart == e.selEnd && e.selEnd < e.text.size()) e.selEnd++;
            if (e.selStart != e.selEnd) Replace(hwnd, e, CSecretText(), true, true);
          }
          return 0;
        default: return 0;
      }
      e.selEnd = caret;
      // With Shift held, `selStart` stays behind as the anchor and the selection grows or shrinks;
      // without it both ends meet at the caret.
      if (!shift) e.selStart = caret;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      g_edits.Get(hwnd).focused = msg == WM_SETFOCUS;
      InvalidateRect(hwnd, nullptr, TRUE);
      Notify(hwnd, msg == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      return 0;
    case WM_ENABLE:
      // Drawn again in the look of its new state.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFONT:
      g_edits.Get(hwnd).font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(g_edits.Get(hwnd).font);
    case WM_VSCROLL:
    case WM_MOUSEWHEEL: {
      if (!(style & ES_MULTILINE)) return 0;
      CEdit& e = g_edits.Get(hwnd);
      const int page = std::max(1, e.shownLines[1]);
      int line = e.firstLine;
      if (msg == WM_MOUSEWHEEL) {
        // A wheel notch is 120 and moves 3 lines, so 240 scrolls up by 6 and -120 down by 3. The
        // cast to short keeps the sign, and parts of a notch are dropped by the division.
        line -= static_cast<short>(HIWORD(static_cast<DWORD>(wp))) / 120 * 3;
      } else {
        switch (LOWORD(static_cast<DWORD>(wp))) {
          case SB_LINEUP: --line; break;
          case SB_LINEDOWN: ++line; break;
          case SB_PAGEUP: line -= page; break;
          case SB_PAGEDOWN: line += page; break;
          case SB_THUMBTRACK:
          case SB_THUMBPOSITION: line = HIWORD(static_cast<DWORD>(wp)); break;
          case SB_TOP: line = 0; break;
          // Simply a large number; the clamp below brings it to the last allowed line.
          case SB_BOTTOM: line = 0x7FFF; break;
          default: return 0;
        }
      }
      EditScrollTo(hwnd, e, std::clamp(line, 0, std::max(0, e.shownLines[0] - page)));
      return 0;
    }
    case EM_GETFIRSTVISIBLELINE: return (style & ES_MULTILINE) ? g_edits.Get(hwnd).firstLine : 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      PAINTSTRUCT ps{};
      HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : reinterpret_cast<HDC>(wp);
      CEdit& e = g_edits.Get(hwnd);
      RECT r;
      GetClientRect(hwnd, &r);
      // A disabled edit asks its parent for a static's colours, so it shows on
      // the face colour unless the parent says otherwise.
      FillRect(dc, &r, ControlBrush(hwnd, dc, IsWindowEnabled(hwnd) ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC));
      HGDIOBJ old = SelectObject(dc, e.font ? static_cast<HGDIOBJ>(e.font) : GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
      // The shown text of a password edit is its mask; the text itself never
      // reaches the drawing side.
      std::wstring shown = (style & ES_PASSWORD) ? std::wstring(e.text.size(), e.passwordChar)
                                                 : std::wstring(e.text.begin(), e.text.end());
      RECT t = r;
      // The client area less a small inset and the two margins is where text goes; the background
      // above fills all of `r`.
      InflateRect(&t, -2, -1);
      t.left += e.leftMargin;
      t.right -= e.rightMargin;
      const UINT align = (style & ES_CENTER) ? DT_CENTER : (style & ES_RIGHT) ? DT_RIGHT : DT_LEFT;
      if (style & ES_MULTILINE) {
        // Drawn line by line as laid out; lines above the first shown one lie
        // above the client area.
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        // At least 1, because the page size is found by dividing by it.
        const int lh = std::max<int>(1, tm.tmHeight);
        const std::vector<SEditLine> lines = EditLayout(dc, shown, static_cast<int>(t.right - t.left));
        // Has to run before `top` is computed, since it may pull `firstLine` back into range.
        EditScrollBar(hwnd, e, static_cast<int>(lines.size()), std::max(1, static_cast<int>(t.bottom - t.top) / lh));
        const int top = static_cast<int>(t.top) - e.firstLine * lh;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          RECT line{t.left, top + static_cast<LONG>(i) * lh, t.right, t.bottom};
          // The lines run downwards, so the first one below the area ends the loop, while those
          // above are only skipped.
          if (line.top >= line.bottom) break;
          if (line.top + lh <= r.top) continue;
          DrawTextW(dc, shown.c_str() + lines[i].start, static_cast<int>(lines[i].drawn), &line, align | DT_NOPREFIX);
        }
        EditLinesSelectionAndCaret(dc, hwnd, e, shown, lines, RECT{t.left, r.top, t.right, t.bottom}, top, lh, align);
      } else {
        DrawTextW(dc, shown.c_str(), -1, &t, align | DT_NOPREFIX | DT_SINGLELINE | DT_VCENTER);
        EditSelectionAndCaret(dc, hwnd, e, shown, t, align);
      }
      // `shown` is an ordinary string whose memory is not cleared on release, so the drawn copy of
      // the text is overwritten here, after its last use.
      std::fill(shown.begin(), shown.end(), L'\0');
      SelectObject(dc, old);
      if (msg == WM_PAINT) EndPaint(hwnd, &ps);
      return 0;
    }
    // Ends the record, and with it the text and undo, whose string type clears its memory.
    case WM_NCDESTROY: g_edits.Drop(hwnd); break;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

// Makes no sound and reports success for any type.
BOOL MessageBeep(UINT) { return TRUE; }

void RegisterListBox();
void RegisterScrollBar();
void RegisterComboBox();

// The static variable makes the registration run once, however often and from whichever thread
// this is called. None of the functions called inside may call back here, because re-entering the
// initialisation of a static variable is undefined.
void RegisterStandardControls() {
  static const bool registered = [] {
    const struct {
      const wchar_t* name;
      WNDPROC proc;
      UINT style;
    } classes[] = {{L"Button", &ButtonProc, CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW},
                   {L"Static", &StaticProc, CS_DBLCLKS | CS_PARENTDC},
                   {L"Edit", &EditProc, CS_DBLCLKS | CS_PARENTDC}};
    for (const auto& c : classes) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      // CS_GLOBALCLASS lets other modules of the process create these classes under their own
      // instance handle.
      wc.style = c.style | CS_GLOBALCLASS;
      wc.lpfnWndProc = c.proc;
      wc.lpszClassName = c.name;
      RegisterClassExW(&wc);
    }
    RegisterListBox();
    RegisterScrollBar();
    RegisterComboBox();
    return true;
  }();
  (void)registered;
}

namespace {

// As on Windows, the standard classes exist from the start of every process
// that loads the layer: CreateWindowExW(L"Static", ...) works before any dialog.
const bool g_registeredAtLoad = (RegisterStandardControls(), true);

}  // namespace
