// The integrity page's defaults: this area's own dialogs (changes, details,
// guest files, the checksum file pickers), the console's marker dialog, and the
// window layer's message boxes. The program replaces the boxes, the
// credentials, the conflicts dialog and the jump to the events page with its own.
#include "checksum-files-dlg.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "console-pages/file-dialogs.h"
#include "console-pages/rule-templates.h"
#include "console-pages/set-smarker-dlg.h"
#include "guest-files-dlg.h"
#include "integrity-page.h"
#include "panels/message-dialog.h"
#include "platform/base/utf8.h"
#include "ui-console/settings-store.h"
#include "vmx-changes-dlg.h"
#include "vmx-command.h"

namespace integrity {

// Fills a set of callbacks through which the page reaches its dialogs, message boxes and stored
// view setting. Most open a modal window over the one they are given and turn its outcome into a
// plain value: a bool, an optional that is empty on cancel, or the dialog's own code. They capture
// the resource module and the text loader by value, so they stay usable after this function
// returns, and a caller may replace single members of the result.
SIntegritySeams DefaultIntegritySeams(HINSTANCE resources) {
  SIntegritySeams seams;
  const auto text = [resources](unsigned id) { return console::LoadUiText(resources, id); };
  seams.ask = [](HWND over, const std::wstring& question) {
    // Any result but IDYES counts as no, including the 0 that MessageBoxW returns when it fails.
    return ::MessageBoxW(over, question.c_str(), L"", MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  seams.inform = [](HWND over, const std::wstring& message) {
    ::MessageBoxW(over, message.c_str(), L"", MB_ICONINFORMATION);
  };
  seams.warn = [](HWND over, const std::wstring& message, const std::wstring& details) {
    // This box has one text, so the details follow the message after a blank line: "A" and "B"
    // give "A", an empty line, "B".
    const std::wstring all = message + L"\r\n\r\n" + details;
    ::MessageBoxW(over, all.c_str(), L"", MB_ICONWARNING);
  };
  seams.error = [text](HWND over, unsigned id, const std::exception& e, bool show) {
    // With show false the error is dropped here, before any text is loaded.
    if (!show) return;
    const std::wstring all = text(id) + L"\r\n\r\n" + platform::WideFromUtf8(ob::GetExceptionText(e));
    ::MessageBoxW(over, all.c_str(), L"", MB_ICONERROR);
  };
  seams.importChoice = [text](HWND over) {
    // The dialog's result goes back uninterpreted; the page decides what each choice means.
    return ob_panels::DoMessageDialog(over, text(512), text(128), MB_ICONQUESTION, text(510), text(511));
  };
  seams.openFile = [](HWND over) -> std::optional<std::wstring> {
    console::CFileDialogEx dialog(true, nullptr, nullptr, over, 0x285C06, nullptr);
    if (dialog.DoModal(over) != IDOK) return std::nullopt;
    return dialog.GetPathName();
  };
  seams.openFiles = [](HWND over) -> std::optional<std::vector<std::wstring>> {
    vmx_diff_ui::CChecksumFilesDialog dialog;
    // The value 1 is IDOK; any other result gives nullopt, so a cancel differs from an accepted
    // list.
    if (dialog.DoModal(over) != 1) return std::nullopt;
    return dialog.GetFileNames();
  };
  seams.openGuestFile = [](HWND over, const std::wstring& mask) -> std::optional<std::wstring> {
    // Unlike openFile, this passes the caller's mask, as a borrowed pointer that stays valid
    // because DoModal finishes before the callback returns.
    console::CFileDialogEx dialog(true, nullptr, mask.c_str(), over, 0x285C06, nullptr);
    if (dialog.DoModal(over) != IDOK) return std::nullopt;
    return dialog.GetPathName();
  };
  seams.changes = [](HWND over, const std::wstring& name, bool actionsAllowed,
                     const std::vector<vmx_diff_ui::VmxDeviceChange>& changes, const vmx_diff_ui::ChangedFiles& files) {
    vmx_diff_ui::CVMXChangesDlg dialog(name, actionsAllowed);
    dialog.SetData(changes, files);
    // The closing code is returned unchanged, so acting on the user's choice is left to the
    // caller.
    return dialog.DoModal(over);
  };
  seams.details = [](HWND over, const rarod::vm_info_t& machine, const std::wstring& state) {
    vmx_diff_ui::CVmDetailsDlg dialog(machine, state);
    dialog.DoModal(over);
  };
  seams.setMarker = [resources](HWND over, const std::vector<std::wstring>& uids) -> std::optional<rarod::smarker_t> {
    console::CSetSmarkerDlg dialog(static_cast<rarod::partaker_type_t>(86), uids, resources);
    if (dialog.DoModal(over) != IDOK) return std::nullopt;
    return dialog.GetSelectedSmarker();
  };
  seams.storedListView = [] { return ob_console::CCfgImpl::Instance().GetIntegrityViewList(); };
  // Writes the same setting that storedListView reads, so the view chosen last can be restored.
  seams.storeListView = [](bool list) { ob_console::CCfgImpl::Instance().SetIntegrityViewList(list); };
  return seams;
}

}  // namespace integrity
