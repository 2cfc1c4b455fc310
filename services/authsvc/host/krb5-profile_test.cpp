/*
 * Runs the profile editor on real files and reads the results back through a separately opened
 * profile, so what is checked is what reached the disk. The first test takes one file through
 * creation, two realm tables and both NAT settings, each step building on the one before. The
 * second fills a small disk and checks that failed updates throw and leave the file's bytes
 * unchanged.
 */
#include "authsvc/host/krb5-profile.h"

#include <profile.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "commonlib/error.h"
#include "platform/base/testing/fault-kit.h"

namespace {

// Every value of a relation of the file.
std::vector<std::string> Values(const std::string& path, std::vector<const char*> names) {
  const char* files[] = {path.c_str(), nullptr};
  profile_t profile = nullptr;
  EXPECT_EQ(profile_init_flags(files, 0, &profile), 0);
  // Callers pass only the path; the terminating null the library needs is added here.
  names.push_back(nullptr);
  char** values = nullptr;
  std::vector<std::string> out;
  // A missing relation gives an empty list, which the tests use to check that something was
  // removed.
  if (profile_get_values(profile, names.data(), &values) == 0) {
    for (char** v = values; *v; ++v) out.push_back(*v);
    profile_free_list(values);
  }
  profile_release(profile);
  return out;
}

TEST(KerberosProfile, RealmsFollowTheTableAndNatSetsNoAddresses) {
  // The process id in the name keeps test processes running at the same time off each other's
  // file.
  const std::string path = std::filesystem::temp_directory_path() / ("krb5-" + std::to_string(::getpid()) + ".ini");
  std::filesystem::remove(path);
  authsvc_host::CKerberosProfile profile(path);
  // A file that does not exist yet is made.
  ASSERT_NO_THROW(profile.SetNAT(false));
  // Covers both KDC forms, with and without a port, and an own realm that is not the first in the
  // table.
  profile.UpdateRealms({{"CORP.LOCAL", {{"dc1.corp.local", "88"}, {"dc2.corp.local", ""}}},
                        {"ZONE.LOCAL", {{"10.0.0.1", ""}}}},
                       "ZONE.LOCAL");
  EXPECT_EQ(Values(path, {"realms", "CORP.LOCAL", "kdc"}),
            (std::vector<std::string>{"dc1.corp.local:88", "dc2.corp.local"}));
  EXPECT_EQ(Values(path, {"domain_realm", "corp.local"}), (std::vector<std::string>{"CORP.LOCAL"}));
  EXPECT_EQ(Values(path, {"domain_realm", "zone.local"}), (std::vector<std::string>{"ZONE.LOCAL"}));
  EXPECT_EQ(Values(path, {"realms", "CORP.LOCAL", "max_life"}), (std::vector<std::string>{"10h"}));
  EXPECT_EQ(Values(path, {"libdefaults", "default_realm"}), (std::vector<std::string>{"ZONE.LOCAL"}));

  // CORP.LOCAL is missing from this table and must go with its domain, while ZONE.LOCAL is known
  // and gets another KDC.
  profile.UpdateRealms({{"ZONE.LOCAL", {{"10.0.0.2", ""}}}}, "ZONE.LOCAL");
  EXPECT_TRUE(Values(path, {"realms", "CORP.LOCAL", "kdc"}).empty());
  EXPECT_TRUE(Values(path, {"domain_realm", "corp.local"}).empty());
  // A known realm's mapping is not written again, so this shows that the rewrite left it in place.
  EXPECT_EQ(Values(path, {"domain_realm", "zone.local"}), (std::vector<std::string>{"ZONE.LOCAL"}));
  EXPECT_EQ(Values(path, {"realms", "ZONE.LOCAL", "kdc"}), (std::vector<std::string>{"10.0.0.2"}));
  EXPECT_EQ(Values(path, {"libdefaults", "default_realm"}), (std::vector<std::string>{"ZONE.LOCAL"}));

  profile.SetNAT(true);
  EXPECT_EQ(Values(path, {"libdefaults", "noaddresses"}), (std::vector<std::string>{"yes"}));
  profile.SetNAT(false);
  EXPECT_EQ(Values(path, {"libdefaults", "noaddresses"}), (std::vector<std::string>{"no"}));
  // Switching NAT must leave the realm sections alone.
  EXPECT_EQ(Values(path, {"realms", "ZONE.LOCAL", "kdc"}), (std::vector<std::string>{"10.0.0.2"}));
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".bak");  // the library's copy of the file before its last update
}

// An update that does not fit (a full disk) fails, and the file the Kerberos
// library reads stays as it was: the profile writes a new file and moves it
// over the old one.
TEST(KerberosProfile, AnUpdateOnAFullDiskKeepsTheFile) {
  // The disk holds 1 MiB, and its own mount keeps the full-disk condition away from other tests.
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const std::string path = (disk.Path() / "krb5.1.ini").string();
  authsvc_host::CKerberosProfile profile(path);
  profile.UpdateRealms({{"ZONE.LOCAL", {{"10.0.0.1", ""}}}}, "ZONE.LOCAL");
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Taken after a successful update, so the comparison below is with a complete, valid file.
  const std::string earlier = read();
  std::map<std::string, authproto::RealmSection> many;
  // 3000 realms make the new text far larger than the existing file, so it cannot fit in the space
  // that file already has.
  for (int i = 0; i < 3000; ++i) many["R" + std::to_string(i) + ".LOCAL"] = {{"kdc" + std::to_string(i), "88"}};
  disk.Fill(0);
  EXPECT_THROW(profile.UpdateRealms(many, "ZONE.LOCAL"), std::exception);
  // Even this small change fails, because the whole file is written anew.
  EXPECT_THROW(profile.SetNAT(true), std::exception);
  // Compares inside EXPECT_TRUE, so a failure prints the short message and not both files'
  // contents.
  EXPECT_TRUE(read() == earlier) << "the file changed on a full disk";
  // The file is not only unchanged but can still be opened and read by the library.
  EXPECT_EQ(Values(path, {"realms", "ZONE.LOCAL", "kdc"}), (std::vector<std::string>{"10.0.0.1"}));
}

}  // namespace
