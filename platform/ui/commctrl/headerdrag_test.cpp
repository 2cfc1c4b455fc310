// Header items reordered by dragging: the notices in their order, refusals by
// the parent, the drop marker's pixels, and a list view's columns.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;
using platform::ui::testing::Pump;

namespace {

std::string Code(UINT code) {
  switch (code) {
    case HDN_BEGINDRAG: return "begindrag";
    case HDN_ENDDRAG: return "enddrag";
    case HDN_ITEMCLICKW: return "itemclick";
    case HDN_ITEMCHANGINGW: return "itemchanging";
    case HDN_ITEMCHANGEDW: return "itemchanged";
    case LVN_COLUMNCLICK: return "columnclick";
    default: return "code" + std::to_string(static_cast<int>(code));
  }
}

class HeaderDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommonControls();
    m_parent = m_log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200);
    SetActiveWindow(m_parent);
    m_log.On(WM_NOTIFY, [this](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      if (h->code == NM_CUSTOMDRAW) return 0;
      std::string line = Code(h->code);
      LRESULT answer = 0;
      if (h->code == HDN_BEGINDRAG || h->code == HDN_ENDDRAG || h->code == HDN_ITEMCLICKW) {
        auto* nm = reinterpret_cast<NMHEADERW*>(lp);
        line += " " + std::to_string(nm->iItem);
        if (nm->pitem && (nm->pitem->mask & HDI_ORDER)) line += " order " + std::to_string(nm->pitem->iOrder);
        if (h->code == refuse) answer = TRUE;
      }
      events.push_back(line);
      return answer;
    });
  }
  void TearDown() override { DestroyWindow(m_parent); }

  HWND MakeHeader(DWORD style) {
    HWND h = CreateWindowExW(0, WC_HEADERW, L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 400, 24, m_parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(5)), nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
      std::wstring text = L"H" + std::to_wstring(i);
      HDITEMW item{};
      item.mask = HDI_TEXT | HDI_WIDTH;
      item.pszText = text.data();
      item.cxy = 100;
      SendMessageW(h, HDM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    Pump();
    events.clear();
    return h;
  }
  static std::vector<int> Order(HWND header, int n = 3) {
    std::vector<int> order(static_cast<std::size_t>(n));
    SendMessageW(header, HDM_GETORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data()));
    return order;
  }
  // Presses at x, moves through the points, releases at the last (all at y 10).
  void Drag(int from, std::vector<int> through) {
    platform::ui::InjectMouseButton(VK_LBUTTON, true, POINT{from, 10});
    Pump();
    for (int x : through) {
      platform::ui::InjectMouseMove(POINT{x, 10});
      Pump();
    }
    platform::ui::InjectMouseButton(VK_LBUTTON, false, POINT{through.empty() ? from : through.back(), 10});
    Pump();
  }

  CMessageLog m_log;
  HWND m_parent = nullptr;
  Lines events;
  UINT refuse = 0;
};

TEST_F(HeaderDragTest, DraggedItemsTakeTheirNewPlaceInWindowsOrder) {
  struct Row {
    DWORD style;
    UINT refuse;
    int from;
    std::vector<int> through;
    Lines events;
    std::vector<int> order;
  };
  const std::array<Row, 7> rows{{
      // Item 0 dropped past the middle of item 1: it goes second.
      {HDS_BUTTONS | HDS_DRAGDROP, 0, 50, {52, 90, 160}, {"begindrag 0 order 0", "enddrag 0 order 1"}, {1, 0, 2}},
      // Item 2 dropped at the far left: first.
      {HDS_BUTTONS | HDS_DRAGDROP, 0, 250, {200, 5}, {"begindrag 2 order 2", "enddrag 2 order 0"}, {2, 0, 1}},
      // Item 0 dropped past everything: last.
      {HDS_DRAGDROP, 0, 20, {120, 390}, {"begindrag 0 order 0", "enddrag 0 order 2"}, {1, 2, 0}},
      // Within the threshold it stays a click.
      {HDS_BUTTONS | HDS_DRAGDROP, 0, 50, {53}, {"itemclick 0"}, {0, 1, 2}},
      // Without the drag style a long move is no drag either.
      {HDS_BUTTONS, 0, 150, {160, 140}, {"itemclick 1"}, {0, 1, 2}},
      // The parent refuses the drag: the press stays a click where it ends.
      {HDS_BUTTONS | HDS_DRAGDROP, HDN_BEGINDRAG, 50, {70, 60}, {"begindrag 0 order 0", "itemclick 0"}, {0, 1, 2}},
      // The parent refuses the drop: the order is kept.
      {HDS_BUTTONS | HDS_DRAGDROP, HDN_ENDDRAG, 50, {160}, {"begindrag 0 order 0", "enddrag 0 order 1"}, {0, 1, 2}},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    HWND header = MakeHeader(rows[i].style);
    refuse = rows[i].refuse;
    Drag(rows[i].from, rows[i].through);
    EXPECT_EQ(events, rows[i].events) << "row " << i;
    EXPECT_EQ(Order(header), rows[i].order) << "row " << i;
    EXPECT_NE(GetCapture(), header) << "row " << i;
    DestroyWindow(header);
  }
}

TEST_F(HeaderDragTest, AMarkerShowsWhereTheItemWouldGo) {
  HWND header = MakeHeader(HDS_BUTTONS | HDS_DRAGDROP);
  platform::ui::InjectMouseButton(VK_LBUTTON, true, POINT{50, 10});
  platform::ui::InjectMouseMove(POINT{230, 10});  // past the middle of item 1: before item 2
  Pump();
  UpdateWindow(header);
  HDC dc = GetDC(header);
  // Two pixels wide, centred on the boundary at 200.
  EXPECT_EQ(GetPixel(dc, 199, 12), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_EQ(GetPixel(dc, 200, 12), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_NE(GetPixel(dc, 201, 12), GetSysColor(COLOR_HIGHLIGHT));
  EXPECT_NE(GetPixel(dc, 100, 12), GetSysColor(COLOR_HIGHLIGHT));
  // Losing the capture ends the drag without a change.
  ReleaseCapture();
  Pump();
  UpdateWindow(header);
  EXPECT_NE(GetPixel(dc, 200, 12), GetSysColor(COLOR_HIGHLIGHT));
  ReleaseDC(header, dc);
  platform::ui::InjectMouseButton(VK_LBUTTON, false, POINT{230, 10});
  Pump();
  EXPECT_EQ(events, (Lines{"begindrag 0 order 0"}));
  EXPECT_EQ(Order(header), (std::vector<int>{0, 1, 2}));
}

TEST_F(HeaderDragTest, AListViewsColumnsFollowItsHeaderWhenAskedTo) {
  HWND lv = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 200, m_parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), nullptr, nullptr);
  for (int c = 0; c < 3; ++c) {
    std::wstring title = L"Col" + std::to_wstring(c);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.pszText = title.data();
    col.cx = 100;
    SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  Pump();
  events.clear();
  std::array<int, 3> order{};
  // Without LVS_EX_HEADERDRAGDROP nothing is dragged (and a press let go
  // elsewhere is no click).
  Drag(50, {160});
  EXPECT_EQ(events, (Lines{}));
  SendMessageW(lv, LVM_GETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(order.data()));
  EXPECT_EQ(order, (std::array<int, 3>{0, 1, 2}));
  Drag(70, {});  // away from the last press: no double click
  EXPECT_EQ(events, (Lines{"columnclick"}));
  events.clear();

  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_HEADERDRAGDROP, LVS_EX_HEADERDRAGDROP);
  Drag(30, {160});
  // The header's notices reach the list's parent.
  EXPECT_EQ(events, (Lines{"begindrag 0 order 0", "enddrag 0 order 1"}));
  SendMessageW(lv, LVM_GETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(order.data()));
  EXPECT_EQ(order, (std::array<int, 3>{1, 0, 2}));
  DestroyWindow(lv);
}

}  // namespace
