// Checks of option combinations: two options that exclude each other, and an
// option that needs another. With warnOnly a warning line goes to standard output
// and the command goes on; otherwise the command ends with CObError.
#pragma once

#include <string>

#include "admcli/common-admcli.h"

namespace admcli {

// Both given: "Warning: conflicting options '<first>' and '<second>'. Last one will
// be skipped." or CObError "Conflicting options '<first>' and '<second>'".
void ConflictingOptions(const po::variables_map& map, const std::string& first, const std::string& second,
                        bool warnOnly);
// option given without needed: "Warning: Cannot set '<option>' without '<needed>'.
// Last one will be added." or CObError "Cannot set '<option>' without '<needed>'".
void DependentOption(const po::variables_map& map, const std::string& option, const std::string& needed,
                     bool warnOnly);

}  // namespace admcli
