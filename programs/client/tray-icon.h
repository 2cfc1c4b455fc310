// The client's notification-area icon: its record for Shell_NotifyIconW and the
// flags that say whether it is shown (hidden), registered with the tray
// (removed) and to be added again (pending). The shell's call is injected, so
// the flags can be followed without a display; the program passes
// Shell_NotifyIconW. The tray layer docks the icon again by itself after a tray
// manager restart; ReAdd serves a pending icon whose first add failed.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/desktop/shellapi.h"

namespace app {

inline constexpr UINT kTrayCallbackMessage = 0x800A;  // WM_APP + 10
inline constexpr UINT kTrayIconId = 138;
inline constexpr int kConnectedIcon = 5014;
inline constexpr int kDisconnectedIcon = 5015;

class tray_icon {
 public:
  using shell_call = std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)>;
  explicit tray_icon(shell_call shell = &::Shell_NotifyIconW);

  // Fills the record and, unless hidden, adds the icon; the outcome of the add
  // (TRUE when nothing was sent).
  BOOL Init(HWND window, UINT callbackMessage, const std::wstring& tooltip, HICON icon, UINT id, bool hidden);
  BOOL Add();
  BOOL Remove();
  BOOL ChangeIcon(HICON icon);
  // Adds a pending icon again (a tray that came back, a changed work area).
  void ReAdd();
  bool IsShown() const { return !m_hidden; }

  bool hidden() const { return m_hidden; }
  bool removed() const { return m_removed; }
  bool pending() const { return m_pending; }
  const NOTIFYICONDATAW& data() const { return m_data; }

 private:
  shell_call m_shell;
  NOTIFYICONDATAW m_data{};
  bool m_hidden = true;
  bool m_removed = true;
  bool m_pending = false;
  UINT m_creationFlags = 0;
};

// The connected or disconnected icon, as the client switches it: an icon not
// shown is registered again first.
void set_session_icon(tray_icon& tray, HICON icon);

}  // namespace app
