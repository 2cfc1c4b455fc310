// Thin wrappers that walk an XML document without result codes: every failure is
// a CObError with the failing code and the wrapper's trace location.
//
// CElem is one node of a document (an element, a text node or an attribute);
// making one from no node throws E_NOINTERFACE, so an index past the end of a
// list or a map throws that too. CAttrMap is an element's attributes, CNodeList
// an element's child nodes (elements, texts, comments; blank-only texts are not
// nodes). A missing attribute asked by name throws E_FAIL "Attribute '<name>' is
// missing.". All three are values that share the parsed document, which lives as
// long as any of them. One thread at a time per document.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
class xml_node;
class xml_attribute;
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace ob_console {

class CAttrMap;
class CNodeList;

class CElem {
 public:
  // The document element of the XML text; CObError E_FAIL naming the parse
  // error and its offset when the text is not well-formed.
  static CElem Parse(std::string_view utf8);

  std::wstring GetName() const;
  // The node's value: the text of a text node or an attribute; none for an
  // element (as a null value).
  std::optional<std::wstring> GetNodeValue() const;
  CAttrMap GetAttributes() const;
  CNodeList GetChildren() const;
  bool IsElement() const;

 private:
  friend class CAttrMap;
  friend class CNodeList;
  CElem(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* node,
        pugi::xml_attribute_struct* attribute);

  std::shared_ptr<pugi::xml_document> m_document;
  pugi::xml_node_struct* m_node = nullptr;
  pugi::xml_attribute_struct* m_attribute = nullptr;
};

class CAttrMap {
 public:
  long GetCount() const;
  CElem Get(long index) const;
  // The attribute's value; E_FAIL "Attribute '<name>' is missing." when absent.
  std::wstring GetAttr(std::wstring_view name) const;
  // The attribute's value; none when absent (for attributes that may be left out).
  std::optional<std::wstring> FindAttr(std::wstring_view name) const;

 private:
  friend class CElem;
  CAttrMap(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* node)
      : m_document(std::move(document)), m_node(node) {}
  std::shared_ptr<pugi::xml_document> m_document;
  pugi::xml_node_struct* m_node = nullptr;
};

class CNodeList {
 public:
  long GetCount() const;
  CElem Get(long index) const;

 private:
  friend class CElem;
  CNodeList(std::shared_ptr<pugi::xml_document> document, pugi::xml_node_struct* node)
      : m_document(std::move(document)), m_node(node) {}
  std::shared_ptr<pugi::xml_document> m_document;
  pugi::xml_node_struct* m_node = nullptr;
};

}  // namespace ob_console
