// The clipboard: blocks by format, kept by the layer; over the X display's
// CLIPBOARD selection when there is one.
#include "platform/ui/desktop/clipboard.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/ui/x11/internal.h"

namespace {

using platform::ui::x11::Atom;
using platform::ui::x11::Link;

struct CClipboard {
  std::mutex lock;
  DWORD openedBy = 0;  // thread id; 0: closed
  HWND owner = nullptr;
  std::map<UINT, HGLOBAL> blocks;
  bool changed = false;  // emptied or set since opened: the display hears of it on close
  // The X side.
  xcb_window_t window = 0;        // ours, for owning and asking
  std::string served;             // the text we own the selection with, UTF-8
  bool owning = false;
  std::condition_variable answered;
  bool answer = false;
  xcb_atom_t answerProperty = XCB_ATOM_NONE;
};

CClipboard& Board() {
  static auto* board = new CClipboard;
  return *board;
}

void FreeBlocks(CClipboard& c) {
  for (auto& [format, block] : c.blocks) GlobalFree(block);
  c.blocks.clear();
}

bool OpenedHere(CClipboard& c) {
  if (c.openedBy == GetCurrentThreadId()) return true;
  SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

HGLOBAL BlockOf(const void* data, std::size_t bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!block) return nullptr;
  std::memcpy(GlobalLock(block), data, bytes);
  GlobalUnlock(block);
  return block;
}

// Text of a block up to its terminator (or its end).
std::wstring WideOf(HGLOBAL block) {
  const auto* p = static_cast<const wchar_t*>(GlobalLock(block));
  const std::size_t n = GlobalSize(block) / sizeof(wchar_t);
  std::wstring text;
  for (std::size_t i = 0; p && i < n && p[i]; ++i) text += p[i];
  GlobalUnlock(block);
  return text;
}

std::string BytesOf(HGLOBAL block) {
  const auto* p = static_cast<const char*>(GlobalLock(block));
  const std::size_t n = GlobalSize(block);
  std::string text;
  for (std::size_t i = 0; p && i < n && p[i]; ++i) text += p[i];
  GlobalUnlock(block);
  return text;
}

std::wstring Decode(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string Encode(UINT codePage, const std::wstring& text) {
  if (codePage == CP_UTF8) return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace);
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Under the lock: the clipboard's text, from whichever text format it holds.
bool TextOf(CClipboard& c, std::wstring* text) {
  if (auto it = c.blocks.find(CF_UNICODETEXT); it != c.blocks.end()) {
    *text = WideOf(it->second);
    return true;
  }
  for (UINT f : {CF_TEXT, CF_OEMTEXT})
    if (auto it = c.blocks.find(f); it != c.blocks.end()) {
      *text = Decode(f == CF_TEXT ? CP_ACP : 1 /* CP_OEMCP */, BytesOf(it->second));
      return true;
    }
  return false;
}

bool IsText(UINT format) { return format == CF_TEXT || format == CF_OEMTEXT || format == CF_UNICODETEXT; }

// --- The X side ---------------------------------------------------------------

// The event thread's half: serving the text while we own the selection, and the
// answers to our own requests.
bool OnEvent(const xcb_generic_event_t* e) {
  CClipboard& c = Board();
  const auto* link = Link();
  switch (e->response_type & 0x7F) {
    case XCB_SELECTION_REQUEST: {
      const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(e);
      std::unique_lock lock(c.lock);
      if (r->owner != c.window || !c.window) return false;
      xcb_atom_t property = r->property == XCB_ATOM_NONE ? r->target : r->property;  // an old client's way
      const xcb_atom_t utf8 = Atom("UTF8_STRING"), targets = Atom("TARGETS");
      if (!c.owning || r->selection != Atom("CLIPBOARD")) {
        property = XCB_ATOM_NONE;
      } else if (r->target == targets) {
        const xcb_atom_t offered[] = {targets, utf8, Atom("TEXT"), Atom("text/plain;charset=utf-8"),
                                      XCB_ATOM_STRING};
        xcb_change_property(link->conn, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_ATOM, 32, 5,
                            offered);
      } else if (c.served.size() + 64 > static_cast<std::size_t>(xcb_get_maximum_request_length(link->conn)) * 4) {
        // More than one request carries: refused rather than cut (no transfer in pieces).
        property = XCB_ATOM_NONE;
      } else if (r->target == utf8 || r->target == Atom("TEXT") || r->target == Atom("text/plain;charset=utf-8")) {
        xcb_change_property(link->conn, XCB_PROP_MODE_REPLACE, r->requestor, property, utf8, 8,
                            static_cast<uint32_t>(c.served.size()), c.served.data());
      } else if (r->target == XCB_ATOM_STRING) {
        // Latin-1: what does not fit becomes '?'.
        std::string latin;
        for (wchar_t ch : Decode(CP_UTF8, c.served)) latin += ch < 0x100 ? static_cast<char>(ch) : '?';
        xcb_change_property(link->conn, XCB_PROP_MODE_REPLACE, r->requestor, property, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(latin.size()), latin.data());
      } else {
        property = XCB_ATOM_NONE;
      }
      xcb_selection_notify_event_t n{};
      n.response_type = XCB_SELECTION_NOTIFY;
      n.time = r->time;
      n.requestor = r->requestor;
      n.selection = r->selection;
      n.target = r->target;
      n.property = property;
      xcb_send_event(link->conn, 0, r->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
      xcb_flush(link->conn);
      return true;
    }
    case XCB_SELECTION_CLEAR: {
      const auto* r = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
      std::lock_guard lock(c.lock);
      if (r->owner != c.window || !c.window) return false;
      // Another client copied: its text is the clipboard's now.
      c.owning = false;
      c.served.clear();
      return true;
    }
    case XCB_SELECTION_NOTIFY: {
      const auto* r = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
      std::lock_guard lock(c.lock);
      if (r->requestor != c.window || !c.window) return false;
      c.answer = true;
      c.answerProperty = r->property;
      c.answered.notify_all();
      return true;
    }
    default: return false;
  }
}

// Under the lock: our window on the display, made on first use; 0 headless.
xcb_window_t Window(CClipboard& c) {
  const auto* link = Link();
  if (!link) return 0;
  if (!c.window) {
    c.window = xcb_generate_id(link->conn);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(link->conn, 0, c.window, link->screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(link->conn);
    platform::ui::x11::AddEventHandler(&OnEvent);
  }
  return c.window;
}

// Under the lock (released while waiting): the text another client owns the
// selection with, asked for as UTF-8 and then as Latin-1.
bool FetchForeign(CClipboard& c, std::unique_lock<std::mutex>& lock, std::wstring* text) {
  const auto* link = Link();
  const xcb_window_t win = Window(c);
  if (!win) return false;
  const xcb_atom_t clipboard = Atom("CLIPBOARD"), property = Atom("KELVO_CLIPBOARD");
  for (xcb_atom_t target : {Atom("UTF8_STRING"), static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
    c.answer = false;
    xcb_convert_selection(link->conn, win, clipboard, target, property, XCB_CURRENT_TIME);
    xcb_flush(link->conn);
    // An owner that never answers leaves the clipboard empty, as a hung owner does on Windows.
    if (!c.answered.wait_for(lock, std::chrono::seconds(5), [&] { return c.answer; })) return false;
    if (c.answerProperty == XCB_ATOM_NONE) continue;
    auto* r = xcb_get_property_reply(
        link->conn, xcb_get_property(link->conn, 1, win, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 28), nullptr);
    if (!r) return false;
    std::string bytes(static_cast<const char*>(xcb_get_property_value(r)),
                      static_cast<std::size_t>(xcb_get_property_value_length(r)));
    const bool incremental = r->type == Atom("INCR");
    free(r);
    if (incremental) return false;  // a transfer in pieces is not taken
    if (target == XCB_ATOM_STRING) {
      text->clear();
      for (unsigned char ch : bytes) *text += static_cast<wchar_t>(ch);
    } else {
      *text = Decode(CP_UTF8, bytes);
    }
    return true;
  }
  return false;
}

// Whether another client owns the display's clipboard.
bool ForeignOwner(CClipboard& c) {
  const auto* link = Link();
  if (!link) return false;
  auto* r = xcb_get_selection_owner_reply(link->conn, xcb_get_selection_owner(link->conn, Atom("CLIPBOARD")),
                                          nullptr);
  const xcb_window_t owner = r ? r->owner : XCB_NONE;
  free(r);
  return owner != XCB_NONE && owner != c.window;
}

}  // namespace

BOOL OpenClipboard(HWND owner) {
  CClipboard& c = Board();
  std::lock_guard lock(c.lock);
  const DWORD me = GetCurrentThreadId();
  if (c.openedBy && c.openedBy != me) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.openedBy = me;
  c.owner = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  CClipboard& c = Board();
  std::lock_guard lock(c.lock);
  if (!OpenedHere(c)) return FALSE;
  c.openedBy = 0;
  if (c.changed) {
    c.changed = false;
    std::wstring text;
    const bool hasText = TextOf(c, &text);
    if (const xcb_window_t win = Window(c)) {
      const auto* link = Link();
      c.served = hasText ? Encode(CP_UTF8, text) : std::string();
      c.owning = hasText;
      const xcb_atom_t clipboard = Atom("CLIPBOARD");
      xcb_set_selection_owner(link->conn, hasText ? win : XCB_NONE, clipboard, platform::ui::x11::LastTime());
      // Once the clipboard is closed, every other program pastes the new text. A
      // paste reaches the server on a connection of its own, which the server may
      // serve before this one: the owner is asked back (one round trip), so the
      // change is the server's before CloseClipboard returns.
      free(xcb_get_selection_owner_reply(link->conn, xcb_get_selection_owner(link->conn, clipboard), nullptr));
    }
  }
  return TRUE;
}

BOOL EmptyClipboard() {
  CClipboard& c = Board();
  std::lock_guard lock(c.lock);
  if (!OpenedHere(c)) return FALSE;
  FreeBlocks(c);
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  CClipboard& c = Board();
  std::lock_guard lock(c.lock);
  if (!OpenedHere(c)) return nullptr;
  if (!data || !GlobalSize(data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (auto it = c.blocks.find(format); it != c.blocks.end() && it->second != data) GlobalFree(it->second);
  // A new text replaces the forms made from the old one.
  if (IsText(format))
    for (UINT f : {CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT})
      if (f != format)
        if (auto it = c.blocks.find(f); it != c.blocks.end()) {
          GlobalFree(it->second);
          c.blocks.erase(it);
        }
  c.blocks[format] = data;
  c.changed = true;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  CClipboard& c = Board();
  std::unique_lock lock(c.lock);
  if (!OpenedHere(c)) return nullptr;
  if (IsText(format) && !c.changed && ForeignOwner(c)) {
    // Another client's text: it replaces what this process had.
    std::wstring text;
    if (!FetchForeign(c, lock, &text)) return nullptr;
    FreeBlocks(c);
    text += L'\0';
    c.blocks[CF_UNICODETEXT] = BlockOf(text.data(), text.size() * sizeof(wchar_t));
  }
  if (auto it = c.blocks.find(format); it != c.blocks.end()) return it->second;
  std::wstring text;
  if (!IsText(format) || !TextOf(c, &text)) return nullptr;
  HGLOBAL block;
  if (format == CF_UNICODETEXT) {
    text += L'\0';
    block = BlockOf(text.data(), text.size() * sizeof(wchar_t));
  } else {
    std::string bytes = Encode(format == CF_TEXT ? CP_ACP : 1, text);
    bytes += '\0';
    block = BlockOf(bytes.data(), bytes.size());
  }
  if (block) c.blocks[format] = block;
  return block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  CClipboard& c = Board();
  std::lock_guard lock(c.lock);
  if (c.blocks.count(format)) return TRUE;
  std::wstring text;
  if (IsText(format) && (TextOf(c, &text) || ForeignOwner(c))) return TRUE;
  return FALSE;
}
