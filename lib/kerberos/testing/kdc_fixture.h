// ob_test::CKdcRealm: a throw-away MIT Kerberos realm for tests. It lives in a
// temporary folder of its own: database and stash made with kdb5_util, principals
// and keytabs made with kadmin.local (passwords and queries on its standard input,
// never on a command line), krb5.conf and kdc.conf written with a free
// loopback port, and krb5kdc running in the foreground as a child process. While
// the realm exists the process environment points the Kerberos library at it
// (KRB5_CONFIG, KRB5_KDC_PROFILE, KRB5CCNAME, KRB5_KTNAME, KRB5RCACHEDIR), so the
// system-wide /etc/krb5.conf is never read. The destructor kills the KDC by its pid,
// restores the environment and removes the folder.
//
// The Kerberos library reads its configuration when its context is made, and the
// system keeps one context per process: a test program makes one realm and keeps
// it for its whole run (SharedRealm, or one CKdcRealm in SetUpTestSuite of the one
// suite of the program). Realms of parallel test programs never share a folder or
// a port. Failures throw std::runtime_error with the tool's output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ob_test {

class CKdcRealm {
 public:
  explicit CKdcRealm(std::string realm = "KELVO.TEST");
  ~CKdcRealm();
  CKdcRealm(const CKdcRealm&) = delete;
  CKdcRealm& operator=(const CKdcRealm&) = delete;

  const std::string& Realm() const { return m_realm; }
  const std::filesystem::path& Folder() const { return m_folder; }
  unsigned short Port() const { return m_port; }
  // The default keytab (KRB5_KTNAME) and default cache (KRB5CCNAME) of the realm.
  std::filesystem::path DefaultKeytab() const { return m_folder / "default.keytab"; }
  std::filesystem::path DefaultCache() const { return m_folder / "default.ccache"; }

  // A principal with a password; extra kadmin flags such as "+requires_preauth".
  void AddPrincipal(const std::string& name, const std::string& password, const std::string& flags = "");
  // A principal with a random key.
  void AddRandomKeyPrincipal(const std::string& name);
  // Writes the principal's current keys into a keytab file (made when missing)
  // without changing them.
  void ExportKeytab(const std::string& name, const std::filesystem::path& keytab);
  // Obtains a TGT with kinit into the cache given ("FILE:..." or a path).
  void Kinit(const std::string& name, const std::string& password, const std::string& cache);
  // Runs one kadmin.local query and returns its output; throws when it fails.
  std::string Kadmin(const std::string& query);
  // Stops the KDC (the realm's server is down until Restart) and starts it again
  // on the same port; Restart does nothing while the KDC runs.
  void Stop();
  void Restart();

 private:
  std::string KadminWithInput(const std::string& query, const std::string& answers);
  void WriteConfig();
  void StartKdc();
  void StopKdc();
  void SetEnv(const char* name, const std::string& value);

  std::string m_realm;
  std::filesystem::path m_folder;
  unsigned short m_port = 0;
  pid_t m_kdcPid = -1;
  std::map<std::string, std::optional<std::string>> m_savedEnv;
};

// The realm of this test program, made on first use and removed at exit.
CKdcRealm& SharedRealm();

// The same realm with what a program's service needs, added on the first call:
// the principals (name and password) and the service "svc/<realm>" with a
// random key in the realm's default keytab.
CKdcRealm& SharedServiceRealm(const std::vector<std::pair<std::string, std::string>>& principals);

// Runs a program with arguments (no shell), optional standard input; returns its
// exit status and puts its combined output into *output.
int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string* output);

}  // namespace ob_test
