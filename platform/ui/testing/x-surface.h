// For window tests that run the window layer in their own process under Xvfb:
// whether the X server shows a top-level window's surface pixel for pixel, so
// that what a golden of the surface says is really on the screen.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/ui/gdi/internal.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/x11/x11.h"

namespace platform::ui::testing {

inline bool ServerShowsSurface(CXClient& x, HWND top) {
  std::shared_ptr<platform::ui::gdi::CBitmap> surface;
  {
    auto& t = platform::ui::gdi::Table();
    std::lock_guard lock(t.lock);
    auto it = t.windowSurfaces.find(top);
    if (it == t.windowSurfaces.end()) return false;
    surface = it->second;
  }
  const xcb_window_t win = platform::ui::X11WindowOf(top);
  if (!win) return false;
  const auto image = x.Image(win, surface->width, surface->height);
  if (image.empty()) return false;
  surface->BeginRaw();
  for (int y = 0; y < surface->height; ++y)
    for (int column = 0; column < surface->width; ++column)
      if ((surface->At(column, y) & 0xFFFFFFu) != image[static_cast<std::size_t>(y) * surface->width + column])
        return false;
  return true;
}

}  // namespace platform::ui::testing
