// The flat API: every call takes the store lock, turns its handles into objects,
// takes the tree's lock and runs one operation; the guards give everything back
// in the opposite order on every way out.
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "nodestore/buffer-writer.h"
#include "nodestore/node-store.h"
#include "nodestore/nodestore.h"
#include "nodestore/xml-export.h"
#include "nodestore/xml-import.h"

using namespace nodestore;

namespace {

// kShared and kExclusive are the mode values CNodeStore::AcquireLock takes, where any other number
// is refused.
constexpr int kShared = 0;
constexpr int kExclusive = 1;
constexpr int kRead = 0;
constexpr int kWrite = 1;

CNodeStore& Store() { return CNodeStore::Instance(); }

// A caller's text as a view; a null pointer throws what making a string of it
// throws.
std::u16string_view TextOf(const char16_t* text) {
  if (text == nullptr) throw std::logic_error("basic_string: construction from null is not valid");
  return text;
}

// The order of the locals matters: the tree lock goes first, then the counted reference, then the
// store lock, so the tree cannot vanish while its lock is still held. The handles 0 and 1 work
// here too, because LookupTree resolves them.
template <typename F>
HRESULT WithTree(NsTree handle, int storeMode, int treeMode, F&& operation) {
  CStoreLock storeLock(storeMode);
  if (!storeLock.Held()) return kNsPossibleDeadlock;
  CTreePtr tree = Store().LookupTree(handle);
  if (!tree) return kNsNotFound;
  CTreeLock treeLock(tree.Get(), treeMode);
  return operation(*tree.Get());
}

// The node is a plain pointer without a count. It stays valid during the operation because
// NsDeleteNode needs the store lock exclusively, while the tree is held by its own reference. An
// unknown handle gives the error of LookupNode, not kNsNotFound.
template <typename F>
HRESULT WithNode(NsNode handle, int storeMode, int treeMode, F&& operation) {
  CStoreLock storeLock(storeMode);
  if (!storeLock.Held()) return kNsPossibleDeadlock;
  CTreePtr tree;
  CTreeNode* node = nullptr;
  const HRESULT hr = Store().LookupNode(handle, &node, &tree);
  if (FAILED(hr)) return hr;
  CTreeLock treeLock(tree.Get(), treeMode);
  return operation(*tree.Get(), *node);
}

}  // namespace

// The result of the lock is not checked because a shared request waits and is not refused; the
// list of trees is guarded by the store's critical section.
HRESULT NsCreateTree(NsTree* tree) {
  CStoreLock lock(kShared);
  return Store().CreateTree(tree);
}

HRESULT NsOpenTree(const char16_t* name, NsTree* tree) {
  CStoreLock lock(kShared);
  return Store().OpenTree(name, tree);
}

// Exclusive, as every node of the tree goes too. DeleteTree comes back through NsDeleteNode on
// this thread, so the lock is requested again while it is held.
HRESULT NsDeleteTree(NsTree tree) {
  CStoreLock lock(kExclusive);
  if (!lock.Held()) return kNsPossibleDeadlock;
  return Store().DeleteTree(tree);
}

HRESULT NsCreateNode(NsTree tree, const char16_t* path, std::uint32_t flags, NsNode* node) {
  return WithTree(tree, kShared, kWrite, [&](CNodeTree& t) {
    CTreeNode* created = nullptr;
    // The new node is asked for only when the caller wants its handle; *node stays untouched when
    // none comes back.
    const HRESULT hr = t.CreateNode(path, flags, node != nullptr ? &created : nullptr);
    if (node != nullptr && created != nullptr) *node = created->Handle();
    return hr;
  });
}

HRESULT NsFindNode(NsTree tree, const char16_t* path, NsNode* node) {
  return WithTree(tree, kShared, kRead, [&](CNodeTree& t) {
    CTreeNode* found = nullptr;
    const HRESULT hr = t.FindNode(path, &found);
    // Unlike NsCreateNode, this writes 0 when nothing was found, so the caller never keeps an old
    // handle.
    if (node != nullptr) *node = found != nullptr ? found->Handle() : 0;
    return hr;
  });
}

HRESULT NsGetChild(NsNode node, std::uint32_t index, NsNode* child) {
  return WithNode(node, kShared, kRead, [&](CNodeTree& t, CTreeNode& n) {
    // The result is S_OK whatever the index; what was found is told through *child alone.
    t.GetChild(&n, index, child);
    return S_OK;
  });
}

// A node without a parent gives 0, which cannot be mistaken for a node because handles start at 2.
HRESULT NsGetParent(NsNode node, NsNode* parent) {
  return WithNode(node, kShared, kRead, [&](CNodeTree&, CTreeNode& n) {
    *parent = n.GetParent() != nullptr ? n.GetParent()->Handle() : 0;
    return S_OK;
  });
}

HRESULT NsGetChildCount(NsNode node, std::uint32_t* count) {
  return WithNode(node, kShared, kRead, [&](CNodeTree&, CTreeNode& n) {
    *count = n.GetChildCount();
    return S_OK;
  });
}

// *size is the capacity in bytes on entry and changes only when the path does not fit. A path of 5
// units needs (5 + 1) x 2 = 12 bytes: with 10 given, the call fails and leaves 12 in *size.
HRESULT NsGetNodePath(NsNode node, void* buffer, std::uint32_t* size) {
  return WithNode(node, kShared, kRead, [&](CNodeTree&, CTreeNode& n) {
    CBufferWriter writer(buffer, *size);
    if (writer.AppendText(n.GetPath()) != nullptr) return S_OK;
    *size = writer.GetSize();
    return E_OUTOFMEMORY;
  });
}

// The exclusive store lock keeps out calls on other threads that may hold a plain pointer to this
// node.
HRESULT NsDeleteNode(NsNode node) {
  return WithNode(node, kExclusive, kWrite, [&](CNodeTree& t, CTreeNode& n) { return t.DeleteNode(&n); });
}

HRESULT NsEnumNodes(NsNode node, std::uint32_t flags, const NsEnumFilter* filter, std::uint32_t* count, void* buffer,
                    std::uint32_t* size, NsTree tree) {
  return WithTree(tree, kShared, kRead, [&](CNodeTree& t) {
    CTreeNode* start = nullptr;
    // Node 0 leaves the start null, which is how a whole tree is enumerated. For a dead handle the
    // error depends on the low byte of the flags.
    if (node != 0) {
      start = Store().LiveNode(node);
      if (start == nullptr) return (flags & 0xFF) == 0 ? E_INVALIDARG : E_HANDLE;
    }
    return t.EnumNodes(start, flags, filter, count, buffer, size);
  });
}

// Node handles are not counted: attaching copies the number without checking it, and NsReleaseNode
// does nothing. A node lives until it is deleted, whoever still has its handle.
HRESULT NsAttachNode(NsNode node, NsNode* out) {
  *out = node;
  return S_OK;
}

HRESULT NsReleaseNode(NsNode) { return S_OK; }

HRESULT NsAdvise(NsNode node, NsNotifyCallback before, NsNotifyCallback after, std::uintptr_t context,
                 std::uint32_t* cookie, std::uint32_t) {
  // Registering changes the tree's observer list, hence the write lock although the node itself
  // stays as it is.
  return WithNode(node, kShared, kWrite, [&](CNodeTree& t, CTreeNode& n) {
    return t.GetObservers().Advise(n.Handle(), before, after, context, cookie);
  });
}

HRESULT NsUnadvise(std::uint32_t cookie, NsNode node) {
  return WithNode(node, kShared, kWrite,
                  [&](CNodeTree& t, CTreeNode& n) { return t.GetObservers().Unadvise(cookie, n.Handle()); });
}

HRESULT NsSave(NsIoRequest* request) {
  CStoreLock lock(kShared);
  // A save to memory goes straight to SaveTreeXml. The other kinds take the store lock a second
  // time in WithTree, shared within shared, and hold the tree's read lock while saving.
  if (request->kind == NsIoMemory) return SaveTreeXml(*request);
  return WithTree(request->tree, kShared, kRead, [&](CNodeTree&) {
    CTreeSaver saver;
    return saver.Save(*request);
  });
}

HRESULT NsLoad(NsIoRequest* request) {
  // The loader gets its target from the request, so the tree argument is unused; WithTree is here
  // to reject an unknown handle and to hold the write lock during the whole load.
  return WithTree(request->tree, kShared, kWrite, [&](CNodeTree&) {
    CXmlTreeLoader loader;
    return loader.Load(*request);
  });
}

HRESULT NsGetNodeInfo(NsNode node, NsNodeInfo* info) {
  return WithNode(node, kShared, kRead, [&](CNodeTree&, CTreeNode& n) {
    n.GetInfo(info);
    return S_OK;
  });
}

HRESULT NsGetValue(NsNode node, const char16_t* name, std::int32_t* type, void* buffer, std::uint32_t* size) {
  return WithNode(node, kShared, kRead, [&](CNodeTree&, CTreeNode& n) {
    const std::string* text = nullptr;
    if (!n.GetValueUtf8(TextOf(name), &text, type)) return kNsNoValue;
    CBufferWriter writer(buffer, *size);
    // A value without text is returned as empty text, which still takes 2 bytes for the
    // terminator. Plain ASCII skips the conversion to a temporary string. *size is set on success
    // as well: "abc" gives 8.
    const std::string_view utf8 = text != nullptr ? std::string_view(*text) : std::string_view();
    const std::uint8_t* place =
        IsPlainAscii(utf8) ? writer.AppendAscii(utf8) : writer.AppendText(Utf8ToUtf16(utf8));
    const HRESULT hr = place != nullptr ? S_OK : E_OUTOFMEMORY;
    *size = writer.GetSize();
    return hr;
  });
}

HRESULT NsSetValue(NsNode node, const char16_t* name, const char16_t* value, std::int32_t type) {
  return WithNode(node, kShared, kWrite, [&](CNodeTree& t, CTreeNode& n) {
    // Unwatched, the notices do nothing and need no copy of the name.
    if (t.GetObservers().Empty()) {
      const std::u16string_view valueName = TextOf(name);
      n.SetValue(valueName, TextOf(value), type);
      return S_OK;
    }
    // The copy keeps the name the same for both notices and the change, even if a callback alters
    // the caller's text.
    const std::u16string valueName = name;
    t.GetObservers().NotifyBefore(NsEventValueSet, nullptr, &n, valueName);
    n.SetValue(valueName, TextOf(value), type);
    t.GetObservers().NotifyAfter(NsEventValueSet, nullptr, &n, valueName);
    return S_OK;
  });
}

HRESULT NsGetValueNames(NsNode node, void* buffer, std::uint32_t* size, std::uint32_t* count) {
  return WithNode(node, kShared, kRead, [&](CNodeTree&, CTreeNode& n) {
    const std::vector<std::u16string_view> names = n.GetValueNameViews();
    CBufferWriter writer(buffer, *size);
    HRESULT hr = S_OK;
    // The output is a table of pointers, one for each name, followed by the texts they point to.
    // With 8-byte pointers, the names "a" and "bc" take 16 + 4 + 6 = 26 bytes.
    std::vector<std::uint8_t*> slots;
    slots.reserve(names.size());
    const void* zero = nullptr;
    for (std::size_t i = 0; i < names.size(); ++i) {
      slots.push_back(writer.Append(&zero, sizeof zero));
      if (slots.back() == nullptr) hr = E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The loop goes on after a failure so that *size ends up as the full need.
      const std::uint8_t* copy = writer.AppendText(names[i]);
      if (copy == nullptr) {
        hr = E_OUTOFMEMORY;
      } else if (slots[i] != nullptr) {
        // Copied bytewise because the caller's buffer need not be aligned for pointers.
        std::memcpy(slots[i], &copy, sizeof copy);
      }
    }
    *size = writer.GetSize();
    *count = static_cast<std::uint32_t>(names.size());
    return hr;
  });
}

// A missing name is reported as kNsNoValue; a null one throws from TextOf, and the guards release
// both locks.
HRESULT NsRemoveValue(NsNode node, const char16_t* name) {
  return WithNode(node, kShared, kWrite,
                  [&](CNodeTree&, CTreeNode& n) { return n.RemoveValue(TextOf(name)) ? S_OK : kNsNoValue; });
}
