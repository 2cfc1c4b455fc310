// A throw-away SSH server for tests: /usr/sbin/sshd on a free port of 127.0.0.1
// with its own configuration, a fresh host key, and a test user of its own with
// a random password, a key pair and /bin/sh as its shell. Password logins are
// checked by sshd itself against the shadow file (no PAM). Needs root and the
// openssh-server package: Available() is false otherwise and the test skips.
//
// Everything lives in a temporary folder that goes with the object; the user's
// home there is the host folder a remote-execution test gives the client.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/testing/test-user.h"

namespace cmid_test {

class CSshdFixture {
 public:
  CSshdFixture();
  ~CSshdFixture();
  CSshdFixture(const CSshdFixture&) = delete;
  CSshdFixture& operator=(const CSshdFixture&) = delete;

  bool Available() const { return m_pid > 0; }
  const std::string& Why() const { return m_why; }

  unsigned Port() const { return m_port; }
  const std::string& User() const { return m_user->Name(); }
  uid_t Uid() const { return m_user->Uid(); }
  const std::string& Password() const { return m_password; }
  // The user's private key (the test process's own file).
  std::filesystem::path UserKey() const { return m_folder / "user_key"; }
  // A folder the user owns (its home).
  std::filesystem::path Home() const { return m_folder / "home"; }
  // The known-hosts line of the server's key, and of another key the server
  // does not have.
  std::string KnownHostsLine() const;
  std::string OtherKnownHostsLine() const;
  // Writes a file as the user would have it (owned by the user).
  void WriteUserFile(const std::filesystem::path& path, const std::string& text, bool executable = false) const;

 private:
  bool Start();

  std::unique_ptr<ob_test::CTestUser> m_user;
  std::filesystem::path m_folder;
  std::string m_password;
  unsigned m_port = 0;
  pid_t m_pid = -1;
  std::string m_why;
};

}  // namespace cmid_test
