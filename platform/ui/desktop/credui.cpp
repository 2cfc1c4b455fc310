// The credentials prompt (see credui.h): a dialog built in memory, the
// remembered generic credentials of the store, and the credentials that wait for
// their confirmation.
#include "platform/ui/desktop/credui.h"

#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/errors.h"
#include "platform/credentials/wiping.h"
#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/dialog/template-writer.h"

namespace {

using platform::CWipedWString;
using platform::wiping_wstring;
using platform::ui::EOwnText;
using platform::ui::OwnText;
using platform::ui::OwnTextW;

// Upper bounds for the edit fields; a caller's smaller buffer lowers them further, see userLimit
// and passwordLimit in CredUIPromptForCredentialsW.
constexpr DWORD kMaxUserName = CREDUI_MAX_USERNAME_LENGTH;
constexpr DWORD kMaxPassword = CREDUI_MAX_PASSWORD_LENGTH;

// Carries one prompt through the modal dialog: CredUIPromptForCredentialsW fills it on its stack,
// and PromptProc reaches it through the pointer kept in DWLP_USER. It has to outlive the dialog,
// which holds because the dialog call returns only after the dialog has ended.
struct SPrompt {
  std::wstring caption;
  std::wstring message;
  std::wstring initialUser;
  // Borrowed from the caller's buffer, so no further copy of the password is made here. The buffer
  // is written only after the dialog has ended.
  const wchar_t* initialPassword = nullptr;
  DWORD userLimit = 0;
  DWORD passwordLimit = 0;
  bool showSave = false;
  // Goes both ways: the initial state of the check box, then its final state after OK. Cancel
  // leaves it as it was.
  bool saveChecked = false;
  bool incorrect = false;
  bool keepUser = false;
  // The answer, filled on OK.
  CWipedWString user;
  CWipedWString password;
};

// Credentials waiting for CredUIConfirmCredentialsW, by target.
struct SPending {
  CWipedWString user;
  CWipedWString password;
};
// Guards the map returned by Pending(); hold it for every lookup, insertion or removal.
std::mutex g_pendingLock;
std::map<std::wstring, std::unique_ptr<SPending>>& Pending() {
  // Allocated once and not deleted, so the map stays valid for calls made while static objects are
  // being destroyed.
  static auto* pending = new std::map<std::wstring, std::unique_ptr<SPending>>();
  return *pending;
}

// The text of a control, read into wiped memory.
void ReadControl(HWND dialog, int id, wiping_wstring& out) {
  HWND control = ::GetDlgItem(dialog, id);
  // The extra character makes room for the terminator that GetWindowTextW writes. The string is
  // then cut to the count actually copied, so an empty or failed read gives an empty string.
  const int length = ::GetWindowTextLengthW(control);
  out.assign(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(control, out.data(), length + 1);
  out.resize(static_cast<std::size_t>(std::max(got, 0)));
}

// Overwrites the password field's text in place before the dialog goes.
void ClearPasswordField(HWND dialog) {
  HWND field = ::GetDlgItem(dialog, IDC_CREDUI_PASSWORD);
  const int length = ::GetWindowTextLengthW(field);
  // The filler has the length of the old text: seven typed characters become seven bullets before
  // the field is emptied.
  if (length > 0) ::SetWindowTextW(field, std::wstring(static_cast<std::size_t>(length), L'\u2022').c_str());
  ::SetWindowTextW(field, L"");
}

// Ties the OK button to the length of the user name alone; an empty password is accepted. It runs
// once at start and again on each change of the name.
void UpdateOk(HWND dialog) {
  ::EnableWindow(::GetDlgItem(dialog, IDOK), ::GetWindowTextLengthW(::GetDlgItem(dialog, IDC_CREDUI_USERNAME)) > 0);
}

INT_PTR CALLBACK PromptProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG stores the pointer. Messages that arrive earlier must not use it; the
  // EN_CHANGE branch and the default case don't.
  auto* prompt = reinterpret_cast<SPrompt*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      prompt = reinterpret_cast<SPrompt*>(lp);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lp);
      ::SetWindowTextW(dialog, prompt->caption.c_str());
      ::SetDlgItemTextW(dialog, IDC_CREDUI_MESSAGE, prompt->message.c_str());
      ::SendDlgItemMessageW(dialog, IDC_CREDUI_USERNAME, EM_LIMITTEXT, prompt->userLimit, 0);
      ::SendDlgItemMessageW(dialog, IDC_CREDUI_PASSWORD, EM_LIMITTEXT, prompt->passwordLimit, 0);
      ::SetDlgItemTextW(dialog, IDC_CREDUI_USERNAME, prompt->initialUser.c_str());
      if (prompt->initialPassword && *prompt->initialPassword)
        ::SetDlgItemTextW(dialog, IDC_CREDUI_PASSWORD, prompt->initialPassword);
      // A read-only field still returns its text, so OK reads the kept name in the same way as a
      // typed one.
      if (prompt->keepUser) ::SendDlgItemMessageW(dialog, IDC_CREDUI_USERNAME, EM_SETREADONLY, TRUE, 0);
      ::ShowWindow(::GetDlgItem(dialog, IDC_CREDUI_SAVE), prompt->showSave ? SW_SHOW : SW_HIDE);
      ::CheckDlgButton(dialog, IDC_CREDUI_SAVE, prompt->saveChecked ? BST_CHECKED : BST_UNCHECKED);
      ::ShowWindow(::GetDlgItem(dialog, IDC_CREDUI_WARNING), prompt->incorrect ? SW_SHOW : SW_HIDE);
      // Sets the starting state explicitly, so OK is disabled when the prompt opens without a user
      // name.
      UpdateOk(dialog);
      // The first empty field has the focus.
      const int first = prompt->initialUser.empty() ? IDC_CREDUI_USERNAME : IDC_CREDUI_PASSWORD;
      ::SetFocus(::GetDlgItem(dialog, first));
      ::SendDlgItemMessageW(dialog, first, EM_SETSEL, 0, -1);
      // FALSE stops the dialog manager from moving the focus to its own default control.
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<DWORD>(wp));
      const int code = HIWORD(static_cast<DWORD>(wp));
      if (id == IDC_CREDUI_USERNAME && code == EN_CHANGE) {
        UpdateOk(dialog);
        return TRUE;
      }
      if (id == IDOK) {
        // Checked again because an IDOK command can arrive without a click on the enabled button.
        // Returning here keeps the dialog open.
        if (::GetWindowTextLengthW(::GetDlgItem(dialog, IDC_CREDUI_USERNAME)) == 0) return TRUE;
        // Both fields must be read before ClearPasswordField, which would otherwise leave only an
        // empty password to collect.
        ReadControl(dialog, IDC_CREDUI_USERNAME, prompt->user.text);
        ReadControl(dialog, IDC_CREDUI_PASSWORD, prompt->password.text);
        prompt->saveChecked = ::IsDlgButtonChecked(dialog, IDC_CREDUI_SAVE) == BST_CHECKED;
        ClearPasswordField(dialog);
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      // The answer fields stay empty here, and the caller returns on any result but IDOK before it
      // touches the buffers.
      if (id == IDCANCEL) {
        ClearPasswordField(dialog);
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Positions and sizes are in dialog units. The order of the Add calls is the tab order, and it
// also lets the mnemonic of a label lead to the edit field added right after it, so keep each
// label directly before its field.
std::vector<std::uint8_t> PromptTemplate() {
  platform::ui::CDialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 240,
                                        132, U"", 8, U"MS Shell Dlg");
  t.Add(U"Static", U"", IDC_CREDUI_MESSAGE, WS_VISIBLE | SS_LEFT, 7, 7, 226, 24);
  // Created without WS_VISIBLE; PromptProc shows it when the last try failed.
  t.Add(U"Static", OwnText(EOwnText::kCredLogonFailed), IDC_CREDUI_WARNING,
        SS_LEFT, 7, 33, 226, 16);
  t.Add(U"Static", OwnText(EOwnText::kCredUserName), 0xFFFF, WS_VISIBLE | SS_LEFT, 7, 55, 60, 8);
  t.Add(U"Edit", U"", IDC_CREDUI_USERNAME, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 70, 53, 163, 12);
  t.Add(U"Static", OwnText(EOwnText::kCredPassword), 0xFFFF, WS_VISIBLE | SS_LEFT, 7, 73, 60, 8);
  t.Add(U"Edit", U"", IDC_CREDUI_PASSWORD, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_PASSWORD | ES_AUTOHSCROLL, 70,
        71, 163, 12);
  t.Add(U"Button", OwnText(EOwnText::kCredRemember), IDC_CREDUI_SAVE, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 70, 89, 163,
        10);
  t.Add(U"Button", OwnText(EOwnText::kCredOk), IDOK, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 129, 111, 50, 14);
  t.Add(U"Button", OwnText(EOwnText::kCredCancel), IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 183, 111, 50, 14);
  return t.Bytes();
}

// Copies into a caller's buffer of `size` characters (with the terminator).
void CopyOut(const wiping_wstring& text, LPWSTR buffer, ULONG size) {
  // `size` must be at least 1, or size - 1 would wrap around. With size 4, "alice" gives min(5, 3)
  // = 3, so the buffer receives "ali" and the terminator.
  const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
  std::wmemcpy(buffer, text.data(), n);
  buffer[n] = L'\0';
}

// Writes a generic credential, replacing one already stored for the target, and returns the result
// of CredWriteW.
BOOL Remember(const std::wstring& target, const wiping_wstring& user, const wiping_wstring& password) {
  // The blob is the password's UTF-16 bytes, as the credential manager keeps it.
  std::basic_string<std::uint8_t, std::char_traits<std::uint8_t>, platform::wiping_allocator<std::uint8_t>> blob;
  for (wchar_t c : password) {
    const auto unit = static_cast<std::uint32_t>(c);
    // A wide character may hold a whole code point, so those above 0xFFFF are split into a
    // surrogate pair. For U+1F600, v is 0xF600, hi is 0xD83D and lo is 0xDE00, stored low byte
    // first as 3D D8 00 DE.
    if (unit > 0xFFFF) {
      const std::uint32_t v = unit - 0x10000;
      const std::uint16_t hi = static_cast<std::uint16_t>(0xD800 + (v >> 10)), lo = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
      blob += {static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(hi >> 8), static_cast<std::uint8_t>(lo),
               static_cast<std::uint8_t>(lo >> 8)};
    } else {
      blob += {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)};
    }
  }
  // CREDENTIALW takes non-const pointers, hence the local copies; they and the blob must live
  // until CredWriteW returns.
  std::wstring name(target), account(user.begin(), user.end());
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = name.data();
  credential.UserName = account.data();
  credential.CredentialBlob = blob.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const BOOL written = CredWriteW(&credential, 0);
  platform::Wipe(blob);
  return written;
}

// A remembered generic credential of the target, into the caller's buffers.
bool Recall(const std::wstring& target, LPWSTR userName, ULONG userSize, LPWSTR password, ULONG passwordSize) {
  PCREDENTIALW credential = nullptr;
  if (target.empty() || !CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) return false;
  CWipedWString secret;
  // UTF-16 units (pairs joined) into wide characters, without a copy that
  // would not be wiped.
  const BYTE* blob = credential->CredentialBlob;
  // The i + 1 test ignores an odd last byte and makes an empty blob an empty password.
  for (DWORD i = 0; i + 1 < credential->CredentialBlobSize; i += 2) {
    std::uint32_t unit = blob[i] | (blob[i + 1] << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < credential->CredentialBlobSize) {
      const std::uint32_t low = blob[i + 2] | (blob[i + 3] << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Reverses the split in Remember: 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The extra step of 2 skips the low half; a surrogate without its partner is kept
        // as a single unit.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    secret.text += static_cast<wchar_t>(unit);
  }
  // Copied before CredFree, which releases the name and the blob together. A credential without a
  // user name yields an empty one.
  wiping_wstring user(credential->UserName ? credential->UserName : L"");
  CredFree(credential);
  CopyOut(user, userName, userSize);
  CopyOut(secret.text, password, passwordSize);
  return true;
}

}  // namespace

DWORD CredUIPromptForCredentialsW(PCREDUI_INFOW uiInfo, LPCWSTR targetName, void* securityContext, DWORD authError,
                                  LPWSTR userName, ULONG userNameMaxChars, LPWSTR password, ULONG passwordMaxChars,
                                  BOOL* save, DWORD flags) {
  // Rejecting zero sizes here is what CopyOut and the size - 1 limits below rely on.
  if ((uiInfo && uiInfo->cbSize != sizeof(CREDUI_INFOW)) || securityContext || !userName || !password ||
      userNameMaxChars == 0 || passwordMaxChars == 0)
    return ERROR_INVALID_PARAMETER;
  if (((flags & CREDUI_FLAGS_PERSIST) && (flags & CREDUI_FLAGS_DO_NOT_PERSIST)) ||
      ((flags & CREDUI_FLAGS_ALWAYS_SHOW_UI) && !(flags & CREDUI_FLAGS_GENERIC_CREDENTIALS)))
    return ERROR_INVALID_FLAGS;
  const std::wstring target = targetName ? targetName : L"";
  const bool incorrect = (flags & CREDUI_FLAGS_INCORRECT_PASSWORD) || authError != 0;
  const bool persist = !(flags & CREDUI_FLAGS_DO_NOT_PERSIST);
  // The stored credential is also skipped under DO_NOT_PERSIST and after a failed try; in the
  // latter case it would hand back the same refused password without asking.
  if (persist && (flags & CREDUI_FLAGS_GENERIC_CREDENTIALS) && !(flags & CREDUI_FLAGS_ALWAYS_SHOW_UI) && !incorrect &&
      Recall(target, userName, userNameMaxChars, password, passwordMaxChars))
    return ERROR_SUCCESS;

  SPrompt prompt;
  prompt.caption = uiInfo && uiInfo->pszCaptionText && *uiInfo->pszCaptionText
                       ? std::wstring(uiInfo->pszCaptionText).substr(0, CREDUI_MAX_CAPTION_LENGTH)
                       : (target.empty() ? OwnTextW(EOwnText::kCredEnterTitle) : OwnTextW(EOwnText::kCredConnectTitle) + target);
  prompt.message = uiInfo && uiInfo->pszMessageText && *uiInfo->pszMessageText
                       ? std::wstring(uiInfo->pszMessageText).substr(0, CREDUI_MAX_MESSAGE_LENGTH)
                       : (target.empty() ? std::wstring() : OwnTextW(EOwnText::kCredConnecting) + target);
  // The search for the terminator is bounded by the buffer size.
  prompt.initialUser.assign(userName, wcsnlen(userName, userNameMaxChars));
  prompt.initialPassword = password;
  prompt.userLimit = std::min<DWORD>(userNameMaxChars - 1, kMaxUserName);
  // One character is kept for the terminator: a buffer of 3 allows 2 characters, so typing
  // "secret" leaves "se".
  prompt.passwordLimit = std::min<DWORD>(passwordMaxChars - 1, kMaxPassword);
  prompt.showSave = (flags & CREDUI_FLAGS_SHOW_SAVE_CHECK_BOX) ||
                    (persist && !(flags & CREDUI_FLAGS_PERSIST));
  prompt.saveChecked = save && *save;
  prompt.incorrect = incorrect;
  // Ignored for an empty name, since a read-only empty field would leave OK disabled with no way
  // to fill it.
  prompt.keepUser = (flags & CREDUI_FLAGS_KEEP_USERNAME) && !prompt.initialUser.empty();

  // Held in a local so that the template bytes stay valid for the whole dialog call.
  const std::vector<std::uint8_t> tmpl = PromptTemplate();
  const INT_PTR answer = ::DialogBoxIndirectParamW(nullptr, tmpl.data(), uiInfo ? uiInfo->hwndParent : nullptr,
                                                   &PromptProc, reinterpret_cast<LPARAM>(&prompt));
  if (answer == -1) return GetLastError() ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
  if (answer != IDOK) return ERROR_CANCELLED;

  CopyOut(prompt.user.text, userName, userNameMaxChars);
  CopyOut(prompt.password.text, password, passwordMaxChars);
  const bool remember = (flags & CREDUI_FLAGS_PERSIST) || (prompt.showSave && prompt.saveChecked);
  // Reports the box even under DO_NOT_PERSIST, where the `persist` test below still prevents
  // storing.
  if (save && prompt.showSave) *save = prompt.saveChecked ? TRUE : FALSE;
  if (persist && remember && !target.empty()) {
    if (flags & CREDUI_FLAGS_EXPECT_CONFIRMATION) {
      auto pending = std::make_unique<SPending>();
      pending->user.text = prompt.user.text;
      pending->password.text = prompt.password.text;
      std::lock_guard lock(g_pendingLock);
      // Replaces a credential already waiting for the same target, so only the latest answer can
      // be confirmed.
      Pending()[target] = std::move(pending);
    } else {
      Remember(target, prompt.user.text, prompt.password.text);
    }
  }
  return ERROR_SUCCESS;
}

DWORD CredUIConfirmCredentialsW(LPCWSTR targetName, BOOL confirm) {
  if (!targetName) return ERROR_INVALID_PARAMETER;
  std::unique_ptr<SPending> pending;
  {
    std::lock_guard lock(g_pendingLock);
    auto it = Pending().find(targetName);
    if (it == Pending().end()) return ERROR_NOT_FOUND;
    // Taken out of the map whether confirmed or refused, so a second call for the target gets
    // ERROR_NOT_FOUND. Moving the pointer makes no new copy of the password, and the store is
    // written after the lock is released.
    pending = std::move(it->second);
    Pending().erase(it);
  }
  if (confirm && !Remember(targetName, pending->user.text, pending->password.text)) return GetLastError();
  return ERROR_SUCCESS;
}
