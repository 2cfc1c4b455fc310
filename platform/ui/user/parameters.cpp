// System parameters: fixed settings of the classic look, and the work area.
#include "platform/ui/user/parameters.h"

#include "platform/ui/user/display.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

// Answers queries for system parameters with fixed values, with values derived from
// GetSystemMetrics, or with the work area, the one setting a caller can change here.
// SystemParametersInfoW picks the case by action and checks the caller's buffer before writing;
// refusals go through Fail, which sets the last error. The lock guards g_workArea, which is empty
// until SPI_SETWORKAREA stores a rectangle and is emptied again by null data.
std::mutex g_lock;
std::optional<RECT> g_workArea;

// The system's user-interface font: 8 points at 96 dots per inch.
LOGFONTW UiFont(LONG weight = FW_NORMAL) {
  LOGFONTW f{};
  // A negative height counts the character without internal leading: 8 * 96 / 72 is 10.67, rounded
  // to 11.
  f.lfHeight = -11;
  f.lfWeight = weight;
  f.lfCharSet = DEFAULT_CHARSET;
  std::memcpy(f.lfFaceName, L"Tahoma", sizeof(L"Tahoma"));
  return f;
}

BOOL Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

RECT Desktop() {
  const SIZE s = platform::ui::DesktopSize();
  return RECT{0, 0, s.cx, s.cy};
}

}  // namespace

BOOL SystemParametersInfoW(UINT action, UINT param, PVOID data, UINT) {
  auto putUint = [&](UINT v) {
    if (!data) return Fail();
    *static_cast<UINT*>(data) = v;
    return TRUE;
  };
  switch (action) {
    case SPI_GETKEYBOARDSPEED: return putUint(31);
    case SPI_GETKEYBOARDDELAY: return putUint(1);
    case SPI_GETWHEELSCROLLLINES: return putUint(3);
    case SPI_GETWHEELSCROLLCHARS: return putUint(3);
    case SPI_GETFLATMENU:
      if (!data) return Fail();
      *static_cast<BOOL*>(data) = FALSE;
      return TRUE;
    case SPI_GETICONTITLELOGFONT: {
      if (!data || param < sizeof(LOGFONTW)) return Fail();
      const LOGFONTW f = UiFont();
      std::memcpy(data, &f, sizeof f);
      return TRUE;
    }
    case SPI_GETNONCLIENTMETRICS: {
      if (!data) return Fail();
      auto* m = static_cast<NONCLIENTMETRICSW*>(data);
      // The caller must set cbSize beforehand, as it tells which form the buffer has.
      const UINT size = m->cbSize;
      // The older form ends before iPaddedBorderWidth.
      const UINT older = static_cast<UINT>(offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth));
      if ((size != sizeof(NONCLIENTMETRICSW) && size != older) || (param != 0 && param != size)) return Fail();
      NONCLIENTMETRICSW out{};
      out.cbSize = size;
      out.iBorderWidth = 1;
      out.iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
      out.iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
      // One less than the metric, so adding 1 gives the metric back.
      out.iCaptionWidth = GetSystemMetrics(SM_CYCAPTION) - 1;
      out.iCaptionHeight = GetSystemMetrics(SM_CYCAPTION) - 1;
      out.lfCaptionFont = UiFont(FW_BOLD);
      out.iSmCaptionWidth = GetSystemMetrics(SM_CYSMCAPTION) - 1;
      out.iSmCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION) - 1;
      out.lfSmCaptionFont = UiFont(FW_BOLD);
      out.iMenuWidth = GetSystemMetrics(SM_CYMENU) - 1;
      out.iMenuHeight = GetSystemMetrics(SM_CYMENU) - 1;
      out.lfMenuFont = UiFont();
      out.lfStatusFont = UiFont();
      out.lfMessageFont = UiFont();
      // Built in full, then copied only up to the caller's size, so the shorter form's buffer is
      // not overrun.
      std::memcpy(data, &out, size);
      return TRUE;
    }
    case SPI_GETWORKAREA: {
      if (!data) return Fail();
      // The display's work area (the desktop less its panels), unless set here.
      RECT shown;
      // Asked before g_lock is taken; shown is read only when this succeeded.
      const bool fromDisplay = platform::ui::detail::Display() && platform::ui::detail::Display()->WorkArea(&shown);
      std::lock_guard lock(g_lock);
      *static_cast<RECT*>(data) = g_workArea.value_or(fromDisplay ? shown : Desktop());
      return TRUE;
    }
    case SPI_SETWORKAREA: {
      const RECT desktop = Desktop();
      std::lock_guard lock(g_lock);
      if (!data) {
        g_workArea.reset();
        return TRUE;
      }
      const RECT r = *static_cast<const RECT*>(data);
      // Edges may touch the desktop's but not pass them, and an empty or inverted rectangle is
      // refused, leaving the former area in place.
      if (r.left < desktop.left || r.top < desktop.top || r.right > desktop.right || r.bottom > desktop.bottom ||
          r.left >= r.right || r.top >= r.bottom)
        return Fail();
      g_workArea = r;
      return TRUE;
    }
    default:
      return Fail();
  }
}
