// The editor of the instance's Kerberos configuration file, over the Kerberos
// library's profile interface: the realm sections are brought in line with the
// server's realm table, and "noaddresses" follows the NAT decision. The file is
// made when it does not exist. Any thread, one call at a time per file.
#pragma once

#include <string>

#include "authsvc/host/cfg.h"

namespace authsvc_host {

class CKerberosProfile final : public IKerberosProfile {
 public:
  explicit CKerberosProfile(std::string path) : m_path(std::move(path)) {}
  // Realms the table lacks are removed with their "domain_realm" entry, new
  // ones added (their KDCs as "kdc" relations, "max_life" 10h, and the
  // realm's lower-case name mapped to it in "domain_realm"), known ones
  // rewritten; the own realm, when given, becomes the default realm. Throws
  // CObError on a profile error.
  void UpdateRealms(const std::map<std::string, authproto::RealmSection>& realms,
                    const std::string& ownRealm) override;
  void SetNAT(bool nat) override;

 private:
  std::string m_path;
};

}  // namespace authsvc_host
