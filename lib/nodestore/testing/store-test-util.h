// Small helpers of the store's tests: reading outputs through the two-call rule
// and recording observer events as text lines.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nodestore/nodestore.h"
#include "platform/base/utf16.h"

namespace nstest {

// Each character is cut to one byte, so the result is right only for ASCII text.
inline std::string Narrow(const std::u16string& text) {
  const std::wstring wide = platform::utf16::Decode(text);
  return std::string(wide.begin(), wide.end());
}

// The first call has no buffer and must answer E_OUTOFMEMORY with the size in bytes; half of that
// is the number of UTF-16 units. The result is read up to its terminating zero, and any failure
// gives a marker text that shows up in a comparison.
inline std::u16string PathOf(NsNode node) {
  std::uint32_t size = 0;
  if (NsGetNodePath(node, nullptr, &size) != E_OUTOFMEMORY) return u"<no path>";
  std::vector<char16_t> buffer(size / 2);
  if (NsGetNodePath(node, buffer.data(), &size) != S_OK) return u"<no path>";
  return buffer.data();
}

inline std::u16string ValueOf(NsNode node, const char16_t* name, std::int32_t* type = nullptr) {
  std::uint32_t size = 0;
  if (NsGetValue(node, name, type, nullptr, &size) != E_OUTOFMEMORY) return u"<none>";
  std::vector<char16_t> buffer(size / 2);
  if (NsGetValue(node, name, type, buffer.data(), &size) != S_OK) return u"<none>";
  return buffer.data();
}

inline std::vector<NsNode> Enum(NsTree tree, NsNode node, std::uint32_t flags, const NsEnumFilter* filter = nullptr) {
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  HRESULT hr = NsEnumNodes(node, flags, filter, &count, nullptr, &size, tree);
  std::vector<NsNode> handles(count);
  // An enumeration that succeeds at once, without asking for a buffer, skips the second call.
  if (hr == E_OUTOFMEMORY) hr = NsEnumNodes(node, flags, filter, &count, handles.data(), &size, tree);
  EXPECT_EQ(hr, S_OK);
  return handles;
}

inline std::vector<std::string> Paths(const std::vector<NsNode>& nodes) {
  std::vector<std::string> paths;
  for (NsNode n : nodes) paths.push_back(Narrow(PathOf(n)));
  return paths;
}

inline NsNode Make(NsTree tree, const char16_t* path) {
  NsNode node = 0;
  EXPECT_EQ(NsCreateNode(tree, path, 1, &node), S_OK) << Narrow(path);
  return node;
}

// Every event as "<B|A><code> w=<watched path or handle> e=<event node path or 0> t=<text>".
class CEventLog {
 public:
  static void Before(std::uint32_t code, NsNode watched, NsNode event, const char16_t* text, std::uintptr_t ctx) {
    reinterpret_cast<CEventLog*>(ctx)->Add('B', code, watched, event, text);
  }
  static void After(std::uint32_t code, NsNode watched, NsNode event, const char16_t* text, std::uintptr_t ctx) {
    reinterpret_cast<CEventLog*>(ctx)->Add('A', code, watched, event, text);
  }
  CEventLog() = default;
  // The object's address is registered as the callback context, so a copy would not receive the
  // events, and its destructor would end the same subscriptions a second time.
  CEventLog(const CEventLog&) = delete;
  // Ends its subscriptions (those whose node still lives).
  ~CEventLog() {
    for (auto [node, cookie] : m_subscriptions) NsUnadvise(cookie, node);
  }
  // The log must stay alive and in place while subscribed, since the callbacks turn the context
  // back into this pointer.
  std::uint32_t Watch(NsNode node) {
    std::uint32_t cookie = 0;
    EXPECT_EQ(NsAdvise(node, &Before, &After, reinterpret_cast<std::uintptr_t>(this), &cookie, 0), S_OK);
    m_subscriptions.emplace_back(node, cookie);
    return cookie;
  }
  std::vector<std::string> lines;

 private:
  std::vector<std::pair<NsNode, std::uint32_t>> m_subscriptions;
  // Code 4 before a change on node "a", with no event node and text "b", gives "B4 w=a e=0 t=b".
  // Paths are looked up when the event arrives, so they show the tree at that moment.
  void Add(char phase, std::uint32_t code, NsNode watched, NsNode event, const char16_t* text) {
    std::string e = event == 0 ? "0" : Narrow(PathOf(event));
    lines.push_back(std::string(1, phase) + std::to_string(code) + " w=" + Narrow(PathOf(watched)) + " e=" + e +
                    " t=" + Narrow(text));
  }
};

}  // namespace nstest
