// The report page (dialog 331): what every audit report prints about the
// organisation - company name and description, the report theme, the logo - and
// the button that starts the report viewer.
//
// CReportSettings is the page without its window: the server options it reads
// and writes through cmid, the logos it sends (call 119: the large logo, then the
// small one), the button rules, and the viewer's start. CReportPage binds it to
// template 331 of the console's resource module on the console's page base; its
// first load runs on the page's loader and hands its values to the window thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "console-pages/general-page.h"
#include "rarod/records.h"
#include "report/report-logo.h"

namespace ob_ctl {
class ISkinControl;
}
namespace ob_console {
class CDialogHost;
}

namespace admin_report {

inline constexpr int kReportPageTemplate = 331;
inline constexpr int kThemeComboId = 1162;
inline constexpr int kCompanyNameId = 1163;
inline constexpr int kCompanyDescId = 1164;
inline constexpr int kLogoTextId = 1165;
inline constexpr int kViewerNoteId = 1084;
inline constexpr int kSaveButtonId = 1192;
inline constexpr int kViewerButtonId = 1193;
inline constexpr int kLogoButtonId = 1194;

// UI strings.
inline constexpr unsigned int kThemeTexts[3] = {333, 412, 332};
inline constexpr unsigned int kServerHasLogoText = 376;
inline constexpr unsigned int kNoViewerText = 455;
inline constexpr unsigned int kLoadFailedText = 287;
inline constexpr unsigned int kSaveFailedText = 290;
inline constexpr unsigned int kViewerFailedText = 413;

// The viewer's program in its folder.
inline constexpr const wchar_t* kViewerProgram = L"KelvoReportViewer";

class CReportSettings {
 public:
  struct SLoaded {
    std::wstring name;
    std::wstring description;
    int theme = 0;
    bool serverHasLogo = false;
  };

  // `viewerFolder`: "ReportViewerDir" of the machine's settings (empty: none).
  // `instance`: the console's instance when it was started with one; the viewer
  // is then started for the same instance.
  CReportSettings(std::wstring viewerFolder, std::optional<unsigned> instance);

  // The names the page asks for, in order.
  static std::vector<std::wstring> OptionNames();
  // The options' values as the page shows them (names matched exactly; others
  // ignored). Throws what cmid throws.
  SLoaded Load() const;
  static SLoaded Read(const std::vector<rarod::option_t>& options);

  // The options a save writes, in order (texts trimmed of blanks at both ends).
  static std::vector<rarod::option_t> OptionsToSave(const std::wstring& name, const std::wstring& description,
                                                    int theme, bool square);
  // Writes the options, then the logos when both are there. Throws what cmid
  // throws.
  void Save(const std::wstring& name, const std::wstring& description, int theme, bool square,
            const SLogos& logos) const;

  // Save: both texts, as typed, non-empty and something changed.
  static bool SaveEnabled(const std::wstring& name, const std::wstring& description, bool dirty) {
    return !name.empty() && !description.empty() && dirty;
  }
  bool ViewerEnabled() const { return !m_viewerFolder.empty(); }
  const std::wstring& ViewerFolder() const { return m_viewerFolder; }
  // The viewer's full path and its arguments ("-i N" with an instance).
  std::wstring ViewerPath() const;
  std::wstring ViewerArguments() const;
  // Starts the viewer in its folder; nothing without a folder. Throws CObError
  // "Cannot launch KelvoReportViewer.exe" when it does not start.
  void StartViewer() const;

 private:
  std::wstring m_viewerFolder;
  std::optional<unsigned> m_instance;
};

class CReportPage : public console::CConsolePageImpl<CReportPage> {
 public:
  static constexpr int IDD = kReportPageTemplate;
  // Asks for the logo file: the chosen path, or none when cancelled. The
  // product's shows the open-file dialog with the page's filter index.
  using LogoChooser = std::function<std::optional<std::wstring>(HWND owner, DWORD& filterIndex)>;

  explicit CReportPage(std::optional<unsigned> instance, std::wstring viewerFolder);
  // The viewer folder from the machine's settings.
  explicit CReportPage(std::optional<unsigned> instance);
  ~CReportPage() override;

  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_loaded; }
  bool IsDirty() const { return m_dirty; }
  // A daemon call of a command is out (queued, running or not yet applied).
  bool CallsOut() const { return m_calls.Busy(); }
  const std::wstring& LogoPath() const { return m_logoPath; }
  void SetLogoChooser(LogoChooser chooser) { m_chooser = std::move(chooser); }
  // Type 0 marks a reload for the next showing; any other type is refused.
  bool Receive(const console::ConsoleMessage& message);

  // Loader thread: reads the options and hands them to the window thread.
  void Load(const console::CLoadContext& context);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }

  // Window thread; the daemon is called on the page's worker and the page
  // takes the answer when it comes.
  void LoadSettings();
  void UpdateButtons();
  void ChooseLogoFile();
  void OnSaveCmd();
  void OnNavigateCmd();

  BEGIN_MSG_MAP(CReportPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CReportPage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCommand(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  void Show(const CReportSettings::SLoaded& loaded);
  void LoadFailed(const std::exception& error);
  std::wstring Text(int id) const;

  CReportSettings m_settings;
  std::wstring m_logoPath;
  int m_theme = 0;
  bool m_square = false;
  SLogos m_logos;
  DWORD m_filterIndex = 1;
  bool m_loaded = false;
  bool m_dirty = false;
  bool m_reloadPending = false;
  bool m_filling = false;  // the page writes its controls: no change of the user's
  LogoChooser m_chooser;
  std::vector<std::unique_ptr<ob_ctl::ISkinControl>> m_controls;
  // The layout as made: the client width and the places of the items that
  // stretch or move with the page's width.
  int m_initialWidth = 0;
  std::vector<std::pair<int, RECT>> m_stretched, m_moved;
  console::CPageCalls m_calls;  // the commands' daemon calls
  console::CDataLoader<CReportPage> m_loader;
};

// Registers the page "Reports" with the console's dialog host: a page object
// made per window and freed with it. `instance`: the console's instance.
void RegisterReportPage(ob_console::CDialogHost& host, std::optional<unsigned> instance);

}  // namespace admin_report
