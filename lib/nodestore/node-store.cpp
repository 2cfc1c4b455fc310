/*
 * Keeps the list of trees, the names of trees and the table of live nodes, and turns handles into
 * objects for the flat API. Each method takes the re-entrant critical section for its own step, so
 * methods can call each other, as CreateTree does with NewHandle. Deleting a tree and ForEachNode
 * go back through the flat API, which takes its locks again and looks up each handle anew.
 */
#include "nodestore/node-store.h"

#include <algorithm>
#include <utility>

namespace nodestore {

CNodeStore& CNodeStore::Instance() {
  // Made once, on first use, by whichever thread comes first; destroyed at exit.
  static CNodeStore store;
  return store;
}

// These two trees get the handles 2 and 3 and are what the aliases 0 and 1 first refer to.
CNodeStore::CNodeStore() {
  CreateTree(nullptr);
  CreateTree(nullptr);
}

CNodeStore::~CNodeStore() {
  // Every node holds its tree, and a tree frees its nodes only when told to: the
  // trees still in the store (the two first ones, named ones, any not deleted)
  // free their nodes here, so that the last reference to each tree goes with
  // the tree list.
  std::lock_guard guard(m_cs);
  // Emptied first, so that no lookup can return a node that is being freed.
  m_liveNodes.clear();
  for (const CTreePtr& tree : m_trees) tree->FreeAllNodes();
}

NsNode CNodeStore::NewHandle() {
  std::lock_guard guard(m_cs);
  for (;;) {
    const std::uint32_t h = m_nextHandle++;
    // After 0xFFFFFFFF the counter wraps to 0 and is moved on to 2, which keeps 0 and 1 free as
    // aliases.
    if (m_nextHandle < 2) m_nextHandle = 2;
    if (h < 2 || m_liveNodes.count(h) != 0) continue;
    const bool isTree =
        std::any_of(m_trees.begin(), m_trees.end(), [&](const CTreePtr& t) { return t->Handle() == h; });
    if (!isTree) return h;
  }
}

HRESULT CNodeStore::CreateTree(NsTree* handle) {
  std::lock_guard guard(m_cs);
  const NsTree h = NewHandle();
  m_trees.emplace_back(new CNodeTree(h), true);
  if (handle != nullptr) *handle = h;
  return S_OK;
}

HRESULT CNodeStore::OpenTree(const std::u16string& name, NsTree* handle) {
  std::lock_guard guard(m_cs);
  // A name is bound to a handle at its first use. DeleteTree removes the binding, so opening the
  // name again makes a new, empty tree.
  auto it = m_names.find(name);
  if (it == m_names.end()) {
    NsTree h = 0;
    CreateTree(&h);
    it = m_names.emplace(name, h).first;
  }
  if (handle != nullptr) *handle = it->second;
  return S_OK;
}

CTreePtr CNodeStore::LookupTree(NsTree handle) {
  std::lock_guard guard(m_cs);
  if (handle == 0 && !m_trees.empty()) return m_trees[0];
  if (handle == 1 && m_trees.size() >= 2) return m_trees[1];
  for (const auto& tree : m_trees) {
    if (tree->Handle() == handle && !tree->IsDeleted()) return tree;
  }
  return {};
}

HRESULT CNodeStore::DeleteTree(NsTree handle) {
  std::lock_guard guard(m_cs);
  const auto it = std::find_if(m_trees.begin(), m_trees.end(),
                               [&](const CTreePtr& t) { return t->Handle() == handle && !t->IsDeleted(); });
  if (handle < 2 || it == m_trees.end()) return E_HANDLE;
  // This reference keeps the tree alive until the function returns, after the list has dropped its
  // own.
  CTreePtr tree = *it;
  DeleteAllNodes(handle);
  tree->Clear();
  tree->MarkDeleted();
  for (auto n = m_names.begin(); n != m_names.end(); ++n) {
    if (n->second == handle) {
      m_names.erase(n);
      break;
    }
  }
  // Searched again by object, since an iterator from before the deletions would not survive a
  // change to the list.
  m_trees.erase(std::find_if(m_trees.begin(), m_trees.end(), [&](const CTreePtr& t) { return t.Get() == tree.Get(); }));
  return S_OK;
}

// The handles are collected first and the nodes deleted afterwards, so the enumeration is finished
// before the tree changes.
void CNodeStore::DeleteAllNodes(NsTree tree) {
  std::vector<NsNode> top;
  ForEachNode(0, NsEnumChildren, nullptr, tree, [&](NsNode h) {
    top.push_back(h);
    return S_OK;
  });
  for (NsNode h : top) NsDeleteNode(h);
}

// The outputs are written only on success. The returned reference keeps the tree alive after the
// critical section is left; the node pointer relies on the caller's store lock.
HRESULT CNodeStore::LookupNode(NsNode handle, CTreeNode** node, CTreePtr* tree) {
  std::lock_guard guard(m_cs);
  if (handle == 0) return E_INVALIDARG;
  const auto it = m_liveNodes.find(handle);
  if (it == m_liveNodes.end()) return E_HANDLE;
  CTreePtr owner = it->second->GetTree();
  if (!owner) return E_INVALIDARG;
  *tree = std::move(owner);
  *node = it->second;
  return S_OK;
}

void CNodeStore::RegisterNode(CTreeNode* node) {
  std::lock_guard guard(m_cs);
  m_liveNodes[node->Handle()] = node;
}

void CNodeStore::UnregisterNode(CTreeNode* node) {
  std::lock_guard guard(m_cs);
  m_liveNodes.erase(node->Handle());
}

bool CNodeStore::IsLiveNode(NsNode handle) { return LiveNode(handle) != nullptr; }

CTreeNode* CNodeStore::LiveNode(NsNode handle) {
  std::lock_guard guard(m_cs);
  const auto it = m_liveNodes.find(handle);
  return it != m_liveNodes.end() ? it->second : nullptr;
}

bool CNodeStore::AcquireLock(int mode) {
  if (mode == 0) {
    m_rwLock.AcquireShared();
    return true;
  }
  if (mode == 1) return m_rwLock.AcquireExclusive();
  return false;
}

HRESULT ForEachNode(NsNode node, std::uint32_t flags, const NsEnumFilter* filter, NsTree tree,
                    const std::function<HRESULT(NsNode)>& action) {
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  HRESULT hr = NsEnumNodes(node, flags, filter, &count, nullptr, &size, tree);
  // The counted pointer frees the block on every way out, also when the action throws. Nothing is
  // allocated when the size query reports 0.
  CCountedPtr<void, TFreeBlock> block(size != 0 ? std::malloc(size) : nullptr, true);
  if (hr == E_OUTOFMEMORY) {
    if (size != 0 && !block) throw std::bad_alloc();
    hr = NsEnumNodes(node, flags, filter, &count, block.Get(), &size, tree);
  }
  if (FAILED(hr)) return hr;
  const auto* bytes = static_cast<const std::uint8_t*>(block.Get());
  for (std::uint32_t i = 0; i < count && bytes != nullptr; ++i) {
    NsNode h = 0;
    // Handles are put together from bytes, lowest first, so the block needs no alignment: 05 01 00
    // 00 gives 5 + 256 = 261.
    for (int b = 0; b < 4; ++b) h |= static_cast<NsNode>(bytes[i * 4 + b]) << (8 * b);
    hr = action(h);
    if (FAILED(hr)) break;
  }
  return hr;
}

}  // namespace nodestore
