// The console's navigation panel: a panel window whose items stand for the
// console's pages and commands. Activating an item makes it the current item
// and sends its command (the decimal id in its "customdata") to the parent:
// WM_USER+3 asks the current page to let go, and only when that answers 0
// WM_USER+2 carries the id. A default item comes back on WM_USER+2 sent to the
// panel itself, and the console selects items by command id. Window thread
// only.
#pragma once

#include <string>

#include "panels/panel-wnd.h"

namespace ob_panels {

inline constexpr UINT kMsgShowPage = WM_USER + 2;   // 1026
inline constexpr UINT kMsgLeavePage = WM_USER + 3;  // 1027

class CPanelFrameWnd : public CSkinPanelWndImpl<CPanelFrameWnd> {
  using Base = CSkinPanelWndImpl<CPanelFrameWnd>;

 public:
  // The items that two command ids reach through their names.
  static constexpr const wchar_t* kDeploymentItem = L"s01_link2";   // 173
  static constexpr const wchar_t* kEventsItem = L"s03_headerlink1";  // 175

  void SetDescriptionFile(const std::wstring& name) { m_descriptionFile = name; }
  std::wstring GetDescriptionFile() const { return m_descriptionFile; }
  void SetDefaultItem(const std::wstring& name) { m_defaultItem = name; }
  const std::wstring& CurrentItem() const { return m_currentItem; }
  const std::wstring& CurrentGroup() const { return m_currentGroup; }
  int LastCommand() const { return m_lastCommand; }
  void SetBackward(bool backward) { m_backward = backward; }

  // Sends the command of an item that became current (see the file comment).
  virtual void OnItemActivated(CSkinPanelItem* item, const std::wstring& command);
  virtual ~CPanelFrameWnd() = default;

  void FocusItemByCommand(WORD id);
  void FocusItemByName(const std::wstring& name);
  void ResetCurrentItem();
  // Focus, selection marks, the page of a text item (and its group), or the
  // first page of a group item.
  int ActivateItem(CSkinPanelItem* item);
  // Remembers the item as current and sends its command when it was not.
  void SelectPage(CSkinPanelItem* item);

  int OnItemClick(CSkinPanelItem* item) {
    ActivateItem(item);
    return 0;
  }

  BEGIN_MSG_MAP(CPanelFrameWnd)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(kMsgShowPage, OnShowDefault)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    CHAIN_MSG_MAP(Base)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
    m_backward = false;
    handled = FALSE;
    return 0;
  }
  LRESULT OnShowDefault(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnSetFocus(UINT, WPARAM previous, LPARAM, BOOL&);
  void MarkActivatedItem(CSkinPanelItem* item);

  std::wstring m_defaultItem;
  std::wstring m_currentItem;
  std::wstring m_currentGroup;
  bool m_backward = false;
  int m_lastCommand = 0;
  std::wstring m_descriptionFile;
};

}  // namespace ob_panels
