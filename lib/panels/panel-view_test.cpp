// The panel host window with the choice panel's final class: clicks and
// double clicks reach the owner by page id, a press released elsewhere clicks
// nothing, the arrows go to the owner, and the resize rules follow the size.
#include "panels/panel-view.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

namespace ob_panels {
namespace {

class Owner : public IPanelWndOwner {
 public:
  void OnItemClick(std::int32_t id) override { log += "click" + std::to_string(id) + ";"; }
  void OnItemDblClick(std::int32_t id) override { log += "dbl" + std::to_string(id) + ";"; }
  void OnArrowUp() override { log += "up;"; }
  void OnArrowDown() override { log += "down;"; }
  std::string log;
};

class PanelViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::InjectMouseMove(POINT{1000, 700});
    m_parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, nullptr, nullptr, nullptr,
                               nullptr);
    ASSERT_NE(m_window.Create(m_parent, RECT{0, 0, 200, 100}, nullptr,
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN),
              nullptr);
    ASSERT_EQ(m_window.LoadPanel(L"choicepanel.xml", L"choicepanel.xml\\p"), S_OK);
    platform::ui::testing::Pump();
  }
  void TearDown() override { DestroyWindow(m_parent); }

  POINT Screen(int x, int y) {
    POINT p{x, y};
    ClientToScreen(m_window.m_hWnd, &p);
    return p;
  }
  // A press at one point and a release at another, as the mouse does it.
  void PressRelease(POINT down, POINT up, UINT message = WM_LBUTTONDOWN) {
    platform::ui::InjectMouseMove(Screen(down.x, down.y));
    SendMessageW(m_window.m_hWnd, message, MK_LBUTTON, MAKELPARAM(down.x, down.y));
    platform::ui::InjectMouseMove(Screen(up.x, up.y));
    SendMessageW(m_window.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(up.x, up.y));
    platform::ui::testing::Pump();
  }
  CSkinPanelItem* Item(const wchar_t* name) {
    CSkinPanelItem* item = nullptr;
    m_window.Panel().FindItemByName(name, nullptr, &item);
    return item;
  }

  Owner m_owner;
  CSkinSelectPanelWnd m_window{&m_owner};
  HWND m_parent = nullptr;
};

TEST_F(PanelViewTest, ClicksReachTheOwnerByPageId) {
  PressRelease(POINT{20, 20}, POINT{25, 25});
  EXPECT_EQ(m_owner.log, "click1;");
  EXPECT_EQ(m_window.Tracker().GetFocusItem(), Item(L"first"));
  m_owner.log.clear();
  PressRelease(POINT{20, 60}, POINT{20, 60}, WM_LBUTTONDBLCLK);
  EXPECT_EQ(m_owner.log, "dbl2;click2;");
}

// Clicks that come faster than the window takes them: each is judged where its
// own button came up, not where the pointer is by the time the window sees it.
TEST_F(PanelViewTest, QueuedClicksEachReachTheirItem) {
  platform::ui::InjectClick(Screen(20, 20));
  platform::ui::InjectClick(Screen(20, 60));
  platform::ui::InjectMouseMove(Screen(150, 90));
  platform::ui::testing::Pump();
  EXPECT_EQ(m_owner.log, "click1;click2;");
}

TEST_F(PanelViewTest, ReleaseElsewhereClicksNothing) {
  PressRelease(POINT{20, 20}, POINT{20, 60});
  EXPECT_EQ(m_owner.log, "");
  EXPECT_EQ(Item(L"first")->selected, 0) << "the pressed item is deselected";
  SendMessageW(m_window.m_hWnd, WM_RBUTTONDOWN, MK_RBUTTON, 0);
  PressRelease(POINT{20, 20}, POINT{20, 20});
  EXPECT_EQ(m_owner.log, "") << "no click while the right button is held";
}

TEST_F(PanelViewTest, ArrowsGoToTheOwner) {
  SendMessageW(m_window.m_hWnd, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageW(m_window.m_hWnd, WM_KEYDOWN, VK_UP, 0);
  SendMessageW(m_window.m_hWnd, WM_KEYDOWN, VK_RETURN, 0);
  SendMessageW(m_window.m_hWnd, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(m_owner.log, "down;up;");
  EXPECT_EQ(SendMessageW(m_window.m_hWnd, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);
}

TEST_F(PanelViewTest, ResizeRulesAndScrolling) {
  MoveWindow(m_window.m_hWnd, 0, 0, 260, 100, TRUE);
  platform::ui::testing::Pump();
  // 60 pixels more than the panel: half grows the band, half moves it.
  CSkinPanelItem* band = Item(L"band");
  EXPECT_EQ(band->base.x, 130);
  EXPECT_EQ(band->base.cx, 70);
  EXPECT_EQ(m_window.m_ptOffset.x, 0) << "a panel smaller than the client area is not scrolled";
  EXPECT_FALSE(m_window.ScrollBars().KitState().vert.shown);
  MoveWindow(m_window.m_hWnd, 0, 0, 150, 60, TRUE);
  platform::ui::testing::Pump();
  EXPECT_TRUE(m_window.ScrollBars().KitState().vert.shown) << "content taller than the client area";
  SendMessageW(m_window.m_hWnd, WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_GT(m_window.m_ptOffset.y, 0);
  m_window.SelectItemsById(2);
  RedrawWindow(m_parent, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  platform::ui::testing::Pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_parent, "panel-view-scrolled.png"));
}

}  // namespace
}  // namespace ob_panels

namespace ob_panels {
namespace {

// A set's members follow the set's own size rule: the extra width the set
// passes on is its share of the window's.
TEST_F(PanelViewTest, SetMembersFlowByTheSetsPercentage) {
  CSkinPanel& panel = m_window.Panel();
  m_window.Tracker().Reset();
  panel.Clear();
  panel.SetRect(RECT{0, 0, 100, 50});
  CSkinPanelItem* set = panel.GetItem(panel.AppendItem());
  set->base.kind = set->current.kind = kKindSet;
  set->SetBounds(0, 0, 100, 50);
  set->resize.flags = ResizeData::kSizeX;
  set->resize.sizex = 50;
  set->resize.rect = RECT{0, 0, 100, 50};
  set->panels[kSlotItems] = std::make_shared<CSkinPanel>();
  set->panels[kSlotItems]->SetRect(RECT{0, 0, 100, 50});
  CSkinPanelItem* member = set->panels[kSlotItems]->GetItem(set->panels[kSlotItems]->AppendItem());
  member->SetBounds(10, 10, 20, 10);
  member->resize.flags = ResizeData::kSizeX;
  member->resize.rect = RECT{10, 10, 30, 20};
  m_window.m_sizeClient = SIZE{300, 50};
  m_window.ApplyResizeLayout(panel, nullptr, nullptr);
  EXPECT_EQ(set->base.cx, 200) << "half of the 200 extra pixels";
  EXPECT_EQ(member->base.cx, 120) << "all of the set's 100";
  EXPECT_EQ(member->base.x, 10);
}

}  // namespace
}  // namespace ob_panels

namespace ob_panels {
namespace {

// A hover repaints the hovered item's area only, not the whole panel.
TEST_F(PanelViewTest, HoverInvalidatesOnlyTheItemsArea) {
  platform::ui::testing::Pump();
  const POINT at{20, 20};
  platform::ui::InjectMouseMove(Screen(at.x, at.y));
  SendMessageW(m_window.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
  RECT update{};
  ASSERT_TRUE(GetUpdateRect(m_window.m_hWnd, &update, FALSE));
  const RECT item = Item(L"first")->GetRect();
  EXPECT_EQ(update.left, item.left - 2);
  EXPECT_EQ(update.top, item.top - 2);
  EXPECT_EQ(update.right, item.right + 2);
  EXPECT_EQ(update.bottom, item.bottom + 2);
  platform::ui::testing::Pump();
}

}  // namespace
}  // namespace ob_panels

namespace ob_panels {
namespace {

// The focus rectangle stands around a text as it is drawn: a single line
// centred down (or set at the bottom) has its rectangle there, not at the top
// of a taller item.
TEST(PanelFocusRect, FollowsTheTextsPlaceInItsItem) {
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  ::ReleaseDC(nullptr, screen);
  struct Row {
    UINT format;
    int kind;
    const wchar_t* where;  // "top", "middle", "bottom" or "item"
  };
  const auto rows = std::to_array<Row>({
      {DT_SINGLELINE | DT_NOCLIP, kKindText, L"top"},
      {DT_SINGLELINE | DT_VCENTER | DT_NOCLIP, kKindText, L"middle"},
      {DT_SINGLELINE | DT_BOTTOM | DT_NOCLIP, kKindText, L"bottom"},
      {DT_WORDBREAK | DT_VCENTER, kKindText, L"top"},  // centring down needs a single line
      {DT_SINGLELINE | DT_VCENTER, kKindShape, L"item"},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CSkinPanelItem item;
    item.current.kind = rows[i].kind;
    item.SetBounds(10, 20, 150, 60);
    item.current.text = L"Tab";
    item.current.textFormat = rows[i].format;
    const RECT r = FocusRectOf(dc, item);
    const std::wstring where = rows[i].where;
    if (where == L"item") {
      EXPECT_EQ(r.top, 20) << "row " << i;
      EXPECT_EQ(r.bottom, 80) << "row " << i;
      continue;
    }
    const int h = r.bottom - r.top;
    EXPECT_GT(h, 2) << "row " << i;
    EXPECT_LT(h, 40) << "row " << i;
    if (where == L"top") {
      EXPECT_EQ(r.top, 19) << "row " << i;
    }
    if (where == L"bottom") {
      EXPECT_EQ(r.bottom, 81) << "row " << i;
    }
    if (where == L"middle") {
      EXPECT_LE(std::abs((r.top + r.bottom) / 2 - 50), 1) << "row " << i;
    }
    EXPECT_EQ(r.left, 9) << "row " << i;
  }
  ::DeleteDC(dc);
}

// The items a panel draws, listed for a look from outside the process: by
// name (a set's members after the set), where the client area shows them
// (scrolled), and whether they are shown, enabled and selected.
TEST_F(PanelViewTest, DrawnItemsAreListedByNameWhereTheyAreShown) {
  const auto listed = [&] {
    std::vector<platform::ui::SDrawnItem> items;
    const LRESULT count =
        SendMessageW(m_window.m_hWnd, platform::ui::DrawnItemsMessage(), 0, reinterpret_cast<LPARAM>(&items));
    EXPECT_EQ(count, static_cast<LRESULT>(items.size()));
    return items;
  };
  const auto find = [](const std::vector<platform::ui::SDrawnItem>& items, const std::wstring& name) {
    for (const auto& item : items)
      if (item.name == name) return item;
    ADD_FAILURE() << "no item " << std::string(name.begin(), name.end());
    return platform::ui::SDrawnItem{};
  };
  Item(L"second")->disabled = 1;
  auto items = listed();
  ASSERT_EQ(items.size(), 3u);
  const auto first = find(items, L"first");
  EXPECT_EQ(first.rect.left, 10);
  EXPECT_EQ(first.rect.top, 10);
  EXPECT_EQ(first.rect.right, 90);
  EXPECT_EQ(first.rect.bottom, 40);
  EXPECT_TRUE(first.enabled);
  EXPECT_FALSE(find(items, L"second").enabled);

  // Scrolled down: the items are listed where the client area now shows them.
  MoveWindow(m_window.m_hWnd, 0, 0, 150, 60, TRUE);
  platform::ui::testing::Pump();
  SendMessageW(m_window.m_hWnd, WM_VSCROLL, SB_LINEDOWN, 0);
  const int offset = m_window.m_ptOffset.y;
  ASSERT_GT(offset, 0);
  EXPECT_EQ(find(listed(), L"second").rect.top, 50 - offset);

  // A set's member is named after its set.
  CSkinPanel& panel = m_window.Panel();
  m_window.Tracker().Reset();
  panel.Clear();
  CSkinPanelItem* set = panel.GetItem(panel.AppendItem());
  set->name = L"entry";
  set->base.kind = set->current.kind = kKindSet;
  set->SetBounds(0, 0, 100, 50);
  set->panels[kSlotItems] = std::make_shared<CSkinPanel>();
  CSkinPanelItem* member = set->panels[kSlotItems]->GetItem(set->panels[kSlotItems]->AppendItem());
  member->name = L"title";
  member->SetText(L"Пользователи");
  member->SetBounds(10, 60, 20, 10);
  items = listed();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].name, L"entry/title");
  EXPECT_EQ(items[1].text, L"Пользователи");
  EXPECT_EQ(items[1].rect.top, 60 - offset);
  // A caption that cannot be chosen is shown all the same.
  ASSERT_EQ(member->active, 0);
  EXPECT_TRUE(items[1].visible);
  EXPECT_TRUE(items[0].visible);
}

}  // namespace
}  // namespace ob_panels
