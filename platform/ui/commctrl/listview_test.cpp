// The list view: the notices of clicks and keys in their order, owner data that
// asks only for the rows it shows, custom draw stages, check boxes, sorting and
// finding, columns through the header.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <set>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/testing/control-parent-test.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/input.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;
using platform::ui::testing::Pump;

namespace {

// Codes without a name come out as "code" and their number, cast to a signed int because
// notification codes are negative values kept in a UINT. A notice no test expects thus shows up
// readably in a failed comparison instead of vanishing.
std::string Code(UINT code) {
  switch (code) {
    case LVN_ITEMCHANGING: return "changing";
    case LVN_ITEMCHANGED: return "changed";
    case LVN_INSERTITEM: return "insert";
    case LVN_DELETEITEM: return "delete";
    case LVN_DELETEALLITEMS: return "deleteall";
    case LVN_COLUMNCLICK: return "columnclick";
    case LVN_ITEMACTIVATE: return "activate";
    case LVN_KEYDOWN: return "keydown";
    case LVN_ODCACHEHINT: return "cachehint";
    case LVN_GETDISPINFOW: return "dispinfo";
    case NM_CLICK: return "click";
    case NM_DBLCLK: return "dblclk";
    case NM_RETURN: return "return";
    case NM_SETFOCUS: return "setfocus";
    case NM_KILLFOCUS: return "killfocus";
    case NM_CUSTOMDRAW: return "customdraw";
    default: return "code" + std::to_string(static_cast<int>(code));
  }
}

// Each test gets a parent window whose WM_NOTIFY handler turns the list's notices into short text
// lines and recorded rows. A test builds a list with Make, acts on it, and compares those records.
// A test that needs other answers puts its own handler on m_log.
class ListViewTest : public platform::ui::testing::CControlParentTest {

 public:
  void SetUp() override {
    CControlParentTest::SetUp();
    m_log.On(WM_NOTIFY, [this](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      // Drawing, text requests and cache hints are answered before the log line is built, so they
      // add nothing to events. Without that, the expected lines would depend on how often the list
      // happens to paint.
      if (h->code == NM_CUSTOMDRAW) return OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lp));
      if (h->code == LVN_GETDISPINFOW) {
        auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
        asked.insert(di->item.iItem);
        const std::wstring text = L"row " + std::to_wstring(di->item.iItem) + L"." + std::to_wstring(di->item.iSubItem);
        // wcsncpy writes no terminator when the text fills the buffer, so a row's text has to stay
        // shorter than cchTextMax. The longest one the tests cause, such as "row 99999.1", has 11
        // characters.
        if (di->item.mask & LVIF_TEXT) wcsncpy(di->item.pszText, text.c_str(), static_cast<std::size_t>(di->item.cchTextMax));
        // The remainder gives neighbouring rows different images while the expected value stays
        // easy to compute: row 12 gives 5, row 3 gives 3.
        if (di->item.mask & LVIF_IMAGE) di->item.iImage = di->item.iItem % 7;
        return 0;
      }
      if (h->code == LVN_ODCACHEHINT) {
        auto* hint = reinterpret_cast<NMLVCACHEHINT*>(lp);
        // Both ends of the hint are rows of the range, so the pair is inclusive.
        hints.emplace_back(hint->iFrom, hint->iTo);
        return 0;
      }
      std::string line = Code(h->code);
      if (h->code == LVN_ITEMCHANGING || h->code == LVN_ITEMCHANGED) {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
        // The line holds the row, then the old and new state bits in decimal. Row 1 going from no
        // state to selected and focused reads "changing 1 0>3".
        line += " " + std::to_string(nm->iItem) + " " + std::to_string(nm->uOldState) + ">" + std::to_string(nm->uNewState);
        // TRUE as the answer to LVN_ITEMCHANGING forbids the change. The line is stored before
        // returning, so a test sees the attempt even though no "changed" follows.
        if (h->code == LVN_ITEMCHANGING && refuse == nm->iItem) {
          events.push_back(line);
          return TRUE;
        }
      } else if (h->code == LVN_COLUMNCLICK || h->code == LVN_DELETEITEM || h->code == LVN_INSERTITEM ||
                 h->code == LVN_ITEMACTIVATE || h->code == NM_CLICK || h->code == NM_DBLCLK) {
        // The click and activation notices carry an NMITEMACTIVATE, which starts with the same
        // header, iItem and iSubItem as NMLISTVIEW, so one cast serves them all. A column click
        // names its column in iSubItem, hence the choice on the next line.
        auto* nm = reinterpret_cast<NMLISTVIEW*>(lp);
        line += " " + std::to_string(h->code == LVN_COLUMNCLICK ? nm->iSubItem : nm->iItem);
      } else if (h->code == LVN_KEYDOWN) {
        line += " " + std::to_string(reinterpret_cast<NMLVKEYDOWN*>(lp)->wVKey);
      }
      events.push_back(line);
      return 0;
    });
  }
  // The columns are 100 wide each, and row i has the text "item" plus i. The messages are pumped
  // and events cleared before returning, so a test does not see the notices of the setup. Only
  // events is cleared: asked, hints and draws may already hold entries from painting.
  HWND Make(DWORD style, int rows = 0, int columns = 2) {
    HWND lv = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | style, 0, 0, 400, 300,
                              m_parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), nullptr, nullptr);
    for (int c = 0; c < columns; ++c) {
      std::wstring title = L"Col" + std::to_wstring(c);
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT | LVCF_WIDTH;
      // pszText is a non-const pointer, so the title lives in a local string. That is enough
      // because SendMessageW returns only after the list has handled the message.
      col.pszText = title.data();
      col.cx = 100;
      SendMessageW(lv, LVM_INSERTCOLUMNW, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
    }
    for (int i = 0; i < rows; ++i) {
      std::wstring text = L"item" + std::to_wstring(i);
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = text.data();
      // The number ties a row to its original index wherever a sort moves it: the row made third
      // has 102. The sort callbacks and the LVFI_PARAM searches rely on this offset of 100.
      item.lParam = 100 + i;
      SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    Pump();
    events.clear();
    return lv;
  }
  // The screen point of a row's first cell.
  POINT RowPoint(HWND lv, int i, int sub = 0) {
    // On the way in the rectangle carries the question: left names the part wanted and top the
    // sub-item. The list overwrites it with the answer in client coordinates. Asking for the label
    // keeps the point off a check box, so a click there selects the row and does not toggle it.
    RECT r{LVIR_LABEL, sub, 0, 0};
    SendMessageW(lv, LVM_GETSUBITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    POINT p{r.left + 20, (r.top + r.bottom) / 2};
    ClientToScreen(lv, &p);
    return p;
  }
  // Only the bits in mask change, so S can be set without touching F. An index of -1 applies the
  // change to all rows.
  static void SetState(HWND lv, int i, UINT state, UINT mask) {
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    SendMessageW(lv, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  // The buffer limits the result to 63 characters and a terminator. On an owner-data list this
  // message makes the control ask the parent, so the call also adds to asked.
  static std::wstring Text(HWND lv, int i, int sub = 0) {
    wchar_t buf[64] = {};
    LVITEMW item{};
    item.iSubItem = sub;
    item.pszText = buf;
    item.cchTextMax = 64;
    SendMessageW(lv, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    return buf;
  }
  // The line written to the log is also the key for the answer, so a test steers the drawing with
  // the same words it expects to read back. A stage without an entry gets CDRF_DODEFAULT, which
  // asks for no further stages below it.
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW* cd) {
    const DWORD stage = cd->nmcd.dwDrawStage;
    std::string line = stage == CDDS_PREPAINT          ? "pre"
                       : stage == CDDS_POSTPAINT       ? "post"
                       : stage == CDDS_ITEMPREPAINT    ? "item"
                       : stage == CDDS_ITEMPOSTPAINT   ? "itempost"
                       : stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM) ? "sub"
                       : stage == (CDDS_ITEMPOSTPAINT | CDDS_SUBITEM) ? "subpost"
                                                                     : "?";
    // The item stages contain the CDDS_ITEM bit, so these tests add the row to "item" and "sub"
    // lines but leave "pre" and "post" bare. Sub-item 1 of row 0 becomes "sub 0.1".
    if (stage & CDDS_ITEM) line += " " + std::to_string(cd->nmcd.dwItemSpec);
    if (stage & CDDS_SUBITEM) line += "." + std::to_string(cd->iSubItem);
    draws.push_back(line);
    auto it = drawAnswers.find(line);
    return it == drawAnswers.end() ? CDRF_DODEFAULT : it->second;
  }

  // Notices in order of arrival, without drawing, text requests and cache hints.
  Lines events;
  Lines draws;
  // Keyed by the exact line OnCustomDraw builds, for example "item 0" or "sub 1.1".
  std::map<std::string, LRESULT> drawAnswers;
  // A set, so a row asked for several times, once per column for instance, counts once and the
  // size is the number of distinct rows.
  std::set<int> asked;
  std::vector<std::pair<int, int>> hints;
  // The row whose changes are refused. Rows count from 0, so -1 lets the changes of single rows
  // through.
  int refuse = -1;
};

// The values are 2 and 1, so a row with both has state 3, with the selection alone 2 and with the
// focus alone 1.
constexpr int S = LVIS_SELECTED, F = LVIS_FOCUSED;

// Each table row runs on a fresh list of three rows and compares the complete sequence, so an
// extra, missing or swapped notice fails it.
TEST_F(ListViewTest, ClicksAndKeysAreToldInWindowsOrder) {
  struct Row {
    const char* name;
    DWORD style;
    std::function<void(ListViewTest&, HWND)> act;
    Lines expected;
  };
  const std::string sf = std::to_string(S | F), s = std::to_string(S), f = std::to_string(F);
  const std::vector<Row> rows = {
      {"first click", 0, [](ListViewTest& t, HWND lv) { t.Click(t.RowPoint(lv, 1)); },
       {"setfocus", "changing 1 0>" + sf, "changed 1 0>" + sf, "click 1"}},
      {"click moves the selection", 0,
       [](ListViewTest& t, HWND lv) {
         // The first click only sets the scene, and its notices are cleared. The second click then
         // shows row 0 losing its states in two steps, the selection (3>1) before the focus (1>0),
         // while row 2 gains both at once (0>3). No "setfocus" comes, since the list already has
         // the keyboard.
         t.Click(t.RowPoint(lv, 0));
         t.events.clear();
         t.Click(t.RowPoint(lv, 2));
       },
       {"changing 0 " + sf + ">" + f, "changed 0 " + sf + ">" + f, "changing 0 " + f + ">0", "changed 0 " + f + ">0",
        "changing 2 0>" + sf, "changed 2 0>" + sf, "click 2"}},
      {"ctrl click adds", 0,
       [](ListViewTest& t, HWND lv) {
         t.Click(t.RowPoint(lv, 0));
         t.events.clear();
         // With Ctrl held, row 0 loses only the focus and stays selected, 3>2. The press is logged
         // as "keydown 17" and the release leaves no line. The release is paired with the press so
         // that later cases start with Ctrl up.
         platform::ui::InjectKey(VK_CONTROL, true);
         t.Click(t.RowPoint(lv, 2));
         platform::ui::InjectKey(VK_CONTROL, false);
         Pump();
       },
       {"keydown 17", "changing 0 " + sf + ">" + s, "changed 0 " + sf + ">" + s, "changing 2 0>" + sf, "changed 2 0>" + sf,
        "click 2"}},
      {"a refused change stays undone", 0,
       [](ListViewTest& t, HWND lv) {
         // The refusal suppresses only the "changed" line; the click itself is still told.
         t.refuse = 1;
         t.Click(t.RowPoint(lv, 1));
       },
       {"setfocus", "changing 1 0>" + sf, "click 1"}},
      {"keys move focus and selection", 0,
       [](ListViewTest& t, HWND lv) {
         t.Click(t.RowPoint(lv, 0));
         t.events.clear();
         // Down first strips row 0 of selection and focus, then gives both to row 1. Return then
         // acts on that focused row, with the key told first, then "return", then the activation.
         platform::ui::InjectKeyPress(VK_DOWN);
         platform::ui::InjectKeyPress(VK_RETURN);
         Pump();
       },
       {"keydown 40", "changing 0 " + sf + ">" + f, "changed 0 " + sf + ">" + f, "changing 0 " + f + ">0",
        "changed 0 " + f + ">0", "changing 1 0>" + sf, "changed 1 0>" + sf, "keydown 13", "return", "activate 1"}},
      {"double click activates", 0,
       [](ListViewTest& t, HWND lv) {
         t.Click(t.RowPoint(lv, 1));
         t.events.clear();
         // The two injected clicks have to pair with each other and not with the earlier one,
         // which is why "click 1" comes before "dblclk 1". Row 1 is already selected and focused,
         // so no state change is told.
         platform::ui::InjectClick(t.RowPoint(lv, 1));
         platform::ui::InjectClick(t.RowPoint(lv, 1));
         Pump();
       },
       {"click 1", "dblclk 1", "activate 1"}},
      {"column click", 0,
       [](ListViewTest& t, HWND lv) {
         // The header is a window of its own, and the item's rectangle is in its client
         // coordinates. The point must therefore be converted from the header, not from the list.
         HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
         RECT r;
         SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
         POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
         ClientToScreen(header, &p);
         t.Click(p);
       },
       {"columnclick 1"}},
      {"no sort header, no column click", LVS_NOSORTHEADER,
       [](ListViewTest& t, HWND lv) {
         HWND header = reinterpret_cast<HWND>(SendMessageW(lv, LVM_GETHEADER, 0, 0));
         // With columns 100 wide, x = 150 is the middle of column 1, so the click does hit a
         // header item. The expected list is empty because the style takes the notice away.
         POINT p{150, 5};
         ClientToScreen(header, &p);
         t.Click(p);
       },
       {}},
      {"delete one, then all", 0,
       [](ListViewTest&, HWND lv) {
         SendMessageW(lv, LVM_DELETEITEM, 1, 0);
         // After the first deletion the two remaining rows are numbered 0 and 1. The handler
         // answers 0 to "deleteall", which lets the list go on to send a "delete" for each row;
         // TRUE would have held those back.
         SendMessageW(lv, LVM_DELETEALLITEMS, 0, 0);
       },
       {"delete 1", "deleteall", "delete 0", "delete 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // One case sets refuse to 1. Left that way, it would also block row 1 in the later cases,
    // which expect "changed 1".
    refuse = -1;
    // Moving the focus back to the parent makes the first click in each new list produce
    // "setfocus" again.
    SetFocus(m_parent);
    HWND lv = Make(row.style, 3);
    row.act(*this, lv);
    Pump();
    // Losing the focus is not part of what the table describes, so these lines are dropped and a
    // case passes whether or not one arrives.
    std::erase_if(events, [](const std::string& e) { return e == "killfocus"; });
    EXPECT_EQ(events, row.expected);
    DestroyWindow(lv);
    events.clear();
  }
}

TEST_F(ListViewTest, ProgramChangesKeepOneFocusAndOneSelectionInSingleSelectionLists) {
  HWND lv = Make(LVS_SINGLESEL, 4);
  SetState(lv, 1, S | F, S | F);
  events.clear();
  // One call on row 3 has to clear row 1 as well. The old row is stripped first, in the same two
  // steps as for a click, so at no point are two rows selected.
  SetState(lv, 3, S | F, S | F);
  const std::string sf = std::to_string(S | F), f = std::to_string(F);
  EXPECT_EQ(events, (Lines{"changing 1 " + sf + ">" + f, "changed 1 " + sf + ">" + f, "changing 1 " + f + ">0",
                           "changed 1 " + f + ">0", "changing 3 0>" + sf, "changed 3 0>" + sf}));
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  // A start of -1 means before the first row, so row 0 is part of the search.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 3);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, 3, LVNI_ABOVE), 2);
  DestroyWindow(lv);
}

TEST_F(ListViewTest, CheckBoxesAreStateImagesToggledByClickAndSpace) {
  HWND lv = Make(0, 3);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
  // Turning the style on gives existing rows state image 1, the unticked box, without any item
  // being set. The image number sits in bits 12 and up, so 1 is 4096 and 2 is 8192.
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(lv, LVM_GETSUBITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
  // Six pixels from the row's left edge lies on the box, to the left of the label that RowPoint
  // aims at.
  POINT box{r.left + 6, (r.top + r.bottom) / 2};
  ClientToScreen(lv, &box);
  Click(box);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);  // the box is not the row
  const std::string one = std::to_string(INDEXTOSTATEIMAGEMASK(1)), two = std::to_string(INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(events, (Lines{"setfocus", "changing 1 " + one + ">" + two, "changed 1 " + one + ">" + two, "click 1"}));
  // This click lands on the label, so it focuses row 2 without ticking it. Space then takes the
  // box from 1 to 2; had the click toggled it too, the state would be back at 1.
  Click(RowPoint(lv, 2));
  platform::ui::InjectKeyPress(VK_SPACE);
  Pump();
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMSTATE, 2, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  DestroyWindow(lv);
}

// Check boxes are drawn as check boxes: a tick for state 2, an empty box for
// state 1 (never a filled square), and a state image list the program set
// replaces them, state n drawing its picture n - 1.
TEST_F(ListViewTest, CheckBoxesDrawATickOrTheProgramsStateImages) {
  HWND lv = Make(0, 2);
  SendMessageW(lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, LVS_EX_CHECKBOXES);
  LVITEMW on{};
  on.stateMask = LVIS_STATEIMAGEMASK;
  on.state = INDEXTOSTATEIMAGEMASK(2);
  SendMessageW(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&on));
  // The square is worked out from the row's bounds and is 13 by 13 pixels, starting 2 pixels in
  // and centred on the row. It mirrors where the control draws its box, so a change of that layout
  // must be followed here.
  auto boxOf = [&](int row) {
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    SendMessageW(lv, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    const int mid = (r.top + r.bottom) / 2;
    return RECT{r.left + 2, mid - 6, r.left + 15, mid + 7};
  };
  // The dark pixels inside a box's frame, and whether its inner corner is light.
  auto darkInside = [&](HDC dc, const RECT& box) {
    int dark = 0;
    for (int y = box.top + 2; y < box.bottom - 2; ++y)
      for (int x = box.left + 2; x < box.right - 2; ++x) {
        const COLORREF c = GetPixel(dc, x, y);
        // Leaving out 2 pixels on each side skips the frame and leaves 9 by 9, or 81 pixels. One
        // counts as dark when its three channels add up to less than 200 of a possible 765.
        if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 200) ++dark;
      }
    return dark;
  };
  InvalidateRect(lv, nullptr, TRUE);
  // UpdateWindow paints at once, so the pixels read afterwards belong to the states just set and
  // not to an earlier paint.
  UpdateWindow(lv);
  HDC dc = GetDC(lv);
  const RECT unticked = boxOf(0), ticked = boxOf(1);
  EXPECT_EQ(darkInside(dc, unticked), 0);
  const int tick = darkInside(dc, ticked);
  EXPECT_GT(tick, 6);
  EXPECT_LT(tick, 40);  // a tick, not a filled square
  EXPECT_EQ(GetPixel(dc, ticked.left + 3, ticked.top + 3), RGB(255, 255, 255));
  ReleaseDC(lv, dc);

  // The program's pictures: red for state 1, blue for state 2.
  HIMAGELIST states = ImageList_Create(16, 16, ILC_COLOR32, 2, 0);
  HDC screen = GetDC(nullptr);
  HBITMAP strip = CreateCompatibleBitmap(screen, 32, 16);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, strip);
  RECT left{0, 0, 16, 16}, right{16, 0, 32, 16};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0)), blue = CreateSolidBrush(RGB(0, 0, 255));
  FillRect(mem, &left, red);
  FillRect(mem, &right, blue);
  // The strip must leave the memory DC before it is handed to the image list, because a bitmap
  // selected into a DC cannot be used freely elsewhere.
  SelectObject(mem, old);
  // The list's images are 16 wide, so the 32-wide strip is cut into two: picture 0 is red and
  // picture 1 is blue.
  ImageList_Add(states, strip, nullptr);
  SendMessageW(lv, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(states));
  InvalidateRect(lv, nullptr, TRUE);
  UpdateWindow(lv);
  dc = GetDC(lv);
  // The row states have not changed since the first half: row 0 still has state 1 and shows
  // picture 0, row 1 has state 2 and shows picture 1.
  EXPECT_EQ(GetPixel(dc, (unticked.left + unticked.right) / 2, (unticked.top + unticked.bottom) / 2), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, (ticked.left + ticked.right) / 2, (ticked.top + ticked.bottom) / 2), RGB(0, 0, 255));
  ReleaseDC(lv, dc);
  DestroyWindow(lv);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  DeleteObject(strip);
  DeleteObject(red);
  DeleteObject(blue);  // the list destroyed its state images with itself
}

// A negative result puts a first, so larger values come first: rows with 100 to 103 end up as 103,
// 102, 101, 100. Comparing instead of subtracting avoids overflow and the narrowing of LPARAM to
// int.
int CALLBACK ByParamDescending(LPARAM a, LPARAM b, LPARAM) { return a > b ? -1 : a < b ? 1 : 0; }

// Rows added with redrawing off: the scroll bar follows them once redrawing is
// back on, and the whole list is to be painted then.
TEST_F(ListViewTest, RowsAddedWithRedrawingOffScrollAndPaintOnceItIsBackOn) {
  HWND lv = Make(0, 0);
  SendMessageW(lv, WM_SETREDRAW, FALSE, 0);
  for (int i = 0; i < 500; ++i) {
    std::wstring text = L"row" + std::to_wstring(i);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = text.data();
    SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 500);
  Pump();
  // Nothing is pumped after this, since a paint would empty the update region that is checked
  // below.
  SendMessageW(lv, WM_SETREDRAW, TRUE, 0);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_POS, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(lv, SB_VERT, &si));
  // The scroll range runs over row indexes from 0, so 500 rows end at 499.
  EXPECT_EQ(si.nMax, 499);
  RECT update{};
  // FALSE asks only for the rectangle and does not erase the background.
  EXPECT_TRUE(GetUpdateRect(lv, &update, FALSE));
  RECT client{};
  GetClientRect(lv, &client);
  EXPECT_EQ(update.bottom - update.top, client.bottom - client.top);
}

// A sort that moves rows in cycles of several lengths (and leaves some where
// they are): every row arrives whole, with its sub-items, data and states.
TEST_F(ListViewTest, SortingMovesWholeRowsInCycles) {
  HWND lv = Make(0, 9);
  for (int i = 0; i < 9; ++i) {
    std::wstring sub = L"sub" + std::to_wstring(i);
    LVITEMW item{};
    item.iSubItem = 1;
    item.pszText = sub.data();
    SendMessageW(lv, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  SetState(lv, 4, F, F);
  SetState(lv, 7, S, S);
  // Row i goes to kRank[i]: cycles (0 3 6), (1 2) and (4 8 7); 5 stays.
  static const int kRank[9] = {3, 2, 1, 6, 8, 5, 0, 4, 7};
  const auto byRank = [](LPARAM a, LPARAM b, LPARAM) -> int {
    // Taking off the 100 turns the parameter back into the original index. Rows 0 and 3 compare as
    // 3 - 6 = -3, so row 0 goes first. kRank is static, so the lambda captures nothing and can
    // convert to the plain function pointer the message takes.
    return kRank[a - 100] - kRank[b - 100];
  };
  EXPECT_TRUE(SendMessageW(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(static_cast<PFNLVCOMPARE>(byRank))));
  for (int i = 0; i < 9; ++i) {
    // The loop goes by original row and looks at its new place: "item0" and "sub0" must both be
    // found at row 3. A cell left behind in a cycle would show up as a mismatched pair.
    const int row = kRank[i];
    EXPECT_EQ(Text(lv, row), L"item" + std::to_wstring(i)) << i;
    EXPECT_EQ(Text(lv, row, 1), L"sub" + std::to_wstring(i)) << i;
  }
  // One row has the focus and another the selection, so each state is followed separately: the
  // focus goes from 4 to 8 and the selection from 7 to 4.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), kRank[4]);
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), kRank[7]);
}

TEST_F(ListViewTest, ItemsSortFindAndKeepTheirSubItems) {
  HWND lv = Make(0, 4);
  for (int i = 0; i < 4; ++i) {
    std::wstring sub = L"sub" + std::to_wstring(i);
    LVITEMW item{};
    item.iSubItem = 1;
    item.pszText = sub.data();
    SendMessageW(lv, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  SetState(lv, 1, F, F);
  EXPECT_TRUE(SendMessageW(lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(&ByParamDescending)));
  EXPECT_EQ(Text(lv, 0), L"item3");
  EXPECT_EQ(Text(lv, 0, 1), L"sub3");
  EXPECT_EQ(Text(lv, 3), L"item0");
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 2);  // the focus moved with its item
  struct Row {
    UINT flags;
    const wchar_t* text;
    LPARAM param;
    int start;
    LRESULT expected;
  };
  // The rows now stand as item3, item2, item1, item0. Whole strings match without regard to case,
  // and "item" alone finds nothing unless LVFI_PARTIAL is given. The search begins after the start
  // row, so from 0 the prefix "ite" gives 1, and parameter 103, which is at row 0, is found only
  // with LVFI_WRAP.
  const auto rows = std::to_array<Row>({
      {LVFI_PARAM, nullptr, 101, -1, 2},
      {LVFI_STRING, L"ITEM1", 0, -1, 2},
      {LVFI_STRING, L"item", 0, -1, -1},
      {LVFI_PARTIAL | LVFI_STRING, L"ite", 0, 0, 1},
      {LVFI_PARAM, nullptr, 103, 0, -1},
      {LVFI_PARAM | LVFI_WRAP, nullptr, 103, 0, 0},
  });
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    LVFINDINFOW find{rows[k].flags, rows[k].text, rows[k].param, {}, 0};
    EXPECT_EQ(SendMessageW(lv, LVM_FINDITEMW, static_cast<WPARAM>(rows[k].start), reinterpret_cast<LPARAM>(&find)),
              rows[k].expected);
  }
  // Columns live in the header: order, widths, texts.
  int order[2] = {1, 0};
  EXPECT_TRUE(SendMessageW(lv, LVM_SETCOLUMNORDERARRAY, 2, reinterpret_cast<LPARAM>(order)));
  int back[2] = {};
  EXPECT_TRUE(SendMessageW(lv, LVM_GETCOLUMNORDERARRAY, 2, reinterpret_cast<LPARAM>(back)));
  EXPECT_EQ(back[0], 1);
  // An order has to name each column once; naming column 1 twice is refused.
  int bad[2] = {1, 1};
  EXPECT_FALSE(SendMessageW(lv, LVM_SETCOLUMNORDERARRAY, 2, reinterpret_cast<LPARAM>(bad)));
  RECT sub1{LVIR_BOUNDS, 1, 0, 0};
  SendMessageW(lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub1));
  EXPECT_EQ(sub1.left, 0);  // sub-item 1 is shown first now
  // Widths go by column number, not by the place where the column is shown.
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 1, 150);
  EXPECT_EQ(SendMessageW(lv, LVM_GETCOLUMNWIDTH, 1, 0), 150);
  DestroyWindow(lv);
}

TEST_F(ListViewTest, OwnerDataAsksOnlyForTheVisibleRowsOfAHundredThousand) {
  HWND lv = Make(LVS_OWNERDATA, 0, 2);
  SendMessageW(lv, LVM_SETITEMCOUNT, 100000, 0);
  EXPECT_EQ(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0), 100000);
  const auto page = static_cast<int>(SendMessageW(lv, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 5);
  UpdateWindow(lv);
  // Rows from top to top + page are allowed: page counts the rows shown in full, and one more may
  // be partly visible. A failed ASSERT leaves only this lambda, so the test itself carries on.
  auto visibleOnly = [&](int top) {
    for (int i : asked) EXPECT_TRUE(i >= top && i <= top + page) << i << " asked with top " << top;
    ASSERT_FALSE(hints.empty());
    EXPECT_GE(hints.back().first, top);
    EXPECT_LE(hints.back().second, top + page);
  };
  visibleOnly(0);
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(page + 1));  // a partly shown last row is drawn too
  // Page by page with the scroll bar, then a jump to the end.
  for (int step = 1; step <= 20; ++step) {
    // Both records are emptied before each step, so the check sees only what this one page caused
    // to be asked.
    asked.clear();
    hints.clear();
    SendMessageW(lv, WM_VSCROLL, SB_PAGEDOWN, 0);
    UpdateWindow(lv);
    const auto top = static_cast<int>(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0));
    EXPECT_EQ(top, step * page);
    visibleOnly(top);
  }
  asked.clear();
  SendMessageW(lv, LVM_ENSUREVISIBLE, 99999, FALSE);
  UpdateWindow(lv);
  // The last row is brought fully into view at the bottom. With a page of 15, for example, the top
  // row would be 99985.
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 100000 - page);
  visibleOnly(100000 - page);
  EXPECT_TRUE(asked.count(99999));
  // Selection is kept by the control; a change of all is one notice.
  SetState(lv, 99998, S | F, S | F);
  SetState(lv, 5, S, S);
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  // The search starts after row 6, so it passes over the selected row 5 and finds 99998.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, 6, LVNI_SELECTED), 99998);
  events.clear();
  SetState(lv, -1, 0, S);
  // The notice for all rows carries -1 as its row and 0 for both states, as no single old state
  // would be true of each row.
  EXPECT_EQ(events, (Lines{"changed -1 0>0"}));
  EXPECT_EQ(SendMessageW(lv, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  EXPECT_EQ(Text(lv, 4321, 1), L"row 4321.1");
  // Keys scroll by pages and ask for nothing beyond what they show.
  Click(RowPoint(lv, 100000 - page));
  asked.clear();
  platform::ui::InjectKeyPress(VK_HOME);
  Pump();
  UpdateWindow(lv);
  EXPECT_EQ(SendMessageW(lv, LVM_GETTOPINDEX, 0, 0), 0);
  visibleOnly(0);
  // Fewer rows: the selection and focus beyond them go.
  SendMessageW(lv, LVM_SETITEMCOUNT, 10, 0);
  // Home left the focus on row 0, which is inside the ten remaining rows, so it stays.
  EXPECT_EQ(SendMessageW(lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 0);
  DestroyWindow(lv);
}

// A skinned list draws an owner-data row's image itself: LVM_GETITEMW must ask
// the program for it, as the control's own drawing does.
TEST_F(ListViewTest, AnOwnerDataRowsImageIsTheProgramsAnswer) {
  HWND lv = Make(LVS_OWNERDATA, 0, 2);
  SendMessageW(lv, LVM_SETITEMCOUNT, 20, 0);
  struct Case {
    int row;
    UINT mask;
    int image;
    const wchar_t* text;
  };
  // The images follow the handler's remainder by 7: row 12 gives 5 and row 3 gives 3. Row 9 is
  // asked only for its text, so iImage must come back as it was sent.
  for (const Case& c : {Case{12, LVIF_IMAGE | LVIF_TEXT, 5, L"row 12.0"}, Case{3, LVIF_IMAGE, 3, L""},
                        Case{9, LVIF_TEXT, -9, L"row 9.0"}}) {
    wchar_t buffer[64] = {};
    LVITEMW item{};
    item.mask = c.mask;
    item.iItem = c.row;
    item.iImage = -9;  // what a row asked without LVIF_IMAGE keeps
    item.pszText = buffer;
    item.cchTextMax = 64;
    EXPECT_TRUE(SendMessageW(lv, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(item.iImage, c.image) << c.row;
    EXPECT_EQ(std::wstring(buffer), c.text) << c.row;
  }
  DestroyWindow(lv);
}

TEST_F(ListViewTest, CustomDrawStagesFollowTheAnswers) {
  struct Row {
    const char* name;
    std::map<std::string, LRESULT> answers;
    Lines expected;
  };
  // Each stage is sent only if the answer above it asked for it. In the third case item 0 asks for
  // its sub-items and item 1 for its post paint, so neither gets the other's lines. In the fourth
  // only cell 1.1 asks for a post paint, so 1.0 has none.
  const auto rows = std::to_array<Row>({
      {"default: prepaint only", {}, {"pre"}},
      {"items", {{"pre", CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT}}, {"pre", "item 0", "item 1", "post"}},
      {"sub-items of one item, post of another",
       {{"pre", CDRF_NOTIFYITEMDRAW}, {"item 0", CDRF_NOTIFYSUBITEMDRAW}, {"item 1", CDRF_NOTIFYPOSTPAINT}},
       {"pre", "item 0", "sub 0.0", "sub 0.1", "item 1", "itempost 1"}},
      {"sub-item post paint",
       {{"pre", CDRF_NOTIFYITEMDRAW}, {"item 1", CDRF_NOTIFYSUBITEMDRAW}, {"sub 1.1", CDRF_NOTIFYPOSTPAINT}},
       {"pre", "item 0", "item 1", "sub 1.0", "sub 1.1", "subpost 1.1"}},
      {"skip all", {{"pre", CDRF_SKIPDEFAULT | CDRF_NOTIFYITEMDRAW}}, {"pre"}},
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HWND lv = Make(0, 2);
    // Make pumps messages and may paint, so the answers are set and draws is emptied only after
    // it. The compared lines then come from the single forced paint below.
    drawAnswers = row.answers;
    draws.clear();
    InvalidateRect(lv, nullptr, TRUE);
    UpdateWindow(lv);
    EXPECT_EQ(draws, row.expected);
    DestroyWindow(lv);
  }
}

TEST_F(ListViewTest, ASkippedItemKeepsTheProgramsPixels) {
  HWND lv = Make(0, 2);
  drawAnswers = {{"pre", CDRF_NOTIFYITEMDRAW}};
  m_log.On(WM_NOTIFY, [](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lp);
    // Other notices reach this handler too and are smaller than NMLVCUSTOMDRAW. Only the common
    // header may be read until the code is known.
    if (cd->nmcd.hdr.code != NM_CUSTOMDRAW) return 0;
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && cd->nmcd.dwItemSpec == 1) {
      HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
      FillRect(cd->nmcd.hdc, &cd->nmcd.rc, red);
      DeleteObject(red);
      // CDRF_SKIPDEFAULT keeps the control from drawing over the red fill. Row 0 instead has its
      // background colour changed and is drawn by the control.
      return CDRF_SKIPDEFAULT;
    }
    cd->clrTextBk = RGB(0, 0, 255);
    return CDRF_DODEFAULT;
  });
  InvalidateRect(lv, nullptr, TRUE);
  UpdateWindow(lv);
  HDC dc = GetDC(lv);
  RECT r1{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
  EXPECT_EQ(GetPixel(dc, r1.left + 50, (r1.top + r1.bottom) / 2), RGB(255, 0, 0));
  RECT r0{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
  // The corner pixel lies clear of the text, so it shows the background colour alone.
  EXPECT_EQ(GetPixel(dc, r0.left + 1, r0.top + 1), RGB(0, 0, 255));
  ReleaseDC(lv, dc);
  DestroyWindow(lv);
}

// A text the program gives when asked is drawn as the same text kept in the
// row is, wherever the program put it: in the list's buffer, in its own
// memory, or kept in the row for later paints (LVIF_DI_SETITEM).
TEST_F(ListViewTest, AnAskedTextDrawsAsTheRowsOwnWhereverTheProgramPutsIt) {
  static const wchar_t kText[] = L"workstation-000042.branch.example";
  enum class Answer { Buffer, OwnText, KeptInRow };
  for (const Answer answer : {Answer::Buffer, Answer::OwnText, Answer::KeptInRow}) {
    SCOPED_TRACE(static_cast<int>(answer));
    HWND lv = Make(0, 0, 2);
    for (int i = 0; i < 2; ++i) {
      LVITEMW item{};
      item.mask = LVIF_TEXT;
      item.iItem = i;
      // Row 0 owns its text and serves as the reference; row 1 has the callback marker, so the
      // list asks the parent for it.
      item.pszText = i == 0 ? const_cast<LPWSTR>(kText) : LPSTR_TEXTCALLBACKW;
      SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    int asks = 0;
    m_log.On(WM_NOTIFY, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
      if (di->hdr.code != LVN_GETDISPINFOW || !(di->item.mask & LVIF_TEXT)) return 0;
      ++asks;
      if (answer == Answer::Buffer) wcsncpy(di->item.pszText, kText, static_cast<std::size_t>(di->item.cchTextMax));
      else di->item.pszText = const_cast<LPWSTR>(kText);
      if (answer == Answer::KeptInRow) di->item.mask |= LVIF_DI_SETITEM;
      return 0;
    });
    // The second paint tells a text kept in the row from one that is asked for again.
    for (int paint = 0; paint < 2; ++paint) {
      InvalidateRect(lv, nullptr, TRUE);
      UpdateWindow(lv);
      RECT r0{LVIR_BOUNDS, 0, 0, 0}, r1{LVIR_BOUNDS, 0, 0, 0};
      SendMessageW(lv, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
      SendMessageW(lv, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
      HDC dc = GetDC(lv);
      const COLORREF back = GetPixel(dc, r0.left + 1, r0.top + 1);
      int inked = 0, differ = 0;
      for (int y = 0; y < r0.bottom - r0.top; ++y)
        for (int x = r0.left; x < r0.left + 100; ++x) {
          const COLORREF own = GetPixel(dc, x, r0.top + y);
          inked += own != back;
          differ += own != GetPixel(dc, x, r1.top + y);
        }
      ReleaseDC(lv, dc);
      EXPECT_GT(inked, 20) << "paint " << paint;
      EXPECT_EQ(differ, 0) << "paint " << paint;
    }
    // Each paint asks once, so two paints give 2, or 1 when the row kept the first answer. The
    // count is checked before the Text call below, because reading a callback text asks the
    // program again.
    EXPECT_EQ(asks, answer == Answer::KeptInRow ? 1 : 2);
    EXPECT_EQ(Text(lv, 1), kText);
    DestroyWindow(lv);
  }
}

// The rows' and cells' rectangles follow a change of the columns the program
// makes while it is told of a row's paint: the row's own cells, and the rows
// after it, are laid out as the header now is.
TEST_F(ListViewTest, CellsFollowAColumnWidenedWhileARowIsPainted) {
  HWND lv = Make(0, 3, 2);
  std::map<std::string, RECT> seen;
  m_log.On(WM_NOTIFY, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lp);
    if (cd->nmcd.hdr.code != NM_CUSTOMDRAW) return 0;
    const DWORD stage = cd->nmcd.dwDrawStage;
    if (stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    const std::string row = std::to_string(cd->nmcd.dwItemSpec);
    if (stage == CDDS_ITEMPREPAINT) {
      seen["row " + row] = cd->nmcd.rc;
      // Row 1's own rectangle has already been handed over when the column grows, so it is still 0
      // to 200. Its cells come later and follow the new width: 0 to 150 and 150 to 250. Row 2 is
      // laid out afresh as 0 to 250, and row 0 keeps the old figures.
      if (cd->nmcd.dwItemSpec == 1) SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, 150);
      return CDRF_NOTIFYSUBITEMDRAW;
    }
    if (stage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) seen["cell " + row + "." + std::to_string(cd->iSubItem)] = cd->nmcd.rc;
    return CDRF_DODEFAULT;
  });
  InvalidateRect(lv, nullptr, TRUE);
  UpdateWindow(lv);
  struct Case {
    const char* what;
    LONG left, right;
  };
  for (const Case& c : {Case{"row 0", 0, 200}, Case{"cell 0.1", 100, 200}, Case{"row 1", 0, 200},
                        Case{"cell 1.0", 0, 150}, Case{"cell 1.1", 150, 250}, Case{"row 2", 0, 250},
                        Case{"cell 2.1", 150, 250}}) {
    // Stopping here matters because seen[...] would otherwise create an empty rectangle for a
    // stage that never came.
    ASSERT_TRUE(seen.count(c.what)) << c.what;
    EXPECT_EQ(seen[c.what].left, c.left) << c.what;
    EXPECT_EQ(seen[c.what].right, c.right) << c.what;
  }
  EXPECT_EQ(seen["cell 1.1"].top, seen["row 1"].top);
  EXPECT_EQ(seen["cell 2.1"].bottom, seen["row 2"].bottom);
  DestroyWindow(lv);
}

TEST_F(ListViewTest, ImageListsHoldMaskedImagesAndDrawThem) {
  HIMAGELIST list = ImageList_Create(4, 4, ILC_COLOR32 | ILC_MASK, 2, 0);
  HDC screen = GetDC(nullptr);
  HBITMAP strip = CreateCompatibleBitmap(screen, 8, 4);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, strip);
  RECT left{0, 0, 4, 4}, right{4, 0, 8, 4};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0)), magenta = CreateSolidBrush(RGB(255, 0, 255));
  FillRect(mem, &left, green);
  FillRect(mem, &right, magenta);
  // In the strip this is (5, 1), which is (1, 1) inside the second image, the only pixel there
  // that is not the mask colour.
  SetPixel(mem, 5, 1, RGB(0, 0, 255));
  SelectObject(mem, old);
  // The result is the index of the first image added. The 8-wide strip gives two images of 4.
  EXPECT_EQ(ImageList_AddMasked(list, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(list, &cx, &cy));
  EXPECT_EQ(cx, 4);
  HIMAGELIST copy = ImageList_Duplicate(list);
  // The copy has images of its own, so it still draws after the original is gone. Destroying the
  // same handle a second time is reported as a failure.
  EXPECT_TRUE(ImageList_Destroy(list));
  EXPECT_FALSE(ImageList_Destroy(list));
  HBITMAP target = CreateCompatibleBitmap(screen, 10, 10);
  old = SelectObject(mem, target);
  RECT all{0, 0, 10, 10};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Drawn at (2, 2), the image's pixel (1, 1) lands on (3, 3), and its masked corner falls on (2,
  // 2).
  EXPECT_TRUE(ImageList_Draw(copy, 1, mem, 2, 2, ILD_TRANSPARENT));
  EXPECT_EQ(GetPixel(mem, 3, 3), RGB(0, 0, 255));   // the one pixel kept
  EXPECT_EQ(GetPixel(mem, 2, 2), RGB(255, 255, 255));  // the masked colour let the white through
  EXPECT_TRUE(ImageList_Draw(copy, 0, mem, 0, 0, ILD_NORMAL));
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 255, 0));
  // Two images have the indexes 0 and 1, so 2 is out of range and the draw fails.
  EXPECT_FALSE(ImageList_Draw(copy, 2, mem, 0, 0, ILD_NORMAL));
  // The target has to be selected out of the DC before it can be deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  DeleteObject(strip);
  DeleteObject(target);
  DeleteObject(green);
  DeleteObject(magenta);
  ImageList_Destroy(copy);
}

}  // namespace
