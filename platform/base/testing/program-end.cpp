/*
 * Keeps a mutex-guarded stack of callbacks that RunProgramEnd pops and runs until none is left,
 * joining the non-empty answers one per line.
 */
#include "platform/base/testing/program-end.h"

#include <mutex>
#include <utility>
#include <vector>

namespace ob_test {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::function<std::string()>>& Steps() {
  static std::vector<std::function<std::string()>> steps;
  return steps;
}

}  // namespace

void AtProgramEnd(std::function<std::string()> step) {
  std::lock_guard<std::mutex> hold(Lock());
  Steps().push_back(std::move(step));
}

std::string RunProgramEnd() {
  std::string failures;
  for (;;) {
    std::function<std::string()> step;
    {
      // Held only while taking the step, not while running it, so a step may itself call
      // AtProgramEnd; what it adds runs next.
      std::lock_guard<std::mutex> hold(Lock());
      if (Steps().empty()) break;
      step = std::move(Steps().back());
      Steps().pop_back();
    }
    std::string text = step();
    if (!text.empty()) failures += text + "\n";
  }
  return failures;
}

}  // namespace ob_test
