// The access rules of a management daemon stand-in: the rules of protected
// servers kept by id (listed per target, added with ids from a counter that
// never reuses one, changed, enabled or disabled, deleted several at once),
// so a host's implicit rules are the rules held for its managing vCenter
// server; which servers lie inside the perimeter; the authentication server's
// external interface; the quick start flag; and the protected servers listed
// with vCenter credentials (from the infrastructure family's servers, when one
// is given). The servers themselves, the networking mode, the reservation
// addresses and the internal interface are the infrastructure, console and
// users families' (install this one after the users family: its rule calls
// replace that family's two).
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

#include "tools/rarod-standin/standin-infra.h"
#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CAccessModel {
 public:
  struct SState {
    std::vector<rarod::rule_t> rules;       // in the order added
    std::uint32_t nextId = 1;
    std::set<std::wstring> outsidePerimeter;  // servers IsServerInsidePerimeter answers false for
    std::wstring externalAddress = L"192.0.2.1";
    bool quickStart = false;                  // RunQuickStartWizard's answer
  };

  CAccessModel();
  // `infra`, when given, answers the servers listed with credentials.
  void Install(CRarodModel& model, CInfraModel* infra = nullptr);
  SState State() const;
  void SetState(SState state);
  // Appends a rule with the next id; returns the id.
  std::uint32_t AddRule(rarod::rule_t rule);
  void FailCall(CallId id, std::size_t nth, const std::string& text);

 private:
  struct SShared;
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
