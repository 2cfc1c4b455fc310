// A local user a test makes for itself and removes at its end, for tests that
// check what a second, unprivileged user of the machine can do (plant, lock,
// flood, read). Making users needs root: without it Available() is false and the
// test skips. Children become the user with the helpers of run_as.h ("--uid N").
#pragma once

#include <sys/types.h>

#include <string>

namespace ob_test {

class CTestUser {
 public:
  CTestUser();
  ~CTestUser();
  CTestUser(const CTestUser&) = delete;
  CTestUser& operator=(const CTestUser&) = delete;

  bool Available() const { return m_made; }
  uid_t Uid() const { return m_uid; }
  const std::string& Name() const { return m_name; }
  std::string UidText() const { return std::to_string(m_uid); }

 private:
  std::string m_name;
  uid_t m_uid = 0;
  bool m_made = false;
};

}  // namespace ob_test
