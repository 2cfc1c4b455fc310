/*
 * Pins the command-line contract through the public functions: which lines parse and to what
 * values, which exit code a refusal gets, and where password values sit and how they are
 * overwritten. One environment variable decides whether a password may stand in the words, so the
 * tests that parse passwords set or clear it first instead of relying on what an earlier test left
 * behind.
 */
#include "KelvoForest/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commonlib/error.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace forest {
namespace {

TEST(ForestOptions, CommandLinesAcceptedAndRefused) {
  struct Case {
    std::vector<std::wstring> words;
    bool ok;
    bool silent;
    std::int32_t mask;
    std::wstring list;
  };
  // In the refused rows the columns after `ok` are only fillers: such a line throws, so no parsed
  // value exists to compare them with.
  const Case cases[] = {
      {{}, true, false, 7, L""},
      {{L"--silent-mode", L"true", L"-m", L"4", L"-l", L"a;b"}, true, true, 4, L"a;b"},
      {{L"--silent-mode=yes", L"--mask=0"}, true, true, 0, L""},
      {{L"-sON", L"-m5"}, true, true, 5, L""},
      {{L"--sil", L"1"}, true, true, 7, L""},             // a beginning of the name
      {{L"-s", L"off", L"-i", L"7"}, true, false, 7, L""},
      {{L"-s"}, false, false, 0, L""},                    // the bool needs its value
      {{L"-s", L"maybe"}, false, false, 0, L""},
      {{L"-m", L"seven"}, false, false, 0, L""},
      {{L"-m", L"1", L"-m", L"2"}, false, false, 0, L""},  // twice
      {{L"--colour", L"x"}, false, false, 0, L""},        // unknown
      {{L"stray"}, false, false, 0, L""},                 // positional
      {{L"--report="}, false, false, 0, L""},             // equals with nothing after it
      {{L"--proxies-u", L"x"}, false, false, 0, L""},     // ambiguous beginning
  };
  for (const Case& c : cases) {
    // The parser overwrites password values in the words it is given, so it gets a copy and the
    // table stays const.
    std::vector<std::wstring> words = c.words;
    std::wstring line;
    for (const auto& w : c.words) line += w + L" ";
    try {
      const CForestOptions o = ParseForestOptions(words);
      // A wrongly accepted line ends the whole test here, so the rows after it are not run.
      ASSERT_TRUE(c.ok) << "accepted: " << ToUtf8(line);
      EXPECT_EQ(o.silent, c.silent) << ToUtf8(line);
      EXPECT_EQ(o.mask, c.mask) << ToUtf8(line);
      EXPECT_EQ(o.proxiesList, c.list) << ToUtf8(line);
    } catch (const std::exception& e) {
      EXPECT_FALSE(c.ok) << "refused: " << ToUtf8(line) << ": " << e.what();
      // Plain syntax errors share the general code 0x8000FFFF; the refusal of a literal password
      // further down has a code of its own.
      EXPECT_EQ(CommandLineErrorCode(e), kCommandLineError);
    }
  }
}

TEST(ForestOptions, ProxiesUserIsNotItsPasswordAndPasswordsAreWiped) {
  // Passwords in the words themselves, as only a test may give them.
  ::setenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE", "1", 1);
  std::vector<std::wstring> words{L"--proxies-user", L"bob", L"-y", L"Secret-1", L"--pwd=Other-2", L"-u", L"ann"};
  const CForestOptions o = ParseForestOptions(words);
  ASSERT_TRUE(o.proxiesUser);
  EXPECT_EQ(*o.proxiesUser, L"bob");
  EXPECT_EQ(std::wstring(o.proxiesPassword.begin(), o.proxiesPassword.end()), L"Secret-1");
  EXPECT_EQ(std::wstring(o.password.begin(), o.password.end()), L"Other-2");
  EXPECT_TRUE(o.passwordGiven);
  EXPECT_TRUE(o.proxiesPasswordGiven);
  EXPECT_EQ(o.user, L"ann");
  // The caller's words keep no password.
  EXPECT_EQ(words[3], L"xxxxxxxx");
  // Only the value is covered: the six characters of "--pwd=" stay and the seven of "Other-2"
  // become seven x's.
  EXPECT_EQ(words[4], L"--pwd=xxxxxxx");
  EXPECT_EQ(words[1], L"bob");

  // A user given as an empty text differs from one not given at all: the optional is set and holds
  // an empty string.
  std::vector<std::wstring> none{L"-x", L""};
  const CForestOptions empty = ParseForestOptions(none);
  ASSERT_TRUE(empty.proxiesUser);
  EXPECT_TRUE(empty.proxiesUser->empty());
  EXPECT_FALSE(empty.proxiesPasswordGiven);
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
}

// Outside a test the password never stands in the command line itself: it comes
// from standard input or a file only the user may read, and a password word is
// refused with a message that says how to give it.
TEST(ForestOptions, PasswordsComeFromInputOrAPrivateFileNeverTheWords) {
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
  std::vector<std::wstring> literal{L"-u", L"ann", L"-p", L"Secret-1"};
  try {
    ParseForestOptions(literal);
    ADD_FAILURE() << "a password word was taken";
  } catch (const std::exception& e) {
    EXPECT_EQ(CommandLineErrorCode(e), static_cast<std::int32_t>(ERROR_INVALID_PARAMETER));
    ASSERT_NE(ob::AsObError(e), nullptr);
    const std::string text = ob::AsObError(e)->What();
    EXPECT_NE(text.find("can be read by every local user"), std::string::npos) << text;
  }
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kelvo-forest-pw-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the parser opens it.
  std::ofstream(file) << "Secret-2\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A leading "@" makes the value the path of a file to read; the line end after "Secret-2" does
  // not become part of the password.
  std::vector<std::wstring> fromFile{L"-u", L"ann", L"-y", L"@" + file.wstring()};
  const CForestOptions o = ParseForestOptions(fromFile);
  EXPECT_EQ(std::wstring(o.proxiesPassword.begin(), o.proxiesPassword.end()), L"Secret-2");
  std::filesystem::remove(file);
}

TEST(ForestOptions, PasswordWordsInEveryForm) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::pair<std::size_t, std::size_t>> found;
  };
  // Each pair is the word's index and the offset in it: "--proxies-user-pwd=a" gives {0, 19}, as
  // the 18 characters of the name and the "=" come before the value.
  const Case cases[] = {
      {{"-p", "a"}, {{1, 0}}},
      {{"-pa"}, {{0, 2}}},
      {{"--pwd", "a"}, {{1, 0}}},
      {{"--pw=a"}, {{0, 5}}},
      {{"-y", "a", "-u", "b"}, {{1, 0}}},
      {{"--proxies-user-pwd=a"}, {{0, 19}}},
      {{"--proxies-user", "a"}, {}},
      {{"-u", "p", "-l", "-p"}, {}},  // "-p" last: no value to wipe
      {{"-i", "1"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(PasswordWords(c.words), c.found) << c.words[0];

  std::string a = "KelvoForest", b = "--pwd", c = "Secret", d = "-ySecond";
  // The array has no closing null pointer, so the count passed below must match its four entries.
  char* argv[] = {a.data(), b.data(), c.data(), d.data()};
  WipePasswordArguments(4, argv);
  // Overwriting happens in place with the length unchanged, so the strings still show the result
  // at their old size.
  EXPECT_EQ(c, "xxxxxx");
  EXPECT_EQ(d, "-yxxxxxx");
  EXPECT_EQ(b, "--pwd");
}

}  // namespace
}  // namespace forest
