/*
 * Shows the marker levels and categories in two lists and carries out the commands given on them.
 * The first load reads on the loader's thread, leaves its result under a lock and posts a message;
 * later reads and changes go through m_calls, where a worker fills or alters data of its own and
 * the answer puts it into m_model. Both paths end in Fill, which rebuilds the lists so that row n
 * is entry n of the model's vector. The commands depend on that match, because they use selected
 * row numbers as model indexes. Commands also wait for an outstanding call, so they start from the
 * rows its answer left.
 */
#include "programs/KelvoAdmin/markers/smarkers-page.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "commonlib/utf8.h"
#include "console-pages/set-smarker-dlg.h"
#include "controls/text-utils.h"
#include "controls/wizard.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "programs/KelvoAdmin/markers/set-chooser-dlg.h"
#include "programs/KelvoAdmin/markers/smarker-dlg.h"
#include "ui-console/column-layout.h"
#include "ui-console/settings-store.h"
#include "ui-console/skin-list-ctrl.h"
#include "ui-console/list-paint.h"
#include "ui-console/anchor.h"

namespace markers {
namespace {

// Puts the string with the given id first and the exception's own text, read as UTF-8, below it
// after a blank line.
void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, ob_ctl::LoadUiString(id) + L"\n\n" + ::FromUtf8(error.what()),
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

// Appends a row by inserting at the current item count. The index the list returns is then used to
// set column 1 (description) and column 2 (policy set name).
void AddRow(HWND list, int image, const rarod::smarker_info_ext_t& entry) {
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  item.pszText = const_cast<wchar_t*>(entry.name.c_str());
  item.iImage = image;
  const auto row = SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  const std::wstring* texts[] = {&entry.description, &entry.policy_set.name};
  for (int c = 1; c <= 2; ++c) {
    LVITEMW sub{};
    sub.iSubItem = c;
    sub.pszText = const_cast<wchar_t*>(texts[c - 1]->c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
  }
}

// How the page's controls follow its size: size X, size Y, move X, move Y.
constexpr unsigned kSizeX = ob_console::kAnchorSizeX, kSizeY = ob_console::kAnchorSizeY,
                   kMoveX = ob_console::kAnchorMoveX, kMoveY = ob_console::kAnchorMoveY;
// A control may carry two rules at once. The categories list (301) grows in both directions, while
// the levels list (300) grows in width only and moves down, so extra height goes to the
// categories.
constexpr ob_console::CAnchoredControls::SRule kResizeRules[] = {
    {1006, kSizeX}, {1139, kSizeX}, {1061, kSizeX | kSizeY}, {301, kSizeX | kSizeY}, {1060, kSizeX | kMoveY},
    {300, kSizeX | kMoveY}, {1008, kMoveX}, {1200, kMoveX}, {1073, kMoveX}, {1025, kMoveX}, {1015, kMoveX},
    {1009, kMoveX}, {1240, kMoveX}, {1241, kMoveX}, {1242, kMoveX}, {1243, kMoveX}, {1255, kMoveX},
    {1069, kMoveX | kMoveY}, {1141, kMoveX | kMoveY}, {1071, kMoveX | kMoveY}, {1140, kMoveX | kMoveY},
    {1012, kMoveX | kMoveY}, {1014, kMoveX | kMoveY}, {1026, kMoveX | kMoveY}, {1201, kMoveX | kMoveY},
    {1244, kMoveX | kMoveY}, {1256, kMoveX | kMoveY}, {1247, kMoveX | kMoveY}, {1024, kMoveY},
};

// The list's columns: from the stored layout when the console's settings are
// given, else fixed shares of the list's width.
void InsertColumns(HWND list, const ob_console::ListColumnsLayout* layout) {
  // The order of the titles must match the texts AddRow writes: name, description, policy set.
  const std::vector<std::wstring> titles{ob_ctl::LoadUiString(141), ob_ctl::LoadUiString(140),
                                         ob_ctl::LoadUiString(350)};
  if (layout != nullptr) {
    ob_console::ApplyColumnsLayout(*layout, list, titles);
    return;
  }
  RECT client{};
  ::GetClientRect(list, &client);
  // Room for a vertical scroll bar is set aside first, so its appearance does not force a
  // horizontal one. With a client width of 617 and a 17 pixel bar, w is 600 and the columns get
  // 210, 240 and 150.
  const int w = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  const int widths[] = {w * 35 / 100, w * 40 / 100, w * 25 / 100};
  for (int c = 0; c < 3; ++c) {
    // A copy, because LVCOLUMNW wants a pointer to non-const text and the titles are const.
    std::wstring title = titles[static_cast<std::size_t>(c)];
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = widths[c];
    column.pszText = title.data();
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column));
  }
}

}  // namespace

CSmarkersPage::CSmarkersPage(CSmarkersModel::TellPage tell, HINSTANCE resources)
    : m_resources(resources), m_white(CreateSolidBrush(RGB(255, 255, 255))), m_model(std::move(tell)) {
  // The optional holds a value, namely empty credentials; this differs from returning nullopt,
  // which would hand over none at all.
  m_steps.credentials = [] { return std::optional<console::SObtainedCreds>(console::SObtainedCreds{}); };
}

// Destroying the window here, in the destructor's body, lets OnDestroy run while the members it
// uses still exist.
CSmarkersPage::~CSmarkersPage() {
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

HWND CSmarkersPage::Create(HWND host, bool show) {
  HWND hwnd = CDialogImpl<CSmarkersPage>::Create(host);
  if (hwnd != nullptr && show) ::ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Takes F5 only when the page or a window inside it has the key, so the same key elsewhere in the
// console passes through. GetKeyState is negative while Ctrl is down, and that combination is left
// alone too.
bool CSmarkersPage::PreTranslateMessage(const MSG* message) {
  if (m_hWnd == nullptr || message == nullptr || message->message != WM_KEYDOWN || message->wParam != VK_F5) return false;
  if (message->hwnd != m_hWnd && !IsChild(m_hWnd, message->hwnd)) return false;
  if (GetKeyState(VK_CONTROL) < 0) return false;
  // Sent in the same form as a list's key command, with 1042 in the high word. OnCommand tests
  // that word before the control id, so the id in the low word does not matter.
  SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), 1042), 0);
  return true;
}

bool CSmarkersPage::Receive(int type) {
  if (type != 0) return false;
  m_dataChanged = true;
  return true;
}

// Each layout starts as a copy of the stored one and is written back only if the capture succeeds.
void CSmarkersPage::StoreLayouts() {
  if (m_settings == nullptr) return;
  // A list without a usable width keeps the stored layout; the store logs its
  // own failures and never throws out of this window procedure.
  ob_console::ListColumnsLayout categories = m_settings->GetPolCatsList();
  if (ob_console::CaptureColumnsLayout(categories, ::GetDlgItem(m_hWnd, kCategories)))
    m_settings->UsePolCatsList(categories);
  ob_console::ListColumnsLayout levels = m_settings->GetPolLvlsList();
  if (ob_console::CaptureColumnsLayout(levels, ::GetDlgItem(m_hWnd, kLevels))) m_settings->UsePolLvlsList(levels);
}

HWND CSmarkersPage::MakeOwned(HWND host, CSmarkersModel::TellPage tell, HINSTANCE resources) {
  auto* page = new CSmarkersPage(std::move(tell), resources);
  HWND hwnd = page->Create(host);
  if (hwnd == nullptr) {
    delete page;
    return nullptr;
  }
  // Set only after Create has returned. Until then OnFinalMessage leaves the object alone, so a
  // window that dies while being created does not delete the page a second time after the delete
  // above.
  page->m_ownedByWindow = true;
  return hwnd;
}

LRESULT CSmarkersPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  OnInit();
  // FALSE keeps the dialog manager from setting the keyboard focus, so creating the page does not
  // take it away from the host.
  return FALSE;
}

// The system paints the background with the returned brush but does not own it, so it is a member
// that lives as long as the page. The transparent mode keeps text from drawing a background box of
// its own.
LRESULT CSmarkersPage::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white.Get());
}

LRESULT CSmarkersPage::OnSizeMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  // A size message can arrive before OnInit has captured the controls; there is nothing to lay out
  // then.
  if (!m_anchors.Empty()) m_anchors.Apply(m_hWnd);  // never smaller than the template
  handled = FALSE;
  return 0;
}

LRESULT CSmarkersPage::OnShowPage(UINT, WPARAM, LPARAM, BOOL&) {
  // The flag is not cleared here but by a refresh that succeeds, so after a failed one the next
  // showing tries again.
  if (m_dataChanged) m_calls.WhenIdle([this] { OnRefresh(); });
  return 0;
}

LRESULT CSmarkersPage::OnLoadedMessage(UINT, WPARAM, LPARAM, BOOL&) {
  OnLoaded();
  return 0;
}

LRESULT CSmarkersPage::OnLoaderQuestion(UINT, WPARAM, LPARAM, BOOL&) {
  m_loader.RunQuestions();
  return 0;
}

// Before the calls' own entry, which closes them after this.
LRESULT CSmarkersPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // First, while the lists can still be measured: WM_DESTROY reaches a window before its children
  // are destroyed.
  StoreLayouts();
  m_loader.Stop();
  handled = FALSE;  // the calls close next: an answer still out applies nothing
  return 0;
}

// The high word is tested before the ids, since key commands from the lists carry the list's id
// there. Each command reads the selection when it runs, not when it was given, so one that waited
// works on the rows as refilled by the answer before it.
LRESULT CSmarkersPage::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  // A command given while a call is out runs after its answer is applied.
  const auto later = [this](std::function<void()> command) {
    m_calls.WhenIdle(std::move(command));
    return 0;
  };
  if (HIWORD(wp) == 1042) return later([this] { OnRefresh(); });  // F5, on the page or in a list
  if (LOWORD(wp) == kCategories && HIWORD(wp) == 1040)  // Delete in the categories
    return later([this] { OnDeleteCategories(); });
  if (LOWORD(wp) == kCategories && HIWORD(wp) == 1041)  // Insert in the categories
    return later([this] { OnCreateCategory(); });
  switch (LOWORD(wp)) {
    case 1140: case 1141: return later([this] { OnRefresh(); });
    case 1240: return later([this] { OnCreateCategory(); });
    case 1241: return later([this] { OnDeleteCategories(); });
    case 1242: return later([this] { OnEditCategory(); });
    case 1247: return later([this] { OnEditLevel(); });
    // The first flag chooses the levels instead of the categories; the second removes the bound
    // set instead of asking for one.
    case 1243: return later([this] { OnBind(false, false); });
    case 1255: return later([this] { OnBind(false, true); });
    case 1244: return later([this] { OnBind(true, false); });
    case 1256: return later([this] { OnBind(true, true); });
    default:
      handled = FALSE;
      return 0;
  }
}

LRESULT CSmarkersPage::OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lp);
  // This arrives for every row whose state changes, including those Fill selects, so the buttons
  // and counters are recomputed from the whole selection each time.
  if ((header->idFrom == kLevels || header->idFrom == kCategories) && header->code == LVN_ITEMCHANGED) {
    UpdateControls();
  } else if (header->idFrom == kCategories && header->code == LVN_ITEMACTIVATE) {
    m_calls.WhenIdle([this] { OnEditCategory(); });
  } else if (header->idFrom == kLevels && header->code == LVN_ITEMACTIVATE) {
    m_calls.WhenIdle([this] { OnEditLevel(); });
  }
  handled = FALSE;  // the list goes on with its own handling
  return 0;
}

// Called after the window's last message. With an owned page the object is gone when this returns,
// so nothing may use it afterwards.
void CSmarkersPage::OnFinalMessage(HWND) {
  if (m_ownedByWindow) delete this;
}

void CSmarkersPage::OnInit() {
  m_skin = ob_console::AttachIniSkin(m_hWnd, IDD, m_resources);
  m_anchors.Capture(m_hWnd, kResizeRules);
  for (const int id : {kCategories, kLevels}) {
    HWND list = ::GetDlgItem(m_hWnd, id);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const ob_console::ListColumnsLayout* layout = nullptr;
    if (m_settings != nullptr) layout = id == kCategories ? &m_settings->GetPolCatsList() : &m_settings->GetPolLvlsList();
    InsertColumns(list, layout);
  }
  // The mask is needed because SwatchImage adds its pictures with ImageList_AddMasked.
  m_swatches.Attach(ImageList_Create(18, 18, ILC_COLOR32 | ILC_MASK, 1, 0));
  SendDlgItemMessageW(m_hWnd, kCategories, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_swatches.Get()));
  m_levelIcons.Attach(ob_console::LoadSquareImageList(307, m_resources));
  // Without the icon picture the levels list still works, only with no images.
  if (m_levelIcons) {
    SendDlgItemMessageW(m_hWnd, kLevels, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_levelIcons.Get()));
  }
  // A change note received before this point is covered by the first load, which is about to read
  // everything. The loader starts last, when the columns and image lists that its result will fill
  // are in place.
  m_dataChanged = false;
  m_calls.Attach(m_hWnd);
  m_loader.Start(this);
}

// Runs on the loader's thread, so it touches neither the lists nor m_model. If the categories call
// fails, the levels already read still travel with the error text.
void CSmarkersPage::Load(const console::CLoadContext& context) {
  SGathered gathered;
  try {
    CSmarkersModel::Read(gathered.levels, gathered.categories);
  } catch (const std::exception& error) {
    gathered.error = error.what();
    // An empty text means success to OnLoaded, so a failure without a message gets a placeholder
    // to remain visible as a failure.
    if (gathered.error.empty()) gathered.error = "?";
  }
  // When the page is being stopped the result is dropped, and no message is posted to a window
  // that is going away.
  if (context.Stopping()) return;
  {
    std::lock_guard guard(m_pendingLock);
    m_pending = std::move(gathered);
  }
  // Loaded once the window thread has taken what was gathered (OnLoaded), not
  // before: a host asking in between would show the page without its levels.
  PostMessageW(m_hWnd, kLoadedMessage, 0, 0);
}

// Swapping takes the result out exactly once and keeps the lock short; a message that finds
// nothing pending does nothing.
void CSmarkersPage::OnLoaded() {
  std::optional<SGathered> pending;
  {
    std::lock_guard guard(m_pendingLock);
    pending.swap(m_pending);
  }
  if (!pending) return;
  m_model.Assign(std::move(pending->levels), std::move(pending->categories));
  Fill();
  m_filled = true;
  m_loaded = true;
  // Shown last because the message box runs its own message loop: the lists are already filled,
  // and a host that asks meanwhile is told the page is loaded. A failed load counts as loaded too.
  if (!pending->error.empty()) ShowError(m_hWnd, 244, std::runtime_error(pending->error));
}

// Keeps one picture per colour, shared by the categories that have it. Pictures are not removed
// from the list, so an index stays valid over later refills.
int CSmarkersPage::SwatchImage(COLORREF colour) {
  const auto found = m_swatchIndex.find(colour);
  if (found != m_swatchIndex.end()) return found->second;
  const CBitmap swatch(ob_console::DrawColorSwatch(m_hWnd, colour));
  // Pixels of the colour RGB(255, 1, 255) become transparent. The image list copies the picture,
  // so the bitmap is not needed after this call.
  const int index = ImageList_AddMasked(m_swatches, swatch, RGB(255, 1, 255));
  m_swatchIndex[colour] = index;
  return index;
}

void CSmarkersPage::Fill() {
  // The selection is kept by record id across the refill; a list without one
  // selects its first row.
  HWND categories = ::GetDlgItem(m_hWnd, kCategories);
  HWND levels = ::GetDlgItem(m_hWnd, kLevels);
  // Must run before the id vectors are cleared: m_model may already hold new data, and only those
  // vectors still describe the rows on screen. With ids 7, 9 and 12 and row 1 selected, 9 is kept;
  // if 7 has since gone, 9 is selected again at row 0.
  const auto selectedIds = [&](HWND list, const std::vector<std::int32_t>& ids) {
    std::set<std::int32_t> kept;
    for (int row = -1;;) {
      // Starting from -1 makes the list search from its first row; each later call continues after
      // the row just found.
      row = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
      if (row < 0 || static_cast<std::size_t>(row) >= ids.size()) return kept;
      kept.insert(ids[static_cast<std::size_t>(row)]);
    }
  };
  const std::set<std::int32_t> keptCategories = selectedIds(categories, m_categoryIds);
  const std::set<std::int32_t> keptLevels = selectedIds(levels, m_levelIds);
  SendMessageW(categories, LVM_DELETEALLITEMS, 0, 0);
  SendMessageW(levels, LVM_DELETEALLITEMS, 0, 0);
  m_levelIds.clear();
  m_categoryIds.clear();
  for (const auto& level : m_model.Levels()) {
    AddRow(levels, console::GetSmarkerLevelImageIndex(level.id), level);
    // Added together with the row, so that position n in the ids, row n in the list and entry n in
    // the model stay the same record.
    m_levelIds.push_back(level.id);
  }
  for (const auto& category : m_model.Categories()) {
    AddRow(categories, SwatchImage(static_cast<COLORREF>(category.color)), category);
    m_categoryIds.push_back(category.id);
  }
  const auto restore = [](HWND list, const std::vector<std::int32_t>& ids, const std::set<std::int32_t>& kept) {
    bool any = false;
    for (std::size_t row = 0; row < ids.size(); ++row) {
      if (kept.count(ids[row]) == 0) continue;
      LVITEMW state{};
      // Every kept row is selected, but only the first also gets the focus, since a list has one
      // focused row.
      state.stateMask = state.state = LVIS_SELECTED | (any ? 0u : LVIS_FOCUSED);
      SendMessageW(list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
      any = true;
    }
    // Reached when nothing was selected before, as on the first fill, or when all the selected
    // records have gone.
    if (!any && !ids.empty()) {
      LVITEMW state{};
      state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
  };
  restore(categories, m_categoryIds, keptCategories);
  restore(levels, m_levelIds, keptLevels);
  // An empty list has no row to select and so sends no change from restore; its buttons and
  // counter are brought up to date here.
  UpdateControls();
}

// Returns the selected rows in ascending order, usable directly as model indexes, or an empty
// vector when nothing is selected.
std::vector<std::size_t> CSmarkersPage::Selected(int list) const {
  std::vector<std::size_t> rows;
  HWND hwnd = ::GetDlgItem(m_hWnd, list);
  for (int row = -1;;) {
    row = static_cast<int>(SendMessageW(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
    if (row < 0) return rows;
    rows.push_back(static_cast<std::size_t>(row));
  }
}

// Deleting and binding accept several rows, while editing a category (1242) or a level (1247)
// needs exactly one.
void CSmarkersPage::UpdateControls() {
  const std::size_t c = Selected(kCategories).size();
  const std::size_t l = Selected(kLevels).size();
  for (const int id : {1241, 1243, 1255}) ::EnableWindow(::GetDlgItem(m_hWnd, id), c >= 1);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1242), c == 1);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1247), l == 1);
  for (const int id : {1244, 1256}) ::EnableWindow(::GetDlgItem(m_hWnd, id), l >= 1);
  // With a selection the text gets two numbers, such as 2 and 5 for two of five rows; without one
  // it gets only the total.
  const auto counter = [](std::size_t selected, std::size_t total) {
    return selected > 0 ? ob_ctl::StrFormat(ob_ctl::LoadUiString(2525).c_str(), static_cast<int>(selected),
                                            static_cast<int>(total))
                        : ob_ctl::StrFormat(ob_ctl::LoadUiString(2523).c_str(), static_cast<int>(total));
  };
  SetDlgItemTextW(m_hWnd, 1071, counter(l, m_model.Levels().size()).c_str());
  SetDlgItemTextW(m_hWnd, 1073, counter(c, m_model.Categories().size()).c_str());
}

void CSmarkersPage::OnCreateCategory() {
  CSmarkerDlg dialog;
  dialog.SetTakenNames(m_model.TakenCategoryNames());
  if (dialog.DoModal(m_hWnd, m_resources) != IDOK) return;
  // The dialog's values are copied into the change, because the dialog is gone by the time the
  // worker may run it.
  RunChange(245, [name = dialog.GetName(), description = dialog.GetDescription(),
                  colour = static_cast<std::int32_t>(dialog.GetColor())](CSmarkersModel& model) {
    model.CreateCategory(name, description, colour);
  });
}

void CSmarkersPage::OnEditCategory() {
  const auto rows = Selected(kCategories);
  // Checked again here because activating a row also leads to this command, without passing the
  // button's enabled state.
  if (rows.size() != 1) return;
  const auto& category = m_model.Categories().at(rows[0]);
  CSmarkerDlg dialog(CSmarkerDlg::Kind::Category, category.name, category.description,
                     static_cast<COLORREF>(category.color));
  // Passing the row leaves its own name out of the taken ones, so the dialog can be confirmed with
  // the name unchanged.
  dialog.SetTakenNames(m_model.TakenCategoryNames(static_cast<std::ptrdiff_t>(rows[0])));
  if (dialog.DoModal(m_hWnd, m_resources) != IDOK) return;
  const auto colour = static_cast<std::int32_t>(dialog.GetColor());
  // An edit that changes nothing (compared exactly) sends nothing and tells no page.
  const auto& now = m_model.Categories().at(rows[0]);
  // UpdateCategory makes the same comparison, but RunChange tells the pages before calling it, so
  // an unchanged edit has to stop here to stay silent.
  if (now.name == dialog.GetName() && now.description == dialog.GetDescription() && now.color == colour) {
    Fill();
    return;
  }
  RunChange(245, [index = rows[0], name = dialog.GetName(), description = dialog.GetDescription(),
                  colour](CSmarkersModel& model) { model.UpdateCategory(index, name, description, colour); });
}

void CSmarkersPage::OnEditLevel() {
  const auto rows = Selected(kLevels);
  if (rows.size() != 1) return;
  const auto& level = m_model.Levels().at(rows[0]);
  CSmarkerDlg dialog(CSmarkerDlg::Kind::Level, level.name, level.description, static_cast<COLORREF>(level.color));
  dialog.SetTakenNames(m_model.TakenLevelNames(static_cast<std::ptrdiff_t>(rows[0])));
  if (dialog.DoModal(m_hWnd, m_resources) != IDOK) return;
  // Only the name is compared, because it is the only value RenameLevel takes from the dialog. As
  // with a category, this must come before RunChange.
  if (m_model.Levels().at(rows[0]).name == dialog.GetName()) {
    Fill();
    return;
  }
  RunChange(245, [index = rows[0], name = dialog.GetName()](CSmarkersModel& model) { model.RenameLevel(index, name); });
}

void CSmarkersPage::OnDeleteCategories() {
  const auto rows = Selected(kCategories);
  if (rows.empty()) return;
  if (ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(204), ob_ctl::LoadAppTitle(), MB_YESNO | MB_ICONQUESTION) !=
      IDYES) {
    return;
  }
  // Several rows go as one change, so the pages are told once. The model deletes from the highest
  // index down, which keeps the remaining indexes valid.
  RunChange(246, [rows](CSmarkersModel& model) { model.DeleteCategories(rows); });
}

// Turns the selection into binding rows and hands them, with the steps that ask, warn and send, to
// ResetPolicySets or AssignPolicySet. Those decide which steps run; this method supplies the
// windows and the worker.
void CSmarkersPage::OnBind(bool levels, bool reset) {
  const auto indexes = Selected(levels ? kLevels : kCategories);
  if (indexes.empty()) return;
  if (reset && ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(levels ? 1246 : 1245), ob_ctl::LoadAppTitle(),
                                      MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return;
  }
  std::vector<SBindingRow> rows = m_model.BindingRows(levels, indexes);
  std::vector<SBindingRow*> pointers;
  // The pointers refer to elements of rows, so rows must not grow or be replaced once they are
  // taken.
  for (auto& row : rows) pointers.push_back(&row);
  // A copy, so the steps added below, which belong to this one command, do not stay in m_steps.
  // The question and the chooser are filled in only where SetBindingSteps gave none.
  SBindingSteps steps = m_steps;
  steps.warnDefaultLevel = [this] {
    ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(1507), ob_ctl::LoadAppTitle(), MB_ICONWARNING);
  };
  if (!steps.askWizard) {
    steps.askWizard = [this] {
      return ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(5016), ob_ctl::LoadAppTitle(),
                                    MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
  }
  if (!steps.choose) {
    steps.choose = [this](std::int32_t preselected) -> std::optional<SBindingSteps::Chosen> {
      CPolicySetChooserDlg chooser(m_resources);
      chooser.SetSelectedId(preselected);
      // Cancelling gives nullopt, which keeps it apart from a choice that was made.
      if (chooser.DoModal(m_hWnd) != IDOK) return std::nullopt;
      return SBindingSteps::Chosen{chooser.GetSelectedId(), chooser.GetSelectedName()};
    };
  }
  steps.rowChanged = [this](const SBindingRow& row) { m_model.ApplyBinding(row); };
  // The bindings are sent on the page's worker under the wait cursor; the rows
  // bound before a failure keep their set.
  steps.send = [this](std::vector<SBindingRow> bound, const rarod::creds_t& creds, std::function<void()> news) {
    struct SSent {
      std::size_t sent = 0;
      std::exception_ptr error;
    };
    // The worker gets copies: the rows and credentials belong to the caller and need not exist any
    // more when it runs.
    m_calls.Run(
        [bound, creds, news] {
          if (news) news();  // credentials just asked: the daemon hears of them first
          SSent done;
          try {
            // The count is written through a reference, so it survives an exception. If the third
            // of three rows fails, sent is 2 and the answer applies the first two to the model.
            SendBindings(bound, creds, done.sent);
          } catch (...) {
            done.error = std::current_exception();
          }
          return done;
        },
        [this, bound](const console::CCallAnswer<SSent>& answer) {
          const SSent& done = answer.Get();
          for (std::size_t i = 0; i < done.sent && i < bound.size(); ++i) m_model.ApplyBinding(bound[i]);
          if (done.error) {
            try {
              std::rethrow_exception(done.error);
            } catch (const std::exception& error) {
              ShowError(m_hWnd, 246, error);
            }
          }
          Fill();
        },
        true);
  };
  // Catches what the steps throw on this thread; a failure while sending on the worker comes back
  // through the answer instead.
  try {
    if (reset) {
      ResetPolicySets(pointers, steps);
    } else {
      AssignPolicySet(pointers, steps);
    }
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 246, error);
  }
  // Shows what rowChanged has already put into the model; bindings sent on the worker are shown by
  // the Fill in their answer.
  Fill();
}

void CSmarkersPage::OnRefresh() {
  // The levels, then the categories; a failing read keeps what was read before it.
  struct SRead {
    std::vector<rarod::smarker_info_ext_t> levels;
    std::vector<rarod::smarker_info_ext_t> categories;
    std::exception_ptr error;
  };
  m_calls.Run(
      [] {
        // The worker fills a result of its own and touches no member of the page; the shared
        // pointer hands it to the answer without copying the vectors.
        auto read = std::make_shared<SRead>();
        try {
          CSmarkersModel::Read(read->levels, read->categories);
        } catch (...) {
          read->error = std::current_exception();
        }
        return read;
      },
      [this](const console::CCallAnswer<std::shared_ptr<SRead>>& answer) {
        const SRead& read = *answer.Get();
        // Done after a failure as well, and both vectors are replaced: if only the categories call
        // fails, the new levels appear beside an empty categories list.
        m_model.Assign(read.levels, read.categories);
        // A failed read leaves the mark standing, so the next showing of the page reloads again.
        if (!read.error) m_dataChanged = false;
        if (read.error) {
          try {
            std::rethrow_exception(read.error);
          } catch (const std::exception& error) {
            ShowError(m_hWnd, 244, error);
          }
        }
        Fill();
        m_filled = true;
      },
      true);
}

namespace {

// What a change left: the model as the calls that succeeded made it, and the
// failure that ended it.
struct SChanged {
  CSmarkersModel model;
  std::exception_ptr error;
};

}  // namespace

// The worker changes a copy, so the window can go on drawing from m_model. If the second of three
// deletions fails, the copy lacks one category, and the answer takes over that state before
// showing the error.
void CSmarkersPage::RunChange(unsigned errorId, std::function<void(CSmarkersModel&)> change) {
  m_model.TellMarkerPages();
  CSmarkersModel work;  // tells nobody: the pages were told above, on this thread
  work.Assign(m_model.Levels(), m_model.Categories());
  m_calls.Run(
      [work, change = std::move(change)] {
        auto done = std::make_shared<SChanged>();
        // The captured copy is const inside the lambda, so the change needs another one that it
        // can alter.
        done->model = work;
        try {
          change(done->model);
        } catch (...) {
          done->error = std::current_exception();
        }
        return done;
      },
      [this, errorId](const console::CCallAnswer<std::shared_ptr<SChanged>>& answer) {
        const SChanged& done = *answer.Get();
        // Only the entries are taken over. Assigning the whole model would replace m_model's page
        // callback with the empty one of the copy.
        m_model.Assign(done.model.Levels(), done.model.Categories());
        if (done.error) {
          try {
            std::rethrow_exception(done.error);
          } catch (const std::exception& error) {
            ShowError(m_hWnd, errorId, error);
          }
        }
        Fill();
      },
      true);
}

}  // namespace markers
