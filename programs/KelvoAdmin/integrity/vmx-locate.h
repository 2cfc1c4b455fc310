// What the integrity page prepares for the changes dialog: the machine's changed
// files (the configuration file itself excluded), and one device change per
// group of its configuration diff with the markers of the datastore holding a
// disk's file or of the VLAN an adapter's network is on.
//
// A disk and a datastore are matched by the datastore identifier token
// (8-8-4-12 hexadecimal digits) in both, else by the datastore's URL inside the
// disk's path. Two texts that both lack the token are no match: the marker of
// such a disk is not known (the location says so), never another datastore's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console-pages/smarkers-cache.h"
#include "rarod/records-agents.h"
#include "rarod/records-inventory.h"
#include "vmx-records.h"

namespace vmx_diff_ui {

// The first 8-8-4-12 hexadecimal token in the text (any case), else empty.
std::wstring ExtractDatastoreUuid(const std::wstring& text);

// The marker of the object found; `found` false when none matched (the
// markers then stay the defaults).
struct SMarkerLocation {
  ResourceSmarkers markers;
  bool found = false;
};

SMarkerLocation LocateDatastore(const std::wstring& filePath, const std::vector<rarod::datastore_t>& datastores,
                                const console::CSmarkersCache& cache);
SMarkerLocation LocateVlan(const std::wstring& networkName, const std::vector<rarod::port_group_t>& portGroups,
                           const console::CSmarkersCache& cache);

// The changed files by group (2: guest files, type 'G'; 1: the others; both
// keys present), each row path, state text, check time; whether any was found.
// The path is the state's second text, else its first; ".vmx" files (any case)
// are left out. `timeFormat` is string 10120.
bool SplitChangedFiles(const std::vector<rarod::file_state_t>& states, const std::wstring& timeFormat,
                       ChangedFiles& files);
// The text of a file state letter: C, U, N, E, ? (strings 495-499); any other
// letter reads as '?'.
std::wstring FileStateText(std::int32_t letter);

// One device change per group of a type other than 0: its panel kind, action
// and attributes, monitored when every bit of its type is in `mask`; a disk
// (0x40) carries its datastore's markers (a file name without "/" is looked up
// by the configuration file's path), an adapter (0x400) its VLAN's.
std::vector<VmxDeviceChange> BuildChangeGroups(const std::vector<rarod::AttrGroupDiff>& groups, std::uint32_t mask,
                                               const std::wstring& vmxPath,
                                               const std::vector<rarod::datastore_t>& datastores,
                                               const std::vector<rarod::port_group_t>& portGroups,
                                               const console::CSmarkersCache& datastoreCache,
                                               const console::CSmarkersCache& networkCache);

}  // namespace vmx_diff_ui
