// The users page's rules: command enabling, principal records from directory
// objects, icons, the removal with its summary against the daemon stand-in.
#include "users-common.h"

#include <gtest/gtest.h>

#include <array>

#include "testing/users-standin.h"

namespace {

using namespace kelvo_users;
using rarod_standin::CallId;

users_test::CUsersStandin& Standin() { return users_test::CUsersStandin::Shared(); }

// Checks ComputeUsersControls by command id for no selection, one row and several rows. Resetting
// a password needs exactly one selected row holding a local principal; a computer or directory
// principal turns just that off, and two rows turn off the properties commands as well.
TEST(UsersControls, EnablingTableAndStatusLine) {
  const rarod::user_info_t local = MakeUserInfo(L"alice", L"alice@KELVO.TEST");
  const rarod::user_info_t computer = MakeUserInfo(L"S-1-5-21-1-2-3-1001", L"ws$@AD.TEST", {}, 0x7D6C);
  const rarod::user_info_t directory = MakeUserInfo(L"S-1-5-21-1-2-3-1002", L"bob@AD.TEST", {}, 0x7D64);
  struct Case {
    int selected, rows;
    const rarod::user_info_t* first;
    bool remove, properties, reset, marker, exportList, status;
  };
  // The order is selected rows, all rows, first selected record, then the expected states. The
  // first two rows differ in the row count alone, which shows that exporting the list depends on
  // there being rows and not on a selection.
  const auto cases = std::to_array<Case>({
      {0, 0, nullptr, false, false, false, false, false, false},
      {0, 3, nullptr, false, false, false, false, true, false},
      {1, 3, &local, true, true, true, true, true, true},
      {1, 3, &computer, true, true, false, true, true, true},
      {1, 3, &directory, true, true, false, true, true, true},
      {2, 3, &local, true, false, false, true, true, true},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto s = ComputeUsersControls(c.selected, c.rows, c.first);
    // The lookup by at() throws for an id that is not in the map, so a command dropped from the
    // table fails the test instead of passing as disabled.
    EXPECT_EQ(s.enabled.at(998), c.remove) << i;
    EXPECT_EQ(s.enabled.at(1011), c.remove) << i;
    for (int id : {1004, 1020, 1446, 1022}) EXPECT_EQ(s.enabled.at(id), c.properties) << i << " " << id;
    EXPECT_EQ(s.enabled.at(1003), c.reset) << i;
    EXPECT_EQ(s.enabled.at(1017), c.reset) << i;
    EXPECT_EQ(s.enabled.at(1108), c.marker) << i;
    EXPECT_EQ(s.enabled.at(1117), c.exportList) << i;
    for (int id : {1001, 1067, 1012, 1195}) EXPECT_TRUE(s.enabled.at(id)) << i;
    EXPECT_EQ(s.statusWithSelection, c.status) << i;
  }
}

TEST(UsersRecords, DefaultsInOnePlaceAndIcons) {
  const auto u = MakeUserInfo(L"n", L"s");
  EXPECT_EQ(u.roles, 0x7D60u);
  EXPECT_EQ(u.account_flags, 0x80u);
  EXPECT_EQ(u.password_never_expires, 0u);
  EXPECT_EQ(rarod::user_info_t{}.roles, 0u);  // the wire record keeps its own defaults
  struct Case {
    std::uint32_t roles, account;
    int image;
  };
  // Each entry gives roles, account flags and the expected image. The pair 0x8 with 0x40 and 0x8
  // with 0x80 gives images 4 and 3, so the account flags alone can change the icon.
  const auto cases = std::to_array<Case>({{0x18, 0x40, 6}, {0x8, 0x40, 4}, {0x8, 0x80, 3}, {0x10, 0x40, 5},
                                          {0x2, 0x40, 1}, {0x3, 0x80, 2}, {0x1, 0x80, 7}, {0x7D60, 0x80, 0}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    rarod::user_info_t r;
    r.roles = cases[i].roles;
    r.account_flags = cases[i].account;
    EXPECT_EQ(GetPrincipalImageIndex(r), cases[i].image) << i;
  }
}

// Builds a binary SID: revision 1, the count of subauthorities, six authority bytes ending in 5,
// then each subauthority in little-endian order. For example 1105 is 0x451 and becomes 51 04 00
// 00; five subauthorities give 8 + 20 = 28 bytes.
std::vector<std::uint8_t> Sid(std::vector<std::uint32_t> subs) {
  std::vector<std::uint8_t> b{1, static_cast<std::uint8_t>(subs.size()), 0, 0, 0, 0, 0, 5};
  for (auto s : subs)
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(s >> (8 * k)));
  return b;
}

TEST(DirectoryRecords, ClassesWordsNamesAndErrors) {
  const auto sid = Sid({21, 1004336348, 1177238915, 682003330, 1105});
  const std::wstring sidText = L"S-1-5-21-1004336348-1177238915-682003330-1105";
  struct Case {
    DirectoryObject object;
    std::optional<rarod::user_info_t> record;
    std::optional<DirectoryObjectError::Kind> error;
    std::wstring attribute;
  };
  const auto user = [&](std::wstring cls, std::wstring sam, std::optional<std::uint32_t> uac,
                        std::vector<std::uint8_t> s, std::wstring upn) {
    return DirectoryObject{L"LDAP://dc/CN=x,DC=ad,DC=test", cls, sam, uac, s, upn};
  };
  // An entry expects either a record or an error, not both. Where several attributes are missing,
  // the expected error names the first one in the order sAMAccountName, userAccountControl,
  // objectSid, so changing the order of the checks breaks these rows.
  const auto cases = std::to_array<Case>({
      {user(L"user", L"ivan", 0x200, sid, L"ivan@ad.test"), MakeUserInfo(sidText, L"ivan@ad.test", {}, 0x7D64), {}, {}},
      {user(L"inetOrgPerson", L"petr", 0x200, sid, L""), MakeUserInfo(sidText, L"petr", {}, 0x7D64), {}, {}},
      {user(L"computer", L"WS01$", 0x1000, sid, L""), MakeUserInfo(sidText, L"WS01$", {}, 0x7D6C), {}, {}},
      {user(L"user", L"off", 0x202, sid, L""), [&] {
         auto r = MakeUserInfo(sidText, L"off", {}, 0x7D64);
         // The value 0x202 is 0x200 with the disabled bit 0x2. The expected record differs from
         // the default one in its account flags alone: 0x80 gains 0x40 and becomes 0xC0.
         r.account_flags = 0xC0;
         return r;
       }(), {}, {}},
      {user(L"group", L"g", 0, sid, L""), {}, DirectoryObjectError::kClass, L""},
      {user(L"User", L"g", 0, sid, L""), {}, DirectoryObjectError::kClass, L""},  // class names are exact
      {user(L"user", L"", std::nullopt, {}, L""), {}, DirectoryObjectError::kMissingAttribute, L"sAMAccountName"},
      {user(L"user", L"a", std::nullopt, {}, L""), {}, DirectoryObjectError::kMissingAttribute, L"userAccountControl"},
      {user(L"user", L"a", 0, {}, L""), {}, DirectoryObjectError::kMissingAttribute, L"objectSid"},
      {user(L"user", L"a", 0, {1, 2, 3}, L""), {}, DirectoryObjectError::kBadSid, L"objectSid"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto got = RecordFromDirectoryObject(cases[i].object);
    EXPECT_EQ(got.record, cases[i].record) << i;
    // This has to be an ASSERT: the lines below dereference the expected error, which is empty
    // when the two sides disagree.
    ASSERT_EQ(got.error.has_value(), cases[i].error.has_value()) << i;
    if (got.error) {
      EXPECT_EQ(got.error->kind, *cases[i].error) << i;
      EXPECT_EQ(got.error->attribute, cases[i].attribute) << i;
    }
  }
}

TEST(UsersRemoval, OneRefusedOthersGoSummaryWithHyphenLines) {
  auto& s = Standin();
  s.Reset();
  for (const wchar_t* n : {L"anna", L"boris", L"vera"}) s.settings.AddPrincipal(MakeUserInfo(n, std::wstring(n) + L"@KELVO.TEST"));
  // The second deletion is refused. Records are removed in list order, so this hits boris and
  // leaves vera after him to prove that the loop goes on.
  s.settings.FailCall(CallId::DeletePrincipal, 2, "Principal is in use");
  std::vector<std::shared_ptr<rarod::user_info_t>> records;
  for (const auto& p : s.settings.State().principals) records.push_back(std::make_shared<rarod::user_info_t>(p));
  // Adding the principals may have logged calls too; counting from here leaves just the removal's
  // calls in the log that is checked.
  const auto from = s.model.LoggedCallCount();
  const auto result = RemovePrincipals(records);
  ASSERT_EQ(result.removed.size(), 2u);
  EXPECT_EQ(result.removed[0]->name, L"anna");
  EXPECT_EQ(result.removed[1]->name, L"vera");
  EXPECT_EQ(result.failures, (std::map<std::wstring, std::wstring>{{L"boris@KELVO.TEST", L"Principal is in use"}}));
  const auto log = s.LogFrom(from);
  ASSERT_EQ(log.size(), 3u);
  // Three requests are expected although two succeed: the refused call is logged as well, and the
  // names must follow the order of the records passed in.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log[i].callId, static_cast<std::int32_t>(CallId::DeletePrincipal));
    EXPECT_EQ(std::get<0>(log[i].Request<CallId::DeletePrincipal>()).name, records[i]->name);
  }
  ASSERT_EQ(s.settings.State().principals.size(), 1u);
  EXPECT_EQ(s.settings.State().principals[0].name, L"boris");

  const std::wstring dashes(72, L'-');
  // The failures come out in map order, so abe precedes zed though zed is given first. Quotes
  // inside a message are kept as they are, without escaping.
  EXPECT_EQ(RemovalFailureDetails({{L"zed", L"no"}, {L"abe", L"gone \"x\""}}),
            dashes + L"\r\n\"abe\" : \"gone \"x\"\"\r\n\"zed\" : \"no\"\r\n" + dashes);
}

TEST(UsersRecords, LocalNamesOfNonDirectoryPrincipals) {
  std::vector<std::shared_ptr<rarod::user_info_t>> set{
      std::make_shared<rarod::user_info_t>(MakeUserInfo(L"a", L"anna@KELVO.TEST")),
      std::make_shared<rarod::user_info_t>(MakeUserInfo(L"b", L"nohost")),
      std::make_shared<rarod::user_info_t>(MakeUserInfo(L"S-1", L"dir@AD.TEST", {}, 0x7D64))};
  // The local name is the part before the at sign, or the whole text when there is none. The
  // directory record is left out, so dir does not appear.
  EXPECT_EQ(ExistingLocalNames(set), (std::set<std::wstring>{L"anna", L"nohost"}));
}

}  // namespace
