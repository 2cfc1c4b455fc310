/*
 * Keeps a tree as a flat list of visible rows, so that a list control can ask for an item by row
 * number. An item's id stays the same while its row changes: m_rows holds ids in display order,
 * and the other containers are keyed by id or hold ids. Public calls check the row, then turn it
 * into an id through m_rows. Expand hides rows and brings them back; the items themselves stay in
 * m_items until Clear.
 */
#include "controls/tree-list-model.h"

#include <algorithm>

namespace ob_ctl {

int CTreeListModel::InsertItem(const std::wstring& text, int image, int parentRow, void* userData, bool marked) {
  auto item = std::make_unique<TreeListItem>();
  item->data = std::make_shared<TreeListRowData>();
  item->data->text = text;
  item->data->image = image;
  item->userData = userData;
  const int id = ++m_lastId;
  TreeListItem* added = item.get();
  m_rows.push_back(id);
  m_items.emplace(id, std::move(item));
  if (marked) m_marked.insert(id);
  // The new row is already in m_rows, so a parentRow equal to the last row would name the item
  // itself; the second test stops an item from becoming its own parent. An invalid row such as -1
  // leaves a top-level item at level 0.
  if (TreeListItem* parent = GetItem(parentRow); parent && parentRow != GetCount() - 1) {
    added->level = parent->level + 1;
    ++parent->childCount;
    const int parentId = m_rows[static_cast<std::size_t>(parentRow)];
    m_expanded.insert(parentId);
    m_children[parentId].push_back(id);
  }
  return GetCount() - 1;
}

void CTreeListModel::AddSubItem(int row, const std::wstring& text, int image) {
  if (TreeListItem* item = GetItem(row))
    item->data->subItems.push_back(std::make_shared<TreeListSubItem>(TreeListSubItem{text, 0, image}));
}

void CTreeListModel::SetSubItemText(int row, int column, const std::wstring& text, int image) {
  TreeListItem* item = GetItem(row);
  // Column 1 is subItems[0]: with two sub-items, columns 1 and 2 are accepted, while 0 and 3 are
  // ignored.
  if (!item || column < 1 || static_cast<std::size_t>(column) > item->data->subItems.size()) return;
  TreeListSubItem& sub = *item->data->subItems[static_cast<std::size_t>(column - 1)];
  sub.text = text;
  if (image != -1) sub.image = image;
}

void CTreeListModel::Clear() {
  // Ids start from 1 again, so an id kept from before would name another item.
  m_lastId = 0;
  m_rows.clear();
  m_items.clear();
  m_children.clear();
  m_expanded.clear();
  m_marked.clear();
}

TreeListItem* CTreeListModel::GetItem(int row) const {
  if (!ValidRow(row)) return nullptr;
  auto it = m_items.find(m_rows[static_cast<std::size_t>(row)]);
  return it == m_items.end() ? nullptr : it->second.get();
}

int CTreeListModel::FirstRowOf(int id) const {
  auto it = std::find(m_rows.begin(), m_rows.end(), id);
  return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

void CTreeListModel::CollectDescendants(int id, std::set<int>& out) const {
  auto it = m_children.find(id);
  if (it == m_children.end()) return;
  for (int child : it->second)
    if (out.insert(child).second) CollectDescendants(child, out);
}

bool CTreeListModel::Expand(int row, bool expand) {
  TreeListItem* item = GetItem(row);
  if (!item || item->childCount == 0) return false;
  const int id = m_rows[static_cast<std::size_t>(row)];
  const bool expanded = m_expanded.count(id) != 0;
  if (expand == expanded) return false;
  const auto at = m_rows.begin() + row + 1;
  if (!expand) {
    m_expanded.erase(id);
    std::set<int> below;
    CollectDescendants(id, below);
    // Descendants may stand after unrelated rows, so the rest of the list is filtered by id
    // instead of cutting one block.
    m_rows.erase(std::remove_if(at, m_rows.end(), [&](int r) { return below.count(r) != 0; }), m_rows.end());
    return true;
  }
  m_expanded.insert(id);
  auto it = m_children.find(id);
  if (it == m_children.end() || it->second.empty()) return true;
  const std::vector<int> children = it->second;
  // Children shown elsewhere (appended after other rows) move under their parent.
  m_rows.erase(std::remove_if(at, m_rows.end(),
                              [&](int r) { return std::find(children.begin(), children.end(), r) != children.end(); }),
               m_rows.end());
  // The erase can invalidate at, so the position is computed again.
  m_rows.insert(m_rows.begin() + row + 1, children.begin(), children.end());
  // From the last child to the first, so earlier children keep their rows.
  for (int r = row + static_cast<int>(children.size()); r > row; --r) {
    const int child = m_rows[static_cast<std::size_t>(r)];
    // The flag is removed first because Expand returns false when the state already matches; the
    // nested call sets it again and inserts the grandchildren.
    if (m_expanded.erase(child)) Expand(r, true);
  }
  return true;
}

bool CTreeListModel::IsExpanded(int row) const {
  return ValidRow(row) && m_expanded.count(m_rows[static_cast<std::size_t>(row)]) != 0;
}

// Searches the child lists for the row's id. Answers the row itself when the item has no parent or
// its parent is not visible. The row must be valid; both callers check it.
int CTreeListModel::ParentRowOf(int row) const {
  const int id = m_rows[static_cast<std::size_t>(row)];
  for (const auto& [parent, children] : m_children) {
    if (std::find(children.begin(), children.end(), id) == children.end()) continue;
    const int parentRow = FirstRowOf(parent);
    return parentRow < 0 ? row : parentRow;
  }
  return row;
}

int CTreeListModel::GetParentRow(int row) const {
  const TreeListItem* item = GetItem(row);
  if (!item || item->level <= 0) return -1;
  return ParentRowOf(row);
}

int CTreeListModel::FindParentRow(int row) const { return ValidRow(row) ? ParentRowOf(row) : row; }

bool CTreeListModel::SetMarked(int row, bool marked) {
  if (!ValidRow(row)) return false;
  const int id = m_rows[static_cast<std::size_t>(row)];
  if (marked)
    m_marked.insert(id);
  else
    m_marked.erase(id);
  return true;
}

bool CTreeListModel::IsMarked(int row) const {
  return ValidRow(row) && m_marked.count(m_rows[static_cast<std::size_t>(row)]) != 0;
}

}  // namespace ob_ctl
