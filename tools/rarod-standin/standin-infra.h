// The virtual infrastructure as a management daemon stand-in answers for it:
// a connection test that reaches a vCenter (kind 2) or an ESXi host (kind 4)
// with the right user and password and refuses any other; the vCenter's ESXi
// hosts and its other infrastructure servers (web client servers, type 8); the
// perimeter check, refusing listed hosts with a text; the networking mode; and
// the protected servers themselves, kept (added, listed by type mask,
// removed), names listed in `refusedTargets` refused. No vCenter is reached:
// its answers are this scenario.
//
// Refusals carry status 1 and the texts below; FailCall refuses the n-th call
// of an id. Thread-safe: one lock over the state.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CInfraModel {
 public:
  struct SState {
    std::wstring host = L"VC.KELVO.TEST";  // what the connection test reaches (upper case, as the console sends it)
    std::wstring user = L"administrator@vsphere.local";
    std::wstring password = L"vc-secret";
    rarod::target_type_t kind = rarod::TARGET_VCENTER;
    std::vector<rarod::target_t> esxes;
    std::vector<rarod::target_t> infrastructure;  // web client servers and the like
    std::map<std::wstring, std::string> outsidePerimeter;  // host -> the refusal's text (UTF-8)
    std::uint32_t networkingMode = 0;
    std::vector<rarod::target_t> targets;        // the protected servers
    std::set<std::wstring> refusedTargets;       // names an addition is refused for
  };

  CInfraModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);
  void FailCall(CallId id, std::size_t nth, const std::string& text);

 private:
  struct SShared;
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
