/*
 * Runs a dialog listing the controlled guest file paths of one machine, where the user can import
 * a checksum file or take chosen paths off the list. Requests go through m_calls: one lambda makes
 * the cmid call on a worker with copied values, a second applies the answer to the window.
 * m_rowTexts owns the path strings and each row's lParam points at one of them, which is how a row
 * leads back to its path. Prompts, file choice and credentials come through m_seams, and an unset
 * prompt counts as a refusal.
 */
#include "guest-files-dlg.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "console-pages/rule-templates.h"
#include "guest-files.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/column-layout.h"
#include "ui-console/settings-store.h"

namespace integrity {
namespace {

// Shows the wait cursor for the length of a scope and puts the earlier one back on every way out,
// early returns included. Copying is barred because a copy would restore the cursor a second time.
class CWaitCursor {
 public:
  CWaitCursor() : m_old(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT))) {}
  ~CWaitCursor() { ::SetCursor(m_old); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  HCURSOR m_old;
};

}  // namespace

CGuestFilesDlg::CGuestFilesDlg(std::wstring vmUid, HINSTANCE resources, SGuestFilesSeams seams)
    : m_uid(std::move(vmUid)), m_resources(resources), m_seams(std::move(seams)),
      m_white(::CreateSolidBrush(RGB(255, 255, 255))) {}

CGuestFilesDlg::~CGuestFilesDlg() = default;

// A text that cannot be loaded shows up as its number, so a missing 489 gives "#489" instead of a
// blank label.
std::wstring CGuestFilesDlg::Text(unsigned id) const {
  std::wstring text = console::LoadUiText(m_resources, id);
  return text.empty() ? L"#" + std::to_wstring(id) : text;
}

LRESULT CGuestFilesDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(GetParent());
  RECT client{};
  GetClientRect(&client);
  // The starting client size and the control rectangles taken below are the base from which OnSize
  // works out each layout. A control that is absent is left out, so OnSize never looks for it.
  m_initialSize = {client.right, client.bottom};
  for (int id : {kList, kImport, kCancelControl, IDCANCEL, 1011, 1020, 1060, 1038}) {
    if (HWND item = GetDlgItem(id)) {
      RECT r{};
      ::GetWindowRect(item, &r);
      ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
      m_initialRects.emplace_back(id, r);
    }
  }
  HWND list = GetDlgItem(kList);
  m_list.SubclassWindowKeepStyles(list);
  m_list.SetDefaultExtendedStyle();
  ob_console::ListColumnsLayout layout = ob_console::DefaultLayout({100});
  // Unreadable settings only cost the user the stored column width: the default layout of one
  // column, 100 wide, stays in place and the dialog still opens.
  try {
    layout = ob_console::CCfgImpl::Instance().GetGuestFiles();
  } catch (const std::exception& e) {
    ob_log::WarningFormat("%s", ob::GetExceptionText(e));
  }
  ob_console::ApplyColumnsLayout(layout, list, {Text(489)});
  // The call queue gets its window before LoadList starts the first call, because the answers are
  // applied to this window.
  m_calls.Attach(m_hWnd);
  LoadList();
  for (int id : {1020, kImport}) {
    if (HWND item = GetDlgItem(id)) ::EnableWindow(item, TRUE);
  }
  UpdateButtons();
  return TRUE;
}

LRESULT CGuestFilesDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  // Closing comes first, so that no answer handler, each of which holds this, runs against a
  // dialog being torn down.
  m_calls.Close();  // an answer still out applies nothing
  // A failing settings store must not throw out of the window procedure.
  try {
    if (m_seams.storeLayout) {
      m_seams.storeLayout(m_list.m_hWnd);
    } else {
      ob_console::ListColumnsLayout layout = ob_console::CCfgImpl::Instance().GetGuestFiles();
      // The settings are written only when the capture reports true. The layout is read from the
      // store first and then updated from the list.
      if (ob_console::CaptureColumnsLayout(layout, m_list.m_hWnd)) ob_console::CCfgImpl::Instance().UseGuestFiles(layout);
    }
  } catch (const std::exception& e) {
    ob_log::WarningFormat("The guest files list's layout was not stored: %s", ob::GetExceptionText(e));
  }
  return 0;
}

void CGuestFilesDlg::LoadList() {
  Invalidate();
  m_calls.Run(
      [uid = m_uid] {
        std::vector<rarod::guest_file_path_t> records;
        ob_log::InfoFormat("Retrieving controlled guest file list for %1% VM.", uid);
        cmidGetGuestFilePaths(uid, &records);
        ob_log::InfoFormat("Completed. '%1%' files have been retrieved", static_cast<int>(records.size()));
        return records;
      },
      [this](const console::CCallAnswer<std::vector<rarod::guest_file_path_t>>& answer) {
        std::vector<rarod::guest_file_path_t> records;
        m_rowTexts.clear();
        try {
          // Get rethrows a failure of the call. The records then stay empty, so after the error is
          // reported the list is emptied and not left with old rows.
          records = answer.Get();
        } catch (const std::exception& e) {
          if (m_seams.error) m_seams.error(m_hWnd, 484, e);
        }
        HWND list = m_list.m_hWnd;
        ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        try {
          ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
          for (const auto& record : records) {
            // Each string has its own heap block, so its address in lParam stays good when
            // m_rowTexts grows and moves its pointers.
            auto text = std::make_shared<std::wstring>(record.file_path);
            m_rowTexts.push_back(text);
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            // The text has already been added, so the index is the size less one: the first record
            // makes the size 1 and goes in as row 0.
            item.iItem = static_cast<int>(m_rowTexts.size()) - 1;
            item.pszText = text->data();
            item.lParam = reinterpret_cast<LPARAM>(text.get());
            ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
          }
          if (!records.empty()) m_list.SelectSingleItem(0);
        } catch (const std::exception& e) {
          if (m_seams.error) m_seams.error(m_hWnd, 484, e);
        }
        ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(list, nullptr, TRUE);
        UpdateButtons();
      },
      true);
}

LRESULT CGuestFilesDlg::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  m_calls.Deliver();
  return 0;
}

LRESULT CGuestFilesDlg::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) {
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
    // A dialog procedure passes its result through DWLP_MSGRESULT. TRUE there stops further
    // handling, which would otherwise set the ordinary cursor again while a call is out.
    return TRUE;
  }
  handled = FALSE;
  return 0;
}

// Enables the controls that need a selection, and must be called after any change to the rows or
// the selection. Import does not depend on one and is left alone.
void CGuestFilesDlg::UpdateButtons() {
  const bool any = ::SendMessageW(m_list.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0) > 0;
  for (int id : {1011, kCancelControl}) {
    if (HWND item = GetDlgItem(id)) ::EnableWindow(item, any ? TRUE : FALSE);
  }
  Invalidate();
}

// Reads the paths in list order through lParam. A row without a text yields an empty string, so
// that position i in the result is still row i.
std::vector<std::wstring> CGuestFilesDlg::Rows() const {
  std::vector<std::wstring> rows;
  const int count = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = i;
    ::SendMessageW(m_list.m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    rows.push_back(item.lParam ? *reinterpret_cast<const std::wstring*>(item.lParam) : std::wstring());
  }
  return rows;
}

// Replaces the selection and does not add to it. The index -1 addresses all rows, so with row 1
// selected, a call with 0 and 2 leaves just those two; an empty vector clears everything.
void CGuestFilesDlg::SelectRows(const std::vector<int>& rows) {
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED;
  ::SendMessageW(m_list.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (int row : rows) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    ::SendMessageW(m_list.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  }
  UpdateButtons();
}

// An empty result means that no credentials were given or no seam is set; both callers then stop
// without an error message.
std::optional<rarod::creds_t> CGuestFilesDlg::Credentials() {
  auto obtained = m_seams.credentials ? m_seams.credentials(m_hWnd) : std::nullopt;
  if (!obtained) return std::nullopt;
  return console::QueueCredsNews(m_calls, std::move(*obtained));
}

void CGuestFilesDlg::Import() {
  try {
    const std::wstring mask = vmx_diff_ui::GuestFileMask(m_uid);
    const auto path = m_seams.openFile ? m_seams.openFile(::GetActiveWindow(), mask) : std::nullopt;
    if (!path) return;
    // A file whose path does not name this machine needs the user's consent. Without an ask seam
    // the import is dropped, so a mismatch is never accepted silently.
    if (!vmx_diff_ui::PathNamesMachine(*path, m_uid) && (!m_seams.ask || !m_seams.ask(m_hWnd, Text(491)))) return;
    const auto creds = Credentials();
    if (!creds) return;
    // Sent on the dialog's worker under the wait cursor; the list is read again
    // and the box shown after the answer.
    m_calls.Run([creds = *creds, path = *path] { cmidSetGuestFileChecksums(creds, path, nullptr); },
                [this](const console::CCallAnswer<void>& answer) {
                  try {
                    answer.Get();
                    LoadList();
                    // LoadList has just queued another call, so waiting for idle brings the
                    // success message up after the list has been reloaded, not over the old rows.
                    m_calls.WhenIdle([this] {
                      if (m_seams.inform) m_seams.inform(m_hWnd, Text(490));
                    });
                  } catch (const std::exception& e) {
                    if (m_seams.error) m_seams.error(m_hWnd, 487, e);
                  }
                },
                true);
  } catch (const std::exception& e) {
    if (m_seams.error) m_seams.error(m_hWnd, 487, e);
  }
}

void CGuestFilesDlg::CancelControl() {
  CWaitCursor wait;
  Invalidate();
  HWND list = m_list.m_hWnd;
  const int selected = static_cast<int>(::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
  if (selected == 0) return;
  const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  // The wording depends on whether the whole list is selected: 3 of 3 rows passes true, 2 of 3
  // passes false.
  const std::wstring question = vmx_diff_ui::CancelControlQuestion(selected == count, Text(204), Text(478));
  if (!m_seams.ask || !m_seams.ask(m_hWnd, question)) return;
  Invalidate();
  try {
    const auto creds = Credentials();
    if (creds) {
      std::vector<std::wstring> paths;
      std::vector<LPARAM> params;
      // The search begins after the given index, so -1 makes it start at row 0, and a result of -1
      // ends the loop.
      for (int i = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
           i >= 0; i = static_cast<int>(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(i), LVNI_SELECTED))) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        ::SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
        if (!item.lParam) continue;
        paths.push_back(*reinterpret_cast<const std::wstring*>(item.lParam));
        // The lParam is kept as the row's identity until the answer comes, because a row number
        // may have shifted by then.
        params.push_back(item.lParam);
      }
      // Sent on the dialog's worker under the wait cursor; the rows go when it answers.
      m_calls.Run([creds = *creds, records = vmx_diff_ui::RemovalRecords(m_uid, paths)] {
                    cmidRemoveGuestFilePaths(creds, records);
                  },
                  [this, params](const console::CCallAnswer<void>& answer) {
                    HWND list = m_list.m_hWnd;
                    try {
                      answer.Get();
                      ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
                      for (LPARAM param : params) {
                        LVFINDINFOW find{};
                        find.flags = LVFI_PARAM;
                        find.lParam = param;
                        // Each row is looked up afresh, since every deletion moves the later ones
                        // up: once row 1 is gone, the former row 2 is row 1. A row no longer found
                        // gives -1 and is passed over.
                        const int row = static_cast<int>(::SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                                                        reinterpret_cast<LPARAM>(&find)));
                        if (row >= 0) ::SendMessageW(list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
                        // The string is released after its row is deleted, because the row's
                        // lParam points at it.
                        m_rowTexts.erase(std::remove_if(m_rowTexts.begin(), m_rowTexts.end(),
                                                        [param](const auto& t) {
                                                          return reinterpret_cast<LPARAM>(t.get()) == param;
                                                        }),
                                         m_rowTexts.end());
                      }
                      if (::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 0) m_rowTexts.clear();
                      ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
                    } catch (const std::exception& e) {
                      if (m_seams.error) m_seams.error(m_hWnd, 485, e);
                    }
                    ::InvalidateRect(list, nullptr, TRUE);
                    UpdateButtons();
                    ::SetFocus(list);
                  },
                  true);
      // Once the request is out, its answer handler does the repainting, button update and focus.
      // The lines at the end serve the paths where nothing was sent.
      return;
    }
  } catch (const std::exception& e) {
    // Catches what fails before the request is out, such as obtaining credentials or building the
    // records. A failure of the request itself reaches the handler above and is reported with 485.
    if (m_seams.error) m_seams.error(m_hWnd, 5029, e);
  }
  ::InvalidateRect(list, nullptr, TRUE);
  UpdateButtons();
  ::SetFocus(list);
}

LRESULT CGuestFilesDlg::OnNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->hwndFrom == m_list.m_hWnd && header->code == NM_CUSTOMDRAW) {
    // Custom drawing is offered to the list's own message map first. If that does not take it, the
    // notification goes on through the checks below.
    LRESULT result = 0;
    if (m_list.ProcessWindowMessage(m_hWnd, message, wParam, lParam, result, 0)) return result;
  }
  if (header->idFrom == static_cast<UINT_PTR>(kList) && header->code == LVN_ITEMCHANGED) {
    UpdateButtons();
    return 0;
  }
  handled = FALSE;
  return 0;
}

// Import and removal wait for a running call, but IDCANCEL closes at once; OnDestroy then discards
// an answer still due.
LRESULT CGuestFilesDlg::OnCommand(WORD, WORD id, HWND, BOOL&) {
  // A command given while a call is out runs after its answer is applied.
  if (id == kImport) m_calls.WhenIdle([this] { Import(); });
  else if (id == kCancelControl || id == kList) m_calls.WhenIdle([this] { CancelControl(); });
  else if (id == IDCANCEL) EndDialog(IDCANCEL);
  return 0;
}

LRESULT CGuestFilesDlg::OnColour(UINT, WPARAM wParam, LPARAM, BOOL&) {
  ::SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
  // The brush remains the property of m_white; the system only borrows it to paint the background.
  // Transparent text mode lets that white show behind the letters.
  return reinterpret_cast<LRESULT>(m_white.Get());
}

LRESULT CGuestFilesDlg::OnSize(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
  handled = FALSE;
  // A size message that arrives before OnInitDialog has recorded the starting size has nothing to
  // measure against.
  if (m_initialSize.cx == 0) return 0;
  // Growth is counted from the starting size and never goes below 0, so a smaller window keeps the
  // starting layout. From 400x300 to 500x360, dx is 100 and dy is 60: the list grows by both,
  // IDCANCEL moves by both, 1038 widens by 100 and drops by 60, and the buttons beside them move
  // right by 100.
  const int dx = std::max(0, static_cast<int>(LOWORD(lParam)) - static_cast<int>(m_initialSize.cx));
  const int dy = std::max(0, static_cast<int>(HIWORD(lParam)) - static_cast<int>(m_initialSize.cy));
  for (const auto& [id, r] : m_initialRects) {
    // Working from the recorded rectangle, not the current one, keeps repeated resizing from
    // adding up.
    RECT to = r;
    if (id == kList || id == 1060) {
      to.right += dx;
      to.bottom += dy;
    } else if (id == IDCANCEL) {
      ::OffsetRect(&to, dx, dy);
    } else if (id == 1038) {
      to.right += dx;
      ::OffsetRect(&to, 0, dy);
    } else {
      ::OffsetRect(&to, dx, 0);
    }
    ::MoveWindow(GetDlgItem(id), to.left, to.top, to.right - to.left, to.bottom - to.top, TRUE);
  }
  return 0;
}

}  // namespace integrity
