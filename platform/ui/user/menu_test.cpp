// Menus: items, checks and radio groups, pop-up menus driven by keys and clicks
// with the owner's messages in order, menu bars opened with Alt, templates.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "platform/resource/ui-language.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/clock.h"
#include "platform/ui/user/drawn-items.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/menus.h"
#include "platform/ui/user/metrics.h"

using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;
using platform::ui::testing::Pump;

namespace {

// Exercises the menu calls through real handles and a real owner window: first the item list
// alone, then pop-ups, menu bars, templates and the window menu. A shared fixture builds one owner
// and one menu for each test, with a manual clock and a message log. TrackPopupMenu blocks in its
// own loop, so a test queues its keys and clicks first, or posts a message whose handler acts
// while the menu is up. Afterwards the queue is pumped, because chosen commands are posted, and
// the logged messages, returned ids, pixels or handles are compared. A test that hangs the
// fixture's menu on a bar gives up its own handle.
constexpr UINT kClickOutside = WM_APP + 2;

// Gives each test a fresh owner window and a five-entry menu: 101, a separator, greyed 102, a
// sub-menu with 201 and 202, then 103. Tests rely on these positions 0 to 4 and on these ids.
class MenuTest : public ::testing::Test {
 protected:
  // The clock and the log's filter are set before the owner is created, and the log is cleared
  // last, so nothing from the set-up reaches a test's expected lines.
  void SetUp() override {
    // The pinned font, for the pictures compared with goldens.
    setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
    platform::ui::SetUiClock(m_clock);
    // These messages are left out of the log, so expected lists hold only the menu protocol.
    // Ignoring does not stop handlers: kClickOutside is in the list and still has one just below.
    m_log.Ignore({WM_GETTEXT, WM_GETTEXTLENGTH, WM_NCHITTEST, WM_PAINT, WM_ERASEBKGND, WM_SETCURSOR, WM_MOUSEMOVE,
                  WM_NCPAINT, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCCALCSIZE, WM_MOVE, WM_SIZE,
                  WM_KEYDOWN, WM_KEYUP, WM_CHAR, WM_SYSKEYDOWN, WM_SYSKEYUP, WM_CAPTURECHANGED, WM_MENUSELECT,
                  WM_NCMOUSEMOVE, WM_NCMOUSELEAVE, WM_MOUSELEAVE, WM_NCACTIVATE, WM_ACTIVATE, WM_ACTIVATEAPP,
                  WM_SETFOCUS, WM_KILLFOCUS, WM_MOUSEACTIVATE, WM_SHOWWINDOW, kClickOutside});
    // A click made while the menu is up (the menu loop dispatches this).
    m_log.On(kClickOutside, [](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
      // The point lies outside both the owner, which starts at 100,100, and the pop-up, which the
      // tests open at 150,150.
      platform::ui::InjectClick(POINT{5, 5});
      return 0;
    });
    m_owner = m_log.Create("owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200);
    SetActiveWindow(m_owner);
    SetFocus(m_owner);
    Pump();
    m_menu = CreatePopupMenu();
    AppendMenuW(m_menu, MF_STRING, 101, L"&Открыть\tCtrl+O");
    AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
    // Greyed from the start: tests use it to see that the highlight may rest on it while Enter
    // does not choose it.
    AppendMenuW(m_menu, MF_STRING | MF_GRAYED, 102, L"&Удалить");
    HMENU view = CreatePopupMenu();
    AppendMenuW(view, MF_STRING, 201, L"&Таблица");
    AppendMenuW(view, MF_STRING, 202, L"&Список");
    // The sub-menu handle travels in the id argument. From here the sub-menu belongs to m_menu and
    // is destroyed with it.
    AppendMenuW(m_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), L"&Вид");
    AppendMenuW(m_menu, MF_STRING, 103, L"В&ыход");
    m_log.Clear();
  }
  // Some tests destroy the menu or hand it to a bar and set m_menu to null, so the handle is
  // checked before it is destroyed. The clock is reset after the window is gone.
  void TearDown() override {
    if (IsMenu(m_menu)) DestroyMenu(m_menu);
    DestroyWindow(m_owner);
    platform::ui::SetUiClock(nullptr);
  }
  std::shared_ptr<platform::ui::CManualClock> m_clock = std::make_shared<platform::ui::CManualClock>();
  CMessageLog m_log;
  HWND m_owner = nullptr;
  HMENU m_menu = nullptr;
  // Ids taken from WM_COMMAND; stays empty unless a test installs a handler that fills it.
  std::vector<WORD> m_commands;
};

TEST_F(MenuTest, ItemsChecksAndRadioGroups) {
  EXPECT_EQ(GetMenuItemCount(m_menu), 5);
  EXPECT_EQ(GetMenuItemID(m_menu, 0), 101u);
  EXPECT_EQ(GetMenuItemID(m_menu, 1), 0u);  // a separator
  EXPECT_EQ(GetMenuItemID(m_menu, 3), static_cast<UINT>(-1));  // a sub-menu
  HMENU view = GetSubMenu(m_menu, 3);
  ASSERT_NE(view, nullptr);
  // For a sub-menu the item count sits above the low byte: two items give 0x200, and with MF_POPUP
  // the state is 0x210.
  EXPECT_EQ(GetMenuState(m_menu, 3, MF_BYPOSITION), MF_POPUP | (2u << 8));
  // The call returns the state before the change, so this line expects unchecked and the next one
  // checked. An unknown id gives -1.
  EXPECT_EQ(CheckMenuItem(m_menu, 101, MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(m_menu, 101, MF_UNCHECKED), MF_CHECKED);
  EXPECT_EQ(CheckMenuItem(m_menu, 999, MF_CHECKED), static_cast<DWORD>(-1));
  // Items of sub-menus are found by command.
  EXPECT_TRUE(CheckMenuRadioItem(view, 201, 202, 202, MF_BYCOMMAND));
  // The check was set through the sub-menu's own handle and is read here through the parent, so
  // the search by command has to descend.
  EXPECT_EQ(GetMenuState(m_menu, 202, MF_BYCOMMAND), MF_CHECKED | MFT_RADIOCHECK);
  // By position the group is 0 to 1. Checking item 0 (201) must take the mark off item 1 (202), as
  // the next line reads.
  EXPECT_TRUE(CheckMenuRadioItem(view, 0, 1, 0, MF_BYPOSITION));
  EXPECT_EQ(GetMenuState(view, 202, MF_BYCOMMAND) & MF_CHECKED, 0u);
  // Returns the earlier state as well. The second call sees the item enabled and greys it again.
  EXPECT_EQ(EnableMenuItem(m_menu, 102, MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
  EXPECT_EQ(EnableMenuItem(m_menu, 102, MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
  wchar_t text[32];
  // The length counts the ampersand and leaves out the terminator: В, &, ы, х, о, д make 6.
  EXPECT_EQ(GetMenuStringW(m_menu, 103, text, 32, MF_BYCOMMAND), 6);
  EXPECT_EQ(std::wstring(text), L"В&ыход");
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_ID;
  info.dwTypeData = const_cast<wchar_t*>(L"&Сохранить");
  info.wID = 104;
  // With TRUE the item number is a position: 104 goes in before the separator, which moves to
  // position 2.
  EXPECT_TRUE(InsertMenuItemW(m_menu, 1, TRUE, &info));
  EXPECT_EQ(GetMenuItemID(m_menu, 1), 104u);
  EXPECT_TRUE(DeleteMenu(m_menu, 104, MF_BYCOMMAND));
  // The id is gone after the first delete, so the same call now fails and sets the error read
  // below.
  EXPECT_FALSE(DeleteMenu(m_menu, 104, MF_BYCOMMAND));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MENU_ITEM_NOT_FOUND));
  EXPECT_TRUE(DestroyMenu(m_menu));
  EXPECT_FALSE(IsMenu(view));  // sub-menus go with their menu
  EXPECT_FALSE(DestroyMenu(m_menu));
}

// Runs the same menu once for each row, with the row's input queued beforehand, and compares both
// the return value and the exact order of messages the owner got.
TEST_F(MenuTest, APopUpMenuIsDrivenByKeysAndTellsItsOwner) {
  struct Row {
    const char* name;
    std::function<void()> input;
    UINT flags;
    BOOL expected;
    // Expected log lines in order; a WM_COMMAND line carries the chosen id, which the loop below
    // adds.
    Lines messages;
  };
  const std::vector<Row> rows = {
      {"down skips the separator and the grayed item is not chosen",
       [] {
         // Nothing is highlighted at first. Down goes to 101, Down passes the separator to greyed
         // 102, Enter there does nothing, Up returns to 101 and the second Enter chooses it.
         platform::ui::InjectKeyPress(VK_DOWN);
         platform::ui::InjectKeyPress(VK_DOWN);
         platform::ui::InjectKeyPress(VK_RETURN);
         platform::ui::InjectKeyPress(VK_UP);
         platform::ui::InjectKeyPress(VK_RETURN);
       },
       TPM_RETURNCMD, 101,
       {"owner:WM_ENTERMENULOOP", "owner:WM_INITMENUPOPUP", "owner:WM_UNINITMENUPOPUP", "owner:WM_EXITMENULOOP"}},
      {"a sub-menu opens with Right",
       [] {
         // The letter after the ampersand counts, so this opens "&Вид" and not "В&ыход". The
         // sub-menu starts without a highlight: the first Down gives 201, the second 202.
         platform::ui::InjectText(L"в");
         platform::ui::InjectKeyPress(VK_DOWN);
         platform::ui::InjectKeyPress(VK_DOWN);
         platform::ui::InjectKeyPress(VK_RETURN);
       },
       TPM_RETURNCMD, 202,
       {"owner:WM_ENTERMENULOOP", "owner:WM_INITMENUPOPUP", "owner:WM_INITMENUPOPUP", "owner:WM_UNINITMENUPOPUP",
        "owner:WM_UNINITMENUPOPUP", "owner:WM_EXITMENULOOP"}},
      {"Escape leaves", [] { platform::ui::InjectKeyPress(VK_ESCAPE); }, TPM_RETURNCMD, 0,
       {"owner:WM_ENTERMENULOOP", "owner:WM_INITMENUPOPUP", "owner:WM_UNINITMENUPOPUP", "owner:WM_EXITMENULOOP"}},
      {"a mnemonic chooses and the command is posted", [] { platform::ui::InjectText(L"ы"); }, 0, TRUE,
       {"owner:WM_ENTERMENULOOP", "owner:WM_INITMENUPOPUP", "owner:WM_UNINITMENUPOPUP", "owner:WM_EXITMENULOOP",
        "owner:WM_COMMAND 103"}},
      {"no notices", [] { platform::ui::InjectKeyPress(VK_RETURN); }, TPM_NONOTIFY | TPM_RETURNCMD, 0, {}},
      {"a click outside leaves",
       [this] { PostMessageW(m_owner, kClickOutside, 0, 0); },
       TPM_RETURNCMD, 0,
       {"owner:WM_ENTERMENULOOP", "owner:WM_INITMENUPOPUP", "owner:WM_UNINITMENUPOPUP", "owner:WM_EXITMENULOOP"}},
  };
  // The log line names only the message, so the id is kept here and joined to the line after the
  // run.
  m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    m_commands.push_back(LOWORD(static_cast<DWORD>(wp)));
    return 0;
  });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    m_log.Clear();
    m_commands.clear();
    // The input must be queued before the call below, which does not return until the menu is
    // left.
    row.input();
    EXPECT_EQ(TrackPopupMenu(m_menu, row.flags, 150, 150, 0, m_owner, nullptr), row.expected);
    // WM_COMMAND is posted, not sent, so it reaches the owner only when the queue is pumped after
    // the menu has closed.
    Pump();
    Lines got = m_log.Take();
    // Turns "owner:WM_COMMAND" into, for example, "owner:WM_COMMAND 103". A line already given an
    // id no longer matches and is not extended twice.
    for (WORD c : m_commands)
      for (auto& line : got)
        if (line == "owner:WM_COMMAND") line += " " + std::to_string(c);
    EXPECT_EQ(got, row.messages);
    // Puts a second of clock time between one row's input and the next.
    m_clock->Advance(1000);
  }
}

TEST_F(MenuTest, AClickOnAnItemChoosesIt) {
  // The pop-up opens at the point; its first item is there.
  platform::ui::InjectClick(POINT{160, 160});
  // The click is 10 pixels right of and below the pop-up's corner, which falls in the first item,
  // as items are 20 pixels high.
  EXPECT_EQ(TrackPopupMenu(m_menu, TPM_RETURNCMD, 150, 150, 0, m_owner, nullptr), 101);
}

// An open pop-up lists its items for the control look-up: a command by its id,
// a sub-menu by its text, each with its text, state and the place it is drawn,
// where a click chooses it.
TEST_F(MenuTest, AnOpenMenuPublishesItsItemsWhereTheyAreDrawn) {
  // One checked item is needed to show that the published selected flag follows the check mark.
  CheckMenuItem(m_menu, 103, MF_CHECKED);
  constexpr UINT kAsk = WM_APP + 3;
  std::vector<platform::ui::SDrawnItem> items;
  LRESULT answered = -1;
  // Runs inside the menu loop, the only time the pop-up window exists. It collects the items and
  // then has to end the menu by a click or Escape, or TrackPopupMenu would not return.
  m_log.On(kAsk, [&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    // "#32768" is the window class name of pop-up menus.
    HWND popup = FindWindowW(L"#32768", nullptr);
    // Sent, not posted, so the list behind the pointer is filled before the loop below reads it.
    answered = SendMessageW(popup, platform::ui::DrawnItemsMessage(), 0, reinterpret_cast<LPARAM>(&items));
    for (const auto& item : items) {
      if (item.name != L"103") continue;
      POINT centre{(item.rect.left + item.rect.right) / 2, (item.rect.top + item.rect.bottom) / 2};
      // Item rectangles are in the pop-up's client coordinates, while an injected click takes a
      // screen point.
      ClientToScreen(popup, &centre);
      platform::ui::InjectClick(centre);
      return 0;
    }
    platform::ui::InjectKeyPress(VK_ESCAPE);  // no such item: the menu is left
    return 0;
  });
  PostMessageW(m_owner, kAsk, 0, 0);
  EXPECT_EQ(TrackPopupMenu(m_menu, TPM_RETURNCMD, 150, 150, 0, m_owner, nullptr), 103);
  struct Want {
    const wchar_t* name;
    const wchar_t* text;
    bool enabled;
    bool checked;
  };
  const Want want[] = {{L"101", L"&Открыть\tCtrl+O", true, false},
                       {L"102", L"&Удалить", false, false},
                       {L"&Вид", L"&Вид", true, false},
                       {L"103", L"В&ыход", true, true}};
  // The menu has five entries but four are published: the separator is left out. A value still at
  // -1 would mean the question was never answered.
  ASSERT_EQ(answered, static_cast<LRESULT>(std::size(want)));
  // Stops the test on a different size, since the loop below indexes both lists with the same k.
  ASSERT_EQ(items.size(), std::size(want));
  for (std::size_t k = 0; k < items.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(items[k].name, want[k].name);
    EXPECT_EQ(items[k].text, want[k].text);
    EXPECT_EQ(items[k].enabled, want[k].enabled);
    EXPECT_EQ(items[k].selected, want[k].checked);
    EXPECT_TRUE(items[k].visible);
    EXPECT_EQ(items[k].rect.bottom - items[k].rect.top, 20);
    if (k > 0) {
      EXPECT_GE(items[k].rect.top, items[k - 1].rect.bottom);
    }
  }
  // The separator between the first two takes its own room.
  EXPECT_GT(items[1].rect.top, items[0].rect.bottom);
}

TEST_F(MenuTest, AMenuBarTakesRoomAndOpensFromTheKeyboard) {
  RECT before;
  GetClientRect(m_owner, &before);
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_menu), L"&Файл");
  ASSERT_TRUE(SetMenu(m_owner, bar));
  // The bar now owns this menu and destroys it as a sub-menu, so TearDown must not find the
  // handle.
  m_menu = nullptr;
  EXPECT_EQ(GetMenu(m_owner), bar);
  RECT after;
  GetClientRect(m_owner, &after);
  // The bar's height comes out of the client area and the window keeps its size, so the client
  // height shrinks by exactly SM_CYMENU.
  EXPECT_EQ(before.bottom - after.bottom, GetSystemMetrics(SM_CYMENU));
  m_log.Clear();
  platform::ui::InjectKeyPress(VK_F10);  // the bar's first menu opens
  platform::ui::InjectText(L"о");        // "&Открыть" by its letter
  Pump();
  Pump();
  Lines got = m_log.Take();
  // Opening a bar from the keyboard puts WM_SYSCOMMAND in front and adds WM_INITMENU before the
  // pop-up's own notice; a pop-up from TrackPopupMenu has neither.
  EXPECT_EQ(got, (Lines{"owner:WM_SYSCOMMAND", "owner:WM_ENTERMENULOOP", "owner:WM_INITMENU", "owner:WM_INITMENUPOPUP",
                        "owner:WM_UNINITMENUPOPUP", "owner:WM_EXITMENULOOP", "owner:WM_COMMAND"}));
  // The bar is taken off the window first, so the window does not keep a destroyed handle.
  SetMenu(m_owner, nullptr);
  DestroyMenu(bar);
}

// Builds a template word by word and checks the tree made from it, then the null result for a
// missing resource and the window menu's handle and last item.
TEST_F(MenuTest, MenusComeFromTemplates) {
  // Pop-up "&Файл" with "&Открыть" (11), a separator and "В&ыход" (12, last).
  std::vector<WORD> t = {0, 0, MF_POPUP | 0x80};
  for (wchar_t c : std::wstring(L"&Файл")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  // An ordinary item is flags, id, then text closed by a zero word: here flags 0 and id 11.
  t.push_back(0);
  t.push_back(11);
  for (wchar_t c : std::wstring(L"&Открыть")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  // The separator is an entry of flags 0, id 0 and an empty text, which is just its terminator.
  t.insert(t.end(), {0, 0, 0});
  t.push_back(0x80);
  t.push_back(12);
  for (wchar_t c : std::wstring(L"В&ыход")) t.push_back(static_cast<WORD>(c));
  t.push_back(0);
  HMENU menu = LoadMenuIndirectW(t.data());
  ASSERT_NE(menu, nullptr);
  // The top level holds one entry; the three others belong to the sub-menu, which shows that both
  // end marks were read at the right level.
  EXPECT_EQ(GetMenuItemCount(menu), 1);
  HMENU file = GetSubMenu(menu, 0);
  EXPECT_EQ(GetMenuItemCount(file), 3);
  EXPECT_EQ(GetMenuItemID(file, 2), 12u);
  EXPECT_EQ(GetMenuState(file, 1, MF_BYPOSITION), MF_SEPARATOR);
  DestroyMenu(menu);
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(77)), nullptr);
  HMENU system = GetSystemMenu(m_owner, FALSE);
  // Asking again without revert gives the same handle, so changes made through it stay with the
  // window.
  EXPECT_EQ(GetSystemMenu(m_owner, FALSE), system);
  EXPECT_EQ(GetMenuItemID(system, GetMenuItemCount(system) - 1), SC_CLOSE);
}

// The window menu speaks the process's UI language: every item, its command
// and its text, in each language, and a window made after a switch of
// language has the other one.
TEST_F(MenuTest, TheWindowMenuSpeaksTheUiLanguage) {
  namespace res = platform::resource;
  // An id of 0 stands for the separator, whose texts are not compared.
  struct SItem {
    UINT id;
    std::wstring russian;
    std::wstring english;
  };
  const SItem items[] = {
      {SC_RESTORE, L"&Восстановить", L"&Restore"},   {SC_MOVE, L"&Переместить", L"&Move"},
      {SC_SIZE, L"&Размер", L"&Size"},               {SC_MINIMIZE, L"С&вернуть", L"Mi&nimize"},
      {SC_MAXIMIZE, L"Р&азвернуть", L"Ma&ximize"},   {0, L"", L""},
      {SC_CLOSE, L"&Закрыть\tAlt+F4", L"&Close\tAlt+F4"},
  };
  const WORD before = res::UiLanguage();
  // English comes twice, so the switch is tested in both directions and not only from the starting
  // language.
  for (const WORD language : {res::kLangEnglish, res::kLangRussian, res::kLangEnglish}) {
    SCOPED_TRACE(language);
    // The language is set before the window is created, and each round uses a new window with a
    // window menu of its own.
    res::SetUiLanguage(language);
    HWND w = m_log.Create("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100);
    HMENU system = GetSystemMenu(w, FALSE);
    ASSERT_NE(system, nullptr);
    ASSERT_EQ(GetMenuItemCount(system), static_cast<int>(std::size(items)));
    for (std::size_t k = 0; k < std::size(items); ++k) {
      SCOPED_TRACE(k);
      const SItem& want = items[k];
      const UINT position = static_cast<UINT>(k);
      if (want.id == 0) {
        EXPECT_EQ(GetMenuState(system, position, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
        continue;
      }
      EXPECT_EQ(GetMenuItemID(system, static_cast<int>(k)), want.id);
      wchar_t text[64] = {};
      const int n = GetMenuStringW(system, position, text, 64, MF_BYPOSITION);
      // A result of zero or less becomes an empty string and is never turned into a huge length.
      EXPECT_EQ(std::wstring(text, n > 0 ? static_cast<std::size_t>(n) : 0),
                language == res::kLangEnglish ? want.english : want.russian);
    }
    DestroyWindow(w);
  }
  // The language belongs to the whole process, so later tests need the earlier value back.
  res::SetUiLanguage(before);
}

// Close disabled in the window menu, greyed or not, refuses SC_CLOSE, Alt+F4 and
// the caption's close box, and draws the close box inactive; an MF_DISABLED item of a
// pop-up looks enabled but cannot be chosen.
// A window of a class without Close (CS_NOCLOSE) refuses SC_CLOSE and shows an
// inactive close box; the class's style read and changed by GetClassLongW and
// SetClassLongPtrW, with every class value.
TEST_F(MenuTest, AClassWithoutCloseRefusesIt) {
  HBRUSH brush = GetSysColorBrush(COLOR_WINDOW);
  HCURSOR cursor = LoadCursorW(nullptr, IDC_ARROW);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_NOCLOSE | CS_DBLCLKS;
  // The default procedure is used directly, so the refusal and the closing seen below are its own
  // handling of SC_CLOSE.
  wc.lpfnWndProc = DefWindowProcW;
  // Eight bytes hold exactly one pointer-sized value at index 0 on a 64-bit build; the index
  // checks below depend on this size.
  wc.cbClsExtra = 8;
  wc.cbWndExtra = 4;
  wc.hbrBackground = brush;
  wc.hCursor = cursor;
  wc.lpszClassName = L"MenuTestNoClose";
  const ATOM atom = RegisterClassExW(&wc);
  ASSERT_NE(atom, 0);
  HWND w = CreateWindowExW(0, L"MenuTestNoClose", L"No close", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                           nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  struct Value {
    int index;
    ULONG_PTR expected;
  };
  for (const Value& v : {Value{GCL_STYLE, CS_NOCLOSE | CS_DBLCLKS}, Value{GCLP_HBRBACKGROUND, reinterpret_cast<ULONG_PTR>(brush)},
                         Value{GCLP_HCURSOR, reinterpret_cast<ULONG_PTR>(cursor)}, Value{GCLP_HICON, 0},
                         Value{GCLP_WNDPROC, reinterpret_cast<ULONG_PTR>(&DefWindowProcW)}, Value{GCL_CBCLSEXTRA, 8},
                         Value{GCL_CBWNDEXTRA, 4}, Value{GCW_ATOM, atom}, Value{0, 0}})
    EXPECT_EQ(GetClassLongPtrW(w, v.index), v.expected) << "index " << v.index;
  // The old value is returned, here the zero that new extra bytes start with.
  EXPECT_EQ(SetClassLongPtrW(w, 0, 0x1234), 0u);
  // Reads four bytes at offset 4, the upper half of the stored 0x1234, which is zero in
  // little-endian order.
  EXPECT_EQ(GetClassLongW(w, 4), 0u);
  EXPECT_EQ(GetClassLongPtrW(w, 0), 0x1234u) << "the class's extra bytes";
  // Zero is also a valid stored value, so only the error code tells a failure; it is cleared
  // first. Eight bytes from offset 4 would end at 12, beyond the 8 that exist.
  SetLastError(0);
  EXPECT_EQ(GetClassLongPtrW(w, 4), 0u) << "past the extra bytes";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
  EXPECT_EQ(GetClassLongW(nullptr, GCL_STYLE), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

  SetActiveWindow(w);
  Pump();
  EXPECT_FALSE(platform::ui::detail::SystemCloseEnabled(w));
  SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_TRUE(IsWindow(w)) << "SC_CLOSE refused";
  // The close box is inactive: no cross in the button text colour.
  RECT wr;
  GetWindowRect(w, &wr);
  const int cap = GetSystemMetrics(SM_CYCAPTION), frame = GetSystemMetrics(SM_CXFRAME);
  HDC dc = GetWindowDC(w);
  int cross = 0;
  // Window coordinates start at the window's corner, so the scan covers the square of caption
  // height at the right end, inside the frame.
  for (int y = frame; y < frame + cap; ++y)
    for (int x = wr.right - wr.left - frame - cap; x < wr.right - wr.left - frame; ++x)
      cross += GetPixel(dc, x, y) == GetSysColor(COLOR_BTNTEXT);
  ReleaseDC(w, dc);
  EXPECT_EQ(cross, 0);

  // The class given Close back: the window closes.
  EXPECT_EQ(SetClassLongPtrW(w, GCL_STYLE, CS_DBLCLKS), static_cast<ULONG_PTR>(CS_NOCLOSE | CS_DBLCLKS));
  EXPECT_TRUE(platform::ui::detail::SystemCloseEnabled(w));
  SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
  Pump();
  EXPECT_FALSE(IsWindow(w));
  // A class can be unregistered only when no window of it is left, so this follows the close.
  UnregisterClassW(L"MenuTestNoClose", nullptr);
  SetActiveWindow(m_owner);
}

// Tries each of four SC_CLOSE states with each of three ways to close, twelve windows in all, then
// checks a disabled pop-up item.
TEST_F(MenuTest, CloseIsRefusedWhileTheWindowMenuDisablesIt) {
  // Pixels of the close box drawn in the button text colour (its cross).
  auto crossPixels = [](HWND w) {
    RECT wr;
    GetWindowRect(w, &wr);
    const int cap = GetSystemMetrics(SM_CYCAPTION), frame = GetSystemMetrics(SM_CXFRAME);
    HDC dc = GetWindowDC(w);
    int n = 0;
    for (int y = frame; y < frame + cap; ++y)
      for (int x = wr.right - wr.left - frame - cap; x < wr.right - wr.left - frame; ++x)
        n += GetPixel(dc, x, y) == GetSysColor(COLOR_BTNTEXT);
    ReleaseDC(w, dc);
    return n;
  };
  // The ways a user closes a window: the window menu's command, Alt+F4, a
  // click on the caption's close box.
  struct Way {
    const char* what;
    std::function<void(HWND)> close;
  };
  const std::vector<Way> ways = {
      {"SC_CLOSE", [](HWND w) { SendMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"Alt+F4",
       [](HWND) {
         // Alt is held down around the F4 press and released after it; the pumps then deliver the
         // keys and what they lead to.
         platform::ui::InjectKey(VK_MENU, true);
         platform::ui::InjectKeyPress(VK_F4);
         platform::ui::InjectKey(VK_MENU, false);
         Pump();
         Pump();
       }},
      {"the close box",
       [](HWND w) {
         RECT wr;
         GetWindowRect(w, &wr);
         const int cap = GetSystemMetrics(SM_CYCAPTION), frame = GetSystemMetrics(SM_CXFRAME);
         // The centre of the square box at the right end of the caption, in screen coordinates.
         const POINT box{wr.right - frame - cap / 2, wr.top + frame + cap / 2};
         // Without this check a click that missed the box would look the same as a refused close.
         ASSERT_EQ(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(box.x, box.y)), HTCLOSE);
         platform::ui::InjectClick(box);
         Pump();
         Pump();
       }},
  };
  struct Row {
    UINT enable;
    bool closes;
  };
  for (const Row& r : {Row{MF_ENABLED, true}, Row{MF_GRAYED, false}, Row{MF_DISABLED, false},
                       Row{MF_GRAYED | MF_DISABLED, false}})
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(way.what) + " with " + std::to_string(r.enable));
      HWND w = m_log.Create("w", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100);
      SetActiveWindow(w);
      SetFocus(w);
      const int enabledCross = crossPixels(w);
      // Shows that the count finds a cross on an enabled box, so that the zero expected below
      // means something.
      EXPECT_GT(enabledCross, 0);
      HMENU system = GetSystemMenu(w, FALSE);
      EXPECT_EQ(EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | r.enable), static_cast<BOOL>(MF_ENABLED));
      EXPECT_EQ(GetMenuState(system, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), r.enable);
      // Lets the caption be repainted with the new state before its pixels are read.
      Pump();
      EXPECT_EQ(platform::ui::detail::SystemCloseEnabled(w), r.closes);
      if (!r.closes) {
        EXPECT_EQ(crossPixels(w), 0) << "the close box is drawn inactive";
      }
      way.close(w);
      EXPECT_EQ(IsWindow(w) == FALSE, r.closes);
      if (IsWindow(w)) {
        // Enabled again, Close works again.
        EXPECT_EQ(EnableMenuItem(system, SC_CLOSE, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(r.enable));
        way.close(w);
        EXPECT_FALSE(IsWindow(w));
      }
      // Holds for both kinds of row, since by now the window has closed in the first or the second
      // attempt.
      EXPECT_FALSE(IsMenu(system)) << "the window menu went with its window";
    }
  SetActiveWindow(m_owner);
  SetFocus(m_owner);
  // A disabled (not greyed) item of a pop-up cannot be chosen, by click or key.
  EnableMenuItem(m_menu, 101, MF_BYCOMMAND | MF_DISABLED);
  EXPECT_EQ(GetMenuState(m_menu, 101, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED), MF_DISABLED);
  // Neither the click on the first item nor Enter chooses it or ends the menu; Escape then leaves
  // it, so the result is 0.
  platform::ui::InjectClick(POINT{160, 160});
  platform::ui::InjectKeyPress(VK_RETURN);
  platform::ui::InjectKeyPress(VK_ESCAPE);
  EXPECT_EQ(TrackPopupMenu(m_menu, TPM_RETURNCMD, 150, 150, 0, m_owner, nullptr), 0);
}

// The menu bar is drawn in the frame under the caption (a greyed item grey) and
// a click on an item drops its menu under it, highlighted while open; an item
// with no menu is a command; a greyed item opens nothing.
TEST_F(MenuTest, TheMenuBarIsDrawnAndOpensOnAClick) {
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_menu), L"&Файл");
  HMENU view = CreatePopupMenu();
  AppendMenuW(view, MF_STRING, 401, L"&Обновить");
  AppendMenuW(bar, MF_POPUP | MF_GRAYED, reinterpret_cast<UINT_PTR>(view), L"&Вид");
  AppendMenuW(bar, MF_STRING, 301, L"&Справка");
  ASSERT_TRUE(SetMenu(m_owner, bar));
  m_menu = nullptr;
  Pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_owner, "menu-bar.png"));

  RECT window;
  GetWindowRect(m_owner, &window);
  // This rectangle is relative to the window's corner, so window.top is added wherever a screen
  // position is needed.
  const RECT barRect = platform::ui::detail::MenuBarRect(m_owner);
  POINT client{0, 0};
  ClientToScreen(m_owner, &client);
  EXPECT_EQ(window.top + barRect.bottom, client.y) << "the bar sits right above the client area";
  const int barY = window.top + (barRect.top + barRect.bottom) / 2;
  // Walks along the bar's middle until the hit test names the item, then goes 3 pixels further to
  // be inside it. Gives -1 when the item is not found.
  auto itemX = [&](int index) {
    for (int x = window.left; x < window.right; ++x)
      if (platform::ui::detail::MenuBarItemAt(m_owner, POINT{x, barY}) == index) return x + 3;
    return -1;
  };
  ASSERT_EQ(SendMessageW(m_owner, WM_NCHITTEST, 0, MAKELPARAM(itemX(0), barY)), HTMENU);
  EXPECT_EQ(platform::ui::detail::MenuBarItemAt(m_owner, POINT{window.right - 10, barY}), -1) << "past the items";

  // While the menu is open, its item is highlighted and the menu hangs under it.
  RECT popup{};
  COLORREF lit = 0;
  // WM_MENUSELECT arrives while the pop-up is up, which is the moment to record its place and the
  // bar's colour. The closing notice has no menu handle and must not overwrite them.
  m_log.On(WM_MENUSELECT, [&](HWND, UINT, WPARAM, LPARAM menu) -> LRESULT {
    if (!menu) return 0;  // the menu loop's end
    if (HWND p = FindWindowW(L"#32768", nullptr)) GetWindowRect(p, &popup);
    HDC dc = GetWindowDC(m_owner);
    lit = GetPixel(dc, itemX(0) - window.left, barRect.top + 2);
    ReleaseDC(m_owner, dc);
    return 0;
  });
  m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    m_commands.push_back(LOWORD(static_cast<DWORD>(wp)));
    return 0;
  });
  // The click opens the first menu, Down highlights its first item and Enter chooses it, hence
  // 101.
  platform::ui::InjectClick(POINT{itemX(0), barY});
  platform::ui::InjectKeyPress(VK_DOWN);
  platform::ui::InjectKeyPress(VK_RETURN);
  Pump();
  Pump();
  EXPECT_EQ(m_commands, (std::vector<WORD>{101}));
  EXPECT_EQ(lit, GetSysColor(COLOR_HIGHLIGHT));
  // Taking off the 3 pixels added by itemX gives the item's left edge, where the pop-up must
  // start.
  EXPECT_EQ(popup.left, itemX(0) - 3);
  EXPECT_EQ(popup.top, client.y);
  HDC dc = GetWindowDC(m_owner);
  EXPECT_EQ(GetPixel(dc, itemX(0) - window.left, barRect.top + 2), GetSysColor(COLOR_MENU)) << "unlit once closed";
  ReleaseDC(m_owner, dc);

  // The command on the bar is chosen by a click; the greyed item opens nothing.
  m_commands.clear();
  platform::ui::InjectClick(POINT{itemX(1), barY});
  platform::ui::InjectClick(POINT{itemX(2), barY});
  Pump();
  Pump();
  // The click on greyed item 1 leaves no trace; only the command at index 2 arrives.
  EXPECT_EQ(m_commands, (std::vector<WORD>{301}));
  SetMenu(m_owner, nullptr);
  DestroyMenu(bar);
}

// While one of the bar's menus is open, the pointer over another item opens
// that one's menu instead; over a command or a greyed item nothing changes.
TEST_F(MenuTest, ThePointerMovesAlongTheOpenMenuBar) {
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(m_menu), L"&Файл");
  AppendMenuW(bar, MF_STRING, 301, L"&Справка");
  HMENU edit = CreatePopupMenu();
  AppendMenuW(edit, MF_STRING, 501, L"&Копировать");
  AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(edit), L"&Правка");
  ASSERT_TRUE(SetMenu(m_owner, bar));
  m_menu = nullptr;
  Pump();
  RECT window;
  GetWindowRect(m_owner, &window);
  const RECT barRect = platform::ui::detail::MenuBarRect(m_owner);
  const int barY = window.top + (barRect.top + barRect.bottom) / 2;
  auto itemX = [&](int index) {
    for (int x = window.left; x < window.right; ++x)
      if (platform::ui::detail::MenuBarItemAt(m_owner, POINT{x, barY}) == index) return x + 3;
    return -1;
  };
  std::vector<HMENU> opened;
  // The word parameter is the handle of the menu about to open, so the list shows both the order
  // and any repeated opening.
  m_log.On(WM_INITMENUPOPUP, [&](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    opened.push_back(reinterpret_cast<HMENU>(wp));
    return 0;
  });
  m_log.On(WM_COMMAND, [this](HWND, UINT, WPARAM wp, LPARAM) -> LRESULT {
    m_commands.push_back(LOWORD(static_cast<DWORD>(wp)));
    return 0;
  });
  // All five inputs are queued before the loop starts. The last two act on the menu open by then,
  // so Down and Enter reach 501 only if the pointer really switched menus.
  platform::ui::InjectClick(POINT{itemX(0), barY});
  platform::ui::InjectMouseMove(POINT{itemX(1), barY});  // the command: nothing opens
  platform::ui::InjectMouseMove(POINT{itemX(2), barY});
  platform::ui::InjectKeyPress(VK_DOWN);
  platform::ui::InjectKeyPress(VK_RETURN);
  Pump();
  Pump();
  // Exactly two openings: passing over the command neither opened anything nor reopened the first
  // menu.
  EXPECT_EQ(opened, (std::vector<HMENU>{GetSubMenu(bar, 0), edit}));
  EXPECT_EQ(m_commands, (std::vector<WORD>{501}));
  SetMenu(m_owner, nullptr);
  DestroyMenu(bar);
}

}  // namespace
