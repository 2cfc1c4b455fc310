// The principals offered for a log-in, with the stand-ins of both token
// libraries in place: a PKCS#11 token and an iButton medium appear in the list
// and go again, each change told once; built and taken down without either
// library, the holder offers the user principals alone.
#include "client/principal-holder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "libhwauth/testing/token-standins.h"
#include "libui/manager.h"
#include "platform/base/testing/machine-root.h"

namespace {

const std::uint8_t kKey[8] = {0x01, 1, 2, 3, 4, 5, 6, 7};

class Changes {
 public:
  void Tell() {
    std::lock_guard guard(m_lock);
    ++m_count;
    m_changed.notify_all();
  }
  // Waits (bounded) until `done` holds after a change.
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] {
      guard.unlock();
      const bool ok = done();
      guard.lock();
      return ok;
    });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_count = 0;
};

// The client's own texts, as the client loads them before its windows.
void LoadClientTexts(const std::string& language) {
  auto& m = ui::manager::instance();
  m.load_module("Quillon-res.dll");
  m.load_module("libui-ob-res.dll");
  m.set_language(language);
}

std::vector<std::string> All(app::principal_holder& holder) {
  std::vector<std::string> out;
  for (const auto& p : holder.principals()) out.push_back(p->DisplayName());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Present(app::principal_holder& holder) {
  std::vector<std::string> out;
  for (const auto& p : holder.principals())
    if (p->IsReady() || p->IsBlank()) out.push_back(p->DisplayName());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ClientPrincipals, TokensComeAndGoEachChangeToldOnce) {
  LoadClientTexts("ru");
  ob_test::CMachineRoot root;
  ob_test::CMirelStandin standin;
  ASSERT_TRUE(standin.Place());
  ASSERT_TRUE(ob_test::CFakeCryptoki::Place(ob_test::SystemFolder().parent_path() / "jacarta"));
  Changes changes;
  {
    app::principal_holder holder({20, [&] { changes.Tell(); }});
    EXPECT_TRUE(holder.has_pkcs11());
    EXPECT_TRUE(holder.has_ibutton());
    const std::string absent = " - пусто";
    // The iButton library tells its subscriber once as it starts: counted
    // from when it has.
    standin.Idle();
    const std::uint64_t first = holder.changes();

    // A PKCS#11 token in and out: one change each.
    ob_test::CFakeCryptoki::Insert(4, "Card", "0000ABCD");
    ASSERT_TRUE(changes.WaitFor([&] { return Present(holder) == std::vector<std::string>{"Card 0000-ABCD" + absent}; }));
    EXPECT_EQ(holder.changes(), first + 1);
    ob_test::CFakeCryptoki::Remove(4);
    ASSERT_TRUE(changes.WaitFor([&] { return Present(holder).empty(); }));
    EXPECT_EQ(holder.changes(), first + 2);
    // An iButton medium (its library tells of it on its own thread) beside a
    // token: both listed, then the fake module's removal takes the token away.
    ob_test::CFakeCryptoki::Insert(4, "Card", "0000ABCD");
    standin.Insert(0x21, kKey, "Key", "K");
    ASSERT_TRUE(changes.WaitFor([&] {
      return Present(holder) == std::vector<std::string>{"Card 0000-ABCD" + absent, "Key K" + absent};
    }));
    const std::uint64_t both = holder.changes();
    ob_test::CFakeCryptoki::Remove(4);
    ASSERT_TRUE(changes.WaitFor([&] { return Present(holder) == std::vector<std::string>{"Key K" + absent}; }));
    EXPECT_EQ(holder.changes(), both + 1);
    standin.Remove(kKey);
    ASSERT_TRUE(changes.WaitFor([&] { return Present(holder).empty(); }));
  }
}

// A SoftHSM2 token behind the eToken library's name on a machine whose
// product key is missing. The token principal's texts come from the resource
// module beside the program, which the missing key no longer hides, so the list
// is built: the client starts with principals to offer, the user's among them.
// A token's label ends with the client's own texts in the windows' language:
// in Russian " - пусто" for a token that holds no user and " - отсутствует"
// once it is gone; in English nothing after the token's name and serial.
TEST(ClientPrincipals, ATokensLabelEndsWithTheClientsTexts) {
  struct Row {
    const char* language;
    std::string noUser, absent;
  };
  const Row rows[] = {{"ru", " - пусто", " - отсутствует"}, {"en", "", ""}};
  ob_test::CMachineRoot root;
  ASSERT_TRUE(ob_test::CFakeCryptoki::Place(ob_test::SystemFolder().parent_path() / "jacarta"));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    LoadClientTexts(rows[i].language);
    Changes changes;
    app::principal_holder holder({20, [&] { changes.Tell(); }});
    ob_test::CFakeCryptoki::Insert(4, "Card", "0000ABCD");
    const std::string blank = "Card 0000-ABCD" + rows[i].noUser;
    EXPECT_TRUE(changes.WaitFor([&] { return Present(holder) == std::vector<std::string>{blank}; }))
        << "row " << i << ": " << (All(holder).empty() ? std::string() : All(holder).back());
    ob_test::CFakeCryptoki::Remove(4);
    const std::string gone = "Card 0000-ABCD" + rows[i].absent;
    EXPECT_TRUE(changes.WaitFor([&] {
      const auto all = All(holder);
      return Present(holder).empty() && std::find(all.begin(), all.end(), gone) != all.end();
    })) << "row " << i << ": " << (All(holder).empty() ? std::string() : All(holder).back());
  }
}

TEST(ClientPrincipals, AMachineWithoutItsProductKeyStillListsPrincipals) {
  ob_test::CMachineRoot root;
  const std::filesystem::path folder = root.Folder() / "softhsm";
  std::filesystem::create_directories(folder / "tokens");
  std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                          << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  ASSERT_EQ(std::system("softhsm2-util --init-token --free --label Soft --pin 1234 --so-pin 5678 > /dev/null"), 0);
  std::filesystem::create_symlink(SOFTHSM2_MODULE, ob_test::SystemFolder() / "eTPKCS11.so");
  {
    app::principal_holder holder({20, {}});
    EXPECT_FALSE(holder.principals().empty());
  }
  ::unsetenv("SOFTHSM2_CONF");
}

TEST(ClientPrincipals, WithoutEitherLibraryTheUsersAlone) {
  ob_test::CMachineRoot root;
  app::principal_holder holder({20, {}});
  EXPECT_FALSE(holder.has_pkcs11());
  EXPECT_FALSE(holder.has_ibutton());
  EXPECT_EQ(holder.changes(), 1u);
  for (const auto& p : holder.principals()) EXPECT_FALSE(p->IsReady() && !p->IsBlank()) << p->DisplayName();
}


// SoftHSM2 behind the eToken library's name and the fake module behind the
// other: the initialised SoftHSM2 token is offered (its free slot's blank token
// is not), the fake module's card comes beside it and its removal takes only
// that card away.
TEST(ClientPrincipals, ASoftHsmTokenIsOfferedBesideTheFakeModulesCard) {
  ob_test::CMachineRoot root;
  const std::filesystem::path folder = root.Folder() / "softhsm";
  std::filesystem::create_directories(folder / "tokens");
  std::ofstream(folder / "softhsm2.conf") << "directories.tokendir = " << (folder / "tokens").string()
                                          << "\nobjectstore.backend = file\nlog.level = ERROR\n";
  ::setenv("SOFTHSM2_CONF", (folder / "softhsm2.conf").c_str(), 1);
  ASSERT_EQ(std::system("softhsm2-util --init-token --free --label Soft --pin 1234 --so-pin 5678 > /dev/null"), 0);
  std::filesystem::create_symlink(SOFTHSM2_MODULE, ob_test::SystemFolder() / "eTPKCS11.so");
  ASSERT_TRUE(ob_test::CFakeCryptoki::Place(ob_test::SystemFolder().parent_path() / "jacarta"));
  const auto offered = [](app::principal_holder& holder) {
    std::vector<std::string> names;
    for (const auto& p : holder.offered()) names.push_back(p->DisplayName().substr(0, p->DisplayName().find(" - ")));
    std::sort(names.begin(), names.end());
    return names;
  };
  Changes changes;
  {
    app::principal_holder holder({20, [&] { changes.Tell(); }});
    ASSERT_TRUE(holder.has_pkcs11());
    std::string soft;
    ASSERT_TRUE(changes.WaitFor([&] {
      const auto names = offered(holder);
      if (names.size() != 1 || names[0].rfind("Soft ", 0) != 0) return false;
      soft = names[0];
      return true;
    })) << ::testing::PrintToString(offered(holder));
    ob_test::CFakeCryptoki::Insert(7, "Card", "0000ABCD");
    ASSERT_TRUE(changes.WaitFor([&] { return offered(holder) == std::vector<std::string>{"Card 0000-ABCD", soft}; }))
        << ::testing::PrintToString(offered(holder));
    ob_test::CFakeCryptoki::Remove(7);
    ASSERT_TRUE(changes.WaitFor([&] { return offered(holder) == std::vector<std::string>{soft}; }))
        << ::testing::PrintToString(offered(holder));
  }
  ::unsetenv("SOFTHSM2_CONF");
}

}  // namespace
