/*
 * Copies access settings between servers: the getters read accounts, categories, levels, policy
 * sets and object markers from the connected server, and the setters write such lists to it. A
 * setter first lists what the target has, then handles each item in its own try block, so one
 * failure becomes a result line and the rest still run. Setters share state through the Impl
 * object, which fixes their order: SetAdPrincipals and SetCategories must run before SetPartakers,
 * and SetCategories before SetPolicies, which looks categories up on the target by name.
 */
#include "cfgsync/cfg-access.h"

#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <stdexcept>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/log/error-line.h"
#include "commonlib/log/logger.h"
#include "commonlib/user.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/net/sockets.h"

namespace cfgsync {

namespace {

constexpr unsigned int kConnectTimeout = 180;
// These three are bits tested in a user's roles field.
constexpr std::uint32_t kRootAdmin = 0x2;
constexpr std::uint32_t kDirectoryUser = 0x4;
constexpr std::uint32_t kPrivilegeBit = 0x80;
// The HRESULT for access denied. It replaces the server's own code in a result line when missing
// rights explain the refusal.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005);
// The policy set id of a marker that has no set assigned.
constexpr std::int32_t kNoPolicySet = -1;

// Used for log and error texts, so it must not throw because of a name that cannot be converted.
// The fallback cuts each wide character down to one char, which keeps ASCII readable.
std::string Narrow(const std::wstring& text) {
  try {
    return ToUtf8(text);
  } catch (const std::exception&) {
    return std::string(text.begin(), text.end());
  }
}

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

void Verbose(const std::string& format, const auto&... args) {
  ob_log::WriteFormat(ob_log::VERBOSE_LEVEL, format, args...);
}

// "=> [name]" and "<= [name]", or with the writer's overwrite word after two blanks.
std::string ScopeName(const char* function) { return ob_log::FormatScopeName(function, ""); }
std::string ScopeName(const char* function, bool overwrite) {
  return ob_str::Format(ob_log::FormatScopeName(function, " (%s)"), overwrite ? "overwrite" : "not overwrite");
}

// The meaning of detail depends on the outcome: for Existing it tells what was done with the
// object (Updated, LeftAsItWas, AlreadyEqual), for Failed it is an error code, and for Done it
// stays 0.
SyncResult Line(std::int32_t outcome, std::int32_t scope, std::int32_t kind, const std::wstring& object,
                std::int32_t detail = 0, const std::wstring& error = {}) {
  return {outcome, scope, kind, object, detail, error};
}

std::wstring ErrorText(const std::exception& e) {
  std::wstring text = FromUtf8(ob::GetExceptionText(e));
  if (text.empty()) text = L"Unknown error";
  return text;
}

}  // namespace

// ---- Texts and rules

std::wstring DescribeSmarker(const rarod::smarker_t& marker) {
  // Both 0 and -1 count as "not given" and are left out, so a marker with neither part gives an
  // empty text. Level 3 with categories 6 gives "level: 3, category bitset: 6".
  std::wstring text;
  if (marker.level != 0 && marker.level != -1) text = L"level: " + std::to_wstring(marker.level);
  if (marker.categories != 0 && marker.categories != -1) {
    if (!text.empty()) text += L", ";
    // Printed as unsigned, so that a bitset with its top bit set does not show as a negative
    // number.
    text += L"category bitset: " + std::to_wstring(static_cast<std::uint32_t>(marker.categories));
  }
  return text;
}

std::wstring DescribeSmarkerInfo(const MarkerLink& link) {
  // A color of -1 marks the link as a level; GetPolicies sets it so. Id 3 with name A gives "level
  // 'A' (3)", while a link with any other color is described as a category.
  if (link.id == 0) return {};
  if (link.color == -1) return L"level '" + link.name + L"' (" + std::to_wstring(static_cast<std::int32_t>(link.id)) + L")";
  return L"category '" + link.name + L"'";
}

// Decides whether missing rights are a plausible reason for a refused update. targetRoles are the
// account's roles on the target now, source is what was to be written, and current is the
// connected user. It only chooses the message and does not prevent any write.
bool RightsExplainRefusal(std::uint32_t targetRoles, const rarod::user_info_t& source,
                          const rarod::user_info_t& current) {
  const std::uint32_t both = kRootAdmin | kPrivilegeBit;
  // The account is a root administrator on the target and the update would take away that bit or
  // the privilege bit. With target roles 0x82 and source roles 0x80 this holds, whoever is
  // connected.
  if ((targetRoles & kRootAdmin) != 0 && (source.roles & both) != both) return true;
  if ((current.roles & kPrivilegeBit) == 0) return true;
  if ((current.roles & kRootAdmin) == 0 && (source.roles & kRootAdmin) != 0) return true;
  // A user who is not a root administrator is refused a change of the privilege bit on someone
  // else's account. With target roles 0, source roles 0x80 and current roles 0x80 the result is
  // true, unless text_b shows that the account is the user's own.
  return (current.roles & kRootAdmin) == 0 && ((targetRoles ^ source.roles) & kPrivilegeBit) != 0 &&
         source.text_b != current.text_b;
}

// A refusal arrives as a std::runtime_error that is not one of the library's own errors.
// SetAdPrincipals relies on this to leave other failures with their own text.
bool IsServerRefusal(const std::exception& e) {
  return dynamic_cast<const std::runtime_error*>(&e) != nullptr && ob::AsObError(e) == nullptr;
}

// An empty host means this machine, so credentials that name no server stay local. Names are
// compared without regard to case.
bool IsLocalHost(const std::wstring& host, const std::vector<std::wstring>& localNames) {
  const std::wstring lower = Lower(host);
  if (lower.empty() || lower == L"127.0.0.1" || lower == L"localhost") return true;
  return std::any_of(localNames.begin(), localNames.end(),
                     [&](const std::wstring& name) { return !name.empty() && Lower(name) == lower; });
}

// Puts the new host into the second part of the principal and keeps the rest. With host NEW,
// "svc/a/b@R" becomes "svc/new/b@R" and "svc@R" becomes "svc/new@R". The realm is cut off first,
// so a slash inside it is not taken for a separator.
std::wstring RetargetPrincipal(const std::wstring& principal, const std::wstring& host) {
  const std::size_t at = principal.find(L'@');
  const std::wstring name = principal.substr(0, at);
  const std::wstring realm = at == std::wstring::npos ? std::wstring() : principal.substr(at);
  const std::size_t slash = name.find(L'/');
  if (slash == std::wstring::npos) return name + L"/" + Lower(host) + realm;
  const std::size_t next = name.find(L'/', slash + 1);
  const std::wstring rest = next == std::wstring::npos ? std::wstring() : name.substr(next);
  return name.substr(0, slash + 1) + Lower(host) + rest + realm;
}

// Another server is assumed to use the same two ports as the local one; the host and the principal
// are what change. A local host returns the local address as it stands, whatever spelling was
// asked for.
RarodAddress AddressFor(const std::wstring& host, const RarodAddress& local,
                        const std::vector<std::wstring>& localNames) {
  if (IsLocalHost(host, localNames)) return local;
  return {host, local.port, local.taskPort, RetargetPrincipal(local.servicePrincipal, host)};
}

std::vector<std::wstring> LocalNames() {
  std::vector<std::wstring> names;
  char name[256] = {};
  // The buffer starts zeroed and its last byte is never offered, so the name is terminated even if
  // it was cut. On failure the list stays empty, and IsLocalHost still knows the loopback
  // spellings.
  if (::gethostname(name, sizeof name - 1) != 0) return names;
  names.push_back(FromUtf8(name));
  platform::net::CResolvedHost found;
  // The canonical name is an extra: when it cannot be resolved, the plain host name alone is
  // returned.
  if (platform::net::ResolveHost(name, {}, platform::net::kResolveCanonicalName, &found) == 0 &&
      !found.canonicalName.empty()) {
    names.push_back(FromUtf8(found.canonicalName));
  }
  return names;
}

// Keeps the exception's code in detail and its text in error. It does not log, so callers do that
// themselves.
SyncResult FailedLine(std::int32_t scope, std::int32_t kind, const std::wstring& object, const std::exception& e) {
  return Line(Failed, scope, kind, object, ob::GetExceptionCode(e), ErrorText(e));
}

// GetPolicies compares these names exactly, case included, and clears the flag of each policy
// found here.
const std::vector<std::wstring>& AlwaysOffPolicies() {
  static const std::vector<std::wstring> list{
      L"syslogd_remote",   L"verify-vmsafe-cpumem", L"enable-remote-dump", L"restrict_access_vmsafe_net",
      L"conf_snmp_esxi41", L"config-firewall-access", L"persistent_log_cfg", L"ntpd_conf",
      L"in-ch-vm",         L"vm-files",             L"hv_in-ch-vm"};
  return list;
}

// ---- Connection

CfgSrvClient::CfgSrvClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl type.
CfgSrvClient::~CfgSrvClient() = default;

// Connects by host and port, with no principal or credentials passed on. An exception goes to the
// caller, unlike in the setters, which turn failures into lines.
void CfgSrvClient::Impl::ConnectRemote(const std::wstring& instance) {
  RarodAddress where;
  cmidGetRarod(instance, &where.host, &where.port, &where.taskPort, &where.servicePrincipal);
  cmidConnectToRarod(where.host, where.port, kConnectTimeout);
  ob_log::Info("Remote connection has been successfully established.");
}

void CfgSrvClient::Impl::ConnectLocal(const rarod::creds_t& creds) {
  RarodAddress local;
  cmidGetRarod(L"", &local.host, &local.port, &local.taskPort, &local.servicePrincipal);
  // Credentials naming another server reach that server, not this one.
  RarodAddress where = AddressFor(creds.host, local, LocalNames());
  ob_log::InfoFormat("Connecting to RAROD service. Host: '%s', port: '%s'", where.host, where.port);
  // Without a user name the connection is made with no name or password given. A given name is
  // normalized first, while the password goes on as it is.
  if (creds.user.empty()) {
    cmidConnectToRarod(where.host, where.port, where.servicePrincipal, kConnectTimeout);
  } else {
    cmidConnectToRarod(where.host, where.port, where.servicePrincipal, ob_user::NormalizeUserName(creds.user),
                       creds.password, kConnectTimeout);
  }
  ob_log::Info("Local connection has been successfully established.");
}

// Finds the connected user in the server's own list, because the roles are there. The principal is
// compared with text_b, not with the name field that SetAdPrincipals matches by.
rarod::user_info_t CfgSrvClient::Impl::GetCurrentUserInfo() {
  const std::wstring name = cmidGetCurrentPrincipal();
  std::vector<rarod::user_info_t> users;
  cmidEnumPrincipals(L"", false, &users);
  for (const auto& user : users) {
    if (user.text_b == name) return user;
  }
  // Reached when the list lacks the user. Nothing is returned after this call, so it has to throw.
  ob::ThrowError(E_FAIL, "Can not find user " + Narrow(name),
                 ob::FormatWhere("cfg-access", "0", "CfgSrvClient::Impl::GetCurrentUserInfo"));
}

// ---- Directory principals

std::vector<rarod::user_info_t> CfgSrvClient::Impl::GetAdPrincipals() {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::GetAdPrincipals"));
  std::vector<rarod::user_info_t> users;
  cmidEnumPrincipals(L"", false, &users);
  // The listing returns other accounts too; those without the directory bit are dropped.
  std::erase_if(users, [](const auto& u) { return (u.roles & kDirectoryUser) == 0; });
  Verbose("Found %d AD principals", static_cast<int>(users.size()));
  return users;
}

// Accounts are matched by name and reported by text_b. The target's list is read once and kept,
// because a refused update needs the account's present roles to be explained.
std::vector<SyncResult> CfgSrvClient::Impl::SetAdPrincipals(const std::vector<rarod::user_info_t>& principals,
                                                            bool overwrite) {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::SetAdPrincipals", overwrite));
  constexpr const char* kContext = "CfgSrvClient::Impl::SetAdPrincipals";
  std::vector<SyncResult> lines;
  std::vector<rarod::user_info_t> target;
  std::set<std::wstring> names;
  try {
    cmidEnumPrincipals(L"", false, &target);
    for (const auto& user : target) names.insert(user.name);
    Verbose("Found %d existing AD users", static_cast<int>(names.size()));
  } catch (const std::exception& e) {
    ob_log::LogError(e, kContext);
    // Without the target's list an existing account cannot be told from a new one, so nothing is
    // written and one line reports the failure.
    return {FailedLine(AdAccounts, PrincipalList, L"", e)};
  }
  const rarod::creds_t none;
  for (const auto& source : principals) {
    try {
      if (names.count(source.name) != 0) {
        if (overwrite) {
          cmidSetPrincipalInfo(source);
          lines.push_back(Line(Existing, AdAccounts, Principal, source.text_b, Updated));
          Verbose("User %s already exists and was readded", source.text_b);
        } else {
          lines.push_back(Line(Existing, AdAccounts, Principal, source.text_b, LeftAsItWas));
          Verbose("User %s already exists and was skipped", source.text_b);
        }
      } else {
        cmidAddPrincipal(source, {}, {});
        // Recorded only after the add succeeded. SetPartakers gives these users their markers even
        // when overwriting is off, since they had none on the target before.
        AddedAdUsers.push_back(source.name);
        lines.push_back(Line(Done, AdAccounts, Principal, source.text_b));
        Verbose("User %s has been added", source.text_b);
      }
    } catch (const std::exception& e) {
      ob_log::LogError(e, kContext);
      SyncResult failed = FailedLine(AdAccounts, Principal, source.text_b, e);
      // Only a refusal by the server may be the current user's rights; a lost
      // connection or the library's own failure keeps its own text.
      const auto namesake =
          std::find_if(target.begin(), target.end(), [&](const auto& u) { return u.name == source.name; });
      // An account that the target did not list has no present roles to judge by, so a failed add
      // keeps the server's text.
      if (IsServerRefusal(e) && namesake != target.end()) {
        try {
          // The current user is read from the server afresh for each refusal. If that fails, the
          // inner catch keeps the line as first made.
          if (RightsExplainRefusal(namesake->roles, source, GetCurrentUserInfo())) {
            failed.detail = kAccessDenied;
            failed.error = L"Root administrator rights are required for assignment of privileges to " +
                           source.text_b + L".";
            ob_log::Error(Narrow(failed.error));
          }
        } catch (const std::exception& inner) {
          // The explanation could not be had: the refusal stands as the server gave it.
          ob_log::LogError(inner, kContext);
        }
      }
      lines.push_back(std::move(failed));
    }
  }
  return lines;
}

// ---- Categories and levels

std::vector<rarod::smarker_info_t> CfgSrvClient::Impl::GetCategories() {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::GetCategories"));
  std::vector<rarod::smarker_info_t> categories;
  cmidEnumSmarkerCategories(&categories);
  Verbose("Found %d categories", static_cast<int>(categories.size()));
  return categories;
}

std::vector<rarod::smarker_info_t> CfgSrvClient::Impl::GetLevels() {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::GetLevels"));
  std::vector<rarod::smarker_info_t> levels;
  cmidEnumSmarkerLevels(&levels);
  Verbose("Found %d levels", static_cast<int>(levels.size()));
  return levels;
}

// Categories are matched by name, because the same category may have another id on the target.
// Besides writing them, this fills m_CategoryMap from source id to target id, which
// RemapCategoryBitset uses later.
std::vector<SyncResult> CfgSrvClient::Impl::SetCategories(const std::vector<rarod::smarker_info_t>& categories,
                                                          bool overwrite) {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::SetCategories", overwrite));
  constexpr const char* kContext = "CfgSrvClient::Impl::SetCategories";
  std::vector<rarod::smarker_info_t> target;
  try {
    cmidEnumSmarkerCategories(&target);
  } catch (const std::exception& e) {
    ob_log::LogError(e, kContext);
    return {FailedLine(SecurityMarkers, CategoryList, L"", e)};
  }
  Verbose("Found %d existing categories", static_cast<int>(target.size()));
  std::vector<SyncResult> lines;
  for (const auto& source : categories) {
    const auto sourceId = static_cast<std::uint32_t>(source.id);
    try {
      const auto found =
          std::find_if(target.begin(), target.end(), [&](const auto& c) { return c.name == source.name; });
      if (found == target.end()) {
        // The failed state is entered before the call: if creation throws, the id stays mapped to
        // 0 and listed as uncreated, and SetPartakers then refuses markers that use it. Success
        // replaces the 0 with the new id and takes the name off the list.
        m_CategoryMap[sourceId] = 0;
        m_UncreatedCategories[sourceId] = source.name;
        m_CategoryMap[sourceId] = cmidCreateSmarkerCategory(source);
        m_UncreatedCategories.erase(sourceId);
        lines.push_back(Line(Done, SecurityMarkers, Category, source.name));
        // The same id on both sides needs no map entry, since RemapCategoryBitset leaves unmapped
        // bits alone.
        Verbose("Category \"%s\" has been created", source.name);
      } else if (found->id == source.id && found->color == source.color) {
        lines.push_back(Line(Existing, SecurityMarkers, Category, source.name, AlreadyEqual));
        Verbose("Category \"%s\" has not changed", source.name);
      } else {
        const auto targetId = static_cast<std::uint32_t>(found->id);
        // Mapped before the overwrite check and before the update: object markers need the
        // target's id even when the category is left as it was or the update fails.
        m_CategoryMap[sourceId] = targetId;
        if (overwrite) {
          // The target keeps its own id; name, description and color come from the source.
          cmidUpdateSmarkerCategory({found->id, source.name, source.description, source.color});
          lines.push_back(Line(Existing, SecurityMarkers, Category, source.name, Updated));
          Verbose("Category \"%s\" (%d) has been mapped on %d", source.name, source.id, found->id);
        } else {
          lines.push_back(Line(Existing, SecurityMarkers, Category, source.name, LeftAsItWas));
          Verbose("Category \"%s\" exists and has been skipped", source.name);
        }
      }
    } catch (const std::exception& e) {
      ob_log::LogError(e, kContext);
      lines.push_back(FailedLine(SecurityMarkers, Category, source.name, e));
    }
  }
  return lines;
}

// Levels are matched by id and are never created here. One that the target lacks gives a failed
// line, whatever overwrite says.
std::vector<SyncResult> CfgSrvClient::Impl::SetLevels(const std::vector<rarod::smarker_info_t>& levels,
                                                      bool overwrite) {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::SetLevels", overwrite));
  constexpr const char* kContext = "CfgSrvClient::Impl::SetLevels";
  std::vector<rarod::smarker_info_t> target;
  try {
    cmidEnumSmarkerLevels(&target);
  } catch (const std::exception& e) {
    ob_log::LogError(e, kContext);
    return {FailedLine(SecurityMarkers, LevelList, L"", e)};
  }
  std::vector<SyncResult> lines;
  for (const auto& source : levels) {
    try {
      const auto found = std::find_if(target.begin(), target.end(), [&](const auto& l) { return l.id == source.id; });
      if (found == target.end()) {
        ob_log::ErrorFormat("Level %d (%s) was not found", source.id, source.name);
        lines.push_back(Line(Failed, SecurityMarkers, Level, source.name, 2, L"Level does not exists"));
      } else if (overwrite) {
        cmidUpdateSmarkerLevelDetails(source);
        lines.push_back(Line(Existing, SecurityMarkers, Level, source.name, Updated));
        Verbose("Level \"%s\" has been updated", source.name);
      } else {
        lines.push_back(Line(Existing, SecurityMarkers, Level, source.name, LeftAsItWas));
      }
    } catch (const std::exception& e) {
      ob_log::LogError(e, kContext);
      lines.push_back(FailedLine(SecurityMarkers, Level, source.name, e));
    }
  }
  return lines;
}

// Translates a marker's categories from source ids to target ids, treating each id as a bit. Bits
// without a map entry pass unchanged, and a bit mapped to 0 disappears.
std::uint32_t CfgSrvClient::Impl::RemapCategoryBitset(std::uint32_t bitset) {
  // Cleared and added bits are gathered apart, so one mapping cannot undo another. With 1 mapped
  // to 2 and 2 mapped to 4, bitset 3 gives cleared 0 and added 6, so 6; changing one value in
  // place would clear the new 2 again and give 4.
  std::uint32_t cleared = bitset;
  std::uint32_t added = 0;
  for (const auto& [source, target] : m_CategoryMap) {
    if ((source & bitset) == 0) continue;
    cleared &= ~source;
    added |= target;
  }
  const std::uint32_t result = cleared | added;
  Verbose("Category bitset %d remapped to %d", static_cast<std::int32_t>(bitset), static_cast<std::int32_t>(result));
  return result;
}

// ---- Policy sets

std::vector<PolicySetEntry> CfgSrvClient::Impl::GetPolicies() {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::GetPolicies"));
  const std::set<std::wstring> alwaysOff(AlwaysOffPolicies().begin(), AlwaysOffPolicies().end());
  std::vector<PolicySetEntry> entries;
  std::vector<rarod::policy_set_t> sets;
  cmidEnumPolicySets(&sets);
  Verbose("Found %d policy sets", static_cast<int>(sets.size()));
  for (const auto& set : sets) {
    PolicySetEntry entry{set, {}, {}};
    rarod::policy_groups_t groups;
    cmidGetPolicies(static_cast<std::uint32_t>(set.id), &groups);
    Verbose("Found %d policies in set \"%s\"", static_cast<int>(groups.policies.size()), set.name);
    entry.policies = std::move(groups.policies);
    for (auto& policy : entry.policies) {
      // Switched off in the copy that was read, not on the server. SetPolicies later writes the
      // policies with the flag they have here.
      if (alwaysOff.count(policy.name) != 0) policy.flag = false;
    }
    entries.push_back(std::move(entry));
  }
  // Attaches each marker to the entry whose set id it names and returns how many were attached.
  // Entries must be complete before it runs; a marker whose set is not among them is passed over.
  const auto link = [&](const std::vector<rarod::smarker_info_ext_t>& markers, bool levels) {
    int linked = 0;
    for (const auto& marker : markers) {
      if (marker.policy_set.id == kNoPolicySet) continue;
      const auto entry = std::find_if(entries.begin(), entries.end(),
                                      [&](const auto& e) { return e.set.id == marker.policy_set.id; });
      if (entry == entries.end()) continue;
      // The color tells the kinds apart from here on: -1 for a level, the marker's own color for a
      // category.
      entry->links.push_back({static_cast<std::uint32_t>(marker.id), marker.name, marker.description,
                              levels ? -1 : marker.color});
      ++linked;
    }
    return linked;
  };
  std::vector<rarod::smarker_info_ext_t> levels, categories;
  cmidEnumSmarkerLevelsExt(&levels);
  // The call to link inside the arguments does the real work, so removing this log line would lose
  // the links of the levels. The same goes for the categories below.
  Verbose("Found %d of %d levels with assigned policy set", link(levels, true), static_cast<int>(levels.size()));
  cmidEnumSmarkerCategoriesExt(&categories);
  Verbose("Found %d of %d categories with assigned policy set", link(categories, false),
          static_cast<int>(categories.size()));
  return entries;
}

// Each set passes through three steps: create or update it, write its policies, then assign it to
// its markers. A failure in either of the first two ends the work on that set, so a set without
// its policies is not assigned to anything.
std::vector<SyncResult> CfgSrvClient::Impl::SetPolicies(const std::vector<PolicySetEntry>& entries, bool overwrite) {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::SetPolicies", overwrite));
  constexpr const char* kContext = "CfgSrvClient::Impl::SetPolicies";
  const rarod::creds_t none;
  std::vector<rarod::policy_set_t> sets;
  try {
    cmidEnumPolicySets(&sets);
    Verbose("Found %d existing policy sets", static_cast<int>(sets.size()));
  } catch (const std::exception& e) {
    ob_log::LogError(e, kContext);
    return {FailedLine(PolicySets, PolicySetList, L"", e)};
  }
  // Without the target's markers no link can be judged: one line, and the
  // other writers still run.
  std::vector<rarod::smarker_info_ext_t> levels, categories;
  try {
    cmidEnumSmarkerLevelsExt(&levels);
  } catch (const std::exception& e) {
    ob_log::LogError(e, kContext);
    return {FailedLine(PolicySets, LevelList, L"", e)};
  }
  try {
    cmidEnumSmarkerCategoriesExt(&categories);
  } catch (const std::exception& e) {
    ob_log::LogError(e, kContext);
    return {FailedLine(PolicySets, CategoryList, L"", e)};
  }

  std::vector<SyncResult> lines;
  for (const auto& entry : entries) {
    const std::wstring& name = entry.set.name;
    std::uint32_t targetId = 0;
    try {
      // Sets are matched by name, and the id used from here on is the target's: the one found or
      // the one returned by the creation.
      const auto found = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.name == name; });
      if (found == sets.end()) {
        targetId = cmidCreatePolicySet(name, entry.set.description);
        Verbose("Created policy set \"%s\"", name);
      } else if (!overwrite) {
        Verbose("Policy set \"%s\" exists and has been skipped", name);
        // Skips the policies and the links as well, and adds no result line.
        continue;
      } else {
        targetId = static_cast<std::uint32_t>(found->id);
        // Only the update of the description depends on this comparison; the policies are written
        // in either case.
        if (found->description != entry.set.description) {
          cmidUpdatePolicySet(targetId, name, entry.set.description);
          Verbose("Policy set \"%s\" updated", name);
        } else {
          Verbose("Policy set \"%s\" has not changed", name);
        }
      }
    } catch (const std::exception& e) {
      ob_log::LogError(e, kContext);
      lines.push_back(FailedLine(PolicySets, PolicySet, name, e));
      continue;
    }
    try {
      cmidSetPolicies(none, targetId, entry.policies);
      lines.push_back(Line(Done, PolicySets, PolicySetPolicies, name));
      Verbose("Policies in policy set \"%s\" have been tuned", name);
    } catch (const std::exception& e) {
      ob_log::LogError(e, kContext);
      lines.push_back(FailedLine(PolicySets, PolicySetPolicies, name, e));
      continue;
    }
    for (const auto& link : entry.links) {
      const std::wstring marker = DescribeSmarkerInfo(link);
      try {
        Verbose("Try to assign policy set \"%s\" to security marker \"%s\"", name, marker);
        rarod::smarker_t send;
        // Categories are looked up by name, as their ids may differ between servers, and the
        // target's id is sent. Levels keep their id.
        if (link.color != -1) {
          const auto category = std::find_if(categories.begin(), categories.end(),
                                             [&](const auto& c) { return c.name == link.name; });
          if (category == categories.end()) {
            Verbose("Category \"%s\" doesn't exist on target. Wizard skipped policy set assigment", link.name);
            // A category absent from the target is only logged and gives no result line.
            continue;
          }
          // With overwrite off only newly created sets get this far, and even those must not
          // displace a set that the marker already has.
          if (!overwrite && category->policy_set.id != kNoPolicySet) {
            lines.push_back(Line(Existing, SecurityMarkers, PolicySetLink, marker, LeftAsItWas));
            Verbose("Category \"%s\" already has a policy set", link.name);
            continue;
          }
          // The fields are level, friends and categories, in that order. The -1 stands in the part
          // that this assignment does not address.
          send = {-1, 0, category->id};
        } else {
          const auto level = std::find_if(levels.begin(), levels.end(), [&](const auto& l) {
            return l.id == static_cast<std::int32_t>(link.id);
          });
          // A level missing from the target's list is still sent to the server, and an exception
          // from that call becomes a failed line.
          if (!overwrite && level != levels.end() && level->policy_set.id != kNoPolicySet) {
            lines.push_back(Line(Existing, SecurityMarkers, PolicySetLink, marker, LeftAsItWas));
            Verbose("Level \"%s\" already has a policy set", link.name);
            continue;
          }
          send = {static_cast<std::int32_t>(link.id), 0, -1};
        }
        cmidSetSmarkerPolset(none, send, targetId);
        lines.push_back(Line(Done, PolicySets, PolicySetLink, marker));
        Verbose("Policy set \"%s\" has been assigned to security marker \"%s\"", name, marker);
      } catch (const std::exception& e) {
        ob_log::LogError(e, kContext);
        lines.push_back(FailedLine(PolicySets, PolicySetLink, marker, e));
      }
    }
  }
  return lines;
}

// ---- Markers of objects

std::vector<rarod::partaker_t> CfgSrvClient::Impl::GetPartakers() {
  // Machines and users are read separately and returned as one list, machines first; each record
  // carries its type.
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::GetPartakers"));
  std::vector<rarod::partaker_t> all, users;
  cmidGetObjectsSmarkers(rarod::partaker_type_t::VirtualMachine, &all);
  cmidGetObjectsSmarkers(rarod::partaker_type_t::User, &users);
  all.insert(all.end(), users.begin(), users.end());
  Verbose("Found %d objects with assigned security markers", static_cast<int>(all.size()));
  return all;
}

// Writes markers to objects, translating category bits on the way. It relies on what
// SetAdPrincipals and SetCategories left in this same Impl object.
std::vector<SyncResult> CfgSrvClient::Impl::SetPartakers(const std::vector<rarod::partaker_t>& partakers,
                                                         bool overwrite) {
  ob_log::CTextTrace trace(ScopeName("CfgSrvClient::Impl::SetPartakers", overwrite));
  constexpr const char* kContext = "CfgSrvClient::Impl::SetPartakers";
  // The machines that have markers on the target before anything is written. The list is not
  // extended in the loop, so it keeps describing the state at the start.
  std::vector<std::wstring> machines;
  try {
    std::vector<rarod::partaker_t> listed;
    cmidGetObjectsSmarkers(rarod::partaker_type_t::VirtualMachine, &listed);
    for (const auto& p : listed) machines.push_back(p.object);
  } catch (const std::exception& e) {
    ob_log::LogError(e, kContext);
    return {FailedLine(SecurityMarkers, ObjectMarker, L"", e)};
  }
  const rarod::creds_t none;
  const auto contains = [](const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  std::vector<SyncResult> lines;
  for (const auto& record : partakers) {
    const auto letter = static_cast<char>(record.type);
    try {
      // With overwrite off, a user is written only if this object added the account, and a machine
      // only if the target listed no marker for it. Records of another type then need overwrite.
      const bool write =
          overwrite || (record.type == rarod::partaker_type_t::User && contains(AddedAdUsers, record.object)) ||
          (record.type == rarod::partaker_type_t::VirtualMachine && !contains(machines, record.object));
      if (!write) {
        Verbose("Security marker assigning skipped due to %s (%c) already exists", record.object, letter);
        // A skipped object is logged but gives no result line.
        continue;
      }
      rarod::smarker_t marker{record.level, record.friends, record.categories};
      if (marker.categories != 0) {
        // A category the target lacks must not silently fall out of the marker.
        const auto bits = static_cast<std::uint32_t>(marker.categories);
        // Checked on the source's bits, before remapping, because the map would turn an uncreated
        // category into no bit at all. With id 4 uncreated, bitset 6 is refused. The throw is
        // caught at the end of this loop step, so only this object fails.
        for (const auto& [id, name] : m_UncreatedCategories) {
          if ((id & bits) != 0) {
            ob::ThrowError(E_FAIL,
                           "Category \"" + Narrow(name) +
                               "\" could not be created on the target; the security marker was not assigned",
                           ob::FormatWhere("cfg-access", "0", kContext));
          }
        }
        marker.categories = static_cast<std::int32_t>(RemapCategoryBitset(bits));
      }
      cmidSetObjectSmarkers(none, {record.object}, record.type, marker);
      lines.push_back(Line(Done, SecurityMarkers, ObjectMarker, record.object));
      Verbose("Security marker %s has been assigned to %s (%c)", DescribeSmarker(marker), record.object, letter);
    } catch (const std::exception& e) {
      ob_log::LogError(e, kContext);
      lines.push_back(FailedLine(SecurityMarkers, ObjectMarker, record.object, e));
    }
  }
  return lines;
}

}  // namespace cfgsync
