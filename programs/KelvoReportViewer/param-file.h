// Report parameter files: one JSON object with a member per parameter, each
// holding "dname", "multivalue", "control" and one "value" member per value
// (the name repeats). Written with four blanks per level, CR LF line ends and
// every scalar a string; read back keeping repeated members in their order.
#pragma once

#include <string>
#include <vector>

namespace rview {

struct CSerializableParameter {
  std::string name;
  std::string display_name;
  std::string control_type;
  bool multivalue = false;
  std::vector<std::string> values;
  std::vector<std::string> values_display_names;
};

class CSerializationHelper {
 public:
  // Failures are logged (ERR, "CSerializationHelper::Save"), never raised.
  static void Save(const std::string& fileName, const std::vector<CSerializableParameter>& parameters);
  // The parameters read before any failure (logged, "CSerializationHelper::Load").
  static std::vector<CSerializableParameter> Load(const std::string& fileName);
  // The file's bytes for the list.
  static std::string Serialize(const std::vector<CSerializableParameter>& parameters);
  // A text as the file writes it between quotation marks.
  static std::string Escape(const std::string& text);
};

}  // namespace rview
