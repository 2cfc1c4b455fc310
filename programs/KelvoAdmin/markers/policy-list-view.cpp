/*
 * Fills the owner-drawn policy list from the controller's rows and carries the user's edits back
 * to it. Row objects keep only a view reference and indices, so drawing, fold state and check
 * boxes are read from the controller each time. List row k must always stand for controller row k:
 * Fill builds that order, folding keeps it, and selection and notifications rely on it when they
 * turn a row number into a policy. A check box or Space goes through the list's value messages,
 * where the parent can refuse; the switch command and the value sheet write to the controller and
 * then refresh the list.
 */
#include "programs/KelvoAdmin/markers/policy-list-view.h"

#include <algorithm>

#include "programs/KelvoAdmin/markers/policy-value-sheet.h"
#include "ui-console/list-paint.h"

namespace markers {

namespace {

// DT_NOPREFIX keeps an ampersand in a name as a plain character instead of an underline mark.
void Text(HDC dc, const std::wstring& text, RECT r, COLORREF colour) {
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
}

// A row's background: the highlight when selected.
COLORREF Background(HDC dc, const RECT& r, const SPolicyListDrawInfo& info) {
  // Nothing is filled for an unselected row; the caller gets just the text colour to use.
  if (!(info.state & ODS_SELECTED)) return info.windowText;
  FillRect(dc, &r, CBrush(CreateSolidBrush(info.highlight)));
  return info.highlightText;
}

// A group row: its caption after the gutter; folds and unfolds.
class CGroupItem final : public CPolicyListItem {
 public:
  CGroupItem(CPolicyListView& view, std::size_t group) : m_view(view), m_group(group) {}
  int Kind() const override { return 1; }

  void DrawName(HDC dc, const RECT& rect, const SPolicyListDrawInfo& info) override {
    RECT r = rect;
    // The gutter is cut off before the background is filled, so the highlight of a selected group
    // never covers the expand glyph.
    if (info.style & kPlsCategorized) r.left += CPolicyList::kGutter;
    const COLORREF colour = Background(dc, r, info);
    r.left += 4;
    const auto& c = m_view.Controller();
    Text(dc, c.GroupCaption(c.Data().groups[m_group]), r, colour);
  }
  bool IsExpanded() const override { return !m_view.Controller().Folded(m_group); }

  void Activate(HWND list, int action, LPARAM param) override {
    bool toggle = action == kPlaMarginClick || action == kPlaDoubleClick || action == kPlaSpace;
    // A click on the glyph in the gutter folds and unfolds too.
    if (action == kPlaClick && GET_X_LPARAM(param) < CPolicyList::kGutter) toggle = true;
    // Left only folds and Right only unfolds, so repeating either key does not flip the group
    // back.
    if (action == kPlaLeft && IsExpanded()) toggle = true;
    if (action == kPlaRight && !IsExpanded()) toggle = true;
    // The change goes through the list, which calls Expand or Collapse with the current row number
    // and notifies the parent of a change.
    if (toggle) SendMessageW(list, IsExpanded() ? WM_PL_COLLAPSE : WM_PL_EXPAND, 0, reinterpret_cast<LPARAM>(this));
  }

  bool Expand(HWND, int row) override {
    auto& c = m_view.Controller();
    if (!c.Folded(m_group)) return false;
    // Unfolding has to come first, because the loop below reads the members from the controller's
    // new rows.
    c.Fold(m_group, false);
    // The controller's rows now hold the group's policies below its own row,
    // at the same place as in the list.
    const auto& rows = c.Rows();
    // With a group at row 2 and two members, k runs over 3 and 4 and stops at the next group row,
    // now 5. Each insert lands at its final index because rows are added in ascending order.
    for (std::size_t k = static_cast<std::size_t>(row) + 1; k < rows.size() && !rows[k].category; ++k)
      m_view.Control().InsertItem(static_cast<int>(k), NewPolicyRow(rows[k].group, rows[k].member));
    return true;
  }

  bool Collapse(HWND, int row) override {
    auto& c = m_view.Controller();
    if (c.Folded(m_group)) return false;
    const auto& rows = c.Rows();
    int below = 0;
    // The members are counted while the controller still lists them; after Fold they would be gone
    // from its rows.
    for (std::size_t k = static_cast<std::size_t>(row) + 1; k < rows.size() && !rows[k].category; ++k) ++below;
    // Each removal moves the rest up, so the same index is deleted every time: for a group at row
    // 2 with two members, row 3 twice.
    for (int i = 0; i < below; ++i) m_view.Control().DeleteRow(row + 1);
    c.Fold(m_group, true);
    return true;
  }

  CPolicyListItem* NewPolicyRow(std::size_t group, std::size_t member);

 private:
  CPolicyListView& m_view;
  std::size_t m_group;
};

// A policy row: its name, its state (the warning sign when switched on with
// values missing); a check box in the value column switches it.
class CPolicyItem final : public CPolicyListItem {
 public:
  static constexpr int kEditorId = 100;
  // WM_PL_SETVALUE's values.
  static constexpr WPARAM kOff = 1, kOn = 2;

  CPolicyItem(CPolicyListView& view, std::size_t group, std::size_t member)
      : m_view(view), m_group(group), m_member(member) {}
  int Kind() const override { return 2; }

  std::optional<std::size_t> PolicyIndex() const {
    auto& c = m_view.Controller();
    const rarod::policy_info_t* policy = c.PolicyOf(c.Data().groups[m_group].members[m_member]);
    if (policy == nullptr) return std::nullopt;
    // The index is the distance from the start of the policies array, which holds only while
    // PolicyOf returns a pointer into that same array.
    return static_cast<std::size_t>(policy - c.Data().policies.data());
  }
  const rarod::policy_info_t* Policy() const {
    const auto index = PolicyIndex();
    return index ? &m_view.Controller().Data().policies[*index] : nullptr;
  }

  void DrawName(HDC dc, const RECT& rect, const SPolicyListDrawInfo& info) override {
    const rarod::policy_info_t* policy = Policy();
    if (policy == nullptr) return;
    const COLORREF colour = Background(dc, rect, info);
    RECT r = rect;
    r.left += 4;
    Text(dc, policy->text_b, r, colour);
    // Drawn last, so that neither the highlight nor the text covers the focus frame.
    if (info.state & ODS_FOCUS) DrawFocusRect(dc, &rect);
  }

  void DrawValue(HDC dc, const RECT& rect, const SPolicyListDrawInfo& info) override {
    const rarod::policy_info_t* policy = Policy();
    if (policy == nullptr) return;
    bool warning = false;
    const std::wstring text = m_view.Controller().StateText(*policy, &warning);
    RECT r = rect;
    r.left += 3;
    if (warning && m_view.Images() != nullptr) {
      int cx = 0, cy = 0;
      ImageList_GetIconSize(m_view.Images(), &cx, &cy);
      ImageList_Draw(m_view.Images(), CPolicyListController::kWarningImage, dc, r.left,
                     r.top + (r.bottom - r.top - cy) / 2, ILD_TRANSPARENT);
      // The text starts after the icon: with a 16-pixel image it begins 3 + 16 + 3 = 22 pixels
      // into the value column.
      r.left += cx + 3;
    }
    Text(dc, text, r, policy->flag ? info.windowText : info.grayText);
  }

  HWND CreateEditor(HWND list, const RECT& r) override {
    const rarod::policy_info_t* policy = Policy();
    if (policy == nullptr) return nullptr;
    bool warning = false;
    const std::wstring text = m_view.Controller().StateText(*policy, &warning);
    // Created without WS_VISIBLE, as the list expects a hidden editor. The 3-pixel inset matches
    // the one DrawValue uses.
    HWND box = CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | BS_AUTOCHECKBOX, r.left + 3, r.top,
                               r.right - r.left - 3, r.bottom - r.top, list,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditorId)), nullptr, nullptr);
    if (box == nullptr) return nullptr;
    SendMessageW(box, WM_SETFONT, SendMessageW(list, WM_GETFONT, 0, 0), FALSE);
    // Taken from the policy, so an editor reopened after a refusal shows the unchanged state
    // again.
    SendMessageW(box, BM_SETCHECK, policy->flag ? BST_CHECKED : BST_UNCHECKED, 0);
    return box;
  }
  // BS_AUTOCHECKBOX has already toggled the box when BN_CLICKED arrives, so SetValueFrom reads the
  // new state.
  int EditorCommand(WORD code) override { return code == BN_CLICKED ? 1 : 0; }
  void SetValueFrom(HWND editor) override {
    SetValue(SendMessageW(editor, BM_GETCHECK, 0, 0) == BST_CHECKED ? kOn : kOff);
  }
  void SetValue(WPARAM value) override {
    // Any value other than kOn switches the policy off; a member without a policy is left alone.
    if (const auto index = PolicyIndex()) m_view.Controller().SetPolicyEnabled(*index, value == kOn);
  }

  void Activate(HWND list, int action, LPARAM) override {
    const rarod::policy_info_t* policy = Policy();
    if (policy == nullptr) return;
    // Sent as a message rather than set directly, so that the parent is asked first, as with the
    // check box.
    if (action == kPlaSpace)
      SendMessageW(list, WM_PL_SETVALUE, policy->flag ? kOff : kOn, reinterpret_cast<LPARAM>(this));
    if (action == kPlaDoubleClick) m_view.Control().Notify(PLN_ITEMACTION, this, action);
  }

 private:
  CPolicyListView& m_view;
  std::size_t m_group, m_member;
};

CPolicyListItem* CGroupItem::NewPolicyRow(std::size_t group, std::size_t member) {
  return new CPolicyItem(m_view, group, member);
}

}  // namespace

CPolicyListView::~CPolicyListView() = default;

void CPolicyListView::Attach(HWND list) {
  // The window passed in may be destroyed and replaced here, so later code uses m_list.m_hWnd and
  // not `list`.
  m_list.AttachInPlaceOf(list);
  m_list.SetStyle(kStyle);
}

void CPolicyListView::SetResources(HINSTANCE resources) {
  m_resources = resources;
  // The images are loaded once; a later call changes only the module kept for the value sheet.
  if (m_images) return;
  m_images.Attach(ob_console::LoadSquareImageList(121, resources));
}

void CPolicyListView::Fill(const std::vector<std::size_t>& select) {
  HWND hwnd = m_list.m_hWnd;
  // Painting is held back while the rows are replaced; the InvalidateRect at the end makes up for
  // what was not drawn.
  SendMessageW(hwnd, WM_SETREDRAW, FALSE, 0);
  m_list.Reset();
  const auto& rows = m_controller.Rows();
  for (const SPolicyListRow& row : rows) {
    if (row.category) m_list.AddItem(new CGroupItem(*this, row.group));
    else m_list.AddItem(new CPolicyItem(*this, row.group, row.member));
  }
  std::vector<int> chosen;
  // Row numbers past the end are dropped: with four rows, {1, 7} selects row 1 alone.
  for (const std::size_t row : select)
    if (row < rows.size()) chosen.push_back(static_cast<int>(row));
  SendMessageW(hwnd, WM_SETREDRAW, TRUE, 0);
  m_list.Select(chosen);
  InvalidateRect(hwnd, nullptr, TRUE);
}

std::vector<std::size_t> CPolicyListView::SelectedRows() const {
  std::vector<std::size_t> rows;
  HWND hwnd = m_list.m_hWnd;
  if (hwnd == nullptr) return rows;
  const auto n = SendMessageW(hwnd, LB_GETSELCOUNT, 0, 0);
  // LB_GETSELCOUNT fails on a single-selection list, which is how the two kinds are told apart. In
  // a multiple-selection list LB_GETCURSEL would give the focused row, selected or not.
  if (n == LB_ERR) {  // a single-selection list
    const auto row = SendMessageW(hwnd, LB_GETCURSEL, 0, 0);
    if (row != LB_ERR) rows.push_back(static_cast<std::size_t>(row));
    return rows;
  }
  std::vector<INT> items(static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
  const auto got = SendMessageW(hwnd, LB_GETSELITEMS, items.size(), reinterpret_cast<LPARAM>(items.data()));
  // An error answer is negative, so the loop adds nothing.
  for (LRESULT i = 0; i < got; ++i) rows.push_back(static_cast<std::size_t>(items[static_cast<std::size_t>(i)]));
  return rows;
}

void CPolicyListView::Switch(bool on) {
  m_controller.EnableRows(SelectedRows(), on);
  // The open check box still shows the old state, so it has to be reopened along with the repaint.
  m_list.Refresh();
}

bool CPolicyListView::OnNotify(const NMHDR* header) {
  // The null check keeps a header without a window from matching a list that is not attached.
  if (header->hwndFrom != m_list.m_hWnd || m_list.m_hWnd == nullptr) return false;
  const auto* note = reinterpret_cast<const NMPOLICYLIST*>(header);
  switch (static_cast<int>(header->code)) {
    case PLN_ITEMACTION: {
      const int row = m_list.FindItem(note->item);
      const auto index = row >= 0 ? m_controller.PolicyIndexOfRow(static_cast<std::size_t>(row)) : std::nullopt;
      // True only when the sheet was accepted; a group row or an unknown item gives false.
      return index && EditPolicy(GetParent(m_list.m_hWnd), *index);
    }
    case PLN_VALUECHANGED:
      // A policy may show in several groups: every row is repainted.
      InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
      return true;
    case PLN_SELCHANGED:
    case PLN_EXPANDED:
    case PLN_COLLAPSED:
      return true;
    default:
      // PLN_VALUECHANGING and the click notifications end here, leaving their answer to the host.
      return false;
  }
}

std::optional<std::size_t> CPolicyListView::SelectedPolicy() const {
  const auto rows = SelectedRows();
  // The value sheet edits one policy, so an empty or multiple selection gives none.
  if (rows.size() != 1) return std::nullopt;
  return m_controller.PolicyIndexOfRow(rows.front());
}

bool CPolicyListView::EditPolicy(HWND owner, std::size_t index) {
  if (index >= m_controller.Data().policies.size()) return false;
  // The sheet works on a copy, so leaving it without accepting changes nothing in the controller.
  rarod::policy_info_t policy = m_controller.Data().policies[index];
  if (!EditPolicyValues(owner, policy, m_resources)) return false;
  m_controller.SetPolicyValues(index, policy.values, policy.flag);
  m_list.Refresh();
  return true;
}

bool CPolicyListView::EditSelected(HWND owner, HINSTANCE resources) {
  // Kept for later double clicks too; null leaves the earlier module in place.
  if (resources != nullptr) m_resources = resources;
  const std::optional<std::size_t> index = SelectedPolicy();
  return index && EditPolicy(owner, *index);
}

}  // namespace markers
