#include "client/tray-icon.h"

#include <algorithm>

namespace app {

tray_icon::tray_icon(shell_call shell) : m_shell(std::move(shell)) {}

BOOL tray_icon::Init(HWND window, UINT callbackMessage, const std::wstring& tooltip, HICON icon, UINT id,
                     bool hidden) {
  m_data = {};
  m_data.cbSize = sizeof(NOTIFYICONDATAW);
  m_data.hWnd = window;
  m_data.uID = id;
  m_data.hIcon = icon;
  m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_data.uCallbackMessage = callbackMessage;
  const std::size_t length = std::min<std::size_t>(tooltip.size(), 127);
  std::copy_n(tooltip.begin(), length, m_data.szTip);
  m_data.szTip[length] = 0;
  m_hidden = hidden;
  if (hidden) {
    m_data.uFlags = NIF_STATE;
    m_data.dwState = m_data.dwStateMask = 0x1;  // NIS_HIDDEN
  }
  m_creationFlags = m_data.uFlags;
  // The icon is added hidden too: the tray holds it, not showing it.
  const BOOL added = m_shell(NIM_ADD, &m_data);
  m_removed = m_pending = !added;
  return added;
}

BOOL tray_icon::Add() {
  if (!m_removed) Remove();
  m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  if (m_shell(NIM_ADD, &m_data)) {
    m_hidden = m_removed = false;
  } else {
    m_pending = true;
  }
  return !m_removed;
}

BOOL tray_icon::Remove() {
  m_pending = false;
  if (m_removed) return TRUE;
  m_data.uFlags = 0;
  if (m_shell(NIM_DELETE, &m_data)) m_hidden = m_removed = true;
  return m_removed;
}

BOOL tray_icon::ChangeIcon(HICON icon) {
  m_data.uFlags = NIF_ICON;
  m_data.hIcon = icon;
  if (m_hidden) return TRUE;
  return m_shell(NIM_MODIFY, &m_data);
}

void tray_icon::ReAdd() {
  if (!m_pending || m_hidden) return;
  m_data.uFlags = m_creationFlags;
  const BOOL added = m_shell(NIM_ADD, &m_data);
  // Either way nothing is pending any longer: a failure leaves the icon hidden,
  // and the next icon switch registers it again.
  m_hidden = !added;
  m_pending = false;
  if (added) m_removed = false;
}

void set_session_icon(tray_icon& tray, HICON icon) {
  if (!tray.IsShown()) {
    tray.Remove();
    tray.Add();
  }
  tray.ChangeIcon(icon);
}

}  // namespace app
