// The hyperlink's ties to the shell and to the static control's text layout.
#include "platform/ui/atl/atlctrlx.h"

#include "platform/ui/desktop/shellapi.h"

namespace platform::ui::atl {

HINSTANCE ShellOpen(HWND owner, LPCWSTR target) {
  if (!target || !*target)
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(ERROR_FILE_NOT_FOUND));
  return ::ShellExecuteW(owner, L"open", target, nullptr, nullptr, SW_SHOWNORMAL);
}

UINT LabelFormat(DWORD staticStyle) {
  switch (staticStyle & SS_TYPEMASK) {
    case SS_CENTER: return DT_CENTER;
    case SS_RIGHT: return DT_RIGHT;
    default: return DT_LEFT;
  }
}

}  // namespace platform::ui::atl
