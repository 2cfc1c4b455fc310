// The marker cache filled through the real client library from the daemon
// stand-in: every query of the cache on one world, as a table, with Cyrillic and
// Latin names folded the same under any process locale.
#include "console-pages/smarkers-cache.h"

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <functional>
#include <locale>

#include "commonlib/error.h"
#include "console-pages/testing/standin-connection.h"
#include "tools/rarod-standin/standin-scenario.h"

namespace {

using rarod::partaker_type_t;
using rarod_standin::CallId;
using Colors = std::vector<std::uint32_t>;

// Level ids are the loop number times 1000, so true gives 1000 to 5000 and false leaves out 1000,
// the cache's default level.
rarod_standin::CDirectoryModel::SState World(bool withDefaultLevel) {
  rarod_standin::CDirectoryModel::SState s;
  for (int l = withDefaultLevel ? 1 : 2; l <= 5; ++l)
    s.levels.push_back({l * 1000, L"Уровень " + std::to_wstring(l), L"", 0});
  // Repeats id 2000 after "Уровень 2", so a cache that let the later record win would show
  // "duplicate".
  s.levels.push_back({2000, L"duplicate", L"", 0});
  // Id 6 is the bits 2 and 4 together, and it is listed before 4 so that the expected texts prove
  // ordering by id, not by arrival.
  s.categories = {{1, L"Финансы", L"", 0x0000FF}, {2, L"Kadry", L"", 0x00FF00}, {6, L"Both", L"", 0xFF0000},
                  {4, L"Ops", L"", 0x123456}};
  // The three numbers are level, friends and categories.
  s.markers[{L"ESX-Ivan.Local", partaker_type_t::Hypervisor}] = {3000, 0x10, 3};
  // Level 6000 is deliberately absent from the levels above: the id can still be read, but asking
  // for its name throws.
  s.markers[{L"Сервер-Я", partaker_type_t::Hypervisor}] = {6000, 0, 6};
  s.markers[{L"esx-ivan.local", partaker_type_t::Hypervisor}] = {5000, 0, 0};  // a second key: not inserted
  s.markers[{L"dsk", partaker_type_t::Datastore}] = {2000, 0, 4};
  return s;
}

class SmarkersCacheTest : public ::testing::Test {
 protected:
  // One connection serves every test of the suite, so each test sets the directory's state itself
  // before its first Load.
  static void SetUpTestSuite() { s_conn = new console_test::CStandinConnection(); }
  static void TearDownTestSuite() {
    delete s_conn;
    s_conn = nullptr;
  }
  void SetUp() override {
    // Under a Turkish locale, when the machine has one, "I" would lower to a
    // dotless "ı" with the locale's rules.
    for (const char* name : {"tr_TR.UTF-8", "tr_TR.utf8", "C.UTF-8"}) {
      // std::locale throws for a name the machine does not have, which moves on to the next one.
      // If none exists the tests still run, under the locale already in force.
      try {
        std::locale::global(std::locale(name));
        std::setlocale(LC_ALL, name);
        break;
      } catch (const std::exception&) {
      }
    }
  }
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  void TearDown() override {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
  }
  static console_test::CStandinConnection* s_conn;
};
console_test::CStandinConnection* SmarkersCacheTest::s_conn = nullptr;

TEST_F(SmarkersCacheTest, QueriesOfALoadedCache) {
  s_conn->directory.SetState(World(true));
  console::CSmarkersCache cache;
  cache.Load(partaker_type_t::Hypervisor);
  // Three hypervisor markers were given, but two fold to the same key; the datastore's marker is
  // of a type not asked for.
  EXPECT_EQ(cache.ObjectCount(), 2u);

  struct Case {
    const char* what;
    std::function<void(const console::CSmarkersCache&, std::size_t)> check;
  };
  // The rows take the cache as const, so they cannot disturb each other; the calls that change it
  // come after the table.
  const auto cases = std::to_array<Case>({
      {"level id, any case", [](const auto& c, std::size_t i) {
         EXPECT_EQ(c.GetObjectSmarkerLevelId(L"ESX-IVAN.LOCAL"), 3000u) << i;
         EXPECT_EQ(c.GetObjectSmarkerLevelId(L"esx-ivan.local"), 3000u) << i;
         EXPECT_EQ(c.GetObjectSmarkerLevelId(L"сервер-я"), 6000u) << i;
       }},
      {"object not held", [](const auto& c, std::size_t i) {
         EXPECT_EQ(c.GetObjectSmarkerLevelId(L"other"), 1000u) << i;
         EXPECT_EQ(c.GetObjectSmarkerLevelName(L"other"), L"Уровень 1") << i;
         EXPECT_EQ(c.GetObjectSmarkerCategoryColors(L"other"), Colors{}) << i;
         EXPECT_EQ(c.GetObjectSmarkerCategoriesText(L"other"), L"") << i;
         // A hypervisor's friends bit, which stands in because there is no record to read.
         EXPECT_EQ(c.GetObjectFriends(L"other"), 0x10u) << i;
       }},
      {"level names, first record of an id wins", [](const auto& c, std::size_t i) {
         EXPECT_EQ(c.GetObjectSmarkerLevelName(L"Esx-Ivan.local"), L"Уровень 3") << i;
         EXPECT_EQ(c.GetObjectSmarkerLevelName(2000u), L"Уровень 2") << i;
         EXPECT_EQ(c.GetDefaultLevel().name, L"Уровень 1") << i;
       }},
      {"categories: two bits need both, names joined low id first", [](const auto& c, std::size_t i) {
         // Mask 3 contains 1 and 2 whole. Of id 6 it has only bit 2, so "Both" is left out.
         EXPECT_EQ(c.GetObjectSmarkerCategoryColors(L"ESX-IVAN.LOCAL"), (Colors{0x0000FF, 0x00FF00})) << i;
         EXPECT_EQ(c.GetObjectSmarkerCategoriesText(L"ESX-IVAN.LOCAL"), L"Финансы; Kadry") << i;
         // Mask 6 contains 2, 4 and 6, but not 1.
         EXPECT_EQ(c.GetObjectSmarkerCategoriesText(L"СЕРВЕР-Я"), L"Kadry; Ops; Both") << i;
         EXPECT_EQ(c.GetSmarkerCategoryColors(2), Colors{0x00FF00}) << i;
         EXPECT_EQ(c.GetSmarkerCategoriesText(0), L"") << i;
         // A bit that belongs to no category is passed over without an error, unlike an unknown
         // level id.
         EXPECT_EQ(c.GetSmarkerCategoriesText(0x100), L"") << i;
         EXPECT_EQ(c.GetSmarkerCategoriesText(1), L"Финансы") << i;
       }},
      {"unknown level ids throw naming the id", [](const auto& c, std::size_t i) {
         // The first call reaches the throw through a held object's level, the second by passing
         // the id directly.
         for (auto call : {std::function<void()>([&] { c.GetObjectSmarkerLevelName(L"сервер-я"); }),
                           std::function<void()>([&] { c.GetObjectSmarkerLevelName(0u); })}) {
           try {
             call();
             ADD_FAILURE() << i;
           } catch (const CObError& e) {
             // 0x80004005 is E_FAIL; the cast lets the code be compared as unsigned.
             EXPECT_EQ(static_cast<std::uint32_t>(e.Code()), 0x80004005u) << i;
             EXPECT_TRUE(e.What() == "Unknown hierarchy security marker id 6000." ||
                         e.What() == "Unknown hierarchy security marker id 0.")
                 << i << " " << e.What();
           }
         }
       }},
      {"friends of a held object", [](const auto& c, std::size_t i) {
         EXPECT_EQ(c.GetObjectFriends(L"ESX-Ivan.local"), 0x10u) << i;
         // A stored 0 is returned as it is; the type's bit is only for objects not held.
         EXPECT_EQ(c.GetObjectFriends(L"Сервер-я"), 0u) << i;
       }},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    cases[i].check(cache, i);
  }

  // Updates and removals fold the same way.
  cache.UpdateObjectSmarker(L"NEW-Ёж", 2000, 0x10, 4);
  EXPECT_EQ(cache.GetObjectSmarkerLevelId(L"new-ёж"), 2000u);
  EXPECT_EQ(cache.GetObjectSmarkerCategoriesText(L"NEW-ЁЖ"), L"Ops");
  // The key is already held, so this must leave level 2000 in place and not reset it to the
  // default.
  cache.AddObject(L"New-ёж");
  EXPECT_EQ(cache.GetObjectSmarkerLevelId(L"new-ёж"), 2000u);
  // The dotted capital İ folds to a plain "i", which is why "index" finds this entry.
  cache.AddObject(L"İNDEX");
  EXPECT_EQ(cache.GetObjectSmarkerLevelId(L"index"), 1000u);
  // Now held with friends 0; before the AddObject call the answer would have been 0x10.
  EXPECT_EQ(cache.GetObjectFriends(L"index"), 0u);
  EXPECT_TRUE(cache.RemoveObject(L"ESX-IVAN.local"));
  EXPECT_EQ(cache.GetObjectSmarkerLevelId(L"esx-ivan.local"), 1000u);

  // Another type replaces everything.
  cache.Load(partaker_type_t::User);
  // The world has no markers for users, so anything counted here would be left over from the
  // hypervisors.
  EXPECT_EQ(cache.ObjectCount(), 0u);
  EXPECT_EQ(cache.GetObjectFriends(L"x"), 0u);
  EXPECT_EQ(cache.PartakerType(), partaker_type_t::User);
  cache.Load(partaker_type_t::Datastore);
  EXPECT_EQ(cache.GetObjectSmarkerCategoriesText(L"DSK"), L"Ops");
  // The friends mask follows the new type: 0 after the User load, 0x10 again for datastores.
  EXPECT_EQ(cache.GetObjectFriends(L"nothing"), 0x10u);
}

TEST_F(SmarkersCacheTest, NoDefaultLevelAndAFailedLoad) {
  s_conn->directory.SetState(World(false));
  console::CSmarkersCache cache;
  cache.Load(partaker_type_t::Hypervisor);
  const rarod::smarker_info_t none = cache.GetDefaultLevel();
  EXPECT_EQ(none.id, 1000);
  EXPECT_EQ(none.name, L"");
  // An object not held gets the empty name of the made-up default record, not an exception.
  EXPECT_EQ(cache.GetObjectSmarkerLevelName(L"not held"), L"");

  rarod_standin::CScenario scenario(s_conn->model);
  // Load asks for levels, then categories, then objects, so this refusal stops it halfway, with
  // the levels already replaced.
  scenario.Every<CallId::EnumSmarkerCategories>().Refuse(5, "categories are down");
  try {
    cache.Load(partaker_type_t::Datastore);
    ADD_FAILURE() << "the refusal was not passed on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "categories are down");
  }
  // These three checks pin down the state after the failure: the new type is set, the old objects
  // are gone, and the levels fetched before the refusal can be used.
  EXPECT_EQ(cache.PartakerType(), partaker_type_t::Datastore);
  EXPECT_EQ(cache.ObjectCount(), 0u);
  EXPECT_EQ(cache.GetObjectSmarkerLevelName(3000u), L"Уровень 3");
}

TEST(SmarkersCacheFold, KeysFoldWithoutTheLocale) {
  struct Case {
    std::wstring in, out;
  };
  // The rows touch the different rules of the fold: × lies among the Latin-1 capitals but stays, ı
  // stays, Ł (0x141) goes up by one, Ÿ leaves its block for 0xFF, and Ё and Ў move by 80 where П
  // moves by 32.
  const auto cases = std::to_array<Case>({
      {L"ABC-xyz", L"abc-xyz"}, {L"IVAN", L"ivan"}, {L"İ", L"i"}, {L"ı", L"ı"}, {L"ÄÖÜ×", L"äöü×"},
      {L"ПРИВЕТ Ёж", L"привет ёж"}, {L"ЎЄЇ", L"ўєї"}, {L"ΑΒΓ", L"αβγ"}, {L"Ł", L"ł"}, {L"Ÿ", L"ÿ"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(console::FoldObjectKey(cases[i].in), cases[i].out) << "row " << i;
  EXPECT_EQ(console::GetPartakerTypeMask(partaker_type_t::NetworkAdapter), 0x01u);
  EXPECT_EQ(console::GetPartakerTypeMask(partaker_type_t::VirtualMachine), 0x01u);
  EXPECT_EQ(console::GetPartakerTypeMask(partaker_type_t::ProtectedServer), 0x10u);
  EXPECT_EQ(console::GetPartakerTypeMask(partaker_type_t::Vlan), 0u);
  EXPECT_EQ(console::GetPartakerTypeMask(partaker_type_t::User), 0u);
}

}  // namespace
