/*
 * Runs the console page that installs, removes and refreshes agents on ESX hosts, vCenter servers
 * and web clients, and edits the driver rules of the focused vCenter. Rows are held in m_core and
 * the list controls are filled from it, so a change goes first to the core, then through FillList,
 * then through UpdateControls. Slow calls leave the window thread by three routes: m_loader for
 * the first load, m_job for refreshes and m_calls for commands. Their results come back to the
 * window thread, and the rows and controls are updated there. Handlers repeat the checks behind
 * the enabled buttons, since rows can change between drawing and clicking.
 */
#include "deployment-page.h"

#include <algorithm>
#include <map>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/rule-templates.h"
#include "controls/control-factories.h"
#include "controls/hot-link.h"
#include "vpx-rule-dlg.h"
#include "platform/ui/commctrl/commctrl.h"
#include "controls/text-utils.h"
#include "ui-console/column-layout.h"
#include "ui-console/list-paint.h"
#include "ui-console/settings-store.h"

namespace kelvo_deploy {

namespace {

// Indexed by tab number, like kTabImages and TabControls, so the entries of all three must stay in
// the order of the kTab values.
constexpr int kListIds[kTabCount] = {1022, 1387, 1419};
// The rows' pictures in the console's images (bitmap 121): a host, an
// infrastructure server, a rule.
constexpr int kTabImages[kTabCount] = {5, 6, 6};
constexpr int kRuleImage = 4;
constexpr int kWarningImage = 14;
// The commands: each a link with its picture beside it (the picture's index in
// the commands' strip, bitmap 1008: install, remove, refresh, check policies,
// pause, add, change).
constexpr UINT kCommandPictures = 1008;
struct SCommand {
  int link;
  int picture;
  int image;
};
// Each entry is link id, picture id and strip index: {1012, 1390, 2} makes 1012 a link and puts
// image 2 into control 1390. A command added here also needs both ids in TabControls, otherwise
// switching tabs neither shows nor hides it.
constexpr SCommand kCommands[] = {
    {1001, 1008, 0}, {1002, 1011, 1}, {1194, 1193, 3}, {1354, 1389, 4}, {1012, 1390, 2},
    {1004, 1398, 0}, {1005, 1400, 1}, {1392, 1402, 2}, {1399, 1412, 5}, {1401, 1414, 1},
    {1403, 1391, 6}, {1405, 1416, 2}, {1409, 1014, 0}, {1410, 1195, 1}, {1418, 1404, 2}};
// MaskedPicture paints the background in this colour and CreateMaskBitmap is told to treat the
// same colour as the mask, so both must use this one constant.
constexpr COLORREF kMaskColour = RGB(255, 0, 255);
// The counter formats of the page frame and the rules list's own.
constexpr unsigned kSelectedOfTotal = 2525, kTotal = 2523, kRulesTotal = 2524;

// The stored column layouts of the three server lists and of the rules list.
ob_console::ListColumnsLayout StoredLayout(int tab) {
  // The default branch serves kRulesLayout, which is one past the last tab. StoreLayout uses the
  // same keys, so a list added to one switch must be added to the other.
  const auto& cfg = ob_console::CCfgImpl::Instance();
  switch (tab) {
    case kTabEsx: return cfg.GetEsxesList();
    case kTabVCenters: return cfg.GetVCentersList();
    case kTabWebClients: return cfg.GetWebClientsList();
    default: return cfg.GetVpxDrvRulesList();
  }
}

// Captures into a copy of the stored layout and writes it back only when the capture succeeds. It
// must run while the list window still exists, which is why OnDestroy calls it.
void StoreLayout(int tab, HWND list) {
  ob_console::ListColumnsLayout layout = StoredLayout(tab);
  if (!ob_console::CaptureColumnsLayout(layout, list)) return;  // no usable width: the stored one stays
  auto& cfg = ob_console::CCfgImpl::Instance();
  switch (tab) {
    case kTabEsx: cfg.UseEsxesList(layout); break;
    case kTabVCenters: cfg.UseVCentersList(layout); break;
    case kTabWebClients: cfg.UseWebClientsList(layout); break;
    default: cfg.UseVpxDrvRulesList(layout); break;
  }
}

constexpr int kRulesLayout = kTabCount;  // StoredLayout's key of the rules list

// One picture of an image list on the mask colour, for a masked bitmap.
HBITMAP MaskedPicture(HIMAGELIST images, int index) {
  // The caller owns the returned bitmap; CreateControls keeps it in m_pictures. The result is null
  // when the bitmap cannot be created.
  int side = 0, height = 0;
  ImageList_GetIconSize(images, &side, &height);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  // Made compatible with the screen and not with the new memory DC, because a fresh memory DC
  // holds a monochrome bitmap and would give a monochrome picture.
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, side, height);
  ::ReleaseDC(nullptr, screen);
  if (memory && bitmap) {
    // The DC's former bitmap is remembered and selected back before the DC is deleted, so that the
    // new bitmap is free to be used elsewhere.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    HBRUSH magenta = ::CreateSolidBrush(kMaskColour);
    const RECT all{0, 0, side, height};
    ::FillRect(memory, &all, magenta);
    ::DeleteObject(magenta);
    // ILD_TRANSPARENT leaves the pixels outside the image untouched. They keep the mask colour
    // filled in just before, so the fill has to come first.
    ImageList_Draw(images, index, memory, 0, 0, ILD_TRANSPARENT);
    ::SelectObject(memory, old);
  }
  if (memory) ::DeleteDC(memory);
  return bitmap;
}

// The table is built once, on the first call, and a reference into it is returned. The index is
// not checked, so tab must lie between 0 and kTabCount - 1.
const std::vector<int>& TabControls(int tab) {
  static const std::vector<int> controls[kTabCount] = {
      {1001, 1002, 1012, 1022, 1194, 1354, 1008, 1011, 1390, 1193, 1389},
      {1004, 1005, 1392, 1387, 1393, 1395, 1396, 1399, 1401, 1403, 1405, 1398, 1400, 1402, 1412, 1414, 1391, 1416},
      {1409, 1410, 1418, 1419, 1014, 1195, 1404}};
  return controls[tab];
}

}  // namespace

// ---- the rules list -----------------------------------------------------------

const VpxRuleItem* CVpxRulesListCtrl::ItemAt(int item) const {
  // A row's lParam is the address of the VpxRuleItem that LoadVpxDrvRules stored with it. The
  // address is compared with the items still held and is not dereferenced, so a row whose item is
  // gone gives null.
  LVITEMW request{};
  request.mask = LVIF_PARAM;
  request.iItem = item;
  if (!::SendMessageW(m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&request))) return nullptr;
  for (const auto& held : m_items)
    if (reinterpret_cast<LPARAM>(held.get()) == request.lParam) return held.get();
  return nullptr;
}

// Built-in rules are greyed by setting the text colour on the DC before the base class draws. A
// row without a held item is drawn in the ordinary way.
bool CVpxRulesListCtrl::DrawSubItemText(HDC dc, int item, int subItem, const RECT& rect) {
  const VpxRuleItem* rule = ItemAt(item);
  if (rule && rule->built_in) ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
  return ob_console::CSkinListViewCtrl::DrawSubItemText(dc, item, subItem, rect);
}

// ---- the page ----------------------------------------------------------------

CDeploymentPage::CDeploymentPage(HINSTANCE resources, DeploymentPrompts prompts)
    : m_resources(resources),
      m_prompts(std::move(prompts)),
      m_core([this](unsigned id) { return Text(id); }) {
  // The subscription starts before the window exists. A status that arrives this early still
  // updates m_core, but OnTaskStatus finds m_window null and posts nothing.
  for (unsigned kind : {kDeployEsx, kUndeployEsx, kVpxInstall, kVpxUninstall, kVpxFeature, kWebInstall, kWebUninstall})
    SubscribeToTask(kind);
}

CDeploymentPage::~CDeploymentPage() {
  Unsubscribe();  // no status reaches the members below once this returns
}

// An id without a text gives a visible marker and not an empty string: an absent 5047 shows as
// "#5047".
std::wstring CDeploymentPage::Text(unsigned id) const {
  std::wstring text = console::LoadUiText(m_resources, id);
  return text.empty() ? L"#" + std::to_wstring(id) : text;
}

// A tab of -1 becomes a huge index after the cast, so at() throws std::out_of_range and does not
// read outside m_lists. OnShowErrorDetails relies on this when no tab is current.
HWND CDeploymentPage::ListWindow(int tab) const { return m_lists.at(static_cast<std::size_t>(tab)).m_hWnd; }

bool CDeploymentPage::Receive(const console::ConsoleMessage& message) {
  if (message.type != 0) {
    ob_log::WarningFormat("The deployment page got message %1%: not implemented.", message.type);
    return false;
  }
  // The message only marks the rows as stale. A hidden page reads nothing now and leaves the work
  // to OnShown.
  m_reloadNeeded = true;
  if (m_hWnd && ::IsWindowVisible(m_hWnd)) ReloadIfStale();
  return true;
}

LRESULT CDeploymentPage::OnShown(UINT, WPARAM, LPARAM, BOOL& handled) {
  ReloadIfStale();
  // Leaving the message unhandled lets its default processing go on after the reload has started.
  handled = FALSE;
  return 0;
}

void CDeploymentPage::ReloadIfStale() {
  // An early return leaves m_reloadNeeded set, so a request that comes during the first load or a
  // running job is not lost: the next show or console message tries again.
  if (!m_reloadNeeded || !m_loadedFlag || m_job.Running()) return;
  m_reloadNeeded = false;
  // The tabs are read one at a time because m_job holds a single job. The vCenter servers go
  // first, then OnRefreshed takes the ESX hosts and the web clients from this queue.
  m_reloadQueue = {kTabEsx, kTabWebClients};
  StartReload(kTabVCenters);
}

void CDeploymentPage::StartReload(int tab) {
  // The callbacks capture the tab and the window handle but not the page, so the job touches no
  // member. The rows reach m_core later, in OnRefreshed.
  HWND window = m_hWnd;
  m_job.Start(tab, [tab] {
    return tab == kTabEsx ? CDeploymentCore::FetchEsxRows(rarod::creds_t{}, false)
           : tab == kTabVCenters ? CDeploymentCore::FetchVCenterRows() : CDeploymentCore::FetchWebClientRows();
  }, [window] { ::PostMessageW(window, kRefreshedMessage, 0, 0); });
  UpdateControls();
}

void CDeploymentPage::OnTaskStatus(const rarod::task_status_t& status) {
  // The core is updated before the message is posted, so OnPostOnDeploy finds the new status when
  // it looks the task up by the id in wParam.
  const bool changed = m_core.OnTaskStatus(status);
  // Counts each status received, including those that change nothing and return on the next line.
  ++m_heard;
  if (!changed) return;
  // The handle is read once into a local, because OnDestroy may set m_window to null at any
  // moment. Posting also means that the sender of the status does not wait for the window thread.
  if (HWND window = m_window.load()) ::PostMessageW(window, kTaskStatusMessage, status.task_id, 0);
}

void CDeploymentPage::Load(const console::CLoadContext& context) {
  // The rows are gathered in locals and m_core is left alone, since its rows are changed on the
  // window thread. If a fetch throws, the tabs read before it keep their rows and the later ones
  // stay empty.
  std::array<Rows, kTabCount> rows;
  std::string error;
  try {
    // The first load asks nothing: the daemon answers with what it last saw,
    // reading the infrastructure with its own credentials.
    rows[kTabEsx] = CDeploymentCore::FetchEsxRows(rarod::creds_t{}, false);
    // Asking between the calls keeps a page that is closing from starting another remote read.
    if (!context.Stopping()) rows[kTabVCenters] = CDeploymentCore::FetchVCenterRows();
    if (!context.Stopping()) rows[kTabWebClients] = CDeploymentCore::FetchWebClientRows();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Nothing is deployed from the backup server's console, nor when its role is unknown.
  try {
    // The role must be known before kLoadedMessage is posted, because the UpdateControls that
    // follows the load enables the deployment commands by m_master.
    if (!context.Stopping()) m_master = cmidGetProxyRole() != rarod::host_role_t::BackupServer;
  } catch (const std::exception& e) {
    m_master = false;
    ob_log::WarningFormat("The server's role could not be read: %1%", ob::GetExceptionText(e));
  }
  {
    // Rows and error are published together under the lock, so OnLoaded cannot see the rows of one
    // load with the error of another. The lock is released before the message is posted.
    std::lock_guard guard(m_loadLock);
    m_fetched = std::move(rows);
    m_loadError = error;
  }
  if (HWND window = m_window.load()) ::PostMessageW(window, kLoadedMessage, 0, 0);
}

// Takes ownership of the skin control and ignores null. Storing a second control under the same
// window destroys the first.
void CDeploymentPage::Keep(HWND item, ob_ctl::ISkinControl* made) {
  if (made == nullptr) return;
  std::unique_ptr<ob_ctl::ISkinControl> owned(made);
  // The key is the control's own window when it has one, otherwise the dialog item, and GetControl
  // searches by the same key. owned is still full while the key is computed, as std::move by
  // itself moves nothing.
  m_controls[owned->GetHwnd() ? owned->GetHwnd() : item] = std::move(owned);
}

void CDeploymentPage::CreateControls() {
  ob_ctl::ISkinControl* made = nullptr;
  HWND title = ::GetDlgItem(m_hWnd, 1006);
  if (ob_ctl::CreateCustomFontStatic(title, made, 16, 400, L"Oswald Regular")) Keep(title, made);
  // The commands as links with their pictures beside them, the error links.
  if (!m_images) m_images.Reset(ob_console::LoadSquareImageList(121));
  // The strip is needed only while the bitmaps are made. MaskedPicture copies the pixels, so the
  // pictures do not depend on this local list afterwards.
  CImageList pictures(ob_console::LoadSquareImageList(kCommandPictures, m_resources));
  auto link = [this](int id) {
    ob_ctl::ISkinControl* control = nullptr;
    HWND item = ::GetDlgItem(m_hWnd, id);
    if (item && ob_ctl::CreateHotLink(item, control, 0, 0, 0, 400, true, L"", L"")) Keep(item, control);
  };
  auto picture = [this](int id, HIMAGELIST images, int index) {
    HWND item = ::GetDlgItem(m_hWnd, id);
    // An absent control or image list skips the picture and leaves the rest of the page to be
    // built.
    if (!item || !images) return;
    HBITMAP bitmap = MaskedPicture(images, index);
    if (!bitmap) return;
    // STM_SETIMAGE does not hand the bitmap over to the static control, so the page has to keep
    // the bitmap for as long as the control shows it.
    m_pictures.emplace_back(bitmap);
    ::SendMessageW(item, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    ob_ctl::ISkinControl* control = nullptr;
    if (ob_ctl::CreateMaskBitmap(item, control, kMaskColour, false)) Keep(item, control);
  };
  for (const SCommand& command : kCommands) {
    link(command.link);
    picture(command.picture, pictures.Get(), command.image);
  }
  for (int id : {1438, 1436, 1406}) link(id);
  picture(1407, m_images, kWarningImage);  // the error link's sign
}

ob_ctl::ISkinControl* CDeploymentPage::GetControl(HWND window) const {
  const auto found = m_controls.find(window);
  return found == m_controls.end() ? nullptr : found->second.get();
}

void CDeploymentPage::SetCommandText(int id, const std::wstring& text) {
  // GetControl gives null for a window without a skin control, and dynamic_cast passes null
  // through. A control that did not become a hot link therefore still gets its plain window text.
  HWND item = ::GetDlgItem(m_hWnd, id);
  // A link draws its own label: both change together.
  if (auto* hot = dynamic_cast<ob_ctl::CHotLink*>(GetControl(item))) hot->SetLabel(text.c_str());
  ::SetWindowTextW(item, text.c_str());
  ::InvalidateRect(item, nullptr, TRUE);
}

LRESULT CDeploymentPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // Published before anything else, so that results from other threads have a window to be posted
  // to. m_calls is attached next, before any code below can start a call.
  m_window = m_hWnd;
  m_calls.Attach(m_hWnd);
  CreateControls();
  for (int tab = 0; tab < kTabCount; ++tab) SetUpList(m_lists[tab], kListIds[tab], tab);
  {
    HWND rules = ::GetDlgItem(m_hWnd, 1396);
    m_rules.SubclassWindowKeepStyles(rules);
    m_rules.SetDefaultExtendedStyle();
    std::vector<std::wstring> titles;
    // Six titles for the six texts that RuleColumnTexts returns per rule. LoadVpxDrvRules writes
    // columns 0 to 5, so a new column must be added in both places.
    for (unsigned header : {1406u, 185u, 186u, 116u, 584u, 605u}) titles.push_back(Text(header));
    ob_console::ApplyColumnsLayout(StoredLayout(kRulesLayout), rules, titles);
    ::SetWindowTextW(::GetDlgItem(m_hWnd, 1393), Text(5047).c_str());
  }
  // One image list for the four lists, owned by the page.
  if (m_images) {
    std::vector<ob_console::CSkinListViewCtrl*> lists{&m_lists[0], &m_lists[1], &m_lists[2], &m_rules};
    // Without LVS_SHAREIMAGELISTS a list view destroys its image list together with itself. Four
    // lists and m_images use the same one, so the style must be set before the list is assigned.
    for (ob_console::CSkinListViewCtrl* list : lists) {
      ::SetWindowLongW(list->m_hWnd, GWL_STYLE, ::GetWindowLongW(list->m_hWnd, GWL_STYLE) | LVS_SHAREIMAGELISTS);
      list->SetImageList(m_images, LVSIL_SMALL);
    }
  }
  // The tab strip in the place of its placeholder, drawn from its panel
  // description; the page shows the vCenter servers first and then listens.
  HWND placeholder = ::GetDlgItem(m_hWnd, 1380);
  // The placeholder's rectangle comes in screen coordinates. MapWindowPoints turns it into client
  // coordinates by treating the RECT as two points, hence the count of 2.
  RECT strip{};
  ::GetWindowRect(placeholder, &strip);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&strip), 2);
  ::ShowWindow(placeholder, SW_HIDE);
  m_tabs.Create(m_hWnd, strip, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP, 0, 1380);
  if (!m_tabs.LoadPanel(L"SERVER_SETTINGS.XML", L"server_settings.xml"))
    ob_log::Warning("The tab strip's description server_settings.xml could not be read.");
  m_tabs.SelectTab0();
  m_tabs.SelectTab1();
  // As the observer is set after the two selections, they do not reach OnTabChanged.
  // ShowTabControls and UpdateControls do that work once, below.
  m_tabs.SetObserver(this);
  // The console's filter box in the place of its placeholder.
  if (HWND place = ::GetDlgItem(m_hWnd, 1188); place && m_filterBox.Create(m_hWnd)) {
    // The placeholder also serves as the insert-after window in SetWindowPos, so the filter box
    // takes over its position in the tab order as well as its rectangle.
    RECT r{};
    ::GetWindowRect(place, &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    ::SetWindowLongPtrW(m_filterBox.m_hWnd, GWLP_ID, kFilterBox);
    ::SetWindowPos(m_filterBox.m_hWnd, place, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
    ::ShowWindow(m_filterBox.m_hWnd, SW_SHOW);
    ::ShowWindow(place, SW_HIDE);
  }
  ShowTabControls(m_tabs.GetCurrentTab());
  UpdateControls();
  // Started last, when the lists, the tabs and the filter exist. Until OnLoaded runs the lists are
  // empty, refresh jobs aside, and OnSetCursor shows the wait cursor.
  m_loader.Start(this);
  return TRUE;
}

LRESULT CDeploymentPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Cleared first, so that task statuses and a load still under way post nothing more to this
  // window.
  m_window = nullptr;
  // The column layouts are kept; a failure to keep one is logged by the
  // settings and the page still goes.
  for (int tab = 0; tab < kTabCount; ++tab) StoreLayout(tab, ListWindow(tab));
  StoreLayout(kRulesLayout, m_rules.m_hWnd);
  m_calls.Close();  // an answer still out applies nothing
  // Stopped after m_window is cleared, so a load that ends during the stop keeps its rows in
  // m_fetched and sends no message.
  m_loader.Stop();
  handled = FALSE;
  return 0;
}

void CDeploymentPage::SetUpList(CTaskListCtrl& list, int id, int tab) {
  HWND window = ::GetDlgItem(m_hWnd, id);
  list.SubclassWindowKeepStyles(window);
  list.SetDefaultExtendedStyle();
  // Name, status and version, in the order in which FillList writes items and sub-items 0, 1 and
  // 2.
  ob_console::ApplyColumnsLayout(StoredLayout(tab), window, {Text(141), Text(134), Text(135)});
  list.SetStatusProvider(&m_core.Pool(), tab);
}

void CDeploymentPage::FillList(int tab) {
  HWND list = ListWindow(tab);
  // The selection and focus follow the rows' names across the refill.
  std::map<std::wstring, UINT> kept;
  {
    // The control's item numbers belong to the previous fill, while m_core may already list other
    // rows. m_lastListed keeps the names of that fill, so item i is translated with before[i].
    const auto& before = m_lastListed[static_cast<std::size_t>(tab)];
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count && i < static_cast<int>(before.size()); ++i) {
      const UINT state = static_cast<UINT>(::SendMessageW(list, LVM_GETITEMSTATE, i, LVIS_SELECTED | LVIS_FOCUSED));
      // With A, B, C listed and B selected, a refill to B, D keeps the state under "B" and gives
      // it to item 0. If B is no longer listed, nothing is restored for it and the first row is
      // chosen further down.
      if (state) kept[before[static_cast<std::size_t>(i)]] = state;
    }
  }
  // Deleting and inserting rows sends a stream of LVN_ITEMCHANGED. While this flag is set OnNotify
  // posts no update for them, and the callers run UpdateControls once afterwards.
  m_filling = true;
  ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  const auto& listed = m_core.Listed(tab);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // The row is copied by name from the core. The list view wants a writable buffer in pszText,
    // which is why the texts are placed in local strings.
    const TargetRow row = m_core.GetTargetByName(tab, listed[i]);
    std::wstring name = row.name;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = static_cast<int>(i);
    item.pszText = name.data();
    item.iImage = kTabImages[tab];
    ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    // A failed row shows one fixed text in the status column. Its own error text appears in the
    // link that UpdateErrorLink places when that row alone is selected.
    std::wstring status = row.status == -1 ? Text(kErrorStatusText) : m_core.StatusText(tab, row);
    std::wstring version = row.version;
    for (auto [column, text] : {std::pair{1, &status}, std::pair{2, &version}}) {
      LVITEMW sub{};
      sub.iSubItem = column;
      sub.pszText = text->data();
      ::SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
    }
  }
  for (std::size_t i = 0; i < listed.size(); ++i) {
    auto found = kept.find(listed[i]);
    if (found == kept.end()) continue;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = found->second;
    ::SendMessageW(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&state));
  }
  // Nothing kept: the first row is chosen, as a list always offers one.
  if (!listed.empty() && ::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
    LVITEMW first{};
    first.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    first.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    ::SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
  }
  m_lastListed[static_cast<std::size_t>(tab)] = listed;
  ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list, nullptr, TRUE);
  m_filling = false;
  // The notifications were held back during the fill, so the focus is checked here by hand. Rules
  // are read again only if the focused name has changed.
  if (tab == kTabVCenters) OnVCenterItemChanged();  // the focused server's rules follow
}

void CDeploymentPage::FillLists() {
  m_core.FillAll();
  for (int tab = 0; tab < kTabCount; ++tab) FillList(tab);
  UpdateControls();
}

LRESULT CDeploymentPage::OnLoaded(UINT, WPARAM, LPARAM, BOOL&) {
  std::optional<std::array<Rows, kTabCount>> rows;
  std::string error;
  {
    std::lock_guard guard(m_loadLock);
    // Swapping leaves m_fetched empty, so the rows are taken once and a further message without
    // new rows ends at the test below.
    rows.swap(m_fetched);
    error = m_loadError;
  }
  if (!rows) return 0;
  // An error does not end the handler: the rows read before the failure are still shown, and the
  // page counts as loaded.
  if (!error.empty()) ob_log::WarningFormat("Loading the deployment page failed: %1%", error);
  for (int tab = 0; tab < kTabCount; ++tab) m_core.AllRows()[tab].swap((*rows)[tab]);
  m_core.SetLoaded();
  // Opens the way for ReloadIfStale and ends the wait cursor. It is set after the rows have been
  // swapped in, so no refresh job of that path runs before the core has its first rows.
  m_loadedFlag = true;
  // Applied before FillLists, so that text typed while loading already narrows the first fill.
  m_core.SetFilter(m_filterText);
  FillLists();
  return 0;
}

void CDeploymentPage::OnTextChanged(std::wstring text) {
  m_filterText = std::move(text);  // the first load applies what was typed before it
  if (!m_core.Loaded()) return;
  m_core.SetFilter(m_filterText);
  // One filter serves the three tabs, so the hidden lists are refilled too and match the box when
  // their tab is opened.
  for (int tab = 0; tab < kTabCount; ++tab) FillList(tab);
  UpdateControls();
}

void CDeploymentPage::OnRefresh(int commandId) {
  // Turns a refresh command into its tab: 1392 gives kTabVCenters, an unknown id gives -1 and does
  // nothing. OnStartPause also calls in here with 1012.
  int tab = commandId == 1012 ? kTabEsx : commandId == 1392 ? kTabVCenters : commandId == 1418 ? kTabWebClients : -1;
  if (tab < 0 || m_job.Running()) return;  // one refresh at a time
  std::optional<rarod::creds_t> creds;
  std::function<void()> news;  // of credentials just asked: made first, on the job's thread
  if (tab == kTabEsx) {
    auto obtained = m_prompts.vcenterCredentials ? m_prompts.vcenterCredentials() : std::nullopt;
    if (!obtained) return;  // declined: nothing changes
    creds = obtained->creds;
    // The news travels with the refresh because m_job has its own thread. Queued on m_calls, as
    // VCenterCredentials does, it would have no fixed order relative to this read.
    news = std::move(obtained->tell);
  }
  HWND window = m_hWnd;
  m_job.Start(tab, [tab, creds, news] {
    if (news) news();
    // creds is dereferenced for the ESX tab only, and it was filled above for just that tab.
    return tab == kTabEsx ? CDeploymentCore::FetchEsxRows(*creds)
           : tab == kTabVCenters ? CDeploymentCore::FetchVCenterRows() : CDeploymentCore::FetchWebClientRows();
  }, [window] { ::PostMessageW(window, kRefreshedMessage, 0, 0); });
  UpdateControls();
}

LRESULT CDeploymentPage::OnRefreshed(UINT, WPARAM, LPARAM, BOOL&) {
  // Merges the finished job into the core's rows on the window thread. An empty outcome means that
  // there is nothing to apply.
  auto outcome = m_job.Complete(m_core.AllRows());
  if (!outcome) return 0;
  if (!outcome->ok) ob_log::WarningFormat("Refreshing the deployment page failed: %1%", outcome->error);
  // Done after a failure as well, so the list agrees with whatever rows the core now holds, and a
  // queued reload of the next tab still goes ahead.
  m_core.Fill(outcome->tab);
  FillList(outcome->tab);
  if (!m_reloadQueue.empty()) {
    const int next = m_reloadQueue.front();
    m_reloadQueue.erase(m_reloadQueue.begin());
    // StartReload updates the controls itself, so this path returns without doing it a second
    // time. The order of the queue gives vCenter servers, then ESX hosts, then web clients.
    StartReload(next);
    return 0;
  }
  UpdateControls();
  return 0;
}

LRESULT CDeploymentPage::OnPostOnDeploy(UINT, WPARAM wParam, LPARAM, BOOL&) {
  const auto taskId = static_cast<std::uint32_t>(wParam);
  // Credentials asked here have their news queued ahead of the row's read.
  auto plan =
      std::make_shared<CDeploymentCore::PostPlan>(m_core.PlanPost(taskId, [this] { return VCenterCredentials(); }));
  // Without a read there is nothing to wait for: the plan is applied at once, together with the
  // failure text it may carry.
  if (!plan->read) {
    m_core.ApplyPost(*plan, std::nullopt, plan->failure);
    ShowPosted(taskId, plan->result);
    return 0;
  }
  // The row's agent is read on the page's worker; the row follows the answer.
  m_calls.Run([read = plan->read] { return read(); },
              [this, plan, taskId](const console::CCallAnswer<CDeploymentCore::PostRead>& answer) {
                // Get throws when the read failed. In that case read stays empty and error takes
                // the text of the exception, otherwise it keeps the plan's own failure. ApplyPost
                // must come before ShowPosted because it fills plan->result.
                std::optional<CDeploymentCore::PostRead> read;
                std::string error = plan->failure;
                try {
                  read = answer.Get();
                } catch (const std::exception& e) {
                  error = CDeploymentCore::PostErrorText(e);
                }
                m_core.ApplyPost(*plan, read, error);
                ShowPosted(taskId, plan->result);
              });
  return 0;
}

void CDeploymentPage::ShowPosted(std::uint32_t taskId, const CDeploymentCore::PostResult& result) {
  // A negative tab means that the task touches no row of this page, so neither lists, controls nor
  // observer are told.
  if (result.tab < 0) return;
  if (result.action != PostAction::kRepaintOnly) {
    FillList(result.tab);
  } else if (result.item >= 0) {
    // LVM_GETSUBITEMRECT takes its input from the rectangle it fills: top names the sub-item, here
    // 1 for the status column, and left the part wanted. Repainting this one cell leaves selection
    // and scrolling alone.
    RECT cell{};
    cell.top = 1;  // the sub-item
    cell.left = LVIR_BOUNDS;
    HWND list = ListWindow(result.tab);
    if (::SendMessageW(list, LVM_GETSUBITEMRECT, result.item, reinterpret_cast<LPARAM>(&cell))) {
      InflateRect(&cell, 2, 2);
      ::InvalidateRect(list, &cell, FALSE);
      ::UpdateWindow(list);
    }
  }
  UpdateControls();
  // Told last, when the list and the commands already show the result.
  if (m_postObserver) {
    try {
      m_postObserver(m_core.Pool().GetTask(taskId));
    } catch (const std::exception&) {
      // replaced by a newer task meanwhile
    }
  }
}

LRESULT CDeploymentPage::OnUpdateControlsMessage(UINT, WPARAM, LPARAM, BOOL&) {
  // Comes before UpdateControls, which reads m_focusedVCenter and the rules list. Several of these
  // messages may be queued; the later ones cost little, because an unchanged focus returns at
  // once.
  OnVCenterItemChanged();  // a new focused vCenter brings its rules
  UpdateControls();
  return 0;
}

void CDeploymentPage::OnTabChanged(int tab) {
  ShowTabControls(tab);
  UpdateControls();
}

void CDeploymentPage::ShowTabControls(int tab) {
  // Every control of the tab is shown here, including the start/pause button and its picture.
  // UpdateControls has to follow, since it hides that pair again unless one suitable host is
  // selected.
  for (int t = 0; t < kTabCount; ++t)
    for (int id : TabControls(t)) ::ShowWindow(::GetDlgItem(m_hWnd, id), t == tab ? SW_SHOW : SW_HIDE);
}

std::vector<int> CDeploymentPage::SelectedItems(int tab) const {
  std::vector<int> items;
  HWND list = ListWindow(tab);
  // Starting from -1 makes the search begin at the first item, and the same value coming back ends
  // it. The numbers are therefore in ascending order.
  int item = -1;
  while ((item = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, item, LVNI_SELECTED))) >= 0)
    items.push_back(item);
  return items;
}

void CDeploymentPage::SetStatusLine() {
  const int tab = CurrentTab();
  if (tab < 0) return;
  // With 2 of 7 rows selected the text is made from kSelectedOfTotal with 2 and 7. With none
  // selected it is made from totalFormat with 7 alone. The total counts the rows listed, so it
  // follows the filter.
  auto counter = [this](int id, int selected, int count, unsigned totalFormat) {
    const std::wstring text = selected > 0 ? ob_ctl::StrFormat(Text(kSelectedOfTotal).c_str(), selected, count)
                                           : ob_ctl::StrFormat(Text(totalFormat).c_str(), count);
    ::SetWindowTextW(::GetDlgItem(m_hWnd, id), text.c_str());
  };
  counter(1071, static_cast<int>(SelectedItems(tab).size()), static_cast<int>(m_core.Listed(tab).size()), kTotal);
  // The rules list's own line, beside its caption.
  if (tab == kTabVCenters)
    counter(1395, static_cast<int>(::SendMessageW(m_rules.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0)),
            static_cast<int>(::SendMessageW(m_rules.m_hWnd, LVM_GETITEMCOUNT, 0, 0)), kRulesTotal);
}

// Derives each command's state afresh from the current tab, the selection, the running tasks and
// the server's role. It must be called after a change to any of these, as nothing here is
// remembered from the previous call.
void CDeploymentPage::UpdateControls() {
  const int tab = CurrentTab();
  if (tab < 0) return;
  SetStatusLine();
  std::vector<TargetRow> selected;
  try {
    selected = m_core.RowsAt(tab, SelectedItems(tab));
  } catch (const std::exception&) {
    // If the item numbers cannot be matched to rows, the page behaves as if nothing were selected,
    // which disables the commands that need a row.
    selected.clear();
  }
  const bool busy = IsBusy(tab, selected, m_core.Pool()) || m_job.Running();
  const bool master = m_master.load();
  const bool any = !selected.empty();
  const bool one = selected.size() == 1;
  auto enable = [this](int id, bool on) { ::EnableWindow(::GetDlgItem(m_hWnd, id), on); };
  switch (tab) {
    case kTabEsx: {
      // With a single host that already has its agent, the link reads as string 457, otherwise
      // 456. OnDeployEsx makes the same distinction to choose its question.
      const bool present = one && EsxAgentPresent(selected[0].status);
      SetCommandText(1001, Text(present ? 457 : 456));
      // ESX hosts can be deployed and removed several at a time, while the policy check and
      // start/pause need exactly one.
      enable(1001, any && !busy && master);
      enable(1002, any && !busy && master && CanRemoveSelection(kTabEsx, selected));
      enable(1194, !busy && master && present);
      enable(1012, !m_core.Pool().HasActiveTask({kDeployEsx}, L"") && !m_job.Running());
      // An empty list is the way to hide the button, so being busy, lacking the role or having
      // several hosts selected makes it disappear and not turn grey.
      UpdateStartPauseButton(master && one && !busy ? selected : std::vector<TargetRow>{});
      break;
    }
    case kTabVCenters: {
      // Statuses 3, 5 and 6 count as an agent in place. OnDeployVCenter uses the same three, so a
      // change to one must be made to the other.
      const bool present = one && (selected[0].status == 3 || selected[0].status == 5 || selected[0].status == 6);
      SetCommandText(1004, Text(present ? 457 : 456));
      enable(1004, one && !busy && master);
      enable(1005, one && !busy && master && CanRemoveSelection(kTabVCenters, selected));
      enable(1392, !m_job.Running());
      const auto rules = SelectedRules();
      enable(1399, CanManageVpxRules());
      enable(1401, CanChangeRules(rules));
      // Several rules can be removed at once, but changing needs exactly one because the dialog
      // edits a single rule.
      enable(1403, rules.size() == 1 && CanChangeRules(rules));
      enable(1405, !m_focusedVCenter.empty());
      break;
    }
    default: {
      // Without exactly one row the status is -1, which fits neither test below. Status 1 opens
      // installation and 3 to 6 open removal, so a row with status 4 can only be removed.
      // OnDeployWebClient repeats these ranges.
      const int status = one ? selected[0].status : -1;
      enable(1409, one && !busy && master && status == 1);
      enable(1410, one && !busy && master && (status == 3 || status == 4 || status == 5 || status == 6));
      enable(1418, !m_job.Running());
      break;
    }
  }
  // Comes last because on the ESX tab the link's position depends on whether the start/pause
  // button has just been shown.
  UpdateErrorLink(tab, selected);
}

void CDeploymentPage::UpdateStartPauseButton(const std::vector<TargetRow>& selected) {
  HWND button = ::GetDlgItem(m_hWnd, 1354);
  HWND picture = ::GetDlgItem(m_hWnd, 1389);
  // The value -2 stands for anything but a single row and fails the test below, just as the error
  // status -1 does.
  const int status = selected.size() == 1 ? selected[0].status : -2;
  if (status != 1 && status != 3) {
    ::ShowWindow(button, SW_HIDE);
    ::ShowWindow(picture, SW_HIDE);
    return;
  }
  // Status 3 offers string 1434 and status 1 offers 1435. OnStartPause reads the same statuses as
  // start and pause, so label and action must change together.
  SetCommandText(1354, Text(status == 3 ? 1434 : 1435));
  ::EnableWindow(button, TRUE);
  ::ShowWindow(button, SW_SHOW);
  ::ShowWindow(picture, SW_SHOW);
}

void CDeploymentPage::UpdateErrorLink(int tab, const std::vector<TargetRow>& selected) {
  // Both links and the sign are hidden first, so a link of another tab or of an earlier selection
  // cannot stay. They come back only for a single row with status -1.
  for (int id : {1407, 1436, 1438}) ::ShowWindow(::GetDlgItem(m_hWnd, id), SW_HIDE);
  if (selected.size() != 1 || selected[0].status != -1) return;
  // The link sits on the line below its tab's last command: the start/pause
  // button or the policy check on the ESX tab, removal on the other two.
  const int linkId = tab == kTabVCenters ? 1438 : 1436;
  int anchorId = tab == kTabVCenters ? 1005 : tab == kTabWebClients ? 1410 : 1194;
  if (tab == kTabEsx && ::IsWindowVisible(::GetDlgItem(m_hWnd, 1354))) anchorId = 1354;
  auto placeOf = [this](int id) {
    RECT r{};
    ::GetWindowRect(::GetDlgItem(m_hWnd, id), &r);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const RECT anchor = placeOf(anchorId);
  HWND link = ::GetDlgItem(m_hWnd, linkId);
  HWND icon = ::GetDlgItem(m_hWnd, 1407);
  // Only the vertical position moves: an anchor ending at 200 puts link and sign at 203, and each
  // keeps its own left edge. The zero sizes passed below are ignored because of SWP_NOSIZE.
  const int top = anchor.bottom + 3;
  for (HWND moved : {link, icon}) {
    RECT own{};
    ::GetWindowRect(moved, &own);
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&own), 2);
    ::SetWindowPos(moved, nullptr, own.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SetCommandText(linkId, selected[0].error_text);
  ::ShowWindow(icon, SW_SHOW);
  ::ShowWindow(link, SW_SHOW);
  ::InvalidateRect(link, nullptr, TRUE);
  ::InvalidateRect(icon, nullptr, TRUE);
}

void CDeploymentPage::OnShowErrorDetails() {
  const int tab = CurrentTab();
  std::vector<TargetRow> selected;
  try {
    // Rows that cannot be read end the command quietly. This includes having no current tab, as
    // ListWindow throws for -1 inside this try.
    selected = m_core.RowsAt(tab, SelectedItems(tab));
  } catch (const std::exception&) {
    return;
  }
  if (selected.size() != 1 || selected[0].error_text.empty()) return;
  ShowMessage(selected[0].error_text, Text(kErrorDetailsCaption), MB_ICONERROR);
}

// An empty optional means that reading failed and the user has been told, so callers just return.
// An empty vector means that nothing is selected. The rows are copies and do not change when the
// core does.
std::optional<std::vector<TargetRow>> CDeploymentPage::SelectedRows(int tab) {
  try {
    return m_core.RowsAt(tab, SelectedItems(tab));
  } catch (const std::exception& error) {
    console::ReportPageError(m_hWnd, error);
    return std::nullopt;
  }
}

std::optional<rarod::creds_t> CDeploymentPage::AskVirtualisationHost() {
  // Asked under the caption of the virtualisation server's connection (string 1446).
  return m_prompts.virtualisationHost ? m_prompts.virtualisationHost(Text(1446)) : std::nullopt;
}

std::optional<rarod::creds_t> CDeploymentPage::VCenterCredentials() {
  auto obtained = m_prompts.vcenterCredentials ? m_prompts.vcenterCredentials() : std::nullopt;
  if (!obtained) return std::nullopt;
  // Queues the news on m_calls, so it goes ahead of the call that the caller starts next. Declined
  // credentials queue nothing.
  return console::QueueCredsNews(m_calls, std::move(*obtained));
}

std::optional<rarod::creds_t> CDeploymentPage::AskHost(const std::wstring& host, bool removal) {
  // The prompt that knows about removal is preferred: it gets 1417 for a removal and 1413
  // otherwise. With neither prompt set the answer counts as declined.
  if (m_prompts.hostCredentialsFor) return m_prompts.hostCredentialsFor(host, removal ? 1417 : 1413);
  if (m_prompts.hostCredentials) return m_prompts.hostCredentials(host);
  return std::nullopt;
}

bool CDeploymentPage::Confirm(const std::wstring& text, const std::wstring& details, unsigned yes, unsigned no) {
  // Without a confirm prompt the question counts as answered yes.
  return !m_prompts.confirm || m_prompts.confirm(m_hWnd, text, details, yes, no);
}

void CDeploymentPage::ShowMessage(const std::wstring& text, const std::wstring& caption, UINT type) {
  if (m_prompts.message) return m_prompts.message(m_hWnd, text, caption, type);
  ::MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), type);
}

void CDeploymentPage::ShowFailure(unsigned textId, const std::wstring& details) {
  ShowMessage(details.empty() ? Text(textId) : Text(textId) + L"\r\n\r\n" + details, Text(128), MB_ICONERROR);
}

std::vector<const VpxRuleItem*> CDeploymentPage::SelectedRules() const {
  // The pointers lead into the items held by m_rules and are dropped by the next LoadVpxDrvRules.
  // Work that outlives this call must copy the rules, as RemoveSelectedVpxRules does.
  std::vector<const VpxRuleItem*> rules;
  int item = -1;
  while ((item = static_cast<int>(::SendMessageW(m_rules.m_hWnd, LVM_GETNEXTITEM, item, LVNI_SELECTED))) >= 0)
    rules.push_back(m_rules.ItemAt(item));
  return rules;
}

void CDeploymentPage::OnDeployEsx(bool remove) {
  const auto rows = SelectedRows(kTabEsx);
  if (!rows) return;
  const std::vector<TargetRow>& selected = *rows;
  // Tested again here, because a task may have started or the selection may have changed since
  // UpdateControls last enabled the command.
  if (selected.empty() || IsBusy(kTabEsx, selected, m_core.Pool()) || !m_master.load()) return;
  if (remove && !CanRemoveSelection(kTabEsx, selected)) return;
  const bool present = selected.size() == 1 && EsxAgentPresent(selected[0].status);
  // Removal asks 5020, updating one host that has its agent asks 5021, and the rest ask 5019. Two
  // selected hosts with agents also get 5019, as present needs a single row.
  if (!Confirm(Text(remove ? 5020 : present ? 5021 : 5019))) return;
  // The hosts no vCenter manages are named in one question, after the managed
  // ones went, before their credentials are asked.
  const auto confirmOthers = [this](const EsxGroups& groups) {
    return Confirm(Text(kStandAloneQuestion), console::FormatUiText(Text(kStandAloneDetails), GroupsListText(groups)),
                   1431, 1432);
  };
  // The vCenter credentials first: declined, nothing goes.
  const std::optional<rarod::creds_t> vcenter = VCenterCredentials();
  if (!vcenter) return;
  // The hosts a vCenter manages go at once, in list order, on the page's
  // worker; the others follow their answer, by group, after one question,
  // each group with the credentials asked for it (cancelled: the step ends).
  std::vector<TargetRow> managed, others;
  // A host counts as managed when it names a vCenter other than itself: "esx1" under "vc1" is
  // managed, while an empty vCenter or "esx1" under "esx1" goes to the others.
  for (const auto& row : selected) (!row.vcenter.empty() && row.vcenter != row.name ? managed : others).push_back(row);
  RunEsxAgents(*vcenter, managed, remove, [this, others, remove, confirmOthers] {
    if (others.empty()) return;
    // Shared, because the groups are walked over several answers and the iterator passed along is
    // valid only while this container lives.
    auto groups = std::make_shared<const EsxGroups>(GroupEsxRows(others));
    if (!confirmOthers(*groups)) return;
    RunEsxGroup(groups, groups->begin(), remove);
  });
}

// Handles one group and passes the next iterator on as the continuation, so each credentials
// prompt waits for the previous group's answer. Cancelling stops the remaining groups; those
// already sent are not taken back.
void CDeploymentPage::RunEsxGroup(const std::shared_ptr<const EsxGroups>& groups, EsxGroups::const_iterator group,
                                  bool remove) {
  if (group == groups->end()) return;
  const std::optional<rarod::creds_t> creds = AskHost(group->first, remove);
  if (!creds) return;
  RunEsxAgents(*creds, group->second, remove, [this, groups, group, remove] { RunEsxGroup(groups, std::next(group), remove); });
}

void CDeploymentPage::RunEsxAgents(const rarod::creds_t& creds, const std::vector<TargetRow>& rows, bool remove,
                                   std::function<void()> then) {
  // An empty step goes straight on, so a selection without managed hosts reaches the question
  // about the others at once.
  if (rows.empty()) {
    then();
    return;
  }
  m_calls.Run([creds, rows, remove] { return CDeploymentCore::CallEsxAgents(creds, rows, remove); },
              [this, rows, remove, then = std::move(then)](const console::CCallAnswer<std::vector<std::string>>& answer) {
                // A failed call leaves the rows without this update, but the continuation below
                // still runs, so one group's failure does not hold back the next.
                if (!answer.Failed()) m_core.EsxAgentsAnswered(rows, answer.Get(), remove);
                FillList(kTabEsx);
                UpdateControls();
                then();
              });
}

void CDeploymentPage::RemoveSelectedVpxRules() {
  std::vector<const VpxRuleItem*> selected;
  int item = -1;
  while ((item = static_cast<int>(::SendMessageW(m_rules.m_hWnd, LVM_GETNEXTITEM, item, LVNI_SELECTED))) >= 0)
    selected.push_back(m_rules.ItemAt(item));
  // Tested when the command really runs: WhenIdle may have delayed it, and answers delivered
  // meanwhile can have replaced the rules or the focused server.
  if (!CanChangeRules(selected) || m_focusedVCenter.empty()) return;
  if (!Confirm(Text(204))) return;
  const std::wstring key = VpxRulesKey(m_core.RowsOf(kTabVCenters), m_focusedVCenter);
  // Copied by value for the worker, because the pointers in selected end with the next reload of
  // the list.
  std::vector<VpxRuleItem> rules;
  for (const VpxRuleItem* rule : selected) rules.push_back(*rule);
  // The rules go one after the other on the page's worker; the first refusal
  // ends the removal and its box comes with the answer.
  m_calls.Run(
      [key, rules] {
        for (const VpxRuleItem& rule : rules) {
          ob_log::InfoFormat(
              "Deleting vpx drv rule with source: '%1%', source mask: '%2%', source port: '%3%', target port '%4%', "
              "protocol: '%5%'.",
              ToUtf8(rule.source), ToUtf8(rule.source_mask), ToUtf8(rule.source_port), ToUtf8(rule.target_port),
              rule.protocol);
          // An exception here leaves the loop. With three rules and the second refused, the first
          // is already gone and the third is untouched, which the reload then shows.
          cmidVpxAgentDrvRemoveRule(key, rule.ToRule());
        }
      },
      [this](const console::CCallAnswer<void>& answer) {
        try {
          answer.Get();
        } catch (const std::exception& error) {
          ShowFailure(kRulesNotRemovedText, FromUtf8(ob::GetExceptionText(error)));
        }
        // The list shows what the server holds, removed or not.
        LoadVpxDrvRules(true, [this] { UpdateControls(); });
      });
}

void CDeploymentPage::OnDeployWebClient(bool remove) {
  const auto rows = SelectedRows(kTabWebClients);
  if (!rows) return;
  const std::vector<TargetRow>& selected = *rows;
  if (selected.size() != 1 || IsBusy(kTabWebClients, selected, m_core.Pool())) return;
  const int status = selected[0].status;
  // The same ranges as in UpdateControls: 3 to 6 for a removal, 1 for an installation.
  const bool allowed = remove ? (status == 3 || status == 4 || status == 5 || status == 6) : status == 1;
  if (!allowed || !m_master.load()) return;
  if (remove && !Confirm(Text(5020) + L"\r\n" + Text(5049))) return;
  const auto target = AskHost(selected[0].name, remove);
  if (!target) return;
  // The task is created on the page's worker; the row and a refusal's box come
  // with the answer.
  const TargetRow row = selected[0];
  m_calls.Run([row, creds = *target, remove] { CDeploymentCore::CreateWebClientTask(row, creds, remove); },
              [this, name = row.name, remove](const console::CCallAnswer<void>& answer) {
                // The core is handed the exception, null on success, and says whether the task
                // started. On a refusal the row is read again below, since the error text to show
                // is the one now held for it.
                const bool started = m_core.WebClientTaskAnswered(name, answer.m_error);
                FillList(kTabWebClients);
                UpdateControls();
                if (!started) ShowFailure(remove ? 583 : 582, m_core.GetTargetByName(kTabWebClients, name).error_text);
              });
}

void CDeploymentPage::OnDeployVCenter() {
  const auto rows = SelectedRows(kTabVCenters);
  if (!rows) return;
  const std::vector<TargetRow>& selected = *rows;
  if (selected.size() != 1 || IsBusy(kTabVCenters, selected, m_core.Pool())) return;
  const TargetRow& row = selected[0];
  if (!m_master.load() || !Confirm(Text(5019))) return;
  const auto vcenter = VCenterCredentials();
  if (!vcenter) return;
  // The driver is proposed with the agent unless an agent without it is being
  // updated; a running driver stays.
  const bool agentThere = row.status == 3 || row.status == 5 || row.status == 6;
  // True without an agent, true with an agent whose driver_status is 2, and false for an agent
  // with any other driver status.
  bool driverBox = !agentThere || row.driver_status == 2;
  // The prompt that also shows the driver choice is used for system 1 only. Other systems are
  // asked through AskHost and keep driverBox as computed above.
  const auto target = row.system == 1 && m_prompts.vcenterDeployCredentials
                          ? m_prompts.vcenterDeployCredentials(row.name, driverBox, row.driver_status == 2)
                          : AskHost(row.name, false);
  if (!target) return;
  const auto settings = BuildVpxDeploySettings(row, *target, *vcenter, rarod::creds_t{}, driverBox);
  // No settings means that no task is created. The row is shown again from the core and the
  // command ends.
  if (!settings) {
    FillList(kTabVCenters);
    UpdateControls();
    return;
  }
  RunVCenterTask(row, *settings, 582);
}

// Settings is the type made by BuildVpxDeploySettings or BuildVpxUninstallSettings, so installing
// and removing share one sequence. failureText is the string shown if the row ends in error: 582
// for installing and 583 for removing.
template <typename Settings>
void CDeploymentPage::RunVCenterTask(const TargetRow& row, Settings settings, unsigned failureText) {
  // Both calls go on the page's worker; the virtualisation host is asked
  // between them, on the window thread, and the row and a refusal's box come
  // with the answers. Only an appliance (system 2) is checked.
  const auto createTask = [this, row, failureText](const Settings& ready) {
    m_calls.Run([ready] { CDeploymentCore::CreateVCenterTask(ready); },
                [this, row, failureText](const console::CCallAnswer<void>& created) {
                  VCenterTaskAnswered(row, created.m_error, true, failureText);
                });
  };
  if (row.system != 2) {
    createTask(settings);
    return;
  }
  m_calls.Run([row, settings] { return CDeploymentCore::VCenterNeedsHost(row, settings); },
              [this, row, settings, failureText, createTask](const console::CCallAnswer<bool>& answer) mutable {
                // The check itself failed, so no task was created. The false passed on tells the
                // core so, along with the error.
                if (answer.Failed()) {
                  VCenterTaskAnswered(row, answer.m_error, false, failureText);
                  return;
                }
                if (answer.Get()) {
                  const auto host = AskVirtualisationHost();
                  if (!host) {  // cancelled: nothing is sent
                    // No error together with created set to false is how a cancelled prompt is
                    // reported, distinct from a failure and from a task sent.
                    VCenterTaskAnswered(row, nullptr, false, failureText);
                    return;
                  }
                  // The lambda is mutable for this line: its own copy of the settings gets the
                  // host's credentials before the task is created from it.
                  settings.creds_c = *host;
                }
                createTask(settings);
              });
}

void CDeploymentPage::VCenterTaskAnswered(const TargetRow& row, const std::exception_ptr& error, bool created,
                                          unsigned failureText) {
  m_core.VCenterTaskAnswered(row, error, created);
  FillList(kTabVCenters);
  UpdateControls();
  // Read again by name, because the answer may have changed the status. The box depends on the row
  // as it is now, so a cancelled prompt shows one only if the row stands at -1.
  const TargetRow after = m_core.GetTargetByName(kTabVCenters, row.name);
  if (after.status == -1) ShowFailure(failureText, after.error_text);
}

void CDeploymentPage::OnRemoveVCenter() {
  const auto rows = SelectedRows(kTabVCenters);
  if (!rows) return;
  const std::vector<TargetRow>& selected = *rows;
  if (selected.size() != 1 || IsBusy(kTabVCenters, selected, m_core.Pool()) || !m_master.load()) return;
  if (!CanRemoveSelection(kTabVCenters, selected)) return;
  const TargetRow row = selected[0];
  if (!Confirm(Text(5020) + L"\r\n" + Text(5046))) return;
  // Both sets of credentials are collected before anything is sent, so declining either leaves the
  // server as it was.
  const auto vcenter = VCenterCredentials();
  if (!vcenter) return;
  const auto target = AskHost(row.name, true);
  if (!target) return;
  RunVCenterTask(row, BuildVpxUninstallSettings(row, *target, *vcenter), 583);
}

void CDeploymentPage::OnCheckPolicies() {
  const auto rows = SelectedRows(kTabEsx);
  if (!rows) return;
  const std::vector<TargetRow>& selected = *rows;
  if (selected.size() != 1 || !EsxAgentPresent(selected[0].status) || !m_master.load()) return;
  const std::wstring name = selected[0].name;
  if (!Confirm(console::FormatUiText(Text(5015), name))) return;
  ob_log::InfoFormat("Check policies on '%1%'", ToUtf8(name));
  // The name is captured by value because the worker runs after this handler has returned. The
  // list is refilled for a failed check too.
  m_calls.Run([name] { cmidApplyPolicies(name); },
              [this](const console::CCallAnswer<void>& answer) {
                try {
                  answer.Get();
                } catch (const std::exception& error) {
                  ShowFailure(10113, FromUtf8(ob::GetExceptionText(error)));
                }
                FillList(kTabEsx);
                UpdateControls();
              });
}

void CDeploymentPage::OnStartPause() {
  const auto rows = SelectedRows(kTabEsx);
  if (!rows) return;
  const std::vector<TargetRow>& selected = *rows;
  if (selected.size() != 1 || !m_master.load()) return;
  const TargetRow row = selected[0];
  if (row.status != 3 && row.status != 1) return;
  // Status 3 starts the agent and status 1 pauses it, in step with the label chosen in
  // UpdateStartPauseButton.
  const bool start = row.status == 3;
  ob_log::InfoFormat("%1% agent on '%2%'", start ? "Starting" : "Pausing", ToUtf8(row.name));
  m_calls.Run([name = row.name, start] { cmidStartWork(name, start); },
              [this](const console::CCallAnswer<void>& answer) {
                bool done = false;
                try {
                  answer.Get();
                  done = true;
                } catch (const std::exception& error) {
                  ShowFailure(10113, FromUtf8(ob::GetExceptionText(error)));
                }
                // The host's new state is read with the list.
                if (done) OnRefresh(1012);
                UpdateControls();
              });
}

// With an old rule the dialog edits it on the first target alone, so targets must not be empty
// then. Without one it adds a rule for the whole list of targets. An empty result means that the
// dialog was left without OK.
std::optional<rarod::vpx_drv_net_rule_t> CDeploymentPage::RunRuleDialog(
    const std::optional<rarod::vpx_drv_net_rule_t>& old, const std::vector<std::wstring>& targets) {
  if (m_prompts.ruleDialog) return m_prompts.ruleDialog(m_hWnd, old, targets);
  VpxRuleDlgBoxes boxes;
  // The boxes are opened over the window that the dialog passes in, not over the page, so they
  // belong to the dialog the user is working in.
  boxes.fieldError = [this](HWND over, const std::wstring& text) {
    if (m_prompts.message) return m_prompts.message(over, text, Text(128), MB_ICONERROR);
    ::MessageBoxW(over, text.c_str(), Text(128).c_str(), MB_ICONERROR);
  };
  boxes.failure = [this](HWND over, const std::wstring& text, const std::wstring& details) {
    const std::wstring all = details.empty() ? text : text + L"\r\n\r\n" + details;
    if (m_prompts.message) return m_prompts.message(over, all, Text(128), MB_ICONERROR);
    ::MessageBoxW(over, all.c_str(), Text(128).c_str(), MB_ICONERROR);
  };
  std::unique_ptr<CVpxDrvRuleDlg> dialog =
      old ? std::make_unique<CVpxDrvRuleDlg>(m_resources, *old, targets.front(), boxes)
          : std::make_unique<CVpxDrvRuleDlg>(m_resources, targets, boxes);
  const INT_PTR answer = dialog->DoModal(m_hWnd);
  if (answer == IDOK) return dialog->GetRule();
  return std::nullopt;
}

void CDeploymentPage::SelectRule(const rarod::vpx_drv_net_rule_t& rule) {
  const auto& items = m_rules.Items();
  // Item i of Items is row i of the control, because LoadVpxDrvRules inserts them in that order.
  // It must therefore run after the reload has finished, which is why the callers place it in the
  // continuation.
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Built-in rules are passed over even if their values match, so the selection lands on a rule
    // that can be changed. Without a match nothing is selected.
    if (items[i]->built_in || items[i]->ToRule() != rule) continue;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(m_rules.m_hWnd, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&state));
    ::SendMessageW(m_rules.m_hWnd, LVM_ENSUREVISIBLE, i, FALSE);
    return;
  }
}

void CDeploymentPage::OnAddVpxRule() {
  if (!CanManageVpxRules()) return;
  std::vector<std::wstring> keys;
  try {
    // One key per selected vCenter, so a rule can be added to several servers in one dialog. The
    // focused server stands in when the selection gives none.
    for (const auto& row : m_core.RowsAt(kTabVCenters, SelectedItems(kTabVCenters)))
      keys.push_back(VpxRulesKey(m_core.RowsOf(kTabVCenters), row.name));
  } catch (const std::exception&) {
    keys.clear();
  }
  if (keys.empty()) keys.push_back(VpxRulesKey(m_core.RowsOf(kTabVCenters), m_focusedVCenter));
  const auto added = RunRuleDialog(std::nullopt, keys);
  // Read again even when cancelled: a partly refused addition may have reached
  // the focused server before the dialog was left.
  LoadVpxDrvRules(true, [this, added] {
    if (added) SelectRule(*added);
    UpdateControls();
  });
}

void CDeploymentPage::EditVpxRule() {
  // Works on the focused rule and not on the selected ones. The list's activation notice calls
  // this directly, while the command comes through WhenIdle.
  const int focused =
      static_cast<int>(::SendMessageW(m_rules.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  const VpxRuleItem* item = focused >= 0 ? m_rules.ItemAt(focused) : nullptr;
  if (!item || m_focusedVCenter.empty()) return;
  // Activating a row is possible for built-in rules as well, so they are turned away here and not
  // just by the disabled command.
  if (item->built_in) {
    ob_log::WarningFormat(
        "Skipping vpx drv hard rule with source: '%1%', source mask: '%2%', source port: '%3%', target port '%4%', "
        "protocol: '%5%'.",
        ToUtf8(item->source), ToUtf8(item->source_mask), ToUtf8(item->source_port), ToUtf8(item->target_port),
        item->protocol);
    return;
  }
  // Copied before the dialog opens, because the reload below discards the item it came from. After
  // a cancel the same copy finds the rule again.
  const rarod::vpx_drv_net_rule_t old = item->ToRule();
  const auto changed = RunRuleDialog(old, {VpxRulesKey(m_core.RowsOf(kTabVCenters), m_focusedVCenter)});
  // Read again in every case: a refused change may have left the server's rules otherwise.
  LoadVpxDrvRules(true, [this, selected = changed ? *changed : old] {
    SelectRule(selected);
    UpdateControls();
  });
}

LRESULT CDeploymentPage::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const int id = LOWORD(wParam);
  const int code = HIWORD(wParam);
  // The console's refresh is recognised by the notification code and tested before the id, then
  // translated into the refresh command of the current tab.
  if (code == console::kRefreshCommand) {
    OnRefresh(CurrentTab() == kTabEsx ? 1012 : CurrentTab() == kTabVCenters ? 1392 : 1418);
    return 0;
  }
  // Commands that go through WhenIdle may run later than the click. Their handlers read selection
  // and focus when they run, not when the command arrives.
  switch (id) {
    case 1001:
      OnDeployEsx(false);
      return 0;
    case 1002:
      OnDeployEsx(true);
      return 0;
    case 1004:
      OnDeployVCenter();
      return 0;
    case 1401:
      m_calls.WhenIdle([this] { RemoveSelectedVpxRules(); });  // after the answers of the calls out
      return 0;
    case 1005:
      OnRemoveVCenter();
      return 0;
    case 1194:
      m_calls.WhenIdle([this] { OnCheckPolicies(); });  // after the answers of the calls out
      return 0;
    case 1354:
      m_calls.WhenIdle([this] { OnStartPause(); });  // after the answers of the calls out
      return 0;
    case 1399:
      m_calls.WhenIdle([this] { OnAddVpxRule(); });  // after the answers of the calls out
      return 0;
    case 1403:
      m_calls.WhenIdle([this] { EditVpxRule(); });  // after the answers of the calls out
      return 0;
    case 1436:
    case 1438:
      OnShowErrorDetails();
      return 0;
    case 1409:
    case 1410:
      // The two commands share one handler; 1410 is the removal.
      OnDeployWebClient(id == 1410);
      return 0;
    case 1405:
      m_calls.WhenIdle([this] { LoadVpxDrvRules(true, [this] { UpdateControls(); }); });
      return 0;
    case 1012:
    case 1392:
    case 1418:
      OnRefresh(id);
      return 0;
    default:
      handled = FALSE;
      return 0;
  }
}

LRESULT CDeploymentPage::OnNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->hwndFrom == m_rules.m_hWnd && header->code == NM_CUSTOMDRAW) {
    LRESULT result = 0;
    // Custom draw notices are sent to the parent, so they are passed back to the list that does
    // the drawing. If it does not handle one, the default handling below applies.
    if (m_rules.ProcessWindowMessage(m_hWnd, message, wParam, lParam, result)) return result;
  }
  if (header->hwndFrom == m_rules.m_hWnd && header->code == LVN_ITEMACTIVATE) {
    EditVpxRule();
    return 0;
  }
  if (header->hwndFrom == m_rules.m_hWnd && header->code == LVN_ITEMCHANGED) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    // Changes of text or image are ignored. The update is posted and not called, because one click
    // can send several notices and the list is still in the middle of its change.
    if ((change->uChanged & LVIF_STATE) && change->uNewState != change->uOldState)
      ::PostMessageW(m_hWnd, kUpdateControlsMessage, 0, 0);
  }
  for (int tab = 0; tab < kTabCount; ++tab) {
    if (header->hwndFrom != ListWindow(tab)) continue;
    if (header->code == NM_CUSTOMDRAW) {
      LRESULT result = 0;
      if (m_lists[tab].ProcessWindowMessage(m_hWnd, message, wParam, lParam, result)) return result;
    }
    // m_filling holds back the notices that FillList causes itself; it restores the selection and
    // checks the focused vCenter on its own.
    if (header->code == LVN_ITEMCHANGED && !m_filling) {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
      if ((change->uChanged & LVIF_STATE) && change->uNewState != change->uOldState)
        ::PostMessageW(m_hWnd, kUpdateControlsMessage, 0, 0);
    }
  }
  handled = FALSE;
  return 0;
}

bool CDeploymentPage::CanManageVpxRules() const {
  const auto& rows = m_core.RowsOf(kTabVCenters);
  auto found = rows.find(m_focusedVCenter);
  // Needs an agent with status 3 and a driver with status 2. A focused name that is no longer
  // among the rows gives false.
  return found != rows.end() && found->second.status == 3 && found->second.driver_status == 2;
}

void CDeploymentPage::OnVCenterItemChanged() {
  const int focused =
      static_cast<int>(::SendMessageW(ListWindow(kTabVCenters), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  const auto& listed = m_core.Listed(kTabVCenters);
  // Without a focused row the name is empty, which counts as a change of server and empties the
  // rules list.
  const std::wstring name = focused >= 0 && focused < static_cast<int>(listed.size()) ? listed[focused] : L"";
  // Keeps refills and repeated messages from reading the same server's rules again. Command 1405
  // is the way to reread them for an unchanged focus.
  if (name == m_focusedVCenter) return;
  m_focusedVCenter = name;
  LoadVpxDrvRules(true, [this] { UpdateControls(); });  // the rules' count line follows the list
}

void CDeploymentPage::LoadVpxDrvRules(bool refresh, std::function<void()> then) {
  // The list is emptied before the call goes out, so the rules of the former server do not stand
  // under the new caption. The rows go before the items, since each row holds an item's address.
  HWND list = m_rules.m_hWnd;
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  m_rules.Items().clear();
  const std::wstring caption =
      m_focusedVCenter.empty() ? Text(5047) : [&] {
        std::wstring format = Text(5048);
        const auto at = format.find(L"%s");
        // The name is put in by replacement and not by formatting, so a percent sign in it has no
        // effect. A text without %s is used as it stands.
        if (at != std::wstring::npos) format.replace(at, 2, m_focusedVCenter);
        return format;
      }();
  ::SetWindowTextW(::GetDlgItem(m_hWnd, 1393), caption.c_str());
  const auto finish = [then] {
    // The continuation runs on the early returns as well as after an answer, so callers can rely
    // on it to update the controls. It may be empty.
    if (then) then();
  };
  if (m_focusedVCenter.empty()) return finish();
  if (!CanManageVpxRules()) {
    ob_log::InfoFormat("No vpx agent found on '%1%' server, skipping vpx drv rules retrieving.",
                       ToUtf8(m_focusedVCenter));
    return finish();
  }
  // Worked out here on the window thread, so that the worker gets a plain string and does not read
  // the core's rows.
  const std::wstring key = VpxRulesKey(m_core.RowsOf(kTabVCenters), m_focusedVCenter);
  ob_log::InfoFormat("Enumerating server '%1%' vpx drv rules.", ToUtf8(key));
  using SRead = std::pair<std::vector<rarod::vpx_drv_net_rule_t>, std::vector<rarod::vpx_drv_hard_rule_t>>;
  m_calls.Run(
      [key, refresh] {
        SRead read;
        if (refresh) {
          cmidVpxAgentDrvEnumRules(key, &read.first);
          cmidVpxAgentDrvEnumHardcodedRules(key, &read.second);
        } else {
          cmidVpxAgentDrvGetRules(key, &read.first);
          cmidVpxAgentDrvGetHardcodedRules(key, &read.second);
        }
        return read;
      },
      [this, vcenter = m_focusedVCenter, finish](const console::CCallAnswer<SRead>& answer) {
        // Another vCenter focused meanwhile: its own read follows and lists its rules.
        if (vcenter != m_focusedVCenter) return finish();
        // Cleared a second time because two reads of the same vCenter can be out together. Without
        // this the second answer would add its rules below those of the first.
        HWND list = m_rules.m_hWnd;
        ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        m_rules.Items().clear();
        try {
          // Get throws before any rule is added, so a failed read leaves the list empty and
          // reports the error.
          const SRead& read = answer.Get();
          for (const auto& rule : read.first)
            m_rules.Items().push_back(std::make_shared<VpxRuleItem>(VpxRuleItem::FromRule(rule)));
          for (const auto& rule : read.second)
            m_rules.Items().push_back(std::make_shared<VpxRuleItem>(VpxRuleItem::FromBuiltIn(rule)));
          auto text = [this](unsigned id) { return Text(id); };
          for (std::size_t i = 0; i < m_rules.Items().size(); ++i) {
            const auto& item = m_rules.Items()[i];
            auto columns = RuleColumnTexts(*item, text);
            LVITEMW row{};
            row.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
            row.iItem = static_cast<int>(i);
            row.pszText = columns[0].data();
            row.iImage = kRuleImage;
            // The item's address identifies the row for ItemAt. Items are held by shared pointers,
            // so their addresses stay the same when the vector grows or moves.
            row.lParam = reinterpret_cast<LPARAM>(item.get());
            ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row));
            // Column 0 was set by the insertion, which leaves 1 to 5 of the six texts.
            for (int c = 1; c < 6; ++c) {
              LVITEMW sub{};
              sub.iSubItem = c;
              sub.pszText = columns[c].data();
              ::SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
            }
          }
        } catch (const std::exception& error) {
          console::ReportPageError(m_hWnd, error);
        }
        ::InvalidateRect(list, nullptr, TRUE);
        // Comes after the rows are in place, as the continuation may select one of them.
        finish();
      });
}

LRESULT CDeploymentPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // Runs the answer handlers of finished calls here on the window thread, which is why they may
  // use controls and m_core directly.
  m_calls.Deliver();
  return 0;
}

LRESULT CDeploymentPage::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) return TRUE;
  // Returning TRUE ends the processing of the message, so the window's ordinary cursor does not
  // replace the wait cursor while a refresh or the first load is under way.
  if (m_job.Running() || !m_loadedFlag) {
    ::SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return TRUE;
  }
  handled = FALSE;
  return 0;
}

}  // namespace kelvo_deploy
