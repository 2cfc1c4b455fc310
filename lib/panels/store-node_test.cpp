// The store node wrapper against the real node-tree store.
#include "panels/store-node.h"

#include <gtest/gtest.h>

#include "controls/hresult-check.h"
#include "nodestore/node-tree.h"
#include "platform/base/utf16.h"

namespace ob_panels {
namespace {

// Each test works below a GUID-named node of its own, so tests do not see each other's values.
// TearDown must delete it explicitly, because the destructor of a plain wrapper leaves the node in
// the store.
class StoreNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_root.CreateUnique(), S_OK); }
  void TearDown() override { m_root.Delete(); }
  CStoreNode m_root;
};

TEST_F(StoreNodeTest, ReleaseEmptiesAndNeverDeletes) {
  CStoreNode empty;
  EXPECT_EQ(empty.Release(), S_FALSE);
  const std::wstring path = m_root.GetPath();
  {
    // A second wrapper on the same node: releasing it must leave the node in place for the third
    // one opened below.
    CStoreNode copy(path, 0);
    ASSERT_TRUE(copy.IsOpen());
    EXPECT_EQ(copy.Release(), S_OK);
    EXPECT_FALSE(copy.IsOpen());
  }
  CStoreNode again(path, 0);
  EXPECT_TRUE(again.IsOpen()) << "a plain wrapper going away removes nothing";
}

TEST_F(StoreNodeTest, ValuesTypesAndIntegers) {
  ASSERT_EQ(m_root.SetValue(L"n", L"12abc", 3), S_OK);
  std::int32_t type = 77;
  EXPECT_EQ(m_root.GetValue(L"n", nullptr, &type), S_OK);
  EXPECT_EQ(type, 77) << "no output string: nothing is asked";
  std::wstring text;
  EXPECT_EQ(m_root.GetValue(L"n", &text, &type), S_OK);
  EXPECT_EQ(text, L"12abc");
  EXPECT_EQ(type, 3);
  // Starts at 5 so that the 12 here, and the 0 after the failed read below, can only come from
  // GetIntValue.
  std::int32_t n = 5;
  EXPECT_EQ(m_root.GetIntValue(L"n", &n), S_OK);
  EXPECT_EQ(n, 12);
  n = 5;
  EXPECT_EQ(m_root.GetIntValue(L"absent", &n), kNsNoValue);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(m_root.GetValueString(L"absent"), L"");
}

TEST_F(StoreNodeTest, LocalBufferUpTo509Bytes) {
  // 254 characters and the terminator: 510 bytes of UTF-16 -> heap of 512.
  struct Case {
    // 253 characters take 508 bytes with the terminator and stay local; 1000 take 2002, and the
    // two spare bytes make a heap buffer of 2004.
    std::size_t chars;
    std::uint32_t heap;
  } cases[] = {{253, 0}, {254, 512}, {1000, 2004}};
  for (const Case& c : cases) {
    const std::wstring value(c.chars, L'x');
    ASSERT_EQ(m_root.SetValue(L"long", value), S_OK);
    EXPECT_EQ(m_root.GetValueString(L"long"), value) << c.chars;
    EXPECT_EQ(CStoreNode::LastHeapBytes(), c.heap) << c.chars;
  }
}

// Names, values and paths reach the store as their UTF-16 units up to the first
// NUL (values then kept in UTF-8), short ones through a buffer on the stack and long ones through a string:
// lengths on both sides of that limit, with pairs, lone surrogates and NULs.
TEST_F(StoreNodeTest, TextsReachTheStoreAsTheirUnits) {
  // One wide character that becomes a surrogate pair in UTF-16, so the text is a unit longer in
  // the store than here.
  const std::wstring emoji(1, static_cast<wchar_t>(0x1F600));
  const std::wstring lone(1, static_cast<wchar_t>(0xDC01));
  // The stack buffer takes 127 characters. A value of 127 with no tail still fits, while its name,
  // one longer through the "n" in front, already goes to the heap.
  for (const std::size_t length : {0u, 1u, 126u, 127u, 128u, 300u}) {
    // The last tail is given its length of 3, as the constructor would otherwise stop at the
    // embedded NUL.
    for (const std::wstring& tail : {std::wstring(), emoji, lone, std::wstring(L"\u0416"), std::wstring(L"a\0b", 3)}) {
      const std::wstring text = std::wstring(length, L'v') + tail;
      const std::u16string units = platform::utf16::Encode(text);
      // Values are kept as UTF-8: a lone surrogate comes back as U+FFFD.
      const std::u16string stored =
          nodestore::Utf8ToUtf16(nodestore::Utf16ToUtf8(units.substr(0, units.find(u'\0'))));
      const std::string label = std::to_string(length) + "+" + std::to_string(tail.size());
      // The prefix keeps the name from being empty when both length and tail are.
      const std::wstring name = L"n" + text;
      ASSERT_EQ(m_root.SetValue(name, text), S_OK) << label;
      std::uint32_t size = 0;
      std::int32_t type = 0;
      const std::u16string nameUnits = platform::utf16::Encode(name);
      const std::u16string storedName = nameUnits.substr(0, nameUnits.find(u'\0'));
      // Asks the store directly, past the wrapper, to see what was really stored. A null buffer of
      // size 0 yields the needed size in bytes, terminator included.
      ASSERT_EQ(NsGetValue(m_root.GetHandle(), storedName.c_str(), &type, nullptr, &size), E_OUTOFMEMORY) << label;
      // Filled with '#' so that a unit the store fails to write, the terminator included, shows up
      // in the comparison.
      std::u16string read(size / 2, u'#');
      ASSERT_EQ(NsGetValue(m_root.GetHandle(), storedName.c_str(), &type, read.data(), &size), S_OK) << label;
      EXPECT_EQ(read, stored + u'\0') << label;
      EXPECT_EQ(m_root.GetValueString(name), platform::utf16::Decode(stored)) << label;
      // The rest uses the text as a path, which would end at an embedded NUL.
      if (length == 0 || tail.find(L'\0') != std::wstring::npos) continue;
      HRESULT hr = E_FAIL;
      // The root's path comes in front, so here even the texts of 126 characters exceed the stack
      // buffer.
      CStoreNode child = m_root.CreateChild(text, &hr);
      ASSERT_EQ(hr, S_OK) << label;
      // The store's name field holds 256 units, so a name of 300 comes back cut while the full
      // path still opens the node.
      EXPECT_EQ(child.GetName(), platform::utf16::Decode(units.substr(0, 256))) << label;
      CStoreNode again;
      EXPECT_EQ(m_root.OpenChild(text, &again), S_OK) << label;
      EXPECT_EQ(again.GetHandle(), child.GetHandle()) << label;
    }
  }
}

TEST_F(StoreNodeTest, ChildrenOpenCreateAndFailures) {
  HRESULT hr = E_FAIL;
  CStoreNode child = m_root.CreateChild(L"kid", &hr);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(child.GetName(), L"kid");
  EXPECT_EQ(m_root.GetChildCount(), 1u);
  CStoreNode found;
  EXPECT_EQ(m_root.OpenChild(L"kid", &found), S_OK);
  EXPECT_EQ(found.GetHandle(), child.GetHandle());
  EXPECT_EQ(m_root.OpenChild(L"kid", nullptr), kStoreChildNotFound);
  EXPECT_EQ(m_root.OpenChild(L"none", &found), kStoreChildNotFound);
  CStoreNode first;
  EXPECT_EQ(m_root.GetChild(0, &first), S_OK);
  EXPECT_EQ(first.GetHandle(), child.GetHandle());

  CStoreNode empty;
  // Preset to success, so the failure checked below must have been written by CreateChild.
  hr = S_OK;
  CStoreNode none = empty.CreateChild(L"x", &hr);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_TRUE(FAILED(hr));
  EXPECT_THROW(empty.GetChildCount(), ob_ctl::HRXEx);
}

TEST(TempStoreNodeTest, RemovesItsSubtree) {
  std::wstring path;
  std::wstring childPath;
  {
    CTempStoreNode temp;
    path = temp.GetPath();
    // 32 hex digits, 4 hyphens and 2 braces make 38, and the two backslashes make 40.
    EXPECT_EQ(path.size(), 40u) << "a GUID in registry form between backslashes";
    // The wrapper of "a" is a temporary that goes at the end of this statement; its node stays, or
    // "b" could not be opened below.
    childPath = temp.CreateChild(L"a").CreateChild(L"b").GetPath();
    EXPECT_TRUE(CStoreNode(childPath, 0).IsOpen());
  }
  // Opened only after the scope has closed: the destructor must have removed the node and, two
  // levels down, its grandchild.
  EXPECT_FALSE(CStoreNode(path, 0).IsOpen());
  EXPECT_FALSE(CStoreNode(childPath, 0).IsOpen());
}

}  // namespace
}  // namespace ob_panels
