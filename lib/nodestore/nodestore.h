// The node-tree store's flat API: process-wide trees of named nodes with typed
// text values, reached only through these functions. Texts are UTF-16
// (char16_t), zero-terminated; every byte count is in UTF-16 bytes, a text
// counted with its terminator: (length + 1) x 2. Handles are 32-bit numbers
// from a table, never addresses, and never name a second object: a handle of a
// deleted node or tree fails (E_HANDLE, or the not-found code for trees).
// Tree handles 0 and 1 stand for the first and second tree of the store, which
// makes two unnamed trees when it starts; 0 is the panel engine's default tree.
//
// Any thread may call any function. They return HRESULTs and throw only when
// memory runs out. Outputs of unknown size follow the two-call rule: call with
// no buffer and size 0, get E_OUTOFMEMORY and the size needed, call again.
// Observer callbacks run on the thread that made the change, inside its locks:
// a callback raised by anything but a deletion must not delete (NsDeleteNode or
// NsDeleteTree answer kNsPossibleDeadlock there instead of hanging).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/base/errors.h"
#include "platform/base/types.h"

using NsNode = std::uint32_t;
using NsTree = std::uint32_t;

// The store's own results (facility 4) beside E_INVALIDARG, E_HANDLE, E_OUTOFMEMORY.
inline constexpr HRESULT kNsNoValue = static_cast<HRESULT>(0x80048401u);
inline constexpr HRESULT kNsExists = static_cast<HRESULT>(0x80048403u);
inline constexpr HRESULT kNsXmlParseError = static_cast<HRESULT>(0x80048404u);
inline constexpr HRESULT kNsShortWrite = static_cast<HRESULT>(0x80048405u);
inline constexpr HRESULT kNsNotFound = static_cast<HRESULT>(0x80048406u);
inline constexpr HRESULT kNsUnknownCookie = static_cast<HRESULT>(0x80048407u);
// A deletion asked for by a thread that holds the store shared (an observer of a
// change other than a deletion): refused, since it could never be granted.
inline constexpr HRESULT kNsPossibleDeadlock = HRESULT_FROM_WIN32(1131);  // ERROR_POSSIBLE_DEADLOCK

// Selection bits of NsEnumNodes and of a save; only the low byte counts.
inline constexpr std::uint32_t NsEnumSelf = 1;         // the given node
inline constexpr std::uint32_t NsEnumDescendants = 2;  // below it (no node: every node)
inline constexpr std::uint32_t NsEnumChildren = 4;     // its children (no node: top-level nodes)
inline constexpr std::uint32_t NsEnumAncestors = 8;    // above it

// Event codes and phases of the observers.
inline constexpr std::uint32_t NsEventNodeDeleted = 1;
inline constexpr std::uint32_t NsEventValueSet = 2;
inline constexpr std::uint32_t NsEventNodeCreated = 4;
inline constexpr std::uint32_t NsEventNodeLoaded = 8;
inline constexpr std::uint8_t NsPhaseBefore = 0;
inline constexpr std::uint8_t NsPhaseAfter = 1;

// Request kinds of NsLoad and NsSave.
inline constexpr std::uint32_t NsIoFile = 1;
inline constexpr std::uint32_t NsIoMemory = 2;
inline constexpr std::uint32_t NsIoCompressedMemory = 3;

// The value type the XML format takes as its default: text.
inline constexpr std::int32_t NsTypeText = 8;

// Returns whether the node stays selected (only the low byte is tested).
using NsEnumCallback = int (*)(NsNode node, std::uintptr_t context);
// (event code, watched node, event node or 0, text valid during the call, context)
using NsNotifyCallback = void (*)(std::uint32_t code, NsNode watched, NsNode eventNode, const char16_t* text,
                                  std::uintptr_t context);

struct NsEnumFilter {
  std::map<std::u16string, std::u16string> requiredValues;  // name -> exact text; absent value reads ""
  std::uint32_t maxCount = 0;                               // 0: no limit
  NsEnumCallback callback = nullptr;
  std::uintptr_t context = 0;
};

// 544 bytes, little-endian, written whole by NsGetNodeInfo.
struct NsNodeInfo {
  std::uint32_t size;
  NsNode node;
  NsNode parent;
  std::uint32_t reserved1;
  char16_t name[256];  // the first 256 code units of the name, zero-filled
  std::uint32_t reserved2;
  std::uint32_t valueCount;
  std::uint32_t childCount;
  NsTree tree;
};
static_assert(sizeof(NsNodeInfo) == 544);

struct NsIoRequest {
  std::uint32_t size = sizeof(NsIoRequest);  // not looked at
  std::uint32_t kind = 0;                    // NsIoFile, NsIoMemory, NsIoCompressedMemory
  void* target = nullptr;                    // file: const char16_t* path; else the buffer
  std::uint32_t length = 0;                  // buffer bytes; a save writes back the bytes produced or needed
  const NsEnumFilter* filter = nullptr;      // save only
  std::uint8_t selectionFlags = 0;           // save only
  NsNode startNode = 0;                      // load: where the document goes; save: selection start
  const char16_t* newTopName = nullptr;      // load only: replaces the first node's last name
  NsTree tree = 0;
};

HRESULT NsCreateTree(NsTree* tree);
HRESULT NsOpenTree(const char16_t* name, NsTree* tree);
HRESULT NsDeleteTree(NsTree tree);
HRESULT NsCreateNode(NsTree tree, const char16_t* path, std::uint32_t flags, NsNode* node);
HRESULT NsFindNode(NsTree tree, const char16_t* path, NsNode* node);
HRESULT NsGetChild(NsNode node, std::uint32_t index, NsNode* child);
HRESULT NsGetParent(NsNode node, NsNode* parent);
HRESULT NsGetChildCount(NsNode node, std::uint32_t* count);
HRESULT NsGetNodePath(NsNode node, void* buffer, std::uint32_t* size);
HRESULT NsDeleteNode(NsNode node);
HRESULT NsEnumNodes(NsNode node, std::uint32_t flags, const NsEnumFilter* filter, std::uint32_t* count, void* buffer,
                    std::uint32_t* size, NsTree tree);
HRESULT NsAttachNode(NsNode node, NsNode* out);
HRESULT NsReleaseNode(NsNode node);
HRESULT NsAdvise(NsNode node, NsNotifyCallback before, NsNotifyCallback after, std::uintptr_t context,
                 std::uint32_t* cookie, std::uint32_t reserved);
HRESULT NsUnadvise(std::uint32_t cookie, NsNode node);
HRESULT NsSave(NsIoRequest* request);
HRESULT NsLoad(NsIoRequest* request);
HRESULT NsGetNodeInfo(NsNode node, NsNodeInfo* info);
HRESULT NsGetValue(NsNode node, const char16_t* name, std::int32_t* type, void* buffer, std::uint32_t* size);
HRESULT NsSetValue(NsNode node, const char16_t* name, const char16_t* value, std::int32_t type);
HRESULT NsGetValueNames(NsNode node, void* buffer, std::uint32_t* size, std::uint32_t* count);
HRESULT NsRemoveValue(NsNode node, const char16_t* name);
// Gives back a block the store registered (RegisterStoreBlock); E_INVALIDARG for
// any other pointer, freeing nothing.
HRESULT NsFreeBlock(void* block);
