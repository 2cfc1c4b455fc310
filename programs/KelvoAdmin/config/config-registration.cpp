// The configuration page in the console program: page 172 of the page host,
// its handlers over the console's connection, stored vCenter credentials,
// message boxes and the dialogs of the other areas (found by name in the
// console's dialog registry). Compiled into the program itself, so the
// registration object is always linked.
#include <filesystem>

#include "audit-db-dlg.h"
#include "audit/audit-dialogs.h"
#include "cmid/cmid.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "config-page.h"
#include "connect-dlg.h"
#include "console-dialogs.h"
#include "console-pages/file-dialogs.h"
#include "console-pages/rule-templates.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "programs/KelvoAdmin/markers/marker-dialogs.h"
#include "page-host.h"
#include "platform/process/process.h"
#include "platform/resource/version.h"
#include "session.h"
#include "singletons.h"
#include "roleswitch/switch-roles-dlg.h"
#include "ui-console/settings-store.h"
#include "users-dialogs.h"
#include "users-page.h"
#include "vc-credentials.h"

namespace admin_config {
namespace {

// The dialogs of the other areas the page opens, registered once.
void RegisterDialogs(HINSTANCE resources) {
  // A local static runs its initializer once, so making the page again registers nothing twice. If
  // a registration throws, the next call tries the whole list again.
  static const bool done = [resources] {
    ob_console::CDialogHost& host = ConsoleDialogs();
    admin_audit::RegisterAuditDialogs(host);
    markers::RegisterMarkerDialogs(host, resources);
    admin_roles::RegisterSwitchRolesDialog(host);
    // The users area's dialog with the console's directory and the connection
    // dialog that asks for a domain's account on removal.
    host.RegisterDialog(L"trusted-domains",
                        [resources](HWND parent) { return kelvo_users::ShowTrustedDomains(parent, resources); });
    host.RegisterDialog(L"AuditDbSettings",
                        [](HWND parent) { return CAuditDbSettingsDlg().DoModal(parent); });
    return true;
  }();
  (void)done;
}

// Fills the environment with closures that ask the singletons at each call instead of storing
// their values, so handlers see the current server and principal after a reconnection. Only the
// resource module is fixed when the page is made.
SConfigEnvironment ConsoleEnvironment(HINSTANCE resources) {
  SConfigEnvironment env;
  auto& connection = admin::CConnection::Instance();
  env.principal = [&connection] { return connection.GetPrincipal(); };
  env.serverHost = [&connection] { return connection.GetServerHost(); };
  env.domainName = [&connection] { return connection.GetProxyDomainName(); };
  env.isLocalServer = [&connection] { return connection.IsLocalServer(); };
  env.instanceId = [&connection] { return connection.GetInstanceId(); };
  env.greltHost = [] { return ob_console::CCfgImpl::Instance().GetGreltHost(); };
  env.networkingMode = [] { return cmidGetNetworkingMode(); };
  env.text = [resources](unsigned id) { return console::LoadUiText(resources, id); };
  env.installDir = [] { return ob_res::GetInstallDir(); };
  env.programFound = [](const std::wstring& path) {
    DWORD handle = 0;
    // A path counts as found only if its version information has a nonzero size; a file without
    // any is treated like a missing one.
    return GetFileVersionInfoSizeW(path.c_str(), &handle) != 0;
  };
  env.start = [](const std::vector<std::wstring>& line) {
    std::vector<std::string> arguments;
    // Starts at 1 because the first element is the program itself: {tool, a, b} starts tool with a
    // and b. The line must hold at least that one element, since front() on an empty vector is
    // undefined.
    for (std::size_t i = 1; i < line.size(); ++i) arguments.push_back(ToUtf8(line[i]));
    // Not waited for; a failure to start is not reported (the item was enabled
    // because the program was there).
    platform::StartDetached(ToUtf8(line.front()), arguments);
  };
  env.openDialog = [](const std::wstring& name, HWND parent) { return ConsoleDialogs().OpenDialog(name, parent); };
  env.hasDialog = [](const std::wstring& name) { return ConsoleDialogs().HasDialog(name); };
  // False means no file was chosen, and on a cancel the caller's path is left as it was. The xml
  // extension is added to a name typed without one, so "settings" becomes "settings.xml".
  env.chooseExportFile = [resources](HWND parent, std::wstring& path) {
    const std::wstring filter = console::LoadUiText(resources, kTextSettingsFilter);
    console::CFileDialogEx dialog(false, L"xml", nullptr, parent, 0x280C06, filter.c_str());
    if (dialog.DoModal(parent) != IDOK) return false;
    path = dialog.GetPathName();
    // An accepted dialog with an empty path still counts as nothing chosen.
    return !path.empty();
  };
  // Both outputs are written only after IDOK, so a caller must look at the result before it uses
  // path or enforce.
  env.chooseImportFile = [resources](HWND parent, std::wstring& path, bool& enforce) {
    const std::wstring filter = console::LoadUiText(resources, kTextSettingsFilter);
    console::CExportFileDialog dialog(599, 600, true, nullptr, nullptr, parent, 0x285C46, filter.c_str(), resources);
    // Falls back to the active window when no parent is given, so the dialog still has an owner.
    if (dialog.DoModal(parent ? parent : ::GetActiveWindow()) != IDOK) return false;
    path = dialog.GetPathName();
    // The flag comes from the dialog's own extra choice; left alone, as in the bench test, the
    // import is sent with false.
    enforce = dialog.IsSelectedOnly();
    return !path.empty();
  };
  env.vcAsk = [](HWND parent) { return admin::CVcCredsStore::Instance().Ask(parent, L""); };
  env.vcSetNotify = [](bool on) { admin::CVcCredsStore::Instance().SetNotify(on); };
  env.vcSet = [](const rarod::creds_t& creds, bool save) { return admin::CVcCredsStore::Instance().Keep(creds, save); };
  // Only collects what was entered: an empty optional stands for a cancel, and handing credentials
  // to the store is the separate vcSet step. The edit also carries whether the connection was
  // tested and whether the password is to be kept, so the caller can decide on both.
  env.vcEdit = [](HWND parent, const std::wstring& host, const std::wstring& user) -> std::optional<SVcEdit> {
    admin::TVcConnectDlg dialog(L"", host, user, true, 539);
    if (dialog.DoModal(parent) != IDOK) return std::nullopt;
    SVcEdit edit;
    edit.creds.host = dialog.GetHost();
    edit.creds.user = dialog.GetUser();
    edit.creds.password = rarod::Password(dialog.GetPassword());
    edit.tested = dialog.IsConnectionTested();
    edit.savePassword = dialog.IsOptionChecked();
    edit.targetType = static_cast<std::int32_t>(dialog.GetTargetType());
    return edit;
  };
  // Export and import take no window, which lets the page run them on its worker; choosing the
  // file and showing boxes stay with the other closures.
  env.exportAll = [](const rarod::creds_t& creds, const std::wstring& path) { cmidExportAllSettings(creds, path); };
  env.importAll = [](const rarod::creds_t& creds, const std::wstring& path, bool enforce) {
    std::wstring report;
    cmidImportAllSettings(creds, path, enforce, &report);
  };
  env.checkPerimeter = [](const std::wstring& host) { cmidCheckVcServerInsidePerimeter(host); };
  // The parent is passed in here, unlike the seam of the same name, which takes the page's own
  // window.
  env.showError = [](HWND parent, unsigned id, const std::exception& e) {
    admin::CErrorReporter::Instance()->ShowError(parent, e, id, true, MB_ICONERROR);
  };
  env.warn = [](HWND parent, const std::wstring& text) {
    admin::ShowConsoleMessageShort(parent, text, admin::LoadAppTitle(), MB_ICONWARNING);
  };
  return env;
}

// Page and host are captured by reference, so both must outlive the seams. The window handle is
// fetched inside each closure because the page may have no window yet when the seams are built.
SConfigPageSeams ConsoleSeams(HINSTANCE resources, CConfigPage& page, admin::IPageHost& host) {
  SConfigPageSeams seams;
  seams.getReservationIPs = [](std::wstring& main, std::wstring& reserve) { cmidGetReservationIPs(&main, &reserve); };
  seams.getProxyRole = [] { return static_cast<std::int32_t>(cmidGetProxyRole()); };
  seams.greltHost = [] { return ob_console::CCfgImpl::Instance().GetGreltHost(); };
  seams.isConnectionLost = [](const std::exception& e) { return admin::IsConnectionLost(e); };
  // Reconnect is owned by the page's window, connect by whichever window is active; both act on
  // the one connection that the environment's closures read.
  seams.reconnect = [&page] { return admin::CConnection::Instance().Reconnect(page.GetHwnd()); };
  seams.connect = [] { return admin::CConnection::Instance().Connect(::GetActiveWindow()); };
  seams.vcEmpty = [] { return admin::CVcCredsStore::Instance().IsEmpty(); };
  seams.vcHeld = [] { return admin::CVcCredsStore::Instance().Held(); };
  seams.vcPlaceholder = [] { return admin::CVcCredsStore::Instance().IsPlaceholder(); };
  seams.send = [&host](int id, const ConsoleMessage& message) {
    // Logged before sending, so the line stands ahead of whatever the receiving page logs in
    // response.
    ob_log::InfoFormat("Telling page %1% (message %2%).", id, message.type);
    return host.SendToPage(id, message);
  };
  seams.showError = [&page](unsigned id, const std::exception& e) {
    admin::CErrorReporter::Instance()->ShowError(page.GetHwnd(), e, id, true, MB_ICONERROR);
  };
  // Takes a text id, not a text, so the core can report without knowing the resource module.
  seams.inform = [&page, resources](unsigned id) {
    admin::ShowConsoleMessageShort(page.GetHwnd(), console::LoadUiText(resources, id), admin::LoadAppTitle(),
                                   MB_ICONINFORMATION);
  };
  return seams;
}

// Constructing this object at program start registers the page; the lambda runs later, when the
// host wants the page made.
const admin::CPageRegistration kConfigPage(kConfigPageId, [](admin::IPageHost& host) {
  HINSTANCE resources = ob_ctl::SkinResourceModule();
  // Registered before the page exists, so hasDialog already knows these names when the first fill
  // asks for item states.
  RegisterDialogs(resources);
  auto page = std::make_unique<admin::TConsolePage<CConfigPage>>(ConsoleEnvironment(resources));
  // A second step after construction, because the seams need a reference to the finished page.
  page->Get().SetSeams(ConsoleSeams(resources, page->Get(), host));
  // Taken before the move below: the braces are evaluated left to right, so page.get() written
  // there would give null. The receiver doesn't own the page; the unique_ptr beside it does.
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

}  // namespace
}  // namespace admin_config
