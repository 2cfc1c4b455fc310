// The policy value sheet on the headless window layer, looked at while it runs
// (a timer of its owner fires inside the sheet's loop) and then cancelled: its
// caption carries the policy's name, OK and Cancel are the console's blue
// buttons, a caption too long for its place widens it and puts its edit under
// it (what follows moves down), a number edit takes the room it leaves, and a
// long check box grows to the page's margin. Cancel leaves the policy as it was.
#include "programs/KelvoAdmin/markers/policy-value-sheet.h"

#include <gtest/gtest.h>

#include <string>

#include "controls/text-utils.h"
#include "controls/window-utils.h"
#include "controls/wizard.h"
#include "platform/ui/atl/atlwin.h"
#include "platform/ui/dialog/dialogs.h"

namespace {

struct SSeen {
  bool found = false;
  std::wstring caption;
  bool blueOk = false, blueCancel = false;
  RECT longCaption{}, longEdit{}, nextCaption{}, numberCaption{}, numberEdit{}, numberSlot{}, box{}, boxSlot{}, page{};
  int longText = 0, numberText = 0;
  std::wstring notLaidOut;
};
SSeen g_seen;
std::wstring g_title;

RECT RectIn(HWND window, HWND page) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void CALLBACK LookAndCancel(HWND owner, UINT, UINT_PTR id, DWORD) {
  HWND sheet = FindWindowW(nullptr, g_title.c_str());
  if (sheet == nullptr) return;
  KillTimer(owner, id);
  g_seen.found = true;
  wchar_t text[128] = {};
  GetWindowTextW(sheet, text, 128);
  g_seen.caption = text;
  g_seen.blueOk = GetPropW(GetDlgItem(sheet, IDOK), platform::ui::atl::kObjectProp) != nullptr;
  g_seen.blueCancel = GetPropW(GetDlgItem(sheet, IDCANCEL), platform::ui::atl::kObjectProp) != nullptr;
  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  // Slot 0: the long text caption (1024) and its edit (the first made, 4000);
  // slot 1: the number (caption 1051, edit 4001, place 1155); slot 2: the check box (4002).
  g_seen.longCaption = RectIn(GetDlgItem(page, 1024), page);
  g_seen.longEdit = RectIn(GetDlgItem(page, 4000), page);
  g_seen.nextCaption = RectIn(GetDlgItem(page, 1051), page);
  g_seen.numberCaption = g_seen.nextCaption;
  g_seen.numberEdit = RectIn(GetDlgItem(page, 4001), page);
  g_seen.numberSlot = RectIn(GetDlgItem(page, 1155), page);
  g_seen.box = RectIn(GetDlgItem(page, 4002), page);
  g_seen.boxSlot = RectIn(GetDlgItem(page, 1156), page);
  GetClientRect(page, &g_seen.page);
  wchar_t label[256] = {};
  GetDlgItemTextW(page, 1024, label, 256);
  g_seen.longText = ob_ctl::GetTextWidth(label, GetDlgItem(page, 1024));
  GetDlgItemTextW(page, 1051, label, 256);
  g_seen.numberText = ob_ctl::GetTextWidth(label, GetDlgItem(page, 1051));
  GetDlgItemTextW(page, 1430, label, 256);
  g_seen.notLaidOut = label;
  PostMessageW(sheet, WM_COMMAND, IDCANCEL, 0);
}

TEST(PolicyValueSheet, CaptionBlueButtonsAndCaptionsWidenedThenCancelled) {
  EXPECT_EQ(markers::PolicySheetCaption(L"Policy: %s", L"Logging"), L"Policy: Logging");
  EXPECT_EQ(markers::PolicySheetCaption(L"", L"Logging"), L"Logging");
  EXPECT_EQ(markers::FillIn(L"Not here: %s.", L"a, b"), L"Not here: a, b.");
  EXPECT_EQ(markers::FillIn(L"Not here: %ls.", L"a"), L"Not here: a.");

  HWND owner = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                               nullptr);
  const std::wstring wide(60, L'W');
  rarod::policy_info_t policy{
      L"svc",
      L"Service account",
      L"about it",
      true,
      {rarod::policy_value_t{'T', L"user", L"u", L"The account the service runs as on every host", true, L""},
       rarod::policy_value_t{'N', L"n", L"5", L"Retries before the account is locked", false, L"min=0|max=9"},
       rarod::policy_value_t{'S', L"s", L"1", wide, false, L""}}};
  const rarod::policy_info_t before = policy;
  const std::wstring format = ob_ctl::LoadUiString(markers::kSheetCaption);
  ASSERT_NE(format.find(L"%s"), std::wstring::npos);
  g_title = markers::PolicySheetCaption(format, policy.text_b);
  g_seen = {};
  SetTimer(owner, 1, 10, &LookAndCancel);
  EXPECT_FALSE(markers::EditPolicyValues(owner, policy, nullptr));
  DestroyWindow(owner);

  ASSERT_TRUE(g_seen.found);
  EXPECT_EQ(g_seen.caption, g_title);
  EXPECT_NE(g_seen.caption, L"Service account");
  EXPECT_TRUE(g_seen.blueOk);
  EXPECT_TRUE(g_seen.blueCancel);

  // The long caption is as wide as its text; its edit went under it, from the
  // caption's left edge, and the next slot moved below the edit.
  EXPECT_GE(g_seen.longCaption.right - g_seen.longCaption.left, g_seen.longText);
  EXPECT_EQ(g_seen.longEdit.left, g_seen.longCaption.left);
  EXPECT_GE(g_seen.longEdit.top, g_seen.longCaption.bottom);
  EXPECT_GE(g_seen.nextCaption.top, g_seen.longEdit.bottom);

  // The number's caption grew by less than the half slot its edit leaves: the
  // edit moved right by as much and stays on the caption's line.
  const int grown = g_seen.numberText - (g_seen.numberCaption.right - g_seen.numberCaption.left);
  EXPECT_LE(grown, 0);  // the caption holds its text now
  EXPECT_EQ(g_seen.numberEdit.top, g_seen.numberSlot.top);
  EXPECT_GT(g_seen.numberEdit.left, g_seen.numberSlot.left);
  EXPECT_LE(g_seen.numberEdit.right, g_seen.numberSlot.right);

  // The check box grew beyond its slot, towards the page's right margin.
  EXPECT_GT(g_seen.box.right, g_seen.boxSlot.right);
  EXPECT_LE(g_seen.box.right, g_seen.page.right);

  EXPECT_EQ(policy.values[0].text_b, before.values[0].text_b);
  EXPECT_EQ(policy.flag, before.flag);
  EXPECT_EQ(g_seen.notLaidOut, L"");
}

// Seven texts for six places: the seventh is named on the page (the resource
// text filled in), and keeps its value.
TEST(PolicyValueSheet, AParameterBeyondTheSlotsIsNamed) {
  HWND owner = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                               nullptr);
  rarod::policy_info_t policy{L"many", L"Many texts", L"", true, {}};
  for (int i = 1; i <= 7; ++i) {
    const std::wstring n = std::to_wstring(i);
    policy.values.push_back(rarod::policy_value_t{'T', L"t" + n, L"v" + n, L"Text " + n, false, L""});
  }
  g_title = markers::PolicySheetCaption(ob_ctl::LoadUiString(markers::kSheetCaption), policy.text_b);
  g_seen = {};
  SetTimer(owner, 1, 10, &LookAndCancel);
  EXPECT_FALSE(markers::EditPolicyValues(owner, policy, nullptr));
  DestroyWindow(owner);
  ASSERT_TRUE(g_seen.found);
  EXPECT_EQ(g_seen.notLaidOut, markers::FillIn(ob_ctl::LoadUiString(16474), L"Text 7"));
  EXPECT_NE(g_seen.notLaidOut.find(L"Text 7"), std::wstring::npos);
  EXPECT_EQ(policy.values[6].text_b, L"v7");
}

}  // namespace
