/*
 * Serves the access-rule calls from one state that handlers and tests share. Install passes
 * ServeUnderLock a step for each call, along with its own reference to the shared state, so State
 * shows what the calls changed and SetState changes what they answer. Each step checks its request
 * before it changes the state, so a refused call leaves the rules and the id counter as they were.
 */
#include "tools/rarod-standin/standin-access.h"

#include "tools/rarod-standin/standin-family.h"

#include <algorithm>
#include <mutex>

namespace rarod_standin {

struct CAccessModel::SShared : SGuardedFamily<SState> {};

namespace {

using SState = CAccessModel::SState;

// The pointer leads into s.rules, so it is good only while the lock is held and until a rule is
// added or erased. An unknown id gives null.
rarod::rule_t* FindRule(SState& s, std::uint32_t id) {
  const auto found = std::find_if(s.rules.begin(), s.rules.end(), [id](const auto& r) { return r.id == id; });
  return found == s.rules.end() ? nullptr : &*found;
}

}  // namespace

CAccessModel::CAccessModel() : m_shared(std::make_shared<SShared>()) {}

CAccessModel::SState CAccessModel::State() const { return m_shared->State(); }

void CAccessModel::SetState(SState state) { m_shared->SetState(std::move(state)); }

std::uint32_t CAccessModel::AddRule(rarod::rule_t rule) {
  std::lock_guard guard(m_shared->lock);
  // An id set by the caller is overwritten. This draws on the same counter as the AddRule call, so
  // seeded and served rules cannot collide.
  rule.id = m_shared->state.nextId++;
  m_shared->state.rules.push_back(std::move(rule));
  return m_shared->state.rules.back().id;
}

void CAccessModel::FailCall(CallId id, std::size_t nth, const std::string& text) { m_shared->FailCall(id, nth, text); }

void CAccessModel::Install(CRarodModel& model, CInfraModel* infra) {
  const std::shared_ptr<SShared> shared = m_shared;
  const auto serve = [&model, shared]<CallId Id>(auto step) { ServeUnderLock<Id>(model, shared, step); };

  // ---- Rules by id
  serve.operator()<CallId::EnumRules>([](SState& s, const auto& request) {
    // Targets are compared exactly, and a server with no rules gets an empty list, not a refusal.
    std::vector<rarod::rule_t> out;
    for (const auto& r : s.rules)
      if (r.target == std::get<0>(request)) out.push_back(r);
    return std::make_tuple(out);
  });
  serve.operator()<CallId::AddRule>([](SState& s, const auto& request) {
    rarod::rule_t rule = std::get<0>(request);
    if (rule.target.empty()) Refuse("The rule names no server");
    if (rule.user.empty()) Refuse("The rule names no user");
    // Taken after the checks, so a refused rule uses up no id: with nextId at 5 the rule gets 5
    // and the counter moves to 6.
    rule.id = s.nextId++;
    s.rules.push_back(rule);
    return std::make_tuple(rule.id);
  });
  serve.operator()<CallId::ChangeRule>([](SState& s, const auto& request) {
    const rarod::rule_t& rule = std::get<0>(request);
    // The request's id picks the rule, so overwriting the whole record keeps its id and its place
    // in the list.
    rarod::rule_t* held = FindRule(s, rule.id);
    if (!held) Refuse("Rule does not exist");
    if (rule.user.empty()) Refuse("The rule names no user");
    *held = rule;
    return std::make_tuple(rule.id);
  });
  serve.operator()<CallId::EnableRule>([](SState& s, const auto& request) {
    rarod::rule_t* held = FindRule(s, std::get<0>(request));
    if (!held) Refuse("Rule does not exist");
    held->enabled = std::get<1>(request);
    return std::tuple<>();
  });
  serve.operator()<CallId::DeleteRulesById>([](SState& s, const auto& request) {
    const auto& ids = std::get<0>(request);
    // All ids are checked before anything is erased: with rules 1, 2 and 3, a request for 1 and 9
    // is refused and rule 1 stays.
    for (std::uint32_t id : ids)
      if (!FindRule(s, id)) Refuse("Rule does not exist");
    // Counting by size keeps a repeated id from counting twice: ids 2 and 2 erase one rule and
    // answer 1.
    const auto before = s.rules.size();
    std::erase_if(s.rules, [&](const auto& r) { return std::find(ids.begin(), ids.end(), r.id) != ids.end(); });
    return std::make_tuple(static_cast<std::uint32_t>(before - s.rules.size()));
  });

  // ---- Perimeter, interfaces, quick start
  serve.operator()<CallId::IsServerInsidePerimeter>(
      [](SState& s, const auto& request) { return std::make_tuple(s.outsidePerimeter.count(std::get<0>(request)) == 0); });
  serve.operator()<CallId::GetGreltExternalInterface>(
      [](SState& s, const auto&) { return std::make_tuple(s.externalAddress); });
  serve.operator()<CallId::RunQuickStartWizard>([](SState& s, const auto&) { return std::make_tuple(s.quickStart); });
  serve.operator()<CallId::TurnOnQuickStartWizard>([](SState& s, const auto& request) {
    s.quickStart = std::get<0>(request);
    return std::tuple<>();
  });

  if (infra) {
    // The handler keeps the bare pointer, so infra must outlive the model's use of it. Without
    // infra no handler is set here for this call.
    serve.operator()<CallId::EnumTargetsEx>([infra](SState&, const auto& request) {
      // One copy serves both the login check and the answer, so the two cannot disagree.
      const CInfraModel::SState world = infra->State();
      const rarod::creds_t& creds = std::get<0>(request);
      const std::wstring password(creds.password.begin(), creds.password.end());
      if (creds.host != world.host || creds.user != world.user || password != world.password)
        Refuse("Cannot complete login due to an incorrect user name or password");
      return std::make_tuple(world.targets, world.kind);
    });
  }
}

}  // namespace rarod_standin
