/*
 * Checks pairs of options against the parsed map and either warns or throws, without changing the
 * map. Both checks rest on Given, so an option filled in from its default neither conflicts with
 * another nor satisfies a dependency.
 */
#include "admcli/option-checks.h"

#include "admcli/console.h"
#include "commonlib/format.h"
#include "platform/base/errors.h"

namespace admcli {

namespace {

// Given on the command line; a value taken from a default does not count.
bool Given(const po::variables_map& map, const std::string& name) {
  // count comes first, so defaulted() is asked only of an option that is present.
  return map.count(name) != 0 && !map[name].defaulted();
}

}  // namespace

void ConflictingOptions(const po::variables_map& map, const std::string& first, const std::string& second,
                        bool warnOnly) {
  if (!Given(map, first) || !Given(map, second)) return;
  if (warnOnly) {
    Out() << "Warning: conflicting options '" << first << "' and '" << second << "'. Last one will be skipped.\n";
    Out().Flush();
    return;
  }
  ob::ThrowMessage(ob_str::Format("Conflicting options '%s' and '%s'", first, second), OB_WHERE);
}

void DependentOption(const po::variables_map& map, const std::string& option, const std::string& needed,
                     bool warnOnly) {
  // Returns early when the option is absent or its partner is present.
  if (!Given(map, option) || Given(map, needed)) return;
  if (warnOnly) {
    Out() << "Warning: Cannot set '" << option << "' without '" << needed << "'. Last one will be added.\n";
    Out().Flush();
    return;
  }
  ob::ThrowMessage(ob_str::Format("Cannot set '%s' without '%s'", option, needed), OB_WHERE);
}

}  // namespace admcli
