// The administrator wizards' message dialog (template 2509, from the program):
// a white box with the caption, an icon by the message-box type, the message
// (wrapped at words within 65 % of the screen's width), one or two buttons and,
// when there are details, a toggle that shows them in a read-only box below.
//
// The type's icon bits choose the icon (0x10 stop, 0x20 question, 0x30
// exclamation, 0x40 information; others none); its button bits the buttons:
// MB_YESNO "Да"/"Нет" (strings 32794/32795, toggle 2503/2504), MB_OKCANCEL
// "OK"/"Отмена" (2506/2507, toggle 2501/2502), anything else "OK" alone. A
// non-zero label id given by the caller replaces a button's default text.
//
// DoMessageDialog answers IDYES/IDOK for the first button, IDNO/IDCANCEL for
// the second, IDCANCEL for Escape or the Close command, and -1 when the dialog
// cannot be made. Window thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/user/winuser.h"

namespace ob_wzd {

inline constexpr UINT kMessageDlgId = 2509;
inline constexpr int kMsgFirstButton = 2510;
inline constexpr int kMsgIcon = 2511;
inline constexpr int kMsgText = 2512;
inline constexpr int kMsgDetailsToggle = 2513;
inline constexpr int kMsgDetails = 2514;
inline constexpr int kMsgSecondButton = 2515;

struct MessageDlgOptions {
  std::wstring text;
  std::wstring caption;
  UINT type = MB_OK;
  std::wstring details;
  UINT firstLabelId = 0;
  UINT secondLabelId = 0;
  // Runs at the end of the initialisation (tests drive the dialog from it).
  std::function<void(HWND)> onInit;
};

// Over `parent`, or over the active window when it is null.
int DoMessageDialog(HWND parent, const MessageDlgOptions& options);
int DoMessageDialog(HWND parent, const std::wstring& text, const std::wstring& caption, UINT type,
                    const std::wstring& details = std::wstring(), UINT firstLabelId = 0, UINT secondLabelId = 0);

// Makes the dialog the console message box of the process (ob_ctl::ShowWzdMessage),
// so the wizard base's and the pages' messages use it. The programs call it at
// their start; tests that record the messages install their own box after.
void UseWizardMessageDialog();

}  // namespace ob_wzd
