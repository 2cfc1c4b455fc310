// The windows' texts by form and resource name ("$this.Text",
// "ERR_REPORT_LOAD_ERROR.Text"): string resources of the program's module
// (KelvoReportViewer.rc), in Russian and English, looked up in the process's
// one UI language like every other program's texts. The configured Language
// setting is still checked to be a culture name where a window is built; the
// report list's texts keep the database's language (db-manager).
#pragma once

#include <string>

namespace rview {

// Whether the text is a culture name ("ru-Ru", "en-US", "de").
bool IsCultureName(const std::string& name);
// The text in the UI language. Throws std::out_of_range for a resource the form
// does not have, or one the module lacks.
std::string LoadResourceString(const std::string& form, const std::string& name);

}  // namespace rview
