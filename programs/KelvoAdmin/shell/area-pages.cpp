#include "area-pages.h"

#include <memory>
#include <optional>
#include <string>

#include "console-helpers.h"
#include "console-pages/general-page.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "page-host.h"
#include "report/report-page.h"
#include "session.h"
#include "ui-console/settings-store.h"
#include "users-dialogs.h"
#include "users-page.h"

namespace admin {

namespace {

// The console's instance as the report viewer takes it ("-i N"), none on a
// server's own console or when the id is not a number.
std::optional<unsigned> ConsoleInstance() {
  const std::wstring& id = CConnection::Instance().GetInstanceId();
  if (id.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(id, &used);
    if (used != id.size()) return std::nullopt;
    return static_cast<unsigned>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void RegisterAreaPages() {
  // The general and report pages' failures in the console's error box, under
  // the console's title.
  console::SetPageErrorReporter([](HWND page, const std::exception& error) {
    CErrorReporter::Instance()->ShowGenericError(page, error, true, MB_ICONERROR);
  });
  RegisterConsolePage(kelvo_users::CUsersPage::IDD, [](IPageHost& host) {
    auto page = std::make_unique<TConsolePage<kelvo_users::CUsersPage>>(ob_ctl::SkinResourceModule());
    page->Get().SetSendToPage([&host](int id, const ConsoleMessage& message) { host.SendToPage(id, message); });
    page->Get().SetSettings(&ob_console::CCfgImpl::Instance());
    // New principals get the console's default access rules (their calls on
    // the adding window's worker), and the access rules page hears of them.
    kelvo_users::SetDefaultRulesHooks(
        {[](const std::vector<rarod::user_info_t>& added) { return GiveDefaultRules(added); },
         [&host](const console::CCallAnswer<std::wstring>& answer, bool report, HWND parent) {
           // What the daemon answered may be unreadable (the rule templates):
           // the page shows why and goes on, the principals stay as they are.
           try {
             ReportDefaultRules(answer.Get(), &host, report, parent);
           } catch (const std::exception& e) {
             CErrorReporter::Instance()->ShowError(parent, e, 159, true, MB_ICONERROR);
           }
         }});
    IMessageReceiver* receiver = page.get();
    return SHostedPage{std::move(page), receiver};
  });
  RegisterConsolePage(admin_report::CReportPage::IDD, [](IPageHost&) {
    auto page = std::make_unique<TConsolePage<admin_report::CReportPage>>(ConsoleInstance());
    IMessageReceiver* receiver = page.get();
    return SHostedPage{std::move(page), receiver};
  });
}

}  // namespace admin
