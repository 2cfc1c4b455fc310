// The marker pages in the console program: pages 250 and 261 of the page host,
// with the console's stored vCenter credentials, marker dialog, datastore
// details dialog and error reporter. Compiled into the program itself, so the
// registration objects are always linked.
#include "console-pages/set-smarker-dlg.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "marker-pages.h"
#include "page-host.h"
#include "programs/KelvoAdmin/markers/byte-size.h"
#include "programs/KelvoAdmin/markers/marker-dialogs.h"
#include "singletons.h"
#include "vc-credentials.h"

namespace admin_marker_pages {
namespace {

SMarkerPageSeams ConsoleSeams(HINSTANCE resources, admin::IPageHost& host) {
  SMarkerPageSeams seams;
  seams.credentials = [](HWND parent) { return admin::CVcCredsStore::Instance().Ask(parent, L""); };
  seams.send = [&host](int id, const ConsoleMessage& message) { return host.SendToPage(id, message); };
  seams.setMarker = [resources](HWND parent, rarod::partaker_type_t type,
                                const std::vector<std::wstring>& objects) -> std::optional<SChosenMarker> {
    console::CSetSmarkerDlg dialog(type, objects, resources);
    if (dialog.DoModal(parent) != IDOK) return std::nullopt;
    return SChosenMarker{dialog.GetSelectedSmarker(), dialog.IsSmarkerApplicable()};
  };
  seams.details = [](HWND parent, const rarod::datastore_t& datastore) {
    markers::CDatastoreInfoDlg(datastore).DoModal(parent);
  };
  seams.showError = [](HWND parent, unsigned id, const std::exception& e) {
    admin::CErrorReporter::Instance()->ShowError(parent, e, id, true, MB_ICONERROR);
  };
  seams.byteSize = [](std::uint64_t bytes) { return markers::FormatByteSize(bytes, 2); };
  return seams;
}

template <typename Page>
admin::SHostedPage MakePage(admin::IPageHost& host) {
  HINSTANCE resources = ob_ctl::SkinResourceModule();
  auto page = std::make_unique<admin::TConsolePage<Page>>(ConsoleSeams(resources, host), resources);
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
}

const admin::CPageRegistration kAdapterPage(CAdapterSmarkersPage::IDD, &MakePage<CAdapterSmarkersPage>);
const admin::CPageRegistration kDatastorePage(CDatastoreSmarkersPage::IDD, &MakePage<CDatastoreSmarkersPage>);

}  // namespace
}  // namespace admin_marker_pages
