#include "reportengine/definition-document.h"

#include <cstring>
#include <stdexcept>

namespace reportengine {

namespace {

std::string_view Prefix(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? std::string_view(name, static_cast<std::size_t>(colon - name)) : std::string_view();
}

// The namespace an element's prefix (or its lack of one) stands for, found on it
// or its nearest ancestor that declares it.
std::string_view NamespaceOf(pugi::xml_node element) {
  const std::string_view prefix = Prefix(element.name());
  const std::string declaration = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent())
    if (pugi::xml_attribute a = n.attribute(declaration.c_str())) return a.value();
  return {};
}

void AppendText(pugi::xml_node node, std::string& out) {
  for (pugi::xml_node c : node.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
      out += c.value();
    else if (c.type() == pugi::node_element)
      AppendText(c, out);
  }
}

class CStringWriter : public pugi::xml_writer {
 public:
  explicit CStringWriter(std::string& out) : m_out(out) {}
  void write(const void* data, std::size_t size) override { m_out.append(static_cast<const char*>(data), size); }

 private:
  std::string& m_out;
};

}  // namespace

CDefinitionDocument::CDefinitionDocument(std::string_view xml) {
  // Whitespace, comments and the declaration are kept so the document is written
  // back as it came; no entity of a document type is ever expanded.
  const unsigned options = pugi::parse_full | pugi::parse_ws_pcdata;
  const pugi::xml_parse_result result = m_doc.load_buffer(xml.data(), xml.size(), options);
  if (!result || !m_doc.document_element()) throw std::runtime_error("The report definition is not XML");
  // The document is held and written as UTF-8 whatever it was read from, so its
  // declaration must not go on naming another encoding.
  for (pugi::xml_node n : m_doc.children())
    if (n.type() == pugi::node_declaration && n.attribute("encoding")) n.attribute("encoding").set_value("UTF-8");
  m_ns = std::string(NamespaceOf(m_doc.document_element()));
}

bool CDefinitionDocument::InRootNamespace(CNode element) const {
  return !m_ns.empty() && NamespaceOf(element) == m_ns;
}

std::vector<CDefinitionDocument::CNode> CDefinitionDocument::Select(std::string_view path, CNode context) const {
  const auto refuse = [&] { return std::runtime_error("The path '" + std::string(path) + "' does not evaluate"); };
  std::vector<CNode> current;
  std::string_view rest;
  if (path.starts_with("/")) {
    current.push_back(m_doc);
    rest = path.substr(1);
  } else if (path.starts_with("./")) {
    if (!context) return {};
    current.push_back(context);
    rest = path.substr(2);
  } else {
    throw refuse();
  }
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (slash != std::string_view::npos && rest.empty()) throw refuse();
    std::vector<CNode> next;
    if (step == "*" || step == "*[1]") {
      for (CNode n : current)
        for (CNode c : n.children()) {
          if (c.type() != pugi::node_element) continue;
          next.push_back(c);
          if (step == "*[1]") break;
        }
    } else if (step.starts_with("ns:") && step.size() > 3 && step.find_first_of("[]*@()") == std::string_view::npos) {
      const std::string_view name = step.substr(3);
      for (CNode n : current)
        for (CNode c : n.children())
          if (c.type() == pugi::node_element && LocalName(c) == name && InRootNamespace(c)) next.push_back(c);
    } else {
      throw refuse();
    }
    current = std::move(next);
    if (current.empty()) break;
  }
  return current;
}

CDefinitionDocument::CNode CDefinitionDocument::First(std::string_view path, CNode context) const {
  const auto nodes = Select(path, context);
  return nodes.empty() ? CNode() : nodes.front();
}

std::optional<std::string> CDefinitionDocument::Text(std::string_view path, CNode context) const {
  const CNode node = First(path, context);
  if (!node) return std::nullopt;
  return NodeText(node);
}

std::string CDefinitionDocument::NodeText(CNode node) {
  std::string text;
  AppendText(node, text);
  return text;
}

std::string CDefinitionDocument::Attribute(CNode node, const char* name) { return node.attribute(name).value(); }

std::string_view CDefinitionDocument::LocalName(CNode node) {
  const char* name = node.name();
  const char* colon = std::strchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

void CDefinitionDocument::SetNodeText(CNode node, const std::string& text) {
  while (node.first_child()) node.remove_child(node.first_child());
  node.append_child(pugi::node_pcdata).set_value(text.c_str());
}

std::string CDefinitionDocument::Serialize() const {
  // Each node of the document's top level on a line of its own, as it was read
  // inside; a document read without a declaration gets one.
  std::string text;
  CStringWriter writer(text);
  if (m_doc.first_child().type() != pugi::node_declaration) text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  for (pugi::xml_node n : m_doc.children()) {
    n.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    text += '\n';
  }
  return text;
}

}  // namespace reportengine
