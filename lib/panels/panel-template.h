// Dynamic panels: one panel template repeated once per entry of a list (the
// message dialog's choices). The panel window asks the provider how many
// entries there are, lets it fill one store node per entry, and routes the
// events of the items inside an entry to the provider's event object.
//
// IPanelEntryEvents is the one item-handler interface of the panel windows:
// the full-screen control and the sets window report to it as well. Handlers
// get the item and panels as pointers valid during the call only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "panels/skin-panel.h"
#include "panels/store-node.h"

namespace ob_panels {

// Posted to the notify window when an entry is chosen: lParam = the entry's id.
inline constexpr UINT kMsgPanelEntryChosen = WM_USER + 555;  // 1579

class IPanelEntryEvents {
 public:
  // Nonzero: consumed (no other item under the pointer gets the click).
  virtual int OnItemClick(CSkinPanelItem* item, CSkinPanel* panel, CSkinPanel* subPanel);
  virtual int OnItemData(CSkinPanelItem* item, HWND window, POINT scroll, CSkinPanel* panel, CSkinPanel* subPanel);
  virtual void OnClose();
  virtual void OnListItemChanged(CSkinPanelItem* item, CSkinPanel* panel, CSkinPanel* subPanel);
  // Offered every message the full-screen control does not handle itself
  // (map id 0); nonzero when handled.
  virtual int ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                   DWORD mapId);
  // F5 in the full-screen control.
  virtual void OnRefresh();
  virtual ~IPanelEntryEvents() = default;
};

class IPanelDataProvider {
 public:
  virtual ~IPanelDataProvider() = default;
  virtual std::int32_t GetCount() = 0;
  virtual void FillEntryNode(std::int32_t index, const std::wstring& key, CStoreNode& node) = 0;
  virtual IPanelEntryEvents* SelectEntry(const std::wstring& key) = 0;
  virtual void SetNotifyWindow(HWND window) = 0;
};

struct PanelTemplateEntry {
  std::wstring name;
  std::wstring text;
  int id = 0;
  std::wstring key;
};

// The name of entry i's store node: "panel0" followed by i ("panel09",
// "panel010").
std::wstring PanelEntryNodeName(int index);

class PanelEntryCallback : public IPanelEntryEvents {
 public:
  int OnItemClick(CSkinPanelItem* item, CSkinPanel* panel, CSkinPanel* subPanel) override;
  int OnItemData(CSkinPanelItem* item, HWND window, POINT scroll, CSkinPanel* panel, CSkinPanel* subPanel) override;

  // The entry registered under the current key; a key never filled yields an
  // empty entry that is kept from then on.
  PanelTemplateEntry& Current();

  std::wstring currentKey;
  HWND notifyWindow = nullptr;
  std::map<std::wstring, PanelTemplateEntry> entries;
};

class PanelTemplateProvider : public IPanelDataProvider {
 public:
  static constexpr int kIdBase = 100;

  void SetEntries(const std::wstring& name1, const std::wstring& name2);
  void SetEntries(const std::vector<std::wstring>& names);
  void SetEntries(const std::vector<PanelTemplateEntry>& records);
  // An id of 0 becomes 100 + the number of entries before this one.
  void AddEntry(const std::wstring& name, const std::wstring& text, int id);
  void SetSetName(const std::wstring& name) { m_setName = name; }
  const std::vector<PanelTemplateEntry>& Entries() const { return m_entries; }
  PanelEntryCallback& Callback() { return m_callback; }

  std::int32_t GetCount() override { return static_cast<std::int32_t>(m_entries.size()); }
  void FillEntryNode(std::int32_t index, const std::wstring& key, CStoreNode& node) override;
  IPanelEntryEvents* SelectEntry(const std::wstring& key) override;
  void SetNotifyWindow(HWND window) override { m_callback.notifyWindow = window; }

 private:
  PanelEntryCallback m_callback;
  std::vector<PanelTemplateEntry> m_entries;
  std::wstring m_setName = L"PanelTemplateInfo.xml";
};

}  // namespace ob_panels
