// A tray manager played by a test on its own X connection: it owns the tray
// selection, says so on the root window, and embeds the icon windows that ask
// to dock. Stopping it is a tray manager that went away.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>

#include "platform/ui/testing/x-client.h"

namespace client_test {

class CTestTray {
 public:
  explicit CTestTray(platform::ui::testing::CXClient& x) : m_x(x) {}

  void Start() {
    m_window = m_x.MakeWindow(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, 60, 40);
    xcb_map_window(m_x.Conn(), m_window);
    const xcb_atom_t selection = m_x.Atom("_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(m_x.Conn(), m_window, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = m_x.Root();
    m.type = m_x.Atom("MANAGER");
    m.data.data32[0] = XCB_CURRENT_TIME;
    m.data.data32[1] = selection;
    m.data.data32[2] = m_window;
    xcb_send_event(m_x.Conn(), 0, m_x.Root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&m));
    m_x.Sync();
  }

  void Stop() {
    xcb_destroy_window(m_x.Conn(), m_window);
    m_x.Sync();
    m_window = 0;
  }

  // Waits for a dock request and embeds its icon window at (10, 10) of the
  // tray, 22 by 22; the icon window, or 0 when none asked.
  xcb_window_t Dock() {
    const xcb_atom_t type = m_x.Atom("_NET_SYSTEM_TRAY_OPCODE");
    xcb_generic_event_t* e = m_x.WaitEvent([&](const xcb_generic_event_t* e) {
      if ((e->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      return m->type == type && m->data.data32[1] == 0;
    });
    if (!e) return 0;
    const xcb_window_t icon = reinterpret_cast<xcb_client_message_event_t*>(e)->data.data32[2];
    free(e);
    xcb_reparent_window(m_x.Conn(), icon, m_window, 10, 10);
    const uint32_t size[] = {22, 22};
    xcb_configure_window(m_x.Conn(), icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(m_x.Conn(), icon);
    m_x.Sync();
    return icon;
  }

  xcb_window_t Window() const { return m_window; }

 private:
  platform::ui::testing::CXClient& m_x;
  xcb_window_t m_window = 0;
};

}  // namespace client_test
