// The panel engine's object face of the node-tree store: a value class that
// holds one node handle and turns the store's two-call buffer protocol into
// plain strings. Copies share the handle; nothing in the store counts
// references, so releasing only empties the wrapper and a node leaves the store
// only through Delete (or the destructor of CTempStoreNode). Texts are wide
// strings here and UTF-16 inside the store.
#pragma once

#include <cstdint>
#include <string>

#include "nodestore/nodestore.h"
#include "platform/base/errors.h"

namespace ob_panels {

// HRESULT_FROM_WIN32(ERROR_NOT_FOUND): every failure of OpenChild.
inline constexpr HRESULT kStoreChildNotFound = static_cast<HRESULT>(0x80070490u);

class CStoreNode {
 public:
  CStoreNode() = default;
  // Open; the result is dropped, so the wrapper may stay empty.
  CStoreNode(const std::wstring& path, NsTree tree);
  CStoreNode(const CStoreNode& other) : m_node(other.m_node) {}
  CStoreNode& operator=(const CStoreNode& other) {
    if (this != &other) Attach(other.m_node);
    return *this;
  }
  virtual ~CStoreNode();

  // S_OK and empty when a handle was held; S_FALSE when already empty.
  HRESULT Release();
  void Attach(NsNode node);
  // Takes the other's handle without releasing this one first.
  CStoreNode& CopyFrom(const CStoreNode& other);
  NsNode GetHandle() const { return m_node; }
  bool IsOpen() const { return m_node != 0; }

  HRESULT Open(const std::wstring& path, NsTree tree = 0);
  // flags 1: open the node when it exists; otherwise an existing node fails.
  HRESULT Create(const std::wstring& path, std::uint32_t flags, NsTree tree = 0);
  // A node named by a new GUID at the top of the default tree.
  HRESULT CreateUnique();
  CStoreNode CreateChild(const std::wstring& relativePath, HRESULT* result = nullptr, std::uint32_t flags = 0) const;
  // kStoreChildNotFound for any failure, a missing target included.
  HRESULT OpenChild(const std::wstring& relativePath, CStoreNode* target) const;
  HRESULT GetChild(std::uint32_t index, CStoreNode* target) const;
  // Throws HRXEx when the store fails.
  std::uint32_t GetChildCount() const;
  // The node and its subtree; the wrapper is empty afterwards.
  HRESULT Delete();

  HRESULT GetInfo(NsNodeInfo& info) const;
  NsTree GetTree() const;
  std::wstring GetName() const;
  std::wstring GetPath() const;
  // Without an output string: S_OK and nothing called. Without a type the read
  // asks for text (8); with one, the stored type is written back.
  HRESULT GetValue(const std::wstring& name, std::wstring* value, std::int32_t* type) const;
  std::wstring GetValueString(const std::wstring& name) const;
  HRESULT SetValue(const std::wstring& name, const std::wstring& value, std::int32_t type = NsTypeText);
  // The output is 0 first, then the leading decimal number of the text.
  HRESULT GetIntValue(const std::wstring& name, std::int32_t* value) const;

  // How many bytes the last two-call query took from the heap (0: the local
  // buffer served); lets tests see the 510-byte boundary.
  static std::uint32_t LastHeapBytes();

 private:
  NsNode m_node = 0;
};

// Owns a scratch node named by a GUID: created with the wrapper, deleted with
// its subtree when the wrapper goes. Not copyable: one owner deletes the node.
class CTempStoreNode : public CStoreNode {
 public:
  CTempStoreNode();  // throws HRXEx when the node cannot be made
  CTempStoreNode(const CTempStoreNode&) = delete;
  CTempStoreNode& operator=(const CTempStoreNode&) = delete;
  ~CTempStoreNode() override;
};

}  // namespace ob_panels
