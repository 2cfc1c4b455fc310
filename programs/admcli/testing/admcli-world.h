// The world the tool's process tests run it in: the shared world fixture
// (tools/rarod-standin/testing/world.h) with a service "rarod" installed (so the
// tool takes the server's road), the authentication service's interfaces served
// under their bare endpoints with the address of the management daemon stand-in,
// and the KDC realm whose user "alice" the tool logs in as (from a configuration
// file); the stand-in's model, which each test scripts, is the world's. Dates
// print in UTC and the C.UTF-8 language. One per test program.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/testing/run-program.h"
#include "tools/rarod-standin/standin-server.h"
#include "tools/rarod-standin/testing/world.h"

namespace admcli_test {

class CWorld {
 public:
  static CWorld& Get();
  ~CWorld();

  rarod_standin::CRarodModel& Model() { return m_world.Model(); }
  rarod_standin::CWorld& World() { return m_world; }
  const std::filesystem::path& Folder() const { return m_world.Folder(); }
  // The configuration file with alice's login.
  std::string CfgPath() const { return (m_world.Folder() / "alice.cfg").string(); }

  // The task-status port the authentication service names (default 3803).
  void SetTaskPort(const std::string& port);

  // Runs admcli with the arguments; for a mode command "-f <cfg>" goes last.
  ob_test::ProgramRun Run(std::vector<std::string> args, const std::string& input = {}, bool withCfg = true) const;

 private:
  CWorld();

  rarod_standin::CWorld& m_world;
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
