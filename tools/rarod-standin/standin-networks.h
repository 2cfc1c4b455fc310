// The daemon's network objects as the console's VLAN page and protected subnets
// dialog see them: the server's VLAN list (identifier and annotation), the
// VLANs the virtual infrastructure reports (one entry per port group, so an
// identifier may come several times), the distributed virtual switches, and
// the protected subnets. Stateful: an added VLAN or subnet is listed by the
// next read. A test may refuse the removal of chosen VLANs or subnets, the
// addition of chosen ones, or every infrastructure read (a refusal has status 1
// and the text given), and may require credentials for the infrastructure
// calls (a call with another user is refused).
// Served through the model's handlers (calls 12, 16, 22-24, 114-118).
// Thread-safe; install it after the model was cleared and keep it alive (or
// not: the handlers share the state) while the model serves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CNetworksModel {
 public:
  struct SState {
    std::vector<rarod::vlan_t> vlans;           // the server's list, in the order added
    std::vector<rarod::vlan_info_t> vlanInfos;  // the infrastructure's report, as given
    std::vector<rarod::dv_switch_t> switches;
    std::vector<std::wstring> networks;         // protected subnets, in the order added
    // Refusals by object: the text each refusal carries.
    std::map<std::int32_t, std::string> refuseVlanRemoval;
    std::map<std::int32_t, std::string> refuseVlanAddition;
    std::map<std::wstring, std::string> refuseNetworkRemoval;
    std::map<std::wstring, std::string> refuseNetworkAddition;
    std::optional<std::string> refuseInfrastructure;
    // When set, the infrastructure calls want this user in their credentials.
    std::optional<std::wstring> infrastructureUser;
  };

  CNetworksModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);

  // A usual start: VLANs 10 ("Office") and 20 ("Lab"); the infrastructure
  // reporting 20, 30 twice and 40 under several port groups; two switches;
  // subnets 10.0.0.0/8 and 192.168.1.0/24.
  static SState Sample();

 private:
  struct SShared {
    std::mutex lock;
    SState state;
  };
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
