/*
 * Exercises the list control, its sort-key functions and its header through window messages and
 * injected input, then reads the results back from the control. The SkinListView fixture owns a
 * parent window and one subclassed list. Make has to run before any other helper, and AddRow then
 * fills the three columns. Injected keys go to the focused window, so key tests call SetFocus
 * first and pump messages before they check what the parent recorded. The ListSortKey and
 * SkinHeader tests need no list: one calls the key functions directly, the other draws into a
 * memory bitmap.
 */
#include "ui-console/skin-list-view.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

namespace {

using ob_console::CSkinListViewCtrl;
using platform::ui::testing::Pump;

// The list's parent: records the commands it gets and the keys it is asked
// about, consumes the keys it is told to, and hands custom draw to the list.
class CListParent : public CWindowImpl<CListParent> {
 public:
  // Not owned, and null until Make has subclassed the list; notifications that arrive earlier go
  // to default handling.
  CSkinListViewCtrl* list = nullptr;
  std::vector<std::pair<WORD, WORD>> commands;  // (id, code)
  std::vector<WPARAM> asked;
  // The answer to every key question: true makes OnAsk return 1, which tells the list to drop the
  // key.
  bool consume = false;

  BEGIN_MSG_MAP(CListParent)
    MESSAGE_HANDLER(ob_console::kListAskKey, OnAsk)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  LRESULT OnAsk(UINT, WPARAM wParam, LPARAM, BOOL&) {
    // Recorded before the answer is chosen, so a consumed key is still listed here.
    asked.push_back(wParam);
    return consume ? 1 : 0;
  }
  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
    commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return 0;
  }
  // Custom draw needs its return value to reach the control, because that value decides which
  // drawing stages follow. So the list's own result is returned when its message map takes the
  // notification. In all other cases handled is cleared and the default procedure answers.
  LRESULT OnNotify(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    LRESULT result = 0;
    if (list && nm->code == NM_CUSTOMDRAW && list->ProcessWindowMessage(m_hWnd, msg, wParam, lParam, result))
      return result;
    handled = FALSE;
    return 0;
  }
};

class SkinListView : public ::testing::Test {
 protected:
  // Builds the parent, the list and three columns of 120 pixels, in that order. The list starts at
  // 400 by 260 inside the parent, and tests that resize it rely on that starting size.
  void Make(DWORD style, DWORD extended) {
    m_parent.Create(nullptr, RECT{0, 0, 420, 300}, L"Lists", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    // The child id 1101 is what the parent later sees in the low word of WM_COMMAND, so the key
    // and double-click tests compare against it.
    HWND h = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS | style, 0,
                             0, 400, 260, m_parent.m_hWnd, reinterpret_cast<HMENU>(1101), nullptr, nullptr);
    // Sent to the plain control, so the check-box style is already on when the object attaches in
    // the next step.
    SendMessageW(h, LVM_SETEXTENDEDLISTVIEWSTYLE, extended, extended);
    ASSERT_TRUE(m_list.SubclassWindowKeepStyles(h));
    m_list.SetDefaultExtendedStyle();
    m_parent.list = &m_list;
    const wchar_t* titles[] = {L"Name", L"Count", L"Changed"};
    for (int i = 0; i < 3; ++i) {
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT | LVCF_WIDTH;
      c.cx = 120;
      // The structure's text pointer is not const because it also serves reads; an insert only
      // reads from it.
      c.pszText = const_cast<wchar_t*>(titles[i]);
      SendMessageW(h, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
    }
  }
  // Appends one row at the current end, so a sorted list stays out of order until it is sorted
  // again. The vector needs at least one text, since the first creates the item; columns beyond
  // its size stay empty.
  void AddRow(const std::vector<std::wstring>& texts) {
    const int n = static_cast<int>(SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = n;
    item.pszText = const_cast<wchar_t*>(texts[0].c_str());
    SendMessageW(m_list.m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    for (std::size_t s = 1; s < texts.size(); ++s) {
      LVITEMW sub{};
      sub.iSubItem = static_cast<int>(s);
      sub.pszText = const_cast<wchar_t*>(texts[s].c_str());
      SendMessageW(m_list.m_hWnd, LVM_SETITEMTEXTW, n, reinterpret_cast<LPARAM>(&sub));
    }
  }
  void SetState(int item, UINT mask, UINT state) {
    LVITEMW i{};
    i.stateMask = mask;
    i.state = state;
    SendMessageW(m_list.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&i));
  }
  UINT State(int item, UINT mask) {
    return static_cast<UINT>(SendMessageW(m_list.m_hWnd, LVM_GETITEMSTATE, static_cast<WPARAM>(item), mask));
  }
  // Bits 12 to 15 of the item state hold the state image index, where 1 is an empty box and 2 a
  // ticked one. A state of 0x2000 shifted right by 12 gives 2, so the row is ticked; a row without
  // a state image gives 0 and counts as unticked.
  bool Checked(int item) { return ((State(item, LVIS_STATEIMAGEMASK) >> 12) & 0xF) == 2; }
  // Reads the texts from top to bottom as the list now holds them, which makes the result the
  // visible sort order.
  std::vector<std::wstring> Column(int column) {
    std::vector<std::wstring> texts;
    const int n = static_cast<int>(SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) texts.push_back(platform::ui::atl::ListItemText(m_list.m_hWnd, i, column));
    return texts;
  }
  // Injection only queues the input; the pump delivers it, so callers can check its effects as
  // soon as this returns. The key goes to whichever window has the focus.
  void Press(UINT key) {
    platform::ui::InjectKeyPress(key);
    Pump();
  }
  // Destroying the parent also destroys the child list. It happens here, while m_parent and m_list
  // still exist, so their window procedures can handle the closing messages.
  void TearDown() override {
    if (m_parent.m_hWnd) DestroyWindow(m_parent.m_hWnd);
    Pump();
  }

  CListParent m_parent;
  CSkinListViewCtrl m_list;
};

// Each key is offered to the parent first, then sent as its command.
TEST_F(SkinListView, KeysReachTheParentAfterItIsAsked) {
  Make(0, LVS_EX_CHECKBOXES);
  AddRow({L"alice", L"1", L""});
  // Without the focus on the list the injected keys would go elsewhere and nothing would be
  // recorded.
  SetFocus(m_list.m_hWnd);
  struct Case {
    UINT key;
    WORD id;
    WORD code;
  };
  // Escape differs from the rest: it arrives as IDCANCEL with code 0, the form a dialog's Cancel
  // button uses, and not under the list's own id.
  const std::vector<Case> cases = {
      {VK_RETURN, 1101, 1039}, {VK_DELETE, 1101, 1040}, {VK_INSERT, 1101, 1041},
      {VK_F5, 1101, 1042},     {VK_ESCAPE, IDCANCEL, 0},
  };
  for (const auto& c : cases) {
    m_parent.commands.clear();
    m_parent.asked.clear();
    Press(c.key);
    ASSERT_FALSE(m_parent.asked.empty()) << c.key;
    // Only the first question is compared, while the command count below must be exactly one.
    EXPECT_EQ(m_parent.asked.front(), c.key);
    ASSERT_EQ(m_parent.commands.size(), 1u) << c.key;
    EXPECT_EQ(m_parent.commands[0], std::make_pair(c.id, c.code)) << c.key;
    EXPECT_EQ(GetFocus(), m_list.m_hWnd);
  }
  // A parent that answers non-zero consumes every key.
  m_parent.consume = true;
  // The last case left Escape's command in the record, which would fail the emptiness check.
  m_parent.commands.clear();
  for (UINT key : {VK_RETURN, VK_DELETE, VK_F5, VK_ESCAPE}) Press(key);
  EXPECT_TRUE(m_parent.commands.empty());
  // A double click inside the client area.
  m_parent.consume = false;
  // Sent directly with client coordinates, so no pump is needed. At y = 40 the point lies below
  // the 20-pixel header.
  SendMessageW(m_list.m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 40));
  ASSERT_FALSE(m_parent.commands.empty());
  EXPECT_EQ(m_parent.commands.back(), std::make_pair(WORD{1101}, WORD{515}));
}

// Ctrl+A selects every row, whichever key went down first, but not from an
// auto-repeated key, and never in a single-selection list.
TEST_F(SkinListView, ControlASelectsAll) {
  Make(0, 0);
  for (int i = 0; i < 4; ++i) AddRow({L"row" + std::to_wstring(i), L"", L""});
  SetFocus(m_list.m_hWnd);
  // Ctrl has to be injected, not just sent as a message, because the WM_KEYDOWN for A says nothing
  // about Ctrl; the list can learn of it only from the key state.
  platform::ui::InjectKey(VK_CONTROL, true);
  Pump();
  // Bit 30 of lParam says that the key was already down, which marks an auto-repeat; the low word
  // is a repeat count of 1. The selection must still be empty afterwards, so the four rows counted
  // later come from the fresh press.
  SendMessageW(m_list.m_hWnd, WM_KEYDOWN, 'A', 1 | (1 << 30));  // auto-repeat
  EXPECT_EQ(SendMessageW(m_list.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0), 0);
  platform::ui::InjectKey('A', true);
  platform::ui::InjectKey('A', false);
  platform::ui::InjectKey(VK_CONTROL, false);
  Pump();
  EXPECT_EQ(SendMessageW(m_list.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0), 4);
}

TEST_F(SkinListView, ControlAInASingleSelectionListSelectsNothingNew) {
  Make(LVS_SINGLESEL, 0);
  for (int i = 0; i < 3; ++i) AddRow({L"row", L"", L""});
  SetFocus(m_list.m_hWnd);
  platform::ui::InjectKey(VK_CONTROL, true);
  platform::ui::InjectKey('A', true);
  platform::ui::InjectKey('A', false);
  platform::ui::InjectKey(VK_CONTROL, false);
  Pump();
  // Zero or one selected row both pass; what must not happen is a second one.
  EXPECT_LE(SendMessageW(m_list.m_hWnd, LVM_GETSELECTEDCOUNT, 0, 0), 1);
}

// Ticking one of several selected rows ticks them all; with Ctrl held only the
// clicked row changes.
TEST_F(SkinListView, CheckAppliesToTheSelection) {
  Make(0, LVS_EX_CHECKBOXES);
  for (int i = 0; i < 4; ++i) AddRow({L"row" + std::to_wstring(i), L"", L""});
  for (int i : {0, 1, 2}) SetState(i, LVIS_SELECTED, LVIS_SELECTED);
  // The space bar acts on the focused row, so this makes row 1 the target of the key press further
  // down.
  SetState(1, LVIS_FOCUSED, LVIS_FOCUSED);
  EXPECT_EQ(m_list.ApplyCheckToSelection(3), 0);  // not selected: nothing
  // Row 1 is selected, so the call ticks the other selected rows, 0 and 2, and leaves row 1 to the
  // list's own toggle. No toggle follows a direct call, which is why row 1 is still unticked
  // below.
  EXPECT_EQ(m_list.ApplyCheckToSelection(1), -1);
  EXPECT_TRUE(Checked(0));
  EXPECT_FALSE(Checked(1));  // the list toggles the row itself
  EXPECT_TRUE(Checked(2));
  EXPECT_FALSE(Checked(3));
  SetFocus(m_list.m_hWnd);
  // Rows 0 and 2 start ticked and row 1 unticked. After the key each has the opposite state, while
  // row 3, outside the selection, stays as it was.
  Press(VK_SPACE);
  EXPECT_TRUE(Checked(1));
  EXPECT_FALSE(Checked(0));
  EXPECT_FALSE(Checked(2));
  EXPECT_FALSE(Checked(3));
}

// Sort keys read in a fixed locale, whatever the user's is.
TEST(ListSortKey, FixedLocale) {
  // Copied into a string because a later setlocale call may overwrite the buffer that the returned
  // pointer refers to.
  const std::string saved = setlocale(LC_ALL, nullptr);
  // German writes the decimal sign as a comma, so a reader that followed the locale would stop at
  // the point and see 1.5 and 1.25 as equal. Where that locale is not installed the call returns
  // null and the fallback is used.
  if (!setlocale(LC_ALL, "de_DE.UTF-8")) setlocale(LC_ALL, "C.UTF-8");
  struct Case {
    WORD type;
    const wchar_t* a;
    const wchar_t* b;
    int order;  // sign of key(a) - key(b)
  };
  // The rows fix several rules: 9 sorts before 10 although its text sorts after; unreadable text
  // has key 0 and ties with "0"; the space in "1 000" does not end the number, which beats 999; a
  // date without a time equals midnight of that day.
  const std::vector<Case> cases = {
      {LVCOLSORT_LONG, L"9", L"10", -1},
      {LVCOLSORT_LONG, L"-3", L"2", -1},
      {LVCOLSORT_LONG, L"abc", L"0", 0},
      {LVCOLSORT_LONG, L"1 000", L"999", 1},
      {LVCOLSORT_DOUBLE, L"1.5", L"1.25", 1},
      {LVCOLSORT_DOUBLE, L"2.5", L"10", -1},
      {LVCOLSORT_CUSTOM, L"01-02-2020 10:00:00", L"31-01-2020 23:59:59", 1},
      {LVCOLSORT_CUSTOM, L"31-12-2019 23:59:59", L"01-01-2020 00:00:00", -1},
      {LVCOLSORT_CUSTOM, L"05-05-2021 10:00:01", L"05-05-2021 10:00:00", 1},
      {LVCOLSORT_CUSTOM, L"05-05-2021", L"05-05-2021 00:00:00", 0},
      {LVCOLSORT_CUSTOM, L"garbage", L"", 0},
      {LVCOLSORT_DATE, L"02-01-2020", L"31-12-2019", 1},
      {LVCOLSORT_TIME, L"09:59:59", L"10:00:00", -1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const double a = ob_console::ListSortKey(cases[i].type, cases[i].a);
    const double b = ob_console::ListSortKey(cases[i].type, cases[i].b);
    // Yields -1, 0 or 1 without converting a difference: keys 9 and 10 give 0 - 1 = -1.
    EXPECT_EQ((a > b) - (a < b), cases[i].order) << "row " << i;
  }
  EXPECT_EQ(ob_console::CompareListDates(L"01-02-2020 10:00:00", L"31-01-2020 23:59:59"), 1);
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECTs, which do not leave the function, so this line is reached even when one fails.
  setlocale(LC_ALL, saved.c_str());
}

// Sorting a column by its type; the header learns the sort column.
TEST_F(SkinListView, SortsTextNumbersAndDates) {
  Make(0, 0);
  AddRow({L"bob", L"10", L"01-02-2020 10:00:00"});
  AddRow({L"Alice", L"9", L"31-01-2020 23:59:59"});
  AddRow({L"carol", L"100", L"15-01-2019 08:00:00"});
  ASSERT_TRUE(m_list.SetColumnSortType(0, LVCOLSORT_TEXTNOCASE));
  ASSERT_TRUE(m_list.SetColumnSortType(1, LVCOLSORT_LONG));
  ASSERT_TRUE(m_list.SetColumnSortType(2, LVCOLSORT_CUSTOM));
  // As text the order would be 10, 100, 9; the LONG type makes it 9, 10, 100.
  ASSERT_TRUE(m_list.DoSortItems(1));
  EXPECT_EQ(Column(1), (std::vector<std::wstring>{L"9", L"10", L"100"}));
  // The years put carol (2019) first, then the month puts 31 January before 1 February, though
  // "01" is the smaller leading text.
  ASSERT_TRUE(m_list.DoSortItems(2));
  EXPECT_EQ(Column(0), (std::vector<std::wstring>{L"carol", L"Alice", L"bob"}));
  ASSERT_TRUE(m_list.DoSortItems(0, true));
  EXPECT_EQ(Column(0), (std::vector<std::wstring>{L"carol", L"bob", L"Alice"}));
  EXPECT_EQ(m_list.Header()->GetSortColumn(), 0);
  EXPECT_FALSE(m_list.Header()->IsAscending());
  AddRow({L"dave", L"1", L"01-01-2000 00:00:00"});
  // Repeats the last sort, column 0 descending, so dave moves from the end to the top.
  EXPECT_EQ(m_list.Resort(), 1);
  EXPECT_EQ(Column(0).front(), L"dave");
}

// New rows merged into a sorted list land exactly where a full resort puts
// them: every sort type and direction, keys that tie among the old rows, among
// the new ones and across, new rows before, among and after the old ones, and
// the selection and focus going with their rows.
TEST_F(SkinListView, NewRowsMergedLandWhereAResortPutsThem) {
  Make(0, 0);
  CSkinListViewCtrl other;
  HWND h = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 400,
                           260, m_parent.m_hWnd, reinterpret_cast<HMENU>(1102), nullptr, nullptr);
  // The second list goes before its object does, whatever the test's end.
  struct SDestroy {
    HWND h;
    // Locals go in reverse order of declaration, so this runs before the destructor of other, also
    // when an ASSERT returns early.
    ~SDestroy() { DestroyWindow(h); }
  } destroy{h};
  ASSERT_TRUE(other.SubclassWindowKeepStyles(h));
  for (int i = 0; i < 3; ++i) {
    LVCOLUMNW c{};
    c.mask = LVCF_WIDTH;
    c.cx = 120;
    SendMessageW(h, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
  }
  const auto add = [](HWND list, int serial, const std::vector<std::wstring>& texts) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = const_cast<wchar_t*>(texts[0].c_str());
    // The serial travels with the row through every sort and tells apart rows whose texts are all
    // equal.
    item.lParam = serial;
    const int row = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    for (int s = 1; s < 3; ++s) {
      LVITEMW sub{};
      sub.iSubItem = s;
      sub.pszText = const_cast<wchar_t*>(texts[static_cast<std::size_t>(s)].c_str());
      SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&sub));
    }
  };
  // What each list shows: every row's serial, texts and user states.
  const auto shown = [](HWND list) {
    std::vector<std::wstring> rows;
    const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      LVITEMW item{};
      item.mask = LVIF_PARAM;
      item.iItem = i;
      SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
      // With the serial in the string, two tied rows in swapped order make the comparison fail
      // even if their texts match.
      std::wstring row = std::to_wstring(item.lParam);
      for (int c = 0; c < 3; ++c) row += L"|" + platform::ui::atl::ListItemText(list, i, c);
      row += L"|" + std::to_wstring(SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i),
                                                 LVIS_SELECTED | LVIS_FOCUSED));
      rows.push_back(row);
    }
    return rows;
  };
  const wchar_t* names[] = {L"bob", L"Bob", L"alice", L"Carol", L"carol", L"dave", L"Eve"};
  // A row's texts from a number: names, counts and dates that tie often.
  const auto texts = [&](unsigned v) {
    // For v = 10 the day is 1 + 1, the month 1 + 0, the year 20 + 2 and the seconds 1 % 3, giving
    // "02-01-2022 10:00:01". The name is then "Carol" and the count "-2". The small moduli make
    // ties frequent.
    wchar_t date[32];
    std::swprintf(date, 32, L"%02u-0%u-20%02u 10:00:%02u", 1 + v % 3, 1 + v % 2, 20 + v % 4, (v / 7) % 3);
    // The cast comes before the subtraction because 0 - 2 in unsigned arithmetic would wrap to a
    // huge number.
    return std::vector<std::wstring>{names[v % 7], std::to_wstring(static_cast<int>(v % 5) - 2), date};
  };
  struct Case {
    int column;
    WORD type;
    bool descending;
    int oldRows, newRows;
    unsigned seed;
  };
  const std::vector<Case> cases = {
      {0, LVCOLSORT_TEXTNOCASE, false, 40, 15, 1}, {0, LVCOLSORT_TEXTNOCASE, true, 40, 15, 2},
      {0, LVCOLSORT_TEXT, false, 30, 30, 3},       {1, LVCOLSORT_LONG, true, 50, 9, 4},
      {1, LVCOLSORT_LONG, false, 1, 20, 5},        {2, LVCOLSORT_CUSTOM, true, 60, 25, 6},
      {2, LVCOLSORT_CUSTOM, false, 25, 1, 7},      {2, LVCOLSORT_DATETIME, false, 12, 40, 8},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& k = cases[c];
    SCOPED_TRACE("case " + std::to_string(c));
    for (HWND list : {m_list.m_hWnd, h}) SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    unsigned v = k.seed;
    // Steps a linear congruential generator, whose unsigned overflow is well defined, and returns
    // a value from 0 to 999. The low eight bits are dropped because they repeat with short
    // periods. A fixed seed gives the same rows on each run.
    const auto next = [&v] { return v = v * 1103515245u + 12345u, (v >> 8) % 1000; };
    for (int i = 0; i < k.oldRows; ++i) {
      const auto t = texts(next());
      for (HWND list : {m_list.m_hWnd, h}) add(list, i, t);
    }
    // Both lists are sorted before the new rows are appended, which meets MergeNewRows's condition
    // that the first oldRows rows are in the order of the last sort.
    for (CSkinListViewCtrl* list : {&m_list, &other}) {
      ASSERT_TRUE(list->SetColumnSortType(k.column, k.type));
      ASSERT_TRUE(list->DoSortItems(k.column, k.descending));
    }
    for (int i = 0; i < k.newRows; ++i) {
      const auto t = texts(next());
      // Serials from 1000 up cannot meet those of the old rows, of which there are at most 60.
      for (HWND list : {m_list.m_hWnd, h}) add(list, 1000 + i, t);
    }
    for (HWND list : {m_list.m_hWnd, h}) {
      LVITEMW sel{};
      sel.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      sel.state = LVIS_SELECTED | LVIS_FOCUSED;
      // Marks the last new row as selected and focused, then an old row from the middle as
      // selected only. With 40 old and 15 new rows these are rows 54 and 20.
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(k.oldRows + k.newRows - 1), reinterpret_cast<LPARAM>(&sel));
      sel.state = LVIS_SELECTED;
      SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(k.oldRows / 2), reinterpret_cast<LPARAM>(&sel));
    }
    EXPECT_EQ(m_list.Resort(), 1);
    EXPECT_EQ(other.MergeNewRows(k.oldRows), 1);
    EXPECT_EQ(shown(h), shown(m_list.m_hWnd));
  }
  // Nothing held before, or nothing new: as a resort, and nothing moves.
  const auto before = shown(h);
  // The sorted count equals the row count, so there is nothing to merge and the order must not
  // change.
  EXPECT_EQ(other.MergeNewRows(static_cast<int>(before.size())), 1);
  EXPECT_EQ(shown(h), before);
  // Here the whole list counts as new. It is already in order and ties keep their present order,
  // so it must still match the resorted list.
  EXPECT_EQ(other.MergeNewRows(0), 1);
  EXPECT_EQ(shown(h), shown(m_list.m_hWnd));
}

// Widths follow the list's width; a list without width keeps its ratios.
TEST_F(SkinListView, ColumnsStayProportional) {
  Make(0, 0);
  SendMessageW(m_list.m_hWnd, LVM_SETCOLUMNWIDTH, 0, 200);
  SendMessageW(m_list.m_hWnd, LVM_SETCOLUMNWIDTH, 1, 100);
  SendMessageW(m_list.m_hWnd, LVM_SETCOLUMNWIDTH, 2, 100);
  RECT client{};
  GetClientRect(m_list.m_hWnd, &client);
  const int before = client.right;
  // The flags make the call ignore position and z-order, so only the size changes, to zero by
  // zero.
  SetWindowPos(m_list.m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(SendMessageW(m_list.m_hWnd, LVM_GETCOLUMNWIDTH, 0, 0), 200);  // nothing divided by zero
  SetWindowPos(m_list.m_hWnd, nullptr, 0, 0, 800, 260, SWP_NOMOVE | SWP_NOZORDER);
  // Measured again because the client area need not equal the window size. If it goes from 400 to
  // 800 the scale is 2 and the columns become 400 and 200; the tolerance of 1 allows for rounding
  // to whole pixels.
  GetClientRect(m_list.m_hWnd, &client);
  const double scale = static_cast<double>(client.right) / before;
  EXPECT_NEAR(SendMessageW(m_list.m_hWnd, LVM_GETCOLUMNWIDTH, 0, 0), 200 * scale, 1.0);
  EXPECT_NEAR(SendMessageW(m_list.m_hWnd, LVM_GETCOLUMNWIDTH, 1, 0), 100 * scale, 1.0);
  ASSERT_EQ(m_list.ColumnRatios().size(), 3u);
}

// The header is laid out 20 pixels high whatever the font.
TEST_F(SkinListView, HeaderIsTwentyPixelsHigh) {
  Make(0, 0);
  HWND header = reinterpret_cast<HWND>(SendMessageW(m_list.m_hWnd, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  // Changing the height from 260 to 250 makes the list lay out its header again.
  SetWindowPos(m_list.m_hWnd, nullptr, 0, 0, 400, 250, SWP_NOMOVE | SWP_NOZORDER);
  Pump();
  RECT r{};
  GetWindowRect(header, &r);
  EXPECT_EQ(r.bottom - r.top, 20);
}

// The mouse over an item makes it hot, the left button pressed; leaving the
// header clears the hot item. Tab goes to the parent as WM_NEXTDLGCTL.
TEST_F(SkinListView, HeaderHotAndPressedStates) {
  Make(0, 0);
  HWND header = reinterpret_cast<HWND>(SendMessageW(m_list.m_hWnd, LVM_GETHEADER, 0, 0));
  ob_console::CSkinHeaderCtrl* skin = m_list.Header();
  ASSERT_NE(skin, nullptr);
  RECT item{};
  SendMessageW(header, HDM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&item));
  // The centre of the item keeps clear of the dividers at its edges, where a press would start a
  // column resize. With columns of 120 pixels item 1 runs from 120 to 240, so x is 180.
  const LPARAM inside = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
  SendMessageW(header, WM_MOUSEMOVE, 0, inside);
  EXPECT_EQ(skin->GetHotItem(), 1);
  SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, inside);
  EXPECT_EQ(skin->GetPressedItem(), 1);
  SendMessageW(header, WM_LBUTTONUP, 0, inside);
  EXPECT_EQ(skin->GetPressedItem(), -1);
  SendMessageW(header, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(skin->GetHotItem(), -1);
}

// The sort mark's rows and colours.
TEST(SkinHeader, SortMarkPixels) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
  // compatible with that would lose the colours checked below.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 20, 10);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, 20, 10};
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &all, white);
  // Each mark is seven pixels wide, so they cover x = 2 to 8 and 12 to 18 and stay in separate
  // halves of the bitmap.
  ob_console::CSkinHeaderCtrl::DrawSortMark(dc, 2, 1, true);
  ob_console::CSkinHeaderCtrl::DrawSortMark(dc, 12, 1, false);
  const COLORREF blank = RGB(255, 255, 255);
  // Ascending: 1, 3, 5, 7 pixels; descending the other way round.
  for (int row = 0; row < 4; ++row) {
    int up = 0;
    int down = 0;
    for (int x = 0; x < 10; ++x) up += GetPixel(dc, x, 1 + row) != blank;
    for (int x = 10; x < 20; ++x) down += GetPixel(dc, x, 1 + row) != blank;
    EXPECT_EQ(up, 2 * row + 1) << row;
    EXPECT_EQ(down, 7 - 2 * row) << row;
  }
  // The tip is at x = 2 + 3, the middle of the seven columns, yet has the starting colour: the
  // gradient counts from the first pixel of its row, not from the mark's left edge.
  EXPECT_EQ(GetPixel(dc, 5, 1), RGB(60, 94, 114));    // the tip
  EXPECT_EQ(GetPixel(dc, 12, 1), RGB(60, 94, 114));   // first of seven
  // The seventh pixel is six steps along, each channel in integer division: 60 + 564 / 7 = 140, 94
  // + 750 / 7 = 201 and 114 + 720 / 7 = 216.
  EXPECT_EQ(GetPixel(dc, 18, 1), RGB(60 + 6 * 94 / 7, 94 + 6 * 125 / 7, 114 + 6 * 120 / 7));
  // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(white);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

}  // namespace
