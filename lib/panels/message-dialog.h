// The console's message dialog: a caption, a message with an optional
// standard icon, the choices as clickable panels and a close button. It sizes
// itself to its text and choices within limits taken from the screen, and
// wraps lines that would be too wide.
//
// DoMessageDialog runs it modally over the parent (or, with no parent, over the
// active window) and returns the id of the clicked choice (100 for the first,
// 101 for the second, ...), IDCANCEL (2) for the close button, Escape or the
// Close command, or -1 when the dialog cannot be created.
//
// The flags are the message-box flags; only the icon bits (flags & 0xF0) are
// used: 0x10 stop, 0x20 question, 0x30 exclamation, 0x40 information. The set
// name names the panel description that shapes each choice; empty keeps
// "PanelTemplateInfo.xml". The dialog template (10200) and the panel
// descriptions are resources of the console's module. Window thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/user/winuser.h"

namespace ob_panels {

// The dialog template and its controls.
inline constexpr int kMessageDialogId = 10200;
inline constexpr int kMessageDialogPlaceholderId = 10201;
inline constexpr int kMessageDialogIconId = 10202;
inline constexpr int kMessageDialogTextId = 10203;
inline constexpr int kMessageDialogBottomId = 10204;
inline constexpr int kMessageDialogCloseId = 10205;
// The id of the first choice; the others follow in order.
inline constexpr int kMessageDialogFirstChoice = 100;

// Two choices: the first is 100, the second 101. Note the order: the text
// comes before the caption.
int DoMessageDialog(HWND parent, const std::wstring& text, const std::wstring& caption, UINT flags,
                    const std::wstring& firstChoice, const std::wstring& secondChoice,
                    const std::wstring& setName = std::wstring());

// One choice per caption, 100 + its index.
int DoMessageDialog(HWND parent, const std::wstring& text, const std::wstring& caption, UINT flags,
                    const std::vector<std::wstring>& choices, const std::wstring& setName = std::wstring());

}  // namespace ob_panels
