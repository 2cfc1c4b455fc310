#include "panels/panel-wnd.h"

#include <map>

namespace ob_panels {

bool IsPlainDescriptionName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\:") == std::wstring::npos;
}

namespace {
// How many live windows hold each loaded description (window thread only).
std::map<std::wstring, int>& DescriptionUsers() {
  static std::map<std::wstring, int> users;
  return users;
}
}  // namespace

CSkinDynPanelWnd::~CSkinDynPanelWnd() { LeaveDescription(); }

void CSkinDynPanelWnd::LeaveDescription() {
  if (m_loadedPath.empty()) {
    (void)m_dataNode.Delete();  // the scratch node made with the window
    return;
  }
  auto& users = DescriptionUsers();
  if (--users[m_loadedPath] > 0) {
    // Another window still shows this description: it stays in the store.
    (void)m_dataNode.Release();
  } else {
    users.erase(m_loadedPath);
    (void)m_dataNode.Delete();
  }
  m_loadedPath.clear();
}

void CSkinDynPanelWnd::LoadDescription(const std::wstring& path) {
  if (m_provider == nullptr) return;
  (void)LoadPanel(path, path);
  CStoreNode description(path, 0);
  // The scratch node made with the window goes first, so that nothing is left
  // behind in the store when the description takes its place.
  if (description.IsOpen()) {
    const std::wstring key = ob_ctl::ToLowerCopy(ob_ctl::CombinePath(path, std::wstring()));
    if (m_loadedPath != key) {
      LeaveDescription();
      m_loadedPath = key;
      ++DescriptionUsers()[m_loadedPath];
    }
    m_dataNode.Attach(description.GetHandle());
  }
  CStoreNode panelData(ob_ctl::CombinePath(path, std::wstring(L"paneldata")), 0);
  if (!panelData.IsOpen() && description.IsOpen()) panelData = description.CreateChild(L"paneldata");
  m_entryOrder.clear();
  for (std::int32_t i = 0; i < m_provider->GetCount(); ++i) {
    const std::wstring name = PanelEntryNodeName(i);
    m_entryOrder.push_back(name);
    CStoreNode entry = panelData.CreateChild(name, nullptr, 0);
    if (!entry.IsOpen()) (void)panelData.OpenChild(name, &entry);
    if (entry.IsOpen()) m_provider->FillEntryNode(i, name, entry);
  }
  (void)ReloadFromPanelData(path);
  // The window took the focus when it was made, before it had items.
  if (m_hWnd != nullptr && ::GetFocus() == m_hWnd) {
    FocusEntry(nullptr);
    ::InvalidateRect(m_hWnd, nullptr, FALSE);
  }
}

LRESULT CSkinDynPanelWnd::OnKeyDown(UINT, WPARAM key, LPARAM, BOOL& handled) {
  if (key != VK_UP && key != VK_DOWN) {
    handled = FALSE;
    return 0;
  }
  const int direction = key == VK_UP ? -1 : 1;
  CSkinPanelItem* r = m_panel.NextItem(m_tracker.GetFocusItem(), true, direction, false, true);
  if (r == nullptr && m_panel.GetItemCount() > 0) {
    if (key == VK_UP) {
      r = m_panel.NextItem(m_panel.GetLastItem(), true, -1, true, true);
    } else {
      r = m_panel.NextItem(m_panel.GetItem(0), true, 1, false, true);
    }
    if (r != nullptr && r->GetKind() == kKindSet) r = m_panel.NextItem(r, true, direction, false, true);
  }
  m_tracker.SetFocusItem(r);
  ::InvalidateRect(m_hWnd, nullptr, FALSE);
  return 0;
}

}  // namespace ob_panels
