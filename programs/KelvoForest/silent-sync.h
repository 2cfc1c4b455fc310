// The silent mode: the source settings of the chosen kinds written to every
// target of the command line, each target's outcome in the report, the report
// appended to a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rarod/records.h"

namespace forest {

class CCfgImpl;
class CConnectionImpl;
class CReportHelperImpl;

struct CSilentParams {
  unsigned mask = 7;
  std::wstring targets;  // names separated by ";" or ","
  bool overwrite = false;
  std::wstring reportFile;  // empty: the session log
  // The account for the targets on the authentication server: stored for each
  // target when given with a user name; an empty user reaches the targets with
  // the logon session for this run only.
  std::optional<std::wstring> proxiesUser;
  rarod::Password proxiesPassword;
};

struct CSilentContext {
  const CCfgImpl& cfg;
  const CConnectionImpl& connection;
  CReportHelperImpl& report;
};

// 0 when it ran to its end, else the code of the error that stopped it. The
// targets that failed are counted in the report's error count.
std::int32_t DoSilentSync(const CSilentParams& params, CSilentContext& context);

// The run's exit status after the silent mode: 0 when every target was written
// without error, 1 when one failed, the routine's code when it stopped.
std::int32_t SilentExitStatus(std::int32_t code, int failedTargets);

}  // namespace forest
