// Report definitions read with libxml2: "ns" is bound to the root element's
// namespace, so paths are written as "/ns:Report/ns:ReportParameters/...".
#pragma once

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <vector>

namespace rview {

class CDefinition {
 public:
  // Throws std::runtime_error for text that is not XML.
  explicit CDefinition(const std::string& xml);
  ~CDefinition();
  CDefinition(const CDefinition&) = delete;
  CDefinition& operator=(const CDefinition&) = delete;

  // The nodes a path selects (relative to `context` when given), in document order.
  std::vector<xmlNodePtr> Select(const std::string& path, xmlNodePtr context = nullptr) const;
  xmlNodePtr First(const std::string& path, xmlNodePtr context = nullptr) const;
  // The text of the first node selected; none when nothing is.
  std::optional<std::string> Text(const std::string& path, xmlNodePtr context = nullptr) const;
  static std::string NodeText(xmlNodePtr node);
  static std::string Attribute(xmlNodePtr node, const char* name);
  const std::string& Namespace() const { return m_ns; }
  // Replaces an element's content with the text.
  static void SetNodeText(xmlNodePtr node, const std::string& text);
  // The document as UTF-8 XML text.
  std::string Serialize() const;

 private:
  xmlDocPtr m_doc = nullptr;
  std::string m_ns;
};

}  // namespace rview
