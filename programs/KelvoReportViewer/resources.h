// The windows' texts by form and resource name ("$this.Text",
// "ERR_REPORT_LOAD_ERROR.Text"), in the culture the Language setting names
// (compared without regard to case). Russian is the default set and serves
// every culture without texts of its own; English has its own.
#pragma once

#include <optional>
#include <string>

namespace rview {

// Whether the text is a culture name ("ru-Ru", "en-US", "de").
bool IsCultureName(const std::string& name);
// Throws std::invalid_argument for a name that is not a culture name, and
// std::out_of_range for a resource the form does not have.
std::string LoadResourceString(const std::string& form, const std::string& name, const std::string& culture);

}  // namespace rview
