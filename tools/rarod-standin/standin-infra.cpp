/*
 * Answers the infrastructure calls from one scripted state. Each handler is a step run by
 * ServeUnderLock: the family's lock is taken, the call noted and a scripted refusal applied before
 * the step sees the state. Calls that carry credentials check them first, and the target calls
 * edit the same list that EnumTargets later reads. The checks rely on Refuse not returning, since
 * the code after them assumes they passed.
 */
#include "tools/rarod-standin/standin-infra.h"

#include "tools/rarod-standin/standin-family.h"

#include <algorithm>
#include <mutex>

namespace rarod_standin {

// Defined here because the header only declares it, which keeps the family template out of the
// header.
struct CInfraModel::SShared : SGuardedFamily<SState> {};

namespace {

using SState = CInfraModel::SState;

// The host is checked first, so a wrong host with a wrong password gets the connection text.
// Comparison is exact: "vc.kelvo.test" does not match the default "VC.KELVO.TEST".
void CheckCreds(const SState& s, const rarod::creds_t& creds) {
  const std::wstring password(creds.password.begin(), creds.password.end());
  if (creds.host != s.host) Refuse("Cannot connect to the server");
  if (creds.user != s.user || password != s.password) Refuse("Cannot complete login due to an incorrect user name or password");
}

// A name both refused and already present gets the first text. Nothing is stored until both checks
// pass.
void AddTarget(SState& s, const rarod::target_t& target) {
  if (s.refusedTargets.count(target.name)) Refuse("The server cannot be protected");
  if (std::any_of(s.targets.begin(), s.targets.end(), [&](const auto& t) { return t.name == target.name; }))
    Refuse("Server already exists");
  s.targets.push_back(target);
}

}  // namespace

CInfraModel::CInfraModel() : m_shared(std::make_shared<SShared>()) {}

CInfraModel::SState CInfraModel::State() const { return m_shared->State(); }

void CInfraModel::SetState(SState state) { m_shared->SetState(std::move(state)); }

void CInfraModel::FailCall(CallId id, std::size_t nth, const std::string& text) { m_shared->FailCall(id, nth, text); }

void CInfraModel::Install(CRarodModel& model) {
  // Handlers share ownership of the state and do not hold `this`, so they stay valid after the
  // model object is gone.
  const std::shared_ptr<SShared> shared = m_shared;
  const auto serve = [&model, shared]<CallId Id>(auto step) { ServeUnderLock<Id>(model, shared, step); };

  serve.operator()<CallId::TestVcConnection>([](SState& s, const auto& request) {
    CheckCreds(s, std::get<0>(request));
    rarod::vcenter_t vc;
    // "VC.KELVO.TEST:443" gives "VC.KELVO.TEST"; without a colon find returns npos and substr
    // keeps the whole name.
    vc.text_a = s.host.substr(0, s.host.find(L':'));  // the server's own name, without the port
    vc.text_b = s.kind == rarod::TARGET_VCENTER ? L"VMware vCenter Server" : L"VMware ESXi";
    vc.text_c = L"inventory-1";
    vc.number = 443;
    return std::make_tuple(vc, s.kind);
  });
  serve.operator()<CallId::EnumEsxes>([](SState& s, const auto& request) {
    CheckCreds(s, std::get<0>(request));
    return std::make_tuple(s.esxes, s.kind);
  });
  serve.operator()<CallId::GetInfrastructureServers>([](SState& s, const auto& request) {
    CheckCreds(s, std::get<0>(request));
    return std::make_tuple(s.infrastructure, s.kind);
  });
  serve.operator()<CallId::CheckVcServerInsidePerimeter>([](SState& s, const auto& request) {
    const auto found = s.outsidePerimeter.find(std::get<0>(request));
    if (found != s.outsidePerimeter.end()) Refuse(found->second);
    return std::tuple<>();
  });
  serve.operator()<CallId::GetNetworkingMode>([](SState& s, const auto&) { return std::make_tuple(s.networkingMode); });

  // The request is a mask over type bits: with vCenter 2 and ESXi 4, a mask of 6 lists both and 0
  // lists nothing.
  serve.operator()<CallId::EnumTargets>([](SState& s, const auto& request) {
    std::vector<rarod::target_t> out;
    for (const auto& t : s.targets)
      if (static_cast<std::uint32_t>(t.type) & std::get<0>(request)) out.push_back(t);
    return std::make_tuple(out);
  });
  serve.operator()<CallId::AddTarget>([](SState& s, const auto& request) {
    AddTarget(s, std::get<0>(request));
    return std::tuple<>();
  });
  serve.operator()<CallId::AddTargetWithCreds>([](SState& s, const auto& request) {
    CheckCreds(s, std::get<0>(request));
    AddTarget(s, std::get<1>(request));
    return std::tuple<>();
  });
  serve.operator()<CallId::RemoveTargets>([](SState& s, const auto& request) {
    const auto& names = std::get<0>(request);
    // Every name is checked before any is erased, so one unknown name leaves the whole list as it
    // was.
    for (const auto& name : names)
      if (std::none_of(s.targets.begin(), s.targets.end(), [&](const auto& t) { return t.name == name; }))
        Refuse("Server does not exist");
    std::erase_if(s.targets, [&](const auto& t) { return std::find(names.begin(), names.end(), t.name) != names.end(); });
    return std::tuple<>();
  });
}

}  // namespace rarod_standin
