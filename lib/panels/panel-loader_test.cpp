// The description loader: value syntaxes, rows, bounds, the file-then-resource
// import, sub-panel references and value references.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "controls/text-utils.h"
#include "panels/skin-panel.h"

namespace ob_panels {
namespace {

// Checks how store nodes and description files become panel items. The fixture's tests write
// values into scratch nodes below m_root, load them through AddItem into the shared m_panel and
// then look at the item's fields; the values must be in place before the load, which is when they
// are read. Other tests call the row layout, the bounds and the file import directly. Load scopes
// are judged by their counts of reads and copies and by how independent the loaded items are of
// each other.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

class LoaderTest : public ::testing::Test {
 protected:
  // One item loaded from a scratch node holding `values`.
  CSkinPanelItem* LoadOne(const std::map<std::wstring, std::wstring>& values) {
    CStoreNode node = m_root.CreateChild(L"item" + std::to_wstring(m_next++));
    for (const auto& [k, v] : values) node.SetValue(k, v);
    CSkinPanelItem* item = nullptr;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns the
    // item. Callers go on using earlier pointers after further loads, so adding to m_panel must
    // not move its items.
    EXPECT_EQ(m_panel.AddItem(node, &item), S_OK);
    return item;
  }
  CTempStoreNode m_root;
  CSkinPanel m_panel;
  CStoreNode m_look;
  int m_next = 0;
};

TEST_F(LoaderTest, ItemValueSyntaxes) {
  // Missing and empty pieces are 0, and whatever follows the fourth is ignored. The blank after a
  // comma makes an empty piece of its own, so the first case reads as 10, empty, 20, 30 with 40
  // left over.
  struct RectCase {
    const wchar_t* text;
    int x, y, cx, cy;
  } rects[] = {{L"10, 20,30,40", 10, 0, 20, 30}, {L"1,2,3,4,5", 1, 2, 3, 4}, {L"1,,2", 1, 0, 2, 0}, {L"", 0, 0, 0, 0}};
  for (const RectCase& c : rects) {
    CSkinPanelItem* item = LoadOne({{L"rect", c.text}});
    EXPECT_EQ(item->base.x, c.x) << Narrow(c.text);
    EXPECT_EQ(item->base.y, c.y) << Narrow(c.text);
    EXPECT_EQ(item->base.cx, c.cx) << Narrow(c.text);
    EXPECT_EQ(item->base.cy, c.cy) << Narrow(c.text);
  }
  // Empty pieces are skipped here, not counted as 0 as in a rectangle: 0,,255 is red 0 and green
  // 255. Channels left out are 0, but an empty text gives white.
  struct ColourCase {
    const wchar_t* text;
    COLORREF colour;
  } colours[] = {{L"255", RGB(255, 0, 0)}, {L"0,128", RGB(0, 128, 0)}, {L"0,,255", RGB(0, 255, 0)}, {L"", RGB(255, 255, 255)}};
  for (const ColourCase& c : colours)
    EXPECT_EQ(LoadOne({{L"class", L"text"}, {L"color", c.text}})->base.textColour, c.colour) << Narrow(c.text);
  // The flags add up: sizex 1, sizey 2, movex 4, movey 8, so sizex with movey is 9. Upper and
  // lower case are equal, a word without a number means 100, and empty or unknown words are
  // skipped. A blank before a word makes it unknown, and digits after a closing percent sign void
  // the word.
  struct ResizeCase {
    const wchar_t* text;
    int flags, sizex, movex, movey;
  } resizes[] = {{L"SizeX", 1, 100, 100, 100},
                 {L"movex%50%", 4, 100, 50, 100},
                 {L"movex%5%0", 0, 100, 100, 100},
                 {L"sizex%50,movey%25", 9, 50, 100, 25},
                 {L"sizex%50, movey%25", 1, 50, 100, 100},
                 {L"SIZEY%30,,MoveX", 6, 100, 100, 100},
                 {L"sizex%40,\u00e9,movey%%7", 9, 40, 100, 7}};
  for (const ResizeCase& c : resizes) {
    CSkinPanelItem* item = LoadOne({{L"resizedata", c.text}, {L"rect", L"1,2,3,4"}});
    EXPECT_EQ(item->resize.flags, c.flags) << Narrow(c.text);
    EXPECT_EQ(item->resize.sizex, c.sizex) << Narrow(c.text);
    EXPECT_EQ(item->resize.movex, c.movex) << Narrow(c.text);
    EXPECT_EQ(item->resize.movey, c.movey) << Narrow(c.text);
    // Left 1 plus width 3 gives right 4: the resize base holds edges, while the text holds a
    // width.
    EXPECT_EQ(item->resize.rect.right, 4) << "the loaded rectangle is the base";
  }
  EXPECT_EQ(LoadOne({})->mergeFlags, 127);
  // A written 0 is kept here and differs from a missing value. For text_options below, 0 counts as
  // missing and gives the default 288.
  EXPECT_EQ(LoadOne({{L"copy_options", L"0"}})->mergeFlags, 0);
  EXPECT_EQ(LoadOne({{L"class", L"text"}})->base.textFormat, 288u);
  EXPECT_EQ(LoadOne({{L"class", L"text"}, {L"text_options", L"0"}})->base.textFormat, 288u);
  EXPECT_EQ(LoadOne({{L"class", L"text"}, {L"text_options", L"37"}})->base.textFormat, 37u);
  EXPECT_EQ(LoadOne({{L"class", L"Text"}})->GetKind(), kKindNone);
  EXPECT_EQ(LoadOne({{L"class", L"windowslot"}})->GetKind(), kKindWindowSlot);
  // Having an onclick makes an item active even when its target does not exist; a written active
  // value overrides that.
  EXPECT_EQ(LoadOne({{L"onclick", L"\\nowhere"}})->active, 1);
  EXPECT_EQ(LoadOne({{L"onclick", L"\\nowhere"}, {L"active", L"0"}})->active, 0);
  EXPECT_EQ(LoadOne({})->active, 0);
  // Only the low byte is kept, with no clamping to 255: 300 becomes 44.
  EXPECT_EQ(LoadOne({{L"transparency", L"300"}})->base.alpha, 300 & 0xFF);
  EXPECT_EQ(LoadOne({})->base.alpha, 255);
}

TEST_F(LoaderTest, SubPanelReferences) {
  CStoreNode look = m_root.CreateChild(L"look");
  look.SetValue(L"transparency", L"77");
  CStoreNode many = m_root.CreateChild(L"many");
  many.CreateChild(L"a");
  many.CreateChild(L"b");
  CSkinPanelItem* single = LoadOne({{L"onhover", look.GetPath()}, {L"onclick", many.GetPath()}});
  ASSERT_TRUE(single->panels[kSlotHover]);
  ASSERT_EQ(single->panels[kSlotHover]->GetItemCount(), 1) << "a node without children is the one item";
  EXPECT_EQ(single->panels[kSlotHover]->GetItem(0)->base.alpha, 77);
  EXPECT_EQ(single->panels[kSlotClick]->GetItemCount(), 2);
  EXPECT_TRUE(single->panels[kSlotFrames]) << "every item gets a frame queue";

  // A reference to the item's own node leaves the slot empty.
  CStoreNode self = m_root.CreateChild(L"self");
  self.SetValue(L"onhover", self.GetPath());
  // A node that loaded itself as its own sub-panel would meet the same reference again without
  // end. Skipping it counts as success, not as a failed load.
  EXPECT_EQ(m_panel.LoadSubPanel(self, L"onhover", single->panels[kSlotDblClick]), S_OK);
  EXPECT_FALSE(single->panels[kSlotDblClick]);

  // A missing node imports the description its first piece names (here from
  // the resource), and nothing outside the program's folder.
  CSkinPanelItem* imported = LoadOne({{L"onhover", L"subpanel.xml\\look"}});
  ASSERT_TRUE(imported->panels[kSlotHover]);
  EXPECT_EQ(imported->panels[kSlotHover]->GetItem(0)->base.alpha, 40);
}

TEST_F(LoaderTest, ReferencesThatLeaveTheFolderAreRefused) {
  const std::filesystem::path bin = Narrow(ob_ctl::GetModuleFolder());
  // The module folder ends in a separator, so the first parent_path only strips that and the
  // second goes up one level, to where "../" leads from the program.
  const std::filesystem::path outside = bin.parent_path().parent_path() / "panels-outside.xml";
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a reference is tried. Its node has the path checked below, where an import would show.
  std::ofstream(outside) << "<Nodes><Node path='panels-outside.xml\\look'><a name='transparency' value='9'/></Node></Nodes>";
  for (const wchar_t* ref : {L"../panels-outside.xml\\look", L"..\\panels-outside.xml\\look"}) {
    CSkinPanelItem* item = LoadOne({{L"onhover", ref}});
    EXPECT_FALSE(item->panels[kSlotHover]) << Narrow(ref);
  }
  EXPECT_FALSE(CStoreNode(L"panels-outside.xml\\look", 0).IsOpen()) << "nothing was imported";
  // Starts as true so that the check below proves the call writes false on failure.
  bool found = true;
  EXPECT_EQ(ResolveValueRef(Narrow(ob_ctl::GetModuleFolder()).empty() ? L"" : ob_ctl::GetModuleFolder(),
                            L"../../panels-outside.xml:panels-outside.xml\\look", &found),
            L"");
  EXPECT_FALSE(found);
  EXPECT_FALSE(CStoreNode(L"panels-outside.xml\\look", 0).IsOpen());
  std::filesystem::remove(outside);
}

TEST_F(LoaderTest, ValueReferences) {
  CStoreNode target = m_root.CreateChild(L"valued");
  target.SetValue(L"value", L"referenced text");
  bool found = false;
  EXPECT_EQ(ResolveValueRef(L"", target.GetPath(), &found), L"referenced text");
  EXPECT_TRUE(found);
  // The part before the colon names a file to import, the rest the node. found is still true from
  // the call before, so this also shows that it is reset.
  EXPECT_EQ(ResolveValueRef(ob_ctl::GetModuleFolder(), L"nosuchfile.xml : " + target.GetPath(), &found), L"")
      << "a file part whose import fails gives no text even when the node exists";
  EXPECT_FALSE(found);
  EXPECT_EQ(LoadOne({{L"class", L"text"}, {L"value_ref", target.GetPath()}, {L"value", L"ignored"}})->base.text,
            L"referenced text");
}

// Within a load scope a set template is read once and copied for the next
// sets: each copy is its own (members moved by its own set, texts apart), a
// second template and a template under the excluded entries are read, and an
// import in the meantime makes the next set read its template again.
TEST_F(LoaderTest, ALoadScopeReadsATemplateOnceAndCopiesIt) {
  // Builds a set of two members that later checks address by position: 0 is the label, 1 the box.
  // m_look must be filled first, because the box stores its path as the hover reference.
  const auto makeTemplate = [this](const std::wstring& name, const std::wstring& text, CStoreNode parent) {
    CStoreNode tpl = parent.CreateChild(name);
    CStoreNode label = tpl.CreateChild(L"alabel");
    label.SetValue(L"class", L"text");
    label.SetValue(L"value", text);
    label.SetValue(L"rect", L"1,2,30,10");
    label.SetValue(L"fontsize", L"9");
    CStoreNode box = tpl.CreateChild(L"bbox");
    box.SetValue(L"class", L"shape");
    box.SetValue(L"rect", L"0,0,40,20");
    box.SetValue(L"onhover", m_look.GetPath());
    return tpl;
  };
  m_look = m_root.CreateChild(L"look");
  m_look.SetValue(L"transparency", L"77");
  const CStoreNode first = makeTemplate(L"first", L"one", m_root);
  const CStoreNode second = makeTemplate(L"second", L"two", m_root);
  CStoreNode entries = m_root.CreateChild(L"entries");
  CStoreNode own = makeTemplate(L"own", L"mine", entries);

  // Loaded without a scope, for comparison.
  CSkinPanelItem* plain = LoadOne({{L"class", L"set"}, {L"items", first.GetPath()}, {L"rect", L"5,6,40,20"}});
  // Opened after plain was loaded, so that load stays outside the counts. Sets whose template lies
  // below the given path are read anew each time.
  const CPanelLoadScope scope(entries.GetPath());
  const auto set = [this](const CStoreNode& tpl, const wchar_t* rect) {
    return LoadOne({{L"class", L"set"}, {L"items", tpl.GetPath()}, {L"rect", rect}});
  };
  CSkinPanelItem* a = set(first, L"5,6,40,20");
  CSkinPanelItem* b = set(first, L"100,50,40,20");
  EXPECT_EQ(scope.Reads(), 1);
  EXPECT_EQ(scope.Copies(), 1);
  for (CSkinPanelItem* item : {plain, a, b}) {
    const PanelRef& members = item->panels[kSlotItems];
    ASSERT_TRUE(members);
    ASSERT_EQ(members->GetItemCount(), 2);
    EXPECT_EQ(members->GetItem(0)->name, L"alabel");
    EXPECT_EQ(members->GetItem(0)->current.text, L"one");
    EXPECT_EQ(members->GetItem(0)->GetKind(), kKindText);
    EXPECT_NE(members->GetItem(0)->current.font, nullptr);
    EXPECT_EQ(members->GetItem(0)->base.cx, 30);
    ASSERT_TRUE(members->GetItem(1)->panels[kSlotHover]);
    EXPECT_EQ(members->GetItem(1)->panels[kSlotHover]->GetItem(0)->base.alpha, 77);
    EXPECT_TRUE(members->GetItem(1)->panels[kSlotFrames]);
  }
  EXPECT_EQ(a->panels[kSlotItems]->GetItem(0)->GetRect().left, plain->panels[kSlotItems]->GetItem(0)->GetRect().left);
  EXPECT_EQ(a->panels[kSlotItems]->GetItem(0)->GetRect().left, 6) << "moved by its own set";
  // A copy is placed from the template's own coordinates: 100 + 1 = 101 across and 50 + 2 = 52
  // down. Copying the members already moved for a would give 106.
  EXPECT_EQ(b->panels[kSlotItems]->GetItem(0)->GetRect().left, 101) << "moved by its own set";
  EXPECT_EQ(b->panels[kSlotItems]->GetItem(0)->GetRect().top, 52);
  EXPECT_NE(a->panels[kSlotItems], b->panels[kSlotItems]);
  EXPECT_NE(a->panels[kSlotItems]->GetItem(1)->panels[kSlotHover], b->panels[kSlotItems]->GetItem(1)->panels[kSlotHover]);
  EXPECT_NE(a->panels[kSlotItems]->GetItem(0)->current.font, b->panels[kSlotItems]->GetItem(0)->current.font);
  b->panels[kSlotItems]->GetItem(0)->SetText(L"changed");
  EXPECT_EQ(a->panels[kSlotItems]->GetItem(0)->current.text, L"one");
  EXPECT_EQ(set(first, L"0,0,40,20")->panels[kSlotItems]->GetItem(0)->current.text, L"one");
  EXPECT_EQ(scope.Copies(), 2);

  EXPECT_EQ(set(second, L"0,0,40,20")->panels[kSlotItems]->GetItem(0)->current.text, L"two");
  EXPECT_EQ(scope.Reads(), 2);

  // The entries the page writes are read each time, so a change shows.
  EXPECT_EQ(set(own, L"0,0,40,20")->panels[kSlotItems]->GetItem(0)->current.text, L"mine");
  CStoreNode label;
  ASSERT_EQ(own.OpenChild(L"alabel", &label), S_OK);
  label.SetValue(L"value", L"rewritten");
  EXPECT_EQ(set(own, L"0,0,40,20")->panels[kSlotItems]->GetItem(0)->current.text, L"rewritten");
  EXPECT_EQ(scope.Reads(), 2) << "read as without a scope, nothing kept";
  EXPECT_EQ(scope.Copies(), 2);

  // Bounds: each template its own, the entries' measured again.
  const auto bounds = [this](const CStoreNode& tpl) {
    CStoreNode node = m_root.CreateChild(L"bounds" + std::to_wstring(m_next++));
    node.SetValue(L"items", tpl.GetPath());
    node.SetValue(L"rect", L"3,4,0,0");
    // The position comes from the node's own rectangle, the size from the members. For first, the
    // label reaches 31 and 12 and the box 40 and 20, so the result is 3, 4, 40, 20.
    const SkinRect r = CalcItemsBounds(node);
    return std::vector<int>{r.x, r.y, r.cx, r.cy};
  };
  CStoreNode wide;
  ASSERT_EQ(second.OpenChild(L"bbox", &wide), S_OK);
  wide.SetValue(L"rect", L"0,0,90,20");
  EXPECT_EQ(bounds(first), (std::vector<int>{3, 4, 40, 20}));
  EXPECT_EQ(bounds(second), (std::vector<int>{3, 4, 90, 20}));
  // Measured again after second, because a kept size must belong to its template and not to
  // whichever was measured last.
  EXPECT_EQ(bounds(first), (std::vector<int>{3, 4, 40, 20}));
  EXPECT_EQ(bounds(own), (std::vector<int>{3, 4, 40, 20}));
  CStoreNode ownBox;
  ASSERT_EQ(own.OpenChild(L"bbox", &ownBox), S_OK);
  ownBox.SetValue(L"rect", L"0,0,60,30");
  EXPECT_EQ(bounds(own), (std::vector<int>{3, 4, 60, 30}));

  // An import drops the kept templates.
  ASSERT_EQ(LoadPanelXml(ob_ctl::GetModuleFolder() + L"subpanel.xml"), S_OK);
  EXPECT_EQ(set(first, L"0,0,40,20")->panels[kSlotItems]->GetItem(0)->current.text, L"one");
  // first had been read before, so this third read is due to the import in between, which may have
  // changed the nodes a kept template came from.
  EXPECT_EQ(scope.Reads(), 3);
  {
    const CPanelLoadScope inner(L"");
    EXPECT_EQ(inner.Copies(), 2) << "an inner scope shares the outer one";
    set(first, L"0,0,40,20");
  }
  EXPECT_EQ(scope.Copies(), 3);
}

TEST(ArrangeItemsTest, RowsAndWideItems) {
  // In the first case the items of a row stand at 10 and 10 + 30 + 10 = 50, and the next row
  // starts at top + item height + gap = 3 + 10 + 5 = 18.
  struct Case {
    const char* what;
    std::vector<int> widths;
    std::uint32_t width, gap, margin, top;
    std::vector<POINT> expected;
  } cases[] = {
      // W = 100 - 2x10 = 80; 30 + 0 < 80, 30 + 32 < 80: two a row, spacing (80 - 60) / 2.
      {"two a row", {30, 30, 30}, 100, 5, 10, 3, {{10, 3}, {50, 3}, {10, 18}}},
      // 3 x margin >= width: the width stays.
      {"wide margin", {20}, 50, 0, 20, 0, {{20, 0}}},
      // An item as wide as the row stands alone on its own row.
      {"as wide as the row", {10, 80, 10}, 100, 0, 10, 0, {{10, 0}, {10, 10}, {10, 20}}},
      {"wider than the row", {120}, 100, 0, 10, 0, {{10, 0}}},
  };
  for (const Case& c : cases) {
    CSkinPanel panel;
    for (int w : c.widths) {
      CSkinPanelItem* item = panel.GetItem(panel.AppendItem());
      item->base.cx = w;
      item->base.cy = 10;
    }
    panel.ArrangeItems(c.width, c.gap, c.margin, c.top);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(panel.GetItem(static_cast<int>(i))->base.x, c.expected[i].x) << c.what << " item " << i;
      EXPECT_EQ(panel.GetItem(static_cast<int>(i))->base.y, c.expected[i].y) << c.what << " item " << i;
    }
  }
}

TEST(CalcItemsBoundsTest, ExtentOfTheChildren) {
  CTempStoreNode root;
  root.SetValue(L"rect", L"5,6,1,1");
  root.CreateChild(L"a").SetValue(L"rect", L"0,0,30,10");
  root.CreateChild(L"b").SetValue(L"rect", L"20,15,5,20");
  // The node's own size of 1 x 1 is ignored. The width is the larger of 0 + 30 and 20 + 5, the
  // height the larger of 0 + 10 and 15 + 20.
  const SkinRect r = CalcItemsBounds(root);
  EXPECT_EQ(r.x, 5);
  EXPECT_EQ(r.y, 6);
  EXPECT_EQ(r.cx, 30);
  EXPECT_EQ(r.cy, 35);
  CTempStoreNode empty;
  const SkinRect none = CalcItemsBounds(empty);
  EXPECT_EQ(none.cx, 0);
  // The text is written without blanks; as the syntax cases show, a blank would shift the numbers
  // when it is read back.
  ASSERT_EQ(WriteRectValue(empty, L"rect", SkinRect{1, -2, 3, 4}), S_OK);
  EXPECT_EQ(empty.GetValueString(L"rect"), L"1,-2,3,4");
}

TEST(PanelLoadTest, FileBesideTheProgramThenResource) {
  const std::wstring file = ob_ctl::GetModuleFolder() + L"filepanel.xml";
  std::ofstream(Narrow(file)) << "<Nodes><Node path='filepanel.xml\\p\\layout'>"
                                 "<a name='windowtext' value='from file'/></Node></Nodes>";
  CSkinPanel panel;
  ASSERT_EQ(panel.Load(file, L"filepanel.xml\\p"), S_OK);
  EXPECT_EQ(panel.GetTitle(), L"from file");
  std::filesystem::remove(Narrow(file));
  // The same call on the same panel with the file gone: the load must import again and replace the
  // title it took from the file.
  ASSERT_EQ(panel.Load(file, L"filepanel.xml\\p"), S_OK);
  EXPECT_EQ(panel.GetTitle(), L"from resource");
  EXPECT_EQ(panel.GetItemCount(), 1);
  CSkinPanel missing;
  EXPECT_TRUE(FAILED(missing.Load(ob_ctl::GetModuleFolder() + L"absent-panel.xml", L"absent-panel.xml\\p")));
}

TEST(PanelLoadTest, EveryKindFromTheResource) {
  CSkinPanel panel;
  ASSERT_EQ(panel.Load(ob_ctl::GetModuleFolder() + L"testpanel.xml", L"testpanel.xml\\main"), S_OK);
  EXPECT_EQ(panel.GetTitle(), L"Every kind");
  EXPECT_EQ(panel.GetItemCount(), 7);
  const RECT r = panel.GetRect();
  EXPECT_EQ(r.right, 200) << "an empty background_rect takes the picture's size";
  EXPECT_EQ(r.bottom, 100);
  CSkinPanelItem* set = nullptr;
  ASSERT_EQ(panel.FindItemByName(L"group", nullptr, &set), S_OK);
  CSkinPanelItem* member = set->panels[kSlotItems]->GetItem(0);
  EXPECT_EQ(member->base.x, 136) << "members are placed relative to their set";
  EXPECT_EQ(member->base.y, 40);
  CSkinPanelItem* anim = nullptr;
  ASSERT_EQ(panel.FindItemByName(L"anim", nullptr, &anim), S_OK);
  EXPECT_EQ(anim->panels[kSlotFrames]->GetItemCount(), 1) << "animation frames are queued at load";
  CSkinPanelItem* pic = nullptr;
  ASSERT_EQ(panel.FindItemByName(L"pic", nullptr, &pic), S_OK);
  ASSERT_TRUE(pic->base.image);
  // The item keeps the full path of its picture, below the program's folder.
  EXPECT_EQ(pic->base.imageName, ob_ctl::GetModuleFolder() + L"dot.png");
  EXPECT_EQ(pic->active, 1);
}

}  // namespace
}  // namespace ob_panels
