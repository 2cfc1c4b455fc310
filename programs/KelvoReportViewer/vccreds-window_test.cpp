/*
 * Checks the OK rule as a plain function over pairs of texts, then on a real window, where edits
 * must switch the button and the results must come back trimmed.
 */
#include "KelvoReportViewer/vccreds-window.h"

#include <gtest/gtest.h>

#include "commonlib/utf8.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/pump.h"

namespace rview {
namespace {

TEST(VcCredsWindowTest, OkRuleAndTrimmedResults) {
  const std::vector<std::tuple<std::string, std::string, bool>> rules = {
      {"", "", true}, {"vc", "", true}, {"vc", "bob", true}, {"", "bob", false}, {"  ", " bob ", false}, {"vc", "  ", true}};
  for (const auto& [server, user, enabled] : rules) EXPECT_EQ(frmVcCreds::OkEnabled(server, user), enabled) << server << "|" << user;

  // A user without a server is the one starting state in which OK must be disabled before anything
  // is typed.
  frmVcCreds dialog("", "bob");
  const HWND w = dialog.Create(nullptr);
  ASSERT_NE(w, nullptr);
  platform::ui::testing::Pump();
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, frmVcCreds::kClientWidth);
  EXPECT_EQ(client.bottom, frmVcCreds::kClientHeight);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDOK)));  // worked out when the boxes are filled
  // Setting the text raises EN_CHANGE, which makes the dialog re-evaluate OK; the spaces around
  // the values also test the trimming in Results.
  SetWindowTextW(GetDlgItem(w, frmVcCreds::kServer), L" vc.example ");
  platform::ui::testing::Pump();
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDOK)));
  // The apostrophe must survive: only the outer blanks go.
  SetWindowTextW(GetDlgItem(w, frmVcCreds::kPassword), L" pa's ");
  SendMessageW(GetDlgItem(w, frmVcCreds::kSave), BM_SETCHECK, BST_CHECKED, 0);
  const CVcDialogResult r = dialog.Results();
  EXPECT_EQ(r.server, "vc.example");
  EXPECT_EQ(r.user, "bob");
  EXPECT_EQ(r.password, "pa's");
  EXPECT_TRUE(r.save);
}

}  // namespace
}  // namespace rview
