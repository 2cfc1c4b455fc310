// The world the tests of the programs and libraries that talk to the management
// daemon run in, one per test program:
//   - a machine root of its own (reachable by other local users' processes);
//   - the management daemon stand-in on loopback with its model, which each test
//     scripts (and its ordered call log, which each test compares with a table);
//   - the authentication service's topology and session interfaces over local RPC,
//     under the bare endpoints ("Kelvo Topology") and those of the instances named
//     ("Kelvo Topology - instance 1"), each instance answering what the test set:
//     the daemon's host, port, task-status port and principal, the database's host
//     and port, the session's state, an error record, or a failure of the call as
//     the client's run time reports it (1722 the service is not running, 1717 the
//     interface is not served, 1726 the call broke off); an instance not named has
//     no endpoint at all, and its calls fail with 1722 for real;
//   - optionally a service "rarod" installed on the machine (the tools take the
//     server's road) and the test realm's KDC (user "alice", kerberos/testing).
//
//   auto& world = rarod_standin::CWorld::Get({.prefix = "console", .instances = {"", "1"}});
//   world.Reset();
//   world.SetInstance("1", {.fault = 1726});
//   world.Model().SetResult<CallId::GetVmsCount>({3u});
//   ... run the program ...
//   EXPECT_EQ(world.Model().CallLog(), table);
//
// Local RPC endpoints stay with the process once served, so the world is made once
// per process (the first Get's machine root and listening place hold; a later Get
// adds the instances, the realm and the service it asks for that the world lacks)
// and Reset between tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "authsvc-contract/rpc-contract.h"
#include "platform/base/testing/machine-root.h"
#include "tools/rarod-standin/standin-server.h"

namespace rarod_standin {

// What one instance of the authentication service answers.
struct CInstance {
  std::string host{};  // empty: the stand-in's address
  std::string port{};  // empty: the stand-in's port
  std::string taskPort = "3803";
  std::string principal = "svc";
  std::string dbHost = "db-host";
  std::string dbPort = "5432";
  bool authenticated = true;
  std::int32_t sessionFlags = 0;
  // Non-zero: every call of the instance fails with this status (1722, 1717,
  // 1726 or any other), nothing answered.
  std::uint32_t fault = 0;
  // The error record every call answers with (the call itself succeeds).
  authsvc_rpc::SRpcError error{};
  // Run on the serving thread before a session check is answered (a test
  // holds or slows the answer with it).
  std::function<void()> beforeSession{};
};

struct CWorldOptions {
  // The machine root's temporary folder starts "kelvo-<prefix>-".
  std::string prefix = "world";
  // The instances served: "" is the bare endpoint, "1" the instance 1's.
  std::vector<std::string> instances = {""};
  bool rarodService = false;  // a service "rarod" installed on the machine
  bool realm = false;         // the test realm's KDC running, user "alice" in it
  CListen listen{};           // where the stand-in listens
};

class CWorld {
 public:
  // The process's world, made by the first call with its options; later calls
  // return it with what their options ask for added.
  static CWorld& Get(const CWorldOptions& options = {});
  ~CWorld();
  CWorld(const CWorld&) = delete;
  CWorld& operator=(const CWorld&) = delete;

  CRarodModel& Model() { return m_model; }
  CRarodStandin& Standin() { return *m_standin; }
  // The machine root, and the temporary folder that holds it (for a test's files).
  const std::filesystem::path& Root() const { return m_root.Path(); }
  const std::filesystem::path& Folder() const { return m_root.Folder(); }

  // Sets what an instance served answers; an instance not served stays without
  // endpoint whatever is set.
  void SetInstance(const std::string& instance, CInstance answers);
  CInstance Instance(const std::string& instance) const;
  // Installs the service "rarod" on the machine, or removes it: a test whose
  // program takes the instances' road finds no daemon on the machine that an
  // earlier test of the process installed.
  void SetRarodService(bool installed);
  // Clears the model (answers, handlers, call log, connection numbers), puts
  // every instance back to its defaults, and forgets what the programs of an
  // earlier test kept for the machine's user: their settings (the last
  // session's account, a list's widths, a page's view) and stored credentials,
  // so that each test's programs start as on a machine they never ran on.
  void Reset();

  // What a call of the instance whose endpoint is `endpoint` answers (for the
  // world's own RPC routines).
  CInstance Resolve(const std::wstring& endpoint) const;

 private:
  explicit CWorld(const CWorldOptions& options);
  // Serves the instances, starts the realm and installs the service that
  // `options` asks for and the world does not have yet.
  void Add(const CWorldOptions& options);
  void ForgetUsersState();

  CWorldOptions m_options;
  ob_test::CMachineRoot m_root;
  CRarodModel m_model;
  std::unique_ptr<CRarodStandin> m_standin;
  std::mutex m_adding;
  mutable std::mutex m_lock;
  std::map<std::string, CInstance> m_instances;
};

}  // namespace rarod_standin
