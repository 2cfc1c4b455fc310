/*
 * Shows the server's protected subnets in a list and lets the user add, change and remove them
 * through a small editor dialog. Server calls are handed to m_calls, which runs the first function
 * on a worker and the second, with its answer, on the window thread. Worker functions therefore
 * use only copies, while the list, m_records and m_changed are touched on the window thread alone.
 * Rows are tied to their subnets by a key in the item data, which stays valid when row numbers
 * shift. The list changes only after the server has answered.
 */
#include "subnets-dlg.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "controls/text-utils.h"
#include "platform/ui/commctrl/commctrl.h"
#include "ui-console/column-layout.h"
#include "ui-console/settings-store.h"
#include "subnet-text.h"
#include "vlan-dialogs.h"

namespace kelvo_networks {

namespace {

// Keeps the dialog's size and splits the spare room evenly: a 400 wide dialog over a 1000 wide
// owner starts 300 from its left edge. Without an owner it stays where it is.
void CentreOverOwner(HWND dialog) {
  HWND owner = ::GetParent(dialog);
  RECT mine{}, theirs{};
  ::GetWindowRect(dialog, &mine);
  if (!owner || !::GetWindowRect(owner, &theirs)) return;
  const int w = mine.right - mine.left, h = mine.bottom - mine.top;
  ::MoveWindow(dialog, theirs.left + ((theirs.right - theirs.left) - w) / 2,
               theirs.top + ((theirs.bottom - theirs.top) - h) / 2, w, h, FALSE);
}

// Used only to decide whether OK is enabled; the text in the edit field is left as typed.
std::wstring Trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

}  // namespace

// ---- the subnet editor ---------------------------------------------------------

LRESULT CSubnetEditDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CentreOverOwner(m_hWnd);
  m_skin.Attach(m_hWnd, IDD, nullptr);
  HWND edit = ::GetDlgItem(m_hWnd, 1205);
  ::SetWindowTextW(edit, m_initial.c_str());
  ::SetFocus(edit);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), !Trim(m_initial).empty());
  // FALSE tells the dialog manager to leave the focus alone, because it was just set to the edit
  // field.
  return FALSE;
}

LRESULT CSubnetEditDlg::OnChanged(WORD, WORD, HWND, BOOL&) {
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), !Trim(ItemText(m_hWnd, 1205)).empty());
  return 0;
}

// Serves both OK and Cancel. A refused text leaves the editor open for correction, and the dialog
// ends with IDOK only once a subnet was accepted.
LRESULT CSubnetEditDlg::OnClose(WORD, WORD id, HWND, BOOL&) {
  if (id == IDCANCEL) {
    EndDialog(IDCANCEL);
    return 0;
  }
  const SubnetInput input = AcceptSubnetText(ItemText(m_hWnd, 1205), m_initial, m_held);
  if (input.refusal == 5028) {
    // The error seam takes an exception, so the conversion's text is wrapped in one to appear as
    // the details.
    m_seams.error(m_hWnd, 5028, CObError(input.details, "CSubnetEditDlg::OnCloseCmd", boost::system::generic_category()));
    return 0;
  }
  if (input.refusal != 0) {
    m_seams.refuse(m_hWnd, input.refusal);
    ::SetFocus(::GetDlgItem(m_hWnd, 1205));
    return 0;
  }
  // Until this line m_subnet still holds the initial text, so Subnet() is a new value only after
  // IDOK.
  m_subnet = input.subnet;
  EndDialog(IDOK);
  return 0;
}

// ---- the subnets dialog --------------------------------------------------------

std::vector<std::wstring> CProtectedSubnetsDlg::Subnets() const {
  // Read through the rows and not from m_records, whose order is that of the keys.
  std::vector<std::wstring> subnets;
  const int rows = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) subnets.push_back(RowSubnet(row));
  return subnets;
}

LRESULT CProtectedSubnetsDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CentreOverOwner(m_hWnd);
  m_skin.Attach(m_hWnd, IDD, m_resources);
  HWND list = ::GetDlgItem(m_hWnd, 1204);
  // From here on m_list.m_hWnd is the list's window, which all the row methods send their messages
  // to.
  m_list.SubclassWindowKeepStyles(list);
  m_list.SetDefaultExtendedStyle();
  // The stored layout is read, never written back: the dialog is no page.
  ob_console::ApplyColumnsLayout(ob_console::CCfgImpl::Instance().GetProtectedSubnets(), list,
                                 {NetworksText(m_resources, 5025), NetworksText(m_resources, 5026)});
  // The calls are tied to this window before LoadSubnets starts the first one.
  m_calls.Attach(m_hWnd);
  LoadSubnets();
  ::EnableWindow(::GetDlgItem(m_hWnd, 1008), TRUE);  // adding is always possible
  // The rows arrive later with the answer, so Remove and Change start disabled.
  UpdateButtons();
  return TRUE;
}

LRESULT CProtectedSubnetsDlg::OnCallAnswered(UINT, WPARAM, LPARAM, BOOL&) {
  // Runs the answer functions passed to Run, here on the window thread, which is why they may
  // change the list.
  m_calls.Deliver();
  return 0;
}

LRESULT CProtectedSubnetsDlg::OnSetCursor(UINT, WPARAM, LPARAM, BOOL& handled) {
  if (m_calls.SetCursorWhileBusy()) {
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
    return TRUE;
  }
  handled = FALSE;
  return 0;
}

LRESULT CProtectedSubnetsDlg::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_calls.Close();  // an answer still out applies nothing
  handled = FALSE;
  return 0;
}

// Replaces the whole list with what the server holds. It runs at start and again after a change
// that was only half carried out.
void CProtectedSubnetsDlg::LoadSubnets() {
  m_calls.Run(
      [] {
        std::vector<std::wstring> subnets;
        ob_log::Info("Retrieving protected subnet list.");
        cmidGetProtectedNetworks(&subnets);
        ob_log::InfoFormat("Completed. '%1%' subnets have been retrieved", subnets.size());
        return subnets;
      },
      [this](const console::CCallAnswer<std::vector<std::wstring>>& answer) {
        std::vector<std::wstring> subnets;
        try {
          // Get rethrows what the worker's call threw. The error is then shown and `subnets` stays
          // empty, so the list is emptied too.
          subnets = answer.Get();
        } catch (const std::exception& e) {
          m_seams.error(m_hWnd, 486, e);
        }
        HWND list = m_list.m_hWnd;
        ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
        ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
        // Rows and records are cleared together. m_nextKey isn't reset, so a key from before the
        // reload can't match a new row.
        m_records.clear();
        // A row whose prefix length is none still shows, and so do the rows after it.
        for (const auto& subnet : subnets) AppendRow(subnet);
        if (!subnets.empty()) SelectRow(0);
        ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(list, nullptr, TRUE);
        // Needed even when the answer is empty, as no row is selected then.
        UpdateButtons();
      },
      true);
}

int CProtectedSubnetsDlg::AppendRow(const std::wstring& subnet) {
  const LPARAM key = m_nextKey++;
  m_records[key] = subnet;
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  // The row is inserted blank and WriteRow fills both cells, so new and changed rows are written
  // in one way.
  std::wstring empty;
  item.pszText = empty.data();
  item.lParam = key;
  const int row = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  WriteRow(row, subnet);
  return row;
}

void CProtectedSubnetsDlg::WriteRow(int row, const std::wstring& subnet) {
  const SubnetCells cells = SplitSubnetForDisplay(subnet);
  std::wstring mask = cells.mask;
  if (cells.badPrefix) {
    mask = NetworksText(m_resources, 5031);
    // The text's "%s" is replaced by the prefix as it came, so a prefix of 40 appears as "/40". A
    // text without the placeholder is shown as it is.
    if (const auto at = mask.find(L"%s"); at != std::wstring::npos) mask.replace(at, 2, L"/" + cells.mask);
  }
  LVITEMW cell{};
  cell.iSubItem = 0;
  // pszText wants a writable buffer, so a local copy is used; it must live until SendMessage
  // returns.
  std::wstring address = cells.address;
  cell.pszText = address.data();
  ::SendMessageW(m_list.m_hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
  cell.iSubItem = 1;
  cell.pszText = mask.data();
  ::SendMessageW(m_list.m_hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&cell));
}

std::wstring CProtectedSubnetsDlg::RowSubnet(int row) const {
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  // A row that doesn't exist, or a key without a record, gives an empty text.
  if (!::SendMessageW(m_list.m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return {};
  const auto it = m_records.find(item.lParam);
  return it == m_records.end() ? std::wstring() : it->second;
}

// Turns a key back into the present row number, or -1 when the row is gone. Answer functions need
// it because rows may have moved since the call was started.
int CProtectedSubnetsDlg::FindRow(LPARAM key) const {
  LVFINDINFOW find{};
  find.flags = LVFI_PARAM;
  find.lParam = key;
  return static_cast<int>(
      ::SendMessageW(m_list.m_hWnd, LVM_FINDITEMW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

std::vector<int> CProtectedSubnetsDlg::SelectedRows() const {
  std::vector<int> rows;
  int row = -1;
  // Starting at -1 searches from the top, and each search begins after the row given, so the rows
  // come in ascending order until -1 ends the loop.
  while ((row = static_cast<int>(
              ::SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0)
    rows.push_back(row);
  return rows;
}

void CProtectedSubnetsDlg::SelectRow(int row) { m_list.SelectSingleItem(row); }

// With three rows, one selected enables both buttons, two selected enable only Remove, and three
// selected enable neither. It must run after every change of rows or selection.
void CProtectedSubnetsDlg::UpdateButtons() {
  const int selected = static_cast<int>(SelectedRows().size());
  const int rows = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  ::EnableWindow(::GetDlgItem(m_hWnd, 1002), CanRemoveSubnets(selected, rows));
  ::EnableWindow(::GetDlgItem(m_hWnd, 1004), CanChangeSubnet(selected));
}

LRESULT CProtectedSubnetsDlg::OnNotify(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->hwndFrom == m_list.m_hWnd) {
    if (header->code == NM_CUSTOMDRAW) {
      LRESULT result = 0;
      // The list draws its own rows: the notification is passed to its message map, and the
      // drawing result goes back through DWLP_MSGRESULT.
      if (m_list.ProcessWindowMessage(m_hWnd, message, wParam, lParam, result)) {
        ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
        return result;
      }
    }
    if (header->code == LVN_ITEMCHANGED) {
      UpdateButtons();
      return 0;
    }
    if (header->code == LVN_ITEMACTIVATE) {
      OnUpdate();
      return 0;
    }
  }
  handled = FALSE;
  return 0;
}

LRESULT CProtectedSubnetsDlg::OnCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
  const WORD id = LOWORD(wParam), code = HIWORD(wParam);
  // A command given while a call is out runs after its answer is applied.
  if (id == 1204 && code == ob_console::kListDelete) {
    m_calls.WhenIdle([this] { OnRemove(); });  // the same rule as the button
    return 0;
  }
  if (code == BN_CLICKED) {
    switch (id) {
      case 1001: m_calls.WhenIdle([this] { OnAdd(); }); return 0;
      case 1004: m_calls.WhenIdle([this] { OnUpdate(); }); return 0;
      case 1002: m_calls.WhenIdle([this] { OnRemove(); }); return 0;
      // Closing doesn't wait for a call that is out; OnDestroy closes m_calls.
      case IDCANCEL: EndDialog(IDCANCEL); return 0;
      default: break;
    }
  }
  handled = FALSE;
  return 0;
}

void CProtectedSubnetsDlg::OnAdd() {
  // The editor keeps a reference to this list, so it has to outlive the editor.
  const std::vector<std::wstring> held = Subnets();
  CSubnetEditDlg editor(held, L"", m_seams);
  if (editor.DoModal(m_hWnd) != IDOK) return;
  // Sent on the dialog's worker under the wait cursor; the row comes with the answer.
  m_calls.Run([subnet = editor.Subnet()] { cmidAddProtectedNetwork(subnet); },
              [this, subnet = editor.Subnet()](const console::CCallAnswer<void>& answer) {
                try {
                  // Throws when the server refused, so the lines after it, which mark the change
                  // and append the row, run only on success.
                  answer.Get();
                  ob_log::InfoFormat("Subnet '%1%' was been successfully added.", ToUtf8(subnet));
                  m_changed = true;
                  const int row = AppendRow(subnet);
                  SelectRow(row);
                } catch (const std::exception& e) {
                  m_seams.error(m_hWnd, 5028, e);
                }
                UpdateButtons();
              },
              true);
}

void CProtectedSubnetsDlg::OnRemove() {
  const std::vector<int> rows = SelectedRows();
  const int count = static_cast<int>(::SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
  // The Delete key obeys the buttons' rule: never every subnet, never the only one.
  if (!CanRemoveSubnets(static_cast<int>(rows.size()), count)) return;
  if (!m_seams.ask(m_hWnd, 204)) return;
  // Keys and texts are copied now because the worker may not read the list or m_records, and row
  // numbers may no longer fit when the answer comes.
  std::vector<std::pair<LPARAM, std::wstring>> chosen;
  for (const int row : rows) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = row;
    ::SendMessageW(m_list.m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    chosen.emplace_back(item.lParam, m_records[item.lParam]);
  }
  // Removed one after the other on the dialog's worker under the wait cursor,
  // up to the first refusal.
  struct SRemoved {
    // The keys removed before an error have to come back along with the error. An exception
    // leaving the worker function would lose them, so it is carried here instead.
    std::vector<LPARAM> gone;
    std::exception_ptr error;
  };
  m_calls.Run(
      [chosen] {
        SRemoved removed;
        try {
          for (const auto& [key, subnet] : chosen) {
            ob_log::InfoFormat("Subnet to remove: '%1%'.", ToUtf8(subnet));
            cmidRemoveProtectedNetwork(subnet);
            removed.gone.push_back(key);
          }
        } catch (...) {
          removed.error = std::current_exception();
        }
        return removed;
      },
      [this](const console::CCallAnswer<SRemoved>& answer) {
        const SRemoved& removed = answer.Get();
        // A partial removal counts as a change too, even though an error is shown.
        if (!removed.gone.empty()) m_changed = true;
        if (removed.error) {
          try {
            std::rethrow_exception(removed.error);
          } catch (const std::exception& e) {
            m_seams.error(m_hWnd, 5029, e);
          }
        }
        // Those the server removed leave the list, also when a later one was refused.
        for (const LPARAM key : removed.gone) {
          // The row is looked up anew for each key, since every deletion moves the rows below it
          // up by one.
          if (const int row = FindRow(key); row >= 0) ::SendMessageW(m_list.m_hWnd, LVM_DELETEITEM, row, 0);
          m_records.erase(key);
        }
        ::InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
        UpdateButtons();
        ::SetFocus(m_list.m_hWnd);
      },
      true);
}

void CProtectedSubnetsDlg::OnUpdate() {
  const std::vector<int> rows = SelectedRows();
  if (rows.empty()) {
    ::SetFocus(m_list.m_hWnd);
    return;
  }
  // With several rows selected the topmost one is changed.
  const int row = rows.front();
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  ::SendMessageW(m_list.m_hWnd, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  const LPARAM key = item.lParam;
  const std::wstring old = m_records[key];
  // The list includes the old subnet. The editor lets that text through only when it is left
  // unedited; another spelling of it, such as its dotted mask, is refused as already held.
  const std::vector<std::wstring> held = Subnets();
  CSubnetEditDlg editor(held, old, m_seams);
  // An unchanged subnet must stop here: the add and remove below would otherwise be given the same
  // text, and the removal comes last.
  if (editor.DoModal(m_hWnd) != IDOK || editor.Subnet() == old) return;
  const std::wstring changed = editor.Subnet();
  // The new subnet first, then the old one goes (the server never goes
  // without either), on the dialog's worker under the wait cursor.
  struct SUpdated {
    // Tells which of the two calls failed: false with an error means the add was refused and the
    // removal never tried, true with an error means only the removal failed.
    bool added = false;
    std::exception_ptr error;
  };
  m_calls.Run(
      [changed, old] {
        SUpdated updated;
        try {
          cmidAddProtectedNetwork(changed);
          updated.added = true;
          ob_log::InfoFormat("Subnet to remove: '%1%'.", ToUtf8(old));
          cmidRemoveProtectedNetwork(old);
        } catch (...) {
          updated.error = std::current_exception();
        }
        return updated;
      },
      [this, key, changed, old](const console::CCallAnswer<SUpdated>& answer) {
        const SUpdated& updated = answer.Get();
        // The added subnet is on the server even if removing the old one failed, so this counts as
        // a change in both cases.
        if (updated.added) m_changed = true;
        if (updated.error) {
          try {
            std::rethrow_exception(updated.error);
          } catch (const std::exception& e) {
            m_seams.error(m_hWnd, 5030, e);
          }
          // Half done: the server may now hold both; show what it holds.
          if (updated.added) LoadSubnets();
        } else {
          // The key is kept and only its text replaced, so the row stays in its place and its item
          // data remains valid.
          m_records[key] = changed;
          if (const int row = FindRow(key); row >= 0) {
            WriteRow(row, changed);
            SelectRow(row);
          }
          ob_log::InfoFormat("Subnet '%1%' was been successfully updated to '%2%'.", ToUtf8(old), ToUtf8(changed));
        }
        UpdateButtons();
        ::SetFocus(m_list.m_hWnd);
      },
      true);
}

bool ShowProtectedSubnetsDialog(HWND parent, HINSTANCE resources, const SNetworksSeams& seams) {
  CProtectedSubnetsDlg dialog(resources, seams);
  dialog.DoModal(parent);
  // How the dialog was closed doesn't matter, because additions and removals took effect at once.
  // The object outlives its window, so the flag can still be read here.
  return dialog.IsChanged();
}

}  // namespace kelvo_networks
