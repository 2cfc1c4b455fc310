// For tests of a call that must fail: either the daemon refused it (a
// std::runtime_error carrying its text) or the exchange itself failed (a CObError
// with a Windows code). Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "commonlib/error.h"

namespace rarod::test {

// Runs `call` and checks it fails with CObError `code`, or, where `code` is 0, with
// the refusal text `refusal`. `label` starts every failure message.
inline void ExpectCallFails(const std::function<void()>& call, int code, const std::string& refusal,
                            const std::string& label) {
  try {
    call();
    ADD_FAILURE() << label << ": no error";
  } catch (const CObError& e) {
    EXPECT_EQ(e.Code(), code) << label << ": " << e.What();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(code, 0) << label;
    EXPECT_EQ(std::string(e.what()), refusal) << label;
  }
}

}  // namespace rarod::test
