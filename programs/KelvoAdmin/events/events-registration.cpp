// The events page in the console program: page 175 of the page host, with the
// console's message boxes, error reporter and export dialog behind its seams.
// Compiled into the program itself, so the registration object is always linked.
#include "console-pages/file-dialogs.h"
#include "console-pages/rule-templates.h"
#include "controls/skin-button.h"
#include "error-reporter.h"
#include "events-page.h"
#include "page-host.h"

namespace admin_events {
namespace {

// The console's event details dialog as the page drives it: the texts shown at
// once when it is open, previous and next enabled while there is more than the
// one event.
class CDetailsView final : public IEventDetailsView {
 public:
  explicit CDetailsView(IEventDetailsOwner* owner) : m_dialog(owner) {}
  void SetDetails(const EventDetails& details) override { m_dialog.SetDetails(details); }
  void SetPosition(int, int rows) override { m_dialog.EnableNavigation(rows > 1 ? rows : 0); }
  bool HasWindow() const override { return m_dialog.m_hWnd != nullptr && ::IsWindow(m_dialog.m_hWnd); }
  INT_PTR DoModal(HWND parent) override { return m_dialog.DoModal(parent); }
  HWND Window() const override { return HasWindow() ? m_dialog.m_hWnd : nullptr; }

 private:
  admin_audit::CEventDetailsDlg m_dialog;
};

SEventsPageSeams ConsoleSeams(HINSTANCE resources) {
  SEventsPageSeams seams = DefaultEventsPageSeams(resources);
  const auto text = [resources](unsigned id) { return console::LoadUiText(resources, id); };
  seams.ask = [text](HWND over, unsigned caption, unsigned body) {
    const std::wstring title = caption == 128 ? admin::LoadAppTitle() : text(caption);
    return admin::ShowConsoleMessageShort(over, text(body), title, MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  seams.inform = [text](HWND over, unsigned body) {
    admin::ShowConsoleMessageShort(over, text(body), admin::LoadAppTitle(), MB_ICONINFORMATION);
  };
  seams.error = [](HWND over, unsigned body, const std::exception& e) {
    admin::CErrorReporter::Instance()->ShowError(over, e, body, true, MB_ICONERROR);
  };
  seams.chooseExportFile = [resources](HWND page, std::wstring& path, bool& selectedOnly, int& filterIndex) {
    console::CExportFileDialog dialog(237, 1123, false, nullptr, nullptr, page, 0x285C46, nullptr, resources);
    if (dialog.DoModal(::GetActiveWindow()) != IDOK) return false;
    path = dialog.GetPathName();
    selectedOnly = dialog.IsSelectedOnly();
    filterIndex = static_cast<int>(dialog.GetFilterIndex());
    return true;
  };
  seams.details = [](IEventDetailsOwner* owner) -> std::unique_ptr<IEventDetailsView> {
    return std::make_unique<CDetailsView>(owner);
  };
  seams.clearEvents = [](HWND page) { return admin_audit::ShowClearEvents(page); };
  seams.auditSettings = [](HWND page) { admin_audit::ShowEventsAuditSettings(page); };
  seams.findText = [](HWND page, std::wstring& text) { return admin_audit::AskEventsFindText(page, text); };
  return seams;
}

const admin::CPageRegistration kEventsPage(175, [](admin::IPageHost&) {
  HINSTANCE resources = ob_ctl::SkinResourceModule();
  auto page = std::make_unique<admin::TConsolePage<CEventsPage>>(resources, ConsoleSeams(resources));
  admin::IMessageReceiver* receiver = page.get();
  return admin::SHostedPage{std::move(page), receiver};
});

}  // namespace
}  // namespace admin_events
