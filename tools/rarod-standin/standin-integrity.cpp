/*
 * Plays the integrity side of the daemon: it hands out configuration diffs, an inventory tree and
 * guest file lists, and changes them when the console recalculates, rolls back or imports. Install
 * registers the handlers, which share one state behind one lock with the setters and getters that
 * a test uses. The static builders only return sample data, which reaches the handlers once it is
 * passed to SetVmxDiff or SetInventory. Handlers that go through Serve log the call and apply a
 * scripted refusal before they touch the data. A recalculation can also be held open until
 * HoldRecalculations lets it go.
 */
#include "tools/rarod-standin/standin-integrity.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/base/utf8.h"

namespace rarod_standin {

// Owned jointly by the model object and its installed handlers. All fields are read and written
// under `lock`, and the pointers returned by Copies and CopiesByVmx lead into `inventory`, so they
// must not outlive the lock or a change of the inventory.
struct CIntegrityModel::SShared {
  std::mutex lock;
  std::map<std::wstring, std::vector<rarod::AttrGroupDiff>> diffs;
  std::map<std::wstring, std::vector<std::wstring>> guestFiles;
  std::vector<SCall> calls;
  CScriptedRefusals refusals;
  CIntegrityModel::SInventory inventory;
  std::vector<CIntegrityModel::SImport> imports;
  // The condition that waiting recalculations test; change it under the lock and then notify
  // `released`, or a waiter may sleep on.
  bool holdRecalculations = false;
  std::condition_variable released;

  // Logs the call and throws its scripted refusal, if any (under the lock).
  void Serve(CallId id, std::vector<std::wstring> args) {
    // Logged before the refusal is looked up, so a refused call still shows in Calls.
    calls.push_back({id, std::move(args)});
    refusals.Serve(id);
  }
  // Every copy of the machine with this uid (the flat list's and the nodes').
  std::vector<rarod::vm_info_t*> Copies(const std::wstring& uid) {
    // The inventory stores machines by value both in the flat list and under nodes, so a change of
    // state has to reach each copy. In the sample inventory mail-01 yields two pointers, the flat
    // list's and that of esx1.lab. The flat list is searched first, so front() is its copy when it
    // has one.
    std::vector<rarod::vm_info_t*> out;
    // Machines without an identity have an empty uid; matching on it would treat unrelated ones as
    // copies of one machine.
    if (uid.empty()) return out;
    for (auto& vm : inventory.machines)
      if (vm.uid == uid) out.push_back(&vm);
    for (auto& [node, vms] : inventory.nodeMachines)
      for (auto& vm : vms)
        if (vm.uid == uid) out.push_back(&vm);
    return out;
  }
  // Turns a configuration path into a uid through the flat list, then collects by uid so that node
  // copies are included. A machine held only under a node is not found this way, and one with an
  // empty uid gives an empty result.
  std::vector<rarod::vm_info_t*> CopiesByVmx(const std::wstring& vmx) {
    for (const auto& vm : inventory.machines)
      if (vm.vmx == vmx) return Copies(vm.uid);
    return {};
  }
};

namespace {

// The default action 1 stands for a changed value; the device samples below pass 2 for an added
// one and 3 for a removed one.
rarod::attr_diff_t Attr(std::wstring name, std::wstring oldValue, std::wstring newValue, std::int32_t action = 1) {
  return {std::move(name), std::move(oldValue), std::move(newValue), action};
}

// Takes the action last so that it can default, while the record itself holds it before the
// attributes.
rarod::AttrGroupDiff Group(std::wstring name, std::int32_t type, std::vector<rarod::attr_diff_t> attrs,
                           std::int32_t action = 1) {
  return {std::move(name), type, action, std::move(attrs)};
}

// One device group of a type in the given state: 1 changed, 2 added, 3 removed.
// Added devices say so with a presence attribute whose reference is "FALSE" or
// whose action is 2; removed ones with a current "false" or action 3. The
// attributes carry the device's whole key ("scsi0:1.filename"); the group is
// named by the key's unit ("0:1"), which the attribute names end with.
rarod::AttrGroupDiff Device(const std::wstring& name, std::int32_t type, std::int32_t state) {
  // An added device gets its presence attribute with the default action, so only the reference
  // "FALSE" marks it as added. A removed one is marked by action 3. A changed device has no
  // presence attribute at all.
  std::vector<rarod::attr_diff_t> attrs;
  if (state == 2) {
    attrs.push_back(Attr(name + L".present", L"FALSE", L"TRUE"));
  } else if (state == 3) {
    attrs.push_back(Attr(name + L".present", L"TRUE", L"<not set>", 3));
  }
  // The unset marker appears in several letter cases across these samples, so they also exercise
  // how a reader of the diff compares it.
  attrs.push_back(Attr(name + L".virtualdev", state == 2 ? L"<NOT SET>" : L"old", state == 3 ? L"<Not Set>" : L"new"));
  // "scsi0:1" becomes "0:1" and "ethernet1" becomes "1". The name must contain a digit: otherwise
  // the search gives npos and substr throws. The group's own action stays 1 even for added and
  // removed devices.
  return Group(name.substr(name.find_first_of(L"0123456789")), type, std::move(attrs), 1);
}

}  // namespace

// Builds 37 groups: seven for settings, three disks, three adapters and three states for each of
// eight further device types. Between them the types use each single bit from 0x1 to 0x8000, plus
// 0 for the group with no name.
std::vector<rarod::AttrGroupDiff> CIntegrityModel::EveryKindDiff() {
  std::vector<rarod::AttrGroupDiff> groups;
  // Settings outside the devices first: the group the console calls ungrouped.
  groups.push_back(Group(L"", 0, {Attr(L"annotation", L"<empty>", L"build server"),
                                  Attr(L"tools.synctime", L"<Empty>", L"TRUE")}));
  groups.push_back(Group(L"cpu", 0x2, {Attr(L"numvcpus", L"2", L"4"), Attr(L"cpuid.corespersocket", L"1", L"2")}));
  groups.push_back(Group(L"memory", 0x4, {Attr(L"memsize", L"4096", L"8192")}));
  // The new video memory size does not fit in 32 bits, so a reader that parses it needs a wider
  // type or must cope with the overflow.
  groups.push_back(Group(L"svga", 0x8, {Attr(L"svga.vramsize", L"16777216", L"99999999999999"),
                                        Attr(L"svga.autodetect", L"<not set>", L"FALSE")}));
  groups.push_back(Group(L"isolation", 0x8000, {Attr(L"isolation.tools.copy.disable", L"true", L"false")}));
  groups.push_back(Group(L"vmci0", 0x4000, {Attr(L"vmci0.unrestricted", L"<NOT SET>", L"TRUE")}));
  groups.push_back(Group(L"misc", 0x1, {Attr(L"guest.commands.disable", L"true", L"false"),
                                        Attr(L"log.keepold", L"10", L"3"), Attr(L"log.rotatesize", L"<not set>", L"100000")}));
  // Disks with their files, adapters with their networks.
  {
    auto disk = Device(L"scsi0:0", 0x40, 1);
    disk.attributes.push_back(Attr(L"scsi0:0.filename", L"[ds1] vm/vm.vmdk", L"[ds2] vm/vm.vmdk"));
    groups.push_back(disk);
    auto added = Device(L"scsi0:1", 0x40, 2);
    // Here the action 2 marks the addition on the file name as well, besides the presence
    // attribute that Device has already written.
    added.attributes.push_back(Attr(L"scsi0:1.filename", L"<not set>", L"[ds2] vm/vm_1.vmdk", 2));
    groups.push_back(added);
    // This group is also named "0:1" with type 0x40, like the added scsi0:1 above. Group name and
    // type together are therefore no unique key; the attribute names tell the two apart.
    auto removed = Device(L"ide0:1", 0x40, 3);
    removed.attributes.push_back(Attr(L"ide0:1.filename", L"[ds1] vm/old.vmdk", L"<not set>", 3));
    groups.push_back(removed);
  }
  {
    auto nic = Device(L"ethernet0", 0x400, 1);
    nic.attributes.push_back(Attr(L"ethernet0.networkname", L"VM Network", L"DMZ"));
    groups.push_back(nic);
    auto added = Device(L"ethernet1", 0x400, 2);
    added.attributes.push_back(Attr(L"ethernet1.networkname", L"<not set>", L"Backup", 2));
    groups.push_back(added);
    auto removed = Device(L"ethernet2", 0x400, 3);
    removed.attributes.push_back(Attr(L"ethernet2.networkname", L"Lab", L"<not set>", 3));
    groups.push_back(removed);
  }
  // Every other device type, changed, added and removed.
  const std::pair<const wchar_t*, std::int32_t> kinds[] = {
      {L"scsi%", 0x10}, {L"sata%", 0x20}, {L"cd%", 0x80},     {L"floppy%", 0x100},
      {L"ide%", 0x200}, {L"serial%", 0x800}, {L"parallel%", 0x1000}, {L"usb%", 0x2000},
  };
  // The state doubles as the unit number plus one: "scsi%" gives scsi0 changed, scsi1 added and
  // scsi2 removed. Device then cuts the names to "0", "1" and "2", which repeat for each type in
  // the table.
  for (const auto& [stem, type] : kinds) {
    for (std::int32_t state = 1; state <= 3; ++state) {
      std::wstring name = stem;
      name.replace(name.find(L'%'), 1, std::to_wstring(state - 1));
      groups.push_back(Device(name, type, state));
    }
  }
  return groups;
}

CIntegrityModel::SInventory CIntegrityModel::ScenarioInventory() {
  SInventory inv;
  // Builds one machine record. An empty uid also leaves the configuration path empty and the
  // checksum time 0, as for a machine that has never been identified.
  const auto machine = [](std::wstring name, std::wstring uid, std::wstring host, std::int32_t flags,
                          std::int32_t state, std::wstring description = L"") {
    rarod::vm_info_t vm;
    vm.name = std::move(name);
    vm.description = std::move(description);
    vm.uid = std::move(uid);
    vm.host = host;
    vm.text_e = host;
    // Reads vm.name because the parameter has been moved from by now; web-01 gives "[ds1]
    // web-01/web-01.vmx".
    vm.vmx = vm.uid.empty() ? L"" : L"[ds1] " + vm.name + L"/" + vm.name + L".vmx";
    vm.number_a = flags;
    vm.checksum_time = vm.uid.empty() ? 0 : 1700000000;
    vm.number_b = state;
    return vm;
  };
  // uids hold the 8-4-4-4-12 form the daemon gives.
  inv.machines = {
      machine(L"web-01", L"564d0001-0000-0000-0000-000000000001", L"esx1.lab", 0, 'X', L"public web server"),
      machine(L"web-02", L"564d0001-0000-0000-0000-000000000002", L"esx1.lab", 0, 'F'),
      machine(L"db-01", L"564d0001-0000-0000-0000-000000000003", L"esx2.lab", 0, 1, L"database"),
      machine(L"build-07", L"564d0001-0000-0000-0000-000000000004", L"esx2.lab", 1, 'S'),
      machine(L"mail-01", L"564d0001-0000-0000-0000-000000000005", L"esx1.lab", 2, 'E'),
      machine(L"tpl-linux", L"564d0001-0000-0000-0000-000000000006", L"esx2.lab", 4, 2),
      machine(L"lab-03", L"564d0001-0000-0000-0000-000000000007", L"esx1.lab", 0, 'N'),
      machine(L"orphan", L"", L"esx2.lab", 0, 0),
  };
  auto target = [](std::wstring name, rarod::target_type_t type) {
    rarod::target_t t;
    t.name = std::move(name);
    t.type = type;
    return t;
  };
  // Three address shapes: with a port, with upper case letters in the host, and without a port.
  // The last has no entry in `children`, so asking for its nodes gives empty lists.
  inv.linked = {target(L"https://vc.kelvo.test:443/sdk", rarod::TARGET_VCENTER),
                target(L"https://VC2.kelvo.test:443/sdk", rarod::TARGET_VCENTER),
                target(L"https://vc3.elsewhere.test/sdk", rarod::TARGET_VCENTER)};
  auto node = [](std::wstring name, std::int32_t kind, std::wstring label, std::wstring key = L"") {
    rarod::tree_node_t n;
    n.name = std::move(name);
    n.kind = kind;
    n.label = std::move(label);
    // Copied from n.label, as the parameter was moved from on the line before.
    n.text_c = n.label;
    n.text_d = std::move(key);
    return n;
  };
  // The console's vCenter: a datacenter, its cluster with a host (a folder of
  // machines under it), a resource pool and an application; the second vCenter
  // has one empty datacenter.
  inv.children[L"vc.kelvo.test"] = {node(L"dc-1", 2, L"Datacenter 1")};
  // Each entry is keyed by the parent's name, so the tree is walked by sending back a name from
  // the previous answer: vc.kelvo.test, dc-1, cl-1, esx1.lab, f-web. Names must be unique over the
  // whole tree, since one map serves all levels.
  inv.children[L"dc-1"] = {node(L"cl-1", 6, L"Cluster A")};
  inv.children[L"cl-1"] = {node(L"esx1.lab", 3, L"esx1.lab"), node(L"rp-1", 9, L"Pool A"), node(L"app-1", 8, L"Shop")};
  // Machine nodes carry the uid that ties them to the flat list. The indexes here and below (4 for
  // mail-01, 0 and 1 for the web machines) depend on the order of inv.machines, so insert new
  // machines at its end.
  inv.children[L"esx1.lab"] = {node(L"f-web", 4, L"Web"), node(L"vm-mail", 5, L"mail-01", inv.machines[4].uid)};
  inv.children[L"f-web"] = {node(L"vm-web-01", 5, L"web-01", inv.machines[0].uid),
                            node(L"vm-web-02", 5, L"web-02", inv.machines[1].uid)};
  // These are copies, not references: a later change to a machine has to be made here and in the
  // flat list, which is what Copies is for.
  inv.nodeMachines[L"esx1.lab"] = {inv.machines[4]};
  inv.nodeMachines[L"f-web"] = {inv.machines[0], inv.machines[1]};
  // The key keeps the upper case letters of the linked server's address above.
  inv.children[L"VC2.kelvo.test"] = {node(L"dc-2", 2, L"Datacenter 2")};
  auto datastore = [](std::wstring uid, std::wstring name, std::wstring url) {
    rarod::datastore_t d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.url = std::move(url);
    return d;
  };
  inv.datastores = {datastore(L"datastore-1", L"ds1", L"ds:///vmfs/volumes/5a1b2c3d-11112222-3333-444455556666/"),
                    datastore(L"datastore-2", L"ds2", L"ds:///vmfs/volumes/6b1b2c3d-11112222-3333-444455556666/")};
  auto portGroup = [](std::wstring name, std::int32_t vlan) {
    rarod::port_group_t g;
    g.text_a = std::move(name);
    g.number = vlan;
    return g;
  };
  inv.portGroups = {portGroup(L"VM Network", 0), portGroup(L"DMZ", 20), portGroup(L"Backup", 30)};
  auto file = [](std::wstring path, std::int32_t type, std::int32_t state) {
    rarod::file_state_t f;
    f.text_a = std::move(path);
    f.number_a = type;
    f.number_b = state;
    f.wide_value = 1700000000;
    return f;
  };
  // Changed files are keyed by machine uid. The datastore paths carry type 'V' and the path inside
  // the guest 'G', so web-01 shows both sorts in one answer.
  inv.changedFiles[inv.machines[0].uid] = {file(L"[ds1] web-01/web-01.vmx", 'V', 'C'),
                                           file(L"[ds1] web-01/web-01.nvram", 'V', 'C'),
                                           file(L"C:\\Windows\\System32\\drivers\\etc\\hosts", 'G', 'C')};
  inv.changedFiles[inv.machines[1].uid] = {file(L"[ds1] web-02/web-02-flat.vmdk", 'V', 'U')};
  // The machine without a uid adds an entry under the empty key, so with this inventory an empty
  // uid is answered "65535" and not the fallback "0".
  for (const auto& vm : inv.machines) inv.params[vm.uid] = L"65535";
  return inv;
}

// The smallest mixed case: one changed setting and one added device. The disk keeps type 0x40
// although its key begins with "sata"; 0x20 is used for the controllers above.
std::vector<rarod::AttrGroupDiff> CIntegrityModel::SmallDiff() {
  auto disk = Device(L"sata0:0", 0x40, 2);
  disk.attributes.push_back(Attr(L"sata0:0.filename", L"<not set>", L"[ds3] small/small.vmdk", 2));
  return {Group(L"memory", 0x4, {Attr(L"memsize", L"1024", L"2048")}), disk};
}

// Makes groups times attrs attributes for size tests: LargeDiff(2, 3) gives scsi0:0 and scsi0:1
// with three changed attributes each. Unlike Device, the group name keeps the whole key. Zero
// groups give an empty diff, and zero attributes give groups with nothing in them.
std::vector<rarod::AttrGroupDiff> CIntegrityModel::LargeDiff(std::size_t groups, std::size_t attrs) {
  std::vector<rarod::AttrGroupDiff> out;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::wstring name = L"scsi0:" + std::to_wstring(g);
    rarod::AttrGroupDiff group = Group(name, 0x40, {});
    for (std::size_t a = 0; a < attrs; ++a) {
      group.attributes.push_back(
          Attr(name + L".attr" + std::to_wstring(a), L"old value " + std::to_wstring(a), L"new value " + std::to_wstring(a)));
    }
    out.push_back(std::move(group));
  }
  return out;
}

CIntegrityModel::CIntegrityModel() : m_shared(std::make_shared<SShared>()) {}

// One call installs everything, since it ends in InstallPageCalls. The handlers capture the shared
// state and not `this`, so they keep working after this object is destroyed.
void CIntegrityModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  model.SetHandler<CallId::GetVmxDiff>([shared](const CallTraits<CallId::GetVmxDiff>::Request& request) {
    std::lock_guard guard(shared->lock);
    const auto& [host, vm, path] = request;
    shared->calls.push_back({CallId::GetVmxDiff, {host, vm, path}});
    shared->refusals.Serve(CallId::GetVmxDiff);
    // Diffs are kept apart from the inventory: a machine listed there is still refused here until
    // SetVmxDiff is called for it. A diff set to an empty vector is answered as an empty list, not
    // refused.
    const auto found = shared->diffs.find(vm);
    if (found == shared->diffs.end()) throw CRefusal{1, "Virtual machine is not found"};
    return CallTraits<CallId::GetVmxDiff>::Response(found->second);
  });
  model.SetHandler<CallId::GetGuestFilePaths>([shared](const CallTraits<CallId::GetGuestFilePaths>::Request& request) {
    std::lock_guard guard(shared->lock);
    const std::wstring& vm = std::get<0>(request);
    shared->calls.push_back({CallId::GetGuestFilePaths, {vm}});
    std::vector<rarod::guest_file_path_t> records;
    // An unknown machine is answered with an empty list; operator[] creates its entry on the way.
    for (const auto& path : shared->guestFiles[vm]) records.push_back({vm, L"", 0, path, L"", 0});
    return CallTraits<CallId::GetGuestFilePaths>::Response(records);
  });
  model.SetHandler<CallId::RemoveGuestFilePaths>(
      [shared](const CallTraits<CallId::RemoveGuestFilePaths>::Request& request) {
        std::lock_guard guard(shared->lock);
        const auto& records = std::get<1>(request);
        std::vector<std::wstring> args;
        // Each record is logged as "uid:path", so a test can see which machine a path was removed
        // from.
        for (const auto& r : records) args.push_back(r.vm_uid + L":" + r.file_path);
        shared->Serve(CallId::RemoveGuestFilePaths, std::move(args));
        // Reached only when no refusal was scripted, so a refused removal leaves the lists intact.
        // A path or machine that is not held is passed over without an error.
        for (const auto& r : records) {
          auto& files = shared->guestFiles[r.vm_uid];
          files.erase(std::remove(files.begin(), files.end(), r.file_path), files.end());
        }
        return CallTraits<CallId::RemoveGuestFilePaths>::Response();
      });
  InstallPageCalls(model);
}

void CIntegrityModel::InstallPageCalls(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  model.SetHandler<CallId::EnumVmInfo>([shared](const CallTraits<CallId::EnumVmInfo>::Request& request) {
    std::lock_guard guard(shared->lock);
    // Of the credentials only the user name goes into the log, here and in the other calls that
    // log them.
    shared->Serve(CallId::EnumVmInfo, {std::get<0>(request).user});
    return CallTraits<CallId::EnumVmInfo>::Response(shared->inventory.machines, shared->inventory.serverKind);
  });
  model.SetHandler<CallId::GetLinkedVCenters>([shared](const CallTraits<CallId::GetLinkedVCenters>::Request& request) {
    std::lock_guard guard(shared->lock);
    shared->Serve(CallId::GetLinkedVCenters, {std::get<0>(request).user});
    return CallTraits<CallId::GetLinkedVCenters>::Response(shared->inventory.linked, shared->inventory.serverKind);
  });
  model.SetHandler<CallId::GetNodeChildren>([shared](const CallTraits<CallId::GetNodeChildren>::Request& request) {
    std::lock_guard guard(shared->lock);
    const rarod::tree_node_t& node = std::get<1>(request);
    // The kind is logged, but the lookup goes by name alone.
    shared->Serve(CallId::GetNodeChildren, {node.name, std::to_wstring(node.kind)});
    const auto nodes = shared->inventory.children.find(node.name);
    const auto vms = shared->inventory.nodeMachines.find(node.name);
    // A node without an entry is a leaf, not an error: a missing side becomes an empty list, so a
    // pool such as rp-1 answers with two of them.
    return CallTraits<CallId::GetNodeChildren>::Response(
        nodes == shared->inventory.children.end() ? std::vector<rarod::tree_node_t>() : nodes->second,
        vms == shared->inventory.nodeMachines.end() ? std::vector<rarod::vm_info_t>() : vms->second);
  });
  model.SetHandler<CallId::EnumDatastores>([shared](const CallTraits<CallId::EnumDatastores>::Request& request) {
    std::lock_guard guard(shared->lock);
    shared->Serve(CallId::EnumDatastores, {std::get<0>(request).user});
    return CallTraits<CallId::EnumDatastores>::Response(shared->inventory.datastores, shared->inventory.serverKind);
  });
  model.SetHandler<CallId::GetServerPortGroups>(
      [shared](const CallTraits<CallId::GetServerPortGroups>::Request& request) {
        std::lock_guard guard(shared->lock);
        shared->Serve(CallId::GetServerPortGroups, {std::get<1>(request)});
        return CallTraits<CallId::GetServerPortGroups>::Response(shared->inventory.portGroups);
      });
  model.SetHandler<CallId::GetVmIntegrityPolicyState>(
      [shared](const CallTraits<CallId::GetVmIntegrityPolicyState>::Request& request) {
        std::lock_guard guard(shared->lock);
        const std::wstring& uid = std::get<0>(request);
        shared->Serve(CallId::GetVmIntegrityPolicyState, {uid});
        // Reads the first copy only, which is enough as long as the handlers that change a state
        // write it to all copies.
        const auto copies = shared->Copies(uid);
        if (copies.empty()) throw CRefusal{1, "Virtual machine is not found"};
        return CallTraits<CallId::GetVmIntegrityPolicyState>::Response(
            static_cast<rarod::INTEG_STATE>(copies.front()->number_b),
            static_cast<std::uint64_t>(copies.front()->checksum_time));
      });
  model.SetHandler<CallId::GetChangedFileStates>(
      [shared](const CallTraits<CallId::GetChangedFileStates>::Request& request) {
        std::lock_guard guard(shared->lock);
        const std::wstring& uid = std::get<0>(request);
        shared->Serve(CallId::GetChangedFileStates, {uid});
        const auto found = shared->inventory.changedFiles.find(uid);
        return CallTraits<CallId::GetChangedFileStates>::Response(
            found == shared->inventory.changedFiles.end() ? std::vector<rarod::file_state_t>() : found->second);
      });
  model.SetHandler<CallId::GetVmIntegrityParamsState>(
      [shared](const CallTraits<CallId::GetVmIntegrityParamsState>::Request& request) {
        std::lock_guard guard(shared->lock);
        const std::wstring& uid = std::get<0>(request);
        shared->Serve(CallId::GetVmIntegrityParamsState, {uid});
        const auto found = shared->inventory.params.find(uid);
        return CallTraits<CallId::GetVmIntegrityParamsState>::Response(
            found == shared->inventory.params.end() ? L"0" : found->second);
      });
  model.SetHandler<CallId::RecalculateChecksums>(
      [shared](const CallTraits<CallId::RecalculateChecksums>::Request& request) {
        // A unique_lock, because the wait below has to release the lock and take it again.
        std::unique_lock guard(shared->lock);
        const auto& [host, vmx, uid] = request;
        shared->Serve(CallId::RecalculateChecksums, {host, vmx, uid});
        // The call is already logged at this point, so a test can see that it arrived while it is
        // held. The wait gives up the lock, so calls from other threads are served meanwhile.
        // While the hold stays on, this handler does not return.
        shared->released.wait(guard, [&] { return !shared->holdRecalculations; });
        // Looked up after the wait, not before: SetInventory may have replaced the machines while
        // the lock was free, and older pointers would dangle.
        const auto copies = shared->Copies(uid);
        if (copies.empty()) throw CRefusal{1, "Virtual machine is not found"};
        for (auto* vm : copies) {
          // The machine goes to state 1 with a checksum time one hour after the sample's
          // 1700000000. The same time is returned, so the reply agrees with a later
          // GetVmIntegrityPolicyState.
          vm->number_b = 1;
          vm->checksum_time = 1700003600;
        }
        // The new checksums accept the files as they are, so GetChangedFileStates answers with an
        // empty list from now on. The stored configuration diff is not touched.
        shared->inventory.changedFiles.erase(uid);
        return CallTraits<CallId::RecalculateChecksums>::Response(std::uint64_t{1700003600});
      });
  model.SetHandler<CallId::RollbackVmxChanges>([shared](const CallTraits<CallId::RollbackVmxChanges>::Request& request) {
    std::lock_guard guard(shared->lock);
    const auto& [host, vmx] = request;
    shared->Serve(CallId::RollbackVmxChanges, {host, vmx});
    const auto copies = shared->CopiesByVmx(vmx);
    if (copies.empty()) throw CRefusal{1, "Virtual machine is not found"};
    // Only the state changes: the checksum time, the changed files and the diff stay, so
    // GetVmxDiff still answers as before until a test sets another diff.
    for (auto* vm : copies) vm->number_b = 1;
    return CallTraits<CallId::RollbackVmxChanges>::Response();
  });
  model.SetHandler<CallId::SetGuestFileChecksums>(
      [shared](const CallTraits<CallId::SetGuestFileChecksums>::Request& request) {
        std::lock_guard guard(shared->lock);
        const auto& names = std::get<1>(request);
        std::vector<std::wstring> args = names;
        // The number of disks comes last in the logged arguments, after the names; the file
        // entries themselves are not logged.
        args.push_back(std::to_wstring(std::get<2>(request).size()));
        shared->Serve(CallId::SetGuestFileChecksums, args);
        // All names are checked before anything is stored, so one unknown name refuses the whole
        // import and leaves no trace but the logged call.
        for (const auto& name : names) {
          bool known = !shared->Copies(name).empty();
          // A name may be a uid or the display name of a machine in the flat list. "orphan" from
          // the sample inventory is refused, as it has no uid.
          for (const auto& vm : shared->inventory.machines) known = known || (!vm.uid.empty() && vm.name == name);
          if (!known) {
            throw CRefusal{1, "Virtual machine '" + platform::Utf8FromWide(name, platform::LoneSurrogate::kReplace) +
                                  "' is not found"};
          }
        }
        shared->imports.push_back({names, std::get<2>(request).size()});
        // A machine's imported files come under control: each guest path once.
        for (const auto& name : names) {
          // Guest files are kept by uid, so a machine given by its display name is recorded in the
          // imports but gains no paths.
          if (shared->Copies(name).empty()) continue;
          auto& files = shared->guestFiles[name];
          // Disk and partition offset are dropped, so the same path on two partitions is added
          // once. Paths already held from SetGuestFiles or an earlier import are not repeated
          // either.
          for (const auto& [disk, partitions] : std::get<2>(request))
            for (const auto& [offset, entries] : partitions)
              for (const auto& entry : entries)
                if (std::find(files.begin(), files.end(), entry.dname) == files.end()) files.push_back(entry.dname);
        }
        return CallTraits<CallId::SetGuestFileChecksums>::Response();
      });
}

// Replaces the whole inventory, including states that calls have changed. Diffs, guest files,
// imports and the call log are kept.
void CIntegrityModel::SetInventory(SInventory inventory) {
  std::lock_guard guard(m_shared->lock);
  m_shared->inventory = std::move(inventory);
}

CIntegrityModel::SInventory CIntegrityModel::Inventory() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->inventory;
}

// Returns a copy, so it can be read without the lock. An unknown or empty uid gives a default
// record, which a caller can tell by its empty uid.
rarod::vm_info_t CIntegrityModel::Machine(const std::wstring& uid) const {
  std::lock_guard guard(m_shared->lock);
  const auto copies = m_shared->Copies(uid);
  return copies.empty() ? rarod::vm_info_t() : *copies.front();
}

// With false, lets all waiting recalculations finish; with true, holds those that come later. The
// flag is changed in its own scope so that the lock is free when the waiters wake. A notification
// with the hold still on does no harm, as they test the flag again.
void CIntegrityModel::HoldRecalculations(bool hold) {
  {
    std::lock_guard guard(m_shared->lock);
    m_shared->holdRecalculations = hold;
  }
  m_shared->released.notify_all();
}

std::vector<CIntegrityModel::SImport> CIntegrityModel::Imports() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->imports;
}

void CIntegrityModel::SetGuestFiles(const std::wstring& vm, std::vector<std::wstring> paths) {
  std::lock_guard guard(m_shared->lock);
  m_shared->guestFiles[vm] = std::move(paths);
}

// Uses find and not operator[], so a look from a test does not create an entry.
std::vector<std::wstring> CIntegrityModel::GuestFiles(const std::wstring& vm) const {
  std::lock_guard guard(m_shared->lock);
  const auto found = m_shared->guestFiles.find(vm);
  return found == m_shared->guestFiles.end() ? std::vector<std::wstring>() : found->second;
}

void CIntegrityModel::SetVmxDiff(const std::wstring& vm, std::vector<rarod::AttrGroupDiff> groups) {
  std::lock_guard guard(m_shared->lock);
  m_shared->diffs[vm] = std::move(groups);
}

std::vector<CIntegrityModel::SCall> CIntegrityModel::Calls() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->calls;
}

// Empties the log only: scripted refusals, imports and the inventory stay as they are.
void CIntegrityModel::ClearCalls() {
  std::lock_guard guard(m_shared->lock);
  m_shared->calls.clear();
}

void CIntegrityModel::FailCall(CallId id, std::size_t nth, const std::string& text) {
  std::lock_guard guard(m_shared->lock);
  m_shared->refusals.Fail(id, nth, text);
}

// Writes one line per call for comparison in tests, such as "GetNodeChildren(dc-1, 2)". It works
// on the list passed in and needs no lock.
std::string CIntegrityModel::DescribeCalls(const std::vector<SCall>& calls) {
  std::ostringstream out;
  for (const auto& call : calls) {
    static const std::map<CallId, const char*> kNames = {
        {CallId::GetVmxDiff, "GetVmxDiff"},
        {CallId::GetGuestFilePaths, "GetGuestFilePaths"},
        {CallId::RemoveGuestFilePaths, "RemoveGuestFilePaths"},
        {CallId::EnumVmInfo, "EnumVmInfo"},
        {CallId::GetLinkedVCenters, "GetLinkedVCenters"},
        {CallId::GetNodeChildren, "GetNodeChildren"},
        {CallId::EnumDatastores, "EnumDatastores"},
        {CallId::GetServerPortGroups, "GetServerPortGroups"},
        {CallId::GetVmIntegrityPolicyState, "GetVmIntegrityPolicyState"},
        {CallId::GetChangedFileStates, "GetChangedFileStates"},
        {CallId::GetVmIntegrityParamsState, "GetVmIntegrityParamsState"},
        {CallId::RecalculateChecksums, "RecalculateChecksums"},
        {CallId::RollbackVmxChanges, "RollbackVmxChanges"},
        {CallId::SetGuestFileChecksums, "SetGuestFileChecksums"},
    };
    // An id missing from the table prints as "call", so a newly served call needs an entry above
    // to be recognisable in the text.
    const auto named = kNames.find(call.id);
    const char* name = named == kNames.end() ? "call" : named->second;
    out << name << '(';
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      out << (i ? ", " : "") << platform::Utf8FromWide(call.args[i], platform::LoneSurrogate::kReplace);
    }
    out << ")\n";
  }
  return out.str();
}

}  // namespace rarod_standin
