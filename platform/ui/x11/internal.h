// The X11 backend's connection, shared by its sources (windows, clipboard, tray).
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <string>

namespace platform::ui::x11 {

struct CLink {
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  int screenNumber = 0;
};

// The connection, or nullptr headless.
const CLink* Link();
// An atom by name (interned once).
xcb_atom_t Atom(const std::string& name);
// The server time of the last event seen (for selections and docking).
xcb_timestamp_t LastTime();
// An event watcher, run on the event thread before the windows' own handling;
// true when it consumed the event.
void AddEventHandler(std::function<bool(const xcb_generic_event_t*)> handler);

}  // namespace platform::ui::x11
