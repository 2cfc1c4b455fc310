/*
 * Turns relations of the Kerberos profile into plain structs and strings, and writes realm changes
 * back through the same library handle. Readers go through ReadValue or CIterator, which copy each
 * text the library allocates and then release it. The writers that flush follow one pattern: they
 * edit the shared handle step by step, flush once at the end, and on any exception call
 * DiscardEdits before rethrowing. The object form adds a snapshot, m_current, against which a
 * received table is compared; it is read again from the profile after each attempted edit.
 */
#include "kerberos/profile/profile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <locale>
#include <memory>
#include <set>

#include "authproto/cfg-records.h"
#include "commonlib/error.h"
#include "kerberos/context.h"
#include "kerberos/log.h"
#include "platform/base/errors.h"

namespace {

const char kFile[] = "kerberos/profile";

// The library's code for a relation that does not exist.
constexpr long kNoRelation = PROF_NO_RELATION;

// Fetched anew at each use, because DiscardEdits replaces the handle in the context; a copy kept
// across a failed edit would point at an abandoned profile.
profile_t Profile() { return GetKerberosContext().profile; }

// A text the library allocated, released on every path out.
class CProfileString {
 public:
  CProfileString() = default;
  ~CProfileString() {
    if (m_text) profile_release_string(m_text);
  }
  CProfileString(const CProfileString&) = delete;
  CProfileString& operator=(const CProfileString&) = delete;
  // Use one object per library call: a second fill through the same address would overwrite the
  // first pointer without releasing it.
  char** Out() { return &m_text; }
  std::string Get() const { return m_text ? std::string(m_text) : std::string(); }

 private:
  char* m_text = nullptr;
};

// The names form a path. With a null relation the subsection argument is itself the relation's
// name, as when PortList reads kdc_ports directly under kdcdefaults.
std::string ReadValue(const char* section, const char* subsection, const char* relation, const char* fallback) {
  CProfileString value;
  OB_KRB_CHECK(profile_get_string(Profile(), section, subsection, relation, fallback, value.Out()), kFile, 44);
  return value.Get();
}

// Looks only in the default realm's own section. The fallback "0" makes a missing relation a
// lifetime of 0 seconds, while "10h" gives 36000. The cast is there because the library's parser
// takes a non-const pointer.
std::int32_t GetLife(const char* relation) {
  const std::string realm = GetKerberosContext().GetDefaultRealm();
  const std::string text = ReadValue("realms", realm.c_str(), relation, "0");
  krb5_deltat seconds = 0;
  OB_KRB_CHECK(krb5_string_to_deltat(const_cast<char*>(text.c_str()), &seconds), kFile, 52);
  return seconds;
}

// Scoped iterator over the profile; the handle goes with the last owner.
class CIterator {
 public:
  CIterator(const char* const* names, int flags) {
    void* handle = nullptr;
    OB_KRB_CHECK(profile_iterator_create(Profile(), names, flags, &handle), kFile, 63);
    // The library steps and frees an iterator through the address of its handle, so the handle
    // sits in a heap cell. Copies of a CIterator share that cell and therefore one position.
    m_handle = std::shared_ptr<void*>(new void*(handle), [](void** h) {
      profile_iterator_free(h);
      delete h;
    });
  }
  // The next (name, value); false at the end or when a step fails.
  bool Next(std::pair<std::string, std::string>& item) {
    CProfileString name;
    CProfileString value;
    if (profile_iterator(m_handle.get(), name.Out(), value.Out()) != 0) return false;
    // The library reports the end as success with both texts null. A subsection has a name but no
    // value, so it passes this test and its value becomes an empty string.
    if (*name.Out() == nullptr && *value.Out() == nullptr) return false;
    item = {name.Get(), value.Get()};
    return true;
  }

 private:
  std::shared_ptr<void*> m_handle;
};

std::string Lower(const std::string& text) {
  std::string out = text;
  const std::locale locale;
  for (char& c : out) c = std::tolower(c, locale);
  return out;
}

// The counterpart of ParseKdcValue: host "dc2" with port "88" gives "dc2:88", and an empty port
// leaves out the colon, so "dc1" reads back as the same entry.
std::string KdcValue(const KdcEntry& entry) {
  return entry.port.empty() ? entry.host : entry.host + ":" + entry.port;
}

// Throws away the edits of the process's profile that no flush wrote: the context
// takes a fresh handle on the file and the edited one is abandoned unwritten.
void DiscardEdits() noexcept {
  try {
    CKerberosContextImpl& context = GetKerberosContext();
    profile_t fresh = nullptr;
    // The fresh handle is obtained before the old one is abandoned, so a failure here leaves the
    // context with a handle it can still use. Nothing is thrown out of this function, which lets
    // the caller's rethrow carry the original error.
    if (krb5_get_profile(KrbContext(), &fresh) != 0 || fresh == nullptr) return;
    profile_abandon(context.profile);
    context.profile = fresh;
  } catch (...) {
  }
}


// Digits, each run optionally followed by one comma; the whole text.
bool ParsePorts(const std::string& text, std::uint8_t protocol, std::vector<KdcPort>& out) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Each pass must start on a digit. "88," passes, since its comma is consumed with the run, but
    // in "88,,750" the second comma lands here and fails. An empty text never enters the loop and
    // succeeds with no ports.
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    std::uint64_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      // Tested after every digit, so the 64-bit accumulator cannot wrap however long the run is.
      if (value > 0xFFFFFFFFull) return false;
      ++i;
    }
    if (i < text.size() && text[i] == ',') ++i;
    out.push_back({static_cast<std::uint16_t>(value), protocol});
  }
  return true;
}

}  // namespace

KdcEntry ParseKdcValue(const std::string& value) {
  KdcEntry entry;
  // A bracketed IPv6 address holds colons of its own: the fields start after it.
  const std::size_t close = value.starts_with('[') ? value.find(']') : std::string::npos;
  // For "[fd00::2]:88" the bracket closes at index 8, so the search finds the colon at 9 and the
  // port is "88". Without a closing bracket the search starts at 0: "a:b:c" gives host "a" and
  // port "b", and the rest is dropped.
  const std::size_t first = value.find(':', close == std::string::npos ? 0 : close);
  entry.host = value.substr(0, first);
  if (first != std::string::npos) {
    const std::size_t second = value.find(':', first + 1);
    entry.port = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }
  return entry;
}

std::int32_t CKerberosProfile::GetMaxLife() { return GetLife("max_life"); }

std::int32_t CKerberosProfile::GetMaxRenewableLife() { return GetLife("max_renewable_life"); }

std::vector<KdcPort> CKerberosProfile::PortList() {
  const std::string udp = ReadValue("kdcdefaults", "kdc_ports", nullptr, "88,750");
  const std::string tcp = ReadValue("kdcdefaults", "kdc_tcp_ports", nullptr, "");
  std::vector<KdcPort> ports;
  // Both texts append to one list, UDP first. A bad text in either throws, so a partly filled list
  // never reaches the caller.
  if (!ParsePorts(udp, 17, ports) || !ParsePorts(tcp, 6, ports)) {
    ob::ThrowCode(E_INVALIDARG, OB_WHERE);
  }
  return ports;
}

KrbProfileInfo CKerberosProfile::GetKdcList() {
  KrbProfileInfo info;
  info.defaultRealm = GetKerberosContext().GetDefaultRealm();
  std::pair<std::string, std::string> item;
  {
    const char* const names[] = {"domain_realm", nullptr};
    CIterator domains(names, PROFILE_ITER_LIST_SECTION | PROFILE_ITER_RELATIONS_ONLY);
    while (domains.Next(item)) {
      // Assignment lets a later relation for the same domain replace an earlier one.
      if (!item.first.empty()) info.domainRealms[item.first] = item.second;
    }
  }
  const char* const names[] = {"realms", nullptr};
  CIterator realms(names, PROFILE_ITER_LIST_SECTION | PROFILE_ITER_SECTIONS_ONLY);
  while (realms.Next(item)) {
    // A copy of its own, since kdcNames below points into this string while the inner iterator
    // runs.
    const std::string realm = item.first;
    if (realm.empty()) continue;
    std::vector<KdcEntry> list;
    const char* const kdcNames[] = {"realms", realm.c_str(), "kdc", nullptr};
    CIterator kdcs(kdcNames, PROFILE_ITER_RELATIONS_ONLY);
    std::pair<std::string, std::string> kdc;
    while (kdcs.Next(kdc)) {
      if (!kdc.second.empty()) list.push_back(ParseKdcValue(kdc.second));
    }
    info.realms.emplace(realm, std::move(list));
  }
  return info;
}

// Edits memory only. The caller must flush, and must discard the edit if a later step fails. names
// is a null-terminated path ending in the relation's name.
void CKerberosProfile::AddKDC(const char* const* names, const KdcEntry& entry) {
  const std::string value = KdcValue(entry);
  krb_log::InfoFormat("** [KDC] %s", value);
  OB_KRB_CHECK(profile_add_relation(Profile(), const_cast<const char**>(names), value.c_str()), kFile, 120);
}

void CKerberosProfile::UpdateKdcList(const std::map<std::string, std::vector<std::string>>& kdcs) {
  try {
    for (const auto& [realm, values] : kdcs) {
      const char* names[] = {"realms", realm.c_str(), "kdc", nullptr};
      const long cleared = profile_clear_relation(Profile(), names);
      // A realm that has no kdc relation yet is acceptable, so that one code is let through; any
      // other, such as a missing realm section, ends the update before the flush.
      if (cleared != 0 && cleared != kNoRelation) ::ob_krb::KerberosThrow(cleared, kFile, 131, __PRETTY_FUNCTION__);
      for (const std::string& value : values) {
        OB_KRB_CHECK(profile_add_relation(Profile(), names, value.c_str()), kFile, 134);
      }
    }
    OB_KRB_CHECK(profile_flush(Profile()), kFile, 137);
  } catch (...) {
    DiscardEdits();
    throw;
  }
}

void CKerberosProfile::UpdateRealms(const RealmKdcMap& current, const RealmKdcMap& desired,
                                    const std::string& defaultRealm) {
  const std::string own = defaultRealm.empty() ? GetKerberosContext().GetDefaultRealm() : defaultRealm;
  std::set<std::string> removed;
  RealmKdcMap added;
  RealmKdcMap changed;
  // The difference is taken between the two arguments, not against the file. With current {HOME,
  // OLD}, desired {EXAMPLE, HOME} and own realm HOME, removed is {OLD} and added is {EXAMPLE}.
  // Lists compare in order, so reordering a realm's KDCs counts as a change.
  for (const auto& [realm, list] : current) {
    if (!desired.contains(realm)) removed.insert(realm);
  }
  for (const auto& [realm, list] : desired) {
    const auto it = current.find(realm);
    if (it == current.end()) {
      added.emplace(realm, list);
    } else if (it->second != list) {
      changed.emplace(realm, list);
    }
  }
  removed.erase(own);
  added.erase(own);
  changed.erase(own);
  if (removed.empty() && added.empty() && changed.empty()) return;

  krb_log::CScopeTrace scope("[UPDATE_REALMS]");
  try {
    for (const std::string& realm : removed) {
      krb_log::InfoFormat("** [UPDATE_REALMS] [REMOVE_REALM] [%s]", realm);
      const char* section[] = {"realms", realm.c_str(), nullptr};
      // A null new name makes the library delete the section instead of renaming it.
      OB_KRB_CHECK(profile_rename_section(Profile(), section, nullptr), kFile, 171);
      const std::string domain = Lower(realm);
      const char* mapping[] = {"domain_realm", domain.c_str(), nullptr};
      // The domain relation is looked up under the lower-case realm name, the form the add branch
      // writes. If it does not exist, this check throws and the section removal above is discarded
      // too.
      OB_KRB_CHECK(profile_clear_relation(Profile(), mapping), kFile, 174);
    }
    for (const auto& [realm, list] : added) {
      krb_log::InfoFormat("** [UPDATE_REALMS] [ADD_REALM] [%s]", realm);
      const char* section[] = {"realms", realm.c_str(), nullptr};
      // A null value creates an empty section. It must exist before the relations below can be
      // added under it, and it stays even when the realm's list is empty.
      OB_KRB_CHECK(profile_add_relation(Profile(), section, nullptr), kFile, 179);
      const char* kdc[] = {"realms", realm.c_str(), "kdc", nullptr};
      const char* life[] = {"realms", realm.c_str(), "max_life", nullptr};
      for (const KdcEntry& entry : list) {
        AddKDC(kdc, entry);
        OB_KRB_CHECK(profile_add_relation(Profile(), life, "10h"), kFile, 184);
      }
      const std::string domain = Lower(realm);
      const char* mapping[] = {"domain_realm", domain.c_str(), nullptr};
      OB_KRB_CHECK(profile_add_relation(Profile(), mapping, realm.c_str()), kFile, 188);
    }
    for (const auto& [realm, list] : changed) {
      krb_log::InfoFormat("** [UPDATE_REALMS] [UPDATE_REALM] [%s]", realm);
      const char* kdc[] = {"realms", realm.c_str(), "kdc", nullptr};
      (void)profile_clear_relation(Profile(), kdc);
      for (const KdcEntry& entry : list) AddKDC(kdc, entry);
    }
    OB_KRB_CHECK(profile_flush(Profile()), kFile, 196);
  } catch (...) {
    DiscardEdits();
    throw;
  }
}

void CKerberosProfile::SetNAT(bool nat) {
  try {
    const char* names[] = {"libdefaults", "noaddresses", nullptr};
    (void)profile_clear_relation(Profile(), names);
    OB_KRB_CHECK(profile_add_relation(Profile(), names, nat ? "yes" : "no"), kFile, 204);
    // Writes the whole handle, so edits still pending from an earlier AddKDC reach the file as
    // well.
    OB_KRB_CHECK(profile_flush(Profile()), kFile, 205);
  } catch (...) {
    DiscardEdits();
    throw;
  }
}

std::string CKerberosProfile::GetDefaultPrincipal() {
  return ReadValue("appdefaults", "default_principal", nullptr, "");
}

CKerberosProfile::CKerberosProfile() : m_current(GetKdcList().realms) {}

void CKerberosProfile::UpdateRealms(const RealmSectionTable& table, const std::string& ownRealm) {
  // The same check the service applies to the record it receives, so both
  // writers of the file take the same realms and KDCs.
  authproto::CKrb5Ini record;
  record.realms = table;
  // Must stay ahead of the conversion and the edits: it throws on a bad table while both the
  // profile and m_current are still untouched.
  authproto::ValidateKrb5Ini(record);
  RealmKdcMap desired;
  for (const auto& [realm, pairs] : table) {
    // Indexing creates the entry even for a realm without pairs, so such a realm counts as desired
    // and is not removed.
    std::vector<KdcEntry>& list = desired[realm];
    for (const auto& [host, port] : pairs) list.push_back({host, port});
  }
  try {
    UpdateRealms(m_current, desired, ownRealm);
  } catch (...) {
    m_current = GetKdcList().realms;
    throw;
  }
  // Read back rather than set to desired, because the own realm is skipped by the update: its
  // table entry may differ from the file, and the next comparison must start from what the profile
  // holds.
  m_current = GetKdcList().realms;
}
