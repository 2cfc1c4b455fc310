// The report page against the daemon stand-in through the real client library:
// the options it shows and writes, the button rules, the logos sent with call
// 119 only when a logo was chosen, the viewer started by its full path with the
// console's instance (a recording program stands in), and the page without a
// viewer folder.
#include "report/report-page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "controls/skin-button.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "report/testing/bmp-file.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/standin-settings.h"
#include "tools/rarod-standin/testing/held-call.h"

namespace {

namespace fs = std::filesystem;
using rarod::option_t;
using rarod_standin::CallId;
using platform::ui::testing::PumpUntil;

// The single client connection the fixture's tests share. The constructor body runs after the
// members are built, so the server already has its port when the connect reads it, and the
// settings are installed in the model before a first call can arrive.
struct CConnection {
  CConnection() {
    settings.Install(model);
    std::wstring host = L"127.0.0.1";
    std::wstring port = std::to_wstring(server.Port());
    cmidConnectToRarod(host, port, 60);
  }
  // The order matters: the server is built from the model, so the model stands above it, is made
  // first and is destroyed after it.
  rarod_standin::CRarodModel model;
  rarod_standin::CSettingsModel settings;
  rarod_standin::CRarodStandin server{model};
};

// The zeroed buffer makes a control that cannot be read come back as an empty string; a text
// longer than 511 characters would be cut.
std::wstring Text(HWND dialog, int id) {
  wchar_t buffer[512] = {};
  GetDlgItemTextW(dialog, id, buffer, 512);
  return buffer;
}

// The connection lives for the whole suite, while the options, the mark in the call log, the
// folder and the host window are set anew for each test. State that stays in the shared model,
// such as its log, has to be stepped over rather than expected to be empty.
class ReportPageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_conn = new CConnection(); }
  static void TearDownTestSuite() {
    delete s_conn;
    s_conn = nullptr;
  }
  void SetUp() override {
    ob_ctl::SkinResourceModule() = nullptr;
    auto state = rarod_standin::CSettingsModel::FreshState();
    // The values the window tests start from. The small logo's text is no usable bitmap and need
    // not be: the option's presence alone makes the page say that the server holds a logo.
    state.options = {{L"CompanyName", L"ООО «Ромашка»"}, {L"CompanyDesc", L"Головной офис"},
                     {L"RepSelectedThemeId", L"2"}, {L"RepSmallLogo", L"BM..."}};
    s_conn->settings.SetState(state);
    // The log keeps the calls of earlier tests, so its length now marks where this test's calls
    // begin.
    m_logged = s_conn->model.LoggedCallCount();
    // The process id keeps test programs running at the same time out of each other's folder.
    // Tests in one process reuse the name, hence the removal before the folder is made.
    m_folder = fs::temp_directory_path() / ("report-page-" + std::to_string(::getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    RegisterHostClass();
    // 560 by 330 is the outer size with the frame; Open measures the smaller client area to place
    // the page.
    m_host = CreateWindowExW(0, L"ReportPageTestHost", L"Reports", WS_OVERLAPPEDWINDOW, 0, 0, 560, 330, nullptr,
                             nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    if (m_host) DestroyWindow(m_host);
    fs::remove_all(m_folder);
  }
  static void RegisterHostClass() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"ReportPageTestHost";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // From the second test on this fails because the class already exists. The result is ignored,
    // as the first registration still serves.
    RegisterClassW(&wc);
  }
  // Picks this test's calls of one kind, oldest first. With 5 calls logged before the test and 8
  // now, it looks at entries 5, 6 and 7.
  std::vector<rarod_standin::CLoggedCall> Calls(CallId id) const {
    std::vector<rarod_standin::CLoggedCall> out;
    const auto log = s_conn->model.CallLog();
    for (std::size_t i = m_logged; i < log.size(); ++i)
      if (log[i].callId == static_cast<std::int32_t>(id)) out.push_back(log[i]);
    return out;
  }
  // The page's window, destroyed before the page object (declared after it).
  struct COpened {
    HWND hwnd;
    // The check covers a window that is already gone, for instance with its parent. Do not copy
    // this struct: each copy's destructor would destroy the window.
    ~COpened() {
      if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    operator HWND() const { return hwnd; }
  };
  // Makes the page as the tests need it: created in the host, fitted to its client area, shown and
  // loaded. The first load's values are handed over from the loader's thread, so messages must be
  // pumped until they are applied. A timeout is recorded as a failure, yet the window is still
  // returned.
  COpened Open(admin_report::CReportPage& page) {
    HWND hwnd = page.Create(m_host);
    RECT client{};
    GetClientRect(m_host, &client);
    SetWindowPos(hwnd, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER);
    ShowWindow(hwnd, SW_SHOW);
    ShowWindow(m_host, SW_SHOW);
    EXPECT_TRUE(PumpUntil([&] { return page.IsLoaded(); }));
    return COpened{hwnd};
  }
  void Redraw() const {
    // RDW_UPDATENOW paints before the call returns, so the image compared next shows the controls'
    // present state.
    RedrawWindow(m_host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  }
  // Sends no notification of its own: the page learns of the new text from the edit control's
  // change notice, as it would with a user's typing.
  static void Type(HWND page, int id, const std::wstring& text) { SetDlgItemTextW(page, id, text.c_str()); }
  // Sends the click's notification straight to the page instead of clicking the button. It
  // therefore arrives even when the button is disabled, which lets a test check that the page
  // itself ignores it.
  static void Press(HWND page, int id) {
    SendMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
  }
  static bool Enabled(HWND page, int id) { return IsWindowEnabled(GetDlgItem(page, id)) != FALSE; }
  // The page's daemon calls answer on its worker: pumps until every answer is applied.
  static void Answered(const admin_report::CReportPage& page) {
    EXPECT_TRUE(PumpUntil([&] { return !page.CallsOut(); }));
  }

  static CConnection* s_conn;
  std::size_t m_logged = 0;
  fs::path m_folder;
  HWND m_host = nullptr;
};
CConnection* ReportPageTest::s_conn = nullptr;

// Checks the rules without a window or a daemon call. Values go in as plain option lists, and the
// failed start at the end needs just a folder that does not exist.
TEST(ReportSettings, OptionsReadWrittenAndButtonRules) {
  // Two entries must be passed over: the lower-case name, which would otherwise replace "A", and
  // the unknown server address. The theme "x" is no number and falls back to 0.
  const auto loaded = admin_report::CReportSettings::Read({{L"CompanyName", L"A"},
                                                           {L"companyname", L"ignored"},
                                                           {L"CompanyDesc", L"B"},
                                                           {L"RepSelectedThemeId", L"x"},
                                                           {L"RepServerUrl", L"http://r"}});
  EXPECT_EQ(loaded.name, L"A");
  EXPECT_EQ(loaded.description, L"B");
  EXPECT_EQ(loaded.theme, 0);
  EXPECT_FALSE(loaded.serverHasLogo);
  EXPECT_EQ(admin_report::CReportSettings::Read({{L"RepSelectedThemeId", L"2"}, {L"RepSmallLogo", L""}}).theme, 2);
  // An empty value still counts as a logo held by the server; it is the name in the list that
  // decides.
  EXPECT_TRUE(admin_report::CReportSettings::Read({{L"RepSmallLogo", L""}}).serverHasLogo);

  EXPECT_EQ(admin_report::CReportSettings::OptionsToSave(L"  Acme \t", L" Head office ", 1, true),
            (std::vector<option_t>{{L"CompanyName", L"Acme"},
                                   {L"CompanyDesc", L"Head office"},
                                   {L"RepSelectedThemeId", L"1"},
                                   {L"IsLogoSquare", L"1"}}));
  // Blanks alone are trimmed to an empty name, and the option is still written, which clears the
  // name on the server.
  EXPECT_EQ(admin_report::CReportSettings::OptionsToSave(L"   ", L"d", 0, false)[0].value, L"");

  struct Case {
    const wchar_t* name;
    const wchar_t* description;
    bool dirty, enabled;
  };
  // The fourth case is the subtle one: the texts are judged as typed, so three blanks count as
  // filled in although the save will send an empty name. The fifth shows that filled texts without
  // a change are not enough.
  const Case cases[] = {{L"", L"", true, false},     {L"a", L"", true, false}, {L"", L"d", true, false},
                        {L"   ", L"d", true, true},  {L"a", L"d", false, false}, {L"a", L"d", true, true}};
  for (const auto& c : cases)
    EXPECT_EQ(admin_report::CReportSettings::SaveEnabled(c.name, c.description, c.dirty), c.enabled)
        << c.name << "|" << c.description << "|" << c.dirty;

  // The folder is given once without and once with a slash at its end; both must give the same
  // path, with exactly one slash before the program.
  const admin_report::CReportSettings withInstance(L"/opt/viewer", 3u), plain(L"/opt/viewer/", std::nullopt);
  EXPECT_EQ(withInstance.ViewerPath(), L"/opt/viewer/KelvoReportViewer");
  EXPECT_EQ(withInstance.ViewerArguments(), L"-i 3");
  EXPECT_EQ(plain.ViewerPath(), L"/opt/viewer/KelvoReportViewer");
  EXPECT_EQ(plain.ViewerArguments(), L"");
  // An instance alone does not enable the viewer; the folder decides.
  EXPECT_FALSE(admin_report::CReportSettings(L"", 1u).ViewerEnabled());
  // A folder without the viewer: the start fails with the viewer's program name.
  try {
    admin_report::CReportSettings(L"/nonexistent/viewer", std::nullopt).StartViewer();
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(ob::GetExceptionText(e), "Cannot launch KelvoReportViewer.exe");
  }
}

TEST_F(ReportPageTest, ShowsTheOptionsAndSavesThemWithTheChosenLogo) {
  const fs::path logo = m_folder / "logo.bmp";
  const auto bytes = report_test::GreyBmp(142, 71);
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the page reads it.
  std::ofstream(logo, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  admin_report::CReportPage page(std::nullopt, m_folder.wstring());
  // Stands in for the open-file dialog, which would wait for a user.
  page.SetLogoChooser([&](HWND, DWORD& filterIndex) -> std::optional<std::wstring> {
    filterIndex = 1;
    return logo.wstring();
  });
  const COpened hwnd = Open(page);
  EXPECT_EQ(Text(hwnd, admin_report::kCompanyNameId), L"ООО «Ромашка»");
  EXPECT_EQ(Text(hwnd, admin_report::kCompanyDescId), L"Головной офис");
  EXPECT_EQ(SendDlgItemMessageW(hwnd, admin_report::kThemeComboId, CB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(Text(hwnd, admin_report::kLogoTextId), L"The server already holds a logo.");
  // Filling the controls from the loaded options must not count as the user's change, or Save
  // would be enabled at once.
  EXPECT_FALSE(Enabled(hwnd, admin_report::kSaveButtonId));
  EXPECT_TRUE(Enabled(hwnd, admin_report::kViewerButtonId));
  EXPECT_FALSE(page.IsDirty());
  EXPECT_EQ(Calls(CallId::GetOptions).size(), 1u);
  Redraw();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_host, "report-page-loaded.png"));

  Press(hwnd, admin_report::kLogoButtonId);
  EXPECT_EQ(Text(hwnd, admin_report::kLogoTextId), logo.wstring());
  // Choosing a logo is a change by itself: Save is enabled before any text is typed.
  EXPECT_TRUE(Enabled(hwnd, admin_report::kSaveButtonId));
  Type(hwnd, admin_report::kCompanyNameId, L"  Acme  ");
  Press(hwnd, admin_report::kSaveButtonId);
  Answered(page);
  EXPECT_FALSE(page.IsDirty());
  EXPECT_FALSE(Enabled(hwnd, admin_report::kSaveButtonId));

  const auto set = Calls(CallId::SetOptions);
  ASSERT_EQ(set.size(), 1u);
  // A save writes all four options, changed or not: the description and theme go back as loaded,
  // and the name arrives without its blanks. The logo is twice as wide as high, so the square flag
  // is 0.
  EXPECT_EQ(std::get<0>(set[0].Request<CallId::SetOptions>()),
            (std::vector<option_t>{{L"CompanyName", L"Acme"},
                                   {L"CompanyDesc", L"Головной офис"},
                                   {L"RepSelectedThemeId", L"2"},
                                   {L"IsLogoSquare", L"0"}}));
  const auto logos = Calls(CallId::SetReportingLogos);
  ASSERT_EQ(logos.size(), 1u);
  const auto [large, small] = logos[0].Request<CallId::SetReportingLogos>();
  // The large logo keeps the file's 142 by 71; the small one is scaled to 70 by 35, the same
  // two-to-one shape.
  EXPECT_EQ(report_test::BmpShape(large), "142x71x24");
  EXPECT_EQ(report_test::BmpShape(small), "70x35x24");
  // The order: the options first, then the logos.
  const auto log = s_conn->model.CallLog();
  std::vector<std::int32_t> ids;
  for (std::size_t i = m_logged; i < log.size(); ++i) ids.push_back(log[i].callId);
  // Comparing the whole list also shows that the page does not read the options again after a
  // save.
  EXPECT_EQ(ids, (std::vector<std::int32_t>{static_cast<std::int32_t>(CallId::GetOptions),
                                            static_cast<std::int32_t>(CallId::SetOptions),
                                            static_cast<std::int32_t>(CallId::SetReportingLogos)}));
}

TEST_F(ReportPageTest, ASaveWithoutALogoSendsOnlyTheOptions) {
  admin_report::CReportPage page(std::nullopt, m_folder.wstring());
  const COpened hwnd = Open(page);
  // A name of blanks alone, with a description, may be saved (empty).
  Type(hwnd, admin_report::kCompanyNameId, L"   ");
  EXPECT_TRUE(Enabled(hwnd, admin_report::kSaveButtonId));
  // CB_SETCURSEL changes the selection without notifying the parent, so the test sends
  // CBN_SELCHANGE itself.
  SendDlgItemMessageW(hwnd, admin_report::kThemeComboId, CB_SETCURSEL, 1, 0);
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(admin_report::kThemeComboId, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(hwnd, admin_report::kThemeComboId)));
  Press(hwnd, admin_report::kSaveButtonId);
  Answered(page);
  const auto set = Calls(CallId::SetOptions);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(std::get<0>(set[0].Request<CallId::SetOptions>()),
            (std::vector<option_t>{{L"CompanyName", L""},
                                   {L"CompanyDesc", L"Головной офис"},
                                   {L"RepSelectedThemeId", L"1"},
                                   {L"IsLogoSquare", L"0"}}));
  EXPECT_TRUE(Calls(CallId::SetReportingLogos).empty());
  // The server now holds what the page wrote.
  const auto options = s_conn->settings.State().options;
  EXPECT_NE(std::find(options.begin(), options.end(), option_t{L"RepSelectedThemeId", L"1"}), options.end());
}

TEST_F(ReportPageTest, AFailedSaveKeepsTheChangeAndF5ShowsTheServersValues) {
  admin_report::CReportPage page(std::nullopt, m_folder.wstring());
  std::vector<std::string> errors;
  // Collects the page's errors in the vector instead of showing them to a user.
  console::SetPageErrorReporter([&](HWND, const std::exception& e) { errors.push_back(e.what()); });
  const COpened hwnd = Open(page);
  s_conn->settings.FailCall(CallId::SetOptions, 1, "the server refused");
  Type(hwnd, admin_report::kCompanyNameId, L"Changed");
  Press(hwnd, admin_report::kSaveButtonId);
  Answered(page);
  ASSERT_EQ(errors.size(), 1u);
  // The message must carry both the page's own sentence and the daemon's reason.
  EXPECT_NE(errors[0].find("The report settings could not be saved."), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("the server refused"), std::string::npos) << errors[0];
  EXPECT_TRUE(page.IsDirty());
  EXPECT_TRUE(Enabled(hwnd, admin_report::kSaveButtonId));
  // The refresh travels as WM_COMMAND with the page's own id in the low word and the command in
  // the high word. It drops the unsaved "Changed" and takes the server's name again, leaving
  // nothing to save.
  SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), console::kRefreshCommand),
               reinterpret_cast<LPARAM>(hwnd.hwnd));
  Answered(page);
  EXPECT_EQ(Text(hwnd, admin_report::kCompanyNameId), L"ООО «Ромашка»");
  EXPECT_FALSE(page.IsDirty());
  EXPECT_FALSE(Enabled(hwnd, admin_report::kSaveButtonId));
  console::SetPageErrorReporter(nullptr);
}

// A save and a refresh leave their calls to the page's worker: each returns
// while the daemon holds its call, under the wait cursor, the page as it was
// until the answer; a save pressed meanwhile goes out after it.
TEST_F(ReportPageTest, ASaveAndARefreshReturnWhileTheirCallIsHeld) {
  admin_report::CReportPage page(std::nullopt, m_folder.wstring());
  const COpened hwnd = Open(page);
  Type(hwnd, admin_report::kCompanyNameId, L"Held");
  struct SCase {
    const char* name;
    CallId call;
    std::function<void()> command;
    std::function<void()> applied;
  };
  // The cases share one page and their order counts: the refresh expects "Held", which is on the
  // server because the save before it put it there.
  const SCase cases[] = {
      {"save", CallId::SetOptions,
       [&] {
         Press(hwnd, admin_report::kSaveButtonId);
       },
       [&] {
         EXPECT_FALSE(page.IsDirty());
         EXPECT_EQ(Calls(CallId::SetOptions).size(), 2u);  // the one pressed meanwhile, after the answer
       }},
      {"refresh", CallId::GetOptions,
       [&] {
         SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), console::kRefreshCommand),
                      reinterpret_cast<LPARAM>(hwnd.hwnd));
       },
       [&] { EXPECT_EQ(Text(hwnd, admin_report::kCompanyNameId), L"Held"); }},  // what the save wrote
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = rarod_standin::RunWhileHeld(s_conn->model, c.call, c.command, [&] {
      // Gives an answer that came too early the chance to be applied; the call must still be out
      // afterwards.
      platform::ui::testing::Pump({.rounds = 5});
      EXPECT_TRUE(page.CallsOut());
      // TRUE means the page set the cursor itself and default handling is skipped.
      EXPECT_EQ(SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd.hwnd), HTCLIENT), TRUE);
      if (c.call == CallId::SetOptions) {
        EXPECT_TRUE(page.IsDirty());  // clean only once the daemon has the options
        Press(hwnd, admin_report::kSaveButtonId);  // waits for the answer
        platform::ui::testing::Pump({.rounds = 5});
        // Still one call: the second press is kept back until the first is answered, and then
        // makes the count 2.
        EXPECT_EQ(Calls(CallId::SetOptions).size(), 1u);
      }
    });
    EXPECT_TRUE(run.held);
    // A command that waited for the daemon's answer on the window thread would exceed this bound.
    EXPECT_LT(run.took, rarod_standin::kReturnBound);
    Answered(page);
    c.applied();
  }
}

TEST_F(ReportPageTest, TheViewerStartsInItsFolderWithTheInstance) {
  // The recording program: its arguments and working folder, one a line.
  const fs::path program = m_folder / "KelvoReportViewer";
  const fs::path record = m_folder / "record.txt";
  // The script writes to a side file and renames it when complete, so the record's existence means
  // that all its lines are there.
  std::ofstream(program) << "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" << record.string()
                         << ".part'\nmv '" << record.string() << ".part' '" << record.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  admin_report::CReportPage page(7u, m_folder.wstring());
  const COpened hwnd = Open(page);
  Press(hwnd, admin_report::kViewerButtonId);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // No messages are pumped here, so the press alone must have started the viewer.
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(record));
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  // The folder is resolved first, since the temporary path may lead through a symbolic link. "-i
  // 7" must arrive as two arguments, not as one.
  EXPECT_EQ(text.str(), fs::canonical(m_folder).string() + "\n-i\n7\n");
}

TEST_F(ReportPageTest, TheFieldsStretchAndTheLogoButtonMovesWithThePage) {
  admin_report::CReportPage page(std::nullopt, m_folder.wstring());
  const COpened hwnd = Open(page);
  // The window's place comes in screen coordinates; mapping it into the page makes places
  // comparable between widths.
  const auto rect = [&](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(hwnd, id), &r);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  const auto width = [&](int w) { SetWindowPos(hwnd, nullptr, 0, 0, w, 300, SWP_NOMOVE | SWP_NOZORDER); };
  // Both widths exceed the layout's own, so the 100 pixels between them must show up in full: the
  // field's right edge and the logo button move by 100, while the field's left edge and Save stay.
  width(900);
  const RECT name = rect(admin_report::kCompanyNameId), button = rect(admin_report::kLogoButtonId);
  const RECT save = rect(admin_report::kSaveButtonId);
  width(1000);
  EXPECT_EQ(rect(admin_report::kCompanyNameId).right, name.right + 100);
  EXPECT_EQ(rect(admin_report::kCompanyNameId).left, name.left);
  EXPECT_EQ(rect(admin_report::kLogoButtonId).left, button.left + 100);
  EXPECT_EQ(rect(admin_report::kSaveButtonId).left, save.left);
  // Narrower than made: the layout as made, whatever the width.
  width(100);
  const RECT made = rect(admin_report::kCompanyNameId);
  width(50);
  // Both 100 and 50 are below the width as made, so the field keeps its size instead of shrinking
  // further.
  EXPECT_EQ(rect(admin_report::kCompanyNameId).right, made.right);
  EXPECT_LT(made.right, name.right);
}

TEST_F(ReportPageTest, WithoutAViewerFolderTheButtonIsOffAndTheNoteShown) {
  admin_report::CReportPage page(std::nullopt, L"");
  const COpened hwnd = Open(page);
  EXPECT_EQ(Text(hwnd, admin_report::kViewerNoteId), L"The report viewer is not installed on this computer.");
  EXPECT_FALSE(Enabled(hwnd, admin_report::kViewerButtonId));
  // The notification reaches the page although the button is disabled, so this checks the page's
  // own handling with an empty folder.
  Press(hwnd, admin_report::kViewerButtonId);  // does nothing
  Redraw();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_host, "report-page-no-viewer.png"));
}

}  // namespace
