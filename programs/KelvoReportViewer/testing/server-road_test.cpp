// The start on the authentication server itself (the management daemon's
// service installed): the database is this computer's, at the BdPort setting.
#include <gtest/gtest.h>

#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/startup.h"
#include "commonlib/registry.h"
#include "platform/registry/registry.h"
#include "tools/rarod-standin/testing/world.h"

namespace rview {
namespace {

TEST(ServerRoadTest, LocalDatabaseAtThePortSettingAndTheInstanceIgnored) {
  auto& world = rarod_standin::CWorld::Get({.prefix = "rview-server", .instances = {"1"}, .rarodService = true});
  rarod_standin::CInstance refusing;
  refusing.authenticated = false;
  world.SetInstance("1", refusing);
  CStartup s;
  s.appFolder = "/opt/kelvo";
  std::optional<CHandOver> handOver;
  s.runMainWindow = [&](const CHandOver& h) {
    handOver = h;
    return 0;
  };
  EXPECT_EQ(RunViewer({"-i", "1", "-r", "x", "-g"}, s), 0);
  ASSERT_TRUE(handOver);
  EXPECT_EQ(handOver->outFile.value_or(""), "/opt/kelvo/x.json");
  EXPECT_EQ(Configuration::Instance().GetServerName().value_or(""), "localhost");
  EXPECT_EQ(Configuration::Instance().GetPort().value_or(""), "5432");
  EXPECT_EQ(CredsHolder::Instance().GetProxy(), "127.0.0.1");

  {
    CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("BdPort"), DWORD{6543});  // a number value gives its digits
  }
  EXPECT_EQ(RunViewer({"-r", "x"}, s), 0);
  EXPECT_EQ(Configuration::Instance().GetPort().value_or(""), "6543");
}

}  // namespace
}  // namespace rview
