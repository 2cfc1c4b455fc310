// The X11 display: one X window per top-level window showing its surface (through
// shared memory where the server offers it), and the server's events turned into
// the layer's input on an event thread of its own.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb_cursor.h>
// The XKB protocol header names a field after a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <condition_variable>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/ui/gdi/damage.h"
#include "platform/ui/gdi/internal.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/display.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/internal.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/x11/compound-text.h"
#include "platform/ui/x11/inspect.h"
#include "platform/ui/x11/internal.h"
#include "platform/ui/x11/x11.h"

namespace platform::ui::x11 {
namespace {

constexpr UINT kVkOem1 = 0xBA, kVkOemPlus = 0xBB, kVkOemComma = 0xBC, kVkOemMinus = 0xBD, kVkOemPeriod = 0xBE,
               kVkOem2 = 0xBF, kVkOem3 = 0xC0, kVkOem4 = 0xDB, kVkOem5 = 0xDC, kVkOem6 = 0xDD, kVkOem7 = 0xDE;

// Keys that type characters get their virtual key by their place on the
// keyboard, whatever the layout, as a Windows layout gives them: the key right of
// Tab is 'Q' in a Cyrillic layout too. Indexed by the evdev scan code.
UINT VkByPlace(unsigned scan) {
  static const std::map<unsigned, UINT> kPlaces = [] {
    std::map<unsigned, UINT> m;
    const char* rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const unsigned starts[] = {2, 16, 30, 44};
    for (int r = 0; r < 4; ++r)
      for (unsigned i = 0; rows[r][i]; ++i) m[starts[r] + i] = static_cast<UINT>(rows[r][i]);
    m[12] = kVkOemMinus;
    m[13] = kVkOemPlus;
    m[26] = kVkOem4;
    m[27] = kVkOem6;
    m[39] = kVkOem1;
    m[40] = kVkOem7;
    m[41] = kVkOem3;
    m[43] = kVkOem5;
    m[51] = kVkOemComma;
    m[52] = kVkOemPeriod;
    m[53] = kVkOem2;
    m[57] = VK_SPACE;
    return m;
  }();
  auto it = kPlaces.find(scan);
  return it == kPlaces.end() ? 0 : it->second;
}

UINT VkOfKeysym(xkb_keysym_t sym) {
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F24) return VK_F1 + (sym - XKB_KEY_F1);
  if (sym >= XKB_KEY_KP_0 && sym <= XKB_KEY_KP_9) return 0x60 + (sym - XKB_KEY_KP_0);
  switch (sym) {
    case XKB_KEY_BackSpace: return VK_BACK;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return VK_TAB;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return VK_RETURN;
    case XKB_KEY_Escape: return VK_ESCAPE;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return VK_SHIFT;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: return VK_CONTROL;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R: return VK_MENU;
    case XKB_KEY_Caps_Lock: return VK_CAPITAL;
    case XKB_KEY_Pause: return 0x13;
    case XKB_KEY_Prior:
    case XKB_KEY_KP_Prior: return VK_PRIOR;
    case XKB_KEY_Next:
    case XKB_KEY_KP_Next: return VK_NEXT;
    case XKB_KEY_End:
    case XKB_KEY_KP_End: return VK_END;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home: return VK_HOME;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left: return VK_LEFT;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up: return VK_UP;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right: return VK_RIGHT;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down: return VK_DOWN;
    case XKB_KEY_Insert:
    case XKB_KEY_KP_Insert: return VK_INSERT;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: return VK_DELETE;
    case XKB_KEY_Menu: return 0x5D;
    case XKB_KEY_Super_L: return 0x5B;
    case XKB_KEY_Super_R: return 0x5C;
    case XKB_KEY_Num_Lock: return 0x90;
    case XKB_KEY_Scroll_Lock: return 0x91;
    case XKB_KEY_KP_Multiply: return 0x6A;
    case XKB_KEY_KP_Add: return 0x6B;
    case XKB_KEY_KP_Subtract: return 0x6D;
    case XKB_KEY_KP_Decimal: return 0x6E;
    case XKB_KEY_KP_Divide: return 0x6F;
    default: return 0;
  }
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  platform::AppendUtf8(text, platform::LoneSurrogate::kReplace, out);
  return out;
}

// The X cursor font names of the system cursors.
const char* CursorName(WORD id) {
  switch (id) {
    case 32513: return "xterm";
    case 32514: return "watch";
    case 32515: return "crosshair";
    case 32644: return "sb_h_double_arrow";
    case 32645: return "sb_v_double_arrow";
    case 32646: return "fleur";
    case 32648: return "crossed_circle";
    case 32649: return "hand2";
    case 32650: return "left_ptr_watch";
    default: return "left_ptr";
  }
}

// A frame of at least these bytes goes to the server from the surface it was
// drawn on (when that surface is in a segment of its own), not from a copy.
constexpr std::size_t kSharedFrameFrom = 1024 * 1024;

// What the display knows of one top-level window.
struct CTop {
  xcb_window_t win = 0;
  RECT rect{};  // as last told to (or heard from) the server, screen coordinates
  bool mapped = false;
  std::wstring title;
  // The shared memory segment the surface goes through, sized to the window.
  xcb_shm_seg_t seg = 0;
  int shmId = -1;
  std::uint8_t* shm = nullptr;
  std::size_t shmBytes = 0;
  bool shmBusy = false;  // the server may still read the segment
  // An animation runs: the display alone places, maps and draws the X window,
  // and the server's reports of its own frames (numbered before `settled`) are
  // not the window manager's moves.
  bool animating = false;
  uint32_t settled = 0;
  uint32_t putSeq = 0;   // the last put from the segment, by sequence number...
  uint32_t doneSeq = 0;  // ...and the last the server said it finished
};

class CDisplay final : public platform::ui::detail::IDisplay {
 public:
  bool Open();

  void WindowChanged(HWND hwnd) override;
  void BringForward(HWND hwnd) override;
  void Raise(HWND hwnd) override;
  void Restore(HWND hwnd) override;
  void Activated(HWND hwnd) override;
  void WindowGone(HWND hwnd) override;
  void SurfaceDrawn(HWND root, const RECT& area) override;
  void Flush() override;
  wchar_t KeyChar(LPARAM lParam) override;
  void CursorSet(HCURSOR cursor) override;
  bool WorkArea(RECT* area) override;
  bool Animate(HWND hwnd, DWORD ms, DWORD flags) override;
  bool PointerOutside(POINT* at) override;

  xcb_atom_t AtomOf(const std::string& name);
  void AddHandler(std::function<bool(const xcb_generic_event_t*)> h) {
    std::lock_guard lock(m_handlersLock);
    m_handlers.push_back(std::move(h));
  }
  xcb_window_t WindowOf(HWND hwnd) {
    std::lock_guard lock(m_lock);
    auto it = m_tops.find(hwnd);
    return it == m_tops.end() || !it->second.mapped ? 0 : it->second.win;
  }
  int Dpi() const { return m_dpi; }
  bool Shm() const { return m_shm; }
  xcb_timestamp_t Time() const { return m_time.load(); }

  CLink link;

 private:
  void Run();
  void Handle(const xcb_generic_event_t* e);
  void HandleXkb(const xcb_generic_event_t* e);
  void LoadKeymap();
  // Whether a keymap change an event tells of is in the keymap last read: the
  // server sent the event before it took that read's requests.
  bool KeymapHas(const xcb_generic_event_t* e) const {
    return m_keymapRead != 0 && static_cast<int32_t>(e->full_sequence - m_keymapRead) < 0;
  }
  void Key(const xcb_key_press_event_t* e, bool down);
  HWND TopOf(xcb_window_t win);
  // Brings a top-level window's X window up to its surface: the damage's moves
  // are copies on the server, its rectangles are sent. On the window's thread,
  // the one drawing on the surface.
  void Show(HWND hwnd, const platform::ui::gdi::CDamage& damage);
  // The server lost a rectangle of the X window (exposed): it is damage, shown by
  // the window's own thread, as a repaint from the server waits for the program
  // on Windows.
  void ShowOnOwner(HWND hwnd, RECT area) {
    platform::ui::detail::RunOnWindowThread(hwnd, [this, hwnd, area] {
      platform::ui::gdi::AddDamage(hwnd, area);
      Show(hwnd, platform::ui::gdi::TakeDamage(hwnd));
    });
  }
  // Sends rectangles of a surface: by shared memory, or as plain images.
  void Put(CTop& t, platform::ui::gdi::CBitmap& surface, const std::vector<RECT>& rects);
  void PutPlain(CTop& t, platform::ui::gdi::CBitmap& surface, const std::vector<RECT>& rects);
  void FreeShm(CTop& t);

 public:
  // Windows' surfaces in segments shared with the server (gdi::SetSurfaceMemory):
  // a frame is put from where it was drawn, not copied first.
  void* TakeSurfaceMemory(std::size_t bytes);
  void GiveBackSurfaceMemory(void* block);

 private:
  struct CSharedSurface {
    xcb_shm_seg_t seg = 0;
    std::size_t bytes = 0;
  };
  std::mutex m_surfacesLock;
  std::map<const void*, CSharedSurface> m_surfaces;
  // Writes the control look-up's answer into the X window's property (inspect.h).
  void AnswerInspect(HWND hwnd, xcb_window_t win, uint32_t serial);
  void ReadDpi();
  // Whether a window manager runs: the root names a check window that names
  // itself (_NET_SUPPORTING_WM_CHECK).
  bool WindowManagerRuns();
  // The server's time now, learnt from the PropertyNotify of an empty append to
  // one of our windows (a window manager judges an activation by its time); the
  // last event's time if the server does not answer within a bound. Not on the
  // event thread.
  xcb_timestamp_t ServerTime(xcb_window_t win);
  // Asks the server for the focus on `win`, remembering the request (see m_ownFocus).
  void FocusOwn(xcb_window_t win);
  // One frame of an animation: the X window at `at` shows the surface's
  // rectangle of that size starting at `from`.
  void PutFrame(CTop& t, platform::ui::gdi::CBitmap& surface, const RECT& at, POINT from);

  std::mutex m_lock;
  std::map<HWND, CTop> m_tops;
  // The window an animation is showing (its X window is made animating).
  std::atomic<HWND> m_animatingNext{nullptr};
  std::mutex m_dirtyLock;
  std::set<HWND> m_dirty;  // drawn, not yet shown
  std::atomic<bool> m_anyDirty{false};
  std::map<xcb_window_t, HWND> m_byX;
  std::mutex m_atomsLock;
  std::map<std::string, xcb_atom_t> m_atoms;
  std::mutex m_handlersLock;
  std::vector<std::function<bool(const xcb_generic_event_t*)>> m_handlers;
  bool m_shm = false;
  uint8_t m_shmEvent = 0;  // the shared-memory extension's first event
  int m_dpi = 96;
  xcb_gcontext_t m_gc = 0;
  xcb_gcontext_t m_copyGc = 0;  // copies within a window: tells what it could not copy
  xcb_cursor_context_t* m_cursors = nullptr;
  std::map<WORD, xcb_cursor_t> m_cursorCache;
  xcb_cursor_t m_cursor = XCB_CURSOR_NONE;
  std::atomic<xcb_timestamp_t> m_time{XCB_CURRENT_TIME};
  // The pointer left the program's windows (a leave not followed by an enter).
  std::atomic<bool> m_pointerOutside{false};
  // The keyboard, used on the event thread only.
  xkb_context* m_xkb = nullptr;
  xkb_keymap* m_keymap = nullptr;
  xkb_state* m_state = nullptr;
  int32_t m_device = -1;
  uint8_t m_xkbEvent = 0;
  uint32_t m_keymapRead = 0;  // the number of the first request of the last keymap read
  // The focus requests the display made itself, by sequence number, event thread
  // only: the FocusIn a request causes carries its number, so it is told apart
  // from a focus change another client (the window manager) made meanwhile.
  std::mutex m_ownFocusLock;
  std::vector<std::pair<uint32_t, xcb_window_t>> m_ownFocus;
  // The answers to ServerTime: the time of each PropertyNotify of m_timeAtom.
  xcb_atom_t m_timeAtom = XCB_ATOM_NONE;
  std::mutex m_timeLock;
  std::condition_variable m_timeCv;
  std::uint64_t m_timeAnswers = 0;
  xcb_timestamp_t m_timeAnswer = XCB_CURRENT_TIME;
  // The character of the last press of each scan code.
  std::array<std::atomic<char32_t>, 512> m_chars{};
};

bool CDisplay::Open() {
  link.conn = xcb_connect(nullptr, &link.screenNumber);
  if (!link.conn || xcb_connection_has_error(link.conn)) {
    if (link.conn) xcb_disconnect(link.conn);
    link.conn = nullptr;
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(link.conn);
  auto it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < link.screenNumber && it.rem; ++i) xcb_screen_next(&it);
  link.screen = it.data;
  // Shared memory only where the server offers it and can map our segments.
  if (const auto* ext = xcb_get_extension_data(link.conn, &xcb_shm_id); ext && ext->present) {
    auto* reply = xcb_shm_query_version_reply(link.conn, xcb_shm_query_version(link.conn), nullptr);
    m_shm = reply != nullptr;
    m_shmEvent = ext->first_event;
    free(reply);
  }
  if (const char* off = std::getenv("KELVO_UI_NO_SHM"); off && *off && std::strcmp(off, "0") != 0) m_shm = false;
  m_gc = xcb_generate_id(link.conn);
  uint32_t noExposures = 0;
  xcb_create_gc(link.conn, m_gc, link.screen->root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  m_copyGc = xcb_generate_id(link.conn);
  uint32_t exposures = 1;
  xcb_create_gc(link.conn, m_copyGc, link.screen->root, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
  xcb_cursor_context_new(link.conn, link.screen, &m_cursors);
  // The root window tells of tray managers coming and work areas changing.
  uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(link.conn, link.screen->root, XCB_CW_EVENT_MASK, &rootMask);
  // The keyboard.
  m_xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (m_xkb && xkb_x11_setup_xkb_extension(link.conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                           XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_xkbEvent,
                                           nullptr)) {
    m_device = xkb_x11_get_core_keyboard_device_id(link.conn);
    LoadKeymap();
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                            XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    const uint16_t parts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                           XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                           XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events(link.conn, static_cast<xcb_xkb_device_spec_t>(m_device), events, 0, events, parts, parts,
                          nullptr);
  }
  ReadDpi();
  m_timeAtom = AtomOf("_KELVO_SERVER_TIME");
  platform::ui::SetDesktopSize(link.screen->width_in_pixels, link.screen->height_in_pixels);
  xcb_flush(link.conn);
  std::thread([this] { Run(); }).detach();
  return true;
}

void CDisplay::ReadDpi() {
  // Xft.dpi in the resource database wins, as desktops set it.
  auto cookie = xcb_get_property(link.conn, 0, link.screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0,
                                 1 << 16);
  if (auto* r = xcb_get_property_reply(link.conn, cookie, nullptr)) {
    std::string db(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    if (auto at = db.find("Xft.dpi:"); at != std::string::npos) {
      const int dpi = static_cast<int>(std::lround(std::strtod(db.c_str() + at + 8, nullptr)));
      if (dpi > 0) {
        m_dpi = dpi;
        return;
      }
    }
  }
  if (link.screen->width_in_millimeters > 0)
    m_dpi = static_cast<int>(
        std::lround(link.screen->width_in_pixels * 25.4 / link.screen->width_in_millimeters));
}

void CDisplay::LoadKeymap() {
  // One change of the server's keymap comes as several events (XKB's and the
  // core one, for the keys, their types, the keyboard); the read answers with
  // the keymap as the server has it when it takes the read, changes told by
  // events already sent included. Reading again for those would give a later
  // keymap than the keys queued behind them were typed with (a typing tool
  // binds a key for one press and takes it back soon after).
  const uint32_t first = xcb_no_operation(link.conn).sequence;
  xkb_keymap* keymap = xkb_x11_keymap_new_from_device(m_xkb, link.conn, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;
  xkb_state* state = xkb_x11_state_new_from_device(keymap, link.conn, m_device);
  if (!state) {
    xkb_keymap_unref(keymap);
    return;
  }
  if (m_state) xkb_state_unref(m_state);
  if (m_keymap) xkb_keymap_unref(m_keymap);
  m_keymap = keymap;
  m_state = state;
  m_keymapRead = first;
}

xcb_atom_t CDisplay::AtomOf(const std::string& name) {
  {
    std::lock_guard lock(m_atomsLock);
    if (auto it = m_atoms.find(name); it != m_atoms.end()) return it->second;
  }
  auto* r = xcb_intern_atom_reply(link.conn,
                                  xcb_intern_atom(link.conn, 0, static_cast<uint16_t>(name.size()), name.c_str()),
                                  nullptr);
  const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  std::lock_guard lock(m_atomsLock);
  m_atoms[name] = atom;
  return atom;
}

bool CDisplay::WindowManagerRuns() {
  const xcb_atom_t check = AtomOf("_NET_SUPPORTING_WM_CHECK");
  auto named = [&](xcb_window_t on) -> xcb_window_t {
    auto* r = xcb_get_property_reply(link.conn, xcb_get_property(link.conn, 0, on, check, XCB_ATOM_WINDOW, 0, 1),
                                     nullptr);
    xcb_window_t w = XCB_NONE;
    if (r && r->format == 32 && xcb_get_property_value_length(r) >= 4)
      w = *static_cast<const xcb_window_t*>(xcb_get_property_value(r));
    free(r);
    return w;
  };
  const xcb_window_t child = named(link.screen->root);
  // A manager that went away leaves the root's property naming a window that is gone.
  return child != XCB_NONE && named(child) == child;
}

xcb_timestamp_t CDisplay::ServerTime(xcb_window_t win) {
  std::unique_lock lock(m_timeLock);
  const std::uint64_t before = m_timeAnswers;
  xcb_change_property(link.conn, XCB_PROP_MODE_APPEND, win, m_timeAtom, XCB_ATOM_STRING, 8, 0, nullptr);
  xcb_flush(link.conn);
  if (m_timeCv.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_timeAnswers != before; }))
    return m_timeAnswer;
  return m_time.load();
}

void CDisplay::FocusOwn(xcb_window_t win) {
  std::lock_guard lock(m_ownFocusLock);
  const auto cookie = xcb_set_input_focus(link.conn, XCB_INPUT_FOCUS_PARENT, win, XCB_CURRENT_TIME);
  // A request right after it: what other clients do next reaches us under a
  // later number.
  xcb_no_operation(link.conn);
  m_ownFocus.emplace_back(cookie.sequence, win);
  if (m_ownFocus.size() > 16) m_ownFocus.erase(m_ownFocus.begin());
}

void CDisplay::BringForward(HWND hwnd) {
  // Called before the layer changes its foreground window: the one it names is
  // the requester's active window the message tells of.
  const HWND active = GetForegroundWindow();
  xcb_window_t win = XCB_NONE, previous = XCB_NONE;
  {
    std::lock_guard lock(m_lock);
    auto it = m_tops.find(hwnd);
    if (it == m_tops.end() || !it->second.mapped) return;
    win = it->second.win;
    if (auto was = m_tops.find(active); active != hwnd && was != m_tops.end() && was->second.mapped)
      previous = was->second.win;
  }
  if (WindowManagerRuns()) {
    // The window manager restores, raises and focuses a window an application
    // asks to have active (source 1), judging the request by its time.
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = win;
    m.type = AtomOf("_NET_ACTIVE_WINDOW");
    m.data.data32[0] = 1;
    m.data.data32[1] = ServerTime(win);
    m.data.data32[2] = previous;
    xcb_send_event(link.conn, 0, link.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&m));
    xcb_flush(link.conn);
    return;
  }
  // No window manager: mapped and raised above every sibling, and the keyboard's.
  xcb_map_window(link.conn, win);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(link.conn, win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  FocusOwn(win);
  xcb_flush(link.conn);
}

void CDisplay::Raise(HWND hwnd) {
  std::lock_guard lock(m_lock);
  auto it = m_tops.find(hwnd);
  if (it == m_tops.end() || !it->second.mapped) return;
  // Above every sibling; a window manager may keep its own order, as it decides.
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(link.conn, it->second.win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(link.conn);
}

void CDisplay::Activated(HWND hwnd) {
  xcb_window_t win = XCB_NONE;
  {
    std::lock_guard lock(m_lock);
    auto it = m_tops.find(hwnd);
    if (it == m_tops.end() || !it->second.mapped || it->second.animating) return;
    win = it->second.win;
  }
  // A window manager gives the focus as it activates windows itself.
  if (WindowManagerRuns()) return;
  FocusOwn(win);
  xcb_flush(link.conn);
}

void CDisplay::Restore(HWND hwnd) {
  std::lock_guard lock(m_lock);
  auto it = m_tops.find(hwnd);
  if (it == m_tops.end() || !it->second.mapped || it->second.animating) return;
  // Mapping an iconic window asks the window manager to show it again; with none
  // it is mapped and raised.
  xcb_map_window(link.conn, it->second.win);
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(link.conn, it->second.win, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  xcb_flush(link.conn);
}

void CDisplay::WindowChanged(HWND hwnd) {
  if (GetAncestor(hwnd, GA_PARENT) != GetDesktopWindow()) return;
  const bool visible = IsWindowVisible(hwnd) != FALSE;
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  const int cx = std::max<LONG>(rect.right - rect.left, 1), cy = std::max<LONG>(rect.bottom - rect.top, 1);
  wchar_t buffer[512] = {};
  GetWindowTextW(hwnd, buffer, 512);
  const std::wstring title = buffer;
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  std::unique_lock lock(m_lock);
  auto it = m_tops.find(hwnd);
  if (it == m_tops.end()) {
    if (!visible) return;
    CTop t;
    t.win = xcb_generate_id(link.conn);
    // Pop-ups without a caption (menus, tooltips, drop-downs) are placed by the
    // program, not the window manager.
    const uint32_t overrideRedirect = (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION ? 1 : 0;
    const uint32_t mask = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                          XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                          XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                          XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_ENTER_WINDOW |
                          XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_PROPERTY_CHANGE;
    const uint32_t values[] = {link.screen->black_pixel, overrideRedirect, mask};
    xcb_create_window(link.conn, XCB_COPY_FROM_PARENT, t.win, link.screen->root, static_cast<int16_t>(rect.left),
                      static_cast<int16_t>(rect.top), static_cast<uint16_t>(cx), static_cast<uint16_t>(cy), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, link.screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    const xcb_atom_t deleteWindow = AtomOf("WM_DELETE_WINDOW");
    xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, t.win, AtomOf("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    // The layer draws the window's frame and caption itself: the window manager
    // adds none of its own (_MOTIF_WM_HINTS: decorations given, none).
    const uint32_t motif[5] = {2, 0, 0, 0, 0};
    const xcb_atom_t motifHints = AtomOf("_MOTIF_WM_HINTS");
    xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, t.win, motifHints, motifHints, 32, 5, motif);
    static const char kClass[] = "kelvo\0Kelvo";
    xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, t.win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(kClass), kClass);
    // The program places its windows itself.
    uint32_t hints[18] = {};
    hints[0] = 1 | 4;  // USPosition | PPosition
    hints[1] = static_cast<uint32_t>(rect.left);
    hints[2] = static_cast<uint32_t>(rect.top);
    xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, t.win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
    if (m_cursor != XCB_CURSOR_NONE)
      xcb_change_window_attributes(link.conn, t.win, XCB_CW_CURSOR, &m_cursor);
    t.rect = rect;
    t.title.clear();
    t.animating = m_animatingNext == hwnd;
    m_byX[t.win] = hwnd;
    it = m_tops.emplace(hwnd, t).first;
  }
  CTop& t = it->second;
  if (title != t.title || it->second.title.empty()) {
    t.title = title;
    const std::string utf8 = Utf8(title);
    xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, t.win, AtomOf("_NET_WM_NAME"), AtomOf("UTF8_STRING"), 8,
                        static_cast<uint32_t>(utf8.size()), utf8.data());
    // The old name for clients that do not read the UTF-8 one, in the encoding
    // its type names.
    const std::string compound = CompoundText(title);
    xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, t.win, XCB_ATOM_WM_NAME, AtomOf("COMPOUND_TEXT"), 8,
                        static_cast<uint32_t>(compound.size()), compound.data());
  }
  if (t.animating) {
    xcb_flush(link.conn);
    return;  // the animation places and maps the window itself
  }
  if (!EqualRect(&rect, &t.rect)) {
    t.rect = rect;
    const uint32_t geometry[] = {static_cast<uint32_t>(rect.left), static_cast<uint32_t>(rect.top),
                                 static_cast<uint32_t>(cx), static_cast<uint32_t>(cy)};
    xcb_configure_window(link.conn, t.win,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         geometry);
  }
  if (visible != t.mapped) {
    t.mapped = visible;
    if (visible)
      xcb_map_window(link.conn, t.win);
    else
      xcb_unmap_window(link.conn, t.win);
  }
  xcb_flush(link.conn);
}

void CDisplay::WindowGone(HWND hwnd) {
  std::lock_guard lock(m_lock);
  auto it = m_tops.find(hwnd);
  if (it == m_tops.end()) return;
  {
    std::lock_guard dirty(m_dirtyLock);
    m_dirty.erase(hwnd);
  }
  FreeShm(it->second);
  xcb_destroy_window(link.conn, it->second.win);
  m_byX.erase(it->second.win);
  m_tops.erase(it);
  xcb_flush(link.conn);
}

void CDisplay::FreeShm(CTop& t) {
  if (!t.shm) return;
  xcb_shm_detach(link.conn, t.seg);
  // The detach must reach the server before the memory goes.
  free(xcb_get_input_focus_reply(link.conn, xcb_get_input_focus(link.conn), nullptr));
  shmdt(t.shm);
  t.shm = nullptr;
  t.shmBytes = 0;
  t.shmBusy = false;
}

void CDisplay::SurfaceDrawn(HWND root, const RECT&) {
  std::lock_guard lock(m_dirtyLock);
  m_dirty.insert(root);
  m_anyDirty = true;
}

void CDisplay::Flush() {
  if (!m_anyDirty.load()) return;
  // Only the calling thread's windows: it is the one drawing on their surfaces.
  const DWORD me = platform::ui::detail::CurrentQueue().threadId;
  std::map<HWND, DWORD> owners;
  {
    auto& s = platform::ui::detail::State();
    std::lock_guard lock(s.lock);
    std::lock_guard dirtyLock(m_dirtyLock);
    for (HWND hwnd : m_dirty)
      if (auto* w = platform::ui::detail::Find(s, hwnd)) owners[hwnd] = w->threadId;
  }
  std::vector<HWND> mine;
  {
    std::lock_guard lock(m_dirtyLock);
    for (auto it = m_dirty.begin(); it != m_dirty.end();) {
      auto owner = owners.find(*it);
      if (owner == owners.end() || owner->second == me) {
        if (owner != owners.end()) mine.push_back(*it);
        it = m_dirty.erase(it);
      } else {
        ++it;
      }
    }
    m_anyDirty = !m_dirty.empty();
  }
  for (HWND hwnd : mine) Show(hwnd, platform::ui::gdi::TakeDamage(hwnd));
}

void CDisplay::Show(HWND hwnd, const platform::ui::gdi::CDamage& damage) {
  if (damage.Empty()) return;
  std::shared_ptr<platform::ui::gdi::CBitmap> surface;
  {
    auto& table = platform::ui::gdi::Table();
    std::lock_guard lock(table.lock);
    auto it = table.windowSurfaces.find(hwnd);
    if (it == table.windowSurfaces.end()) return;
    surface = it->second;
  }
  std::lock_guard lock(m_lock);
  auto it = m_tops.find(hwnd);
  if (it == m_tops.end() || !it->second.mapped || it->second.animating) return;
  CTop& t = it->second;
  const RECT whole{0, 0, surface->width, surface->height};
  // Pixels the surface moved, moved on the server too (what it cannot copy, off
  // the screen or covered, it tells in GraphicsExpose events, sent again then).
  for (const auto& m : damage.moves) {
    RECT from = m.from;
    RECT to{m.to.x, m.to.y, m.to.x + from.right - from.left, m.to.y + from.bottom - from.top};
    RECT inFrom, inTo;
    if (!IntersectRect(&inFrom, &from, &whole) || !EqualRect(&inFrom, &from) || !IntersectRect(&inTo, &to, &whole) ||
        !EqualRect(&inTo, &to))
      continue;  // the tracker only records moves inside the surface
    xcb_copy_area(link.conn, t.win, t.win, m_copyGc, static_cast<int16_t>(from.left), static_cast<int16_t>(from.top),
                  static_cast<int16_t>(to.left), static_cast<int16_t>(to.top), static_cast<uint16_t>(from.right - from.left),
                  static_cast<uint16_t>(from.bottom - from.top));
  }
  std::vector<RECT> rects;
  for (RECT r : damage.rects)
    if (IntersectRect(&r, &r, &whole)) rects.push_back(r);
  Put(t, *surface, rects);
  xcb_flush(link.conn);
}

void* CDisplay::TakeSurfaceMemory(std::size_t bytes) {
  // Smaller windows (menus, tips, dialogs) keep ordinary blocks: none of their
  // frames is large enough to go from the surface itself (Put).
  if (!m_shm || bytes < kSharedFrameFrom) return nullptr;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(link.conn);
  xcb_generic_error_t* error =
      xcb_request_check(link.conn, xcb_shm_attach_checked(link.conn, seg, static_cast<uint32_t>(id), 0));
  // The server holds the segment from here: it goes when both let it go.
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    free(error);
    shmdt(at);
    return nullptr;
  }
  std::lock_guard lock(m_surfacesLock);
  m_surfaces[at] = CSharedSurface{seg, bytes};
  return at;
}

void CDisplay::GiveBackSurfaceMemory(void* block) {
  xcb_shm_seg_t seg = 0;
  {
    std::lock_guard lock(m_surfacesLock);
    if (auto it = m_surfaces.find(block); it != m_surfaces.end()) {
      seg = it->second.seg;
      m_surfaces.erase(it);
    }
  }
  // The server keeps its own mapping until it takes the detach, after any put
  // from the segment sent before it.
  if (seg) {
    xcb_shm_detach(link.conn, seg);
    xcb_flush(link.conn);
  }
  shmdt(block);
}

void CDisplay::Put(CTop& t, platform::ui::gdi::CBitmap& surface, const std::vector<RECT>& rects) {
  if (rects.empty()) return;
  const std::size_t stride = static_cast<std::size_t>(surface.width) * 4;
  const std::size_t bytes = stride * static_cast<std::size_t>(surface.height);
  surface.BeginRaw();
  xcb_shm_seg_t own = 0;
  {
    std::lock_guard lock(m_surfacesLock);
    if (auto it = m_surfaces.find(surface.pixels.data()); it != m_surfaces.end() && it->second.bytes == bytes)
      own = it->second.seg;
  }
  // A surface in a segment of its own sends a large frame from where it was
  // drawn, and the server has read it before the program draws on the surface
  // again (a round trip). A smaller frame is copied into the segment beside it
  // as any surface's is, and goes while the program draws on: the copy costs
  // less than waiting for the server.
  std::size_t damaged = 0;
  for (const RECT& r : rects) damaged += static_cast<std::size_t>(r.right - r.left) * (r.bottom - r.top) * 4;
  if (own && damaged >= kSharedFrameFrom) {
    for (const RECT& area : rects)
      xcb_shm_put_image(link.conn, t.win, m_gc, static_cast<uint16_t>(surface.width),
                        static_cast<uint16_t>(surface.height), static_cast<uint16_t>(area.left),
                        static_cast<uint16_t>(area.top), static_cast<uint16_t>(area.right - area.left),
                        static_cast<uint16_t>(area.bottom - area.top), static_cast<int16_t>(area.left),
                        static_cast<int16_t>(area.top), link.screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, own, 0);
    free(xcb_get_input_focus_reply(link.conn, xcb_get_input_focus(link.conn), nullptr));
    // The last copy's puts, if any, were read before this round trip's answer.
    t.shmBusy = false;
    return;
  }
  if (m_shm) {
    if (t.shmBytes != bytes) {
      FreeShm(t);
      const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      if (id >= 0) {
        void* at = shmat(id, nullptr, 0);
        if (at != reinterpret_cast<void*>(-1)) {
          t.seg = xcb_generate_id(link.conn);
          auto cookie = xcb_shm_attach_checked(link.conn, t.seg, static_cast<uint32_t>(id), 0);
          if (xcb_generic_error_t* error = xcb_request_check(link.conn, cookie)) {
            // A server on another machine cannot map the segment: plain images from now on.
            free(error);
            shmdt(at);
            m_shm = false;
          } else {
            t.shm = static_cast<std::uint8_t*>(at);
            t.shmBytes = bytes;
          }
        }
        shmctl(id, IPC_RMID, nullptr);
      } else {
        m_shm = false;
      }
    }
  }
  if (m_shm && t.shm) {
    // The segment mirrors the surface. Unless the server said it finished the
    // last puts (a completion event, seen by the event thread), it may still be
    // reading them: a round trip makes sure.
    if (t.shmBusy && t.doneSeq != t.putSeq)
      free(xcb_get_input_focus_reply(link.conn, xcb_get_input_focus(link.conn), nullptr));
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const RECT& area = rects[i];
      const int w = area.right - area.left, h = area.bottom - area.top;
      for (int y = area.top; y < area.bottom; ++y)
        std::memcpy(t.shm + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(area.left) * 4,
                    &surface.At(area.left, y), static_cast<std::size_t>(w) * 4);
      const auto cookie = xcb_shm_put_image(link.conn, t.win, m_gc, static_cast<uint16_t>(surface.width),
                        static_cast<uint16_t>(surface.height), static_cast<uint16_t>(area.left),
                        static_cast<uint16_t>(area.top), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                        static_cast<int16_t>(area.left), static_cast<int16_t>(area.top), link.screen->root_depth,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, i + 1 == rects.size() ? 1 : 0, t.seg, 0);
      if (i + 1 == rects.size()) t.putSeq = cookie.sequence;
    }
    t.shmBusy = true;
    return;
  }
  PutPlain(t, surface, rects);
}

void CDisplay::PutPlain(CTop& t, platform::ui::gdi::CBitmap& surface, const std::vector<RECT>& rects) {
  // Plain images, in bands that fit a request.
  const std::size_t maxBytes = xcb_get_maximum_request_length(link.conn) * 4 - 64;
  std::vector<std::uint32_t> band;
  for (const RECT& area : rects) {
    const int w = area.right - area.left;
    const int rowsPerBand = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<std::size_t>(w) * 4)));
    for (int y = area.top; y < area.bottom; y += rowsPerBand) {
      const int rows = std::min(rowsPerBand, static_cast<int>(area.bottom - y));
      band.resize(static_cast<std::size_t>(w) * rows);
      for (int r = 0; r < rows; ++r)
        std::memcpy(&band[static_cast<std::size_t>(r) * w], &surface.At(area.left, y + r),
                    static_cast<std::size_t>(w) * 4);
      xcb_put_image(link.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, t.win, m_gc, static_cast<uint16_t>(w),
                    static_cast<uint16_t>(rows), static_cast<int16_t>(area.left), static_cast<int16_t>(y), 0,
                    link.screen->root_depth, static_cast<uint32_t>(band.size() * 4),
                    reinterpret_cast<const uint8_t*>(band.data()));
    }
  }
}

wchar_t CDisplay::KeyChar(LPARAM lParam) {
  const unsigned scan = static_cast<unsigned>(lParam >> 16) & 0x1FF;
  if (!scan) return 0;
  return static_cast<wchar_t>(m_chars[scan].load());
}

namespace {

constexpr DWORD kAwHorPositive = 0x1, kAwHorNegative = 0x2, kAwVerPositive = 0x4, kAwVerNegative = 0x8;
constexpr DWORD kAwCenter = 0x10, kAwHide = 0x10000, kAwActivate = 0x20000, kAwSlide = 0x40000, kAwBlend = 0x80000;
// The longest an animation may take, and the frames it may have.
constexpr DWORD kMaxAnimationMs = 2000;
constexpr int kMaxFrames = 60;
constexpr int kFrameMs = 15;

}  // namespace

void CDisplay::PutFrame(CTop& t, platform::ui::gdi::CBitmap& surface, const RECT& at, POINT from) {
  const int w = at.right - at.left, h = at.bottom - at.top;
  if (w <= 0 || h <= 0) return;
  surface.BeginRaw();
  const std::size_t maxBytes = xcb_get_maximum_request_length(link.conn) * 4 - 64;
  const int rowsPerBand = std::max<int>(1, static_cast<int>(maxBytes / (static_cast<std::size_t>(w) * 4)));
  std::vector<std::uint32_t> band;
  for (int y = 0; y < h; y += rowsPerBand) {
    const int rows = std::min(rowsPerBand, h - y);
    band.assign(static_cast<std::size_t>(w) * rows, 0);
    for (int r = 0; r < rows; ++r) {
      const int sy = from.y + y + r;
      if (sy < 0 || sy >= surface.height) continue;
      const int x0 = std::max<int>(0, -from.x), x1 = std::min<int>(w, surface.width - from.x);
      if (x1 > x0)
        std::memcpy(&band[static_cast<std::size_t>(r) * w + x0], &surface.At(from.x + x0, sy),
                    static_cast<std::size_t>(x1 - x0) * 4);
    }
    xcb_put_image(link.conn, XCB_IMAGE_FORMAT_Z_PIXMAP, t.win, m_gc, static_cast<uint16_t>(w),
                  static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, link.screen->root_depth,
                  static_cast<uint32_t>(band.size() * 4), reinterpret_cast<const uint8_t*>(band.data()));
  }
}

bool CDisplay::Animate(HWND hwnd, DWORD ms, DWORD flags) {
  if (GetAncestor(hwnd, GA_PARENT) != GetDesktopWindow()) return false;
  const bool hide = (flags & kAwHide) != 0, blend = (flags & kAwBlend) != 0, center = (flags & kAwCenter) != 0;
  DWORD directions = flags & (kAwHorPositive | kAwHorNegative | kAwVerPositive | kAwVerNegative);
  if (!blend && !center && !directions) return false;
  // Hiding runs a showing in the opposite direction backwards: a window hidden
  // right to left keeps its left edge and goes out towards it.
  if (hide)
    directions = ((directions & kAwHorPositive) ? kAwHorNegative : 0) | ((directions & kAwHorNegative) ? kAwHorPositive : 0) |
                 ((directions & kAwVerPositive) ? kAwVerNegative : 0) | ((directions & kAwVerNegative) ? kAwVerPositive : 0);
  ms = std::min(ms, kMaxAnimationMs);
  const int frames = std::clamp<int>(static_cast<int>(ms) / kFrameMs, 1, kMaxFrames);
  const xcb_atom_t opacity = AtomOf("_NET_WM_WINDOW_OPACITY");
  auto setOpacity = [&](CTop& t, double p) {
    const uint32_t value = static_cast<uint32_t>(std::clamp(p, 0.0, 1.0) * 0xFFFFFFFFu);
    xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, t.win, opacity, XCB_ATOM_CARDINAL, 32, 1, &value);
  };

  if (!hide) {
    {
      // The X window is made (unmapped) when the window is shown; the frames map it.
      std::lock_guard lock(m_lock);
      auto it = m_tops.find(hwnd);
      if (it != m_tops.end()) {
        if (it->second.mapped) return false;
        it->second.animating = true;
      }
    }
    m_animatingNext = hwnd;
    ShowWindow(hwnd, (flags & kAwActivate) ? SW_SHOW : SW_SHOWNA);
    m_animatingNext = nullptr;
    UpdateWindow(hwnd);
  } else {
    std::lock_guard lock(m_lock);
    auto it = m_tops.find(hwnd);
    if (it == m_tops.end() || !it->second.mapped) return false;
    it->second.animating = true;
  }
  std::shared_ptr<platform::ui::gdi::CBitmap> surface;
  {
    auto& table = platform::ui::gdi::Table();
    std::lock_guard lock(table.lock);
    auto it = table.windowSurfaces.find(hwnd);
    if (it != table.windowSurfaces.end()) surface = it->second;
  }
  const auto clock = platform::ui::GetUiClock();
  const RECT final = [&] {
    std::lock_guard lock(m_lock);
    auto it = m_tops.find(hwnd);
    return it == m_tops.end() ? RECT{} : it->second.rect;
  }();
  const int w = final.right - final.left, h = final.bottom - final.top;
  for (int k = 1; k <= frames && surface; ++k) {
    // Shown: from nothing to all; hidden: from all to nothing (the last frame
    // is the window gone).
    const double p = hide ? 1.0 - static_cast<double>(k) / frames : static_cast<double>(k) / frames;
    if (hide && k == frames) break;
    RECT at = final;
    POINT from{0, 0};
    if (!blend) {
      const int cw = (center || (directions & (kAwHorPositive | kAwHorNegative))) ? std::max(1, static_cast<int>(w * p)) : w;
      const int ch = (center || (directions & (kAwVerPositive | kAwVerNegative))) ? std::max(1, static_cast<int>(h * p)) : h;
      // Which edge stays put, and which part of the picture shows: a slide
      // brings the far part in first, a roll uncovers the picture in place.
      const bool slide = (flags & kAwSlide) != 0;
      if (center) {
        at.left += (w - cw) / 2;
        at.top += (h - ch) / 2;
        from = POINT{(w - cw) / 2, (h - ch) / 2};
      } else {
        if (directions & kAwHorNegative) {
          at.left = final.right - cw;
          from.x = slide ? 0 : w - cw;
        } else if (directions & kAwHorPositive) {
          from.x = slide ? w - cw : 0;
        }
        if (directions & kAwVerNegative) {
          at.top = final.bottom - ch;
          from.y = slide ? 0 : h - ch;
        } else if (directions & kAwVerPositive) {
          from.y = slide ? h - ch : 0;
        }
      }
      at.right = at.left + cw;
      at.bottom = at.top + ch;
    }
    {
      std::lock_guard lock(m_lock);
      auto it = m_tops.find(hwnd);
      if (it == m_tops.end()) break;
      CTop& t = it->second;
      const uint32_t geometry[] = {static_cast<uint32_t>(at.left), static_cast<uint32_t>(at.top),
                                   static_cast<uint32_t>(at.right - at.left), static_cast<uint32_t>(at.bottom - at.top)};
      xcb_configure_window(link.conn, t.win,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           geometry);
      if (blend) setOpacity(t, p);
      if (!t.mapped) {
        xcb_map_window(link.conn, t.win);
        t.mapped = true;
      }
      PutFrame(t, *surface, at, from);
      xcb_flush(link.conn);
    }
    // Paced on the layer's clock: a test's manual clock runs the frames at once.
    if (!clock->IsManual()) std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1, static_cast<int>(ms) / frames)));
  }
  {
    std::lock_guard lock(m_lock);
    auto it = m_tops.find(hwnd);
    if (it != m_tops.end()) {
      CTop& t = it->second;
      // The final state: the window in its own place (or gone), fully opaque.
      const uint32_t geometry[] = {static_cast<uint32_t>(final.left), static_cast<uint32_t>(final.top),
                                   static_cast<uint32_t>(std::max(w, 1)), static_cast<uint32_t>(std::max(h, 1))};
      const auto cookie = xcb_configure_window(
          link.conn, t.win,
          XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
      t.settled = cookie.sequence;
      t.rect = final;
      if (blend) xcb_delete_property(link.conn, t.win, opacity);
      if (hide) {
        xcb_unmap_window(link.conn, t.win);
        t.mapped = false;
      } else {
        if (!t.mapped) xcb_map_window(link.conn, t.win);
        t.mapped = true;
        if (surface) PutFrame(t, *surface, RECT{0, 0, w, h}, POINT{0, 0});
      }
      t.animating = false;
      xcb_flush(link.conn);
    }
  }
  if (hide) ShowWindow(hwnd, SW_HIDE);
  return true;
}

void CDisplay::CursorSet(HCURSOR cursor) {
  const WORD id = platform::ui::SystemCursorId(cursor);
  std::lock_guard lock(m_lock);
  xcb_cursor_t x = XCB_CURSOR_NONE;
  if (cursor && m_cursors) {
    auto& cached = m_cursorCache[id];
    if (!cached) cached = xcb_cursor_load_cursor(m_cursors, CursorName(id));
    x = cached;
  }
  if (x == m_cursor) return;
  m_cursor = x;
  for (auto& [hwnd, t] : m_tops) xcb_change_window_attributes(link.conn, t.win, XCB_CW_CURSOR, &x);
  xcb_flush(link.conn);
}

bool CDisplay::WorkArea(RECT* area) {
  // _NET_WORKAREA: x, y, width, height per desktop; the first desktop's.
  auto cookie = xcb_get_property(link.conn, 0, link.screen->root, AtomOf("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4);
  auto* r = xcb_get_property_reply(link.conn, cookie, nullptr);
  bool found = false;
  if (r && r->format == 32 && xcb_get_property_value_length(r) >= 16) {
    const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(r));
    *area = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(v[0] + v[2]),
                 static_cast<LONG>(v[1] + v[3])};
    found = v[2] > 0 && v[3] > 0;
  }
  free(r);
  if (!found) *area = RECT{0, 0, link.screen->width_in_pixels, link.screen->height_in_pixels};
  return true;
}

bool CDisplay::PointerOutside(POINT* at) {
  if (!m_pointerOutside) return false;
  auto* r = xcb_query_pointer_reply(link.conn, xcb_query_pointer(link.conn, link.screen->root), nullptr);
  if (!r) return false;
  *at = POINT{r->root_x, r->root_y};
  free(r);
  return true;
}

HWND CDisplay::TopOf(xcb_window_t win) {
  std::lock_guard lock(m_lock);
  auto it = m_byX.find(win);
  return it == m_byX.end() ? nullptr : it->second;
}

void CDisplay::Run() {
  while (xcb_generic_event_t* e = xcb_wait_for_event(link.conn)) {
    bool consumed = false;
    {
      std::vector<std::function<bool(const xcb_generic_event_t*)>> handlers;
      {
        std::lock_guard lock(m_handlersLock);
        handlers = m_handlers;
      }
      for (auto& h : handlers)
        if (h(e)) {
          consumed = true;
          break;
        }
    }
    if (!consumed) Handle(e);
    free(e);
  }
}

void CDisplay::HandleXkb(const xcb_generic_event_t* e) {
  const uint8_t type = reinterpret_cast<const uint8_t*>(e)[1];
  if (type == XCB_XKB_NEW_KEYBOARD_NOTIFY) {
    // The core keyboard taking the next key from another of its devices (the
    // XTest keyboard typing tools use, a real one) with the same keycodes: the
    // server copies that device's keymap and tells of it as of a map request.
    // Each change of the core keyboard's mapping changed its devices alike, so
    // the keymap stays. Read again now, it would be the keymap as it is by
    // then, maybe past the binding the key that comes next was pressed with.
    // A new layout (setxkbmap) comes as another request and is read.
    const auto* n = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(e);
    if (n->requestMinor == XCB_XKB_SET_MAP && n->deviceID == n->oldDeviceID && n->minKeyCode == n->oldMinKeyCode &&
        n->maxKeyCode == n->oldMaxKeyCode)
      return;
  }
  if (type == XCB_XKB_NEW_KEYBOARD_NOTIFY || type == XCB_XKB_MAP_NOTIFY) {
    if (!KeymapHas(e)) LoadKeymap();
  } else if (type == XCB_XKB_STATE_NOTIFY && m_state) {
    const auto* s = reinterpret_cast<const xcb_xkb_state_notify_event_t*>(e);
    xkb_state_update_mask(m_state, s->baseMods, s->latchedMods, s->lockedMods, static_cast<xkb_layout_index_t>(s->baseGroup),
                          static_cast<xkb_layout_index_t>(s->latchedGroup), s->lockedGroup);
  }
}

void CDisplay::Key(const xcb_key_press_event_t* e, bool down) {
  m_time = e->time;
  const unsigned scan = e->detail >= 8 ? e->detail - 8u : 0u;
  UINT vk = 0;
  uint32_t character = 0;
  if (m_state) {
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(m_state, e->detail);
    vk = VkOfKeysym(sym);
    if (!vk) vk = VkByPlace(scan);
    if (!vk) {
      // A character key off the standard places: by its Latin letter if it has one.
      const uint32_t c = xkb_keysym_to_utf32(sym);
      if (c >= 'a' && c <= 'z') vk = c - 'a' + 'A';
      else if (c >= '0' && c <= '9') vk = c;
    }
    if (down) {
      character = xkb_state_key_get_utf32(m_state, e->detail);
      if (scan < m_chars.size()) m_chars[scan] = character;
    }
  } else {
    vk = VkByPlace(scan);  // no keyboard extension: the key by its place only
  }
  // A key with a character but no virtual key of its own (a keycode the keymap
  // was just given a character for, as typing tools do for characters the
  // layout lacks) still delivers its character, as VK_PACKET.
  if (!vk && scan < m_chars.size() && (down ? character : m_chars[scan].load()) != 0) vk = VK_PACKET;
  // The press carries its character: the window thread may translate it only
  // after later presses of the same key with another shift state.
  if (vk) platform::ui::InjectKey(vk, down, scan, character <= 0xFFFF ? static_cast<wchar_t>(character) : 0);
}

void CDisplay::AnswerInspect(HWND hwnd, xcb_window_t win, uint32_t serial) {
  // At most 4 MiB, and never more than one request carries.
  const std::size_t request = static_cast<std::size_t>(xcb_get_maximum_request_length(link.conn)) * 4;
  const std::size_t bound = std::min<std::size_t>(std::size_t{4} << 20, request > 64 ? request - 64 : 0);
  const std::string answer = DescribeControls(hwnd, serial, bound);
  xcb_change_property(link.conn, XCB_PROP_MODE_REPLACE, win, AtomOf(kInspectAtom), AtomOf("UTF8_STRING"), 8,
                      static_cast<uint32_t>(answer.size()), answer.data());
  xcb_flush(link.conn);
}

void CDisplay::Handle(const xcb_generic_event_t* e) {
  if (m_xkbEvent && e->response_type == m_xkbEvent) {
    HandleXkb(e);
    return;
  }
  if (m_shmEvent && (e->response_type & 0x7F) == m_shmEvent + XCB_SHM_COMPLETION) {
    // The server finished reading a window's segment.
    const auto* x = reinterpret_cast<const xcb_shm_completion_event_t*>(e);
    if (HWND hwnd = TopOf(x->drawable)) {
      std::lock_guard lock(m_lock);
      if (auto it = m_tops.find(hwnd); it != m_tops.end() && it->second.seg == x->shmseg)
        it->second.doneSeq = e->full_sequence;
    }
    return;
  }
  switch (e->response_type & 0x7F) {
    case XCB_EXPOSE: {
      const auto* x = reinterpret_cast<const xcb_expose_event_t*>(e);
      if (HWND hwnd = TopOf(x->window)) ShowOnOwner(hwnd, RECT{x->x, x->y, x->x + x->width, x->y + x->height});
      break;
    }
    case XCB_GRAPHICS_EXPOSURE: {
      // A copy within the window found part of its source missing.
      const auto* x = reinterpret_cast<const xcb_graphics_exposure_event_t*>(e);
      if (HWND hwnd = TopOf(x->drawable)) ShowOnOwner(hwnd, RECT{x->x, x->y, x->x + x->width, x->y + x->height});
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto* x = reinterpret_cast<const xcb_configure_notify_event_t*>(e);
      HWND hwnd = TopOf(x->window);
      if (!hwnd) break;
      RECT rect;
      {
        std::lock_guard lock(m_lock);
        CTop& t = m_tops[hwnd];
        if (t.animating) break;
        if (t.settled) {
          // An animation's frame, reported late: not a move of the window manager.
          if (static_cast<int32_t>(e->full_sequence - t.settled) < 0) break;
          t.settled = 0;
        }
        rect = t.rect;
        // Positions are the root's only in a synthetic event or with no frame between.
        int left = rect.left, top = rect.top;
        if (e->response_type & 0x80) {
          left = x->x;
          top = x->y;
        } else {
          auto* r = xcb_translate_coordinates_reply(
              link.conn, xcb_translate_coordinates(link.conn, x->window, link.screen->root, 0, 0), nullptr);
          if (r) {
            left = r->dst_x;
            top = r->dst_y;
            free(r);
          }
        }
        const RECT now{left, top, left + x->width, top + x->height};
        if (EqualRect(&now, &t.rect)) break;
        t.rect = now;
        rect = now;
      }
      platform::ui::detail::RunOnWindowThread(hwnd, [hwnd, rect] {
        SetWindowPos(hwnd, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        UpdateWindow(hwnd);
      });
      break;
    }
    case XCB_MAP_NOTIFY: {
      const auto* x = reinterpret_cast<const xcb_map_notify_event_t*>(e);
      HWND hwnd = TopOf(x->window);
      if (!hwnd) break;
      // With no window manager to give it, the active window takes the focus itself.
      if (GetForegroundWindow() == hwnd) FocusOwn(x->window);
      ShowOnOwner(hwnd, RECT{0, 0, 1 << 15, 1 << 15});  // clipped to the surface when shown
      break;
    }
    case XCB_MAPPING_NOTIFY: {
      // The core keymap changed (a key given another character): read it again.
      const auto* x = reinterpret_cast<const xcb_mapping_notify_event_t*>(e);
      if (m_xkb && m_device >= 0 && x->request != XCB_MAPPING_POINTER && !KeymapHas(e)) LoadKeymap();
      break;
    }
    case XCB_KEY_PRESS: Key(reinterpret_cast<const xcb_key_press_event_t*>(e), true); break;
    case XCB_KEY_RELEASE: Key(reinterpret_cast<const xcb_key_press_event_t*>(e), false); break;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY: {
      const auto* x = reinterpret_cast<const xcb_button_press_event_t*>(e);
      m_time = x->time;
      HWND hwnd = TopOf(x->event);
      if (!hwnd) break;
      RECT rect;
      GetWindowRect(hwnd, &rect);
      const POINT at{rect.left + x->event_x, rect.top + x->event_y};
      const bool down = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
      if ((e->response_type & 0x7F) == XCB_MOTION_NOTIFY) {
        platform::ui::InjectMouseMove(at);
      } else if (x->detail == 4 || x->detail == 5) {
        if (!down) break;
        // The wheel goes to the focus window of the window's thread, in its
        // place among the pointer's input.
        WORD keys = 0;
        if (x->state & XCB_MOD_MASK_SHIFT) keys |= MK_SHIFT;
        if (x->state & XCB_MOD_MASK_CONTROL) keys |= MK_CONTROL;
        platform::ui::InjectMouseWheel(hwnd, at, x->detail == 4 ? 120 : -120, keys);
      } else if (x->detail >= 1 && x->detail <= 3) {
        const UINT button = x->detail == 1 ? VK_LBUTTON : x->detail == 2 ? VK_MBUTTON : VK_RBUTTON;
        platform::ui::InjectMouseMove(at);
        platform::ui::InjectMouseButton(button, down, at);
      }
      break;
    }
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: {
      // The pointer comes into one of the program's windows or goes out of it to
      // the desktop or another program's window. A grab's start or end moves
      // nothing, and a leave into a window of our own is that window's enter.
      const auto* x = reinterpret_cast<const xcb_enter_notify_event_t*>(e);
      m_time = x->time;
      HWND hwnd = TopOf(x->event);
      if (!hwnd || x->detail == XCB_NOTIFY_DETAIL_INFERIOR) break;
      const POINT at{x->root_x, x->root_y};
      if ((e->response_type & 0x7F) == XCB_ENTER_NOTIFY) {
        m_pointerOutside = false;
        platform::ui::InjectMouseMove(at);
      } else if (x->mode == XCB_NOTIFY_MODE_NORMAL) {
        m_pointerOutside = true;
        platform::ui::InjectPointerLeft(at);
      }
      break;
    }
    case XCB_FOCUS_IN: {
      const auto* x = reinterpret_cast<const xcb_focus_in_event_t*>(e);
      if (x->detail == XCB_NOTIFY_DETAIL_POINTER || x->mode == XCB_NOTIFY_MODE_GRAB ||
          x->mode == XCB_NOTIFY_MODE_UNGRAB)
        break;
      // The focus this display gave a window it activated itself comes back late,
      // maybe after the program activated another (and after the display gave
      // that one the focus too): it activates nothing.
      const uint32_t seq = e->full_sequence;
      bool self = false;
      {
        std::lock_guard lock(m_ownFocusLock);
        self = std::any_of(m_ownFocus.begin(), m_ownFocus.end(),
                           [&](const auto& own) { return own.first == seq && own.second == x->event; });
        // Requests up to this one are done: their focus events, if any, came already.
        std::erase_if(m_ownFocus, [&](const auto& own) { return static_cast<int32_t>(own.first - seq) <= 0; });
      }
      HWND hwnd = TopOf(x->event);
      if (self || !hwnd || GetForegroundWindow() == hwnd) break;
      // The window manager activated the window: it becomes the active window of
      // its thread (already on the screen where the manager put it).
      platform::ui::detail::RunOnWindowThread(hwnd, [hwnd] {
        if (IsWindow(hwnd)) SetActiveWindow(hwnd);
      });
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto* x = reinterpret_cast<const xcb_property_notify_event_t*>(e);
      m_time = x->time;
      if (x->atom == m_timeAtom) {
        std::lock_guard lock(m_timeLock);
        m_timeAnswer = x->time;
        ++m_timeAnswers;
        m_timeCv.notify_all();
      }
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* x = reinterpret_cast<const xcb_client_message_event_t*>(e);
      HWND hwnd = TopOf(x->window);
      // The window manager's close is the caption's close box: refused while the
      // window menu has Close disabled. Asked on the window's thread, which is the
      // one that changes its menu.
      if (hwnd && x->type == AtomOf("WM_PROTOCOLS") && x->data.data32[0] == AtomOf("WM_DELETE_WINDOW"))
        platform::ui::detail::RunOnWindowThread(hwnd, [hwnd] {
          if (platform::ui::detail::SystemCloseEnabled(hwnd)) PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        });
      // A test's look-up of the window's controls, only when the environment asks
      // for it: described by the window's thread once the input that came before
      // the question has been handled, so the answer shows what it did.
      if (hwnd && x->format == 32 && x->type == AtomOf(kInspectAtom) && InspectAsked())
        platform::ui::detail::RunAfterQueuedInput(hwnd, [this, hwnd, win = x->window, serial = x->data.data32[0]] {
          if (IsWindow(hwnd)) AnswerInspect(hwnd, win, serial);
        });
      break;
    }
    default: break;
  }
}

CDisplay* g_display = nullptr;
std::once_flag g_once;

CDisplay* Get() {
  std::call_once(g_once, [] {
    const char* name = std::getenv("DISPLAY");
    const char* headless = std::getenv("KELVO_UI_HEADLESS");
    if (!name || !*name) return;
    if (headless && *headless && std::strcmp(headless, "0") != 0) return;
    // Kept for the life of the process: the event thread runs until it ends.
    auto* d = new CDisplay;
    if (d->Open()) {
      g_display = d;
      if (d->Shm())
        platform::ui::gdi::SetSurfaceMemory(platform::ui::gdi::CSurfaceMemory{
            [](std::size_t bytes) { return g_display->TakeSurfaceMemory(bytes); },
            [](void* block, std::size_t) { g_display->GiveBackSurfaceMemory(block); }});
    } else {
      delete d;
    }
  });
  return g_display;
}

}  // namespace

const CLink* Link() {
  CDisplay* d = Get();
  return d ? &d->link : nullptr;
}

xcb_atom_t Atom(const std::string& name) {
  CDisplay* d = Get();
  return d ? d->AtomOf(name) : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_timestamp_t LastTime() {
  CDisplay* d = Get();
  return d ? d->Time() : XCB_CURRENT_TIME;
}

void AddEventHandler(std::function<bool(const xcb_generic_event_t*)> handler) {
  if (CDisplay* d = Get()) d->AddHandler(std::move(handler));
}

}  // namespace platform::ui::x11

namespace platform::ui::detail {

IDisplay* Display() { return platform::ui::x11::Get(); }

bool AnimateOnDisplay(HWND hwnd, DWORD ms, DWORD flags) {
  IDisplay* d = Display();
  return d && d->Animate(hwnd, ms, flags);
}

bool RunOnWindowThread(HWND hwnd, std::function<void()> call) {
  CQueue& me = CurrentQueue();
  {
    CState& s = State();
    std::lock_guard lock(s.lock);
    CWindow* w = Find(s, hwnd);
    if (!w) return false;
    if (w->threadId != me.threadId) {
      auto q = s.queues.find(w->threadId);
      if (q == s.queues.end()) return false;
      // Nobody waits for the call, so it names no sender: the calling thread may
      // end, and its queue go, before the window's thread runs it.
      auto sent = std::make_shared<CSent>();
      sent->hwnd = hwnd;
      sent->call = std::move(call);
      q->second->sent.push_back(std::move(sent));
      q->second->wake.notify_all();
      return true;
    }
  }
  call();
  return true;
}

}  // namespace platform::ui::detail

namespace platform::ui {

bool HasDisplay() { return x11::Get() != nullptr; }

std::string NoDisplayMessage() {
  const char* headless = std::getenv("KELVO_UI_HEADLESS");
  if (headless && *headless && std::strcmp(headless, "0") != 0) return {};
  if (x11::Get() != nullptr) return {};
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "no display is open: DISPLAY is not set (KELVO_UI_HEADLESS=1 draws in memory)";
  return std::string("no display is open: the display \"") + name + "\" cannot be opened";
}

std::uint32_t X11WindowOf(HWND hwnd) {
  auto* d = x11::Get();
  return d ? d->WindowOf(hwnd) : 0;
}

int DisplayDpi() {
  auto* d = x11::Get();
  return d ? d->Dpi() : 96;
}

bool DisplayUsesSharedMemory() {
  auto* d = x11::Get();
  return d && d->Shm();
}

}  // namespace platform::ui
