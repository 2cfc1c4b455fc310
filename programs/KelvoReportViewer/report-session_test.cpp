/*
 * Tests the report session and the unattended run against a shared test database, mostly by
 * rendering to PDF and searching the extracted text. The session tests call Prepare, then
 * FetchDataSets, then Render, with Refresh once a filter has changed; the unattended tests go
 * through RunWithoutWindow and look at its exit code and output files. Both depend on process-wide
 * state, namely the Global flags, the credentials holder, the dialog hook, the configuration and
 * the log. The test fixtures therefore put the flags, credentials and dialog hook back around each
 * test. The last groups check image column preparation and stored parameter values without a
 * database.
 */
#include "KelvoReportViewer/report-session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/param-file.h"
#include "KelvoReportViewer/startup.h"
#include "KelvoReportViewer/testing/report-db.h"
#include "bidet/cred-mngr.h"
#include "commonlib/registry.h"
#include "commonlib/testing/run-program.h"
#include "platform/base/testing/test-user.h"
#include "platform/registry/registry.h"

namespace rview {
namespace {

namespace fs = std::filesystem;

ConnectionString Fixture() {
  auto& db = rview_test::ReportDb();
  return ConnectionString(db.server.Host(), db.server.PortText(), "10", "30", ob_test::CPgServer::User(),
                          ob_str::shredded_string(db.server.Password().c_str()));
}

// Gives an empty string for a file that cannot be opened as well as for an empty one, so a caller
// comparing with "" accepts both.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string PdfText(const reportengine::CBytes& pdf, const fs::path& dir) {
  const fs::path file = dir / "out.pdf";
  // The stream is a temporary that is closed at the end of this statement, so the whole PDF is on
  // disk before pdftotext opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()),
                                              static_cast<std::streamsize>(pdf.size()));
  return ob_test::RunProgram("/usr/bin/pdftotext", {"-layout", file.string(), "-"}).out;
}

std::string PdfFileText(const fs::path& file) {
  return ob_test::RunProgram("/usr/bin/pdftotext", {"-layout", file.string(), "-"}).out;
}

class ReportSessionTest : public ::testing::Test {
 protected:
  // The flags, credentials and dialog hook outlive a test, so they are cleared before as well as
  // after it. The directory name carries the process id, which keeps test processes running side
  // by side apart.
  void SetUp() override {
    Global::IsSilent = Global::GetParams = false;
    CredsHolder::Instance().Reset();
    VcCredsProvider::ShowDialog = nullptr;
    m_dir = fs::temp_directory_path() / ("rview-session-" + std::to_string(getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override {
    VcCredsProvider::ShowDialog = nullptr;
    CredsHolder::Instance().Reset();
    fs::remove_all(m_dir);
  }
  // The backslash in the user and the quote in the password are deliberate: a test below checks
  // that both reach the database unchanged.
  static void KnownVcUser() {
    CredsHolder::Instance().FirstLoad = false;
    CredsHolder::Instance().SetHost("vc.example");
    CredsHolder::Instance().SetUser("DOMAIN\\admin");
    CredsHolder::Instance().SetPwd("pa's");
  }
  fs::path m_dir;
};

TEST_F(ReportSessionTest, OneReportOfEachGroupRendersFromTheDatabase) {
  KnownVcUser();
  struct Case {
    const char* key;
    const char* text;  // a text of its first page
  };
  for (const Case& c : {Case{"rep_tops_users", "North"}, Case{"rep_settings_policy", "KDC-01"},
                        Case{"rep_audit_logons", "Audit events by user"}, Case{"rep_compliance_pci", "South"},
                        Case{"rep_audit_changes", "DOMAIN\\admin"}}) {
    // Each key gets a new report and session, so no data set fetched for the previous key can
    // satisfy this one.
    reportengine::CLocalReport report;
    CReportSession session(Fixture(), "ru-RU", &report);
    ASSERT_TRUE(session.Prepare(c.key)) << c.key;
    session.FetchDataSets();
    const std::string text = PdfText(session.Render("PDF"), m_dir);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.key << ":\n" << text;
  }
}

TEST_F(ReportSessionTest, FiltersGoIntoTheQueryAndTheUpdateGetsBoundValues) {
  KnownVcUser();
  auto& server = rview_test::ReportDb().server;
  reportengine::CLocalReport report;
  CReportSession session(Fixture(), "ru-RU", &report);
  int changes = 0;
  session.notifier = [&] { ++changes; };
  ASSERT_TRUE(session.Prepare("rep_audit_changes"));
  // The update ran with the three values bound: backslash and quote arrive as typed.
  EXPECT_EQ(server.Sql("SELECT host || '|' || usr || '|' || pwd FROM partaker_calls ORDER BY n DESC LIMIT 1", "tvdb"),
            "vc.example|DOMAIN\\admin|pa's");
  // Its data set is never queried (its query would fail) and gets an empty table.
  EXPECT_EQ(session.SkipDatasets(), std::vector<std::string>{"Partakers"});
  // Two filters shown side by side; the update's parameter has none.
  const auto& placed = session.Panel().m_Placed;
  // Both filters sit on one row: the first keeps the session's default x of 73, the second starts
  // 335 further right, at 408.
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0], (std::pair<std::string, CPoint>{"users", {73, 5}}));
  EXPECT_EQ(placed[1], (std::pair<std::string, CPoint>{"from", {408, 5}}));
  EXPECT_EQ(session.Panel().m_FilterParameters.at("users")->GetPrompt(), "Пользователи");

  session.FetchDataSets();
  // The last statement run is the events query. This is a reference into the session's own list,
  // so don't use it after the Refresh below, which may make the list grow.
  const std::string& events = session.Queries().back();
  EXPECT_NE(events.find("usr IN ('DOMAIN\\admin', 'O''Brien')"), std::string::npos) << events;
  // The marker's text has its quote doubled; the query ran.
  EXPECT_NE(events.find("'Неудачный ''вход''' AS label"), std::string::npos) << events;
  // The skipped data set's query names this table, so finding the name here would mean the skip
  // list had been ignored.
  for (const std::string& q : session.Queries()) EXPECT_EQ(q.find("no_such_table"), std::string::npos) << q;
  std::string text = PdfText(session.Render("PDF"), m_dir);
  EXPECT_NE(text.find("O'Brien"), std::string::npos) << text;
  EXPECT_NE(text.find("Неудачный 'вход'"), std::string::npos) << text;

  // A filter applied: only the administrator.
  auto users = std::dynamic_pointer_cast<ComboMValueFilter>(session.Panel().m_FilterParameters.at("users"));
  ASSERT_TRUE(users);
  users->ChecktItemByValue(std::string("O'Brien"), CheckState::Unchecked);
  // The calls are compared as a difference, since the shared table may already hold rows: if it
  // had 5 before, Refresh must leave 6, which shows that a refresh runs the partaker update
  // exactly once more.
  const std::string before = server.Sql("SELECT count(*) FROM partaker_calls", "tvdb");
  ASSERT_TRUE(session.Refresh());
  EXPECT_EQ(std::stoi(server.Sql("SELECT count(*) FROM partaker_calls", "tvdb")), std::stoi(before) + 1);
  text = PdfText(session.Render("PDF"), m_dir);
  EXPECT_EQ(text.find("O'Brien"), std::string::npos) << text;
  // The administrator's row must still be there; otherwise an empty report would pass the check
  // above.
  EXPECT_NE(text.find("ws1"), std::string::npos) << text;
}

TEST_F(ReportSessionTest, DeclinedCredentialsAndFailures) {
  reportengine::CLocalReport report;
  CReportSession session(Fixture(), "ru-RU", &report);
  // No stored vCenter user and the dialog cancelled: nothing prepared.
  int asked = 0;
  // An empty optional is how the dialog reports a cancel. Prepare then returns false instead of
  // throwing, which keeps a user's refusal apart from a failure.
  VcCredsProvider::ShowDialog = [&](const std::string&, const std::string&) -> std::optional<CVcDialogResult> {
    ++asked;
    return std::nullopt;
  };
  EXPECT_FALSE(session.Prepare("rep_audit_changes"));
  EXPECT_EQ(asked, 1);
  // A report without the update never asks.
  EXPECT_TRUE(session.Prepare("rep_tops_users"));
  EXPECT_EQ(asked, 1);

  EXPECT_THROW(session.Prepare("no_such_report"), std::runtime_error);
  EXPECT_ANY_THROW(session.Prepare("rep_odd"));  // not XML
}

// Runs `work` in a child process as user `uid`; true when it ended with 0.
bool AsUser(uid_t uid, const std::function<bool()>& work) {
  // The child works on a copy of the memory, so nothing `work` assigns reaches the parent; only
  // its file changes and the exit status do. For the same reason it must report through its return
  // value and not through test assertions.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group is changed first, because after setuid the process no longer has the right to
    // change it. The child then leaves through _exit, so it neither runs the parent's exit
    // handlers nor flushes copies of its buffers.
    const bool ok = ::setgid(uid) == 0 && ::setuid(uid) == 0 && work();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // A failed fork (pid -1), a failed wait and a child ended by a signal all count as false.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another local user plants every file name the viewer could compute for its
// definition (world-writable, kept by that user) and rewrites them once the
// report is prepared, as one would between a write and its read: the queries
// run, and the definition used, are the database's, and nothing is written there.
TEST_F(ReportSessionTest, AnotherUserCannotChangeTheDefinitionBetweenReadAndUse) {
  ob_test::CTestUser other;
  if (!other.Available()) GTEST_SKIP() << "needs root to make a second user";
  // Computed in the parent, so it holds the viewer's process id and not that of the forked child.
  const std::string name = "kelvoreportviewer-" + std::to_string(getpid()) + ".tmp";
  std::vector<fs::path> planted{fs::path("/tmp") / name};
  // Added only when it differs from /tmp: the same path twice would make the second exclusive
  // create fail.
  if (fs::temp_directory_path() != "/tmp") planted.push_back(fs::temp_directory_path() / name);
  if (const char* local = std::getenv("LOCALAPPDATA")) planted.push_back(fs::path(local) / name);
  // A leftover from an earlier run would make the O_EXCL open below fail.
  for (const fs::path& path : planted) fs::remove(path);
  ASSERT_TRUE(AsUser(other.Uid(), [&] {
    for (const fs::path& path : planted) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      // The mode given to open is reduced by the umask, so fchmod is needed to make the file
      // writable for everyone.
      if (fd < 0 || ::fchmod(fd, 0666) != 0) return false;
      ::close(fd);
    }
    return true;
  }));

  KnownVcUser();
  reportengine::CLocalReport report;
  CReportSession session(Fixture(), "ru-RU", &report);
  ASSERT_TRUE(session.Prepare("rep_audit_changes"));
  EXPECT_NE(session.Definition().find("'Неудачный ''вход''' AS label"), std::string::npos);
  for (const fs::path& path : planted) EXPECT_EQ(ReadFile(path), "") << path;
  // The other user turns whatever stands in the files into a query of its own.
  ASSERT_TRUE(AsUser(other.Uid(), [&] {
    for (const fs::path& path : planted) {
      std::string text = ReadFile(path);
      // The inserted text is 36 characters long and itself starts with "SELECT ", so the step of
      // 40 lands beyond it. Without that step the search would find the same place again and never
      // end. A position past the end of the text simply gives npos.
      for (std::size_t at = 0; (at = text.find("SELECT ", at)) != std::string::npos; at += 40) {
        text.replace(at, 7, "SELECT 'planted' AS planted_marker, ");
      }
      // Keeps the file from staying empty when there was no query to change, so a reader of it
      // would get the other user's content.
      if (text.empty()) text = "<planted/>";
      std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    return true;
  }));
  ASSERT_NO_THROW(session.FetchDataSets());
  ASSERT_NO_THROW(EXPECT_TRUE(session.Refresh()));
  // With no statements the loop below would pass without checking anything.
  ASSERT_FALSE(session.Queries().empty());
  for (const std::string& q : session.Queries()) EXPECT_EQ(q.find("planted"), std::string::npos) << q;
  // The engine was given no file path for the definition, which fits a definition held only in
  // memory.
  EXPECT_EQ(report.ReportPath(), "");
  for (const fs::path& path : planted) fs::remove(path);
}

TEST(PrepareImagesTest, SevenBase64ColumnsInTheFirstRow) {
  reportengine::CDataTable t;
  t.columns = {"custlogo", "headlogo", "area", "area_end", "line", "kelvo", "oblogo"};
  std::vector<reportengine::CValue> row;
  // The first byte differs per column, from 'a' to 'g', so the source columns can be told apart.
  for (int i = 0; i < 7; ++i) row.emplace_back(reportengine::CBytes{static_cast<std::uint8_t>('a' + i), 0xff});
  t.rows = {row, row};
  PrepareImages(t);
  // Seven source columns plus seven added ones; the added ones start at index 7, in the order of
  // their sources.
  ASSERT_EQ(t.columns.size(), 14u);
  EXPECT_EQ(t.columns[7], "img");
  EXPECT_EQ(t.columns[13], "img_oblogo");
  // The bytes 0x61 0xff split into the six-bit groups 24, 31 and 60, which are Y, f and 8, and one
  // "=" pads the missing third byte. The second row has the same bytes but must stay blank, as
  // only the first row is filled.
  EXPECT_EQ(t.rows[0][7].AsStringRaw(), "Yf8=");
  EXPECT_EQ(t.rows[1][7].AsStringRaw(), "");
  reportengine::CDataTable empty;
  empty.columns = t.columns;
  EXPECT_THROW(PrepareImages(empty), std::runtime_error);
  reportengine::CDataTable text;
  text.columns = {"custlogo", "headlogo", "area", "area_end", "line", "kelvo", "oblogo"};
  // The right column names are not enough: text where bytes are expected must throw.
  text.rows = {std::vector<reportengine::CValue>(7, reportengine::CValue("x"))};
  EXPECT_THROW(PrepareImages(text), std::runtime_error);
}

TEST(StoredValueFilterTest, QueryFormsByDataType) {
  struct Case {
    std::string type;
    bool listed, multi;
    std::vector<std::string> values;
    std::string query;  // empty: throws
  };
  // The surrounding quotes belong to the report's query, so a list comes back as a', 'O''Brien
  // without the outer pair, and its empty value is dropped. A single choice uses only the first
  // value. The date is read day first, as 6 May 2024; 1714979289 is that clock time counted as
  // UTC, and the SQL takes off the server's zone offset: at UTC+3 it subtracts 10800, giving
  // 04:08:09 UTC, which is 07:08:09 there. A wrong number, Boolean or date, an unsupported type
  // and a missing value all throw.
  const std::vector<Case> cases = {
      {"String", true, true, {"a", "O'Brien", ""}, "a', 'O''Brien"},
      {"Integer", true, true, {"1", "2"}, "1', '2"},
      {"String", true, false, {"O'Brien", "b"}, "O''Brien"},
      {"Integer", false, false, {"42"}, "42"},
      {"Integer", true, false, {"1 OR 1=1"}, ""},
      {"Boolean", false, false, {"True", "False"}, "True"},
      {"Boolean", false, false, {"1; DROP"}, ""},
      {"DateTime", false, false, {"06.05.2024 7:08:09"},
       " to_timestamp(1714979289 - extract(timezone from to_timestamp(1714979289))) "},
      {"DateTime", false, false, {"not a date"}, ""},
      {"Float", false, false, {"1.5"}, ""},
      {"Integer", false, false, {}, ""},
  };
  for (const Case& c : cases) {
    CStoredValueFilter f(c.type, c.listed, c.multi, c.values, "ru-RU");
    if (c.query.empty()) {
      EXPECT_THROW(f.GetValueAsQueryParameter(), std::runtime_error) << c.type;
    } else {
      EXPECT_EQ(f.GetValueAsQueryParameter(), c.query) << c.type;
    }
  }
  // A free String is a time of day.
  CStoredValueFilter time("String", false, false, {"07:30"}, "ru-RU");
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the number after it open.
  EXPECT_EQ(time.GetValueAsQueryParameter().rfind(" to_timestamp(", 0), 0u);
}

// The unattended runs: PDF, spreadsheet and image files; -g's file read back by -p.
class UnattendedTest : public ReportSessionTest {
 protected:
  // The base set-up runs first because it clears IsSilent, which is switched on at the end here.
  // The user and password are stored before Reload, so the configuration is read again with them
  // in place, and the test server is set after that.
  void SetUp() override {
    ReportSessionTest::SetUp();
    auto& db = rview_test::ReportDb();
    {
      CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
      key.SetValue(std::string("ReportViewerDbUser"), ob_test::CPgServer::User());
    }
    db_creds::WriteDbExt(db_creds::Encipher(ob_str::shredded_string(db.server.Password().c_str())));
    Configuration::Instance().Reload();
    Configuration::Instance().SetServer(db.server.Host(), db.server.PortText());
    Global::IsSilent = true;
  }
  void TearDown() override {
    Global::IsSilent = Global::GetParams = false;
    ReportSessionTest::TearDown();
  }
  // Leaves paramsFile unset when no name is given, which is a run without -p. The returned value
  // is the exit code, and the error text is kept in m_err for failure messages.
  int Run(const std::string& key, const std::string& format, const fs::path& out, const std::string& params = {}) {
    CHandOver h;
    h.reportName = key;
    h.format = format;
    h.outFile = out.string();
    if (!params.empty()) h.paramsFile = params;
    std::ostringstream err;
    const int code = RunWithoutWindow(h, &err);
    m_err = err.str();
    return code;
  }
  std::string m_err;
};

TEST_F(UnattendedTest, FilesOfEachFormat) {
  KnownVcUser();
  const fs::path pdf = m_dir / "audit.pdf";
  ASSERT_EQ(Run("rep_audit_changes", "PDF", pdf), 0);
  const std::string golden = ReadFile(std::string(RVIEW_FIXTURES) + "/golden/rep_audit_changes.txt");
  // The whole extracted text must match, so a change in the fixture data or in the layout also
  // needs a new golden file.
  EXPECT_EQ(PdfFileText(pdf), golden);
  const std::string info = ob_test::RunProgram("/usr/bin/pdfinfo", {pdf.string()}).out;
  EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;

  const fs::path xlsx = m_dir / "audit.xlsx";
  // The mixed case is intended: the format name has to be recognised in any case.
  ASSERT_EQ(Run("rep_audit_changes", "Excel", xlsx), 0);
  const std::string csv = ob_test::RunProgram("/usr/bin/xlsx2csv", {xlsx.string()}).out;
  EXPECT_NE(csv.find("O'Brien"), std::string::npos) << csv;
  EXPECT_NE(csv.find("ws1"), std::string::npos) << csv;

  const fs::path png = m_dir / "audit.png";
  ASSERT_EQ(Run("rep_audit_changes", "png", png), 0);
  // A PNG file starts with a non-text byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(ReadFile(png).substr(1, 3), "PNG");
  // A refused format, an unwritable file, a missing report: exit 1 and no file.
  EXPECT_EQ(Run("rep_audit_changes", "EMF", m_dir / "audit.emf"), 1);
  EXPECT_FALSE(fs::exists(m_dir / "audit.emf"));
  // The directory "none" is never created, so the output file cannot be opened.
  EXPECT_EQ(Run("rep_audit_changes", "PDF", m_dir / "none" / "x.pdf"), 1);
  EXPECT_EQ(Run("no_such_report", "PDF", m_dir / "x.pdf"), 1);
  EXPECT_FALSE(fs::exists(m_dir / "x.pdf"));
  // Exporting over an existing file replaces it.
  std::ofstream(m_dir / "old.pdf") << "old";
  ASSERT_EQ(Run("rep_tops_users", "PDF", m_dir / "old.pdf"), 0);
  // The start of the file must be a PDF header and no longer the "old" written above.
  EXPECT_EQ(ReadFile(m_dir / "old.pdf").substr(0, 5), "%PDF-");
}

TEST_F(UnattendedTest, MissingVcenterCredentialsFailWithoutADialog) {
  int asked = 0;
  // This dialog would supply usable answers, so a run that asked could go on. Exit code 1 with a
  // count of zero shows that the unattended run gave up without asking.
  VcCredsProvider::ShowDialog = [&](const std::string&, const std::string&) -> std::optional<CVcDialogResult> {
    ++asked;
    return CVcDialogResult{"vc", "u", "p", false};
  };
  EXPECT_EQ(Run("rep_audit_changes", "PDF", m_dir / "a.pdf"), 1);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(fs::exists(m_dir / "a.pdf"));
}

TEST_F(UnattendedTest, ParameterFileReadBackIntoTheSameReport) {
  KnownVcUser();
  const fs::path json = m_dir / "p.json";
  // The run's own lines, with INFO written.
  const auto level = [](std::optional<DWORD> value) {
    CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\Logging\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    if (value) {
      key.SetValue(std::string("LoggingLevel"), *value);
    } else {
      key.DeleteValue(std::string("LoggingLevel"));
    }
    Configuration::Instance().Reload();
  };
  level(DWORD{2});
  fs::create_directories(m_dir / "Logs");
  Log::Instance().SetPath((m_dir / "Logs" / "v.log").string());
  Global::GetParams = true;
  // With GetParams set, the output file receives the parameters as JSON, although the format given
  // is still PDF.
  ASSERT_EQ(Run("rep_audit_changes", "PDF", json), 0);
  Global::GetParams = false;
  // The log object outlives the test, so its path is cleared before the directory it points into
  // is removed.
  Log::Instance().SetPath("");
  level(std::nullopt);
  const std::string log = ReadFile(m_dir / "Logs" / "v.log");
  for (const std::string& line :
       {Log::LineBody(Severity::INFO, "Running in automated mode.", "frmMain::frmMain_Shown"),
        Log::LineBody(Severity::INFO, "Exporting report rep_audit_changes parameters to " + json.string() + " file.",
                      "frmMain::ExportReportParameters")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  const auto stored = CSerializationHelper::Load(json.string());
  // Two entries, matching the two filters the report shows; the update's own parameters are not
  // among them.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "users");
  EXPECT_EQ(stored[0].values, (std::vector<std::string>{"DOMAIN\\admin", "O'Brien"}));

  ASSERT_EQ(Run("rep_audit_changes", "PDF", m_dir / "plain.pdf"), 0);
  ASSERT_EQ(Run("rep_audit_changes", "PDF", m_dir / "stored.pdf", json.string()), 0) << m_err;
  // Feeding the exported values back must change nothing, so the run with the file has to give the
  // same text as the one using the defaults.
  EXPECT_EQ(PdfFileText(m_dir / "stored.pdf"), PdfFileText(m_dir / "plain.pdf"));

  // A file naming one user only: the query takes the stored value (the users
  // filter has no control), the date its default.
  std::vector<CSerializableParameter> one = {stored[0]};
  one[0].values = {"O'Brien"};
  one[0].values_display_names = {"O'Brien"};
  CSerializationHelper::Save((m_dir / "one.json").string(), one);
  ASSERT_EQ(Run("rep_audit_changes", "PDF", m_dir / "one.pdf", (m_dir / "one.json").string()), 0);
  const std::string text = PdfFileText(m_dir / "one.pdf");
  // The workstation tells the users apart: ws2 comes with O'Brien's event and ws1 with the
  // administrator's, so ws1 must be gone once only O'Brien is stored.
  EXPECT_NE(text.find("ws2"), std::string::npos) << text;
  EXPECT_EQ(text.find("ws1"), std::string::npos) << text;
}

}  // namespace
}  // namespace rview
