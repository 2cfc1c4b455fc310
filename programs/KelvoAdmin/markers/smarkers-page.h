// The security markers page: the categories above, the levels below, each row
// with its name, description and bound policy set (a colour swatch before a
// category, the level icon before a level); commands to create, edit and
// delete categories, rename levels, and bind or unbind policy sets.
//
// Its first load runs on a loader thread of its own: the thread reads the levels
// and categories and posts them; the window thread fills the lists (and shows a
// failure). Later loads (F5, a change note) and every change run on the page's
// worker under the wait cursor: the lists stay as they were until the answer,
// and a command given meanwhile runs after it. The policy set chooser and the
// wizard come through SBindingSteps (the choice page is another area's); the
// credentials default to empty ones until the shell gives its prompt.
//
// In the console program: the column layouts come from the console's settings
// ("PolCatsList", "PolLvlsList") and are stored back when the window goes; F5
// refreshes; a change note from another page (Receive) reloads the lists the
// next time the host shows the page (1026); the page follows its frame's size.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console-pages/data-loader.h"
#include "console-pages/page-calls.h"

#include "platform/ui/atl/atlgdi.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "ui-console/anchor.h"
#include "ui-console/ini-skin.h"
#include "programs/KelvoAdmin/markers/policy-params.h"
#include "programs/KelvoAdmin/markers/smarkers-model.h"

namespace ob_console {
class CCfgImpl;
}

namespace markers {

// The template comes from the program's resource module (atl::ResourceInstance);
// `resources` gives the page's INI layout and pictures.
class CSmarkersPage : public CDialogImpl<CSmarkersPage> {
 public:
  static constexpr int IDD = 306;
  static constexpr int kLevels = 300, kCategories = 301;
  static constexpr UINT kShowPageMessage = WM_USER + 2;  // the page host shows the page
  CSmarkersPage(CSmarkersModel::TellPage tell = {}, HINSTANCE resources = nullptr);
  ~CSmarkersPage();
  // The page as a child of `host` (shown unless `show` is false); null when the
  // template is missing.
  HWND Create(HWND host, bool show = true);
  // A page that lives as long as its window (what a page host makes).
  static HWND MakeOwned(HWND host, CSmarkersModel::TellPage tell, HINSTANCE resources);
  HWND Hwnd() const { return m_hWnd; }
  // The chooser, the question, the wizard and the credentials of a binding.
  void SetBindingSteps(SBindingSteps steps) { m_steps = std::move(steps); }
  const CSmarkersModel& Model() const { return m_model; }
  // Where the column layouts are read from and stored (before Create); without
  // it the lists take fixed widths and nothing is stored.
  void SetSettings(ob_console::CCfgImpl* settings) { m_settings = settings; }
  // F5 on a window of the page (Ctrl not held) refreshes; true when consumed.
  bool PreTranslateMessage(const MSG* message);
  // A change note from another page: type 0 marks the data changed, which the
  // next showing (1026) reloads; other types are refused.
  bool Receive(int type);
  bool DataChanged() const { return m_dataChanged; }
  // The loader's view: the page window, and the first load (on its thread).
  HWND GetHwnd() const { return m_hWnd; }
  void Load(const console::CLoadContext& context);
  // True once the first load has read its data (the host then shows the page).
  bool IsLoaded() const { return m_loaded.load(); }
  // True once the window thread has filled the lists from a load.
  bool Filled() const { return m_filled; }
  // A daemon call of a command is out (its answer not applied yet).
  bool CallsOut() const { return m_calls.Busy(); }
  // Posted to the page when the loader has its data.
  static constexpr UINT kLoadedMessage = WM_APP + 0x306;

  BEGIN_MSG_MAP(CSmarkersPage)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    PAGE_CALLS_DIALOG_HANDLER(m_calls)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_CTLCOLORDLG, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnCtlColor)
    MESSAGE_HANDLER(WM_CTLCOLORBTN, OnCtlColor)
    MESSAGE_HANDLER(WM_SIZE, OnSizeMessage)
    MESSAGE_HANDLER(kShowPageMessage, OnShowPage)
    MESSAGE_HANDLER(kLoadedMessage, OnLoadedMessage)
    MESSAGE_HANDLER(console::kLoaderQuestionMessage, OnLoaderQuestion)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&);
  LRESULT OnSizeMessage(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnShowPage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLoadedMessage(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnLoaderQuestion(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled);
  LRESULT OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled);
  void OnFinalMessage(HWND) override;
  void OnInit();
  void Fill();
  void UpdateControls();
  std::vector<std::size_t> Selected(int list) const;
  int SwatchImage(COLORREF colour);
  void OnCreateCategory();
  void OnEditCategory();
  void OnEditLevel();
  void OnDeleteCategories();
  void OnBind(bool levels, bool reset);
  void OnRefresh();
  // Tells the marker pages, then runs `change` on a copy of the model on the
  // page's worker; the answer's model (what succeeded) is taken and filled,
  // a failure shown with the string `errorId`.
  void RunChange(unsigned errorId, std::function<void(CSmarkersModel&)> change);
  void OnLoaded();
  void StoreLayouts();

  bool m_ownedByWindow = false;
  HINSTANCE m_resources;
  CBrush m_white;
  CSmarkersModel m_model;
  SBindingSteps m_steps;
  CImageList m_swatches;
  CImageList m_levelIcons;
  std::map<COLORREF, int> m_swatchIndex;
  std::vector<std::int32_t> m_levelIds;     // the record id of each row as filled
  std::vector<std::int32_t> m_categoryIds;
  ob_console::CCfgImpl* m_settings = nullptr;
  bool m_dataChanged = false;
  // The controls that follow the page's size, as the template laid them out.
  ob_console::CAnchoredControls m_anchors;
  ob_console::SkinControls m_skin;  // from the page's INI layout

  // What the loader read, handed to the window thread.
  struct SGathered {
    std::vector<rarod::smarker_info_ext_t> levels;
    std::vector<rarod::smarker_info_ext_t> categories;
    std::string error;  // empty when the reads succeeded
  };
  std::mutex m_pendingLock;
  std::optional<SGathered> m_pending;
  std::atomic<bool> m_loaded{false};
  bool m_filled = false;
  console::CPageCalls m_calls;  // the commands' daemon calls, off the window thread
  console::CDataLoader<CSmarkersPage> m_loader;  // after every member the load touches
};

}  // namespace markers
