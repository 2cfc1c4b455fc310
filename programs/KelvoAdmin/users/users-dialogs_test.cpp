// The users area's dialogs on the headless window layer, driven by messages
// against the daemon stand-in: the password reset typed and onto a token whose
// list changes while the dialog is open, the account policy, the trusted
// domains with the addition dialog nested, the principal chooser and the
// new-user wizard. The stand-in's ordered log is compared with what each must
// send.
#include "users-dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "commonlib/error.h"
#include "commonlib/testing/log-capture.h"
#include "libprincipal/credentials.h"
#include "platform/base/errors.h"
#include "platform/ui/testing/golden.h"
#include "testing/dialog-driver.h"
#include "testing/users-standin.h"
#include "ldap-directory.h"
#include "tools/rarod-standin/standin-scenario.h"
#include "tools/rarod-standin/testing/held-call.h"
#include "user-wizard.h"
#include "programs/KelvoAdmin/shell/testing/own-call.h"

namespace {

using namespace kelvo_users;
using rarod_standin::CallId;
using users_test::CDialogDriver;

// The window as drawn now, against its reviewed golden.
void Golden(HWND window, const char* name) {
  // Settling comes first so that messages still queued for the window take effect before it is
  // drawn.
  users_test::CDialogDriver::Settle();
  // RDW_UPDATENOW paints the window and its children before RedrawWindow returns, so the
  // comparison sees the present state and not a paint still pending. A mismatch is an EXPECT, so
  // the step that called this goes on and the dialog is still driven to its end.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(window, name)) << name;
}

users_test::CUsersStandin& Standin() { return users_test::CUsersStandin::Shared(); }

class UsersDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    Standin().Reset();
    // The mark is taken after the reset, so whatever the log holds at that moment is left out of
    // the later comparisons.
    m_from = Standin().model.LoggedCallCount();
  }
  // Answers the ids of the calls logged since SetUp, in the order the daemon got them. Tests
  // compare the whole vector, so an extra, missing or reordered call shows up as a difference.
  std::vector<std::int32_t> Ids() const {
    std::vector<std::int32_t> ids;
    // GetProxyRole is left out, so the expected sequences hold whether or not it was asked, and
    // however often.
    for (const auto& c : Standin().LogFrom(m_from))
      if (c.callId != static_cast<std::int32_t>(CallId::GetProxyRole)) ids.push_back(c.callId);
    return ids;
  }
  // Index of the first log entry that belongs to the running test. Tests that loop over several
  // cases take a further mark of their own, since the log is not reset between cases.
  std::size_t m_from = 0;
};

// ---- Password reset

TEST_F(UsersDialogs, TypedResetRefusedThenDone) {
  Standin().settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  // With a null token watch the dialog comes up as the typed form; the token test below passes a
  // watch and gets the form with the token list.
  CResetPasswordDlg dialog(std::make_shared<CUsersPasswordSink>(), "anna@KELVO.TEST", nullptr, nullptr);
  CDialogDriver driver;
  bool okAtFirst = true, okWithOne = true, okWithTwo = false;
  std::wstring shownName;
  // The steps run one after another while DoModal is pumping. The first press of OK is refused, so
  // the dialog is still up for the second step, which retypes only the confirmation: 5010 still
  // holds "one" from the first.
  driver.Run({[&](HWND d) {
                shownName = CDialogDriver::Text(d, 5008);
                okAtFirst = CDialogDriver::Enabled(d, IDOK);
                CDialogDriver::Type(d, 5010, L"one");
                okWithOne = CDialogDriver::Enabled(d, IDOK);
                CDialogDriver::Type(d, 5011, L"two");  // different texts still enable OK: the server judges
                okWithTwo = CDialogDriver::Enabled(d, IDOK);
                Golden(d, "reset-password-5006.png");
                CDialogDriver::Click(d, IDOK);
              },
              [&](HWND d) {
                CDialogDriver::Type(d, 5011, L"one");
                CDialogDriver::Click(d, IDOK);
              }});
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(shownName, L"anna@KELVO.TEST");
  EXPECT_FALSE(okAtFirst);
  EXPECT_FALSE(okWithOne);
  EXPECT_TRUE(okWithTwo);
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_NE(driver.boxes[0].text.find(L"Passwords do not match"), std::wstring::npos);
  // Equality with the bare icon flag also fixes the buttons: MB_OK is 0, so any other button set
  // would add bits and fail here.
  EXPECT_EQ(driver.boxes[0].type, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(driver.boxes[1].text, L"The password has been changed.");
  // Each press of OK sent one 191. The first was the refused one and ended there; 185 and 186
  // follow only the accepted change. A dialog that compared the two texts itself would leave a
  // single 191.
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{191, 191, 185, 186}));
}

// A provider whose media the test plugs in and pulls out.
class CFakeProvider : public IProvider {
 public:
  // Does nothing, so the media change only through Plug and Pull, and the test decides at which
  // moment a refresh finds a different list.
  void Poll() override {}
  // Records what the dialog puts on a medium. The PIN is checked before anything is stored, so an
  // entry in written means a write that went through; the exception's text is what the test later
  // looks for in the error box.
  void Write(const TokenMedium& medium, const Password& pin, const std::shared_ptr<CCredentials>& c) override {
    std::lock_guard g(lock);
    if (pin != "1234") throw std::runtime_error("PIN incorrect");
    const auto password = c->DecipherTokenPassword();
    written[medium.idText] = {c->Name(), std::string(password->begin(), password->end())};
  }
  // Nothing is ever read back from a medium in these tests; the reset only writes.
  std::shared_ptr<CCredentials> Read(const TokenMedium&, const Password&) override { return nullptr; }
  // Hands out a copy of the list made under the lock, so a Plug or Pull that follows does not
  // alter the list the caller is working on.
  void ListMedia(MediaList& out) override {
    std::lock_guard g(lock);
    out = media;
  }
  // Uses the one name both as shown name and as idText. Write files its entry under idText, which
  // is why the tests find the result under "Token A". The medium is complete before it enters the
  // list.
  void Plug(const std::string& name) {
    auto m = std::make_shared<TokenMedium>();
    m->name = name;
    m->idText = name;
    std::lock_guard g(lock);
    media.push_back(m);
  }
  // Takes out the medium plugged in last: with Token A and then Token B plugged, B goes and A
  // stays. The list must not be empty, as pop_back on an empty container is undefined.
  void Pull() {
    std::lock_guard g(lock);
    media.pop_back();
  }
  // Guards media and written, since the provider is called for the dialog's work as well as from
  // the test's steps. The tests read written without it, but only once DoModal has returned.
  std::mutex lock;
  MediaList media;
  // Maps a medium's idText to the principal's name and the password in the clear. A second write
  // to the same medium replaces the first, so the size counts media and not writes.
  std::map<std::string, std::pair<std::string, std::string>> written;
};

TEST_F(UsersDialogs, TokenResetWithTheListChangingWhileOpen) {
  Standin().settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  auto provider = std::make_shared<CFakeProvider>();
  provider->Plug("Token A");
  CTokenWatch watch(nullptr, provider);
  // Refreshed before the dialog is made, so the watch already knows Token A and the combo box
  // opens with that one entry selected.
  watch.Refresh();
  CResetPasswordDlg dialog(std::make_shared<CUsersPasswordSink>(), "anna@KELVO.TEST", &watch, nullptr);
  CDialogDriver driver;
  // The starting values differ from those expected below, so a step that did not run fails its
  // checks instead of passing by chance. A selection starts at -2 because -1 is CB_ERR, the
  // genuine answer for "nothing selected".
  struct Seen {
    int entries = -1, selection = -2;
    bool combo = true, pin = true, ok = true, radios = false;
    int grown = 0, shrunk = 0, shrunkSelection = -2;
    bool okTokenMode = false, pinTokenMode = false, okAfterPull = true;
  } seen;
  // Whatever happens, the dialog ends: a last step cancels it.
  driver.Run({[&](HWND d) {
                // Token A is listed and selected already, but the typed mode is still the chosen
                // one: the combo box and the PIN field are off, and only the radio button for the
                // token can be used.
                seen.entries = static_cast<int>(SendMessageW(GetDlgItem(d, 5033), CB_GETCOUNT, 0, 0));
                seen.selection = static_cast<int>(SendMessageW(GetDlgItem(d, 5033), CB_GETCURSEL, 0, 0));
                seen.combo = CDialogDriver::Enabled(d, 5033);
                seen.pin = CDialogDriver::Enabled(d, 5034);
                seen.ok = CDialogDriver::Enabled(d, IDOK);
                seen.radios = CDialogDriver::Enabled(d, 5032);
                // CheckRadioButton only moves the mark and sends the dialog no click notification.
                // The Click after it is what makes the dialog switch to token mode and enable the
                // PIN field.
                CheckRadioButton(d, 5031, 5032, 5032);
                CDialogDriver::Click(d, 5032);
                seen.okTokenMode = CDialogDriver::Enabled(d, IDOK);
                seen.pinTokenMode = CDialogDriver::Enabled(d, 5034);
                provider->Plug("Token B");
                watch.Refresh();  // posts the refresh to the dialog
              },
              [&](HWND d) {
                // Counted in a step of its own because the refresh was posted: within the step
                // that called Refresh the message was still waiting, and the combo box would have
                // shown one entry.
                seen.grown = static_cast<int>(SendMessageW(GetDlgItem(d, 5033), CB_GETCOUNT, 0, 0));
                // Selects Token B, the entry about to vanish. After Pull and Refresh the index 1
                // no longer exists, and the dialog has to fall back to the remaining Token A at
                // index 0 instead of ending with no selection.
                SendMessageW(GetDlgItem(d, 5033), CB_SETCURSEL, 1, 0);
                provider->Pull();
                watch.Refresh();
              },
              [&](HWND d) {
                seen.shrunk = static_cast<int>(SendMessageW(GetDlgItem(d, 5033), CB_GETCOUNT, 0, 0));
                seen.shrunkSelection = static_cast<int>(SendMessageW(GetDlgItem(d, 5033), CB_GETCURSEL, 0, 0));
                CDialogDriver::Type(d, 5034, L"0000");
                Golden(d, "reset-password-5007-token.png");
                CDialogDriver::Click(d, IDOK);  // a wrong PIN: nothing written, nothing sent
              },
              [&](HWND d) {
                // The refused PIN left the dialog open, so the same dialog is used again; only the
                // PIN is retyped, and the token chosen by the fallback is the one written.
                CDialogDriver::Type(d, 5034, L"1234");
                CDialogDriver::Click(d, IDOK);
              }});
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(seen.entries, 1);
  EXPECT_EQ(seen.selection, 0);
  EXPECT_FALSE(seen.combo);
  EXPECT_FALSE(seen.pin);
  EXPECT_FALSE(seen.ok);
  EXPECT_TRUE(seen.radios);
  EXPECT_TRUE(seen.okTokenMode);
  EXPECT_TRUE(seen.pinTokenMode);
  EXPECT_EQ(seen.grown, 2);
  EXPECT_EQ(seen.shrunk, 1);
  EXPECT_EQ(seen.shrunkSelection, 0);
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_NE(driver.boxes[0].text.find(L"PIN incorrect"), std::wstring::npos);
  EXPECT_NE(driver.boxes[0].text.find(L"keep the old password"), std::wstring::npos);
  // Only Token A may have an entry: Token B was pulled before OK, and the attempt with 0000 stored
  // nothing.
  ASSERT_EQ(provider->written.size(), 1u);
  const auto& [name, password] = provider->written.at("Token A");
  EXPECT_EQ(name, "anna@KELVO.TEST");
  EXPECT_EQ(password.size(), 253u);
  EXPECT_EQ(Standin().users.State().passwords.at(L"anna@kelvo.test"), std::wstring(password.begin(), password.end()));
  // OK was pressed twice but there is one 191. The wrong PIN stopped the first press before any
  // call, which shows that the token is written first and the daemon asked only when that worked.
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{191, 185, 186}));
}

// ---- Account policy

void Spin(HWND d, int spin, int delta) {
  NMUPDOWN n{};
  n.hdr.hwndFrom = GetDlgItem(d, spin);
  n.hdr.idFrom = static_cast<UINT_PTR>(spin);
  n.hdr.code = UDN_DELTAPOS;
  n.iDelta = delta;
  SendMessageW(d, WM_NOTIFY, static_cast<WPARAM>(spin), reinterpret_cast<LPARAM>(&n));
}

TEST_F(UsersDialogs, AccountPoliciesSpinValidateFailAndSave) {
  // Only the first SetPwdPolicies is refused. The dialog must survive that answer, and the next
  // press of OK then goes through.
  Standin().users.FailCall(CallId::SetPwdPolicies, 1, "store is read-only");
  CAccountPoliciesDlg dialog(nullptr);
  CDialogDriver driver;
  struct Seen {
    std::wstring life, afterUp, afterDown, failed;
    bool okAtFirst = true, okAfterSpin = false;
    DWORD selection = 0;
    bool stayedOpen = false;
  } seen;
  // The step waits until no call is out, since the fields are filled only by the answer to the
  // dialog's first read. Reading 1225 earlier would find it without the 90 expected below.
  driver.Run({CDialogDriver::When([&](HWND) { return !dialog.CallsOut(); }, [&](HWND d) {
                seen.life = CDialogDriver::Text(d, 1225);
                seen.okAtFirst = CDialogDriver::Enabled(d, IDOK);
                Golden(d, "policies-dialog.png");
                CDialogDriver::Type(d, 1225, L"365");
                Spin(d, 1130, -1);  // up: stays at the maximum
                seen.afterUp = CDialogDriver::Text(d, 1225);
                Spin(d, 1130, 1);
                seen.afterDown = CDialogDriver::Text(d, 1225);
                seen.okAfterSpin = CDialogDriver::Enabled(d, IDOK);
                // 0 lies just under the range. The press that follows is stopped by the dialog
                // itself, with a box that names both limits, and nothing goes to the daemon.
                CDialogDriver::Type(d, 1225, L"0");
                CDialogDriver::Click(d, IDOK);  // 310 with 1 and 365
                seen.selection = static_cast<DWORD>(SendMessageW(GetDlgItem(d, 1225), EM_GETSEL, 0, 0));
                CDialogDriver::Type(d, 1225, L"30");
                CDialogDriver::Click(d, IDOK);  // the server refuses: the dialog stays
                seen.stayedOpen = IsWindow(d) != FALSE;
                seen.failed = CDialogDriver::Text(d, 1225);
                CDialogDriver::Click(d, IDOK);  // after the refusal's answer
              })});
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(seen.life, L"90");
  EXPECT_FALSE(seen.okAtFirst);
  EXPECT_EQ(seen.afterUp, L"365");
  EXPECT_EQ(seen.afterDown, L"364");
  EXPECT_TRUE(seen.okAfterSpin);
  // EM_GETSEL answers the start in the low word and the end in the high word. Start 0 and end 1
  // mean that the whole text "0" is selected, so the user can type the right value straight over
  // the wrong one.
  EXPECT_EQ(seen.selection, static_cast<DWORD>(MAKELONG(0, 1)));
  EXPECT_TRUE(seen.stayedOpen);
  EXPECT_EQ(seen.failed, L"30");
  ASSERT_EQ(driver.boxes.size(), 2u);
  EXPECT_EQ(driver.boxes[0].text, L"Please enter an integer between 1 and 365.");
  EXPECT_NE(driver.boxes[1].text.find(L"store is read-only"), std::wstring::npos);
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{61, 62, 62}));
  EXPECT_EQ(Standin().users.State().policies, (rarod::pwd_policies_t{7, 30, 8, 2, 5, 3, 30, 10}));
}

// ---- Trusted domains

TEST_F(UsersDialogs, DomainsAddNestedThenRemove) {
  // The state is read, changed and put back, so only the domains differ from what the reset left.
  auto s = Standin().users.State();
  s.domains = {{L"old.test", {}}};
  Standin().users.SetState(s);
  // Stands in for the question about the administrator's logon. The name it gives contains the
  // domain it was asked for, so the RemoveDomain request checked at the end shows that the
  // callback was asked about the removed domain.
  CDomainsDlg dialog(nullptr, [](HWND, const std::wstring& domain) {
    return std::optional<std::pair<std::wstring, ob_str::shredded_wstring>>({L"admin@" + domain, L"pw"});
  }, nullptr);
  CDialogDriver driver;
  std::vector<std::wstring> first, afterAdd, afterRemove;
  bool removeAtFirst = true, unitEnabled = true, okEnabled = true;
  driver.Run({CDialogDriver::When([&](HWND) { return !dialog.CallsOut(); },
                                  [&](HWND d) {
                                    first = dialog.Listed();
                                    removeAtFirst = CDialogDriver::Enabled(d, 1373);
                                    // Posted and not sent: the addition dialog runs its own modal
                                    // loop inside the handler, so a sent click would not return
                                    // until that dialog had closed, and this step would never end
                                    // to make way for the next one.
                                    CDialogDriver::PostClick(d, 999);
                                  }),
              [&](HWND a) {  // the addition dialog
                // Read before anything is typed: the unit field stays off as long as no domain is
                // given, which is why the domain is typed first.
                unitEnabled = CDialogDriver::Enabled(a, 1055);
                CDialogDriver::Type(a, 1056, L"ad.test");
                // A full path with a server and a slash inside the unit's name. Only the part
                // before the first slash after the server may be cut off: the request must carry
                // "OU=A/B,DC=ad,DC=test", where a cut at the last slash would leave
                // "B,DC=ad,DC=test".
                CDialogDriver::Type(a, 1055, L"LDAP://dc1.ad.test/OU=A/B,DC=ad,DC=test");
                CDialogDriver::Type(a, 1053, L"admin");
                // Domain, unit and user are given but the password is not, so OK must still be
                // off.
                okEnabled = CDialogDriver::Enabled(a, IDOK);
                CDialogDriver::Type(a, 1054, L"secret");
                Golden(a, "add-domain-551.png");
                CDialogDriver::Click(a, IDOK);
              },
              CDialogDriver::When([&](HWND d) { return d == dialog.Hwnd() && !dialog.CallsOut(); },
                                  [&](HWND d) {
                                    // This step runs only when the outer dialog is the current
                                    // window again and has no call out, so the list has been read
                                    // anew after the addition.
                                    afterAdd = dialog.Listed();
                                    Golden(d, "domains-552.png");
                                    // Item 0 is the row of old.test, the domain whose removal is
                                    // checked below. The selection is set by message, and the list
                                    // view tells the dialog of the change, which the remove button
                                    // depends on.
                                    HWND list = GetDlgItem(d, 1366);
                                    LVITEMW on{};
                                    on.stateMask = on.state = LVIS_SELECTED;
                                    SendMessageW(list, LVM_SETITEMSTATE, 0,
                                                 reinterpret_cast<LPARAM>(&on));  // "ad.test"... the first row
                                    CDialogDriver::Click(d, 1373);
                                  }),
              CDialogDriver::When([&](HWND) { return !dialog.CallsOut(); },
                                  [&](HWND d) {
                                    afterRemove = dialog.Listed();
                                    CDialogDriver::Click(d, IDCANCEL);
                                  })});
  // Answers the one question asked here, whether the domain shall really be removed.
  driver.answers = {IDYES};
  EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
  EXPECT_EQ(first, (std::vector<std::wstring>{L"old.test"}));
  EXPECT_FALSE(removeAtFirst);
  EXPECT_FALSE(unitEnabled);
  EXPECT_FALSE(okEnabled);
  EXPECT_EQ(afterAdd, (std::vector<std::wstring>{L"old.test", L"ad.test"}));
  EXPECT_EQ(afterRemove, (std::vector<std::wstring>{L"ad.test"}));
  const auto log = Standin().LogFrom(m_from);
  std::vector<std::int32_t> ids;
  // The ids are taken without the filter of Ids(), so here every logged call counts, GetProxyRole
  // included.
  for (const auto& c : log) ids.push_back(c.callId);
  // Opening reads with 193 and 190, 194 adds, the same two reads follow to show the new list, and
  // 195 removes. No read comes after the removal, so the dialog takes the row out of its list by
  // itself.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{193, 190, 194, 193, 190, 195}));
  const auto add = Standin().CallsFrom(m_from, CallId::AddDomain);
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(std::get<1>(add[0].Request<CallId::AddDomain>()), L"OU=A/B,DC=ad,DC=test");
  const auto removed = Standin().CallsFrom(m_from, CallId::RemoveDomain);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(std::get<0>(removed[0].Request<CallId::RemoveDomain>()), L"old.test");
  EXPECT_EQ(std::get<1>(removed[0].Request<CallId::RemoveDomain>()), L"admin@old.test");
}

// ---- The principal chooser

TEST_F(UsersDialogs, ChooserFiltersRemovesAndChooses) {
  for (const auto& u : {MakeUserInfo(L"anna", L"anna@K"), MakeUserInfo(L"boris", L"boris@K"),
                        MakeUserInfo(L"S-1-5-9", L"pc$@K", {}, 0x7D6C)})
    Standin().settings.AddPrincipal(u);
  // Keyed by text_b, the name shown in the list. The chooser works on this very map and not on a
  // copy: a principal removed in the dialog is gone from it afterwards, which the test checks for
  // boris.
  std::map<std::wstring, PrincipalEntry> map;
  for (const auto& u : Standin().settings.State().principals) map[u.text_b] = EntryFromRecord(u);
  CAddMemberDlg dialog(map, 0x30, nullptr, nullptr);
  CDialogDriver driver;
  int rowsAll = 0, rowsB = 0, rowsNoComputers = 0;
  bool directoryShown = true;
  const auto idle = [&](HWND) { return !dialog.CallsOut(); };
  driver.Run({CDialogDriver::When(idle,
                                  [&](HWND d) {
                                    HWND list = GetDlgItem(d, 1368);
                                    rowsAll = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
                                    directoryShown = IsWindowVisible(GetDlgItem(d, 1443)) != FALSE;
                                    // A capital B must find boris, so the filter ignores case.
                                    // Neither anna@K nor pc$@K contains the letter, which leaves
                                    // one row.
                                    CDialogDriver::Type(d, 1145, L"B");
                                    rowsB = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
                                    Golden(d, "choose-principal-547.png");
                                    CDialogDriver::Click(d, 1445);  // removes boris after Yes
                                  }),
              CDialogDriver::When(idle, [&](HWND d) {
                HWND list = GetDlgItem(d, 1368);
                // The filter is cleared first, so that the count below is the work of the check
                // box alone: of the two principals left after the removal, pc$@K goes and anna@K
                // stays.
                CDialogDriver::Type(d, 1145, L"");
                // CheckDlgButton changes the mark without telling the dialog; the Click gives it
                // the notification on which it filters its rows again.
                CheckDlgButton(d, 10471, BST_UNCHECKED);
                CDialogDriver::Click(d, 10471);
                rowsNoComputers = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
                CDialogDriver::Click(d, IDOK);
              })});
  driver.answers = {IDYES};
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(rowsAll, 3);
  EXPECT_FALSE(directoryShown);  // the server knows one domain
  EXPECT_EQ(rowsB, 1);
  EXPECT_EQ(rowsNoComputers, 1);
  // No step selected a row by hand. With one row left, OK answers that one.
  EXPECT_EQ(dialog.GetSelectedPrincipal().displayName, L"anna@K");
  EXPECT_EQ(map.count(L"boris@K"), 0u);
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{193, 185, 189}));
}

// A directory user added from the chooser is registered on the chooser's
// worker: the click returns while the daemon holds the addition, the chooser
// stays up under the wait cursor with its rows, a Cancel given meanwhile waits,
// and the row comes chosen with the answer.
TEST_F(UsersDialogs, TheChoosersDirectoryAdditionIsHeldWhileTheChooserStays) {
  // A directory that always picks the same single user. Browsing answers nullopt, as from a user
  // who cancelled, because this test only goes through PickObjects.
  class COneUser : public IDirectoryBrowser {
   public:
    std::optional<std::wstring> BrowseDomain(HWND) override { return std::nullopt; }
    std::optional<std::wstring> BrowseContainer(HWND, const std::wstring&) override { return std::nullopt; }
    std::optional<std::vector<DirectoryObject>> PickObjects(HWND) override {
      std::vector<std::uint8_t> sid{1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0x51, 0x04, 0, 0};
      return std::vector<DirectoryObject>{{L"LDAP://dc/cn=Ivan", L"user", L"ivan", 0x200, sid, L"ivan@ad.test"}};
    }
  } directory;
  Standin().settings.AddPrincipal(MakeUserInfo(L"anna", L"anna@K"));
  auto state = Standin().users.State();
  state.domains = {{L"ad.test", {}}};  // with the realm, several: the chooser offers the directory
  Standin().users.SetState(state);
  std::map<std::wstring, PrincipalEntry> map;
  for (const auto& u : Standin().settings.State().principals) map[u.text_b] = EntryFromRecord(u);
  CAddMemberDlg chooser(map, 0x30, &directory, nullptr);
  CDialogDriver driver;
  rarod_standin::SHeldRun run;
  int rowsWhileHeld = -1;
  bool open = false, waitCursor = false;
  const auto rows = [](HWND d) { return static_cast<int>(SendMessageW(GetDlgItem(d, 1368), LVM_GETITEMCOUNT, 0, 0)); };
  // The button for the directory is switched on by the answer to the domain read, so the step
  // waits for both: no call out and the button enabled.
  driver.Run({CDialogDriver::When([&](HWND d) { return !chooser.CallsOut() && CDialogDriver::Enabled(d, 1443); },
                                  [&](HWND d) {
                                    // The first function is run while the daemon holds
                                    // AddPrincipal, the second looks at the chooser in that state,
                                    // and the answer is let go after it. A click that waited for
                                    // its answer could not return in time, and took would exceed
                                    // the bound.
                                    run = rarod_standin::RunWhileHeld(
                                        Standin().model, CallId::AddPrincipal, [&] { CDialogDriver::Click(d, 1443); },
                                        [&] {
                                          CDialogDriver::Settle();
                                          open = IsWindowVisible(d) != FALSE;
                                          rowsWhileHeld = rows(d);
                                          // A window that answers TRUE to WM_SETCURSOR has set the
                                          // cursor itself and stops the default handling. That
                                          // makes the wait cursor visible to a test which has no
                                          // pointer to look at.
                                          waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d),
                                                                    HTCLIENT) == TRUE;
                                          CDialogDriver::Click(d, IDCANCEL);  // waits for the answer
                                        });
                                  })});
  EXPECT_EQ(chooser.DoModal(nullptr), IDCANCEL);
  EXPECT_TRUE(run.held);
  EXPECT_LT(run.took, rarod_standin::kReturnBound);
  EXPECT_TRUE(open);
  EXPECT_EQ(rowsWhileHeld, 1);
  EXPECT_TRUE(waitCursor);
  EXPECT_TRUE(chooser.WerePrincipalsAdded());
  // The map grew although the chooser ended with Cancel: the close was put off until the answer
  // had been applied, so the principal the daemon now has is not missing from the caller's map.
  EXPECT_EQ(map.size(), 2u);  // anna's and the added one's
  EXPECT_TRUE(driver.boxes.empty());
  EXPECT_EQ(Ids(), (std::vector<std::int32_t>{193, 187}));
}

// The chooser's principal icons are its own: its list only shares them, so
// they go once, with the chooser, and never take with them an image list made
// after its window closed (which may sit where a list-destroyed one was).
TEST_F(UsersDialogs, TheChoosersIconsGoWithItAndNothingElse) {
  std::map<std::wstring, PrincipalEntry> map;
  // Both handles are declared outside the inner block because they are used across the chooser's
  // lifetime; later is used after its destructor has run.
  HIMAGELIST later = nullptr;
  HIMAGELIST shown = nullptr;
  {
    CAddMemberDlg chooser(map, 0x30, nullptr, nullptr);
    CDialogDriver driver;
    driver.Run({[&](HWND d) {
      // The list view only tells its handle here; asking for it does not hand over ownership, so
      // the test must not destroy this one.
      shown = reinterpret_cast<HIMAGELIST>(SendMessageW(GetDlgItem(d, 1368), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
      CDialogDriver::Click(d, IDCANCEL);
    }});
    EXPECT_EQ(chooser.DoModal(nullptr), IDCANCEL);
    ASSERT_NE(shown, nullptr);
    EXPECT_GT(ImageList_GetImageCount(shown), 0);  // the window gone, the icons are still the chooser's
    // Made after the window is gone but while the chooser still exists. Had the closing window
    // already destroyed the icons, this list might get their old place, and the chooser's
    // destructor would then destroy it in their stead.
    later = ImageList_Create(16, 16, ILC_COLOR32, 1, 1);
    ASSERT_NE(later, nullptr);
  }
  EXPECT_TRUE(ImageList_Destroy(later));  // still there after the chooser went
}

// ---- The dialogs' calls off the window thread

// Each dialog's first read is held at the daemon: the dialog is up under the
// wait cursor with what the read fills off (or empty), and Cancel closes it at
// once, the read still held; its answer, let go after, applies nothing.
TEST_F(UsersDialogs, EachFirstReadIsHeldWhileTheDialogIsUpAndCancelClosesAtOnce) {
  std::map<std::wstring, PrincipalEntry> map;
  CAccountPoliciesDlg policies(nullptr);
  CDomainsDlg domains(nullptr, {}, nullptr);
  CAddMemberDlg chooser(map, 0x30, nullptr, nullptr);
  // The chooser the console opens by name reads the principals itself.
  std::map<std::wstring, PrincipalEntry> none;
  CAddMemberDlg named(none, 0x30, nullptr, nullptr);
  // Needed because this chooser is given an empty map: with the call it reads the principals when
  // it opens, which is the EnumPrincipals held in its case below.
  named.ReadPrincipalsOnOpen();
  Standin().settings.AddPrincipal(MakeUserInfo(L"anna", L"anna@K"));
  // One row for each dialog. The dialogs are held by reference to their common base, which is
  // enough to run them and to ask whether calls are out.
  struct SCase {
    const char* name;
    CUsersDialog& dialog;
    std::function<void(rarod_standin::CScenario&)> hold;
    std::function<bool(HWND)> off;  // what waits for the read
  };
  // The functions take the scenario as auto&, which makes its type dependent; without the word
  // template the compiler would read the < after Nth as a comparison.
  const SCase cases[] = {
      {"account policy", policies, [](auto& s) { s.template Nth<CallId::GetPwdPolicies>(1).Hold("read"); },
       [](HWND d) { return !CDialogDriver::Enabled(d, 1225) && !CDialogDriver::Enabled(d, IDOK); }},
      {"trusted domains", domains, [](auto& s) { s.template Nth<CallId::EnumDomains>(1).Hold("read"); },
       [](HWND d) { return !CDialogDriver::ListHasRows(d, 1366) && !CDialogDriver::Enabled(d, 1373); }},
      {"principal chooser", chooser, [](auto& s) { s.template Nth<CallId::EnumDomains>(1).Hold("read"); },
       [](HWND d) { return !CDialogDriver::Enabled(d, 1443); }},
      {"principal chooser opened by name", named,
       [](auto& s) { s.template Nth<CallId::EnumPrincipals>(1).Hold("read"); },
       [](HWND d) { return !CDialogDriver::ListHasRows(d, 1368) && !CDialogDriver::Enabled(d, 1443); }},
  };
  auto state = Standin().users.State();
  state.domains = {{L"old.test", {}}};
  Standin().users.SetState(state);
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    rarod_standin::CScenario scenario(Standin().model);
    // The hold must be in place before DoModal, since the read goes out as the dialog opens and
    // could otherwise be answered before anyone looked.
    c.hold(scenario);
    CDialogDriver driver;
    bool held = false, shown = false, busy = false, waitCursor = false, off = false;
    std::chrono::steady_clock::time_point cancelled;
    driver.Run({[&](HWND d) {
      // Waits until the read has arrived at the daemon. As this step runs on the window thread and
      // blocks it, the read can arrive only if the dialog makes it on another thread.
      held = scenario.WaitHeld("read");
      CDialogDriver::Settle();
      shown = IsWindowVisible(d) != FALSE;
      busy = c.dialog.CallsOut();
      waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d), HTCLIENT) == TRUE;
      off = c.off(d);
      // The clock starts just before the click and is read once DoModal has returned, so the time
      // measured covers the whole way from Cancel to the closed dialog.
      cancelled = std::chrono::steady_clock::now();
      CDialogDriver::Click(d, IDCANCEL);
    }});
    EXPECT_EQ(c.dialog.DoModal(nullptr), IDCANCEL);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, rarod_standin::kReturnBound);  // the read still held
    EXPECT_TRUE(held);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(waitCursor);
    EXPECT_TRUE(off);
    // Let go only after the dialog has closed. The dialog objects live on until the end of the
    // test, and the late answer must not bring up a box.
    scenario.Release("read");
    EXPECT_TRUE(driver.boxes.empty());
  }
}

// OK's call is held at the daemon: the dialog stays up under the wait cursor,
// a Cancel given meanwhile waits, and the dialog ends with OK once the answer
// is applied; the calls are those of the synchronous dialogs.
TEST_F(UsersDialogs, EachOkCallIsHeldWhileTheDialogStaysAndEndsWithItsAnswer) {
  CAccountPoliciesDlg policies(nullptr);
  CAddDomainDlg addDomain(nullptr, nullptr);
  // Besides the dialog and its hold, a row tells how to fill the form so that OK is enabled, and
  // the exact calls expected from opening to the end.
  struct SCase {
    const char* name;
    CUsersDialog& dialog;
    std::function<void(rarod_standin::CScenario&)> hold;
    std::function<void(HWND)> fill;
    std::vector<std::int32_t> calls;
  };
  const SCase cases[] = {
      {"account policy", policies, [](auto& s) { s.template Nth<CallId::SetPwdPolicies>(1).Hold("change"); },
       [](HWND d) { CDialogDriver::Type(d, 1225, L"30"); }, {61, 62}},
      {"domain addition", addDomain, [](auto& s) { s.template Nth<CallId::AddDomain>(1).Hold("change"); },
       [](HWND d) {
         CDialogDriver::Type(d, 1056, L"ad.test");
         CDialogDriver::Type(d, 1055, L"OU=A,DC=ad,DC=test");
         CDialogDriver::Type(d, 1053, L"admin");
         CDialogDriver::Type(d, 1054, L"secret");
       },
       {194}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log runs on from one case to the next, so each case takes its own mark; otherwise the
    // second would find the calls of the first in its list.
    const auto from = Standin().model.LoggedCallCount();
    rarod_standin::CScenario scenario(Standin().model);
    c.hold(scenario);
    CDialogDriver driver;
    bool held = false, open = false, busy = false, waitCursor = false;
    // Waiting for an idle dialog matters for the account policy, whose fields are off until the
    // first read is answered. The domain addition reads nothing, so its step can start at once.
    driver.Run({CDialogDriver::When([&](HWND) { return !c.dialog.CallsOut(); },
                                    [&](HWND d) {
                                      c.fill(d);
                                      CDialogDriver::Click(d, IDOK);
                                      held = scenario.WaitHeld("change");
                                      CDialogDriver::Settle();
                                      open = IsWindowVisible(d) != FALSE;
                                      busy = c.dialog.CallsOut();
                                      waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d),
                                                                HTCLIENT) == TRUE;
                                      CDialogDriver::Click(d, IDCANCEL);  // waits for the answer
                                      // The release must come in this same step and after the
                                      // Cancel: the dialog ends only with the answer, so nothing
                                      // after DoModal could let it go. That DoModal then answers
                                      // IDOK shows the Cancel did not win.
                                      scenario.Release("change");
                                    })});
    EXPECT_EQ(c.dialog.DoModal(nullptr), IDOK);
    EXPECT_TRUE(held);
    EXPECT_TRUE(open);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(waitCursor);
    EXPECT_TRUE(driver.boxes.empty());
    std::vector<std::int32_t> ids;
    for (const auto& call : Standin().LogFrom(from))
      if (call.callId != static_cast<std::int32_t>(CallId::GetProxyRole)) ids.push_back(call.callId);
    EXPECT_EQ(ids, c.calls);
  }
}

// The password reset's OK goes out on the dialog's worker, typed and onto a
// token: the click returns while the daemon holds the change, the dialog stays
// up under the wait cursor with no box yet, a Cancel given meanwhile waits, and
// the box and the end come with the answer; the calls are those the dialog
// always sent.
TEST_F(UsersDialogs, PasswordResetOkReturnsWhileItsChangeIsHeld) {
  Standin().settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  auto provider = std::make_shared<CFakeProvider>();
  provider->Plug("Token A");
  CTokenWatch watch(nullptr, provider);
  watch.Refresh();
  struct SCase {
    const char* name;
    // Null chooses the typed form, with template 5006; a watch chooses the token form, 5007.
    CTokenWatch* watch;
    std::function<void(HWND)> fill;
    std::size_t written;  // passwords the token holds after the answer
    std::vector<std::string> traced;  // the handlers entered, token list refreshes aside
  };
  // The middle part of the traced names, shared by the entries below. Put together, an entry reads
  // "=> CPasswordDlgWithNoToken<5006,class CResetPasswordNoTokenDlg>::OnInitDialog", so the tests
  // depend on how the class template's arguments are written in the log.
  const std::string noToken = "<5006,class CResetPasswordNoTokenDlg>::", token = "<5007,class CResetPasswordTokenDlg>::";
  // The order counts: both cases use the same provider and its written map is not emptied between
  // them. The typed case expects 0 entries and would find the token's one if it ran second.
  const SCase cases[] = {
      {"typed", nullptr,
       [](HWND d) {
         CDialogDriver::Type(d, 5010, L"one");
         CDialogDriver::Type(d, 5011, L"one");
       },
       0,
       {"=> CPasswordDlgWithNoToken" + noToken + "OnInitDialog", "=> CPasswordDlgBase" + noToken + "OnInitDialog",
        "=> CPasswordDlgWithNoToken" + noToken + "OnOk"}},
      {"token", &watch,
       [](HWND d) {
         CheckRadioButton(d, 5031, 5032, 5032);
         CDialogDriver::Click(d, 5032);
         CDialogDriver::Type(d, 5034, L"1234");
       },
       1,
       {"=> CPasswordDlgWithToken" + token + "OnInitDialog", "=> CPasswordDlgBase" + token + "OnInitDialog",
        "=> CPasswordDlgWithToken" + token + "OnTokenPassword", "=> CPasswordDlgWithToken" + token + "TargetIsToken"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from = Standin().model.LoggedCallCount();
    // Installed before the dialog is made, so the trace holds its handlers from OnInitDialog on.
    const auto captured = ob_test::CCaptureLog::Install();
    CResetPasswordDlg dialog(std::make_shared<CUsersPasswordSink>(), "anna@KELVO.TEST", c.watch, nullptr);
    CDialogDriver driver;
    rarod_standin::SHeldRun run;
    bool open = false, busy = false, waitCursor = false;
    // Starts at a number that cannot pass, so the check for 0 below also proves that the function
    // run during the hold was reached.
    std::size_t boxesWhileHeld = 99;
    driver.Run({[&](HWND d) {
      c.fill(d);
      run = rarod_standin::RunWhileHeld(
          Standin().model, CallId::ChangePassword, [&] { CDialogDriver::Click(d, IDOK); },
          [&] {
            CDialogDriver::Settle();
            open = IsWindowVisible(d) != FALSE;
            busy = dialog.CallsOut();
            waitCursor = SendMessageW(d, WM_SETCURSOR, reinterpret_cast<WPARAM>(d), HTCLIENT) == TRUE;
            boxesWhileHeld = driver.boxes.size();
            CDialogDriver::Click(d, IDCANCEL);  // waits for the answer
          });
    }});
    EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
    EXPECT_TRUE(run.held);
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    EXPECT_TRUE(open);
    EXPECT_TRUE(busy);
    EXPECT_TRUE(waitCursor);
    EXPECT_EQ(boxesWhileHeld, 0u);
    ASSERT_EQ(driver.boxes.size(), 1u);
    EXPECT_EQ(driver.boxes[0].text, L"The password has been changed.");
    EXPECT_EQ(provider->written.size(), c.written);
    std::vector<std::int32_t> ids;
    for (const auto& call : Standin().LogFrom(from))
      if (call.callId != static_cast<std::int32_t>(CallId::GetProxyRole)) ids.push_back(call.callId);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{191, 185, 186}));
    // Takes the capture off before its lines are evaluated, and before the next case installs its
    // own.
    ob_log::SetLogWriter(nullptr);
    std::vector<std::string> traced;
    // HandleEvent lines are dropped because their number depends on how often the token list was
    // refreshed. What is left must match in order as well as in content.
    for (const std::string& line : captured->Containing("=> CPasswordDlg"))
      if (line.find("::HandleEvent") == std::string::npos) traced.push_back(line);
    EXPECT_EQ(traced, c.traced);
    // Every handler entered must also have been left, even though the dialog ended while an answer
    // was being applied.
    EXPECT_EQ(captured->Count("<= CPasswordDlg"), captured->Count("=> CPasswordDlg"));
    // Only a dialog with a watch gets token events, so the typed form must have none and the token
    // form at least one.
    EXPECT_EQ(captured->Count("::HandleEvent") > 0, c.watch != nullptr);
  }
}

// The user wizard's calls are held at the daemon: the properties form's boxes
// stay off while the realm's read is held and follow it when it answers; the
// new form's Finish leaves the wizard up under the wait cursor while the
// principal's creation is held, a second Finish sends nothing more, and the
// wizard ends with the answer.
TEST_F(UsersDialogs, TheUserWizardsRealmReadAndFinishAreHeldOffTheWindowThread) {
  {
    rarod_standin::CScenario scenario(Standin().model);
    scenario.Nth<CallId::GetDefaultRealmSuffix>(1).Hold("realm");
    // Made from an existing record the wizard shows its properties form; the second half of the
    // test makes it from a set of names and gets the form for a new user.
    CUserWizard wizard(MakeUserInfo(L"boris@KELVO.TEST", L"boris@KELVO.TEST"), nullptr);
    CDialogDriver driver;
    bool held = false;
    std::vector<bool> whileHeld, after;
    // The check boxes belong to the page and not to the sheet, so the current page is asked for on
    // each call and its window used for the lookup.
    const auto boxes = [](HWND sheet) {
      HWND page = PropSheet_GetCurrentPageHwnd(sheet);
      return std::vector<bool>{CDialogDriver::Enabled(page, 1135), CDialogDriver::Enabled(page, 1137),
                               CDialogDriver::Enabled(page, 1139)};
    };
    driver.answers = {IDYES};  // leaving the wizard, confirmed
    driver.Run({[&](HWND sheet) {
                  held = scenario.WaitHeld("realm");
                  CDialogDriver::Settle();
                  whileHeld = boxes(sheet);
                  // Released inside the step, so the answer can arrive while the sheet is still
                  // pumping; the next step then waits for a box to come on before it looks at all
                  // three.
                  scenario.Release("realm");
                },
                CDialogDriver::When([&](HWND sheet) { return CDialogDriver::Enabled(PropSheet_GetCurrentPageHwnd(sheet), 1137); },
                                    [&](HWND sheet) {
                                      after = boxes(sheet);
                                      PropSheet_PressButton(sheet, PSBTN_CANCEL);
                                    })});
    wizard.DoModal(nullptr);
    EXPECT_TRUE(held);
    EXPECT_EQ(whileHeld, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(after, (std::vector<bool>{true, true, true}));
  }
  {
    const auto from = Standin().model.LoggedCallCount();
    rarod_standin::CScenario scenario(Standin().model);
    scenario.Nth<CallId::AddPrincipal>(1).Hold("create");
    // The realm's read, made on the first page's worker, reaches the daemon
    // before the form is filled: the log's order does not depend on how soon
    // that thread runs.
    scenario.Nth<CallId::GetDefaultRealmSuffix>(1).Hold("realm");
    CUserWizard wizard(std::set<std::wstring>{}, nullptr);
    CDialogDriver driver;
    bool held = false, open = false, waitCursor = false, realmRead = false;
    driver.Run({[&](HWND sheet) {
                  realmRead = scenario.WaitHeld("realm");
                  scenario.Release("realm");
                  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                  CDialogDriver::Type(page, 1053, L"Nina");
                  CDialogDriver::Type(page, 1054, L"pw");
                  CDialogDriver::Type(page, 1057, L"pw");
                  PropSheet_PressButton(sheet, PSBTN_NEXT);
                },
                [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); },
                [&](HWND sheet) {
                  CDialogDriver::Settle();  // the page's buttons
                  PropSheet_PressButton(sheet, PSBTN_FINISH);
                  // PropSheet_PressButton only posts the press. Without handling it here, WaitHeld
                  // would block the window thread with the press still in the queue, and the
                  // creation would never be sent.
                  CDialogDriver::Settle();  // the press
                  held = scenario.WaitHeld("create");
                  CDialogDriver::Settle();
                  open = IsWindowVisible(sheet) != FALSE;
                  HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                  waitCursor = SendMessageW(page, WM_SETCURSOR, reinterpret_cast<WPARAM>(page), HTCLIENT) == TRUE;
                  PropSheet_PressButton(sheet, PSBTN_FINISH);  // again: the answer decides
                  CDialogDriver::Settle();
                  scenario.Release("create");
                }});
    EXPECT_EQ(wizard.DoModal(nullptr), 1);
    EXPECT_TRUE(realmRead);
    EXPECT_TRUE(held);
    EXPECT_TRUE(open);
    EXPECT_TRUE(waitCursor);
    EXPECT_TRUE(wizard.IsChanged());
    // The typed "Nina" was turned into lower case before it was sent and stored.
    EXPECT_EQ(wizard.GetInfo().text_b, L"nina");
    EXPECT_TRUE(driver.boxes.empty());
    std::vector<std::int32_t> ids;
    for (const auto& call : Standin().LogFrom(from))
      if (call.callId != static_cast<std::int32_t>(CallId::GetProxyRole)) ids.push_back(call.callId);
    // One AddPrincipal for two presses of Finish: the second, made while the first was held, was
    // swallowed.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::GetDefaultRealmSuffix),
                                              static_cast<std::int32_t>(CallId::AddPrincipal)}));
  }
}

// ---- The new-user wizard

TEST_F(UsersDialogs, NewUserWizardCreatesOnePrincipal) {
  Standin().settings.AddPrincipal(MakeUserInfo(L"anna@KELVO.TEST", L"anna@KELVO.TEST"));
  CUsersCommon common;
  for (const auto& u : Standin().settings.State().principals) common.Principals().push_back(std::make_shared<rarod::user_info_t>(u));
  CDialogDriver driver;
  HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 600, 450, nullptr, nullptr,
                               nullptr, nullptr);
  driver.Run({[&](HWND sheet) {
                HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                CDialogDriver::Type(page, 1053, L"  Anna  ");
                CDialogDriver::Type(page, 1054, L"pw");
                CDialogDriver::Type(page, 1057, L"pw");
                Golden(sheet, "new-user-5021.png");
                PropSheet_PressButton(sheet, PSBTN_NEXT);  // the name is taken: 220
              },
              [&](HWND sheet) {
                HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                // Only the name is typed again. The refused page keeps both password fields, and
                // Next would not go on without them.
                CDialogDriver::Type(page, 1053, L"Nina");
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              [&](HWND sheet) {
                Golden(sheet, "new-user-5022.png");
                PropSheet_PressButton(sheet, PSBTN_NEXT);
              },
              [&](HWND sheet) {
                HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                // As with the radio buttons, the mark is set first and the Click then lets the
                // page act on it.
                CheckDlgButton(page, 1199, BST_CHECKED);
                CDialogDriver::Click(page, 1199);  // the operator is a security administrator too
                Golden(sheet, "new-user-5023.png");
                PropSheet_PressButton(sheet, PSBTN_FINISH);
              }});
  const auto added = common.DoAddWithWizard(owner, nullptr);
  DestroyWindow(owner);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->text_b, L"nina");
  ASSERT_GE(driver.boxes.size(), 1u);
  EXPECT_EQ(driver.boxes[0].text, L"A principal of that name exists already.");
  // A single request proves that the taken name was turned down in the wizard and never reached
  // the daemon.
  const auto calls = Standin().CallsFrom(m_from, CallId::AddPrincipal);
  ASSERT_EQ(calls.size(), 1u);
  const auto [info, p, q] = calls[0].Request<CallId::AddPrincipal>();
  EXPECT_EQ(info.name, L"nina");
  // The three values combine to 0x7DE1. They are written apart so that a difference shows which
  // part is absent.
  EXPECT_EQ(info.roles, 0x7D60u | 0x1u | 0x80u);
  EXPECT_EQ(info.account_flags, 0x280u);
}

// ---- The own password change and the directory's list

TEST_F(UsersDialogs, OwnPasswordNeedsAllFourFieldsAndCancelSendsNothing) {
  CPrincipalPasswordDlg dialog(L"rarod.example", L"ivan@KELVO.TEST", nullptr);
  CDialogDriver driver;
  std::vector<bool> enabled;
  // Records the state of OK at four moments: as opened, with the old and one new password, with
  // all fields filled, and with the name emptied again. OK comes on without the name having been
  // typed, so 5008 opens filled with the principal's.
  driver.Run({[&](HWND d) {
    enabled.push_back(CDialogDriver::Enabled(d, CPrincipalPasswordDlg::kOk));
    CDialogDriver::Type(d, 5009, L"old");
    CDialogDriver::Type(d, 5010, L"new-1");
    enabled.push_back(CDialogDriver::Enabled(d, CPrincipalPasswordDlg::kOk));
    CDialogDriver::Type(d, 5011, L"new-2");  // two different new ones: the service judges
    enabled.push_back(CDialogDriver::Enabled(d, CPrincipalPasswordDlg::kOk));
    Golden(d, "own-password-434.png");
    CDialogDriver::Type(d, 5008, L"");
    enabled.push_back(CDialogDriver::Enabled(d, CPrincipalPasswordDlg::kOk));
    CDialogDriver::Click(d, IDCANCEL);
  }});
  EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, true, false}));
  // Nothing may have been sent, neither on opening nor while typing nor by Cancel.
  EXPECT_TRUE(Ids().empty());
}

// The directory's list dialog: the search text reaches the source on Find,
// OK waits for a selection and answers the rows in list order.
TEST_F(UsersDialogs, DirectoryListSearchesAndAnswersTheChosenRows) {
  std::vector<std::wstring> searches;
  CDirectoryListDlg dialog(L"Users and computers",
                           [&](const std::wstring& search) {
                             searches.push_back(search);
                             std::vector<std::wstring> rows;
                             for (const wchar_t* n : {L"ivan@ad.test", L"igor@ad.test", L"olga", L"WS01$"})
                               if (std::wstring(n).rfind(search, 0) == 0) rows.push_back(n);
                             return rows;
                           },
                           true, nullptr);
  CDialogDriver driver;
  int all = 0, found = 0;
  bool okAtFirst = true;
  driver.Run({[&](HWND d) {
    HWND list = GetDlgItem(d, 5063);
    all = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    okAtFirst = CDialogDriver::Enabled(d, IDOK);
    CDialogDriver::Type(d, 5061, L"i");
    CDialogDriver::Click(d, 5062);
    found = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // The lower row is selected first, so an answer in the order of selection would be 1, 0. The
    // dialog must give 0, 1.
    for (int row : {1, 0}) {
      LVITEMW on{};
      on.stateMask = on.state = LVIS_SELECTED;
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
    }
    Golden(d, "directory-list-5060.png");
    CDialogDriver::Click(d, IDOK);
  }});
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  EXPECT_EQ(all, 4);
  EXPECT_FALSE(okAtFirst);
  EXPECT_EQ(found, 2);
  // The dialog searches once by itself on opening, with an empty text, and a second time on Find.
  // Typing alone starts no search.
  EXPECT_EQ(searches, (std::vector<std::wstring>{L"", L"i"}));
  EXPECT_EQ(dialog.Chosen(), (std::vector<int>{0, 1}));
}

}  // namespace

namespace {

// The wizard's create with the daemon dropping the addition: dropped once, the
// session reconnects and the create runs once more (the server checked before
// the first run only); dropped twice, the error box (UI 173) and the wizard
// stays on its last page until cancelled.
TEST(UserWizardReconnect, TheCreateRunsOnceMoreAfterALostConnection) {
  // How many additions the daemon drops, how many requests it must then have seen, how many
  // principals come back, and whether the error box appears.
  struct Case {
    std::size_t drops;
    std::size_t adds;
    std::size_t added;
    bool box;
  };
  // One drop: the first request is lost, the second succeeds, one principal is added and no box
  // comes up. Two drops: the repeat is lost too, so again two requests, but none added and the box
  // shown. There is no third try in either case.
  for (const Case& c : {Case{1, 2, 1, false}, Case{2, 2, 0, true}}) {
    SCOPED_TRACE(c.drops);
    Standin().Reset();
    int reconnects = 0, checks = 0;
    // Three hooks: whether an error means a lost connection, here the code ERROR_HANDLE_EOF; how
    // to connect again; and the check made before a run. The last two only count, apart from the
    // connect itself, so the test can tell how often each was used.
    SetSessionHooks({[](const std::exception& e) { return ob::GetExceptionCode(e) == ERROR_HANDLE_EOF; },
                     [&](HWND) {
                       ++reconnects;
                       std::wstring host = L"127.0.0.1", port = std::to_wstring(Standin().server.Port());
                       // The login's connect, made on its dialog's worker.
                       admin_test::OwnCall([&] { cmidConnectToRarod(host, port, 60); });
                       return true;
                     },
                     [&] { ++checks; }});
    const auto from = Standin().model.LoggedCallCount();
    CUsersCommon common;
    CDialogDriver driver;
    driver.answers = {IDOK, IDYES};  // the error box, then the cancel question
    HWND owner = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_VISIBLE, 50, 50, 600, 450, nullptr, nullptr,
                                 nullptr, nullptr);
    std::vector<CDialogDriver::SStep> steps{[&](HWND sheet) {
                                             HWND page = PropSheet_GetCurrentPageHwnd(sheet);
                                             CDialogDriver::Type(page, 1053, L"nina");
                                             CDialogDriver::Type(page, 1054, L"pw");
                                             CDialogDriver::Type(page, 1057, L"pw");
                                             PropSheet_PressButton(sheet, PSBTN_NEXT);
                                           },
                                           [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_NEXT); },
                                           [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_FINISH); }};
    // The extra step exists only where the wizard stays open. It waits for the box to have been
    // recorded, as a Cancel pressed earlier would meet the create still running.
    if (c.box)
      steps.push_back(CDialogDriver::When([&](HWND) { return !driver.boxes.empty(); },  // after the refusal's box
                                          [&](HWND sheet) { PropSheet_PressButton(sheet, PSBTN_CANCEL); }));
    driver.Run(steps);
    std::vector<std::shared_ptr<rarod::user_info_t>> added;
    {
      // The scenario lives only as long as the wizard runs, so its drops cannot touch the connect
      // made afterwards.
      rarod_standin::CScenario scenario(Standin().model);
      // The count starts at 1: with two drops the first and the second AddPrincipal are lost,
      // which are the original and its repeat.
      for (std::size_t n = 1; n <= c.drops; ++n) scenario.Nth<CallId::AddPrincipal>(n).Drop();
      added = common.DoAddWithWizard(owner, nullptr);
    }
    DestroyWindow(owner);
    // The hooks hold references to this pass's counters, so they must be gone before the loop body
    // ends.
    SetSessionHooks({});
    std::wstring host = L"127.0.0.1", port = std::to_wstring(Standin().server.Port());
    admin_test::OwnCall([&] { cmidConnectToRarod(host, port, 60); });
    EXPECT_EQ(added.size(), c.added);
    EXPECT_EQ(reconnects, 1);
    // One check for two runs: the repeat goes out without asking again.
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(Standin().CallsFrom(from, CallId::AddPrincipal).size(), c.adds);
    // The box is searched for by the beginning of its text, since the error's own words may
    // follow. Any position will do, because the question asked on Cancel is recorded in the same
    // list.
    const bool boxed = std::any_of(driver.boxes.begin(), driver.boxes.end(), [](const auto& b) {
      return b.text.rfind(L"The principal could not be added.", 0) == 0;
    });
    EXPECT_EQ(boxed, c.box);
  }
}

}  // namespace
