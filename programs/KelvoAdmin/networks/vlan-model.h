// What the VLAN page, its wizard and its properties dialog decide without a
// window: the identifier field's reading (0-4095), the properties dialog's OK
// rule, the infrastructure's VLANs merged by identifier and without those the
// server lists, the page's enabling table, and CVlanList, the page's records
// with their markers and the management calls that change them.
// CVlanList is a plain value object of the window thread; Gather runs anywhere.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console-pages/smarkers-cache.h"
#include "rarod/records.h"

namespace kelvo_networks {

inline constexpr std::uint32_t kMaxVlanId = 4095;

// A typed identifier: a plain unsigned decimal number (no sign, no blank) from
// 0 to 4095. `refusal` is 127 for a text that is no such number and 310 for a
// number above 4095 (shown with 0 and 4095); 0 when the value is good.
struct VlanIdReading {
  std::uint32_t value = 0;
  unsigned refusal = 0;
};
VlanIdReading ReadVlanId(const std::wstring& text);

// The properties dialog's OK: an identifier is typed and one of the two texts
// differs from what the dialog opened with (exact comparison).
bool VlanPropsOkEnabled(const std::wstring& idText, const std::wstring& annotation, const std::wstring& initialIdText,
                        const std::wstring& initialAnnotation);

// Entries of one identifier become one (in the order each identifier first
// came); each of its two texts is then split at ",", sorted, made unique and
// joined with ", ".
std::vector<rarod::vlan_info_t> MergeVlanInfos(const std::vector<rarod::vlan_info_t>& entries);
// The merged entries whose identifiers the server does not list.
std::vector<rarod::vlan_info_t> HideConfigured(std::vector<rarod::vlan_info_t> merged,
                                               const std::vector<rarod::vlan_t>& configured);

// Which of the page's VLAN commands are enabled for n selected rows.
struct VlanControls {
  bool remove, marker, change, audit;  // 1002/1011/1108/1013 and 1003/1446/1022/1025
};
inline VlanControls VlanControlsFor(int selected) {
  return {selected > 0, selected > 0, selected == 1, selected == 1};
}

// What the wizard hands the page.
struct VlanWizardResult {
  bool centred = false;
  bool manual = false;
  const std::vector<rarod::vlan_t>* configured = nullptr;  // the page's VLANs, not owned
  std::wstring idText;
  std::wstring annotation;
  std::vector<std::uint32_t> chosen;
};

// A load gathered on the loader thread, applied on the window thread.
struct VlanSnapshot {
  std::vector<rarod::vlan_t> vlans;
  console::CSmarkersCache markers;
};
// The server's VLANs and their markers ('N'). Throws what cmid throws.
VlanSnapshot GatherVlans();

// The switches and their markers ('D'), read with the infrastructure's credentials.
struct SwitchSnapshot {
  std::vector<rarod::dv_switch_t> switches;
  console::CSmarkersCache markers;
};
SwitchSnapshot GatherSwitches(const rarod::creds_t& creds);

// The daemon's part of the page's commands over several VLANs, run on the
// page's worker: one call a VLAN, in order, up to the first refusal. `taken`
// holds what the daemon took before it, `refusal` the refusal (none: all went).
struct SVlansSent {
  std::vector<rarod::vlan_t> taken;
  std::exception_ptr refusal;
};
SVlansSent SendAddedVlans(const std::vector<rarod::vlan_t>& vlans);
SVlansSent SendRemovedVlans(const std::vector<std::int32_t>& ids);
// One VLAN's change. Throws what cmid throws.
void SendChangedVlan(const rarod::vlan_t& current, const rarod::vlan_t& changed);

class CVlanList {
 public:
  void Apply(VlanSnapshot snapshot);
  const std::vector<rarod::vlan_t>& Vlans() const { return m_vlans; }
  const console::CSmarkersCache& Markers() const { return m_markers; }
  console::CSmarkersCache& Markers() { return m_markers; }
  bool Has(std::int32_t id) const;

  // Sends the VLAN unless the list has its identifier (false, nothing sent).
  // Throws what cmid throws; the list then is as before.
  bool Add(std::int32_t id, const std::wstring& annotation);
  // Removes the VLANs one by one and stops at the first refusal; the ones that
  // went leave the list and the cache whatever happens after them. Answers the
  // identifiers removed; the refusal is rethrown after that bookkeeping, with
  // `removed` filled.
  void Remove(const std::vector<std::int32_t>& ids, std::vector<std::int32_t>& removed);
  // Changes one VLAN; its marker follows a new identifier. Throws what cmid
  // throws; the list then is as before.
  void Change(const rarod::vlan_t& current, const rarod::vlan_t& changed);

  // The bookkeeping of a call the daemon has taken (the calls themselves ran
  // elsewhere): the list and the markers' cache follow it.
  void Added(const rarod::vlan_t& vlan);
  void Removed(std::int32_t id);
  void Changed(const rarod::vlan_t& current, const rarod::vlan_t& changed);

 private:
  std::vector<rarod::vlan_t> m_vlans;
  console::CSmarkersCache m_markers;
};

}  // namespace kelvo_networks
