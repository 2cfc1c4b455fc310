/*
 * Shows a modal list of policy sets with check boxes and hands back the id and name of the one
 * checked. OnInitDialog prepares the list and starts Load, which reads the sets on the worker and
 * passes the answer to Fill. Row n of the list stands for m_sets[n], and the check marks
 * themselves hold the choice until OnClose reads them. m_programmatic is raised while Fill builds
 * rows or other marks are cleared, so that OnItemChanged does not take those changes for the
 * user's.
 */
#include "programs/KelvoAdmin/markers/set-chooser-dlg.h"

#include <exception>

#include "cmid/cmid.h"
#include "commonlib/utf8.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/user/metrics.h"
#include "ui-console/list-paint.h"

namespace markers {

CPolicySetChooserDlg::CPolicySetChooserDlg(HINSTANCE resources)
    : m_resources(resources), m_white(CreateSolidBrush(RGB(255, 255, 255))) {}

CPolicySetChooserDlg::~CPolicySetChooserDlg() = default;

// Without the transparent mode, static text would paint its own background over the white brush.
// m_white still owns the returned brush, so it must live as long as the dialog paints.
LRESULT CPolicySetChooserDlg::OnCtlColor(UINT, WPARAM dc, LPARAM, BOOL&) {
  SetBkMode(reinterpret_cast<HDC>(dc), TRANSPARENT);
  return reinterpret_cast<LRESULT>(m_white.Get());
}

LRESULT CPolicySetChooserDlg::OnListItemChanged(int, LPNMHDR header, BOOL& handled) {
  OnItemChanged(*reinterpret_cast<const NMLISTVIEW*>(header));
  handled = FALSE;  // the dialog's default answer, as for any notification it does not consume
  return 0;
}

LRESULT CPolicySetChooserDlg::OnCloseCommand(WORD, WORD id, HWND, BOOL&) {
  OnClose(id);
  return 0;
}

LRESULT CPolicySetChooserDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  CenterWindow(::GetParent(m_hWnd));
  HWND list = ::GetDlgItem(m_hWnd, kList);
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT,
               LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  m_images.Attach(ob_console::LoadSquareImageList(121, m_resources));
  if (m_images) {
    ::SendMessageW(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_images.Get()));
  }
  RECT client{};
  ::GetClientRect(list, &client);
  // The scroll bar's width is taken off first so that a long list does not need a horizontal bar
  // as well: a 417 pixel client area with a 17 pixel bar gives two columns of 200.
  const int half = (client.right - client.left - GetSystemMetrics(SM_CXVSCROLL)) / 2;
  for (const auto& [column, id] : {std::pair{0, 141u}, std::pair{1, 140u}}) {
    std::wstring title = ob_ctl::LoadUiString(id);
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = half;
    c.pszText = title.data();
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
  }
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);  // until a check mark changes
  m_calls.Attach(m_hWnd);
  Load();
  return TRUE;
}

void CPolicySetChooserDlg::Load() {
  m_calls.Run(
      [] {
        // Runs off the window thread and captures nothing, so it touches no member of the dialog.
        std::vector<rarod::policy_set_t> sets;
        cmidEnumPolicySets(&sets);
        return sets;
      },
      [this](const console::CCallAnswer<std::vector<rarod::policy_set_t>>& answer) {
        bool loaded = true;
        try {
          Fill(answer.Get());
        } catch (const std::exception& error) {
          // Fill may have thrown with the flag still raised; left so, OnItemChanged would ignore
          // the user's clicks and OK would stay disabled.
          m_programmatic = false;
          ob_ctl::ShowWzdMessage(m_hWnd, ob_ctl::LoadUiString(347) + L"\n\n" + ::FromUtf8(error.what()),
                                 ob_ctl::LoadAppTitle(), MB_ICONERROR);
          loaded = false;
        }
        // With no sets stored the dialog closes. After a failure that means IDCANCEL, with m_id as
        // the caller set it; a failure after some sets were stored leaves the dialog open with
        // them.
        if (m_sets.empty()) {
          if (loaded) {  // nothing to choose from: the caller sees -1
            m_id = -1;
            m_name.clear();
          }
          EndDialog(loaded ? IDOK : IDCANCEL);
        }
      },
      true);
}

void CPolicySetChooserDlg::Fill(const std::vector<rarod::policy_set_t>& sets) {
  HWND list = ::GetDlgItem(m_hWnd, kList);
  m_programmatic = true;
  ::SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  m_sets.clear();
  for (const auto& set : sets) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = static_cast<int>(m_sets.size());
    item.pszText = const_cast<wchar_t*>(set.name.c_str());
    item.iImage = 13;
    const auto row = ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    LVITEMW sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<wchar_t*>(set.description.c_str());
    ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
    m_sets.push_back(set);
    SetChecked(static_cast<int>(row), false);
    // The preselected row is checked while the flag is raised, so OK stays disabled until the user
    // changes something.
    if (set.id == m_id) {
      LVITEMW state{};
      state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
      ::SendMessageW(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
      SetChecked(static_cast<int>(row), true);
    }
  }
  m_programmatic = false;
}

bool CPolicySetChooserDlg::Checked(int row) const {
  const auto state = static_cast<UINT>(
      ::SendDlgItemMessageW(m_hWnd, kList, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK));
  // The state image index sits in bits 12 to 15, 1 for an empty box and 2 for a checked one:
  // 0x2000 >> 12 is 2.
  return ((state & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void CPolicySetChooserDlg::SetChecked(int row, bool checked) {
  LVITEMW state{};
  state.stateMask = LVIS_STATEIMAGEMASK;
  state.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  ::SendDlgItemMessageW(m_hWnd, kList, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

void CPolicySetChooserDlg::OnItemChanged(const NMLISTVIEW& change) {
  if (m_programmatic) return;
  if ((change.uChanged & LVIF_STATE) == 0 || change.uNewState == change.uOldState) return;
  const UINT newImage = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
  const UINT oldImage = (change.uOldState & LVIS_STATEIMAGEMASK) >> 12;
  if (newImage != 0 && newImage != oldImage) {
    if (newImage == 1) return;  // unchecked: OK keeps its state
    m_programmatic = true;
    for (int row = 0; row < static_cast<int>(m_sets.size()); ++row) {
      if (row != change.iItem && Checked(row)) SetChecked(row, false);
    }
    m_programmatic = false;
  } else if (newImage == 0 && (change.uNewState & LVIS_SELECTED) != 0 && (change.uOldState & LVIS_SELECTED) == 0) {
    // Selecting a row checks it too. m_programmatic stays false here because the notification this
    // sends must re-enter OnItemChanged to clear the other marks: with row 0 checked, selecting
    // row 2 checks row 2, and the nested call unchecks row 0.
    SetChecked(change.iItem, true);
  }
  bool any = false;
  for (int row = 0; row < static_cast<int>(m_sets.size()); ++row) any = any || Checked(row);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), any);
}

// OK takes the first checked row, or -1 and an empty name when none is checked. Cancel leaves m_id
// untouched, so the caller reads back what it passed to SetSelectedId.
void CPolicySetChooserDlg::OnClose(int command) {
  if (command == IDOK) {
    m_id = -1;
    m_name.clear();
    for (int row = 0; row < static_cast<int>(m_sets.size()); ++row) {
      if (Checked(row)) {
        m_id = m_sets[static_cast<std::size_t>(row)].id;
        m_name = m_sets[static_cast<std::size_t>(row)].name;
        break;
      }
    }
  }
  EndDialog(command);
}

}  // namespace markers
