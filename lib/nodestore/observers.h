// The subscriptions of one tree: callbacks watching a node and everything below
// it. Events go to the watchers of the changed node's ancestors (parent first,
// up to the top-level node) and then to those of the node itself, before and
// after each change. During an XML import the events are queued and delivered
// once when it ends, of several with the same watched node, code and phase only
// the first. All operations run under the tree's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nodestore/nodestore.h"

namespace nodestore {

class CTreeNode;

struct ObserverEntry {
  NsNotifyCallback before = nullptr;
  NsNotifyCallback after = nullptr;
  std::uintptr_t context = 0;
};

struct NodeWatch {
  NsNode watched = 0;
  NsNode eventNode = 0;
  std::uint32_t code = 0;
  std::u16string text;
  std::uint8_t phase = 0;
  std::map<std::uint32_t, ObserverEntry> entries;
};

class CNodeObservers {
 public:
  HRESULT Advise(NsNode node, NsNotifyCallback before, NsNotifyCallback after, std::uintptr_t context,
                 std::uint32_t* cookie);
  HRESULT Unadvise(std::uint32_t cookie, NsNode node);
  // `start` finds the watchers when `eventNode` is null.
  void NotifyBefore(std::uint32_t code, const CTreeNode* start, const CTreeNode* eventNode,
                    const std::u16string& text) {
    Notify(NsPhaseBefore, start, code, eventNode, text);
  }
  void NotifyAfter(std::uint32_t code, const CTreeNode* start, const CTreeNode* eventNode, const std::u16string& text) {
    Notify(NsPhaseAfter, start, code, eventNode, text);
  }
  void BeginDeferred();
  void FlushDeferred();
  void DropNode(NsNode node) { m_watches.erase(node); }
  // True while no node is watched: notifying then does nothing at all.
  bool Empty() const { return m_watches.empty(); }

 private:
  void Notify(std::uint8_t phase, const CTreeNode* start, std::uint32_t code, const CTreeNode* eventNode,
              const std::u16string& text);
  static void Dispatch(const NodeWatch& watch);

  std::vector<NodeWatch> m_pending;
  bool m_deferred = false;
  std::atomic<std::uint32_t> m_cookies{0};
  std::map<NsNode, NodeWatch> m_watches;
};

}  // namespace nodestore
