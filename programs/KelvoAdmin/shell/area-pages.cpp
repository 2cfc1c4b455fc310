#include "area-pages.h"

#include <memory>
#include <optional>
#include <string>

#include "console-helpers.h"
#include "controls/skin-button.h"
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
  RegisterConsolePage(kelvo_users::CUsersPage::IDD, [](IPageHost& host) {
    auto page = std::make_unique<TConsolePage<kelvo_users::CUsersPage>>(ob_ctl::SkinResourceModule());
    page->Get().SetSendToPage([&host](int id, const ConsoleMessage& message) { host.SendToPage(id, message); });
    page->Get().SetSettings(&ob_console::CCfgImpl::Instance());
    // New principals get the console's default access rules, and the access
    // rules page hears of them.
    kelvo_users::SetDefaultRulesHook(
        [&host](const std::vector<std::shared_ptr<rarod::user_info_t>>& added, bool report, HWND parent) {
          AddDefaultRulesForPrincipals(added, &host, report, parent);
        });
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
