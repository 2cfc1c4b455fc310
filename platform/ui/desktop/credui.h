// The credentials prompt: a modal dialog of the window layer that asks for a
// user name and a password (and whether to remember them), over the caller's
// buffers.
//
// CredUIPromptForCredentialsW shows the message and caption given (defaults name
// the target), the user name and password fields filled from the buffers, and a
// "Remember my password" check box when saving is possible: shown with
// CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX, or unless DO_NOT_PERSIST or PERSIST is given;
// its state starts from *save and is returned there. OK (enabled once a user
// name is typed) copies both fields into the buffers (cut to their sizes) and
// answers ERROR_SUCCESS (NO_ERROR); Cancel, Escape or the close box answer ERROR_CANCELLED and
// leave the buffers as they were. Flags:
//   GENERIC_CREDENTIALS   the names are taken as typed; what is remembered is a
//                         generic credential of the target (CredWriteW);
//   ALWAYS_SHOW_UI        asks even when a remembered credential of the target
//                         exists (without it, with GENERIC_CREDENTIALS and no
//                         INCORRECT_PASSWORD, the remembered one is answered at once);
//   DO_NOT_PERSIST        nothing is remembered; PERSIST remembers without asking;
//   EXPECT_CONFIRMATION   remembers only when CredUIConfirmCredentialsW confirms;
//   INCORRECT_PASSWORD    tells the person the last try failed;
//   KEEP_USERNAME         the user name cannot be changed.
// Conflicting flags (PERSIST with DO_NOT_PERSIST, ALWAYS_SHOW_UI without
// GENERIC_CREDENTIALS) give ERROR_INVALID_FLAGS; null or empty buffers, or a
// structure of another size, ERROR_INVALID_PARAMETER. Passwords pass only
// through wiped memory, and the password field is overwritten before the dialog
// goes. Runs on the calling thread's queue, as any modal dialog.
#pragma once

#include "platform/credentials/credentials.h"
#include "platform/ui/dialog/dialogs.h"

inline constexpr DWORD CREDUI_MAX_MESSAGE_LENGTH = 1024;
inline constexpr DWORD CREDUI_MAX_CAPTION_LENGTH = 128;
inline constexpr DWORD CREDUI_MAX_PASSWORD_LENGTH = 256;

inline constexpr DWORD CREDUI_FLAGS_INCORRECT_PASSWORD = 0x00001;
inline constexpr DWORD CREDUI_FLAGS_DO_NOT_PERSIST = 0x00002;
inline constexpr DWORD CREDUI_FLAGS_REQUEST_ADMINISTRATOR = 0x00004;
inline constexpr DWORD CREDUI_FLAGS_EXCLUDE_CERTIFICATES = 0x00008;
inline constexpr DWORD CREDUI_FLAGS_REQUIRE_CERTIFICATE = 0x00010;
inline constexpr DWORD CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX = 0x00040;
inline constexpr DWORD CREDUI_FLAGS_ALWAYS_SHOW_UI = 0x00080;
inline constexpr DWORD CREDUI_FLAGS_REQUIRE_SMARTCARD = 0x00100;
inline constexpr DWORD CREDUI_FLAGS_PASSWORD_ONLY_OK = 0x00200;
inline constexpr DWORD CREDUI_FLAGS_VALIDATE_USERNAME = 0x00400;
inline constexpr DWORD CREDUI_FLAGS_COMPLETE_USERNAME = 0x00800;
inline constexpr DWORD CREDUI_FLAGS_PERSIST = 0x01000;
inline constexpr DWORD CREDUI_FLAGS_SERVER_CREDENTIAL = 0x04000;
inline constexpr DWORD CREDUI_FLAGS_EXPECT_CONFIRMATION = 0x20000;
inline constexpr DWORD CREDUI_FLAGS_GENERIC_CREDENTIALS = 0x40000;
inline constexpr DWORD CREDUI_FLAGS_USERNAME_TARGET_CREDENTIALS = 0x80000;
inline constexpr DWORD CREDUI_FLAGS_KEEP_USERNAME = 0x100000;

struct CREDUI_INFOW {
  DWORD cbSize;
  HWND hwndParent;
  LPCWSTR pszMessageText;
  LPCWSTR pszCaptionText;
  HBITMAP hbmBanner;  // accepted; no banner is shown
};
using PCREDUI_INFOW = CREDUI_INFOW*;

// The prompt's controls, for the tests that drive it.
inline constexpr int IDC_CREDUI_MESSAGE = 1000;
inline constexpr int IDC_CREDUI_USERNAME = 1001;
inline constexpr int IDC_CREDUI_PASSWORD = 1002;
inline constexpr int IDC_CREDUI_SAVE = 1003;
inline constexpr int IDC_CREDUI_WARNING = 1004;

// securityContext is reserved (null). authError is accepted (a non-zero error
// shows as INCORRECT_PASSWORD does).
DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW uiInfo, LPCWSTR targetName, void* securityContext, DWORD authError,
                                  LPWSTR userName, ULONG userNameMaxChars, LPWSTR password, ULONG passwordMaxChars,
                                  BOOL* save, DWORD flags);
// Remembers (confirm) or drops the credential an EXPECT_CONFIRMATION prompt of
// the target left waiting; ERROR_NOT_FOUND when none waits.
DWORD CredUIConfirmCredentialsW(LPCWSTR targetName, BOOL confirm);
