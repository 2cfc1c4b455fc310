// Finding windows and classes, registered messages, window icons, placement,
// the ANSI text calls, and answering or giving up on sends across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

// Drives the window calls with live windows made through a message log, which records what they
// receive and lets a test install its own handler for a message. LookupTest keeps the handles made
// through Make and destroys the survivors in TearDown. Tests that need a second thread use COther,
// which hands over its window through a promise and serves until kStop arrives. Such a test must
// post kStop, and release an idle thread, before the COther goes out of scope, because its
// destructor waits for the thread. What handlers write on that thread is read through atomics or
// after the join.
constexpr UINT kAsk = WM_USER + 11;
constexpr UINT kStop = WM_USER + 12;

class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST, WM_PAINT, WM_ERASEBKGND}); }
  void TearDown() override {
    // A test may already have destroyed a window, or its parent along with it, so each handle is
    // checked first.
    for (HWND h : m_windows)
      if (IsWindow(h)) DestroyWindow(h);
  }
  HWND Make(const std::string& label, DWORD style, HWND parent = nullptr) {
    HWND h = m_log.Create(label, style, 10, 20, 200, 100, parent);
    m_windows.push_back(h);
    return h;
  }
  CMessageLog m_log;
  std::vector<HWND> m_windows;
};

// Travels to Collect as the LPARAM of EnumChildWindows. It can live on the stack because the
// callbacks all run before that call returns.
struct CEnum {
  CMessageLog* log;
  Lines seen;
  std::string stopAt;
  HWND destroyOnFirst = nullptr;
};

BOOL CALLBACK Collect(HWND h, LPARAM lp) {
  auto* e = reinterpret_cast<CEnum*>(lp);
  // Read before anything is destroyed below, since the window to destroy could be h itself.
  const std::string label = e->log->Label(h);
  e->seen.push_back(label);
  // The exchange empties the field, so the window is destroyed on the first callback only.
  if (e->destroyOnFirst) DestroyWindow(std::exchange(e->destroyOnFirst, nullptr));
  return label != e->stopAt;
}

TEST_F(LookupTest, EnumChildWindowsWalksEveryDescendantInZOrder) {
  HWND top = Make("top", WS_OVERLAPPED);
  HWND a = Make("a", WS_CHILD, top);
  Make("a1", WS_CHILD, a);
  Make("a2", WS_CHILD, a);
  HWND b = Make("b", WS_CHILD, top);
  Make("b1", WS_CHILD, b);
  // Raising b makes the expected order differ from the order of creation, so a walk in creation
  // order would fail.
  SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // b above a

  struct Case {
    const char* name;
    std::string stopAt;
    bool destroyA;
    Lines expect;
  } cases[] = {
      {"all", "", false, {"b", "b1", "a", "a1", "a2"}},
      {"stop", "a", false, {"b", "b1", "a"}},
      {"destroyed meanwhile", "", true, {"b", "b1"}},
  };
  // The case that destroys a has to come last, because the cases share one window tree and a is
  // gone afterwards.
  for (const auto& k : cases) {
    CEnum e{&m_log, {}, k.stopAt, k.destroyA ? a : nullptr};
    EXPECT_TRUE(EnumChildWindows(top, &Collect, reinterpret_cast<LPARAM>(&e)));
    // In the last case a is destroyed while b is being reported. The handles of a, a1 and a2 were
    // already copied, but they fail the IsWindow check, so only b1 follows.
    EXPECT_EQ(e.seen, k.expect) << k.name;
  }
  EXPECT_FALSE(EnumChildWindows(top, nullptr, 0));
}

TEST_F(LookupTest, FindWindowMatchesTopLevelClassAndTitleInAnyCase) {
  HWND first = Make("Shell_TrayWnd", WS_OVERLAPPED);
  HWND second = Make("Other", WS_OVERLAPPED);
  Make("Inner", WS_CHILD, second);
  WNDCLASSW wc{};
  ASSERT_TRUE(GetClassInfoW(nullptr, CMessageLog::kClass, &wc));
  struct Case {
    LPCWSTR cls;
    LPCWSTR title;
    HWND expect;
  } cases[] = {
      {nullptr, L"shell_traywnd", first},
      {CMessageLog::kClass, L"OTHER", second},
      {nullptr, L"Inner", nullptr},  // children are not looked at
      {L"NoSuchClass", nullptr, nullptr},
      {CMessageLog::kClass, L"Missing", nullptr},
  };
  for (const auto& k : cases) EXPECT_EQ(FindWindowW(k.cls, k.title), k.expect) << (k.title ? "title" : "class");
  // With no title the topmost window of the class comes first.
  SetWindowPos(second, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(FindWindowW(CMessageLog::kClass, nullptr), second);

  EXPECT_NE(wc.lpfnWndProc, nullptr);
  WNDCLASSEXW ex{};
  ASSERT_TRUE(GetClassInfoExW(nullptr, CMessageLog::kClass, &ex));
  EXPECT_EQ(wc.lpfnWndProc, ex.lpfnWndProc);
  EXPECT_EQ(wc.style, ex.style);
  EXPECT_EQ(wc.cbWndExtra, ex.cbWndExtra);
  WNDCLASSW none{};
  // Cleared so that the code checked below must come from the call in between.
  SetLastError(0);
  EXPECT_FALSE(GetClassInfoW(nullptr, L"NoSuchClass", &none));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(LookupTest, RegisteredMessagesAreSharedByNameInAnyCase) {
  const UINT created = RegisterWindowMessageW(L"TaskbarCreated");
  EXPECT_GE(created, 0xC000u);
  EXPECT_LE(created, 0xFFFFu);
  // The same name in other letter case has to find the first registration and not take a new
  // number.
  EXPECT_EQ(RegisterWindowMessageW(L"TASKBARCREATED"), created);
  const UINT other = RegisterWindowMessageW(L"LookupTestMessage");
  EXPECT_NE(other, created);
  EXPECT_GE(other, 0xC000u);
  // A class registered afterwards gets an atom of the same range, never a message's number.
  WNDCLASSW wc{};
  wc.lpfnWndProc = &DefWindowProcW;
  wc.lpszClassName = L"LookupTestAtom";
  const ATOM atom = RegisterClassW(&wc);
  EXPECT_NE(atom, created);
  EXPECT_NE(atom, other);
  SetLastError(0);
  EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

TEST_F(LookupTest, WindowIconsBigAndSmall) {
  HWND w = Make("w", WS_OVERLAPPED);
  HICON big = LoadIconW(nullptr, IDI_QUESTION), small = LoadIconW(nullptr, IDI_ASTERISK);
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(big)) << "no small icon: the big one";
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  // Now that a small icon is set, ICON_SMALL2 gives it instead of falling back to the big one. 7
  // is no icon kind and gives null.
  struct Case {
    WPARAM which;
    HICON expect;
  } cases[] = {{ICON_BIG, big}, {ICON_SMALL, small}, {ICON_SMALL2, small}, {7, nullptr}};
  for (const auto& k : cases)
    EXPECT_EQ(SendMessageW(w, WM_GETICON, k.which, 0), reinterpret_cast<LRESULT>(k.expect)) << k.which;
  // Setting one gives back the one before it.
  EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
  // Passing 0 above removed the small icon, and ICON_SMALL, unlike ICON_SMALL2 earlier, does not
  // fall back to the big one.
  EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), 0);
}

TEST_F(LookupTest, SetWindowPlacementMovesThenShows) {
  HWND w = Make("w", WS_OVERLAPPED);
  // Drops the messages of creation, so the front of the log is the first message the placement
  // causes.
  m_log.Clear();
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  p.showCmd = SW_SHOWNORMAL;
  p.rcNormalPosition = RECT{30, 40, 230, 190};
  ASSERT_TRUE(SetWindowPlacement(w, &p));
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{30, 40, 230, 190}));
  EXPECT_TRUE(IsWindowVisible(w));
  const Lines log = m_log.Take();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "w:WM_WINDOWPOSCHANGING") << "moved before it is shown";
  WINDOWPLACEMENT back{};
  back.length = sizeof back;
  ASSERT_TRUE(GetWindowPlacement(w, &back));
  EXPECT_EQ(back.rcNormalPosition.right, 230);
  // The rectangle stays the same, so only the show command differs from the first call.
  p.showCmd = SW_HIDE;
  ASSERT_TRUE(SetWindowPlacement(w, &p));
  EXPECT_FALSE(IsWindowVisible(w));
  // The length is checked before anything else, so a wrong one fails even with a valid window.
  p.length = 0;
  SetLastError(0);
  EXPECT_FALSE(SetWindowPlacement(w, &p));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(LookupTest, AnsiTextCallsConvertThroughTheAnsiCodePage) {
  // The byte strings match the expected wide text only when the process ANSI code page is
  // windows-1251. Each byte is one character there, which is why six bytes give a length of 6 both
  // ways.
  HWND w = Make("w", WS_OVERLAPPED);
  // windows-1251: "Привет"
  ASSERT_TRUE(SetWindowTextA(w, "\xCF\xF0\xE8\xE2\xE5\xF2"));
  wchar_t wide[16] = {};
  GetWindowTextW(w, wide, 16);
  EXPECT_STREQ(wide, L"\x041f\x0440\x0438\x0432\x0435\x0442");
  char narrow[16] = {};
  EXPECT_EQ(SendMessageA(w, WM_GETTEXTLENGTH, 0, 0), 6);
  EXPECT_EQ(SendMessageA(w, WM_GETTEXT, sizeof narrow, reinterpret_cast<LPARAM>(narrow)), 6);
  EXPECT_STREQ(narrow, "\xCF\xF0\xE8\xE2\xE5\xF2");
  // Filled with x so that a missing terminator would show. Four bytes leave room for three
  // characters and the zero.
  char cut[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(SendMessageA(w, WM_GETTEXT, sizeof cut, reinterpret_cast<LPARAM>(cut)), 3);
  EXPECT_STREQ(cut, "\xCF\xF0\xE8");
  EXPECT_TRUE(SendMessageA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("\xC0\xE1")));
  GetWindowTextW(w, wide, 16);
  EXPECT_STREQ(wide, L"\x0410\x0431");

  // The rich edit's character format: the face name arrives wide.
  CHARFORMAT2W seen{};
  // The handler runs inside SendMessageA on this thread, so it copies the structure out before the
  // converted original goes away.
  m_log.On(EM_SETCHARFORMAT, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    seen = *reinterpret_cast<const CHARFORMAT2W*>(lp);
    return 1;
  });
  CHARFORMAT2A a{};
  a.cbSize = sizeof a;
  a.dwMask = CFM_BOLD | CFM_FACE;
  a.dwEffects = CFE_BOLD;
  a.yHeight = 200;
  a.wWeight = 700;
  std::strcpy(a.szFaceName, "\xD2\xE5\xF1\xF2");
  EXPECT_EQ(SendMessageA(w, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&a)), 1);
  EXPECT_EQ(seen.cbSize, sizeof(CHARFORMAT2W));
  EXPECT_EQ(seen.dwMask, CFM_BOLD | CFM_FACE);
  EXPECT_EQ(seen.yHeight, 200);
  EXPECT_EQ(seen.wWeight, 700);
  EXPECT_STREQ(seen.szFaceName, L"\x0422\x0435\x0441\x0442");
  // 12 is the size of neither structure, so SendMessageA answers 0 itself; had the message been
  // forwarded, the handler would have answered 1.
  a.cbSize = 12;
  EXPECT_EQ(SendMessageA(w, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&a)), 0);
}

// A thread owning one window; it serves messages until kStop, or sits idle
// (not taking messages) until released.
struct COther {
  // Set once the window exists; a test gets the handle from its future, so it cannot send too
  // early.
  std::promise<HWND> made;
  std::promise<void> release;
  std::thread thread;
  COther(CMessageLog& log, bool idle) {
    thread = std::thread([this, &log, idle] {
      // Created on the new thread, which makes that thread the one that has to take messages sent
      // to the window.
      HWND h = log.Create("other", WS_OVERLAPPED, 0, 0, 50, 50);
      made.set_value(h);
      // Blocks without fetching messages, so whatever is sent to the window meanwhile stays
      // pending.
      if (idle) release.get_future().wait();
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kStop) break;
        DispatchMessageW(&msg);
      }
      // A window can be destroyed only by the thread that created it, so this one is not left to
      // TearDown.
      DestroyWindow(h);
    });
  }
  ~COther() {
    // Some tests join earlier to read results, and joining a second time would throw.
    if (thread.joinable()) thread.join();
  }
};

TEST_F(LookupTest, ReplyMessageLetsTheSenderGoOnWhileTheHandlerRuns) {
  std::promise<void> senderBack;
  std::atomic<bool> wasReplied{false}, afterward{false};
  m_log.On(kAsk, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    wasReplied = ReplyMessage(77);
    // Holds the handler open. If ReplyMessage did not release the sender, both threads would wait
    // here for each other and the test would hang.
    senderBack.get_future().wait();  // the sender has its answer before this returns
    afterward = true;
    return 5;
  });
  // Declared after the promise and the atomics, so it is destroyed, and its thread joined, before
  // they are.
  COther other(m_log, false);
  HWND theirs = other.made.get_future().get();
  EXPECT_EQ(SendMessageW(theirs, kAsk, 0, 0), 77);
  // The answer 77 arrived while the handler was still waiting, so its own result 5 never reaches
  // the sender.
  EXPECT_FALSE(afterward.load());
  senderBack.set_value();
  PostMessageW(theirs, kStop, 0, 0);
  other.thread.join();
  EXPECT_TRUE(wasReplied.load());
  EXPECT_TRUE(afterward.load());
  EXPECT_FALSE(ReplyMessage(1)) << "not inside a message from another thread";
}

TEST_F(LookupTest, InSendMessageExTellsHowTheMessageCame) {
  constexpr UINT kNested = WM_USER + 13;
  std::vector<DWORD> seen;  // read once the thread that fills it has ended
  std::vector<BOOL> inSend;
  m_log.On(kNested, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(InSendMessageEx(nullptr));
    inSend.push_back(InSendMessage());
    return 0;
  });
  m_log.On(kAsk, [&](HWND h, UINT, WPARAM, LPARAM) -> LRESULT {
    seen.push_back(InSendMessageEx(nullptr));
    inSend.push_back(InSendMessage());
    // Runs kNested inside kAsk, so its entry lands between the two that kAsk adds to seen.
    SendMessageW(h, kNested, 0, 0);  // from this thread: not a sent one
    ReplyMessage(1);
    seen.push_back(InSendMessageEx(nullptr));
    return 0;
  });
  COther other(m_log, false);
  HWND theirs = other.made.get_future().get();
  SendMessageW(theirs, kAsk, 0, 0);
  PostMessageW(theirs, kStop, 0, 0);
  other.thread.join();
  // In order: on entry to kAsk, inside the nested send, and after the reply, when the message
  // still counts as sent but is marked answered.
  EXPECT_EQ(seen, (std::vector<DWORD>{ISMEX_SEND, ISMEX_NOSEND, ISMEX_SEND | ISMEX_REPLIED}));
  EXPECT_EQ(inSend, (std::vector<BOOL>{TRUE, FALSE}));

  // Sent by the window's own thread, nothing was sent from elsewhere.
  seen.clear();
  inSend.clear();
  HWND mine = Make("mine", WS_OVERLAPPED);
  SendMessageW(mine, kAsk, 0, 0);
  // The same handlers on the window's own thread: even the ReplyMessage in between changes
  // nothing, because no other thread is waiting.
  EXPECT_EQ(seen, (std::vector<DWORD>{ISMEX_NOSEND, ISMEX_NOSEND, ISMEX_NOSEND}));
  EXPECT_EQ(InSendMessageEx(nullptr), ISMEX_NOSEND);
}

TEST_F(LookupTest, SendMessageTimeoutAnswersOrWithdrawsTheMessage) {
  std::atomic<int> asked{0};
  m_log.On(kAsk, [&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    ++asked;
    return static_cast<LRESULT>(wp) + 1;
  });
  HWND mine = Make("mine", WS_OVERLAPPED);
  DWORD_PTR result = 0;
  EXPECT_EQ(SendMessageTimeoutW(mine, kAsk, 1, 0, SMTO_NORMAL, 0, &result), 1) << "own thread: called at once";
  EXPECT_EQ(result, 2u);

  // A thread that is not taking messages: a zero timeout gives up at once and
  // the message never reaches the window.
  COther idle(m_log, true);
  HWND theirs = idle.made.get_future().get();
  // The call on the own thread already counted one; from here the counter covers the other thread
  // only.
  asked = 0;
  SetLastError(0);
  EXPECT_EQ(SendMessageTimeoutW(theirs, kAsk, 5, 0, SMTO_BLOCK, 0, &result), 0);
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  idle.release.set_value();
  // Once it serves, a generous timeout gets the answer.
  EXPECT_EQ(SendMessageTimeoutW(theirs, kAsk, 8, 0, SMTO_NORMAL, 60000, &result), 1);
  EXPECT_EQ(result, 9u);
  // Only the send with 8 was handled, giving 8 + 1 = 9. Had the one with 5 stayed queued, the
  // count would be 2.
  EXPECT_EQ(asked.load(), 1) << "the withdrawn message was not handled";
  PostMessageW(theirs, kStop, 0, 0);
}


TEST_F(LookupTest, MessageBoxATakesAnsiText) {
  RegisterStandardControls();
  HWND owner = Make("owner", WS_POPUP | WS_VISIBLE);
  // Once the box runs its loop: read its caption, then answer with Enter.
  static std::wstring caption;
  // The timer callback must be free of captures to convert to a function pointer, so it reaches
  // the caption as a static, which has to be emptied for each run.
  caption.clear();
  SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
    // Stopped first, so the callback does its work once and Enter is not pressed again.
    KillTimer(nullptr, id);
    wchar_t text[64] = {};
    GetWindowTextW(GetForegroundWindow(), text, 64);
    caption = text;
    platform::ui::InjectKeyPress(VK_RETURN);
  });
  // windows-1251: "Вопрос"
  EXPECT_EQ(MessageBoxA(owner, "\xD2\xE5\xEA\xF1\xF2", "\xC2\xEE\xEF\xF0\xEE\xF1", MB_OK), IDOK);
  EXPECT_EQ(caption, L"\x0412\x043e\x043f\x0440\x043e\x0441");
}

}  // namespace
