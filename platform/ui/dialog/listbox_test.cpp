// The list box: items, sorting and finding, the three selection kinds, owner
// drawing with variable heights, and notifications only for the user's actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;

namespace {

// Drives real list box windows through messages and checks the answers, the selection and what the
// parent receives. The fixture owns a parent window whose WM_COMMAND handler turns notification
// codes into words in a shared list, and each test creates its own child list on it. Tests with
// several cases keep them in tables of rows. Since creating a list or an earlier step may leave
// events behind, tests clear that list before the actions they check.
class ListBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardControls();
    m_parent = m_log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      // The high word of wp is the notification code. Codes without a name here, such as
      // LBN_KILLFOCUS, are recorded as "other", so an unexpected one still shows up in a
      // comparison.
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      events.push_back(code == LBN_SELCHANGE ? "selchange" : code == LBN_DBLCLK ? "dblclk"
                       : code == LBN_SETFOCUS  ? "setfocus"
                                               : "other");
      return 0;
    });
  }
  // Destroying the parent also destroys any list a test left open, as the lists are its children.
  void TearDown() override { DestroyWindow(m_parent); }
  HWND List(DWORD style) {
    return CreateWindowExW(0, L"ListBox", L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 200, m_parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(40)), nullptr, nullptr);
  }
  static void Add(HWND list, std::initializer_list<const wchar_t*> items) {
    for (const wchar_t* s : items) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  static std::wstring Text(HWND list, int i) {
    // Holds texts of up to 63 characters plus the terminator, since LB_GETTEXT is not told the
    // size. A failed call leaves the buffer zeroed, which reads as an empty text.
    wchar_t buf[64] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  // Gives a point one pixel inside the row. It holds only for a list that is not scrolled and
  // whose rows are all equally high, as it multiplies the index by one height.
  LPARAM PointOfItem(HWND list, int i) {
    const auto h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
    return MAKELPARAM(5, static_cast<WORD>(i * h + 1));
  }
  CMessageLog m_log;
  HWND m_parent = nullptr;
  std::vector<std::string> events;
};

TEST_F(ListBoxTest, ItemsSortFindAndSelectWithoutNotifyingTheProgram) {
  HWND list = List(LBS_NOTIFY | LBS_SORT);
  // Added out of order and in mixed case: compared without case, "alpha" comes before "Bravo",
  // whereas by raw character values the capitals would come first.
  Add(list, {L"Charlie", L"alpha", L"Bravo"});
  ASSERT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 3);
  EXPECT_EQ(Text(list, 0), L"alpha");
  EXPECT_EQ(Text(list, 1), L"Bravo");
  EXPECT_EQ(Text(list, 2), L"Charlie");
  struct Row {
    UINT msg;
    WPARAM wp;
    const wchar_t* text;
    LRESULT expected;
  };
  // The rows run in order on one list. The last one also selects item 0, which the LB_GETCURSEL
  // check after the loop relies on.
  const auto rows = std::to_array<Row>({
      {LB_FINDSTRING, static_cast<WPARAM>(-1), L"b", 1},
      {LB_FINDSTRING, 1, L"b", 1},  // wraps round to itself
      {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), L"CHARLIE", 2},
      {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), L"Char", LB_ERR},
      {LB_SELECTSTRING, static_cast<WPARAM>(-1), L"al", 0},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_EQ(SendMessageW(list, rows[i].msg, rows[i].wp, reinterpret_cast<LPARAM>(rows[i].text)), rows[i].expected);
  }
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, 2, 0), 2);
  // LB_ERR is the expected answer to clearing the selection, and the next line shows that it was
  // cleared.
  EXPECT_EQ(SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(list, LB_SETSEL, TRUE, 0), LB_ERR);  // single selection
  EXPECT_TRUE(SendMessageW(list, LB_SETITEMDATA, 1, 77));
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 1, 0), 77);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 9, 0), LB_ERR);
  // LB_INSERTSTRING puts the text where it is told even in a sorted list. The item with data 77
  // moves from 1 to 2 and its data goes with it.
  EXPECT_EQ(SendMessageW(list, LB_INSERTSTRING, 1, reinterpret_cast<LPARAM>(L"inserted")), 1);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 2, 0), 77);
  // Four items less one gives 3. "inserted" is then first, and its 8 characters are what the next
  // check expects.
  EXPECT_EQ(SendMessageW(list, LB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageW(list, LB_GETTEXTLEN, 0, 0), 8);
  EXPECT_TRUE(events.empty());  // the program's own changes are not announced
}

TEST_F(ListBoxTest, ClicksAndKeysSelectAndNotify) {
  struct Row {
    DWORD style;
    std::vector<std::pair<UINT, int>> actions;  // message and item (or key)
    std::vector<int> selected;
    std::vector<std::string> events;
  };
  // In the first row the click selects item 2 and Up moves to 1, with one selchange each. The
  // second has no LBS_NOTIFY and so stays silent. In the fourth, item 0 is toggled on and off
  // again, leaving 2. In the fifth, two Downs take the caret from none to 0 and then 1, and the
  // space bar selects it. In the last, the plain click sets the anchor at 1 and the Shift click on
  // 3 selects 1 to 3.
  const auto rows = std::to_array<Row>({
      {LBS_NOTIFY, {{WM_LBUTTONDOWN, 2}, {WM_KEYDOWN, VK_UP}}, {1}, {"setfocus", "selchange", "selchange"}},
      {0, {{WM_LBUTTONDOWN, 2}}, {2}, {}},
      {LBS_NOTIFY, {{WM_LBUTTONDBLCLK, 1}}, {}, {"dblclk"}},
      {LBS_NOTIFY | LBS_MULTIPLESEL, {{WM_LBUTTONDOWN, 0}, {WM_LBUTTONDOWN, 2}, {WM_LBUTTONDOWN, 0}}, {2},
       {"setfocus", "selchange", "selchange", "selchange"}},
      {LBS_MULTIPLESEL, {{WM_KEYDOWN, VK_DOWN}, {WM_KEYDOWN, VK_DOWN}, {WM_KEYDOWN, VK_SPACE}}, {1}, {}},
      {LBS_EXTENDEDSEL, {{WM_LBUTTONDOWN, 1}, {WM_LBUTTONDOWN, -3}}, {1, 2, 3}, {}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    HWND list = List(rows[i].style);
    Add(list, {L"a", L"b", L"c", L"d"});
    // Whatever creating and filling the list caused is dropped, so only the row's own actions are
    // compared.
    events.clear();
    for (auto [msg, arg] : rows[i].actions) {
      if (msg == WM_KEYDOWN) {
        SendMessageW(list, msg, static_cast<WPARAM>(arg), 0);
      } else {
        // A negative row is a click with Shift held.
        SendMessageW(list, msg, arg < 0 ? MK_SHIFT : 0, PointOfItem(list, arg < 0 ? -arg : arg));
      }
    }
    std::vector<int> selected;
    for (int k = 0; k < 4; ++k)
      if (SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(k), 0) > 0) selected.push_back(k);
    EXPECT_EQ(selected, rows[i].selected);
    EXPECT_EQ(events, rows[i].events);
    if (rows[i].style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) {
      INT items[4] = {};
      const auto n = SendMessageW(list, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items));
      EXPECT_EQ(std::vector<int>(items, items + n), rows[i].selected);
    }
    DestroyWindow(list);
  }
}

TEST_F(ListBoxTest, ItemRectanglesRunFromTheTopItemAndAClickLandsOnTheItem) {
  // More items than the list shows, so it can scroll item 2 to its top.
  HWND list = List(LBS_NOTIFY | WS_BORDER | WS_VSCROLL);
  for (int i = 0; i < 20; ++i) Add(list, {std::to_wstring(i).c_str()});
  SendMessageW(list, LB_SETTOPINDEX, 2, 0);
  // An assertion and not an expectation, because the rectangles below are all counted from top
  // item 2.
  ASSERT_EQ(SendMessageW(list, LB_GETTOPINDEX, 0, 0), 2);
  const auto h = static_cast<LONG>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  RECT client;
  GetClientRect(list, &client);
  struct Row {
    int index;
    LRESULT answer;
    RECT rect;
  };
  // Row h is the height of one item. Item 4 lies two rows below the top item, item 0 two rows
  // above it, and 20 is one past the last index.
  const auto rows = std::to_array<Row>({
      {2, 1, {0, 0, client.right, h}},
      {4, 1, {0, 2 * h, client.right, 3 * h}},
      {0, 1, {0, -2 * h, client.right, -h}},  // above the top item
      {20, LB_ERR, {}},
      {-1, LB_ERR, {}},
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "item " << row.index);
    RECT r{};
    EXPECT_EQ(SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row.index), reinterpret_cast<LPARAM>(&r)), row.answer);
    // On failure the rectangle is not compared, as the call gives no answer to compare.
    if (row.answer != LB_ERR) {
      EXPECT_TRUE(EqualRect(&r, &row.rect));
    }
  }
  // A click in the middle of an item's rectangle chooses that item.
  for (int index : {4, 3, 6}) {
    SCOPED_TRACE(testing::Message() << "click on " << index);
    RECT r{};
    // Read anew for each click, so the point stays right even if the previous choice scrolled the
    // list.
    SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The rectangle is in client coordinates, while the injected click is given a screen position.
    ClientToScreen(list, &p);
    events.clear();
    platform::ui::InjectClick(p);
    // The click is input and not a sent message, so messages have to be pumped before its effect
    // can be checked.
    platform::ui::testing::Pump({.translate = false});
    EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), index);
    // Looks for the event instead of comparing the whole list, since the first click may also
    // bring a focus notification.
    EXPECT_NE(std::find(events.begin(), events.end(), "selchange"), events.end());
  }
  DestroyWindow(list);
}

TEST_F(ListBoxTest, OwnerDrawnItemsAreMeasuredDrawnAndDeletedThroughTheParent) {
  std::vector<std::string> calls;
  m_log.On(WM_MEASUREITEM, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
    // The height depends on the item's data, so each row differs and a mix-up of items would show.
    // The list's own question about a common height carries data 0 and gets 10.
    mi->itemHeight = 10 + static_cast<UINT>(mi->itemData);
    return TRUE;
  });
  m_log.On(WM_DRAWITEM, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    calls.push_back("draw " + std::to_string(di->itemID) + ((di->itemState & ODS_SELECTED) ? " selected" : ""));
    return TRUE;
  });
  m_log.On(WM_DELETEITEM, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    calls.push_back("delete data " + std::to_string(reinterpret_cast<const DELETEITEMSTRUCT*>(lp)->itemData));
    return TRUE;
  });
  // Without LBS_HASSTRINGS the LPARAM of LB_ADDSTRING is the item's data. Multiple selection is
  // needed for LB_SETSEL to be accepted.
  HWND list = List(LBS_OWNERDRAWVARIABLE | LBS_MULTIPLESEL);
  for (LPARAM data : {5, 15, 25}) SendMessageW(list, LB_ADDSTRING, 0, data);
  // Item 1 has data 15, so its height is 10 + 15 = 25.
  EXPECT_EQ(SendMessageW(list, LB_GETITEMHEIGHT, 1, 0), 25);
  EXPECT_EQ(SendMessageW(list, LB_GETITEMDATA, 2, 0), 25);
  // Rows are 15, 25 and 35 pixels high: y 45 is in the third.
  EXPECT_EQ(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(3, 45)), MAKELONG(2, 0));
  // The rows end at 75, so y 500 is below the items and the high word must be 1.
  EXPECT_EQ(HIWORD(static_cast<DWORD>(SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(3, 500)))), 1);
  SendMessageW(list, LB_SETSEL, TRUE, 1);
  // Makes the pending paint happen now, so the draw calls are recorded before they are compared.
  UpdateWindow(m_parent);
  EXPECT_EQ(calls, (std::vector<std::string>{"draw 0", "draw 1 selected", "draw 2"}));
  calls.clear();
  SendMessageW(list, LB_DELETESTRING, 0, 0);
  // Destroyed here and not left to TearDown, because the handlers write to `calls`, which lives
  // only as long as this test body. The two items still in the list are reported now, after the
  // one deleted by message.
  DestroyWindow(list);
  EXPECT_EQ(calls, (std::vector<std::string>{"delete data 5", "delete data 15", "delete data 25"}));
}

}  // namespace

// Items added with redrawing off: the scroll bar follows them once redrawing is
// back on, and the whole list is to be painted then.
TEST_F(ListBoxTest, ItemsAddedWithRedrawingOffScrollAndPaintOnceItIsBackOn) {
  HWND list = List(LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT);
  // Lets the first paint happen, so that the update area checked at the end comes from turning
  // redrawing back on.
  platform::ui::testing::Pump({.translate = false});
  SendMessageW(list, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < 300; ++i) Add(list, {std::to_wstring(i).c_str()});
  SCROLLINFO before{sizeof before, SIF_RANGE, 0, 0, 0, 0, 0};
  GetScrollInfo(list, SB_VERT, &before);
  EXPECT_LT(before.nMax, 299);  // not set while redrawing is off
  SendMessageW(list, WM_SETREDRAW, TRUE, 0);
  SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
  // The range ends at the last index, 299 for 300 items.
  EXPECT_EQ(si.nMax, 299);
  RECT update{}, client{};
  EXPECT_TRUE(GetUpdateRect(list, &update, FALSE));
  GetClientRect(list, &client);
  // The whole client area must be waiting for paint, not just some of the rows.
  EXPECT_TRUE(EqualRect(&update, &client));
  DestroyWindow(list);
}

// Page Down and Page Up move the current item by a list's height of rows less
// one, and stop at the ends; the item moved to is scrolled into view.
TEST_F(ListBoxTest, PageKeysMoveByAPageAndStopAtTheEnds) {
  HWND list = List(LBS_NOTIFY | WS_VSCROLL | LBS_NOINTEGRALHEIGHT);
  for (int i = 0; i < 40; ++i) Add(list, {std::to_wstring(i).c_str()});
  RECT client{};
  GetClientRect(list, &client);
  // Whole rows only, the same division the list uses for its page, so the expected positions
  // follow the font in use.
  const auto rows = static_cast<int>(client.bottom / SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  // With at least 3 rows a page step is at least 2 items, so the 40 key presses further on are
  // sure to cross all 40 items.
  ASSERT_GT(rows, 2);
  SendMessageW(list, LB_SETCURSEL, 0, 0);
  events.clear();
  SendMessageW(list, WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), rows - 1);
  EXPECT_EQ(events, std::vector<std::string>{"selchange"});
  SendMessageW(list, WM_KEYDOWN, VK_NEXT, 0);
  // With 12 rows, for example, the two presses go from 0 to 11 and then to 22.
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2 * (rows - 1));
  const auto top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  // Together with the next line this says the current item is in sight: top <= item < top + rows.
  EXPECT_LE(top, 2 * (rows - 1));
  EXPECT_GT(top + rows, 2 * (rows - 1));
  // More presses than needed, to show that the caret stays on the last item once it gets there.
  for (int i = 0; i < 40; ++i) SendMessageW(list, WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 39);
  SendMessageW(list, WM_KEYDOWN, VK_PRIOR, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 39 - (rows - 1));
  for (int i = 0; i < 40; ++i) SendMessageW(list, WM_KEYDOWN, VK_PRIOR, 0);
  EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
  DestroyWindow(list);
}
