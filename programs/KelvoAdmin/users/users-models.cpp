/*
 * Holds the logic behind the user administration screens as plain functions over values, leaving
 * the drawing of controls to the caller. CUserWzdData carries one principal through the wizard:
 * ForNew or ForProperties fills it, the page functions edit its info member, and CommitUser sends
 * the result through the cmid calls. The role pages share the single roles word, and each changes
 * only its own bits. CAccountPolicies keeps the last policy read, and Load or Take has to succeed
 * before Check or Save accepts edits, which are validated row by row against PolicyRows. The rest
 * filters the principal chooser's list, picks out trusted domains and turns secrets into UTF-8.
 */
#include "users-models.h"

#include <algorithm>
#include <cwctype>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/log/logger.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "users-common.h"
#include "platform/base/utf8.h"

namespace kelvo_users {

// ---- The principal chooser's list

PrincipalEntry EntryFromRecord(const rarod::user_info_t& record) {
  const bool computer = IsComputerPrincipal(record);
  return {record.name, computer ? 1u : 2u, record.text_b, computer ? 3 : 0};
}

// Fills the list only while it is empty; a later call with entries present is ignored, so use
// AddEntries to extend it. Neither call repaints: the rows change at the next ApplyFilter.
void CPrincipalListSource::SetItems(std::vector<PrincipalEntry> entries) {
  if (m_entries.empty()) m_entries = std::move(entries);
}

void CPrincipalListSource::AddEntries(const std::vector<PrincipalEntry>& entries) {
  m_entries.insert(m_entries.end(), entries.begin(), entries.end());
}

// Erases the first exact, case-sensitive match only. Later entries move down by one, so indexes
// already handed to the listener are stale until ApplyFilter runs again.
void CPrincipalListSource::RemoveByName(const std::wstring& name) {
  const auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.displayName == name; });
  if (found != m_entries.end()) m_entries.erase(found);
}

void CPrincipalListSource::SetFilter(const std::wstring& text) {
  m_filter = text;
  ApplyFilter();
}

// Case-insensitive prefix test, not a substring search: "adm" matches "Admin" but not "sysadmin".
// The length check keeps the loop inside displayName.
bool CPrincipalListSource::Matches(const std::wstring& displayName, const std::wstring& filter) {
  if (filter.empty()) return true;
  if (displayName.size() < filter.size()) return false;
  for (std::size_t i = 0; i < filter.size(); ++i)
    if (std::towlower(displayName[i]) != std::towlower(filter[i])) return false;
  return true;
}

// Rebuilds all rows from m_entries. Without a listener nothing is drawn, but the text stored by
// SetFilter stays and applies to a later call. Each row gets its index in m_entries, not its
// visible position, because that is the index GetItem expects; with entries 0 and 2 matching, the
// rows carry 0 and 2.
void CPrincipalListSource::ApplyFilter() {
  if (!m_listener) return;
  m_listener->LockRedraw(true);
  m_listener->DeleteAllRows();
  for (std::size_t i = 0; i < m_entries.size(); ++i)
    if (Matches(m_entries[i].displayName, m_filter) && !m_listener->IsFilteredOut(m_entries[i]))
      m_listener->AddRow(m_entries[i], i);
  m_listener->LockRedraw(false);
}

bool CPrincipalListSource::GetItem(long index, PrincipalEntry& out) const {
  // The sign is tested before the cast, since a negative long would turn into a huge unsigned
  // value. On failure out is left untouched.
  if (index < 0 || static_cast<std::size_t>(index) >= m_entries.size()) return false;
  out = m_entries[static_cast<std::size_t>(index)];
  return true;
}

// ---- The new-user wizard

std::wstring Trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  // Covers both empty and all-blank text, so the search for the last character below cannot fail.
  // For "  ab " first is 2, the last hit is 3, and the length is 3 - 2 + 1 = 2.
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

CUserWzdData CUserWzdData::ForNew(std::set<std::wstring> existing) {
  CUserWzdData d;
  d.existingNames = std::move(existing);
  d.info = MakeUserInfo();
  d.info.account_flags = kAccountPreauth | kAccountChangePassword;
  d.isNew = true;
  return d;
}

CUserWzdData CUserWzdData::ForProperties(const rarod::user_info_t& record) {
  CUserWzdData d;
  d.info = record;
  // A second copy of the record as loaded; CommitUser compares info with it to decide whether
  // anything has to be written.
  d.initial = record;
  d.isNew = false;
  return d;
}

// The name must be more than blanks, but the password is compared as typed, so spaces in it count.
// Existing principals always pass, because Page1Next ignores name and password for them.
bool Page1NextEnabled(const CUserWzdData& data, const std::wstring& name, const ob_str::shredded_wstring& password,
                      const ob_str::shredded_wstring& confirmation) {
  if (!data.isNew) return true;
  return !Trim(name).empty() && !password.empty() && password == confirmation;
}

Page1Boxes Page1BoxesOf(const rarod::user_info_t& info) {
  return {info.password_never_expires != 0, (info.account_flags & kAccountLocked) != 0,
          (info.account_flags & kAccountChangePassword) != 0};
}

std::map<int, bool> Page1Enabling(const CUserWzdData& data, const std::wstring& realm) {
  if (data.isNew) return {{1135, true}, {1137, true}, {1139, true}};
  const auto& u = data.info;
  const bool directory = IsIntegratedAdUser(u);
  const bool computerOfRealm = IsComputerPrincipal(u) && u.text_b.find(L"$@" + realm) != std::wstring::npos;
  return {{1135, !directory && !computerOfRealm},
          {1137, !IsRootAdmin(u) && !directory},
          {1139, !IsComputerPrincipal(u) && !directory}};
}

// Expects boxes to hold the state after the click. "Never expires" and "change required" exclude
// each other, so ticking one clears the other; unticking leaves the other alone.
void Page1Click(int id, Page1Boxes& boxes) {
  if (id == 1135 && boxes.neverExpires) boxes.changeRequired = false;
  if (id == 1139 && boxes.changeRequired) boxes.neverExpires = false;
}

bool Page1Next(CUserWzdData& data, const std::wstring& name, const ob_str::shredded_wstring& password,
               const Page1Boxes& boxes) {
  if (data.isNew) {
    std::wstring lower = Trim(name);
    for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    // The lookup uses the trimmed, lower-cased name, so existingNames must hold lower-case local
    // parts for a duplicate to be found. Returning here leaves data unmodified.
    if (data.existingNames.count(LocalPart(lower)) != 0) return false;
    data.info.text_b = lower;
    data.info.name = lower;
    data.password = password;
  }
  data.info.password_never_expires = boxes.neverExpires ? 1 : 0;
  // The flags are built afresh rather than patched: the preauth bit is always set, and the other
  // two follow the boxes.
  data.info.account_flags = kAccountPreauth | (boxes.locked ? kAccountLocked : 0) |
                            (boxes.changeRequired ? kAccountChangePassword : 0);
  return true;
}

const std::array<PrivilegeRow, 7>& PrivilegeRows() {
  // The row order is a contract: Page2Next pairs rowsChecked[i] with rows[i]. The ids are not
  // consecutive, so don't compute one from an index.
  static const std::array<PrivilegeRow, 7> rows{{{10170, kRoleVmAdmin},
                                                 {10171, kRoleVmUser},
                                                 {10172, kRoleNetworkAdmin},
                                                 {10174, kRoleHostAdmin},
                                                 {10175, kRoleStorageAdmin},
                                                 {10176, kRoleDownloadFiles},
                                                 {10177, kRoleScheduledTasks}}};
  return rows;
}

bool Page2InitiallyGranted(const rarod::user_info_t& info) {
  if (IsRootAdmin(info)) return false;
  for (const auto& row : PrivilegeRows())
    if (info.roles & row.bit) return true;
  return false;
}

unsigned Page2ActivateButtons(const rarod::user_info_t& info) { return 2u | (IsIntegratedAdUser(info) ? 0u : 1u); }

// Bit 1 of buttons depends on the principal being outside the integrated directory, bit 2 on the
// choices made. Granting with no row ticked would mean nothing, so bit 2 is withheld then: an
// ordinary user gets 1, and 3 once a row is ticked. Without granting, bit 2 is set.
Page2State Page2Update(const rarod::user_info_t& info, bool grantChecked, bool anyRowChecked) {
  Page2State s;
  const bool root = IsRootAdmin(info);
  s.grantEnabled = !root;
  const bool granting = grantChecked && !root;
  s.listEnabled = granting;
  const unsigned back = IsIntegratedAdUser(info) ? 0u : 1u;
  s.buttons = (!granting || anyRowChecked ? 2u : 0u) | back;
  return s;
}

void Page2Next(CUserWzdData& data, const std::vector<bool>& rowsChecked, bool grantChecked,
               const std::wstring& vmwareAccount) {
  const auto& rows = PrivilegeRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows beyond the end of rowsChecked count as unticked, and clearing the grant box removes all
    // seven bits. Other role bits, such as those of page 3, are kept.
    const bool on = grantChecked && i < rowsChecked.size() && rowsChecked[i];
    if (on) data.info.roles |= rows[i].bit;
    else data.info.roles &= ~rows[i].bit;
  }
  data.info.vmware_account = Trim(vmwareAccount);
}

Page3Boxes Page3BoxesOf(const rarod::user_info_t& info) {
  return {(info.roles & kRoleSecurityAdmin) != 0, (info.roles & kRoleReadOnlyAdmin) != 0,
          (info.roles & kRoleAccountOperator) != 0};
}

bool Page3Enabled(const rarod::user_info_t& info) { return !IsRootAdmin(info) && !IsComputerPrincipal(info); }

// Works on the state after the click. Operator and read-only exclude each other and each pulls in
// security; unticking security takes operator with it.
void Page3Click(int id, Page3Boxes& b) {
  if (id == 1199 && b.operatorBox) {
    b.security = true;
    b.readOnly = false;
  } else if (id == 1133 && b.readOnly) {
    b.security = true;
    b.operatorBox = false;
  } else if (id == 1132 && !b.security) {
    b.operatorBox = false;
  }
}

void Page3Apply(CUserWzdData& data, const Page3Boxes& b) {
  const auto set = [&](std::uint32_t bit, bool on) {
    if (on) data.info.roles |= bit;
    else data.info.roles &= ~bit;
  };
  set(kRoleSecurityAdmin, b.security);
  set(kRoleReadOnlyAdmin, b.readOnly);
  set(kRoleAccountOperator, b.operatorBox);
}

bool CommitUser(CUserWzdData& data) {
  if (data.isNew) {
    ob_log::Info(ob_str::Format("Adding principal '%s' into database.", ToUtf8(data.info.text_b)));
    const std::wstring stored = cmidAddPrincipal(data.info, data.password, data.password);
    // The name returned by the call replaces the typed one, so data afterwards shows the principal
    // as stored. The changed flag is set last and stays as it was if the call throws.
    data.info.text_b = stored;
    data.info.name = stored;
    ob_log::Info("Principal has been successfully created.");
    data.changed = true;
    return true;
  }
  if (data.info == data.initial) {
    ob_log::Info(ob_str::Format("No principal '%s' props have been changed.", ToUtf8(data.info.text_b)));
    return true;
  }
  ob_log::Info(ob_str::Format("Changing principal '%s' props.", ToUtf8(data.info.text_b)));
  cmidSetPrincipalInfo(data.info);
  ob_log::Info("Principal`s properties has been successfully changed.");
  data.changed = true;
  return true;
}

// ---- The account policy dialog

const std::array<PolicyRow, 7>& PolicyRows() {
  // Rows are checked in this order, and the first bad one is reported. Word 0 has no row, so
  // number_a passes through an edit unchanged. The last number in each row is the digit count of
  // its maximum (1095 gives 4); keep the two in step.
  static const std::array<PolicyRow, 7> rows{{{1, 1225, 1130, 1, 365, 3},
                                              {2, 1226, 1131, 1, 100, 3},
                                              {4, 1227, 1133, 1, 15, 2},
                                              {5, 1228, 1138, 1, 100, 3},
                                              {3, 1229, 1136, 1, 4, 1},
                                              {6, 1230, 1137, 1, 1095, 4},
                                              {7, 1231, 1139, 1, 255, 3}}};
  return rows;
}

std::int32_t& PolicyWord(rarod::pwd_policies_t& p, int word) {
  switch (word) {
    case 0: return p.number_a;
    case 1: return p.max_life;
    case 2: return p.min_length;
    case 3: return p.min_classes;
    case 4: return p.history;
    case 5: return p.min_differences;
    case 6: return p.max_inactivity;
    // Serves word 7, but also any index out of range, so a wrong word in PolicyRows would silently
    // land here.
    default: return p.max_failed_logons;
  }
}

std::int32_t PolicyWord(const rarod::pwd_policies_t& p, int word) {
  return PolicyWord(const_cast<rarod::pwd_policies_t&>(p), word);
}

// Reads an optional sign and digits after leading blanks and stops at the first other character:
// "12abc" gives 12, and text without digits gives 0.
long long LeadingInteger(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long value = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    digits = true;
    // Once value reaches 10^12, further digits are skipped, so long input cannot overflow.
    if (value < 1'000'000'000'000LL) value = value * 10 + (text[i] - L'0');
  }
  if (!digits) return 0;
  return negative ? -value : value;
}

// A zero or negative delta counts up, a positive one down. The final clamp handles text that was
// already out of range: with limits 1 to 365, "500" stepped down gives 499 and then 365.
std::uint32_t SpinStep(const std::wstring& text, int delta, std::uint32_t minimum, std::uint32_t maximum) {
  const long long value = LeadingInteger(text);
  long long next = delta <= 0 ? std::min<long long>(value + 1, maximum) : std::max<long long>(value - 1, minimum);
  next = std::clamp<long long>(next, minimum, maximum);
  return static_cast<std::uint32_t>(next);
}

PolicyValidation ReadPolicies(const std::map<int, std::wstring>& texts, rarod::pwd_policies_t& policies) {
  for (const auto& row : PolicyRows()) {
    const auto found = texts.find(row.edit);
    const std::wstring text = found == texts.end() ? std::wstring() : Trim(found->second);
    // At most ten digits are let through, so stoull can neither throw nor overflow. Signs are
    // refused here, unlike in LeadingInteger: "-5" yields 127, while "0" is a number and yields
    // 310 where the minimum is 1.
    bool number = !text.empty() && text.size() <= 10;
    for (wchar_t c : text) number = number && c >= L'0' && c <= L'9';
    if (!number) return {false, row.edit, 127, row.minimum, row.maximum};
    const unsigned long long value = std::stoull(text);
    if (value < row.minimum || value > row.maximum) return {false, row.edit, 310, row.minimum, row.maximum};
    // Rows before a failing one have already been written, so pass a copy, as Check does.
    PolicyWord(policies, row.word) = static_cast<std::int32_t>(value);
  }
  return {};
}

rarod::pwd_policies_t CAccountPolicies::Read() {
  ob_log::Info("Retrieving principal account policies settings.");
  rarod::pwd_policies_t read{};
  cmidGetPwdPolicies(&read);
  return read;
}

void CAccountPolicies::Take(const rarod::pwd_policies_t& read) {
  m_policies = read;
  m_loadSucceeded = true;
  m_dirty = false;
  m_loadAttempted = true;
}

bool CAccountPolicies::Load(std::string* error) {
  try {
    Take(Read());
  } catch (const std::exception& e) {
    if (error) *error = ob::GetExceptionText(e);
    ReadFailed();
    return false;
  }
  return true;
}

// When no policy has been read, the returned value is the same as for success and changed is
// untouched; the text in notRead is the only signal, so test it before ok. Otherwise changed
// starts from m_policies, which preserves values that have no edit field.
PolicyValidation CAccountPolicies::Check(const std::map<int, std::wstring>& texts, rarod::pwd_policies_t& changed,
                                         std::string* notRead) const {
  if (!m_loadSucceeded) {
    if (notRead) *notRead = "The account policy was not read from the server; nothing is saved.";
    return {};
  }
  changed = m_policies;
  return ReadPolicies(texts, changed);
}

void CAccountPolicies::Write(const rarod::pwd_policies_t& changed) { cmidSetPwdPolicies(changed); }

void CAccountPolicies::Saved(const rarod::pwd_policies_t& changed) {
  m_policies = changed;
  m_dirty = false;
}

// The result covers validation only. If Write throws, ok is still true, the message goes to
// saveError, and m_policies keeps the old values because Saved is skipped. Callers need to look at
// both.
PolicyValidation CAccountPolicies::Save(const std::map<int, std::wstring>& texts, std::string* saveError) {
  rarod::pwd_policies_t changed{};
  std::string notRead;
  const PolicyValidation v = Check(texts, changed, &notRead);
  if (!notRead.empty()) {
    if (saveError) *saveError = notRead;
    return v;
  }
  if (!v.ok) return v;
  try {
    Write(changed);
    Saved(changed);
  } catch (const std::exception& e) {
    if (saveError) *saveError = ob::GetExceptionText(e);
  }
  return v;
}

// ---- Trusted domains

std::vector<rarod::domain_t> TrustedDomains(const std::vector<rarod::domain_t>& all, const std::wstring& realm) {
  std::vector<rarod::domain_t> out;
  for (const auto& d : all)
    if (d.name != realm) out.push_back(d);
  return out;
}

std::wstring UnitFromBrowsePath(const std::wstring& path) {
  std::wstring text = Trim(path);
  static const std::wstring scheme = L"LDAP://";
  if (text.size() >= scheme.size()) {
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i) same = same && std::towupper(text[i]) == static_cast<wint_t>(scheme[i]);
    if (same) {
      const auto slash = text.find(L'/', scheme.size());
      // "LDAP://dn" without a server: the rest is the name.
      text = slash == std::wstring::npos ? text.substr(scheme.size()) : text.substr(slash + 1);
    }
  }
  return text;
}

AddDomainEnabling AddDomainControls(const std::wstring& domain, const std::wstring& unit, const std::wstring& account,
                                    std::size_t passwordLength) {
  // The first flag needs only a domain, the second all four inputs. Nothing is trimmed here, so
  // blanks count as text.
  return {!domain.empty(), !domain.empty() && !unit.empty() && !account.empty() && passwordLength > 0};
}

// ---- Passwords and PINs

void CheckSecretLength(const ob_str::shredded_string& utf8, const char* what) {
  // The limit applies to encoded bytes, not characters: "é" takes two. Exactly kMaxSecretBytes is
  // still accepted.
  if (utf8.size() > kMaxSecretBytes) {
    ob::ThrowError(E_INVALIDARG,
                   ob_str::Format("The %s is %u bytes long; at most %u bytes fit. Nothing was changed.", what,
                                  static_cast<unsigned>(utf8.size()), static_cast<unsigned>(kMaxSecretBytes)),
                   OB_WHERE);
  }
}

ob_str::shredded_string SecretToUtf8(const ob_str::shredded_wstring& text) {
  // Checked before anything is written, so no part of the secret is left in a
  // string that is then thrown away.
  for (wchar_t c : text) {
    const auto u = static_cast<std::uint32_t>(c);
    if ((u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF) ob::ThrowError(E_INVALIDARG, "The text is not valid Unicode.", OB_WHERE);
  }
  ob_str::shredded_string out;
  // Four bytes per character is the most UTF-8 needs, so appending never regrows the buffer and
  // leaves no partial copy of the secret behind.
  out.reserve(text.size() * 4);
  platform::AppendUtf8(std::wstring_view(text.data(), text.size()), platform::LoneSurrogate::kStop, out);
  return out;
}

}  // namespace kelvo_users
