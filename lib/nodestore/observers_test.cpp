// Change notifications: who hears what, in which order, and how an import's
// queued events are merged.
#include <gtest/gtest.h>

#include "nodestore/testing/store-test-util.h"

namespace {

using namespace nstest;
using Lines = std::vector<std::string>;

class ObserverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(NsCreateTree(&m_tree), S_OK); }
  void TearDown() override { NsDeleteTree(m_tree); }
  NsTree m_tree = 0;
};

TEST_F(ObserverTest, AncestorsFirstThenTheNodeItself) {
  const NsNode a = Make(m_tree, u"a");
  const NsNode b = Make(m_tree, u"a\\b");
  CEventLog onA, onB, second;
  const std::uint32_t c1 = onA.Watch(a);
  onB.Watch(b);
  const std::uint32_t c2 = second.Watch(a);
  EXPECT_EQ(c2, c1 + 2);  // cookies count per tree

  Make(m_tree, u"A\\B\\C");
  EXPECT_EQ(onA.lines, (Lines{"B4 w=\\a\\ e=0 t=A\\B\\C", "A4 w=\\a\\ e=\\a\\b\\c\\ t=A\\B\\C"}));
  EXPECT_EQ(onB.lines, (Lines{"B4 w=\\a\\b\\ e=0 t=A\\B\\C", "A4 w=\\a\\b\\ e=\\a\\b\\c\\ t=A\\B\\C"}));
  onA.lines.clear();
  onB.lines.clear();

  NsSetValue(b, u"x", u"1", NsTypeText);
  NsRemoveValue(b, u"x");  // raises nothing
  EXPECT_EQ(onA.lines, (Lines{"B2 w=\\a\\ e=\\a\\b\\ t=x", "A2 w=\\a\\ e=\\a\\b\\ t=x"}));
  EXPECT_EQ(second.lines.size(), 4u);

  // A top-level node has nobody above it.
  CEventLog none;
  Make(m_tree, u"z");
  EXPECT_TRUE(none.lines.empty());
  EXPECT_EQ(NsUnadvise(12345, a), S_OK);  // unknown cookie on a watched node
  EXPECT_EQ(NsUnadvise(c1, a), S_OK);
  onA.lines.clear();
  NsSetValue(a, u"y", u"2", NsTypeText);
  EXPECT_TRUE(onA.lines.empty());
}

TEST_F(ObserverTest, DeletionEventsChildrenInside) {
  const NsNode a = Make(m_tree, u"a");
  const NsNode ab = Make(m_tree, u"a\\b");
  Make(m_tree, u"a\\b\\c");
  CEventLog log;
  log.Watch(a);
  ASSERT_EQ(NsDeleteNode(a), S_OK);
  EXPECT_EQ(log.lines, (Lines{"B1 w=\\a\\ e=\\a\\ t=\\a\\", "B1 w=\\a\\ e=\\a\\b\\ t=\\a\\b\\",
                              "B1 w=\\a\\ e=\\a\\b\\c\\ t=\\a\\b\\c\\", "A1 w=\\a\\ e=0 t=\\a\\b\\c\\",
                              "A1 w=\\a\\ e=0 t=\\a\\b\\", "A1 w=\\a\\ e=0 t=\\a\\"}));
  NsNode out = 0;
  EXPECT_EQ(NsGetParent(ab, &out), E_HANDLE);
  EXPECT_EQ(NsUnadvise(1, a), E_HANDLE);
}

TEST(ObserverTreeDeletion, DeletingATreeTellsEveryWatcher) {
  NsTree tree = 0;
  NsCreateTree(&tree);
  const NsNode a = Make(tree, u"a");
  Make(tree, u"a\\b");
  const NsNode z = Make(tree, u"z");
  CEventLog onA, onZ;
  onA.Watch(a);
  onZ.Watch(z);
  ASSERT_EQ(NsDeleteTree(tree), S_OK);
  EXPECT_EQ(onA.lines, (Lines{"B1 w=\\a\\ e=\\a\\ t=\\a\\", "B1 w=\\a\\ e=\\a\\b\\ t=\\a\\b\\",
                              "A1 w=\\a\\ e=0 t=\\a\\b\\", "A1 w=\\a\\ e=0 t=\\a\\"}));
  EXPECT_EQ(onZ.lines, (Lines{"B1 w=\\z\\ e=\\z\\ t=\\z\\", "A1 w=\\z\\ e=0 t=\\z\\"}));
}

// A watcher of a change other than a deletion holds the store shared: a
// deletion from there is refused with a code, instead of hanging the thread.
void DeleteFromCallback(std::uint32_t, NsNode, NsNode event, const char16_t*, std::uintptr_t ctx) {
  *reinterpret_cast<HRESULT*>(ctx) = NsDeleteNode(event);
}

TEST_F(ObserverTest, DeletingFromAWatcherOfAnotherChangeIsRefused) {
  const NsNode a = Make(m_tree, u"a");
  HRESULT seen = S_OK;
  std::uint32_t cookie = 0;
  NsAdvise(a, nullptr, &DeleteFromCallback, reinterpret_cast<std::uintptr_t>(&seen), &cookie, 0);
  EXPECT_EQ(NsSetValue(a, u"v", u"1", NsTypeText), S_OK);
  EXPECT_EQ(seen, kNsPossibleDeadlock);
  NsNode found = 0;
  EXPECT_EQ(NsFindNode(m_tree, u"a", &found), S_OK);
  NsUnadvise(cookie, a);
}

// Inside a deletion the store is held exclusively, so a watcher may delete:
// here the before-event of a child deletes its sibling first.
struct SSibling {
  NsNode victim;
  HRESULT result = E_FAIL;
};
void DeleteSibling(std::uint32_t code, NsNode, NsNode event, const char16_t*, std::uintptr_t ctx) {
  auto* s = reinterpret_cast<SSibling*>(ctx);
  if (code == NsEventNodeDeleted && event != 0 && event != s->victim && s->result == E_FAIL) {
    s->result = S_FALSE;  // the victim's own events come back here
    s->result = NsDeleteNode(s->victim);
  }
}

TEST_F(ObserverTest, AWatcherOfADeletionMayDelete) {
  const NsNode p = Make(m_tree, u"p");
  Make(m_tree, u"p\\a");
  SSibling s{Make(m_tree, u"p\\b")};
  Make(m_tree, u"p\\b\\c");
  NsAdvise(p, &DeleteSibling, nullptr, reinterpret_cast<std::uintptr_t>(&s), nullptr, 0);
  ASSERT_EQ(NsDeleteNode(p), S_OK);
  EXPECT_EQ(s.result, S_OK);
  EXPECT_TRUE(Enum(m_tree, 0, NsEnumDescendants).empty());
}

// A watcher that makes a child of the node being deleted, again and again:
// the node still goes, and no child outlives it.
struct SRecreate {
  NsTree tree;
  NsNode last = 0;
  int made = 0;
};
void Recreate(std::uint32_t code, NsNode, NsNode, const char16_t*, std::uintptr_t ctx) {
  auto* r = reinterpret_cast<SRecreate*>(ctx);
  if (code == NsEventNodeDeleted && NsCreateNode(r->tree, u"p\\again", 1, &r->last) == S_OK) ++r->made;
}

TEST_F(ObserverTest, ChildrenMadeDuringADeletionGoWithTheNode) {
  const NsNode p = Make(m_tree, u"p");
  SRecreate r{m_tree};
  NsAdvise(p, nullptr, &Recreate, reinterpret_cast<std::uintptr_t>(&r), nullptr, 0);
  ASSERT_EQ(NsDeleteNode(p), S_OK);
  EXPECT_EQ(r.made, 2);
  NsNode out = 0;
  EXPECT_EQ(NsGetParent(r.last, &out), E_HANDLE);
  EXPECT_EQ(NsGetParent(p, &out), E_HANDLE);
  EXPECT_TRUE(Enum(m_tree, 0, NsEnumDescendants).empty());
}

// An import queues its events and delivers each (watched node, code, phase)
// once, the first one queued, in the text order of "%d_%d_%d".
TEST_F(ObserverTest, ImportDeliversMergedEvents) {
  const NsNode s = Make(m_tree, u"s");
  CEventLog log;
  log.Watch(s);
  const std::string doc =
      "<Nodes><Node path=\"s\\one\"><a name=\"x\" value=\"1\"/></Node>"
      "<Node path=\"s\\two\"/><Node path=\"s\\three\"/></Nodes>";
  NsIoRequest request;
  request.kind = NsIoMemory;
  request.target = const_cast<char*>(doc.data());
  request.length = static_cast<std::uint32_t>(doc.size());
  request.tree = m_tree;
  ASSERT_EQ(NsLoad(&request), S_OK);
  EXPECT_EQ(log.lines, (Lines{"B4 w=\\s\\ e=0 t=\\s\\one\\", "A4 w=\\s\\ e=\\s\\one\\ t=\\s\\one\\",
                              "B8 w=\\s\\ e=\\s\\one\\ t=s\\one", "A8 w=\\s\\ e=\\s\\one\\ t=s\\one"}));

  EXPECT_EQ(Enum(m_tree, s, NsEnumChildren).size(), 3u);
}

TEST_F(ObserverTest, MergedEventsGoOutInTextOrder) {
  // A watched node whose handle starts with a digit of 2 or more, and one made
  // later whose handle has more digits and starts with 1: in text order the
  // later one comes first.
  NsNode a = 0;
  for (int i = 0; std::to_string(a)[0] < '2'; ++i) a = Make(m_tree, (u"f" + std::u16string(i + 1, u'x')).c_str());
  NsNode b = a;
  for (int i = 0; std::to_string(b).size() <= std::to_string(a).size(); ++i) {
    b = Make(m_tree, (u"g" + std::u16string(i + 1, u'y')).c_str());
  }
  ASSERT_EQ(std::to_string(b)[0], '1');
  CEventLog log;
  log.Watch(a);
  log.Watch(b);
  const std::string doc =
      "<Nodes><Node path=\"" + Narrow(PathOf(a)) + "x\"/><Node path=\"" + Narrow(PathOf(b)) + "y\"/></Nodes>";
  NsIoRequest request;
  request.kind = NsIoMemory;
  request.target = const_cast<char*>(doc.data());
  request.length = static_cast<std::uint32_t>(doc.size());
  request.tree = m_tree;
  ASSERT_EQ(NsLoad(&request), S_OK);
  ASSERT_EQ(log.lines.size(), 8u);
  const std::string wb = " w=" + Narrow(PathOf(b)) + " ";
  for (int i = 0; i < 4; ++i) EXPECT_NE(log.lines[i].find(wb), std::string::npos) << log.lines[i];
}

TEST_F(ObserverTest, NoWatchersNoEvents) {
  const std::string doc = "<Nodes><Node path=\"q\"/></Nodes>";
  NsIoRequest request;
  request.kind = NsIoMemory;
  request.target = const_cast<char*>(doc.data());
  request.length = static_cast<std::uint32_t>(doc.size());
  request.tree = m_tree;
  EXPECT_EQ(NsLoad(&request), S_OK);
}

}  // namespace
