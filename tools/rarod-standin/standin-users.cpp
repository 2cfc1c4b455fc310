/*
 * Answers domain, account policy, password and rule calls from one in-memory state. Install
 * registers a step per call id; each step gets the state and the request's fields as a tuple, then
 * returns the answer's fields as a tuple or refuses. The steps share the state that State and
 * SetState copy out and in, so a test can seed it before a call and inspect it afterwards.
 */
#include "tools/rarod-standin/standin-users.h"

#include "tools/rarod-standin/standin-family.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

namespace rarod_standin {

struct CUsersModel::SShared : SGuardedFamily<SState> {};

namespace {

// Used only for comparing, so stored names keep their spelling. towlower works per character and
// follows the current C locale.
std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

}  // namespace

CUsersModel::CUsersModel() : m_shared(std::make_shared<SShared>()) {}

CUsersModel::SState CUsersModel::State() const { return m_shared->State(); }

void CUsersModel::SetState(SState state) { m_shared->SetState(std::move(state)); }

std::vector<CallId> CUsersModel::Calls() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->calls;
}

void CUsersModel::FailCall(CallId id, std::size_t nth, const std::string& text) { m_shared->FailCall(id, nth, text); }

void CUsersModel::Install(CRarodModel& model) {
  // Sharing ownership through a local copy lets the steps work without `this`.
  const std::shared_ptr<SShared> shared = m_shared;
  // The id is a template parameter that no argument can deduce, hence the explicit
  // serve.operator()<Id>(step) form below.
  const auto serve = [&model, shared]<CallId Id>(auto step) { ServeUnderLock<Id>(model, shared, step); };

  // ---- Domains
  serve.operator()<CallId::GetDefaultRealmSuffix>([](SState& s, const auto&) { return std::make_tuple(s.realm); });
  // The realm is not kept in s.domains, so it is put in front here; with two trusted domains the
  // answer has three entries.
  serve.operator()<CallId::EnumDomains>([](SState& s, const auto&) {
    std::vector<rarod::domain_t> all{{s.realm, {}}};
    all.insert(all.end(), s.domains.begin(), s.domains.end());
    return std::make_tuple(all);
  });
  serve.operator()<CallId::AddDomain>([](SState& s, const auto& request) {
    const auto& [domain, unit, account, password] = request;
    if (domain.empty() || unit.empty() || account.empty()) Refuse("Domain, unit and account are required");
    if (password.empty()) Refuse("The account's password is required");
    // Letter case is ignored: with the default realm, "kelvo.test" is refused as existing. The
    // realm needs its own comparison because the list lacks it.
    const auto same = [&](const rarod::domain_t& d) { return Lower(d.name) == Lower(domain); };
    if (Lower(domain) == Lower(s.realm) || std::any_of(s.domains.begin(), s.domains.end(), same)) {
      Refuse("Domain already exists");
    }
    s.domains.push_back({domain, {L"dc." + domain}});
    // Only unit and account are kept; the password is just required to be non-empty.
    s.domainAccounts[domain] = {unit, account};
    return std::tuple<>();
  });
  serve.operator()<CallId::RemoveDomain>([](SState& s, const auto& request) {
    const auto& [domain, account, password] = request;
    // Matches the name exactly as stored, case included. The server's own realm is never found
    // unless it was also seeded into the list.
    const auto found = std::find_if(s.domains.begin(), s.domains.end(), [&](const auto& d) { return d.name == domain; });
    if (found == s.domains.end()) Refuse("Domain does not exist");
    s.domains.erase(found);
    s.domainAccounts.erase(domain);
    return std::tuple<>();
  });

  // ---- Account policy
  serve.operator()<CallId::GetPwdPolicies>([](SState& s, const auto&) { return std::make_tuple(s.policies); });
  serve.operator()<CallId::SetPwdPolicies>([](SState& s, const auto& request) {
    s.policies = std::get<0>(request);
    return std::tuple<>();
  });

  // ---- Passwords the daemon sets
  serve.operator()<CallId::ChangePassword>([](SState& s, const auto& request) {
    const auto& [principal, password, confirmation] = request;
    // Compared first, so the emptiness refusal is reached only when both are empty.
    if (password != confirmation) Refuse("Passwords do not match");
    if (password.empty()) Refuse("Password is empty");
    // Widens element by element without decoding, and replaces an earlier password of the same
    // principal.
    s.passwords[principal] = std::wstring(password.begin(), password.end());
    return std::tuple<>();
  });

  // ---- What default rules read
  serve.operator()<CallId::GetPredefRuleTmpls>([](SState& s, const auto&) { return std::make_tuple(s.ruleTemplates); });
  serve.operator()<CallId::GetGreltInternalInterface>(
      [](SState& s, const auto&) { return std::make_tuple(s.internalAddress); });
  // A target without rules gets an empty list, not a refusal.
  serve.operator()<CallId::EnumRules>([](SState& s, const auto& request) {
    std::vector<rarod::rule_t> out;
    for (const auto& r : s.rules)
      if (r.target == std::get<0>(request)) out.push_back(r);
    return std::make_tuple(out);
  });

  // ---- Access rules added for principals
  serve.operator()<CallId::AddRule>([](SState& s, const auto& request) {
    rarod::rule_t rule = std::get<0>(request);
    // Overwrites any id the caller sent: with two rules stored, the next becomes 3. Seeded rules
    // count too.
    rule.id = static_cast<std::uint32_t>(s.rules.size() + 1);
    s.rules.push_back(rule);
    return std::make_tuple(rule.id);
  });
}

}  // namespace rarod_standin
