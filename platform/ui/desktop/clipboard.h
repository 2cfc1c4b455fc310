// The clipboard. One thread at a time has it open; what a program puts there is
// kept by the layer (the blocks handed to SetClipboardData are the clipboard's
// from then on). With an X display, text goes out through the CLIPBOARD
// selection, served while this process owns it, and text another client owns
// comes in through it; headless, the clipboard is the process's own.
#pragma once

#include "platform/memory/global.h"
#include "platform/ui/user/winuser.h"

// The clipboard's own error code.
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_OEMTEXT = 7;
inline constexpr UINT CF_UNICODETEXT = 13;

// Fails with ERROR_ACCESS_DENIED while another thread has the clipboard open.
BOOL OpenClipboard(HWND owner);
// These fail with ERROR_CLIPBOARD_NOT_OPEN unless the calling thread opened it.
BOOL CloseClipboard();
BOOL EmptyClipboard();
// Takes the block (null data is refused: delayed rendering is not offered).
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's block (valid until the clipboard is closed); text in one text
// format is there in the others too.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
