// A tray manager played by a test on its own X connection: it owns the tray
// selection, says so on the root window, and embeds the icon windows that ask
// to dock (XEmbed: at (10, 10) of the tray, 22 by 22). Stopping it is a tray
// manager that went away.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ui/testing/x-client.h"

namespace platform::ui::testing {

class CTestTray {
 public:
  // `width`: the tray window's width (40 high).
  explicit CTestTray(CXClient& x, std::uint16_t width = 60) : m_x(x), m_width(width) {}

  void Start() {
    m_window = m_x.MakeWindow(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, m_width, 40);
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

  // The next tray message of an opcode (0 the dock request with its icon
  // window, 1 a balloon's start with its length); false when none came.
  bool Opcode(std::uint32_t opcode, xcb_client_message_event_t* out) {
    const xcb_atom_t type = m_x.Atom("_NET_SYSTEM_TRAY_OPCODE");
    xcb_generic_event_t* e = m_x.WaitEvent([&](const xcb_generic_event_t* e) {
      if ((e->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      return m->type == type && m->data.data32[1] == opcode;
    });
    if (!e) return false;
    *out = *reinterpret_cast<xcb_client_message_event_t*>(e);
    free(e);
    return true;
  }

  // A balloon's text, gathered from its data messages.
  std::string BalloonText(std::size_t length) {
    const xcb_atom_t type = m_x.Atom("_NET_SYSTEM_TRAY_MESSAGE_DATA");
    std::string text;
    while (text.size() < length) {
      xcb_generic_event_t* e = m_x.WaitEvent([&](const xcb_generic_event_t* e) {
        return (e->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
               reinterpret_cast<const xcb_client_message_event_t*>(e)->type == type;
      });
      if (!e) break;
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      text.append(reinterpret_cast<const char*>(m->data.data8), std::min<std::size_t>(20, length - text.size()));
      free(e);
    }
    return text;
  }

  // Embeds an icon window at (10, 10) of the tray, as XEmbed has it.
  void Embed(xcb_window_t icon) {
    xcb_reparent_window(m_x.Conn(), icon, m_window, 10, 10);
    const std::uint32_t size[] = {22, 22};
    xcb_configure_window(m_x.Conn(), icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(m_x.Conn(), icon);
    m_x.Sync();
  }

  // Waits for a dock request and embeds its icon window: the icon window, or
  // 0 when none asked.
  xcb_window_t Dock() {
    xcb_client_message_event_t dock{};
    if (!Opcode(0, &dock)) return 0;
    const xcb_window_t icon = dock.data.data32[2];
    Embed(icon);
    return icon;
  }

  xcb_window_t Window() const { return m_window; }

 private:
  CXClient& m_x;
  std::uint16_t m_width;
  xcb_window_t m_window = 0;
};

}  // namespace platform::ui::testing
