/*
 * Parses UTF-8 XML with pugixml and exposes the tree as small handles to one node or attribute.
 * Parsing yields the root element; attribute maps and child lists come from an element, and
 * indexing those yields further handles. Each handle passes on shared ownership of the document,
 * because the raw pugixml pointers are valid only while it lives. Names and values are converted
 * to wide strings on each read.
 */
#include "ui-console/xml-helpers.h"

#include <pugixml.hpp>

#include "commonlib/error.h"
#include "commonlib/format.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"

namespace ob_console {

CElem::CElem(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* node,
             pugi::xml_attribute_struct* attribute)
    : m_document(std::move(document)), m_node(node), m_attribute(attribute) {
  // Both pointers null means a lookup found nothing; the indexed getters below rely on this throw
  // for their range check.
  if (!m_node && !m_attribute) ob::ThrowCode(E_NOINTERFACE, OB_WHERE);
}

CElem CElem::Parse(std::string_view utf8) {
  auto document = std::make_shared<pugi::xml_document>();
  // Comments are not in pugixml's default set, so they are requested explicitly; whitespace-only
  // text between elements is still dropped and takes up no child index.
  const pugi::xml_parse_result result =
      document->load_buffer(utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_comments, pugi::encoding_utf8);
  if (!result)
    ob::ThrowMessage(ob_str::Format("XML is not well-formed: %1% at offset %2%.", std::string(result.description()),
                                    static_cast<long long>(result.offset)),
                     OB_WHERE);
  // A successful parse guarantees a document element, since pugixml reports input without one,
  // even empty input, as an error.
  return CElem(document, document->document_element().internal_object(), nullptr);
}

std::wstring CElem::GetName() const {
  if (m_attribute) return ::FromUtf8(pugi::xml_attribute(m_attribute).name());
  const pugi::xml_node node(m_node);
  switch (node.type()) {
    case pugi::node_pcdata: return L"#text";
    case pugi::node_cdata: return L"#cdata-section";
    case pugi::node_comment: return L"#comment";
    default: return ::FromUtf8(node.name());
  }
}

std::optional<std::wstring> CElem::GetNodeValue() const {
  if (m_attribute) return ::FromUtf8(pugi::xml_attribute(m_attribute).value());
  const pugi::xml_node node(m_node);
  // Elements give no value rather than their text, which has to be read from their text children.
  if (node.type() == pugi::node_element || node.type() == pugi::node_document) return std::nullopt;
  return ::FromUtf8(node.value());
}

bool CElem::IsElement() const { return !m_attribute && pugi::xml_node(m_node).type() == pugi::node_element; }

CAttrMap CElem::GetAttributes() const {
  // Only elements have attributes; asking another node for them is the caller's fault.
  if (!IsElement()) ob::ThrowCode(E_NOINTERFACE, OB_WHERE);
  return CAttrMap(m_document, m_node);
}

CNodeList CElem::GetChildren() const {
  // A text or comment node passes this check and gives an empty list.
  if (m_attribute) ob::ThrowCode(E_NOINTERFACE, OB_WHERE);
  return CNodeList(m_document, m_node);
}

long CAttrMap::GetCount() const {
  long count = 0;
  for (auto a = pugi::xml_node(m_node).first_attribute(); a; a = a.next_attribute()) ++count;
  return count;
}

CElem CAttrMap::Get(long index) const {
  pugi::xml_attribute a = pugi::xml_node(m_node).first_attribute();
  // With two attributes, index 2 steps past the second to a null handle, so the constructor
  // throws. Each call walks from the first attribute, making an indexed loop quadratic.
  for (long i = 0; a && i < index; ++i) a = a.next_attribute();
  // A negative index skips the loop and would otherwise return the first attribute.
  if (index < 0) a = pugi::xml_attribute();
  return CElem(m_document, nullptr, a.internal_object());
}

std::wstring CAttrMap::GetAttr(std::wstring_view name) const {
  const std::string utf8 = ::ToUtf8(std::wstring(name));
  const pugi::xml_attribute a = pugi::xml_node(m_node).attribute(utf8.c_str());
  if (!a) ob::ThrowMessage(ob_str::Format("Attribute '%1%' is missing.", utf8), OB_WHERE);
  return ::FromUtf8(a.value());
}

std::optional<std::wstring> CAttrMap::FindAttr(std::wstring_view name) const {
  const std::string utf8 = ::ToUtf8(std::wstring(name));
  const pugi::xml_attribute a = pugi::xml_node(m_node).attribute(utf8.c_str());
  // Absence gives nullopt, while a present but empty attribute gives an empty string.
  if (!a) return std::nullopt;
  return ::FromUtf8(a.value());
}

long CNodeList::GetCount() const {
  long count = 0;
  for (auto n = pugi::xml_node(m_node).first_child(); n; n = n.next_sibling()) ++count;
  return count;
}

CElem CNodeList::Get(long index) const {
  pugi::xml_node n = pugi::xml_node(m_node).first_child();
  for (long i = 0; n && i < index; ++i) n = n.next_sibling();
  if (index < 0) n = pugi::xml_node();
  return CElem(m_document, n.internal_object(), nullptr);
}

}  // namespace ob_console
