// A fixture over a message log for the painting tests: the text and hit-test
// questions left out of the log, Pump() handing back what the loop delivered
// since, and the top window the test made (m_top) gone after it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/winuser.h"

namespace platform::ui::testing {

class CMessageLogTest : public ::testing::Test {
 protected:
  void SetUp() override { m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST}); }
  void TearDown() override {
    if (IsWindow(m_top)) DestroyWindow(m_top);
  }
  std::vector<std::string> Pump() {
    platform::ui::testing::Pump({.translate = false});
    return m_log.Take();
  }

  CMessageLog m_log;
  HWND m_top = nullptr;
};

}  // namespace platform::ui::testing
