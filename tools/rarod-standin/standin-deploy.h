// What the daemon tells the deployment page and does for it: ESX hosts (under a
// vCenter or stand-alone) with their host agents, vCenter servers of both systems
// with their VPX agents, the agents' driver status and network rules (built-in
// ones too), web client servers with their agents. Deploy, update and remove
// calls create tasks; each task's status sequence (scripted per server, else 0,
// 50 and 100 per cent) goes out on the model's own task-status publisher one step
// at a time when the test says so, and a task's end changes the agent's state as
// the daemon would; start and pause switch a host's agent. Served through a
// model's handlers (calls 9, 35, 127-130, 135, 154-156, 158, 159, 169-171,
// 178-183); install it after CConsoleModel when both
// serve, since it answers the server list and the VPX agents itself.
// Thread-safe; keep it alive while the model serves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/rarod-standin/standin-model.h"
#include "tools/rarod-standin/task-status-publisher.h"

namespace rarod_standin {

class CDeployModel {
 public:
  struct SEsx {
    std::wstring name;
    std::wstring vcenter;  // empty: stand-alone
    std::uint32_t port = 443;
    std::uint32_t status = 0;  // 0 no agent, 1 working, 5 deploying, 6 removing
    std::wstring version;
  };
  struct SVCenter {
    std::wstring name;
    std::uint32_t port = 443;
    std::uint32_t system = 1;  // 1 or 2
    std::int32_t status = 1;   // 1 no agent, 2 task running, 3 agent working
    std::wstring version;
    std::int32_t driverStatus = 0;  // 2 running
    std::vector<rarod::vpx_drv_net_rule_t> rules;
    std::vector<rarod::vpx_drv_hard_rule_t> builtIn;
  };
  struct SWebClient {
    std::wstring name;
    std::uint32_t port = 9443;
    std::int32_t status = 1;  // 1 no agent, 2 task running, 5 agent working
    std::wstring version;
  };
  struct SStep {
    std::int32_t state = 0;  // 1 failed: progress is the error code
    std::int32_t progress = 0;
    std::string text;
  };
  struct SState {
    std::vector<SEsx> esxes;
    std::vector<SVCenter> vcenters;
    std::vector<SWebClient> webClients;
    // Status sequences by server name; a server without one gets 0, 50, 100.
    std::map<std::wstring, std::vector<SStep>> scripts;
    // Refuse this many of the next rule additions (status 1, "rule refused").
    int refuseRuleAdds = 0;
    // What cmidCheckVMOnVCSA answers.
    bool vmOnVcsa = true;
    std::wstring agentVersion = L"3.2.1";
  };

  CDeployModel();
  ~CDeployModel();
  void Install(CRarodModel& model);
  SState State() const;
  void SetState(SState state);

  // host:port of the task-status publisher, for the console's subscriber.
  std::string TaskStatusEndpoint() const;
  // Waits (a minute at most) for n more subscriptions to the publisher.
  bool AwaitSubscribers(int n);
  // Publishes the next step of every task that has one left, in task order, and
  // applies the tasks that ended; the number of statuses sent.
  int PublishNext();
  // Tasks with steps left.
  int PendingTasks() const;

 private:
  struct SShared;
  std::shared_ptr<SShared> m_shared;
};

}  // namespace rarod_standin
