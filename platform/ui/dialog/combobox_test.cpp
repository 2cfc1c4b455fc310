// The combo box: items, the selection field, dropping down and closing by keys,
// and notifications for the user's actions only.
#include <gtest/gtest.h>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/message-log.h"

using platform::ui::testing::CMessageLog;

namespace {

// Drives a ComboBox window through its messages and checks the index, text, dropped state and
// notifications that come back. SetUp registers the control classes and makes a parent whose
// WM_COMMAND handler turns the codes from control 50 into names in `events`, in order of arrival.
// A test creates its box with Combo, which needs that parent, then sends messages and compares the
// results. TearDown destroys the parent, and the child box goes with it.
class ComboBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardControls();
    m_parent = m_log.Create("parent", WS_POPUP | WS_VISIBLE, 0, 0, 300, 300);
    m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
      // Indexed by the CBN_ code: CBN_SELCHANGE is 1 and CBN_SELENDCANCEL is 10, while index 0
      // only fills the place.
      static const char* const names[] = {"",         "selchange", "dblclk",   "setfocus", "killfocus", "editchange",
                                          "editupdate", "dropdown", "closeup", "selendok", "selendcancel"};
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      // The bound keeps codes outside the table from indexing it, such as CBN_ERRSPACE, which is
      // -1 and arrives as 65535 in a WORD.
      if (LOWORD(static_cast<DWORD>(wp)) == 50 && code <= 10) events.push_back(names[code]);
      return 0;
    });
  }
  void TearDown() override { DestroyWindow(m_parent); }
  HWND Combo(DWORD style) {
    HWND c = CreateWindowExW(0, L"ComboBox", L"", WS_CHILD | WS_VISIBLE | style, 0, 0, 120, 20, m_parent,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(50)), nullptr, nullptr);
    // The strings are already in ascending order, so a box with CBS_SORT and one without it give
    // them the same indexes 0 to 3.
    for (const wchar_t* s : {L"1 месяц", L"12 месяцев", L"3 месяца", L"6 месяцев"})
      SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    return c;
  }
  static std::wstring Text(HWND c) {
    wchar_t buf[64] = {};
    GetWindowTextW(c, buf, 64);
    return buf;
  }
  CMessageLog m_log;
  HWND m_parent = nullptr;
  std::vector<std::string> events;
};

TEST_F(ComboBoxTest, ADropDownListChoosesByKeysAndKeepsOrCancelsOnClose) {
  HWND c = Combo(CBS_DROPDOWNLIST);
  EXPECT_EQ(SendMessageW(c, CB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageW(c, CB_SETCURSEL, 2, 0), 2);
  EXPECT_EQ(Text(c), L"3 месяца");
  // A start of -1 searches from the first item, and a prefix is enough: "12" selects index 1.
  EXPECT_EQ(SendMessageW(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"12")), 1);
  EXPECT_EQ(SendMessageW(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"6 МЕСЯЦЕВ")), 3);
  // An index past the last item fails and also clears the selection, hence the -1 on the next
  // line.
  EXPECT_EQ(SendMessageW(c, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), -1);
  EXPECT_TRUE(events.empty());
  SendMessageW(c, CB_SETCURSEL, 0, 0);
  struct Row {
    WPARAM key;
    int selected;
    bool dropped;
    std::vector<std::string> events;
  };
  // The rows share one box, so each starts from the state the row before left; reordering them
  // changes the expected values.
  const auto rows = std::to_array<Row>({
      {VK_DOWN, 1, false, {"selchange"}},
      {VK_F4, 1, true, {"dropdown"}},
      {VK_DOWN, 2, true, {"selchange"}},
      {VK_ESCAPE, 1, false, {"selendcancel", "closeup"}},  // back to where it was
      {VK_F4, 1, true, {"dropdown"}},
      {VK_END, 3, true, {"selchange"}},
      {VK_RETURN, 3, false, {"selendok", "closeup"}},
      {VK_DOWN, 3, false, {}},  // already the last
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    events.clear();
    SendMessageW(c, WM_KEYDOWN, rows[i].key, 0);
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), rows[i].selected);
    EXPECT_EQ(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0) != 0, rows[i].dropped);
    EXPECT_EQ(events, rows[i].events);
  }
  EXPECT_EQ(Text(c), L"6 месяцев");
}

TEST_F(ComboBoxTest, ADropDownHasAnEditFieldThatFollowsTheSelection) {
  HWND c = Combo(CBS_DROPDOWN | CBS_SORT);
  EXPECT_EQ(SendMessageW(c, CB_SETCURSEL, 0, 0), 0);
  EXPECT_EQ(Text(c), L"1 месяц");
  events.clear();
  HWND edit = GetWindow(c, GW_CHILD);
  ASSERT_NE(edit, nullptr);
  // The expected "!1 месяц" needs the caret at position 0, where setting an edit's text leaves it.
  SendMessageW(edit, WM_CHAR, L'!', 1);
  EXPECT_EQ(Text(c), L"!1 месяц");
  EXPECT_EQ(events, (std::vector<std::string>{"editupdate", "editchange"}));
  SendMessageW(c, CB_SETITEMDATA, 2, 1234);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, 2, 0), 1234);
  // Three items remain and the old index 2 becomes 1; its data must move along with it.
  EXPECT_EQ(SendMessageW(c, CB_DELETESTRING, 0, 0), 3);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, 1, 0), 1234);
}

// The dropped list asks for its colours as a list box asks its parent: through
// the combo, which passes the question to its own parent; the brush answered
// paints the list.
TEST_F(ComboBoxTest, TheDroppedListAsksItsColoursThroughTheCombo) {
  HWND asked = nullptr;
  HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
  m_log.On(WM_CTLCOLORLISTBOX, [&](HWND, UINT, WPARAM, LPARAM lp) -> LRESULT {
    asked = reinterpret_cast<HWND>(lp);
    return reinterpret_cast<LRESULT>(yellow);
  });
  HWND c = Combo(CBS_DROPDOWNLIST);
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  HWND list = FindWindowW(L"ComboLBox", nullptr);
  ASSERT_NE(list, nullptr);
  // Paints at once, so the colour question has been asked before `asked` is checked.
  UpdateWindow(list);
  EXPECT_EQ(asked, list);
  // The list is closed before the brush is deleted, because it paints with that brush while shown.
  SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
  DeleteObject(yellow);
}

}  // namespace
