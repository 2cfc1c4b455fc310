// Adding and removing a server from the windows: the run of the program with
// its parameters, through the platform's start (and its elevation helper),
// turned into a result and an error text; the error log made and deleted here
// and written by the run only as an existing regular file.
#include "client/server-actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "client/registration.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

class ServerActions : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("client-actions-" + std::to_string(::getpid()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    // The stand-in of the client's registration run: its arguments one a line,
    // then what the case asks of it (through the file "mode").
    m_program = m_dir / "client";
    Script(m_program,
           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
           "mode=$(cat \"$(dirname \"$0\")/mode\")\n"
           "case \"$mode\" in\n"
           "  ok) exit 0 ;;\n"
           "  text) printf 'The server refused the computer\\n' > \"$4\"; exit 5 ;;\n"
           "  silent) exit 7 ;;\n"
           "esac\n");
  }
  void TearDown() override {
    unsetenv("KELVO_ELEVATION_HELPER");
    fs::remove_all(m_dir);
  }
  app::server_actions Actions(bool admin, fs::path program = {}) {
    return app::server_actions({program.empty() ? m_program : program, m_dir / "logs", [admin] { return admin; }, {}});
  }
  std::vector<fs::path> Logs() {
    std::vector<fs::path> out;
    if (fs::exists(m_dir / "logs"))
      for (const auto& e : fs::directory_iterator(m_dir / "logs")) out.push_back(e.path());
    return out;
  }
  fs::path m_dir;
  fs::path m_program;
};

TEST_F(ServerActions, TheResultTable) {
  // The elevation helper: refuses, or runs the program as pkexec would.
  const fs::path refuse = m_dir / "refuse", allow = m_dir / "allow";
  Script(refuse, "exit 126\n");
  Script(allow, "exec \"$@\"\n");
  struct Case {
    const char* name;
    const char* mode;
    bool admin;
    const char* helper;
    bool missingProgram;
    int result;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"success as an administrator", "ok", true, nullptr, false, 0, ""},
      {"success through the elevation helper", "ok", false, "allow", false, 0, ""},
      {"elevation refused", "ok", false, "refuse", false, 1223, "The administrator's rights were refused"},
      {"a failure with its text", "text", true, nullptr, false, static_cast<int>(0x80004005),
       "The server refused the computer"},
      {"a failure without a text", "silent", true, nullptr, false, 7, "The registration ended with code 7"},
      {"no program", "ok", true, nullptr, true, static_cast<int>(0x80070002), ""},
  };
  for (const auto& c : cases) {
    std::ofstream(m_dir / "mode") << c.mode;
    fs::remove(m_dir / "args");
    if (c.helper)
      setenv("KELVO_ELEVATION_HELPER", (m_dir / c.helper).c_str(), 1);
    else
      unsetenv("KELVO_ELEVATION_HELPER");
    auto actions = Actions(c.admin, c.missingProgram ? m_dir / "absent" : fs::path());
    auto pending = actions.add("kelvo.example");
    ASSERT_TRUE(pending.valid()) << c.name;
    EXPECT_EQ(pending.get(), c.result) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(actions.error_text(), c.text) << c.name;
    }
    if (c.result == 0) {
      EXPECT_TRUE(actions.error_text().empty()) << c.name;
    }
    // The error log is gone after every run.
    EXPECT_TRUE(Logs().empty()) << c.name;
  }
  // Nothing at all for an empty name.
  auto actions = Actions(true);
  EXPECT_FALSE(actions.add("").valid());
}

TEST_F(ServerActions, ANameWithAQuoteAndBackslashesArrivesAsOneArgument) {
  std::ofstream(m_dir / "mode") << "ok";
  auto actions = Actions(true);
  const std::string name = "a \"b\\\\\" c\\";
  ASSERT_EQ(actions.remove(name).get(), 0) << actions.error_text();
  const std::string args = Read(m_dir / "args");
  const auto lines = [&] {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(args);
    while (std::getline(in, line)) out.push_back(line);
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u) << args;
  EXPECT_EQ(lines[0], "-d");
  EXPECT_EQ(lines[1], name);
  EXPECT_EQ(lines[2], "-e");
  EXPECT_EQ(fs::path(lines[3]).parent_path(), m_dir / "logs");
}

TEST_F(ServerActions, TheErrorLogIsMadeHereAndWrittenThereOnlyAsItIs) {
  // Made exclusively, 0600, 16 letters and digits before the suffix.
  const fs::path log = app::make_error_log(m_dir / "logs");
  struct stat st {};
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(::stat((m_dir / "logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string name = log.filename().string();
  ASSERT_EQ(name.size(), 16 + std::string("_add_new_server_error.log").size()) << name;
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(name[i]))) << name;

  // The run writes the existing file, emptied first.
  std::ofstream(log) << "an older and much longer text";
  EXPECT_TRUE(client_app::write_error_log(log.wstring(), "refused"));
  EXPECT_EQ(Read(log), "refused\n");
  // Never a file it would create, nor through a link.
  EXPECT_FALSE(client_app::write_error_log((m_dir / "absent.log").wstring(), "x"));
  EXPECT_FALSE(fs::exists(m_dir / "absent.log"));
  const fs::path target = m_dir / "precious", link = m_dir / "link.log";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, link);
  EXPECT_FALSE(client_app::write_error_log(link.wstring(), "x"));
  EXPECT_EQ(Read(target), "keep");
  fs::create_directories(m_dir / "folder.log");
  EXPECT_FALSE(client_app::write_error_log((m_dir / "folder.log").wstring(), "x"));
}

}  // namespace
