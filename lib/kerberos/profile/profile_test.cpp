// Each test runs in a process of its own (CTest runs every test alone): the
// process makes its Kerberos context once, from the file the test names in
// KRB5_CONFIG. What the editor writes is read back by a separate profile opened
// on a copy of the file, as another program would read it.
#include "kerberos/profile/profile.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "kerberos/context.h"
#include "kerberos/testing/krb_test_util.h"
#include "platform/base/errors.h"

namespace {

const auto* const g_machine = ob_test::InstallTestMachine("krbprofile-test");

using Items = std::vector<std::pair<std::string, std::string>>;

class ProfileFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    ASSERT_EQ(g_pKerberosContext, nullptr) << "run one test per process";
    m_path = g_machine->Folder() / "krb5.conf";
    std::ofstream(m_path) << text;
    ::setenv("KRB5_CONFIG", m_path.c_str(), 1);
  }
  std::string Text() const {
    std::ifstream in(m_path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The relations (or subsections) at names, in file order, as a fresh profile
  // on a copy of the file reads them.
  Items ReadBack(std::vector<const char*> names) {
    const auto copy = g_machine->Folder() / ("read-back-" + std::to_string(++m_copies) + ".conf");
    std::filesystem::copy_file(m_path, copy);
    profile_t profile = nullptr;
    const char* files[] = {copy.c_str(), nullptr};
    EXPECT_EQ(profile_init(files, &profile), 0);
    names.push_back(nullptr);
    void* iter = nullptr;
    Items items;
    if (profile_iterator_create(profile, names.data(), PROFILE_ITER_LIST_SECTION, &iter) == 0) {
      char* name = nullptr;
      char* value = nullptr;
      while (profile_iterator(&iter, &name, &value) == 0 && (name || value)) {
        items.emplace_back(name ? name : "", value ? value : "<section>");
        profile_release_string(name);
        profile_release_string(value);
      }
      profile_iterator_free(&iter);
    }
    profile_release(profile);
    return items;
  }

  std::filesystem::path m_path;
  int m_copies = 0;
};

const char kBase[] =
    "[libdefaults]\n"
    "  default_realm = HOME.TEST\n"
    "[realms]\n"
    "  HOME.TEST = {\n"
    "    kdc = home1\n"
    "    max_life = 10h\n"
    "    max_renewable_life = 7d\n"
    "  }\n"
    "  OLD.TEST = {\n"
    "    kdc = old1:88\n"
    "  }\n"
    "[domain_realm]\n"
    "  old.test = OLD.TEST\n"
    "  home.test = HOME.TEST\n";

std::int32_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const CObError& e) {
    return e.Code();
  }
  return 0;
}

}  // namespace

// A profile with only a default realm: empty maps, lifetimes 0, the default KDC
// ports and no default principal.
TEST_F(ProfileFile, EmptyProfileGivesDefaults) {
  Write("[libdefaults]\n  default_realm = EMPTY.TEST\n");
  const KrbProfileInfo info = CKerberosProfile::GetKdcList();
  EXPECT_TRUE(info.realms.empty());
  EXPECT_TRUE(info.domainRealms.empty());
  EXPECT_EQ(info.defaultRealm, "EMPTY.TEST");
  EXPECT_EQ(CKerberosProfile::GetMaxLife(), 0);
  EXPECT_EQ(CKerberosProfile::GetMaxRenewableLife(), 0);
  EXPECT_EQ(CKerberosProfile::PortList(), (std::vector<KdcPort>{{88, 17}, {750, 17}}));
  EXPECT_EQ(CKerberosProfile::GetDefaultPrincipal(), "");
}

// KDC values split at the colons (after a bracketed IPv6 address), empty values skipped, the later of two equal
// domain names kept; lifetimes parsed with the library's duration syntax.
TEST_F(ProfileFile, ReadsRealmsDomainsLifetimesAndPrincipal) {
  Write(
      "[libdefaults]\n  default_realm = HOME.TEST\n"
      "[realms]\n"
      "  HOME.TEST = {\n    kdc = dc1\n    kdc = dc1:88\n    kdc = a:b:c\n    kdc = \"\"\n"
      "    kdc = [fd00::2]:88\n    kdc = [fd00::3]\n"
      "    max_life = 10h\n    max_renewable_life = 7d\n  }\n"
      "  B.TEST = {\n  }\n"
      "[domain_realm]\n  x.test = B.TEST\n  y.test = HOME.TEST\n  x.test = HOME.TEST\n"
      "[appdefaults]\n  default_principal = admin@HOME.TEST\n");
  const KrbProfileInfo info = CKerberosProfile::GetKdcList();
  EXPECT_EQ(info.realms.at("HOME.TEST"),
            (std::vector<KdcEntry>{{"dc1", ""}, {"dc1", "88"}, {"a", "b"}, {"[fd00::2]", "88"}, {"[fd00::3]", ""}}));
  EXPECT_TRUE(info.realms.at("B.TEST").empty());
  EXPECT_EQ(info.domainRealms, (std::map<std::string, std::string>{{"x.test", "HOME.TEST"}, {"y.test", "HOME.TEST"}}));
  EXPECT_EQ(CKerberosProfile::GetMaxLife(), 36000);
  EXPECT_EQ(CKerberosProfile::GetMaxRenewableLife(), 7 * 86400);
  EXPECT_EQ(CKerberosProfile::GetDefaultPrincipal(), "admin@HOME.TEST");
}

// The port grammar on texts set in the process's profile (not flushed).
TEST_F(ProfileFile, PortListGrammar) {
  Write("[libdefaults]\n  default_realm = HOME.TEST\n");
  struct Case {
    const char* udp;
    const char* tcp;  // null: no relation
    std::vector<KdcPort> ports;
    bool fails;
  };
  const auto cases = std::to_array<Case>({
      {"88", nullptr, {{88, 17}}, false},
      {"88,", nullptr, {{88, 17}}, false},
      {"88,750", "88,89", {{88, 17}, {750, 17}, {88, 6}, {89, 6}}, false},
      {"88,88", nullptr, {{88, 17}, {88, 17}}, false},
      {"65624", nullptr, {{88, 17}}, false},  // kept in 16 bits
      {"88,,750", nullptr, {}, true},
      {",88", nullptr, {}, true},
      {" 88", nullptr, {}, true},
      {"88;750", nullptr, {}, true},
      {"4294967296", nullptr, {}, true},
      {"88", "x", {}, true},
  });
  profile_t profile = GetKerberosContext().profile;
  const char* udp[] = {"kdcdefaults", "kdc_ports", nullptr};
  const char* tcp[] = {"kdcdefaults", "kdc_tcp_ports", nullptr};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    (void)profile_clear_relation(profile, udp);
    (void)profile_clear_relation(profile, tcp);
    ASSERT_EQ(profile_add_relation(profile, udp, cases[i].udp), 0);
    if (cases[i].tcp) {
      ASSERT_EQ(profile_add_relation(profile, tcp, cases[i].tcp), 0);
    }
    if (cases[i].fails) {
      EXPECT_EQ(CodeOf([] { (void)CKerberosProfile::PortList(); }), static_cast<std::int32_t>(E_INVALIDARG))
          << "row " << i;
    } else {
      EXPECT_EQ(CKerberosProfile::PortList(), cases[i].ports) << "row " << i;
    }
  }
}

// A new realm gets its KDCs and a lifetime for each (the library groups
// relations of one name together in the file), then its domain relation; a changed realm gets its KDCs replaced; a removed one goes with its
// domain relation; the default realm is never touched; one write at the end.
TEST_F(ProfileFile, UpdateRealmsAddsChangesRemovesButNeverTheDefault) {
  Write(kBase);
  ob_test::CLogCapture log;
  RealmKdcMap current = CKerberosProfile::GetKdcList().realms;
  RealmKdcMap desired = {
      {"EXAMPLE.COM", {{"dc1", ""}, {"dc2", "88"}}},
      {"HOME.TEST", {{"other", "99"}}},  // the default realm: left alone
  };
  // Nothing to do while desired equals current: no write, no line.
  const auto before = std::filesystem::last_write_time(m_path);
  const std::string textBefore = Text();
  CKerberosProfile::UpdateRealms(current, current, "");
  EXPECT_EQ(Text(), textBefore);
  EXPECT_EQ(std::filesystem::last_write_time(m_path), before);
  EXPECT_TRUE(log.Lines().empty());

  current.erase("HOME.TEST");  // the default realm is not removed either way
  CKerberosProfile::UpdateRealms(current, desired, "");
  EXPECT_EQ(ReadBack({"realms", "EXAMPLE.COM"}),
            (Items{{"kdc", "dc1"}, {"kdc", "dc2:88"}, {"max_life", "10h"}, {"max_life", "10h"}}));
  EXPECT_EQ(ReadBack({"realms", "HOME.TEST"}),
            (Items{{"kdc", "home1"}, {"max_life", "10h"}, {"max_renewable_life", "7d"}}));
  EXPECT_TRUE(ReadBack({"realms", "OLD.TEST"}).empty());
  EXPECT_EQ(ReadBack({"domain_realm"}), (Items{{"example.com", "EXAMPLE.COM"}, {"home.test", "HOME.TEST"}}));
  EXPECT_EQ(log.Find(3, "** [UPDATE_REALMS]"),
            (std::vector<std::string>{"** [UPDATE_REALMS] [REMOVE_REALM] [OLD.TEST]",
                                      "** [UPDATE_REALMS] [ADD_REALM] [EXAMPLE.COM]"}));
  EXPECT_EQ(log.Find(3, "** [KDC]"), (std::vector<std::string>{"** [KDC] dc1", "** [KDC] dc2:88"}));
  EXPECT_EQ(log.Find(4, "[UPDATE_REALMS]"), (std::vector<std::string>{"=> [UPDATE_REALMS]", "<= [UPDATE_REALMS]"}));

  // A changed realm: its KDCs replaced, lifetimes and domain relation kept.
  log.Clear();
  RealmKdcMap changed = {{"EXAMPLE.COM", {{"dc3", ""}}}};
  CKerberosProfile::UpdateRealms(CKerberosProfile::GetKdcList().realms, changed, "HOME.TEST");
  EXPECT_EQ(ReadBack({"realms", "EXAMPLE.COM"}), (Items{{"kdc", "dc3"}, {"max_life", "10h"}, {"max_life", "10h"}}));
  EXPECT_EQ(log.Find(3, "** [UPDATE_REALMS]"),
            (std::vector<std::string>{"** [UPDATE_REALMS] [UPDATE_REALM] [EXAMPLE.COM]"}));
}

// Removing a realm without a domain relation fails with the library's code and
// one WARNING line, writes nothing, and its half-done edit (the section already
// removed in memory) does not reach the file with the next write.
TEST_F(ProfileFile, FailedUpdateWritesNothingAndIsDiscarded) {
  Write(
      "[libdefaults]\n  default_realm = HOME.TEST\n"
      "[realms]\n  HOME.TEST = {\n    kdc = home1\n  }\n  LOST.TEST = {\n    kdc = lost1\n  }\n"
      "[domain_realm]\n  home.test = HOME.TEST\n");
  ob_test::CLogCapture log;
  const std::string before = Text();
  const RealmKdcMap current = CKerberosProfile::GetKdcList().realms;
  EXPECT_EQ(CodeOf([&] { CKerberosProfile::UpdateRealms(current, {}, ""); }), static_cast<std::int32_t>(0xAACA6003));
  EXPECT_EQ(Text(), before);
  EXPECT_EQ(log.Find(2, "** [THROW] [KERBEROS] [0xaaca6003]").size(), 1u);
  EXPECT_EQ(log.Find(4, "<= [UPDATE_REALMS]").size(), 1u);

  CKerberosProfile::SetNAT(true);
  EXPECT_EQ(ReadBack({"realms", "LOST.TEST"}), (Items{{"kdc", "lost1"}}));
  EXPECT_EQ(CKerberosProfile::GetKdcList().realms.count("LOST.TEST"), 1u);
}

// SetNAT replaces the relation, whatever was there; twice gives one relation.
TEST_F(ProfileFile, SetNatTwiceLeavesOneRelation) {
  Write("[libdefaults]\n  default_realm = HOME.TEST\n  noaddresses = no\n  noaddresses = maybe\n");
  CKerberosProfile::SetNAT(true);
  CKerberosProfile::SetNAT(true);
  Items libdefaults = ReadBack({"libdefaults"});
  EXPECT_EQ(libdefaults, (Items{{"default_realm", "HOME.TEST"}, {"noaddresses", "yes"}}));
  CKerberosProfile::SetNAT(false);
  EXPECT_EQ(ReadBack({"libdefaults"}), (Items{{"default_realm", "HOME.TEST"}, {"noaddresses", "no"}}));
}

// UpdateKdcList replaces the listed realms' KDCs (a realm without any is no
// error) and writes once; a realm without a section fails and writes nothing;
// an empty map only writes.
TEST_F(ProfileFile, UpdateKdcListReplacesKdcs) {
  Write(std::string(kBase) + "[realms]\n  NEW.TEST = {\n  }\n");
  CKerberosProfile::UpdateKdcList({{"OLD.TEST", {"n1", "n2:750"}}, {"NEW.TEST", {"x"}}});
  EXPECT_EQ(ReadBack({"realms", "OLD.TEST"}), (Items{{"kdc", "n1"}, {"kdc", "n2:750"}}));
  EXPECT_EQ(ReadBack({"realms", "NEW.TEST"}), (Items{{"kdc", "x"}}));
  const std::string text = Text();
  EXPECT_EQ(CodeOf([] { CKerberosProfile::UpdateKdcList({{"NEW.TEST", {}}, {"NONE.TEST", {"y"}}}); }),
            static_cast<std::int32_t>(PROF_NO_SECTION));
  EXPECT_EQ(Text(), text);
  CKerberosProfile::UpdateKdcList({});
  EXPECT_EQ(ReadBack({"realms", "NEW.TEST"}), (Items{{"kdc", "x"}}));
  EXPECT_EQ(CKerberosProfile::GetKdcList().realms.at("OLD.TEST"), (std::vector<KdcEntry>{{"n1", ""}, {"n2", "750"}}));
}

// The service's form: made from the file, it brings the realms in line with the
// server's table (own realm untouched); the same table again writes nothing.
TEST_F(ProfileFile, ServiceFormUpdatesRealmsFromTheTable) {
  Write(kBase);
  ob_test::CLogCapture log;
  CKerberosProfile profile;
  EXPECT_EQ(profile.Realms().size(), 2u);
  const RealmSectionTable table = {
      {"CORP.LOCAL", {{"dc.corp.local", ""}, {"dc2.corp.local", "88"}}},
      {"ZONE.LOCAL", {{"zone-dc", ""}}},
  };
  profile.UpdateRealms(table, "ZONE.LOCAL");
  EXPECT_EQ(ReadBack({"realms", "CORP.LOCAL"}), (Items{{"kdc", "dc.corp.local"},
                                                       {"kdc", "dc2.corp.local:88"},
                                                       {"max_life", "10h"},
                                                       {"max_life", "10h"}}));
  EXPECT_TRUE(ReadBack({"realms", "ZONE.LOCAL"}).empty());  // the own realm
  EXPECT_TRUE(ReadBack({"realms", "OLD.TEST"}).empty());
  EXPECT_TRUE(ReadBack({"realms", "HOME.TEST"}).empty());  // not in the table, not the own realm
  log.Clear();
  const std::string text = Text();
  profile.UpdateRealms(table, "ZONE.LOCAL");
  EXPECT_EQ(Text(), text);
  EXPECT_TRUE(log.Find(3, "[UPDATE_REALMS]").empty());
  profile.SetNAT(true);
  EXPECT_EQ(ReadBack({"libdefaults"}).back(), (std::pair<std::string, std::string>{"noaddresses", "yes"}));
}

// The service's form takes each KDC as a (host, port) pair and writes
// "host[:port]"; a table outside the realm, host and port grammar is refused
// with ERROR_INVALID_DATA before any edit: the file and the object's view stay.
TEST_F(ProfileFile, ServiceFormTakesHostAndPortPairsAndRefusesBadOnes) {
  Write(kBase);
  CKerberosProfile profile;
  struct Case {
    const char* what;
    const char* realm;
    std::vector<std::pair<std::string, std::string>> pairs;
    Items written;  // empty: refused
  };
  const Case cases[] = {
      {"port present", "A.TEST", {{"dc1.corp.local", "88"}}, {{"kdc", "dc1.corp.local:88"}}},
      {"port empty", "B.TEST", {{"dc2", ""}}, {{"kdc", "dc2"}}},
      {"addresses, in order",
       "C.TEST",
       {{"10.0.0.2", "750"}, {"[fd00::2]", "88"}, {"[fd00::3]", ""}},
       {{"kdc", "10.0.0.2:750"}, {"kdc", "[fd00::2]:88"}, {"kdc", "[fd00::3]"}}},
      {"host with a relation after a line break", "D.TEST", {{"dc1\n  admin_server = evil", ""}}, {}},
      {"host with a closing brace", "D.TEST", {{"dc1}", ""}}, {}},
      {"port inside the host", "D.TEST", {{"dc1:88", ""}}, {}},
      {"empty host", "D.TEST", {{"", "88"}}, {}},
      {"port not a number", "D.TEST", {{"dc1", "88a"}}, {}},
      {"port out of range", "D.TEST", {{"dc1", "65536"}}, {}},
      {"a (\"kdc\", value) pair", "D.TEST", {{"kdc", "dc1"}}, {}},
      {"realm name with a space", "BAD REALM", {{"dc1", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Text();
    const RealmKdcMap seen = profile.Realms();
    const RealmSectionTable table = {{c.realm, c.pairs}};
    if (c.written.empty()) {
      EXPECT_EQ(CodeOf([&] { profile.UpdateRealms(table, "HOME.TEST"); }), static_cast<std::int32_t>(ERROR_INVALID_DATA));
      EXPECT_EQ(Text(), before);
      EXPECT_EQ(profile.Realms(), seen);
      continue;
    }
    profile.UpdateRealms(table, "HOME.TEST");
    Items expected = c.written;
    for (std::size_t i = 0; i < c.pairs.size(); ++i) expected.emplace_back("max_life", "10h");
    EXPECT_EQ(ReadBack({"realms", c.realm}), expected);
    EXPECT_EQ(profile.Realms().count(c.realm), 1u);
  }
}
