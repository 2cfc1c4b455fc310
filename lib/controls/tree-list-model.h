// The row source of a tree list: items inserted under parent rows, shown as the
// rows of an owner-data list that expand and collapse. The model owns the items;
// the list control and the page look at them by row. Window thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct HWND__;
using HWND = HWND__*;

namespace ob_ctl {

struct TreeListSubItem {
  std::wstring text;
  std::int32_t kind = 0;  // 1: a clickable cell
  std::int32_t image = -1;
};

struct TreeListRowData {
  std::wstring text;
  std::int32_t image = -1;
  std::vector<std::shared_ptr<TreeListSubItem>> subItems;
};

struct TreeListItem {
  std::shared_ptr<TreeListRowData> data;
  std::int32_t level = 0;
  std::int32_t childCount = 0;
  void* userData = nullptr;  // the page's record, not owned
};

class IListRowSource {
 public:
  virtual ~IListRowSource() = default;
  virtual int GetCount() const = 0;
  virtual TreeListItem* GetItem(int row) const = 0;
  virtual bool Expand(int row, bool expand) = 0;
  virtual bool IsExpanded(int row) const = 0;
  virtual int GetParentRow(int row) const = 0;
  virtual int FindParentRow(int row) const = 0;
  virtual void OnCellClick(HWND list, int row) = 0;
  virtual bool SetMarked(int row, bool marked) = 0;
  virtual bool IsMarked(int row) const = 0;
};

class CTreeListModel : public IListRowSource {
 public:
  // Appends a new item's row at the end (its parent, when given, becomes
  // expanded) and answers that row.
  int InsertItem(const std::wstring& text, int image, int parentRow, void* userData, bool marked);
  void AddSubItem(int row, const std::wstring& text, int image);
  // Column n (1-based) of the row: its text, and its image unless -1.
  void SetSubItemText(int row, int column, const std::wstring& text, int image);
  void Clear();

  int GetCount() const override { return static_cast<int>(m_rows.size()); }
  // The item shown in the row; none outside the rows.
  TreeListItem* GetItem(int row) const override;
  // Collapsing hides every visible row below the item (its descendants, wherever
  // they were appended); their expanded state stays for the next expansion.
  bool Expand(int row, bool expand) override;
  bool IsExpanded(int row) const override;
  int GetParentRow(int row) const override;
  int FindParentRow(int row) const override;
  void OnCellClick(HWND, int) override {}
  bool SetMarked(int row, bool marked) override;
  bool IsMarked(int row) const override;

  // The ids of the rows in display order (ids start at 1).
  const std::vector<int>& RowIds() const { return m_rows; }

 private:
  bool ValidRow(int row) const { return row >= 0 && row < GetCount(); }
  int FirstRowOf(int id) const;
  int ParentRowOf(int row) const;
  void CollectDescendants(int id, std::set<int>& out) const;

  int m_lastId = 0;
  std::vector<int> m_rows;
  std::map<int, std::unique_ptr<TreeListItem>> m_items;
  std::map<int, std::vector<int>> m_children;
  std::set<int> m_expanded;
  std::set<int> m_marked;
};

}  // namespace ob_ctl
