/*
 * Turns a selection of tree nodes and their values into XML, either as a pugixml document copied
 * to the caller's buffer or line by line through a stream. Both routes look up the tree, lock it,
 * resolve the start node and get a list of handles from GetChildren, then resolve each handle
 * again before writing it. On the stream route Save runs OpenOutput, WriteNode for each node and
 * Finish. m_open marks output that is neither closed nor abandoned yet, so that the destructor can
 * give it up.
 */
#include "nodestore/xml-export.h"

#include <sstream>
#include <vector>

#include <pugixml.hpp>

#include "nodestore/buffer-writer.h"
#include "nodestore/node-store.h"
#include "nodestore/store-lock.h"
#include "nodestore/xml-import.h"

namespace nodestore {

namespace {

constexpr char kLineEnd[] = "\r\n";

// The search resumes behind the inserted text. "&amp;" itself contains "&", so resuming at pos
// would find it again without end. from must not be empty.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

// The ampersand has to go first: a<b becomes a&lt;b, and a later pass over "&" would turn that
// into a&amp;lt;b.
void CTreeSaver::EscapeXml(std::string& text) {
  ReplaceAll(text, "&", "&amp;");
  ReplaceAll(text, "<", "&lt;");
  ReplaceAll(text, ">", "&gt;");
  ReplaceAll(text, "'", "&apos;");
  ReplaceAll(text, "\"", "&quot;");
  ReplaceAll(text, "\r", "&#x0D;");
  ReplaceAll(text, "\n", "&#x0A;");
  // A raw tab would come back as a space (attribute values are normalised).
  ReplaceAll(text, "\t", "&#x09;");
}

// m_open is still set when an exception left Save, and also when OpenOutput opened the stream but
// could not write the first line.
CTreeSaver::~CTreeSaver() {
  if (m_open && m_stream) m_stream->Abandon();
}

HRESULT CTreeSaver::Save(NsIoRequest& request) {
  if (request.kind == NsIoMemory) return E_INVALIDARG;
  HRESULT hr = CreateNodeStream(request, m_stream);
  if (FAILED(hr)) return hr;
  CNamedFileLock fileLock;
  // The file's mutex is taken before the tree's lock, as in CXmlTreeLoader::Load. With opposite
  // orders a save and a load could each wait for the other.
  hr = fileLock.Acquire(request);
  if (FAILED(hr)) return hr;
  CTreePtr tree = CNodeStore::Instance().LookupTree(request.tree);
  if (!tree) return kNsNotFound;
  CTreeLock treeLock(tree.Get(), 0);
  CTreeNode* start = nullptr;
  if (request.startNode != 0) {
    start = CNodeStore::Instance().LiveNode(request.startNode);
    // When the low byte of the flags is empty, the bad flags are reported ahead of the dead start
    // node.
    if (start == nullptr) return (request.selectionFlags & 0xFF) == 0 ? E_INVALIDARG : E_HANDLE;
  }
  std::vector<NsNode> selection;
  hr = tree->GetChildren(start, request.selectionFlags, request.filter, selection);
  if (FAILED(hr)) return hr;
  // Opened only after the selection has succeeded, so bad flags or a dead start node never touch
  // the target.
  hr = OpenOutput(request.target, request.length);
  if (FAILED(hr)) return hr;
  for (NsNode h : selection) {
    CTreeNode* node = CNodeStore::Instance().LiveNode(h);
    if (node == nullptr) continue;
    hr = WriteNode(node);
    if (FAILED(hr)) break;
  }
  std::uint32_t length = 0;
  // request.length changes from the target's size to the length written. If the closing line
  // fails, Finish leaves length at 0 and the caller gets 0.
  if (SUCCEEDED(hr)) {
    hr = Finish(&length);
    request.length = length;
  } else {
    // The output is given up: a file keeps its old content.
    m_stream->Abandon();
    m_open = false;
  }
  return hr;
}

HRESULT CTreeSaver::OpenOutput(void* target, std::uint32_t length) {
  HRESULT hr = m_stream->OpenWrite(target, length);
  if (FAILED(hr)) {
    // Abandoned here because m_open is not set yet and the destructor would pass the stream by.
    m_stream->Abandon();
    return hr;
  }
  m_open = true;
  return WriteLine("<Nodes>");
}

HRESULT CTreeSaver::WriteLine(const std::string& line) {
  const std::string bytes = line + kLineEnd;
  return m_stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// text is taken by value since escaping rewrites it. name goes out as it is and must need no
// escaping.
void CTreeSaver::WriteAttribute(std::string& line, const char* name, std::string text) {
  EscapeXml(text);
  line += name;
  line += "=\"";
  line += text;
  line += "\"";
}

HRESULT CTreeSaver::WriteNode(CTreeNode* node) {
  std::string line = "    <Node ";
  WriteAttribute(line, "path", Utf16ToUtf8(node->GetPath()));
  line += " >";
  HRESULT hr = WriteLine(line);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> names;
  std::vector<std::string> texts;
  std::vector<std::int32_t> types;
  // The three lists run in parallel: index i is one value in each. The texts arrive as UTF-8, so
  // only the names are converted.
  node->GetAllValues(&names, &texts, &types);
  for (std::size_t i = 0; i < names.size(); ++i) {
    hr = WriteValue(names[i], texts[i], types[i]);
    if (FAILED(hr)) return hr;
  }
  return WriteLine("    </Node>");
}

HRESULT CTreeSaver::WriteValue(const std::u16string& name, const std::string& text, std::int32_t type) {
  std::string line = "        <a ";
  WriteAttribute(line, "name", Utf16ToUtf8(name));
  line += " ";
  WriteAttribute(line, "value", text);
  // The type is left out for plain text because the import takes a missing vt as NsTypeText; a
  // type of 12 is written as vt="12".
  if (type != NsTypeText) {
    line += " ";
    WriteAttribute(line, "vt", std::to_string(type));
  }
  line += "/>";
  return WriteLine(line);
}

HRESULT CTreeSaver::Finish(std::uint32_t* length) {
  HRESULT hr = WriteLine("</Nodes>");
  if (FAILED(hr)) {
    m_stream->Abandon();
    m_open = false;
    return hr;
  }
  // Cleared before Close, so the destructor does not abandon a stream whose closing was already
  // tried.
  m_open = false;
  return m_stream->Close(length);
}

HRESULT SaveTreeXml(NsIoRequest& request) {
  if (request.kind != NsIoMemory) return E_INVALIDARG;
  CTreePtr tree = CNodeStore::Instance().LookupTree(request.tree);
  if (!tree) return kNsNotFound;
  CTreeLock treeLock(tree.Get(), 0);
  CTreeNode* start = nullptr;
  if (request.startNode != 0) {
    start = CNodeStore::Instance().LiveNode(request.startNode);
    if (start == nullptr) return (request.selectionFlags & 0xFF) == 0 ? E_INVALIDARG : E_HANDLE;
  }
  std::vector<NsNode> selection;
  const HRESULT hr = tree->GetChildren(start, request.selectionFlags, request.filter, selection);
  // Stricter than CTreeSaver::Save: any result but S_OK ends the call, success codes included.
  if (hr != S_OK) return hr;

  pugi::xml_document document;
  pugi::xml_node root = document.append_child("Nodes");
  for (NsNode h : selection) {
    CTreeNode* node = CNodeStore::Instance().LiveNode(h);
    if (node == nullptr) continue;
    pugi::xml_node element = root.append_child("Node");
    // pugixml escapes attribute values when it prints, so EscapeXml must not be applied here as
    // well.
    element.append_attribute("path").set_value(Utf16ToUtf8(node->GetPath()).c_str());
    for (const std::u16string& name : node->GetValueNames()) {
      std::u16string text;
      std::int32_t type = NsTypeText;
      if (!node->GetValue(name, &text, &type)) continue;
      pugi::xml_node value = element.append_child("a");
      value.append_attribute("name").set_value(Utf16ToUtf8(name).c_str());
      value.append_attribute("value").set_value(Utf16ToUtf8(text).c_str());
      if (type != NsTypeText) value.append_attribute("vt").set_value(type);
    }
  }
  // Four spaces a level, LF line ends, no declaration.
  std::ostringstream printed;
  document.save(printed, "    ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  const std::string text = printed.str();

  CBufferWriter writer(request.target, request.length);
  const char16_t terminator = 0;
  const bool textFitted = writer.Append(text.data(), static_cast<std::uint32_t>(text.size())) != nullptr;
  // Append stands on the left so that it runs even when the text did not fit. Swapped, the
  // terminator would be missing from the size reported with E_OUTOFMEMORY. The text is UTF-8, but
  // two zero bytes end it.
  const bool fitted = writer.Append(&terminator, sizeof terminator) != nullptr && textFitted;
  request.length = writer.GetSize();
  return fitted ? S_OK : E_OUTOFMEMORY;
}

}  // namespace nodestore
