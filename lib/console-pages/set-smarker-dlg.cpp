/*
 * Shows the security marker of a set of objects (level, categories, friendship flag) in a modal
 * dialog and sends the edited one back. CSetSmarkerModel keeps what the server answered and
 * composes the new marker; CSetSmarkerDlg shows it and runs the server calls through m_calls, with
 * answers handled on the window thread. OnInit starts Load, whose answer fills the lists and sets
 * m_loaded; before that, edits and OK are ignored. OK prepares the marker on the window thread,
 * sends it from the worker and closes the dialog on success. m_programmatic marks the code's own
 * list changes, so they do not count as edits.
 */
#include "console-pages/set-smarker-dlg.h"

#include <algorithm>
#include <map>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "console-pages/smarkers-cache.h"
#include "controls/ini-controls.h"
#include "controls/ini-layout.h"
#include "controls/skin-control.h"
#include "platform/base/errors.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/skin-list-ctrl.h"
#include "ui-console/skin-list-view.h"
#include "ui-console/column-layout.h"

namespace console {

// Whole thousands from 1000 to 5000 map to pictures 0 to 4: 3000 gives 2, while 2500 and 6000 give
// -1.
int GetSmarkerLevelImageIndex(std::int32_t levelId) {
  if (levelId < 1000 || levelId > 5000 || levelId % 1000 != 0) return -1;
  return levelId / 1000 - 1;
}

// The enumeration's values are letters, hence the cast. An unknown type throws, and OnInit then
// leaves the check box caption as it is.
unsigned GetFriendshipTextId(rarod::partaker_type_t type) {
  switch (static_cast<char>(type)) {
    case 'U': return 10100;
    case 'V': return 10101;
    case 'E': return 10102;
    case 'S': return 10103;
    case 'A': return 10104;
    default: ob::ThrowError(E_FAIL, "Unknown partaker type", OB_WHERE);
  }
}

// A zero mask stands for a type without a friendship flag: Compose leaves the friends bits alone
// and the dialog hides the check box.
CSetSmarkerModel::CSetSmarkerModel(rarod::partaker_type_t type, std::vector<std::wstring> objects)
    : m_type(type), m_mask(GetPartakerTypeMask(type)), m_objects(std::move(objects)) {}

void CSetSmarkerModel::Load() {
  m_levels.clear();
  m_categories.clear();
  // The order is level, friends, categories. These values stay when there are no objects. With
  // several, the marker of the first one stands for the whole set.
  m_current = {1000, 0, 0};
  if (!m_objects.empty()) cmidGetObjectSmarker(m_objects.front(), m_type, &m_current);
  // The current level goes in first as not assignable, so it is listed even when the administrator
  // may not assign it. With 3000 current and 1000 and 2000 assignable, the rows are those three,
  // 3000 being disabled.
  std::map<std::int32_t, bool> assignable{{m_current.level, false}};
  std::vector<rarod::smarker_info_t> levels;
  cmidEnumSmarkerLevels(&levels);
  // Turns the current level's entry to true as well if it is among the assignable ones.
  for (const auto& l : levels) assignable[l.id] = true;
  std::vector<rarod::smarker_info_t> shown;
  cmidEnumSmarkerLevelsEx(&shown);
  for (const auto& l : shown) {
    // The second enumeration decides the order and the texts; a level in it that is neither
    // assignable nor current is left out.
    const auto it = assignable.find(l.id);
    if (it != assignable.end()) m_levels.push_back({l, it->second});
  }
  cmidEnumSmarkerCategories(&m_categories);
}

int CSetSmarkerModel::CurrentLevelRow() const {
  for (std::size_t i = 0; i < m_levels.size(); ++i)
    if (m_levels[i].info.id == m_current.level) return static_cast<int>(i);
  // The current level is missing from the shown ones. No row gets checked then, and Compose keeps
  // the level through its fallback.
  return -1;
}

bool CSetSmarkerModel::CategoryChecked(std::size_t row) const {
  const auto id = static_cast<std::uint32_t>(m_categories.at(row).id);
  // Every bit of the id has to be set: with categories 5, id 4 is checked and id 6 is not. A row
  // past the end throws from at().
  return (static_cast<std::uint32_t>(m_current.categories) & id) == id;
}

bool CSetSmarkerModel::LevelChangeAllowed(std::size_t row, bool checked) const {
  if (row >= m_levels.size() || !m_levels[row].assignable) return false;
  return checked;  // a checked level is replaced, never cleared
}

// The categories replace the old ones as a whole, while the friends bits outside the type's mask
// are carried over.
rarod::smarker_t CSetSmarkerModel::Compose(int levelRow, std::uint32_t categories, bool friendsChecked) const {
  // A row of -1 or past the end keeps the level the object already has.
  const std::int32_t level =
      levelRow >= 0 && static_cast<std::size_t>(levelRow) < m_levels.size() ? m_levels[levelRow].info.id : m_current.level;
  auto friends = static_cast<std::uint32_t>(m_current.friends);
  // With friends 5 and mask 4, an unchecked box gives 1 and a checked one gives 5.
  if (m_mask) friends = friendsChecked ? (friends | m_mask) : (friends & ~m_mask);
  return {level, static_cast<std::int32_t>(friends), static_cast<std::int32_t>(categories)};
}

// Returns the error beside the model instead of throwing, so what was read before a failure is
// kept: if the categories call fails, the levels are still there to show.
std::pair<CSetSmarkerModel, std::exception_ptr> CSetSmarkerModel::Read(CSetSmarkerModel model) {
  std::exception_ptr error;
  try {
    model.Load();
  } catch (...) {
    error = std::current_exception();
  }
  return {std::move(model), error};
}

CSetSmarkerModel::SSave CSetSmarkerModel::Prepare(int levelRow, std::uint32_t categories, bool friendsChecked,
                                                  const CredentialsSource& credentials,
                                                  const std::string& noCredentialsText) const {
  SSave save;
  // Virtual machines need credentials. A missing source and a declined request both end here with
  // an exception, before anything is sent.
  if (m_type == rarod::partaker_type_t::VirtualMachine) {
    std::optional<SObtainedCreds> given = credentials ? credentials() : std::nullopt;
    if (!given) ob::ThrowError(E_FAIL, noCredentialsText, OB_WHERE);
    save.creds = given->creds;
    save.tell = std::move(given->tell);
  }
  save.marker = Compose(levelRow, categories, friendsChecked);
  return save;
}

// Static and fed by its arguments alone, so a worker can run it without touching a model that the
// window thread owns.
void CSetSmarkerModel::Send(const SSave& save, const std::vector<std::wstring>& objects, rarod::partaker_type_t type) {
  // Runs before the marker call, on the thread that sends; empty for types that needed no
  // credentials.
  if (save.tell) save.tell();
  ob_log::InfoFormat("Changing security marker of '%d' objects.", static_cast<int>(objects.size()));
  cmidSetObjectSmarkers(save.creds, objects, type, save.marker);
  ob_log::Info("Security markers has been successfully changed.");
}

// The same three steps the dialog takes, but in one blocking call. Saved is reached only when Send
// did not throw, so after a failure the model keeps the old marker.
void CSetSmarkerModel::Save(int levelRow, std::uint32_t categories, bool friendsChecked,
                            const CredentialsSource& credentials, const std::string& noCredentialsText) {
  const SSave save = Prepare(levelRow, categories, friendsChecked, credentials, noCredentialsText);
  Send(save, m_objects, m_type);
  Saved(save.marker);
}

// ---- the dialog ---------------------------------------------------------------

namespace {

constexpr int kCategories = 1100;
constexpr int kLevels = 1101;
constexpr int kFriends = 1123;
// The window property under which Proc finds the dialog object.
const wchar_t* kSelf = L"console.CSetSmarkerDlg";

// State images: 1 unchecked, 2 checked (bitmap 313, after its "no state"
// picture), 3 disabled unchecked, 4 disabled checked (bitmap 327).
constexpr UINT kUnchecked = 1, kChecked = 2, kDisabledUnchecked = 3, kDisabledChecked = 4;

bool IsCheckedState(UINT state) {
  // The state image number sits in bits 12 to 15: state 0x2000 gives 2, which is checked.
  const UINT image = (state & LVIS_STATEIMAGEMASK) >> 12;
  return image == kChecked || image == kDisabledChecked;
}

// Joins bitmap strips into one image list, with magenta as the transparent colour. A bitmap that
// does not load is passed over, and if none loads the list stays null, which the callers test for.
CImageList StripList(HINSTANCE module, std::initializer_list<WORD> ids) {
  CImageList list;
  for (WORD id : ids) {
    const CBitmap bitmap(LoadBitmapW(module, MAKEINTRESOURCEW(id)));
    if (bitmap.IsNull()) continue;
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    // Pictures are square, with the height of the first bitmap as the side: a strip of 64 by 16
    // adds four pictures.
    if (list.IsNull()) list.Attach(ImageList_Create(info.bmHeight, info.bmHeight, ILC_COLOR32 | ILC_MASK, 1, 0));
    ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
  }
  return list;
}

void AddColumn(HWND list, int index, const std::wstring& caption, int width) {
  ob_console::InsertColumn(list, index, caption, width);
}

void SetStateImage(HWND list, int row, UINT image) {
  LVITEMW item{};
  // Limits the change to the state image, so selection and focus stay as they are.
  item.stateMask = LVIS_STATEIMAGEMASK;
  item.state = INDEXTOSTATEIMAGEMASK(image);
  SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

UINT RowState(HWND list, int row, UINT mask) {
  return static_cast<UINT>(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), mask));
}

// The levels list: check boxes from the dialog's state pictures (a level the
// administrator may not assign: the disabled ones), its text in grey.
class CLevelsList : public ob_console::CSkinListViewCtrl {
 public:
  // Both are kept as references, so they must outlive the list. The model is later assigned in
  // place, which lets drawing see the levels once they are read.
  CLevelsList(const CSetSmarkerModel& model, const CImageList& states) : m_model(model), m_states(states) {}

 protected:
  bool DrawCheckBox(HDC dc, int item, int subItem, const RECT& rect, UINT state) override {
    // Without the strip, and for other columns, the base class draws its own check box.
    if (subItem != 0 || !m_states) return CSkinListViewCtrl::DrawCheckBox(dc, item, subItem, rect, state);
    const UINT image = (RowState(m_hWnd, item, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12;
    int cx = 0, cy = 0;
    // The height centres the picture in the row: for a row from 20 to 40 and a picture of 16, it
    // starts at 22.
    ImageList_GetIconSize(m_states, &cx, &cy);
    // The strip's first picture is "no state": state n is picture n.
    if (image > 0)
      ImageList_Draw(m_states, static_cast<int>(image), dc, rect.left, (rect.top + rect.bottom - cy) / 2,
                     ILD_TRANSPARENT);
    return true;
  }
  bool DrawSubItemText(HDC dc, int item, int subItem, const RECT& rect) override {
    const auto row = static_cast<std::size_t>(item);
    // The colour has to be set before the base class draws. The bound check covers a row the model
    // does not have.
    if (row < m_model.Levels().size() && !m_model.Levels()[row].assignable) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    return CSkinListViewCtrl::DrawSubItemText(dc, item, subItem, rect);
  }

 private:
  const CSetSmarkerModel& m_model;
  const CImageList& m_states;
};

int ClientWidth(HWND list) {
  RECT r{};
  GetClientRect(list, &r);
  // Leaves room for a vertical scroll bar, so its appearance does not force a horizontal one.
  return std::max<int>(0, r.right - r.left - GetSystemMetrics(SM_CXVSCROLL));
}

}  // namespace

CSetSmarkerDlg::CSetSmarkerDlg(rarod::partaker_type_t type, std::vector<std::wstring> objects, HINSTANCE resources)
    : m_model(type, std::move(objects)), m_resources(resources), m_layout(std::make_unique<ob_ctl::CIniLayout>()) {
  // Loaded once here; OnInit takes the skinned controls from it each time the dialog is shown.
  m_layout->Load(IDD, m_resources);
}

CSetSmarkerDlg::~CSetSmarkerDlg() = default;

std::wstring CSetSmarkerDlg::Text(unsigned id) const { return LoadUiText(m_resources, id); }

INT_PTR CSetSmarkerDlg::DoModal(HWND parent) {
  // Without a parent the active window becomes the owner, which OnInit also centres the dialog on.
  if (!parent) parent = GetActiveWindow();
  const INT_PTR result = DialogBoxParamW(m_resources, MAKEINTRESOURCEW(IDD), parent, &Proc, reinterpret_cast<LPARAM>(this));
  // The windows are gone: the objects that skinned them go too.
  m_skinned.clear();
  // Goes before the state pictures because it holds a reference to them.
  m_levelList.reset();
  m_categoryList.reset();
  m_levelImages.Reset();
  m_stateImages.Reset();
  m_swatches.Reset();
  // A dialog that could not be created returns 0 or -1, which callers see as a cancel.
  return result == IDOK ? IDOK : IDCANCEL;
}

void CSetSmarkerDlg::OnInit(HWND hwnd) {
  m_hwnd = hwnd;
  if (HWND owner = GetWindow(hwnd, GW_OWNER)) {
    RECT o{}, d{};
    GetWindowRect(owner, &o);
    GetWindowRect(hwnd, &d);
    // Half of what is left over goes on either side: an owner from 100 to 900 and a dialog 300
    // wide give a left edge of 350.
    SetWindowPos(hwnd, nullptr, (o.left + o.right - (d.right - d.left)) / 2, (o.top + o.bottom - (d.bottom - d.top)) / 2,
                 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The skinned controls the dialog's layout names for its items.
  m_skinned = ob_ctl::CreateIniControls(*m_layout, hwnd);
  m_levels = GetDlgItem(hwnd, kLevels);
  m_categories = GetDlgItem(hwnd, kCategories);
  const DWORD style = LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT;
  // The first argument is the mask, so other extended styles of the list are untouched.
  SendMessageW(m_categories, LVM_SETEXTENDEDLISTVIEWSTYLE, style, style);
  SendMessageW(m_levels, LVM_SETEXTENDEDLISTVIEWSTYLE, style, style);

  // Categories: the console's check boxes, one swatch per category.
  m_categoryList = std::make_unique<ob_console::CSkinListViewCtrl>();
  m_categoryList->SubclassWindowKeepStyles(m_categories);
  m_categoryList->SetDefaultExtendedStyle();
  // Starts empty; Fill adds the pictures once the categories are known.
  m_swatches.Attach(ImageList_Create(18, 18, ILC_COLOR32 | ILC_MASK, 1, 0));
  m_categoryList->SetImageList(m_swatches, LVSIL_SMALL);
  const int width = ClientWidth(m_categories);
  AddColumn(m_categories, 0, Text(239), width / 3);
  AddColumn(m_categories, 1, Text(240), width * 2 / 3);

  // Levels: the dialog's own state pictures and the level icons.
  m_stateImages = StripList(m_resources, {313, 327});
  m_levelList = std::make_unique<CLevelsList>(m_model, m_stateImages);
  m_levelList->SubclassWindowKeepStyles(m_levels);
  m_levelList->SetDefaultExtendedStyle();
  // Comes after the check box style, which makes the control create state pictures of its own;
  // this replaces them.
  if (m_stateImages) m_levelList->SetImageList(m_stateImages, LVSIL_STATE);
  m_levelImages = StripList(m_resources, {307});
  if (m_levelImages) m_levelList->SetImageList(m_levelImages, LVSIL_SMALL);
  AddColumn(m_levels, 0, Text(237), ClientWidth(m_levels));
  // Has to precede Load, whose answer comes back as a message to this window.
  m_calls.Attach(hwnd);
  HWND box = GetDlgItem(hwnd, kFriends);
  ShowWindow(box, m_model.Mask() ? SW_SHOW : SW_HIDE);
  if (m_model.Mask()) {
    // An unknown type must not stop the dialog from opening, so the caption is simply left alone.
    try {
      SetWindowTextW(box, Text(GetFriendshipTextId(m_model.Type())).c_str());
    } catch (const std::exception&) {
    }
  }
  m_changed = false;
  // OK stays disabled until SetChanged sees the first edit.
  EnableWindow(GetDlgItem(hwnd, IDOK), FALSE);
  Load();
}

void CSetSmarkerDlg::Load() {
  // The read runs on a copy of the model: the worker touches nothing of the dialog.
  m_calls.Run([model = m_model]() { return CSetSmarkerModel::Read(model); },
              [this](const CCallAnswer<std::pair<CSetSmarkerModel, std::exception_ptr>>& answer) {
                std::exception_ptr error;
                // Two kinds of failure meet in one variable: Get throwing for the call itself, and
                // the exception Read caught inside it.
                try {
                  const auto& [read, failed] = answer.Get();
                  // Taken over even when the read failed, so the lists show whatever did arrive.
                  m_model = read;
                  error = failed;
                } catch (...) {
                  error = std::current_exception();
                }
                if (error) {
                  try {
                    std::rethrow_exception(error);
                  } catch (const std::exception& e) {
                    const std::wstring text = Text(244) + L"\n\n" + FromUtf8(ob::GetExceptionText(e));
                    MessageBoxW(m_hwnd, text.c_str(), L"", MB_ICONERROR);
                  } catch (...) {
                  }
                }
                Fill();
                // Comes after Fill: from here on edits count and OK is accepted, also after a
                // failed read.
                m_loaded = true;
              },
              true);
}

void CSetSmarkerDlg::Fill() {
  // Without this OnLevelChanging would treat the states set below as user edits and refuse the
  // unchecked ones.
  m_programmatic = true;
  SendMessageW(m_levels, LVM_DELETEALLITEMS, 0, 0);
  SendMessageW(m_categories, LVM_DELETEALLITEMS, 0, 0);
  const auto& levels = m_model.Levels();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    // The structure wants a non-const pointer, but inserting only reads the text and the list
    // keeps its own copy.
    item.pszText = const_cast<wchar_t*>(levels[i].info.name.c_str());
    item.iImage = GetSmarkerLevelImageIndex(levels[i].info.id);
    item.lParam = static_cast<LPARAM>(i);
    SendMessageW(m_levels, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // Levels all start unchecked here; the current one is checked further down, once the rows
    // exist.
    SetStateImage(m_levels, static_cast<int>(i), levels[i].assignable ? kUnchecked : kDisabledUnchecked);
  }
  const auto& categories = m_model.Categories();
  for (std::size_t i = 0; i < categories.size(); ++i) {
    const CBitmap swatch(ob_console::DrawColorSwatch(m_hwnd, static_cast<COLORREF>(categories[i].color)));
    // The returned index links the row to its own swatch.
    const int image = ImageList_AddMasked(m_swatches, swatch, RGB(255, 1, 255));
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    item.pszText = const_cast<wchar_t*>(categories[i].name.c_str());
    item.iImage = image;
    item.lParam = static_cast<LPARAM>(i);
    SendMessageW(m_categories, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // The structure is used again for the second column, where just the text applies.
    item.mask = LVIF_TEXT;
    item.iSubItem = 1;
    item.pszText = const_cast<wchar_t*>(categories[i].description.c_str());
    SendMessageW(m_categories, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
    SetStateImage(m_categories, static_cast<int>(i), m_model.CategoryChecked(i) ? kChecked : kUnchecked);
  }
  const int current = m_model.CurrentLevelRow();
  // With no current row nothing is selected or checked, and OK without a choice keeps the old
  // level.
  if (current >= 0) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(m_levels, LVM_SETITEMSTATE, static_cast<WPARAM>(current), reinterpret_cast<LPARAM>(&item));
    SendMessageW(m_levels, LVM_ENSUREVISIBLE, static_cast<WPARAM>(current), FALSE);
    // A level that may not be assigned is still shown as checked, with the disabled picture.
    SetStateImage(m_levels, current, m_model.Levels()[current].assignable ? kChecked : kDisabledChecked);
  }
  CheckDlgButton(m_hwnd, kFriends, m_model.FriendsChecked() ? BST_CHECKED : BST_UNCHECKED);
  m_programmatic = false;
}

void CSetSmarkerDlg::SetChanged() {
  if (!m_loaded) return;  // nothing to change before the choices are read
  m_changed = true;
  EnableWindow(GetDlgItem(m_hwnd, IDOK), TRUE);
}

// True when the change is refused.
bool CSetSmarkerDlg::OnLevelChanging(const NMLISTVIEW& change) {
  // Changes made by Fill and by the loop below pass without a check.
  if (m_programmatic) return false;
  if (!(change.uChanged & LVIF_STATE) || change.uNewState == change.uOldState) return false;
  const auto row = static_cast<std::size_t>(change.iItem);
  const UINT newImage = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
  const UINT oldImage = (change.uOldState & LVIS_STATEIMAGEMASK) >> 12;
  // A check box change brings a new state image; one that just moves the selection goes to the
  // other branch.
  if (newImage != 0 && newImage != oldImage) {
    // Refuses clearing the checked level and checking one that may not be assigned, so the list
    // behaves like radio buttons.
    if (!m_model.LevelChangeAllowed(row, IsCheckedState(change.uNewState))) return true;
    // Clearing the other rows raises this same notification, which would be refused as an uncheck
    // without the flag.
    m_programmatic = true;
    for (int i = 0; i < static_cast<int>(m_model.Levels().size()); ++i) {
      if (static_cast<std::size_t>(i) == row) continue;
      if (IsCheckedState(RowState(m_levels, i, LVIS_STATEIMAGEMASK)))
        SetStateImage(m_levels, i, m_model.Levels()[static_cast<std::size_t>(i)].assignable ? kUnchecked : kDisabledUnchecked);
    }
    m_programmatic = false;
  } else if ((change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED)) {
    // A row that may not be assigned cannot be selected either.
    if (row >= m_model.Levels().size() || !m_model.Levels()[row].assignable) return true;
    // Selecting a level also checks it. The flag is left off on purpose here: the call re-enters
    // this method through the check box branch, which clears the other rows.
    SetStateImage(m_levels, static_cast<int>(row), kChecked);
  }
  SetChanged();
  return false;
}

void CSetSmarkerDlg::OnOk() {
  // Stays -1 when no row is checked, and Compose then keeps the current level.
  int levelRow = -1;
  for (int i = 0; i < static_cast<int>(m_model.Levels().size()); ++i)
    if (IsCheckedState(RowState(m_levels, i, LVIS_STATEIMAGEMASK))) {
      levelRow = i;
      break;
    }
  std::uint32_t categories = 0;
  // The ids are bits that add up: checked rows with ids 1 and 4 give 5.
  for (int i = 0; i < static_cast<int>(m_model.Categories().size()); ++i)
    if (IsCheckedState(RowState(m_categories, i, LVIS_STATEIMAGEMASK)))
      categories |= static_cast<std::uint32_t>(m_model.Categories()[static_cast<std::size_t>(i)].id);
  const bool friends = IsDlgButtonChecked(m_hwnd, kFriends) == BST_CHECKED;
  const std::wstring failedText = Text(1239);
  // Holds its own copy of the text because the answer handler calls it after OnOk has returned.
  const auto failed = [this, failedText](const std::exception& e) {
    const std::wstring text = failedText + L"\n\n" + FromUtf8(ob::GetExceptionText(e));
    MessageBoxW(m_hwnd, text.c_str(), L"", MB_ICONERROR);
  };
  CSetSmarkerModel::SSave save;
  try {
    // The credentials are asked here, on the window thread; declined, nothing is sent.
    save = m_model.Prepare(levelRow, categories, friends, m_credentials,
                           ob_str::WideToUtf8Skip(failedText.data(), failedText.size()));
  } catch (const std::exception& e) {
    failed(e);
    return;
  }
  // Sent on the dialog's worker under the wait cursor; the dialog ends with the answer.
  m_saving = true;
  // The worker gets copies of the marker, the objects and the type, so it reads nothing that the
  // window thread may change.
  m_calls.Run([save, objects = m_model.Objects(), type = m_model.Type()] { CSetSmarkerModel::Send(save, objects, type); },
              [this, marker = save.marker, failed](const CCallAnswer<void>& answer) {
                // Cleared before the outcome is looked at, so that Cancel works at once again
                // after a failure.
                m_saving = false;
                try {
                  answer.Get();
                } catch (const std::exception& e) {
                  // The dialog stays open with the user's choices, ready for another try.
                  failed(e);
                  return;
                }
                m_model.Saved(marker);
                // Tells a cancel or a second OK still waiting for the call that the dialog has
                // already ended.
                m_ended = true;
                EndDialog(m_hwnd, IDOK);
              },
              true);
}

void CSetSmarkerDlg::OnCancel() {
  const auto cancel = [this] {
    // Checked when it runs, not when it is queued: the save it waited for may have closed the
    // dialog meanwhile.
    if (m_ended) return;
    m_ended = true;
    EndDialog(m_hwnd, IDCANCEL);
  };
  // A read still out is dropped; the marker call gives its answer first.
  if (m_saving) m_calls.WhenIdle(cancel);
  else cancel();
}

INT_PTR CALLBACK CSetSmarkerDlg::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<CSetSmarkerDlg*>(lParam);
    // Stored before OnInit, because the list messages raised during it already come through this
    // procedure and need the object.
    SetPropW(hwnd, kSelf, self);
    self->OnInit(hwnd);
    return TRUE;
  }
  auto* self = static_cast<CSetSmarkerDlg*>(GetPropW(hwnd, kSelf));
  // Messages that arrive before WM_INITDIALOG or after WM_DESTROY find no object and get the
  // default handling.
  if (!self) return FALSE;
  if (message == kPageCallAnsweredMessage) {
    // Runs the answer handlers here, on the window thread, where they may touch the controls.
    self->m_calls.Deliver();
    return TRUE;
  }
  if (message == WM_SETCURSOR && self->m_calls.SetCursorWhileBusy()) {
    // A dialog procedure's return value only says the message was handled; the result goes here.
    // TRUE stops further processing, which would reset the wait cursor.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, TRUE);
    return TRUE;
  }
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<DWORD>(wParam));
      if (id == IDOK) {
        // Nothing to send before the choices are read; a press then is dropped.
        if (self->m_loaded) {
          // Waits for a call still running. After a double press the second one runs when the
          // first save has answered, and m_ended then stops it if that save closed the dialog.
          self->m_calls.WhenIdle([self] {
            if (!self->m_ended) self->OnOk();
          });
        }
      } else if (id == IDCANCEL) {
        self->OnCancel();
      }
      else if (id == kFriends && HIWORD(static_cast<DWORD>(wParam)) == BN_CLICKED) self->SetChanged();
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom == kLevels && header->code == LVN_ITEMCHANGING) {
        // For this notification a result of TRUE prevents the change.
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, self->OnLevelChanging(*reinterpret_cast<const NMLISTVIEW*>(lParam)));
        return TRUE;
      }
      if (header->code == NM_CUSTOMDRAW && (header->idFrom == kLevels || header->idFrom == kCategories)) {
        // Each list draws itself (the levels list: the dialog's state pictures,
        // a level the administrator may not assign greyed).
        ob_console::CSkinListViewCtrl* list =
            header->idFrom == kLevels ? self->m_levelList.get() : self->m_categoryList.get();
        LRESULT answer = CDRF_DODEFAULT;
        // The lists' notifications reach the dialog as their parent, so they are passed on to the
        // object that draws; its answer tells the control which drawing stages to report.
        if (list) list->ProcessWindowMessage(hwnd, message, wParam, lParam, answer);
        SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, answer);
        return TRUE;
      }
      // Sent after a change has happened, which is how edits of the category check boxes are
      // noticed. The levels were already judged in the changing notification.
      if ((header->idFrom == kLevels || header->idFrom == kCategories) && header->code == LVN_ITEMCHANGED &&
          !self->m_programmatic) {
        const auto& change = *reinterpret_cast<const NMLISTVIEW*>(lParam);
        // A new state without a state image, such as a plain selection, is not an edit.
        if ((change.uChanged & LVIF_STATE) && change.uNewState != change.uOldState &&
            (change.uNewState & LVIS_STATEIMAGEMASK))
          self->SetChanged();
      }
      return FALSE;
    }
    case WM_DESTROY:
      // Every call is dropped: nothing reaches the dialog after it.
      self->m_calls.Close();
      // Later messages to the window then find no object and stop at the check above.
      RemovePropW(hwnd, kSelf);
      return FALSE;
    default: return FALSE;
  }
}

}  // namespace console
