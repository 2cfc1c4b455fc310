/*
 * Turns the activation of panel items into page requests to the parent window. Clicks, names, the
 * default item and two of the command ids end in ActivateItem, which marks the item and lets
 * SelectPage make it current; other ids are sent straight to the parent. The current item and
 * group are kept as names, not pointers, and the item is looked up again when its mark has to go.
 * A command is sent by SelectPage only when the item was not current already.
 */
#include "panels/panel-frame.h"

namespace ob_panels {

// An id of 0, which is also what text without a number gives, sends nothing but still overwrites
// the last command. Both messages are sent, not posted, because the answer to the first decides
// whether the second goes out.
void CPanelFrameWnd::OnItemActivated(CSkinPanelItem*, const std::wstring& command) {
  const int id = ob_ctl::ToInt(command);
  if (id != 0) {
    HWND parent = ::GetParent(m_hWnd);
    if (::SendMessageW(parent, kMsgLeavePage, 0, 0) == 0)
      ::SendMessageW(parent, kMsgShowPage, static_cast<WPARAM>(id), 0);
  }
  m_lastCommand = id;
}

void CPanelFrameWnd::FocusItemByCommand(WORD id) {
  if (id == 173) {
    FocusItemByName(kDeploymentItem);
  } else if (id == 175) {
    FocusItemByName(kEventsItem);
  } else {
    OnItemActivated(nullptr, std::to_wstring(id));
    // Without a current item, a later activation of the item that was current sends its command
    // again.
    ResetCurrentItem();
  }
  ::SetFocus(m_hWnd);
}

// Looks at the top level and one level down inside sets; the first match wins. The group stays
// empty for an item found at the top level.
void CPanelFrameWnd::FocusItemByName(const std::wstring& name) {
  CSkinPanelItem* found = nullptr;
  std::wstring group;
  for (int i = 0; i < m_panel.GetItemCount() && found == nullptr; ++i) {
    CSkinPanelItem* item = m_panel.GetItem(i);
    if (item->name == name) {
      found = item;
    } else if (item->GetKind() == kKindSet && item->panels[kSlotItems]) {
      CSkinPanel& members = *item->panels[kSlotItems];
      for (int k = 0; k < members.GetItemCount(); ++k) {
        if (members.GetItem(k)->name == name) {
          found = members.GetItem(k);
          group = item->name;
          break;
        }
      }
    }
  }
  if (found == nullptr) return;
  ActivateItem(found);
  // Only an item that really became current may change the group; an inactive text, for example,
  // does not.
  if (m_currentItem == name) m_currentGroup = group;
}

void CPanelFrameWnd::ResetCurrentItem() {
  m_tracker.SetFocusItem(nullptr);
  CSkinPanelItem* item = nullptr;
  if (!m_currentItem.empty() && SUCCEEDED(m_panel.FindItemByName(m_currentItem, nullptr, &item)) && item != nullptr) {
    SetItemStateAndRedraw(item, kStateDeselect);
    m_currentItem.clear();
  }
}

void CPanelFrameWnd::MarkActivatedItem(CSkinPanelItem* item) {
  if (item != nullptr) m_panel.SetItemState(item, item->groupid != 0 ? kStateSelect : kStateDeselect);
}

void CPanelFrameWnd::SelectPage(CSkinPanelItem* item) {
  if (item == nullptr) return;
  if (item->name != m_currentItem) {
    // One page is marked at a time, whichever group holds it.
    CSkinPanelItem* previous = nullptr;
    if (!m_currentItem.empty() && SUCCEEDED(m_panel.FindItemByName(m_currentItem, nullptr, &previous)) &&
        previous != nullptr && previous != item)
      m_panel.SetItemState(previous, kStateDeselect);
    // Set before the command is sent, so the parent already sees the new item while it handles the
    // message, and activating the same item again from there sends nothing.
    m_currentItem = item->name;
    OnItemActivated(item, item->customdata);
  }
  m_tracker.SetFocusItem(item);
}

int CPanelFrameWnd::ActivateItem(CSkinPanelItem* item) {
  if (m_hWnd != nullptr) ::SetFocus(m_hWnd);
  MarkActivatedItem(item);
  if (item == nullptr) return 0;
  if (item->GetKind() == kKindText && item->active) {
    SelectPage(item);
    // The recursion ends here: the set finds the item just made current among its members, so it
    // selects no other page and only records its name as the group.
    if (CSkinPanelItem* set = GetParentSetItem(item)) ActivateItem(set);
  } else if (item->GetKind() == kKindSet) {
    bool holdsCurrent = false;
    CSkinPanel* members = item->panels[kSlotItems].get();
    if (members != nullptr && !m_currentItem.empty()) {
      for (int i = 0; i < members->GetItemCount(); ++i) holdsCurrent |= members->GetItem(i)->name == m_currentItem;
    }
    if (!holdsCurrent && members != nullptr) {
      for (int i = 0; i < members->GetItemCount(); ++i) {
        CSkinPanelItem* member = members->GetItem(i);
        if (member->GetKind() == kKindText && member->active) {
          SelectPage(member);
          break;
        }
      }
      SetItemStateAndRedraw(item, kStateSelect);
    }
    m_currentGroup = item->name;
  }
  return 0;
}

LRESULT CPanelFrameWnd::OnShowDefault(UINT, WPARAM, LPARAM, BOOL&) {
  if (!m_defaultItem.empty() && m_defaultItem != m_currentItem) {
    FocusItemByName(m_defaultItem);
    ::SetFocus(m_hWnd);
  }
  return 0;
}

LRESULT CPanelFrameWnd::OnSetFocus(UINT, WPARAM previous, LPARAM, BOOL&) {
  HWND from = reinterpret_cast<HWND>(previous);
  if (from == m_hWnd) {
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
    return 0;
  }
  // A null handle means no window gave up the focus to this one, so the remembered item is kept.
  // Coming from another window, the search starts afresh at the first or last item.
  CSkinPanelItem* item = from != nullptr ? nullptr : m_tracker.GetFocusItem();
  if (item == nullptr && m_panel.GetItemCount() > 0) {
    const int direction = m_backward ? -1 : 1;
    CSkinPanelItem* start = m_backward ? m_panel.GetLastItem() : m_panel.GetItem(0);
    item = m_panel.NextItem(start, true, direction, !m_backward ? false : true, true);
    // The search may stop on a set, so it takes one more step in the same direction.
    if (item != nullptr && item->GetKind() == kKindSet) item = m_panel.NextItem(item, true, direction, false, true);
  }
  m_tracker.SetFocusItem(item);
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
  return 0;
}

}  // namespace ob_panels
