// The users side of a management daemon stand-in: the trusted domains with the
// server's own realm, the account policy's eight words, the passwords the
// daemon sets (call 191) and the access rules added for principals (call 28,
// listed per target by call 27), with what new principals' default rules read:
// the predefined rule templates and the internal interface's address.
// Principals and markers come from the settings model (standin-settings.h),
// installed on the same model; this one adds its calls beside them.
//
// Refusals carry status 1 and the texts below (the client sees a runtime
// error); a test can make the n-th call of an id refused (FailCall). The calls
// served are counted in order (Calls()); the model's own ordered log keeps
// their requests. Thread-safe: one lock over the state.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CUsersModel {
 public:
  struct SState {
    std::wstring realm = L"KELVO.TEST";          // GetDefaultRealmSuffix, and the first domain
    std::vector<rarod::domain_t> domains;        // EnumDomains answers the realm first, then these
    // Trusted domains' (unit, account) as AddDomain brought them.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> domainAccounts;
    rarod::pwd_policies_t policies{7, 90, 8, 2, 5, 3, 30, 10};
    std::map<std::wstring, std::wstring> passwords;  // principal -> the password call 191 set
    std::vector<rarod::rule_t> rules;                // call 28, ids from 1; listed per target (27)
    std::wstring ruleTemplates;                      // the predefined rule templates' document (48)
    std::wstring internalAddress = L"10.0.0.1";      // the authentication server's internal interface (55)
  };

  CUsersModel();
  void Install(CRarodModel& model);

  SState State() const;
  void SetState(SState state);

  std::vector<CallId> Calls() const;
  // The n-th (1-based) call of the id from now on is refused with the text.
  void FailCall(CallId id, std::size_t nth, const std::string& text);

 private:
  struct SShared;
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
