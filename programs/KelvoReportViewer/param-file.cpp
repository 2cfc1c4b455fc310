/*
 * Turns a parameter list into JSON text and back. Writing is done by hand, through Serialize and
 * Escape, which fixes the layout and lets the "value" name repeat within one object. Reading goes
 * through a Boost property tree, which keeps repeated names in file order. Load takes back names
 * and values only, so a list that was saved and loaded loses its display names, control types and
 * multivalue flags. Failures in Save and Load end in the log.
 */
#include "KelvoReportViewer/param-file.h"

#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <fstream>
#include <system_error>
#include <sstream>

#include "KelvoReportViewer/log.h"
#include "platform/base/errors.h"
#include "platform/base/replace-file.h"

namespace rview {

std::string CSerializationHelper::Escape(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xD0 would be negative and pass the test for
    // control characters below. As unsigned it falls through and is copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          boost::algorithm::hex(&c, &c + 1, std::back_inserter(out));
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string CSerializationHelper::Serialize(const std::vector<CSerializableParameter>& parameters) {
  const std::string nl = "\r\n";
  auto pad = [](int level) { return std::string(4 * level, ' '); };
  auto str = [](const std::string& s) { return "\"" + Escape(s) + "\""; };
  std::string out = "{" + nl;
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const CSerializableParameter& p = parameters[i];
    out += pad(1) + str(p.name) + ": {" + nl;
    std::vector<std::pair<std::string, std::string>> scalars = {
        {"dname", p.display_name}, {"multivalue", p.multivalue ? "true" : "false"}, {"control", p.control_type}};
    // The count is needed up front to leave the comma off the last member. With two values there
    // are 3 + 2 = 5 members: n reaches 1 to 4 with a comma and 5 without. With no values the third
    // scalar is the last.
    const std::size_t members = scalars.size() + p.values.size();
    std::size_t n = 0;
    for (const auto& [key, value] : scalars) {
      out += pad(2) + str(key) + ": " + str(value) + (++n < members ? "," : "") + nl;
    }
    for (std::size_t v = 0; v < p.values.size(); ++v) {
      // The display names may be fewer than the values; those missing are written as empty texts.
      const std::string dname = v < p.values_display_names.size() ? p.values_display_names[v] : std::string();
      out += pad(2) + str("value") + ": {" + nl;
      out += pad(3) + str("dname") + ": " + str(dname) + "," + nl;
      out += pad(3) + str("val") + ": " + str(p.values[v]) + nl;
      out += pad(2) + "}" + (++n < members ? "," : "") + nl;
    }
    out += pad(1) + "}" + (i + 1 < parameters.size() ? "," : "") + nl;
  }
  out += "}" + nl;
  return out;
}

void CSerializationHelper::Save(const std::string& fileName, const std::vector<CSerializableParameter>& parameters) {
  const std::string bytes = Serialize(parameters);
  // Replaced whole: a write that fails (a full disk) leaves no cut file that
  // the unattended run would take for the list, and an earlier file as it was.
  if (platform::ReplaceFileWhole(fileName, bytes) != ERROR_SUCCESS) {
    // errno is read straight after the failure, before the logging calls can change it.
    const std::string cause = std::generic_category().message(errno);
    Log::Write(Severity::ERR, "Cannot write the file '" + fileName + "': " + cause, "CSerializationHelper::Save");
  }
}

std::vector<CSerializableParameter> CSerializationHelper::Load(const std::string& fileName) {
  // Declared outside the try, so the parameters finished before a failure are still returned.
  std::vector<CSerializableParameter> parameters;
  try {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open the file '" + fileName + "'");
    std::stringstream text;
    text << in.rdbuf();
    std::string bytes = text.str();
    // Drops a UTF-8 byte order mark, and only at the very start: rfind with position 0 is a prefix
    // test.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    std::istringstream json(bytes);
    boost::property_tree::ptree root;
    boost::property_tree::read_json(json, root);
    for (const auto& [name, member] : root) {
      CSerializableParameter parameter;
      parameter.name = name;
      for (const auto& [key, child] : member) {
        // Other members are skipped, so their fields keep the defaults.
        if (key != "value") continue;
        const auto val = child.get_child_optional("val");
        if (!val) {
          // Leaves both loops: the parameter being built is dropped and later ones are not read.
          throw std::runtime_error("A \"value\" member of '" + name + "' has no \"val\"");
        }
        parameter.values.push_back(val->get_value<std::string>());
      }
      // A parameter without values is kept, with an empty list.
      parameters.push_back(std::move(parameter));
    }
  } catch (const std::exception& e) {
    Log::Write(Severity::ERR, e.what(), "CSerializationHelper::Load");
  }
  // Also reached after a failure, with the count read so far.
  Log::Write(Severity::DBG, std::to_string(parameters.size()), "CSerializationHelper::Load Loaded parameters from json:");
  return parameters;
}

}  // namespace rview
