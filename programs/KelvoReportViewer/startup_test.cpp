#include "KelvoReportViewer/startup.h"

#include <gtest/gtest.h>

#include <sstream>

#include "KelvoReportViewer/arguments.h"
#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/log.h"
#include "commonlib/testing/run-program.h"
#include "KelvoReportViewer/testing/report-db.h"
#include "bidet/cred-mngr.h"
#include "commonlib/registry.h"
#include "platform/registry/registry.h"
#include "tools/rarod-standin/testing/world.h"

#include <filesystem>
#include <fstream>

namespace rview {
namespace {

// Collects every effect of one start. The strings in boxes hold only the message text; caption and
// icon are dropped.
struct Recorder {
  std::ostringstream out, err;
  std::vector<std::string> boxes, started;
  std::optional<CHandOver> handOver;
  std::string componentFailure;
  int windowExit = 0;

  // The callbacks and stream pointers refer to this recorder, so it must outlive the CStartup it
  // returns. componentFailure and windowExit are read when the callbacks run, so a test may set
  // them at any time before that.
  CStartup Startup() {
    CStartup s;
    s.appFolder = "/opt/kelvo";
    s.out = &out;
    s.err = &err;
    s.componentCheck = [this] { return componentFailure; };
    s.messageBox = [this](const std::string& text, const std::string&, BoxIcon) { boxes.push_back(text); };
    s.startProgram = [this](const std::string& program) -> unsigned long {
      started.push_back(program);
      return 0;
    };
    s.runMainWindow = [this](const CHandOver& h) {
      handOver = h;
      return windowExit;
    };
    return s;
  }
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_world = &rarod_standin::CWorld::Get({.prefix = "rview", .instances = {"", "1"}});
    m_world->Reset();
    // RunViewer leaves these flags set when it returns, so a silent run in one test would
    // otherwise suppress the boxes expected in the next.
    Global::IsSilent = Global::GetParams = false;
    CredsHolder::Instance().Reset();
  }
  rarod_standin::CWorld* m_world = nullptr;
};

// Follows an instance's answer all the way: host and port reach the configuration, the host also
// reaches the credentials as proxy, and the window's exit code comes back unchanged.
TEST_F(StartupTest, WorkstationRoadThroughTheInstance) {
  rarod_standin::CInstance answers;
  answers.dbHost = "db.example";
  answers.dbPort = "6432";
  m_world->SetInstance("1", answers);

  Recorder r;
  r.windowExit = 1;  // an unattended export that wrote nothing
  EXPECT_EQ(RunViewer({"-i", "1", "-r", "audit"}, r.Startup()), 1);
  ASSERT_TRUE(r.handOver);
  EXPECT_EQ(r.handOver->reportName.value_or(""), "audit");
  EXPECT_EQ(r.handOver->outFile.value_or(""), "/opt/kelvo/audit.pdf");
  EXPECT_EQ(r.handOver->format, "PDF");
  EXPECT_EQ(Configuration::Instance().GetServerName().value_or(""), "db.example");
  EXPECT_EQ(Configuration::Instance().GetPort().value_or(""), "6432");
  EXPECT_EQ(CredsHolder::Instance().GetProxy(), "db.example");
  EXPECT_TRUE(Global::IsSilent);

  // The same instance without a report name: the window still opens, but with neither a report nor
  // an output file.
  Recorder interactive;
  EXPECT_EQ(RunViewer({"-i", "1"}, interactive.Startup()), 0);
  ASSERT_TRUE(interactive.handOver);
  EXPECT_FALSE(interactive.handOver->reportName);
  EXPECT_FALSE(interactive.handOver->outFile);
}

// Each row gives a command line with the effects it should have. In every row the window must not
// be reached, and a box may appear only when no report name was given.
TEST_F(StartupTest, RefusedStartsExitWithMinusOne) {
  struct Case {
    std::vector<std::string> args;
    std::function<void()> arrange;
    bool boxShown;
    bool clientStarted;
    std::string errText;
  };
  rarod_standin::CInstance longHost;
  // One character more than the 127 the host buffer in RunViewer can hold, so the start must end
  // in its exception handler.
  longHost.dbHost = std::string(128, 'h');
  rarod_standin::CInstance notAuthenticated;
  notAuthenticated.authenticated = false;
  const std::vector<Case> cases = {
      {{}, nullptr, true, true, "Запуск просмотра отчетов"},
      {{"-r", "audit"}, nullptr, false, true, "Запуск просмотра отчетов"},
      {{"-i", "1"}, [&] { m_world->SetInstance("1", notAuthenticated); }, true, false, "не аутентифицирован"},
      {{"-i", "1", "-r", "x"}, [&] { m_world->SetInstance("1", notAuthenticated); }, false, false,
       "не аутентифицирован"},
      {{"-i", "7"}, nullptr, true, false, "не аутентифицирован"},  // no such instance: no answer
      {{"-i", "1"}, [&] { m_world->SetInstance("1", longHost); }, true, false, "Initialization failed"},
      {{"-g", "-p", "f.json"}, nullptr, false, false, "cannot be used simultaniously"},
      {{"-g", "-p", "f.json", "-r", "x"}, nullptr, false, false, "cannot be used simultaniously"},
  };
  for (const Case& c : cases) {
    // Clears what the previous row arranged, so a row without its own arrangement sees the default
    // answers.
    m_world->Reset();
    if (c.arrange) c.arrange();
    Recorder r;
    std::string line;
    // Joins the arguments only to show in a failure message which row went wrong.
    for (const auto& a : c.args) line += a + " ";
    EXPECT_EQ(RunViewer(c.args, r.Startup()), -1) << line;
    EXPECT_FALSE(r.handOver) << line;
    EXPECT_EQ(!r.boxes.empty(), c.boxShown) << line;
    EXPECT_NE(r.err.str().find(c.errText), std::string::npos) << line << r.err.str();
    if (c.clientStarted) {
      // Comparing the whole list also proves that the client was started exactly once.
      EXPECT_EQ(r.started, std::vector<std::string>{"/opt/kelvo/client"}) << line;
    } else {
      EXPECT_TRUE(r.started.empty()) << line;
    }
  }
}

// Help returns 0 even beside a report name and never reaches the window. A failed component check
// gives -1, with a box only when no report name is present.
TEST_F(StartupTest, UsageAndComponentCheck) {
  Recorder help;
  EXPECT_EQ(RunViewer({"-r", "x", "-h"}, help.Startup()), 0);
  EXPECT_EQ(help.out.str(), Arguments::HelpStr());
  EXPECT_TRUE(help.boxes.empty());
  EXPECT_FALSE(help.handOver);

  Recorder broken;
  broken.componentFailure = "no fonts";
  EXPECT_EQ(RunViewer({"-r", "x"}, broken.Startup()), -1);
  EXPECT_NE(broken.err.str().find("Error message: 'no fonts'"), std::string::npos);
  EXPECT_TRUE(broken.boxes.empty());  // unattended: nothing waits on a window
  Recorder brokenInteractive;
  brokenInteractive.componentFailure = "no fonts";
  EXPECT_EQ(RunViewer({}, brokenInteractive.Startup()), -1);
  EXPECT_EQ(brokenInteractive.boxes.size(), 1u);
  // Runs the real check, so the machine running the tests needs fontconfig with a match for each
  // family.
  EXPECT_EQ(CheckReportEngine(), "");
}

TEST_F(StartupTest, UnattendedRunsOnTheFixtureAndTheirExitCodes) {
  auto& db = rview_test::ReportDb();
  rarod_standin::CInstance answers;
  answers.dbHost = db.server.Host();
  answers.dbPort = db.server.PortText();
  m_world->SetInstance("1", answers);
  {
    CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("ReportViewerDbUser"), ob_test::CPgServer::User());
  }
  db_creds::WriteDbExt(db_creds::Encipher(ob_str::shredded_string(db.server.Password().c_str())));
  // Comes after the user and password have been written and before the first run, so that the
  // configuration is read afresh with them in place.
  Configuration::Instance().Reload();

  // The process id in the folder name keeps parallel test processes out of each other's files.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rview-run-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The component check, message box and program starter stay unset. RunViewer takes a missing
  // check as passed and skips the other two.
  CStartup s;
  s.appFolder = dir.string();
  std::ostringstream err;
  s.err = &err;
  // Puts the windowless run in the main window's place, so the exit codes below pass through both
  // functions.
  s.runMainWindow = [&](const CHandOver& h) { return RunWithoutWindow(h, &err); };
  EXPECT_EQ(RunViewer({"-i", "1", "-g", "-r", "rep_params"}, s), 0);
  std::ifstream written(dir / "rep_params.json", std::ios::binary), golden(std::string(RVIEW_FIXTURES) + "/golden/rep_params.json", std::ios::binary);
  std::stringstream a, b;
  a << written.rdbuf();
  b << golden.rdbuf();
  // Both files are opened in binary mode, so this compares them byte for byte, line endings
  // included.
  EXPECT_EQ(a.str(), b.str());
  Global::GetParams = false;
  // The folder "none" is not created, so the file cannot be written. The result is 1, not -1,
  // because the start itself succeeded.
  EXPECT_EQ(RunViewer({"-i", "1", "-g", "-r", "rep_params", "-o", (dir / "none" / "p.json").string()}, s), 1);
  EXPECT_EQ(RunViewer({"-i", "1", "-g", "-r", "missing"}, s), 1);
  // Without -g the same name takes the report export, and the default format gives the .pdf file
  // checked next.
  EXPECT_EQ(RunViewer({"-i", "1", "-r", "rep_params"}, s), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "rep_params.pdf"));
  EXPECT_EQ(RunViewer({"-i", "1", "-r", "rep_missing", "-f", "png"}, s), 1);  // a parameter without a value
  // The failure comes before the output file is opened, so not even an empty file may be left.
  EXPECT_FALSE(std::filesystem::exists(dir / "rep_missing.png"));
  std::filesystem::remove_all(dir);
}

TEST_F(StartupTest, TheProgramsExitCodesAndStreams) {
  const auto help = ob_test::RunProgram(KELVO_REPORT_VIEWER, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, Arguments::HelpStr());
  const auto both = ob_test::RunProgram(KELVO_REPORT_VIEWER, {"-r", "x", "-g", "-p", "f.json"});
  // The program's -1 arrives as 255 because only the low eight bits of an exit status reach the
  // parent process.
  EXPECT_EQ(both.status, 255);
  EXPECT_EQ(both.out, "");
  EXPECT_NE(both.err.find("Flags '-g' and '-p' cannot be used simultaniously."), std::string::npos);
}

}  // namespace
}  // namespace rview
