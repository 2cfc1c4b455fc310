// The viewer's command line: options by name without regard to case, the first
// occurrence kept, a bare option meaning "true"; the usage text; and where an
// unattended run writes its output when no file is named.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rview {

class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& args);

  std::optional<std::string> Help() const { return Get("h"); }
  std::optional<std::string> InstanceID() const { return Get("i"); }
  std::optional<std::string> ReportName() const { return Get("r"); }
  std::optional<std::string> OutFile() const { return Get("o"); }
  std::optional<std::string> ParamsFile() const { return Get("p"); }
  // The value of f, "PDF" when absent or empty; "json" once g is given.
  std::string ReportFormat() const;
  bool GetParams() const { return m_getParams; }
  static std::string HelpStr();

  // Any option by name (lower case), as stored.
  std::optional<std::string> Get(const std::string& name) const;

 private:
  std::map<std::string, std::string> m_values;
  bool m_getParams = false;
};

bool NotEmpty(const std::optional<std::string>& text);

// The output file of an unattended run: OutFile() when given, else
// <folder>/<report>.<format in lower case>.
std::string DefaultOutputFile(const Arguments& args, const std::string& appFolder);

}  // namespace rview
