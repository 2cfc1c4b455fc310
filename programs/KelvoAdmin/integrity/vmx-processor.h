// The configuration differences of one virtual machine as the management daemon
// hands them over (call 120): one group per device and one group (type 0) of
// the settings that belong to no device. The processor fetches them, marks each
// device added or removed from its presence attribute, and answers the integrity
// page's questions: a group's panel kind, a disk's file, an adapter's network,
// whether settings outside the devices changed.
//
// Window thread only: the constructor blocks until the daemon answers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rarod/records-agents.h"

namespace vmx_diff_ui {

// The wire records' fields under the names the viewer uses.
inline const std::wstring& AttrName(const rarod::attr_diff_t& a) { return a.text_a; }
inline const std::wstring& AttrOldValue(const rarod::attr_diff_t& a) { return a.text_b; }
inline const std::wstring& AttrNewValue(const rarod::attr_diff_t& a) { return a.text_c; }
inline std::int32_t AttrAction(const rarod::attr_diff_t& a) { return a.kind; }
inline std::int32_t GroupType(const rarod::AttrGroupDiff& g) { return g.number_a; }
inline std::int32_t GroupAction(const rarod::AttrGroupDiff& g) { return g.number_b; }

inline rarod::attr_diff_t MakeAttr(std::wstring name, std::wstring oldValue, std::wstring newValue,
                                   std::int32_t action = 1) {
  return {std::move(name), std::move(oldValue), std::move(newValue), action};
}

// Action values of groups and attributes.
constexpr std::int32_t kChanged = 1;
constexpr std::int32_t kAdded = 2;
constexpr std::int32_t kRemoved = 3;

// Hardware type bits of groups.
constexpr std::int32_t kTypeDisk = 0x40;
constexpr std::int32_t kTypeNetwork = 0x400;

class VmxProcessor {
 public:
  // Fetches and marks the groups; whatever the call throws leaves after two
  // error lines in the log.
  VmxProcessor(const std::wstring& host, const std::wstring& vm, const std::wstring& vmxPath);
  // Marks groups already fetched (the same rules); for callers that hold them.
  explicit VmxProcessor(std::vector<rarod::AttrGroupDiff> groups);

  const std::vector<rarod::AttrGroupDiff>& GetDiff() const { return m_groups; }
  // The groups handed over, for a caller done with the processor: GetDiff is
  // empty after.
  std::vector<rarod::AttrGroupDiff> TakeDiff() { return std::exchange(m_groups, {}); }
  // True when the first type-0 group exists and holds an attribute.
  bool HasUngroupedChanges() const;
  // The panel kind of a group type; CObError (E_FAIL) for a type outside the map.
  static std::int32_t GetHardwareType(std::int32_t type);
  std::wstring GetFileName(const rarod::AttrGroupDiff& group) const;
  std::wstring GetNetworkName(const rarod::AttrGroupDiff& group) const;

  // The presence rule over all of a group's attributes: the last deciding one
  // sets the action.
  static void MarkGroups(std::vector<rarod::AttrGroupDiff>& groups);

 private:
  std::vector<rarod::AttrGroupDiff> m_groups;
};

// Whole-text comparison without regard to case.
bool IEquals(const std::wstring& a, const wchar_t* b);

}  // namespace vmx_diff_ui
