/*
 * Checks how VcCredsProvider, CredsHolder and the credential store work together, with a lambda
 * standing in for the dialog. A new process is imitated by resetting the holder, which sets
 * FirstLoad again while the store keeps its entries. The steps of the first test build on each
 * other: what one dialog answer saves, a later provider reads back.
 */
#include "KelvoReportViewer/creds.h"

#include <gtest/gtest.h>

#include "KelvoReportViewer/log.h"
#include "cmid/cmid.h"
#include "commonlib/utf8.h"

namespace rview {
namespace {

class CredsTest : public ::testing::Test {
 protected:
  // The holder outlives each test; without the reset FirstLoad would stay false and the next
  // provider would not read the store.
  void SetUp() override {
    CredsHolder::Instance().Reset();
    Global::IsSilent = false;
  }
  // ShowDialog is static and the lambdas capture test locals by reference, so it must not outlive
  // the test.
  void TearDown() override { VcCredsProvider::ShowDialog = nullptr; }
};

TEST_F(CredsTest, StoredPerProxyAndLoadedOnce) {
  CredsHolder::Instance().SetProxy("10.0.0.5");
  int asked = 0;
  VcCredsProvider::ShowDialog = [&](const std::string& server, const std::string& user) {
    ++asked;
    EXPECT_EQ(server, "");
    EXPECT_EQ(user, "");
    // The blanks around server, user and password are there to be trimmed by Ask; the quote inside
    // the password must survive.
    return std::optional<CVcDialogResult>(CVcDialogResult{" vc.example ", "DOMAIN\\admin ", " pa's ", true});
  };
  {
    VcCredsProvider provider;
    EXPECT_EQ(provider.EntryName(), "Kelvo-VC-10.0.0.5");
    EXPECT_EQ(CredsHolder::Instance().GetUser(), "");
    EXPECT_TRUE(provider.Ask());
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(CredsHolder::Instance().GetHost(), "vc.example");
  EXPECT_EQ(CredsHolder::Instance().GetUser(), "DOMAIN\\admin");
  // The expected form is made from the trimmed password, which shows that trimming comes before
  // encoding.
  const std::string mangled = ToUtf8(cmidMangling(L"pa's"));
  EXPECT_EQ(CredsHolder::Instance().GetPwd(), mangled);
  EXPECT_NE(mangled, "pa's");

  // A new process: the store is read by the first provider only.
  CredsHolder::Instance().Reset();
  CredsHolder::Instance().SetProxy("10.0.0.5");
  VcCredsProvider again;
  EXPECT_EQ(CredsHolder::Instance().GetUser(), "DOMAIN\\admin");
  EXPECT_EQ(CredsHolder::Instance().GetPwd(), mangled);
  EXPECT_FALSE(CredsHolder::Instance().FirstLoad);

  // Another authentication server: another entry, nothing found.
  CredsHolder::Instance().Reset();
  CredsHolder::Instance().SetProxy("");
  VcCredsProvider other;
  EXPECT_EQ(other.EntryName(), "Kelvo-VC-127.0.0.1");
  EXPECT_EQ(CredsHolder::Instance().GetUser(), "");

  // Confirmed without "save": the server is kept, the user and password forgotten.
  CredsHolder::Instance().Reset();
  CredsHolder::Instance().SetProxy("10.0.0.5");
  VcCredsProvider::ShowDialog = [](const std::string& server, const std::string&) {
    EXPECT_EQ(server, "vc.example");
    return std::optional<CVcDialogResult>(CVcDialogResult{"vc2.example", "bob", "x", false});
  };
  // The temporary provider loads the entry first, so the dialog is offered vc.example from the
  // first answer.
  EXPECT_TRUE(VcCredsProvider().Ask());
  CredsHolder::Instance().Reset();
  CredsHolder::Instance().SetProxy("10.0.0.5");
  VcCredsProvider reread;
  EXPECT_EQ(CredsHolder::Instance().GetHost(), "vc2.example");
  EXPECT_EQ(CredsHolder::Instance().GetUser(), "");
}

TEST_F(CredsTest, UnattendedRunNeverWaitsOnTheDialog) {
  int asked = 0;
  VcCredsProvider::ShowDialog = [&](const std::string&, const std::string&) {
    ++asked;
    return std::optional<CVcDialogResult>();
  };
  Global::IsSilent = true;
  // A dialog is set here, so the refusal comes from IsSilent alone.
  EXPECT_FALSE(VcCredsProvider().Ask());
  Global::IsSilent = false;
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(VcCredsProvider().Ask());  // cancelled
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace rview
