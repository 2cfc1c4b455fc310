// The output folder and the files of a run, against another local user: a folder
// that user owns or may write to (or one on the way to it) is refused before
// anything is written, and a link in the run's own folder is replaced, never
// written through.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "logsnap/output-files.h"
#include "logsnap/paths.h"
#include "logsnap/testing/logsnap-testing.h"
#include "platform/base/testing/test-user.h"

namespace logsnap_test {
namespace {

class OutputFolderTest : public LogsnapTest {
 protected:
  OutputFolderTest() {
    auto product = Key("SOFTWARE\\Orbeline\\Kelvo");
    product.SetValue(std::wstring(L"Port"), DWORD{3802});
    WriteFile(victim, "root's own file");
    ::chmod(victim.c_str(), 0600);
  }
  int Run(const std::vector<std::string>& args) {
    Configure(args);
    auto getter = logsnap::CObjectFactory::GetEnvironmentGetter();
    getter->Run();
    return getter->ExitCode();
  }
  // A folder as the user would have made it, with the link the user planted.
  fs::path Folder(const std::string& name, mode_t mode, uid_t owner) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), mode);
    EXPECT_EQ(::chown(folder.c_str(), owner, owner), 0);
    return folder;
  }
  void Plant(const fs::path& folder, uid_t owner) {
    const fs::path link = folder / "Tarvel_Registry_Dump.txt";
    fs::create_symlink(victim, link);
    EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0);
  }

  ob_test::CTestUser user;
  fs::path victim = dir / "victim.txt";
};

TEST_F(OutputFolderTest, FoldersAnotherUserControlsAreRefused) {
  if (!user.Available()) GTEST_SKIP() << "needs root to make a second user";
  const uid_t other = user.Uid();
  struct Case {
    const char* what;
    fs::path folder;  // the -f folder
    const char* reason;
  };
  const fs::path foreign = Folder("foreign", 0755, other);
  Plant(foreign, other);
  const fs::path open = Folder("open", 0777, 0);
  Plant(open, other);
  const fs::path sticky = Folder("sticky", 01777, 0);
  const fs::path under = Folder("users", 0755, other);
  const fs::path inner = Folder("users/inner", 0700, 0);
  const Case cases[] = {
      {"another user's folder", foreign, "belongs to another user"},
      {"a folder everyone may write to", open, "other users can write to"},
      {"a shared folder with the sticky bit", sticky, "other users can write to"},
      {"root's folder inside another user's", inner, "belongs to another user"},
      {"a new folder inside another user's", under / "new", "belongs to another user"},
  };
  for (const Case& c : cases) {
    logsnap::CObjectFactory::Reset();
    console.str("");
    EXPECT_EQ(1, Run({"-r", "-f", c.folder.string(), "out.zip"})) << c.what;
    // The console's lines are cut at 80 columns and go on indented.
    const std::string text = std::regex_replace(console.str(), std::regex("[\r\n]* {9}"), "");
    EXPECT_NE(text.find("Output folder " + c.folder.string() + " cannot be used: "), std::string::npos)
        << c.what << "\n" << console.str();
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << "\n" << console.str();
    EXPECT_EQ(console.str().find("Collecting"), std::string::npos) << c.what;
    EXPECT_EQ(ReadFile(victim), "root's own file") << c.what;
    EXPECT_FALSE(fs::exists("out.zip")) << c.what;
  }
  EXPECT_FALSE(fs::exists(under / "new"));
  EXPECT_TRUE(fs::is_empty(sticky));
}

// The same refusal comes from the collectors' own folder making, for a folder
// another user swapped in after the run's first look.
TEST_F(OutputFolderTest, FolderMakingJudgesAgain) {
  if (!user.Available()) GTEST_SKIP() << "needs root to make a second user";
  const fs::path foreign = Folder("foreign", 0755, user.Uid());
  try {
    logsnap::CreateFolders(foreign / "sub");
    ADD_FAILURE() << "made a folder inside another user's";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("belongs to another user"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(foreign / "sub"));
  EXPECT_EQ(logsnap::UnsafeFolderReason(dir / "mine" / "new"), "");
}

// In the caller's own folder a link of a file's name is replaced by the file:
// what it points to is left alone. The files are the caller's alone.
TEST_F(OutputFolderTest, LinksAreReplacedNotFollowed) {
  const fs::path mine = dir / "mine";
  fs::create_directories(mine);
  Plant(mine, ::geteuid());
  EXPECT_EQ(0, Run({"-r", "-C", "-f", mine.string(), "out.zip"})) << console.str();
  EXPECT_EQ(ReadFile(victim), "root's own file");
  const fs::path dump = mine / "Tarvel_Registry_Dump.txt";
  struct stat st {};
  ASSERT_EQ(::lstat(dump.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(ReadFile(dump).find("\"Port\"="), std::string::npos) << ReadFile(dump);

  // Made new, never through a link, also by the helpers themselves.
  const fs::path link = mine / "copy.txt";
  fs::create_symlink(victim, link);
  logsnap::CopyOutputFile(dump, link);
  EXPECT_EQ(ReadFile(victim), "root's own file");
  EXPECT_FALSE(fs::is_symlink(link));
  fs::create_symlink(victim, mine / "text.txt");
  EXPECT_TRUE(logsnap::WriteOutputFile(mine / "text.txt", "new"));
  EXPECT_EQ(ReadFile(victim), "root's own file");
  EXPECT_EQ(ReadFile(mine / "text.txt"), "new");
}

}  // namespace
}  // namespace logsnap_test
