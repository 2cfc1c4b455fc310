/*
 * Answers the daemon's calls about principals, levels and categories, policy sets, object markers,
 * options and the host role from one state held in memory. Install registers a step for each call
 * id; a step gets the state and the decoded request, then returns the answer as a tuple or leaves
 * through Refuse. The setters, used to prepare a test, change that same state under the same lock,
 * so they can run while calls are being served. Levels and categories refer to policy sets by id
 * through two link maps, which the removal steps keep in line. Describe and DescribeCalls turn the
 * state and the call log into text that can be compared.
 */
#include "tools/rarod-standin/standin-settings.h"

#include "tools/rarod-standin/standin-family.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>
#include "platform/base/utf8.h"

namespace rarod_standin {

// The state together with the lock, call log and asked-for failures that the setters and the
// installed handlers share. It starts out as FreshState rather than as an empty SState.
struct CSettingsModel::SShared : SGuardedFamily<SState> {
  SShared() { state = FreshState(); }
};

namespace {

using SState = CSettingsModel::SState;

// Works on const and mutable lists alike: the iterator that comes back lets the caller change the
// entry just when the list itself may be changed. The first match wins if there are several.
template <typename List, typename Pred>
auto FindIn(List& list, Pred pred) {
  return std::find_if(list.begin(), list.end(), pred);
}

// An empty mask and "*" list all; "abc*" the names that start with abc; any other
// mask one name.
bool MatchesMask(const std::wstring& name, const std::wstring& mask) {
  if (mask.empty() || mask == L"*") return true;
  // compare cuts both ranges to the text there is, so a name shorter than the prefix does not
  // match: "ab" against "abc*" compares "ab" with "abc". The empty mask has to be handled before
  // this, since back() needs a character.
  if (mask.back() == L'*') return name.compare(0, mask.size() - 1, mask, 0, mask.size() - 1) == 0;
  return name == mask;
}

// Category ids are single bits, so that a marker can hold several categories in one number. With
// 1, 2 and 8 taken the answer is 4.
std::int32_t LowestFreeBit(const SState& s) {
  // The shift pushes the bit out after 0x80000000 and leaves 0, which ends the loop after 32
  // tries. The count is unsigned because the last bit is a negative number as std::int32_t.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    const bool used = std::any_of(s.categories.begin(), s.categories.end(),
                                  [&](const auto& c) { return static_cast<std::uint32_t>(c.id) == bit; });
    if (!used) return static_cast<std::int32_t>(bit);
  }
  // Refuse has to leave by an exception here: there is no value to return once all 32 bits are
  // taken. Other callers rely on this too, as they use the iterator or pointer they tested right
  // after it.
  Refuse("No free security marker category");
}

// The pointer goes into the policySets vector, so it holds good until a set is added or removed.
// Null means that no set has this id.
SPolicySet* FindSet(SState& s, std::int32_t id) {
  const auto found = FindIn(s.policySets, [&](const auto& p) { return p.set.id == id; });
  return found == s.policySets.end() ? nullptr : &*found;
}

// The markers with the set assigned to each, as the Ext calls answer them.
std::vector<rarod::smarker_info_ext_t> WithSets(SState& s, const std::vector<rarod::smarker_info_t>& markers,
                                                const std::map<std::int32_t, std::int32_t>& links) {
  std::vector<rarod::smarker_info_ext_t> out;
  for (const auto& m : markers) {
    rarod::smarker_info_ext_t ext;
    ext.id = m.id;
    ext.name = m.name;
    ext.description = m.description;
    ext.color = m.color;
    const auto link = links.find(m.id);
    if (link != links.end()) {
      // A link whose set does not exist is passed over, and the entry then goes out with the
      // default policy_set, just like one with no link. LinkLevel and LinkCategory can store such
      // a link, since they do not check the id.
      if (const SPolicySet* set = FindSet(s, link->second)) ext.policy_set = set->set;
    }
    out.push_back(std::move(ext));
  }
  return out;
}

// Sets the marker of one object, as the daemon does: -1 keeps the level or the
// friendship flags the object has; the categories are always replaced.
void SetMarker(SState& s, const std::wstring& object, rarod::partaker_type_t type, const rarod::smarker_t& asked) {
  // The index maps (object, type) to a position in partakers, which spares a search through the
  // whole list for each marker when many are set.
  auto& index = s.partakerIndex;
  // A differing count is the sign that partakers was filled or changed without the index. A change
  // that keeps the count goes unnoticed, so code that removes, reorders or renames entries must
  // clear the index, as DeleteObjectSmarker does.
  if (index.size() != s.partakers.size()) {
    index.clear();
    for (std::size_t i = 0; i < s.partakers.size(); ++i) index.emplace(std::make_pair(s.partakers[i].object, s.partakers[i].type), i);
  }
  // The size before the push is the position the new entry will get: with three partakers a new
  // object is indexed at 3 and then lands there. If the key is known, emplace changes nothing and
  // gives the stored position.
  const auto [at, added] = index.emplace(std::make_pair(object, type), s.partakers.size());
  // A new object gets the defaults first, so -1 has something to keep: (-1, -1, 4) for an unknown
  // object gives level 1000, friends 0, categories 4.
  if (added) s.partakers.push_back({object, type, 1000, 0, 0});
  rarod::partaker_t& found = s.partakers[at->second];
  // For an object at (3000, 1, 1), a request of (-1, -1, 6) gives (3000, 1, 6).
  if (asked.level != -1) found.level = asked.level;
  if (asked.friends != -1) found.friends = asked.friends;
  found.categories = asked.categories;
}

}  // namespace

// The state a new model starts with. Whatever is not filled in here keeps the initial value SState
// gives it.
CSettingsModel::SState CSettingsModel::FreshState() {
  SState s;
  const wchar_t* const names[] = {L"Unclassified", L"Restricted", L"Confidential", L"Secret", L"Top secret"};
  for (int i = 0; i < 5; ++i) {
    // The ids run from 1000 to 5000 in steps of 1000. The lowest, 1000, is also the level that
    // SetMarker and GetObjectSmarker take for an object without a marker, so it should stay in
    // this list.
    s.levels.push_back({(i + 1) * 1000, names[i], L"", 0xFFFFFF});
  }
  s.policyGroups = {{1, L"Hypervisor", L""},
                    {2, L"Virtual machines", L""},
                    {3, L"Network", L""},
                    {101, L"Hypervisor integrity", L""},
                    {102, L"Virtual machine integrity", L""}};
  s.partakerNames = {{L"A", L"Network adapters"}, {L"E", L"Hypervisors"}, {L"N", L"VLANs"}, {L"S", L"Datastores"},
                     {L"V", L"Virtual machines"}, {L"D", L"Distributed switches"}, {L"U", L"Users"}};
  return s;
}

namespace {

std::string Utf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kKeep); }

// The quotes keep an empty text visible in the description, as "".
std::string Quoted(const std::wstring& text) { return "\"" + Utf8(text) + "\""; }

std::string Hex(std::uint32_t value) {
  // The longest result is "0x" with eight digits and the closing zero, 11 characters, so nothing
  // is cut off.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

// Shows the link as it is stored, "-" for none. Unlike WithSets it does not look the set up, so a
// link to a set that does not exist still shows its number.
std::string SetOf(const std::map<std::int32_t, std::int32_t>& links, std::int32_t id) {
  const auto link = links.find(id);
  return link == links.end() ? "-" : std::to_string(link->second);
}

}  // namespace

// Writes one line per entry in stored order, so two states with the same entries in another order
// give different texts. The policy group list, the partaker names, the catalogue, the next set id
// and the entries of a policy set are not written; a difference there has to be checked on the
// state itself.
std::string CSettingsModel::Describe(const SState& s) {
  std::ostringstream out;
  for (const auto& p : s.principals) {
    out << "principal " << Quoted(p.name) << " " << Quoted(p.text_b) << " " << Quoted(p.vmware_account) << " roles "
        << Hex(p.roles) << " account " << Hex(p.account_flags) << " " << p.password_never_expires << "\n";
  }
  out << "current " << Quoted(s.currentPrincipal) << "\n";
  for (const auto& l : s.levels) {
    out << "level " << l.id << " " << Quoted(l.name) << " " << Quoted(l.description) << " colour "
        << Hex(static_cast<std::uint32_t>(l.color)) << " set " << SetOf(s.levelSets, l.id) << "\n";
  }
  for (const auto& c : s.categories) {
    out << "category " << Hex(static_cast<std::uint32_t>(c.id)) << " " << Quoted(c.name) << " "
        << Quoted(c.description) << " colour " << Hex(static_cast<std::uint32_t>(c.color)) << " set "
        << SetOf(s.categorySets, c.id) << "\n";
  }
  for (const auto& p : s.policySets) {
    out << "policy set " << p.set.id << " " << Quoted(p.set.name) << " " << Quoted(p.set.description) << "\n";
    for (const auto& g : p.groups) {
      out << "  group " << g.id << ":";
      // A member whose flag is set gets a "+" after its name, so a group reads like "group 3: a+
      // b".
      for (const auto& m : g.members) out << " " << Utf8(m.name) << (m.flag ? "+" : "");
      out << "\n";
    }
    for (const auto& policy : p.policies) {
      out << "  policy " << Utf8(policy.name) << (policy.flag ? " on" : " off");
      for (const auto& v : policy.values) {
        out << " [" << v.id << " " << Quoted(v.text_a) << " " << Quoted(v.text_b) << " " << Quoted(v.text_c) << " "
            << v.flag << " " << Quoted(v.text_d) << "]";
      }
      out << "\n";
    }
  }
  for (const auto& p : s.partakers) {
    // The type is written as the character whose code it holds; the casts to unsigned around the
    // categories let bit 31 print as 0x80000000.
    out << "marker " << static_cast<char>(p.type) << " " << Quoted(p.object) << " level " << p.level << " friends "
        << p.friends << " categories " << Hex(static_cast<std::uint32_t>(p.categories)) << "\n";
  }
  for (const auto& o : s.options) out << "option " << Quoted(o.name) << " = " << Quoted(o.value) << "\n";
  out << "role " << static_cast<std::int32_t>(s.hostRole) << "\n";
  return out.str();
}

// Gives one line per call in the order of the list. An id the client's call table does not know is
// written as its number, so it still shows up.
std::string CSettingsModel::DescribeCalls(const std::vector<CallId> &calls) {
  std::string out;
  for (const CallId id : calls) {
    const rarod::CallInfo* call = rarod::FindCall(static_cast<std::int32_t>(id));
    out += call != nullptr ? std::string(call->name) : std::to_string(static_cast<std::int32_t>(id));
    out += "\n";
  }
  return out;
}

// The state is held by shared pointer because Install hands it on to the handlers, which may then
// use it without this object.
CSettingsModel::CSettingsModel() : m_shared(std::make_shared<SShared>()) {}

// The state comes back by value: changing it has no effect on later answers until it is given to
// SetState.
CSettingsModel::SState CSettingsModel::State() const { return m_shared->State(); }

void CSettingsModel::SetState(SState state) { m_shared->SetState(std::move(state)); }

// Adds the record without looking for the name, unlike the AddPrincipal call. If a name is there
// twice, the lookups by name find the earlier record.
void CSettingsModel::AddPrincipal(const rarod::user_info_t& principal) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.principals.push_back(principal);
}

// The name is not checked against the principals; GetCurrentPrincipal answers it as it stands.
void CSettingsModel::SetCurrentPrincipal(const std::wstring& name) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.currentPrincipal = name;
}

std::int32_t CSettingsModel::AddCategory(const std::wstring& name, const std::wstring& description,
                                         std::int32_t color) {
  std::lock_guard guard(m_shared->lock);
  // The free bit is chosen and taken under one hold of the lock, so a CreateSmarkerCategory call
  // running at the same time cannot get the same id.
  const std::int32_t id = LowestFreeBit(m_shared->state);
  m_shared->state.categories.push_back({id, name, description, color});
  return id;
}

// Takes the id as given. If it is a single bit, LowestFreeBit counts it as used from then on.
void CSettingsModel::AddCategoryAt(const rarod::smarker_info_t& category) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.categories.push_back(category);
}

// Replaces the level with the same id and does nothing if there is none; it cannot add a level.
void CSettingsModel::SetLevel(const rarod::smarker_info_t& level) {
  std::lock_guard guard(m_shared->lock);
  for (auto& l : m_shared->state.levels) {
    if (l.id == level.id) l = level;
  }
}

// Stores the groups and policies exactly as passed and leaves the set's entries empty. The
// catalogue plays no part here, unlike in the CreatePolicySet call.
std::int32_t CSettingsModel::AddPolicySet(const std::wstring& name, const std::wstring& description,
                                          std::vector<rarod::policy_info_t> policies,
                                          std::vector<rarod::policy_group_t> groups) {
  std::lock_guard guard(m_shared->lock);
  SState& s = m_shared->state;
  // The counter just moves up, so the id of a removed set is not handed out again.
  const std::int32_t id = s.nextPolicySetId++;
  s.policySets.push_back({{id, name, description, {}}, std::move(groups), std::move(policies)});
  return id;
}

void CSettingsModel::LinkLevel(std::int32_t level, std::int32_t policySet) {
  std::lock_guard guard(m_shared->lock);
  // A level has at most one set: a second link replaces the first. Neither id is checked, so a
  // level can be linked before its set is added.
  m_shared->state.levelSets[level] = policySet;
}

void CSettingsModel::LinkCategory(std::int32_t category, std::int32_t policySet) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.categorySets[category] = policySet;
}

void CSettingsModel::SetPartaker(const rarod::partaker_t& partaker) {
  std::lock_guard guard(m_shared->lock);
  // Goes through SetMarker, so -1 in level or friends keeps what the object has, here as in the
  // calls.
  SetMarker(m_shared->state, partaker.object, partaker.type,
            {partaker.level, partaker.friends, partaker.categories});
}

void CSettingsModel::SetOption(const std::wstring& name, const std::wstring& value) {
  std::lock_guard guard(m_shared->lock);
  auto& options = m_shared->state.options;
  // An option that exists keeps its place in the list and gets the new value, so each name added
  // this way stays unique.
  const auto found = FindIn(options, [&](const auto& o) { return o.name == name; });
  if (found == options.end()) {
    options.push_back({name, value});
  } else {
    found->value = value;
  }
}

void CSettingsModel::SetHostRole(rarod::host_role_t role) {
  std::lock_guard guard(m_shared->lock);
  m_shared->state.hostRole = role;
}

// Returns a copy made under the lock, which later calls do not change.
std::vector<CallId> CSettingsModel::Calls() const {
  std::lock_guard guard(m_shared->lock);
  return m_shared->calls;
}

void CSettingsModel::ClearCalls() {
  std::lock_guard guard(m_shared->lock);
  m_shared->calls.clear();
}

void CSettingsModel::FailCall(CallId id, std::size_t nth, const std::string& text) { m_shared->FailCall(id, nth, text); }

void CSettingsModel::Install(CRarodModel& model) {
  // The handlers get a copy of the shared pointer instead of this, so the state lives as long as
  // either side needs it.
  const std::shared_ptr<SShared> shared = m_shared;
  // Every handler: under the lock, logged, refused when a failure was asked for.
  const auto serve = [&model, shared]<CallId Id>(auto step) { ServeUnderLock<Id>(model, shared, step); };

  // ---- Principals
  serve.operator()<CallId::EnumPrincipals>([](SState& s, const auto& request) {
    std::vector<rarod::user_info_t> users;
    for (const auto& user : s.principals) {
      // The filter is the first value of the request. No match gives an empty list, not a refusal.
      if (MatchesMask(user.name, std::get<0>(request))) users.push_back(user);
    }
    return std::make_tuple(users);
  });
  serve.operator()<CallId::GetPrincipalInfo>([](SState& s, const auto& request) {
    const auto found = FindIn(s.principals, [&](const auto& u) { return u.name == std::get<0>(request); });
    if (found == s.principals.end()) Refuse("Principal does not exist");
    return std::make_tuple(*found);
  });
  serve.operator()<CallId::SetPrincipalInfo>([](SState& s, const auto& request) {
    const rarod::user_info_t& info = std::get<0>(request);
    // The name is the key, so this call cannot rename a principal: a new name is refused as
    // unknown.
    const auto found = FindIn(s.principals, [&](const auto& u) { return u.name == info.name; });
    if (found == s.principals.end()) Refuse("Principal does not exist");
    *found = info;
    return std::tuple<>();
  });
  // The part both ways of adding a principal share. The steps below capture it by value, since it
  // is a local of Install and they run after Install has returned.
  const auto add = [](SState& s, const rarod::user_info_t& info) {
    if (FindIn(s.principals, [&](const auto& u) { return u.name == info.name; }) != s.principals.end()) {
      Refuse("Principal already exists");
    }
    s.principals.push_back(info);
  };
  serve.operator()<CallId::AddPrincipal>([add](SState& s, const auto& request) {
    const auto& [info, password, confirmation] = request;
    // Compared before the name is looked up, so a request that is wrong in both ways is refused
    // for its passwords. The password itself is not kept.
    if (password != confirmation) Refuse("Passwords do not match");
    add(s, info);
    return std::make_tuple(info.name);
  });
  serve.operator()<CallId::AddRandkeyPrincipal>([add](SState& s, const auto& request) {
    add(s, std::get<0>(request));
    return std::tuple<>();
  });
  serve.operator()<CallId::DeletePrincipal>([](SState& s, const auto& request) {
    // The request carries a whole record, of which the name alone decides. The current principal
    // is left as it is, even if it is the one deleted.
    const auto found = FindIn(s.principals, [&](const auto& u) { return u.name == std::get<0>(request).name; });
    if (found == s.principals.end()) Refuse("Principal does not exist");
    s.principals.erase(found);
    return std::tuple<>();
  });
  serve.operator()<CallId::GetCurrentPrincipal>(
      [](SState& s, const auto&) { return std::make_tuple(s.currentPrincipal); });

  // ---- Levels and categories
  serve.operator()<CallId::EnumSmarkerLevels>([](SState& s, const auto&) { return std::make_tuple(s.levels); });
  // Both forms of the call get the same list; the Ext form below adds the policy sets.
  serve.operator()<CallId::EnumSmarkerLevelsEx>([](SState& s, const auto&) { return std::make_tuple(s.levels); });
  serve.operator()<CallId::EnumSmarkerCategories>(
      [](SState& s, const auto&) { return std::make_tuple(s.categories); });
  serve.operator()<CallId::EnumSmarkerLevelsExt>(
      [](SState& s, const auto&) { return std::make_tuple(WithSets(s, s.levels, s.levelSets)); });
  serve.operator()<CallId::EnumSmarkerCategoriesExt>(
      [](SState& s, const auto&) { return std::make_tuple(WithSets(s, s.categories, s.categorySets)); });
  serve.operator()<CallId::GetSmarkerLevel>([](SState& s, const auto& request) {
    const auto found = FindIn(s.levels, [&](const auto& l) { return static_cast<std::uint32_t>(l.id) == std::get<0>(request); });
    if (found == s.levels.end()) Refuse("Level does not exist");
    return std::make_tuple(*found);
  });
  serve.operator()<CallId::GetSmarkerCategory>([](SState& s, const auto& request) {
    // The request holds the id unsigned and the model holds it signed. The cast makes the highest
    // bit, negative in the model, equal to 0x80000000 in the request.
    const auto found =
        FindIn(s.categories, [&](const auto& c) { return static_cast<std::uint32_t>(c.id) == std::get<0>(request); });
    if (found == s.categories.end()) Refuse("Category does not exist");
    return std::make_tuple(*found);
  });
  serve.operator()<CallId::CreateSmarkerCategory>([](SState& s, const auto& request) {
    rarod::smarker_info_t category = std::get<0>(request);
    if (FindIn(s.categories, [&](const auto& c) { return c.name == category.name; }) != s.categories.end()) {
      Refuse("Category already exists");
    }
    // Whatever id the client sent is overwritten; it learns the real one from the answer.
    category.id = LowestFreeBit(s);
    s.categories.push_back(category);
    return std::make_tuple(static_cast<std::uint32_t>(category.id));
  });
  serve.operator()<CallId::DeleteSmarkerCategory>([](SState& s, const auto& request) {
    const auto found =
        FindIn(s.categories, [&](const auto& c) { return static_cast<std::uint32_t>(c.id) == std::get<0>(request); });
    if (found == s.categories.end()) Refuse("Category does not exist");
    // The link goes first, while found still points at the category and its id can be read. It
    // must go, because LowestFreeBit can give the same bit to a later category, which would
    // otherwise start out with this one's policy set.
    s.categorySets.erase(found->id);
    s.categories.erase(found);
    return std::tuple<>();
  });
  serve.operator()<CallId::UpdateSmarkerCategory>([](SState& s, const auto& request) {
    const rarod::smarker_info_t& changed = std::get<0>(request);
    // The id is the key and everything else is replaced. The link to a policy set is kept apart in
    // categorySets and so survives the update.
    const auto found = FindIn(s.categories, [&](const auto& c) { return c.id == changed.id; });
    if (found == s.categories.end()) Refuse("Category does not exist");
    *found = changed;
    return std::tuple<>();
  });
  serve.operator()<CallId::UpdateSmarkerLevelDetails>([](SState& s, const auto& request) {
    const rarod::smarker_info_t& changed = std::get<0>(request);
    const auto found = FindIn(s.levels, [&](const auto& l) { return l.id == changed.id; });
    if (found == s.levels.end()) Refuse("Level does not exist");
    *found = changed;
    return std::tuple<>();
  });
  // A level is sent as (level, 0, -1), a category as (-1, 0, its bit); set -1
  // takes the link away.
  serve.operator()<CallId::SetSmarkerPolset>([](SState& s, const auto& request) {
    const auto& [creds, marker, setId] = request;
    const auto id = static_cast<std::int32_t>(setId);
    // Checked before any link is touched, so a refused request leaves the state as it was.
    if (id != kNoPolicySet && FindSet(s, id) == nullptr) Refuse("Policy set does not exist");
    std::map<std::int32_t, std::int32_t>* links = nullptr;
    std::int32_t key = 0;
    // Exactly one of the two fields may differ from -1: (2000, 0, -1) links level 2000 and (-1, 0,
    // 4) links category 4, while (2000, 0, 4) and (-1, 0, -1) are refused below.
    if (marker.level != -1 && marker.categories == -1) {
      if (FindIn(s.levels, [&](const auto& l) { return l.id == marker.level; }) == s.levels.end()) {
        Refuse("Level does not exist");
      }
      links = &s.levelSets;
      key = marker.level;
    } else if (marker.level == -1 && marker.categories != -1) {
      if (FindIn(s.categories, [&](const auto& c) { return c.id == marker.categories; }) == s.categories.end()) {
        Refuse("Category does not exist");
      }
      links = &s.categorySets;
      key = marker.categories;
    } else {
      Refuse("The marker names neither one level nor one category");
    }
    // Taking away a link that is not there succeeds as well. At this point links is set, as the
    // branch that leaves it null ends in Refuse.
    if (id == kNoPolicySet) {
      links->erase(key);
    } else {
      (*links)[key] = id;
    }
    return std::tuple<>();
  });

  // ---- Policy sets and policies
  serve.operator()<CallId::EnumPolicySets>([](SState& s, const auto&) {
    std::vector<rarod::policy_set_t> sets;
    // Gives the set records alone; a set's groups and policies are asked for with GetPolicies.
    for (const auto& p : s.policySets) sets.push_back(p.set);
    return std::make_tuple(sets);
  });
  serve.operator()<CallId::EnumPolicyGroups>([](SState& s, const auto&) { return std::make_tuple(s.policyGroups); });
  serve.operator()<CallId::CreatePolicySet>([](SState& s, const auto& request) {
    const auto& [name, description] = request;
    if (name.empty()) Refuse("The policy set has no name");
    if (FindIn(s.policySets, [&](const auto& p) { return p.set.name == name; }) != s.policySets.end()) {
      Refuse("Policy set already exists");
    }
    // Taken after the checks, so a refused request uses up no id.
    const std::int32_t id = s.nextPolicySetId++;
    s.policySets.push_back({{id, name, description, {}}, {}, {}});
    // With a catalogue a new set starts with all its groups and policies, each policy off and one
    // entry per group, also off. Without a catalogue it starts empty.
    if (!s.catalogue.groups.empty()) {
      // Taken after the push, which may move the vector's elements and would leave an earlier
      // reference dangling.
      SPolicySet& made = s.policySets.back();
      made.groups = s.catalogue.groups;
      made.policies = s.catalogue.policies;
      for (auto& policy : made.policies) policy.flag = false;
      for (const auto& group : made.groups) made.set.entries.push_back({group.id, false});
    }
    return std::make_tuple(static_cast<std::uint32_t>(id));
  });
  serve.operator()<CallId::RemovePolicySet>([](SState& s, const auto& request) {
    const auto id = static_cast<std::int32_t>(std::get<0>(request));
    const auto found = FindIn(s.policySets, [&](const auto& p) { return p.set.id == id; });
    if (found == s.policySets.end()) Refuse("Policy set does not exist");
    s.policySets.erase(found);
    // Several levels or categories may share one set, so the links are searched by value. A link
    // left behind would name a set that is gone.
    std::erase_if(s.levelSets, [&](const auto& link) { return link.second == id; });
    std::erase_if(s.categorySets, [&](const auto& link) { return link.second == id; });
    return std::tuple<>();
  });
  serve.operator()<CallId::UpdatePolicySet>([](SState& s, const auto& request) {
    const auto& [id, name, description] = request;
    SPolicySet* set = FindSet(s, static_cast<std::int32_t>(id));
    if (set == nullptr) Refuse("Policy set does not exist");
    set->set.name = name;
    set->set.description = description;
    return std::tuple<>();
  });
  serve.operator()<CallId::GetPolicies>([](SState& s, const auto& request) {
    // Id 0 asks for the catalogue itself. If there is none, 0 is looked up like any other id.
    if (std::get<0>(request) == 0 && !s.catalogue.groups.empty()) {
      return std::make_tuple(rarod::policy_groups_t{s.catalogue.groups, s.catalogue.policies});
    }
    SPolicySet* set = FindSet(s, static_cast<std::int32_t>(std::get<0>(request)));
    if (set == nullptr) Refuse("Policy set does not exist");
    return std::make_tuple(rarod::policy_groups_t{set->groups, set->policies});
  });
  // The list replaces the set's policies; group members naming a policy that is
  // gone leave their group, and a group left empty goes.
  serve.operator()<CallId::SetPolicies>([](SState& s, const auto& request) {
    const auto& [creds, id, policies] = request;
    SPolicySet* set = FindSet(s, static_cast<std::int32_t>(id));
    if (set == nullptr) Refuse("Policy set does not exist");
    // Assigned as a whole: a policy missing from the request is dropped, not switched off.
    set->policies = policies;
    for (auto& group : set->groups) {
      std::erase_if(group.members, [&](const auto& member) {
        return std::none_of(policies.begin(), policies.end(), [&](const auto& p) { return p.name == member.name; });
      });
    }
    // Runs before the entries are rebuilt, so that a group that has just gone gets no entry.
    std::erase_if(set->groups, [](const auto& group) { return group.members.empty(); });
    // The entries are derived from the policies for states with a catalogue; without one they stay
    // as they were.
    if (!s.catalogue.groups.empty()) {
      set->set.entries.clear();
      for (const auto& group : set->groups) {
        // One policy that is on is enough: a group of a (off) and b (on) counts as on. The flag is
        // read from the policies just received, not from the member's own flag.
        const bool on = std::any_of(group.members.begin(), group.members.end(), [&](const auto& member) {
          return std::any_of(policies.begin(), policies.end(),
                             [&](const auto& p) { return p.name == member.name && p.flag; });
        });
        set->set.entries.push_back({group.id, on});
      }
    }
    return std::tuple<>();
  });

  // ---- Markers of objects
  serve.operator()<CallId::GetObjectsSmarkers>([](SState& s, const auto& request) {
    std::vector<rarod::partaker_t> objects;
    for (const auto& p : s.partakers) {
      if (p.type == std::get<0>(request)) objects.push_back(p);
    }
    return std::make_tuple(objects);
  });
  serve.operator()<CallId::GetObjectSmarker>([](SState& s, const auto& request) {
    const auto& [object, type] = request;
    const auto found = FindIn(s.partakers, [&](const auto& p) { return p.object == object && p.type == type; });
    // An object without a marker is answered with the defaults SetMarker starts from, and asking
    // does not store an entry for it.
    if (found == s.partakers.end()) return std::make_tuple(rarod::smarker_t{1000, 0, 0});
    return std::make_tuple(rarod::smarker_t{found->level, found->friends, found->categories});
  });
  serve.operator()<CallId::SetObjectSmarker>([](SState& s, const auto& request) {
    const auto& [creds, object, type, marker] = request;
    SetMarker(s, object, type, marker);
    return std::tuple<>();
  });
  serve.operator()<CallId::SetObjectSmarkers>([](SState& s, const auto& request) {
    const auto& [creds, objects, type, marker] = request;
    // With -1 each object keeps its own level or friendship flags, so the objects may still differ
    // afterwards. An object listed twice gets the same result as once.
    for (const auto& object : objects) SetMarker(s, object, type, marker);
    return std::tuple<>();
  });
  serve.operator()<CallId::DeleteObjectSmarker>([](SState& s, const auto& request) {
    const auto& [object, type] = request;
    std::erase_if(s.partakers, [&](const auto& p) { return p.object == object && p.type == type; });
    // The entries after the removed one have moved down, so the stored positions are wrong. With
    // the index empty the next SetMarker builds it again. Deleting a marker that does not exist is
    // not an error.
    s.partakerIndex.clear();
    return std::tuple<>();
  });

  // ---- Options and role
  serve.operator()<CallId::GetOptions>([](SState& s, const auto& request) {
    std::vector<rarod::option_t> found;
    for (const auto& name : std::get<0>(request)) {
      const auto option = FindIn(s.options, [&](const auto& o) { return o.name == name; });
      // An unknown name is left out, so the answer can be shorter than the request. Each option
      // carries its name, and the client must match by that, not by position.
      if (option != s.options.end()) found.push_back(*option);
    }
    return std::make_tuple(found);
  });
  serve.operator()<CallId::SetOptions>([](SState& s, const auto& request) {
    for (const auto& option : std::get<0>(request)) {
      // Looked up anew for each option, so a name sent twice ends up as one entry with the later
      // value.
      const auto found = FindIn(s.options, [&](const auto& o) { return o.name == option.name; });
      if (found == s.options.end()) {
        s.options.push_back(option);
      } else {
        found->value = option.value;
      }
    }
    return std::tuple<>();
  });
  serve.operator()<CallId::DeleteOptions>([](SState& s, const auto& request) {
    for (const auto& name : std::get<0>(request)) {
      // A name that is not there is passed over, so deleting twice succeeds.
      std::erase_if(s.options, [&](const auto& o) { return o.name == name; });
    }
    return std::tuple<>();
  });
  serve.operator()<CallId::GetPartakerNames>([](SState& s, const auto&) { return std::make_tuple(s.partakerNames); });
  serve.operator()<CallId::GetProxyRole>([](SState& s, const auto&) { return std::make_tuple(s.hostRole); });
}

}  // namespace rarod_standin
