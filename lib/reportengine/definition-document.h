// A report definition as a document that can be changed and written back: the
// viewer rewrites prompts and queries in it before the engine reads it.
//
// Paths are the child steps the viewer's texts give, with "ns" standing for the
// root element's namespace:
//   "/ns:Report/ns:DataSets/ns:DataSet"   from the root
//   "./ns:Query/ns:CommandText"           from a context node
//   "./*", "./ns:ValidValues/*"           every element child
//   "./*[1]"                              the first element child
// A named step matches an element of the root's namespace by its local name,
// whatever prefix the document gives that namespace; an element of another
// namespace (a designer's extension) never matches one.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reportengine {

class CDefinitionDocument {
 public:
  using CNode = pugi::xml_node;

  // Throws std::runtime_error for text that is not XML.
  explicit CDefinitionDocument(std::string_view xml);
  CDefinitionDocument(const CDefinitionDocument&) = delete;
  CDefinitionDocument& operator=(const CDefinitionDocument&) = delete;

  // The elements a path selects (from `context` when the path starts with "."),
  // in document order. Throws std::runtime_error for a path of another form.
  std::vector<CNode> Select(std::string_view path, CNode context = {}) const;
  CNode First(std::string_view path, CNode context = {}) const;
  // The text of the first element selected; none when nothing is.
  std::optional<std::string> Text(std::string_view path, CNode context = {}) const;
  // All the text inside the element, its descendants' included.
  static std::string NodeText(CNode node);
  static std::string Attribute(CNode node, const char* name);
  // The element's name without its prefix.
  static std::string_view LocalName(CNode node);
  const std::string& Namespace() const { return m_ns; }
  // Replaces an element's content with the text (written escaped).
  static void SetNodeText(CNode node, const std::string& text);
  // The document as UTF-8 XML text, as it was read but for what was changed.
  std::string Serialize() const;

 private:
  bool InRootNamespace(CNode element) const;

  pugi::xml_document m_doc;
  std::string m_ns;
};

}  // namespace reportengine
