// CCheckComboBox: a drop-down list combo box (owner-drawn fixed items with
// strings) whose items carry check boxes. A click or Space in the dropped list
// toggles an item and keeps the list open; Space on the closed combo opens it;
// the closed combo shows the checked items joined by "; ". The owner reads the
// states when the list closes (CBN_CLOSEUP).
//
// The owner-draw messages arrive reflected (OCM_DRAWITEM, OCM_MEASUREITEM, ...)
// from the console shell. The dropped list is subclassed when it first asks for
// its colours (WM_CTLCOLORLISTBOX). Window thread only.
#pragma once

#include <string>

#include "platform/ui/atl/atlwin.h"
#include "platform/ui/dialog/dialogs.h"

namespace console {

// The checked texts joined by "; " within a limit: the walk ends (false) before
// the item that would bring the running count (lengths plus 3 per joined item)
// to the limit or beyond; an item of 256 characters or more ends it (true).
bool JoinCheckedTexts(const std::vector<std::pair<std::wstring, bool>>& items, std::size_t limit, std::wstring& out);

class CCheckComboBox : public CWindowImpl<CCheckComboBox> {
 public:
  CCheckComboBox() : m_list(this, 1) {}
  ~CCheckComboBox() override;

  BOOL SubclassWindow(HWND combo);
  int AddItem(const std::wstring& text, bool checked);
  void SetItemChecked(int index, bool checked);
  bool IsItemChecked(int index) const;
  // Into the caller's buffer of `limit` characters (terminated).
  bool GetCheckedText(wchar_t* buffer, std::size_t limit) const;
  bool GetCheckedText(std::wstring& out, std::size_t limit) const;
  HWND ListWindow() const { return m_list.m_hWnd; }

  BEGIN_MSG_MAP(CCheckComboBox)
    MESSAGE_HANDLER(OCM_DRAWITEM, OnDrawItem)
    MESSAGE_HANDLER(OCM_MEASUREITEM, OnMeasureItem)
    MESSAGE_HANDLER(OCM_COMPAREITEM, OnCompareItem)
    MESSAGE_HANDLER(OCM_DELETEITEM, OnDeleteItem)
    MESSAGE_HANDLER(WM_CHAR, OnChar)
    MESSAGE_HANDLER(WM_CTLCOLORLISTBOX, OnCtlColorListBox)
  ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnListButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnListButtonUp)
    MESSAGE_HANDLER(WM_CHAR, OnListChar)
  END_MSG_MAP()

 private:
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnMeasureItem(UINT, WPARAM, LPARAM lParam, BOOL&);
  LRESULT OnCompareItem(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnDeleteItem(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
  LRESULT OnChar(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnCtlColorListBox(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnListButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnListButtonUp(UINT, WPARAM, LPARAM lParam, BOOL& handled);
  LRESULT OnListChar(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  int ItemAt(LPARAM point) const;
  void Toggle(int index);

  CContainedWindow m_list;
};

}  // namespace console
