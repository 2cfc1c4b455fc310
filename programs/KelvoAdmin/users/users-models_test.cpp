// The dialogs' rules: the chooser's filter, the new-user wizard's pages and
// its create/change against the stand-in, the account policy's validation,
// spin and load/save states, the trusted domains, the password rules, the
// token list and the token reset's retry.
#include "users-models.h"

#include <gtest/gtest.h>

#include <array>

#include "commonlib/error.h"
#include "password-reset.h"
#include "platform/base/errors.h"
#include "testing/users-standin.h"
#include "users-common.h"

namespace {

using namespace kelvo_users;
using rarod_standin::CallId;

// Hands out the one CUsersStandin that the tests talking to a server share. Its principals, call
// log and planned failures outlive a single test, so a test that uses it calls Reset() before
// anything else; without that, expectations such as principals[0] would depend on the order in
// which tests run.
users_test::CUsersStandin& Standin() { return users_test::CUsersStandin::Shared(); }

ob_str::shredded_wstring W(const wchar_t* t) { return ob_str::shredded_wstring(t); }

// ---- The chooser

class CRows : public IPrincipalListListener {
 public:
  // Clearing here means that rows holds just the result of the latest rebuild.
  void DeleteAllRows() override { rows.clear(); }
  // The whole history is kept, so a test can check that the last call was an unlock; a list left
  // locked would stop repainting.
  void LockRedraw(bool lock) override { locks.push_back(lock); }
  void AddRow(const PrincipalEntry& e, std::size_t index) override { rows.emplace_back(e.displayName, index); }
  // An entry is hidden as soon as one of its kind bits lies outside the mask. Kind 6 under mask 5
  // leaves 6 & ~5 = 2, so it is hidden; under mask 6 nothing is left and it shows.
  bool IsFilteredOut(const PrincipalEntry& e) override { return !KindAllowed(e.kind, mask); }
  std::vector<std::pair<std::wstring, std::size_t>> rows;
  std::vector<bool> locks;
  // 7 covers the three kind bits 1, 2 and 4, so by default the kind hides nothing.
  std::uint32_t mask = 7;
};

TEST(PrincipalChooser, PrefixAndKindFilter) {
  CPrincipalListSource source;
  CRows rows;
  source.SetListener(&rows);
  // Two entries carry combined kinds, 6 and 5, to show that a single allowed bit is not enough.
  // The order matters too: Boris must be the sixth entry, as index 5 is checked below.
  source.SetItems({{L"1", 2, L"Alice", 0}, {L"2", 1, L"alpha$", 3}, {L"3", 4, L"Anyone", 0}, {L"4", 6, L"al", 0},
                   {L"5", 5, L"ALFA-PC$", 3}, {L"6", 2, L"Boris", 0}});
  source.SetItems({{L"x", 2, L"ignored", 0}});  // taken only while empty
  struct Case {
    std::wstring filter;
    std::uint32_t mask;
    std::vector<std::wstring> shown;
  };
  // The text filter is a prefix match without regard to case, so "ali" drops "al" and "ALFA-PC$",
  // and a filter longer than the name matches nothing. The mask rows leave the text empty so that
  // the kind alone decides.
  const auto cases = std::to_array<Case>({
      {L"", 7, {L"Alice", L"alpha$", L"Anyone", L"al", L"ALFA-PC$", L"Boris"}},
      {L"AL", 7, {L"Alice", L"alpha$", L"al", L"ALFA-PC$"}},
      {L"ali", 7, {L"Alice"}},
      {L"alice-longer", 7, {}},
      {L"", 6, {L"Alice", L"Anyone", L"al", L"Boris"}},       // computers hidden
      {L"", 5, {L"alpha$", L"Anyone", L"ALFA-PC$"}},           // others hidden; kind 0x4 always shows
      {L"", 4, {L"Anyone"}},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The mask has to be in place before SetFilter, because the rows are read right after it
    // without a separate ApplyFilter.
    rows.mask = cases[i].mask;
    source.SetFilter(cases[i].filter);
    std::vector<std::wstring> shown;
    for (const auto& r : rows.rows) shown.push_back(r.first);
    EXPECT_EQ(shown, cases[i].shown) << i;
    EXPECT_EQ(rows.locks.back(), false) << i;
  }
  // The last case left mask 4, under which Boris (kind 2) would stay hidden whatever the text
  // filter says.
  rows.mask = 7;
  source.SetFilter(L"b");
  ASSERT_EQ(rows.rows.size(), 1u);
  // Boris is row 0 on screen but entry 5 in the unfiltered list. GetItem takes that entry index,
  // so a dialog must keep the index given to AddRow and not use the row's position.
  EXPECT_EQ(rows.rows[0].second, 5u);  // the row carries the entry's index
  PrincipalEntry got;
  EXPECT_TRUE(source.GetItem(5, got));
  EXPECT_EQ(got.id, L"6");
  // Six entries make 0 to 5 the valid range; one past the end and a negative index both give
  // false.
  EXPECT_FALSE(source.GetItem(6, got));
  EXPECT_FALSE(source.GetItem(-1, got));
  // The name matched here is the display name, as the entry's id is "6". The filter "b" is still
  // set and no other display name begins with it, so the rebuilt list is empty.
  source.RemoveByName(L"Boris");
  source.ApplyFilter();
  EXPECT_TRUE(rows.rows.empty());
  // 0x7D6C is the new-user word 0x7D60 with 0x8 and 0x4 added. MakeUserInfo's first argument comes
  // back as the id, its second as the display name.
  EXPECT_EQ(EntryFromRecord(MakeUserInfo(L"S", L"pc$", {}, 0x7D6C)), (PrincipalEntry{L"S", 1, L"pc$", 3}));
  EXPECT_EQ(EntryFromRecord(MakeUserInfo(L"n", L"n@R")), (PrincipalEntry{L"n", 2, L"n@R", 0}));
}

// ---- The new-user wizard

TEST(UserWizard, NewFormNameRulesAndWords) {
  // "anna" is put among the existing names for the duplicate check further down.
  auto data = CUserWzdData::ForNew({L"anna"});
  EXPECT_EQ(data.info.roles, 0x7D60u);
  EXPECT_EQ(data.info.account_flags, 0x280u);
  struct Case {
    const wchar_t *name, *password, *confirmation;
    bool next;
  };
  // Two empty passwords are equal and still do not enable Next, and the comparison of password and
  // confirmation respects case.
  const auto cases = std::to_array<Case>({{L"  ", L"a", L"a", false},
                                          {L"x", L"", L"", false},
                                          {L"x", L"Secret", L"secret", false},
                                          {L"x", L"Secret", L"Secret", true}});
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Page1NextEnabled(data, cases[i].name, W(cases[i].password), W(cases[i].confirmation)), cases[i].next) << i;

  Page1Boxes boxes{false, false, true};
  // Page1Click expects the clicked box to be in its new state already, so each step sets the box
  // first and then reports the click.
  boxes.neverExpires = true;
  Page1Click(1135, boxes);
  EXPECT_FALSE(boxes.changeRequired);
  boxes.changeRequired = true;
  Page1Click(1139, boxes);
  EXPECT_FALSE(boxes.neverExpires);

  // The typed name is trimmed, lowered and cut at the "@" before it is looked up, so this one
  // collides with "anna" despite its other suffix. A refusal leaves the record untouched, hence
  // the empty name.
  EXPECT_FALSE(Page1Next(data, L"  ANNA@other  ", W(L"p"), boxes));  // the local part is taken
  EXPECT_TRUE(data.info.name.empty());
  boxes = {true, true, false};
  ASSERT_TRUE(Page1Next(data, L"  Ivan.Petrov  ", W(L"p"), boxes));
  EXPECT_EQ(data.info.name, L"ivan.petrov");
  EXPECT_EQ(data.info.text_b, L"ivan.petrov");
  // The word starts as 0x280, which is 0x200 | 0x80. The unchecked change box clears 0x200 and the
  // locked box adds 0x40, giving 0xC0. The never-expires box goes to its own field and not into
  // this word.
  EXPECT_EQ(data.info.account_flags, 0xC0u);
  EXPECT_EQ(data.info.password_never_expires, 1u);
  EXPECT_EQ(data.password, W(L"p"));
  // Bit 0x100 stays although no page shows it.
  Page2Next(data, {true, false, false, false, false, false, true}, true, L"  vmw  ");
  // 0x7D60 holds all seven privilege bits plus 0x100. Page 2 rewrites just the seven: the first
  // and last rows leave 0x400 and 0x40, so the word ends as 0x540.
  EXPECT_EQ(data.info.roles, (0x7D60u & ~(0x800u | 0x1000u | 0x2000u | 0x4000u | 0x20u)) | 0x400u | 0x40u);
  EXPECT_NE(data.info.roles & 0x100u, 0u);
  EXPECT_EQ(data.info.vmware_account, L"vmw");
}

TEST(UserWizard, RootAdministratorDirectoryUserAndRoleBoxes) {
  // The role word 0x422 does contain two privilege bits, 0x400 and 0x20. So the false from
  // Page2InitiallyGranted comes from this being the root administrator, not from a lack of
  // privileges.
  auto root = MakeUserInfo(L"root", L"root@KELVO.TEST", {}, 0x2 | 0x400 | 0x20);
  auto rootData = CUserWzdData::ForProperties(root);
  EXPECT_FALSE(Page2InitiallyGranted(root));
  // Both arguments are true, yet the controls stay disabled for this principal. Buttons 3 is Back
  // 1 | Next 2, so the wizard can still be walked through.
  const auto s = Page2Update(root, true, true);
  EXPECT_FALSE(s.grantEnabled);
  EXPECT_FALSE(s.listEnabled);
  EXPECT_EQ(s.buttons, 3u);
  EXPECT_FALSE(Page3Enabled(root));
  EXPECT_FALSE(Page1Enabling(rootData, L"KELVO.TEST").at(1137));
  // The grant box outweighs the rows: with it unchecked, seven checked rows still clear every
  // privilege bit.
  Page2Next(rootData, std::vector<bool>(7, true), false, L"");
  EXPECT_EQ(rootData.info.roles & (0x20u | 0x40u | 0x400u | 0x800u | 0x1000u | 0x2000u | 0x4000u), 0u);

  auto directory = MakeUserInfo(L"S-1-5", L"bob@AD", {}, 0x7D64);
  EXPECT_TRUE(Page2InitiallyGranted(directory));
  EXPECT_EQ(Page2ActivateButtons(directory), 2u);  // never Back: page 1 is not there
  // A checked grant box without a checked row blocks Next, since it would grant nothing. Checking
  // a row or unchecking the grant box brings Next back.
  EXPECT_EQ(Page2Update(directory, true, false).buttons, 0u);
  EXPECT_EQ(Page2Update(directory, true, true).buttons, 2u);
  EXPECT_EQ(Page2Update(directory, false, false).buttons, 2u);
  // The realm passed equals the suffix of bob@AD, so a differing realm cannot be what disables the
  // three boxes.
  const auto e = Page1Enabling(CUserWzdData::ForProperties(directory), L"AD");
  EXPECT_FALSE(e.at(1135) || e.at(1137) || e.at(1139));
  // For a computer account just the locked box stays available; both password boxes are off.
  const auto pc = Page1Enabling(CUserWzdData::ForProperties(MakeUserInfo(L"c", L"ws$@KELVO.TEST", {}, 0x7D68)), L"KELVO.TEST");
  EXPECT_FALSE(pc.at(1135));
  EXPECT_TRUE(pc.at(1137));
  EXPECT_FALSE(pc.at(1139));

  Page3Boxes b;
  // The same boxes go through three clicks, each building on the state before. Checking the
  // operator box pulls in the security box, checking read-only drops the operator box, and
  // unchecking security drops the operator box too while read-only stays.
  b.operatorBox = true;
  Page3Click(1199, b);
  EXPECT_TRUE(b.security);
  b.readOnly = true;
  Page3Click(1133, b);
  EXPECT_FALSE(b.operatorBox);
  b.operatorBox = true;
  b.security = false;
  Page3Click(1132, b);
  EXPECT_FALSE(b.operatorBox);
  EXPECT_TRUE(b.readOnly);
}

TEST(UserWizard, CreateSendsOnceAndUnchangedPropertiesSendNothing) {
  auto& s = Standin();
  s.Reset();
  // "old" is added before the wizard runs so that it stays principals[0] after nina is created;
  // the properties half below relies on that.
  s.settings.AddPrincipal(MakeUserInfo(L"old", L"old"));
  auto data = CUserWzdData::ForNew({});
  ASSERT_TRUE(Page1Next(data, L"Nina", W(L"pw"), {false, false, true}));
  Page3Apply(data, {true, false, false});
  // The log position is taken before the commit, so only calls made from here on are counted.
  auto from = s.model.LoggedCallCount();
  ASSERT_TRUE(CommitUser(data));
  EXPECT_TRUE(data.changed);
  auto log = s.CallsFrom(from, CallId::AddPrincipal);
  ASSERT_EQ(log.size(), 1u);
  const auto [info, password, confirmation] = log[0].Request<CallId::AddPrincipal>();
  EXPECT_EQ(info.name, L"nina");
  // 0x7D60 | 0x1: page 3 added the security administrator bit, and the default privileges stay
  // because page 2 was not applied.
  EXPECT_EQ(info.roles, 0x7D61u);
  EXPECT_EQ(info.account_flags, 0x280u);
  EXPECT_EQ(std::wstring(password.begin(), password.end()), L"pw");

  // With nothing edited, CommitUser still returns true, so the wizard may close, but changed stays
  // false and the log gets no entry.
  auto props = CUserWzdData::ForProperties(s.settings.State().principals[0]);
  from = s.model.LoggedCallCount();
  ASSERT_TRUE(CommitUser(props));
  EXPECT_FALSE(props.changed);
  EXPECT_TRUE(s.LogFrom(from).empty());
  props.info.vmware_account = L"vm";
  ASSERT_TRUE(CommitUser(props));
  EXPECT_TRUE(props.changed);
  // The log position still dates from before the unchanged commit, so the single entry covers both
  // commits.
  ASSERT_EQ(s.CallsFrom(from, CallId::SetPrincipalInfo).size(), 1u);
  EXPECT_EQ(s.settings.State().principals[0].vmware_account, L"vm");
}

// ---- The account policy

TEST(AccountPolicies, ValidationInDialogOrder) {
  const std::map<int, std::wstring> good{{1225, L"90"}, {1226, L"100"}, {1227, L"15"}, {1228, L"100"},
                                         {1229, L"4"},  {1230, L"1095"}, {1231, L"1"}};
  rarod::pwd_policies_t p{7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(ReadPolicies(good, p).ok);
  // The words do not follow the order of the edits: 1229 fills word 3, while 1227 and 1228 fill
  // words 4 and 5. Word 0 has no edit and keeps its 7.
  EXPECT_EQ(p, (rarod::pwd_policies_t{7, 90, 100, 4, 15, 100, 1095, 1}));
  struct Case {
    int edit;
    std::wstring text;
    unsigned textId;
    std::uint32_t minimum, maximum;
  };
  // Text 127 means the text could not be read as an unsigned number, 310 that the number is
  // outside its bounds. 99999999999 exceeds 32 bits and therefore counts as unreadable, not as out
  // of range.
  const auto cases = std::to_array<Case>({{1225, L"0", 310, 1, 365},
                                          {1225, L"366", 310, 1, 365},
                                          {1231, L"abc", 127, 1, 255},
                                          {1231, L"-1", 127, 1, 255},
                                          {1229, L"5", 310, 1, 4},
                                          {1230, L"", 127, 1, 1095},
                                          {1226, L"99999999999", 127, 1, 100}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case spoils one edit of a valid set, so the first failure can only be that edit.
    auto texts = good;
    texts[cases[i].edit] = cases[i].text;
    rarod::pwd_policies_t q{};
    const auto v = ReadPolicies(texts, q);
    EXPECT_FALSE(v.ok) << i;
    EXPECT_EQ(v.edit, cases[i].edit) << i;
    EXPECT_EQ(v.textId, cases[i].textId) << i;
    EXPECT_EQ(v.minimum, cases[i].minimum) << i;
    EXPECT_EQ(v.maximum, cases[i].maximum) << i;
  }
  // The first failure in the dialog's order wins: 1227 is read before 1229.
  auto two = good;
  two[1229] = L"x";
  two[1227] = L"0";
  rarod::pwd_policies_t q{};
  EXPECT_EQ(ReadPolicies(two, q).edit, 1227);
}

TEST(AccountPolicies, SpinDirectionAndBounds) {
  struct Case {
    const wchar_t* text;
    int delta;
    std::uint32_t minimum, maximum, result;
  };
  // The text's leading integer is stepped and then brought into bounds. Empty text counts as 0:
  // one step up gives 1, one step down gives -1, which is raised to 1. For "5000" a step down
  // gives 4999, which is cut to 1095.
  const auto cases = std::to_array<Case>({{L"365", -1, 1, 365, 365},
                                          {L"1", 1, 1, 365, 1},
                                          {L"", -1, 1, 365, 1},
                                          {L"", 1, 1, 365, 1},
                                          {L"99", -1, 1, 100, 100},
                                          {L"10", 0, 1, 100, 11},
                                          {L"10", 1, 1, 100, 9},
                                          {L"12abc", -1, 1, 100, 13},
                                          {L"-5", -1, 1, 100, 1},
                                          {L"5000", 1, 1, 1095, 1095}});
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(SpinStep(cases[i].text, cases[i].delta, cases[i].minimum, cases[i].maximum), cases[i].result) << i;
}

TEST(AccountPolicies, LoadSaveAndFailuresKeepTheDialog) {
  auto& s = Standin();
  s.Reset();
  const std::map<int, std::wstring> edits{{1225, L"30"}, {1226, L"12"}, {1227, L"3"}, {1228, L"4"},
                                          {1229, L"3"},  {1230, L"60"}, {1231, L"5"}};
  // A failed load: no save at all, OK never enabled.
  s.users.FailCall(CallId::GetPwdPolicies, 1, "policy store is locked");
  CAccountPolicies failed;
  std::string error;
  EXPECT_FALSE(failed.Load(&error));
  EXPECT_EQ(error, "policy store is locked");
  // OkEnabled needs m_loadSucceeded as well as m_dirty, so an edit made after a failed load cannot
  // enable OK.
  failed.EditChanged();
  EXPECT_FALSE(failed.OkEnabled());
  auto from = s.model.LoggedCallCount();
  std::string saveError;
  // Without a policy that was read there is no word 0 to send back, so Save reports through
  // saveError and makes no call.
  failed.Save(edits, &saveError);
  EXPECT_FALSE(saveError.empty());
  EXPECT_TRUE(s.LogFrom(from).empty());

  CAccountPolicies dialog;
  EXPECT_FALSE(dialog.OkEnabled());
  // The planned failure covered one call and was used up by the first dialog, so this load
  // succeeds without another Reset.
  ASSERT_TRUE(dialog.Load());
  EXPECT_FALSE(dialog.OkEnabled());
  dialog.EditChanged();
  EXPECT_TRUE(dialog.OkEnabled());
  // A refused save keeps the edits dirty (the dialog stays open).
  s.users.FailCall(CallId::SetPwdPolicies, 1, "refused");
  saveError.clear();
  // ok speaks for the validation alone. A refused send still returns ok == true and shows up only
  // in saveError, so a caller has to look at both before closing the dialog.
  EXPECT_TRUE(dialog.Save(edits, &saveError).ok);
  EXPECT_EQ(saveError, "refused");
  EXPECT_TRUE(dialog.Dirty());
  // Emptied so that the earlier "refused" cannot be mistaken for a result of this second save.
  saveError.clear();
  from = s.model.LoggedCallCount();
  EXPECT_TRUE(dialog.Save(edits, &saveError).ok);
  EXPECT_TRUE(saveError.empty());
  EXPECT_FALSE(dialog.Dirty());
  // Word 0 goes back as read.
  const auto log = s.LogFrom(from);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(std::get<0>(log[0].Request<CallId::SetPwdPolicies>()), (rarod::pwd_policies_t{7, 30, 12, 3, 3, 4, 60, 5}));
}

// ---- Trusted domains

TEST(TrustedDomains, RealmHiddenUnitPrefixAndEnabling) {
  const auto shown = TrustedDomains({{L"KELVO.TEST", {}}, {L"ad.test", {}}, {L"kelvo.test", {}}}, L"KELVO.TEST");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].name, L"ad.test");
  EXPECT_EQ(shown[1].name, L"kelvo.test");  // differs in case only: listed
  struct Case {
    const wchar_t *path, *unit;
  };
  // The prefix is recognised in any letter case and ends at the first slash after the server, so
  // the slash in "A/B Servers" survives. Text without the prefix is only trimmed, even if it holds
  // a slash.
  const auto cases = std::to_array<Case>({
      {L"LDAP://dc1.ad.test/OU=Servers,DC=ad,DC=test", L"OU=Servers,DC=ad,DC=test"},
      {L"LDAP://dc1.ad.test/OU=A/B Servers,DC=ad,DC=test", L"OU=A/B Servers,DC=ad,DC=test"},
      {L"ldap://dc1/OU=x", L"OU=x"},
      {L"  OU=Typed/Name,DC=ad  ", L"OU=Typed/Name,DC=ad"},
      {L"OU=plain", L"OU=plain"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(UnitFromBrowsePath(cases[i].path), cases[i].unit) << i;
  // The unit controls depend on the domain being filled in, while OK also needs a password of at
  // least one character.
  EXPECT_EQ(AddDomainControls(L"", L"u", L"a", 1).unit, false);
  EXPECT_EQ(AddDomainControls(L"d", L"", L"a", 1).unit, true);
  EXPECT_EQ(AddDomainControls(L"d", L"u", L"a", 0).ok, false);
  EXPECT_EQ(AddDomainControls(L"d", L"u", L"a", 1).ok, true);
}

// ---- Passwords

class CFakeToken : public ITokenRecord {
 public:
  CFakeToken(std::string key, int kind, bool assigned) : m_key(std::move(key)), m_kind(kind), m_assigned(assigned) {}
  int Kind() const override { return m_kind; }
  std::string DisplayName() const override { return m_key; }
  // While the token is present exactly one of this and IsPresentEmpty is true; with m_present
  // false both are false.
  bool IsPresentAssigned() const override { return m_present && m_assigned; }
  bool IsPresentEmpty() const override { return m_present && !m_assigned; }
  void Write(const std::string& principal, const ob_str::shredded_string& password,
             const ob_str::shredded_string& pin) override {
    // The length check comes before the counter, so a PIN that is too long leaves writes at 0. A
    // planned failure is counted as a write but leaves written unchanged, which lets a test tell
    // an attempt from a success.
    CheckSecretLength(pin, "PIN");
    ++writes;
    if (failWrites > 0) {
      --failWrites;
      throw std::runtime_error("token full");
    }
    written = {principal, std::string(password.begin(), password.end())};
  }
  std::string Key() const override { return m_key; }
  std::pair<std::string, std::string> written;
  int writes = 0, failWrites = 0;
  bool m_present = true;

 private:
  std::string m_key;
  int m_kind;
  bool m_assigned;
};

class CRecordingSink : public IPasswordSink {
 public:
  void SetPassword(const std::string& principal, const SecretList& passwords) override {
    // The call is recorded before the planned failure is thrown, so refused attempts appear in
    // calls as well and their passwords can be compared. The list must hold at least two entries,
    // here the password and its repetition.
    calls.emplace_back(principal, std::string(passwords[0]->begin(), passwords[0]->end()),
                       std::string(passwords[1]->begin(), passwords[1]->end()));
    if (fail > 0) {
      --fail;
      throw std::runtime_error("server refused");
    }
  }
  std::vector<std::tuple<std::string, std::string, std::string>> calls;
  int fail = 0;
};

TEST(PasswordDialogs, RulesAndTheShrinkingTokenList) {
  CFakeToken ibutton("ib", 1, true), pkcs("p11", 2, false);
  struct Case {
    ITokenRecord* selected;
    bool tokenMode, has5009, text5009, currentOnToken;
    bool pin, ok;
  };
  // Kind 1 needs no PIN, kind 2 does, and outside token mode the rule gives neither PIN nor OK.
  // When has5009 is set, OK also needs either its text or currentOnToken.
  const auto cases = std::to_array<Case>({{nullptr, true, false, false, false, false, false},
                                          {&ibutton, true, false, false, false, false, true},
                                          {&pkcs, true, false, false, false, true, true},
                                          {&pkcs, false, false, false, false, false, false},
                                          {&pkcs, true, true, false, false, true, false},
                                          {&pkcs, true, true, true, false, true, true},
                                          {&pkcs, true, true, false, true, true, true}});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto r = TokenRule(c.selected, c.tokenMode, c.has5009, c.text5009, c.currentOnToken);
    EXPECT_EQ(r.pin, c.pin) << i;
    EXPECT_EQ(r.ok, c.ok) << i;
  }
  // The same arguments gave OK in the third case, so the token's absence alone turns it off.
  pkcs.m_present = false;
  EXPECT_FALSE(TokenRule(&pkcs, true, false, false, false).ok);
  EXPECT_TRUE(StandardRule(true, true));
  EXPECT_FALSE(StandardRule(true, false));

  auto a = std::make_shared<CFakeToken>("a", 2, false);
  auto b = std::make_shared<CFakeToken>("b", 2, false);
  auto c = std::make_shared<CFakeToken>("c", 1, false);
  // The first argument is the previous selection. -1 with tokens present selects the first, a
  // valid index is kept, 2 in a list of one falls back to 0, and an empty list gives -1.
  auto v = RefreshTokenList(-1, {a, b, c});
  EXPECT_EQ(v.selection, 0);
  v = RefreshTokenList(2, {a, b, c});
  EXPECT_EQ(v.selection, 2);
  v = RefreshTokenList(2, {a});  // shrinks: no entry refers to a token that went
  ASSERT_EQ(v.entries.size(), 1u);
  EXPECT_EQ(v.entries[0], a);
  EXPECT_EQ(v.selection, 0);
  v = RefreshTokenList(0, {});
  EXPECT_TRUE(v.entries.empty());
  EXPECT_EQ(v.selection, -1);
}

TEST(PasswordDialogs, SecretsOver254BytesAreRefusedBeforeAnythingIsSent) {
  CRecordingSink sink;
  const ob_str::shredded_wstring fits(254, L'a');
  const ob_str::shredded_wstring over(255, L'a');
  // The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each go over 254,
  // although there are fewer of them than in the text that fits.
  const ob_str::shredded_wstring cyrillic(128, L'ж');  // 256 bytes of UTF-8
  EXPECT_NO_THROW(SetTypedPassword("u", fits, fits, sink));
  for (const auto* secret : {&over, &cyrillic}) {
    try {
      SetTypedPassword("u", *secret, *secret, sink);
      ADD_FAILURE() << "accepted";
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(E_INVALIDARG));
    }
  }
  // The one call belongs to the 254-byte password; neither refused secret reached the sink.
  EXPECT_EQ(sink.calls.size(), 1u);
  // A long PIN: neither the token nor the server hears of it.
  auto token = std::make_shared<CFakeToken>("t", 2, false);
  CTokenPasswordReset reset;
  // Unlike SetTypedPassword, Run does not let the refusal escape as an exception but returns it as
  // an outcome.
  const auto r = reset.Run("u", token, ob_str::shredded_string(255, '1'), sink);
  EXPECT_EQ(r.outcome, CTokenPasswordReset::Outcome::kTokenFailed);
  EXPECT_EQ(token->writes, 0);
  EXPECT_EQ(sink.calls.size(), 1u);
}

TEST(PasswordDialogs, TokenResetRetriesTheFailedStepWithTheSamePassword) {
  auto token = std::make_shared<CFakeToken>("t", 2, false);
  auto other = std::make_shared<CFakeToken>("o", 2, false);
  CRecordingSink sink;
  // One object serves all the runs, because it carries the password of an unfinished reset from
  // one Run to the next. A fresh object per attempt would lose the password already written to the
  // token.
  CTokenPasswordReset reset;
  // The server refuses once: the token keeps what it got, the second OK sends
  // that same password and writes nothing.
  sink.fail = 1;
  auto r = reset.Run("anna@KELVO.TEST", token, "1234", sink);
  EXPECT_EQ(r.outcome, CTokenPasswordReset::Outcome::kServerFailed);
  EXPECT_EQ(r.error, "server refused");
  ASSERT_EQ(token->writes, 1);
  const std::string first = token->written.second;
  // Letters and digits take one byte each in UTF-8, so 253 of them stay within the 254-byte limit.
  EXPECT_EQ(first.size(), 253u);
  // The cast matters: isalnum is undefined for negative values, which a plain char may hold.
  for (char ch : first) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)));
  r = reset.Run("anna@KELVO.TEST", token, "1234", sink);
  EXPECT_EQ(r.outcome, CTokenPasswordReset::Outcome::kDone);
  EXPECT_EQ(token->writes, 1);
  // Two calls, the refused one and the accepted one, must carry the same password, or the token
  // and the server would disagree.
  ASSERT_EQ(sink.calls.size(), 2u);
  for (const auto& [name, p, q] : sink.calls) {
    EXPECT_EQ(name, "anna@KELVO.TEST");
    EXPECT_EQ(p, first);
    EXPECT_EQ(q, first);
  }
  EXPECT_EQ(std::string(reset.LastPassword().begin(), reset.LastPassword().end()), first);
  // The token write fails: the server is not called; the next OK writes the
  // same password.
  sink.calls.clear();
  other->failWrites = 1;
  r = reset.Run("boris", other, "1", sink);
  EXPECT_EQ(r.outcome, CTokenPasswordReset::Outcome::kTokenFailed);
  EXPECT_TRUE(sink.calls.empty());
  r = reset.Run("boris", other, "1", sink);
  EXPECT_EQ(r.outcome, CTokenPasswordReset::Outcome::kDone);
  // One failed and one successful write; the server was called only after the second.
  EXPECT_EQ(other->writes, 2);
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(std::get<1>(sink.calls[0]), other->written.second);
  EXPECT_NE(other->written.second, first);  // a new reset makes a new password
}

TEST(PasswordDialogs, UsersSinkSetsThePasswordAndClearsTheFirstLogonBit) {
  auto& s = Standin();
  s.Reset();
  auto anna = MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST");
  // 0x280 includes the first-logon bit 0x200, so there is something to clear. The result checked
  // at the end is 0x80: the other bit must survive.
  anna.account_flags = 0x280;
  s.settings.AddPrincipal(anna);
  CUsersPasswordSink sink;
  const auto from = s.model.LoggedCallCount();
  // A Cyrillic password shows that the text comes through the conversion to UTF-8 and back
  // unchanged.
  SetTypedPassword("anna@KELVO.TEST", W(L"Пароль-1"), W(L"Пароль-1"), sink);
  const auto log = s.LogFrom(from);
  // One password change costs three calls, and their order is checked along with their number.
  ASSERT_EQ(log.size(), 3u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0].callId, 191);
  EXPECT_EQ(log[1].callId, 185);
  EXPECT_EQ(log[2].callId, 186);
  EXPECT_EQ(s.users.State().passwords, (std::map<std::wstring, std::wstring>{{L"anna@kelvo.test", L"Пароль-1"}}));  // the library sends the name in lower case
  EXPECT_EQ(s.settings.State().principals[0].account_flags, 0x80u);
}

TEST(TrustedDomains, AddAndRemoveThroughTheClientLibrary) {
  auto& s = Standin();
  s.Reset();
  cmidAddDomain(L"ad.test", L"OU=Servers,DC=ad,DC=test", L"admin", W(L"pw"));
  std::vector<rarod::domain_t> all;
  cmidEnumDomains(&all);
  // The server lists its own realm next to the added domain; TrustedDomains drops the entry equal
  // to the default suffix, which leaves one.
  const auto shown = TrustedDomains(all, cmidGetDefaultRealmSuffix());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].name, L"ad.test");
  // The server refuses a second domain that differs only in case, whereas TrustedDomains compares
  // names exactly.
  EXPECT_THROW(cmidAddDomain(L"AD.TEST", L"OU=x", L"admin", W(L"pw")), std::runtime_error);
  cmidRemoveDomain(L"ad.test", L"admin", W(L"pw"));
  // Emptied first so that the count below reflects this enumeration alone. The one domain left is
  // the realm's own.
  all.clear();
  cmidEnumDomains(&all);
  EXPECT_EQ(all.size(), 1u);
}

}  // namespace
