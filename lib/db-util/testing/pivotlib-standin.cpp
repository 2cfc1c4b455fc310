// The stand-in of the server's role-switching library: SwitchRole records its
// arguments in the file named by KELVO_PIVOTLIB_RECORD and answers with the
// number in KELVO_PIVOTLIB_RESULT (0 when unset), after holding the call for
// KELVO_PIVOTLIB_HOLD_MS milliseconds when that is set.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>

extern "C" __attribute__((visibility("default"))) std::int32_t SwitchRole(std::int32_t a, std::int32_t b,
                                                                          std::int32_t c) {
  if (const char* record = std::getenv("KELVO_PIVOTLIB_RECORD")) {
    std::ofstream(record, std::ios::app) << a << " " << b << " " << c << "\n";
  }
  if (const char* hold = std::getenv("KELVO_PIVOTLIB_HOLD_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(hold)));
  }
  const char* result = std::getenv("KELVO_PIVOTLIB_RESULT");
  return result ? std::atoi(result) : 0;
}
