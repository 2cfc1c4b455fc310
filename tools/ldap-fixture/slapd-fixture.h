// A real OpenLDAP server for tests: slapd in a folder of its own, on a free
// loopback port, with the directory schema of kelvo-directory.schema and the
// entries of directory.ldif (domain ad.test: users, an inetOrgPerson, a user
// without a SID, a computer, two organisational units of which one has "/" in
// its name). Loaded with slapadd before the server starts; stopped (and its
// folder removed) when the fixture goes.
//
// Available() tells whether the Debian package slapd is installed; tests skip
// naming it when it is not.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace ldap_fixture {

class CSlapd {
 public:
  static constexpr const char* kSuffix = "dc=ad,dc=test";
  static constexpr const char* kAdminDn = "cn=admin,dc=ad,dc=test";
  static constexpr const char* kAdminPassword = "fixture-secret";

  static bool Available();
  CSlapd();
  ~CSlapd();
  CSlapd(const CSlapd&) = delete;
  CSlapd& operator=(const CSlapd&) = delete;

  // Starts the server; false (with the reason) when it could not.
  bool Start(std::string* error);
  int Port() const { return m_port; }

 private:
  std::filesystem::path m_folder;
  int m_port = 0;
  pid_t m_pid = -1;
};

}  // namespace ldap_fixture
