// The one store of the process: every tree, the handles of trees and nodes, and
// the store's two locks (its own critical section and the reader/writer lock the
// flat API takes around each call).
//
// Handles are 32-bit numbers drawn from one increasing counter for trees and
// nodes alike, starting at 2 and skipping numbers still in use, so a handle is
// not given out again until the counter has gone round all 2^32 values. A stale
// handle therefore fails its lookup instead of naming another object. Tree
// handles 0 and 1 are aliases of the first and second entry of the tree list.
//
// Any thread. The critical section is re-entrant and held only inside each
// operation (DeleteTree keeps it while it deletes the tree's nodes through the
// flat API, which is safe because it runs under the exclusive store lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "nodestore/node-tree.h"
#include "nodestore/store-lock.h"

namespace nodestore {

class CNodeStore {
 public:
  static CNodeStore& Instance();
  ~CNodeStore();

  HRESULT CreateTree(NsTree* handle);
  HRESULT OpenTree(const std::u16string& name, NsTree* handle);
  HRESULT DeleteTree(NsTree handle);
  CTreePtr LookupTree(NsTree handle);
  HRESULT LookupNode(NsNode handle, CTreeNode** node, CTreePtr* tree);

  NsNode NewHandle();
  void RegisterNode(CTreeNode* node);
  void UnregisterNode(CTreeNode* node);
  bool IsLiveNode(NsNode handle);
  CTreeNode* LiveNode(NsNode handle);

  // 0 shared, 1 exclusive; false when an exclusive request was refused.
  bool AcquireLock(int mode);
  void ReleaseLock() { m_rwLock.Release(); }

 private:
  CNodeStore();
  void DeleteAllNodes(NsTree tree);

  std::recursive_mutex m_cs;
  std::vector<CTreePtr> m_trees;
  std::map<std::u16string, NsTree> m_names;
  std::unordered_map<NsNode, CTreeNode*> m_liveNodes;
  std::uint32_t m_nextHandle = 2;
  CResourceLock m_rwLock;
};

// Runs NsEnumNodes with its size query and hands every selected handle, in
// order, to the action; stops at the first failure and returns the last result.
HRESULT ForEachNode(NsNode node, std::uint32_t flags, const NsEnumFilter* filter, NsTree tree,
                    const std::function<HRESULT(NsNode)>& action);

}  // namespace nodestore
