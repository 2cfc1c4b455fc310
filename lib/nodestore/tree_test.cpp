// Trees and nodes through the flat API: paths, creation, lookup, deletion,
// enumeration, values, records and the result codes of each entry point.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "commonlib/testing/test-machine.h"
#include "nodestore/block-registry.h"
#include "nodestore/node-store.h"
#include "nodestore/nodestore.h"
#include "nodestore/testing/store-test-util.h"

namespace {

using namespace nstest;

// Set during static initialisation, so the test machine is installed before gtest runs a test
// body.
ob_test::CTestMachine* const g_machine = ob_test::InstallTestMachine("nodestore");

// Each test gets a fresh tree, so nodes made in one are not seen by the next. The store behind it
// is one per process: start-up trees and their nodes outlive the fixture.
class TreeTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown; m_tree is then
  // expected to be 0, which NsDeleteTree refuses with E_HANDLE.
  void SetUp() override { ASSERT_EQ(NsCreateTree(&m_tree), S_OK); }
  void TearDown() override { NsDeleteTree(m_tree); }
  NsTree m_tree = 0;
};

// A path is reduced to one key: A-Z lowered, doubled separators merged, outer spaces dropped, one
// backslash at each end. Lookup and creation must both go by that key, or one node could be made
// twice.
TEST_F(TreeTest, PathsOfOneNodeMeetInOneKey) {
  EXPECT_EQ(NsCreateNode(m_tree, u"a\\b", 0, nullptr), E_INVALIDARG);  // no parent yet
  const NsNode a = Make(m_tree, u"A");
  NsNode b = 0;
  ASSERT_EQ(NsCreateNode(m_tree, u"A\\B", 0, &b), S_OK);
  EXPECT_EQ(PathOf(b), u"\\a\\b\\");
  // The path's two calls: the size needed, then the text, the size left as given.
  std::uint32_t size = 0;
  EXPECT_EQ(NsGetNodePath(b, nullptr, &size), E_OUTOFMEMORY);
  // Sizes are in bytes with the terminator: five UTF-16 units and one zero make 6 * 2 = 12.
  EXPECT_EQ(size, 12u);
  char16_t path[8] = {};
  size = sizeof path;
  EXPECT_EQ(NsGetNodePath(b, path, &size), S_OK);
  // Still 16, not 12: a call that succeeds does not report the length it wrote.
  EXPECT_EQ(size, sizeof path);
  EXPECT_EQ(std::u16string(path), u"\\a\\b\\");
  // These differ in case, in the edge separators, in a doubled separator and in spaces outside the
  // outer separators.
  for (const char16_t* spelling : {u"A\\B", u"\\a\\b", u"a\\\\b\\", u" \\A\\B\\ "}) {
    NsNode found = 0;
    EXPECT_EQ(NsFindNode(m_tree, spelling, &found), S_OK) << Narrow(spelling);
    EXPECT_EQ(found, b) << Narrow(spelling);
    // An existing node gives kNsExists with a third argument of 0. With 1 the call succeeds and
    // hands back the existing node, but only if there is an output to receive it; with a null
    // output it is kNsExists again.
    EXPECT_EQ(NsCreateNode(m_tree, spelling, 0, nullptr), kNsExists) << Narrow(spelling);
    NsNode existing = 0;
    EXPECT_EQ(NsCreateNode(m_tree, spelling, 1, &existing), S_OK);
    EXPECT_EQ(existing, b);
    EXPECT_EQ(NsCreateNode(m_tree, spelling, 1, nullptr), kNsExists);
  }
  NsNode parent = 0;
  EXPECT_EQ(NsGetParent(b, &parent), S_OK);
  EXPECT_EQ(parent, a);
  // Starts as junk to show that a failed lookup writes 0 instead of leaving the caller's old
  // handle.
  NsNode missing = 77;
  EXPECT_EQ(NsFindNode(m_tree, u"a\\c", &missing), E_INVALIDARG);
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(NsCreateNode(m_tree, u"", 0, nullptr), E_INVALIDARG);
}

// Only A-Z are lowered, so a Cyrillic name keeps its case in its key: two
// spellings are two nodes. Keys sort by bytes: ASCII before Cyrillic.
TEST_F(TreeTest, CyrillicNamesKeepTheirCase) {
  // The two Cyrillic names differ only in the first letter, U+041F against U+043F.
  const NsNode upper = Make(m_tree, u"\u041F\u0430\u043D\u0435\u043B\u044C");
  const NsNode lower = Make(m_tree, u"\u043F\u0430\u043D\u0435\u043B\u044C");
  const NsNode latin = Make(m_tree, u"Zeta");
  EXPECT_NE(upper, lower);
  EXPECT_EQ(PathOf(upper), u"\\\u041F\u0430\u043D\u0435\u043B\u044C\\");
  // The keys' first name bytes decide: 'z' is 7A, U+041F is D0 9F and U+043F is D0 BF. The Latin
  // node therefore comes first although it was created last.
  EXPECT_EQ(Enum(m_tree, 0, NsEnumChildren), (std::vector<NsNode>{latin, upper, lower}));
}

// A name with a space at an edge: its node's key is kept with it, so deleting
// or enumerating it never reaches the node whose path looks the same trimmed.
TEST_F(TreeTest, EdgeSpaceNamesStayTheirOwnNodes) {
  const NsNode a = Make(m_tree, u"a");
  const NsNode ab = Make(m_tree, u"a\\b");
  // The leading backslash keeps the space inside the name. Without it the space would stand at the
  // edge of the whole path and be trimmed, giving plain "a".
  const NsNode spaced = Make(m_tree, u"\\ a");
  // The closing backslash does the same for the space after b.
  const NsNode spacedChild = Make(m_tree, u"\\ a\\b \\");
  EXPECT_NE(spaced, a);
  EXPECT_EQ(PathOf(spacedChild), u"\\ a\\b \\");
  NsNode found = 0;
  // A path given out by the store must find its own node again, spaces included.
  EXPECT_EQ(NsFindNode(m_tree, PathOf(spacedChild).c_str(), &found), S_OK);
  EXPECT_EQ(found, spacedChild);
  EXPECT_EQ(Enum(m_tree, spaced, NsEnumDescendants), (std::vector<NsNode>{spacedChild}));
  ASSERT_EQ(NsDeleteNode(spaced), S_OK);
  EXPECT_EQ(NsFindNode(m_tree, u"a\\b", &found), S_OK);
  EXPECT_EQ(found, ab);
  // Deleting a node takes its descendants along, so the child's handle is dead too.
  EXPECT_EQ(NsGetParent(spacedChild, &found), E_HANDLE);
  EXPECT_EQ(Enum(m_tree, 0, NsEnumDescendants), (std::vector<NsNode>{a, ab}));
}

TEST_F(TreeTest, EnsurePathMakesEachMissingNode) {
  nodestore::CTreePtr tree = nodestore::CNodeStore::Instance().LookupTree(m_tree);
  // EnsurePath is called on the tree object, below the flat API, so the test takes the tree's lock
  // itself and gives it back before enumerating.
  tree->Lock();
  EXPECT_EQ(tree->EnsurePath(u"a\\b\\c"), S_OK);
  EXPECT_EQ(tree->EnsurePath(u"A\\\\B\\C\\"), kNsExists);  // all there: the last step's result
  // An empty path has no steps to make and succeeds, whereas NsCreateNode refuses it.
  EXPECT_EQ(tree->EnsurePath(u""), S_OK);
  tree->Unlock();
  // Three nodes in all: the second call, spelled differently, added none.
  EXPECT_EQ(Paths(Enum(m_tree, 0, NsEnumDescendants)), (std::vector<std::string>{"\\a\\", "\\a\\b\\", "\\a\\b\\c\\"}));
}

// NsGetChild counts in key order: p\A was made second but has the key \p\a\, so it is child 0.
TEST_F(TreeTest, ChildOrders) {
  const NsNode p = Make(m_tree, u"p");
  const NsNode b = Make(m_tree, u"p\\b");
  const NsNode a = Make(m_tree, u"p\\A");
  std::uint32_t count = 0;
  EXPECT_EQ(NsGetChildCount(p, &count), S_OK);
  EXPECT_EQ(count, 2u);
  // The index orders by key, the child list by creation.
  NsNode child = 0;
  EXPECT_EQ(NsGetChild(p, 0, &child), S_OK);
  EXPECT_EQ(child, a);
  EXPECT_EQ(NsGetChild(p, 1, &child), S_OK);
  EXPECT_EQ(child, b);
  // An index past the end still returns S_OK and leaves the output alone. A caller sees the end
  // only if it set the variable beforehand, here 99, in a loop usually 0.
  child = 99;
  EXPECT_EQ(NsGetChild(p, 2, &child), S_OK);
  EXPECT_EQ(child, 99u);
  NsNodeInfo info;
  // Filled with a pattern so that a field the call fails to write does not pass as zero by luck.
  std::memset(&info, 0xCC, sizeof info);
  EXPECT_EQ(NsGetNodeInfo(p, &info), S_OK);
  EXPECT_EQ(info.childCount, 2u);
}

// Accepts every node: the filter removes nothing, and its presence alone selects the index walk.
int EveryNode(NsNode, std::uintptr_t) { return 1; }

// A node's children come from its own list kept in key order; an enumeration
// with a callback walks the index instead. Both agree through creations and
// deletions in any order, with keys whose UTF-8 order differs from their
// UTF-16 order and keys that extend other keys.
TEST_F(TreeTest, ChildrenFromTheirListMatchTheIndexWalk) {
  const NsNode p = Make(m_tree, u"p");
  // With q below it this brackets p's keys in the index: '!' (21) sorts before the backslash (5C),
  // and q after p. A walk that starts too early or stops too late would pick one of them up.
  Make(m_tree, u"p!");  // a top-level key just before "\\p\\"
  Make(m_tree, u"q");
  NsEnumFilter all;
  all.callback = &EveryNode;
  // Reads p's children three ways: the filtered walk, the plain enumeration and NsGetChild by
  // index. The walk is compared with the expected paths, the other two with the walk, so a failure
  // shows which source is off.
  const auto check = [&](const std::vector<std::u16string>& expected) {
    const std::vector<NsNode> walked = Enum(m_tree, p, NsEnumChildren, &all);
    std::vector<std::u16string> paths;
    for (NsNode n : walked) paths.push_back(PathOf(n));
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(Enum(m_tree, p, NsEnumChildren), walked);
    std::vector<NsNode> byIndex;
    // The handle is set to 0 on each pass because a call past the end does not write it. The limit
    // of 100 only keeps a faulty NsGetChild from looping forever.
    for (std::uint32_t i = 0; i < 100; ++i) {
      NsNode child = 0;
      ASSERT_EQ(NsGetChild(p, i, &child), S_OK);
      if (child == 0) break;
      byIndex.push_back(child);
    }
    EXPECT_EQ(byIndex, walked);
  };
  // The surrogate pair for U+1F600. Its first unit, D83D, is below FF61, yet its UTF-8 form starts
  // with F0 and sorts after EF.
  const char16_t* emoji = u"p\\\xD83D\xDE00";
  // Created out of key order on purpose. The two deeper nodes must not show up among p's children,
  // and b! extends the name b but sorts before it.
  for (const char16_t* path : {u"p\\b", u"p\\\uFF61", emoji, u"p\\b!", u"p\\a", u"p\\a\\deep", u"p\\b\\deeper",
                               u"p\\\u0416"}) {
    Make(m_tree, path);
  }
  // By UTF-8 bytes: '!' < '\\' < 'a' < 'b' < U+0416 < U+FF61 < U+1F600 (in
  // UTF-16 order the last two swap).
  check({u"\\p\\a\\", u"\\p\\b!\\", u"\\p\\b\\", u"\\p\\\u0416\\", u"\\p\\\uFF61\\", u"\\p\\\xD83D\xDE00\\"});
  NsNode gone = 0;
  // Removes one child from the middle of the list, with its own child below it, and then the last
  // one.
  ASSERT_EQ(NsFindNode(m_tree, u"p\\b", &gone), S_OK);
  ASSERT_EQ(NsDeleteNode(gone), S_OK);
  ASSERT_EQ(NsFindNode(m_tree, emoji, &gone), S_OK);
  ASSERT_EQ(NsDeleteNode(gone), S_OK);
  // New entries must land in place: '0' (30) goes ahead of 'a', and B gets the key of the deleted
  // b and returns to its old position.
  Make(m_tree, u"p\\0");
  Make(m_tree, u"p\\B");
  check({u"\\p\\0\\", u"\\p\\a\\", u"\\p\\b!\\", u"\\p\\b\\", u"\\p\\\u0416\\", u"\\p\\\uFF61\\"});
}

// One enumeration case: where it starts, which relations it asks for and the paths expected, in
// order.
struct SEnumRow {
  const char16_t* start;  // null: no node
  std::uint32_t flags;
  std::vector<std::string> paths;
};

// Without a start node the tree itself is the start: its children are the top-level nodes, and it
// has neither self nor ancestors. Combined flags yield one list from the top down: for x\y that is
// x, then x\y, then x\y\z.
TEST_F(TreeTest, EnumerationByFlags) {
  for (const char16_t* path : {u"x", u"x\\y", u"x\\y\\z", u"x\\w", u"v"}) Make(m_tree, path);
  const auto rows = std::to_array<SEnumRow>({
      {nullptr, NsEnumChildren, {"\\v\\", "\\x\\"}},
      {nullptr, NsEnumDescendants, {"\\v\\", "\\x\\", "\\x\\w\\", "\\x\\y\\", "\\x\\y\\z\\"}},
      {nullptr, NsEnumAncestors, {}},
      {nullptr, NsEnumSelf, {}},
      {u"x\\y", NsEnumSelf, {"\\x\\y\\"}},
      {u"x", NsEnumChildren, {"\\x\\w\\", "\\x\\y\\"}},
      {u"x", NsEnumDescendants, {"\\x\\w\\", "\\x\\y\\", "\\x\\y\\z\\"}},
      {u"x\\y\\z", NsEnumAncestors, {"\\x\\", "\\x\\y\\"}},
      {u"x\\y", NsEnumSelf | NsEnumAncestors | NsEnumChildren, {"\\x\\", "\\x\\y\\", "\\x\\y\\z\\"}},
      {u"x\\y", 0x100 | NsEnumSelf, {"\\x\\y\\"}},  // only the low byte counts
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Stays 0 for the rows without a start path, which is how the API is told to begin at the
    // tree.
    NsNode start = 0;
    if (rows[i].start != nullptr) {
      ASSERT_EQ(NsFindNode(m_tree, rows[i].start, &start), S_OK);
    }
    EXPECT_EQ(Paths(Enum(m_tree, start, rows[i].flags)), rows[i].paths) << "row " << i;
  }
}

// Both results are nonzero: 0x101 for an odd handle, 0x100 for an even one. Since the test expects
// only odd handles to be kept, a callback's answer must not be read as plain "not zero".
int OddHandles(NsNode node, std::uintptr_t) { return (node & 1) != 0 ? 0x100 | 1 : 0x100; }

TEST_F(TreeTest, EnumerationFiltersAndTheTwoCallRule) {
  const NsNode p = Make(m_tree, u"p");
  std::vector<NsNode> kids;
  for (const char16_t* path : {u"p\\a", u"p\\b", u"p\\c"}) kids.push_back(Make(m_tree, path));
  // The three values differ only in case or are empty, which the required-value checks below
  // depend on.
  NsSetValue(kids[0], u"state", u"On", NsTypeText);
  NsSetValue(kids[1], u"state", u"on", NsTypeText);
  NsSetValue(kids[2], u"state", u"", NsTypeText);

  std::uint32_t count = 0;
  // Room for one 4-byte handle where three are needed. The call fails but reports 3 * 4 = 12 bytes
  // and the count, so the same variables serve for the second call.
  std::uint32_t size = 4;
  NsNode buffer[3] = {};
  EXPECT_EQ(NsEnumNodes(p, NsEnumChildren, nullptr, &count, buffer, &size, m_tree), E_OUTOFMEMORY);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(NsEnumNodes(p, NsEnumChildren, nullptr, &count, buffer, &size, m_tree), S_OK);
  EXPECT_EQ(std::vector<NsNode>(buffer, buffer + 3), kids);
  EXPECT_EQ(size, 12u);

  NsEnumFilter filter;
  filter.maxCount = 2;
  EXPECT_EQ(Enum(m_tree, p, NsEnumChildren, &filter), (std::vector<NsNode>{kids[0], kids[1]}));
  filter = {};
  // Values are compared with their case, so "on" does not match.
  filter.requiredValues[u"state"] = u"On";
  EXPECT_EQ(Enum(m_tree, p, NsEnumChildren, &filter), (std::vector<NsNode>{kids[0]}));
  // A required empty text matches the node whose value is empty and also p, which has no such
  // value at all.
  filter.requiredValues[u"state"] = u"";
  EXPECT_EQ(Enum(m_tree, p, NsEnumDescendants | NsEnumSelf, &filter), (std::vector<NsNode>{p, kids[2]}));
  // Reset first, or the required value would still apply beside the callback.
  filter = {};
  filter.callback = &OddHandles;
  for (NsNode n : Enum(m_tree, p, NsEnumChildren, &filter)) EXPECT_EQ(n & 1, 1u);

  // No relation asked for is an error, not an empty result.
  EXPECT_EQ(NsEnumNodes(p, 0, nullptr, &count, nullptr, &size, m_tree), E_INVALIDARG);
  NsTree other = 0;
  NsCreateTree(&other);
  count = 9;
  size = 0;
  // A live start node from another tree is not an error: it succeeds with nothing found, and the 9
  // in count is overwritten by 0.
  EXPECT_EQ(NsEnumNodes(p, NsEnumChildren, nullptr, &count, nullptr, &size, other), S_OK);
  EXPECT_EQ(count, 0u);
  NsDeleteNode(kids[0]);
  // A deleted start node, unlike a foreign one, fails.
  EXPECT_EQ(NsEnumNodes(kids[0], NsEnumChildren, nullptr, &count, nullptr, &size, m_tree), E_HANDLE);
  NsDeleteTree(other);
}

TEST_F(TreeTest, ValuesAndTheirBuffers) {
  const NsNode n = Make(m_tree, u"n");
  std::int32_t type = -1;
  std::uint32_t size = 0;
  EXPECT_EQ(NsGetValue(n, u"z", &type, nullptr, &size), kNsNoValue);  // z now has a name id
  // A missing value leaves the type output as it was.
  EXPECT_EQ(type, -1);
  // 12 is stored and handed back as the type even though the value is given as text.
  EXPECT_EQ(NsSetValue(n, u"a", u"abc", 12), S_OK);
  EXPECT_EQ(NsSetValue(n, u"z", u"\U0001F600x", NsTypeText), S_OK);
  // Unlike node names, value names keep their case, so these are two values.
  EXPECT_EQ(NsSetValue(n, u"Name", u"1", NsTypeText), S_OK);
  EXPECT_EQ(NsSetValue(n, u"name", u"2", NsTypeText), S_OK);
  size = 0;
  EXPECT_EQ(NsGetValue(n, u"a", &type, nullptr, &size), E_OUTOFMEMORY);
  // Three units and the terminator, 4 * 2 bytes.
  EXPECT_EQ(size, 8u);
  char16_t text[4] = {};
  EXPECT_EQ(NsGetValue(n, u"a", &type, text, &size), S_OK);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(std::u16string(text), u"abc");
  EXPECT_EQ(type, 12);
  EXPECT_EQ(ValueOf(n, u"z"), u"\U0001F600x");
  EXPECT_EQ(ValueOf(n, u"Name"), u"1");
  EXPECT_EQ(ValueOf(n, u"name"), u"2");

  // Names in name-id order: z was met first.
  std::uint32_t count = 0;
  size = 0;
  EXPECT_EQ(NsGetValueNames(n, nullptr, &size, &count), E_OUTOFMEMORY);
  EXPECT_EQ(count, 4u);
  // One pointer per name, then the texts with their terminators: z and a take 4 bytes each, Name
  // and name 10 each. With 8-byte pointers that is 32 + 28 = 60.
  EXPECT_EQ(size, 4 * sizeof(void*) + 4 + 4 + 10 + 10);
  std::vector<std::uint8_t> names(size);
  EXPECT_EQ(NsGetValueNames(n, names.data(), &size, &count), S_OK);
  std::vector<std::u16string> read;
  for (std::uint32_t i = 0; i < count; ++i) {
    const char16_t* slot = nullptr;
    std::memcpy(&slot, names.data() + i * sizeof(void*), sizeof slot);
    // Each pointer must lead into the same buffer, after the pointer table. The block is therefore
    // tied to its address: a byte copy of it would still point at the original.
    ASSERT_GE(reinterpret_cast<const std::uint8_t*>(slot), names.data());
    ASSERT_LT(reinterpret_cast<const std::uint8_t*>(slot), names.data() + names.size());
    read.emplace_back(slot);
  }
  EXPECT_EQ(read, (std::vector<std::u16string>{u"z", u"a", u"Name", u"name"}));

  EXPECT_EQ(NsRemoveValue(n, u"a"), S_OK);
  EXPECT_EQ(NsRemoveValue(n, u"a"), kNsNoValue);
  const NsNode empty = Make(m_tree, u"e");
  // With no names a null buffer is enough for success, and the 5 is replaced by 0.
  size = 5;
  EXPECT_EQ(NsGetValueNames(empty, nullptr, &size, &count), S_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0u);
}

TEST_F(TreeTest, NodeInfoRecord) {
  // Longer than the 256 units the record holds for a name, to show the cut.
  const std::u16string longName(300, u'q');
  const NsNode top = Make(m_tree, u"top");
  const NsNode n = Make(m_tree, (u"top\\" + longName).c_str());
  NsSetValue(n, u"v", u"1", NsTypeText);
  NsNodeInfo info;
  std::memset(&info, 0xCC, sizeof info);
  // The size given is not checked: the call overwrites it with the record's real size.
  info.size = 3;
  ASSERT_EQ(NsGetNodeInfo(n, &info), S_OK);
  EXPECT_EQ(info.size, 544u);
  EXPECT_EQ(info.node, n);
  EXPECT_EQ(info.parent, top);
  EXPECT_EQ(info.reserved1, 0u);
  // Read with an explicit length, because a cut name fills all 256 units and leaves no terminator.
  EXPECT_EQ(std::u16string(info.name, 256), longName.substr(0, 256));
  EXPECT_EQ(info.reserved2, 0u);
  EXPECT_EQ(info.valueCount, 1u);
  EXPECT_EQ(info.childCount, 0u);
  EXPECT_EQ(info.tree, m_tree);
  EXPECT_EQ(NsGetNodeInfo(n, nullptr), S_OK);
}

// One finished call: its label for the failure message, the code it returned and the code it
// should return.
struct SCodeRow {
  const char* call;
  HRESULT got;
  HRESULT expected;
};

// One row per entry point and failure: handles of deleted objects, 0, aliases.
TEST_F(TreeTest, ResultCodesPerEntryPoint) {
  NsTree gone = 0;
  NsCreateTree(&gone);
  // Deleting its tree below turns this into a handle that was once valid, which is a different
  // case from 0.
  const NsNode dead = Make(gone, u"d");
  const NsNode live = Make(m_tree, u"l");
  ASSERT_EQ(NsDeleteTree(gone), S_OK);
  NsNode out = 0;
  std::uint32_t u = 0;
  std::uint32_t size = 0;
  NsNodeInfo info;
  NsIoRequest bad;
  bad.kind = 7;
  bad.tree = m_tree;
  // Uses a kind the store knows, so that the result comes from the deleted tree and not from the
  // kind.
  NsIoRequest noTree;
  noTree.kind = NsIoCompressedMemory;
  noTree.tree = gone;
  // The calls run here, top to bottom, while the array is being filled; the loop below only
  // compares. Rows share out, u and size, so order matters: NsAttachNode must stay last among the
  // calls that write out. A deleted tree is kNsNotFound where it is looked up to work in, but
  // E_HANDLE when it is to be deleted.
  const auto rows = std::to_array<SCodeRow>({
      {"CreateNode deleted tree", NsCreateNode(gone, u"x", 0, &out), kNsNotFound},
      {"FindNode deleted tree", NsFindNode(gone, u"x", &out), kNsNotFound},
      {"EnumNodes deleted tree", NsEnumNodes(0, NsEnumChildren, nullptr, &u, nullptr, &size, gone), kNsNotFound},
      {"DeleteTree deleted", NsDeleteTree(gone), E_HANDLE},
      {"DeleteTree alias 0", NsDeleteTree(0), E_HANDLE},
      {"DeleteTree alias 1", NsDeleteTree(1), E_HANDLE},
      {"DeleteTree node handle", NsDeleteTree(live), E_HANDLE},
      {"GetParent dead", NsGetParent(dead, &out), E_HANDLE},
      {"GetParent 0", NsGetParent(0, &out), E_INVALIDARG},
      {"GetChild dead", NsGetChild(dead, 0, &out), E_HANDLE},
      {"GetChildCount 0", NsGetChildCount(0, &u), E_INVALIDARG},
      {"GetNodePath dead", NsGetNodePath(dead, nullptr, &size), E_HANDLE},
      {"DeleteNode dead", NsDeleteNode(dead), E_HANDLE},
      {"DeleteNode 0", NsDeleteNode(0), E_INVALIDARG},
      {"GetNodeInfo tree handle", NsGetNodeInfo(m_tree, &info), E_HANDLE},
      {"GetValue dead", NsGetValue(dead, u"v", nullptr, nullptr, &size), E_HANDLE},
      {"SetValue dead", NsSetValue(dead, u"v", u"1", 8), E_HANDLE},
      {"RemoveValue live", NsRemoveValue(live, u"v"), kNsNoValue},
      {"Advise dead", NsAdvise(dead, nullptr, nullptr, 0, &u, 0), E_HANDLE},
      {"Unadvise without subscription", NsUnadvise(1, live), kNsUnknownCookie},
      {"Unadvise 0", NsUnadvise(1, 0), E_INVALIDARG},
      {"Load unknown kind", NsLoad(&bad), E_INVALIDARG},
      {"Save unknown kind", NsSave(&bad), E_INVALIDARG},
      {"Load deleted tree", NsLoad(&noTree), kNsNotFound},
      {"Save deleted tree", NsSave(&noTree), kNsNotFound},
      {"CreateNode alias 0", NsCreateNode(0, u"alias-zero-probe", 1, &out), S_OK},
      {"ReleaseNode dead", NsReleaseNode(dead), S_OK},
      {"AttachNode dead", NsAttachNode(dead, &out), S_OK},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].got, rows[i].expected) << "row " << i << " " << rows[i].call;
  }
  EXPECT_EQ(out, dead);  // NsAttachNode writes what it is given
}

// Tree arguments 0 and 1 stand for the first and second tree of the store's list. A node made
// through each alias reveals the real handle, through the tree field of its info record.
TEST(TreeRegistry, AliasesNamesAndDeletion) {
  NsNode zeroProbe = 0;
  ASSERT_EQ(NsCreateNode(0, u"first-probe", 1, &zeroProbe), S_OK);
  NsNode oneProbe = 0;
  ASSERT_EQ(NsCreateNode(1, u"second-probe", 1, &oneProbe), S_OK);
  NsNodeInfo info;
  NsGetNodeInfo(zeroProbe, &info);
  const NsTree first = info.tree;
  NsGetNodeInfo(oneProbe, &info);
  const NsTree second = info.tree;
  EXPECT_NE(first, second);
  // Real handles must stay clear of the alias values 0 and 1.
  EXPECT_GT(first, 1u);

  NsTree main1 = 0, main2 = 0, lower = 0;
  // One name opens one tree, and the name's case counts.
  NsOpenTree(u"Main", &main1);
  NsOpenTree(u"Main", &main2);
  NsOpenTree(u"main", &lower);
  EXPECT_EQ(main1, main2);
  EXPECT_NE(main1, lower);
  EXPECT_NE(main1, first);

  // Deleting the first start-up tree moves the aliases along the list.
  ASSERT_EQ(NsDeleteTree(first), S_OK);
  EXPECT_EQ(NsGetNodeInfo(zeroProbe, &info), E_HANDLE);
  NsNode found = 0;
  EXPECT_EQ(NsFindNode(0, u"second-probe", &found), S_OK);
  EXPECT_EQ(found, oneProbe);
  ASSERT_EQ(NsDeleteTree(main1), S_OK);
  NsTree again = 0;
  // Opening a deleted tree's name makes a new tree under a new handle, so the old handle stays
  // dead.
  NsOpenTree(u"Main", &again);
  EXPECT_NE(again, main1);
  EXPECT_EQ(NsFindNode(main1, u"x", &found), kNsNotFound);
}

TEST(BlockRegistry, GivesBackOnlyRegisteredBlocksOnce) {
  // Taken from malloc because NsFreeBlock releases a registered block.
  void* block = std::malloc(16);
  int local = 0;
  // An address that was never registered is refused and left untouched, which is what lets a stack
  // address be passed here.
  EXPECT_EQ(NsFreeBlock(&local), E_INVALIDARG);
  nodestore::RegisterStoreBlock(block);
  nodestore::RegisterStoreBlock(block);
  EXPECT_EQ(NsFreeBlock(block), S_OK);
  // The second entry is still there (the block is gone: only the entry is removed).
  nodestore::RegisterStoreBlock(nullptr);
  // Null gets no special treatment: it is accepted once for its one entry, then refused.
  EXPECT_EQ(NsFreeBlock(nullptr), S_OK);
  EXPECT_EQ(NsFreeBlock(nullptr), E_INVALIDARG);
}

}  // namespace
