// The VLAN list's calls through the real management client library against the
// daemon stand-in: the load with the markers, an addition (a listed
// identifier is never sent), a removal of two where the second is refused (the
// first leaves the list and its marker, the refused one stays), a change that
// carries the marker to the new identifier, and the stand-in's ordered log.
#include <gtest/gtest.h>

#include "cmid/cmid.h"
#include "commonlib/testing/test-machine.h"
#include "tools/rarod-standin/standin-networks.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "vlan-model.h"

namespace kelvo_networks {
namespace {

using rarod::partaker_type_t;
using rarod_standin::Call;
using rarod_standin::CallId;

const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_networks_tests");

struct CServer {
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CNetworksModel networks;
  rarod_standin::CRarodStandin server{model};

  CServer() {
    settings.SetState(rarod_standin::CSettingsModel::FreshState());
    settings.Install(model);
    networks.SetState(rarod_standin::CNetworksModel::Sample());
    networks.Install(model);
    std::wstring host = L"127.0.0.1", port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 30);
  }
};

TEST(VlanListThroughStandin, AddRemoveWithARefusalChangeAndTheLog) {
  CServer s;
  s.settings.SetPartaker({L"20", partaker_type_t::Vlan, 3000, 0, 0});
  auto state = s.networks.State();
  state.refuseVlanRemoval[20] = "VLAN 20 is in use.";
  s.networks.SetState(state);
  s.model.CallLog();  // the opening is not part of the table
  const std::size_t before = s.model.LoggedCallCount();

  CVlanList list;
  list.Apply(GatherVlans());
  ASSERT_EQ(list.Vlans().size(), 2u);
  EXPECT_EQ(list.Markers().GetObjectSmarkerLevelId(L"20"), 3000u);

  EXPECT_TRUE(list.Add(30, L"Backup"));
  EXPECT_FALSE(list.Add(10, L"Again"));  // listed: nothing sent
  EXPECT_TRUE(list.Has(30));

  // 30 goes, 20 is refused: the list drops 30 only, and says so.
  std::vector<std::int32_t> removed;
  EXPECT_THROW(list.Remove({30, 20}, removed), std::exception);
  EXPECT_EQ(removed, (std::vector<std::int32_t>{30}));
  EXPECT_FALSE(list.Has(30));
  EXPECT_TRUE(list.Has(20));

  list.Change({20, L"Lab"}, {21, L"Lab 2"});
  EXPECT_TRUE(list.Has(21));
  EXPECT_FALSE(list.Has(20));
  EXPECT_EQ(list.Markers().GetObjectSmarkerLevelId(L"21"), 3000u);  // the marker followed

  // A refused change leaves the list as it was.
  EXPECT_THROW(list.Change({21, L"Lab 2"}, {10, L"clash"}), std::exception);
  EXPECT_TRUE(list.Has(21));

  const auto server = s.networks.State().vlans;
  EXPECT_EQ(server, (std::vector<rarod::vlan_t>{{10, L"Office"}, {21, L"Lab 2"}}));

  auto log = s.model.CallLog();
  log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(before));
  // The markers' reads between the VLANs and the additions are the cache's; only
  // the network calls are compared here, in order.
  std::vector<rarod_standin::CLoggedCall> network;
  for (const auto& call : log)
    if (call.callId >= 114 && call.callId <= 118) network.push_back(call);
  const std::uint64_t c = log.empty() ? 1 : log.front().connection;
  EXPECT_EQ(network, (std::vector<rarod_standin::CLoggedCall>{
                         Call<CallId::EnumVlans>(c), Call<CallId::AddVlan>(c, {rarod::vlan_t{30, L"Backup"}}),
                         Call<CallId::RemoveVlan>(c, {30}), Call<CallId::RemoveVlan>(c, {20}),
                         Call<CallId::ChangeVlan>(c, {rarod::vlan_t{20, L"Lab"}, rarod::vlan_t{21, L"Lab 2"}}),
                         Call<CallId::ChangeVlan>(c, {rarod::vlan_t{21, L"Lab 2"}, rarod::vlan_t{10, L"clash"}})}));
}

TEST(VlanListThroughStandin, InfrastructureReadWantsTheRightCredentials) {
  CServer s;
  auto state = s.networks.State();
  state.infrastructureUser = L"vcadmin";
  s.networks.SetState(state);
  std::vector<rarod::vlan_info_t> entries;
  EXPECT_THROW(cmidEnumVlans(rarod::creds_t(L"vc1", L"other", rarod::Password(L"p")), &entries), std::exception);
  cmidEnumVlans(rarod::creds_t(L"vc1", L"vcadmin", rarod::Password(L"p")), &entries);
  const auto shown = HideConfigured(MergeVlanInfos(entries), s.networks.State().vlans);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], (rarod::vlan_info_t{30, L"dvs-a, dvs-b", L"pg-30"}));
  EXPECT_EQ(shown[1], (rarod::vlan_info_t{40, L"dvs-a, dvs-b", L"pg-40a, pg-40b"}));
}

}  // namespace
}  // namespace kelvo_networks
