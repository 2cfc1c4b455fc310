/*
 * Runs a synchronisation as two passes over one client: a read that fills a settings bundle by the
 * bits of a mask, and a write that sends the bundle's non-empty lists in a fixed order and joins
 * their report lines. The constructors differ only in how the process-wide connection is made, and
 * the client keeps what earlier writers learn for later ones.
 */
#include "cfgsync/cfg-sync.h"

#include "cfgsync/cfg-access.h"
#include "commonlib/log/logger.h"

namespace cfgsync {

namespace {

std::unique_ptr<CfgSrvClient> NewClient() { return std::make_unique<CfgSrvClient>(std::make_unique<CfgSrvClient::Impl>()); }

}  // namespace

CfgSettings CfgSrvClient::Read(unsigned kinds) {
  CfgSettings settings;
  if ((kinds & AdAccounts) != 0) settings.principals = m_impl->GetAdPrincipals();
  if ((kinds & SecurityMarkers) != 0) {
    settings.categories = m_impl->GetCategories();
    settings.levels = m_impl->GetLevels();
    settings.partakers = m_impl->GetPartakers();
  }
  if ((kinds & PolicySets) != 0) settings.policies = m_impl->GetPolicies();
  return settings;
}

std::vector<SyncResult> CfgSrvClient::Write(const CfgSettings& settings, bool overwrite) {
  std::vector<SyncResult> lines;
  const auto append = [&](std::vector<SyncResult> more) {
    lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  // The markers of objects come last: they need the category map and the
  // principals added on this target.
  if (!settings.principals.empty()) append(m_impl->SetAdPrincipals(settings.principals, overwrite));
  if (!settings.categories.empty()) append(m_impl->SetCategories(settings.categories, overwrite));
  if (!settings.levels.empty()) append(m_impl->SetLevels(settings.levels, overwrite));
  if (!settings.policies.empty()) append(m_impl->SetPolicies(settings.policies, overwrite));
  if (!settings.partakers.empty()) append(m_impl->SetPartakers(settings.partakers, overwrite));
  return lines;
}

CfgSync::CfgSync(const std::wstring& instance) {
  // The client is made before connecting, so a failure to make it leaves the process's connection
  // alone. If connecting throws, the local pointer frees the client.
  auto client = NewClient();
  CfgSrvClient::Impl::ConnectRemote(instance);
  m_client = std::move(client);
}

CfgSync::CfgSync(const rarod::creds_t& local) {
  auto client = NewClient();
  CfgSrvClient::Impl::ConnectLocal(local);
  m_client = std::move(client);
}

CfgSync::CfgSync(UseOpenConnection) : m_client(NewClient()) {}

// Defined here because the public header only declares CfgSrvClient, and unique_ptr needs the
// complete type to delete it.
CfgSync::~CfgSync() = default;

rarod::user_info_t CfgSync::GetCurrentUserInfo() { return m_client->Get().GetCurrentUserInfo(); }

CfgSettings CfgSync::Get(unsigned kinds) {
  // Must be a named variable: a temporary would end the traced scope at once.
  ob_log::CTextTrace trace(ob_log::FormatScopeName("CfgSync::Get", ""));
  return m_client->Read(kinds);
}

std::vector<SyncResult> CfgSync::Set(const CfgSettings& settings, bool overwrite) {
  ob_log::CTextTrace trace(ob_log::FormatScopeName("CfgSync::Set", ""));
  return m_client->Write(settings, overwrite);
}

}  // namespace cfgsync
