/*
 * Edits one Kerberos configuration file through the profile library. Each public call opens the
 * file, changes the profile in memory and ends with a flush whose result is checked, so a failed
 * write is reported as an exception. UpdateRealms first collects the realm names the file has,
 * then removes those the table lacks, then writes every realm of the table afresh. Relations can
 * hold several values and adding appends, so old values are cleared or their section deleted
 * before new ones go in.
 */
#include "authsvc/host/krb5-profile.h"

#include <com_err.h>
#include <profile.h>

#include <fstream>
#include <set>
#include <vector>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"

namespace authsvc_host {

namespace {

[[noreturn]] void Fail(long code, const std::string& what) {
  ob::ThrowError(code, "Kerberos profile: " + what + ": " + error_message(code), OB_WHERE);
}

void Check(long code, const std::string& what) {
  if (code != 0) Fail(code, what);
}

// The profile of one file, released on every way out.
class CProfile {
 public:
  explicit CProfile(const std::string& path) {
    if (!std::ifstream(path).good()) std::ofstream(path).flush();  // the library edits existing files only
    const char* files[] = {path.c_str(), nullptr};
    // If opening fails, the constructor throws and the destructor does not run; there is no
    // profile to release then.
    Check(profile_init_flags(files, 0, &m_profile), "open " + path);
  }
  ~CProfile() {
    if (m_profile) profile_release(m_profile);
  }
  profile_t Get() const { return m_profile; }

 private:
  profile_t m_profile = nullptr;
};

// Replaces the values of one relation with a single value.
void SetRelation(profile_t profile, std::vector<const char*> names, const std::string& value) {
  const long cleared = profile_clear_relation(profile, names.data());
  if (cleared != 0 && cleared != PROF_NO_RELATION && cleared != PROF_NO_SECTION) Fail(cleared, "clear");
  Check(profile_add_relation(profile, names.data(), value.c_str()), "add");
}

// Changes only A to Z, whatever the locale: "CORP.LOCAL" becomes "corp.local".
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

void CKerberosProfile::UpdateRealms(const std::map<std::string, authproto::RealmSection>& realms,
                                    const std::string& ownRealm) {
  CProfile profile(m_path);
  std::set<std::string> present;
  {
    char** names = nullptr;
    const char* section[] = {"realms", nullptr};
    // A freshly made file has no "realms" section; that counts as having no realms.
    const long code = profile_get_subsection_names(profile.Get(), section, &names);
    if (code == 0 && names) {
      // The names are copied so that the library's list can be freed and the sections edited while
      // looping over the copy.
      for (char** n = names; *n; ++n) present.insert(*n);
      profile_free_list(names);
    } else if (code != PROF_NO_SECTION && code != PROF_NO_RELATION) {
      Fail(code, "read realms");
    }
  }
  for (const std::string& name : present) {
    if (realms.count(name)) continue;
    ob_log::Print(ob_log::INFO_LEVEL, "** [UPDATE_REALMS] [REMOVE_REALM] [%s]", name.c_str());
    const char* path[] = {"realms", name.c_str(), nullptr};
    // Renaming a section to null deletes it with everything in it.
    Check(profile_rename_section(profile.Get(), path, nullptr), "remove realm");
    // Its domain goes with it; a file edited by hand may have none.
    const std::string domain = LowerAscii(name);
    const char* mapping[] = {"domain_realm", domain.c_str(), nullptr};
    const long cleared = profile_clear_relation(profile.Get(), mapping);
    if (cleared != 0 && cleared != PROF_NO_RELATION && cleared != PROF_NO_SECTION) Fail(cleared, "remove domain");
  }
  for (const auto& [name, pairs] : realms) {
    const bool known = present.count(name) != 0;
    ob_log::Print(ob_log::INFO_LEVEL, known ? "** [UPDATE_REALMS] [UPDATE_REALM] [%s]" : "** [UPDATE_REALMS] [ADD_REALM] [%s]",
                  name.c_str());
    if (known) {
      const char* path[] = {"realms", name.c_str(), nullptr};
      // Deleting the section drops the old KDCs, which would otherwise stay beside the new ones.
      // Relations added there by hand are lost too, while the realm's domain mapping lies
      // elsewhere and is kept.
      Check(profile_rename_section(profile.Get(), path, nullptr), "rewrite realm");
    } else {
      // A new realm's own domain (its name in lower case) maps to it.
      const std::string domain = LowerAscii(name);
      SetRelation(profile.Get(), {"domain_realm", domain.c_str(), nullptr}, name);
    }
    // Each KDC of the table is one "kdc" relation: the host, and ":port" when
    // the server names a port.
    for (const auto& [host, port] : pairs) {
      // "dc1.corp.local" with port "88" gives "dc1.corp.local:88"; an empty port gives the bare
      // host.
      const std::string value = port.empty() ? host : host + ":" + port;
      const char* path[] = {"realms", name.c_str(), "kdc", nullptr};
      Check(profile_add_relation(profile.Get(), path, value.c_str()), "add kdc");
    }
    const char* path[] = {"realms", name.c_str(), "max_life", nullptr};
    // Written even for a realm without KDCs, so its section exists and the next update finds it as
    // known.
    Check(profile_add_relation(profile.Get(), path, "10h"), "add max_life");
  }
  // An empty own realm leaves the file's present default as it is.
  if (!ownRealm.empty()) SetRelation(profile.Get(), {"libdefaults", "default_realm", nullptr}, ownRealm);
  // Releasing the profile returns no result, so a failed write can only be noticed here.
  Check(profile_flush(profile.Get()), "write " + m_path);
}

void CKerberosProfile::SetNAT(bool nat) {
  CProfile profile(m_path);
  // "yes" makes the library ask for tickets without client addresses, since behind NAT the server
  // sees a different address from the client's own.
  SetRelation(profile.Get(), {"libdefaults", "noaddresses", nullptr}, nat ? "yes" : "no");
  Check(profile_flush(profile.Get()), "write " + m_path);
}

}  // namespace authsvc_host
