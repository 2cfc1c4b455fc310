// The rules of the users area's dialogs, without windows: the principal
// chooser's list source, the new-user wizard's pages, the account policy
// dialog, the trusted domains and the password dialogs' rules. The dialogs in
// users-dialogs.h hold one of these each and ask it what to enable and do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commonlib/shredder.h"
#include "rarod/records.h"

namespace kelvo_users {

// ---- The principal chooser's list
struct PrincipalEntry {
  std::wstring id;            // the principal's name as the server knows it
  std::uint32_t kind = 0;     // 0x1 computer, 0x2 any other, 0x4 never removed by the chooser
  std::wstring displayName;   // shown and returned
  int image = 0;
  bool operator==(const PrincipalEntry&) const = default;
};
// The entry the chooser makes for a record: kind 1 image 3 for a computer
// account, kind 2 image 0 for any other.
PrincipalEntry EntryFromRecord(const rarod::user_info_t& record);

class IPrincipalListListener {
 public:
  virtual ~IPrincipalListListener() = default;
  virtual void DeleteAllRows() = 0;
  virtual void LockRedraw(bool lock) = 0;
  virtual void AddRow(const PrincipalEntry& entry, std::size_t index) = 0;
  virtual bool IsFilteredOut(const PrincipalEntry& entry) = 0;
};

class CPrincipalListSource {
 public:
  void SetListener(IPrincipalListListener* listener) { m_listener = listener; }
  // Taken only while the source holds none.
  void SetItems(std::vector<PrincipalEntry> entries);
  void AddEntries(const std::vector<PrincipalEntry>& entries);
  void RemoveByName(const std::wstring& name);
  void SetFilter(const std::wstring& text);
  void ApplyFilter();
  bool GetItem(long index, PrincipalEntry& out) const;
  const std::vector<PrincipalEntry>& Entries() const { return m_entries; }
  // Empty filter, or a display name that begins with it, letters of any case.
  static bool Matches(const std::wstring& displayName, const std::wstring& filter);

 private:
  std::wstring m_filter;
  std::vector<PrincipalEntry> m_entries;
  IPrincipalListListener* m_listener = nullptr;
};

// An entry shows when all its kind bits are in the mask.
inline bool KindAllowed(std::uint32_t kind, std::uint32_t mask) { return (kind & ~mask) == 0; }

// ---- The new-user wizard
struct CUserWzdData {
  bool centred = false;
  std::set<std::wstring> existingNames;
  rarod::user_info_t info;
  ob_str::shredded_wstring password;
  rarod::user_info_t initial;
  bool isNew = true;
  bool changed = false;

  // The new form: role word 0x7D60, account word 0x280 (pre-authentication and
  // a password change at the first logon).
  static CUserWzdData ForNew(std::set<std::wstring> existing);
  static CUserWzdData ForProperties(const rarod::user_info_t& record);
};

// Page 1: principal name 1053, password 1054/1057, boxes 1135 never expires,
// 1137 locked, 1139 change at first logon.
struct Page1Boxes {
  bool neverExpires = false, locked = false, changeRequired = false;
};
// Next enabled (new form): a name that is not blank and two equal passwords
// that are not empty. The properties form always allows Next.
bool Page1NextEnabled(const CUserWzdData& data, const std::wstring& name, const ob_str::shredded_wstring& password,
                      const ob_str::shredded_wstring& confirmation);
// The boxes of the properties form and which of 1135, 1137, 1139 are enabled.
Page1Boxes Page1BoxesOf(const rarod::user_info_t& info);
std::map<int, bool> Page1Enabling(const CUserWzdData& data, const std::wstring& realm);
// A click on 1135 or 1139 that checks it unchecks the other.
void Page1Click(int id, Page1Boxes& boxes);
// Next: false (and nothing changed) when the new name's local part is taken
// (UI string 220 is shown); else the name, password and words are stored.
bool Page1Next(CUserWzdData& data, const std::wstring& name, const ob_str::shredded_wstring& password,
               const Page1Boxes& boxes);

// Page 2: the privilege rows (UI string, role bit) in order.
struct PrivilegeRow {
  unsigned textId;
  std::uint32_t bit;
};
const std::array<PrivilegeRow, 7>& PrivilegeRows();
struct Page2State {
  bool grantEnabled = false;   // 1145
  bool listEnabled = false;    // 1506, 1060, 65535, 1156
  unsigned buttons = 0;        // PSWIZB_BACK 1 | PSWIZB_NEXT 2
};
// Whether 1145 starts checked: a principal other than the root administrator
// with any privilege bit.
bool Page2InitiallyGranted(const rarod::user_info_t& info);
Page2State Page2Update(const rarod::user_info_t& info, bool grantChecked, bool anyRowChecked);
unsigned Page2ActivateButtons(const rarod::user_info_t& info);
void Page2Next(CUserWzdData& data, const std::vector<bool>& rowsChecked, bool grantChecked,
               const std::wstring& vmwareAccount);

// Page 3: 1132 security administrator (0x1), 1133 read-only administrator
// (0x200), 1199 account operator (0x80).
struct Page3Boxes {
  bool security = false, readOnly = false, operatorBox = false;
};
Page3Boxes Page3BoxesOf(const rarod::user_info_t& info);
bool Page3Enabled(const rarod::user_info_t& info);
void Page3Click(int id, Page3Boxes& boxes);
void Page3Apply(CUserWzdData& data, const Page3Boxes& boxes);

// Finish: creates the principal (new form) or sends the changed properties;
// true when the wizard may close. Nothing is sent when nothing changed.
// Management failures throw.
bool CommitUser(CUserWzdData& data);

// ---- The account policy dialog
struct PolicyRow {
  int word;  // index into the record's eight words
  int edit, spin;
  std::uint32_t minimum, maximum;
  int limit;  // characters
};
// In the order the dialog reads them: edits 1225 to 1231.
const std::array<PolicyRow, 7>& PolicyRows();
std::int32_t& PolicyWord(rarod::pwd_policies_t& policies, int word);
std::int32_t PolicyWord(const rarod::pwd_policies_t& policies, int word);
// The leading integer of a text (optional sign, digits); 0 when none.
long long LeadingInteger(const std::wstring& text);
// One spin step: a change of 0 or less goes up, a positive change down; kept in bounds.
std::uint32_t SpinStep(const std::wstring& text, int delta, std::uint32_t minimum, std::uint32_t maximum);

struct PolicyValidation {
  bool ok = true;
  int edit = 0;             // the failing edit
  unsigned textId = 0;      // 127: not an unsigned number; 310: out of range
  std::uint32_t minimum = 0, maximum = 0;
};
// Reads the edits' texts (by edit id) into the record's words, in the dialog's
// order; stops at the first failure.
PolicyValidation ReadPolicies(const std::map<int, std::wstring>& texts, rarod::pwd_policies_t& policies);

// The dialog's state: the save is allowed only once a load succeeded; a failed
// save keeps the dialog open with its edits.
class CAccountPolicies {
 public:
  // cmidGetPwdPolicies; false (and the error) when it failed.
  bool Load(std::string* error = nullptr);
  bool Loaded() const { return m_loadAttempted; }
  bool LoadSucceeded() const { return m_loadSucceeded; }
  bool Dirty() const { return m_dirty; }
  void EditChanged() {
    if (m_loadAttempted) m_dirty = true;
  }
  bool OkEnabled() const { return m_dirty && m_loadSucceeded; }
  const rarod::pwd_policies_t& Policies() const { return m_policies; }
  // Validation, then cmidSetPwdPolicies. The result tells what failed: a
  // validation (shown by the dialog), or the save (`saveError` set).
  PolicyValidation Save(const std::map<int, std::wstring>& texts, std::string* saveError);

  // The halves of Load and Save for a dialog whose calls run on a worker:
  // the read (cmidGetPwdPolicies, any thread; throws) and what it gave or that
  // it failed; the checks of the texts into the policy to send (`notRead` set
  // when nothing was read to change), the send (any thread; throws) and its
  // success.
  static rarod::pwd_policies_t Read();
  void Take(const rarod::pwd_policies_t& read);
  void ReadFailed() { m_loadAttempted = true; }
  PolicyValidation Check(const std::map<int, std::wstring>& texts, rarod::pwd_policies_t& changed,
                         std::string* notRead) const;
  static void Write(const rarod::pwd_policies_t& changed);
  void Saved(const rarod::pwd_policies_t& changed);

 private:
  rarod::pwd_policies_t m_policies{};
  bool m_loadAttempted = false;
  bool m_loadSucceeded = false;
  bool m_dirty = false;
};

// ---- Trusted domains
// The domains to list: every one whose name differs from the realm (exactly).
std::vector<rarod::domain_t> TrustedDomains(const std::vector<rarod::domain_t>& all, const std::wstring& realm);
// A unit chosen in the container browser ("LDAP://server/dn") without its
// "LDAP://server/" prefix; any other text (a typed distinguished name, which
// may hold "/") trimmed and otherwise as it is.
std::wstring UnitFromBrowsePath(const std::wstring& path);
struct AddDomainEnabling {
  bool unit = false;  // 1055 and its browse button 1374
  bool ok = false;
};
AddDomainEnabling AddDomainControls(const std::wstring& domain, const std::wstring& unit, const std::wstring& account,
                                    std::size_t passwordLength);
std::wstring Trim(const std::wstring& text);

// ---- Passwords and PINs
// The block a secret travels in holds at most 254 bytes of UTF-8: a longer one
// is refused with CObError E_INVALIDARG before anything is written or sent.
inline constexpr std::size_t kMaxSecretBytes = 254;
void CheckSecretLength(const ob_str::shredded_string& utf8, const char* what);
ob_str::shredded_string SecretToUtf8(const ob_str::shredded_wstring& text);

}  // namespace kelvo_users
