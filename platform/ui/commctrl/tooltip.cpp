// Tooltips: tools by window (TTF_IDISHWND) or by rectangle of a window, fed
// the mouse by TTM_RELAYEVENT or by subclassing (TTF_SUBCLASS). A tip shows
// after the initial delay on the layer's clock, asks for its text with
// TTN_GETDISPINFOW when the tool has none, and hides on a click, when the
// mouse leaves the tool or after the automatic pop delay. Tracking tools
// (TTF_TRACK) show where TTM_TRACKPOSITION puts them while TTM_TRACKACTIVATE
// says so.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/commctrl/internal.h"

namespace {

using namespace platform::ui::commctrl;

// Turns mouse messages into timed tooltip windows. Messages reach Relay from TTM_RELAYEVENT or
// from SubclassProc on a tool's own window; Relay looks up the tool with ToolAt and starts
// kShowTimer. When that timer fires, TipProc calls Show, which gets the text from TextOf, sizes
// and places the window and starts kPopTimer, while Hide stops both timers and takes the tip down.
// Tracking bypasses the timers and calls Show and Hide straight from TTM_TRACKACTIVATE. The state
// is one CTip per tip window, whose hover and shown are indexes into tools, so removing a tool has
// to correct them.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;

struct CTool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  std::wstring text;
  // Set when the owner supplies the text at show time; text is then kept empty and TextOf asks
  // with TTN_GETDISPINFOW.
  bool callback = false;
  LPARAM lParam = 0;
};

struct CTip {
  std::vector<CTool> tools;
  bool active = true;
  int hover = -1;  // the tool under the mouse
  int shown = -1;  // the tool whose tip is up
  bool tracking = false;
  POINT trackAt{};
  // Screen coordinates of the last relayed mouse move, read when the show timer fires.
  POINT lastPos{};
  UINT initial = 500;
  UINT autopop = 5000;
  // Zero or less means one line of text; a positive value is the width at which the text wraps.
  int maxWidth = -1;
  std::wstring text;
};
CRecords<CTip> g_tips;

// A tool is identified by its window and id together, so two windows may use the same id.
bool Same(const CTool& t, const TTTOOLINFOW& ti) { return t.hwnd == ti.hwnd && t.id == ti.uId; }

int FindTool(CTip& tip, const TTTOOLINFOW* ti) {
  if (!ti) return -1;
  for (std::size_t k = 0; k < tip.tools.size(); ++k)
    if (Same(tip.tools[k], *ti)) return static_cast<int>(k);
  return -1;
}

HWND ToolWindow(const CTool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd; }

// Takes client coordinates of hwnd and returns the first match in the order the tools were added,
// so an earlier tool wins where rectangles overlap. PtInRect leaves out the right and bottom
// edges: a rectangle from 0 to 10 contains 9 but not 10.
int ToolAt(CTip& tip, HWND hwnd, POINT client) {
  for (std::size_t k = 0; k < tip.tools.size(); ++k) {
    const CTool& t = tip.tools[k];
    if (t.flags & TTF_TRACK) continue;
    if (t.flags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(t.id) == hwnd) return static_cast<int>(k);
    } else if (t.hwnd == hwnd && PtInRect(&t.rect, client)) {
      return static_cast<int>(k);
    }
  }
  return -1;
}

void Hide(HWND hwnd, CTip& tip) {
  // The timers go before the early return, so a tip that is still waiting to show is cancelled
  // too.
  KillTimer(hwnd, kShowTimer);
  KillTimer(hwnd, kPopTimer);
  if (tip.shown < 0) return;
  // Copied, with shown reset before the notification: the owner's TTN_POP handler may change the
  // tool list or cause another Hide, which then finds nothing shown and returns.
  const CTool tool = tip.tools[static_cast<std::size_t>(tip.shown)];
  tip.shown = -1;
  ShowWindow(hwnd, SW_HIDE);
  NMHDR h{};
  h.hwndFrom = hwnd;
  h.idFrom = tool.id;
  h.code = TTN_POP;
  SendMessageW(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&h));
}

std::wstring TextOf(HWND hwnd, const CTool& t) {
  if (!t.callback) return t.text;
  NMTTDISPINFOW di{};
  di.hdr.hwndFrom = hwnd;
  di.hdr.idFrom = t.id;
  di.hdr.code = TTN_GETDISPINFOW;
  di.uFlags = t.flags;
  di.lParam = t.lParam;
  SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&di));
  // The callback marker is not a real pointer, so it has to be ruled out before the string is
  // read. What remains is a resource id, loaded from di.hinst, or a string; a null pointer means
  // the owner may have filled szText instead.
  if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACKW) {
    if (IS_INTRESOURCE(di.lpszText)) {
      wchar_t buffer[512] = {};
      LoadStringW(di.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(di.lpszText)), buffer, 512);
      return buffer;
    }
    return di.lpszText;
  }
  // The length is bounded because szText holds 80 characters and need not end in a terminator when
  // it is full.
  return std::wstring(di.szText, wcsnlen(di.szText, 80));
}

void Show(HWND hwnd, CTip& tip, int index, POINT screen) {
  // A show timer may fire after its tool was deleted, when hover is already -1; the range check
  // makes that harmless.
  if (index < 0 || index >= static_cast<int>(tip.tools.size())) return;
  // A copy, because TextOf may send a message to the owner, whose handler can add or delete tools
  // and so move the elements of the vector.
  const CTool tool = tip.tools[static_cast<std::size_t>(index)];
  tip.text = TextOf(hwnd, tool);
  if (tip.text.empty() || !IsWindow(hwnd)) return;
  tip.shown = index;
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
  // DT_CALCRECT measures without drawing: with a maximum width it wraps and grows the height,
  // otherwise it sets the right edge to the width of the single line.
  RECT r{0, 0, tip.maxWidth > 0 ? tip.maxWidth : 10000, 0};
  DrawTextW(dc, tip.text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | (tip.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  // The padding matches the InflateRect by -4 and -3 in WM_PAINT: text measured at 100 by 16 gives
  // a window of 108 by 22. Change both together.
  const int w = r.right + 8, h = r.bottom + 6;
  NMHDR n{};
  n.hwndFrom = hwnd;
  n.idFrom = tool.id;
  n.code = TTN_SHOW;
  // A nonzero answer to TTN_SHOW means the owner has placed the window itself, so SWP_NOMOVE keeps
  // that position while the size is still applied.
  const bool placed = SendMessageW(tool.hwnd, WM_NOTIFY, tool.id, reinterpret_cast<LPARAM>(&n)) != 0;
  const int flags = SWP_NOACTIVATE | SWP_SHOWWINDOW | (placed ? SWP_NOMOVE : 0);
  SetWindowPos(hwnd, HWND_TOPMOST, screen.x, screen.y, w, h, static_cast<UINT>(flags));
  InvalidateRect(hwnd, nullptr, TRUE);
  // A tracking tip gets no pop timer and stays until it is deactivated or hidden by another
  // message.
  if (!tip.tracking) SetTimer(hwnd, kPopTimer, tip.autopop, nullptr);
}

void Relay(HWND hwnd, CTip& tip, const MSG& m) {
  if (!tip.active || tip.tracking) return;
  switch (m.message) {
    case WM_MOUSEMOVE: {
      POINT client{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      POINT screen = client;
      ClientToScreen(m.hwnd, &screen);
      // Stored before the early return below, so moves inside the same tool still update the place
      // where the tip will appear.
      tip.lastPos = screen;
      const int k = ToolAt(tip, m.hwnd, client);
      // Moves within one tool do not restart the delay. After a click or a pop, hover still names
      // the tool, so the tip stays down until the mouse goes to another tool or off this one.
      if (k == tip.hover) return;
      Hide(hwnd, tip);
      tip.hover = k;
      if (k >= 0) SetTimer(hwnd, kShowTimer, tip.initial, nullptr);
      break;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MOUSELEAVE:
      Hide(hwnd, tip);
      if (m.message == WM_MOUSELEAVE) tip.hover = -1;
      break;
    default: break;
  }
}

// Tools that asked to be subclassed feed their mouse messages themselves.
LRESULT CALLBACK SubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto old = reinterpret_cast<WNDPROC>(GetPropW(hwnd, L"TooltipOldProc"));
  auto tipWindow = static_cast<HWND>(GetPropW(hwnd, L"Tooltip"));
  // The range runs from moves through the left, right and middle buttons; WM_MOUSELEAVE lies
  // outside it and is tested separately.
  if ((msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONUP) || msg == WM_MOUSELEAVE) {
    if (CTip* tip = IsWindow(tipWindow) ? g_tips.Find(tipWindow) : nullptr) {
      MSG m{hwnd, msg, wp, lp, 0, {}};
      Relay(tipWindow, *tip, m);
    }
  }
  // The old procedure was read into a local above, so it can still receive this last message after
  // the properties are gone.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    RemovePropW(hwnd, L"TooltipOldProc");
    RemovePropW(hwnd, L"Tooltip");
  }
  return old ? CallWindowProcW(old, hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

void Subclass(HWND tipWindow, HWND tool) {
  // The property also guards against subclassing twice: a second pass would save SubclassProc as
  // its own old procedure, and the call at its end would recurse.
  if (!IsWindow(tool) || GetPropW(tool, L"Tooltip")) return;
  SetPropW(tool, L"Tooltip", tipWindow);
  SetPropW(tool, L"TooltipOldProc",
           reinterpret_cast<HANDLE>(SetWindowLongPtrW(tool, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc))));
}

void Unsubclass(HWND tipWindow, HWND tool) {
  if (!IsWindow(tool) || GetPropW(tool, L"Tooltip") != tipWindow) return;
  // Restored only while SubclassProc is still the window's procedure, so that a procedure
  // installed over it later is not overwritten.
  if (GetWindowLongPtrW(tool, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&SubclassProc))
    SetWindowLongPtrW(tool, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(tool, L"TooltipOldProc")));
  RemovePropW(tool, L"TooltipOldProc");
  RemovePropW(tool, L"Tooltip");
}

void Store(CTool& t, const TTTOOLINFOW& ti) {
  t.flags = ti.uFlags;
  t.hwnd = ti.hwnd;
  t.id = ti.uId;
  t.rect = ti.rect;
  t.lParam = ti.lParam;
  // Tested before the other forms, since the marker must not be read as a string. A null text
  // stores an empty string, and Show puts up no tip for that.
  t.callback = ti.lpszText == LPSTR_TEXTCALLBACKW;
  if (t.callback || !ti.lpszText) {
    t.text.clear();
  } else if (IS_INTRESOURCE(ti.lpszText)) {
    wchar_t buffer[512] = {};
    LoadStringW(ti.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(ti.lpszText)), buffer, 512);
    t.text = buffer;
  } else {
    t.text = ti.lpszText;
  }
}

LRESULT CALLBACK TipProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  CTip& tip = g_tips.Get(hwnd);
  switch (msg) {
    case WM_NCDESTROY:
      // The tools' windows are released before Drop, because the loop still reads the record;
      // nothing after Drop touches tip.
      for (const CTool& t : tip.tools)
        if (t.flags & TTF_SUBCLASS) Unsubclass(hwnd, ToolWindow(t));
      g_tips.Drop(hwnd);
      break;
    // Lets the mouse reach the window underneath, so the tip does not take the mouse from its own
    // tool.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_MOUSEACTIVATE: return 3;  // MA_NOACTIVATE
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r;
      GetClientRect(hwnd, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
      FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
      HGDIOBJ old = SelectObject(dc, ControlFont(hwnd));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
      InflateRect(&r, -4, -3);
      DrawTextW(dc, tip.text.c_str(), -1, &r, DT_NOPREFIX | (tip.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
      SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_TIMER:
      if (wp == kShowTimer) {
        KillTimer(hwnd, kShowTimer);
        // Placed 20 pixels below the last mouse position: a mouse at (300, 200) gives a tip at
        // (300, 220).
        Show(hwnd, tip, tip.hover, POINT{tip.lastPos.x, tip.lastPos.y + 20});
      } else if (wp == kPopTimer) {
        Hide(hwnd, tip);
      }
      return 0;
    case TTM_ADDTOOLW: {
      const auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lp);
      if (!ti) return FALSE;
      CTool t;
      Store(t, *ti);
      // Adding a tool with a known window and id replaces it in place, which keeps hover and shown
      // valid.
      if (const int k = FindTool(tip, ti); k >= 0) tip.tools[static_cast<std::size_t>(k)] = t;
      else tip.tools.push_back(t);
      if (t.flags & TTF_SUBCLASS) Subclass(hwnd, ToolWindow(t));
      return TRUE;
    }
    case TTM_DELTOOLW: {
      const int k = FindTool(tip, reinterpret_cast<const TTTOOLINFOW*>(lp));
      if (k < 0) return 0;
      // Hide reads the tool through shown, so it has to run before the erase.
      if (tip.shown == k) Hide(hwnd, tip);
      const CTool t = tip.tools[static_cast<std::size_t>(k)];
      tip.tools.erase(tip.tools.begin() + k);
      if (t.flags & TTF_SUBCLASS) Unsubclass(hwnd, ToolWindow(t));
      // Later tools move down by one: with hover at 2, deleting tool 1 makes it 1. If the hovered
      // tool itself goes, hover becomes -1.
      if (tip.hover == k) tip.hover = -1;
      else if (tip.hover > k) --tip.hover;
      if (tip.shown > k) --tip.shown;
      return 0;
    }
    case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(tip.tools.size());
    case TTM_GETTOOLINFOW: {
      auto* ti = reinterpret_cast<TTTOOLINFOW*>(lp);
      const int k = FindTool(tip, ti);
      if (k < 0) return FALSE;
      const CTool& t = tip.tools[static_cast<std::size_t>(k)];
      ti->uFlags = t.flags;
      ti->rect = t.rect;
      ti->lParam = t.lParam;
      if (ti->lpszText && !t.callback) CopyOut(t.text, ti->lpszText, 80);
      return TRUE;
    }
    case TTM_SETTOOLINFOW:
    case TTM_UPDATETIPTEXTW:
    case TTM_NEWTOOLRECTW: {
      const auto* ti = reinterpret_cast<const TTTOOLINFOW*>(lp);
      const int k = FindTool(tip, ti);
      if (k < 0) return 0;
      CTool& t = tip.tools[static_cast<std::size_t>(k)];
      if (msg == TTM_NEWTOOLRECTW) {
        t.rect = ti->rect;
      } else if (msg == TTM_UPDATETIPTEXTW) {
        // Store runs on a copy so that strings, resource ids and the callback marker are resolved
        // in one place, while only the text and the callback flag reach the tool; its flags,
        // rectangle and lParam stay.
        CTool copy = t;
        TTTOOLINFOW text = *ti;
        text.uFlags = t.flags;
        text.rect = t.rect;
        Store(copy, text);
        t.text = copy.text;
        t.callback = copy.callback;
        if (tip.shown == k) {
          tip.text = TextOf(hwnd, t);
          InvalidateRect(hwnd, nullptr, TRUE);
        }
      } else {
        Store(t, *ti);
      }
      return 0;
    }
    case TTM_ACTIVATE:
      tip.active = wp != 0;
      if (!tip.active) Hide(hwnd, tip);
      return 0;
    case TTM_RELAYEVENT:
      if (lp) Relay(hwnd, tip, *reinterpret_cast<const MSG*>(lp));
      return 0;
    case TTM_POP: Hide(hwnd, tip); return 0;
    case TTM_SETDELAYTIME: {
      const UINT ms = static_cast<UINT>(static_cast<SHORT>(LOWORD(static_cast<DWORD>(lp))));
      if (wp == TTDT_INITIAL) tip.initial = ms;
      else if (wp == TTDT_AUTOPOP) tip.autopop = ms;
      else if (wp == TTDT_AUTOMATIC) {
        // An automatic time sets the pop delay to ten times the initial one: 500 gives 500 and
        // 5000, the defaults.
        tip.initial = ms;
        tip.autopop = ms * 10;
      }
      return 0;
    }
    case TTM_GETDELAYTIME: return wp == TTDT_AUTOPOP ? tip.autopop : tip.initial;
    case TTM_SETMAXTIPWIDTH: return std::exchange(tip.maxWidth, static_cast<int>(lp));
    case TTM_TRACKACTIVATE: {
      const int k = FindTool(tip, reinterpret_cast<const TTTOOLINFOW*>(lp));
      if (wp && k >= 0) {
        // Hide clears a tip or timer left from mouse use, and tracking is set before Show because
        // Show reads it to decide on the pop timer. While it is set, Relay ignores the mouse.
        Hide(hwnd, tip);
        tip.tracking = true;
        Show(hwnd, tip, k, tip.trackAt);
      } else {
        tip.tracking = false;
        Hide(hwnd, tip);
      }
      return 0;
    }
    case TTM_TRACKPOSITION:
      tip.trackAt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      // Without a visible tracking tip the position is just remembered, and the next
      // TTM_TRACKACTIVATE shows the tip there.
      if (tip.tracking && tip.shown >= 0)
        SetWindowPos(hwnd, HWND_TOPMOST, tip.trackAt.x, tip.trackAt.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
      return 0;
    case TTM_UPDATE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

namespace platform::ui::commctrl {
void RegisterToolTips() { RegisterClass(TOOLTIPS_CLASSW, &TipProc, CS_DROPSHADOW); }
}  // namespace platform::ui::commctrl
