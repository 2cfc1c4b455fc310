// The world the tool's process tests run it in: a machine root of their own on
// which a service "rarod" is installed (so the tool takes the server's road), the
// authentication service's topology interface served under its bare endpoint
// with the address of the management daemon stand-in, a KDC realm whose user
// "alice" the tool logs in as (from a configuration file), and the stand-in's
// model, which each test scripts. One per test program.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/testing/run-program.h"
#include "platform/base/testing/machine-root.h"
#include "tools/rarod-standin/standin-server.h"

namespace admcli_test {

class CWorld {
 public:
  static CWorld& Get();
  ~CWorld();

  rarod_standin::CRarodModel& Model() { return m_model; }
  const std::filesystem::path& Folder() const { return m_root.Folder(); }
  // The configuration file with alice's login.
  std::string CfgPath() const { return (m_root.Folder() / "alice.cfg").string(); }

  // The task-status port the authentication service names (default 3803).
  void SetTaskPort(const std::string& port);

  // Runs admcli with the arguments; for a mode command "-f <cfg>" goes last.
  ob_test::ProgramRun Run(std::vector<std::string> args, const std::string& input = {}, bool withCfg = true) const;

 private:
  CWorld();

  ob_test::CMachineRoot m_root{{.prefix = "admcli", .subfolder = {}, .reachable = true}};
  rarod_standin::CRarodModel m_model;
  std::unique_ptr<rarod_standin::CRarodStandin> m_daemon;
};

// One row of a command table: what the daemon answers, the command line, and what
// the tool printed and ended with; check looks at what reached the daemon.
struct SCommandCase {
  const char* what;
  std::vector<std::string> args;
  std::function<void(rarod_standin::CRarodModel&)> script;
  std::string out;
  std::string err;
  int status;
  std::function<void(const rarod_standin::CRarodModel&)> check;
  std::string input = {};
};

// Runs every row against a fresh model, reporting each mismatch with its row.
void RunCases(const std::vector<SCommandCase>& cases);

}  // namespace admcli_test
