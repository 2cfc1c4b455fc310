// ob_test::CPgServer: a throw-away PostgreSQL 15 server for tests. initdb makes a
// cluster in a temporary folder of its own and `postgres` runs in the foreground
// as a child process, listening on 127.0.0.1 on a free port and on a Unix socket
// inside the folder. The server refuses to run as root, so when the test runs as
// root the cluster belongs to an unprivileged account (ServerUser: "postgres"
// when the system has it, otherwise the account "kelvo-pg", made on first use)
// and every server tool runs as that account.
//
// The superuser is "kelvo_admin" with a password (Password()); connections over
// TCP authenticate with SCRAM, those over the folder's socket are trusted. Stop
// and Start keep the port, so a client can meet a restarted server. The
// destructor stops the server (fast shutdown, then kill) and removes the folder.
// Failures throw std::runtime_error with the tool's output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ob_test {

// The account that owns the clusters of this process's test servers: the
// process's own when it is not root. Made on first use when missing.
struct PgAccount {
  uid_t uid;
  gid_t gid;
  std::string name;
};
const PgAccount& PgServerAccount();

// A TCP port free at this moment on every one of the loopback addresses.
unsigned short FreeLoopbackPort(const std::vector<std::string>& hosts);

class CPgServer {
 public:
  struct Options {
    // Extra lines appended to postgresql.conf before the first start.
    std::vector<std::string> conf;
    // Lines put in front of pg_hba.conf's own (for replication connections).
    std::vector<std::string> hba;
    // Make an empty data folder only (for a standby made by pg_basebackup):
    // no initdb, no start.
    bool empty = false;
    // The loopback address to listen on (two servers may share a port on two
    // addresses) and the port; 0 picks a free one.
    std::string listen = "127.0.0.1";
    unsigned short port = 0;
  };

  CPgServer();
  explicit CPgServer(const Options& options);
  ~CPgServer();
  CPgServer(const CPgServer&) = delete;
  CPgServer& operator=(const CPgServer&) = delete;

  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";
  static std::string Tool(const std::string& name) { return std::string(kBin) + "/" + name; }

  const std::filesystem::path& Folder() const { return m_folder; }
  std::filesystem::path DataFolder() const { return m_folder / "data"; }
  unsigned short Port() const { return m_port; }
  std::string PortText() const { return std::to_string(m_port); }
  const std::string& Host() const { return m_listen; }
  static std::string User() { return "kelvo_admin"; }
  const std::string& Password() const { return m_password; }
  bool Running() const { return m_pid > 0; }

  // Starts the server on its port and waits until it accepts connections;
  // nothing while it runs.
  void Start();
  // Fast shutdown; nothing while it is stopped.
  void Stop();
  void Restart() { Stop(); Start(); }

  // Runs SQL through psql over the folder's socket as the superuser in the
  // database given; returns psql's output (unaligned, tuples only). Throws when
  // psql fails.
  std::string Sql(const std::string& sql, const std::string& db = "postgres");
  void CreateDatabase(const std::string& name);

  // Runs a program as the cluster's account (children of this process), its
  // combined output into *output; returns the exit status.
  int RunAsOwner(const std::vector<std::string>& argv, std::string* output) const;

  // A file of the folder written as the cluster's account can read and write it.
  void WriteOwnedFile(const std::filesystem::path& path, const std::string& text) const;

 private:
  void Init(const Options& options);
  void WaitReady();

  std::filesystem::path m_folder;
  unsigned short m_port = 0;
  std::string m_password;
  std::string m_listen = "127.0.0.1";
  pid_t m_pid = -1;
};

// The server of this test program, made on first use and stopped at exit.
CPgServer& SharedPgServer();

}  // namespace ob_test
