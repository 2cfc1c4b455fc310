// The interactive wizard: a sheet of four pages sharing one CWizardData - the
// targets (129), the kinds and the overwrite choice (222), the progress of the
// synchronisation on a worker thread (1025) and the finish page with the
// counts, the report and the session log's link (204). On a workstation the
// targets page asks the local authentication service which registrations have
// a logged-in session on the wizard's worker (console::CPageCalls): the page shows at
// once with its list empty and the wait cursor, and fills when they answer. On
// the server the saved list (a daemon option) is read and written there too.
//
// The wizard's daemon calls go through one worker that lives as long as the
// wizard (CWizardServices::calls), in the order they were queued: the saved
// list's read and writes, the session checks, then the synchronisation run.
// The run replaces the process's one management connection with each target's,
// so it must follow every call to the source; the queue keeps that order, the
// window thread never waits for it. When the sheet goes, the targets page lets
// its answers go and the calls still queued are made after the message loop,
// within a bound (RunSyncWizard).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "KelvoForest/run.h"
#include "console-pages/page-calls.h"
#include "ui-console/skin-list-view.h"
#include "wizard-pages/ini-host.h"
#include "wizard-pages/skin-wizard-page.h"

namespace forest {

struct CWizardData {
  bool m_centred = false;
  std::map<std::wstring, std::wstring> m_instances;  // server name -> instance id
  std::set<std::wstring> m_targets;
  unsigned m_kinds = 0;
  bool m_overwrite = false;
  std::wstring GetInstanceFor(const std::wstring& server) const;
};

// What the pages reach: the run's objects and the wizard's data.
struct CWizardServices {
  CWizardContext& run;
  CWizardData& data;
  // The wizard's daemon calls; their answers are applied by the targets page,
  // which lives as long as the sheet.
  console::CPageCalls& calls;
  // How the targets page asks for a new target (the connection dialog 1003);
  // null: the dialog.
  std::function<std::optional<rarod::creds_t>(HWND)> askTarget;
  // Opens the session log (the desktop's handler); null: ShellExecuteW "open".
  std::function<bool(const std::wstring&)> openLog;
  // Pause after each target of the progress page.
  std::chrono::milliseconds pause{500};
};

inline constexpr UINT kTargetsPage = 129;
inline constexpr UINT kSettingsPage = 222;
inline constexpr UINT kProgressPage = 1025;
inline constexpr UINT kFinishPage = 204;
// The target list's check boxes, and greyed.
inline constexpr UINT kCheckBoxesBitmap = 130;
inline constexpr UINT kCheckBoxesGreyBitmap = 131;
inline constexpr UINT kJobStart = WM_USER + 21;
inline constexpr UINT kJobProgress = WM_USER + 22;

class CTargetsPage : public ob_wzd::CSkinWizardPage {
 public:
  explicit CTargetsPage(CWizardServices& services);
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardNext() override;
  // Tests drive the wizard from the first activation.
  std::function<void(CTargetsPage&)> onShown;

  BEGIN_MSG_MAP(CTargetsPage)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    NOTIFY_HANDLER(200, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_HANDLER(200, NM_CUSTOMDRAW, OnListDraw)
    COMMAND_ID_HANDLER(202, OnAdd)
    COMMAND_ID_HANDLER(203, OnRemove)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

  HWND List() const { return ::GetDlgItem(m_hWnd, 200); }
  // The registrations' session checks or the saved list's read or writes are
  // out (the list fills when the read answers).
  bool Filling() const { return m_services.calls.Busy(); }

 private:
  void FillData();
  void UpdateControls();
  void SaveTargets();
  void AppendItem(const std::wstring& name, bool ticked);
  LRESULT OnItemChanged(int, NMHDR*, BOOL&);
  LRESULT OnListDraw(int, NMHDR*, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnAdd(WORD, WORD, HWND, BOOL&);
  LRESULT OnRemove(WORD, WORD, HWND, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  // The workstation's targets, once the registrations' session checks (the
  // local authentication service, on the wizard's worker) have answered.
  void ApplyRegistrations(const std::wstring& source, const std::vector<std::pair<std::wstring, std::wstring>>& instances,
                          const std::vector<std::wstring>& listed);
  void SelectFirst();
  CWizardServices& m_services;
  ob_wzd::CIniHost m_ini;
  // The target list: check boxes from bitmaps 130 (131 greyed), acting on the
  // whole selection; it draws its rows itself.
  ob_console::CSkinListViewCtrl m_list;
  int m_listMargin = -1;  // the list's left edge in the page, once measured
};

class CSyncSettingsPage : public ob_wzd::CSkinWizardPage {
 public:
  explicit CSyncSettingsPage(CWizardServices& services);
  bool OnInitPage() override;
  int OnSetActive() override;
  int OnWizardBack() override { return static_cast<int>(kTargetsPage); }
  int OnWizardNext() override;
  // Runs once, at the end of the first activation.
  std::function<void(CSyncSettingsPage&)> onShown;

  BEGIN_MSG_MAP(CSyncSettingsPage)
    COMMAND_CODE_HANDLER(BN_CLICKED, OnCheckClicked)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 private:
  void UpdateWizardButtons();
  LRESULT OnCheckClicked(WORD, WORD, HWND, BOOL&);
  CWizardServices& m_services;
};

class CProgressPage : public ob_wzd::CSkinWizardPage {
 public:
  explicit CProgressPage(CWizardServices& services);
  int OnSetActive() override;
  bool OnQueryCancel() override { return false; }
  // Runs once, at the end of the first activation.
  std::function<void(CProgressPage&)> onShown;

  BEGIN_MSG_MAP(CProgressPage)
    MESSAGE_HANDLER(kJobStart, OnStartJob)
    MESSAGE_HANDLER(kJobProgress, OnJobProgress)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 private:
  LRESULT OnStartJob(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnJobProgress(UINT, WPARAM, LPARAM, BOOL&);
  CWizardServices& m_services;
  bool m_started = false;  // one run per wizard
};

class CFinishPage : public ob_wzd::CSkinWizardPage {
 public:
  explicit CFinishPage(CWizardServices& services);
  bool OnInitPage() override;
  int OnSetActive() override;
  bool OnWizardFinish() override;
  // Runs once, at the end of the first activation.
  std::function<void(CFinishPage&)> onShown;

  BEGIN_MSG_MAP(CFinishPage)
    COMMAND_ID_HANDLER(223, OnViewLog)
    CHAIN_MSG_MAP(ob_ctl::CWzdPage)
  END_MSG_MAP()

 private:
  LRESULT OnViewLog(WORD, WORD, HWND, BOOL&);
  CWizardServices& m_services;
  ob_wzd::CIniHost m_ini;
};

struct CWizardHooks {
  std::function<void(CTargetsPage&)> onTargets;
  std::function<void(CSyncSettingsPage&)> onSettings;
  std::function<void(CProgressPage&)> onProgress;
  std::function<void(CFinishPage&)> onFinish;
  std::function<std::optional<rarod::creds_t>(HWND)> askTarget;
  std::function<bool(const std::wstring&)> openLog;
  std::chrono::milliseconds pause{500};
  // Runs once the sheet has gone, before the calls still queued are made.
  std::function<void()> onClosed;
};

// Runs the wizard until it is finished or cancelled; 0, or an error code when
// its window cannot be made. A second start brings it to the front.
int RunSyncWizard(CWizardContext& context, const CWizardHooks& hooks = {});

}  // namespace forest
