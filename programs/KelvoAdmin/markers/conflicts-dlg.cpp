/*
 * Shows marker conflicts in a custom-drawn report list and lets the user check the machines again.
 * m_conflicts keeps the entries and writes the visible rows into m_model; the list reads its rows
 * from that model and has the dialog as the source of each row's colours and level. OnInitDialog
 * connects these parts, then FillList and UpdateLinks bring the screen up to date. A refresh
 * obtains credentials, checks the machines on a worker and feeds the answers to m_conflicts back
 * in the dialog, which then refills the list or closes.
 */
#include "programs/KelvoAdmin/markers/conflicts-dlg.h"

#include <exception>
#include <map>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "controls/control-factories.h"
#include "controls/wizard.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/list-paint.h"
#include "ui-console/column-layout.h"

namespace markers {
namespace {

// The loaded string comes first, then a blank line and the exception's own text, which is
// converted from UTF-8.
void ShowError(HWND parent, unsigned id, const std::exception& error) {
  ob_ctl::ShowWzdMessage(parent, ob_ctl::LoadUiString(id) + L"\n\n" + ::FromUtf8(error.what()),
                         ob_ctl::LoadAppTitle(), MB_ICONERROR);
}

}  // namespace

CSmarkerConflictsDlg::CSmarkerConflictsDlg(std::int32_t partakerType, const console::CSmarkersCache* cache,
                                           ConflictEntries entries, HINSTANCE resources)
    : m_resources(resources),
      m_white(CreateSolidBrush(RGB(255, 255, 255))),
      m_conflicts(partakerType, cache, std::move(entries)) {}

CSmarkerConflictsDlg::~CSmarkerConflictsDlg() = default;

// The row is a position in m_model, so the record is looked up through the model; a row without a
// record gets no colours.
std::vector<COLORREF> CSmarkerConflictsDlg::GetCategoryColors(HWND, int row) {
  const SConflictRecord* record = m_conflicts.RecordAt(m_model, row);
  if (record == nullptr) return {};
  const auto colours = m_conflicts.CategoryColors(*record);
  return {colours.begin(), colours.end()};
}

int CSmarkerConflictsDlg::GetLevelId(HWND, int row) {
  const SConflictRecord* record = m_conflicts.RecordAt(m_model, row);
  return record == nullptr ? 0 : static_cast<int>(m_conflicts.LevelId(*record));
}

// The system paints with the returned brush after this handler ends, so m_white must live as long
// as the dialog. The transparent mode keeps text from drawing its own background over the white.
LRESULT CSmarkerConflictsDlg::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white.Get());
}

LRESULT CSmarkerConflictsDlg::OnRefreshCommand(WORD, WORD, HWND, BOOL&) {
  m_calls.WhenIdle([this] { OnRefresh(); });
  return 0;
}

LRESULT CSmarkerConflictsDlg::OnCancelCommand(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

// The list's notifications: its custom drawing, the links on a change of the
// selection (not on a click in the check box column), the rest reflected to it.
LRESULT CSmarkerConflictsDlg::OnNotify(UINT msg, WPARAM wp, LPARAM lp, BOOL& handled) {
  auto* header = reinterpret_cast<NMHDR*>(lp);
  if (header->hwndFrom != m_list.m_hWnd) {
    handled = FALSE;
    return 0;
  }
  LRESULT result = 0;
  if (header->code == static_cast<UINT>(NM_CUSTOMDRAW) && m_list.ProcessWindowMessage(m_hWnd, msg, wp, lp, result))
    return result;
  if (header->code == static_cast<UINT>(LVN_ITEMCHANGED)) {
    POINT cursor{};
    ::GetCursorPos(&cursor);
    ::ScreenToClient(m_list.m_hWnd, &cursor);
    // The test takes the pointer's present place in the list's client coordinates: at x = 16 the
    // links stay as they are, at 17 they are updated.
    if (cursor.x > 16) UpdateLinks();
  }
  return ::SendMessageW(header->hwndFrom, OCM__BASE + WM_NOTIFY, wp, lp);
}

LRESULT CSmarkerConflictsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(::GetParent(m_hWnd));
  // A link that is not in the dialog or cannot be made is skipped, and the setup goes on without
  // it.
  for (const int id : {kRefreshLink, 1108, 1115}) {
    ob_ctl::ISkinControl* made = nullptr;
    if (HWND item = ::GetDlgItem(m_hWnd, id)) {
      if (ob_ctl::CreateHotLink(item, made, 0, 0, 0, 400, true, L"", L"") && made != nullptr) {
        m_controls.emplace_back(made);
      }
    }
  }
  ob_ctl::ISkinControl* close = nullptr;
  if (ob_ctl::CreateBlueButton(::GetDlgItem(m_hWnd, IDCANCEL), close, 0, 0, 0, L"") && close != nullptr) {
    m_controls.emplace_back(close);
  }
  HWND list = ::GetDlgItem(m_hWnd, kListId);
  m_list.SubclassWindow(list);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FLATSB | LVS_EX_FULLROWSELECT,
               LVS_EX_FLATSB | LVS_EX_FULLROWSELECT);
  m_list.SetColumnSource(this);
  m_list.SetMarkerColumns(1, 2);
  RECT client{};
  ::GetClientRect(list, &client);
  // Room for a vertical scroll bar is set aside first, so its appearance does not push the columns
  // out of view. The shares round down: a w of 503 gives 201, 100, 100 and 100, which is 501 and
  // never more than w.
  const int w = client.right - client.left - GetSystemMetrics(SM_CXVSCROLL);
  const std::pair<unsigned, int> columns[] = {{141, 2 * w / 5}, {248, w / 5}, {249, w / 5}, {1453, w / 5}};
  for (int i = 0; i < 4; ++i) {
    ob_console::InsertColumn(list, i, ob_ctl::LoadUiString(columns[i].first), columns[i].second);
  }
  m_images.Attach(ob_console::LoadSquareImageList(121, m_resources));
  if (m_images) {
    m_list.SetImageList(m_images, LVSIL_SMALL);
  }
  m_list.SetDataSource(&m_model);
  m_calls.Attach(m_hWnd);
  FillList();
  UpdateLinks();
  return FALSE;
}

// The model and the list are emptied and the count updated before the new rows are built. A
// failing Fill is reported but does not return early, so the count is still brought in line with
// the model and the old cursor comes back.
void CSmarkerConflictsDlg::FillList() {
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  ::InvalidateRect(m_hWnd, nullptr, TRUE);
  m_model.Clear();
  ::SendMessageW(m_list.m_hWnd, LVM_DELETEALLITEMS, 0, 0);
  m_list.UpdateItemCount();
  try {
    m_conflicts.Fill(m_model, [](unsigned id) { return ob_ctl::LoadUiString(id); });
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 167, error);
  }
  m_list.UpdateItemCount();
  SetCursor(old);
}

// Link 1108 needs a selected row, link 1115 only a row in the list. Callers run this after
// FillList, because refilling changes both conditions.
void CSmarkerConflictsDlg::UpdateLinks() {
  ::EnableWindow(::GetDlgItem(m_hWnd, 1108), ::SendMessageW(m_list.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0) != 0);
  ::EnableWindow(::GetDlgItem(m_hWnd, 1115), ::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0) > 0);
}

void CSmarkerConflictsDlg::OnRefresh() {
  // Stays empty only when the credentials callback returns nothing, which ends the refresh
  // quietly. Without a callback, default credentials are used.
  std::optional<rarod::creds_t> creds;
  try {
    if (!m_credentials) {
      creds = rarod::creds_t{};
    } else if (auto obtained = m_credentials(m_hWnd)) {
      creds = console::QueueCredsNews(m_calls, std::move(*obtained));
    }
  } catch (const std::exception& error) {
    ShowError(m_hWnd, 1452, error);
    return;
  }
  if (!creds) return;  // declined: the list stays as it is
  // The worker gets its own copy of the names and so never touches m_conflicts, which belongs to
  // the window's thread.
  std::vector<std::wstring> names;
  for (const auto& entry : m_conflicts.Entries()) names.push_back(entry.first);
  // Every machine checked on the dialog's worker, in the entries' order; the
  // list changes only with the answer, and not at all when a check fails.
  using Found = std::map<std::wstring, std::vector<rarod::smarker_conflict_t>>;
  m_calls.Run(
      [creds = *creds, names] {
        Found found;
        // Indexing creates the machine's entry before the check runs, so a machine without
        // conflicts still has an empty list in the answer.
        for (const auto& name : names) cmidCheckSmarkersConsistency(creds, name, &found[name]);
        return found;
      },
      [this](const console::CCallAnswer<Found>& answer) {
        try {
          // Get is called inside the try so that a failure it throws is shown before Recheck has
          // altered any entry.
          const Found& found = answer.Get();
          const bool left = m_conflicts.Recheck([&](const std::wstring& name) {
            const auto at = found.find(name);
            return at == found.end() ? std::vector<rarod::smarker_conflict_t>{} : at->second;
          });
          // With nothing left to show, the dialog says so and closes without refilling the list.
          if (!left) {
            ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(1451), ob_ctl::LoadAppTitle(), MB_OK);
            EndDialog(IDCANCEL);
            return;
          }
          FillList();
          UpdateLinks();
        } catch (const std::exception& error) {
          ShowError(m_hWnd, 1452, error);
        }
      },
      true);
}

}  // namespace markers
