/*
 * Runs a table of option values through ReadSecretArgument and compares the error, the secret and
 * the message. Each row gets its own standard input from a CInput, which must live through the
 * call. The files lie in one folder under the machine root and differ in mode and owner; the row
 * for another user's file stands apart, since it needs a second account.
 */
#include "platform/base/secret-argument.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/system.h"
#include "platform/base/testing/test-user.h"

namespace {

namespace fs = std::filesystem;

// Standard input from a pipe holding `text` while the object lives.
class CInput {
 public:
  // The real standard input is duplicated before the pipe takes its place, so that the destructor
  // can put it back.
  explicit CInput(const std::string& text) : m_saved(::dup(STDIN_FILENO)) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    // Nobody reads yet, so the text has to fit into the pipe's buffer. With the write end closed
    // afterwards, a reader meets the end of input behind the text instead of waiting.
    EXPECT_EQ(::write(pipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(pipe[1]);
    ::dup2(pipe[0], STDIN_FILENO);
    ::close(pipe[0]);
  }
  ~CInput() {
    ::dup2(m_saved, STDIN_FILENO);
    ::close(m_saved);
  }

 private:
  int m_saved;
};

// Where a password may come from, and where it may not: a file another user
// could read or made, a link, the command line.
TEST(SecretArgument, StandardInputAndPrivateFilesOnlyNeverTheCommandLine) {
  ob_test::CTestUser other;
  const fs::path folder = platform::MachineRoot() / "secrets";
  fs::create_directories(folder);
  // Answers the option value, `@` and the path, not the path alone. The mode is set by chmod
  // because the umask could narrow one given at creation.
  const auto file = [&](const char* name, mode_t mode, const std::string& text) {
    const fs::path path = folder / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return "@" + path.string();
  };
  const std::string mine = file("mine", 0600, "s3cret\nsecond line\n");
  const std::string readable = file("readable", 0644, "s3cret\n");
  const std::string theirs = file("theirs", 0600, "s3cret\n");
  // The `+ 1` steps over the `@` to the bare path.
  if (other.Available()) { ASSERT_EQ(::chown(theirs.c_str() + 1, other.Uid(), other.Uid()), 0); }
  fs::create_symlink(folder / "mine", folder / "link");
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");

  struct SCase {
    std::string value, input;
    DWORD error;
    std::string secret, message;
  };
  const auto cases = std::to_array<SCase>({
      {"-", "from input\r\nrest", ERROR_SUCCESS, "from input", ""},
      {"-", "", ERROR_READ_FAULT, "", "could not be read from standard input"},
      {mine, "", ERROR_SUCCESS, "s3cret", ""},
      {readable, "", ERROR_ACCESS_DENIED, "", "nobody else may read (mode 0600)"},
      {"@" + (folder / "link").string(), "", ERROR_ACCESS_DENIED, "", "cannot be opened"},
      {"@" + (folder / "missing").string(), "", ERROR_FILE_NOT_FOUND, "", "cannot be opened"},
      {"s3cret", "", ERROR_INVALID_PARAMETER, "",
       "A password on the command line can be read by every local user: give it with \"-p -\" (standard input) or "
       "\"-p @FILE\" (a file only you may read)."},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SCase& c = cases[i];
    CInput input(c.input);
    std::string secret, message;
    EXPECT_EQ(platform::ReadSecretArgument("-p", c.value, secret, message), c.error) << i;
    EXPECT_EQ(secret, c.secret) << i;
    // The expected text is looked for as a part of the message, so the empty text of the success
    // rows matches whatever the message holds.
    EXPECT_NE(message.find(c.message), std::string::npos) << i << ": " << message;
  }
  if (other.Available()) {
    std::string secret, message;
    EXPECT_EQ(platform::ReadSecretArgument("-p", theirs, secret, message), ERROR_ACCESS_DENIED);
    EXPECT_EQ(secret, "");
  }
  ::setenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE", "1", 1);
  std::string secret, message;
  // The same value was refused in the table; only the environment variable differs now.
  EXPECT_EQ(platform::ReadSecretArgument("-p", "s3cret", secret, message), ERROR_SUCCESS);
  EXPECT_EQ(secret, "s3cret");
  ::unsetenv("KELVO_TEST_SECRETS_ON_COMMAND_LINE");
}

}  // namespace
