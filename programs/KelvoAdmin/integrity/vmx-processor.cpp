/*
 * Fetches the grouped setting differences of a virtual machine, or takes groups already fetched,
 * and answers questions about them. Both constructors run MarkGroups before the groups can be
 * read, because later steps rely on the action it stores in each group. The name lookups use that
 * action to choose between a setting's old and new value.
 */
#include "vmx-processor.h"

#include <cwctype>
#include <exception>
#include <map>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"

namespace vmx_diff_ui {
namespace {

// Keys are single type bits from 0x1 to 0x8000, so 0 and combined bits have no entry. The table is
// built on the first call and then shared.
const std::map<std::int32_t, std::int32_t>& KindTable() {
  static const std::map<std::int32_t, std::int32_t> table = {
      {0x1, 0},   {0x2, 2},   {0x4, 1},    {0x8, 3},    {0x10, 33},   {0x20, 36},   {0x40, 12},   {0x80, 15},
      {0x100, 18}, {0x200, 39}, {0x400, 21}, {0x800, 27}, {0x1000, 24}, {0x2000, 9}, {0x4000, 4}, {0x8000, 7},
  };
  return table;
}

// Returns the value of the first attribute whose name ends in the group's name plus the suffix,
// with at least one character before it. Group name "0" with ".networkname" matches
// "ethernet0.networkname". A removed group or attribute yields the old value; no match yields an
// empty text.
std::wstring NamedValue(const rarod::AttrGroupDiff& group, const wchar_t* suffix) {
  const std::wstring key = group.name + suffix;
  for (const auto& attr : group.attributes) {
    const std::wstring& name = AttrName(attr);
    if (name.size() > key.size() && name.compare(name.size() - key.size(), key.size(), key) == 0) {
      const bool removed = GroupAction(group) == kRemoved || AttrAction(attr) == kRemoved;
      return removed ? AttrOldValue(attr) : AttrNewValue(attr);
    }
  }
  return {};
}

}  // namespace

bool IEquals(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i) {
    // Testing for the end of b first keeps the index from running past its terminator when a is
    // longer.
    if (b[i] == L'\0' || std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return b[i] == L'\0';
}

void VmxProcessor::MarkGroups(std::vector<rarod::AttrGroupDiff>& groups) {
  for (auto& group : groups) {
    for (const auto& attr : group.attributes) {
      if (AttrName(attr).find(L".present") == std::wstring::npos) continue;
      // An old value of "false" turning to "true" marks the group added, and "true" turning to
      // "false" marks it removed. A presence attribute that fits neither test leaves the group's
      // action as it was.
      if (AttrAction(attr) == kAdded || IEquals(AttrOldValue(attr), L"false")) {
        group.number_b = kAdded;
      } else if (AttrAction(attr) == kRemoved || IEquals(AttrNewValue(attr), L"false")) {
        group.number_b = kRemoved;
      }
    }
  }
}

VmxProcessor::VmxProcessor(const std::wstring& host, const std::wstring& vm, const std::wstring& vmxPath) {
  ob_log::CTextTrace trace("[vmx_diff_ui::VmxProcessor::VmxProcessor]");
  ob_log::InfoFormat("Try to get VM setting changes. VM: %s, vmx_path %s, host %s", vm, vmxPath, host);
  try {
    cmidGetVmxDiff(host, vm, vmxPath, &m_groups);
    MarkGroups(m_groups);
  } catch (const std::exception& e) {
    ob_log::ErrorFormat("Can't get full vmx '%s' from '%s'", vmxPath, host);
    ob_log::LogError(e);
    // Rethrows the same exception object, so callers still see its original type.
    throw;
  }
}

VmxProcessor::VmxProcessor(std::vector<rarod::AttrGroupDiff> groups) : m_groups(std::move(groups)) {
  MarkGroups(m_groups);
}

bool VmxProcessor::HasUngroupedChanges() const {
  for (const auto& group : m_groups) {
    if (GroupType(group) == 0) return !group.attributes.empty();
  }
  return false;
}

std::int32_t VmxProcessor::GetHardwareType(std::int32_t type) {
  const auto& table = KindTable();
  const auto found = table.find(type);
  if (found == table.end()) {
    ob::ThrowMessage(ob_str::Format("Attribute group %d has not been found in panel map", type), OB_WHERE);
  }
  return found->second;
}

std::wstring VmxProcessor::GetFileName(const rarod::AttrGroupDiff& group) const {
  return NamedValue(group, L".filename");
}

std::wstring VmxProcessor::GetNetworkName(const rarod::AttrGroupDiff& group) const {
  return NamedValue(group, L".networkname");
}

}  // namespace vmx_diff_ui
