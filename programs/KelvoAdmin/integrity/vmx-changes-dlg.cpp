/*
 * Shows the configuration changes of a virtual machine as skin-engine panels inside a dialog.
 * Device changes and changed files become panel records, each record gets a generated name, and
 * that name is the key by which the store entries, the handler and the click code find it again.
 * The dialog either has its records before it opens or reads them through m_calls afterwards; both
 * ways end in ShowPanels. The handler keeps pointers to the dialog's records and texts instead of
 * copies, so those must stay in place while panels are up. One native list control serves the
 * panels in turn and is refilled for the entry selected last.
 */
#include "vmx-changes-dlg.h"

#include <algorithm>

#include "commonlib/winres.h"
#include "controls/path-utils.h"
#include "platform/module/module.h"
#include "ui-console/skin-list-ctrl.h"
#include "vmx-processor.h"

namespace vmx_diff_ui {

using ob_panels::CSkinPanelItem;
using ob_panels::CStoreNode;

namespace {

// A string that cannot be found comes back as a placeholder beginning with "<string resource ".
// Searching backwards from position 0 tests only that prefix, and a match becomes an empty text so
// the placeholder does not reach the screen.
std::wstring ResText(UINT id) {
  std::wstring t = ob_res::LoadString(id);
  return t.rfind(L"<string resource ", 0) == 0 ? std::wstring() : t;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

// ---- the change list ----

CVmxChangeListCtrl::~CVmxChangeListCtrl() = default;

// A report list takes its row height from the small image list. This one holds no pictures and is
// there only to make the rows at least 18 pixels high.
void CVmxChangeListCtrl::SetUp() {
  m_rowHeight.Reset(::ImageList_Create(18, 18, ILC_COLOR32 | ILC_MASK, 1, 0));
  SetImageList(m_rowHeight, LVSIL_SMALL);
}

// ---- the handler ----

CVMXPanelsHandler::CVMXPanelsHandler()
    : m_listDescription(ResText(1315)), m_categoryCaption(ResText(1316)), m_levelCaption(ResText(1317)) {}

// Keeps the addresses of records and texts, so both must outlive their use here, and the vector
// must not be refilled without another call. Panel names have to be set beforehand because they
// become the index keys; with a duplicate name the first record wins. m_templates follows the
// order of records, which FillEntryNode relies on.
void CVMXPanelsHandler::SetPanels(const std::vector<VmxPanelData>& records, const CVmxPanelTemplates& templates,
                                  const SVmxTexts& texts) {
  m_records = &records;
  m_texts = &texts;
  m_index.clear();
  m_templates.clear();
  m_templates.reserve(records.size());
  // For is called on a local copy because the caller's templates are const.
  CVmxPanelTemplates copy = templates;
  for (std::size_t i = 0; i < records.size(); ++i) {
    m_index.emplace(records[i].panelName, i);
    m_templates.push_back(copy.For(records[i].kind));
  }
}

// Returns the empty m_none for an unknown name or before SetPanels, so callers can read the result
// without a null check. The name is compared once more at the end because the records belong to
// someone else and may have changed since the index was built.
const VmxPanelData& CVMXPanelsHandler::Record(const std::wstring& name) const {
  const auto found = m_index.find(name);
  if (m_records == nullptr || found == m_index.end() || found->second >= m_records->size()) return m_none;
  const VmxPanelData& record = (*m_records)[found->second];
  return record.panelName == name ? record : m_none;
}

// Uses the template at the same position as the record. An index outside the list leaves the node
// unwritten.
void CVMXPanelsHandler::FillEntryNode(std::int32_t index, const std::wstring&, CStoreNode& node) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_templates.size()) return;
  const VmxPanelTemplate& t = m_templates[static_cast<std::size_t>(index)];
  (void)node.SetValue(L"resizedata", L"SizeX");
  (void)node.SetValue(L"currentset", t.currentSet);
  (void)node.SetValue(L"sets", t.setsPath);
}

// Remembers which panel the following item callbacks are about, since those callbacks only carry
// the item's own name. The same handler object serves whichever entry is chosen.
ob_panels::IPanelEntryEvents* CVMXPanelsHandler::SelectEntry(const std::wstring& key) {
  m_current = key;
  return this;
}

// Fills one item of the current panel, chosen by the item's name. Names that match nothing are
// left as they are, and the result is 0 in each case.
int CVMXPanelsHandler::OnItemData(CSkinPanelItem* item, HWND window, POINT, ob_panels::CSkinPanel*,
                                  ob_panels::CSkinPanel*) {
  if (item == nullptr) return 0;
  const VmxPanelData& record = Record(m_current);
  const std::wstring& name = item->name;
  if (name == L"panel_listview") {
    // The order matters: FillListView returns at once when there is no list window, so the window
    // has to be created or shown first.
    ShowListView(item, window);
    FillListView();
    item->SetText(record.title);
    return 0;
  }
  // An empty summary or level shows a blank, so the item keeps its place.
  static const std::wstring kBlank = L" ";
  // The table holds pointers, so no text is copied for the comparison. They stay valid because
  // they refer to the record, to members and to a static blank.
  const std::pair<const wchar_t*, const std::wstring*> texts[] = {
      {L"panel_text", record.summary.empty() ? &kBlank : &record.summary},
      {L"panel_level_text", record.levelName.empty() ? &kBlank : &record.levelName},
      {L"panel_caption", &record.title},
      {L"panel_listview_descr", &m_listDescription},
      {L"panel_level", &m_levelCaption},
      {L"panel_category_text", &m_categoryCaption},
  };
  for (const auto& [key, text] : texts) {
    if (name == key) {
      item->SetText(*text);
      return 0;
    }
  }
  // The picture is written to the base style first, because Merge takes that style as input for
  // the current one.
  if (name == L"panel_img") {
    item->base.image = record.picture;
    item->base.imageName = record.picturePath;
    ob_panels::SkinTextStyle::Merge(&item->base, &item->current, item->mergeFlags);
    // m_parent is null until a list has been shown, so the window passed in stands in for it.
    HWND repaint = m_parent != nullptr ? m_parent : window;
    if (repaint != nullptr) ::InvalidateRect(repaint, nullptr, TRUE);
  }
  return 0;
}

// The list is hidden and not destroyed, because ShowListView reuses the same window for the next
// panel.
void CVMXPanelsHandler::OnClose() {
  if (m_list.m_hWnd != nullptr) ::ShowWindow(m_list.m_hWnd, SW_HIDE);
}

// Creates the list on first use and afterwards only shows it again. Setting childWindow ties the
// list to the item of the panel that is open now.
void CVMXPanelsHandler::ShowListView(CSkinPanelItem* item, HWND parent) {
  m_parent = parent;
  m_listItem = item;
  if (m_list.m_hWnd != nullptr) {
    item->childWindow = m_list.m_hWnd;
    ::ShowWindow(m_list.m_hWnd, SW_SHOW);
    return;
  }
  const RECT r = item->GetRect();
  HWND list = ::CreateWindowExW(WS_EX_CLIENTEDGE, L"SysListView32", nullptr, 0x56018149, r.left, r.top, Width(r),
                                Height(r), parent, nullptr, nullptr, nullptr);
  if (list == nullptr || !m_list.SubclassWindowKeepStyles(list)) return;
  m_list.SetUp();
  m_list.SetDefaultExtendedStyle();
  item->childWindow = list;
  // These are starting columns; FillListView calls SetupColumns again with the columns of the
  // record it shows.
  SetupColumns(GetPanelColumns(kHeadingKind));
}

void CVMXPanelsHandler::SetupColumns(const PanelColumns& columns) {
  if (m_list.m_hWnd == nullptr) return;
  HWND header = reinterpret_cast<HWND>(::SendMessageW(m_list.m_hWnd, LVM_GETHEADER, 0, 0));
  const int count = header != nullptr ? static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
  if (count == static_cast<int>(columns.size())) return;
  RECT client{};
  ::GetClientRect(m_list.m_hWnd, &client);
  // Room for a vertical scroll bar is set aside, so that its appearance does not push the columns
  // past the edge. The second value of a column is a divisor: with a client width of 417 and a bar
  // of 17, usable is 400, and a divisor of 4 gives 100 pixels. A divisor of 0 gives width 0 and
  // avoids the division.
  const int usable = client.right - ::GetSystemMetrics(SM_CXVSCROLL);
  // Deleting from the last column down keeps the indexes of the remaining ones valid.
  for (int i = count - 1; i >= 0; --i) ::SendMessageW(m_list.m_hWnd, LVM_DELETECOLUMN, i, 0);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    LVCOLUMNW column{};
    // Column i shows sub-item i: tying every column to sub-item 0 would show
    // the reference value in each of them.
    column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    column.cx = columns[i].second != 0 ? usable / columns[i].second : 0;
    column.pszText = const_cast<wchar_t*>(columns[i].first.c_str());
    ::SendMessageW(m_list.m_hWnd, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
  }
}

// Rebuilds the list for the current record. The old items go before the columns change, so no row
// is shown under columns of another panel.
void CVMXPanelsHandler::FillListView() {
  if (m_list.m_hWnd == nullptr) return;
  const VmxPanelData& record = Record(m_current);
  ::SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
  SetupColumns(record.columns);
  // The dialog builds its records with RowsMade::kWhenShown, so the rows are made here, when a
  // panel is shown. The record's own rows serve only when no texts were set.
  const std::vector<std::vector<std::wstring>> rows =
      m_texts != nullptr ? PanelRows(record, *m_texts) : record.rows;
  for (const auto& row : rows) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // The current count as position appends the row, which keeps the order of the rows.
    item.iItem = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<wchar_t*>(row.empty() ? L"" : row.front().c_str());
    // The index returned by the insert is used for the cells, as a list that sorts may place the
    // row elsewhere than asked. Cell 0 is the item's own text and is simply written again by the
    // loop.
    const int index = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    for (std::size_t i = 0; i < row.size(); ++i) {
      LVITEMW sub{};
      sub.iSubItem = static_cast<int>(i);
      sub.pszText = const_cast<wchar_t*>(row[i].c_str());
      ::SendMessageW(m_list.m_hWnd, LVM_SETITEMTEXTW, index, reinterpret_cast<LPARAM>(&sub));
    }
  }
  if (::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0) > 0) m_list.SelectSingleItem(0);
}

// Handles the messages the list's parent passes on; TRUE means the message is done with. Only
// message map 0 is served.
int CVMXPanelsHandler::ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                            DWORD mapId) {
  if (mapId != 0) return FALSE;
  if (message == ob_console::kListAskKey) {
    result = 0;
    // For Tab the key is posted to the parent, whose own key handling can then move the focus, and
    // the result is 1. Other keys get 0.
    if (wParam == VK_TAB) {
      ::PostMessageW(m_parent, WM_KEYDOWN, VK_TAB, 0);
      result = 1;
    }
    return TRUE;
  }
  if (message == WM_NOTIFY && m_list.m_hWnd != nullptr) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // Custom draw notifications go to the parent of a list. They are sent back to the list object,
    // which does the drawing itself.
    if (header != nullptr && header->hwndFrom == m_list.m_hWnd && header->code == NM_CUSTOMDRAW) {
      return m_list.ProcessWindowMessage(m_list.m_hWnd, message, wParam, lParam, result, 0);
    }
  }
  return FALSE;
}

// ---- the panel window ----

CVMXPanelsCtrls::CVMXPanelsCtrls() { SetProvider(&m_handler); }

// The tooltip is created without an owner window, so it would not disappear together with this
// window and has to be destroyed here.
CVMXPanelsCtrls::~CVMXPanelsCtrls() {
  if (m_tooltip != nullptr && ::IsWindow(m_tooltip)) ::DestroyWindow(m_tooltip);
}

// The order of steps counts. The panel is loaded first because its folder gives the picture paths.
// Names and pictures go into the records before SetPanels, which indexes by name, and SetPanels
// comes before FillEntryNode, which reads the templates it prepared. The reload is last, when the
// store holds the new entries. The records are changed here, hence the non-const reference.
void CVMXPanelsCtrls::BuildPanels(std::vector<VmxPanelData>& records, const SVmxTexts& texts) {
  CreateTooltip();
  LoadLevelImages();
  (void)LoadPanel(kPanelsDescription, kPanelsDescription);
  const std::wstring folder = m_panel.GetFolder();
  m_categoryPath = ob_panels::JoinImagePath(folder, L"category.png");
  m_levelPath = ob_panels::JoinImagePath(folder, L"level.png");

  // Whatever an earlier window left behind goes first.
  DropEntries();
  const std::wstring panelDataPath = ob_ctl::CombinePath(std::wstring(kPanelsDescription), std::wstring(L"paneldata"));
  CStoreNode panelData(panelDataPath, 0);

  const std::vector<std::wstring> names = PanelNames(records.size());
  ob_panels::CSkinImageLoader loader;
  for (std::size_t i = 0; i < records.size(); ++i) {
    VmxPanelData& record = records[i];
    record.panelName = names[i];
    const std::wstring picture = GetPanelPictureName(record.kind);
    if (!picture.empty()) {
      record.picturePath = ob_panels::JoinImagePath(folder, picture);
      record.picture = ob_panels::GetSkinImage(loader, record.picturePath);
    }
  }
  m_handler.SetPanels(records, m_templates, texts);
  m_entryOrder = names;
  if (panelData.IsOpen()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      CStoreNode entry;
      // An entry that cannot be created is left out, and the others are still written.
      if (SUCCEEDED(entry.Create(ob_ctl::CombinePath(panelDataPath, names[i]), 0, 0)))
        m_handler.FillEntryNode(static_cast<std::int32_t>(i), names[i], entry);
    }
  }
  (void)ReloadFromPanelData(kPanelsDescription);
  // The window took the focus when it was made, before it had panels.
  if (::GetFocus() == m_hWnd && m_tracker.GetFocusItem() == nullptr) {
    const std::vector<CSkinPanelItem*> items = FocusableItems();
    if (!items.empty()) m_tracker.SetFocusItem(items.front());
  }
}

// Removes the stored children from the last to the first, so that a deletion does not shift those
// still to come: three children go as 2, 1, 0. The first child that cannot be opened ends the
// loop.
void CVMXPanelsCtrls::DropEntries() {
  CStoreNode panelData(ob_ctl::CombinePath(std::wstring(kPanelsDescription), std::wstring(L"paneldata")), 0);
  if (!panelData.IsOpen()) return;
  for (std::uint32_t n = panelData.GetChildCount(); n > 0; --n) {
    CStoreNode child;
    if (FAILED(panelData.GetChild(n - 1, &child)) || !child.IsOpen()) break;
    (void)child.Delete();
  }
}

void CVMXPanelsCtrls::CreateTooltip() {
  if (m_tooltip != nullptr && ::IsWindow(m_tooltip)) return;
  m_tooltip = ::CreateWindowExW(WS_EX_TOPMOST, L"tooltips_class32", nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr,
                                nullptr);
  if (m_tooltip == nullptr) return;
  ::SetWindowPos(m_tooltip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
  m_tool = TOOLINFOW{};
  m_tool.cbSize = sizeof m_tool;
  // A tracking tooltip does not follow the mouse by itself: OnItemEnter and OnItemLeave turn it on
  // and off and set its place. The absolute flag makes it appear exactly at the given point.
  m_tool.uFlags = TTF_IDISHWND | TTF_TRACK | TTF_ABSOLUTE;
  m_tool.hwnd = m_hWnd;
  m_tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  // The callback value makes the tooltip ask for its text when it needs it, and OnGetDispInfo
  // answers with that of the current panel.
  m_tool.lpszText = LPSTR_TEXTCALLBACKW;
  ::SendMessageW(m_tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&m_tool));
  ::SendMessageW(m_tooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&m_tool));
}

void CVMXPanelsCtrls::LoadLevelImages() {
  m_levelImages.Reset();
  const CBitmap strip(::LoadBitmapW(ob_ctl::SkinResourceModule(), MAKEINTRESOURCEW(307)));
  if (strip.IsNull()) return;
  BITMAP info{};
  ::GetObjectW(strip, sizeof info, &info);
  // The images are square, with the height of the strip as their side, so a strip 54 wide and 18
  // high yields three images. AddMasked copies the pixels, treating magenta as transparent, so the
  // strip may be released afterwards.
  m_levelImages.Reset(::ImageList_Create(info.bmHeight, info.bmHeight, ILC_COLOR32 | ILC_MASK, 1, 0));
  if (!m_levelImages.IsNull()) ::ImageList_AddMasked(m_levelImages, strip, RGB(255, 0, 255));
}

// Draws one swatch per colour of the panel and stores the strip under the category path shared by
// the panels. Even without colours a new image is stored, so the strip of the panel opened before
// does not remain.
void CVMXPanelsCtrls::UpdateCategoryPicture(const std::wstring& panelName) {
  const std::vector<std::uint32_t> colours = m_handler.GetCategoryColors(panelName);
  const SStripLayout layout = CategoryStripLayout(colours.size());
  auto image = std::make_shared<CImage>();
  if (layout.width > 0 && image->Create(layout.width, layout.height, 32)) {
    HDC dc = image->GetDC();
    RECT all{0, 0, layout.width, layout.height};
    const CBrush white(::CreateSolidBrush(RGB(255, 255, 255)));
    ::FillRect(dc, &all, white);
    HDC boxDc = ::CreateCompatibleDC(dc);
    for (std::size_t i = 0; i < colours.size(); ++i) {
      const CBitmap box(ob_console::DrawColorSwatch(m_hWnd, colours[i]));
      if (box.IsNull()) continue;
      // The copy starts at 1,1 in the swatch and so leaves out its first row and column. The
      // former bitmap is selected back before box goes out of scope, because GDI does not delete a
      // bitmap that is still selected into a device context.
      HGDIOBJ old = ::SelectObject(boxDc, box);
      ::BitBlt(dc, layout.boxX[i], 1, 16, 16, boxDc, 1, 1, SRCCOPY);
      ::SelectObject(boxDc, old);
    }
    ::DeleteDC(boxDc);
    image->ReleaseDC();
  }
  // The cache holds the new strip; panels drawing the old one keep theirs.
  ob_panels::PutSkinImage(m_categoryPath, image);
}

// Counterpart of UpdateCategoryPicture for the level. A negative image index or a missing image
// list leaves a plain tinted square.
void CVMXPanelsCtrls::UpdateLevelPicture(const std::wstring& panelName) {
  const int index = SmarkerLevelImageIndex(m_handler.GetLevelId(panelName));
  auto image = std::make_shared<CImage>();
  if (image->Create(18, 18, 32)) {
    HDC dc = image->GetDC();
    RECT all{0, 0, 18, 18};
    const CBrush fill(::CreateSolidBrush(RGB(228, 239, 255)));
    ::FillRect(dc, &all, fill);
    if (index >= 0 && !m_levelImages.IsNull()) ::ImageList_Draw(m_levelImages, index, dc, 0, 0, ILD_TRANSPARENT);
    image->ReleaseDC();
  }
  ob_panels::PutSkinImage(m_levelPath, image);
}

// For "next_set" items both pictures are put into the cache before the base class handles the
// click, so they are ready when it switches the set. The name and the flag are taken beforehand,
// so nothing after the base call reads item or set, which may no longer be the same objects.
// Fitting precedes scrolling because it can change the panel's rectangle.
int CVMXPanelsCtrls::OnItemClick(CSkinPanelItem* item) {
  if (item == nullptr) return 0;
  const bool nextSet = item->actionType == L"next_set";
  std::wstring panelName;
  if (nextSet) {
    if (CSkinPanelItem* set = GetParentSetItem(item)) {
      panelName = set->name;
      UpdateCategoryPicture(panelName);
      UpdateLevelPicture(panelName);
    }
  }
  const int result = Base::OnItemClick(item);
  if (nextSet) FitPanelsToWidth();
  if (nextSet && !panelName.empty()) {
    CSkinPanelItem* found = nullptr;
    if (SUCCEEDED(m_panel.FindItemByName(panelName, nullptr, &found)) && found != nullptr) {
      const RECT r = found->GetRect();
      RECT client{};
      ::GetClientRect(m_hWnd, &client);
      POINT offset = m_ptOffset;
      // Scrolls only as far as needed. With an offset of 100 and a view 300 high, a panel from 350
      // to 480 ends below 400, so the offset becomes 480 - 300 = 180. A panel starting above the
      // view is aligned at its top instead.
      if (r.top < offset.y) {
        offset.y = r.top;
      } else if (r.bottom > offset.y + client.bottom) {
        offset.y = std::max<LONG>(0, r.bottom - client.bottom);
      }
      if (offset.y != m_ptOffset.y) SetScrollOffset(offset.x, offset.y);
    }
  }
  return result;
}

int CVMXPanelsCtrls::OnItemEnter(CSkinPanelItem* item) {
  Base::OnItemEnter(item);
  if (item == nullptr || item->name != L"kelvo_img" || m_tooltip == nullptr) return 0;
  CSkinPanelItem* set = GetParentSetItem(item);
  if (set == nullptr) return 0;
  // The current panel must be set before the tooltip is activated, since activation can make it
  // ask for the text at once.
  m_handler.SetCurrentPanel(set->name);
  ::SendMessageW(m_tooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&m_tool));
  const RECT r = item->GetRect();
  // Item rectangles do not include scrolling, so the scroll offset is subtracted after the
  // conversion to screen coordinates. The 15 pixels move the tip down and right of the item's
  // corner.
  POINT p{r.left, r.top};
  ::ClientToScreen(m_hWnd, &p);
  ::SendMessageW(m_tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(p.x - m_ptOffset.x + 15, p.y - m_ptOffset.y + 15));
  return 0;
}

int CVMXPanelsCtrls::OnItemLeave(CSkinPanelItem* item) {
  Base::OnItemLeave(item);
  if (item != nullptr && item->name == L"kelvo_img" && m_tooltip != nullptr) {
    ::SendMessageW(m_tooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&m_tool));
  }
  return 0;
}

// Other senders are passed on with handled set to FALSE. The text goes into a member buffer
// because the tooltip reads the pointer after this method has returned; one place is kept for the
// terminating zero.
LRESULT CVMXPanelsCtrls::OnGetDispInfo(int, LPNMHDR header, BOOL& handled) {
  if (header == nullptr || header->hwndFrom != m_tooltip) {
    handled = FALSE;
    return 0;
  }
  // The daemon's text may be longer than the buffer: it is cut there.
  const std::wstring text = m_handler.GetCurrentTooltip();
  const std::size_t n = std::min(text.size(), std::size(m_tipText) - 1);
  std::copy_n(text.begin(), n, m_tipText);
  m_tipText[n] = L'\0';
  reinterpret_cast<NMTTDISPINFOW*>(header)->lpszText = m_tipText;
  return 0;
}

void CVMXPanelsCtrls::FitPanelsToWidth() {
  // The engine resizes a panel's members against the members' own extent,
  // which it leaves empty: give each the size its panel was laid out with, so
  // the members that follow the width ("sizex") take the control's width.
  for (int i = 0; i < m_panel.GetItemCount(); ++i) {
    CSkinPanelItem* set = m_panel.GetItem(i);
    if (set->GetKind() != ob_panels::kKindSet || !set->panels[ob_panels::kSlotItems]) continue;
    const RECT laid = set->resize.rect;
    set->panels[ob_panels::kSlotItems]->SetRect(RECT{0, 0, laid.right - laid.left, laid.bottom - laid.top});
  }
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // OnSize is called directly with the present size, since the window itself has not changed and
  // no size message would arrive.
  OnSize(client.right, client.bottom);
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
}

// The order of the result is the order in which the keyboard moves. The pointers belong to the
// panel, so the list is gathered anew for each use and not stored.
std::vector<CSkinPanelItem*> CVMXPanelsCtrls::FocusableItems() {
  // Panel by panel, the enabled active items of each; a heading has none.
  std::vector<CSkinPanelItem*> items;
  for (int i = 0; i < m_panel.GetItemCount(); ++i) {
    CSkinPanelItem* set = m_panel.GetItem(i);
    if (set->GetKind() != ob_panels::kKindSet || !set->panels[ob_panels::kSlotItems]) {
      if (set->active && !set->disabled) items.push_back(set);
      continue;
    }
    ob_panels::CSkinPanel& members = *set->panels[ob_panels::kSlotItems];
    for (int k = 0; k < members.GetItemCount(); ++k) {
      CSkinPanelItem* member = members.GetItem(k);
      if (member->active && !member->disabled) items.push_back(member);
    }
  }
  return items;
}

// Moves the focus between items: Up and Shift+Tab go back, Down and Tab go forward. At either end
// Tab leaves the control while the arrows wrap round. The window takes the focus itself first,
// because a Tab may have been posted by the list while the list had it.
LRESULT CVMXPanelsCtrls::OnKeyDown(UINT, WPARAM key, LPARAM, BOOL& handled) {
  if (key != VK_DOWN && key != VK_UP && key != VK_TAB) {
    handled = FALSE;
    return 0;
  }
  // GetKeyState sets the high bit of a held key, which makes the value negative.
  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  const int direction = (key == VK_UP || (key == VK_TAB && shift)) ? -1 : 1;
  const std::vector<CSkinPanelItem*> items = FocusableItems();
  ::SetFocus(m_hWnd);
  const auto at = std::find(items.begin(), items.end(), m_tracker.GetFocusItem());
  CSkinPanelItem* next = nullptr;
  if (at != items.end()) {
    // Signed arithmetic lets both ends be tested: with three items, 2 + 1 = 3 and 0 - 1 = -1 both
    // leave next null.
    const auto index = at - items.begin() + direction;
    if (index >= 0 && index < static_cast<std::ptrdiff_t>(items.size())) next = items[static_cast<std::size_t>(index)];
  } else if (!items.empty()) {
    // Without a focused item in the list, the movement begins at the end it comes from.
    next = direction < 0 ? items.back() : items.front();
  }
  if (next != nullptr) {
    m_tracker.SetFocusItem(next);
    return 0;
  }
  if (key == VK_TAB) {
    // Past the last (or before the first) item: on to the dialog's next control.
    m_tracker.SetFocusItem(nullptr);
    ::PostMessageW(::GetParent(m_hWnd), WM_NEXTDLGCTL, shift ? 1 : 0, 0);
    handled = FALSE;
    return 0;
  }
  // Up on the first item wraps to the bottom, Down on the last to the top.
  m_tracker.SetFocusItem(items.empty() ? nullptr : direction < 0 ? items.back() : items.front());
  return 0;
}

LRESULT CVMXPanelsCtrls::OnSetFocus(UINT, WPARAM previous, LPARAM, BOOL&) {
  HWND from = reinterpret_cast<HWND>(previous);
  // An item that already has the focus keeps it, so coming back to the window returns to the same
  // place.
  if (from != m_hWnd && m_tracker.GetFocusItem() == nullptr) {
    // Entered backwards (Shift+Tab from the control after this one): the last item.
    const bool backwards = from != nullptr && from == ::GetNextDlgTabItem(::GetParent(m_hWnd), m_hWnd, FALSE);
    const std::vector<CSkinPanelItem*> items = FocusableItems();
    if (!items.empty()) m_tracker.SetFocusItem(backwards ? items.back() : items.front());
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

// ---- the dialog ----

CVMXChangesDlg::CVMXChangesDlg(std::wstring machineName, bool actionsAllowed)
    : m_machine(std::move(machineName)), m_texts(SVmxTexts::Load()), m_actionsAllowed(actionsAllowed) {}

CVMXChangesDlg::~CVMXChangesDlg() = default;

// Copies the devices and hands the copy to the moving overload, where the work is done.
void CVMXChangesDlg::SetData(const std::vector<VmxDeviceChange>& devices, const ChangedFiles& files) {
  SetData(std::vector<VmxDeviceChange>(devices), files);
}

void CVMXChangesDlg::SetData(std::vector<VmxDeviceChange>&& devices, const ChangedFiles& files) {
  // The old records point into the old devices: they go first.
  m_panels.clear();
  m_devices = std::move(devices);
  // Built from m_devices, since the records point into it and the parameter has been moved from.
  // In the reading case this has to happen before ShowPanels, which passes the records to the
  // handler.
  m_panels = BuildPanelRecords(m_devices, files, m_texts, RowsMade::kWhenShown);
}

// Creates the header strip across the dialog and returns the first free row below it. The height
// is read back from the window after the picture is set: a strip 60 high puts the line at 60 and
// returns 61.
int CVMXChangesDlg::LayoutHeader() {
  RECT none{0, 0, 0, 0};
  m_header.Create(m_hWnd, none, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0);
  HMODULE module = ob_ctl::SkinResourceModule();
  if (HBITMAP picture = ::LoadBitmapW(module, MAKEINTRESOURCEW(471))) m_header.SetImage(picture);
  if (const CBitmap tile(::LoadBitmapW(module, MAKEINTRESOURCEW(472))); !tile.IsNull()) m_header.SetBackground(tile);
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  RECT strip{};
  if (m_header.m_hWnd != nullptr) {
    ::GetWindowRect(m_header.m_hWnd, &strip);
    ::MoveWindow(m_header.m_hWnd, 0, 0, client.right, Height(strip), TRUE);
    ::GetClientRect(m_header.m_hWnd, &strip);
  }
  const int bottom = strip.bottom + 1;
  if (HWND line = GetDlgItem(kHeaderLineId)) ::MoveWindow(line, 0, strip.bottom, client.right, 1, TRUE);
  return bottom;
}

// Returns 1 while the data is still to be read, so that Windows sets the default focus, and 0
// after ShowPanels has set it.
LRESULT CVMXChangesDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(GetParent());
  for (const int id : {IDOK, IDCANCEL, kRollbackId}) {
    auto button = std::make_unique<ob_ctl::CBlueButton>();
    // Only buttons that exist and could be attached are kept; m_buttons holds the wrappers while
    // the dialog lives.
    if (HWND h = GetDlgItem(id); h != nullptr && button->Attach(h)) m_buttons.push_back(std::move(button));
  }
  wchar_t title[256] = {};
  ::GetWindowTextW(m_hWnd, title, static_cast<int>(std::size(title)));
  ::SetWindowTextW(m_hWnd, (std::wstring(title) + L" '" + m_machine + L"'").c_str());

  const int top = LayoutHeader();
  // The frame control only marks the place for the panels. Its rectangle is converted from screen
  // to dialog coordinates as two points, and then it is hidden.
  if (HWND frame = GetDlgItem(kPanelAreaId)) {
    ::GetWindowRect(frame, &m_area);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&m_area), 2);
    ::ShowWindow(frame, SW_HIDE);
  }
  // The panels begin right under the header, whatever top the frame had.
  m_area.top = top;
  if (m_read) {
    StartRead();
    return 1;
  }
  ShowPanels();
  return 0;  // the focus is set
}

// Starts the read and disables OK and rollback until ShowPanels enables them according to
// m_actionsAllowed.
void CVMXChangesDlg::StartRead() {
  m_reading = true;
  ::EnableWindow(GetDlgItem(IDOK), FALSE);
  ::EnableWindow(GetDlgItem(kRollbackId), FALSE);
  ::SetWindowTextW(GetDlgItem(IDOK), ResText(m_actionsAllowed ? 428 : 429).c_str());
  struct SRead {
    std::vector<rarod::AttrGroupDiff> diff;
    bool ungrouped = false;
  };
  m_calls.Attach(m_hWnd);
  m_calls.Run(
      [host = m_read->host, uid = m_read->uid, vmx = m_read->vmxPath] {
        // This part works on its own copies of host, uid and path and does not touch the dialog;
        // its result travels back in SRead.
        VmxProcessor processor(host, uid, vmx);
        SRead read;
        read.ungrouped = processor.HasUngroupedChanges();
        read.diff = processor.TakeDiff();
        return read;
      },
      [this](const console::CCallAnswer<SRead>& answer) {
        // Cleared before the answer is opened, so it is reset on success and on failure alike.
        m_reading = false;
        try {
          const SRead& read = answer.Get();
          m_ungrouped = read.ungrouped;
          SetData(DeviceChangesOf(read.diff, m_read->monitoredMask), m_read->files);
        } catch (...) {
          // An error from the read or from building the records is kept, and the dialog closes
          // with IDCANCEL. The stored exception is what sets this apart from a cancel by the user.
          m_readError = std::current_exception();
          EndDialog(IDCANCEL);
          return;
        }
        ShowPanels();
      },
      true);
}

void CVMXChangesDlg::ShowPanels() {
  RECT area = m_area;
  m_panelsCtrl.Create(m_hWnd, area, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
  if (m_panelsCtrl.m_hWnd != nullptr) {
    m_panelsCtrl.BuildPanels(m_panels, m_texts);
    ::MoveWindow(m_panelsCtrl.m_hWnd, area.left, area.top, Width(area), Height(area), TRUE);
    // Fitting follows the move because it lays out against the client size. WS_EX_CONTROLPARENT is
    // then removed, so the dialog's Tab search treats the control as a single stop and does not
    // look among its children.
    m_panelsCtrl.FitPanelsToWidth();
    ::SetWindowLongPtrW(m_panelsCtrl.m_hWnd, GWL_EXSTYLE,
                        ::GetWindowLongPtrW(m_panelsCtrl.m_hWnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CONTROLPARENT));
  }
  ::EnableWindow(GetDlgItem(IDOK), TRUE);
  ::EnableWindow(GetDlgItem(kRollbackId), m_actionsAllowed ? TRUE : FALSE);
  ::SetWindowTextW(GetDlgItem(IDOK), ResText(m_actionsAllowed ? 428 : 429).c_str());
  if (m_panelsCtrl.m_hWnd != nullptr) {
    ::SetFocus(m_panelsCtrl.m_hWnd);
    // If the window already had the focus, SetFocus sends no message and no item is chosen.
    // Sending it by hand with no previous window makes OnSetFocus pick the first item.
    if (m_panelsCtrl.Tracker().GetFocusItem() == nullptr) ::SendMessageW(m_panelsCtrl.m_hWnd, WM_SETFOCUS, 0, 0);
  }
}

// Wheel messages that reach the dialog are handed to the panels, so the wheel works for them when
// a button has the focus. Until ShowPanels has created the control they are dropped.
LRESULT CVMXChangesDlg::OnMouseWheel(UINT message, WPARAM wParam, LPARAM lParam, BOOL&) {
  if (m_panelsCtrl.m_hWnd != nullptr) ::SendMessageW(m_panelsCtrl.m_hWnd, message, wParam, lParam);
  return 0;
}

}  // namespace vmx_diff_ui
