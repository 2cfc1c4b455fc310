// A principal's own password change goes to this computer's authentication
// service through the change-password local RPC (served here by the service
// side's test stand-in): the four texts arrive as typed, a refusal comes back
// with the service's text, and a secret over 254 bytes never leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "authsvc-client/testing/change-password-service.h"
#include "authsvc-contract/rpc-contract.h"
#include "commonlib/error.h"
#include "controls/wizard.h"
#include "password-reset.h"
#include "platform/base/system.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/x11/x11.h"
#include "testing/x11-session.h"
#include "users-dialogs.h"
#include "platform/base/errors.h"
#include "platform/rpc/rpc.h"
#include "tools/rarod-standin/testing/world.h"

namespace {

using namespace authsvc_rpc;

// Globals, because the service calls a plain function that cannot carry test state. Each call
// overwrites the four texts.
std::string g_changed[4];
int g_calls = 0;
SRpcError g_refusal;

void ServeChangePassword(RPC_BINDING_HANDLE binding, SRpcError* e) {
  ++g_calls;
  cmid_test::ReceivePasswordChange(binding, g_changed, e);
  // The prepared refusal is used only when the texts were received without an error, so a failure
  // in receiving is not covered up.
  if (e->code == 0 && g_refusal.code != 0) *e = g_refusal;
}

class OwnPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    m_world.Reset();
    m_world.SetInstance("1", {.host = "rarod.example", .port = "3802", .taskPort = "3803",
                              .principal = "rarod/host", .dbHost = "db-host", .dbPort = "5432"});
    // The static makes the registration run once per process, though SetUp runs before each test;
    // the counter and the refusal are reset every time.
    static const RPC_STATUS served = cmid_test::ServeChangePassword(&ServeChangePassword);
    ASSERT_EQ(served, 0);
    g_calls = 0;
    g_refusal = {};
  }
  rarod_standin::CWorld& m_world = rarod_standin::CWorld::Get({.prefix = "rpc", .instances = {"1"}});
};

TEST_F(OwnPassword, TextsArriveRefusalsComeBackLongSecretsStay) {
  kelvo_users::ChangeOwnPassword(L"иван@KELVO.TEST", L"старый", L"новый-1", L"новый-2");
  EXPECT_EQ(g_changed[0], "иван@KELVO.TEST");
  EXPECT_EQ(g_changed[1], "старый");
  EXPECT_EQ(g_changed[2], "новый-1");
  EXPECT_EQ(g_changed[3], "новый-2");  // the service judges the two new ones

  // The code is above the largest signed 32-bit value, hence the cast.
  g_refusal = {static_cast<std::int32_t>(0x80070056), std::string("The current password is wrong.")};
  try {
    kelvo_users::ChangeOwnPassword(L"ivan", L"bad", L"n", L"n");
    ADD_FAILURE() << "a refusal was taken for success";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(ob::GetExceptionText(e)).find("The current password is wrong."), std::string::npos)
        << ob::GetExceptionText(e);
  }
  // A length of 255 is one over the limit. The unchanged counter shows that the secret was refused
  // before any call, not by the service.
  const int calls = g_calls;
  EXPECT_THROW(kelvo_users::ChangeOwnPassword(L"ivan", L"old", ob_str::shredded_wstring(255, L'x'), L"x"), CObError);
  EXPECT_EQ(g_calls, calls);
}

// The dialog under Xvfb: the three passwords typed and OK clicked by XTest;
// the service gets the four texts and the dialog ends with 5012.
TEST_F(OwnPassword, TypedAndClickedUnderXvfb) {
  using platform::ui::testing::CXClient;
  users_test::CUsersX11 x11;
  ASSERT_TRUE(x11.Started()) << x11.Error();
  CXClient& x = x11.X();
  auto& boxes = x11.boxes;
  kelvo_users::CPrincipalPasswordDlg dialog(L"rarod.example", L"ivan@KELVO.TEST", nullptr);
  const int fields[] = {5009, 5010, 5011};
  const char* texts[] = {"old1", "new1", "new1"};
  int field = 0, stage = 0;
  // After 30 seconds the poll cancels the dialog, so a lost click or key fails the result check
  // instead of hanging DoModal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A small state machine run while DoModal blocks: stage 0 clicks a field, 1 types into it once
  // it has the focus, 2 clicks OK once it is enabled, 3 waits for the end.
  users_test::CPoll polling([&] {
    HWND active = GetActiveWindow();
    if (!active) return;
    if (std::chrono::steady_clock::now() > deadline) {
      EndDialog(active, IDCANCEL);
      return;
    }
    const auto centre = [](HWND w) {
      RECT r{};
      GetWindowRect(w, &r);
      return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    // Clicks wait until the X server has given the window the focus, as keys typed earlier could
    // go elsewhere.
    if (stage == 0 && x.HasFocus(platform::ui::X11WindowOf(active))) {
      const POINT p = centre(GetDlgItem(active, fields[field]));
      x.Click(p.x, p.y);
      stage = 1;
    } else if (stage == 1 && GetFocus() == GetDlgItem(active, fields[field])) {
      for (const char* c = texts[field]; *c; ++c) x.Tap(CXClient::KeyOf(*c));
      // The first two fields lead back to stage 0 for the next one; after the third, field is 3
      // and no longer indexes the arrays, so the stage must move to 2.
      stage = ++field < 3 ? 0 : 2;
    } else if (stage == 2 && IsWindowEnabled(GetDlgItem(active, kelvo_users::CPrincipalPasswordDlg::kOk))) {
      const POINT p = centre(GetDlgItem(active, kelvo_users::CPrincipalPasswordDlg::kOk));
      x.Click(p.x, p.y);
      stage = 3;
    }
  });
  const INT_PTR result = dialog.DoModal(nullptr);
  // Stopped before the results are checked, as the poll works on this function's locals by
  // reference.
  polling.Stop();
  EXPECT_EQ(result, kelvo_users::CPrincipalPasswordDlg::kOk) << "stage " << stage << " field " << field;
  EXPECT_EQ(g_changed[0], "ivan@KELVO.TEST");
  EXPECT_EQ(g_changed[1], "old1");
  EXPECT_EQ(g_changed[2], "new1");
  EXPECT_EQ(g_changed[3], "new1");
  // Exactly one box is expected, so a warning shown beside the success message would fail the
  // test; the assert also guards the index below.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], L"Your password has been changed.");
}

}  // namespace
