// The configuration changes dialog (template 465): a header strip, then one
// panel per record (section headings, device panels, file panels) drawn by the
// panel engine from "VMXPanelsTemplate.xml", and the buttons OK (accept, 1),
// roll back (1207) and Cancel (2), whose ids end the dialog. Opening a device
// panel shows its changed attributes in one list window that moves from panel
// to panel; hovering its marker picture ("kelvo_img") shows its categories.
//
// CVMXPanelsHandler feeds the engine (entry nodes, item texts, pictures, the
// list); CVMXPanelsCtrls is the panel window; CVMXChangesDlg the dialog.
// Window thread only. A dialog told to read its machine's changes itself makes
// that call on its own worker once it is up, and builds its panels with the
// answer.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ui/atl/atlgdi.h"
#include "console-pages/page-calls.h"
#include "controls/blue-button.h"
#include "panels/panel-wnd.h"
#include "panels/skin-dialog.h"
#include "ui-console/skin-list-view.h"
#include "vmx-header-strip.h"
#include "vmx-panel-build.h"
#include "vmx-records.h"

namespace vmx_diff_ui {

constexpr UINT kChangesDialogId = 465;
constexpr int kRollbackId = 1207;
constexpr int kPanelAreaId = 1206;
constexpr int kHeaderLineId = 1039;
// The description of the panels and its picture folder.
inline constexpr const wchar_t* kPanelsDescription = L"VMXPanelsTemplate.xml";

// The change list: rows at least 18 pixels high; the skinned list draws the
// cells (window-text colour, the console's selection).
class CVmxChangeListCtrl : public ob_console::CSkinListViewCtrl {
 public:
  ~CVmxChangeListCtrl() override;
  void SetUp();

 private:
  CImageList m_rowHeight;  // sets the rows' height; the list does not own it
};

class CVMXPanelsHandler : public ob_panels::IPanelDataProvider, public ob_panels::IPanelEntryEvents {
 public:
  CVMXPanelsHandler();

  // The records in page order, named, and the texts their rows are made with;
  // read where they are, so they outlive the handler's use of them (the dialog
  // holds them all).
  void SetPanels(const std::vector<VmxPanelData>& records, const CVmxPanelTemplates& templates,
                 const SVmxTexts& texts);
  void SetCurrentPanel(const std::wstring& name) { m_current = name; }
  const std::wstring& CurrentPanel() const { return m_current; }
  std::wstring GetCurrentTooltip() const { return Record(m_current).categoriesText; }
  const std::vector<std::uint32_t>& GetCategoryColors(const std::wstring& name) const {
    return Record(name).categoryColors;
  }
  std::int32_t GetLevelId(const std::wstring& name) const { return Record(name).levelId; }
  HWND ListWindow() const { return m_list.m_hWnd; }
  CVmxChangeListCtrl& List() { return m_list; }
  // The columns of a set: rebuilt only when their count differs.
  void SetupColumns(const PanelColumns& columns);

  // IPanelDataProvider
  std::int32_t GetCount() override { return static_cast<std::int32_t>(m_templates.size()); }
  void FillEntryNode(std::int32_t index, const std::wstring& key, ob_panels::CStoreNode& node) override;
  ob_panels::IPanelEntryEvents* SelectEntry(const std::wstring& key) override;
  void SetNotifyWindow(HWND window) override { m_parent = window; }

  // IPanelEntryEvents
  int OnItemData(ob_panels::CSkinPanelItem* item, HWND window, POINT scroll, ob_panels::CSkinPanel* panel,
                 ob_panels::CSkinPanel* subPanel) override;
  void OnClose() override;
  int ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                           DWORD mapId) override;

 private:
  void ShowListView(ob_panels::CSkinPanelItem* item, HWND parent);
  void FillListView();
  // The record of a panel name; an empty one for a name not given.
  const VmxPanelData& Record(const std::wstring& name) const;

  std::wstring m_current;
  HWND m_parent = nullptr;
  CVmxChangeListCtrl m_list;
  ob_panels::CSkinPanelItem* m_listItem = nullptr;
  std::wstring m_listDescription, m_categoryCaption, m_levelCaption;
  const std::vector<VmxPanelData>* m_records = nullptr;
  const SVmxTexts* m_texts = nullptr;
  std::unordered_map<std::wstring, std::size_t> m_index;  // panel name -> record
  std::vector<VmxPanelTemplate> m_templates;              // in page order
  VmxPanelData m_none;
};

class CVMXPanelsCtrls final : public ob_panels::CSkinPanelWndImpl<CVMXPanelsCtrls> {
  using Base = ob_panels::CSkinPanelWndImpl<CVMXPanelsCtrls>;

 public:
  CVMXPanelsCtrls();
  ~CVMXPanelsCtrls() override;

  // Names the records, builds their panels (dropping what an earlier opening
  // left in the description's panel data) and hands the handler the records,
  // which stay the caller's. The caller fits them to the width the window is
  // given (FitPanelsToWidth).
  void BuildPanels(std::vector<VmxPanelData>& records, const SVmxTexts& texts);
  CVMXPanelsHandler& Handler() { return m_handler; }
  HWND Tooltip() const { return m_tooltip; }
  const wchar_t* TooltipText() const { return m_tipText; }
  // The category strip and the level picture of a panel, into the image cache
  // under the marker pictures' paths (shared: a panel still drawing the old
  // picture keeps it).
  void UpdateCategoryPicture(const std::wstring& panelName);
  void UpdateLevelPicture(const std::wstring& panelName);
  // Lays the panels out again for the control's width.
  void FitPanelsToWidth();
  const std::wstring& CategoryPicturePath() const { return m_categoryPath; }
  const std::wstring& LevelPicturePath() const { return m_levelPath; }

  // The view's callbacks.
  int OnItemClick(ob_panels::CSkinPanelItem* item);
  int OnItemEnter(ob_panels::CSkinPanelItem* item) override;
  int OnItemLeave(ob_panels::CSkinPanelItem* item) override;

  BEGIN_MSG_MAP(CVMXPanelsCtrls)
    NOTIFY_CODE_HANDLER(TTN_GETDISPINFOW, OnGetDispInfo)
    MESSAGE_HANDLER(WM_GETDLGCODE, OnGetDlgCode)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroyEntries)
    if (m_handler.ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID)) return TRUE;
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  void CreateTooltip();
  // The entries under the description's "paneldata", which stays loaded
  // between openings: dropped when the window goes, and before a build.
  void DropEntries();
  LRESULT OnDestroyEntries(UINT, WPARAM, LPARAM, BOOL& handled) {
    DropEntries();
    handled = FALSE;
    return 0;
  }
  void LoadLevelImages();
  LRESULT OnGetDispInfo(int, LPNMHDR header, BOOL& handled);
  LRESULT OnGetDlgCode(UINT, WPARAM, LPARAM, BOOL&) { return DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS; }
  LRESULT OnKeyDown(UINT, WPARAM key, LPARAM, BOOL& handled);
  LRESULT OnSetFocus(UINT, WPARAM previous, LPARAM, BOOL&);
  // The items Up, Down and Tab move through, in page order.
  std::vector<ob_panels::CSkinPanelItem*> FocusableItems();

  CVMXPanelsHandler m_handler;
  CVmxPanelTemplates m_templates;
  std::wstring m_categoryPath, m_levelPath;
  CImageList m_levelImages;
  HWND m_tooltip = nullptr;
  TOOLINFOW m_tool{};
  wchar_t m_tipText[512] = {};
};

class CVMXChangesDlg : public ob_panels::CSkinDialog<CVMXChangesDlg> {
  using Base = ob_panels::CSkinDialog<CVMXChangesDlg>;

 public:
  enum { IDD = kChangesDialogId };

  // The machine's name, and whether accepting or rolling back is allowed now.
  CVMXChangesDlg(std::wstring machineName, bool actionsAllowed);
  ~CVMXChangesDlg() override;

  // The devices and files to show. A device panel's rows are made as its list
  // shows, from the devices the dialog keeps.
  void SetData(const std::vector<VmxDeviceChange>& devices, const ChangedFiles& files);
  void SetData(std::vector<VmxDeviceChange>&& devices, const ChangedFiles& files);
  // What the dialog reads itself when it opens, instead of SetData: the
  // machine's differences (call 120) on the dialog's worker under the wait
  // cursor, OK and roll back off until they have come; then the devices of
  // the monitored kinds and the files are shown. A failed read ends the
  // dialog with IDCANCEL, ReadError holding why; Cancel while the read is out
  // ends it at once and applies nothing.
  struct SReadOnOpen {
    std::wstring host, uid, vmxPath;
    std::uint32_t monitoredMask = 0;
    ChangedFiles files;
  };
  void ReadOnOpen(SReadOnOpen read) { m_read = std::move(read); }
  std::exception_ptr ReadError() const { return m_readError; }
  // After the read: whether settings outside the devices changed.
  bool HasUngroupedChanges() const { return m_ungrouped; }
  bool CallsOut() const { return m_calls.Busy(); }
  const std::vector<VmxPanelData>& Panels() const { return m_panels; }
  CVMXPanelsCtrls& PanelsCtrl() { return m_panelsCtrl; }
  CHeaderStripCtrl& HeaderStrip() { return m_header; }

  BEGIN_MSG_MAP(CVMXChangesDlg)
    if (uMsg == ::console::kPageCallAnsweredMessage) {
      m_calls.Deliver();
      lResult = 0;
      return TRUE;
    }
    if (uMsg == WM_SETCURSOR && m_calls.SetCursorWhileBusy()) {
      ::SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, TRUE);
      lResult = TRUE;
      return TRUE;
    }
    // A read still out is let go: it holds only copies, its answer applies nothing.
    if (uMsg == WM_DESTROY) m_calls.Close();
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    COMMAND_ID_HANDLER(IDOK, OnClose)
    COMMAND_ID_HANDLER(IDCANCEL, OnClose)
    COMMAND_ID_HANDLER(kRollbackId, OnClose)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnMouseWheel(UINT message, WPARAM wParam, LPARAM lParam, BOOL&);
  LRESULT OnClose(WORD, WORD id, HWND, BOOL&) {
    if (id != IDCANCEL && m_reading) return 0;  // nothing to accept or roll back yet
    EndDialog(id);
    return 0;
  }
  int LayoutHeader();
  // The panel window over the area, built from m_panels, and the buttons.
  void ShowPanels();
  void StartRead();

  std::vector<std::unique_ptr<ob_ctl::CBlueButton>> m_buttons;
  CVMXPanelsCtrls m_panelsCtrl;
  std::vector<VmxDeviceChange> m_devices;  // the device panels point into it
  std::vector<VmxPanelData> m_panels;
  std::wstring m_machine;
  SVmxTexts m_texts;
  bool m_actionsAllowed;
  CHeaderStripCtrl m_header;
  RECT m_area{};
  std::optional<SReadOnOpen> m_read;
  bool m_reading = false;
  bool m_ungrouped = false;
  std::exception_ptr m_readError;
  console::CPageCalls m_calls;  // the read on open
};

}  // namespace vmx_diff_ui
