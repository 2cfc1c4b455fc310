// One tree of the store (CNodeTree) and its nodes (CTreeNode).
//
// A node sits at a path: backslash-separated UTF-16 names brought into normal
// form (ob_ctl::NormalizePath). Its key, the UTF-8 of the normal form it was
// created with, is kept with the node; the path index orders keys by bytes
// (KeyLess), and a parent's key is always its child's key up to the child's
// own name, so a subtree is one unbroken range of the index. Values are UTF-8
// texts with a 32-bit type under per-tree name ids.
//
// Every operation expects the caller to hold the tree's lock (the flat API and
// the XML import do). Nothing here throws on bad input. The tree owns its nodes:
// only DeleteNode frees one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nodestore/counted-ptr.h"
#include "nodestore/nodestore.h"
#include "nodestore/observers.h"

namespace nodestore {

class CNodeTree;
using CTreePtr = CCountedPtr<CNodeTree>;

// The order of keys: bytes compared as unsigned values, a prefix first. That is
// the order of ob_crt::Mbscmp for texts without NUL, as keys are.
struct KeyLess {
  bool operator()(std::string_view a, std::string_view b) const { return a < b; }
};

// Texts in reference-counted buffers: copies of a value share one. A null text
// is a value stored without text.
struct NodeValue {
  std::shared_ptr<const std::string> text;
  std::int32_t type = NsTypeText;
};

class CTreeNode {
 public:
  CTreeNode(NsNode handle, std::string key, std::u16string path)
      : m_handle(handle), m_key(std::move(key)), m_path(std::move(path)) {}

  NsNode Handle() const { return m_handle; }
  const std::string& Key() const { return m_key; }

  void GetInfo(NsNodeInfo* record) const;
  const std::u16string& GetName() const { return m_name; }
  void SetName(const std::u16string& name) { m_name = name; }
  // The normal form the node was created with: the path that finds it again.
  const std::u16string& GetPath() const { return m_path; }

  CTreeNode* GetParent() const { return m_parent; }
  void SetParent(CTreeNode* parent) { m_parent = parent; }
  void AddChild(CTreeNode* child);
  void RemoveChild(CTreeNode* child);
  // In the order they were made.
  std::vector<CTreeNode*> GetChildList() const { return m_children; }
  // The same children in the order of their keys (the index's order).
  const std::vector<CTreeNode*>& ChildrenByKey() const { return m_childrenByKey; }
  std::uint32_t GetChildCount() const { return static_cast<std::uint32_t>(m_children.size()); }
  // Parent first, up to the top-level node; empty for a top-level node.
  std::vector<CTreeNode*> GetAncestors() const;
  const CTreeNode* GetTopLevelAncestor() const;
  // True for every node when `node` is null.
  bool IsDescendantOf(const CTreeNode* node) const;

  CTreePtr GetTree() const { return m_tree; }
  void SetTree(const CTreePtr& tree) { m_tree = tree; }

  void SetValue(std::u16string_view name, std::u16string_view text, std::int32_t type);
  // `text` null stores the value without text.
  void SetValueUtf8(std::u16string_view name, const char* text, std::int32_t type);
  bool GetValue(std::u16string_view name, std::u16string* text, std::int32_t* type);
  // The stored UTF-8 itself (null for a value without text) instead of its conversion.
  bool GetValueUtf8(std::u16string_view name, const std::string** text, std::int32_t* type);
  bool RemoveValue(std::u16string_view name);
  std::vector<std::u16string> GetValueNames() const;
  // The same names as views of the tree's own (valid while the tree lasts).
  std::vector<std::u16string_view> GetValueNameViews() const;
  void GetAllValues(std::vector<std::u16string>* names, std::vector<std::string>* texts,
                    std::vector<std::int32_t>* types) const;
  std::uint32_t GetValueCount() const { return static_cast<std::uint32_t>(m_values.size()); }

 private:
  using ValueList = std::vector<std::pair<std::uint32_t, NodeValue>>;
  CNodeTree& Tree() const { return *m_tree.Get(); }
  // The entry of a name id, or end.
  ValueList::iterator FindValue(std::uint32_t id);
  void StoreValue(std::uint32_t id, NodeValue value);

  NsNode m_handle;
  std::string m_key;
  std::u16string m_path;
  CTreeNode* m_parent = nullptr;
  std::vector<CTreeNode*> m_children;
  std::vector<CTreeNode*> m_childrenByKey;
  std::u16string m_name;
  // By name id, ascending.
  ValueList m_values;
  CTreePtr m_tree;
};

class CNodeTree {
 public:
  explicit CNodeTree(NsTree handle) : m_handle(handle) {}
  ~CNodeTree();
  CNodeTree(const CNodeTree&) = delete;
  CNodeTree& operator=(const CNodeTree&) = delete;

  NsTree Handle() const { return m_handle; }

  // flags 1: an existing node is returned (when `node` is given) instead of kNsExists.
  HRESULT CreateNode(const std::u16string& path, std::uint32_t flags, CTreeNode** node);
  HRESULT EnsurePath(const std::u16string& path);
  HRESULT FindNode(const std::u16string& path, CTreeNode** node);
  CTreeNode* LookupPath(const std::u16string& path) const;
  HRESULT DeleteNode(CTreeNode* node);
  HRESULT EnumNodes(const CTreeNode* node, std::uint32_t flags, const NsEnumFilter* filter, std::uint32_t* count,
                    void* buffer, std::uint32_t* size);
  HRESULT GetChildren(const CTreeNode* node, std::uint32_t flags, const NsEnumFilter* filter,
                      std::vector<NsNode>& list);
  // The child at `index` of the children as GetChildren lists them; `child`
  // stays as it is when there is none.
  void GetChild(const CTreeNode* node, std::uint32_t index, NsNode* child);

  std::uint32_t InternName(std::u16string_view name);
  const std::u16string* GetNameOfId(std::uint32_t id) const;

  CNodeObservers& GetObservers() { return m_observers; }
  void Lock() { m_lock.lock(); }
  void Unlock() { m_lock.unlock(); }
  void Clear();
  // Frees every node at once, telling neither the store nor the observers: for
  // the store's own end only.
  void FreeAllNodes();
  void MarkDeleted() { m_deleted = true; }
  bool IsDeleted() const { return m_deleted; }

 private:
  // Keys are views of each node's own key (the node outlives its entries).
  using Index = std::map<std::string_view, CTreeNode*, KeyLess>;
  Index::iterator FindKey(std::string_view key);
  // The children of a live, indexed node of this tree in key order: what a walk
  // of the index for its children alone finds. Null when that walk must run.
  const std::vector<CTreeNode*>* KeyOrderedChildren(const CTreeNode* node);
  void FreeNode(CTreeNode* node);
  void FreeSubtree(CTreeNode* node);

  NsTree m_handle;
  // The ordered index and, beside it, its entries by key for exact finds.
  Index m_index;
  std::unordered_map<std::string_view, Index::iterator> m_exact;
  CNodeObservers m_observers;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::u16string_view name) const { return std::hash<std::u16string_view>()(name); }
  };
  std::unordered_map<std::u16string, std::uint32_t, NameHash, std::equal_to<>> m_nameIds;
  std::map<std::uint32_t, std::u16string> m_names;
  std::uint32_t m_lastNameId = 0;
  std::recursive_mutex m_lock;
  bool m_deleted = false;
};

// UTF-16 and UTF-8 through the platform's conversions (an unpaired surrogate
// becomes U+FFFD; invalid UTF-8 becomes U+FFFD).
std::string Utf16ToUtf8(std::u16string_view text);
// True when the path is its own normal form: ob_ctl::NormalizePath would give it
// back unchanged (starts and ends with a backslash, none doubled, no A-Z).
bool IsNormalPath(std::u16string_view path);
// True when every byte is 1-127: text that Utf8ToUtf16 turns byte for unit.
bool IsPlainAscii(std::string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace nodestore
