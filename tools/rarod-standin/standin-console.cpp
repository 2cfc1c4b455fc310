/*
 * Answers the console's questions about identity, mode, addresses, role, targets and agents from
 * one seeded state. Of these handlers only SetKelvoMode writes: it logs the attempt and, if
 * accepted, changes the mode that GetKelvoMode answers next. Each handler that uses the state runs
 * its step under the shared lock, and a refusal is thrown out of the step as CRefusal.
 */
#include "tools/rarod-standin/standin-console.h"

#include <utility>

namespace rarod_standin {

CConsoleModel::CConsoleModel() : m_shared(std::make_shared<SShared>()) {}

CConsoleModel::SState CConsoleModel::State() const {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  return m_shared->state;
}

void CConsoleModel::SetState(SState state) {
  std::lock_guard<std::mutex> guard(m_shared->lock);
  m_shared->state = std::move(state);
}

void CConsoleModel::Install(CRarodModel& model) {
  const std::shared_ptr<SShared> shared = m_shared;
  // The step must not call State or SetState, which take the same non-recursive mutex.
  const auto with = [shared](auto step) {
    std::lock_guard<std::mutex> guard(shared->lock);
    return step(shared->state);
  };
  model.SetHandler<CallId::GetCurrentPrincipal>(
      [with](const auto&) { return with([](SState& s) { return std::make_tuple(s.principal); }); });
  model.SetHandler<CallId::GetProxyDomainName>(
      [with](const auto&) { return with([](SState& s) { return std::make_tuple(s.proxyDomain); }); });
  model.SetHandler<CallId::GetKelvoMode>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(static_cast<rarod::KelvoMode>(s.mode)); });
  });
  model.SetHandler<CallId::SetKelvoMode>([with](const auto& request) {
    return with([&](SState& s) {
      const rarod::creds_t& creds = std::get<0>(request);
      // Taken as a plain integer so that a value outside the known modes can be logged and
      // range-checked.
      const auto mode = static_cast<std::int32_t>(std::get<1>(request));
      // Logged before both refusals, so modeChanges also holds failed attempts. Mode 3 is logged,
      // then refused, and s.mode keeps its old value.
      s.modeChanges.push_back({mode, creds.host, creds.user});
      // A scripted refusal comes first, so its text is the one sent even for a mode out of range.
      if (s.modeRefusal) throw CRefusal{1, *s.modeRefusal};
      if (mode < 0 || mode > 2) throw CRefusal{1, "Unknown mode"};
      s.mode = mode;
      // The mode has already changed by now, even when modeErrors is not empty.
      return std::make_tuple(s.modeErrors);
    });
  });
  model.SetHandler<CallId::GetReservationIPs>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(s.reservationFirst, s.reservationSecond); });
  });
  model.SetHandler<CallId::GetProxyRole>([with](const auto&) {
    return with([](SState& s) { return std::make_tuple(static_cast<rarod::host_role_t>(s.proxyRole)); });
  });
  model.SetHandler<CallId::EnumTargets>([with](const auto& request) {
    return with([&](SState& s) {
      // A target is chosen when its type shares a bit with the mask: type 2 passes mask 3 but not
      // mask 4. Mask 0 chooses nothing.
      const std::uint32_t mask = std::get<0>(request);
      std::vector<rarod::target_t> chosen;
      for (const auto& t : s.targets)
        if (static_cast<std::uint32_t>(t.type) & mask) chosen.push_back(t);
      return std::make_tuple(chosen);
    });
  });
  // Accepted without touching the state, so GetVpxAgentsInfo goes on answering the seeded agents.
  model.SetHandler<CallId::UpdateVpxAgentsInfo>([](const auto&) { return std::tuple<>(); });
  model.SetHandler<CallId::GetVpxAgentsInfo>([with](const auto& request) {
    return with([&](SState& s) {
      // The agents of the hosts asked for ("name:port"), in the order asked.
      rarod::vpx_agent_info_composite_response_t answer;
      for (const std::wstring& asked : std::get<0>(request)) {
        // Cuts at the first colon, so "esx-01:443" looks up "esx-01". Without a colon, find
        // returns npos and the whole text is kept. Hosts with no agent add nothing to the answer.
        const std::wstring host = asked.substr(0, asked.find(L':'));
        for (const auto& agent : s.agents)
          if (agent.host == host) answer.agents.push_back(agent);
      }
      return std::make_tuple(answer);
    });
  });
}

}  // namespace rarod_standin
