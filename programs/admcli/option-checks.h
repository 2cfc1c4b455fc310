// How the options of one command combine. An option counts as given when the
// parsed map holds it and its value did not come from a default.
#pragma once

#include <string>

#include "admcli/common-admcli.h"

namespace admcli {

bool OptionGiven(const po::variables_map& map, const std::string& name);

// Both given: a warning on standard output with warnOnly (the caller drops the
// second), else CObError "Conflicting options '<first>' and '<second>'".
void ConflictingOptions(const po::variables_map& map, const std::string& first, const std::string& second,
                        bool warnOnly);
// option given without needed: a warning with warnOnly (the caller adds the needed
// one), else CObError "Cannot set '<option>' without '<needed>'".
void DependentOption(const po::variables_map& map, const std::string& option, const std::string& needed,
                     bool warnOnly);

}  // namespace admcli
