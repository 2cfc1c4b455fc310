#include "tools/rarod-standin/standin-networks.h"

#include <algorithm>
#include <utility>

namespace rarod_standin {

namespace {

// The blanket refusal is tested first, so its text wins even when the user would match. Only the
// user name is compared; with neither option set, the call passes.
void CheckInfrastructure(const CNetworksModel::SState& s, const rarod::creds_t& creds) {
  if (s.refuseInfrastructure) throw CRefusal{1, *s.refuseInfrastructure};
  if (s.infrastructureUser && creds.user != *s.infrastructureUser)
    throw CRefusal{1, "The virtual infrastructure refused the credentials."};
}

}  // namespace

CNetworksModel::CNetworksModel() : m_shared(std::make_shared<SShared>()) {}

CNetworksModel::SState CNetworksModel::State() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->state;
}

// Replaces everything at once, the refusal maps and the required user included; to change one
// part, start from a copy taken with State.
void CNetworksModel::SetState(SState state) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->state = std::move(state);
}

CNetworksModel::SState CNetworksModel::Sample() {
  SState s;
  s.vlans = {{10, L"Office"}, {20, L"Lab"}};
  // Unsorted on purpose of the data's shape: 30 comes twice with one port group name on two
  // switches, 40 twice with different names, and 10 from the server's list is absent.
  s.vlanInfos = {{30, L"dvs-b", L"pg-30"}, {20, L"dvs-a", L"pg-20"}, {40, L"dvs-b", L"pg-40b"},
                 {30, L"dvs-a", L"pg-30"}, {40, L"dvs-a", L"pg-40a"}};
  s.switches = {{L"50 1d 7a 3c", L"dvs-a", L"Main switch", {}}, {L"50 2e 8b 4d", L"dvs-b", L"Lab switch", {}}};
  s.networks = {L"10.0.0.0/8", L"192.168.1.0/24"};
  return s;
}

void CNetworksModel::Install(CRarodModel& model) {
  // The handlers capture this pointer, not the object, so they stay valid after the CNetworksModel
  // is gone.
  const std::shared_ptr<SShared> shared = m_shared;
  // Holds the lock for the whole step, which makes a check and the change after it one unit for
  // concurrent calls. The response tuple is copied before the guard unlocks, and a thrown refusal
  // unlocks it too.
  const auto with = [shared](auto step) {
    std::lock_guard<std::mutex> guard(shared->lock);
    return step(shared->state);
  };
  model.SetHandler<CallId::EnumVlans>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(s.vlans); });
  });
  model.SetHandler<CallId::EnumVlanInfos>([with](const auto& request) {
    return with([&](SState& s) {
      CheckInfrastructure(s, std::get<0>(request));
      return std::make_tuple(s.vlanInfos, rarod::TARGET_VCENTER);
    });
  });
  model.SetHandler<CallId::EnumDVSwitches>([with](const auto& request) {
    return with([&](SState& s) {
      CheckInfrastructure(s, std::get<0>(request));
      return std::make_tuple(s.switches, rarod::TARGET_VCENTER);
    });
  });
  model.SetHandler<CallId::AddVlan>([with](const auto& request) {
    return with([&](SState& s) {
      const rarod::vlan_t& vlan = std::get<0>(request);
      // Looked up before the duplicate check, so the text a test has set for this identifier is
      // the one sent, even if the VLAN is already listed.
      if (auto refused = s.refuseVlanAddition.find(vlan.id); refused != s.refuseVlanAddition.end())
        throw CRefusal{1, refused->second};
      if (std::any_of(s.vlans.begin(), s.vlans.end(), [&](const rarod::vlan_t& v) { return v.id == vlan.id; }))
        throw CRefusal{1, "The VLAN is already listed."};
      s.vlans.push_back(vlan);
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::RemoveVlan>([with](const auto& request) {
    return with([&](SState& s) {
      const std::int32_t id = std::get<0>(request);
      if (auto refused = s.refuseVlanRemoval.find(id); refused != s.refuseVlanRemoval.end())
        throw CRefusal{1, refused->second};
      const auto before = s.vlans.size();
      std::erase_if(s.vlans, [&](const rarod::vlan_t& v) { return v.id == id; });
      // An unchanged size is how an unknown identifier shows, since erase_if itself accepts
      // finding nothing.
      if (s.vlans.size() == before) throw CRefusal{1, "No such VLAN."};
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::RemoveVlans>([with](const auto& request) {
    return with([&](SState& s) {
      // Unlike RemoveVlan, identifiers not in the list are passed over, and an empty request
      // succeeds. They arrive unsigned, hence the cast before comparing.
      for (const std::uint32_t id : std::get<0>(request))
        std::erase_if(s.vlans, [&](const rarod::vlan_t& v) { return v.id == static_cast<std::int32_t>(id); });
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::ChangeVlan>([with](const auto& request) {
    return with([&](SState& s) {
      const rarod::vlan_t& current = std::get<0>(request);
      const rarod::vlan_t& changed = std::get<1>(request);
      auto it = std::find_if(s.vlans.begin(), s.vlans.end(), [&](const rarod::vlan_t& v) { return v.id == current.id; });
      if (it == s.vlans.end()) throw CRefusal{1, "No such VLAN."};
      // The clash test runs only when the identifier changes, as the entry would otherwise match
      // itself. With the sample list, 10 to 20 is refused, while 10 to 10 with another annotation
      // goes through and keeps its place in the list.
      if (changed.id != current.id &&
          std::any_of(s.vlans.begin(), s.vlans.end(), [&](const rarod::vlan_t& v) { return v.id == changed.id; }))
        throw CRefusal{1, "The VLAN is already listed."};
      *it = changed;
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::GetProtectedNetworks>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(s.networks); });
  });
  model.SetHandler<CallId::AddProtectedNetwork>([with](const auto& request) {
    return with([&](SState& s) {
      const std::wstring& network = std::get<0>(request);
      if (auto refused = s.refuseNetworkAddition.find(network); refused != s.refuseNetworkAddition.end())
        throw CRefusal{1, refused->second};
      // Subnets are compared as text, so two spellings of the same range count as different
      // entries.
      if (std::find(s.networks.begin(), s.networks.end(), network) != s.networks.end())
        throw CRefusal{1, "The subnet is already protected."};
      s.networks.push_back(network);
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::RemoveProtectedNetwork>([with](const auto& request) {
    return with([&](SState& s) {
      const std::wstring& network = std::get<0>(request);
      if (auto refused = s.refuseNetworkRemoval.find(network); refused != s.refuseNetworkRemoval.end())
        throw CRefusal{1, refused->second};
      const auto before = s.networks.size();
      std::erase(s.networks, network);
      if (s.networks.size() == before) throw CRefusal{1, "No such subnet."};
      return std::tuple<>();
    });
  });
}

}  // namespace rarod_standin
