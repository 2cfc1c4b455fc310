// Running a test's child process as another user, for the cross-process tests
// that check what a different caller may do. Header only, for test programs and
// their helpers; changing to a user not the process's own needs root.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <string_view>

namespace platform_test {

// "--uid N" in front of a helper program's command: the process becomes user N
// (group N too) and the switch is taken off the arguments. False when the
// change of user failed.
inline bool TakeUidSwitch(int& argc, char**& argv) {
  if (argc > 3 && std::string_view(argv[1]) == "--uid") {
    const auto uid = static_cast<uid_t>(std::stoul(argv[2]));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) return false;
    argc -= 2;
    argv += 2;
  }
  return true;
}

// A child test run as the user its parent test names in KELVO_TEST_UID: the
// process becomes that user unless it already is. On failure it prints
// "@setuid failed" for the parent and returns false.
inline bool BecomeTestUser() {
  const auto uid = static_cast<uid_t>(std::stoul(::getenv("KELVO_TEST_UID")));
  if (uid != ::geteuid() && (::setgid(uid) != 0 || ::setuid(uid) != 0)) {
    std::cout << "@setuid failed" << std::endl;
    return false;
  }
  return true;
}

}  // namespace platform_test
