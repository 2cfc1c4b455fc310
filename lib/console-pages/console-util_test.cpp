// URL and number helpers by table; the logging shorthands through a capturing
// writer: levels, count mismatches, bad formats and invalid UTF-16.
#include "console-pages/console-util.h"

#include <gtest/gtest.h>

#include <array>

#include "commonlib/testing/log-capture.h"

namespace {

// Each row gives both expected results, because the host is cut from the already stripped text.
TEST(ConsoleUtil, UrlHelpers) {
  struct Case {
    std::wstring url, stripped, host;
  };
  const auto cases = std::to_array<Case>({
      {L"p://srv01:443", L"srv01:443", L"srv01"},
      {L"srv01:443", L"srv01:443", L"srv01"},
      {L"p://srv01/sdk", L"srv01/sdk", L"srv01/sdk"},
      {L"p://srv:8080/path", L"srv:8080/path", L"srv"},
      {L"p://[fe80::1]:443", L"[fe80::1]:443", L"[fe80::1]"},
      {L"p://a://b", L"a://b", L"a"},
      {L"srv", L"srv", L"srv"},
      {L"", L"", L""},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(console::StripUrlScheme(cases[i].url), cases[i].stripped) << "row " << i;
    EXPECT_EQ(console::GetHostFromUrl(cases[i].url), cases[i].host) << "row " << i;
  }
}

TEST(ConsoleUtil, ParseInt) {
  struct Case {
    std::wstring text;
    std::int32_t value;
  };
  // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
  // literal. For "99999999999" the sum stops at -2147483648, turns positive and is then capped at
  // 2147483647. The Arabic-Indic digits fall outside '0' to '9', so they give 0.
  const auto cases = std::to_array<Case>({
      {L"12abc", 12}, {L" 12", 0}, {L"-5", -5}, {L"+7", 7}, {L"-", 0}, {L"+", 0}, {L"", 0}, {L"abc", 0},
      {L"007", 7}, {L"000", 0}, {L"2147483647", 2147483647}, {L"-2147483648", -2147483647 - 1},
      {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}, {L"\x0661\x0662", 0}, {L"1 2", 1},
  });
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(console::ParseInt(cases[i].text), cases[i].value) << "row " << i;
}

TEST(ConsoleUtil, LoggingShorthandsRenderSafelyAtTheirLevels) {
  const auto capture = ob_test::CCaptureLog::Install();
  ob_log::DebugFormat("Changed file '%s'. Checked time %s. State '%c'. Type '%c'", "a.vmx", "12:00", 'F', 'X');
  // The lone low surrogate between p and q has no UTF-8 form and is dropped, which leaves 'pq'.
  ob_log::InfoFormat("Rolling back '%1%' (vmx path: '%2%') on '%3%' server.", std::wstring(L"vm"),
                     std::wstring(L"p\xDC00q"), std::wstring(L"Сервер"));
  // Three markers meet two arguments; the unfilled %3% must remain visible in the output.
  ob_log::InfoFormat("Importing '%1% (uuid: %2%)' %3%.", std::wstring(L"vm"), std::wstring(L"u"));
  ob_log::ErrorFormat("Error during the checksum update: %s", std::string("boom"));
  ob_log::WarningFormat(std::wstring(L"server says 100%"));
  ob_log::DebugFormat("null %s and %s", static_cast<const char*>(nullptr), "x");
  const auto lines = capture->LevelledLines();
  // The writer is reset before the first ASSERT, since a failing ASSERT leaves the test at once.
  ob_log::SetLogWriter(nullptr);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], std::make_pair(5, std::string("Changed file 'a.vmx'. Checked time 12:00. State 'F'. Type 'X'")));
  EXPECT_EQ(lines[1], std::make_pair(3, std::string("Rolling back 'vm' (vmx path: 'pq') on 'Сервер' server.")));
  EXPECT_EQ(lines[2].first, 3);
  // rfind with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(lines[2].second.rfind("[TOO_FEW_ARGS_FORMAT: expected ", 0), 0u) << lines[2].second;
  EXPECT_NE(lines[2].second.find("vm (uuid: u)"), std::string::npos) << lines[2].second;
  EXPECT_NE(lines[2].second.find("%3%"), std::string::npos) << lines[2].second;
  EXPECT_EQ(lines[3], std::make_pair(1, std::string("Error during the checksum update: boom")));
  EXPECT_EQ(lines[4], std::make_pair(2, std::string("[BAD_STRING_FORMAT]: server says 100%")));
  EXPECT_EQ(lines[5], std::make_pair(5, std::string("null nullptr and x")));
}

}  // namespace
