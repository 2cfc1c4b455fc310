// The registry, file, driver-rules and PostgreSQL log collectors on a machine
// root the tests fill.
#include <sys/stat.h>

#include "logsnap/file-collectors.h"
#include "logsnap/postgresql-log-collector.h"
#include "logsnap/registry-collector.h"
#include "logsnap/testing/logsnap-testing.h"
#include "platform/base/system.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/secret-values.h"

#include <cctype>
#include <cwctype>

namespace logsnap_test {
namespace {

// The body of the constructor runs after the member initialisers, so `api` exists when it is
// handed to the factory even though it is declared last. Tests that reset the factory and still
// need the canned answers hand `api` over again, after the reset.
class CollectorsTest : public LogsnapTest {
 public:
  CollectorsTest() { logsnap::CObjectFactory::SetWinApiAccessor(api); }
  // Gives all the console text gathered so far, not just this run's share. A test that compares
  // the output of a later run has to empty `console` first.
  std::string Run(std::int32_t id) {
    logsnap::CObjectFactory::CreateCollector(id)->CollectInformation();
    return console.str();
  }
  // Makes an empty install folder and registers it as `InstallDir`, the way the collectors find
  // the product. The space and the ampersand in its name are there so that each path built from it
  // carries characters that need care in quoting. Calling it again is harmless: the folder is kept
  // and the value written anew.
  fs::path Install() {
    const fs::path install = dir / "Program Files" / "Kelvo & Co";
    fs::create_directories(install);
    Key("SOFTWARE\\Orbeline\\Kelvo").SetValue(std::wstring(L"InstallDir"), FromUtf8(install.string()));
    return install;
  }
  std::shared_ptr<CCannedApi> api = std::make_shared<CCannedApi>();
};

// The values differ in type, in the case of their first letter and in content (quotes, a non-ASCII
// letter, an empty list), and are set out of alphabetical order, so the golden file pins both the
// formatting and the order of the dump.
TEST_F(CollectorsTest, RegistryDumps) {
  Configure({"-v"});
  auto product = Key("SOFTWARE\\Orbeline\\Kelvo");
  product.SetValue(std::wstring(L"InstallDir"), std::wstring(L"C:\\Program Files\\Kelvo"));
  product.SetValue(std::wstring(L"Port"), DWORD{3802});
  product.SetValue(std::wstring(L"DbExt"), std::wstring(L"c2VjcmV0IHRleHQ="));
  product.SetValue(std::wstring(L"beta"), std::wstring(L"b"));
  product.SetValue(std::wstring(L"Alpha"), std::wstring(L"a \"quoted\" \u00e9"));
  product.SetValue(std::wstring(L"gamma"), std::vector<std::wstring>{L"one", L"two", L"three"});
  product.SetValue(std::wstring(L"empty list"), std::vector<std::wstring>{});
  product.SetValue(std::wstring(L"bytes"), std::vector<BYTE>{0x01, 0xAB});
  product.SetValue(std::wstring(L"ServicePassword"), DWORD{1});
  HKEY raw = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orbeline\\Kelvo", 0, KEY_ALL_ACCESS, &raw));
  // Written through the raw call with an explicit size of 8, because the data holds zero bytes and
  // its length cannot be taken from the text. Low byte first, the eight bytes are the number 1.
  ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(raw, L"big", 0, REG_QWORD, reinterpret_cast<const BYTE*>("\1\0\0\0\0\0\0\0"), 8));
  ::RegCloseKey(raw);
  // One subkey has a value and the next has none, and their names start with different cases, so
  // the golden file also settles how nested and empty keys appear.
  Key("SOFTWARE\\Orbeline\\Kelvo\\Agent").SetValue(std::wstring(L"Mode"), DWORD{1});
  Key("SOFTWARE\\Orbeline\\Kelvo\\agent2");
  Run(logsnap::CollectorType::Registry);
  EXPECT_TRUE(MatchesGolden("Tarvel_Registry_Dump.txt", ReadFile(OutputFolder() / "Tarvel_Registry_Dump.txt")));
  // The driver key is missing in both views: the file exists, empty.
  EXPECT_EQ("", ReadFile(OutputFolder() / "Ndis_Registry_Dump.txt"));
  EXPECT_TRUE(MatchesGolden("registry-console.txt", console.str()));
  const auto paths = logsnap::CObjectFactory::GetConfiguration()->GetResultPaths();
  // The empty driver dump counts as a result too, hence two paths and not one.
  EXPECT_EQ(2u, paths.size());
}

// Narrows character by character, which is right only for ASCII text. It must not be used on names
// or values with other letters; `ToUtf8` is for those.
std::string Ascii(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Every value on the system's list of secret values is masked, in whichever key
// of the list it lives, and in whatever case its name is written.
TEST_F(CollectorsTest, EverySecretValueIsMasked) {
  Configure({"-v"});
  const std::wstring secret = L"T25gpkZnPQAuI5HlkE==";
  for (const auto& value : platform::registry::kSecretValues) {
    std::wstring name = value.name;
    // Names of even length are written in lower case and the others as listed, so one pass covers
    // both spellings: a name of 10 letters is lowered, one of 11 is not. The loop below rebuilds
    // the expected name by the same rule, so the two must change together.
    if (name.size() % 2 == 0) {
      for (wchar_t& c : name) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    Key(Ascii(std::wstring(value.key))).SetValue(name, secret);
  }
  Run(logsnap::CollectorType::Registry);
  // Neither file may hold the secret, but that alone would also be true of a value that was never
  // dumped. The next loop therefore asks for the masked line of each value.
  for (const char* file : {"Tarvel_Registry_Dump.txt", "Ndis_Registry_Dump.txt"}) {
    const std::string text = ReadFile(OutputFolder() / file);
    EXPECT_EQ(text.find(Ascii(secret)), std::string::npos) << file;
  }
  for (const auto& value : platform::registry::kSecretValues) {
    // The key decides the dump: values under the driver's key are expected in the driver's file,
    // the others in the product's.
    const std::string file = std::wstring(value.key).find(L"KelvoNdisDriver") != std::wstring::npos
                                 ? "Ndis_Registry_Dump.txt"
                                 : "Tarvel_Registry_Dump.txt";
    std::string name = Ascii(std::wstring(value.name));
    if (name.size() % 2 == 0) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    EXPECT_NE(ReadFile(OutputFolder() / file).find("\"" + name + "\"=(hidden)"), std::string::npos) << name;
  }
}

// The two collectors lay out their copies differently. Logs are placed relative to the `Logs`
// folder, so `Logs/old/b.log` becomes `old/b.log`, while dumps keep their path from the install
// folder, so `bin/dumps/y.dmp` stays `bin/dumps/y.dmp`.
TEST_F(CollectorsTest, LogsAndDumps) {
  Configure({"-v"});
  const fs::path install = Install();
  WriteFile(install / "Logs" / "a.log", "log a");
  WriteFile(install / "Logs" / "old" / "b.log", "log b");
  // A folder without files is recreated as well, which is why two "Creating folder" lines are
  // expected below: one for `old`, one for `empty`.
  fs::create_directories(install / "Logs" / "empty");
  WriteFile(install / "Dump" / "x.dmp", "dump x");
  WriteFile(install / "bin" / "dumps" / "y.dmp", "dump y");
  WriteFile(install / "bin" / "other.txt", "not a dump");
  Run(logsnap::CollectorType::Logs);
  Run(logsnap::CollectorType::Dumps);
  const fs::path out = OutputFolder();
  EXPECT_EQ("log a", ReadFile(out / "a.log"));
  EXPECT_EQ("log b", ReadFile(out / "old" / "b.log"));
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_EQ("dump x", ReadFile(out / "Dump" / "x.dmp"));
  EXPECT_EQ("dump y", ReadFile(out / "bin" / "dumps" / "y.dmp"));
  EXPECT_FALSE(fs::exists(out / "bin" / "other.txt"));
  struct stat st{};
  ASSERT_EQ(0, ::stat(out.c_str(), &st));
  // The mask leaves only the permission bits; 0700 means that the collected data can be reached by
  // its owner alone.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  const std::string text = console.str();
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    // Steps on by one character after each hit, and ends when `find` gives `npos`. The search is
    // made on the copy in `text`, so later console output does not change the counts.
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(2u, count("Details: Copying log file from: \""));
  EXPECT_EQ(2u, count("Details: Creating folder: \""));
  EXPECT_EQ(2u, count("Details: Copying dump file from: \""));
  EXPECT_EQ(0u, count("Error:"));
  // Inside the added quotes an ampersand is doubled and a quote gets an ampersand before it:
  // `a&b"c` becomes `"a&&b&"c"`.
  EXPECT_EQ("\"a&&b&\"c\"", logsnap::QuotePath("a&b\"c"));
  // Two dumps were copied, yet the warning about their contents is expected once.
  EXPECT_EQ(1u, count("Warning: Memory dumps hold"));
}

// The driver's log and its rotated copies come along, installed product or not,
// from the default file or the one the driver's key names.
TEST_F(CollectorsTest, DriversLogWithItsRotatedCopies) {
  Configure({"-v"});
  // Drive letters are folders below the machine's `drive` folder, so this is where the default log
  // on drive C is looked for.
  const fs::path drive = platform::MachineFolder("drive") / "C";
  WriteFile(drive / "KelvoNdisDriver.log", "now");
  WriteFile(drive / "KelvoNdisDriver.log.001", "before");
  WriteFile(drive / "KelvoNdisDriver.log.002", "long ago");
  // With 001 and 002 present and 003 missing, the row of copies ends at the gap and 004 is left
  // out.
  WriteFile(drive / "KelvoNdisDriver.log.004", "not a copy in the row");
  Run(logsnap::CollectorType::Logs);
  const fs::path out = OutputFolder() / "KelvoNdisDriver";
  EXPECT_EQ("now", ReadFile(out / "KelvoNdisDriver.log"));
  EXPECT_EQ("before", ReadFile(out / "KelvoNdisDriver.log.001"));
  EXPECT_EQ("long ago", ReadFile(out / "KelvoNdisDriver.log.002"));
  EXPECT_FALSE(fs::exists(out / "KelvoNdisDriver.log.004"));
  // The missing product is still reported, although the driver's log was collected in the same
  // run.
  EXPECT_NE(console.str().find("It seems that Kelvo is not installed"), std::string::npos) << console.str();

  // The key's name, "\\??\\" and all; one that leaves its drive is not followed.
  const struct {
    // An empty `file` means that the name is refused. `C:\x\..\..\secret` goes one folder down and
    // two up, which leads above the drive, and a relative name has no drive at all.
    std::wstring name;
    fs::path file;
  } cases[] = {
      {L"\\??\\D:\\logs\\drv.log", platform::MachineFolder("drive") / "D" / "logs" / "drv.log"},
      {L"C:\\x\\..\\..\\secret", {}},
      {L"relative.log", {}},
  };
  for (const auto& c : cases) {
    Key("SYSTEM\\CurrentControlSet\\Services\\KelvoNdisDriver").SetValue(std::wstring(L"LogFileName"), c.name);
    EXPECT_EQ(logsnap::DriverLogFile(), c.file) << ToUtf8(c.name);
  }
}

TEST_F(CollectorsTest, LookupFailures) {
  Configure({});
  // Each row sets up one way for the lookup to fail. The rows share `dir`, where `Install()`
  // builds, so their order matters: the third fills the install folder, the fifth removes it, and
  // the sixth thus gets a new, empty one.
  const struct {
    std::function<void(CollectorsTest&)> prepare;
    std::int32_t id;
    const char* prefix;
    std::string text;
  } cases[] = {
      {[](CollectorsTest&) {}, logsnap::CollectorType::Logs, "Error:   ",
       "It seems that Kelvo is not installed on your system.\nLog information will not be provided."},
      {[](CollectorsTest& t) { t.Install(); }, logsnap::CollectorType::Logs, "Warning: ",
       "Log folder does not exist. Log information will not be provided."},
      {[](CollectorsTest& t) { fs::create_directories(t.Install() / "Logs"); }, logsnap::CollectorType::Logs,
       "Warning: ", "Log folder is empty. Log information will not be provided."},
      {[](CollectorsTest&) { Key("SOFTWARE\\Orbeline\\Kelvo").SetValue(std::wstring(L"InstallDir"), std::wstring(L"")); },
       logsnap::CollectorType::Dumps, "Error:   ",
       "It seems that Kelvo is not installed on your system.\nMemory dumps will not be provided."},
      {[](CollectorsTest& t) { fs::remove_all(t.Install()); }, logsnap::CollectorType::Dumps, "Warning: ",
       "Install folder does not exist. Memory dumps will not be provided."},
      {[](CollectorsTest& t) { t.Install(); }, logsnap::CollectorType::NdisDriverRules, "Warning: ",
       "Install folder is empty. Kelvo NDIS network filter driver rules will not be provided."},
  };
  // Indexed by collector id, so the positions are fixed: 1 is the logs, 2 the driver rules, 6 the
  // dumps. The ids that no case uses are left empty; a new case with another id needs its subject
  // here.
  const char* subjects[] = {"", "log information", "Kelvo NDIS network filter driver rules", "", "", "",
                            "memory dumps"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ob_test::CMachineRoot caseRoot;
    // The reset comes before `Configure` and the accessor, since both put their state into the
    // factory. The console is emptied as well, because `Run` returns everything written to it.
    logsnap::CObjectFactory::Reset();
    logsnap::CLogMessage::ResetForTests();
    Configure({});
    logsnap::CObjectFactory::SetWinApiAccessor(api);
    console.str("");
    cases[i].prepare(*this);
    // The whole output is compared, so a second message or a missing "Finished." fails too. For
    // the first row it is "Collecting log information...", the rendered error, then "Finished.".
    EXPECT_EQ(std::string("Collecting ") + subjects[cases[i].id] + "...\n" +
                  logsnap::CLogMessage::Render(cases[i].text, cases[i].prefix, 1) + "Finished.\n",
              Run(cases[i].id))
        << i;
  }
}

// The driver rules come from the install folder's driver manager, run as a
// process; without a driver it prints that it cannot reach it.
TEST_F(CollectorsTest, DriverRulesFromTheDriverManager) {
  // The output path holds a space, an ampersand and a percent sign, characters that a shell or a
  // format string would treat specially, and the dump must still land there.
  Configure({"-f", (dir / "out with space & 100%").string()});
  const fs::path install = Install();
  fs::copy_file(DRVCTL, install / "drvctl");
  EXPECT_EQ("Collecting Kelvo NDIS network filter driver rules...\nFinished.\n",
            Run(logsnap::CollectorType::NdisDriverRules));
  const std::string dump = ReadFile(OutputFolder() / "Kelvo_Ndis_Driver_Rules_Dump.txt");
  // Position 0 means that the dump begins with this text; what follows is not compared.
  EXPECT_EQ(0u, dump.find("Can NOT communicate with driver! ")) << dump;
  // Without the tool the dump is empty and nothing is said.
  fs::remove(install / "drvctl");
  // Keeps the install folder from being empty. Otherwise the collector would warn about an empty
  // folder, as in `LookupFailures`, and the case without the tool would not be reached.
  WriteFile(install / "readme.txt", "x");
  console.str("");
  logsnap::CObjectFactory::Reset();
  // A second output folder, so that the empty dump read below cannot be confused with the first
  // run's.
  Configure({"-f", (dir / "out2").string()});
  EXPECT_EQ("Collecting Kelvo NDIS network filter driver rules...\nFinished.\n",
            Run(logsnap::CollectorType::NdisDriverRules));
  EXPECT_EQ("", ReadFile(OutputFolder() / "Kelvo_Ndis_Driver_Rules_Dump.txt"));
}

TEST_F(CollectorsTest, EventLogsOfTheMachine) {
  Configure({});
  api->versionOk = true;
  api->version.dwPlatformId = logsnap::VER_PLATFORM_LINUX;
  // Nothing has been logged on this machine root yet, so there is no event log folder and the run
  // gives the warning.
  EXPECT_EQ("Collecting application event log...\n  Warning: Cannot find event log folder\n           Application "
            "event log will not be provided.\nFinished.\n",
            Run(logsnap::CollectorType::EventLog));
  HANDLE source = ::RegisterEventSourceW(nullptr, L"KelvoTest");
  const wchar_t* strings[] = {L"hello"};
  // Reporting one event creates the log that the second run must find and copy unchanged.
  ASSERT_TRUE(::ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  ::DeregisterEventSource(source);
  logsnap::CObjectFactory::Reset();
  Configure({});
  logsnap::CObjectFactory::SetWinApiAccessor(api);
  Run(logsnap::CollectorType::EventLog);
  EXPECT_EQ(ReadFile(platform::EventLogPath(L"KelvoTest")),
            ReadFile(OutputFolder() / "Event_Log" / platform::EventLogPath(L"KelvoTest").filename()));
}

// The data folder from the service's -D, then PGDATA, then the installer's
// registry entries; its log folder from postgresql.conf.
TEST_F(CollectorsTest, PostgreSQLLogFolders) {
  const fs::path viaService = dir / "pg service" / "data";
  const fs::path viaEnv = dir / "pgenv";
  const fs::path viaRegistryA = dir / "pgA", viaRegistryB = dir / "pgB";
  // Three rules in one file: a commented line does not count, a comment after the value is
  // dropped, and the first active line wins over a later one. The result is `log`.
  WriteFile(viaService / "postgresql.conf", "#log_directory = 'commented'\nlog_directory = 'log'  # here\nlog_directory = 'second'\n");
  WriteFile(viaService / "log" / "postgresql-1.log", "service log");
  // Only the files directly in the log folder are collected; the check at the end of the loop
  // makes sure that `sub` is not created.
  fs::create_directories(viaService / "log" / "sub");
  // A value in double quotes is not accepted, so the folder falls back to `pg_log`, where the file
  // below is put.
  WriteFile(viaEnv / "postgresql.conf", "log_directory = \"quoted\"\n");
  WriteFile(viaEnv / "pg_log" / "env.log", "env log");
  for (const auto& d : {viaRegistryA, viaRegistryB}) {
    // An absolute log folder is used as it stands and not joined to the data folder. The log's
    // content is the name of its data folder, which tells the two installations apart.
    WriteFile(d / "postgresql.conf", "log_directory = '" + (d / "abs").string() + "'\n");
    WriteFile(d / "abs" / "reg.log", d.filename().string());
  }
  Key("SOFTWARE\\PostgreSQL\\Installations\\A").SetValue(std::wstring(L"Data Directory"), FromUtf8(viaRegistryA.string()));
  Key("SOFTWARE\\PostgreSQL\\Installations\\B").SetValue(std::wstring(L"Data Directory"), FromUtf8(viaRegistryB.string()));
  // In the first row two services carry a quoted `-D` and the later one is expected; the third,
  // without `-D`, does not undo it. In the second row the path has a space but no quotes, so it
  // gives no folder and PGDATA is used. In the last row only the registry is left, and B, the
  // later entry, is expected.
  const struct {
    std::vector<CCannedApi::Service> services;
    bool env;
    fs::path expected;
  } cases[] = {
      {{{L"postgresql-a", L"", L"pg_ctl.exe runservice -N \"postgresql-a\" -D \"" + FromUtf8(viaEnv.string()) + L"\" -w"},
        {L"mypgsql-b", L"", L"pg_ctl.exe runservice -N \"b\" -D \"" + FromUtf8(viaService.string()) + L"\" -w"},
        {L"PostgreSQL-9", L"", L"x"}},
       true, viaService / "log"},
      {{{L"postgresql-x", L"", L"pg_ctl.exe -D " + FromUtf8(viaService.string())}}, true, viaEnv / "pg_log"},
      {{}, false, viaRegistryB / "abs"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    logsnap::CObjectFactory::Reset();
    Configure({});
    auto canned = std::make_shared<CCannedApi>();
    canned->services = cases[i].services;
    canned->hasPgdata = cases[i].env;
    canned->pgdata = viaEnv.string();
    logsnap::CObjectFactory::SetWinApiAccessor(canned);
    // `LogFolder()` is asked of the concrete class, so the pointer from the factory has to be cast
    // down first.
    auto collector = std::dynamic_pointer_cast<logsnap::CPostgreSQLLogCollector>(
        logsnap::CObjectFactory::CreateCollector(logsnap::CollectorType::PostgreSQLLog));
    collector->CollectInformation();
    EXPECT_EQ(cases[i].expected, collector->LogFolder()) << i;
    // One handle is closed when there are no services and two when there are some. The count does
    // not grow with the number of services: the first row has three and still expects two.
    EXPECT_EQ(canned->closed, canned->services.empty() ? 1 : 2) << i;  // every handle closed
    for (const auto& entry : fs::directory_iterator(cases[i].expected)) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(ReadFile(entry.path()), ReadFile(OutputFolder() / "PostgreSQL_Log" / entry.path().filename())) << i;
    }
    EXPECT_FALSE(fs::exists(OutputFolder() / "PostgreSQL_Log" / "sub")) << i;
  }
}

}  // namespace
}  // namespace logsnap_test
