// Every program of the system answers "--help" and "--version" at once: the
// usage or its version on standard output, the exit status the program's own
// definition gives, and nothing else done: no supervisor started, no file or
// folder made under the machine root or beside the program, no stand-in
// serving, no driver asked.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

}  // namespace
