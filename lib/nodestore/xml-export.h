// Writing a selection of a tree's nodes in the store's XML format. Kind 2
// (memory) is printed by pugixml into the caller's buffer (SaveTreeXml); kinds
// 1 (file) and 3 (compressed container) go line by line through a stream
// (CTreeSaver), byte for byte:
//
//   <Nodes>CR LF
//   4 spaces <Node path="escaped path" >CR LF
//   8 spaces <a name="escaped name" value="escaped text"[ vt="type" when not 8]/>CR LF
//   4 spaces </Node>CR LF
//   </Nodes>CR LF
//
// Escaping, in this order: & &amp;  < &lt;  > &gt;  ' &apos;  " &quot;
// CR &#x0D;  LF &#x0A;  tab &#x09; (a raw tab would read back as a space).
// One save per call, under the tree's lock.
#pragma once

#include <string>

#include "nodestore/node-tree.h"
#include "nodestore/streams.h"

namespace nodestore {

HRESULT SaveTreeXml(NsIoRequest& request);

class CTreeSaver {
 public:
  CTreeSaver() = default;
  // A save left part way (an exception) is abandoned, never committed.
  ~CTreeSaver();
  HRESULT Save(NsIoRequest& request);

  static void EscapeXml(std::string& text);

 private:
  HRESULT OpenOutput(void* target, std::uint32_t length);
  HRESULT WriteNode(CTreeNode* node);
  HRESULT WriteValue(const std::u16string& name, const std::string& text, std::int32_t type);
  static void WriteAttribute(std::string& line, const char* name, std::string text);
  HRESULT WriteLine(const std::string& line);
  HRESULT Finish(std::uint32_t* length);

  CStreamPtr m_stream;
  bool m_open = false;
};

}  // namespace nodestore
