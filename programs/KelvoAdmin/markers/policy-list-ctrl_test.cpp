// The policy list control on the headless window layer, in a parent that
// reflects its owner-draw messages and commands and answers its notifications:
// the row geometry, the in-place editor's protocol with the parent's veto, the
// action codes rows get from clicks and keys, and the rows' lifetime. Then the
// policies editor's list (CPolicyListView) over the real controller and the
// stand-in: groups folding through the control, a policy switched by its
// check box and by Space, the parent refusing it.
#include "programs/KelvoAdmin/markers/policy-list-ctrl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/testing/pump.h"
#include "programs/KelvoAdmin/markers/policy-list-view.h"
#include "programs/KelvoAdmin/markers/testing/markers-standin.h"
#include "programs/KelvoAdmin/markers/testing/test-window.h"

namespace {

using markers::CPolicyList;
using markers::CPolicyListItem;

struct SLog {
  std::vector<std::string> calls;  // what rows were asked, in order
  std::vector<RECT> nameRects, valueRects;
  int alive = 0;
};

// A row that logs what the list asks of it.
class CTestItem final : public CPolicyListItem {
 public:
  CTestItem(SLog& log, std::string name, int kind = 2, bool enabled = true)
      : m_log(log), m_name(std::move(name)), m_kind(kind), m_enabled(enabled) {
    ++m_log.alive;
  }
  ~CTestItem() override { --m_log.alive; }
  int Kind() const override { return m_kind; }
  void DrawName(HDC, const RECT& r, const markers::SPolicyListDrawInfo&) override { m_log.nameRects.push_back(r); }
  void DrawValue(HDC, const RECT& r, const markers::SPolicyListDrawInfo&) override { m_log.valueRects.push_back(r); }
  bool IsEnabled() const override { return m_enabled; }
  HWND CreateEditor(HWND list, const RECT& r) override {
    if (IsCategory()) return nullptr;
    m_log.calls.push_back(m_name + " editor");
    HWND edit = CreateWindowExW(0, L"EDIT", std::to_wstring(value).c_str(), WS_CHILD, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, list, nullptr, nullptr, nullptr);
    return edit;
  }
  void Activate(HWND, int action, LPARAM param) override {
    m_log.calls.push_back(m_name + " action " + std::to_string(action) + (param != 0 ? " at" : ""));
  }
  void SetValueFrom(HWND editor) override {
    wchar_t text[16] = {};
    GetWindowTextW(editor, text, 16);
    value = std::stoi(text);
    m_log.calls.push_back(m_name + " value from editor");
  }
  void SetValue(WPARAM v) override {
    value = static_cast<int>(v);
    m_log.calls.push_back(m_name + " value " + std::to_string(v));
  }
  bool IsExpanded() const override { return m_expanded; }
  bool Expand(HWND, int) override { return !std::exchange(m_expanded, true); }
  bool Collapse(HWND, int) override { return std::exchange(m_expanded, false); }
  int value = 0;

 private:
  SLog& m_log;
  std::string m_name;
  int m_kind;
  bool m_enabled;
  bool m_expanded = false;
};

// The list's parent: reflects to it, logs its notifications, vetoes on demand.
struct SParent {
  HWND hwnd = nullptr;
  HWND listbox = nullptr;
  CPolicyList* list = nullptr;
  markers::CPolicyListView* view = nullptr;
  bool vetoChange = false, vetoClick = false;
  std::vector<int> notes;

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SParent*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      LRESULT result = 0;
      if (self->list != nullptr && self->list->ReflectFromParent(msg, wp, lp, result)) return result;
      if (msg == WM_NOTIFY) {
        const auto* header = reinterpret_cast<NMHDR*>(lp);
        const int code = static_cast<int>(header->code);
        self->notes.push_back(code);
        if (code == markers::PLN_VALUECHANGING) return self->vetoChange ? 1 : 0;
        if (code == markers::PLN_CLICK || code == markers::PLN_DBLCLICK) return self->vetoClick ? 1 : 0;
        if (self->view != nullptr && code != markers::PLN_ITEMACTION) self->view->OnNotify(header);
        return 0;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  SParent() {
    hwnd = markers_test::OpenTestWindow(L"PolicyListParent", &Proc, WS_POPUP | WS_VISIBLE, 420, 300, this);
    // A template's placeholder: the control takes its place.
    listbox = CreateWindowExW(0, L"Static", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 400, 200, hwnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(1136)), nullptr, nullptr);
  }
  ~SParent() { DestroyWindow(hwnd); }
};

RECT RowRect(HWND list, int row) {
  RECT r{};
  SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
  return r;
}

LPARAM At(HWND list, int row, int x) {
  const RECT r = RowRect(list, row);
  return MAKELPARAM(x, (r.top + r.bottom) / 2);
}

RECT WindowRectIn(HWND window, HWND parent) {
  RECT r{};
  GetWindowRect(window, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The parent goes first: the list's window (and its rows) with it.
struct SFixture {
  SLog log;
  CPolicyList list;
  SParent parent;
  HWND hwnd = nullptr;
  SFixture() {
    parent.list = &list;
    hwnd = list.AttachInPlaceOf(parent.listbox);
    list.SetStyle(markers::kPlsCategorized | markers::kPlsPlainCategoryFont);
  }
  CTestItem* Add(const std::string& name, int kind = 2, bool enabled = true) {
    auto* item = new CTestItem(log, name, kind, enabled);
    list.AddItem(item);
    return item;
  }
  void Click(int row, int x) {
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, At(hwnd, row, x));
    SendMessageW(hwnd, WM_LBUTTONUP, 0, At(hwnd, row, x));
    platform::ui::testing::Pump();
  }
};

TEST(PolicyListCtrl, RowGeometryAndTheEditorsPlace) {
  SFixture f;
  ASSERT_NE(f.hwnd, nullptr);
  EXPECT_EQ(GetDlgItem(f.parent.hwnd, 1136), f.hwnd);  // in the placeholder's place, under its id
  EXPECT_EQ(WindowRectIn(f.hwnd, f.parent.hwnd).left, 10);
  f.Add("group", 1);
  f.Add("policy");
  f.Add("other", 9);  // kind 9 is a group row too
  const TEXTMETRICW& tm = f.list.DrawInfo().metrics;
  ASSERT_GT(tm.tmHeight, 0);
  for (int row = 0; row < 3; ++row)
    EXPECT_EQ(SendMessageW(f.hwnd, LB_GETITEMHEIGHT, static_cast<WPARAM>(row), 0), tm.tmHeight + 3);

  UpdateWindow(f.hwnd);
  RECT client{};
  GetClientRect(f.hwnd, &client);
  const int width = client.right;
  // A group row draws its name over the whole row; a policy row its name in
  // 7/10 of the row after the 16-pixel gutter plus 25, its value after it.
  ASSERT_EQ(f.log.nameRects.size(), 3u);
  ASSERT_EQ(f.log.valueRects.size(), 1u);
  EXPECT_EQ(f.log.nameRects[0].left, 0);
  EXPECT_EQ(f.log.nameRects[0].right, width);
  const int name = (width - 16) * 7 / 10 + 25;
  EXPECT_EQ(f.log.nameRects[1].left, 16);
  EXPECT_EQ(f.log.nameRects[1].right, 16 + name);
  EXPECT_EQ(f.log.valueRects[0].left, 16 + name + 1);
  EXPECT_EQ(f.log.valueRects[0].right, width);
  EXPECT_EQ(f.log.valueRects[0].top, tm.tmHeight + 3);

  // The editor opens over the value rectangle of the selected row.
  f.Click(1, 30);
  ASSERT_NE(f.list.EditorWindow(), nullptr);
  EXPECT_EQ(f.list.EditorRow(), 1);
  EXPECT_TRUE(IsWindowVisible(f.list.EditorWindow()));
  const RECT value = CPolicyList::ValueRect(RowRect(f.hwnd, 1), markers::kPlsCategorized);
  const RECT editor = WindowRectIn(f.list.EditorWindow(), f.hwnd);
  EXPECT_EQ(editor.left, value.left);
  EXPECT_EQ(editor.left, 16 + name + 1);
  EXPECT_EQ(editor.top, value.top);
  EXPECT_EQ(editor.right, width);
}

TEST(PolicyListCtrl, TheEditorsValueTakenRefusedOrLeftAndTheEditorClosedOnSize) {
  SFixture f;
  f.Add("a");
  CTestItem* b = f.Add("b");
  f.Add("off", 2, /*enabled=*/false);
  f.Click(1, 30);
  HWND editor = f.list.EditorWindow();
  ASSERT_NE(editor, nullptr);

  // Refused by the parent: the old value stays, the editor reopens on the row.
  f.parent.notes.clear();
  f.log.calls.clear();
  f.parent.vetoChange = true;
  SetWindowTextW(editor, L"7");
  SendMessageW(f.hwnd, markers::WM_PL_EDITORDONE, 0, reinterpret_cast<LPARAM>(editor));
  EXPECT_EQ(b->value, 0);
  EXPECT_EQ(f.parent.notes, (std::vector<int>{markers::PLN_VALUECHANGING}));
  EXPECT_EQ(f.log.calls, (std::vector<std::string>{"b editor"}));
  EXPECT_EQ(f.list.EditorRow(), 1);
  ASSERT_NE(f.list.EditorWindow(), nullptr);
  EXPECT_NE(f.list.EditorWindow(), editor);
  platform::ui::testing::Pump();
  EXPECT_FALSE(IsWindow(editor));  // the old one closed

  // Taken: the row reads the editor, the parent hears of it.
  f.parent.notes.clear();
  f.log.calls.clear();
  f.parent.vetoChange = false;
  editor = f.list.EditorWindow();
  SetWindowTextW(editor, L"7");
  SendMessageW(f.hwnd, markers::WM_PL_EDITORDONE, 0, reinterpret_cast<LPARAM>(editor));
  EXPECT_EQ(b->value, 7);
  EXPECT_EQ(f.parent.notes, (std::vector<int>{markers::PLN_VALUECHANGING, markers::PLN_VALUECHANGED}));
  EXPECT_EQ(f.log.calls, (std::vector<std::string>{"b value from editor", "b editor"}));

  // Left without a value: nothing is asked or set; the editor reopens.
  f.parent.notes.clear();
  f.log.calls.clear();
  SendMessageW(f.hwnd, markers::WM_PL_EDITORCANCEL, 0, reinterpret_cast<LPARAM>(f.list.EditorWindow()));
  EXPECT_TRUE(f.parent.notes.empty());
  EXPECT_EQ(f.log.calls, (std::vector<std::string>{"b editor"}));

  // A value set through the list: asked first, refused or taken.
  f.parent.vetoChange = true;
  SendMessageW(f.hwnd, markers::WM_PL_SETVALUE, 3, reinterpret_cast<LPARAM>(b));
  EXPECT_EQ(b->value, 7);
  f.parent.vetoChange = false;
  SendMessageW(f.hwnd, markers::WM_PL_SETVALUE, 3, reinterpret_cast<LPARAM>(b));
  EXPECT_EQ(b->value, 3);
  SendMessageW(f.hwnd, markers::WM_PL_SETVALUE, 0, reinterpret_cast<LPARAM>(b));  // no value: nothing
  EXPECT_EQ(b->value, 3);

  // A stale editor window is ignored.
  f.log.calls.clear();
  SendMessageW(f.hwnd, markers::WM_PL_EDITORDONE, 0, reinterpret_cast<LPARAM>(editor));
  platform::ui::testing::Pump();
  SendMessageW(f.hwnd, markers::WM_PL_EDITORDONE, 0, reinterpret_cast<LPARAM>(editor));
  EXPECT_EQ(b->value, 3);

  // Resizing closes the editor; the next selection change opens one.
  SetWindowPos(f.hwnd, nullptr, 0, 0, 380, 180, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(f.list.EditorWindow(), nullptr);
  EXPECT_EQ(f.list.EditorRow(), -1);
  f.Click(0, 30);
  EXPECT_EQ(f.list.EditorRow(), 0);

  // A disabled row is selected without an editor.
  f.Click(2, 30);
  EXPECT_EQ(f.list.SelectedRow(), 2);
  EXPECT_EQ(f.list.EditorWindow(), nullptr);

  // Up and Down through the list: the list box moves the selection, and not
  // beyond the ends.
  SendMessageW(f.hwnd, markers::WM_PL_NAVIGATE, VK_DOWN, 0);
  EXPECT_EQ(f.list.SelectedRow(), 2);
  SendMessageW(f.hwnd, markers::WM_PL_NAVIGATE, VK_UP, 0);
  EXPECT_EQ(f.list.SelectedRow(), 1);
  EXPECT_EQ(f.list.EditorRow(), 1);
  SendMessageW(f.hwnd, markers::WM_PL_NAVIGATE, VK_UP, 0);
  SendMessageW(f.hwnd, markers::WM_PL_NAVIGATE, VK_UP, 0);
  EXPECT_EQ(f.list.SelectedRow(), 0);
}

TEST(PolicyListCtrl, ClicksAndKeysGiveTheRowsTheirActionCodes) {
  SFixture f;
  f.Add("g", 1);
  f.Add("p");
  RECT client{};
  GetClientRect(f.hwnd, &client);
  struct SCase {
    const char* what;
    int row;
    UINT msg;
    WPARAM key;
    int x;
    std::vector<std::string> calls;
    std::vector<int> notes;
  };
  const int margin = static_cast<int>(client.right) - 5;
  const std::vector<SCase> cases = {
      {"a click selects, then is a click", 1, WM_LBUTTONDOWN, 0, 40,
       {"p action 1", "p editor", "p action 3 at"}, {markers::PLN_SELCHANGED, markers::PLN_CLICK}},
      {"a click in the right margin", 1, WM_LBUTTONDOWN, 0, margin,
       {"p action 1", "p editor", "p action 2"}, {markers::PLN_SELCHANGED, markers::PLN_CLICK}},
      {"a double click", 1, WM_LBUTTONDBLCLK, 0, 40, {"p action 4 at"}, {markers::PLN_DBLCLICK}},
      {"F2", 1, WM_KEYDOWN, VK_F2, 0, {"p action 6"}, {}},
      {"Tab", 1, WM_KEYDOWN, VK_TAB, 0, {"p action 6"}, {}},
      {"Space", 1, WM_KEYDOWN, VK_SPACE, 0, {"p action 7"}, {}},
      {"Left", 1, WM_KEYDOWN, VK_LEFT, 0, {"p action 10"}, {}},
      {"Right", 1, WM_KEYDOWN, VK_RIGHT, 0, {"p action 11"}, {}},
      {"a group row clicked", 0, WM_LBUTTONDOWN, 0, 40,
       {"g action 1", "g action 3 at"}, {markers::PLN_SELCHANGED, markers::PLN_CLICK}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    f.log.calls.clear();
    f.parent.notes.clear();
    if (c.msg == WM_KEYDOWN) SendMessageW(f.hwnd, WM_KEYDOWN, c.key, 0);
    else SendMessageW(f.hwnd, c.msg, MK_LBUTTON, At(f.hwnd, c.row, c.x));
    EXPECT_EQ(f.log.calls, c.calls);
    EXPECT_EQ(f.parent.notes, c.notes);
  }
  // The parent takes a click or a double click for itself: the row gets no action.
  f.parent.vetoClick = true;
  f.log.calls.clear();
  SendMessageW(f.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, At(f.hwnd, 0, 40));
  SendMessageW(f.hwnd, WM_LBUTTONDBLCLK, MK_LBUTTON, At(f.hwnd, 0, 40));
  EXPECT_EQ(f.log.calls, (std::vector<std::string>{"g action 1"}));  // selected, nothing more
  // A click below the last row is no row's.
  f.parent.vetoClick = false;
  f.parent.notes.clear();
  SendMessageW(f.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, client.bottom - 2));
  EXPECT_TRUE(f.parent.notes.empty());
}

TEST(PolicyListCtrl, GroupsExpandAndCollapseAndTheRowsAreDeletedWithTheList) {
  SFixture f;
  CTestItem* group = f.Add("g", 1);
  f.Add("p");
  f.parent.notes.clear();
  SendMessageW(f.hwnd, markers::WM_PL_EXPAND, 0, reinterpret_cast<LPARAM>(group));
  SendMessageW(f.hwnd, markers::WM_PL_EXPAND, 0, reinterpret_cast<LPARAM>(group));  // no change: no note
  f.list.Collapse(group);
  EXPECT_EQ(f.parent.notes, (std::vector<int>{markers::PLN_EXPANDED, markers::PLN_COLLAPSED}));

  EXPECT_EQ(f.log.alive, 2);
  f.list.DeleteRow(1);
  EXPECT_EQ(f.log.alive, 1);
  EXPECT_EQ(f.list.FindItem(group), 0);
  f.list.Reset();
  EXPECT_EQ(f.log.alive, 0);
  EXPECT_EQ(f.list.Count(), 0);
  f.Add("x");
  f.Add("y");
  DestroyWindow(f.hwnd);
  EXPECT_EQ(f.log.alive, 0);
}

// ---- The policies editor's list over the controller

rarod::policy_info_t Policy(const std::wstring& id, const std::wstring& name, bool on) {
  return rarod::policy_info_t{id, name, L"about " + name, on, {}};
}

TEST(PolicyListView, GroupsFoldThroughTheControlAndAPolicyIsSwitchedUnlessTheParentRefuses) {
  markers_test::CMarkersStandin& standin = markers_test::Standin();
  standin.Reset();
  auto state = standin.settings.State();
  state.policyGroups = {{1, L"Hypervisor", L""}, {2, L"Machines", L""}};
  rarod_standin::SPolicySet set;
  set.policies = {Policy(L"ssh", L"Remote shell", true), Policy(L"log", L"Logging", false),
                  Policy(L"tools", L"Guest tools", false)};
  set.groups = {{1, {{L"ssh", false, std::nullopt}, {L"log", false, std::nullopt}}},
                {2, {{L"tools", false, std::nullopt}, {L"ssh", false, std::nullopt}}}};
  set.set = {5, L"Base", L"", {}};
  state.policySets = {set};
  standin.settings.SetState(state);

  markers::CPolicyListController controller([](unsigned id) { return L"#" + std::to_wstring(id); });
  controller.LoadForEditor(5);
  markers::CPolicyListView view(controller);
  SParent parent;  // goes first: the list's window with it
  parent.list = &view.Control();
  parent.view = &view;
  view.Attach(parent.listbox);
  view.Fill({1});
  HWND list = view.Hwnd();
  auto shown = [&] { return static_cast<std::size_t>(view.Control().Count()); };
  // 257 (one policy), then the two groups folded.
  ASSERT_EQ(shown(), controller.Rows().size());
  ASSERT_EQ(shown(), 4u);

  // Space on a folded group unfolds it through the control; Left folds it again.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, At(list, 2, 100));
  SendMessageW(list, WM_LBUTTONUP, 0, At(list, 2, 100));
  SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(shown(), 6u);
  EXPECT_EQ(shown(), controller.Rows().size());
  EXPECT_FALSE(controller.Folded(1));
  SendMessageW(list, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(shown(), 4u);
  // A click on a group's glyph unfolds it.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, At(list, 3, 5));
  EXPECT_EQ(shown(), 6u);
  EXPECT_EQ(shown(), controller.Rows().size());
  EXPECT_FALSE(controller.Folded(2));

  // "Guest tools" (row 4) selected: its check box switches it on, and every row
  // follows; refused by the parent, it stays off and the box is unticked again.
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, At(list, 4, 30));
  SendMessageW(list, WM_LBUTTONUP, 0, At(list, 4, 30));
  ASSERT_EQ(view.SelectedPolicy(), std::optional<std::size_t>(2));
  HWND box = view.Control().EditorWindow();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  parent.vetoChange = true;
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_FALSE(controller.Data().policies[2].flag);
  box = view.Control().EditorWindow();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  parent.vetoChange = false;
  parent.notes.clear();
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_TRUE(controller.Data().policies[2].flag);
  EXPECT_EQ(parent.notes, (std::vector<int>{markers::PLN_VALUECHANGING, markers::PLN_VALUECHANGED}));
  EXPECT_EQ(SendMessageW(view.Control().EditorWindow(), BM_GETCHECK, 0, 0), BST_CHECKED);
  // Space switches it back off.
  SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_FALSE(controller.Data().policies[2].flag);

  // A double click on a policy asks the host to open its values.
  parent.notes.clear();
  SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, At(list, 4, 30));
  EXPECT_EQ(parent.notes, (std::vector<int>{markers::PLN_DBLCLICK, markers::PLN_ITEMACTION}));

  // The switch commands act on the selected rows (Ctrl adds one).
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, At(list, 5, 30));
  EXPECT_EQ(view.SelectedRows(), (std::vector<std::size_t>{4, 5}));
  view.Switch(false);
  EXPECT_FALSE(controller.Data().policies[0].flag);  // "Remote shell" shows in group 2 too
  platform::ui::testing::Pump();
  parent.list = nullptr;
  parent.view = nullptr;
}

}  // namespace
