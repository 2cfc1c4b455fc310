/*
 * Runs real shell commands through QuietExec and compares the exit code, the copied bytes and the
 * captured log lines. The fixture installs a capturing logger before each test, and its Run helper
 * sends the output to a string stream. The splitting rules are checked on their own, without
 * starting a program.
 */
#include "commonlib/quietExec/quietExec.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <sstream>

#include "commonlib/error.h"
#include "commonlib/log/logger.h"
#include "commonlib/testing/log-capture.h"
#include "platform/base/errors.h"

namespace {

class QuietExecTest : public ::testing::Test {
 protected:
  QuietExecTest() : m_log(ob_test::CCaptureLog::Install()) {}
  // The command is taken by value because QuietExec wants a modifiable string, which a literal
  // cannot be.
  std::uint32_t Run(std::wstring command, DWORD timeout = INFINITE, const wchar_t* env = nullptr) {
    return quietexec::QuietExec(command, L"/", timeout, true, m_out.rdbuf(), std::nullopt, false, env);
  }
  std::shared_ptr<ob_test::CCaptureLog> m_log;
  std::stringstream m_out;
};

TEST(QuietExecSplit, FollowsTheWindowsRules) {
  const std::pair<std::wstring, std::vector<std::wstring>> cases[] = {
      {L"netsh interface ip", {L"netsh", L"interface", L"ip"}},
      {L"  \"C:\\Program Files\\x.exe\"  a\tb ", {L"C:\\Program Files\\x.exe", L"a", L"b"}},
      {L"a\\\\\"b c\" d", {L"a\\b c", L"d"}},
      {L"a\\\"b \\\\c", {L"a\"b", L"\\\\c"}},
      {L"\"\" x", {L"", L"x"}},
      {L"", {}},
  };
  for (const auto& [line, args] : cases) EXPECT_EQ(quietexec::SplitCommandLine(line), args);
}

TEST_F(QuietExecTest, LogsTheCommandAndEachNonEmptyOutputLine) {
  EXPECT_EQ(Run(L"/bin/sh -c \"printf 'one\\n\\r\\ntwo\\n'; echo err >&2\""), 0u);
  // The stream gets the raw bytes, blank lines included, while the log below has only the pieces
  // with text.
  EXPECT_EQ(m_out.str(), "one\n\r\ntwo\nerr\n");
  const std::vector<std::string> expected = {"/bin/sh -c \"printf 'one\\n\\r\\ntwo\\n'; echo err >&2\"", "one", "two",
                                             "err"};
  EXPECT_EQ(m_log->Lines(), expected);

  m_log->Clear();
  EXPECT_EQ(Run(L"/bin/true"), 0u);
  // A silent success logs nothing but the command.
  EXPECT_EQ(m_log->Lines().size(), 1u);

  EXPECT_EQ(Run(L"/bin/sh -c \"exit 42\""), 42u);
  EXPECT_EQ(m_log->Lines().back(), "Failed to execute command line, exit code: 0x2A");

  // The written \0 ends the last entry, and the literal's own terminator then forms the empty
  // string that ends the block.
  const wchar_t env[] = L"KELVO_PROBE=seen\0OTHER=1\0";
  m_out.str("");
  EXPECT_EQ(Run(L"/bin/sh -c \"echo $KELVO_PROBE\"", INFINITE, env), 0u);
  EXPECT_EQ(m_out.str(), "seen\n");
}

TEST_F(QuietExecTest, StopsAProgramThatOutlivesItsTimeOut) {
  // One keeps its output open, one closes it and goes on; both are killed.
  for (const wchar_t* command : {L"/bin/sh -c \"echo $$; exec sleep 600\"",
                                 L"/bin/sh -c \"echo $$; exec >&- 2>&-; exec sleep 600\""}) {
    m_out.str("");
    // The first command runs out of time while its output is read, the second in the wait after
    // the output has closed.
    EXPECT_EQ(Run(command, 300), 0x103u);
    // The shell prints its own process id, and exec keeps that id, so it is the id of the sleep.
    const pid_t pid = std::stoi(m_out.str());
    // Signal 0 only asks whether the process exists.
    EXPECT_NE(::kill(pid, 0), 0) << "still running: " << pid;
    EXPECT_EQ(m_log->Lines().back(), "Failed to execute command line, exit code: 0x103");
  }
}

TEST_F(QuietExecTest, StartFailuresThrowTheWindowsCode) {
  const std::pair<std::wstring, DWORD> cases[] = {{L"/nonexistent/program", ERROR_FILE_NOT_FOUND},
                                                  {L"", ERROR_INVALID_PARAMETER}};
  for (const auto& [command, code] : cases) {
    try {
      Run(command);
      FAIL() << "started: " << std::string(command.begin(), command.end());
    } catch (const CObError& e) {
      EXPECT_EQ(e.Code(), static_cast<int>(code));
    }
  }
  // This case uses the short overload: the program exists, but its working folder does not.
  std::wstring command = L"/bin/true";
  try {
    quietexec::QuietExec(command, L"/nonexistent-folder", INFINITE, false);
    FAIL();
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), static_cast<int>(ERROR_DIRECTORY));
  }
}

}  // namespace
