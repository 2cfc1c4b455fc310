// The working object of the integrity control service: a loop on the service's
// main thread in which a timer fires a check cycle at once and then every
// VerityInterval seconds. A cycle re-reads the settings, checks the free disk
// space (on its turn) and the server's files against the signed template, and
// stops the server's services when either fails.
//
// Start runs the loop on the calling thread until Stop, which any other thread
// may call; Stop returns once the running cycle and the loop have ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace verityd {

inline constexpr std::uint32_t kIntegrityStopEvent = 0x01000052;
inline constexpr std::uint32_t kFreeSpaceStopEvent = 0x01000053;

// The delay to the next cycle: the interval less the lag of this cycle behind
// its expiry (now taken in whole seconds) when that lag is not negative and
// below the interval; else the whole interval.
std::chrono::microseconds NextDelay(std::uint32_t intervalSeconds, std::chrono::system_clock::time_point now,
                               std::chrono::system_clock::time_point expiry);

// hh:mm:ss, with ".uuuuuu" when there is a fraction of a second.
std::string DelayText(std::chrono::microseconds delay);

// "authsvc", optionally followed by decimal digits, optionally by "-" and any text.
bool IsAuthsvcInstance(const std::wstring& name);

// The free-space check's turn: at the first cycle, then every `frequency`-th
// (0 and 1: every cycle).
class CFreeSpaceCounter {
 public:
  bool Due() const { return m_count == 0; }
  void Advance(std::uint32_t frequency) {
    if (++m_count >= frequency) m_count = 0;
  }

 private:
  std::uint32_t m_count = 0;
};

// Stops "Lumeth" (then a pause of 500 ms), "Corvane", "Oskel" and every running
// authsvc instance, in that order, each when installed and running. Every
// service is tried; the failures (one text per service that could not be
// stopped) are logged and returned.
std::vector<std::string> StopServerServices();

class CVerityd {
 public:
  CVerityd();
  ~CVerityd();
  void Start();
  void Stop();

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace verityd
