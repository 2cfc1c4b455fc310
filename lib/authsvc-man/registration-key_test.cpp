// The registry record of the registrations: which keys count as registrations,
// the values with their exact sizes, the Oskel port, and writes that fail.
#include "authsvc-man/registration-key.h"

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "platform/base/testing/machine-root.h"
#include "platform/registry/registry.h"

namespace {

// Initialised with the other namespace-scope objects, ahead of the test bodies that build a
// CMachineRoot.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("authsvc_man_tests");

// The enumerator lists the registry once, at its construction, so each call makes a new one to see
// the keys as they stand now.
std::vector<Authsvc_man::Registration> All() {
  std::vector<Authsvc_man::Registration> out;
  for (auto e = Authsvc_man::make_registrations_enumerator(); !e->at_end(); e->next()) out.push_back(e->current());
  return out;
}

TEST(RegistrationKey, OnlyDecimalKeysWithAServerAreRegistrations) {
  ob_test::CMachineRoot root;
  CRegistryKey(Authsvc_man::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  EXPECT_TRUE(All().empty());  // no "authsvc" key: nothing, no failure
  // "07" and "12" are digits with a server and count, as ids 7 and 12. "7a" and "-1" hold a
  // character that is no digit, "3" has an empty server and "4" has no value.
  const struct {
    const wchar_t* key;
    const wchar_t* server;  // null: no value
  } keys[] = {{L"07", L"a"}, {L"7a", L"b"}, {L"-1", L"c"}, {L"3", L""}, {L"4", nullptr}, {L"12", L"d"}};
  for (const auto& k : keys) {
    CRegistryKey key((std::wstring(Authsvc_man::kAuthsvcKey) + k.key).c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS,
                     true);
    if (k.server) key.SetValue(std::wstring(L"AuthsvcInfoServer"), std::wstring(k.server));
  }
  const auto all = All();
  // The size is checked before the map is filled, because a map would hide an id listed twice. The
  // map itself takes the registry's order out of the comparison.
  ASSERT_EQ(all.size(), 2u);
  std::map<std::int32_t, std::wstring> byId;
  for (const auto& r : all) byId[r.id] = r.server;
  EXPECT_EQ(byId, (std::map<std::int32_t, std::wstring>{{7, L"a"}, {12, L"d"}}));

  std::vector<std::wstring> matched;
  // The only key text of id 12 is "d": the name "d" matches it, "D" differs in case and "x"
  // matches nothing, which leaves the one entry "12d".
  Authsvc_man::for_each_matching_registration(
      [](const Authsvc_man::Registration& r) { return std::vector<std::wstring>{r.server}; }, {L"d", L"D", L"x"},
      [&](const Authsvc_man::Registration& r, const std::wstring& k) { matched.push_back(std::to_wstring(r.id) + k); });
  EXPECT_EQ(matched, std::vector<std::wstring>{L"12d"});
}

TEST(RegistrationKey, ValuesTheirSizesAndThePort) {
  ob_test::CMachineRoot root;
  const CRegistryKey product(Authsvc_man::kProductKey, HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  CRegistryKey(Authsvc_man::registration_key_path(L"2").c_str(), HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  Authsvc_man::clear_registration_info_server(L"2");
  std::vector<BYTE> raw;
  ASSERT_TRUE(CRegistryKey(Authsvc_man::registration_key_path(L"2").c_str(), HKEY_LOCAL_MACHINE, KEY_READ, false)
                  .GetValue(std::wstring(L"AuthsvcInfoServer"), raw));
  // The cleared value is still there as an empty text: 2 bytes, one UTF-16 terminator.
  EXPECT_EQ(raw.size(), 2u);
  EXPECT_FALSE(Authsvc_man::registration_has_info_server(L"2"));
  Authsvc_man::set_registration_info_server(L"2", L"srv");
  EXPECT_EQ(Authsvc_man::get_registration_info_server(L"2"), L"srv");
  Authsvc_man::delete_registration_info_server(L"2");
  Authsvc_man::delete_registration_info_server(L"2");  // missing: no error
  EXPECT_EQ(Authsvc_man::get_registration_info_server(L"2"), L"");

  EXPECT_FALSE(Authsvc_man::computer_principal_stored());
  product.SetValue(std::wstring(L"AuthsvcPrincipal"), std::wstring());
  // An empty principal is present but does not count as stored; the two questions differ only in
  // this case.
  EXPECT_FALSE(Authsvc_man::computer_principal_stored());
  EXPECT_TRUE(Authsvc_man::stored_computer_principal_present());

  EXPECT_EQ(Authsvc_man::oskel_port(), 3800u);
  product.SetValue(std::wstring(L"OskelPort"), DWORD{0});
  // A configured port of 0 gives the default, just as a missing value does.
  EXPECT_EQ(Authsvc_man::oskel_port(), 3800u);
  product.SetValue(std::wstring(L"OskelPort"), DWORD{4000});
  EXPECT_EQ(Authsvc_man::oskel_port(), 4000u);

  // A registration key that is gone: writing to it fails instead of passing
  // unnoticed.
  Authsvc_man::delete_registration_key(L"2");
  EXPECT_FALSE(Authsvc_man::registration_key_exists(L"2"));
  EXPECT_THROW(Authsvc_man::set_registration_info_server(L"2", L"srv"), CObError);
}

}  // namespace
