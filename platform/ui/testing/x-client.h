// A second X client for the display tests: it looks at the windows the layer
// shows (images, geometry), drives the server with XTest as a user would, and
// plays the other programs of a desktop (a window manager's resize, a clipboard
// peer, a tray manager).
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/testing/pump.h"
#include "platform/ui/user/winuser.h"

namespace platform::ui::testing {

class CXClient {
 public:
  CXClient() {
    m_conn = xcb_connect(nullptr, nullptr);
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data;
  }
  ~CXClient() { xcb_disconnect(m_conn); }
  CXClient(const CXClient&) = delete;
  CXClient& operator=(const CXClient&) = delete;

  bool Ok() const { return xcb_connection_has_error(m_conn) == 0; }
  xcb_connection_t* Conn() const { return m_conn; }
  xcb_window_t Root() const { return m_screen->root; }
  xcb_screen_t* Screen() const { return m_screen; }

  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(m_conn, xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  // The window's pixels, top-down, 0x00RRGGBB each; empty when it cannot be read.
  std::vector<uint32_t> Image(xcb_window_t win, int w, int h) {
    auto* r = xcb_get_image_reply(
        m_conn,
        xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, win, 0, 0, static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), ~0u),
        nullptr);
    std::vector<uint32_t> out;
    if (!r) return out;
    if (xcb_get_image_data_length(r) == w * h * 4) {
      out.resize(static_cast<std::size_t>(w) * h);
      std::memcpy(out.data(), xcb_get_image_data(r), out.size() * 4);
      for (auto& p : out) p &= 0xFFFFFFu;
    }
    free(r);
    return out;
  }

  // The server has done everything this client asked.
  void Sync() { free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

  // XTest: keys by X key code, the pointer and its buttons.
  void Key(uint8_t keycode, bool down) {
    xcb_test_fake_input(m_conn, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
    Sync();
  }
  void Tap(uint8_t keycode) {
    Key(keycode, true);
    Key(keycode, false);
  }
  void MoveTo(int x, int y) {
    xcb_test_fake_input(m_conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_screen->root, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    Sync();
  }
  void Button(uint8_t button, bool down) {
    xcb_test_fake_input(m_conn, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    Sync();
  }
  void Click(int x, int y, uint8_t button = 1) {
    MoveTo(x, y);
    Button(button, true);
    Button(button, false);
  }

  // The next event `wanted` accepts (others are dropped), or null after a
  // generous bound; the caller frees it.
  xcb_generic_event_t* WaitEvent(const std::function<bool(const xcb_generic_event_t*)>& wanted,
                                 std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(m_conn)) {
        if (wanted(e)) return e;
        free(e);
      }
      if (std::chrono::steady_clock::now() > end || xcb_connection_has_error(m_conn)) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // A plain window of this client's (for selections and trays).
  xcb_window_t MakeWindow(uint32_t eventMask, int w = 1, int h = 1) {
    const xcb_window_t win = xcb_generate_id(m_conn);
    xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, win, m_screen->root, 0, 0, static_cast<uint16_t>(w),
                      static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual,
                      XCB_CW_EVENT_MASK, &eventMask);
    Sync();
    return win;
  }

  // Whether the server's keyboard focus is on a window.
  bool HasFocus(xcb_window_t win) {
    auto* f = xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr);
    const bool has = f && win && f->focus == win;
    free(f);
    return has;
  }

  // The X key code of a key by its place on a standard keyboard: the letter it
  // types in the US layout.
  static uint8_t KeyOf(char c) {
    const char* rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    const int starts[] = {2, 16, 30, 44};
    for (int r = 0; r < 4; ++r)
      if (const char* at = std::strchr(rows[r], c)) return static_cast<uint8_t>(starts[r] + (at - rows[r]) + 8);
    if (c == ' ') return 57 + 8;
    return 0;
  }

 private:
  xcb_connection_t* m_conn;
  xcb_screen_t* m_screen;
};

}  // namespace platform::ui::testing
