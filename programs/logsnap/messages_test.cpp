#include "logsnap/messages.h"

#include <gtest/gtest.h>

namespace {

// The 80-column fitting of one text at a prefix and depth.
TEST(LogMessageTest, FitsLinesToEightyColumns) {
  const std::string hundred(100, 'x');
  const struct {
    std::string text, prefix;
    int depth;
    std::string expected;
  } cases[] = {
      {hundred, "", 0, std::string(80, 'x') + std::string(20, 'x') + "\n"},
      {hundred, "", 1, "  " + std::string(78, 'x') + "  " + std::string(22, 'x') + "\n"},
      {"Cannot create output folder.\nStopping the program. No information will be provided.", "Error:   ", 1,
       "  Error:   Cannot create output folder.\n           Stopping the program. No information will be provided.\n"},
      {"ends\n", "", 0, "ends\n\n"},
      {"a\n\nb", "", 0, "a\n\nb\n"},
      {"\tLeaving function f", "Trace:   ", 2, "    Trace:   \tLeaving function f\n"},
      {std::string(10, 'y'), "", 40, std::string(80, ' ') + std::string(10, 'y') + "\n"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].expected, logsnap::CLogMessage::Render(cases[i].text, cases[i].prefix, cases[i].depth)) << i;
}

// On a terminal of another width the lines are fitted to that width, so the
// continuation's indent lands at the start of the terminal's own line.
TEST(LogMessageTest, FitsLinesToTheTerminalsWidth) {
  const std::string hundred(100, 'x');
  EXPECT_EQ(logsnap::CLogMessage::Render(hundred, "", 1, 120), "  " + hundred + "\n");
  EXPECT_EQ(logsnap::CLogMessage::Render(hundred, "", 1, 50),
            "  " + std::string(48, 'x') + "  " + std::string(48, 'x') + "  " + std::string(4, 'x') + "\n");
  // Not a terminal (a test's stream, a pipe): the 80 columns.
  EXPECT_EQ(logsnap::CLogMessage::Columns(), 80);
}

}  // namespace
