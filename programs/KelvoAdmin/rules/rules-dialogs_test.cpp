// The rule properties dialog and the add-rule wizard on the headless window
// layer, driven by messages from inside their own loops: a rule whose user is
// not a choice opens and saves as its own user with its masks kept; a taken
// name is refused; the wizard's page flow from the templates to the explicit
// rule and back, and Finish with the proposed or a chosen principal. Each
// dialog and wizard step against its reviewed golden.
#include <gtest/gtest.h>

#include "platform/ui/testing/golden.h"
#include "rule-properties.h"
#include "rules-ops.h"
#include "rule-wizard.h"
#include "testing/dialog-driver.h"

namespace {

using namespace kelvo_rules;
using users_test::CDialogDriver;

// The window is repainted at once, children included, before the comparison, so the picture does
// not depend on paint messages still waiting. A mismatch does not stop the step, which still has
// to close the dialog for the modal loop to end.
void Golden(HWND window, const char* name) {
  CDialogDriver::Settle();
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window, name)) << name;
}

std::wstring Ui(unsigned id) { return console::LoadUiText(nullptr, id); }
// The order matters: the first text stands for "*" and the second for "#".
SpecialTexts Specials() { return {Ui(411), Ui(542)}; }

// Three choices in all, Alice and the two special ones. The stored rule's user is deliberately not
// among them.
PrincipalChoices Choices() {
  rarod::user_info_t alice;
  alice.name = L"alice@KELVO.TEST";
  alice.text_b = L"Alice";
  return BuildPrincipalChoices({alice}, Specials());
}

// Both masks differ from a full mask and from each other, so a dialog that reset or swapped them
// would be caught.
rarod::rule_t StoredRule() {
  rarod::rule_t r;
  r.id = 41;
  r.name = L"lan";
  r.description = L"The lab's network";
  r.user = L"gone@KELVO.TEST";
  r.target = L"ESX1";
  r.source = L"10.0.0.0";
  r.source_mask = 0x00FFFFFF;
  r.target_mask = 0x0000FFFF;
  r.protocol = 6;
  r.source_port = 0;
  r.target_port = 443;
  r.flags = rarod::RULE_FORCED_SSL_PROXY;
  return r;
}

TEST(RulePropertiesDialog, AUserWhoIsNotAChoiceStaysTheRulesUserAndTheMasksStay) {
  // The last argument stands in for the principal chooser. It cancels and adds nothing, so the
  // dialog must report at the end that no principals were added.
  CRulePropertiesDlg dialog(StoredRule(), Choices(), {L"lan", L"ssh"}, nullptr,
                            [](HWND, PrincipalChoices&, PrincipalEntry&, bool&) { return IDCANCEL; });
  CDialogDriver driver;
  std::wstring shownUser, shownSource, shownPort;
  bool sslShown = false;
  // The steps must be handed over before the dialog is started, because the modal call returns
  // only after the dialog closes. Each step then runs inside that loop and works on the locals
  // captured here.
  driver.Run({[&](HWND d) {
                shownUser = CDialogDriver::Text(d, 1053);
                shownSource = CDialogDriver::Text(d, 1025);
                shownPort = CDialogDriver::Text(d, 1030);
                sslShown = IsWindowVisible(GetDlgItem(d, 1371)) != FALSE;
                Golden(d, "rule-properties-208.png");
                CDialogDriver::Type(d, 1145, L"ssh");  // another rule's name
                // The taken name brings up a message and leaves the dialog open, which is what
                // gives the second step a window to work on. Its name, "lan", is in the list as
                // well but is the rule's own.
                CDialogDriver::Click(d, IDOK);
              },
              [&](HWND d) {
                CDialogDriver::Type(d, 1145, L"lan");
                CDialogDriver::Type(d, 1032, L"The lab's network, west");
                CDialogDriver::Click(d, IDOK);
              }});
  ASSERT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(shownUser, L"gone@KELVO.TEST");
  EXPECT_EQ(shownSource, L"10.0.0.0");
  EXPECT_EQ(shownPort, L"443");
  EXPECT_TRUE(sslShown);
  ASSERT_EQ(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, Ui(292));
  const rarod::rule_t rule = dialog.GetRule();
  EXPECT_EQ(rule.id, 41u);
  EXPECT_EQ(rule.user, L"gone@KELVO.TEST");
  // No step touches the masks, so they must be carried from the stored rule to the returned one.
  EXPECT_EQ(rule.source_mask, 0x00FFFFFFu);
  EXPECT_EQ(rule.target_mask, 0x0000FFFFu);
  EXPECT_EQ(rule.description, L"The lab's network, west");
  EXPECT_EQ(rule.target_port, 443u);
  EXPECT_EQ(rule.flags, rarod::RULE_FORCED_SSL_PROXY);
  EXPECT_FALSE(dialog.WerePrincipalsAdded());
}

// A rule as the server keeps it, without a source address and with a target in
// lower case: OK is enabled at once and, with nothing changed, the dialog gives
// the rule back as it was (the page sends no change); a source typed anew is
// saved trimmed and in upper case, the target still as it was.
TEST(RulePropertiesDialog, ARuleWithoutASourceOpensEditableAndUnchangedStaysTheSame) {
  rarod::rule_t stored = StoredRule();
  stored.source = L"";
  stored.target = L"esx1.lab";
  stored.user = L"alice@KELVO.TEST";
  stored.description = L"The lab";
  stored.flags = 0;
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "source typed" : "unchanged");
    CRulePropertiesDlg dialog(stored, Choices(), {L"lan"}, nullptr,
                              [](HWND, PrincipalChoices&, PrincipalEntry&, bool&) { return IDCANCEL; });
    CDialogDriver driver;
    bool okAtFirst = false;
    driver.Run({[&](HWND d) {
      okAtFirst = IsWindowEnabled(GetDlgItem(d, IDOK)) != FALSE;
      if (typed) CDialogDriver::Type(d, 1025, L"  pc-01 ");
      CDialogDriver::Click(d, IDOK);
    }});
    ASSERT_EQ(dialog.DoModal(nullptr), IDOK);
    EXPECT_TRUE(okAtFirst);
    EXPECT_TRUE(driver.boxes.empty());
    const rarod::rule_t rule = dialog.GetRule();
    // Putting the untouched target in upper case would count as a change and send a rule that
    // nobody edited.
    EXPECT_EQ(rule.target, L"esx1.lab");
    EXPECT_EQ(rule.source, typed ? L"PC-01" : L"");
    // Starting from true makes the unchanged pass meaningful: the comparison itself has to turn it
    // off. In the other pass the new source "PC-01" is the difference that keeps it on.
    bool send = true;
    PrepareChange(stored, rule, send);
    EXPECT_EQ(send, typed);
  }
}

TEST(RulePropertiesDialog, ProtocolChangesAndBadPortsKeepTheDialogOpen) {
  // This chooser picks Alice from the choices it is given and reports an addition, so both the new
  // user and the added state can be checked after the dialog closes.
  CRulePropertiesDlg dialog(StoredRule(), Choices(), {}, nullptr,
                            [](HWND, PrincipalChoices& choices, PrincipalEntry& chosen, bool& added) {
                              chosen = choices.at(L"Alice");
                              added = true;
                              return IDOK;
                            });
  CDialogDriver driver;
  // Both start at the value that would fail, so a step that never ran cannot pass the checks.
  bool sslAfterUdp = true, portsAfterIcmp = true;
  driver.Run({[&](HWND d) {
                HWND combo = GetDlgItem(d, 1027);
                // The entry is found by the protocol number stored with it, not by its position.
                // Selecting by message does not notify the dialog, so the change notice has to be
                // sent by hand, or the fields would not be switched.
                const auto choose = [&](int protocol) {
                  const int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
                  for (int i = 0; i < n; ++i)
                    if (SendMessageW(combo, CB_GETITEMDATA, i, 0) == protocol) SendMessageW(combo, CB_SETCURSEL, i, 0);
                  SendMessageW(d, WM_COMMAND, MAKEWPARAM(1027, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
                };
                // For UDP, protocol 17, the forced SSL control is hidden.
                choose(17);
                sslAfterUdp = IsWindowVisible(GetDlgItem(d, 1371)) != FALSE;
                CDialogDriver::Type(d, 1030, L"70000");  // reported at once
                // Changing to ICMP hides the port fields, so the 70000 typed just before no longer
                // keeps the dialog from closing and does not reach the rule.
                choose(1);
                portsAfterIcmp = IsWindowVisible(GetDlgItem(d, 1026)) != FALSE;
                CDialogDriver::Click(d, 1369);  // the chooser picks Alice
                CDialogDriver::Click(d, IDOK);
              }});
  ASSERT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_FALSE(sslAfterUdp);
  EXPECT_FALSE(portsAfterIcmp);
  // Only the first message matters here, so more than one is accepted. Its text names the allowed
  // range, 0 to 65535.
  ASSERT_GE(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, console::FormatUiText(Ui(310), 0, 65535));
  const rarod::rule_t rule = dialog.GetRule();
  EXPECT_EQ(rule.protocol, 1u);
  EXPECT_EQ(rule.source_port + rule.target_port, 0u);
  // The stored rule had forced SSL set; with a protocol that cannot use it, the saved flags must
  // not keep it.
  EXPECT_EQ(rule.flags & rarod::RULE_FORCED_SSL_PROXY, 0u);
  EXPECT_EQ(rule.user, L"alice@KELVO.TEST");
  EXPECT_TRUE(dialog.WerePrincipalsAdded());
}

// Each template brings two implicit rules, so finishing with them by mistake would give a count
// other than the single rule made by hand.
console::RuleTemplate Template(const wchar_t* name, int anonymous) {
  console::RuleTemplate t;
  t.name = name;
  t.descr = std::wstring(L"The rules of ") + name;
  t.allow_anonymous = anonymous;
  rarod::rule_t r;
  r.name = std::wstring(name) + L" rule";
  r.description = L"HTTPS";
  r.protocol = 6;
  r.target_port = 443;
  r.kind = 0;
  t.rules = {r, r};
  return t;
}

// The page on show is identified by comparing its position with that of each known page id. 0
// means that none matched, which the list of visited pages would reveal.
UINT CurrentTemplate(HWND sheet) {
  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
  for (UINT id : {5008u, 5009u, 5010u, 5011u, 5012u})
    if (PropSheet_IdToIndex(sheet, id) == PropSheet_HwndToIndex(sheet, page)) return id;
  return 0;
}

TEST(RuleWizard, TemplatesThenBackToTheExplicitRuleWhichAloneIsFinished) {
  // The taken name is the plain default, which forces a numbered suggestion later. The templates
  // come from a function, so the list can be filled after its page opens; the second step
  // therefore waits for rows.
  CRuleWzd wizard(L"esx1", true, Choices(), {Ui(10145)}, Ui(411), nullptr, {},
                  [] { return std::vector<console::RuleTemplate>{Template(L"Web", 1), Template(L"Mail", -1)}; });
  CDialogDriver driver;
  std::vector<UINT> visited;
  std::wstring proposed, proposedAgain, name;
  driver.Run({[&](HWND sheet) {
                visited.push_back(CurrentTemplate(sheet));
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              CDialogDriver::When([](HWND sheet) { return CDialogDriver::ListHasRows(sheet, 1368); },
                                  [&](HWND sheet) {
                                    visited.push_back(CurrentTemplate(sheet));
                                    HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                                    HWND list = GetDlgItem(page, 1368);
                                    LVITEMW tick{};
                                    // In a list with check boxes, state image 2 is the ticked one.
                                    // The first row is "Web", whose template allows "#".
                                    tick.stateMask = LVIS_STATEIMAGEMASK;
                                    tick.state = INDEXTOSTATEIMAGEMASK(2);
                                    SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&tick));
                                    Golden(sheet, "rule-wizard-5009.png");
                                    PropSheet_PressButton(sheet, PSBTN_NEXT);
                                  }),
              [&](HWND sheet) {
                visited.push_back(CurrentTemplate(sheet));
                Golden(sheet, "rule-wizard-5012.png");
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              [&](HWND sheet) {
                visited.push_back(CurrentTemplate(sheet));
                proposed = CDialogDriver::Text(PropSheet_GetCurrentPageHwnd(sheet), 1053);
                Golden(sheet, "rule-wizard-5011.png");
                // Three presses of Back lead from 5011 over 5012 and 5009 to 5008. The pages in
                // between are not recorded, so the visited list goes from 5011 straight to 5008.
                PropSheet_PressButton(sheet, PSBTN_BACK);
              },
              [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_BACK); },
              [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_BACK); },
              [&](HWND sheet) {
                visited.push_back(CurrentTemplate(sheet));
                // The choice is moved by calling the page's own handler, so Next now leads to 5010
                // instead of the template list.
                wizard.ChoicePage().OnArrowDown();  // one rule by hand
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              [&](HWND sheet) {
                visited.push_back(CurrentTemplate(sheet));
                HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                name = CDialogDriver::Text(page, 1145);
                Golden(sheet, "rule-wizard-5010.png");
                // This field is the source port, and the value is expected in the finished rule.
                CDialogDriver::Type(page, 1026, L"1024");
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              [&](HWND sheet) {
                visited.push_back(CurrentTemplate(sheet));
                HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                proposedAgain = CDialogDriver::Text(page, 1053);
                CDialogDriver::Type(page, 1025, L"  pc-01 ");
                PropSheet_PressButton(sheet, PSBTN_FINISH);
              }});
  ASSERT_EQ(wizard.DoModal(nullptr), 1);
  EXPECT_EQ(visited, (std::vector<UINT>{5008, 5009, 5012, 5011, 5008, 5010, 5011}));
  EXPECT_EQ(proposed, L"Alice");  // the template allows "#": the first offered key
  // The template is still ticked, but on the explicit path its permissions are ignored and the
  // caller's default is proposed again.
  EXPECT_EQ(proposedAgain, Ui(411));
  EXPECT_EQ(name, Ui(10145) + console::FormatUiText(Ui(10146), 1));
  // The two rules collected from the ticked template must have been replaced by the one made by
  // hand.
  ASSERT_EQ(wizard.GetRules().size(), 1u);
  const rarod::rule_t rule = wizard.GetRules()[0];
  EXPECT_FALSE(wizard.UsesTemplates());
  // The proposed text is left as it was, and finishing turns it into the id "*".
  EXPECT_EQ(rule.user, L"*");
  EXPECT_EQ(rule.source, L"PC-01");
  EXPECT_EQ(rule.target, L"ESX1");
  EXPECT_EQ(rule.source_port, 1024u);
  EXPECT_EQ(rule.protocol, 6u);
  EXPECT_EQ(rule.flags & rarod::RULE_FORCED_SSL_PROXY, rarod::RULE_FORCED_SSL_PROXY);  // the caller's default
  EXPECT_TRUE(driver.boxes.empty());
}

}  // namespace
