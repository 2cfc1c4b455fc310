// The panel model: looks and their merge, the item state machine, frame
// sequences, navigation, dynamic panel entries and the animation timers.
#include <gtest/gtest.h>

#include <cwchar>
#include <memory>

#include "panels/panel-template.h"
#include "panels/skin-panel.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"

namespace ob_panels {
namespace {

CSkinPanelItem* AddItem(CSkinPanel& panel, const std::wstring& name, int kind, int x = 0, int y = 0, int cx = 10,
                        int cy = 10) {
  CSkinPanelItem* item = panel.GetItem(panel.AppendItem());
  item->name = name;
  item->base.kind = kind;
  item->base.x = x;
  item->base.y = y;
  item->base.cx = cx;
  item->base.cy = cy;
  item->mergeFlags = kMergeDefault;
  SkinTextStyle::Merge(&item->base, &item->current, item->mergeFlags);
  return item;
}

// A look panel of one item whose base look carries `alpha` (image part only).
PanelRef LookPanel(BYTE alpha, const std::wstring& text = L"") {
  auto panel = std::make_shared<CSkinPanel>();
  CSkinPanelItem* look = AddItem(*panel, L"look", kKindPicture);
  look->base.alpha = alpha;
  look->base.text = text;
  look->mergeFlags = kMergeImage | kMergeText;
  return panel;
}

TEST(SkinTextStyleTest, MergeFlagsTable) {
  auto image = std::make_shared<CImage>();
  SkinTextStyle dest;
  dest.x = 5;
  dest.y = 6;
  dest.text = L"keep";
  dest.image = image;
  struct Case {
    const char* what;
    int flags;
    SkinTextStyle source;
    int x, y;
    std::wstring text;
    bool imageKept;
    BYTE alpha;
  };
  SkinTextStyle zero;
  SkinTextStyle faded;
  faded.alpha = 80;
  SkinTextStyle named;
  named.text = L"new";
  named.kind = kKindText;
  const Case cases[] = {
      {"position, set values only", kMergePosition, zero, 5, 6, L"keep", true, 255},
      {"position, every value", kMergePosition | kMergeAll, zero, 0, 0, L"keep", true, 255},
      {"image part without image keeps it, copies alpha", kMergeImage, faded, 5, 6, L"keep", true, 80},
      {"image part, every value drops the image", kMergeImage | kMergeAll, zero, 5, 6, L"keep", false, 255},
      {"empty text kept", kMergeText, zero, 5, 6, L"keep", true, 255},
      {"empty text with every value", kMergeText | kMergeAll, zero, 5, 6, L"", true, 255},
      {"text copied", kMergeText, named, 5, 6, L"new", true, 255},
  };
  for (const Case& c : cases) {
    SkinTextStyle d = dest;
    SkinTextStyle::Merge(&c.source, &d, c.flags);
    EXPECT_EQ(d.x, c.x) << c.what;
    EXPECT_EQ(d.y, c.y) << c.what;
    EXPECT_EQ(d.text, c.text) << c.what;
    EXPECT_EQ(d.image != nullptr, c.imageKept) << c.what;
    EXPECT_EQ(d.alpha, c.alpha) << c.what;
  }
  SkinTextStyle d = dest;
  SkinTextStyle::Merge(&d, &d, kMergeDefault | kMergeAll);
  EXPECT_EQ(d.text, L"keep") << "a look merged into itself stays";
}

// A merged font is the destination's own: made from the source's description,
// kept while the description stays, replaced when it changes.
TEST(SkinTextStyleTest, AMergedFontIsTheDestinationsOwn) {
  const auto font = [](int height, int weight) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    std::wcscpy(lf.lfFaceName, L"DejaVu Sans");
    return ::CreateFontIndirectW(&lf);
  };
  const auto heightOf = [](HFONT f) {
    LOGFONTW lf{};
    return ::GetObjectW(f, sizeof lf, &lf) != 0 ? lf.lfHeight : 0;
  };
  SkinTextStyle source;
  source.SetFont(font(-13, 400));
  SkinTextStyle d;
  SkinTextStyle::Merge(&source, &d, kMergeText);
  ASSERT_NE(d.font, nullptr);
  EXPECT_NE(d.font, source.font);
  EXPECT_EQ(heightOf(d.font), -13);
  const HFONT first = d.font;
  SkinTextStyle::Merge(&source, &d, kMergeText);
  EXPECT_EQ(d.font, first) << "an equal description keeps the font";
  SkinTextStyle bold;
  bold.SetFont(font(-13, 700));
  SkinTextStyle::Merge(&bold, &d, kMergeText);
  LOGFONTW lf{};
  ASSERT_NE(::GetObjectW(d.font, sizeof lf, &lf), 0);
  EXPECT_EQ(lf.lfWeight, 700) << "another description makes another font";
  EXPECT_NE(d.font, bold.font);
  EXPECT_EQ(::GetObjectW(first, sizeof lf, &lf), 0) << "the replaced font is gone";
}

TEST(PanelStateTest, SelectDeselectInGroups) {
  CSkinPanel panel;
  CSkinPanelItem* a = AddItem(panel, L"a", kKindPicture);
  CSkinPanelItem* b = AddItem(panel, L"b", kKindPicture);
  CSkinPanelItem* loose = AddItem(panel, L"loose", kKindPicture);
  CSkinPanelItem* plain = AddItem(panel, L"plain", kKindPicture);
  for (CSkinPanelItem* i : {a, b, loose}) i->panels[kSlotClick] = LookPanel(50);
  a->groupid = b->groupid = 7;

  panel.SetItemState(a, kStateSelect);
  EXPECT_EQ(a->selected, 1);
  EXPECT_EQ(a->current.alpha, 50);
  // b was never selected, yet gets its base look back.
  b->current.alpha = 99;
  panel.SetItemState(a, kStateSelect);
  EXPECT_EQ(a->selected, 1) << "a grouped item stays selected when the group has others";
  EXPECT_EQ(b->current.alpha, 255);

  panel.SetItemState(b, kStateSelect);
  EXPECT_EQ(b->selected, 1);
  EXPECT_EQ(a->selected, 0);
  EXPECT_EQ(a->current.alpha, 255);

  panel.SetItemState(loose, kStateSelect);
  EXPECT_EQ(loose->selected, 1);
  panel.SetItemState(loose, kStateSelect);
  EXPECT_EQ(loose->selected, 0) << "an ungrouped item toggles";
  EXPECT_EQ(loose->current.alpha, 255);

  panel.SetItemState(plain, kStateSelect);
  EXPECT_EQ(plain->selected, 0) << "no onclick panel: code 2 is ignored";
}

TEST(PanelStateTest, DisableEnableClearHover) {
  CSkinPanel panel;
  CSkinPanelItem* item = AddItem(panel, L"i", kKindText);
  item->base.text = L"base";
  item->current.text = L"base";
  panel.SetItemState(item, kStateDisable);
  EXPECT_EQ(item->disabled, 0) << "without an ondisable panel nothing changes";
  item->panels[kSlotDisable] = LookPanel(30);
  panel.SetItemState(item, kStateDisable);
  EXPECT_EQ(item->disabled, 1);
  EXPECT_EQ(item->current.alpha, 30);
  // A new text keeps the disabled look, the colour of a link included.
  item->base.textColour = RGB(35, 96, 168);
  item->panels[kSlotDisable]->GetItem(0)->base.textColour = RGB(160, 160, 160);
  item->SetText(L"renamed");
  EXPECT_EQ(item->current.text, L"renamed");
  EXPECT_EQ(item->current.alpha, 30);
  EXPECT_EQ(item->current.textColour, RGB(160, 160, 160));
  panel.SetItemState(item, kStateEnable);
  EXPECT_EQ(item->disabled, 0);

  item->panels[kSlotHover] = LookPanel(255, L"hover");
  item->panels[kSlotHoverLeave] = LookPanel(255, L"left");
  item->selected = 1;
  panel.SetItemState(item, kStateHover);
  EXPECT_EQ(item->current.text, L"hover") << "text items take the hover look even when selected";
  panel.SetItemState(item, kStateLeave);
  EXPECT_EQ(item->current.text, L"left");

  panel.SetItemState(item, kStateClear);
  EXPECT_EQ(item->current.text, L"");
  EXPECT_EQ(item->current.image, nullptr);
  item->SetText(L"");
  EXPECT_EQ(item->current.text, L"") << "an empty text changes nothing drawn";
  item->SetText(L"new");
  EXPECT_EQ(item->current.text, L"new");
}

TEST(PanelAnimationTest, FrameSequencesWithMarkers) {
  CSkinPanel panel;
  CSkinPanelItem* item = AddItem(panel, L"anim", kKindAnimation);
  item->panels[kSlotFrames] = std::make_shared<CSkinPanel>();
  auto frames = std::make_shared<CSkinPanel>();
  CSkinPanelItem* f1 = AddItem(*frames, L"f1", kKindAnimation);
  f1->base.alpha = f1->current.alpha = 11;
  f1->frameDelay = 70;
  CSkinPanelItem* f2 = AddItem(*frames, L"f2", kKindAnimation);
  f2->base.alpha = f2->current.alpha = 22;
  f2->frameDelay = 90;
  item->panels[kSlotHover] = frames;

  // Hover: restart marker, f1, f2, stop marker.
  panel.SetItemState(item, kStateHover);
  ASSERT_EQ(item->panels[kSlotFrames]->GetItemCount(), 4);
  int delay = 0;
  ASSERT_TRUE(CSkinPanel::AdvanceAnimation(item, &delay));
  EXPECT_EQ(item->current.alpha, 11);
  EXPECT_EQ(delay, 70);
  ASSERT_TRUE(CSkinPanel::AdvanceAnimation(item, &delay));
  EXPECT_EQ(item->current.alpha, 22);
  EXPECT_EQ(delay, 90);
  EXPECT_FALSE(CSkinPanel::AdvanceAnimation(item, &delay)) << "the stop marker ends it";
  EXPECT_EQ(item->current.alpha, 22);

  // A loop frame: its own look, then frame 1 after 4 ms.
  panel.SetItemState(item, kStateRestartFrames);
  f2->frameDelay = kFrameLoop;
  panel.SetItemState(item, kStateAddFrame, f1);
  panel.SetItemState(item, kStateAddFrame, f2);
  ASSERT_TRUE(CSkinPanel::AdvanceAnimation(item, &delay));
  ASSERT_TRUE(CSkinPanel::AdvanceAnimation(item, &delay));
  EXPECT_EQ(item->current.alpha, 22);
  EXPECT_EQ(delay, 4);
  EXPECT_EQ(item->frameIndex, 0);
  ASSERT_TRUE(CSkinPanel::AdvanceAnimation(item, &delay));
  EXPECT_EQ(item->current.alpha, 11);

  CSkinPanelItem bare;
  EXPECT_FALSE(CSkinPanel::AdvanceAnimation(&bare, &delay));
  EXPECT_EQ(panel.PlayFrames(nullptr, item, nullptr), E_INVALIDARG);
}

TEST(PanelNavigationTest, StepAndNextItem) {
  CSkinPanel panel;
  CSkinPanelItem* a = AddItem(panel, L"a", kKindPicture);
  CSkinPanelItem* b = AddItem(panel, L"b", kKindPicture);
  CSkinPanelItem* c = AddItem(panel, L"c", kKindPicture);
  a->active = c->active = 1;
  struct Case {
    const char* what;
    CSkinPanelItem* start;
    bool selectable;
    int direction;
    bool wrap;
    CSkinPanelItem* expected;
  } cases[] = {
      {"forward skips the inactive", a, true, 1, true, c},
      {"forward from the last, no wrap", c, true, 1, false, nullptr},
      {"forward from the last, wrap", c, true, 1, true, a},
      {"backward any kind", c, false, -1, true, b},
      {"backward from the first, no wrap", a, false, -1, false, nullptr},
  };
  for (const Case& k : cases)
    EXPECT_EQ(panel.StepItem(k.start, k.selectable, k.direction, k.wrap), k.expected) << k.what;
  c->active = 0;
  EXPECT_EQ(panel.StepItem(a, true, 1, true), a) << "alone acceptable: the start item after a full cycle";
  CSkinPanel empty;
  EXPECT_EQ(empty.StepItem(nullptr, false, 1, true), nullptr);

  // Sets: descend into the first member, climb out to the next set.
  CSkinPanel sets;
  CSkinPanelItem* s1 = AddItem(sets, L"s1", kKindSet);
  CSkinPanelItem* s2 = AddItem(sets, L"s2", kKindSet);
  s1->panels[kSlotItems] = std::make_shared<CSkinPanel>();
  s2->panels[kSlotItems] = std::make_shared<CSkinPanel>();
  CSkinPanelItem* m1 = AddItem(*s1->panels[kSlotItems], L"m1", kKindPicture);
  CSkinPanelItem* m2 = AddItem(*s2->panels[kSlotItems], L"m2", kKindPicture);
  m1->active = m2->active = 1;
  s1->active = s2->active = 1;
  EXPECT_EQ(sets.NextItem(s1, true, 1, true, true), m1);
  EXPECT_EQ(sets.NextItem(m1, true, 1, false, true), m2) << "out of s1 into s2";
  PanelItemInfo info(m2, PanelItemInfo::kOwnerPanel | PanelItemInfo::kSetItemOf);
  ASSERT_TRUE(sets.GetItemInfo(info));
  EXPECT_EQ(info.foundItem, s2);
  PanelItemInfo byName(nullptr, PanelItemInfo::kByName | PanelItemInfo::kDescend);
  byName.name = L"m2";
  ASSERT_TRUE(sets.GetItemInfo(byName));
  EXPECT_EQ(byName.foundItem, m2);
}

TEST(PanelModelTest, MovingASetMovesItsMembers) {
  CSkinPanel panel;
  CSkinPanelItem* set = AddItem(panel, L"set", kKindSet, 10, 10, 50, 50);
  set->panels[kSlotItems] = std::make_shared<CSkinPanel>();
  CSkinPanelItem* m = AddItem(*set->panels[kSlotItems], L"m", kKindPicture, 15, 20);
  set->MoveTo(30, 40);
  EXPECT_EQ(m->base.x, 35);
  EXPECT_EQ(m->base.y, 50);
}

class TrackerHost : public IPanelTrackerHost {
 public:
  int OnItemEnter(CSkinPanelItem* item) override {
    log += L"+" + item->name;
    return 0;
  }
  int OnItemLeave(CSkinPanelItem* item) override {
    log += L"-" + item->name;
    return 0;
  }
  void SetArrowCursor() override { log += L"arrow;"; }
  POINT GetScrollOffset() const override { return scroll; }
  HWND GetTrackerWindow() const override { return nullptr; }
  std::wstring log;
  POINT scroll{0, 0};
};

TEST(PanelTrackerTest, HitTestAndHover) {
  CSkinPanel panel;
  CSkinPanelItem* set = AddItem(panel, L"set", kKindSet, 0, 0, 100, 100);
  set->panels[kSlotItems] = std::make_shared<CSkinPanel>();
  AddItem(*set->panels[kSlotItems], L"child", kKindPicture, 10, 10, 20, 20);
  TrackerHost host;
  CPanelTracker tracker(host);
  std::vector<CSkinPanelItem*> list;
  ASSERT_EQ(tracker.ItemsAt(POINT{15, 15}, &panel, &list), S_OK);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name, L"child") << "the innermost item first";
  EXPECT_EQ(tracker.ItemsAt(POINT{100, 5}, &panel, &list), E_FAIL) << "right edge excluded";
  host.scroll = POINT{0, 50};
  EXPECT_EQ(tracker.ItemsAt(POINT{15, 5}, &panel, &list), S_OK) << "scroll offset moves into content";
  EXPECT_EQ(list.size(), 1u);
  host.scroll = POINT{0, 0};

  tracker.UpdateHover(POINT{15, 15}, &panel);
  EXPECT_EQ(host.log, L"+child+set");
  host.log.clear();
  tracker.UpdateHover(POINT{16, 16}, &panel);
  EXPECT_EQ(host.log, L"arrow;") << "same items, none active: only the arrow";
  host.log.clear();
  tracker.UpdateHover(POINT{50, 50}, &panel);
  EXPECT_EQ(host.log, L"-child" L"arrow;") << "left the child; the set is not active";
  host.log.clear();
  tracker.UpdateHover(POINT{500, 500}, &panel);
  EXPECT_EQ(host.log, L"-set" L"arrow;");
}

TEST(PanelTemplateTest, EntriesIdsNodesAndClicks) {
  PanelTemplateProvider provider;
  provider.SetEntries(std::vector<PanelTemplateEntry>{{L"one", L"", 0, L""}, {L"two", L"", 7, L""}, {L"three", L"", 0, L""}});
  ASSERT_EQ(provider.GetCount(), 3);
  EXPECT_EQ(provider.Entries()[0].id, 100);
  EXPECT_EQ(provider.Entries()[1].id, 7);
  EXPECT_EQ(provider.Entries()[2].id, 102);
  EXPECT_EQ(PanelEntryNodeName(9), L"panel09");
  EXPECT_EQ(PanelEntryNodeName(10), L"panel010");

  CTempStoreNode data;
  CStoreNode node = data.CreateChild(PanelEntryNodeName(1));
  provider.FillEntryNode(1, PanelEntryNodeName(1), node);
  EXPECT_EQ(node.GetValueString(L"resizedata"), L"SizeX");
  EXPECT_EQ(node.GetValueString(L"currentset"), L"PanelTemplateInfo.xml");

  platform::ui::testing::CMessageLog log;
  HWND window = log.Create("notify", WS_POPUP, 0, 0, 10, 10);
  provider.SetNotifyWindow(window);
  IPanelEntryEvents* events = provider.SelectEntry(PanelEntryNodeName(1));
  CSkinPanelItem other;
  other.name = L"caption";
  EXPECT_EQ(events->OnItemClick(&other, nullptr, nullptr), 0);
  CSkinPanelItem choice;
  choice.name = L"panel";
  EXPECT_EQ(events->OnItemClick(&choice, nullptr, nullptr), 1);
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, window, kMsgPanelEntryChosen, kMsgPanelEntryChosen, PM_REMOVE));
  EXPECT_EQ(msg.lParam, 7);
  EXPECT_FALSE(PeekMessageW(&msg, window, kMsgPanelEntryChosen, kMsgPanelEntryChosen, PM_REMOVE));

  CSkinPanelItem caption;
  caption.name = L"panel_caption";
  events->OnItemData(&caption, nullptr, POINT{}, nullptr, nullptr);
  EXPECT_EQ(caption.current.text, L"two");
  // Refilling the entries keeps the map's old copy until the node is filled again.
  provider.SetEntries(L"x", L"y");
  events->OnItemData(&caption, nullptr, POINT{}, nullptr, nullptr);
  EXPECT_EQ(caption.current.text, L"two");
  DestroyWindow(window);
}

// Animation timers are keyed by registry ids and killed before a rebuild, so a
// looping animation never fires into items that a rebuild freed.
TEST(PanelTimerTest, RebuildKillsLoopingTimers) {
  auto clock = std::make_shared<platform::ui::CManualClock>();
  platform::ui::SetUiClock(clock);
  platform::ui::testing::CMessageLog log;
  int served = 0;
  int stale = 0;
  log.On(WM_TIMER, [&](HWND h, UINT, WPARAM id, LPARAM) -> LRESULT {
    (CSkinPanel::OnAnimationTimer(h, id) ? served : stale)++;
    return 0;
  });
  HWND window = log.Create("host", WS_POPUP, 0, 0, 10, 10);
  auto panel = std::make_unique<CSkinPanel>();
  CSkinPanelItem* item = AddItem(*panel, L"anim", kKindAnimation);
  item->panels[kSlotFrames] = std::make_shared<CSkinPanel>();
  CSkinPanelItem loop;
  loop.frameDelay = kFrameLoop;
  loop.mergeFlags = kMergeImage;
  panel->SetItemState(item, kStateAddFrame, &loop);
  panel->StartAnimationTimers(window);
  const UINT_PTR id = item->TimerId();
  EXPECT_EQ(PanelTimerItem(id), item);
  for (int i = 0; i < 5; ++i) {
    clock->Advance(25);
    platform::ui::testing::Pump();
  }
  EXPECT_GE(served, 3) << "the loop keeps running";
  panel->Clear();
  EXPECT_EQ(PanelTimerItem(id), nullptr) << "the id no longer names an item";
  served = 0;
  for (int i = 0; i < 5; ++i) {
    clock->Advance(25);
    platform::ui::testing::Pump();
  }
  EXPECT_EQ(served, 0);
  EXPECT_EQ(stale, 0) << "the timer was killed, not merely ignored";
  EXPECT_FALSE(CSkinPanel::OnAnimationTimer(window, id));
  DestroyWindow(window);
  platform::ui::SetUiClock(nullptr);
}

}  // namespace
}  // namespace ob_panels
