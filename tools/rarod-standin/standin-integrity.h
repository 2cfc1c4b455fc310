// The integrity side of a management daemon, in memory: the configuration
// differences of each virtual machine (call 120) and its controlled guest files
// (121 listed, 123 removed), as the daemon compares a
// machine's .vmx with its integrity reference; and, for the integrity page, the
// machines with their states (14, 107), the linked vCenters (5) and their
// inventory level by level (15), datastores (11) and port groups (13), changed
// files (124) and integrity parameters (125), the recalculation (131), the
// rollback (134) and the template checksum import (122), which refuses a file
// naming no known machine. Each machine is keyed by the
// identifier the console sends; an unknown machine is refused with the daemon's
// text. The calls it served are logged in order with their arguments (Calls()),
// and a test can make the n-th call of an id refused (FailCall).
//
// Thread-safe: one lock over the state; install it on a model after the model was
// cleared. The handlers share the state, so the object may go before the model.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CIntegrityModel {
 public:
  struct SCall {
    CallId id;
    std::vector<std::wstring> args;  // the request's texts, in order
    bool operator==(const SCall&) const = default;
  };

  // A machine whose configuration changed in every way the viewer shows: a
  // device of every kind changed, added and removed, the settings outside the
  // devices, a disk's file and an adapter's network, "<not set>" and "<empty>"
  // in mixed letter case, a video memory beyond 32 bits.
  static std::vector<rarod::AttrGroupDiff> EveryKindDiff();
  // A small second machine: one disk added, memory changed.
  static std::vector<rarod::AttrGroupDiff> SmallDiff();
  // `groups` groups of `attrs` attributes each (the benchmark's answer).
  static std::vector<rarod::AttrGroupDiff> LargeDiff(std::size_t groups, std::size_t attrs);

  // What the integrity page reads. Machines are found by uid in `machines` and
  // in every node's machines; a state change reaches each copy.
  struct SInventory {
    rarod::target_type_t serverKind = rarod::TARGET_VCENTER;
    std::vector<rarod::vm_info_t> machines;                                  // call 14
    std::vector<rarod::target_t> linked;                                     // call 5
    std::map<std::wstring, std::vector<rarod::tree_node_t>> children;        // call 15, by the node's name
    std::map<std::wstring, std::vector<rarod::vm_info_t>> nodeMachines;      // call 15, by the node's name
    std::vector<rarod::datastore_t> datastores;                              // call 11
    std::vector<rarod::port_group_t> portGroups;                             // call 13
    std::map<std::wstring, std::vector<rarod::file_state_t>> changedFiles;   // call 124, by uid
    std::map<std::wstring, std::wstring> params;                             // call 125, by uid
  };
  // Machines in every state (with and without uid, a template, ...), two linked
  // vCenters and a third one not registered, a datacenter, a cluster, a host and
  // folders, datastores and port groups; the machine "web-01" has changed files.
  static SInventory ScenarioInventory();

  // One import received (call 122): the machines named and how many checksums.
  struct SImport {
    std::vector<std::wstring> machines;
    std::size_t checksums = 0;
    bool operator==(const SImport&) const = default;
  };

  CIntegrityModel();
  void Install(CRarodModel& model);

  void SetInventory(SInventory inventory);
  SInventory Inventory() const;
  // The machine with this uid as the daemon holds it now (state, time).
  rarod::vm_info_t Machine(const std::wstring& uid) const;
  std::vector<SImport> Imports() const;
  // While held, a recalculation (call 131) waits before it answers (a test
  // sees the console busy meanwhile); releasing lets it and any later one go.
  void HoldRecalculations(bool hold);

  // The differences answered for a machine (by the identifier the console sends).
  void SetVmxDiff(const std::wstring& vm, std::vector<rarod::AttrGroupDiff> groups);

  // The controlled guest files of a machine (calls 121 and 123: listed, and
  // removed by their full path, the path compared as the daemon stores it).
  void SetGuestFiles(const std::wstring& vm, std::vector<std::wstring> paths);
  std::vector<std::wstring> GuestFiles(const std::wstring& vm) const;

  std::vector<SCall> Calls() const;
  void ClearCalls();
  void FailCall(CallId id, std::size_t nth, const std::string& text);
  // The log as text, one call a line: "GetVmxDiff(host, vm, path)".
  static std::string DescribeCalls(const std::vector<SCall>& calls);

 private:
  void InstallPageCalls(CRarodModel& model);
  struct SShared;
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
