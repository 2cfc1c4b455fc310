// What every program of the system answers to "--help" and "--version" as its
// first argument: its usage or its name and the product's version on standard
// output, exit status 0, and nothing else done (no driver, no network, no
// supervisor, no file written). Header only, so that the smallest tool can
// answer before it touches anything.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform {

inline constexpr char kProductName[] = "Kelvo";
inline constexpr char kProductVersion[] = "1.0.0";

// The exit status when the first argument is "--help" (the usage is printed)
// or "--version" (one line "<program> (Kelvo) <version>"); nothing otherwise.
inline std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const char* program, std::string_view usage) {
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    if (!usage.empty() && usage.back() != '\n') std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (%s) %s\n", program, kProductName, kProductVersion);
    std::fflush(stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace platform
