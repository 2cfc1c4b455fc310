/*
 * Lets the user edit the company name, description, theme and logo of the reports, and starts the
 * report viewer. The management calls run off the window thread: the first load through m_loader,
 * later loads and saves through m_calls, while the controls are read and written on the window
 * thread. What is loaded ends in Show or LoadFailed, which set the flags that UpdateButtons reads,
 * and a save goes from OnSaveCmd through CReportSettings::Save back to UpdateButtons.
 * CReportSettings holds no window state, so a copy of it can go to the worker.
 */
#include "report/report-page.h"

#include <algorithm>
#include <stdexcept>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/console-util.h"
#include "controls/ini-controls.h"
#include "controls/ini-layout.h"
#include "controls/skin-button.h"
#include "controls/skin-control.h"
#include "controls/wizard.h"
#include "platform/base/errors.h"
#include "platform/ui/atl/atlapp.h"
#include "platform/ui/desktop/shellapi.h"
#include "platform/ui/shell/commdlg.h"
#include "ui-console/dialog-host.h"
#include "ui-console/settings-store.h"

namespace admin_report {

namespace {

constexpr DWORD kOfnShareAware = 0x4000;
constexpr DWORD kOfnNoTestFileCreate = 0x10000;
constexpr WORD kRefreshCode = 1042;

std::wstring Trim(const std::wstring& text) {
  const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; };
  // Both ends move inwards and stop where they meet, so a text of blanks gives an empty string.
  // Blanks inside the text stay.
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

// The error box of a page: the UI text, then the error's own text.
void ReportWithText(HWND page, unsigned int textId, const std::exception& error) {
  ob_log::LogError(error, "report page");
  const std::string text = ToUtf8(ob_ctl::LoadUiString(textId)) + "\n" + ob::GetExceptionText(error);
  console::ReportPageError(page, std::runtime_error(text));
}

std::optional<std::wstring> ChooseWithDialog(HWND owner, DWORD& filterIndex) {
  // The buffer goes in as well as out: its empty start means that the dialog opens with no file
  // name filled in.
  wchar_t file[MAX_PATH + 1] = {};
  // Pairs of a label and a pattern. The list must end with two null characters: the last one
  // written here and the literal's own.
  static const wchar_t kFilter[] = L"Bitmap (*.bmp)\0*.bmp\0All files (*.*)\0*.*\0";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = kFilter;
  ofn.nFilterIndex = filterIndex;
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.Flags = kOfnNoTestFileCreate | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | kOfnShareAware | OFN_EXPLORER |
              OFN_LONGNAMES;
  // Cancelling and a failing dialog look the same to the caller. The filter index is written back
  // on success, so the next dialog starts with the filter used last.
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  filterIndex = ofn.nFilterIndex;
  return std::wstring(file);
}

}  // namespace

// ---- CReportSettings ----

CReportSettings::CReportSettings(std::wstring viewerFolder, std::optional<unsigned> instance)
    : m_viewerFolder(std::move(viewerFolder)), m_instance(instance) {}

std::vector<std::wstring> CReportSettings::OptionNames() {
  return {L"CompanyName", L"CompanyDesc", L"RepSelectedThemeId", L"RepServerUrl", L"RepSmallLogo"};
}

// The options may come in a different order from the one asked for. One that is missing leaves its
// default in place, and of a repeated name the last value counts. For the logo its presence is
// enough, and the value is not looked at.
CReportSettings::SLoaded CReportSettings::Read(const std::vector<rarod::option_t>& options) {
  SLoaded loaded;
  for (const auto& option : options) {
    if (option.name == L"CompanyName") loaded.name = option.value;
    else if (option.name == L"CompanyDesc") loaded.description = option.value;
    else if (option.name == L"RepSelectedThemeId") loaded.theme = console::ParseInt(option.value);
    else if (option.name == L"RepSmallLogo") loaded.serverHasLogo = true;
  }
  return loaded;
}

CReportSettings::SLoaded CReportSettings::Load() const {
  ob_log::Info("Loading reports settings.");
  std::vector<rarod::option_t> options;
  cmidGetOptions(OptionNames(), &options);
  return Read(options);
}

std::vector<rarod::option_t> CReportSettings::OptionsToSave(const std::wstring& name,
                                                            const std::wstring& description, int theme,
                                                            bool square) {
  // The texts are trimmed here, on the way out, so the edit fields keep what was typed.
  return {{L"CompanyName", Trim(name)},
          {L"CompanyDesc", Trim(description)},
          {L"RepSelectedThemeId", std::to_wstring(theme)},
          {L"IsLogoSquare", square ? L"1" : L"0"}};
}

void CReportSettings::Save(const std::wstring& name, const std::wstring& description, int theme, bool square,
                           const SLogos& logos) const {
  ob_log::Info("Saving reports settings.");
  // The options go first, so if this call throws the logos are not sent.
  cmidSetOptions(OptionsToSave(name, description, theme, square));
  // Empty logos mean that no new file was chosen, and the server's logos are then left alone. Both
  // sizes are needed, so one is not replaced without the other.
  if (!logos.large.empty() && !logos.small.empty()) {
    ob_log::Info("Saving reports logos.");
    cmidSetReportingLogos(logos.large, logos.small);
  }
}

std::wstring CReportSettings::ViewerPath() const {
  std::wstring path = m_viewerFolder;
  // Either kind of slash counts as an ending, so no second separator is added. An empty folder
  // would give the bare program name, but StartViewer returns before that matters.
  if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path += L'/';
  return path + kViewerProgram;
}

std::wstring CReportSettings::ViewerArguments() const {
  // Without its instance the viewer, on a workstation, would start the client
  // and end instead of showing this instance's reports.
  return m_instance ? L"-i " + std::to_wstring(*m_instance) : std::wstring();
}

void CReportSettings::StartViewer() const {
  if (m_viewerFolder.empty()) return;
  // Kept in named strings because ShellExecuteW receives pointers into them.
  const std::wstring path = ViewerPath(), arguments = ViewerArguments();
  HINSTANCE result = ShellExecuteW(nullptr, L"open", path.c_str(), arguments.empty() ? nullptr : arguments.c_str(),
                                   m_viewerFolder.c_str(), SW_SHOWNORMAL);
  // ShellExecuteW reports success with a value above 32. The result is a number in the shape of a
  // handle, hence the cast.
  if (reinterpret_cast<INT_PTR>(result) <= 32) ob::ThrowError(E_FAIL, "Cannot launch KelvoReportViewer.exe", OB_WHERE);
}

// ---- CReportPage ----

CReportPage::CReportPage(std::optional<unsigned> instance, std::wstring viewerFolder)
    : m_settings(std::move(viewerFolder), instance), m_chooser(ChooseWithDialog) {}

CReportPage::CReportPage(std::optional<unsigned> instance)
    : CReportPage(instance, ob_console::CCfgImpl::Instance().GetReportViewerDir()) {}

CReportPage::~CReportPage() = default;

std::wstring CReportPage::Text(int id) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  const int n = item ? ::GetWindowTextLengthW(item) : 0;
  // One character more than the text, for the terminator that GetWindowTextW writes, cut off again
  // below. A text of 5 characters uses a buffer of 6. A missing control counts as length 0 and
  // gives an empty string.
  std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
  if (item) ::GetWindowTextW(item, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

bool CReportPage::Receive(const console::ConsoleMessage& message) {
  if (message.type == 0) {
    // Just noted here; the settings are read again when OnShown runs.
    m_reloadPending = true;
    return true;
  }
  try {
    ob::ThrowError(E_FAIL, "Not implemented.", OB_WHERE);
  } catch (const std::exception& e) {
    console::ReportPageError(m_hWnd, e);
  }
  return false;
}

LRESULT CReportPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  ob_ctl::CIniLayout layout;
  layout.Load(kReportPageTemplate, ob_ctl::SkinResourceModule());
  // The controls must exist before their places are measured below and before the combo box is
  // filled.
  m_controls = ob_ctl::CreateIniControls(layout, m_hWnd);
  // Resizing: these stretch with the page's width, the logo button moves with it.
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // Recorded together with the places of the controls, since OnSize works out its changes from
  // both. Until then it is 0, and OnSize does nothing.
  m_initialWidth = client.right;
  const auto place = [this](int id) {
    RECT r{};
    HWND item = ::GetDlgItem(m_hWnd, id);
    ::GetWindowRect(item, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    return std::make_pair(id, r);
  };
  for (int id : {1040, kLogoTextId, kCompanyNameId, kCompanyDescId, kViewerNoteId}) m_stretched.push_back(place(id));
  m_moved.push_back(place(kLogoButtonId));

  HWND combo = ::GetDlgItem(m_hWnd, kThemeComboId);
  // The position in the list is itself the theme number that is stored, so the order of
  // kThemeTexts must not change. The string pointer is good for this one call, which returns after
  // the text has been handled.
  for (unsigned id : kThemeTexts)
    ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ob_ctl::LoadUiString(id).c_str()));
  ::SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(m_theme), 0);
  if (!m_settings.ViewerEnabled())
    ::SetDlgItemTextW(m_hWnd, kViewerNoteId, ob_ctl::LoadUiString(kNoViewerText).c_str());
  // Save stays disabled until a first load has ended.
  UpdateButtons();
  m_calls.Attach(m_hWnd);
  // Comes last, because the load ends by writing to the controls made above.
  m_loader.Start(this);
  return TRUE;
}

LRESULT CReportPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_calls.Close();  // an answer still out applies nothing
  m_loader.Stop();
  // Leaves the message to the default handling as well.
  handled = FALSE;
  return 0;
}

LRESULT CReportPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_reloadPending) {
    LoadSettings();
    // Cleared once the reload has been asked for, so a reload that fails is not repeated the next
    // time the page is shown.
    m_reloadPending = false;
  }
  return 0;
}

void CReportPage::Load(const console::CLoadContext& context) {
  // The management call runs here; the controls are written on the window
  // thread, which the loader asks.
  std::optional<CReportSettings::SLoaded> loaded;
  // Kept as text, because the caught exception is gone once its handler ends.
  std::string error;
  try {
    loaded = m_settings.Load();
  } catch (const std::exception& e) {
    error = ob::GetExceptionText(e);
  }
  // The function takes loaded and error by reference from this stack frame, so it depends on Ask
  // not returning before it has run.
  context.Ask<bool>([this, &loaded, &error] {
    if (loaded) Show(*loaded);
    else LoadFailed(std::runtime_error(error));
    return true;
  });
}

void CReportPage::LoadSettings() {
  // The options are read on the page's worker under the wait cursor.
  m_calls.Run([settings = m_settings] { return settings.Load(); },
              [this](const console::CCallAnswer<CReportSettings::SLoaded>& answer) {
                // A failure of the call comes out of Get here, on the window thread, where the
                // error box can be shown. The call itself works on a copy of the settings and does
                // not touch the page.
                try {
                  Show(answer.Get());
                } catch (const std::exception& e) {
                  LoadFailed(e);
                }
              },
              true);
}

LRESULT CReportPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

LRESULT CReportPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Returning TRUE keeps the default handling from putting the normal cursor back while a call is
  // out.
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  handled = FALSE;
  return 0;
}

void CReportPage::Show(const CReportSettings::SLoaded& loaded) {
  // Setting the text of an edit field sends EN_CHANGE to OnCommand before the call returns.
  // Without this flag, filling the page after an earlier load would mark it as changed.
  m_filling = true;
  if (!m_settings.ViewerEnabled())
    ::SetDlgItemTextW(m_hWnd, kViewerNoteId, ob_ctl::LoadUiString(kNoViewerText).c_str());
  m_theme = loaded.theme;
  // A stored theme outside the list leaves no selection; a save then writes 0.
  ::SendMessageW(::GetDlgItem(m_hWnd, kThemeComboId), CB_SETCURSEL, static_cast<WPARAM>(m_theme), 0);
  if (loaded.serverHasLogo)
    ::SetDlgItemTextW(m_hWnd, kLogoTextId, ob_ctl::LoadUiString(kServerHasLogoText).c_str());
  ::SetDlgItemTextW(m_hWnd, kCompanyNameId, loaded.name.c_str());
  ::SetDlgItemTextW(m_hWnd, kCompanyDescId, loaded.description.c_str());
  m_filling = false;
  m_reloadPending = false;
  // The flags come before UpdateButtons, which reads them.
  m_loaded = true;
  m_dirty = false;
  UpdateButtons();
}

void CReportPage::LoadFailed(const std::exception& error) {
  ReportWithText(m_hWnd, kLoadFailedText, error);
  // A failed load counts as loaded too, so the user can still type and save. The fields keep what
  // they showed before.
  m_loaded = true;
  m_dirty = false;
  UpdateButtons();
}

void CReportPage::UpdateButtons() {
  // Before the first answer the fields do not show the stored values yet, and a save would
  // overwrite those. The viewer does not depend on the load, so its button is set either way.
  if (!m_loaded) {
    ::EnableWindow(::GetDlgItem(m_hWnd, kSaveButtonId), FALSE);
    ::EnableWindow(::GetDlgItem(m_hWnd, kViewerButtonId), m_settings.ViewerEnabled());
    return;
  }
  ::EnableWindow(::GetDlgItem(m_hWnd, kSaveButtonId),
                 CReportSettings::SaveEnabled(Text(kCompanyNameId), Text(kCompanyDescId), m_dirty));
  ::EnableWindow(::GetDlgItem(m_hWnd, kViewerButtonId), m_settings.ViewerEnabled());
}

void CReportPage::ChooseLogoFile() {
  // The filter index is passed by reference and so carries over to the next choice. Without a
  // chooser the button does nothing, as after a cancelled dialog.
  const auto chosen = m_chooser ? m_chooser(::GetActiveWindow(), m_filterIndex) : std::nullopt;
  if (!chosen) return;
  // The file is just named here; it is opened and scaled when the page is saved, so a bad file is
  // reported then.
  m_logoPath = *chosen;
  m_dirty = true;
  ::SetDlgItemTextW(m_hWnd, kLogoTextId, m_logoPath.c_str());
  UpdateButtons();
}

void CReportPage::OnSaveCmd() {
  std::wstring name, description;
  {
    CWaitCursor wait;
    // Read into local strings here, on the window thread, because the call below runs on the
    // worker and must not touch the controls.
    name = Text(kCompanyNameId);
    description = Text(kCompanyDescId);
    const LRESULT selected = ::SendMessageW(::GetDlgItem(m_hWnd, kThemeComboId), CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL answers -1 when nothing is selected, and 0 is stored in its place.
    m_theme = selected < 0 ? 0 : static_cast<int>(selected);
    // With no file chosen the logos are emptied, which makes Save skip them.
    if (m_logoPath.empty()) {
      m_logos.large.clear();
      m_logos.small.clear();
    } else {
      try {
        // The path is not cleared afterwards, so a later save converts and sends the file again.
        SLogos converted = ConvertLogo(m_hWnd, m_logoPath);
        m_square = converted.square;
        m_logos = std::move(converted);
      } catch (const std::exception& e) {
        // The logo's failure is shown; the other options are saved all the same.
        ob_log::LogError(e, "report logo");
        console::ReportPageError(m_hWnd, e);
      }
    }
  }
  // The options, then the logos, go out on the page's worker under the wait
  // cursor; the page is clean again once they have answered.
  m_calls.Run(
      [settings = m_settings, name, description, theme = m_theme, square = m_square, logos = m_logos] {
        // Works on copies taken when the call was started, so edits made in the meantime do not
        // reach a save already under way.
        settings.Save(name, description, theme, square, logos);
      },
      [this](const console::CCallAnswer<void>& answer) {
        try {
          answer.Get();
          // Comes after Get, so a failed save leaves the page marked as changed and Save can be
          // tried again.
          m_dirty = false;
        } catch (const std::exception& e) {
          ReportWithText(m_hWnd, kSaveFailedText, e);
        }
        UpdateButtons();
      },
      true);
}

void CReportPage::OnNavigateCmd() {
  if (!m_settings.ViewerEnabled()) return;
  try {
    m_settings.StartViewer();
  } catch (const std::exception& e) {
    ReportWithText(m_hWnd, kViewerFailedText, e);
  }
}

LRESULT CReportPage::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  // The size message goes on to the default handling in either case.
  handled = FALSE;
  if (m_initialWidth == 0) return 0;
  // Never narrower than the page as made.
  const int delta = std::max(0, static_cast<int>(LOWORD(static_cast<DWORD>(lParam))) - m_initialWidth);
  // Sizes are worked out from the places recorded at the start, not from the current ones, so
  // repeated resizing does not add up. On a page made 500 wide and now 620, a control of 200
  // becomes 320; at 450 the difference counts as 0 and it is 200 again.
  for (const auto& [id, r] : m_stretched)
    ::SetWindowPos(::GetDlgItem(m_hWnd, id), nullptr, 0, 0, r.right - r.left + delta, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // These keep their size and shift right by the same amount. The vertical position stays.
  for (const auto& [id, r] : m_moved)
    ::SetWindowPos(::GetDlgItem(m_hWnd, id), nullptr, r.left + delta, r.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

LRESULT CReportPage::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const WORD id = LOWORD(static_cast<DWORD>(wParam)), code = HIWORD(static_cast<DWORD>(wParam));
  // A refresh or a save given while a call is out runs after its answer.
  if (code == kRefreshCode) {
    // The code is tested before the control's number, so a refresh is recognised whichever number
    // comes with it.
    m_calls.WhenIdle([this] { LoadSettings(); });
    return 0;
  }
  if (id == kSaveButtonId && code == BN_CLICKED) {
    m_calls.WhenIdle([this] { OnSaveCmd(); });
    return 0;
  }
  switch (id) {
    case kCompanyNameId:
    case kCompanyDescId:
      if (code != EN_CHANGE) break;
      // Changes made by Show itself do not count, nor do those from before the first load.
      if (m_loaded && !m_filling) m_dirty = true;
      UpdateButtons();
      return 0;
    case kThemeComboId:
      if (code != CBN_SELCHANGE) break;
      m_theme = static_cast<int>(::SendMessageW(::GetDlgItem(m_hWnd, kThemeComboId), CB_GETCURSEL, 0, 0));
      // CBN_SELCHANGE comes from the user's choice and not from CB_SETCURSEL, so m_filling need
      // not be asked here.
      if (m_loaded) m_dirty = true;
      UpdateButtons();
      return 0;
    case kLogoButtonId:
      if (code == BN_CLICKED) ChooseLogoFile();
      return 0;
    // The click was dealt with above; other notifications of this button end here as handled.
    case kSaveButtonId:
      return 0;
    case kViewerButtonId:
      if (code == BN_CLICKED) OnNavigateCmd();
      return 0;
    default:
      break;
  }
  handled = FALSE;
  return 0;
}

namespace {

// A page the host made: it goes with its window.
class CHostedReportPage : public CReportPage {
 public:
  using CReportPage::CReportPage;
  // Called when the window has received its last message. The object must come from new, and
  // nothing may use it afterwards.
  void OnFinalMessage(HWND) override { delete this; }
};

}  // namespace

void RegisterReportPage(ob_console::CDialogHost& host, std::optional<unsigned> instance) {
  // The instance is captured by value, because the host calls this function after
  // RegisterReportPage has returned.
  host.RegisterPage(L"Reports", [instance](HWND parent) -> HWND {
    auto* page = new CHostedReportPage(instance);
    HWND hwnd = page->Create(parent);
    // Without a window there is no final message to delete the page, so it is deleted here.
    // Otherwise the window owns it.
    if (!hwnd) delete page;
    return hwnd;
  });
}

}  // namespace admin_report
