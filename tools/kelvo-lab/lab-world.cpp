#include "tools/kelvo-lab/lab-world.h"

#include <string>
#include <vector>

namespace kelvo_lab {
namespace {

rarod::user_info_t Principal(const std::wstring& name, const std::wstring& display, std::uint32_t roles) {
  rarod::user_info_t info;
  info.name = name;
  info.text_b = display;
  info.roles = roles;
  return info;
}

rarod::rule_t Rule(const std::wstring& target, const std::wstring& user, const std::wstring& name,
                   std::uint32_t protocol, std::uint32_t port) {
  rarod::rule_t r;
  r.target = target;
  r.user = user;
  r.name = name;
  r.description = name;
  r.source = L"*";
  r.protocol = protocol;
  r.target_port = port;
  return r;
}

}  // namespace

CLabWorld::CLabWorld(rarod_standin::CRarodModel& model, const std::wstring& realm, const std::wstring& protectedHost) {
  const std::wstring alice = L"alice@" + realm;
  const std::wstring bob = L"bob@" + realm;
  const std::wstring carol = L"carol@" + realm;
  // The protected servers: a vCenter with one hypervisor, a web client server
  // and the lab's own protected host.
  const std::vector<rarod::target_t> servers = {
      rarod::target_t(L"VC1", rarod::TARGET_VCENTER, L"VMware vCenter", L"The lab's vCenter", L"", 0, 443, L"", 0),
      rarod::target_t(L"ESX1", rarod::TARGET_ESXI, L"VMware ESXi 7", L"Rack one", L"VC1", 2, 443, L"", 0),
      rarod::target_t(L"WEB", rarod::TARGET_CUSTOM, L"", L"Web front", L"", 0, 0, L"", 0),
      rarod::target_t(protectedHost, rarod::TARGET_CUSTOM, L"", L"The lab's protected host", L"", 0, 0, L"", 0)};

  // The order matters where two families answer one call: the later one wins
  // (the infrastructure's servers over the console's list, the access rules
  // over the users family's two rule calls).
  m_console.Install(model);
  auto console = m_console.State();
  console.principal = alice;
  console.proxyDomain = realm;
  console.targets = servers;
  m_console.SetState(console);

  m_settings.Install(model);
  m_settings.SetState(rarod_standin::CSettingsModel::FreshState());
  m_settings.AddPrincipal(Principal(alice, L"alice (security administrator)", rarod::ROLE_SECURITY_ADMIN));
  m_settings.AddPrincipal(Principal(bob, L"bob", 0));
  m_settings.AddPrincipal(Principal(carol, L"carol", 0));
  m_settings.SetCurrentPrincipal(alice);
  const std::int32_t finance = m_settings.AddCategory(L"Finance", L"Money matters", 0x2060E0);
  const std::int32_t lab = m_settings.AddCategory(L"Lab", L"The lab's machines", 0x20A040);
  const std::int32_t office = m_settings.AddPolicySet(L"Office", L"The office's machines", {});
  const std::int32_t restricted = m_settings.AddPolicySet(L"Restricted", L"Finance and the lab", {});
  m_settings.LinkLevel(2000, office);
  m_settings.LinkLevel(3000, restricted);
  m_settings.LinkCategory(finance, restricted);
  m_settings.SetPartaker(rarod::partaker_t{L"ESX1", rarod::partaker_type_t::Hypervisor, 3000, 0, finance});
  m_settings.SetPartaker(rarod::partaker_t{protectedHost, rarod::partaker_type_t::ProtectedServer, 2000, 0, lab});
  m_settings.SetPartaker(rarod::partaker_t{alice, rarod::partaker_type_t::User, 3000, 0, finance | lab});
  m_settings.SetPartaker(rarod::partaker_t{bob, rarod::partaker_type_t::User, 2000, 0, lab});

  m_users.Install(model);
  auto users = m_users.State();
  users.realm = realm;
  m_users.SetState(users);

  m_infra.Install(model);
  // The pages of the virtual infrastructure ask for the vCenter first: VC1,
  // with the infrastructure family's user and password.
  auto infra = m_infra.State();
  infra.host = L"VC1";
  infra.targets = servers;
  infra.esxes = {servers[1]};
  m_infra.SetState(infra);

  m_access.Install(model, &m_infra);
  m_access.AddRule(Rule(protectedHost, alice, L"SSH", 6, 22));
  m_access.AddRule(Rule(protectedHost, L"*", L"Echo over UDP", 17, 7));
  m_access.AddRule(Rule(L"ESX1", alice, L"HTTPS", 6, 443));
  m_access.AddRule(Rule(L"VC1", bob, L"vSphere client", 6, 443));

  m_events.Install(model);
  m_events.SetState(rarod_standin::CEventsModel::Sample(60));

  m_networks.Install(model);
  m_networks.SetState(rarod_standin::CNetworksModel::Sample());

  // The integrity page's machines and inventory (installed before the marker
  // pages, whose hypervisors and datastores answer the calls both serve).
  m_integrity.Install(model);
  m_integrity.SetInventory(rarod_standin::CIntegrityModel::ScenarioInventory());

  m_markerPages.Install(model);
  m_markerPages.SetState(rarod_standin::CMarkerPagesModel::Sample());

  m_config.Install(model);
}

}  // namespace kelvo_lab
