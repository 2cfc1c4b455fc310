// The client side of the synchronisation: the connection forms, the readers and
// writers of each kind of settings, and the texts and rules they share. The
// readers let every failure through; the writers turn each failed object, and
// each target list they cannot read, into a Failed line and go on.
//
// Impl holds what one target's write learns (the category map, the principals
// it added, the categories it failed to create); it lives as long as its
// CfgSync and is used on one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cfgsync/cfg-sync.h"

namespace cfgsync {

// ---- Texts and rules (pure)

// "level: N", "category bitset: N", both joined by ", "; 0 and -1 count as absent.
std::wstring DescribeSmarker(const rarod::smarker_t& marker);
// "" for identifier 0; "level '<name>' (<id>)" for a level; "category '<name>'".
std::wstring DescribeSmarkerInfo(const MarkerLink& link);

// Whether the rights of the current user explain a refused write of `source`
// over a principal with the roles `targetRoles` on the target.
bool RightsExplainRefusal(std::uint32_t targetRoles, const rarod::user_info_t& source,
                          const rarod::user_info_t& current);

// A refusal by the server: a std::runtime_error that is no CObError (which
// stands for transport, connection and the library's own checks).
bool IsServerRefusal(const std::exception& e);

// Where the daemon a connection from credentials goes to is found.
struct RarodAddress {
  std::wstring host, port, taskPort, servicePrincipal;
  bool operator==(const RarodAddress&) const = default;
};
// An empty host, "127.0.0.1", "localhost" and any of `localNames`, compared
// without case.
bool IsLocalHost(const std::wstring& host, const std::vector<std::wstring>& localNames);
// The local service principal with its host part (after the first "/") set to
// the host in lower case; one without a host part gets it; the realm stays.
std::wstring RetargetPrincipal(const std::wstring& principal, const std::wstring& host);
// The local record for a local host; else that host at the local port, under the
// retargeted principal.
RarodAddress AddressFor(const std::wstring& host, const RarodAddress& local, const std::vector<std::wstring>& localNames);
// This computer's names: its host name and its canonical DNS name.
std::vector<std::wstring> LocalNames();

// The line of a failure: its code (the CObError's, else E_UNEXPECTED) and text.
SyncResult FailedLine(std::int32_t scope, std::int32_t kind, const std::wstring& object, const std::exception& e);

// The policies that reach every target switched off.
const std::vector<std::wstring>& AlwaysOffPolicies();

// ---- The client

class CfgSrvClient {
 public:
  class Impl;
  explicit CfgSrvClient(std::unique_ptr<Impl> impl);
  ~CfgSrvClient();
  Impl& Get() { return *m_impl; }

  CfgSettings Read(unsigned kinds);
  std::vector<SyncResult> Write(const CfgSettings& settings, bool overwrite);

 private:
  std::unique_ptr<Impl> m_impl;
};

class CfgSrvClient::Impl {
 public:
  // The connection forms: they connect the process-wide connection.
  static void ConnectRemote(const std::wstring& instance);
  static void ConnectLocal(const rarod::creds_t& creds);

  rarod::user_info_t GetCurrentUserInfo();

  std::vector<rarod::user_info_t> GetAdPrincipals();
  std::vector<SyncResult> SetAdPrincipals(const std::vector<rarod::user_info_t>& principals, bool overwrite);

  std::vector<rarod::smarker_info_t> GetCategories();
  std::vector<SyncResult> SetCategories(const std::vector<rarod::smarker_info_t>& categories, bool overwrite);
  std::vector<rarod::smarker_info_t> GetLevels();
  std::vector<SyncResult> SetLevels(const std::vector<rarod::smarker_info_t>& levels, bool overwrite);
  std::uint32_t RemapCategoryBitset(std::uint32_t bitset);

  std::vector<PolicySetEntry> GetPolicies();
  std::vector<SyncResult> SetPolicies(const std::vector<PolicySetEntry>& entries, bool overwrite);

  std::vector<rarod::partaker_t> GetPartakers();
  std::vector<SyncResult> SetPartakers(const std::vector<rarod::partaker_t>& partakers, bool overwrite);

  // Source category identifier -> target identifier; 0: its creation failed.
  std::map<std::uint32_t, std::uint32_t> m_CategoryMap;
  // Names of the source categories whose creation failed, by source identifier.
  std::map<std::uint32_t, std::wstring> m_UncreatedCategories;
  std::vector<std::wstring> AddedAdUsers;
};

}  // namespace cfgsync
