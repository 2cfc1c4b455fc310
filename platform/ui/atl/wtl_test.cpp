// The WTL helpers: reflected notifications, the custom-draw dispatcher, the
// sortable list view, the bitmap button, the frame window and the string class.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/atl/atlctrls.h"
#include "platform/ui/atl/atlctrlx.h"
#include "platform/ui/atl/atlframe.h"
#include "platform/ui/atl/atlstr.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::Pump;
using Lines = std::vector<std::string>;

namespace {

// Exercises the WTL-style helpers on real windows, with input injected or sent as messages and the
// results read back from logs, item texts, pixels and window positions. The window tests share a
// fixture whose parent window reflects notifications to its children and logs what they leave to
// it. The list view tests build on that fixture with a filled four-column list, while the sort
// values and the string class are tested without windows. After injected input the message queue
// has to be pumped before a result is read, and a subclassed window has to be destroyed before the
// object attached to it.
constexpr int kChildId = 40;

// A parent that reflects its children's messages and records what is left to it.
class CReflectingParent : public CWindowImpl<CReflectingParent> {
 public:
  Lines unreflected;
  // Entries are tried in order, so reflection comes first and the two handlers below it get what
  // no child has answered.
  BEGIN_MSG_MAP(CReflectingParent)
    REFLECT_NOTIFICATIONS()
    MESSAGE_HANDLER(WM_COMMAND, OnLeft)
    MESSAGE_HANDLER(WM_CTLCOLORSTATIC, OnLeft)
  END_MSG_MAP()
  LRESULT OnLeft(UINT msg, WPARAM, LPARAM, BOOL&) {
    unreflected.push_back(msg == WM_COMMAND ? "command" : "ctlcolor");
    // Differs from the child's answers 5 and 9, so the result alone tells who replied.
    return 77;
  }
};

// A child that answers some reflected messages itself and leaves the rest to
// the default reflection handler.
class CReflectedChild : public CWindowImpl<CReflectedChild>, public CCustomDraw<CReflectedChild> {
 public:
  Lines seen;
  HBRUSH brush = nullptr;
  // The default reflection entry stands last because it answers reflected messages that got past
  // the entries above; placed earlier it would keep them from their handlers.
  BEGIN_MSG_MAP(CReflectedChild)
    REFLECTED_COMMAND_CODE_HANDLER(BN_CLICKED, OnClicked)
    MESSAGE_HANDLER(OCM_CTLCOLORSTATIC, OnColour)
    CHAIN_MSG_MAP(CCustomDraw<CReflectedChild>)
    REFLECTED_NOTIFY_CODE_HANDLER(NM_CLICK, OnNotifyClick)
    DEFAULT_REFLECTION_HANDLER()
  END_MSG_MAP()
  LRESULT OnClicked(WORD code, WORD id, HWND, BOOL&) {
    seen.push_back("clicked " + std::to_string(id) + "/" + std::to_string(code));
    return 5;
  }
  // A null brush counts as no answer, and the message then goes on to the parent's own handler.
  LRESULT OnColour(UINT, WPARAM, LPARAM, BOOL&) { return reinterpret_cast<LRESULT>(brush); }
  LRESULT OnNotifyClick(int id, LPNMHDR, BOOL&) {
    seen.push_back("nm_click " + std::to_string(id));
    return 9;
  }
  DWORD OnPrePaint(int id, LPNMCUSTOMDRAW) {
    seen.push_back("prepaint " + std::to_string(id));
    // This answer asks the control for a notification per item. With the default answer the item
    // and subitem stages would not be sent.
    return CDRF_NOTIFYITEMDRAW;
  }
  DWORD OnItemPrePaint(int, LPNMCUSTOMDRAW cd) {
    seen.push_back("item " + std::to_string(cd->dwItemSpec));
    return CDRF_NOTIFYSUBITEMDRAW;
  }
  DWORD OnSubItemPrePaint(int, LPNMCUSTOMDRAW cd) {
    // The subitem index is not part of NMCUSTOMDRAW. The cast is valid because a list view sends
    // the larger structure, which begins with the common one.
    seen.push_back("subitem " + std::to_string(cd->dwItemSpec) + "." +
                   std::to_string(reinterpret_cast<NMLVCUSTOMDRAW*>(cd)->iSubItem));
    return CDRF_DODEFAULT;
  }
};

class WtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommonControls();
    RECT r{0, 0, 400, 300};
    ASSERT_NE(parent.Create(nullptr, r, L"parent", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN), nullptr);
  }
  void TearDown() override {
    // A null handle means that there is no window left to destroy.
    if (parent.m_hWnd) parent.DestroyWindow();
  }
  HWND Child(const wchar_t* cls, DWORD style, int x, int y, int cx, int cy, int id = kChildId) {
    return CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }
  static void ClickClient(HWND h, int x, int y) {
    POINT p{x, y};
    // Injected input takes screen coordinates, while the tests think in client coordinates of the
    // target.
    ClientToScreen(h, &p);
    platform::ui::InjectClick(p);
    Pump();
  }
  static COLORREF PixelOf(HWND h, int x, int y) {
    // Pending painting is asked for from the top-level window down, so that the pixel shows the
    // present state and not the picture before the last change.
    UpdateWindow(GetAncestor(h, GA_ROOT));
    HDC dc = GetDC(h);
    const COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(h, dc);
    return c;
  }

  CReflectingParent parent;
};

TEST_F(WtlTest, TheParentReflectsItsChildrensMessagesBackAsOcmCodes) {
  // A reflected code is the original message plus this base: WM_NOTIFY is 0x4E, which gives
  // 0x204E.
  EXPECT_EQ(OCM__BASE, 0x2000u);
  EXPECT_EQ(OCM_NOTIFY, 0x204Eu);
  EXPECT_EQ(OCM_COMMAND, WM_COMMAND + 0x2000u);
  CReflectedChild child;
  ASSERT_TRUE(child.SubclassWindow(Child(L"Static", SS_NOTIFY, 0, 0, 50, 20)));
  HWND h = child.m_hWnd;
  HDC dc = GetDC(h);
  NMHDR click{h, kChildId, NM_CLICK};
  // A code for which the child's map has no entry, so that it reaches the default reflection
  // handler.
  NMHDR other{h, kChildId, LVN_KEYDOWN};
  struct Row {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT result;
    Lines childSees;
    Lines parentKeeps;
  };
  // Each row gives a message for the parent, the result expected from it, and the lines that the
  // child and the parent should have logged.
  const std::array<Row, 6> rows{{
      // A control's command goes back to it; a menu's (no control) stays.
      {WM_COMMAND, MAKEWPARAM(kChildId, BN_CLICKED), reinterpret_cast<LPARAM>(h), 5, {"clicked 40/0"}, {}},
      {WM_COMMAND, MAKEWPARAM(9, 0), 0, 77, {}, {"command"}},
      {WM_NOTIFY, kChildId, reinterpret_cast<LPARAM>(&click), 9, {"nm_click 40"}, {}},
      // The child leaves it: its default procedure's answer.
      {WM_NOTIFY, kChildId, reinterpret_cast<LPARAM>(&other), 0, {}, {}},
      // No brush from the child: the parent's own colour applies.
      {WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h), 77, {}, {"ctlcolor"}},
      {WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(h),
       reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH)), {}, {}},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    child.seen.clear();
    parent.unreflected.clear();
    // The last two rows send the same message. Row 4 runs while the brush is still null and gets
    // the parent's 77; from row 5 on the child has a brush to give.
    if (i == 5) child.brush = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(parent.SendMessage(rows[i].msg, rows[i].wp, rows[i].lp), rows[i].result) << "row " << i;
    EXPECT_EQ(child.seen, rows[i].childSees) << "row " << i;
    EXPECT_EQ(parent.unreflected, rows[i].parentKeeps) << "row " << i;
  }
  ReleaseDC(h, dc);
  DestroyWindow(h);  // before its object goes
}

TEST_F(WtlTest, CustomDrawReachesTheListThroughReflectionStageByStage) {
  CReflectedChild list;
  ASSERT_TRUE(list.SubclassWindow(Child(WC_LISTVIEWW, LVS_REPORT, 0, 0, 300, 200)));
  for (int c = 0; c < 2; ++c) {
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH | LVCF_TEXT;
    col.cx = 100;
    col.pszText = const_cast<wchar_t*>(L"Колонка");
    list.SendMessage(LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
  }
  for (int i = 0; i < 2; ++i) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = const_cast<wchar_t*>(L"строка");
    list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  // Drops what was logged by any painting during the setup, leaving the one redraw that follows.
  list.seen.clear();
  RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  // One line for the whole list, then for each of the two items one line and its two subitems: 1 +
  // 2 * (1 + 2) = 7.
  EXPECT_EQ(list.seen, (Lines{"prepaint 40", "item 0", "subitem 0.0", "subitem 0.1", "item 1", "subitem 1.0",
                              "subitem 1.1"}));

  // Each stage to its member; a stage it does not know does the default.
  struct Row {
    DWORD stage;
    LRESULT result;
    std::string seen;
  };
  const std::array<Row, 5> rows{{
      {CDDS_PREPAINT, CDRF_NOTIFYITEMDRAW, "prepaint 40"},
      {CDDS_ITEMPREPAINT, CDRF_NOTIFYSUBITEMDRAW, "item 3"},
      {CDDS_ITEMPREPAINT | CDDS_SUBITEM, CDRF_DODEFAULT, "subitem 3.1"},
      {CDDS_POSTPAINT, CDRF_DODEFAULT, ""},
      {0x12345, CDRF_DODEFAULT, ""},
  }};
  for (const Row& row : rows) {
    // The notification is built by hand and sent to the parent, so it takes the same way through
    // reflection as a real one, and the child's answer comes back as the result of SendMessage.
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.hdr = NMHDR{list, kChildId, NM_CUSTOMDRAW};
    cd.nmcd.dwDrawStage = row.stage;
    cd.nmcd.dwItemSpec = 3;
    cd.iSubItem = 1;
    list.seen.clear();
    EXPECT_EQ(parent.SendMessage(WM_NOTIFY, kChildId, reinterpret_cast<LPARAM>(&cd)), row.result) << row.stage;
    // An empty text in the row stands for no logged line at all, not for one empty line.
    EXPECT_EQ(list.seen, row.seen.empty() ? Lines{} : Lines{row.seen}) << row.stage;
  }
  // The object is local and ends before TearDown destroys the parent, so its window has to go
  // here.
  list.DestroyWindow();
}

// ---- The sortable list view ----

class CSortedList : public CWindowImpl<CSortedList>, public CSortListViewImpl<CSortedList> {
 public:
  int customCalls = 0;
  // The header is a child of the list, so its notifications arrive at the list's own procedure and
  // go down this chain; no reflection by the parent is needed.
  BEGIN_MSG_MAP(CSortedList)
    CHAIN_MSG_MAP(CSortListViewImpl<CSortedList>)
  END_MSG_MAP()
  // Longer texts first.
  int CompareItemsCustom(LVCompareParam* a, LVCompareParam* b, int) {
    ++customCalls;
    const auto la = std::wcslen(a->pszValue), lb = std::wcslen(b->pszValue);
    // The longer text returns -1 and so sorts first: "dddd" (4) against "bb" (2) gives -1. Equal
    // lengths give 0.
    return la > lb ? -1 : (la < lb ? 1 : 0);
  }
};

class SortListTest : public WtlTest {
 protected:
  void SetUp() override {
    // The base creates the parent window, which Child needs.
    WtlTest::SetUp();
    ASSERT_TRUE(list.SubclassWindow(Child(WC_LISTVIEWW, LVS_REPORT, 0, 0, 380, 200)));
    for (int c = 0; c < 4; ++c) {
      LVCOLUMNW col{};
      col.mask = LVCF_WIDTH | LVCF_TEXT;
      col.cx = 90;
      col.pszText = const_cast<wchar_t*>(L"c");
      list.SendMessage(LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
    }
    const std::array<std::array<const wchar_t*, 4>, 4> rows{{
        {L"beta", L"10", L"2.5", L"ccc"},
        {L"Alpha", L"9", L"-1", L"a"},
        {L"alpha", L"1,000", L"x", L"bb"},
        {L"Gamma", L"abc", L"1e1", L"dddd"},
    }};
    for (int i = 0; i < 4; ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      // The values 100 to 103 tell the items apart after a sort, whatever their texts are.
      item.lParam = 100 + i;
      item.pszText = const_cast<wchar_t*>(rows[i][0]);
      list.SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      // Inserting an item sets column 0; the other three texts follow one by one, with the item
      // index in wParam.
      for (int s = 1; s < 4; ++s) {
        LVITEMW sub{};
        sub.iSubItem = s;
        sub.pszText = const_cast<wchar_t*>(rows[i][s]);
        list.SendMessage(LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&sub));
      }
    }
  }
  // Reads the items by index from the top, so the result is the order in which they stand now.
  std::vector<std::wstring> Column(int column) {
    std::vector<std::wstring> out;
    const int n = static_cast<int>(list.SendMessage(LVM_GETITEMCOUNT));
    for (int i = 0; i < n; ++i) out.push_back(platform::ui::atl::ListItemText(list, i, column));
    return out;
  }
  int Arrow(int column) {
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    SendMessageW(Header(), HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item));
    // Keeps the two arrow bits and drops the rest of the format; 0 means that the column has no
    // arrow.
    return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
  }
  HWND Header() { return reinterpret_cast<HWND>(list.SendMessage(LVM_GETHEADER)); }
  // Clicks in turn at two places of a column, so that two clicks on the same
  // column make no double click.
  void ClickHeader(int column) {
    RECT r{};
    SendMessageW(Header(), HDM_GETITEMRECT, column, reinterpret_cast<LPARAM>(&r));
    // With columns 90 wide the two places are 15 and 75 from the left edge, 60 apart, which is too
    // far for a double click.
    m_left = !m_left;
    ClickClient(Header(), m_left ? r.left + 15 : r.right - 15, (r.top + r.bottom) / 2);
  }
  bool m_left = false;

  // TearDown destroys the parent window, and the list window with it, while this object still
  // exists.
  CSortedList list;
};

// The parent hears of every sort; the test's parent keeps a log of them.
class CSortParent : public CWindowImpl<CSortParent> {
 public:
  Lines log;
  BEGIN_MSG_MAP(CSortParent)
    NOTIFY_CODE_HANDLER(SLVN_SORTCHANGED, OnSorted)
  END_MSG_MAP()
  LRESULT OnSorted(int, LPNMHDR h, BOOL&) {
    // The sort notice begins with an NMHDR, so the header pointer also leads to the old and the
    // new column.
    const auto* nm = reinterpret_cast<NMSORTLISTVIEW*>(h);
    log.push_back(std::to_string(nm->iNewSortColumn) + " from " + std::to_string(nm->iOldSortColumn));
    return 0;
  }
};

TEST_F(SortListTest, HeaderClicksSortByTypeWithArrowAndNotice) {
  CSortParent owner;
  RECT r{0, 0, 400, 300};
  ASSERT_NE(owner.Create(nullptr, r, L"owner", WS_POPUP | WS_VISIBLE), nullptr);
  // The notice of a sort goes to the list's parent, so the list has to move to the window that
  // keeps the log.
  SetParent(list, owner);
  list.SetColumnSortType(0, LVCOLSORT_TEXTNOCASE);
  list.SetColumnSortType(1, LVCOLSORT_LONG);
  list.SetColumnSortType(2, LVCOLSORT_DOUBLE);
  list.SetColumnSortType(3, LVCOLSORT_CUSTOM);
  // -1 stands for no sort column; the first log entry below carries it as the old column.
  EXPECT_EQ(list.GetSortColumn(), -1);

  ClickHeader(1);  // integers; "abc" reads as 0, "1,000" with the C locale's lack of grouping as 1
  EXPECT_EQ(Column(1), (std::vector<std::wstring>{L"abc", L"1,000", L"9", L"10"}));
  EXPECT_EQ(Arrow(1), HDF_SORTUP);
  ClickHeader(1);  // the same column again: the other way
  EXPECT_EQ(Column(1), (std::vector<std::wstring>{L"10", L"9", L"1,000", L"abc"}));
  EXPECT_EQ(Arrow(1), HDF_SORTDOWN);
  EXPECT_TRUE(list.IsSortDescending());
  ClickHeader(0);  // a new column: ascending, case folded, equal items keep their order
  // Before this click the rows stand as beta, Alpha, alpha, Gamma, left so by the descending sort
  // of column 1. The two spellings compare as equal, so Alpha stays ahead of alpha.
  EXPECT_EQ(Column(0), (std::vector<std::wstring>{L"Alpha", L"alpha", L"beta", L"Gamma"}));
  EXPECT_EQ(Arrow(0), HDF_SORTUP);
  EXPECT_EQ(Arrow(1), 0);
  ClickHeader(2);
  // "x" is no number and reads as 0, which puts it between -1 and 2.5; "1e1" reads as 10 and comes
  // last.
  EXPECT_EQ(Column(2), (std::vector<std::wstring>{L"-1", L"x", L"2.5", L"1e1"}));
  ClickHeader(3);
  EXPECT_EQ(Column(3), (std::vector<std::wstring>{L"dddd", L"ccc", L"bb", L"a"}));
  EXPECT_GT(list.customCalls, 0);
  // One entry per click, also for the second click on column 1, where the direction changes but
  // the column does not.
  EXPECT_EQ(owner.log, (Lines{"1 from -1", "1 from 1", "0 from 1", "2 from 0", "3 from 2"}));
  // The item data went with the items.
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = 0;
  list.SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(item.lParam, 103);  // "dddd" was the fourth item

  // A column without a sort type is not sorted; a column inserted before the sort
  // column moves it and the types along.
  list.SetColumnSortType(0, LVCOLSORT_NONE);
  // The refusal leaves the sort column at 3, which is why the insertion below moves it to 4.
  EXPECT_FALSE(list.DoSortItems(0));
  LVCOLUMNW col{};
  col.mask = LVCF_WIDTH;
  col.cx = 20;
  list.SendMessage(LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
  EXPECT_EQ(list.GetSortColumn(), 4);
  // The new column starts as plain text, and the integer type of the old column 1 is now found at
  // 2.
  EXPECT_EQ(list.GetColumnSortType(1), LVCOLSORT_TEXT);
  EXPECT_EQ(list.GetColumnSortType(2), LVCOLSORT_LONG);
  list.SendMessage(LVM_DELETECOLUMN, 4);
  // Deleting the sort column itself leaves no column sorted.
  EXPECT_EQ(list.GetSortColumn(), -1);
  // Destroying a window destroys its children, so the list goes back to the fixture's parent
  // first.
  SetParent(list, parent);
  owner.DestroyWindow();
}

TEST(SortValues, NumbersAndDatesReadAsTheirTypes) {
  struct Row {
    WORD type;
    const wchar_t* a;
    const wchar_t* b;
    int order;
  };
  // The order is compared exactly as -1, 0 or 1. Case counts in plain text, where "B" (66) comes
  // before "a" (97). Several rows would come out the other way as text: "12/31/25" is the earlier
  // date because of its year, and "23:00:00" is later than "9:30:00" although '2' sorts before
  // '9'.
  const std::array<Row, 9> rows{{
      {LVCOLSORT_TEXT, L"B", L"a", -1},
      {LVCOLSORT_TEXTNOCASE, L"B", L"a", 1},
      {LVCOLSORT_TEXTNOCASE, L"ab", L"AB", 0},
      {LVCOLSORT_LONG, L"-5", L"3", -1},
      {LVCOLSORT_LONG, L"99999999999999999999", L"1", -1},  // out of range reads as 0
      {LVCOLSORT_DECIMAL, L"0.30", L"0.3", 0},
      {LVCOLSORT_DATE, L"12/31/25", L"01/02/26", -1},
      {LVCOLSORT_TIME, L"23:00:00", L"9:30:00", 1},
      {LVCOLSORT_DATETIME, L"01/02/26 10:00:00", L"01/02/26 09:59:59", 1},
  }};
  for (const Row& row : rows) {
    LVCompareParam a, b;
    a.pszValue = row.a;
    b.pszValue = row.b;
    platform::ui::atl::ReadSortValue(row.type, row.a, a);
    platform::ui::atl::ReadSortValue(row.type, row.b, b);
    EXPECT_EQ(platform::ui::atl::CompareSortValues(row.type, a, b), row.order) << row.type << " " << row.a;
  }
}

// ---- The bitmap button ----

// Four 16 x 16 images of one colour each: normal, pushed, focus or hover, disabled.
constexpr std::array<COLORREF, 4> kColours = {RGB(200, 0, 0), RGB(0, 160, 0), RGB(0, 0, 220), RGB(90, 90, 90)};

// Adds the images in the order of kColours, so an image index is also the index of its colour. The
// caller receives a new list and has to hand it on or destroy it.
HIMAGELIST FourImages() {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, 4, 0);
  for (COLORREF c : kColours) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with that would have no colours.
    HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 16);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT r{0, 0, 16, 16};
    HBRUSH brush = CreateSolidBrush(c);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    // The bitmap has to be out of the DC before it is added to the image list.
    SelectObject(dc, old);
    DeleteDC(dc);
    ImageList_Add(list, bmp, nullptr);
    // The image list holds its own copy of the pixels, so the bitmap can go.
    DeleteObject(bmp);
  }
  return list;
}

class CClickCounter : public CWindowImpl<CClickCounter> {
 public:
  int clicks = 0;
  // Counts clicks by code alone, whichever child they come from.
  BEGIN_MSG_MAP(CClickCounter)
    COMMAND_CODE_HANDLER(BN_CLICKED, OnClicked)
  END_MSG_MAP()
  LRESULT OnClicked(WORD, WORD, HWND, BOOL&) {
    ++clicks;
    return 0;
  }
};

TEST_F(WtlTest, TheBitmapButtonShowsTheImageOfItsState) {
  CClickCounter owner;
  RECT r{0, 0, 200, 100};
  ASSERT_NE(owner.Create(nullptr, r, L"owner", WS_POPUP | WS_VISIBLE), nullptr);
  SetActiveWindow(owner);
  // A second control gives the focus somewhere to go when the button has to lose it.
  HWND other = CreateWindowExW(0, L"Button", L"x", WS_CHILD | WS_VISIBLE, 100, 0, 40, 20, owner, nullptr, nullptr,
                               nullptr);
  CBitmapButton button(BMPBTN_AUTOSIZE | BMPBTN_AUTOCHECK);
  // The images are set before the window is created, so that their size is known for the automatic
  // sizing: the 50 x 30 place shrinks to 16 x 16.
  button.SetImageList(FourImages());
  button.SetImages(0, 1, 2, 3);
  RECT place{10, 10, 60, 40};
  HWND h = button.Create(owner, place, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 50);
  ASSERT_NE(h, nullptr);
  RECT client{};
  GetClientRect(h, &client);
  EXPECT_EQ(client.right, 16);  // sized to one image
  EXPECT_EQ(client.bottom, 16);

  struct Row {
    std::function<void()> act;
    COLORREF shown;
  };
  // The steps build on each other. The press and the release together make one click and leave the
  // button checked; the last step has to undo the disabling, the check and the focus before the
  // normal image shows again.
  const std::array<Row, 6> rows{{
      {[&] { SetFocus(other); }, kColours[0]},
      {[&] { SetFocus(h); }, kColours[2]},  // focus image (no hover mode)
      {[&] { SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4)); }, kColours[1]},
      {[&] {
         SendMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
       }, kColours[1]},  // auto check: checked now, shown pushed
      {[&] { EnableWindow(h, FALSE); }, kColours[3]},
      {[&] {
         EnableWindow(h, TRUE);
         button.SetCheck(false);
         SetFocus(other);
       }, kColours[0]},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].act();
    Pump();
    // (8, 8) is the middle of the 16 x 16 image, and each image has a single colour, so one pixel
    // identifies it.
    EXPECT_EQ(PixelOf(h, 8, 8), rows[i].shown) << "row " << i;
  }
  // The press and release in the table are the one click so far; enabling, disabling and focus
  // changes add none.
  EXPECT_EQ(owner.clicks, 1);
  EXPECT_FALSE(button.GetCheck());

  // Hover mode: the third image follows the mouse, not the focus; a missing
  // disabled image falls back to the normal one.
  button.SetBitmapButtonExtendedStyle(BMPBTN_HOVER);
  button.SetImages(0, 1, 2);
  SetFocus(h);
  Pump();
  // The button has the focus but the mouse is elsewhere, so the normal image is right in hover
  // mode.
  EXPECT_EQ(PixelOf(h, 8, 8), kColours[0]);
  POINT over{8, 8};
  ClientToScreen(h, &over);
  platform::ui::InjectMouseMove(over);
  Pump();
  EXPECT_TRUE(button.m_fMouseOver);
  EXPECT_EQ(PixelOf(h, 8, 8), kColours[2]);
  // A point clear of both children: the button covers 10 to 26 each way, and the other control
  // ends at (140, 20).
  POINT away{150, 80};
  ClientToScreen(owner, &away);
  platform::ui::InjectMouseMove(away);
  Pump();
  EXPECT_FALSE(button.m_fMouseOver);
  EXPECT_EQ(PixelOf(h, 8, 8), kColours[0]);
  EnableWindow(h, FALSE);
  EXPECT_EQ(PixelOf(h, 8, 8), kColours[0]);
  // A disabled window gets no mouse input, so the click below needs this.
  EnableWindow(h, TRUE);
  // A real click reaches the owner once.
  ClickClient(h, 5, 5);
  EXPECT_EQ(owner.clicks, 2);
  owner.DestroyWindow();
  EXPECT_EQ(button.m_tip, nullptr);
}

TEST_F(WtlTest, AnAutoFireButtonRepeatsWhileHeldAndStopsWhenDisabled) {
  auto clock = std::make_shared<platform::ui::CManualClock>();
  // The manual clock is in place before the button exists, so the repeat timing follows the steps
  // of the test and not real time.
  platform::ui::SetUiClock(clock);
  CClickCounter owner;
  RECT r{0, 0, 200, 100};
  ASSERT_NE(owner.Create(nullptr, r, L"owner", WS_POPUP | WS_VISIBLE), nullptr);
  SetActiveWindow(owner);
  CBitmapButton button(BMPBTN_AUTOFIRE | BMPBTN_AUTOSIZE);
  button.SetImageList(FourImages());
  button.SetImages(0);
  RECT place{10, 10, 60, 40};
  HWND h = button.Create(owner, place, L"", WS_CHILD | WS_VISIBLE, 0, 51);
  ASSERT_NE(h, nullptr);
  // Moves the time on, lets the timers that have come due be handled, and returns the total of
  // clicks so far, not those of this step.
  auto step = [&](std::uint64_t ms) {
    clock->Advance(ms);
    Pump();
    return owner.clicks;
  };
  // The keyboard delay (1: half a second), then the fastest rate (31: 28 ms).
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
  // One millisecond short of the delay, so that the next step of 1 ms shows the exact limit.
  EXPECT_EQ(step(499), 0);
  EXPECT_EQ(step(1), 1);
  EXPECT_EQ(step(28), 2);
  EXPECT_EQ(step(28), 3);
  // Off the button no clicks; back on, they go on.
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 4));
  // The button is 16 wide, so x = 100 is outside. The time passes without a click, but the repeat
  // is not ended: 28 ms after the return the next one comes.
  EXPECT_EQ(step(28), 3);
  SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(4, 4));
  EXPECT_EQ(step(28), 4);
  // Disabled while held: no click comes after.
  EnableWindow(h, FALSE);
  EXPECT_EQ(step(1000), 4);
  EnableWindow(h, TRUE);
  // Held with Space, released: the release's own click, then nothing.
  SetFocus(h);
  SendMessageW(h, WM_KEYDOWN, VK_SPACE, 0);
  // Space starts with the long delay again, so 500 ms give one repeat and the total goes from 4 to
  // 5.
  EXPECT_EQ(step(500), 5);
  SendMessageW(h, WM_KEYUP, VK_SPACE, 0);
  Pump();
  EXPECT_EQ(owner.clicks, 6);
  EXPECT_EQ(step(1000), 6);
  owner.DestroyWindow();
  // Takes the manual clock out again, so that later tests do not run on a time that stands still.
  platform::ui::SetUiClock(nullptr);
}

// ---- The frame window ----

class CMainFrame : public CFrameWindowImpl<CMainFrame>, public CMessageFilter {
 public:
  // The one number 700 identifies the frame's resources: the title, the menu, the accelerators and
  // the icon.
  DECLARE_FRAME_WND_CLASS(L"KelvoTestFrame", 700)
  Lines commands;
  // The frame's own command comes first; what it does not take goes to the base, which also does
  // the layout and passes on the focus.
  BEGIN_MSG_MAP(CMainFrame)
    COMMAND_ID_HANDLER(7001, OnRefresh)
    CHAIN_MSG_MAP(CFrameWindowImpl<CMainFrame>)
  END_MSG_MAP()
  BOOL PreTranslateMessage(MSG* msg) override { return CFrameWindowImpl<CMainFrame>::PreTranslateMessage(msg); }
  LRESULT OnRefresh(WORD, WORD id, HWND, BOOL&) {
    commands.push_back(std::to_string(id));
    return 0;
  }
};

TEST_F(WtlTest, TheFrameTakesItsResourcesAndLaysOutBarsAndView) {
  CMainFrame frame;
  RECT r{20, 20, 520, 420};
  HWND h = frame.CreateEx(nullptr, &r, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_NE(h, nullptr);
  // The title is taken from the resources as it stands, with its placeholder unfilled.
  EXPECT_EQ(frame.GetWindowText(), L"Консоль — %ls");
  EXPECT_NE(frame.m_hMenu, nullptr);
  EXPECT_EQ(GetMenu(h), frame.m_hMenu);
  EXPECT_NE(frame.m_hAccel, nullptr);
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  EXPECT_STREQ(cls, L"KelvoTestFrame");
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  // The class is registered for the resource module, so the lookup has to name the same instance.
  ASSERT_TRUE(GetClassInfoExW(platform::ui::atl::ResourceInstance(), L"KelvoTestFrame", &info));
  EXPECT_NE(info.hIcon, nullptr);

  // Plain controls stand in for the bars and the view, as the frame works with the handles in
  // these members. Their heights, 24 and 20, are what the layout should keep.
  frame.m_hWndToolBar = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 24, h, nullptr,
                                        nullptr, nullptr);
  frame.m_hWndStatusBar = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 20, h, nullptr,
                                          nullptr, nullptr);
  frame.m_hWndClient = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, h, nullptr, nullptr,
                                       nullptr);
  // The children were added after the frame got its first size. Going from 500 to 600 wide makes a
  // real size change, and that lays them out.
  frame.SetWindowPos(nullptr, 0, 0, 600, 400, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  frame.GetClientRect(&client);
  auto placed = [&](HWND w) {
    RECT p{};
    GetWindowRect(w, &p);
    // A RECT is mapped as two points, from screen coordinates to the client area of the frame.
    MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&p), 2);
    return p;
  };
  const RECT bar = placed(frame.m_hWndToolBar), status = placed(frame.m_hWndStatusBar),
             view = placed(frame.m_hWndClient);
  EXPECT_EQ(bar.top, 0);
  EXPECT_EQ(bar.right - bar.left, client.right);
  EXPECT_EQ(bar.bottom, 24);
  EXPECT_EQ(status.bottom, client.bottom);
  EXPECT_EQ(status.top, client.bottom - 20);
  EXPECT_EQ(view.top, 24);
  EXPECT_EQ(view.bottom, client.bottom - 20);
  EXPECT_EQ(view.right, client.right);

  // The focus goes on to the view; F5 through the frame's filter is its command.
  SetActiveWindow(h);
  // Puts the focus on another child first, so that finding it on the view afterwards proves that
  // it was passed on.
  SetFocus(frame.m_hWndStatusBar);
  frame.SetFocus();
  EXPECT_EQ(GetFocus(), frame.m_hWndClient);
  MSG key{frame.m_hWndClient, WM_KEYDOWN, VK_F5, 0, 0, {}};
  EXPECT_TRUE(frame.PreTranslateMessage(&key));
  Pump();
  EXPECT_EQ(frame.commands, (Lines{"7001"}));
  MSG chars{frame.m_hWndClient, WM_CHAR, L'a', 0, 0, {}};
  // A character message is no accelerator, so the filter leaves it for normal dispatch.
  EXPECT_FALSE(frame.PreTranslateMessage(&chars));
  frame.DestroyWindow();
}

// ---- The string class ----

TEST(CStringTest, EditingSearchingAndFormatting) {
  CString s(L"  Журнал событий  ");
  s.Trim();
  EXPECT_EQ(s, L"Журнал событий");
  EXPECT_EQ(s.GetLength(), 14);
  EXPECT_EQ(s.Find(L'с'), 7);
  // The word begins at 7, so a search from 8 finds nothing; a start beyond the end, as in the next
  // check, also gives -1.
  EXPECT_EQ(s.Find(L"событий", 8), -1);
  EXPECT_EQ(s.Find(L'ж', 99), -1);
  EXPECT_EQ(s.ReverseFind(L'й'), 13);
  EXPECT_EQ(s.Left(6), L"Журнал");
  EXPECT_EQ(s.Right(99), s);
  EXPECT_EQ(s.Mid(7, 100), L"событий");
  // A negative start becomes 0 and the count stays whole, so two characters come back.
  EXPECT_EQ(s.Mid(-3, 2), L"Жу");
  EXPECT_EQ(CString(L"abc").Mid(9), L"");
  EXPECT_EQ(s.CompareNoCase(L"ЖУРНАЛ СОБЫТИЙ"), 0);
  EXPECT_LT(CString(L"a").Compare(L"b"), 0);

  CString t(L"a--b--c");
  EXPECT_EQ(t.Replace(L"--", L"+"), 2);
  EXPECT_EQ(t, L"a+b+c");
  // An empty search text matches nowhere, and the string stays as it is.
  EXPECT_EQ(t.Replace(L"", L"x"), 0);
  EXPECT_EQ(t.Remove(L'+'), 2);
  EXPECT_EQ(t.Insert(1, L"XY"), 5);
  // Here the part before the start uses up some of the count: -1 and 2 cover the positions -1 and
  // 0, so "aXYbc" loses just its "a" and the new length is 4. Mid above treats its count
  // differently.
  EXPECT_EQ(t.Delete(-1, 2), 4);
  EXPECT_EQ(t, L"XYbc");
  EXPECT_EQ(t.MakeUpper(), L"XYBC");
  EXPECT_EQ(CString(L"Журнал").MakeUpper(), L"ЖУРНАЛ");
  EXPECT_EQ(CString(L"ЖУРНАЛ").MakeLower(), L"журнал");

  CString list(L";one;;two;");
  // The position is both input and output. It becomes -1 on the call that finds no further token,
  // so "two" is still stored; delimiters at the start and in a row give no empty tokens.
  int at = 0;
  std::vector<std::wstring> tokens;
  for (CString tok = list.Tokenize(L";", at); at != -1; tok = list.Tokenize(L";", at)) tokens.push_back(tok.str());
  EXPECT_EQ(tokens, (std::vector<std::wstring>{L"one", L"two"}));

  CString f;
  EXPECT_TRUE(f.Format(L"%ls: %d из %u, %lc", L"Сервер", -3, 7u, L'ы'));
  EXPECT_EQ(f, L"Сервер: -3 из 7, ы");
  EXPECT_TRUE(f.AppendFormat(L" [%05.1f]", 2.25));
  // Width 5 with leading zeros and one decimal. 2.25 is exact in binary and lies halfway, so it
  // rounds to the even digit: 002.2.
  EXPECT_EQ(f, L"Сервер: -3 из 7, ы [002.2]");
  // A long result grows the buffer; a format the C library refuses fails
  // (bounded), leaving Format's string empty and AppendFormat's as it was.
  EXPECT_TRUE(f.Format(L"%ls", std::wstring(5000, L'я').c_str()));
  EXPECT_EQ(f.GetLength(), 5000);
  // In a wide format %s takes narrow text and converts it; these bytes do not convert, so the call
  // fails.
  EXPECT_FALSE(f.AppendFormat(L"%s", "\xff\xfe"));
  EXPECT_EQ(f.GetLength(), 5000);
  EXPECT_FALSE(f.Format(L"%s", "\xff\xfe"));
  EXPECT_TRUE(f.IsEmpty());

  // The buffer is written from outside, so the string does not know its new length until
  // ReleaseBuffer looks for the terminator.
  wchar_t* buffer = f.GetBuffer(10);
  std::wcscpy(buffer, L"abc");
  f.ReleaseBuffer();
  EXPECT_EQ(f, L"abc");
}

TEST(CStringTest, LoadStringReadsTheResourceModule) {
  CString s;
  ASSERT_TRUE(s.LoadString(701));
  EXPECT_EQ(s, L"Журнал событий");
  CString title;
  ASSERT_TRUE(title.LoadString(nullptr, 700));
  CString text;
  // The loaded title serves as the format, and its %ls takes the wide argument.
  text.Format(title, L"сервер");
  EXPECT_EQ(text, L"Консоль — сервер");
  CString missing(L"kept");
  EXPECT_FALSE(missing.LoadString(65000));
  // A failed load leaves the former content in place.
  EXPECT_EQ(missing, L"kept");
}

}  // namespace
