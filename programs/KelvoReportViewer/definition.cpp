/*
 * Parses a report definition with libxml2, answers XPath queries over the tree and dumps it back
 * to text after callers have rewritten nodes. The constructor keeps the tree and the namespace of
 * its root; Select binds that namespace to the prefix ns for each query, and First and Text build
 * on Select. The nodes handed out belong to the tree, so they must not be freed or used after the
 * object is gone.
 */
#include "KelvoReportViewer/definition.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <stdexcept>

namespace rview {

CDefinition::CDefinition(const std::string& xml) {
  // XML_PARSE_NONET stops network fetches and the other two flags silence the parser's messages,
  // so a failed parse shows only as the null tested next.
  m_doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.rdl", nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!m_doc) throw std::runtime_error("The report definition is not XML");
  const xmlNodePtr root = xmlDocGetRootElement(m_doc);
  if (root && root->ns && root->ns->href) m_ns = reinterpret_cast<const char*>(root->ns->href);
}

CDefinition::~CDefinition() {
  if (m_doc) xmlFreeDoc(m_doc);
}

std::vector<xmlNodePtr> CDefinition::Select(const std::string& path, xmlNodePtr context) const {
  std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(m_doc),
                                                                       &xmlXPathFreeContext);
  if (!ctx) throw std::runtime_error("No XPath context");
  xmlXPathRegisterNs(ctx.get(), BAD_CAST "ns", BAD_CAST m_ns.c_str());
  if (context) ctx->node = context;
  std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> result(
      xmlXPathEvalExpression(BAD_CAST path.c_str(), ctx.get()), &xmlXPathFreeObject);
  if (!result) throw std::runtime_error("The path '" + path + "' does not evaluate");
  std::vector<xmlNodePtr> nodes;
  // A path that evaluates to a number, string or boolean gives an empty list, just like a node set
  // without matches; a failed evaluation throws above.
  if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.push_back(result->nodesetval->nodeTab[i]);
  }
  return nodes;
}

xmlNodePtr CDefinition::First(const std::string& path, xmlNodePtr context) const {
  const auto nodes = Select(path, context);
  return nodes.empty() ? nullptr : nodes.front();
}

std::optional<std::string> CDefinition::Text(const std::string& path, xmlNodePtr context) const {
  const xmlNodePtr node = First(path, context);
  if (!node) return std::nullopt;
  return NodeText(node);
}

std::string CDefinition::NodeText(xmlNodePtr node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

std::string CDefinition::Attribute(xmlNodePtr node, const char* name) {
  xmlChar* value = xmlGetProp(node, BAD_CAST name);
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

void CDefinition::SetNodeText(xmlNodePtr node, const std::string& text) {
  // xmlNodeSetContent expects XML content and interprets entity references, so characters such as
  // & and < must be escaped first to read back unchanged.
  xmlChar* escaped = xmlEncodeSpecialChars(node->doc, BAD_CAST text.c_str());
  xmlNodeSetContent(node, escaped);
  xmlFree(escaped);
}

std::string CDefinition::Serialize() const {
  xmlChar* buffer = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(m_doc, &buffer, &size, "UTF-8");
  if (!buffer) throw std::runtime_error("The report definition cannot be written");
  std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
  xmlFree(buffer);
  return text;
}

}  // namespace rview
