/*
 * Gives each wrapper one store handle, with 0 standing for empty. Texts on their way into the
 * store pass through U16, and paths and values on their way out pass through TwoCallText, which
 * calls the store a second time when the local buffer is too small. Open and Create drop the held
 * handle before asking for another, so after a failure the wrapper is empty. The child calls work
 * by path: they join the parent's path with the relative one and open or create the result in the
 * parent's tree.
 */
#include "panels/store-node.h"

#include <array>
#include <vector>

#include "controls/hresult-check.h"
#include "controls/path-utils.h"
#include "controls/text-utils.h"
#include "platform/base/utf16.h"

namespace ob_panels {
namespace {

// Kept per thread, so a query on another thread cannot change the figure a test is about to read.
thread_local std::uint32_t g_lastHeapBytes = 0;

// A text as the store takes it: NUL-terminated UTF-16. A short one of the
// basic plane (names, paths, most values) is written into a buffer of its own,
// with no allocation; any other is encoded on the heap.
class U16 {
 public:
  explicit U16(const std::wstring& text) {
    if (text.size() < m_local.size()) {
      // At most 127 characters get here, which leaves room for the terminator in the 128 units.
      // The copy stops at the first value from 0xD800 up, and the whole text is then encoded on
      // the heap.
      std::size_t i = 0;
      for (; i < text.size() && static_cast<std::uint32_t>(text[i]) < 0xD800; ++i)
        m_local[i] = static_cast<char16_t>(text[i]);
      if (i == text.size()) {
        m_local[i] = u'\0';
        m_text = m_local.data();
        return;
      }
    }
    m_heap = platform::utf16::Encode(text);
    m_text = m_heap.c_str();
  }
  // m_text may point into this object's own m_local, so a copied pointer would still refer to the
  // source's buffer.
  U16(const U16&) = delete;
  U16& operator=(const U16&) = delete;
  const char16_t* c_str() const { return m_text; }

 private:
  std::array<char16_t, 128> m_local;
  std::u16string m_heap;
  const char16_t* m_text = nullptr;
};

// The two-call query: a zero-filled local buffer of 512 bytes takes anything
// below 510 bytes in one call; a longer answer reports its size and is read
// again into a zero-filled heap buffer of size + 2 bytes.
template <typename Call>
HRESULT TwoCallText(Call call, std::wstring* out) {
  std::array<std::uint8_t, 512> local{};
  std::vector<std::uint8_t> heap;
  std::uint8_t* buffer = local.data();
  // The store is told 509 bytes although the buffer has 512, so zero bytes remain behind the
  // longest answer. 253 characters with their terminator take 508 bytes and fit; 254 take 510 and
  // go to the heap.
  std::uint32_t size = 509;
  HRESULT hr = call(buffer, &size);
  // Any other failure, or an answer of size 0, ends here with the output string untouched.
  if (!((hr == E_OUTOFMEMORY || SUCCEEDED(hr)) && size != 0)) return hr;
  g_lastHeapBytes = 0;
  if (hr == E_OUTOFMEMORY || size >= 510) {
    // The two extra zero bytes end the text even if the answer carries no terminator, and they
    // keep the scan below inside the buffer.
    heap.assign(static_cast<std::size_t>(size) + 2, 0);
    buffer = heap.data();
    g_lastHeapBytes = size + 2;
    hr = call(buffer, &size);
  }
  if (SUCCEEDED(hr) && out != nullptr) {
    // The little-endian units up to the first zero unit, read at most to the
    // size reported plus the terminator.
    const std::size_t limit = (static_cast<std::size_t>(size) + 2) / 2;
    std::size_t count = 0;
    while (count < limit && (buffer[2 * count] | buffer[2 * count + 1]) != 0) ++count;
    *out = platform::utf16::FromBytesLE(buffer, 2 * count);
  }
  return hr;
}

}  // namespace

std::uint32_t CStoreNode::LastHeapBytes() { return g_lastHeapBytes; }

CStoreNode::CStoreNode(const std::wstring& path, NsTree tree) { (void)Open(path, tree); }

CStoreNode::~CStoreNode() { (void)Release(); }

HRESULT CStoreNode::Release() {
  if (m_node == 0) return S_FALSE;
  const NsNode node = m_node;
  // Cleared before the store is called, so the wrapper is empty whatever the store answers.
  m_node = 0;
  return NsReleaseNode(node);
}

void CStoreNode::Attach(NsNode node) {
  (void)Release();
  m_node = node;
}

CStoreNode& CStoreNode::CopyFrom(const CStoreNode& other) {
  NsNode out = 0;
  // When the store refuses the handle, the one held before stays.
  if (SUCCEEDED(NsAttachNode(other.m_node, &out))) m_node = out;
  return *this;
}

HRESULT CStoreNode::Open(const std::wstring& path, NsTree tree) {
  (void)Release();
  NsNode node = 0;
  // The temporary U16 lives until the end of the full expression, so its pointer is valid
  // throughout the call.
  const HRESULT hr = NsFindNode(tree, U16(path).c_str(), &node);
  if (SUCCEEDED(hr)) m_node = node;
  return hr;
}

HRESULT CStoreNode::Create(const std::wstring& path, std::uint32_t flags, NsTree tree) {
  (void)Release();
  NsNode node = 0;
  const HRESULT hr = NsCreateNode(tree, U16(path).c_str(), flags, &node);
  if (SUCCEEDED(hr)) m_node = node;
  return hr;
}

HRESULT CStoreNode::CreateUnique() { return Create(ob_ctl::NewGuidString(), 0, 0); }

CStoreNode CStoreNode::CreateChild(const std::wstring& relativePath, HRESULT* result, std::uint32_t flags) const {
  const std::wstring joined = ob_ctl::CombinePath(GetPath(), relativePath);
  CStoreNode local;
  NsNodeInfo info{};
  info.size = sizeof info;
  HRESULT hr = GetInfo(info);
  // An empty wrapper fails in GetInfo, so no child is created from its empty path.
  if (SUCCEEDED(hr)) hr = local.Create(joined, flags, info.tree);
  if (result != nullptr) *result = hr;
  CStoreNode out;
  out.CopyFrom(local);
  return out;
}

HRESULT CStoreNode::OpenChild(const std::wstring& relativePath, CStoreNode* target) const {
  if (target == nullptr) return kStoreChildNotFound;
  // Tree and path are read before target->Open empties its wrapper, so target may be this very
  // node.
  const NsTree tree = GetTree();
  const std::wstring path = GetPath();
  if (path.empty()) return kStoreChildNotFound;
  const HRESULT hr = target->Open(ob_ctl::CombinePath(path, relativePath), tree);
  return FAILED(hr) ? kStoreChildNotFound : hr;
}

HRESULT CStoreNode::GetChild(std::uint32_t index, CStoreNode* target) const {
  NsNode child = 0;
  const HRESULT hr = NsGetChild(m_node, index, &child);
  if (SUCCEEDED(hr) && target != nullptr) target->Attach(child);
  return hr;
}

std::uint32_t CStoreNode::GetChildCount() const {
  std::uint32_t count = 0;
  // HResultCheck turns a failing result into the exception, so a count of 0 means a node without
  // children.
  ob_ctl::HResultCheck check = NsGetChildCount(m_node, &count);
  (void)check;
  return count;
}

HRESULT CStoreNode::Delete() {
  // The wrapper is emptied even when the deletion fails; the caller gets the result of the
  // deletion, not of the release.
  const HRESULT hr = NsDeleteNode(m_node);
  (void)Release();
  return hr;
}

HRESULT CStoreNode::GetInfo(NsNodeInfo& info) const { return NsGetNodeInfo(m_node, &info); }

NsTree CStoreNode::GetTree() const {
  NsNodeInfo info{};
  info.size = sizeof info;
  // The fallback 0 is also the value that Open and Create use for the default tree.
  return SUCCEEDED(NsGetNodeInfo(m_node, &info)) ? info.tree : 0;
}

std::wstring CStoreNode::GetName() const {
  NsNodeInfo info{};
  if (FAILED(NsGetNodeInfo(m_node, &info))) return {};
  // The scan is bounded by the field as well, since a name that fills it leaves no room for a
  // terminator.
  std::size_t length = 0;
  while (length < std::size(info.name) && info.name[length] != 0) ++length;
  return platform::utf16::Decode(std::u16string_view(info.name, length));
}

std::wstring CStoreNode::GetPath() const {
  std::wstring path;
  const NsNode node = m_node;
  const HRESULT hr =
      TwoCallText([node](void* buffer, std::uint32_t* size) { return NsGetNodePath(node, buffer, size); }, &path);
  return SUCCEEDED(hr) ? path : std::wstring();
}

HRESULT CStoreNode::GetValue(const std::wstring& name, std::wstring* value, std::int32_t* type) const {
  if (value == nullptr) return S_OK;
  // Converted once and kept in a named object, because the query below may call the store twice
  // with it.
  const U16 key(name);
  std::int32_t localType = NsTypeText;
  std::int32_t* typeRef = type != nullptr ? type : &localType;
  const NsNode node = m_node;
  return TwoCallText(
      [&](void* buffer, std::uint32_t* size) { return NsGetValue(node, key.c_str(), typeRef, buffer, size); }, value);
}

std::wstring CStoreNode::GetValueString(const std::wstring& name) const {
  std::wstring value;
  // A missing value and an empty one look the same here; GetValue tells them apart by its result.
  return SUCCEEDED(GetValue(name, &value, nullptr)) ? value : std::wstring();
}

HRESULT CStoreNode::SetValue(const std::wstring& name, const std::wstring& value, std::int32_t type) {
  return NsSetValue(m_node, U16(name).c_str(), U16(value).c_str(), type);
}

HRESULT CStoreNode::GetIntValue(const std::wstring& name, std::int32_t* value) const {
  // Cleared before the read, so a failed read leaves 0 and not the caller's old number.
  if (value != nullptr) *value = 0;
  std::wstring text;
  std::int32_t type = 0;
  const HRESULT hr = GetValue(name, &text, &type);
  if (SUCCEEDED(hr) && value != nullptr) *value = ob_ctl::ToInt(text);
  return hr;
}

CTempStoreNode::CTempStoreNode() {
  ob_ctl::HResultCheck check = CreateUnique();
  (void)check;
}

// The deletion has to happen here, as the base destructor only releases; it then finds the wrapper
// already empty.
CTempStoreNode::~CTempStoreNode() { (void)Delete(); }

}  // namespace ob_panels
