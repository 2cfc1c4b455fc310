/*
 * Runs the users page of a console: a list of principals with their marker columns, the commands
 * beside it and the background reads that feed it. Gather does the slow reading off the window
 * thread; its result comes back to the window thread, where Apply rebuilds m_rows, m_common's
 * principals and m_cache together. Row i of the list control stands for m_rows[i], so a change to
 * that vector has to be followed by the matching change in the control. Commands start from the
 * selection and refresh the buttons through UpdateControls, while m_send carries news to the other
 * pages. RegisterUsersPage hooks the page and its dialogs into a host.
 */
#include "users-page.h"

#include <algorithm>
#include <map>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "console-pages/export-writer.h"
#include "console-pages/file-dialogs.h"
#include "console-pages/rule-templates.h"
#include "console-pages/set-smarker-dlg.h"
#include "controls/control-factories.h"
#include "controls/wizard.h"
#include "libhwauth/etoken-provider.h"
#include "libhwauth/ibutton-provider.h"
#include "platform/base/errors.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "user-wizard.h"

namespace kelvo_users {

namespace {

constexpr int kList = 1000;
constexpr int kStatus = 1071;
// The commands below the directory command, moved with it.
constexpr int kMovedByDirectory[] = {548, 1067, 1011, 998, 1020, 1004, 1017, 1003, 1013, 1108,
                                     1015, 1117, 1009, 1195, 1014, 1012, 1022, 1446};

// Exception texts are UTF-8, while the message boxes take wide strings.
std::wstring ErrorText(const std::exception& e) { return FromUtf8(ob::GetExceptionText(e)); }

// Gives a child's rectangle in the parent's client coordinates, which is what MoveWindow and
// SetWindowPos expect for a child. GetWindowRect answers in screen coordinates; the count of 2
// makes MapWindowPoints convert the RECT as its two corner points.
RECT ChildRect(HWND parent, int id) {
  RECT r{};
  GetWindowRect(::GetDlgItem(parent, id), &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

namespace {

// Returns a reference to the function's static pointer, so the same function serves for reading
// and for setting. The directory is only borrowed: nothing here deletes it, so whoever sets it
// must keep it alive while pages and dialogs may use it.
IDirectoryBrowser*& DefaultDirectory() {
  static IDirectoryBrowser* directory = nullptr;
  return directory;
}

}  // namespace

void SetDefaultDirectory(IDirectoryBrowser* directory) { DefaultDirectory() = directory; }

namespace {

CDomainsDlg::CredentialsAsker& DomainAsker() {
  static CDomainsDlg::CredentialsAsker ask;
  return ask;
}

}  // namespace

void SetDomainCredentialsAsker(CDomainsDlg::CredentialsAsker ask) { DomainAsker() = std::move(ask); }

INT_PTR ShowTrustedDomains(HWND parent, HINSTANCE resources) {
  CDomainsDlg dialog(DefaultDirectory(), DomainAsker(), resources);
  return dialog.DoModal(parent);
}

INT_PTR ShowOwnPasswordChange(HWND parent, const std::wstring& host, const std::wstring& principal,
                              HINSTANCE resources) {
  CPrincipalPasswordDlg dialog(host, principal, resources);
  return dialog.DoModal(parent);
}

// The page's own directory wins; the process-wide one set by SetDefaultDirectory is the fallback.
// The result is null when neither has been set.
IDirectoryBrowser* CUsersPage::Directory() const { return m_directory ? m_directory : DefaultDirectory(); }

CUsersPage::CUsersPage(HINSTANCE resources) : m_resources(resources) {}

CUsersPage::~CUsersPage() {
  m_skinned.clear();
}

// ---- Loading

CUsersPage::SGathered CUsersPage::Gather(bool force, const std::function<bool()>& stopping) {
  // Works only on its local result, so it can run on a worker thread. When stopping answers true
  // after the first read, the cache pointer stays null; such a result must not reach Apply, which
  // dereferences it.
  SGathered g;
  cmidEnumPrincipals(L"", force, &g.principals);
  if (stopping && stopping()) return g;
  g.cache = std::make_shared<console::CSmarkersCache>();
  g.cache->Load(rarod::partaker_type_t::User);
  return g;
}

void CUsersPage::Load(const console::CLoadContext& context) {
  SGathered gathered;
  try {
    // Runs on the loader's thread, so an exception is not shown here: it is stored as an
    // exception_ptr and rethrown by OnLoaded, where a message box can have the page as its owner.
    gathered = Gather(false, [&context] { return context.Stopping(); });
  } catch (const std::exception&) {
    gathered.error = std::current_exception();
  }
  // This check also keeps a half-gathered result, whose cache is still null, from being handed to
  // Apply.
  if (context.Stopping()) return;
  {
    std::lock_guard guard(m_pendingLock);
    m_pending = std::move(gathered);
  }
  // Loaded once the window thread has taken what was gathered (OnLoaded), not
  // before: a host asking in between would show the page without its rows.
  ::PostMessageW(GetHwnd(), kUsersLoadedMessage, 0, 0);
}

LRESULT CUsersPage::OnLoaded(UINT, WPARAM, LPARAM, BOOL&) {
  std::optional<SGathered> pending;
  {
    // The lock covers just the swap. Rebuilding the rows or showing a box under it would hold up
    // the loader's thread, and the swap leaves m_pending empty, so a second message finds nothing
    // and returns.
    std::lock_guard guard(m_pendingLock);
    pending.swap(m_pending);
  }
  if (!pending) return 0;
  // Sets m_loaded on the way out of the function, whether the rows were applied, the load had
  // failed or an exception leaves early. It is declared after the empty check, so a message with
  // nothing pending does not mark the page as loaded.
  struct SLoadedOnReturn {
    std::atomic<bool>& loaded;
    ~SLoadedOnReturn() { loaded = true; }
  } loadedOnReturn{m_loaded};
  if (pending->error) {
    // The load failed on the loader's thread; a lost connection is offered
    // here, on the window thread, and the principals read once more.
    try {
      std::rethrow_exception(pending->error);
    } catch (const std::exception& e) {
      if (ReconnectAfter(e, true, m_hWnd)) {
        TellReconnected();
        // The retry argument is false because one reconnection has just been used; a second
        // failure is then shown instead of leading to another offer.
        ReloadPrincipals(false, false);
      } else {
        ShowError(172, e);
      }
    }
    UpdateControls();
    return 0;
  }
  Apply(std::move(*pending));
  return 0;
}

void CUsersPage::InitList() {
  // Makes repeated calls harmless to the list: OnInitDialog, Apply and ReloadPrincipals can each
  // ask for it, and only the first call that finds the control does the work.
  if (m_list) return;
  m_list = ::GetDlgItem(m_hWnd, kList);
  SendMessageW(m_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER, LVS_EX_DOUBLEBUFFER);
  if (m_list && m_skinList.SubclassWindowKeepStyles(m_list)) m_skinList.SetDefaultExtendedStyle();
  std::vector<std::wstring> titles{Ui(138), Ui(248), Ui(249)};
  // Without a settings object the three columns start from the shares 50, 20 and 30; with one, the
  // stored layout is used, and OnDestroy writes it back.
  const ob_console::ListColumnsLayout layout =
      m_settings ? m_settings->GetPincList() : ob_console::DefaultLayout({50, 20, 30});
  ob_console::ApplyColumnsLayout(layout, m_list, titles);
  m_images = LoadPrincipalImages(m_resources);
  if (!m_images.IsNull()) {
    // The page keeps its images: the list only shares them.
    SetWindowLongPtrW(m_list, GWL_STYLE, GetWindowLongPtrW(m_list, GWL_STYLE) | LVS_SHAREIMAGELISTS);
    if (m_skinList.m_hWnd) m_skinList.SetImageList(m_images, LVSIL_SMALL);
    else SendMessageW(m_list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images.Get()));
  }
}

// Replaces the whole content of the page with a gathered result; gathered.cache must not be null.
// It runs on the window thread, since it talks to the list control, and the cache has to be moved
// in before the rows are made, because MakeRow takes the marker texts from it.
void CUsersPage::Apply(SGathered gathered) {
  InitList();
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  m_cache = std::move(*gathered.cache);
  m_common.Principals().clear();
  m_rows.clear();
  m_rows.reserve(gathered.principals.size());
  std::vector<int> restore;
  std::map<int, unsigned> states;
  for (auto& p : gathered.principals) {
    // The same shared record goes into m_common and into the row, so a change made through one is
    // seen through the other. RowOf and the removal code depend on this, as they compare pointers
    // rather than names.
    auto record = std::make_shared<rarod::user_info_t>(std::move(p));
    m_common.Principals().push_back(record);
    // The remembered selection is keyed by name because indexes can change between reads. A
    // principal saved from row 7 that now arrives fourth gets its state stored under row 3.
    const auto saved = m_saved.find(record->name);
    if (saved != m_saved.end()) states[static_cast<int>(m_rows.size())] = saved->second;
    m_rows.push_back(MakeRow(record));
  }
  m_dirty = false;
  // Index -1 addresses all items, clearing the old selection before the count changes; otherwise
  // an index selected earlier could stay selected for a different principal. The item is static
  // because the lambda returns its address, and the control reads it after the lambda has ended.
  SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), [] {
    static LVITEMW none{};
    none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    return reinterpret_cast<LPARAM>(&none);
  }());
  SetRowCount();
  // Restoring has to follow SetRowCount: the control can only hold a state for an index within its
  // item count.
  for (const auto& [row, state] : states) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = state;
    SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  }
  // With nothing remembered, as on the first load or after a refresh without a selection, the
  // first row is selected. If names were remembered but none of them exists now, m_saved is not
  // empty and the list is left without a selection.
  if (!m_rows.empty() && m_saved.empty()) SelectRows({0});
  m_saved.clear();
  SetCursor(old);
  UpdateControls();
}

// Builds the two marker texts from m_cache by the record's name. If the level lookup throws, the
// failure is logged and the level column stays empty, so one principal without a readable level
// does not stop the list from filling.
CUsersPage::SRow CUsersPage::MakeRow(const std::shared_ptr<rarod::user_info_t>& record) const {
  SRow row{record, {}, {}};
  try {
    row.level = m_cache.GetObjectSmarkerLevelName(record->name);
  } catch (const std::exception& e) {
    ob_log::Warning(ob::GetExceptionText(e));
  }
  row.categories = m_cache.GetObjectSmarkerCategoriesText(record->name);
  return row;
}

// The control is told how many rows exist but not what they hold; it asks for each cell through
// OnGetDispInfo when it draws. The whole list is invalidated because the rows may differ even when
// their number has not changed.
void CUsersPage::SetRowCount() {
  SendMessageW(m_list, LVM_SETITEMCOUNT, m_rows.size(), 0);
  ::InvalidateRect(m_list, nullptr, TRUE);
}

// Remakes one row from the cache, so the cache must be updated first. A row of -1, RowOf's answer
// for a record no longer listed, is ignored here.
void CUsersPage::SetMarkerColumns(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return;
  auto& r = m_rows[static_cast<std::size_t>(row)];
  r = MakeRow(r.record);
  SendMessageW(m_list, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
}

// Answers the control's request for one cell, filling just the fields named in the mask. A request
// for an index outside m_rows is left unanswered.
void CUsersPage::OnGetDispInfo(NMLVDISPINFOW* info) {
  const int row = info->item.iItem;
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return;
  const SRow& r = m_rows[static_cast<std::size_t>(row)];
  if (info->item.mask & LVIF_TEXT) {
    const std::wstring& text =
        info->item.iSubItem == 0 ? r.record->text_b : (info->item.iSubItem == 1 ? r.level : r.categories);
    if (info->item.pszText && info->item.cchTextMax > 0) {
      // cchTextMax counts the terminator. With room for 260 characters at most 259 are copied and
      // the zero goes at index n; a shorter text of 5 characters puts it at index 5.
      const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(info->item.cchTextMax - 1));
      std::copy_n(text.begin(), n, info->item.pszText);
      info->item.pszText[n] = L'\0';
    }
  }
  if (info->item.mask & LVIF_IMAGE) info->item.iImage = GetPrincipalImageIndex(*r.record);
  if (info->item.mask & LVIF_PARAM) info->item.lParam = reinterpret_cast<LPARAM>(r.record.get());
}

void CUsersPage::SaveSelection() {
  try {
    m_saved.clear();
    // LVM_GETNEXTITEM searches after the given index, so starting at -1 includes row 0, and each
    // answer becomes the next starting point until -1 ends the loop. The state is stored with the
    // name, so the focused row is restored as well as the selected ones.
    for (int row = -1; (row = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(row),
                                                               LVNI_SELECTED))) >= 0;) {
      const UINT state = static_cast<UINT>(
          SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED | LVIS_FOCUSED));
      if (const auto* r = RecordOf(row)) m_saved[r->name] = state;
    }
  } catch (const std::exception& e) {
    ob_log::Warning(ob_str::Format("CUsersPage::SaveSelection error. [FAILED: %d] %s",
                                   static_cast<int>(ob::GetExceptionCode(e)), ob::GetExceptionText(e)));
  }
}

// The selection is saved before the read is started, as Apply needs it when the answer comes.
// Reloads that do not pass through here save nothing and therefore end with the first row
// selected.
void CUsersPage::Refresh() {
  SaveSelection();
  ReloadPrincipals(true);
}

void CUsersPage::ReloadPrincipals(bool force, bool retry) {
  if (!m_list) InitList();
  // Read on the page's worker; the rows, or the reconnection offered and the
  // error, when it answers.
  m_calls.Run([force] { return std::make_shared<SGathered>(Gather(force)); },
              [this, force, retry](const console::CCallAnswer<std::shared_ptr<SGathered>>& answer) {
                try {
                  Apply(std::move(*answer.Get()));
                } catch (const std::exception& e) {
                  // On a reconnection m_saved is kept, so the second read can still restore the
                  // selection. Passing false for retry limits this to one repeat.
                  if (ReconnectAfter(e, retry, m_hWnd)) {
                    TellReconnected();
                    ReloadPrincipals(force, false);
                    return;
                  }
                  // The read has finally failed, so the remembered selection is dropped; left in
                  // place it would be applied by some later, unrelated load.
                  m_saved.clear();
                  ShowError(172, e);
                }
                UpdateControls();
              });
}

void CUsersPage::TellReconnected() {
  if (m_send) m_send(172, {0, L""});
}

// ---- Rows

rarod::user_info_t* CUsersPage::RecordOf(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) return nullptr;
  return m_rows[static_cast<std::size_t>(row)].record.get();
}

// Compares identity, not names: a copy of a record, or the record of the same principal from an
// earlier load, gives -1.
int CUsersPage::RowOf(const rarod::user_info_t* record) const {
  for (std::size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].record.get() == record) return static_cast<int>(i);
  return -1;
}

// The rows come out in ascending order. With rows 1 and 4 selected the control answers 1, then 4,
// then -1, so front() is the topmost selected row, which is the one the single-principal commands
// use.
std::vector<int> CUsersPage::SelectedRows() const {
  std::vector<int> rows;
  if (!m_list) return rows;
  for (int row = -1;
       (row = static_cast<int>(SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;)
    rows.push_back(row);
  return rows;
}

// Replaces the selection: all rows are cleared first, then the given ones are selected, with the
// focus on the first of them. An empty vector just clears it, since front() is evaluated only
// inside the loop.
void CUsersPage::SelectRows(const std::vector<int>& rows) {
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (int row : rows) {
    LVITEMW on{};
    on.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    on.state = LVIS_SELECTED | (row == rows.front() ? LVIS_FOCUSED : 0u);
    SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
  }
  UpdateControls();
}

std::vector<std::shared_ptr<rarod::user_info_t>> CUsersPage::SelectedRecords() const {
  std::vector<std::shared_ptr<rarod::user_info_t>> out;
  for (int row : SelectedRows())
    if (row >= 0 && static_cast<std::size_t>(row) < m_rows.size()) out.push_back(m_rows[static_cast<std::size_t>(row)].record);
  return out;
}

std::vector<std::vector<std::wstring>> CUsersPage::Rows() const {
  std::vector<std::vector<std::wstring>> out;
  for (const auto& r : m_rows) out.push_back({r.record->text_b, r.level, r.categories});
  return out;
}

std::wstring CUsersPage::StatusText() const {
  wchar_t buffer[256] = {};
  ::GetDlgItemTextW(m_hWnd, kStatus, buffer, 256);
  return buffer;
}

// Derives the enabled state of the commands and the status line from the current selection. It is
// called after each selection change, so it does not let an exception out into the message handler
// and logs it instead.
void CUsersPage::UpdateControls() {
  try {
    const auto selected = SelectedRows();
    const int rows = m_list ? static_cast<int>(SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0)) : 0;
    // first is null when nothing is selected, and ComputeUsersControls is given that null along
    // with a count of zero.
    const rarod::user_info_t* first = selected.empty() ? nullptr : RecordOf(selected.front());
    const ControlsState s = ComputeUsersControls(static_cast<int>(selected.size()), rows, first);
    for (const auto& [id, on] : s.enabled) {
      HWND h = ::GetDlgItem(m_hWnd, id);
      // Controls already in the wanted state are skipped, which avoids needless repainting while a
      // selection of many rows produces one change notice after another.
      if (!h || (::IsWindowEnabled(h) != FALSE) == on) continue;
      ::EnableWindow(h, on ? TRUE : FALSE);
      ::InvalidateRect(h, nullptr, TRUE);  // a link draws its state itself
    }
    const std::wstring status =
        s.statusWithSelection ? console::FormatUiText(Ui(2525), static_cast<int>(selected.size()), rows)
                              : console::FormatUiText(Ui(2523), rows);
    ::SetDlgItemTextW(m_hWnd, kStatus, status.c_str());
  } catch (const std::exception& e) {
    ob_log::Error(ob::GetExceptionText(e));
  }
}

void CUsersPage::ShowError(unsigned textId, const std::exception& error) {
  ob_log::Error(ob_str::Format("%s: %s", ToUtf8(Ui(textId)), ob::GetExceptionText(error)));
  ob_ctl::ShowWzdMessage(m_hWnd, Ui(textId) + L"\r\n\r\n" + ErrorText(error), Ui(128), MB_ICONERROR);
}

// ---- Window messages

LRESULT CUsersPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // Attached before anything else because the answers of m_calls come back through this window,
  // and the steps below may lead to calls.
  m_calls.Attach(m_hWnd);
  // The title in the console's face; the commands as links, three with tips.
  ob_ctl::ISkinControl* made = nullptr;
  if (ob_ctl::CreateCustomFontStatic(::GetDlgItem(m_hWnd, 1006), made, 16, 400, L"Oswald Regular") && made)
    m_skinned.emplace_back(made);
  const std::pair<int, unsigned> links[] = {{1001, 568}, {1067, 569}, {1117, 423}, {998, 0},   {1004, 0}, {1003, 0},
                                            {1108, 0},   {1195, 0},   {1012, 0},   {1446, 0}};
  for (const auto& [id, tip] : links) {
    made = nullptr;
    if (ob_ctl::CreateHotLink(::GetDlgItem(m_hWnd, id), made, 0, 0, 0, 400, false, L"", tip ? Ui(tip) : L"") && made)
      m_skinned.emplace_back(made);
  }
  // The pictures beside the commands, magenta transparent; those of the
  // commands that need a selection show their grey image while disabled.
  for (const auto& [id, twoImages] : {std::pair{1011, true}, {1020, true}, {1017, true}, {1013, true}, {1015, true},
                                      {1009, true}, {1022, true}, {548, false}, {1008, false}, {1014, false}}) {
    made = nullptr;
    if (ob_ctl::CreateMaskBitmap(::GetDlgItem(m_hWnd, id), made, RGB(255, 0, 255), twoImages) && made)
      m_skinned.emplace_back(made);
  }
  InitList();
  RECT client{};
  ::GetClientRect(m_hWnd, &client);
  // The size from the dialog template becomes the smallest layout and the starting point for
  // OnSize. Until it is set, OnSize does nothing.
  m_minSize = {client.right, client.bottom};
  m_laidOut = m_minSize;
  UpdateControls();
  // Started last: the loader posts its result to this window, and by then the list, the skins and
  // the sizes are in place.
  m_loader.Start(this);
  return TRUE;
}

// Moves the children by the difference from the last layout and never lays out below the starting
// size. From 600 by 400, a resize to 700 by 380 is taken as 700 by 400, so dx is 100 and dy is 0;
// going on to 650 by 400 gives dx of -50. m_laidOut must be updated each time, or the shifts would
// add up wrongly.
LRESULT CUsersPage::OnSize(UINT, WPARAM, LPARAM lp, BOOL& handled) {
  handled = FALSE;
  if (m_minSize.cx <= 0 || m_minSize.cy <= 0) return 0;  // before the page is made
  const SIZE to{std::max<LONG>(LOWORD(lp), m_minSize.cx), std::max<LONG>(HIWORD(lp), m_minSize.cy)};
  const int dx = to.cx - m_laidOut.cx;
  const int dy = to.cy - m_laidOut.cy;
  if (dx == 0 && dy == 0) return 0;
  m_laidOut = to;
  const auto place = [this](int id, int moveX, int moveY, int growX, int growY) {
    HWND child = ::GetDlgItem(m_hWnd, id);
    if (!child) return;
    const RECT r = ChildRect(m_hWnd, id);
    ::MoveWindow(child, r.left + moveX, r.top + moveY, r.right - r.left + growX, r.bottom - r.top + growY, TRUE);
  };
  // The list grows both ways, while the status line moves down with the bottom edge and only
  // widens.
  place(kList, 0, 0, dx, dy);
  place(1071, 0, dy, dx, 0);
  // The commands keep their rows (ArrangeDirectoryCommands moves them up and
  // down); only their column follows the right edge.
  for (int id : {1008, 1001}) place(id, dx, 0, 0, 0);
  for (int id : kMovedByDirectory) place(id, dx, 0, 0, 0);
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  return 0;
}

LRESULT CUsersPage::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  // The columns are captured here because the list window still exists at this point. The stored
  // layout is replaced only when the capture reports success.
  if (m_settings && m_list) {
    ob_console::ListColumnsLayout layout = m_settings->GetPincList();
    if (ob_console::CaptureColumnsLayout(layout, m_list)) m_settings->UsePincList(layout);
  }
  m_calls.Close();  // an answer still out applies nothing
  m_loader.Stop();
  handled = FALSE;
  return 0;
}

LRESULT CUsersPage::OnShown(UINT, WPARAM, LPARAM, BOOL&) {
  OnPageShown();
  return 0;
}

void CUsersPage::OnPageShown() {
  // The domains are read on the page's worker; the directory commands are
  // arranged, and a stale page read again, when they have answered.
  m_calls.Run(
      [] {
        std::vector<rarod::domain_t> domains;
        cmidEnumDomains(&domains);
        return domains.size();
      },
      [this](const console::CCallAnswer<std::size_t>& answer) {
        // A failed domain read counts as not having several domains, so the directory commands are
        // hidden and the page goes on working.
        bool several = false;
        try {
          several = answer.Get() >= 2;
        } catch (const std::exception& e) {
          ob_log::Warning(ob::GetExceptionText(e));
        }
        ArrangeDirectoryCommands(several);
        // Checked only in the answer, so the reload follows the arranging of the commands. Apply
        // resets the mark.
        if (m_dirty) ReloadPrincipals(false);  // marked stale by another page: read again, not forced
      });
}

LRESULT CUsersPage::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

// Shows or hides the pair 1008 and 1001 and closes or opens the gap it leaves. The row height is
// measured between 1067 and 998, which always move together, so it stays the same after a shift.
// If their tops are at 40 and 60, the step is 20: hiding moves the others up by 20, showing moves
// them down by 20, and repeating the same request moves nothing.
void CUsersPage::ArrangeDirectoryCommands(bool show) {
  const int step = ChildRect(m_hWnd, 998).top - ChildRect(m_hWnd, 1067).top;
  // Read before ShowWindow changes it. The style bit tells the control's own state;
  // IsWindowVisible would also say no while the page itself is hidden, and the shift would then be
  // miscounted.
  const bool wasVisible = (::GetWindowLongW(::GetDlgItem(m_hWnd, 1008), GWL_STYLE) & WS_VISIBLE) != 0;
  for (int id : {1008, 1001}) ::ShowWindow(::GetDlgItem(m_hWnd, id), show ? SW_SHOWNA : SW_HIDE);
  int shift = 0;
  if (!show && wasVisible) shift = -step;
  if (show && !wasVisible) shift = step;
  if (shift == 0) return;
  for (int id : kMovedByDirectory) {
    HWND h = ::GetDlgItem(m_hWnd, id);
    if (!h) continue;
    const RECT r = ChildRect(m_hWnd, id);
    ::SetWindowPos(h, nullptr, r.left, r.top + shift, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
}

bool CUsersPage::PreTranslateMessage(MSG* message) {
  // The high bit of GetKeyState means the key is down, so this is Ctrl+E. Returning true marks the
  // key as used and keeps it from the list.
  if (message && message->message == WM_KEYDOWN && message->wParam == 'E' && (GetKeyState(VK_CONTROL) & 0x8000) &&
      ::IsWindow(m_hWnd)) {
    ExportList();
    return true;
  }
  return console::CConsolePageImpl<CUsersPage>::PreTranslateMessage(message);
}

bool CUsersPage::Receive(const console::ConsoleMessage& message) {
  // Only marks the rows as stale; the read waits until OnPageShown, so several such messages while
  // the page is hidden cost one reload.
  if (message.type == 0) {
    m_dirty = true;
    return true;
  }
  try {
    ob::ThrowMessage("Not implemented.", OB_WHERE);
  } catch (const std::exception& e) {
    ob_ctl::ShowWzdMessage(m_hWnd, ErrorText(e), Ui(128), MB_ICONERROR);
  }
  return false;
}

LRESULT CUsersPage::OnCommandMessage(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  const int id = LOWORD(wp);
  const int code = HIWORD(wp);
  handled = TRUE;
  // Tested before the control id is looked at, so a refresh request works whatever id it carries.
  if (code == console::kRefreshCommand) {
    Refresh();
    return 0;
  }
  // 0x410 is 1040, the code by which the skinned list reports the Delete key. It has to be caught
  // before the next test, which passes on all codes other than a plain click.
  if (id == kList && code == 0x410) {
    OnRemove();
    return 0;
  }
  if (code != 0) {
    handled = FALSE;
    return 0;
  }
  switch (id) {
    case 1001: OnAddFromDirectory(); break;
    case 1067: OnNewPrincipal(); break;
    case 998: OnRemove(); break;
    case 1003: DoModifyPassword(); UpdateControls(); break;
    case 1004: ShowProperties(); UpdateControls(); break;
    case 1108: SetSecurityMarker(); break;
    case 1117: ExportList(); break;
    case 1195: OnAccountPolicies(); break;
    case 1012: Refresh(); break;
    case 1446: ShowPrincipalEvents(); break;
    default: handled = FALSE;
  }
  return 0;
}

LRESULT CUsersPage::OnNotifyMessage(UINT message, WPARAM wp, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  handled = FALSE;
  // Notifications from other controls stay unhandled and go on to whoever else wants them.
  if (header->idFrom != kList) return 0;
  if (header->code == NM_CUSTOMDRAW) {
    // The skinned list draws its own rows.
    LRESULT result = CDRF_DODEFAULT;
    if (m_skinList.m_hWnd && m_skinList.ProcessWindowMessage(m_hWnd, message, wp, lp, result)) handled = TRUE;
    return result;
  }
  if (header->code == LVN_GETDISPINFOW) {
    OnGetDispInfo(reinterpret_cast<NMLVDISPINFOW*>(header));
    handled = TRUE;
  } else if (header->code == LVN_ITEMCHANGED) {
    UpdateControls();
    handled = TRUE;
  } else if (header->code == LVN_ITEMACTIVATE) {
    // A double click is told twice (NM_DBLCLK, then the activation): one sheet.
    ShowProperties();
    UpdateControls();
    handled = TRUE;
  } else if (header->code == LVN_KEYDOWN && reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey == VK_DELETE &&
             !m_skinList.m_hWnd) {
    // (The skinned list sends the Delete key as command 1040 instead.)
    OnRemove();
    handled = TRUE;
  }
  return 0;
}

// ---- Commands

void CUsersPage::AppendAdded(const std::vector<std::shared_ptr<rarod::user_info_t>>& added) {
  for (const auto& record : added) {
    // The common part already holds the record: the row and the cache.
    m_cache.AddObject(record->name);
    m_rows.push_back(MakeRow(record));
  }
  if (!added.empty()) {
    SetRowCount();
    SelectRows({RowOf(added.back().get())});
    if (m_send) m_send(172, {0, L""});
  }
}

void CUsersPage::OnAddFromDirectory() {
  // The picked objects are registered on the page's worker under the wait
  // cursor; the rows, their default rules and the other pages' news follow
  // the answer.
  try {
    m_common.DoAdd(
        m_hWnd, Directory(), m_resources,
        [this](auto call, auto apply) { m_calls.Run(std::move(call), std::move(apply), true); },
        [this](const std::vector<std::shared_ptr<rarod::user_info_t>>& added) {
          // Then the default rules, on the worker too; the access rules page
          // hears of the new rules after them.
          const auto after = [this, any = !added.empty()] {
            if (any && m_send) m_send(174, {0, L""});  // the access rules page: new rules
            UpdateControls();
          };
          try {
            AppendAdded(added);
            // A true result means the rules are under way and after will be run when they are
            // done, so it must not be called here too. With false, or after an exception, the call
            // below makes up for it, so the buttons are refreshed in each case.
            if (AddDefaultRulesForPrincipals(added, true, m_hWnd, Runner(), after)) return;
          } catch (const std::exception& e) {
            ShowError(10113, e);
          }
          after();
        });
  } catch (const std::exception& e) {
    ShowError(10113, e);
  }
  UpdateControls();
}

void CUsersPage::OnNewPrincipal() {
  std::vector<std::shared_ptr<rarod::user_info_t>> added;
  try {
    added = m_common.DoAddWithWizard(m_hWnd, m_resources);
    AppendAdded(added);
  } catch (const std::exception& e) {
    // Without a new principal there is nothing to give rules to, so this failure ends the command.
    // A failure of the rules further down has its own text and leaves the new row in place.
    ShowError(173, e);
    UpdateControls();
    return;
  }
  // The principal exists now: its default rules go on the page's worker, a
  // failure of theirs says so, and the principal stays in the list.
  const auto after = [this, any = !added.empty()] {
    if (any && m_send) m_send(174, {0, L""});  // the access rules page: new rules
    UpdateControls();
  };
  try {
    if (AddDefaultRulesForPrincipals(added, true, m_hWnd, Runner(), after)) return;
  } catch (const std::exception& e) {
    ShowError(159, e);
  }
  after();
}

void CUsersPage::OnRemove() {
  DoRemove(true, true);
  UpdateControls();
}

// Takes the selection anew on each call. The repeat after a reconnection passes false twice: no
// further reconnection is offered, and the question already answered with yes is not asked again.
void CUsersPage::DoRemove(bool retry, bool confirm) {
  const auto records = SelectedRecords();
  if (records.empty()) return;
  if (confirm && ob_ctl::ShowWzdMessage(m_hWnd, Ui(204), Ui(128), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // The deletions go on the page's worker, each principal's failure noted and
  // the next one going on (what fails around them may be a lost connection);
  // the rows and the boxes follow the answer. The worker holds copies only.
  std::vector<std::shared_ptr<rarod::user_info_t>> copies;
  // Copies are made in the order of records, and that shared order is the only link between the
  // two vectors.
  for (const auto& record : records) copies.push_back(std::make_shared<rarod::user_info_t>(*record));
  m_calls.Run([copies] { return RemovePrincipals(copies); },
              [this, records, copies, retry](const console::CCallAnswer<RemovalResult>& answer) {
                try {
                  const RemovalResult& result = answer.Get();
                  std::size_t removed = 0;
                  for (const auto& copy : result.removed) {
                    // Finds the copy by pointer and uses its position to get the original. If
                    // records are A, B, C and the worker reports the third copy as removed, the
                    // offset is 2 and records[2] is C.
                    const auto at = std::find(copies.begin(), copies.end(), copy);
                    if (at == copies.end()) continue;
                    const auto& record = records[static_cast<std::size_t>(at - copies.begin())];
                    ++removed;
                    // Looked up afresh for each record, since erasing moves the later rows up:
                    // with rows 2 and 5 removed, the second one is found at 4. If a reload has
                    // replaced the rows meanwhile, the answer is -1 and the list is left alone.
                    const int row = RowOf(record.get());
                    if (row >= 0) {
                      // Deleting the item in the control as well as in m_rows keeps the selection
                      // of the remaining rows at the right indexes.
                      SendMessageW(m_list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
                      m_rows.erase(m_rows.begin() + row);
                    }
                    m_cache.RemoveObject(record->name);
                    std::erase(m_common.Principals(), record);
                  }
                  SetRowCount();
                  if (!result.failures.empty())
                    ob_ctl::ShowWzdMessage(m_hWnd, Ui(174) + L"\r\n\r\n" + RemovalFailureDetails(result.failures),
                                           Ui(128), MB_ICONWARNING);
                  if (removed > 0 && m_send) m_send(172, {0, L""});
                } catch (const std::exception& e) {
                  if (ReconnectAfter(e, retry, m_hWnd)) {
                    TellReconnected();
                    DoRemove(false, false);
                    return;
                  }
                  ShowError(174, e);
                }
                UpdateControls();
              });
}

void CUsersPage::DoModifyPassword(bool retry) {
  const auto selected = SelectedRecords();
  if (selected.empty()) return;
  // Only the topmost selected principal is handled. The shared pointer keeps the record alive
  // until the answer arrives, even if the list has been reloaded by then.
  const std::shared_ptr<rarod::user_info_t> record = selected.front();
  if (!record) return;
  try {
    if (IsComputerPrincipal(*record)) ob::ThrowMessage(ToUtf8(Ui(336)), OB_WHERE);
    // The wrapper outlives the provider that uses it (declared first, gone last).
    std::unique_ptr<CPkcsWrapper> wrapper;
    std::shared_ptr<IProvider> ibutton, pkcs11;
    // m_providers, when set, supplies both providers. Otherwise each is created in its own try
    // block, so a machine without support for one kind still gets the other, and the missing one
    // simply stays null.
    if (m_providers) {
      std::tie(ibutton, pkcs11) = m_providers();
    } else {
      try {
        wrapper = std::make_unique<CPkcsWrapper>();
        pkcs11 = std::make_shared<CETokenProvider>(wrapper.get());
        ob_log::Debug("** [ETOKEN_SUPPORT] Ok");
      } catch (const std::exception& e) {
        ob_log::Debug(ob_str::Format("** [ETOKEN_SUPPORT] 0x%x %s", static_cast<unsigned>(ob::GetExceptionCode(e)),
                                     ob::GetExceptionText(e)));
      }
      try {
        ibutton = std::make_shared<CIButtonProvider>();
        ob_log::Debug("** [IBUTTON_SUPPORT] Ok");
      } catch (const std::exception& e) {
        ob_log::Debug(ob_str::Format("** [IBUTTON_SUPPORT] 0x%x %s", static_cast<unsigned>(ob::GetExceptionCode(e)),
                                     ob::GetExceptionText(e)));
      }
    }
    const auto sink = std::make_shared<CUsersPasswordSink>();
    {
      // The inner block ends the watch, and with it the references it may hold to the providers,
      // before pkcs11 is released below.
      CTokenWatch watch(ibutton, pkcs11, true);
      const std::string name = ToUtf8(record->text_b);
      // Polling is started only when there is a provider to poll; otherwise the dialog is given a
      // null watch.
      if (watch.HasProviders()) {
        watch.Refresh();
        watch.StartPolling();
        CResetPasswordDlg dialog(sink, name, &watch, m_resources);
        dialog.DoModal(m_hWnd);
      } else {
        CResetPasswordDlg dialog(sink, name, nullptr, m_resources);
        dialog.DoModal(m_hWnd);
      }
      watch.Stop();
    }
    pkcs11.reset();
    // The principal's account word is read again on the page's worker under
    // the wait cursor (the reset may have changed it); the row takes it with
    // the answer, or the reconnection is offered then.
    m_calls.Run(
        [name = record->name] {
          // The worker fills a record of its own from the copied name, and just the flags travel
          // back, so the other fields of the row's record are not touched.
          rarod::user_info_t fresh;
          cmidGetPrincipalInfo(name, false, &fresh);
          return fresh.account_flags;
        },
        [this, record, retry](const console::CCallAnswer<std::uint32_t>& answer) {
          try {
            record->account_flags = answer.Get();
          } catch (const std::exception& e) {
            if (ReconnectAfter(e, retry, m_hWnd)) {
              TellReconnected();
              DoModifyPassword(false);
              return;
            }
            ShowError(175, e);
          }
          UpdateControls();
        },
        true);
  } catch (const std::exception& e) {
    // This catch serves what fails on the window thread before the call is started; a failure of
    // the read itself arrives with the answer and is handled in the lambda above.
    if (ReconnectAfter(e, retry, m_hWnd)) {
      TellReconnected();
      DoModifyPassword(false);
      return;
    }
    ShowError(175, e);
  }
}

void CUsersPage::ShowProperties() {
  const auto selected = SelectedRows();
  if (selected.empty()) return;
  rarod::user_info_t* record = RecordOf(selected.front());
  if (!record) return;
  // Both roles are noted before the wizard, because the record is overwritten with the wizard's
  // result and the comparison below needs the old state.
  const bool wasAdmin = IsSecurityAdmin(*record);
  const bool wasVmUser = IsVmUser(*record);
  CUserWizard wizard(*record, m_resources);
  if (wizard.DoModal(m_hWnd) == 1 && wizard.IsChanged()) {
    *record = wizard.GetInfo();
    const int row = selected.front();
    const auto after = [this, row] {
      SendMessageW(m_list, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
      if (m_send) m_send(172, {0, L""});
      UpdateControls();
    };
    // A new role's default rules go on the page's worker; the row follows them.
    if ((!wasAdmin && IsSecurityAdmin(*record)) || (!wasVmUser && IsVmUser(*record))) {
      if (AddDefaultRulesForPrincipals({std::make_shared<rarod::user_info_t>(*record)}, true, m_hWnd, Runner(), after))
        return;
    }
    after();
  }
}

void CUsersPage::SetSecurityMarker() {
  const auto records = SelectedRecords();
  if (records.empty()) return;
  std::vector<std::wstring> names;
  for (const auto& r : records) names.push_back(r->name);
  try {
    console::CSetSmarkerDlg dialog(rarod::partaker_type_t::User, names, m_resources);
    if (dialog.DoModal(m_hWnd) == IDOK) {
      const rarod::smarker_t& chosen = dialog.GetSelectedSmarker();
      for (const auto& r : records) {
        // The cache is updated first and the row remade from it afterwards, so the columns change
        // without reading the list from the system again. An exception partway leaves the records
        // already handled with their new marker.
        m_cache.UpdateObjectSmarker(r->name, static_cast<std::uint32_t>(chosen.level),
                                    static_cast<std::uint32_t>(chosen.friends),
                                    static_cast<std::uint32_t>(chosen.categories));
        SetMarkerColumns(RowOf(r.get()));
      }
    }
  } catch (const std::exception& e) {
    ShowError(1219, e);
  }
  UpdateControls();
}

void CUsersPage::ExportList() {
  try {
    std::optional<ExportChoice> choice;
    // m_export, when set, replaces the file dialog. An empty choice means the user cancelled, and
    // nothing is written.
    if (m_export) {
      choice = m_export(m_hWnd);
    } else {
      console::CExportFileDialog dialog(237, 1123, false, L"txt", nullptr, m_hWnd, console::GetExportDialogFlags(),
                                        nullptr, m_resources);
      if (dialog.DoModal(m_hWnd) == IDOK)
        choice = ExportChoice{dialog.GetPathName(), dialog.IsSelectedOnly(), static_cast<unsigned>(dialog.GetFilterIndex())};
    }
    if (!choice) return;
    // The first line holds the column titles, so exporting only the selected rows with no
    // selection still gives a file with that one line.
    std::vector<console::ExportRow> rows{{Ui(1356), Ui(138)}};
    const int n = static_cast<int>(SendMessageW(m_list, LVM_GETITEMCOUNT, 0, 0));
    for (int row = 0; row < n; ++row) {
      if (choice->selectedOnly &&
          !(SendMessageW(m_list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) & LVIS_SELECTED))
        continue;
      if (const auto* r = RecordOf(row)) rows.push_back({r->name, r->text_b});
    }
    console::WriteExportFile(rows, choice->path, console::GetExportSeparator(choice->filterIndex));
  } catch (const std::exception& e) {
    ShowError(263, e);
  }
}

void CUsersPage::OnAccountPolicies() {
  CAccountPoliciesDlg dialog(m_resources);
  dialog.DoModal(m_hWnd);
}

void CUsersPage::ShowPrincipalEvents() {
  const auto selected = SelectedRows();
  if (selected.empty()) return;
  const auto* record = RecordOf(selected.front());
  if (!record) return;
  // The message naming the principal goes out before the parent is notified. The notification is
  // posted rather than sent, so the parent handles it after this command has returned.
  if (m_send) m_send(175, {2, record->text_b});
  ::PostMessageW(::GetParent(m_hWnd), WM_USER + 1, 175, 0);
}

// ---- Registration

void RegisterUsersPage(ob_console::CDialogHost& host, HINSTANCE resources, IDirectoryBrowser* directory,
                       ob_console::CCfgImpl* settings) {
  // The lambdas registered here capture the directory and settings as plain pointers and may run
  // at any later time, so both objects must outlive the host's use of them.
  host.RegisterPage(L"users", [resources, directory, settings](HWND parent) -> HWND {
    auto* page = new CUsersPage(resources);
    // Ties the page's lifetime to its window. If Create fails there is no window to end it, which
    // is why the page is then deleted by hand.
    page->DeleteWithWindow();
    page->SetDirectory(directory);
    page->SetSettings(settings);
    HWND made = page->Create(parent);
    if (!made) delete page;
    return made;
  });
  host.RegisterDialog(L"account-policies", [resources](HWND parent) {
    CAccountPoliciesDlg dialog(resources);
    return dialog.DoModal(parent);
  });
  host.RegisterDialog(L"trusted-domains", [resources, directory](HWND parent) {
    CDomainsDlg dialog(directory, {}, resources);
    return dialog.DoModal(parent);
  });
  host.RegisterDialog(L"choose-principal", [resources, directory](HWND parent) {
    std::map<std::wstring, PrincipalEntry> principals;
    CAddMemberDlg dialog(principals, 0x30, directory, resources);
    // Has to be called before DoModal, which returns only after the dialog has closed. The map
    // starts empty, and the dialog is asked to read the principals itself.
    dialog.ReadPrincipalsOnOpen();
    return dialog.DoModal(parent);
  });
}

}  // namespace kelvo_users
