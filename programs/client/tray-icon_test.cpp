// The tray icon's flags through adds, removals, icon changes and re-adds, over a
// recording shell whose answers the case sets.
#include "client/tray-icon.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Stands in for the shell's call: it logs each message as "name:flags" and answers from a queue,
// so a case can check both the order of the calls and the flags the record held at that moment.
struct fake_shell {
  BOOL call(DWORD message, NOTIFYICONDATAW* data) {
    // Indexed by the message itself, so it relies on NIM_ADD, NIM_MODIFY and NIM_DELETE being 0, 1
    // and 2; a higher message would read past the array.
    static const char* names[] = {"add", "modify", "delete"};
    calls.push_back(std::string(names[message]) + ":" + std::to_string(data->uFlags));
    // With the queue used up the shell says yes, so a case lists answers only up to its last
    // refusal: {TRUE, TRUE, FALSE} answers Init's add, the delete inside Add and then its add.
    if (answers.empty()) return TRUE;
    const BOOL answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<std::string> calls;
  std::deque<BOOL> answers;
};

// Gives the three flags as letters, a capital for a flag that is set: "hrp" is an icon shown,
// registered and not waiting, "HRP" one hidden, removed and pending.
std::string flags(const app::tray_icon& t) {
  return std::string(t.hidden() ? "H" : "h") + (t.removed() ? "R" : "r") + (t.pending() ? "P" : "p");
}

TEST(ClientTrayIcon, FlagStates) {
  const auto icon5015 = reinterpret_cast<HICON>(5015), icon5014 = reinterpret_cast<HICON>(5014);
  const std::string full = std::to_string(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  struct Case {
    const char* name;
    std::deque<BOOL> answers;
    std::function<void(app::tray_icon&)> steps;
    std::string flags;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"shown", {}, [](app::tray_icon&) {}, "hrp", {"add:" + full}},
      // No tray: the icon waits, pending, and a re-add brings it.
      {"no tray, then re-added", {FALSE, TRUE}, [](app::tray_icon& t) { t.ReAdd(); }, "hrp",
       {"add:" + full, "add:" + full}},
      {"no tray, re-add fails too", {FALSE, FALSE}, [](app::tray_icon& t) { t.ReAdd(); }, "HRp",
       {"add:" + full, "add:" + full}},
      // A docked icon is not added twice by a work-area change.
      {"re-add of a docked icon", {}, [](app::tray_icon& t) { t.ReAdd(); }, "hrp", {"add:" + full}},
      {"icon change", {}, [&](app::tray_icon& t) { app::set_session_icon(t, icon5014); }, "hrp",
       {"add:" + full, "modify:" + std::to_string(NIF_ICON)}},
      // A hidden icon is registered again before its icon changes.
      {"removed, then the connected icon",
       {},
       [&](app::tray_icon& t) {
         // The removal leaves the icon hidden, so set_session_icon calls Remove again, which
         // returns early without a second delete, and then Add. That gives one "delete:0" between
         // two adds.
         t.Remove();
         app::set_session_icon(t, icon5014);
       },
       "hrp",
       {"add:" + full, "delete:0", "add:" + full, "modify:" + std::to_string(NIF_ICON)}},
      {"removed twice", {}, [](app::tray_icon& t) { EXPECT_TRUE(t.Remove()); EXPECT_TRUE(t.Remove()); }, "HRp",
       {"add:" + full, "delete:0"}},
      {"add refused", {TRUE, TRUE, FALSE}, [](app::tray_icon& t) { EXPECT_FALSE(t.Add()); }, "HRP",
       {"add:" + full, "delete:0", "add:" + full}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_shell shell;
    shell.answers = c.answers;
    // The callback holds the shell by reference, so the shell is declared first and outlives the
    // tray.
    app::tray_icon tray([&](DWORD m, NOTIFYICONDATAW* d) { return shell.call(m, d); });
    tray.Init(reinterpret_cast<HWND>(1), app::kTrayCallbackMessage, L"Kelvo Authentication Client", icon5015,
              app::kTrayIconId, false);
    c.steps(tray);
    EXPECT_EQ(flags(tray), c.flags);
    EXPECT_EQ(shell.calls, c.calls);
  }
}

TEST(ClientTrayIcon, TheRecord) {
  fake_shell shell;
  app::tray_icon tray([&](DWORD m, NOTIFYICONDATAW* d) { return shell.call(m, d); });
  // 300 characters go past the 127 that fit beside the terminator, so the copy has to cut.
  tray.Init(reinterpret_cast<HWND>(7), app::kTrayCallbackMessage, std::wstring(300, L'x'),
            reinterpret_cast<HICON>(5015), app::kTrayIconId, false);
  EXPECT_EQ(tray.data().cbSize, sizeof(NOTIFYICONDATAW));
  EXPECT_EQ(tray.data().uID, 138u);
  EXPECT_EQ(tray.data().uCallbackMessage, 0x800Au);
  EXPECT_EQ(std::wstring(tray.data().szTip).size(), 127u);  // cut, terminated
  // Hidden at creation: added with the hidden state only, and not shown.
  fake_shell shell2;
  app::tray_icon hidden([&](DWORD m, NOTIFYICONDATAW* d) { return shell2.call(m, d); });
  hidden.Init(reinterpret_cast<HWND>(7), app::kTrayCallbackMessage, L"t", nullptr, app::kTrayIconId, true);
  EXPECT_FALSE(hidden.IsShown());
  EXPECT_EQ(shell2.calls, std::vector<std::string>{"add:" + std::to_string(NIF_STATE)});
  EXPECT_TRUE(hidden.ChangeIcon(reinterpret_cast<HICON>(5014)));  // not sent while hidden
  EXPECT_EQ(shell2.calls.size(), 1u);
}

}  // namespace
