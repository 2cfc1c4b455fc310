/*
 * Reads and merges VLAN data and keeps the page's list and marker cache in step with the
 * management calls. A load is gathered into a snapshot apart from the list, then moved in by
 * Apply. A command can go through Add, Remove or Change, which send and record in one go, or
 * through the Send functions, which touch no list, followed by Added, Removed or Changed on the
 * list. In both cases the call comes first and the bookkeeping after, so a refused VLAN alters
 * nothing.
 */
#include "vlan-model.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"

namespace kelvo_networks {

namespace {

// Splits at commas without trimming, so "b,a,b" becomes "a, b". Starting with one piece makes an
// empty text come back empty.
std::wstring SortedPieces(const std::wstring& text) {
  std::vector<std::wstring> pieces(1);
  for (const wchar_t c : text) {
    if (c == L',') pieces.emplace_back();
    else pieces.back() += c;
  }
  std::sort(pieces.begin(), pieces.end());
  // unique drops only equal neighbours, so it depends on the sort before it.
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  std::wstring joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += L", ";
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

// Leading zeros are accepted: "0042" runs 0, 0, 4, 42. The value stays 0 whenever a refusal is
// set.
VlanIdReading ReadVlanId(const std::wstring& text) {
  VlanIdReading reading;
  if (text.empty()) {
    reading.refusal = 127;
    return reading;
  }
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') {
      reading.refusal = 127;
      return reading;
    }
    // The cap keeps a long number from wrapping round into the valid range: once at 1048576 it
    // stays there, well above 4095. The loop still runs to the end, so a later non-digit gives 127
    // and not 310.
    value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(c - L'0'), 1u << 20);
  }
  if (value > kMaxVlanId) {
    reading.refusal = 310;
    return reading;
  }
  reading.value = static_cast<std::uint32_t>(value);
  return reading;
}

bool VlanPropsOkEnabled(const std::wstring& idText, const std::wstring& annotation, const std::wstring& initialIdText,
                        const std::wstring& initialAnnotation) {
  return !idText.empty() && (idText != initialIdText || annotation != initialAnnotation);
}

// Texts of equal identifiers are chained with commas for SortedPieces to split: "sw2" and "sw1"
// become "sw2,sw1", then "sw1, sw2". An identifier that came once has its texts sorted too.
std::vector<rarod::vlan_info_t> MergeVlanInfos(const std::vector<rarod::vlan_info_t>& entries) {
  std::vector<rarod::vlan_info_t> merged;
  for (const auto& entry : entries) {
    auto it = std::find_if(merged.begin(), merged.end(),
                           [&](const rarod::vlan_info_t& m) { return m.number == entry.number; });
    if (it == merged.end()) {
      merged.push_back(entry);
    } else {
      it->text_a += L"," + entry.text_a;
      it->text_b += L"," + entry.text_b;
    }
  }
  for (auto& m : merged) {
    m.text_a = SortedPieces(m.text_a);
    m.text_b = SortedPieces(m.text_b);
  }
  return merged;
}

std::vector<rarod::vlan_info_t> HideConfigured(std::vector<rarod::vlan_info_t> merged,
                                               const std::vector<rarod::vlan_t>& configured) {
  std::erase_if(merged, [&](const rarod::vlan_info_t& m) {
    return std::any_of(configured.begin(), configured.end(), [&](const rarod::vlan_t& v) { return v.id == m.number; });
  });
  return merged;
}

// If either read throws, the half-filled snapshot is dropped and the list keeps its former
// contents.
VlanSnapshot GatherVlans() {
  VlanSnapshot snapshot;
  cmidEnumVlans(&snapshot.vlans);
  snapshot.markers.Load(rarod::partaker_type_t::Vlan);
  return snapshot;
}

SwitchSnapshot GatherSwitches(const rarod::creds_t& creds) {
  SwitchSnapshot snapshot;
  cmidEnumDVSwitches(creds, &snapshot.switches);
  snapshot.markers.Load(rarod::partaker_type_t::DvSwitch);
  return snapshot;
}

// Records and markers are replaced together, so the cache belongs to the same load as the list.
void CVlanList::Apply(VlanSnapshot snapshot) {
  m_vlans = std::move(snapshot.vlans);
  m_markers = std::move(snapshot.markers);
}

bool CVlanList::Has(std::int32_t id) const {
  return std::any_of(m_vlans.begin(), m_vlans.end(), [&](const rarod::vlan_t& v) { return v.id == id; });
}

bool CVlanList::Add(std::int32_t id, const std::wstring& annotation) {
  if (Has(id)) return false;
  const SVlansSent sent = SendAddedVlans({{id, annotation}});
  if (sent.refusal) std::rethrow_exception(sent.refusal);
  // With one VLAN sent and no refusal, taken holds exactly that one, so front is valid.
  Added(sent.taken.front());
  return true;
}

void CVlanList::Remove(const std::vector<std::int32_t>& ids, std::vector<std::int32_t>& removed) {
  // For 5, 6, 7 with 6 refused, removed ends as just 5, 7 is never sent, and the refusal is
  // rethrown after 5 has left the list.
  removed.clear();
  const SVlansSent sent = SendRemovedVlans(ids);  // a refusal leaves the ones before it removed, and noted
  for (const auto& vlan : sent.taken) {
    Removed(vlan.id);
    removed.push_back(vlan.id);
  }
  if (sent.refusal) std::rethrow_exception(sent.refusal);
}

void CVlanList::Change(const rarod::vlan_t& current, const rarod::vlan_t& changed) {
  // A throw here skips the bookkeeping below.
  SendChangedVlan(current, changed);
  Changed(current, changed);
}

void CVlanList::Added(const rarod::vlan_t& vlan) {
  // Markers are keyed by the identifier's decimal text, the same key Removed and Changed use.
  m_markers.AddObject(FromUtf8(std::to_string(vlan.id)));
  m_vlans.push_back(vlan);
}

void CVlanList::Removed(std::int32_t id) {
  m_markers.RemoveObject(std::to_wstring(id));
  std::erase_if(m_vlans, [&](const rarod::vlan_t& v) { return v.id == id; });
}

// The marker moves from the old identifier's key to the new one, and the whole record is replaced.
// Success is logged here, not in SendChangedVlan, which logs only the attempt.
void CVlanList::Changed(const rarod::vlan_t& current, const rarod::vlan_t& changed) {
  m_markers.RenameObject(std::to_wstring(current.id), std::to_wstring(changed.id));
  for (auto& v : m_vlans)
    if (v.id == current.id) v = changed;
  ob_log::Info("Vlan`s properies has been successfully changed.");
}

// A failure is returned as data, not thrown, so the caller still learns which VLANs went in before
// it. An empty input gives nothing taken and no refusal.
SVlansSent SendAddedVlans(const std::vector<rarod::vlan_t>& vlans) {
  SVlansSent sent;
  try {
    for (const auto& vlan : vlans) {
      ob_log::InfoFormat("Adding vlan '%1%' into database.", std::to_string(vlan.id));
      cmidAddVlan(vlan);
      ob_log::Info("Vlan has been successfully added.");
      // Recorded only after the call has returned, so the refused VLAN is not among them.
      sent.taken.push_back(vlan);
    }
  } catch (...) {
    sent.refusal = std::current_exception();
  }
  return sent;
}

void SendChangedVlan(const rarod::vlan_t& current, const rarod::vlan_t& changed) {
  ob_log::InfoFormat("Changing vlan '%1%' props.", changed.id);
  cmidChangeVlan(current, changed);
}

SVlansSent SendRemovedVlans(const std::vector<std::int32_t>& ids) {
  SVlansSent sent;
  try {
    for (const std::int32_t id : ids) {
      ob_log::InfoFormat("Removing vlan '%1%' from database.", id);
      cmidRemoveVlan(id);
      // Only the identifier is known here, so only the id of these entries carries information.
      sent.taken.push_back({id, L""});
    }
  } catch (...) {
    sent.refusal = std::current_exception();
  }
  return sent;
}

}  // namespace kelvo_networks
