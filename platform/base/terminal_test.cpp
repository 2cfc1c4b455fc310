// The terminal width and the random source, on a real pseudo-terminal and the
// kernel's generator.
#include "platform/base/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>

#include "platform/base/random.h"
#include "platform/base/unique-fd.h"

namespace {

TEST(Terminal, ColumnsOfAPseudoTerminalAndNoneOfAPipe) {
  platform::CUniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  // The other end cannot be opened until the master has been granted and unlocked, in this order.
  ASSERT_EQ(::grantpt(master.Get()), 0);
  ASSERT_EQ(::unlockpt(master.Get()), 0);
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  platform::CUniqueFd terminal(::open(::ptsname(master.Get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(terminal);
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 132;
  // A new pseudo-terminal has no size of its own, so one is set before the width is asked for.
  ASSERT_EQ(::ioctl(terminal.Get(), TIOCSWINSZ, &size), 0);
  EXPECT_EQ(platform::TerminalColumns(terminal.Get()), 132);

  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  platform::CUniqueFd read(pipe[0]), write(pipe[1]);
  EXPECT_EQ(platform::TerminalColumns(write.Get()), 0);
  EXPECT_EQ(platform::TerminalColumns(-1), 0);
}

TEST(SystemRandom, FillsTheWholeBuffer) {
  // Two draws of 4 KiB: never equal, and no 64-byte stretch of either left zero.
  std::array<unsigned char, 4096> first{}, second{};
  ASSERT_TRUE(platform::SystemRandom(first.data(), first.size()));
  ASSERT_TRUE(platform::SystemRandom(second.data(), second.size()));
  EXPECT_NE(first, second);
  // 4096 bytes make 64 stretches of 64. A random stretch is all zero with a chance of 1 in 2^512,
  // so a failure here means a part was not filled.
  for (const auto* draw : {&first, &second}) {
    for (std::size_t at = 0; at < draw->size(); at += 64) {
      bool any = false;
      for (std::size_t i = at; i < at + 64; ++i) any = any || (*draw)[i] != 0;
      EXPECT_TRUE(any) << at;
    }
  }
  // An empty request succeeds even with a null pointer.
  EXPECT_TRUE(platform::SystemRandom(nullptr, 0));
}

}  // namespace
