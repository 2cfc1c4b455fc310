// Filling a tree from the store's XML format (expat):
//
//   <Nodes>                                   root: any name, attributes ignored
//     <Node path="a\b">                       a child of the root with `path` makes a node
//       <a name="x" value="1" vt="8"/>        its children are values; vt absent: 8
//     </Node>
//   </Nodes>
//
// Element names are never compared, deeper elements, text and comments are
// ignored. The encoding comes from a byte-order mark or the XML declaration
// (UTF-8, UTF-16, ISO-8859-1, US-ASCII). Nothing is rolled back on failure.
// One loader per NsLoad call, on the caller's thread, under the tree's lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "nodestore/node-tree.h"
#include "nodestore/streams.h"

namespace nodestore {

// Orders loads and saves of one file path across the processes of the machine
// root: a named mutex whose name is the path as the request gives it with every
// backslash and colon turned into an underscore. The wait is bounded; a wait
// that runs out gives HRESULT_FROM_WIN32(WAIT_TIMEOUT), an abandoned mutex
// E_FAIL. Released and closed with the holder.
class CNamedFileLock {
 public:
  static constexpr std::uint32_t kDefaultWaitMs = 60000;
  CNamedFileLock() = default;
  ~CNamedFileLock();
  CNamedFileLock(const CNamedFileLock&) = delete;
  CNamedFileLock& operator=(const CNamedFileLock&) = delete;

  // Kinds other than 1 succeed at once.
  HRESULT Acquire(const NsIoRequest& request, std::uint32_t waitMs = kDefaultWaitMs);
  static std::u16string MutexName(const std::u16string& path);

 private:
  HANDLE m_mutex = nullptr;
  bool m_owned = false;
};

// The parser driver's view of its sink.
class IXmlTreeSink {
 public:
  virtual ~IXmlTreeSink() = default;
  virtual HRESULT GetBufferSize(std::uint32_t* size) = 0;
  virtual HRESULT Read(void* buffer, std::uint32_t capacity, std::uint32_t* length, bool* last) = 0;
  virtual HRESULT BeginNode(const std::u16string& path, CTreeNode** node) = 0;
  virtual HRESULT SetValue(CTreeNode* node, const char* name, const char* value, std::int32_t type) = 0;
  virtual HRESULT EndNode(CTreeNode* node, const std::u16string& path) = 0;
};

class CXmlTreeParser {
 public:
  HRESULT Parse(IXmlTreeSink& sink);

 private:
  static void StartElement(void* user, const char* name, const char** attributes);
  static void EndElement(void* user, const char* name);

  int m_depth = 0;
  IXmlTreeSink* m_sink = nullptr;
  CTreeNode* m_openNode = nullptr;
  std::u16string m_openPath;
  HRESULT m_last = S_OK;
};

class CXmlTreeLoader : public IXmlTreeSink {
 public:
  HRESULT Load(const NsIoRequest& request);

  HRESULT GetBufferSize(std::uint32_t* size) override;
  HRESULT Read(void* buffer, std::uint32_t capacity, std::uint32_t* length, bool* last) override;
  HRESULT BeginNode(const std::u16string& path, CTreeNode** node) override;
  HRESULT SetValue(CTreeNode* node, const char* name, const char* value, std::int32_t type) override;
  HRESULT EndNode(CTreeNode* node, const std::u16string& path) override;

  // Where a document path lands with a start node or a new top name.
  std::u16string MapImportPath(const std::u16string& path);

 private:
  CStreamPtr m_stream;
  const NsIoRequest* m_request = nullptr;
  std::map<std::u16string, std::u16string> m_paths;
  CTreePtr m_tree;
};

// The decimal number at the start of a `vt` text: optional sign, digits up to
// the first other character; none gives 0.
std::int32_t ParseValueType(const char* text);

}  // namespace nodestore
