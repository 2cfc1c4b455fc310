// Notification icons on the X system tray: each icon is a small window of ours
// that the tray manager (the owner of _NET_SYSTEM_TRAY_S<screen>) embeds
// (XEmbed); clicks on it go to the program's window as its callback message, and
// balloons go to the manager as tray messages. The icon is drawn scaled to the
// window's size over the window's background.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/ui/desktop/shellapi.h"
#include "platform/ui/gdi/icons.h"
#include "platform/ui/x11/compound-text.h"
#include "platform/ui/x11/internal.h"

namespace {

using platform::ui::x11::Atom;
using platform::ui::x11::Link;

constexpr uint32_t kRequestDock = 0;
constexpr uint32_t kBeginMessage = 1;
constexpr uint32_t kXembedMapped = 1;
// The side of an icon's window, the size it asks a tray for.
constexpr uint16_t kIconSize = 22;
// The icon windows' background, under the icons' transparent parts.
constexpr uint32_t kBackground = 0xD4D0C8u;

struct CIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callback = 0;
  HICON icon = nullptr;  // a copy of the program's icon (it may destroy its own)
  std::wstring tip;
  UINT version = 0;
  xcb_window_t win = 0;
  xcb_window_t dockedWith = 0;  // the manager last asked to embed it
};

struct CTray {
  std::mutex lock;
  std::map<std::pair<HWND, UINT>, CIcon> icons;
  bool watching = false;
  uint32_t nextMessage = 1;
  xcb_gcontext_t gc = 0;
  // The last left press on an icon, for telling a double click (the server's
  // time of the press; another button or icon starts again).
  xcb_window_t lastPressWin = 0;
  xcb_timestamp_t lastPressTime = 0;
  bool lastWasDouble = false;
};

// Two left presses on one icon within this time make a double click.
constexpr xcb_timestamp_t kDoubleClickMs = 500;

CTray& Tray() {
  static auto* tray = new CTray;
  return *tray;
}

std::string Utf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

// A fixed-size text field up to its terminator.
std::wstring Field(const WCHAR* text, std::size_t size) {
  std::size_t n = 0;
  while (n < size && text[n]) ++n;
  return std::wstring(text, n);
}

xcb_atom_t Selection() {
  return Atom("_NET_SYSTEM_TRAY_S" + std::to_string(Link()->screenNumber));
}

xcb_window_t Manager() {
  const auto* link = Link();
  auto* r = xcb_get_selection_owner_reply(link->conn, xcb_get_selection_owner(link->conn, Selection()), nullptr);
  const xcb_window_t owner = r ? r->owner : XCB_NONE;
  free(r);
  return owner;
}

void SendOpcode(xcb_window_t manager, xcb_window_t window, uint32_t opcode, uint32_t d2, uint32_t d3, uint32_t d4) {
  const auto* link = Link();
  xcb_client_message_event_t m{};
  m.response_type = XCB_CLIENT_MESSAGE;
  m.format = 32;
  m.window = window;
  m.type = Atom("_NET_SYSTEM_TRAY_OPCODE");
  m.data.data32[0] = platform::ui::x11::LastTime();
  m.data.data32[1] = opcode;
  m.data.data32[2] = d2;
  m.data.data32[3] = d3;
  m.data.data32[4] = d4;
  xcb_send_event(link->conn, 0, manager, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
}

// Asks the manager to embed the icon, and hears when the manager goes.
void Dock(xcb_window_t manager, CIcon& icon) {
  const auto* link = Link();
  icon.dockedWith = manager;
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(link->conn, manager, XCB_CW_EVENT_MASK, &mask);
  SendOpcode(manager, manager, kRequestDock, icon.win, 0, 0);
  xcb_flush(link->conn);
}

void SetTip(const CIcon& icon) {
  const auto* link = Link();
  const std::string utf8 = Utf8(icon.tip);
  xcb_change_property(link->conn, XCB_PROP_MODE_REPLACE, icon.win, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"), 8,
                      static_cast<uint32_t>(utf8.size()), utf8.data());
  // The old name in the encoding its type names, as a window's title has it.
  const std::string compound = platform::ui::x11::CompoundText(icon.tip);
  xcb_change_property(link->conn, XCB_PROP_MODE_REPLACE, icon.win, XCB_ATOM_WM_NAME, Atom("COMPOUND_TEXT"), 8,
                      static_cast<uint32_t>(compound.size()), compound.data());
}

// A balloon: the tray's message protocol, the text in 20-byte pieces.
void Balloon(CTray& t, xcb_window_t manager, const CIcon& icon, const std::wstring& title, const std::wstring& info,
             UINT timeout) {
  const auto* link = Link();
  const std::string text = Utf8(title.empty() ? info : title + L"\n" + info);
  const uint32_t id = t.nextMessage++;
  SendOpcode(manager, icon.win, kBeginMessage, timeout, static_cast<uint32_t>(text.size()), id);
  for (std::size_t at = 0; at < text.size(); at += 20) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 8;
    m.window = icon.win;
    m.type = Atom("_NET_SYSTEM_TRAY_MESSAGE_DATA");
    std::memcpy(m.data.data8, text.data() + at, std::min<std::size_t>(20, text.size() - at));
    xcb_send_event(link->conn, 0, manager, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
  }
  xcb_flush(link->conn);
}

// A copy of an icon with pixels, or none.
HICON CopyOf(HICON icon) {
  platform::ui::CIconImage image;
  return icon && platform::ui::IconImage(icon, image) ? platform::ui::MakeIcon(std::move(image), true) : nullptr;
}

// Under the lock: the icon drawn over the background, scaled to the window.
void Paint(CTray& t, const CIcon& icon) {
  const auto* link = Link();
  if (!icon.icon) return;  // the background alone
  auto* g = xcb_get_geometry_reply(link->conn, xcb_get_geometry(link->conn, icon.win), nullptr);
  if (!g) return;
  const int w = g->width, h = g->height;
  free(g);
  BITMAPINFO bi{};
  bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return;
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH background = CreateSolidBrush(RGB(kBackground >> 16, (kBackground >> 8) & 0xFF, kBackground & 0xFF));
  const RECT all{0, 0, w, h};
  FillRect(dc, &all, background);
  DeleteObject(background);
  if (DrawIconEx(dc, 0, 0, icon.icon, w, h, 0, nullptr, DI_NORMAL)) {
    if (!t.gc) {
      t.gc = xcb_generate_id(link->conn);
      const uint32_t noExposures = 0;
      xcb_create_gc(link->conn, t.gc, link->screen->root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
    // In bands that fit a request.
    const auto* px = static_cast<const uint32_t*>(bits);
    const std::size_t maxBytes = xcb_get_maximum_request_length(link->conn) * 4 - 64;
    const int rowsPerBand = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<std::size_t>(w) * 4)));
    for (int y = 0; y < h; y += rowsPerBand) {
      const int rows = std::min(rowsPerBand, h - y);
      xcb_put_image(link->conn, XCB_IMAGE_FORMAT_Z_PIXMAP, icon.win, t.gc, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, link->screen->root_depth,
                    static_cast<uint32_t>(w) * static_cast<uint32_t>(rows) * 4,
                    reinterpret_cast<const uint8_t*>(px + static_cast<std::size_t>(y) * w));
    }
    xcb_flush(link->conn);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bitmap);
}

// The event thread's half: clicks on icons, and tray managers coming and going.
bool OnEvent(const xcb_generic_event_t* e) {
  CTray& t = Tray();
  const auto* link = Link();
  switch (e->response_type & 0x7F) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(e);
      CIcon icon;
      {
        std::lock_guard lock(t.lock);
        auto it = std::find_if(t.icons.begin(), t.icons.end(), [&](const auto& i) { return i.second.win == b->event; });
        if (it == t.icons.end()) return false;
        icon = it->second;
      }
      const bool down = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
      UINT msg;
      bool twice = false;
      if (down) {
        std::lock_guard lock(t.lock);
        twice = b->detail == 1 && t.lastPressWin == b->event && !t.lastWasDouble &&
                b->time - t.lastPressTime <= kDoubleClickMs;
        t.lastPressWin = b->detail == 1 ? b->event : 0;
        t.lastPressTime = b->time;
        t.lastWasDouble = twice;
      }
      switch (b->detail) {
        case 1: msg = down ? (twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP; break;
        case 2: msg = down ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        case 3: msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        default: return true;
      }
      if (!icon.callback) return true;
      auto post = [&](UINT m) {
        if (icon.version >= NOTIFYICON_VERSION_4)
          PostMessageW(icon.hwnd, icon.callback,
                       MAKEWPARAM(static_cast<WORD>(b->root_x), static_cast<WORD>(b->root_y)),
                       MAKELPARAM(static_cast<WORD>(m), static_cast<WORD>(icon.id)));
        else
          PostMessageW(icon.hwnd, icon.callback, icon.id, static_cast<LPARAM>(m));
      };
      post(msg);
      if (icon.version >= NOTIFYICON_VERSION_4 && msg == WM_LBUTTONUP) post(NIN_SELECT);
      if (icon.version >= NOTIFYICON_VERSION_4 && msg == WM_RBUTTONUP) post(WM_CONTEXTMENU);
      return true;
    }
    case XCB_EXPOSE:
    case XCB_CONFIGURE_NOTIFY: {
      // Shown, uncovered or resized by the manager: the icon drawn again.
      const bool expose = (e->response_type & 0x7F) == XCB_EXPOSE;
      const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
      const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
      const xcb_window_t win = expose ? x->window : c->window;
      if (!expose && c->event != c->window) return false;
      std::lock_guard lock(t.lock);
      auto it = std::find_if(t.icons.begin(), t.icons.end(), [&](const auto& i) { return i.second.win == win; });
      if (it == t.icons.end()) return false;
      if (!expose || x->count == 0) Paint(t, it->second);
      return true;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      if (m->window != link->screen->root || m->type != Atom("MANAGER") || m->data.data32[1] != Selection())
        return false;
      // A tray manager (re)started: every icon docks with it. The announcement
      // of the manager an icon just docked with may come after the icon asked:
      // asked twice, the manager would embed it twice.
      std::lock_guard lock(t.lock);
      for (auto& [key, icon] : t.icons)
        if (icon.dockedWith != m->data.data32[2]) Dock(m->data.data32[2], icon);
      return false;  // others may watch the root too
    }
    default: return false;
  }
}

// Under the lock: the tray's watch on the display, set once.
void Watch(CTray& t) {
  if (t.watching) return;
  t.watching = true;
  platform::ui::x11::AddEventHandler(&OnEvent);
}

bool GoodSize(DWORD size) {
  // The sizes of the structure's earlier forms: up to the tip, then up to the
  // balloon's flags, then whole.
  return size == offsetof(NOTIFYICONDATAW, dwState) || size == offsetof(NOTIFYICONDATAW, guidItem) ||
         size == offsetof(NOTIFYICONDATAW, hBalloonIcon) || size == sizeof(NOTIFYICONDATAW);
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
  if (!data || !GoodSize(data->cbSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* link = Link();
  // No display, no tray.
  if (!link) return FALSE;
  CTray& t = Tray();
  std::lock_guard lock(t.lock);
  Watch(t);
  const auto key = std::make_pair(data->hWnd, data->uID);
  auto it = t.icons.find(key);
  const bool extended = data->cbSize > offsetof(NOTIFYICONDATAW, dwState);
  switch (message) {
    case NIM_ADD: {
      if (it != t.icons.end()) return FALSE;
      const xcb_window_t manager = Manager();
      if (manager == XCB_NONE) return FALSE;  // as on Windows with no taskbar
      CIcon icon;
      icon.hwnd = data->hWnd;
      icon.id = data->uID;
      if (data->uFlags & NIF_MESSAGE) icon.callback = data->uCallbackMessage;
      if (data->uFlags & NIF_ICON) icon.icon = CopyOf(data->hIcon);
      if (data->uFlags & NIF_TIP) icon.tip = Field(data->szTip, extended ? 128 : 64);
      icon.win = xcb_generate_id(link->conn);
      const uint32_t values[] = {0xD4D0C8u,
                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                     XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_EXPOSURE};
      xcb_create_window(link->conn, XCB_COPY_FROM_PARENT, icon.win, link->screen->root, 0, 0, kIconSize, kIconSize, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, link->screen->root_visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
      // The size it asks for: a tray that sizes icons by their request (the
      // minimum and base sizes) gives it room for the whole picture.
      uint32_t hints[18] = {};
      hints[0] = 8 | 16 | 256;  // PSize | PMinSize | PBaseSize
      hints[3] = hints[5] = hints[15] = kIconSize;
      hints[4] = hints[6] = hints[16] = kIconSize;
      xcb_change_property(link->conn, XCB_PROP_MODE_REPLACE, icon.win, XCB_ATOM_WM_NORMAL_HINTS,
                          XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
      const uint32_t info[] = {0, kXembedMapped};
      xcb_change_property(link->conn, XCB_PROP_MODE_REPLACE, icon.win, Atom("_XEMBED_INFO"), Atom("_XEMBED_INFO"),
                          32, 2, info);
      SetTip(icon);
      Dock(manager, icon);
      t.icons.emplace(key, icon);
      return TRUE;
    }
    case NIM_MODIFY: {
      if (it == t.icons.end()) return FALSE;
      CIcon& icon = it->second;
      if (data->uFlags & NIF_MESSAGE) icon.callback = data->uCallbackMessage;
      if (data->uFlags & NIF_ICON) {
        if (icon.icon) DestroyIcon(icon.icon);
        icon.icon = CopyOf(data->hIcon);
        // The background, then the new icon over it.
        xcb_clear_area(link->conn, 0, icon.win, 0, 0, 0, 0);
        Paint(t, icon);
      }
      if (data->uFlags & NIF_TIP) {
        icon.tip = Field(data->szTip, extended ? 128 : 64);
        SetTip(icon);
      }
      if (extended && (data->uFlags & NIF_INFO) && data->szInfo[0]) {
        const xcb_window_t manager = Manager();
        if (manager == XCB_NONE) return FALSE;
        Balloon(t, manager, icon, Field(data->szInfoTitle, 64), Field(data->szInfo, 256), data->uTimeout);
        if (icon.callback) {
          if (icon.version >= NOTIFYICON_VERSION_4)
            PostMessageW(icon.hwnd, icon.callback, 0, MAKELPARAM(static_cast<WORD>(NIN_BALLOONSHOW), static_cast<WORD>(icon.id)));
          else
            PostMessageW(icon.hwnd, icon.callback, icon.id, NIN_BALLOONSHOW);
        }
      }
      xcb_flush(link->conn);
      return TRUE;
    }
    case NIM_DELETE: {
      if (it == t.icons.end()) return FALSE;
      // The manager sees its embedded window go.
      xcb_destroy_window(link->conn, it->second.win);
      xcb_flush(link->conn);
      if (it->second.icon) DestroyIcon(it->second.icon);
      t.icons.erase(it);
      return TRUE;
    }
    case NIM_SETVERSION: {
      if (it == t.icons.end()) return FALSE;
      if (data->uVersion > NOTIFYICON_VERSION_4) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      it->second.version = data->uVersion;
      return TRUE;
    }
    case NIM_SETFOCUS: return it != t.icons.end() ? TRUE : FALSE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
}
