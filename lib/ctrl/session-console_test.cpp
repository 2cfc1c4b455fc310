// The session page's console buttons against a stand-in of the local service's
// session interface in this process, which holds each question about the
// session's rights until the test answers it: the buttons stay hidden until
// the answer asked for by the latest page update is in, an answer to an
// earlier update is dropped, one question is out at a time, and the page's
// layout decides which buttons may show at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commonlib/registry.h"
#include "commonlib/testing/test-machine.h"
#include "ctrl/console-buttons.h"
#include "ctrl/session.h"
#include "ctrl/testing/fake-shell.h"
#include "ctrl/testing/rights-standin.h"
#include "platform/base/testing/within.h"

namespace {

const auto* const g_machine = ob_test::InstallTestMachine("ctrl-console-test");

using ctrl::session;
using ctrl_test::CFakeShell;
using ctrl_test::CRecordingView;
using ctrl_test::CRightsStandin;

constexpr const char* kAdmin = "/parameters/start_console_vsphere";
constexpr const char* kOther = "/parameters/start_console_hyperv";
constexpr const char* kViewer = "/parameters/start_report_viewer";

class SessionConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The management console and the report viewer are installed; the other
    // console is not.
    const fs::path folder = g_machine->Folder() / "console-install";
    fs::create_directories(folder);
    for (const char* program : {"KelvoAdmin", "KelvoReportViewer"})
      if (!fs::exists(folder / program)) fs::copy_file(VERSIONED_MODULE, folder / program);
    CRegistryKey("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true)
        .SetValue(std::wstring(L"InstallDir"), folder.wstring());
    m_page = CRecordingView::Tree({"/parameters/level", "/parameters/password/value", kAdmin, kOther, kViewer});
    // As the page's layout has them: the buttons are shown in these states and
    // hidden in every other.
    m_page->SetLayout([page = m_page.get()](const std::string& state) {
      const bool shown = state == "connected" || state == "changing_level";
      for (const char* path : {kAdmin, kOther, kViewer}) page->Find(path)->set_visible(shown);
    });
    shell.views = {{"session", m_page}};
    shell.servers = {{"srv.example", "7"}};
  }
  // Which of the three buttons are shown once the window thread has run what
  // was posted so far.
  std::vector<bool> Shown() {
    EXPECT_TRUE(shell.Drain());
    return {m_page->Find(kAdmin)->Visible(), m_page->Find(kOther)->Visible(), m_page->Find(kViewer)->Visible()};
  }
  // Switches the session's state and lets the page follow.
  void Switch(session& s, std::int32_t state) {
    s.set_state(state);
    EXPECT_TRUE(shell.Drain());
  }

  CRightsStandin rights{L"7"};
  CFakeShell shell;
  std::shared_ptr<CRecordingView> m_page;
};

const std::vector<bool> kNone = {false, false, false};
const std::vector<bool> kAdminAndViewer = {true, false, true};
const std::vector<bool> kViewerOnly = {false, false, true};

TEST_F(SessionConsole, HiddenUntilTheLatestUpdatesAnswerAnEarlierAnswerDroppedOneQuestionOut) {
  const auto s = session::create(shell, "srv.example", ctrl_test::TestBounds());
  ASSERT_TRUE(shell.Drain());
  // Disconnected, the layout shows no button: the service is not asked.
  EXPECT_EQ(Shown(), kNone);
  EXPECT_EQ(rights.Questions(), 0);

  // Connected, the question is held: no button shows, not even for a moment
  // (the layout's state shows them; the session hides them at once).
  Switch(*s, session::connected);
  ASSERT_TRUE(rights.WaitForQuestions(1));
  EXPECT_EQ(Shown(), kNone);
  // Two more updates while it is out: no second question goes out.
  Switch(*s, session::changing_level);
  Switch(*s, session::connected);
  EXPECT_EQ(rights.Questions(), 1);
  EXPECT_EQ(Shown(), kNone);

  // The first answer would show two buttons, but it answers an earlier update:
  // dropped. One question follows it for the two updates (posted before that
  // question went out, so run by the time it has been seen).
  rights.Answer(1);
  ASSERT_TRUE(rights.WaitForQuestions(2));
  EXPECT_EQ(Shown(), kNone);
  EXPECT_EQ(rights.Questions(), 2);
  // Its answer shows what it allows: the report viewer only.
  rights.Answer(2);
  EXPECT_TRUE(ob_test::Within(std::chrono::seconds(30), [&] { return Shown() == kViewerOnly; })) << testing::PrintToString(Shown());

  // Another update in the same state: hidden again until its answer, which
  // shows the management console the last answer hid.
  Switch(*s, session::connected);
  ASSERT_TRUE(rights.WaitForQuestions(3));
  EXPECT_EQ(Shown(), kNone);
  rights.Answer(1);
  EXPECT_TRUE(ob_test::Within(std::chrono::seconds(30), [&] { return Shown() == kAdminAndViewer; })) << testing::PrintToString(Shown());
  EXPECT_EQ(rights.Questions(), 3);
}

TEST_F(SessionConsole, WhatTheLayoutsStateHidesStaysHiddenWhateverTheAnswer) {
  const auto s = session::create(shell, "srv.example", ctrl_test::TestBounds());
  ASSERT_TRUE(shell.Drain());
  Switch(*s, session::connected);
  ASSERT_TRUE(rights.WaitForQuestions(1));
  // The password form hides the buttons: nothing to ask there, and the answer
  // still out, which allows them, shows none.
  Switch(*s, session::change_password_form);
  rights.Answer(1);
  EXPECT_EQ(Shown(), kNone);
  // Back in the connected state a question is asked again (its answer held):
  // the earlier answer was posted before it went out, and did not show them.
  Switch(*s, session::connected);
  ASSERT_TRUE(rights.WaitForQuestions(2));
  EXPECT_EQ(Shown(), kNone);
  EXPECT_EQ(rights.Questions(), 2);
  rights.Answer(1);
  EXPECT_TRUE(ob_test::Within(std::chrono::seconds(30), [&] { return Shown() == kAdminAndViewer; })) << testing::PrintToString(Shown());
  // A state the layout hides them in, entered after the answer: hidden, and
  // not asked about.
  Switch(*s, session::disconnecting);
  EXPECT_EQ(Shown(), kNone);
  EXPECT_EQ(rights.Questions(), 2);
}

}  // namespace
