// The clock of the window layer's timers and message times. Programs run on the
// steady clock; a test installs a CManualClock and advances it by hand, so timers
// fire in a fixed order at the times it chooses and no test waits on real time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform::ui {

class IUiClock {
 public:
  virtual ~IUiClock() = default;
  // Milliseconds since an arbitrary origin; never goes back.
  virtual std::uint64_t NowMs() const = 0;
  // A manual clock only moves when told to: a queue waiting for a timer then
  // sleeps until the clock is advanced instead of until a real deadline.
  virtual bool IsManual() const = 0;
};

// Installs the layer's clock for the whole process; nullptr restores the steady
// clock. Timers already set keep their due times on the old clock's scale, so a
// test installs its clock before it sets any.
void SetUiClock(std::shared_ptr<IUiClock> clock);
std::shared_ptr<IUiClock> GetUiClock();

class CManualClock final : public IUiClock {
 public:
  explicit CManualClock(std::uint64_t startMs = 1000) : m_now(startMs) {}
  std::uint64_t NowMs() const override { return m_now.load(); }
  bool IsManual() const override { return true; }
  // Moves the clock on and wakes every thread waiting in its message loop so
  // timers that became due are delivered.
  void Advance(std::uint64_t ms);

 private:
  std::atomic<std::uint64_t> m_now;
};

}  // namespace platform::ui
