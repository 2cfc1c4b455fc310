// The tool's core: the pure helpers as tables, and the entry point, the registry
// and the configuration file run as a process.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>

#include "admcli/cfg.h"
#include "admcli/common-admcli.h"
#include "admcli/connect.h"
#include "admcli/option-names.h"
#include "admcli/registry.h"
#include "admcli/tables.h"
#include "admcli/testing/admcli-world.h"
#include "admcli/util.h"
#include "platform/base/testing/fault-kit.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "rarod/calls.h"

namespace {

namespace fs = std::filesystem;
using admcli_test::CWorld;
using rarod::CallId;

// An exit status keeps only its low eight bits, so -1 arrives as 255.
constexpr int kFailed = 255;  // -1

TEST(AdmcliHelpers, ParseIntAndParseIp) {
  // Parsing stops at the first character that is no digit and keeps what it has, so a leading
  // space gives 0 and "12abc" gives 12. A minus sign wraps modulo 2^32: "-5" is 4294967296 - 5 =
  // 4294967291. In the last row 4294967295 still fits, and taking the final 0 would multiply it by
  // ten.
  const auto ints = std::to_array<std::pair<const wchar_t*, std::uint32_t>>({
      {L"17", 17}, {L"+17", 17}, {L"007", 7}, {L" 17", 0}, {L"-", 0}, {L"-0", 0}, {L"12abc", 12},
      {L"4294967295", 4294967295u}, {L"-1", 4294967295u}, {L"-5", 4294967291u}, {L"", 0},
      {L"42949672950", 4294967295u},  // stops before the digit that would leave the range
  });
  for (const auto& [text, value] : ints) EXPECT_EQ(admcli::ParseInt(text), value) << "ParseInt " << text;

  const auto good = std::to_array<std::pair<const char*, std::uint32_t>>({
      {"1.2.3.4", 0x04030201u}, {"255.255.255.255", 0xFFFFFFFFu}, {"0.0.0.0", 0}, {"01.002.3.4", 0x04030201u}});
  for (const auto& [text, value] : good) {
    EXPECT_EQ(admcli::ParseIp(text, false), value) << text;
    EXPECT_EQ(admcli::FormatIp(value), admcli::Wide(text[0] == '0' && text[1] == '1' ? "1.2.3.4" : text));
  }
  for (const char* text : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "0001.2.3.4", "1.2.3.-4", "", " 1.2.3.4",
                           "1.2.3.4 "}) {
    EXPECT_EQ(admcli::ParseIp(text, true), 0u) << text;
    try {
      admcli::ParseIp(text, false);
      ADD_FAILURE() << "accepted " << text;
    } catch (const CObError& e) {
      EXPECT_EQ(e.What(), std::string("Wrong ip address format: ") + text +
                              ", must be XXX.XXX.XXX.XXX, where XXX=0..255");
    }
  }
}

// The user part is lowered and the realm raised, whichever of the two notations is used. A realm
// inside the name wins over the argument, as "Bob@other" with CORP shows, and with no realm at all
// the name stays bare.
TEST(AdmcliHelpers, NormalizePrincipal) {
  struct Case {
    const wchar_t* name;
    const wchar_t* realm;
    const wchar_t* result;
  };
  for (const Case& c : std::to_array<Case>({{L"Bob@corp", L"", L"bob@CORP"},
                                            {L"corp\\Bob", L"", L"bob@CORP"},
                                            {L"bob", L"CORP", L"bob@CORP"},
                                            {L"bob", L"", L"bob"},
                                            {L"Bob@other", L"CORP", L"bob@OTHER"}})) {
    EXPECT_EQ(admcli::NormalizePrincipal(c.name, c.realm), c.result) << admcli::Utf8(c.name);
  }
}

TEST(AdmcliHelpers, InstanceChoice) {
  namespace po = boost::program_options;
  // Parses the arguments as a command with the authentication options would. The parser skips the
  // first element as the program's name, so "cmd" is put in front; without it the first real
  // argument would be lost.
  const auto map = [](std::vector<const wchar_t*> args) {
    po::options_description options = admcli::Options("x");
    admcli::AddAuthOptions(options);
    args.insert(args.begin(), L"cmd");
    po::variables_map vm;
    po::store(po::wcommand_line_parser(static_cast<int>(args.size()), const_cast<wchar_t**>(args.data()))
                  .options(options)
                  .run(),
              vm);
    return vm;
  };
  const std::vector<admcli::SAuthsvcInstance> two = {{"1", "srv"}, {"2", "other"}};
  struct Case {
    std::vector<admcli::SAuthsvcInstance> instances;
    std::vector<const wchar_t*> args;
    std::string result;  // or the error
  };
  // An empty list is reported before the option is looked at. A single registration needs no
  // option, but one that is given must still match it. The port plays no part in the comparison:
  // "other:4000" finds the registration of "other", named "2".
  for (const Case& c : std::to_array<Case>({
           {{}, {}, "No proxy instances found (no registration of the authentication service under "
                    "HKLM\\SOFTWARE\\Orbeline\\Kelvo\\authsvc)"},
           {{{"only", "srv"}}, {}, "only"},
           {{{"only", "srv"}}, {L"-i", L"srv:3802"}, "only"},
           {{{"only", "srv"}}, {L"-i", L"nosuch"}, "No instances found for proxy: nosuch"},
           {two, {}, "Proxy address required"},
           {two, {L"-i", L"other:4000"}, "2"},
           {two, {L"-i", L"third"}, "No instances found for proxy: third"},
       })) {
    try {
      EXPECT_EQ(admcli::ChooseInstance(c.instances, map(c.args)), c.result);
    } catch (const CObError& e) {
      // One field serves both outcomes: a name returned where an error is due fails against the
      // error text above, and an error where a name is due fails here.
      EXPECT_EQ(e.What(), c.result);
    }
  }
}

TEST(AdmcliHelpers, Tables) {
  EXPECT_EQ(admcli::SmarkerTrumpTypesHelp(),
            "where:\n   'A' - Network Adapter\n   'D' - DVSwitch\n   'E' - Hypervisor\n   'N' - VLAN\n"
            "   'S' - Datastore\n   'U' - User\n   'V' - Virtual Machine\n   \"\" - for neither");
  EXPECT_EQ(admcli::GetObjectTypeName(L'Q'), L"Unknown type Q");
  // A number without a text of its own gives "Unknown", even though the higher 9 has one.
  EXPECT_EQ(admcli::AgentStatusText(6), L"Unknown");
  EXPECT_EQ(admcli::AgentStatusText(9), L"Old version agent. Reinstall required");
}

TEST(AdmcliHelpers, RegistryAndOptionNames) {
  // The registry is one object per process, and the refused additions below must leave it as it
  // was, since later tests count its commands.
  auto& registry = admcli::CModeRegistry::Instance();
  // The first registration of a word stays.
  EXPECT_FALSE(registry.AddCommand(admcli::kOptions, "GET", "another", [](int, wchar_t**) {}));
  EXPECT_EQ(registry.Find("options")->Commands().at("get").first, "gets options from configuration database");
  // Slot 12 holds no mode, so there is nothing to attach a command to and the addition is refused.
  EXPECT_FALSE(registry.AddCommand(12, "x", "no mode in this slot", [](int, wchar_t**) {}));
  // One handler under one word in two modes.
  EXPECT_EQ(registry.Find("smarkers")->Commands().at("enum-esx").first,
            registry.Find("partakers")->Commands().at("enum-esx").first);
  namespace on = admcli::option_names;
  // The count is pinned on purpose of the table as a whole: adding or removing a default needs a
  // change here too.
  EXPECT_EQ(on::Defaults().size(), 26u);
  EXPECT_EQ(on::Defaults().at(on::kKelvoMode), on::kSoftMode);
  EXPECT_EQ(on::Defaults().at(on::kSyslogPort), "514");
  EXPECT_EQ(on::Defaults().at(on::kEmailBodyTemplate).substr(0, 16), "Timestamp:\t\t %1%");
}

// ---- The configuration file ---------------------------------------------------------

std::string Bytes(const std::u16string& text, bool bom = true) {
  // Gives the UTF-16 little-endian form of the configuration file, low byte first: U+0436 becomes
  // 36 04. The mark FF FE in front is optional, so that files without it can be tested.
  std::string bytes = bom ? std::string("\xFF\xFE", 2) : std::string();
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

// Binary mode keeps line ends as they are on disk, so the comparisons are byte for byte. A file
// that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(AdmcliCfg, ReadCases) {
  const fs::path path = CWorld::Get().Folder() / "read.cfg";
  struct Case {
    const char* what;
    std::string bytes;
    bool fails;
    std::wstring host, principal;
    unsigned timeout;
  };
  // A successful read leaves the host alone when its value is missing or empty, and a time-out
  // that is empty or no number gives 180. Section and key names are matched by exact case, so
  // "[RAROD]" with "Host" changes nothing. Blanks around a value are cut, and a line is split at
  // its first "=", which makes "host=a=b" the host "a=b". A duplicate key or a line without "="
  // fails the whole read.
  const auto cases = std::to_array<Case>({
      {"timeout only", Bytes(u"[rarod]\r\ntimeout=30\r\n"), false, L"old", L"", 30},
      {"timeout not a number", Bytes(u"[rarod]\ntimeout=abc\n"), false, L"old", L"", 180},
      {"empty timeout, empty host", Bytes(u"[rarod]\nhost=\ntimeout=\n"), false, L"old", L"", 180},
      {"other case of names", Bytes(u"[RAROD]\nHost=x\n[kerberos]\nprincipal = Al\u0436 \n"), false, L"old",
       L"Al\u0436", 180},
      {"duplicate key", Bytes(u"[rarod]\nhost=a\nhost=b\n"), true, L"old", L"", 77},
      {"line without =", Bytes(u"[rarod]\nhost\n"), true, L"old", L"", 77},
      {"no byte-order mark, values after =", Bytes(u"[rarod]\nhost=a=b\n", false), false, L"a=b", L"", 180},
      // An editor's UTF-8 file is read as UTF-8, with or without its mark.
      {"UTF-8 text", "[rarod]\nhost=x\n", false, L"x", L"", 180},
      {"UTF-8 with its mark", "\xEF\xBB\xBF[kerberos]\nprincipal=Al\xD0\xB6\n", false, L"old", L"Al\u0436", 180},
      {"UTF-8 line without =", "[rarod]\nhost\n", true, L"old", L"", 77},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // file is read. The mode is then set explicitly, because the result must not depend on the
    // umask.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    ::chmod(path.c_str(), 0600);
    admcli::CCfgImpl cfg;
    cfg.SetHost(L"old");
    // Writing must not disturb the values in memory: rows whose file gives no host still expect
    // "old" after it.
    cfg.Write((CWorld::Get().Folder() / "unused.cfg").wstring());
    // A time-out other than the default that a failed read must keep.
    if (c.fails) {
      // This file holds only a time-out, so reading it sets 77 and leaves the host at "old". The
      // failing read that follows must then change neither.
      std::ofstream(CWorld::Get().Folder() / "t.cfg", std::ios::binary | std::ios::trunc)
          << Bytes(u"[rarod]\ntimeout=77\n");
      ::chmod((CWorld::Get().Folder() / "t.cfg").c_str(), 0600);
      cfg.Read((CWorld::Get().Folder() / "t.cfg").wstring());
    }
    try {
      cfg.Read(path.wstring());
      EXPECT_FALSE(c.fails) << "row " << i << " " << c.what;
    } catch (const std::exception&) {
      EXPECT_TRUE(c.fails) << "row " << i << " " << c.what;
    }
    // Checked after a throw as well, because a read takes effect as a whole or not at all. In the
    // duplicate row "host=a" is met before the error, yet the host must still be "old".
    EXPECT_EQ(cfg.GetHost(), c.host) << "row " << i << " " << c.what;
    EXPECT_EQ(cfg.GetPrincipal(), c.principal) << "row " << i << " " << c.what;
    EXPECT_EQ(cfg.GetTimeout(), c.timeout) << "row " << i << " " << c.what;
  }
}

TEST(AdmcliCfg, WriteAndReadBack) {
  const fs::path path = CWorld::Get().Folder() / "write.cfg";
  admcli::CCfgImpl empty;
  empty.Write(path.wstring());
  // With nothing set, only the byte-order mark is written: no section heading appears without a
  // value under it.
  EXPECT_EQ(ReadAll(path), "\xFF\xFE");

  admcli::CCfgImpl cfg;
  cfg.SetHost(L"srv");
  cfg.SetPort(L"4000");
  cfg.SetPrincipal(L"al\u0436");
  cfg.SetPassword(L"pw=1");
  cfg.Write(path.wstring());
  // No time-out was set, so no line for it is written. The password holds an "=" of its own and
  // must survive the round trip below, which relies on splitting at the first one.
  EXPECT_EQ(ReadAll(path),
            Bytes(u"[rarod]\nhost=srv\nport=4000\n[kerberos]\nprincipal=al\u0436\npassword=pw=1\n"));
  admcli::CCfgImpl back;
  back.Read(path.wstring());
  EXPECT_EQ(back.GetHost(), L"srv");
  EXPECT_EQ(back.GetPort(), L"4000");
  EXPECT_EQ(back.GetPrincipal(), L"al\u0436");
  EXPECT_EQ(back.GetPassword(), L"pw=1");
}

// A write that does not fit (a full disk, a user past a quota) or a file that
// cannot be replaced fails with its cause, and the earlier file stays whole:
// the password it holds is not lost.
TEST(AdmcliCfg, AFailedWriteKeepsTheEarlierFile) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  const fs::path path = disk.Path() / "admcli.cfg";
  admcli::CCfgImpl cfg;
  cfg.SetHost(L"srv");
  cfg.SetPrincipal(L"admin");
  cfg.SetPassword(L"kept");
  cfg.Write(path.wstring());
  const std::string earlier = ReadAll(path);
  // In UTF-16 these 65536 characters take 128 KiB, far more than the short file written before, so
  // the write runs out of room once the disk is filled.
  cfg.SetPassword(std::wstring(64 * 1024, L'p'));
  disk.Fill(16 * 1024);
  try {
    cfg.Write(path.wstring());
    ADD_FAILURE() << "a write on a full disk succeeded";
  } catch (const CObError& e) {
    EXPECT_NE(e.What().find("No space left on device"), std::string::npos) << e.What();
  }
  const std::string after = ReadAll(path);
  // Compared through EXPECT_TRUE so that a mismatch reports two sizes instead of printing both
  // files.
  EXPECT_TRUE(after == earlier) << after.size() << " bytes, not the earlier " << earlier.size();
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator()), 2)
      << "a temporary file left";  // the file and the filler
  // The failed write must leave the object usable: with room again, the same call stores the long
  // password it still holds.
  disk.Unfill();
  cfg.Write(path.wstring());
  admcli::CCfgImpl back;
  back.Read(path.wstring());
  EXPECT_EQ(back.GetPassword().size(), 64u * 1024u);
}

// A write killed at any moment (written again and again, each time another
// password) leaves a file that reads back whole: one of the versions written,
// never an empty or cut one.
TEST(AdmcliCfg, AKilledWriteLeavesAWholeFile) {
  const fs::path path = CWorld::Get().Folder() / "killed.cfg";
  // In UTF-16 this makes a file of about 512 KiB, which gives the kill a better chance of landing
  // inside a write.
  constexpr std::size_t kPassword = 256 * 1024;
  {
    // A complete file has to exist before the first round, because a kill may come before the
    // child has finished any write.
    admcli::CCfgImpl cfg;
    cfg.SetPassword(std::wstring(kPassword, L'a'));
    cfg.Write(path.wstring());
  }
  for (int round = 0; round < 20; ++round) {
    const auto run = ob_test::RunAndKill(
        [&](const auto& ack) {
          admcli::CCfgImpl cfg;
          for (std::uint64_t n = 0;; ++n) {
            // The letter runs from "b" to "y" and changes with each write: round 0 starts at "b",
            // n = 23 gives "y" and n = 24 gives "b" again. It is never the "a" of the first file.
            // Since a password repeats one letter, parts of two versions in one file would show.
            cfg.SetPassword(std::wstring(kPassword, static_cast<wchar_t>(L'b' + (round + n) % 24)));
            cfg.Write(path.wstring());
            ack(n);
          }
        },
        ob_test::RandomDelay(std::chrono::microseconds(200), std::chrono::microseconds(20000)));
    // The child's loop has no end of its own, so anything but a kill means that a write threw or
    // the child crashed.
    ASSERT_TRUE(run.killed) << "round " << round << ": the writes ended with " << run.status;
    admcli::CCfgImpl back;
    ASSERT_NO_THROW(back.Read(path.wstring())) << "round " << round;
    const std::wstring password = back.GetPassword();
    ASSERT_EQ(password.size(), kPassword) << "round " << round << ": a cut file";
    // The size was asserted above, so the first character exists; any other letter in the password
    // means that two versions were mixed.
    EXPECT_EQ(password.find_first_not_of(password[0]), std::wstring::npos) << "round " << round << ": a mixed file";
    // A killed process cannot remove its temporary file. Without this the large leftovers would
    // pile up over the rounds in a folder that other tests use too.
    for (const auto& e : fs::directory_iterator(path.parent_path())) {
      if (e.path().filename().string().rfind(".killed.cfg.new-", 0) == 0) fs::remove(e.path());  // the killed writer's
    }
  }
}

// ---- The entry point as a process ----------------------------------------------------

const char kUnmoded[] =
    "Unmoded options:\n"
    "  --help                   print this message\n"
    "  -H [ --cmd-help ]        print argument list for concrete command\n"
    "  -V [ --version ]         print version\n";

TEST(AdmcliEntry, UsageVersionSampleAndSearch) {
  CWorld& world = CWorld::Get();
  // No argument, a request for help and an unknown mode all end in the same usage text on standard
  // output with a failed status. Only the last also writes to standard error.
  for (const auto& args : std::to_array<std::vector<std::string>>({{}, {"--help"}, {"nosuchmode", "-h"}})) {
    const auto run = world.Run(args, "", false);
    EXPECT_EQ(run.status, kFailed);
    EXPECT_EQ(run.out.rfind("Available modes:\n  audit\t- audit management\n    Available commands:\n", 0), 0u)
        << run.out;
    EXPECT_NE(run.out.find("  options\t- options management\n    Available commands:\n    del\t- deletes an option "
                           "in configuration database\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("You can use admcli search <regexp> for search command\n" + std::string(kUnmoded)),
              std::string::npos);
    EXPECT_NE(run.out.find("  --import-users           imports user list from file (deprecated)\n\n"),
              std::string::npos);
    // A word that is no mode is named first.
    EXPECT_EQ(run.err, args.empty() || args[0] != "nosuchmode" ? "" : "admcli: unknown mode or option 'nosuchmode'\n");
  }

  // The start of an option's name is enough when just one option begins that way; "--enum" further
  // down fits several and is refused.
  auto run = world.Run({"--ver"}, "", false);
  EXPECT_EQ(run.out, "Kelvo command-line management tool.\nVersion: 1.0.0.0\nCopyright (c) Orbeline\n");
  EXPECT_EQ(run.status, 0);

  run = world.Run({"--cfg-sample"}, "", false);
  EXPECT_EQ(run.out,
            "config sample:\n8<---------------------------\n[rarod]\nhost=<Remote HUman Interface Daemon host>\n"
            "port=<Remote HUman Interface Daemon port (default: 3802)>\ntimeout=<Remote HUman Interface Daemon "
            "calls timeout (default: 180 sec)>\n[kerberos]\nprincipal=<kerberos user name>\npassword=<kerberos "
            "user password>\n8<---------------------------\n");
  EXPECT_EQ(run.status, kFailed);

  run = world.Run({"--enum"}, "", false);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("ERROR: option '--enum' is ambiguous", 0), 0u) << run.err;
  EXPECT_EQ(run.status, kFailed);

  // The anchors tie the pattern to the whole command word, so exactly one line comes back.
  run = world.Run({"search", "^get-mode$"}, "", false);
  EXPECT_EQ(run.out, "  options get-mode\t- print Kelvo mode (normal, soft or disaster mode)\n");
  EXPECT_EQ(run.status, 0);
  // No pattern: every command.
  run = world.Run({"SEARCH"}, "", false);
  std::size_t commands = 0;
  // The output has one line per command and mode, so a handler registered in two modes, such as
  // enum-esx, counts twice. A new mode must be added to this list or the two counts differ.
  for (const char* mode : {"audit", "cluster", "common", "deploy", "options", "partakers", "policies", "rules",
                           "smarkers", "subnets", "targets", "users", "vagent", "vlans", "vpx-drv"}) {
    commands += admcli::CModeRegistry::Instance().Find(mode)->Commands().size();
  }
  EXPECT_EQ(static_cast<std::size_t>(std::count(run.out.begin(), run.out.end(), '\n')), commands);
  EXPECT_EQ(run.status, 0);
  // An unclosed group is no valid regular expression; the error must be reported like any other
  // instead of ending the process abnormally.
  run = world.Run({"search", "("}, "", false);
  EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u);
  EXPECT_EQ(run.status, kFailed);

  // The mode's word is taken in either case. An unknown command is named on standard error and the
  // mode's commands are listed on standard output, with status 0, unlike an unknown mode.
  run = world.Run({"OPTIONS", "frobnicate"}, "", false);
  EXPECT_EQ(run.err, "Unknown command frobnicate\n");
  EXPECT_EQ(run.out.rfind("Available commands:\n    del\t", 0), 0u);
  EXPECT_EQ(run.status, 0);

  // After a command's words, -H prints that command's own options in place of running it.
  run = world.Run({"options", "get", "-H"}, "", false);
  EXPECT_EQ(run.out.rfind("gets options from configuration database:\n  -i [ --rarod ] arg (=from config)", 0), 0u)
      << run.out;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);

  run = world.Run({"--cfg-chsum"}, "", false);
  EXPECT_EQ(run.out, "Done.\n");
  EXPECT_EQ(run.status, 0);
}

TEST(AdmcliEntry, WriteCfgKeepsWhatIsNotGivenAndOwnerOnly) {
  CWorld& world = CWorld::Get();
  const fs::path path = world.Folder() / "written.cfg";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << Bytes(u"[kerberos]\nprincipal=kept\n");
  ::chmod(path.c_str(), 0600);
  // The file is read first and the given options are laid over it: the principal stays, host and
  // password are new, and the port is filled in with the default 3802.
  auto run = world.Run({"--write-cfg", "-i", "srv", "-s", "pw", "-f", path.string()}, "", false);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(path), Bytes(u"[rarod]\nhost=srv\nport=3802\n[kerberos]\nprincipal=kept\npassword=pw\n"));

  // A file others may write is refused with a warning, and rewritten for its owner only.
  ::chmod(path.c_str(), 0666);
  // Because the file is refused, nothing of it is carried over: the principal and password written
  // above are gone from the result. The option's "srv:4000" is split into host and port.
  run = world.Run({"--write-cfg", "-i", "srv:4000", "-f", path.string()}, "", false);
  EXPECT_EQ(run.err, "WARNING: Configuration file " + path.string() + " can be changed by other users; it is not read\n");
  EXPECT_EQ(run.status, 0);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadAll(path), Bytes(u"[rarod]\nhost=srv\nport=4000\n"));

  // "-Y <path>" writes that file, keeping what it held; with "-f" as well the
  // command line is refused and nothing is written.
  const fs::path named = world.Folder() / "named.cfg";
  std::ofstream(named, std::ios::binary | std::ios::trunc) << Bytes(u"[kerberos]\nprincipal=kept\n");
  ::chmod(named.c_str(), 0600);
  run = world.Run({"-Y", named.string(), "-i", "srv"}, "", false);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(named), Bytes(u"[rarod]\nhost=srv\nport=3802\n[kerberos]\nprincipal=kept\n"));
  run = world.Run({"-Y", named.string(), "-f", path.string(), "-i", "other"}, "", false);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
  // Both files are compared, since a refused command line must touch neither the one named by -Y
  // nor the one named by -f.
  EXPECT_EQ(ReadAll(named), Bytes(u"[rarod]\nhost=srv\nport=3802\n[kerberos]\nprincipal=kept\n"));
  EXPECT_EQ(ReadAll(path), Bytes(u"[rarod]\nhost=srv\nport=4000\n"));
}

// The server's road: Kerberos login as the configuration file's user, or with the
// login and password prompted for on standard input.
TEST(AdmcliEntry, ServerRoadLogsInWithKerberos) {
  CWorld& world = CWorld::Get();
  // Clearing drops the openings recorded so far, so that index 0 below is this run's connection.
  world.Model().Clear();
  world.Model().SetResult<CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(0)});
  auto run = world.Run({"options", "get-mode"});
  EXPECT_EQ(run.out, "Normal mode\n");
  EXPECT_EQ(run.err, "");
  // The daemon's side may record the connection after the tool has ended, so the test waits before
  // it looks at the list.
  ASSERT_TRUE(world.Model().WaitForOpenings(1));
  // A search that starts at position 0 and must match there is a prefix test; the realm after "@"
  // is left open.
  EXPECT_EQ(world.Model().Openings()[0].authenticated.rfind("alice@", 0), 0u);

  world.Model().Clear();
  world.Model().SetResult<CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(2)});
  // The login is read as a word and takes its line end with it, so the password starts at
  // "Bob-Pass1". Standard input is no terminal here, hence no stars, and the only line feed is the
  // one written after the password.
  run = world.Run({"options", "get-mode", "-f", "/nonexistent/admcli.cfg"}, "bob\nBob-Pass1\n", false);
  EXPECT_EQ(run.out, "Enter Username: Enter password: \nDisaster mode\n");
  EXPECT_EQ(run.err, "WARNING: Can not open file \"/nonexistent/admcli.cfg\".\n");
  ASSERT_TRUE(world.Model().WaitForOpenings(1));
  EXPECT_EQ(world.Model().Openings()[0].authenticated.rfind("bob@", 0), 0u);

  world.Model().Clear();
  // Login and password given as options take precedence over the configured ones, and nothing is
  // prompted for, so standard output stays empty even though the login fails.
  run = world.Run({"options", "get-mode", "-k", "alice", "-s", "wrong"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u);
  EXPECT_EQ(run.status, kFailed);
}

// No login configured, given or typed (standard input at its end): refused before
// any connection, as a missing password option is; an empty password as well.
TEST(AdmcliEntry, EmptyLoginOrPasswordIsRefusedBeforeConnecting) {
  CWorld& world = CWorld::Get();
  const std::string warning = "WARNING: Can not open file \"/nonexistent/admcli.cfg\".\n";
  const std::string required = " required. Try -H flag for this command help\n";
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
  };
  // White space is skipped when the login is read, so "\n\n" ends as an empty login, just like no
  // input. With "bob\n" the login is there but the input ends before a password; "-k bob" reaches
  // the same point without the first prompt.
  const Case cases[] = {
      {{}, "", warning + "ERROR: <kerb-login>" + required},
      {{}, "\n\n", warning + "ERROR: <kerb-login>" + required},
      {{}, "bob\n", warning + "ERROR: <kerb-pwd>" + required},
      {{"-k", "bob"}, "", warning + "ERROR: <kerb-pwd>" + required},
  };
  for (const Case& c : cases) {
    world.Model().Clear();
    std::vector<std::string> args = {"options", "get-mode", "-f", "/nonexistent/admcli.cfg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = world.Run(args, c.input, false);
    EXPECT_EQ(run.err, c.err) << c.input;
    EXPECT_EQ(run.status, kFailed) << c.input;
    // Nothing of this run reached the daemon (an earlier test's connection may
    // still be recorded late: it names alice).
    for (const auto& opening : world.Model().Openings()) {
      // An opening that introduced nobody turns into an empty name and fails the check as well.
      const std::string who = opening.introduced.value_or("");
      EXPECT_TRUE(who.rfind("alice@", 0) == 0) << "an opening of \"" << who << "\" after: " << c.input;
    }
  }
}

}  // namespace

// ---- Prompts on a terminal ---------------------------------------------------------

namespace {

// Runs admcli on a pseudo-terminal: each reply is typed once its prompt showed.
struct STerminalRun {
  std::string out;
  int status = -1;
};

// Replies are used in order. Each prompt is looked for in the whole output so far, so one split
// over two reads is still found, but two replies cannot wait for the same text: the second would
// be typed at once.
STerminalRun RunOnTerminal(const std::vector<std::string>& args,
                           const std::vector<std::pair<std::string, std::string>>& replies) {
  STerminalRun run;
  int master = -1;
  // The child gets the terminal as standard input, output and error, so the captured text holds
  // both output streams mixed.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    std::vector<char*> argv;
    std::string program = ADMCLI;
    argv.push_back(program.data());
    // execv wants writable strings. The copies are complete before pointers to them are taken, as
    // a vector that grew afterwards would leave those pointers dangling.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(ADMCLI, argv.data());
    ::_exit(127);
  }
  std::size_t next = 0;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    // On Linux, reading the master fails once the child has closed its side, so an error here is
    // the normal end. Reading up to that point before waiting also keeps the child from blocking
    // on a full terminal buffer.
    if (n <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(n));
    while (next < replies.size() && run.out.find(replies[next].first) != std::string::npos) {
      const std::string& text = replies[next].second;
      EXPECT_EQ(::write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ++next;
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is reported as 128 plus its number, as shells do, so it cannot be taken for
  // status 0.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

// Backspace takes back a character and Escape everything typed: the password that
// reaches the KDC is the edited one. Nothing of it is echoed but stars.
TEST(AdmcliEntry, PasswordPromptEditsOnATerminal) {
  CWorld& world = CWorld::Get();
  world.Model().Clear();
  world.Model().SetResult<CallId::GetKelvoMode>({static_cast<rarod::KelvoMode>(1)});
  // Escape drops "wrong", the two 7F bytes turn "Bob-Pxx" into "Bob-P", and "ass1" completes
  // "Bob-Pass1". The literals are split after \x1b and \x7f because a hexadecimal escape would
  // otherwise swallow the following "B" or "a" as another digit.
  const auto run = RunOnTerminal({"options", "get-mode", "-f", "/nonexistent/admcli.cfg"},
                                 {{"Enter Username: ", "bob\n"},
                                  {"Enter password: ", "wrong\x1b" "Bob-Pxx\x7f\x7f" "ass1\r"}});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Soft mode"), std::string::npos) << run.out;
  // The login "bob" is echoed by the terminal as usual; it is lower case and cannot match this
  // search for the password's beginning.
  EXPECT_EQ(run.out.find("Bob-P"), std::string::npos) << run.out;
  ASSERT_TRUE(world.Model().WaitForOpenings(1));
  EXPECT_EQ(world.Model().Openings()[0].authenticated.rfind("bob@", 0), 0u);
}

TEST(AdmcliEntry, VcCredsAreStoredUnderTheDaemonsHost) {
  CWorld& world = CWorld::Get();
  world.Model().Clear();
  auto run = world.Run({"--vc-creds", "-h", "vc.example", "-u", "admin", "-w", "vc-pw", "-f", world.CfgPath()}, "",
                       false);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  rarod::creds_t stored;
  // The tool stored these in its own process and the test loads them in another, so this also
  // shows that they outlive the command. The name they are kept under ends in the daemon's host,
  // not in the "vc.example" given with -h.
  ASSERT_TRUE(cmidLoadCreds(L"Kelvo-VC-127.0.0.1", &stored));
  EXPECT_EQ(stored, (rarod::creds_t{L"vc.example", L"admin", rarod::Password(L"vc-pw")}));

  // The password is missing here too, but the host is the one reported.
  run = world.Run({"--vc-creds", "-u", "admin", "-f", world.CfgPath()}, "", false);
  EXPECT_EQ(run.err, "ERROR: <host> required. Try -H flag for this command help\n");
  EXPECT_EQ(run.status, kFailed);
}
