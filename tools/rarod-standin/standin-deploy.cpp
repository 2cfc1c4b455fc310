/*
 * Plays the deployment side of a daemon in memory. A deploy or remove call marks its server as
 * busy and queues a task with a list of status steps; nothing further happens until PublishNext
 * sends a step and, on the last one, writes the outcome into the server's entry. The handlers set
 * by Install and the public methods work on one shared block, so the state calls read is the state
 * tasks change. One lock covers state and tasks, a second covers the publisher, and no method
 * holds both at once.
 */
#include "tools/rarod-standin/standin-deploy.h"

#include <algorithm>
#include <utility>

#include "commonlib/utf8.h"

namespace rarod_standin {

// The handlers hold this block through a shared pointer, so it outlives the CDeployModel object
// for as long as a model keeps them. The methods in here take no lock themselves: the caller must
// already hold lock, and since std::mutex is not recursive, locking again inside them would hang
// or worse.
struct CDeployModel::SShared {
  std::mutex lock;
  SState state;
  struct STask {
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::wstring target;
    std::vector<SStep> steps;
    // Index of the step to send next. A value equal to steps.size() means the task is over;
    // finished tasks stay in the list and are passed over.
    std::size_t next = 0;
  };
  std::vector<STask> tasks;
  // Raised before use, so the first task gets id 101. SetState does not reset it, so ids go on
  // rising across state changes.
  std::uint32_t lastTaskId = 100;
  std::mutex publisherLock;  // the socket is used by one thread at a time
  CTaskStatusPublisher publisher;

  std::uint32_t NewTask(std::uint32_t type, const std::wstring& target) {
    STask task{type, ++lastTaskId, target, {}, 0};
    auto script = state.scripts.find(target);
    // The script is looked up by server name alone, so installing and removing on one server play
    // the same steps. They are copied into the task, so a later SetState does not alter a task
    // already queued. An empty script leaves the task with nothing to send, and the server keeps
    // its busy status.
    task.steps = script != state.scripts.end() ? script->second
                                               : std::vector<SStep>{{0, 0, "Copying"}, {0, 50, "Installing"},
                                                                    {0, 100, "Done"}};
    tasks.push_back(task);
    return task.id;
  }
  // A task's end, as the daemon would record it.
  void Apply(const STask& task, const SStep& step) {
    // Any state other than 0 counts as failure here. The task type picks the branch in each list,
    // and a server that SetState has dropped meanwhile is simply not found.
    const bool ok = step.state == 0;
    for (auto& h : state.esxes) {
      if (h.name != task.target) continue;
      // A deploy ends in 1 with the current agent version, or in 0 with the version left as it
      // was. For a removal the next line does the reverse: 0 and no version on success, back to 1
      // on failure.
      if (task.type == 127) h.status = ok ? 1 : 0, h.version = ok ? state.agentVersion : h.version;
      if (task.type == 128) h.status = ok ? 0 : 1, h.version = ok ? L"" : h.version;
    }
    for (auto& v : state.vcenters) {
      if (v.name != task.target) continue;
      // An install that succeeds gives status 3 with driver status 2; one that fails gives 1 and
      // 0. A failed removal returns to 3 and keeps the driver status it had.
      if (task.type == 155) v.status = ok ? 3 : 1, v.driverStatus = ok ? 2 : 0;
      if (task.type == 156) v.status = ok ? 1 : 3, v.driverStatus = ok ? 0 : v.driverStatus;
      // Derived from the status just written, so this must stay after the two type branches.
      v.version = v.status == 3 ? state.agentVersion : L"";
    }
    for (auto& w : state.webClients) {
      if (w.name != task.target) continue;
      if (task.type == 158) w.status = ok ? 5 : 1;
      if (task.type == 159) w.status = ok ? 1 : 5;
      // As for the vCenters, the version follows the new status: set at 5, empty otherwise.
      w.version = w.status == 5 ? state.agentVersion : L"";
    }
  }
};

CDeployModel::CDeployModel() : m_shared(std::make_shared<SShared>()) {}
CDeployModel::~CDeployModel() = default;

// Returns a copy made under the lock, so a test can inspect it while handlers go on changing the
// original.
CDeployModel::SState CDeployModel::State() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->state;
}

// Replaces the servers, scripts and settings but not the queued tasks. Those go on publishing and
// act on whichever server bears their target name in the new state.
void CDeployModel::SetState(SState state) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->state = std::move(state);
}

std::string CDeployModel::TaskStatusEndpoint() const { return m_shared->publisher.Endpoint(); }

bool CDeployModel::AwaitSubscribers(int n) {
  // Held for the whole wait, so a PublishNext on another thread cannot send until it ends. The
  // state lock is left free, so handlers still answer meanwhile.
  std::lock_guard<std::mutex> guard(m_shared->publisherLock);
  return m_shared->publisher.AwaitSubscribers(n);
}

int CDeployModel::PendingTasks() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return static_cast<int>(std::count_if(m_shared->tasks.begin(), m_shared->tasks.end(),
                                        [](const auto& t) { return t.next < t.steps.size(); }));
}

// Advances each unfinished task by one step. With the default script, the first call sends 0, the
// second 50, and the third sends 100 and applies the result; a fourth sends nothing for that task
// and returns 0 if no other is pending.
int CDeployModel::PublishNext() {
  std::vector<std::vector<std::uint8_t>> messages;
  {
    // Messages are built under the state lock and sent after it is released, so a slow send does
    // not hold up the handlers. It also means the end of a task is in the state before its last
    // status goes out: a console that asks again on seeing 100 reads the new status.
    std::lock_guard<std::mutex> guard(m_shared->lock);
    for (auto& task : m_shared->tasks) {
      if (task.next >= task.steps.size()) continue;
      const SStep& step = task.steps[task.next++];
      messages.push_back(TaskStatusMessage(1, task.type, task.id, ToUtf8(task.target), step.state,
                                           step.progress, step.text));
      // Only a failure or 100 per cent ends a task. A script that runs out before either, such as
      // 0 and 50 alone, leaves the server at its busy status.
      if (step.state == 1 || step.progress == 100) {
        m_shared->Apply(task, step);
        // Drops the steps scripted after the end, so nothing follows a failure and PendingTasks
        // stops counting the task.
        task.next = task.steps.size();
      }
    }
  }
  std::lock_guard<std::mutex> guard(m_shared->publisherLock);
  for (const auto& m : messages) m_shared->publisher.Publish(m);
  return static_cast<int>(messages.size());
}

void CDeployModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  // Runs a handler's work under the state lock and returns its result by value. A CRefusal thrown
  // inside releases the lock on its way out.
  const auto with = [shared](auto step) {
    std::lock_guard<std::mutex> guard(shared->lock);
    return step(shared->state);
  };
  // Takes no lock, so it must be called from within a step run by with.
  const auto task = [shared](std::uint32_t type, const std::wstring& target) { return shared->NewTask(type, target); };
  // Cuts the port off: "vc1:443" gives "vc1". Without a colon, find returns npos and the whole key
  // is kept.
  const auto hostOf = [](const std::wstring& key) { return key.substr(0, key.find(L':')); };

  model.SetHandler<CallId::EnumEsxesInfo>([with](const auto&) {
    return with([](SState& s) {
      std::vector<rarod::target_info_t> infos;
      for (const auto& h : s.esxes) {
        rarod::target_info_t info;
        info.target.name = h.name;
        info.target.type = rarod::TARGET_ESXI;
        info.target.vcenter_host = h.vcenter;
        info.target.ssl_port = h.port;
        info.version = h.version;
        info.status = h.status;
        infos.push_back(info);
      }
      return std::make_tuple(infos);
    });
  });
  model.SetHandler<CallId::GetEsxAgentsStatus>([with](const auto& request) {
    return with([&](SState& s) {
      std::vector<rarod::agent_info_t> agents;
      // Answers follow the order of the names asked; a host that is not known is left out rather
      // than refused.
      for (const auto& asked : std::get<1>(request))
        for (const auto& h : s.esxes)
          if (h.name == asked) agents.push_back({h.name, h.version, static_cast<std::int32_t>(h.status), 0, L""});
      return std::make_tuple(agents);
    });
  });
  const auto esxTask = [with, task](std::uint32_t type, const std::wstring& host) {
    return with([&](SState& s) {
      auto found = std::find_if(s.esxes.begin(), s.esxes.end(), [&](const SEsx& h) { return h.name == host; });
      if (found == s.esxes.end()) throw CRefusal{1, "unknown host"};
      // The busy status, 5 for a deploy and 6 for a removal, stays until PublishNext ends the
      // task.
      found->status = type == 127 ? 5 : 6;
      return std::make_tuple(task(type, host));
    });
  };
  model.SetHandler<CallId::DeployEsxAgent>([esxTask](const auto& r) { return esxTask(127, std::get<1>(r)); });
  // Policy checks are only recorded; start and pause switch a working host's
  // agent to paused (3) and back.
  model.SetHandler<CallId::ApplyPolicies>([with](const auto& r) {
    return with([&](SState& s) {
      const std::wstring& host = std::get<0>(r);
      if (std::none_of(s.esxes.begin(), s.esxes.end(), [&](const SEsx& h) { return h.name == host; }))
        throw CRefusal{1, "unknown host"};
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::StartWork>([with](const auto& r) {
    return with([&](SState& s) {
      auto found = std::find_if(s.esxes.begin(), s.esxes.end(), [&](const SEsx& h) { return h.name == std::get<0>(r); });
      if (found == s.esxes.end()) throw CRefusal{1, "unknown host"};
      // Refuses a host with no agent (0) and one whose deploy or removal is still running (5 or
      // 6), whose status the end of the task will overwrite.
      if (found->status != 1 && found->status != 3) throw CRefusal{1, "no agent to start or pause"};
      found->status = std::get<1>(r) ? 1 : 3;
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::UndeployEsxAgent>([esxTask](const auto& r) { return esxTask(128, std::get<1>(r)); });

  model.SetHandler<CallId::EnumTargets>([with](const auto& request) {
    return with([&](SState& s) {
      // Bits of the wanted types. ESX hosts are not listed here, so a mask without the vCenter or
      // web client bit gets an empty list.
      const std::uint32_t mask = std::get<0>(request);
      std::vector<rarod::target_t> targets;
      if (mask & rarod::TARGET_VCENTER) {
        for (const auto& v : s.vcenters) {
          rarod::target_t t;
          t.name = v.name;
          t.type = rarod::TARGET_VCENTER;
          t.ssl_port = v.port;
          t.number_d = v.system;
          targets.push_back(t);
        }
      }
      if (mask & rarod::TARGET_WEB_CLIENT) {
        for (const auto& w : s.webClients) {
          rarod::target_t t;
          t.name = w.name;
          t.type = rarod::TARGET_WEB_CLIENT;
          t.ssl_port = w.port;
          targets.push_back(t);
        }
      }
      return std::make_tuple(targets);
    });
  });
  model.SetHandler<CallId::GetVpxAgentsInfo>([with, hostOf](const auto& request) {
    return with([&](SState& s) {
      rarod::vpx_agent_info_composite_response_t answer;
      for (const auto& asked : std::get<0>(request))
        for (const auto& v : s.vcenters)
          if (v.name == hostOf(asked)) answer.agents.push_back({v.name, v.status, v.version, v.driverStatus});
      return std::make_tuple(answer);
    });
  });
  const auto webInfo = [with, hostOf](const auto& request) {
    return with([&](SState& s) {
      rarod::web_client_agent_info_composite_response_t answer;
      // Asked by name with or without a port, but answered as "name:port" with the port held in
      // the state, unlike the vCenter answer, which gives the bare name.
      for (const auto& asked : std::get<0>(request))
        for (const auto& w : s.webClients)
          if (w.name == hostOf(asked)) answer.hosts.push_back({w.name + L":" + std::to_wstring(w.port), w.version, w.status});
      return std::make_tuple(answer);
    });
  };
  model.SetHandler<CallId::GetWebClientAgentsInfo>(webInfo);
  model.SetHandler<CallId::UpdateWebClientAgentsInfo>(webInfo);
  model.SetHandler<CallId::CheckVMOnVCSA>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(s.vmOnVcsa); });
  });
  const auto vcTask = [with, task](std::uint32_t type, const std::wstring& host) {
    return with([&](SState& s) {
      // The host must equal the stored name exactly; no port is cut off here, unlike in the
      // information and rule calls.
      auto found = std::find_if(s.vcenters.begin(), s.vcenters.end(), [&](const SVCenter& v) { return v.name == host; });
      if (found == s.vcenters.end()) throw CRefusal{1, "unknown vCenter server"};
      found->status = 2;
      return std::make_tuple(task(type, host));
    });
  };
  model.SetHandler<CallId::VpxAgentCreateInstallTask>(
      [vcTask](const auto& r) { return vcTask(155, std::get<0>(r).creds_a.host); });
  model.SetHandler<CallId::VpxAgentCreateUninstallTask>(
      [vcTask](const auto& r) { return vcTask(156, std::get<0>(r).creds_a.host); });
  const auto webTask = [with, task](std::uint32_t type, const std::wstring& host) {
    return with([&](SState& s) {
      auto found =
          std::find_if(s.webClients.begin(), s.webClients.end(), [&](const SWebClient& w) { return w.name == host; });
      if (found == s.webClients.end()) throw CRefusal{1, "unknown web client server"};
      found->status = 2;
      return std::make_tuple(task(type, host));
    });
  };
  model.SetHandler<CallId::WebClientAgentCreateInstallTask>(
      [webTask](const auto& r) { return webTask(158, std::get<0>(r).creds.host); });
  model.SetHandler<CallId::WebClientAgentCreateUninstallTask>(
      [webTask](const auto& r) { return webTask(159, std::get<0>(r).host); });

  // Driver rules of a vCenter, addressed "name:port".
  const auto vcenterOf = [hostOf](SState& s, const std::wstring& key) -> SVCenter& {
    // The explicit reference return type matters: without it the lambda would return a copy, and
    // added or removed rules would be lost. The reference is good only while the state lock is
    // held.
    for (auto& v : s.vcenters)
      if (v.name == hostOf(key)) return v;
    throw CRefusal{1, "unknown vCenter server"};
  };
  const auto rules = [with, vcenterOf](const auto& r) {
    return with([&](SState& s) { return std::make_tuple(vcenterOf(s, std::get<0>(r)).rules); });
  };
  const auto hard = [with, vcenterOf](const auto& r) {
    return with([&](SState& s) { return std::make_tuple(vcenterOf(s, std::get<0>(r)).builtIn); });
  };
  model.SetHandler<CallId::VpxAgentDrvEnumRules>(rules);
  model.SetHandler<CallId::VpxAgentDrvGetRules>(rules);
  model.SetHandler<CallId::VpxAgentDrvEnumHardcodedRules>(hard);
  model.SetHandler<CallId::VpxAgentDrvGetHardcodedRules>(hard);
  model.SetHandler<CallId::VpxAgentDrvAddRule>([with, vcenterOf](const auto& r) {
    return with([&](SState& s) {
      SVCenter& v = vcenterOf(s, std::get<0>(r));
      // Counted after the vCenter is found and before the duplicate check, so an unknown server
      // uses up no scripted refusal, while a duplicate rule does.
      if (s.refuseRuleAdds > 0) {
        --s.refuseRuleAdds;
        throw CRefusal{1, "rule refused"};
      }
      const auto& rule = std::get<1>(r);
      if (std::find(v.rules.begin(), v.rules.end(), rule) != v.rules.end()) throw CRefusal{1, "rule exists"};
      v.rules.push_back(rule);
      return std::tuple<>();
    });
  });
  model.SetHandler<CallId::VpxAgentDrvRemoveRule>([with, vcenterOf](const auto& r) {
    return with([&](SState& s) {
      SVCenter& v = vcenterOf(s, std::get<0>(r));
      auto found = std::find(v.rules.begin(), v.rules.end(), std::get<1>(r));
      if (found == v.rules.end()) throw CRefusal{1, "no such rule"};
      v.rules.erase(found);
      return std::tuple<>();
    });
  });
}

}  // namespace rarod_standin
