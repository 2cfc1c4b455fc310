#include "admcli/option-checks.h"

#include "admcli/console.h"
#include "commonlib/format.h"

namespace admcli {

bool OptionGiven(const po::variables_map& map, const std::string& name) {
  const auto found = map.find(name);
  return found != map.end() && !found->second.defaulted();
}

void ConflictingOptions(const po::variables_map& map, const std::string& first, const std::string& second,
                        bool warnOnly) {
  if (!OptionGiven(map, first) || !OptionGiven(map, second)) return;
  if (warnOnly) {
    Out() << "Warning: conflicting options '" << first << "' and '" << second << "'. Last one will be skipped.\n";
    Out().Flush();
    return;
  }
  throw CObError(ob_str::Format("Conflicting options '%1%' and '%2%'", first, second),
                 OB_WHERE, ob::SystemCategory());
}

void DependentOption(const po::variables_map& map, const std::string& option, const std::string& needed,
                     bool warnOnly) {
  if (!OptionGiven(map, option) || OptionGiven(map, needed)) return;
  if (warnOnly) {
    Out() << "Warning: Cannot set '" << option << "' without '" << needed << "'. Last one will be added.\n";
    Out().Flush();
    return;
  }
  throw CObError(ob_str::Format("Cannot set '%1%' without '%2%'", option, needed),
                 OB_WHERE, ob::SystemCategory());
}

}  // namespace admcli
