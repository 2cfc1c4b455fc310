/*
 * Reads the store's XML and creates or updates nodes from it. Load opens the stream, locks the
 * tree, defers observer events and runs CXmlTreeParser with the loader itself as the sink. The
 * parser pulls chunks through Read, feeds them to expat and, from the element depth, calls
 * BeginNode, SetValue and EndNode. A sink failure is kept in m_last, since expat's callbacks
 * return nothing, and is picked up after each chunk. Nothing is rolled back: nodes made before a
 * failure stay.
 */
#include "nodestore/xml-import.h"

#include <expat.h>

#include <cstring>
#include <vector>

#include "commonlib/format.h"
#include "commonlib/str.h"
#include "controls/path-utils.h"
#include "nodestore/error-text.h"
#include "nodestore/node-store.h"
#include "nodestore/store-lock.h"
#include "platform/base/codepage.h"
#include "platform/base/utf16.h"
#include "platform/kernel/kernel.h"

namespace nodestore {

namespace {

// expat passes names and values in turn, ended by a null name. The result points into expat's
// memory and holds only during the callback.
const char* Attribute(const char** attributes, const char* name) {
  for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], name) == 0) return a[1];
  }
  return nullptr;
}

// The normal form without its last name ("" for one name or none).
std::u16string ParentOf(const std::u16string& normal, std::u16string* last) {
  std::vector<std::u16string> names;
  ob_ctl::SplitStringByChar(normal, u'\\', names);
  if (last != nullptr) *last = names.empty() ? u"" : names.back();
  if (names.size() < 2) return u"";
  return normal.substr(0, normal.find_last_of(u'\\', normal.size() - 2) + 1);
}

}  // namespace

// Never fails: reading stops at the first character that is not a digit, so "12x" gives 12 and "x"
// gives 0. A missing text means NsTypeText.
std::int32_t ParseValueType(const char* text) {
  if (text == nullptr) return NsTypeText;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Unsigned, so a long number wraps instead of overflowing: 4294967304 gives 8. "-1" becomes 0 -
  // 1 and converts to -1.
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<std::uint32_t>(*p - '0');
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

// ---- file lock ---------------------------------------------------------------

std::u16string CNamedFileLock::MutexName(const std::u16string& path) {
  // A backslash has a meaning of its own in kernel object names, so C:\d\x.xml becomes C__d_x.xml.
  // The path is used as spelled: two users share the mutex only if they pass the same text.
  std::u16string name = path;
  for (auto& c : name) {
    if (c == u'\\' || c == u':') c = u'_';
  }
  return name;
}

HRESULT CNamedFileLock::Acquire(const NsIoRequest& request, std::uint32_t waitMs) {
  if (request.kind != NsIoFile) return S_OK;
  const std::wstring name = platform::utf16::Decode(MutexName(static_cast<const char16_t*>(request.target)));
  // Opens the mutex if the name already exists. Ownership is not asked for here but by the wait
  // below, so that waitMs applies.
  m_mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  if (m_mutex == nullptr) {
    const HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
    // A last error of 0 would convert to S_OK and pass for a lock that was taken.
    return FAILED(hr) ? hr : E_FAIL;
  }
  const DWORD wait = ::WaitForSingleObject(m_mutex, waitMs);
  if (wait == WAIT_OBJECT_0) {
    m_owned = true;
    return S_OK;
  }
  // An abandoned mutex is ours now (and released with the holder), but the
  // call fails: its last holder ended inside a load or save.
  if (wait == WAIT_ABANDONED) {
    m_owned = true;
    return E_FAIL;
  }
  if (wait == WAIT_TIMEOUT) return HRESULT_FROM_WIN32(WAIT_TIMEOUT);
  const HRESULT hr = HRESULT_FROM_WIN32(::GetLastError());
  return FAILED(hr) ? hr : E_FAIL;
}

// A mutex belongs to the thread that waited for it, so the holder must be destroyed on the thread
// that called Acquire. After a timeout there is a handle but nothing to release.
CNamedFileLock::~CNamedFileLock() {
  if (m_mutex == nullptr) return;
  if (m_owned) ::ReleaseMutex(m_mutex);
  ::CloseHandle(m_mutex);
}

// ---- parser ------------------------------------------------------------------

HRESULT CXmlTreeParser::Parse(IXmlTreeSink& sink) {
  m_sink = &sink;
  m_openNode = nullptr;
  m_openPath.clear();
  m_depth = 0;
  m_last = S_OK;
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) return E_FAIL;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &CXmlTreeParser::StartElement, &CXmlTreeParser::EndElement);

  std::uint32_t size = 0;
  sink.GetBufferSize(&size);
  // At least one byte, because a capacity of 0 could never move the reading forward.
  std::vector<char> buffer(size != 0 ? size : 1);
  HRESULT hr = S_OK;
  for (;;) {
    std::uint32_t length = 0;
    bool last = false;
    hr = sink.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &length, &last);
    if (FAILED(hr)) break;
    // The last flag makes expat check that the document is complete, so a truncated one is
    // reported as an error here.
    if (XML_Parse(parser, buffer.data(), static_cast<int>(length), last ? 1 : 0) == XML_STATUS_ERROR) {
      const auto line = static_cast<int>(XML_GetCurrentLineNumber(parser));
      const char* error = XML_ErrorString(XML_GetErrorCode(parser));
      const std::wstring errorText = ob_str::ToWide(error != nullptr ? error : "", CP_ACP);
      const std::string text = ob_str::Format("xml parser error at line %d : %s", line, errorText);
      SetStoreErrorInfo(kNsXmlParseError, ob_str::ToWide(text, CP_UTF8));
      hr = kNsXmlParseError;
      break;
    }
    if (FAILED(m_last)) {
      hr = m_last;
      break;
    }
    if (last) break;
  }
  // A node is ended when the next one begins, not at its closing tag, so the last one is still
  // open here, after a failure too.
  if (m_openNode != nullptr) sink.EndNode(m_openNode, m_openPath);
  XML_ParserFree(parser);
  return hr;
}

// Works by depth, not by element name: 0 is the root, 1 a node, 2 a value. A depth-1 element
// without a path leaves the previous node open.
void CXmlTreeParser::StartElement(void* user, const char*, const char** attributes) {
  auto* self = static_cast<CXmlTreeParser*>(user);
  // Returns without counting the depth, which no longer matters: every later start element of the
  // chunk ends here too, and Parse then stops.
  if (FAILED(self->m_last)) return;
  if (self->m_depth == 1) {
    if (const char* path = Attribute(attributes, "path"); path != nullptr) {
      // Must come before the two members are overwritten, as it reports the previous node with its
      // own path.
      if (self->m_openNode != nullptr) self->m_sink->EndNode(self->m_openNode, self->m_openPath);
      self->m_openPath = Utf8ToUtf16(path);
      self->m_openNode = nullptr;
      self->m_last = self->m_sink->BeginNode(self->m_openPath, &self->m_openNode);
    }
  } else if (self->m_depth == 2 && self->m_openNode != nullptr) {
    const char* name = Attribute(attributes, "name");
    const char* vt = Attribute(attributes, "vt");
    self->m_last = self->m_sink->SetValue(self->m_openNode, name != nullptr ? name : "", Attribute(attributes, "value"),
                                          vt != nullptr ? ParseValueType(vt) : NsTypeText);
  }
  ++self->m_depth;
}

void CXmlTreeParser::EndElement(void* user, const char*) { --static_cast<CXmlTreeParser*>(user)->m_depth; }

// ---- loader ------------------------------------------------------------------

HRESULT CXmlTreeLoader::Load(const NsIoRequest& request) {
  m_request = &request;
  m_paths.clear();
  HRESULT hr = CreateNodeStream(request, m_stream);
  if (FAILED(hr)) return hr;
  CNamedFileLock fileLock;
  hr = fileLock.Acquire(request);
  if (FAILED(hr)) return hr;
  hr = m_stream->OpenRead(request.target, request.length);
  if (FAILED(hr)) return hr;
  m_tree = CNodeStore::Instance().LookupTree(request.tree);
  if (!m_tree) return kNsNotFound;
  CTreeLock treeLock(m_tree.Get(), 1);
  CNodeObservers& observers = m_tree->GetObservers();
  // Events are queued from here, so every way out has to flush them; the catch below does so
  // before passing the exception on.
  observers.BeginDeferred();
  CXmlTreeParser parser;
  try {
    hr = parser.Parse(*this);
  } catch (...) {
    observers.FlushDeferred();
    throw;
  }
  std::uint32_t length = 0;
  if (SUCCEEDED(hr)) m_stream->Close(&length);
  // The events queued before a failure are delivered too.
  observers.FlushDeferred();
  return hr;
}

HRESULT CXmlTreeLoader::GetBufferSize(std::uint32_t* size) { return m_stream->GetBufferSize(size); }

// A short read marks the end. Input that fills the last buffer exactly takes one more read: 8192
// bytes at a capacity of 4096 arrive as 4096, 4096 and 0.
HRESULT CXmlTreeLoader::Read(void* buffer, std::uint32_t capacity, std::uint32_t* length, bool* last) {
  const HRESULT hr = m_stream->Read(buffer, capacity, length);
  *last = *length < capacity;
  return hr;
}

std::u16string CXmlTreeLoader::MapImportPath(const std::u16string& path) {
  const std::u16string d = ob_ctl::NormalizePath(path);
  std::u16string last;
  const std::u16string parent = ParentOf(d, &last);
  std::u16string result;
  if (const auto it = m_paths.find(parent); it != m_paths.end()) {
    result = ob_ctl::CombinePath(it->second, last);
    m_paths[d] = result;
    return result;
  }
  CTreeNode* start = m_request->startNode != 0 ? CNodeStore::Instance().LiveNode(m_request->startNode) : nullptr;
  result = start != nullptr ? ob_ctl::CombinePath(start->GetPath(), last) : d;
  m_paths[d] = result;
  // Only the first node mapped in a load takes the new name. Its map entry is rewritten as well,
  // so its children follow it to the renamed place.
  if (m_paths.size() == 1 && m_request->newTopName != nullptr) {
    result = ob_ctl::CombinePath(ParentOf(result, nullptr), m_request->newTopName);
    m_paths[d] = result;
  }
  return result;
}

HRESULT CXmlTreeLoader::BeginNode(const std::u16string& documentPath, CTreeNode** node) {
  CNodeStore& store = CNodeStore::Instance();
  if (m_request->startNode != 0 && !store.IsLiveNode(m_request->startNode)) return E_HANDLE;
  std::u16string path = documentPath;
  if (m_request->startNode != 0 || m_request->newTopName != nullptr) path = MapImportPath(path);
  // CreateNode refuses a path whose parent is missing, so the whole path is made first. CreateNode
  // with 1 then just fetches the node.
  if (m_request->startNode == 0) m_tree->EnsurePath(path);
  const HRESULT hr = m_tree->CreateNode(path, 1, node);
  if (hr == S_OK || hr == kNsExists) m_tree->GetObservers().NotifyBefore(NsEventNodeLoaded, nullptr, *node, path);
  return hr;
}

// Always succeeds, so a value that could not be stored does not end the load. name must not be
// null; the parser passes "" for a missing one.
HRESULT CXmlTreeLoader::SetValue(CTreeNode* node, const char* name, const char* value, std::int32_t type) {
  if (node != nullptr) node->SetValueUtf8(Utf8ToUtf16(name), value, type);
  return S_OK;
}

HRESULT CXmlTreeLoader::EndNode(CTreeNode* node, const std::u16string& path) {
  m_tree->GetObservers().NotifyAfter(NsEventNodeLoaded, nullptr, node, path);
  return S_OK;
}

}  // namespace nodestore
