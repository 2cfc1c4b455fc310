// Every program of the system answers "--help" and "--version" at once: the
// usage or its version on standard output, the exit status the program's own
// definition gives, and nothing else done: no supervisor started, no file or
// folder made under the machine root or beside the program, no stand-in
// serving, no driver asked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commonlib/testing/run-program.h"
#include "platform/base/system.h"

namespace {

namespace fs = std::filesystem;

fs::path Programs() { return fs::read_symlink("/proc/self/exe").parent_path(); }

// The names in a folder, recursively.
std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(fs::relative(it->path(), folder).string());
  }
  return names;
}

struct SProgram {
  const char* name;
  int help;           // the exit status of --help
  const char* usage;  // a text its usage holds
};

// The programs whose own definitions end "--help" otherwise keep that status:
// authsvc and verityd -1, admcli -1, vdiskclean 1.
const SProgram kPrograms[] = {
    {"admcli", 255, "Available modes:"},
    {"authsvc", 255, "print this message"},
    {"verityd", 255, "print this message"},
    {"vdiskclean", 1, "pattern to write to disk"},
    {"client", 0, "client -n <server>"},
    {"drvctl", 0, "usage:\r\n       drvctl [I]nfo level"},
    {"instact", 0, "--write-keytab"},
    {"logsnap", 0, "prints this help message"},
    {"KelvoNdisDriver", 0, "usage: KelvoNdisDriver"},
    {"kelvo-scm", 0, "usage: kelvo-scm"},
    {"kelvo-setup", 0, "usage: kelvo-setup"},
    {"sc", 0, "sc <command> [service name]"},
    {"reg", 0, "REG QUERY <key>"},
    {"authserver-standin", 0, "usage: authserver-standin"},
    {"rarod-standin", 0, "usage: rarod-standin"},
    {"pktlink-device-standin", 0, "usage: pktlink-device-standin"},
    {"server-service-standin", 0, "usage: server-service-standin"},
    {"kelvo-pg-service", 0, "usage: kelvo-pg-service"},
    {"kelvo-lab", 0, "usage: kelvo-lab"},
    {"authsvc-login-client", 0, "usage: authsvc-login-client"},
    // the window programs
    {"KelvoAdmin", 0, "usage: KelvoAdmin [-i <instance id>]"},
    {"KelvoForest", 0, "--silent-mode"},
    {"KelvoCluster", 0, "usage: KelvoCluster [-i <instance id>]"},
    {"KelvoReportViewer", 0, "-r\treport name"},
};

// The programs linked into a folder of their own beside the build's (their run
// path still finds the libraries), so what one writes beside itself is seen
// here and not mixed with other tests' files.
class CPrivateFolder {
 public:
  CPrivateFolder() : m_folder(Programs().parent_path() / ("help-test-" + std::to_string(::getpid()))) {
    fs::create_directories(m_folder);
    for (const SProgram& p : kPrograms) Link(p.name);
    Link("kelvo-res.so");
  }
  ~CPrivateFolder() {
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  const fs::path& Path() const { return m_folder; }

 private:
  void Link(const std::string& name) {
    std::error_code ec;
    fs::create_hard_link(Programs() / name, m_folder / name, ec);
    if (ec) fs::copy_file(Programs() / name, m_folder / name, ec);
  }
  fs::path m_folder;
};

TEST(ProgramsAnswer, HelpAndVersionWithoutSideEffects) {
  const fs::path root = platform::MachineRoot();
  const CPrivateFolder folder;
  const auto programsBefore = Tree(folder.Path());
  for (const SProgram& p : kPrograms) {
    const fs::path program = folder.Path() / p.name;
    if (!fs::exists(program)) {
      ADD_FAILURE() << p.name << " is not built";
      continue;
    }
    const auto rootBefore = Tree(root);
    const bool logsBefore = fs::exists(folder.Path() / "Logs");
    const auto help = ob_test::RunProgram(program.string(), {"--help"});
    EXPECT_EQ(help.status, p.help) << p.name << "\n" << help.out << help.err;
    EXPECT_NE(help.out.find(p.usage), std::string::npos) << p.name << " --help:\n" << help.out << help.err;
    const auto version = ob_test::RunProgram(program.string(), {"--version"});
    EXPECT_EQ(version.status, 0) << p.name << "\n" << version.out << version.err;
    EXPECT_FALSE(version.out.empty()) << p.name;
    // Nothing made: no supervisor's lock and socket, no registry, no log.
    EXPECT_EQ(Tree(root), rootBefore) << p.name << " changed the machine root";
    EXPECT_EQ(fs::exists(folder.Path() / "Logs"), logsBefore) << p.name << " made a log folder beside itself";
  }
  EXPECT_EQ(Tree(folder.Path()), programsBefore) << "a program wrote beside itself";
}

// The version line of the programs without a version block of their own.
TEST(ProgramsAnswer, VersionLineNamesTheProgramAndTheProduct) {
  for (const char* name : {"sc", "reg", "drvctl", "kelvo-scm", "client", "instact", "kelvo-setup"}) {
    const auto run = ob_test::RunProgram((Programs() / name).string(), {"--version"});
    EXPECT_EQ(run.out, std::string(name) + " (Kelvo) 1.0.0\n");
  }
}

// Environment variables set for a test's scope, put back after it.
class CEnvironment {
 public:
  ~CEnvironment() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value, 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Without a display (and without asking to draw in memory) a window program
// says so and ends, rather than waiting on windows nobody sees.
TEST(ProgramsAnswer, WindowProgramsWithoutADisplaySaySo) {
  CEnvironment env;
  env.Set("DISPLAY", nullptr);
  env.Set("KELVO_UI_HEADLESS", nullptr);
  for (const char* name : {"KelvoAdmin", "KelvoForest", "KelvoCluster", "KelvoReportViewer", "client"}) {
    const auto run = ob_test::RunProgram((Programs() / name).string(), {});
    EXPECT_NE(run.status, 0) << name;
    EXPECT_NE(run.err.find(std::string(name) + ": no display is open: DISPLAY is not set"), std::string::npos)
        << name << ":\n" << run.out << run.err;
  }
  // The synchronisation wizard's silent mode needs no display: it goes on
  // (and fails later, without a server), without the display's message.
  const auto silent = ob_test::RunProgram((Programs() / "KelvoForest").string(), {"--silent-mode", "true"});
  EXPECT_EQ(silent.err.find("no display is open"), std::string::npos) << silent.err;
}

// A wrong option is named with the program's usage status, before anything
// else is done (no driver asked, no window, no hand-over).
TEST(ProgramsAnswer, WrongOptionsAreNamed) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    const char* err;  // a text standard error holds
  };
  const Case cases[] = {
      {"client", {"--bogus"}, 2, "client: unrecognised option '--bogus'"},
      {"client", {"-s", "srv", "-x"}, 2, "client: unrecognised option '-x'"},
      {"client", {"-d", "srv", "--bogus"}, 2, "unrecognised option '--bogus'"},
      {"kelvo-scm", {"--bogus"}, 2, "kelvo-scm: unknown option '--bogus'"},
      {"admcli", {"--bogus"}, 255, "admcli: unknown mode or option '--bogus'\n"},
      {"admcli", {"nosuchmode"}, 255, "admcli: unknown mode or option 'nosuchmode'\n"},
      {"drvctl", {"--bogus"}, 173, "drvctl: unknown command or option '--bogus'"},
      {"instact", {"--bogus"}, 2, "instact: unrecognised option '--bogus'"},
  };
  for (const Case& c : cases) {
    const auto run = ob_test::RunProgram((Programs() / c.program).string(), c.args);
    EXPECT_EQ(run.status, c.status) << c.program << " " << c.args[0] << ":\n" << run.out << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.program << " " << c.args[0] << ":\n" << run.err;
  }
}

// A machine root that cannot serve is named in the error at once: a path that
// does not exist is not made into a new machine, a file is not a folder.
TEST(ProgramsAnswer, AWrongMachineRootIsNamed) {
  const fs::path scratch = fs::temp_directory_path() / ("kelvo-wrong-root-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  const fs::path file = scratch / "a-file";
  { std::ofstream(file) << "not a machine"; }
  const fs::path missing = scratch / "no-such-machine";
  struct Case {
    fs::path root;
    std::vector<std::string> command;  // program and arguments
    int status;
    std::string err;
  };
  const Case cases[] = {
      {file, {"sc", "query", "authsvc1"}, 267 & 0xFF, ", is not a folder"},
      {missing, {"sc", "query", "authsvc1"}, 3, ", does not exist"},
      {file, {"reg", "query", "HKLM\\SOFTWARE"}, 1, ", is not a folder"},
      {missing, {"reg", "query", "HKLM\\SOFTWARE"}, 1, ", does not exist"},
  };
  for (const Case& c : cases) {
    CEnvironment env;
    env.Set("KELVO_MACHINE_ROOT", c.root.c_str());
    const auto run = ob_test::RunProgram((Programs() / c.command[0]).string(), {c.command.begin() + 1, c.command.end()});
    const std::string row = c.command[0] + " on " + c.root.filename().string();
    EXPECT_EQ(run.status, c.status) << row << ":\n" << run.out << run.err;
    EXPECT_NE(run.err.find(c.command[0] + ": the machine root KELVO_MACHINE_ROOT names, " + c.root.string() + c.err),
              std::string::npos)
        << row << ":\n" << run.err;
    EXPECT_FALSE(fs::exists(missing)) << row << " made the missing machine root";
  }
  // The setup step makes a machine root where none is.
  {
    CEnvironment env;
    env.Set("KELVO_MACHINE_ROOT", missing.c_str());
    const auto run = ob_test::RunProgram((Programs() / "kelvo-setup").string(), {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(fs::is_directory(missing / "registry"));
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

}  // namespace
