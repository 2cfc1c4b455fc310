// What a daemon tells the console about itself: the logged-in principal, the
// proxy domain, the operating mode, the reservation pair and the host role, and
// the protected servers with the agents of their vCenters; the mode change
// answers the per-host errors the test scripted and switches the mode. Served
// through a model's handlers (calls 192, 18, 196, 197, 41, 40, 35, 168, 169),
// so a console reads what the last mode change wrote. Thread-safe; install it
// after the model was cleared and keep it alive while the model serves.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"

namespace rarod_standin {

class CConsoleModel {
 public:
  struct SState {
    std::wstring principal = L"alice@KELVO.TEST";
    std::wstring proxyDomain = L"KELVO.TEST";
    std::int32_t mode = 0;  // 0 normal, 1 soft, 2 disaster
    std::wstring reservationFirst = L"127.0.0.1";
    std::wstring reservationSecond;  // empty: no reservation partner
    std::int32_t proxyRole = 1;      // 2: the reserve server of the pair
    std::vector<rarod::target_t> targets;
    // The vCenter agents GetVpxAgentsInfo reports, by host; status 3 names the
    // vCenter the console asks credentials for.
    std::vector<rarod::vpx_agent_entry_t> agents;
    // Answered by the next mode changes; the mode still switches.
    std::vector<rarod::host_error_t> modeErrors;
    // A refusal of the mode change itself (status 1 and this text); the mode stays.
    std::optional<std::string> modeRefusal;
    // What the mode changes asked, in order: the mode and the credentials' host
    // and user.
    struct SModeChange {
      std::int32_t mode;
      std::wstring host;
      std::wstring user;
    };
    std::vector<SModeChange> modeChanges;
  };

  CConsoleModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);

 private:
  struct SShared {
    std::mutex lock;
    SState state;
  };
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
