#include "programs/KelvoAdmin/markers/policy-list-view.h"

#include <algorithm>

#include "controls/wizard.h"
#include "platform/ui/user/metrics.h"
#include "programs/KelvoAdmin/markers/policy-value-sheet.h"

namespace markers {

void CPolicyListView::Attach(HWND list) {
  m_list = list;
  ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  RECT client{};
  ::GetClientRect(list, &client);
  const int w = client.right - client.left - ::GetSystemMetrics(SM_CXVSCROLL);
  const std::pair<unsigned, int> columns[] = {{141, w * 2 / 3}, {1173, w / 3}};
  for (int i = 0; i < 2; ++i) {
    std::wstring title = ob_ctl::LoadUiString(columns[i].first);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.cx = columns[i].second;
    column.pszText = title.data();
    ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
}

void CPolicyListView::Fill(const std::vector<std::size_t>& select) {
  // An owner-data list: the rows are the controller's, asked for as drawn.
  const auto& rows = m_controller.Rows();
  ::SendMessageW(m_list, WM_SETREDRAW, FALSE, 0);
  LVITEMW none{};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(m_list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  ::SendMessageW(m_list, LVM_SETITEMCOUNT, rows.size(), 0);
  bool first = true;
  for (const std::size_t row : select) {
    if (row >= rows.size()) continue;
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | (first ? LVIS_FOCUSED : 0u);
    ::SendMessageW(m_list, LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&state));
    first = false;
  }
  ::SendMessageW(m_list, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(m_list, nullptr, TRUE);
}

std::wstring CPolicyListView::CellText(std::size_t row, int column) const {
  const auto& rows = m_controller.Rows();
  if (row >= rows.size()) return {};
  const SPolicyListRow& r = rows[row];
  if (column == 1) return r.value;
  return r.category ? std::wstring(r.folded ? L"[+] " : L"[-] ") + r.name : L"      " + r.name;
}

std::vector<std::size_t> CPolicyListView::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (int row = -1;;) {
    row = static_cast<int>(::SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED));
    if (row < 0) return rows;
    rows.push_back(static_cast<std::size_t>(row));
  }
}

void CPolicyListView::Switch(bool on) {
  const auto rows = SelectedRows();
  m_controller.EnableRows(rows, on);
  Fill(rows);
}

void CPolicyListView::Toggle(int row) {
  const auto& rows = m_controller.Rows();
  if (row < 0 || static_cast<std::size_t>(row) >= rows.size() || !rows[static_cast<std::size_t>(row)].category) return;
  const SPolicyListRow group = rows[static_cast<std::size_t>(row)];
  m_controller.Fold(group.group, !group.folded);
  Fill({static_cast<std::size_t>(row)});
}

bool CPolicyListView::OnNotify(const NMHDR* header) {
  if (header->hwndFrom != m_list) return false;
  if (header->code == static_cast<UINT>(LVN_GETDISPINFOW)) {
    auto* info = const_cast<NMLVDISPINFOW*>(reinterpret_cast<const NMLVDISPINFOW*>(header));
    if ((info->item.mask & LVIF_TEXT) != 0 && info->item.pszText != nullptr && info->item.cchTextMax > 0) {
      const std::wstring text = CellText(static_cast<std::size_t>(info->item.iItem), info->item.iSubItem);
      const std::size_t n = std::min(text.size(), static_cast<std::size_t>(info->item.cchTextMax - 1));
      text.copy(info->item.pszText, n);
      info->item.pszText[n] = L'\0';
    }
    return false;
  }
  if (header->code == static_cast<UINT>(NM_CLICK)) {
    const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(header);
    if (click->ptAction.x >= 16) return false;
    Toggle(click->iItem);
    return true;
  }
  if (header->code == static_cast<UINT>(LVN_ITEMACTIVATE)) {
    const int row = reinterpret_cast<const NMITEMACTIVATE*>(header)->iItem;
    const auto& rows = m_controller.Rows();
    if (row >= 0 && static_cast<std::size_t>(row) < rows.size() && !rows[static_cast<std::size_t>(row)].category) {
      return EditSelected(::GetParent(m_list), m_resources);
    }
    Toggle(row);
    return true;
  }
  if (header->code == static_cast<UINT>(LVN_KEYDOWN) &&
      reinterpret_cast<const NMLVKEYDOWN*>(header)->wVKey == VK_SPACE) {
    Toggle(static_cast<int>(::SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
    return true;
  }
  return false;
}

std::optional<std::size_t> CPolicyListView::SelectedPolicy() const {
  const auto rows = SelectedRows();
  if (rows.size() != 1) return std::nullopt;
  return m_controller.PolicyIndexOfRow(rows.front());
}

bool CPolicyListView::EditSelected(HWND owner, HINSTANCE resources) {
  const auto rows = SelectedRows();
  const std::optional<std::size_t> index = SelectedPolicy();
  if (!index) return false;
  rarod::policy_info_t policy = m_controller.Data().policies[*index];
  if (!EditPolicyValues(owner, policy, resources)) return false;
  m_controller.SetPolicyValues(*index, policy.values, policy.flag);
  Fill(rows);
  return true;
}

}  // namespace markers
