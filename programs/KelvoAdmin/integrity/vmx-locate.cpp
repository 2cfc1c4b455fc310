/*
 * Finds the datastore or VLAN behind a changed device and turns raw diff groups and file states
 * into the lists the dialog shows. For devices, BuildChangeGroups reads a disk's file name or an
 * adapter's network name from the group and hands it to LocateDatastore or LocateVlan, which scan
 * the inventory and read markers from a cache by the object's key. SplitChangedFiles handles files
 * on a separate path. The caches are only read here, so they must be loaded beforehand.
 */
#include "vmx-locate.h"

#include <regex>

#include "commonlib/log/logger.h"
#include "commonlib/winres.h"
#include "vmx-panel-build.h"
#include "vmx-processor.h"

namespace vmx_diff_ui {
namespace {

bool IContains(const std::wstring& text, const std::wstring& part) {
  // An empty part counts as contained in any text, which is why LocateDatastore rules out an empty
  // URL before calling this.
  if (part.empty()) return true;
  const auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                              [](wchar_t a, wchar_t b) { return std::towlower(a) == std::towlower(b); });
  return it != text.end();
}

bool IEqualsText(const std::wstring& a, const std::wstring& b) { return IEquals(a, b.c_str()); }

ResourceSmarkers MarkersOf(const console::CSmarkersCache& cache, const std::wstring& key) {
  ResourceSmarkers m;
  m.levelId = static_cast<std::int32_t>(cache.GetObjectSmarkerLevelId(key));
  m.levelName = cache.GetObjectSmarkerLevelName(key);
  m.categoriesText = cache.GetObjectSmarkerCategoriesText(key);
  m.categoryColors = cache.GetObjectSmarkerCategoryColors(key);
  return m;
}

SMarkerLocation Initial(const console::CSmarkersCache& cache) {
  SMarkerLocation location;
  // The level name comes from the cache's default level; the other marker fields keep the values
  // ResourceSmarkers starts with.
  location.markers.levelName = cache.GetDefaultLevel().name;
  return location;
}

}  // namespace

std::wstring ExtractDatastoreUuid(const std::wstring& text) {
  // Static, so the expression is compiled on the first call and not once per datastore in the loop
  // below.
  static const std::wregex token(L"[0-9a-f]{8}-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{12}", std::regex::icase);
  std::wsmatch match;
  return std::regex_search(text, match, token) ? match.str(0) : std::wstring();
}

SMarkerLocation LocateDatastore(const std::wstring& filePath, const std::vector<rarod::datastore_t>& datastores,
                                const console::CSmarkersCache& cache) {
  SMarkerLocation location = Initial(cache);
  ob_log::DebugFormat("Try to locate file %s", filePath);
  const std::wstring fileToken = ExtractDatastoreUuid(filePath);
  for (const auto& datastore : datastores) {
    std::wstring url = datastore.url;
    if (const auto scheme = url.find(L"://"); scheme != std::wstring::npos) url.erase(0, scheme + 3);
    ob_log::DebugFormat("Datastore %s, path %s", datastore.name, url);
    // Two missing tokens are no evidence: only a token both hold matches.
    const bool sameToken = !fileToken.empty() && IEqualsText(fileToken, ExtractDatastoreUuid(url));
    if (!sameToken && (url.empty() || !IContains(filePath, url))) continue;
    // The loop goes on after a match, so a later datastore replaces an earlier one. With URLs
    // ending in nfs-share/ and then nfs-share/vm/, a file under the second matches both and takes
    // the markers of the second.
    location.markers = MarkersOf(cache, datastore.uid);
    location.found = true;
    ob_log::DebugFormat("Datastore %s markers %s-%s", datastore.name, location.markers.levelName,
                        location.markers.categoriesText);
  }
  return location;
}

SMarkerLocation LocateVlan(const std::wstring& networkName, const std::vector<rarod::port_group_t>& portGroups,
                           const console::CSmarkersCache& cache) {
  SMarkerLocation location = Initial(cache);
  ob_log::DebugFormat("Try to locate VLAN for network %s", networkName);
  for (const auto& group : portGroups) {
    ob_log::DebugFormat("Port group name %s", group.text_a);
    if (!IEqualsText(group.text_a, networkName)) continue;
    // The network cache is keyed by the group's number as decimal text, 20 as "20", not by its
    // name. As with datastores, the last match decides.
    location.markers = MarkersOf(cache, std::to_wstring(group.number));
    location.found = true;
    ob_log::DebugFormat("VLAN %s markers %s-%s", group.text_a, location.markers.levelName,
                        location.markers.categoriesText);
  }
  return location;
}

std::wstring FileStateText(std::int32_t letter) {
  switch (letter) {
    case 'C': return ob_res::LoadString(495);
    case 'U': return ob_res::LoadString(496);
    case 'N': return ob_res::LoadString(497);
    case 'E': return ob_res::LoadString(498);
    default: return ob_res::LoadString(499);
  }
}

bool SplitChangedFiles(const std::vector<rarod::file_state_t>& states, const std::wstring& timeFormat,
                       ChangedFiles& files) {
  // Indexing creates a missing key, so both groups exist afterwards even when no file is found,
  // and rows from an earlier call are dropped.
  files[1].clear();
  files[2].clear();
  bool found = false;
  for (const auto& state : states) {
    const std::wstring path = state.text_b.empty() ? state.text_a : state.text_b;
    const std::wstring checked = FormatChecksumTime(state.wide_value, timeFormat);
    ob_log::DebugFormat("Changed file '%s'. Checked time %s. State '%c'. Type '%c'", path, checked,
                        static_cast<char>(state.number_b), static_cast<char>(state.number_a));
    // The length test comes first because size() - 4 is unsigned: for a path of two characters it
    // would wrap and substr would throw.
    const bool vmx = path.size() >= 4 && IEquals(path.substr(path.size() - 4), L".vmx");
    if (vmx) continue;
    files[state.number_a == 'G' ? 2 : 1].push_back({path, FileStateText(state.number_b), checked});
    found = true;
  }
  return found;
}

std::vector<VmxDeviceChange> BuildChangeGroups(const std::vector<rarod::AttrGroupDiff>& groups, std::uint32_t mask,
                                               const std::wstring& vmxPath,
                                               const std::vector<rarod::datastore_t>& datastores,
                                               const std::vector<rarod::port_group_t>& portGroups,
                                               const console::CSmarkersCache& datastoreCache,
                                               const console::CSmarkersCache& networkCache) {
  // Built from no groups, as its name lookups work on the group passed to them.
  const VmxProcessor names(std::vector<rarod::AttrGroupDiff>{});
  std::vector<VmxDeviceChange> devices;
  for (const auto& group : groups) {
    const auto type = static_cast<std::uint32_t>(GroupType(group));
    if (type == 0) continue;
    VmxDeviceChange device;
    device.kind = VmxProcessor::GetHardwareType(GroupType(group));
    device.action = GroupAction(group);
    device.attrs = group.attributes;
    // With mask 0x42 a disk (0x40) is monitored, while an adapter (0x400) has no bit in common
    // with the mask and is not.
    device.monitored = (type & mask) == type;
    if (type == static_cast<std::uint32_t>(kTypeDisk)) {
      std::wstring file = names.GetFileName(group);
      // A bare name such as "new.vmdk" says nothing about its datastore, so the configuration
      // file's full path stands in for it.
      if (file.find(L'/') == std::wstring::npos) file = vmxPath;
      device.markers = LocateDatastore(file, datastores, datastoreCache).markers;
    } else if (type == static_cast<std::uint32_t>(kTypeNetwork)) {
      device.markers = LocateVlan(names.GetNetworkName(group), portGroups, networkCache).markers;
    }
    devices.push_back(std::move(device));
  }
  ob_log::Debug("Finish VMX changes processing. Init dialog.");
  return devices;
}

}  // namespace vmx_diff_ui
