// The configuration page (page 172): a title and one panels control showing
// "config_panels.xml", whose items are served by the four item handlers. The
// page reads the server's reservation settings on its loader, shows the labels
// when it is shown, reconnects on request and tells the other pages when their
// data are stale. The settings' export and import run on the page's worker
// under the wait cursor (the environment's runner); their boxes and the
// refresh after an import come with the answer. The vCenter credentials they
// and the perimeter checks need are asked on the window thread; the daemon
// hears of new ones on the worker, just before the call that uses them.
// Window thread only, but Load.
#pragma once

#include <memory>

#include "config-core.h"
#include "console-pages/console-page.h"
#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"
#include "controls/skin-control.h"
#include "panels/panel-view.h"

namespace admin_config {

inline constexpr int kTitleId = 1006;
inline constexpr int kPanelsPlaceId = 1374;

// The page's body: window class "ConfigZURPanelsCtrl".
class CConfigPanelsCtrl final : public ob_panels::CSkinPanelViewImpl<CConfigPanelsCtrl>, public IPanelItems {
 public:
  CConfigPanelsCtrl(IConfigPanelOwner* owner, const SConfigEnvironment& env);
  static LPCWSTR GetWndClassName() { return L"ConfigZURPanelsCtrl"; }

  // Keeps the labels and lets the two server panels show them.
  void SetLabels(const SConfigLabels& labels);
  // Every item that asks for its data asks its panel's handler.
  void RequestItemsData();
  // The fill made as the page is made: the items' states, nothing read from
  // the daemon (the networking mode comes with the fill after the load).
  void RequestItemsDataHeld() {
    m_auth.HoldReads(true);
    RequestItemsData();
    m_auth.HoldReads(false);
  }
  // The loader thread's read of what the items show (before RequestItemsData).
  void ReadAhead() { m_auth.ReadAhead(); }
  CConfigItemHandler* HandlerOfItem(const std::wstring& item);
  // Runs an item's command as a click does; false when no handler took it.
  bool RunItem(const std::wstring& item);

  // IPanelItems
  void SetText(const std::wstring& item, const std::wstring& text) override;
  void SetEnabled(const std::wstring& item, bool enabled) override;
  // The text an item shows and whether it is disabled (tests).
  std::wstring ItemText(const std::wstring& item);
  bool ItemDisabled(const std::wstring& item);
  ob_panels::CSkinPanelItem* FindItem(const std::wstring& item);

  int OnItemClick(ob_panels::CSkinPanelItem* item);
  int OnItemDblClick(ob_panels::CSkinPanelItem*) { return 0; }
  int OnItemData(ob_panels::CSkinPanelItem*) { return 0; }

  BEGIN_MSG_MAP(CConfigPanelsCtrl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    CHAIN_MSG_MAP(CSkinPanelViewImpl<CConfigPanelsCtrl>)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTARROWS | DLGC_WANTTAB; }

  CAuthServerHandler m_auth;
  CVirtServerEditPanel m_virt;
  CAuditHandler m_audit;
  CSettingsHandler m_settings;
  SConfigLabels m_labels;
};

class CConfigPage final : public console::CConsolePageImpl<CConfigPage> {
 public:
  static constexpr int IDD = 172;
  // The environment of the handlers; the page's own seams come with SetSeams
  // (the bus and the boxes need the page's window).
  explicit CConfigPage(SConfigEnvironment env);
  ~CConfigPage() override;

  void SetSeams(SConfigPageSeams seams);
  int GetDialogId() const { return IDD; }
  bool IsLoaded() const { return m_core.IsLoaded(); }
  void Load() {
    m_panels.ReadAhead();
    m_core.Load();
  }
  bool Receive(const ConsoleMessage& message);
  bool PreTranslateMessage(MSG* message);
  void OnLoaderQuestion() { m_loader.RunQuestions(); }

  CConfigPageCore& Core() { return m_core; }
  CConfigPanelsCtrl& Panels() { return m_panels; }
  // A daemon call of the page's is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }

  BEGIN_MSG_MAP(CConfigPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_USER + 2, OnShown)
    COMMAND_CODE_HANDLER(console::kRefreshCommand, OnRefresh)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    MESSAGE_HANDLER(console::kPageCallAnsweredMessage, OnCallAnswered)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    CHAIN_MSG_MAP(console::CConsolePageImpl<CConfigPage>)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnShown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRefresh(WORD, WORD, HWND, BOOL&);
  LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled);
  void Redraw();

  SConfigEnvironment m_env;
  CConfigPageCore m_core;
  CConfigPanelsCtrl m_panels;
  bool m_itemsFilled = false;  // the panels' items asked for their data once
  console::CDataLoader<CConfigPage> m_loader;
  std::unique_ptr<ob_ctl::ISkinControl> m_title;
  RECT m_place{};
  SIZE m_initial{};
  console::CPageCalls m_calls;  // the refresh's, the export's and the import's calls
};

}  // namespace admin_config
