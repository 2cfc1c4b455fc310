// CKerberosProfile: reads and edits the Kerberos configuration of the process,
// through the profile handle of the process-wide Kerberos context (the file that
// KRB5_CONFIG names, or the library's default). Edits are made in memory and
// reach the file at a flush (UpdateKdcList, UpdateRealms when something changed,
// SetNAT). An edit that fails throws the Kerberos throw (WARNING line, then
// CObError in the Kerberos category) and discards every edit not yet flushed, so
// a later flush never writes a half-done change.
//
// The operations are static and take the process context on use. The service's
// form (an object made from the file, UpdateRealms with a realm table and the own
// realm, SetNAT) is a thin layer over them.
//
// No lock of its own: callers serialise their calls, as they share one handle.
// Names of realms, sections and relations are compared byte by byte.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct KdcEntry {
  std::string host;
  std::string port;  // empty when the entry names none
  bool operator==(const KdcEntry&) const = default;
};

using RealmKdcMap = std::map<std::string, std::vector<KdcEntry>>;

struct KrbProfileInfo {
  std::map<std::string, std::string> domainRealms;
  std::string defaultRealm;
  RealmKdcMap realms;
};

struct KdcPort {
  std::uint16_t port = 0;
  std::uint8_t protocol = 0;  // 17 UDP, 6 TCP
  bool operator==(const KdcPort&) const = default;
};

// The realm sections as the authentication server sends them: for each realm,
// its KDCs in their order as (host, port) pairs, the port empty when the server
// names none. Each pair becomes one "kdc = host[:port]" relation.
using RealmSectionTable = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

class CKerberosProfile {
 public:
  // The service's form: reads the realm sections of the process's configuration
  // file (the file named by KRB5_CONFIG) as the current state.
  CKerberosProfile();

  // Makes the file's realms what the table says, relative to what this object
  // read (or last wrote); an empty own realm stands for the context's default
  // realm. The table comes from the network: a realm name or a KDC outside the
  // realm, host and port grammar throws CObError ERROR_INVALID_DATA before any
  // edit. Throws CObError on a profile error (the object then reads the file's
  // realms again).
  void UpdateRealms(const RealmSectionTable& table, const std::string& ownRealm);
  const RealmKdcMap& Realms() const { return m_current; }

  static std::int32_t GetMaxLife();
  static std::int32_t GetMaxRenewableLife();
  // UDP ports of "kdc_ports" (default "88,750"), then TCP ports of "kdc_tcp_ports".
  // A text outside the grammar (digits, each optionally followed by one comma)
  // throws CObError E_INVALIDARG.
  static std::vector<KdcPort> PortList();
  static KrbProfileInfo GetKdcList();
  static void UpdateKdcList(const std::map<std::string, std::vector<std::string>>& kdcs);
  static void AddKDC(const char* const* names, const KdcEntry& entry);
  static void UpdateRealms(const RealmKdcMap& current, const RealmKdcMap& desired, const std::string& defaultRealm);
  static void SetNAT(bool nat);
  static std::string GetDefaultPrincipal();

 private:
  RealmKdcMap m_current;
};

// Splits a "kdc" value at every ":": host is the first part, port the second.
KdcEntry ParseKdcValue(const std::string& value);
