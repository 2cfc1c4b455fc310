/*
 * Builds and classifies principal records, and works out what the users page may do with them. The
 * role and account words of rarod::user_info_t drive nearly everything: the flag tests read them,
 * and the icon choice, the command enabling and the reserved names build on those tests. A
 * directory object passes through a class check, an attribute check and SidBytesToText before
 * MakeUserInfo makes its record. Nothing is kept between calls; only RemovePrincipals reaches the
 * daemon.
 */
#include "users-common.h"

#include <algorithm>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/security/sid-text.h"

namespace kelvo_users {

rarod::user_info_t MakeUserInfo(const std::wstring& name, const std::wstring& shownName,
                                const std::wstring& vmwareAccount, std::uint32_t roles) {
  rarod::user_info_t user;
  user.name = name;
  user.text_b = shownName;
  user.vmware_account = vmwareAccount;
  user.roles = roles;
  user.account_flags = kDefaultAccount;
  user.password_never_expires = 0;
  return user;
}

// Each test looks at one bit and the bits combine: 0x7D6C is both a directory user and a computer,
// while the default 0x7D60 is neither but does count as a VM user.
bool IsSecurityAdmin(const rarod::user_info_t& user) { return (user.roles & kRoleSecurityAdmin) != 0; }
bool IsRootAdmin(const rarod::user_info_t& user) { return (user.roles & kRoleRootAdmin) != 0; }
bool IsIntegratedAdUser(const rarod::user_info_t& user) { return (user.roles & kRoleDirectoryUser) != 0; }
bool IsComputerPrincipal(const rarod::user_info_t& user) { return (user.roles & kRoleComputer) != 0; }
bool IsVmUser(const rarod::user_info_t& user) { return (user.roles & kRoleVmUser) != 0; }

// The first match wins, so the order is the priority: computer before the rest, bit 0x10 before
// locked, locked before the administrator roles. A locked root administrator gets 1, not 2, and a
// locked computer gets 4.
int GetPrincipalImageIndex(const rarod::user_info_t& user) {
  const bool computer = IsComputerPrincipal(user);
  const bool bit10 = (user.roles & 0x10) != 0;
  const bool locked = (user.account_flags & kAccountLocked) != 0;
  if (computer && bit10) return 6;
  if (computer && locked) return 4;
  if (computer) return 3;
  if (bit10) return 5;
  if (locked) return 1;
  if (IsRootAdmin(user)) return 2;
  if (IsSecurityAdmin(user)) return 7;
  return 0;
}

std::wstring SidBytesToText(const std::vector<std::uint8_t>& sid) {
  // Revision 1, a sub-authority count that the bytes hold exactly.
  if (sid.size() < 8 || sid[0] != 1 || sid.size() != 8u + 4u * sid[1] || sid[1] > 15) return {};
  // The conversion takes a non-const pointer, hence the copy.
  std::vector<std::uint8_t> copy = sid;
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(copy.data(), &text) || text == nullptr) return {};
  std::wstring out(text);
  // The system allocated the text, and the caller has to release it with LocalFree.
  LocalFree(text);
  return out;
}

// Exactly one of record and error is set on return. The class is compared case-sensitively and
// settles the role word before any attribute is looked at.
DirectoryRecord RecordFromDirectoryObject(const DirectoryObject& object) {
  DirectoryRecord out;
  std::uint32_t roles = 0;
  if (object.objectClass == L"user" || object.objectClass == L"inetOrgPerson") {
    roles = kDefaultRoles | kRoleDirectoryUser;
  } else if (object.objectClass == L"computer") {
    roles = kDefaultRoles | kRoleDirectoryUser | kRoleComputer;
  } else {
    out.error = DirectoryObjectError{DirectoryObjectError::kClass, {}};
    return out;
  }
  if (object.samAccountName.empty()) {
    out.error = DirectoryObjectError{DirectoryObjectError::kMissingAttribute, L"sAMAccountName"};
  } else if (!object.userAccountControl) {
    // Tests presence, not value: a control word of 0 is accepted. The dereference further down
    // relies on this check.
    out.error = DirectoryObjectError{DirectoryObjectError::kMissingAttribute, L"userAccountControl"};
  } else if (object.objectSid.empty()) {
    out.error = DirectoryObjectError{DirectoryObjectError::kMissingAttribute, L"objectSid"};
  }
  if (out.error) return out;
  const std::wstring sid = SidBytesToText(object.objectSid);
  if (sid.empty()) {
    out.error = DirectoryObjectError{DirectoryObjectError::kBadSid, L"objectSid"};
    return out;
  }
  rarod::user_info_t user = MakeUserInfo(
      sid, object.userPrincipalName.empty() ? object.samAccountName : object.userPrincipalName, {}, roles);
  // A control word of 0x202 has bit 0x2 set, so the account word becomes 0x80 | 0x40 = 0xC0; 0x200
  // leaves it at 0x80.
  if ((*object.userAccountControl & 0x2) != 0) user.account_flags |= kAccountLocked;
  out.record = user;
  return out;
}

// With two rows selected, 998, 1011, 1108 and 1013 are on, but 1004 and 1003 with their groups are
// off. One selected directory user turns 1004 on and leaves 1003 off, as does a null `first`.
ControlsState ComputeUsersControls(int selected, int rows, const rarod::user_info_t* first) {
  ControlsState s;
  const bool one = selected == 1;
  const bool resettable = one && first != nullptr && !IsComputerPrincipal(*first) && !IsIntegratedAdUser(*first);
  for (int id : {998, 1011}) s.enabled[id] = selected != 0;
  for (int id : {1004, 1020, 1446, 1022}) s.enabled[id] = one;
  for (int id : {1003, 1017}) s.enabled[id] = resettable;
  for (int id : {1108, 1013}) s.enabled[id] = selected > 0;
  for (int id : {1117, 1015}) s.enabled[id] = rows > 0;
  for (int id : {1001, 1067, 1012, 1195}) s.enabled[id] = true;
  s.statusWithSelection = selected != 0;
  return s;
}

// An empty map gives just the two hyphen lines; the last one has no line end.
std::wstring RemovalFailureDetails(const std::map<std::wstring, std::wstring>& failures) {
  const std::wstring dashes(72, L'-');
  std::wstring out = dashes + L"\r\n";
  for (const auto& [name, text] : failures) out += L"\"" + name + L"\" : \"" + text + L"\"\r\n";
  out += dashes;
  return out;
}

// The try block sits inside the loop, so one failure does not stop the rest. Null records are
// skipped and appear in neither result. Failures are keyed by shown name, so of two failing
// records with the same name the later text remains.
RemovalResult RemovePrincipals(const std::vector<std::shared_ptr<rarod::user_info_t>>& records,
                               const std::function<void(const rarod::user_info_t&)>& remove) {
  RemovalResult result;
  for (const auto& record : records) {
    if (!record) continue;
    try {
      ob_log::Info(ob_str::Format("Removing principal '%s' from kerberos database.", ToUtf8(record->text_b)));
      if (remove) remove(*record);
      else cmidDeletePrincipal(*record);
      ob_log::Info("Principal has been successfully removed.");
      result.removed.push_back(record);
    } catch (const std::exception& e) {
      const std::string text = ob::GetExceptionText(e);
      result.failures[record->text_b] = FromUtf8(text);
      ob_log::Error(ob_str::Format("An error '%s' occured during the principal '%s' removal.", text,
                                   ToUtf8(record->text_b)));
    }
  }
  return result;
}

std::wstring LocalPart(const std::wstring& name) { return name.substr(0, name.find(L'@')); }

// Names that differ only after the "@" fall together into one entry; letter case is kept as it is.
std::set<std::wstring> ExistingLocalNames(const std::vector<std::shared_ptr<rarod::user_info_t>>& principals) {
  std::set<std::wstring> out;
  for (const auto& p : principals)
    if (p && !IsIntegratedAdUser(*p)) out.insert(LocalPart(p->text_b));
  return out;
}

}  // namespace kelvo_users
