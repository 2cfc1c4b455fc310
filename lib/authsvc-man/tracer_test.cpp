#include "authsvc-man/tracer.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commonlib/log/logger.h"

namespace {

// Keeps the level and text of every line the process writes.
class CLevelCapture final : public ob_log::ILogWriter {
 public:
  void Write(int level, const char* format, va_list args) override {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    lines.emplace_back(level, text);
  }
  void Reload() override {}
  std::vector<std::pair<int, std::string>> lines;
};

// The registration code's levels (1 error, 2 warning, 3 info, 4 verbose, 5 debug)
// land on the log's levels of the same names, whoever hosts the code.
TEST(LogTracer, EachLevelLandsOnTheLogLevelOfItsName) {
  auto capture = std::make_shared<CLevelCapture>();
  ob_log::SetLogWriter(capture);
  Core::Log_tracer tracer;
  const std::vector<std::pair<int, int>> cases = {
      {0, ob_log::ERROR_LEVEL},   {1, ob_log::ERROR_LEVEL}, {2, ob_log::WARNING_LEVEL}, {3, ob_log::INFO_LEVEL},
      {4, ob_log::VERBOSE_LEVEL}, {5, ob_log::DEBUG_LEVEL}, {9, ob_log::DEBUG_LEVEL},
  };
  for (const auto& [level, expected] : cases) {
    const std::wstring text = L"line at " + std::to_wstring(level) + L" \u00e9 100%";
    tracer.trace(level, text);
    ASSERT_FALSE(capture->lines.empty()) << "level " << level;
    EXPECT_EQ(capture->lines.back().first, expected) << "level " << level;
    EXPECT_EQ(capture->lines.back().second, "line at " + std::to_string(level) + " \xc3\xa9 100%") << "level " << level;
  }
}

}  // namespace
