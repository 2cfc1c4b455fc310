/*
 * Checks the log line for an exception in two steps: first the text alone, then the lines that
 * reach a log file through the logger. Foreign exceptions and CObError both appear, since they
 * take different routes to the same layout.
 */
#include "commonlib/log/error-line.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <new>
#include <stdexcept>

#include "commonlib/log/testing/log-test-fixture.h"

namespace ob_log::testing {
namespace {

// Fixes the what() text, which the standard leaves to the library for std::bad_alloc.
class CBadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

TEST(ErrorLine, TextOfTheLine) {
  struct Case {
    std::function<void()> raise;
    const char* context;
    std::string expected;
  };
  // An empty context gives the same line as a null one. The last row puts directives in both the
  // message and the context, and they must come out untouched.
  const auto cases = std::to_array<Case>({
      {[] { throw CBadAllocation(); }, nullptr, "[CODE: 0x80004005] bad allocation. <N/A>."},
      {[] { throw CBadAllocation(); }, "no reservation", "[CODE: 0x80004005] bad allocation. <N/A>. (no reservation)."},
      {[] { throw CBadAllocation(); }, "", "[CODE: 0x80004005] bad allocation. <N/A>."},
      {[] { throw CObError(5, "Access is denied", " [a.cpp:7 (f)]"); }, nullptr,
       "[CODE: 0x5] Access is denied.  [a.cpp:7 (f)]."},
      {[] { throw CObError(static_cast<int>(0x8007065Du), "Mismatch", " [b.cpp:1 (g)]"); }, "ctx",
       "[CODE: 0x8007065d] Mismatch.  [b.cpp:1 (g)]. (ctx)."},
      {[] { throw std::runtime_error("100% of %1% and %d %s"); }, "50% %2%",
       "[CODE: 0x80004005] 100% of %1% and %d %s. <N/A>. (50% %2%)."},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    try {
      cases[i].raise();
      FAIL() << "row " << i;
    } catch (const std::exception& e) {
      // The exception is caught by its base class, so this repeats the choice LogException makes:
      // use a CObError as it is, wrap anything else.
      const CObError* error = ob::AsObError(e);
      EXPECT_EQ(ErrorLineText(error ? *error : CObError(e), cases[i].context), cases[i].expected) << "row " << i;
    }
  }
}

class ErrorLineTest : public LogTest {};

TEST_F(ErrorLineTest, LinesReachTheLogAtTheirLevel) {
  const fs::path folder = Root() / "logs";
  // With the threshold at 2, the level 3 call below leaves no line, so four calls give three
  // lines.
  InstallFixed(folder, "app", 2);
  LogError(CBadAllocation());
  LogException(2, std::runtime_error("warned %s"), "no reservation");
  LogException(3, std::runtime_error("filtered"), nullptr);
  FormatErrorLine(1, CObError(5, "Access is denied", " [a.cpp:7 (f)]"), "");
  const auto lines = SplitLines(ReadFile(folder / "app.log"));
  const auto expected = std::to_array<std::string>({
      "ERROR  : [CODE: 0x80004005] bad allocation. <N/A>.",
      "WARNING: [CODE: 0x80004005] warned %s. <N/A>. (no reservation).",
      "ERROR  : [CODE: 0x5] Access is denied.  [a.cpp:7 (f)].",
  });
  // Stops the test on a wrong count, since the loop below indexes lines by the expected size.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Body(lines[i]), expected[i]) << "line " << i;
}

}  // namespace
}  // namespace ob_log::testing
