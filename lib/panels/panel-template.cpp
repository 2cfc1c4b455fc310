#include "panels/panel-template.h"

#include "controls/text-utils.h"

namespace ob_panels {

int IPanelEntryEvents::OnItemClick(CSkinPanelItem*, CSkinPanel*, CSkinPanel*) { return 0; }
int IPanelEntryEvents::OnItemData(CSkinPanelItem*, HWND, POINT, CSkinPanel*, CSkinPanel*) { return 0; }
void IPanelEntryEvents::OnClose() {}
void IPanelEntryEvents::OnListItemChanged(CSkinPanelItem*, CSkinPanel*, CSkinPanel*) {}
int IPanelEntryEvents::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return 0; }
void IPanelEntryEvents::OnRefresh() {}

std::wstring PanelEntryNodeName(int index) { return ob_ctl::StrFormat(L"panel0%d", index); }

PanelTemplateEntry& PanelEntryCallback::Current() { return entries[currentKey]; }

int PanelEntryCallback::OnItemClick(CSkinPanelItem* item, CSkinPanel*, CSkinPanel*) {
  if (item == nullptr || item->name != L"panel") return 0;
  ::PostMessageW(notifyWindow, kMsgPanelEntryChosen, 0, static_cast<LPARAM>(Current().id));
  return 1;
}

int PanelEntryCallback::OnItemData(CSkinPanelItem* item, HWND, POINT, CSkinPanel*, CSkinPanel*) {
  if (item == nullptr) return 0;
  if (item->name == L"panel_caption") {
    item->SetText(Current().name);
  } else if (item->name == L"panel_text") {
    item->SetText(Current().text);
  }
  return 0;
}

void PanelTemplateProvider::SetEntries(const std::wstring& name1, const std::wstring& name2) {
  m_entries.clear();
  AddEntry(name1, L"", 0);
  AddEntry(name2, L"", 0);
}

void PanelTemplateProvider::SetEntries(const std::vector<std::wstring>& names) {
  m_entries.clear();
  for (const std::wstring& name : names) AddEntry(name, L"", 0);
}

void PanelTemplateProvider::SetEntries(const std::vector<PanelTemplateEntry>& records) {
  m_entries.clear();
  for (const PanelTemplateEntry& r : records) AddEntry(r.name, r.text, r.id);
}

void PanelTemplateProvider::AddEntry(const std::wstring& name, const std::wstring& text, int id) {
  if (id == 0) id = kIdBase + static_cast<int>(m_entries.size());
  m_entries.push_back(PanelTemplateEntry{name, text, id, L""});
}

void PanelTemplateProvider::FillEntryNode(std::int32_t index, const std::wstring& key, CStoreNode& node) {
  // The window asks only for indexes below GetCount; anything else is ignored.
  if (index < 0 || index >= GetCount()) return;
  PanelTemplateEntry& entry = m_entries[static_cast<std::size_t>(index)];
  entry.key = key;
  node.SetValue(L"resizedata", L"SizeX", NsTypeText);
  node.SetValue(L"currentset", m_setName, NsTypeText);
  m_callback.entries[key] = entry;
}

IPanelEntryEvents* PanelTemplateProvider::SelectEntry(const std::wstring& key) {
  m_callback.currentKey = key;
  return &m_callback;
}

}  // namespace ob_panels
