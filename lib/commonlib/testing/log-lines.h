// Checks on log lines captured by a test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ob_test {

// The expected lines appear in this order; other lines may stand between them.
inline ::testing::AssertionResult LinesInOrder(const std::vector<std::string>& lines,
                                               const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& e : expected) {
    while (at < lines.size() && lines[at] != e) ++at;
    if (at == lines.size()) {
      std::string all;
      for (const auto& l : lines) all += l + "\n";
      return ::testing::AssertionFailure() << "missing or out of order: \"" << e << "\" in\n" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace ob_test
