// The users area's rules without windows: the console's principal record, the
// principal flag tests, directory objects turned into records, the users page's
// command enabling and status line, the saved selection, removal with its
// summary, and the local names the new-user wizard must not reuse.
//
// Everything here is plain data and management calls through cmid on the
// caller's thread; the pages and dialogs (users-page.h, users-dialogs.h) bind it
// to windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rarod/records.h"

namespace kelvo_users {

// ---- The principal record the console builds
inline constexpr std::uint32_t kDefaultRoles = 0x7D60;
inline constexpr std::uint32_t kDefaultAccount = 0x80;

inline constexpr std::uint32_t kRoleSecurityAdmin = 0x1;
inline constexpr std::uint32_t kRoleRootAdmin = 0x2;
inline constexpr std::uint32_t kRoleDirectoryUser = 0x4;
inline constexpr std::uint32_t kRoleComputer = 0x8;
inline constexpr std::uint32_t kRoleDownloadFiles = 0x20;
inline constexpr std::uint32_t kRoleScheduledTasks = 0x40;
inline constexpr std::uint32_t kRoleAccountOperator = 0x80;
inline constexpr std::uint32_t kRoleReadOnlyAdmin = 0x200;
inline constexpr std::uint32_t kRoleVmAdmin = 0x400;
inline constexpr std::uint32_t kRoleVmUser = 0x800;
inline constexpr std::uint32_t kRoleNetworkAdmin = 0x1000;
inline constexpr std::uint32_t kRoleHostAdmin = 0x2000;
inline constexpr std::uint32_t kRoleStorageAdmin = 0x4000;

inline constexpr std::uint32_t kAccountLocked = 0x40;
inline constexpr std::uint32_t kAccountPreauth = 0x80;
inline constexpr std::uint32_t kAccountChangePassword = 0x200;

// The one place the console makes a principal record: role word 0x7D60 unless
// told, account word 0x80, password expiring. (The record's own defaults stay
// the wire's zeros.)
rarod::user_info_t MakeUserInfo(const std::wstring& name = {}, const std::wstring& shownName = {},
                                const std::wstring& vmwareAccount = {}, std::uint32_t roles = kDefaultRoles);

bool IsSecurityAdmin(const rarod::user_info_t& user);
bool IsRootAdmin(const rarod::user_info_t& user);
bool IsIntegratedAdUser(const rarod::user_info_t& user);
bool IsComputerPrincipal(const rarod::user_info_t& user);
bool IsVmUser(const rarod::user_info_t& user);
// The icon of a principal in bitmap 308's strip: 0 principal, 1 security
// administrator, 2 directory user, 3 computer account, 4 locked.
int GetPrincipalImageIndex(const rarod::user_info_t& user);

// ---- Directory objects
// One object the directory picker returned, with the attributes it fetched.
// An attribute the object lacks is empty (none for the account control word).
struct DirectoryObject {
  std::wstring adsPath;      // where the object lives: "LDAP://server/dn"
  std::wstring objectClass;  // the most specific class: "user", "inetOrgPerson", "computer", ...
  std::wstring samAccountName;
  std::optional<std::uint32_t> userAccountControl;
  std::vector<std::uint8_t> objectSid;  // the binary security identifier
  std::wstring userPrincipalName;
};

// Why an object cannot become a principal.
struct DirectoryObjectError {
  enum Kind { kClass, kMissingAttribute, kBadSid } kind;
  std::wstring attribute;  // for kMissingAttribute: "sAMAccountName", "userAccountControl" or "objectSid"
};

// The record of a picked object: its SID text as name; its principal name, else
// its account name, as shown name; role word 0x7D64 for a user or inetOrgPerson,
// 0x7D6C for a computer; account word 0x80, plus 0x40 when the directory has
// the account disabled (control bit 0x2). An object of another class, missing
// one of the three needed attributes (checked in that order) or with a SID
// that is no SID gives the error instead.
struct DirectoryRecord {
  std::optional<rarod::user_info_t> record;
  std::optional<DirectoryObjectError> error;
};
DirectoryRecord RecordFromDirectoryObject(const DirectoryObject& object);
// The standard text form of a binary SID ("S-1-5-21-..."); empty when the bytes
// are no SID.
std::wstring SidBytesToText(const std::vector<std::uint8_t>& sid);

// ---- The users page's commands
struct ControlsState {
  std::map<int, bool> enabled;  // control id -> enabled
  bool statusWithSelection = false;  // status line: UI 2525 (selected, rows) or UI 2523 (rows)
};
// The command enabling for `selected` rows of `rows`; `first` is the first
// selected row's record (examined when one row is selected).
ControlsState ComputeUsersControls(int selected, int rows, const rarod::user_info_t* first);

// The saved selection: a principal's first text -> its selected/focused bits.
using SavedSelection = std::map<std::wstring, unsigned>;

// ---- Removal
// The details of a removal that failed for some: a line of 72 hyphens, then per
// failure (in name order) "\"name\" : \"text\"", each line ended by CR LF, and
// the line of hyphens again.
std::wstring RemovalFailureDetails(const std::map<std::wstring, std::wstring>& failures);

struct RemovalResult {
  std::vector<std::shared_ptr<rarod::user_info_t>> removed;
  std::map<std::wstring, std::wstring> failures;  // shown name -> error text
};
// Deletes the records one by one with cmidDeletePrincipal (or `remove` when
// given); a failure is noted and the next one goes on.
RemovalResult RemovePrincipals(const std::vector<std::shared_ptr<rarod::user_info_t>>& records,
                               const std::function<void(const rarod::user_info_t&)>& remove = {});

// ---- The new-user wizard's reserved names
// The part before the first "@" of the shown name of every principal that is
// not a directory user.
std::set<std::wstring> ExistingLocalNames(const std::vector<std::shared_ptr<rarod::user_info_t>>& principals);
std::wstring LocalPart(const std::wstring& name);

}  // namespace kelvo_users
