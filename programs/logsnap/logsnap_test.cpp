// logsnap run as a process with no option on a machine the test prepares: the
// archive's entries and bytes, and the files that describe this machine.
#include <sys/utsname.h>

#include <map>
#include <regex>

#include "bidet/cred-mngr.h"
#include "bidet/testing/pg_server.h"
#include "commonlib/testing/run-program.h"
#include "logsnap/testing/logsnap-testing.h"
#include "platform/eventlog/eventlog.h"
#include "platform/service/service.h"
#include "zipwriter/testing/zip-reader.h"

namespace logsnap_test {
namespace {

// Adds nothing to the base fixture and only gives this test its own suite name; the work folder
// and the registry helper used below come from the base.
class EndToEndTest : public LogsnapTest {};

// Everything is put in place before the program starts, because a separate process sees none of
// the test's objects, only files, registry keys, services, events and the database. It runs once,
// and nearly all later checks read the one archive it leaves.
TEST_F(EndToEndTest, WholeRunOnAPreparedMachine) {
  ::setenv("TZ", "UTC", 1);
  // The product, its logs, dumps and driver manager.
  const fs::path install = dir / "Kelvo";
  // The two logs lie at different depths to show that the copy keeps subfolders: this one is
  // expected at the archive's root, the next one as old/authsvc.1.log.
  WriteFile(install / "Logs" / "authsvc.log", "2024-01-01 service started\r\n");
  WriteFile(install / "Logs" / "old" / "authsvc.1.log", "older\r\n");
  // Unlike Logs, whose name is dropped, the dump's folder stays in the entry name,
  // Dump/authsvc.20240101T100000.dmp.
  WriteFile(install / "Dump" / "authsvc.20240101T100000.dmp", "core");
  fs::copy_file(DRVCTL, install / "drvctl");
  // InstallDir has to name the temporary folder, so that the files written above are the
  // installation the run finds.
  auto product = Key("SOFTWARE\\Orbeline\\Kelvo");
  product.SetValue(std::wstring(L"InstallDir"), FromUtf8(install.string()));
  product.SetValue(std::wstring(L"Version"), std::wstring(L"5.2.1"));
  product.SetValue(std::wstring(L"DbUser"), std::wstring(L"kelvo_admin"));
  Key("SOFTWARE\\Orbeline\\Kelvo\\Agent").SetValue(std::wstring(L"Port"), DWORD{3802});
  Key("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver").SetValue(std::wstring(L"Start"), DWORD{1});
  Key("SYSTEM\\CurrentControlSet\\services\\rarod");
  // The server's database with two audit records.
  ob_test::CPgServer server;
  server.CreateDatabase("velmordb");
  // The rows are linked by number. Record 1 points to message 16778240 and application 4 and has
  // 'alice' as its parameter 1; record 2 shares both numbers but has 'bob', another hour and
  // another computer, so mixed-up records would show in the audit log.
  server.Sql(
      "CREATE TABLE recs (rec integer, msg integer, app integer, time timestamp, comp text, tsv tsvector);"
      "CREATE TABLE msgs (msg integer, body text, lang integer); CREATE TABLE prms (rec integer, ord integer, prm text);"
      "CREATE TABLE apps (app integer, name text, lang integer); CREATE TABLE sevs (sev integer, name text, lang integer);"
      "CREATE TABLE ctgs (ctg integer, name text, lang integer);"
      "CREATE TABLE options (name text NOT NULL, value text, ord integer NOT NULL DEFAULT 0);"
      "INSERT INTO msgs VALUES (16778240, 'User %1% logged on', 1049); INSERT INTO sevs VALUES (1, 'Info', 1049);"
      "INSERT INTO ctgs VALUES (1, 'Logon', 1049); INSERT INTO apps VALUES (4, 'authsvc', 1049);"
      "INSERT INTO recs VALUES (1, 16778240, 4, '2024-01-01 10:00:00', 'PC1', NULL),"
      " (2, 16778240, 4, '2024-01-01 11:00:00', 'PC2', NULL);"
      "INSERT INTO prms VALUES (1, 1, 'alice'), (2, 1, 'bob');",
      "velmordb");
  // The port is known only once the server object exists, so it is written here, and before the
  // run that needs it. The password follows in enciphered form.
  Key("SOFTWARE\\PostgreSQL\\Services\\postgresql-9.4").SetValue(std::wstring(L"Port"), DWORD{server.Port()});
  db_creds::WriteDbExt(db_creds::Encipher(ob_str::shredded_string(server.Password().c_str())));
  // A PostgreSQL service whose -D names a data folder with its log folder.
  const fs::path data = dir / "pgdata";
  // The log directory is relative, so it has to be resolved against the data folder to reach the
  // log file written next.
  WriteFile(data / "postgresql.conf", "log_directory = 'log'\n");
  WriteFile(data / "log" / "postgresql-2024-01-01.log", "LOG:  database system is ready\n");
  {
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, scm);
    // The data folder is quoted and another switch follows it, so it must be cut out of the middle
    // of the command line. The service is only registered, never started by the test.
    const std::wstring command = L"/usr/lib/postgresql/15/bin/pg_ctl runservice -N \"postgresql-x64-15\" -D \"" +
                                 FromUtf8(data.string()) + L"\" -w";
    SC_HANDLE service = ::CreateServiceW(scm, L"postgresql-x64-15", L"PostgreSQL 15", SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                         command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, service);
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(scm);
  }
  // An event of the product's event source.
  HANDLE source = ::RegisterEventSourceW(nullptr, L"authsvc");
  const wchar_t* strings[] = {L"started"};
  // The event log's file is compared byte for byte at the end, so the test stops here if the event
  // could not be written.
  ASSERT_TRUE(::ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 7, nullptr, 1, 0, strings, nullptr));
  ::DeregisterEventSource(source);

  // With no arguments, the archive's name and place are the program's defaults.
  const auto run = ob_test::RunProgram(LOGSNAP, {});
  EXPECT_EQ(0, run.status) << run.out << run.err;
  EXPECT_TRUE(MatchesGolden("run-console.txt", run.out));

  // The loop keeps the last entry it meets, so the working folder must hold nothing but the
  // archive. If it is empty, the path stays empty and the name check below stops the test.
  fs::path archive;
  for (const auto& e : fs::directory_iterator(fs::current_path())) archive = e.path();
  // The whole name has to match: a four-digit year and five two-digit parts, as in
  // Kelvo_report_2024_01_01_10_00_00.zip.
  ASSERT_TRUE(std::regex_match(archive.filename().string(),
                               std::regex("Kelvo_report_\\d{4}(_\\d{2}){5}\\.zip")));
  EXPECT_TRUE(fs::is_empty(fs::temp_directory_path()));  // the output folder is gone
  // The map sorts the names, so the golden list does not depend on the order in which the archive
  // was packed. Two entries of one name would collapse into the later one.
  std::map<std::string, std::string> entries;
  for (const auto& e : ob_test::ReadZip(archive)) {
    EXPECT_EQ("ZIP 2.0 (deflation)", e.format) << e.name;
    entries[e.name] = e.bytes;
  }
  std::string names;
  for (const auto& [name, bytes] : entries) names += name + "\n";
  EXPECT_TRUE(MatchesGolden("run-entries.txt", names));
  // Files whose bytes the machine fixes.
  for (const char* name : {"Tarvel_Registry_Dump.txt", "Ndis_Registry_Dump.txt", "auditlog.txt"}) {
    // A copy, so that the replacement below leaves the collected entry as it was.
    std::string bytes = entries[name];
    // The work folder's path is replaced by a fixed mark to match the golden file: /tmp/x/Kelvo
    // becomes <dir>/Kelvo. The search restarts from the front each time and ends because the mark
    // does not contain the path.
    for (std::size_t at; (at = bytes.find(dir.string())) != std::string::npos;) bytes.replace(at, dir.string().size(), "<dir>");
    EXPECT_TRUE(MatchesGolden(std::string("run-") + name, bytes));
  }
  // Looking up a missing entry yields an empty string, so a file that was not collected fails
  // these comparisons too.
  EXPECT_EQ("2024-01-01 service started\r\n", entries["authsvc.log"]);
  EXPECT_EQ("older\r\n", entries["old/authsvc.1.log"]);
  EXPECT_EQ("core", entries["Dump/authsvc.20240101T100000.dmp"]);
  EXPECT_EQ("LOG:  database system is ready\n", entries["PostgreSQL_Log/postgresql-2024-01-01.log"]);
  // The expected bytes are read from the log after the run, so nothing may write to it in between.
  EXPECT_EQ(ReadFile(platform::EventLogPath(L"authsvc")),
            entries["Event_Log/" + platform::EventLogPath(L"authsvc").filename().string()]);
  // A position of 0 means the text begins with these words. They show that the copied drvctl was
  // run and its output caught, though no driver answered.
  EXPECT_EQ(0u, entries["Kelvo_Ndis_Driver_Rules_Dump.txt"].find("Can NOT communicate with driver! "));
  // Files that describe this machine.
  utsname u{};
  ::uname(&u);
  const std::string os = entries["OS_Version_Information_Dump.txt"];
  EXPECT_NE(std::string::npos, os.find(std::string(" (") + u.release + ")\r\nNo service pack\r\n")) << os;
  EXPECT_EQ(std::string::npos, os.find("Microsoft")) << os;
  // One byte less than the buffer is offered, so the last zero stays and the name is terminated
  // even when it is cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_NE(std::string::npos, entries["Network_Adapters_Dump.txt"].find(std::string("\tHost name\t\t: ") + host)) << host;
  // The rows differ from machine to machine, so from here on only the opening of each file is
  // checked.
  EXPECT_EQ(0u, entries["Network_Routing_Dump.txt"].find("Network address\t\tNetwork mask\t\tGateway address"));
  EXPECT_EQ(0u, entries["Drivers_Information_Dump.txt"].find("Service name\t\tService description"));
  EXPECT_EQ(0u, entries["Software_Information_Dump.xml"].find("<?xml version=\"1.0\"?>\n<InstalledSoftware>"));
}

}  // namespace
}  // namespace logsnap_test
