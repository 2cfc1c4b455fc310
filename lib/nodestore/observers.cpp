/*
 * Keeps one watch record per node and turns each tree event into callback calls. Notify copies the
 * records found on the event's node and its ancestors, stamps the event into each copy, then
 * dispatches it or, between BeginDeferred and FlushDeferred, queues it. Delivery works on copies
 * alone, so a queued event reaches the subscribers present when it was raised.
 */
#include "nodestore/observers.h"

#include "nodestore/node-tree.h"

namespace nodestore {

HRESULT CNodeObservers::Advise(NsNode node, NsNotifyCallback before, NsNotifyCallback after, std::uintptr_t context,
                               std::uint32_t* cookie) {
  NodeWatch& watch = m_watches[node];
  // Cookies start at 1 and run across all nodes of this object.
  const std::uint32_t id = m_cookies.fetch_add(1) + 1;
  watch.entries[id] = ObserverEntry{before, after, context};
  watch.watched = node;
  if (cookie != nullptr) *cookie = id;
  return S_OK;
}

HRESULT CNodeObservers::Unadvise(std::uint32_t cookie, NsNode node) {
  const auto it = m_watches.find(node);
  if (it == m_watches.end()) return kNsUnknownCookie;
  // An unknown cookie on a watched node erases nothing and still gives S_OK.
  it->second.entries.erase(cookie);
  // Dropping the emptied record keeps Empty() and Notify's early return accurate.
  if (it->second.entries.empty()) m_watches.erase(it);
  return S_OK;
}

void CNodeObservers::Notify(std::uint8_t phase, const CTreeNode* start, std::uint32_t code, const CTreeNode* eventNode,
                            const std::u16string& text) {
  if (m_watches.empty()) return;
  const CTreeNode* n = eventNode != nullptr ? eventNode : start;
  std::vector<NodeWatch> collected;
  if (n != nullptr) {
    std::vector<NsNode> chain;
    for (const CTreeNode* a : n->GetAncestors()) chain.push_back(a->Handle());
    chain.push_back(n->Handle());
    for (NsNode h : chain) {
      const auto it = m_watches.find(h);
      // A copy, so a callback may subscribe or unsubscribe without upsetting the loop below.
      if (it != m_watches.end()) collected.push_back(it->second);
    }
  }
  NsNode eventHandle = eventNode != nullptr ? eventNode->Handle() : 0;
  // After a deletion watchers get handle 0 and can tell the node only by the text.
  if (phase == NsPhaseAfter && code == NsEventNodeDeleted) eventHandle = 0;
  for (NodeWatch& watch : collected) {
    watch.eventNode = eventHandle;
    watch.text = text;
    watch.code = code;
    watch.phase = phase;
    if (m_deferred) {
      m_pending.push_back(std::move(watch));
    } else {
      Dispatch(watch);
    }
  }
}

void CNodeObservers::Dispatch(const NodeWatch& watch) {
  for (const auto& [cookie, entry] : watch.entries) {
    if (watch.phase != 0 && entry.after != nullptr) {
      entry.after(watch.code, watch.watched, watch.eventNode, watch.text.c_str(), entry.context);
    } else if (watch.phase == 0 && entry.before != nullptr) {
      entry.before(watch.code, watch.watched, watch.eventNode, watch.text.c_str(), entry.context);
    }
  }
}

void CNodeObservers::BeginDeferred() {
  m_pending.clear();
  m_deferred = true;
}

void CNodeObservers::FlushDeferred() {
  // The key is text, so the order is that of the text: handle 12 before 2.
  std::map<std::string, NodeWatch> merged;
  for (NodeWatch& watch : m_pending) {
    const std::string key = std::to_string(static_cast<std::int32_t>(watch.watched)) + "_" +
                            std::to_string(static_cast<std::int32_t>(watch.code)) + "_" +
                            std::to_string(static_cast<int>(watch.phase));
    // emplace keeps the first entry for a key; later duplicates are dropped with their text.
    merged.emplace(key, std::move(watch));
  }
  m_pending.clear();
  // Cleared before dispatching, so events raised by these callbacks go out at once.
  m_deferred = false;
  for (const auto& [key, watch] : merged) Dispatch(watch);
}

}  // namespace nodestore
