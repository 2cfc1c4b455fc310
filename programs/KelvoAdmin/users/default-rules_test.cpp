// The default access rules of new principals against the stand-in: a security
// administrator's rules on the internal interface, a virtual-machine user's on
// every protected ESXi host, names taken given the next suffix, a refused rule
// skipped, the report listing what was added.
#include "default-rules.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "console-pages/rule-templates.h"
#include "testing/users-standin.h"
#include "users-common.h"

namespace {

using namespace kelvo_users;
using rarod_standin::CallId;

const wchar_t* kTemplates =
    L"<?xml version=\"1.0\"?><templates>"
    L"<template name=\"Security administrator\" descr=\"d\" shortname=\"sa\">"
    L"<rule name=\"Console\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"3802\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
    L"</template>"
    L"<template name=\"VM user\" descr=\"d\" shortname=\"vm\">"
    L"<rule name=\"Web\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"443\" proto=\"6\" en=\"1\" disable_proxy=\"false\"/>"
    L"<rule name=\"Ping\" src=\"\" smsk=\"0.0.0.0\" sport=\"0\" tmsk=\"255.255.255.255\" tport=\"0\" proto=\"1\" en=\"1\" disable_proxy=\"false\"/>"
    L"</template></templates>";

TEST(DefaultRules, AdministratorAndVmUserOnTheirTargetsWithSuffixes) {
  users_test::CUsersStandin standin;
  ASSERT_EQ(console::LoadUiText(nullptr, 10146), L" (%1%)");
  auto users = standin.users.State();
  users.ruleTemplates = kTemplates;
  standin.users.SetState(users);
  auto infra = standin.infra.State();
  infra.targets = {rarod::target_t(L"esx-1", rarod::TARGET_ESXI, L"", L"", L"", 2, 0, L"", 0),
                   rarod::target_t(L"esx-2", rarod::TARGET_ESXI, L"", L"", L"", 2, 0, L"", 0),
                   rarod::target_t(L"vc", rarod::TARGET_VCENTER, L"", L"", L"", 0, 443, L"", 0)};
  standin.infra.SetState(infra);
  const auto admin = std::make_shared<rarod::user_info_t>(MakeUserInfo(L"anna", L"anna@K", {}, 0x1));  // not a VM user
  const auto vmUser = std::make_shared<rarod::user_info_t>(MakeUserInfo(L"boris", L"boris@K"));        // 0x7D60 has 0x800
  standin.users.FailCall(CallId::AddRule, 3, "Rule table is full");
  std::wstring report;
  try {
    report = AddDefaultRules({admin, vmUser}, nullptr);
  } catch (const std::exception& e) {
    FAIL() << ob::GetExceptionText(e);
  }
  std::vector<std::wstring> added;
  for (const auto& r : standin.users.State().rules) added.push_back(r.name + L"@" + r.target + L"/" + r.user);
  EXPECT_EQ(added, (std::vector<std::wstring>{L"Console@10.0.0.1/anna", L"Web@esx-1/boris", L"Web@esx-2/boris",
                                              L"Ping@esx-2/boris"}));  // Ping on esx-1 refused, the rest went on
  EXPECT_EQ(report,
            L"Rule Console: anna@K -> 10.0.0.1:3802 (TCP)\r\nRule Web: boris@K -> esx-1:443 (TCP)\r\n"
            L"Rule Web: boris@K -> esx-2:443 (TCP)\r\nRule Ping: boris@K -> esx-2:0 (ICMP)\r\n");

  // Again: every name is taken on its target, so each gets the next suffix.
  AddDefaultRules({vmUser}, nullptr);
  std::vector<std::wstring> second;
  const auto rules = standin.users.State().rules;
  for (std::size_t i = 4; i < rules.size(); ++i) second.push_back(rules[i].name + L"@" + rules[i].target);
  EXPECT_EQ(second, (std::vector<std::wstring>{L"Web (1)@esx-1", L"Ping@esx-1", L"Web (1)@esx-2", L"Ping (1)@esx-2"}));

  // No VM user and no administrator: nothing read, nothing added.
  const auto from = standin.model.LoggedCallCount();
  auto plain = std::make_shared<rarod::user_info_t>(MakeUserInfo(L"c", L"c", {}, 0x4));
  EXPECT_TRUE(AddDefaultRules({plain}, nullptr).empty());
  for (const auto& c : standin.LogFrom(from)) {
    EXPECT_NE(c.callId, static_cast<std::int32_t>(CallId::AddRule));
    EXPECT_NE(c.callId, static_cast<std::int32_t>(CallId::EnumTargets));
  }
}

}  // namespace
