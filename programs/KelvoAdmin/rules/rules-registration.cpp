// The access rules page in the console program: page 174 of the page host,
// with the console's stored vCenter credentials, export dialog and quick start
// wizard behind its seams. Compiled into the program itself, so the
// registration object is always linked.
#include "console-pages/file-dialogs.h"
#include "console-pages/rule-templates.h"
#include "console-vc-store.h"
#include "controls/skin-button.h"
#include "page-host.h"
#include "quick-start.h"
#include "session.h"
#include "rules-page.h"
#include "ui-console/settings-store.h"
#include "singletons.h"
#include "vc-credentials.h"

namespace kelvo_rules {
namespace {

SRulesPageSeams ConsoleSeams(admin::IPageHost& host, HINSTANCE resources) {
  SRulesPageSeams seams;
  seams.sendToPage = [&host](int page, int type, const std::wstring& text) {
    host.SendToPage(page, admin::ConsoleMessage{type, text});
  };
  seams.credentials = [](HWND parent) { return admin::CVcCredsStore::Instance().Ask(parent, std::wstring()); };
  seams.credentialsHaveHost = [] { return !admin::CVcCredsStore::Instance().Held().host.empty(); };
  seams.chooseExportFile = [resources](HWND page) -> std::optional<std::tuple<std::wstring, bool, unsigned>> {
    console::CExportFileDialog dialog(237, 1123, false, nullptr, nullptr, page, 0x285C46, nullptr, resources);
    if (dialog.DoModal(::GetActiveWindow()) != IDOK) return std::nullopt;
    return std::tuple{std::wstring(dialog.GetPathName()), dialog.IsSelectedOnly(),
                      static_cast<unsigned>(dialog.GetFilterIndex())};
  };
  seams.reconnect = [](HWND parent, const std::exception& error) {
    return admin::IsConnectionLost(error) && admin::CConnection::Instance().Reconnect(parent);
  };
  seams.quickStart = [resources](HWND page) {
    static kelvo_users::CConsoleVcStore store(admin::CVcCredsStore::Instance());
    kelvo_users::CQuickStartWizard wizard(store, nullptr, resources);
    wizard.DoModal(page);
    return wizard.GetState()->finished;
  };
  return seams;
}

const admin::CPageRegistration kRulesPage(CRulesPage::IDD, [](admin::IPageHost& host) {
  HINSTANCE resources = ob_ctl::SkinResourceModule();
  // The protocol names and the template rules' name suffix are the console module's texts.
  console::CAccessRuleHelperImpl::SetResourceModule(resources);
  auto page = std::make_unique<admin::TConsolePage<CRulesPage>>(resources, ConsoleSeams(host, resources));
  page->Get().SetSettings(&ob_console::CCfgImpl::Instance());
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

}  // namespace
}  // namespace kelvo_rules
