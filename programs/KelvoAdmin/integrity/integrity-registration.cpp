// The integrity page in the console program: page 176 of the page host, with the
// console's message boxes and error reporter, the stored vCenter credentials
// (asked when missing), the marker conflicts dialog, and the jump to the events
// page (page 175) filtered by the machine's uid. Compiled into the program
// itself, so the registration object is always linked.
#include "console-pages/set-smarker-dlg.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "integrity-page.h"
#include "page-host.h"
#include "programs/KelvoAdmin/markers/conflicts-dlg.h"
#include "singletons.h"
#include "vc-credentials.h"

namespace integrity {
namespace {

// Builds the page's callbacks and registers the factory that creates the page. ConsoleSeams starts
// from the defaults and overwrites selected members, so those it leaves alone, such as the file
// pickers and the changes dialog, keep their default behaviour. The factory hands the finished set
// to the page's constructor. Two callbacks hold a reference to the host, which must therefore
// outlive them.
SIntegritySeams ConsoleSeams(HINSTANCE resources, admin::IPageHost& host) {
  SIntegritySeams seams = DefaultIntegritySeams(resources);
  seams.credentials = [](HWND parent) { return admin::CVcCredsStore::Instance().Ask(parent, std::wstring()); };
  seams.credentialsEmpty = [] { return admin::CVcCredsStore::Instance().IsEmpty(); };
  seams.ask = [](HWND over, const std::wstring& text) {
    return admin::ShowConsoleMessageShort(over, text, admin::LoadAppTitle(), MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  seams.inform = [](HWND over, const std::wstring& text) {
    admin::ShowConsoleMessageShort(over, text, admin::LoadAppTitle(), MB_ICONINFORMATION);
  };
  seams.warn = [](HWND over, const std::wstring& text, const std::wstring& details) {
    admin::ShowConsoleMessage(over, text, admin::LoadAppTitle(), MB_ICONWARNING, details);
  };
  seams.error = [](HWND over, unsigned id, const std::exception& e, bool show) {
    // The show flag is handed on, so the reporter is called even when it is false, whereas the
    // default callback returns at once.
    admin::CErrorReporter::Instance()->ShowError(over, e, id, show, MB_ICONERROR);
  };
  seams.setMarker = [resources](HWND over, const std::vector<std::wstring>& uids) -> std::optional<rarod::smarker_t> {
    console::CSetSmarkerDlg dialog(static_cast<rarod::partaker_type_t>(86), uids, resources);
    // This source receives no window, so the prompt's owner is whichever window is active when the
    // credentials are asked for.
    dialog.SetCredentialsSource([] { return admin::CVcCredsStore::Instance().Ask(::GetActiveWindow(), std::wstring()); });
    if (dialog.DoModal(over) != IDOK) return std::nullopt;
    return dialog.GetSelectedSmarker();
  };
  seams.conflicts = [resources](HWND over, const std::wstring& uid, const std::wstring& name,
                                const std::vector<rarod::smarker_conflict_t>& conflicts,
                                const console::CSmarkersCache& cache) {
    markers::ConflictEntries entries;
    entries[uid] = markers::SConflictEntry{name, conflicts};
    // The cache goes in by pointer and must live until DoModal returns.
    markers::CSmarkerConflictsDlg dialog(86, &cache, std::move(entries), resources);
    dialog.SetCredentialsSource(
        [](HWND parent) { return admin::CVcCredsStore::Instance().Ask(parent, std::wstring()); });
    dialog.DoModal(over);
  };
  seams.showEvents = [&host](HWND page, const std::wstring& uid) {
    // The uid is sent before the page is switched. The switch is only posted, so it is handled
    // later from the message queue, not inside this call.
    host.SendToPage(175, admin::ConsoleMessage{2, uid});
    ::PostMessageW(::GetParent(page), admin::kSelectPageMessage, 175, 0);
  };
  seams.markersChanged = [&host] { host.SendToPage(1271, admin::ConsoleMessage{0, L""}); };
  return seams;
}

const admin::CPageRegistration kIntegrityPage(CIntegrityControlPage::IDD, [](admin::IPageHost& host) {
  HINSTANCE resources = ob_ctl::SkinResourceModule();
  auto page = std::make_unique<admin::TConsolePage<CIntegrityControlPage>>(resources, ConsoleSeams(resources, host));
  // Taken before the move below empties page; it points to the object the unique_ptr in
  // SHostedPage then owns, and dangles once that is destroyed.
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

}  // namespace
}  // namespace integrity
