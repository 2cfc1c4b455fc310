// The shell's rules without windows or a daemon: the start's branches and exit
// codes, the session's error classes and title, the frame's minimum size and
// banner looks, the message box's text rules, the error reporter, the mode
// changer's texts and the stored vCenter credentials over a store of the test's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <stdexcept>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "commonlib/testing/test-machine.h"
#include "commonlib/utf8.h"
#include "commonlib/winres.h"
#include "connect-dlg.h"
#include "error-reporter.h"
#include "main-frame.h"
#include "mode-changer.h"
#include "session.h"
#include "shell-util.h"
#include "startup.h"
#include "vc-credentials.h"

namespace admin {
namespace {

// Initialised at namespace scope, so the test machine is in place before the first test runs.
const auto* const kMachine = ob_test::InstallTestMachine("kelvoadmin_shell_tests");

// ---- start-up ----

struct CFakeStart {
  // The fields down to `loop` are what Run is told, the counters and `instance` what it did. The
  // defaults describe a start without a local daemon whose connect works at once and whose frame
  // ends with 1.
  bool local = false;
  std::map<std::string, std::wstring> texts{{"SHELL_START_MESSAGE", L"use the client"}, {"ERROR", L"Error"}};
  std::vector<int> results{0};
  std::optional<int> loop = 1;
  int boxes = 0, clients = 0, connects = 0, stops = 0, frames = 0;
  std::wstring instance;

  // The lambdas hold `this`, so the object must stay in place and outlive the environment it
  // returns.
  SStartupEnv Env() {
    SStartupEnv env;
    env.isLocalDaemon = [this] { return local; };
    env.showStartBox = [this](const std::wstring&, const std::wstring&) { ++boxes; };
    // An id missing from the map gives an empty text, which is how a test takes a resource away.
    env.uiString = [this](const std::string& id) { return texts.count(id) ? texts[id] : std::wstring(); };
    env.startClient = [this] { ++clients; };
    env.setInstanceId = [this](const std::wstring& id) { instance = id; };
    env.connect = [this] {
      // Once the list is used up its last result repeats: {3, 3, 0} gives 3, 3, 0, 0 and so on.
      // The list needs at least one entry.
      const int r = results[std::min<std::size_t>(static_cast<std::size_t>(connects), results.size() - 1)];
      ++connects;
      return r;
    };
    env.stopSubscriber = [this] { ++stops; };
    env.runFrame = [this](HANDLE) {
      ++frames;
      return loop;
    };
    return env;
  }
};

// The process number and the clock keep ids apart between tests and between runs side by side; a
// shared id would make Run answer -1, as for a second start.
std::wstring UniqueId(const char* tag) {
  return FromUtf8(std::string(tag) + "-" + std::to_string(::getpid()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
}

TEST(Startup, CommandLineForms) {
  // A row with `error` must throw with code 0x8000FFFF; any other must parse to `id`.
  struct Case {
    std::vector<std::wstring> args;
    std::optional<std::wstring> id;
    bool error;
  };
  // The value may be the next argument, follow "=" or stick to the short option, and "07 x" keeps
  // its zero and its space. A missing value, an option given twice and a stray word are errors.
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{L"-i", L"07 x"}, L"07 x", false},
      {{L"--instance-id", L"3"}, L"3", false},
      {{L"--instance-id=4"}, L"4", false},
      {{L"-i5"}, L"5", false},
      {{L"-x"}, std::nullopt, true},
      {{L"-i"}, std::nullopt, true},
      {{L"-i", L"1", L"-i", L"2"}, std::nullopt, true},
      {{L"stray"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(ParseCommandLine(c.args).instanceId, c.id);
      // Reached only when nothing was thrown, so a row that should have failed is caught here.
      EXPECT_FALSE(c.error);
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.error);
      EXPECT_EQ(static_cast<std::uint32_t>(ob::GetExceptionCode(e)), 0x8000FFFFu);
    }
  }
  // Without an id the event has the bare name; an id is appended as it stands.
  EXPECT_EQ(InstanceEventName(std::nullopt), kInstanceEventGuid);
  EXPECT_EQ(InstanceEventName(L"2"), std::wstring(kInstanceEventGuid) + L"2");
}

TEST(Startup, BranchesAndExitCodes) {
  {  // an unknown option: the parser's code, nothing else happens
    CFakeStart f;
    EXPECT_EQ(static_cast<std::uint32_t>(admin::Run({L"-x"}, f.Env())), 0x8000FFFFu);
    // No counter goes below zero, so a sum of 0 shows that none of the three ran.
    EXPECT_EQ(f.connects + f.frames + f.clients, 0);
  }
  {  // no instance and no daemon here: the box and the client, -1
    CFakeStart f;
    EXPECT_EQ(admin::Run({}, f.Env()), -1);
    EXPECT_EQ(f.boxes, 1);
    EXPECT_EQ(f.clients, 1);
    EXPECT_EQ(f.connects, 0);
  }
  {  // ... the box only when both texts are there; the client in either case
    CFakeStart f;
    // The caption now comes back empty, which is enough to drop the box.
    f.texts.erase("ERROR");
    EXPECT_EQ(admin::Run({}, f.Env()), -1);
    EXPECT_EQ(f.boxes, 0);
    EXPECT_EQ(f.clients, 1);
  }
  {  // two starts with one id: the second ends with -1 and never connects
    const std::wstring id = UniqueId("two");
    CFakeStart first, second;
    first.results = {3, 3, 0};
    // The exit code 1 is the frame's own, from `loop`.
    EXPECT_EQ(admin::Run({L"-i", id}, first.Env()), 1);
    EXPECT_EQ(first.instance, id);
    EXPECT_EQ(first.connects, 3);  // "ask again" twice
    EXPECT_EQ(first.stops, 1);
    // The first Run has returned by now and its id is still taken, so the claim on an id outlasts
    // the call that made it.
    EXPECT_EQ(admin::Run({L"-i", id}, second.Env()), -1);
    EXPECT_EQ(second.connects, 0);
    CFakeStart other;  // another instance runs beside
    EXPECT_EQ(admin::Run({L"-i", id + L"b"}, other.Env()), 1);
  }
  // Each result except 0, which opens the frame, and 3, which connects again; with 3 as the only
  // entry the fake would repeat it without end.
  for (int result : {1, 2, 4, 5}) {  // the session was not opened: 0, the subscriber stopped
    CFakeStart f;
    f.results = {result};
    EXPECT_EQ(admin::Run({L"-i", UniqueId("r")}, f.Env()), 0) << result;
    EXPECT_EQ(f.frames, 0);
    EXPECT_EQ(f.stops, 1);
  }
  {  // the frame could not be made
    CFakeStart f;
    // An empty value is how runFrame says that there was no frame, as opposed to a frame that
    // ended with some code.
    f.loop.reset();
    EXPECT_EQ(admin::Run({L"-i", UniqueId("f")}, f.Env()), 0);
  }
}

// ---- session ----

TEST(Session, ConnectionLostAndTitle) {
  const CObError reset(10054, "reset", "here");
  const CObError aborted(10053, "aborted", "here");
  const CObError kerberos(0x029C2508, "krb", "here");
  const CObError closed(38, "end of file", "here");
  const CObError notConnected(10057, "not connected", "here");
  // A CObError as well, but with a code outside the list: the type alone is not enough.
  const CObError other(1722, "rpc", "here");
  const std::runtime_error text("10054");
  EXPECT_TRUE(IsConnectionLost(reset));
  EXPECT_TRUE(IsConnectionLost(aborted));
  EXPECT_TRUE(IsConnectionLost(kerberos));
  EXPECT_TRUE(IsConnectionLost(closed));
  EXPECT_TRUE(IsConnectionLost(notConnected));
  EXPECT_FALSE(IsConnectionLost(other));
  EXPECT_FALSE(IsConnectionLost(text));
  // Role 2 without a second address: the base comes back and neither format is used.
  EXPECT_EQ(BuildRootTitle(L"Kelvo", L"", 2, L"%1% (reserve)", L"%1% (master)"), L"Kelvo");
  EXPECT_EQ(BuildRootTitle(L"Kelvo", L"10.0.0.2", 2, L"%1% (reserve)", L"%1% (master)"), L"Kelvo (reserve)");
  EXPECT_EQ(BuildRootTitle(L"Kelvo", L"10.0.0.2", 1, L"%1% (reserve)", L"%1% (master)"), L"Kelvo (master)");
}

// ---- frame ----

TEST(MainFrame, MinimumSizeAndBannerLooks) {
  EXPECT_EQ(MinimumFrameSize(1024, 768).cx, 950);
  EXPECT_EQ(MinimumFrameSize(1024, 768).cy, 650);
  EXPECT_EQ(MinimumFrameSize(900, 620).cx, 800);
  EXPECT_EQ(MinimumFrameSize(900, 620).cy, 600);
  // Exactly 950 by 650 still gives the small width, so the large one needs more room than its own
  // size.
  EXPECT_EQ(MinimumFrameSize(950, 650).cx, 800);
  // Mode 7 stands for a value outside 0 to 2, which must look like mode 0.
  const struct {
    int mode;
    std::string state, hover, label;
  } looks[] = {{0, "default", "HEADER_HOVER_BG_DEFAULT", "MODE_DEFAULT"},
               {1, "warning", "HEADER_HOVER_BG_WARNING", "MODE_SOFT"},
               {2, "error", "HEADER_HOVER_BG_ERROR", "MODE_DISASTER"},
               {7, "default", "HEADER_HOVER_BG_DEFAULT", "MODE_DEFAULT"}};
  for (const auto& l : looks) {
    const SBannerLook look = BannerLookFor(l.mode);
    EXPECT_EQ(look.state, l.state);
    EXPECT_EQ(look.hoverColor, l.hover);
    EXPECT_EQ(look.label, l.label);
  }
}

// ---- message box text, error reporter ----

int CharWidth(const std::wstring& s) { return static_cast<int>(s.size()) * 10; }

// CharWidth measures 10 for each character, so no font is involved: "aaa bbb" is 70 and fits into
// 100, "aaa bbb ccc" is 110 and does not.
TEST(MessageText, WrapNormaliseAndClipboard) {
  // limit 100: 9 characters + 5 fit.
  EXPECT_EQ(WordWrap(L"aaa bbb ccc ddd", 100, CharWidth), L"aaa bbb\r\nccc ddd");
  // The first word has 21 characters and measures 210. It is wider than the limit, yet it is not
  // cut but gets a line to itself.
  EXPECT_EQ(WordWrap(L"averyveryverylongword x", 100, CharWidth), L"averyveryverylongword\r\nx");
  // A break already in the text stays where it is.
  EXPECT_EQ(WordWrap(L"one\r\ntwo three", 200, CharWidth), L"one\r\ntwo three");
  // A lone CR, a lone LF and a CR LF pair each become one pair, so an existing pair is not
  // doubled; the tab becomes a single space.
  EXPECT_EQ(NormalizeMessageText(L"a\rb\nc\r\nd\te"), L"a\r\nb\r\nc\r\nd e");
  const std::wstring sep = L"\r\n" + std::wstring(27, L'-') + L"\r\n";
  // Empty details add no section even when the flag asks for them; the last line shows the flag
  // leaving out details that exist.
  EXPECT_EQ(MessageClipboardText(L"Cap", L"Text", L"", true), sep + L"Cap" + sep + L"Text" + sep);
  EXPECT_EQ(MessageClipboardText(L"Cap", L"Text", L"Det", true), sep + L"Cap" + sep + L"Text" + sep + L"Det" + sep);
  EXPECT_EQ(MessageClipboardText(L"Cap", L"Text", L"Det", false), sep + L"Cap" + sep + L"Text" + sep);
}

// Takes the place of the console's message box while it lives and answers IDOK. The destructor
// puts the old box back, also when an ASSERT leaves the test early. The lambda holds `this`, so a
// recorder must not be copied or moved.
struct CBoxRecorder {
  std::vector<SConsoleMessage> shown;
  ConsoleMessageBox old;
  CBoxRecorder() {
    old = SetConsoleMessageBox([this](const SConsoleMessage& m) {
      shown.push_back(m);
      return IDOK;
    });
  }
  ~CBoxRecorder() { SetConsoleMessageBox(old); }
};

TEST(ErrorReporter, LogsAlwaysShowsWhenAskedAndNamesAResetConnection) {
  CBoxRecorder boxes;
  const CObError failure(5, "the daemon's text", "here");
  CErrorReporter::Instance()->ShowError(nullptr, failure, 155, false, MB_ICONERROR);
  EXPECT_TRUE(boxes.shown.empty());
  CErrorReporter::Instance()->ShowError(nullptr, failure, 155, true, MB_ICONERROR);
  // ASSERT rather than EXPECT, because the lines below index the first entry.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, ob_res::LoadString(155));
  EXPECT_EQ(boxes.shown[0].details, L"the daemon's text");
  EXPECT_EQ(boxes.shown[0].caption, LoadAppTitle());
  EXPECT_EQ(boxes.shown[0].type, MB_ICONERROR);
  // For code 10054 the details are text 1275 in place of the exception's own text, which code 5
  // above kept.
  CErrorReporter::Instance()->ShowError(nullptr, CObError(10054, "socket text", "here"), 155, true, MB_ICONERROR);
  EXPECT_EQ(boxes.shown.back().details, ob_res::LoadString(1275));
  // Here the text passed in becomes the details, under the fixed text 10113.
  CErrorReporter::Instance()->ShowErrorText(nullptr, L"wrapped", true, MB_ICONERROR);
  EXPECT_EQ(boxes.shown.back().text, ob_res::LoadString(10113));
  EXPECT_EQ(boxes.shown.back().details, L"wrapped");
  EXPECT_FALSE(LoadAppTitle().empty());
}

// ---- mode changer's texts ----

TEST(ModeChangerTexts, HostErrorsAndTheVcenterAsked) {
  // Each host gives one line with its name and text in quotes, followed by 72 dashes, after the
  // last host too. The numbers 1 and 2 do not appear in the result.
  const std::wstring line = std::wstring(72, L'-');
  EXPECT_EQ(ctrl::format_host_errors({}), L"");
  EXPECT_EQ(ctrl::format_host_errors({{L"esx-1", 1, L"down"}, {L"esx-2", 2, L"refused"}}),
            L"\"esx-1\" : \"down\"\r\n" + line + L"\r\n\"esx-2\" : \"refused\"\r\n" + line + L"\r\n");
  rarod::vpx_agent_info_composite_response_t answer;
  EXPECT_EQ(ctrl::choose_vcenter(answer), L"");
  // "b" and "c" tie on 3 and the earlier one is taken; without agents the name is empty.
  answer.agents = {{L"a", 1, L"", 0}, {L"b", 3, L"", 0}, {L"c", 3, L"", 0}};
  EXPECT_EQ(ctrl::choose_vcenter(answer), L"b");
  EXPECT_EQ(ctrl::host_errors_text_id(0), 1447u);
  EXPECT_EQ(ctrl::host_errors_text_id(1), 1450u);
  EXPECT_EQ(ctrl::host_errors_text_id(2), 1448u);
}

// ---- stored vCenter credentials ----

struct CMemoryStore {
  // `saved` is what was persisted, by name; `told` is the news sent to the daemon, in order.
  std::map<std::wstring, rarod::creds_t> saved;
  std::vector<rarod::creds_t> told;
  bool failSave = false;
  // The functions load, save and tell, in that order. They hold `this`, so the store must outlive
  // the credentials built on it, which the tests get by declaring it first.
  SVcCredsStore Store() {
    return {[this](const std::wstring& name, rarod::creds_t* c) {
              if (!saved.count(name)) return false;
              *c = saved[name];
              return true;
            },
            [this](const std::wstring& name, const rarod::creds_t& c) {
              // Thrown before the write, so a refused save leaves the old entry as it was.
              if (failSave) throw CObError(5, "store refused", "here");
              saved[name] = c;
            },
            [this](const rarod::creds_t& c) { told.push_back(c); }};
  }
};

// Plays the user: `answer` fills in the record and the save choice, and its result says whether
// the prompt was accepted. It must be set before Prompt is called, since an empty std::function
// throws.
struct CPrompt final : IVcCredsPrompt {
  std::function<bool(rarod::creds_t&, bool&)> answer;
  int asked = 0;
  bool Prompt(rarod::creds_t& creds, bool& savePassword) override {
    ++asked;
    return answer(creds, savePassword);
  }
};

TEST(VcCredentials, AskPromptsOnlyWithoutAUserAndPersistsAsChosen) {
  CMemoryStore store;
  CVcCredentials creds(store.Store());
  // Nothing is stored yet, hence false; the name given here still matters, because later saves go
  // under "Kelvo-VC-" followed by it.
  EXPECT_FALSE(creds.Load(L"srv"));
  CPrompt declined;
  declined.answer = [](rarod::creds_t&, bool&) { return false; };
  EXPECT_FALSE(creds.Ask(declined));
  EXPECT_TRUE(store.saved.empty());

  CPrompt prompt;
  prompt.answer = [](rarod::creds_t& c, bool& save) {
    c = rarod::creds_t(L"VC", L"admin", rarod::Password(ob_str::shredded_wstring(L"pw")));
    save = false;
    return true;
  };
  const auto asked = creds.Ask(prompt);
  // Both are needed before the call below: a record was obtained, and there is news to tell.
  ASSERT_TRUE(asked && asked->tell);
  asked->tell();
  const auto got = std::optional<rarod::creds_t>(asked->creds);
  EXPECT_EQ(got->user, L"admin");
  // Persisted without user and password; the daemon told once.
  EXPECT_EQ(store.saved[L"Kelvo-VC-srv"].host, L"VC");
  EXPECT_EQ(store.saved[L"Kelvo-VC-srv"].user, L"");
  EXPECT_EQ(store.told.size(), 1u);
  // Held now: no second question, no news.
  const auto held = creds.Ask(prompt);
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->tell);
  EXPECT_EQ(prompt.asked, 1);
  // The same record again: persisted again, nobody told.
  creds.Set(*got, true);
  EXPECT_EQ(store.told.size(), 1u);
  // The user is stored this time because Set was given true, where the prompt had chosen false.
  EXPECT_EQ(store.saved[L"Kelvo-VC-srv"].user, L"admin");
}

TEST(VcCredentials, APromptMayAskIsEmptyAndAFailedSaveKeepsTheOldRecord) {
  CMemoryStore store;
  CVcCredentials creds(store.Store());
  creds.Load(L"srv");
  CPrompt prompt;
  prompt.answer = [&creds](rarod::creds_t& c, bool& save) {
    // A handler of the prompt's modal loop asks the store: no deadlock.
    EXPECT_TRUE(creds.IsEmpty());
    // The record goes out through `c` and is taken over only after the prompt has returned, which
    // is why IsEmpty still held above.
    c = rarod::creds_t(L"VC", L"admin", {});
    save = true;
    return true;
  };
  // Ask runs on another thread so that the wait below can have a limit and name a deadlock.
  auto done = std::async(std::launch::async, [&] {
    auto asked = creds.Ask(prompt);
    if (asked && asked->tell) asked->tell();
    return asked.has_value();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Ask deadlocked";
  EXPECT_TRUE(done.get());

  // From here each save is refused. Set must throw before it changes anything else: the user held
  // stays "admin" and the count told stays 1, so "bob" is neither kept nor announced.
  store.failSave = true;
  EXPECT_THROW(creds.Set(rarod::creds_t(L"OTHER", L"bob", {}), true), CObError);
  EXPECT_EQ(creds.Held().user, L"admin");
  EXPECT_EQ(store.told.size(), 1u);
}

// Ask reaches no daemon: the prompt's record is persisted and kept at once,
// the daemon told only when the caller makes the news, once; held credentials
// and a record unchanged come without news, a declined prompt with nothing,
// and a refused news is logged, never thrown.
TEST(VcCredentials, AskKeepsThePromptsRecordAndLeavesTheNewsToTheCaller) {
  CMemoryStore store;
  CVcCredentials creds(store.Store());
  creds.Load(L"srv");
  CPrompt declined;
  declined.answer = [](rarod::creds_t&, bool&) { return false; };
  EXPECT_FALSE(creds.Ask(declined));
  CPrompt prompt;
  prompt.answer = [](rarod::creds_t& c, bool& save) {
    c = rarod::creds_t(L"VC", L"admin", rarod::Password(ob_str::shredded_wstring(L"pw")));
    save = true;
    return true;
  };
  auto asked = creds.Ask(prompt);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->creds.user, L"admin");
  EXPECT_EQ(creds.Held().user, L"admin");
  EXPECT_EQ(store.saved[L"Kelvo-VC-srv"].user, L"admin");
  EXPECT_TRUE(store.told.empty());
  ASSERT_TRUE(asked->tell);
  asked->tell();
  ASSERT_EQ(store.told.size(), 1u);
  EXPECT_EQ(store.told[0].user, L"admin");
  // Held now: no prompt, no news.
  const auto held = creds.Ask(prompt);
  ASSERT_TRUE(held);
  EXPECT_FALSE(held->tell);
  EXPECT_EQ(prompt.asked, 1);

  // A news the daemon refuses goes no further than the log.
  SVcCredsStore refusing = store.Store();
  // Only the news is replaced; load and save still go to `store`.
  refusing.changed = [](const rarod::creds_t&) { throw CObError(5, "the daemon refused", "here"); };
  CVcCredentials other(refusing);
  other.Load(L"srv2");
  // The same prompt is asked again, because this object holds nothing and "srv2" has no stored
  // record.
  auto refused = other.Ask(prompt);
  ASSERT_TRUE(refused && refused->tell);
  EXPECT_NO_THROW(refused->tell());
}

TEST(VcCredentials, NotifyOffStoresThePlaceholder) {
  CMemoryStore store;
  CVcCredentials creds(store.Store());
  creds.Load(L"srv");
  // Switching the news off persists a placeholder with host "localhost" at once, under the name
  // loaded above. It counts as a record, so IsEmpty is false, and the daemon hears nothing of it.
  creds.SetNotify(false);
  EXPECT_TRUE(creds.IsPlaceholder());
  EXPECT_FALSE(creds.IsEmpty());
  EXPECT_EQ(store.saved[L"Kelvo-VC-srv"].host, L"localhost");
  EXPECT_TRUE(store.told.empty());
}

// ---- helpers ----

TEST(ShellHelpers, NumbersTrimsAndPorts) {
  EXPECT_DOUBLE_EQ(ParseDoubleEnglish(L"1.5"), 1.5);
  // Text that is no number and the text "0" give the same result, so a caller cannot tell them
  // apart.
  EXPECT_DOUBLE_EQ(ParseDoubleEnglish(L"x"), 0);
  EXPECT_EQ(ParseLong(L"42"), 42);
  EXPECT_EQ(ParseLong(L"z"), 0);
  std::wstring t = L"  ab  ";
  // Flag 1 leaves the trailing spaces alone; the flags are bits, so 3 below means both ends.
  TrimSpaces(t, 1);
  EXPECT_EQ(t, L"ab  ");
  TrimSpaces(t, 3);
  EXPECT_EQ(t, L"ab");
  // The port ends at the slash, and the colon of "https:" is not taken for the one before the
  // port.
  EXPECT_EQ(GetPortFromUrl(L"https://vc.example:9443/sdk", L"443"), L"9443");
  EXPECT_EQ(GetPortFromUrl(L"vc.example", L"443"), L"443");
  // The default applies only when there is no colon; a colon with nothing behind it gives an empty
  // port.
  EXPECT_EQ(GetPortFromUrl(L"vc.example:", L"443"), L"");
}

// The console's tests run with the client library's window-thread check on
// (programs/KelvoAdmin/CMakeLists.txt): a daemon call made on a thread that
// owns a window ends the process naming the call, before anything is sent.
TEST(WindowThreadCheckDeathTest, IsOnForTheConsolesTests) {
  // In this style the death test runs the test program anew in a child process instead of going on
  // from a bare fork, which suits a statement that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* check = std::getenv("OB_CMID_FAIL_ON_WINDOW_THREAD");
  ASSERT_NE(check, nullptr) << "the console's tests run through CTest, which sets OB_CMID_FAIL_ON_WINDOW_THREAD=1";
  EXPECT_STREQ(check, "1");
  EXPECT_DEATH(std::thread([] {
                 // A window belongs to the thread that creates it, so this call alone makes the
                 // new thread a window thread; no message loop is needed.
                 HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                                 nullptr, nullptr);
                 (void)window;
                 // The process is expected to end in this call. The message is matched as a
                 // regular expression against the error output, hence the escaped parentheses.
                 cmidIsAnyHypervAgentsOnline();
               }).join(),
               "cmid: daemon call 198 \\(IsAnyHypervAgentsOnline\\) made on a window thread");
}

}  // namespace
}  // namespace admin
