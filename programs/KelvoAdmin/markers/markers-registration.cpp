// The security markers page in the console program: page 306 of the shell's
// page host. Its change notes go to the other pages through the host, the
// credentials of a binding come from the console's stored ones (asked when
// missing), its column layouts from the console's settings.
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "page-host.h"
#include "programs/KelvoAdmin/markers/policies-editor-dlg.h"
#include "programs/KelvoAdmin/markers/policy-sets-page.h"
#include "programs/KelvoAdmin/markers/policy-wizard.h"
#include "programs/KelvoAdmin/markers/smarkers-page.h"
#include "singletons.h"
#include "ui-console/settings-store.h"
#include "vc-credentials.h"

namespace markers {
namespace {

constexpr int kPolicySetsPageId = 343;

// The policy set wizard over `parent`: the new set's id and name when it finished.
std::optional<SBindingSteps::Chosen> RunPolicySetWizard(HWND parent) {
  CPolicyWzd wizard(ob_ctl::SkinResourceModule(),
                    [] { return admin::CVcCredsStore::Instance().Ask(::GetActiveWindow(), std::wstring()); });
  wizard.m_psh.pszbmHeader = MAKEINTRESOURCEW(475);  // the header's picture
  if (wizard.DoModal(parent) != 1) return std::nullopt;
  return SBindingSteps::Chosen{static_cast<std::int32_t>(wizard.Data().sourceSetId), wizard.Data().name};
}

class CHostedSmarkersPage final : public admin::IConsolePage, public admin::IMessageReceiver {
 public:
  explicit CHostedSmarkersPage(admin::IPageHost& host)
      : m_page([&host](int id) { host.SendToPage(id, admin::ConsoleMessage{}); }, ob_ctl::SkinResourceModule()) {
    m_page.SetSettings(&ob_console::CCfgImpl::Instance());
    SBindingSteps steps;
    steps.credentials = [this] { return admin::CVcCredsStore::Instance().Ask(m_page.Hwnd(), std::wstring()); };
    steps.runWizard = [this] { return RunPolicySetWizard(m_page.Hwnd()); };
    steps.setsChanged = [&host] { host.SendToPage(kPolicySetsPageId, admin::ConsoleMessage{}); };
    m_page.SetBindingSteps(std::move(steps));
  }

  int GetDialogId() const override { return CSmarkersPage::IDD; }
  HWND GetHwnd() const override { return m_page.Hwnd(); }
  // The page's loader reads the markers on its own thread and posts to the host
  // when they are in; the host shows the page then.
  HWND Create(HWND parent, const RECT&, LPARAM) override { return m_page.Create(parent, false); }
  bool IsLoaded() const override { return m_page.IsLoaded(); }
  bool PreTranslateMessage(MSG* message) override { return m_page.PreTranslateMessage(message); }
  bool Receive(const admin::ConsoleMessage& message) override {
    if (m_page.Receive(message.type)) return true;
    admin::CErrorReporter::Instance()->ShowGenericError(m_page.Hwnd(), std::runtime_error("Not implemented."), true,
                                                        MB_ICONERROR);
    return false;
  }

 private:
  CSmarkersPage m_page;
};

// The policy sets page (343); removing sets tells the markers page.
class CHostedPolicySetsPage final : public admin::IConsolePage, public admin::IMessageReceiver {
 public:
  explicit CHostedPolicySetsPage(admin::IPageHost& host)
      : m_page([&host](int id) { host.SendToPage(id, admin::ConsoleMessage{}); }, ob_ctl::SkinResourceModule()) {
    m_page.SetWizard([](HWND page) { return RunPolicySetWizard(page).has_value(); });
    m_page.SetEditor([](HWND page, std::int32_t setId) {
      CPoliciesEditorDlg editor(static_cast<std::uint32_t>(setId),
                                [page] { return admin::CVcCredsStore::Instance().Ask(page, std::wstring()); },
                                ob_ctl::SkinResourceModule());
      return editor.DoModal(page) == IDOK;
    });
  }

  int GetDialogId() const override { return CPolicySetsPage::IDD; }
  HWND GetHwnd() const override { return m_page.Hwnd(); }
  // The page reads its sets on its worker and tells the host when they are in;
  // the host shows the page then.
  HWND Create(HWND parent, const RECT&, LPARAM) override { return m_page.Create(parent, false); }
  bool IsLoaded() const override { return m_page.IsLoaded(); }
  bool PreTranslateMessage(MSG* message) override { return m_page.PreTranslateMessage(message); }
  bool Receive(const admin::ConsoleMessage& message) override {
    if (m_page.Receive(message.type)) return true;
    admin::CErrorReporter::Instance()->ShowGenericError(m_page.Hwnd(), std::runtime_error("Not implemented."), true,
                                                        MB_ICONERROR);
    return false;
  }
  CPolicySetsPage& Page() { return m_page; }

 private:
  CPolicySetsPage m_page;
};

const admin::CPageRegistration kPolicySetsPage(CPolicySetsPage::IDD, [](admin::IPageHost& host) {
  auto page = std::make_unique<CHostedPolicySetsPage>(host);
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

const admin::CPageRegistration kSmarkersPage(CSmarkersPage::IDD, [](admin::IPageHost& host) {
  auto page = std::make_unique<CHostedSmarkersPage>(host);
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

}  // namespace
}  // namespace markers
