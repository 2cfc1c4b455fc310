#include "tools/rarod-standin/standin-integrity.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "platform/base/utf8.h"

namespace rarod_standin {

struct CIntegrityModel::SShared {
  std::mutex lock;
  std::map<std::wstring, std::vector<rarod::AttrGroupDiff>> diffs;
  std::map<std::wstring, std::vector<std::wstring>> guestFiles;
  std::vector<SCall> calls;
  std::map<CallId, std::size_t> counts;
  std::map<CallId, std::map<std::size_t, std::string>> failures;
};

namespace {

rarod::attr_diff_t Attr(std::wstring name, std::wstring oldValue, std::wstring newValue, std::int32_t action = 1) {
  return {std::move(name), std::move(oldValue), std::move(newValue), action};
}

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
  std::vector<rarod::attr_diff_t> attrs;
  if (state == 2) {
    attrs.push_back(Attr(name + L".present", L"FALSE", L"TRUE"));
  } else if (state == 3) {
    attrs.push_back(Attr(name + L".present", L"TRUE", L"<not set>", 3));
  }
  attrs.push_back(Attr(name + L".virtualdev", state == 2 ? L"<NOT SET>" : L"old", state == 3 ? L"<Not Set>" : L"new"));
  return Group(name.substr(name.find_first_of(L"0123456789")), type, std::move(attrs), 1);
}

}  // namespace

std::vector<rarod::AttrGroupDiff> CIntegrityModel::EveryKindDiff() {
  std::vector<rarod::AttrGroupDiff> groups;
  // Settings outside the devices first: the group the console calls ungrouped.
  groups.push_back(Group(L"", 0, {Attr(L"annotation", L"<empty>", L"build server"),
                                  Attr(L"tools.synctime", L"<Empty>", L"TRUE")}));
  groups.push_back(Group(L"cpu", 0x2, {Attr(L"numvcpus", L"2", L"4"), Attr(L"cpuid.corespersocket", L"1", L"2")}));
  groups.push_back(Group(L"memory", 0x4, {Attr(L"memsize", L"4096", L"8192")}));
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
    added.attributes.push_back(Attr(L"scsi0:1.filename", L"<not set>", L"[ds2] vm/vm_1.vmdk", 2));
    groups.push_back(added);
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
  for (const auto& [stem, type] : kinds) {
    for (std::int32_t state = 1; state <= 3; ++state) {
      std::wstring name = stem;
      name.replace(name.find(L'%'), 1, std::to_wstring(state - 1));
      groups.push_back(Device(name, type, state));
    }
  }
  return groups;
}

std::vector<rarod::AttrGroupDiff> CIntegrityModel::SmallDiff() {
  auto disk = Device(L"sata0:0", 0x40, 2);
  disk.attributes.push_back(Attr(L"sata0:0.filename", L"<not set>", L"[ds3] small/small.vmdk", 2));
  return {Group(L"memory", 0x4, {Attr(L"memsize", L"1024", L"2048")}), disk};
}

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

void CIntegrityModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  model.SetHandler<CallId::GetVmxDiff>([shared](const CallTraits<CallId::GetVmxDiff>::Request& request) {
    std::lock_guard guard(shared->lock);
    const auto& [host, vm, path] = request;
    shared->calls.push_back({CallId::GetVmxDiff, {host, vm, path}});
    const std::size_t n = ++shared->counts[CallId::GetVmxDiff];
    const auto failures = shared->failures.find(CallId::GetVmxDiff);
    if (failures != shared->failures.end()) {
      const auto failure = failures->second.find(n);
      if (failure != failures->second.end()) throw CRefusal{1, failure->second};
    }
    const auto found = shared->diffs.find(vm);
    if (found == shared->diffs.end()) throw CRefusal{1, "Virtual machine is not found"};
    return CallTraits<CallId::GetVmxDiff>::Response(found->second);
  });
  model.SetHandler<CallId::GetGuestFilePaths>([shared](const CallTraits<CallId::GetGuestFilePaths>::Request& request) {
    std::lock_guard guard(shared->lock);
    const std::wstring& vm = std::get<0>(request);
    shared->calls.push_back({CallId::GetGuestFilePaths, {vm}});
    std::vector<rarod::guest_file_path_t> records;
    for (const auto& path : shared->guestFiles[vm]) records.push_back({vm, L"", 0, path, L"", 0});
    return CallTraits<CallId::GetGuestFilePaths>::Response(records);
  });
  model.SetHandler<CallId::RemoveGuestFilePaths>(
      [shared](const CallTraits<CallId::RemoveGuestFilePaths>::Request& request) {
        std::lock_guard guard(shared->lock);
        const auto& records = std::get<1>(request);
        SCall call{CallId::RemoveGuestFilePaths, {}};
        for (const auto& r : records) {
          call.args.push_back(r.vm_uid + L":" + r.file_path);
          auto& files = shared->guestFiles[r.vm_uid];
          files.erase(std::remove(files.begin(), files.end(), r.file_path), files.end());
        }
        shared->calls.push_back(std::move(call));
        return CallTraits<CallId::RemoveGuestFilePaths>::Response();
      });
}

void CIntegrityModel::SetGuestFiles(const std::wstring& vm, std::vector<std::wstring> paths) {
  std::lock_guard guard(m_shared->lock);
  m_shared->guestFiles[vm] = std::move(paths);
}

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

void CIntegrityModel::ClearCalls() {
  std::lock_guard guard(m_shared->lock);
  m_shared->calls.clear();
}

void CIntegrityModel::FailCall(CallId id, std::size_t nth, const std::string& text) {
  std::lock_guard guard(m_shared->lock);
  m_shared->failures[id][m_shared->counts[id] + nth] = text;
}

std::string CIntegrityModel::DescribeCalls(const std::vector<SCall>& calls) {
  std::ostringstream out;
  for (const auto& call : calls) {
    const char* name = call.id == CallId::GetVmxDiff           ? "GetVmxDiff"
                       : call.id == CallId::GetGuestFilePaths    ? "GetGuestFilePaths"
                       : call.id == CallId::RemoveGuestFilePaths ? "RemoveGuestFilePaths"
                                                                 : "call";
    out << name << '(';
    for (std::size_t i = 0; i < call.args.size(); ++i) {
      out << (i ? ", " : "") << platform::Utf8FromWide(call.args[i], platform::LoneSurrogate::kReplace);
    }
    out << ")\n";
  }
  return out.str();
}

}  // namespace rarod_standin
