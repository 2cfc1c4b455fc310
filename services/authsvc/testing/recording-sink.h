// The owner's side of one authentication client for tests that run the working
// thread themselves: work runs at once where it is asked to, and what reaches
// the sink is recorded. One thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "authsvc/auth-client.h"
#include "commonlib/error.h"

namespace authsvc::testing {

class CRecordingSink : public IAuthClientSink {
 public:
  void NotifyAuthenticated() override { ++authenticated; }
  bool ReportError(const std::exception& e) override {
    errors.push_back(ob::GetExceptionCode(e));
    return endOnError;
  }
  void Execute(const std::function<void()>& work) override { work(); }
  void NotifyLevel(const PrincipalLevel& level) override { levels.push_back(level); }
  void NotifyMessage(const std::string& text) override { messages.push_back(text); }
  void NotifyNetworkState(bool online) override { states.push_back(online); }
  bool IsClientOnline() override { return true; }

  int authenticated = 0;
  bool endOnError = true;  // what ReportError answers
  std::vector<int> errors;
  std::vector<PrincipalLevel> levels;
  std::vector<std::string> messages;
  std::vector<bool> states;
};

}  // namespace authsvc::testing
