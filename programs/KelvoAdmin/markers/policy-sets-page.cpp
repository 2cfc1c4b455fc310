/*
 * Runs the policy sets page and the dialog for a set's name and description. OnCommand holds each
 * command back until no call is out; reads and changes then run on the page's worker with a model
 * of their own, and the answer handlers bring the result to the window. Reload is the one place
 * that replaces m_model, and it rebuilds m_rows with it because the rows point into the model's
 * sets. Refresh wraps Reload and carries the expanded sets across by id, as neither row numbers
 * nor pointers outlast a reload.
 */
#include "programs/KelvoAdmin/markers/policy-sets-page.h"

#include <algorithm>
#include <exception>

#include "commonlib/utf8.h"
#include "console-pages/data-loader.h"
#include "controls/text-utils.h"
#include "controls/wizard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/list-paint.h"
#include "ui-console/anchor.h"
#include "ui-console/column-layout.h"

namespace markers {
namespace {

constexpr unsigned kSizeX = ob_console::kAnchorSizeX, kSizeY = ob_console::kAnchorSizeY,
                   kMoveX = ob_console::kAnchorMoveX, kMoveY = ob_console::kAnchorMoveY;
// Pairs a control id with the ways it follows the page's size: the list, 1170, grows in both
// directions, while 1012 keeps its size and moves with the bottom right corner.
constexpr ob_console::CAnchoredControls::SRule kResizeRules[] = {
    {1006, kSizeX},  {1060, kSizeX | kSizeY}, {1170, kSizeX | kSizeY}, {1001, kMoveX}, {1002, kMoveX},
    {1003, kMoveX},  {1176, kMoveX},          {1008, kMoveX},          {1011, kMoveX}, {1013, kMoveX},
    {1015, kMoveX},  {1071, kMoveX},          {1012, kMoveX | kMoveY}, {1014, kMoveX | kMoveY},
};
constexpr unsigned kPlaceholderText = 16457;

void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, ob_ctl::LoadUiString(id) + L"\n\n" + ::FromUtf8(error.what()),
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

void ShowGenericError(HWND parent, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, ::FromUtf8(error.what()), ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

std::wstring ItemText(HWND dialog, int id) {
  const int length = GetWindowTextLengthW(GetDlgItem(dialog, id));
  // One character more than the text, because GetDlgItemTextW counts the closing null in its
  // limit. "Base" has length 4, is read with a limit of 5 and is cut back to 4.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetDlgItemTextW(dialog, id, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(0, length)));
  return text;
}

}  // namespace

// ---- CPolicySetPropertiesDlg

LRESULT CPolicySetPropertiesDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(::GetParent(m_hWnd));
  if (!m_name.empty()) ::SetDlgItemTextW(m_hWnd, kNameEdit, m_name.c_str());
  ::SetWindowTextW(m_hWnd, ob_ctl::LoadUiString(355).c_str());
  ::SetDlgItemTextW(m_hWnd, 3002, ob_ctl::LoadUiString(356).c_str());
  ::SetDlgItemTextW(m_hWnd, 3003, ob_ctl::LoadUiString(1258).c_str());
  if (!m_description.empty()) ::SetDlgItemTextW(m_hWnd, kDescriptionEdit, m_description.c_str());
  // Run once both fields are filled, since setting the name alone can already raise EN_CHANGE with
  // the description still missing. Unchanged texts leave OK disabled, unless the held name has
  // blanks at its ends: only the edited name is trimmed.
  UpdateOk();
  return TRUE;
}

LRESULT CPolicySetPropertiesDlg::OnEdited(WORD code, WORD, HWND, BOOL&) {
  if (code == EN_CHANGE) UpdateOk();
  return 0;
}

LRESULT CPolicySetPropertiesDlg::OnOkCommand(WORD, WORD, HWND, BOOL&) {
  // Until OK is pressed the members keep the values the dialog was opened with, which UpdateOk
  // compares against. From here on they are the result that the caller reads through Name and
  // Description.
  m_name = TrimBlanks(ItemText(m_hWnd, kNameEdit));
  m_description = ItemText(m_hWnd, kDescriptionEdit);
  EndDialog(IDOK);
  return 0;
}

LRESULT CPolicySetPropertiesDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

void CPolicySetPropertiesDlg::UpdateOk() {
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), PolicySetPropsChanged(m_name, m_description, ItemText(m_hWnd, kNameEdit),
                                                                     ItemText(m_hWnd, kDescriptionEdit)));
}

// ---- CPolicySetsPage

CPolicySetsPage::CPolicySetsPage(std::function<void(int)> tell, HINSTANCE resources)
    : m_tell(std::move(tell)), m_resources(resources), m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CPolicySetsPage::~CPolicySetsPage() {
  // Done in the destructor's body, while the members still exist, because destroying the window
  // sends messages that the handlers answer with them. The host may have destroyed its child
  // window already, hence the IsWindow test.
  if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

HWND CPolicySetsPage::Create(HWND host, bool show) {
  // WM_INITDIALOG is handled inside this call, so OnInit has already asked for the first read when
  // it returns.
  HWND hwnd = CDialogImpl<CPolicySetsPage>::Create(host);
  if (hwnd != nullptr && show) ::ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

bool CPolicySetsPage::PreTranslateMessage(const MSG* message) {
  if (m_hWnd == nullptr || message == nullptr || message->message != WM_KEYDOWN || message->wParam != VK_F5) return false;
  // F5 counts only when the key went to the page or one of its children; with Ctrl held it is left
  // to others.
  if (message->hwnd != m_hWnd && !IsChild(m_hWnd, message->hwnd)) return false;
  if (GetKeyState(VK_CONTROL) < 0) return false;
  // Puts 1042 in the high word, where OnCommand looks for it before it looks at control ids. F5
  // thus waits for a running call like the buttons do.
  SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(m_hWnd), 1042), 0);
  return true;
}

bool CPolicySetsPage::Receive(int type) {
  if (type != 0) return false;
  // Only notes that the data is out of date; the read waits until the host sends kShowPageMessage.
  m_dirty = true;
  return true;
}

LRESULT CPolicySetsPage::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  OnInit();
  // FALSE keeps the dialog manager from moving the focus to the page's first control.
  return FALSE;
}

LRESULT CPolicySetsPage::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  // Windows paints with the returned brush but does not delete it; m_white keeps ownership.
  return reinterpret_cast<LRESULT>(m_white.Get());
}

LRESULT CPolicySetsPage::OnSizeMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
  // WM_SIZE can arrive before OnInit has captured the controls, and then there is nothing to apply
  // yet.
  if (!m_anchors.Empty()) m_anchors.Apply(m_hWnd);
  handled = FALSE;
  return 0;
}

LRESULT CPolicySetsPage::OnShowPage(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_dirty) m_calls.WhenIdle([this] { Refresh(); });
  return 0;
}

LRESULT CPolicySetsPage::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled) {
  // A command given while a call is out runs after its answer is applied.
  const auto later = [this](void (CPolicySetsPage::*command)()) {
    m_calls.WhenIdle([this, command] { (this->*command)(); });
    return 0;
  };
  if (HIWORD(wp) == 1042) return later(&CPolicySetsPage::Refresh);  // F5
  if (LOWORD(wp) == kList && HIWORD(wp) == ob_console::kTreeListDelete) return later(&CPolicySetsPage::OnRemove);
  switch (LOWORD(wp)) {
    case 1001: return later(&CPolicySetsPage::OnAdd);
    case 1002: return later(&CPolicySetsPage::OnRemove);
    case 1003: return later(&CPolicySetsPage::OnPolicies);
    case 1176: return later(&CPolicySetsPage::OnProperties);
    case 1012: return later(&CPolicySetsPage::Refresh);
    default:
      handled = FALSE;
      return 0;
  }
}

LRESULT CPolicySetsPage::OnNotify(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  if (header->hwndFrom != m_list.m_hWnd) {
    handled = FALSE;
    return 0;
  }
  LRESULT result = 0;
  // Custom draw is offered to the list's own message map first, and its result goes back directly
  // when it handles the message.
  if (header->code == static_cast<UINT>(NM_CUSTOMDRAW) && m_list.ProcessWindowMessage(m_hWnd, msg, wp, lp, result))
    return result;
  if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
    UpdateControls();
  } else if (header->code == static_cast<UINT>(LVN_ITEMACTIVATE)) {
    // Right of the expand box only: a click on the box folds the row.
    POINT cursor{};
    GetCursorPos(&cursor);
    ScreenToClient(m_list.m_hWnd, &cursor);
    if (cursor.x > 16) OnPolicies();
  }
  // Reflects the notification to the list, so that its class can act on it after the page has.
  return SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wp, lp);
}

void CPolicySetsPage::OnInit() {
  m_anchors.Capture(m_hWnd, kResizeRules);
  HWND list = ::GetDlgItem(m_hWnd, kList);
  m_list.SubclassWindow(list);
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FLATSB | LVS_EX_FULLROWSELECT,
               LVS_EX_FLATSB | LVS_EX_FULLROWSELECT);
  RECT area{};
  ::GetClientRect(list, &area);
  // Leaves room for the vertical scroll bar, so its appearance does not force a horizontal one. A
  // client width of 617 with a bar of 17 gives w = 600 and columns of 200 and 400.
  const int w = area.right - area.left - GetSystemMetrics(SM_CXVSCROLL);
  const std::pair<unsigned, int> columns[] = {{141, w / 3}, {140, 2 * w / 3}};
  for (int i = 0; i < 2; ++i) {
    ob_console::InsertColumn(list, i, ob_ctl::LoadUiString(columns[i].first), columns[i].second);
  }
  m_images.Attach(ob_console::LoadSquareImageList(403, m_resources));
  if (m_images) {
    m_list.SetImageList(m_images, LVSIL_SMALL);
  }
  m_list.SetDataSource(&m_rows);
  // Has to come before Refresh, which starts the first call through m_calls.
  m_calls.Attach(m_hWnd);
  Refresh();
  m_loaded = true;
}

void CPolicySetsPage::Refresh() {
  // Collected now, because the answer handler in Reload clears the rows before the restoring code
  // runs.
  m_expanded.clear();
  for (int row = 0; row < m_rows.GetCount(); ++row) {
    const rarod::policy_set_t* set = CPolicySetsModel::SetOfRow(m_rows, row);
    if (set != nullptr && m_rows.IsExpanded(row)) m_expanded.insert(set->id);
  }
  if (!m_loaded) m_expanded.clear();
  Reload([this] {
    try {
      // Goes from the bottom up, so rows that appear or vanish below a set do not shift the
      // indexes still to be visited. A set whose id was not remembered, such as a new one, is
      // collapsed.
      for (int row = m_rows.GetCount() - 1; row >= 0; --row) {
        const rarod::policy_set_t* set = CPolicySetsModel::SetOfRow(m_rows, row);
        if (set == nullptr) continue;
        if (m_expanded.count(set->id) != 0) {
          if (!m_rows.IsExpanded(row)) m_list.ExpandItem(row);
        } else if (m_rows.IsExpanded(row)) {
          m_list.CollapseItem(row);
        }
      }
      // Folding changes the number of rows after Reload last reported it, so the list is told
      // again.
      m_list.UpdateItemCount();
      UpdateControls();
      m_dirty = false;
    } catch (const std::exception& error) {
      ShowGenericError(m_hWnd, error);
    }
    if (!m_ready) {
      // The first read is the page's load: the host shows the page now.
      m_ready = true;
      ::PostMessageW(::GetParent(m_hWnd), console::kPageLoadedMessage, reinterpret_cast<WPARAM>(m_hWnd), IDD);
    }
  });
}

void CPolicySetsPage::Reload(std::function<void()> then) {
  InvalidateRect(m_hWnd, nullptr, TRUE);
  // The groups, then the sets, on the page's worker under the wait cursor; a
  // failing read keeps what was read before it, and that is shown.
  struct SRead {
    CPolicySetsModel model;
    std::exception_ptr error;
  };
  m_calls.Run(
      [] {
        auto read = std::make_shared<SRead>();
        try {
          read->model.Load();
        } catch (...) {
          // Caught here so that the part already read travels back together with the error.
          read->error = std::current_exception();
        }
        return read;
      },
      [this, then](const console::CCallAnswer<std::shared_ptr<SRead>>& answer) {
        // The rows go first, because they point into the sets that the assignment to m_model
        // replaces.
        m_rows.Clear();
        SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
        m_list.UpdateItemCount();
        try {
          const SRead& read = *answer.Get();
          m_model = read.model;
          // Filled from m_model and not from the read result: the rows keep pointers to the sets,
          // and the result does not outlive the answer.
          m_model.Fill(m_rows, ob_ctl::LoadUiString(kPlaceholderText));
          // Raised only after Fill, so a partial read is on the screen when the message appears.
          if (read.error) std::rethrow_exception(read.error);
        } catch (const std::exception& error) {
          ShowError(m_hWnd, 347, error);
        }
        m_list.UpdateItemCount();
        // Runs after a failed read too, so the page still reports itself loaded and its buttons
        // are still updated.
        if (then) then();
      },
      true);
}

std::vector<int> CPolicySetsPage::SelectedRows() const {
  std::vector<int> rows;
  for (int row = -1;;) {
    // Starting from -1 finds the first selected row, and the message returns -1 when no more
    // follow. The result is in ascending order, so its front is the topmost selection.
    row = static_cast<int>(SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
    if (row < 0) return rows;
    rows.push_back(row);
  }
}

const rarod::policy_set_t* CPolicySetsPage::FirstSelectedSet() const {
  const std::vector<int> rows = SelectedRows();
  return rows.empty() ? nullptr : CPolicySetsModel::SetOfRow(m_rows, rows.front());
}

void CPolicySetsPage::UpdateControls() {
  const std::vector<int> rows = SelectedRows();
  const std::size_t s = rows.size();
  // n counts the selected sets and s all selected rows. A set selected with one of its groups
  // gives n = 1 and s = 2: removal is enabled, but the single-set commands are not.
  const std::size_t n = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](int row) {
    return CPolicySetsModel::SetOfRow(m_rows, row) != nullptr;
  }));
  for (const int id : {1002, 1011}) ::EnableWindow(::GetDlgItem(m_hWnd, id), n > 0 && s > 0);
  for (const int id : {1013, 1176, 1015}) ::EnableWindow(::GetDlgItem(m_hWnd, id), n > 0 && s == 1);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1003), n > 0 && s == 1 && m_editor != nullptr);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1001), m_wizard != nullptr);
  // Taken from the model, because the row count would include groups and placeholders.
  const int total = static_cast<int>(m_model.Sets().size());
  const std::wstring status = n == 0 ? ob_ctl::StrFormat(ob_ctl::LoadUiString(2523).c_str(), total)
                                     : ob_ctl::StrFormat(ob_ctl::LoadUiString(2525).c_str(), static_cast<int>(n), total);
  SetDlgItemTextW(m_hWnd, 1071, status.c_str());
}

void CPolicySetsPage::OnAdd() {
  try {
    if (m_wizard && m_wizard(m_hWnd)) Refresh();
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 348, error);
  }
  UpdateControls();
}

void CPolicySetsPage::OnPolicies() {
  const rarod::policy_set_t* set = FirstSelectedSet();
  if (set == nullptr || !m_editor) return;
  if (m_editor(m_hWnd, set->id)) Refresh();
  UpdateControls();
}

void CPolicySetsPage::OnProperties() {
  try {
    const rarod::policy_set_t* set = FirstSelectedSet();
    if (set == nullptr) return;
    CPolicySetPropertiesDlg dialog(set->name, set->description);
    if (dialog.DoModal(m_hWnd) != IDOK) return;
    // Sent on the page's worker under the wait cursor when either text differs;
    // the sets are read again after the answer.
    m_calls.Run(
        [model = m_model, id = set->id, name = dialog.Name(), description = dialog.Description()]() mutable {
          // Works on a copy of the model, so the texts Update stores locally are dropped with it;
          // the page gets them from the Refresh that follows.
          return model.Update(id, name, description);
        },
        [this](const console::CCallAnswer<bool>& answer) {
          // Needs its own try: the outer one covers the dialog and the start of the call, while an
          // error from the worker comes out of answer.Get here.
          try {
            if (answer.Get()) Refresh();
          } catch (const std::exception& error) {
            ShowError(m_hWnd, 354, error);
          }
        },
        true);
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 354, error);
  }
}

void CPolicySetsPage::OnRemove() {
  std::vector<std::int32_t> ids;
  for (const int row : SelectedRows()) {
    // Selected group and placeholder rows are skipped; if nothing else is selected, no question is
    // asked.
    if (const rarod::policy_set_t* set = CPolicySetsModel::SetOfRow(m_rows, row)) ids.push_back(set->id);
  }
  if (ids.empty()) return;
  if (ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(204), ob_ctl::LoadAppTitle(), MB_YESNO | MB_ICONQUESTION) !=
      IDYES) {
    return;
  }
  // Removed one after the other on the page's worker under the wait cursor,
  // up to the first refusal; the sets are read again when any went.
  struct SRemoved {
    std::size_t removed = 0;
    std::exception_ptr error;
  };
  m_calls.Run(
      [model = m_model, ids]() mutable {
        SRemoved done;
        try {
          // The count is written through a reference into done, so it survives the exception
          // caught below.
          model.Remove(ids, done.removed);
        } catch (...) {
          done.error = std::current_exception();
        }
        return done;
      },
      [this](const console::CCallAnswer<SRemoved>& answer) {
        const SRemoved& done = answer.Get();
        if (done.error) {
          try {
            // Rethrown only to reach the message text. A refusal does not end the handler: if one
            // of three sets went before it, removed is 1 and the page still refreshes and tells
            // the markers page.
            std::rethrow_exception(done.error);
          } catch (const std::exception& error) {
            ShowError(m_hWnd, 349, error);
          }
        }
        if (done.removed > 0) {
          Refresh();
          if (m_tell) m_tell(kMarkersPage);
        }
        InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
        UpdateControls();
      },
      true);
}

}  // namespace markers
