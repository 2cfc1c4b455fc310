#include "ui-console/skin-list-ctrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

namespace {

using ob_console::CSkinListCtrl;
using ob_console::CSmarkerListCtrl;
using ob_ctl::CTreeListModel;
using platform::ui::testing::Pump;

// Reflects the list's notifications to it and offers it custom draw first.
class CTreeParent : public CWindowImpl<CTreeParent> {
 public:
  CSkinListCtrl* list = nullptr;
  std::vector<WORD> codes;

  BEGIN_MSG_MAP(CTreeParent)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
    codes.push_back(HIWORD(wParam));
    return 0;
  }
  LRESULT OnNotify(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled) {
    const auto* nm = reinterpret_cast<const NMHDR*>(lParam);
    LRESULT result = 0;
    if (list && nm->hwndFrom == list->m_hWnd) {
      if (nm->code == NM_CUSTOMDRAW && list->ProcessWindowMessage(m_hWnd, msg, wParam, lParam, result)) return result;
      return ::SendMessageW(nm->hwndFrom, OCM__BASE + WM_NOTIFY, wParam, lParam);
    }
    handled = FALSE;
    return 0;
  }
};

// A list whose text hook refills the model in the middle of a paint, as a page
// might when a message is handled inside one.
class CRefillingList : public CSmarkerListCtrl {
 public:
  CTreeListModel* model = nullptr;
  bool refillOnPaint = false;
  int countSeenAfterRefill = -1;

 protected:
  void DrawSubItemText(HDC dc, int row, int column, RECT* label) override {
    if (refillOnPaint) {
      refillOnPaint = false;
      Refill([this] {
        model->Clear();
        model->InsertItem(L"after", -1, -1, nullptr, false);
      });
      countSeenAfterRefill = model->GetCount();  // still the old rows while painting
    }
    CSmarkerListCtrl::DrawSubItemText(dc, row, column, label);
  }
};

class TreeList : public ::testing::Test {
 protected:
  void Make(int topRows, int childrenEach) {
    m_parent.Create(nullptr, RECT{0, 0, 420, 320}, L"Tree", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND h = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0, 400, 300,
                             m_parent.m_hWnd, reinterpret_cast<HMENU>(1200), nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT | LVCF_WIDTH;
      c.cx = 120;
      c.pszText = const_cast<wchar_t*>(L"Column");
      SendMessageW(h, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&c));
    }
    for (int i = 0; i < topRows; ++i) {
      const int row = m_model.InsertItem(L"host" + std::to_wstring(i), -1, -1, nullptr, false);
      m_model.AddSubItem(row, L"", -1);
      m_model.AddSubItem(row, L"", -1);
      for (int c = 0; c < childrenEach; ++c) m_model.InsertItem(L"vm" + std::to_wstring(c), -1, row, nullptr, false);
    }
    ASSERT_TRUE(m_list.SubclassWindow(h));
    m_list.model = &m_model;
    m_parent.list = &m_list;
    m_list.SetDataSource(&m_model);
  }
  int Count() { return static_cast<int>(SendMessageW(m_list.m_hWnd, LVM_GETITEMCOUNT, 0, 0)); }
  void Focus(int row) {
    LVITEMW i{};
    i.stateMask = i.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageW(m_list.m_hWnd, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&i));
  }
  int Focused() {
    return static_cast<int>(SendMessageW(m_list.m_hWnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  }
  void Key(UINT key) { SendMessageW(m_list.m_hWnd, WM_KEYDOWN, key, 1); }
  void TearDown() override {
    if (m_parent.m_hWnd) DestroyWindow(m_parent.m_hWnd);
    Pump();
  }

  CTreeParent m_parent;
  CTreeListModel m_model;
  CRefillingList m_list;
};

// 100,000 rows: the list holds only the count and asks for the visible rows.
TEST_F(TreeList, DisplayInfoOnlyForVisibleRows) {
  Make(100000, 0);
  EXPECT_EQ(Count(), 100000);
  InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
  m_list.TakeDisplayInfoRequests();
  UpdateWindow(m_list.m_hWnd);
  const std::size_t asked = m_list.TakeDisplayInfoRequests();
  EXPECT_GT(asked, 0u);
  EXPECT_LT(asked, 3u * 4u * 30u);  // a few requests per visible cell, never per row of the model
}

// Space and Right expand, Left collapses and then goes to the parent; Right on
// a row without children asks the parent to open it (0x40F) unless the row is
// marked as a leaf; Delete on a row with children sends 1040.
TEST_F(TreeList, KeysExpandCollapseAndNotify) {
  Make(3, 2);
  // Children were appended expanded under their parents: collapse to the top rows.
  for (int r = 2; r >= 0; --r) m_list.CollapseItem(r * 3 > Count() - 1 ? 0 : r * 3);
  for (int r = 0; r < Count(); ++r) m_list.CollapseItem(r);
  ASSERT_EQ(Count(), 3);
  Focus(0);
  Key(VK_SPACE);
  EXPECT_EQ(Count(), 5);
  Key(VK_SPACE);
  EXPECT_EQ(Count(), 3);
  Key(VK_RIGHT);
  EXPECT_EQ(Count(), 5);
  Focus(1);  // a child, no children of its own
  Key(VK_RIGHT);
  ASSERT_EQ(m_parent.codes.size(), 1u);
  EXPECT_EQ(m_parent.codes[0], 0x40F);
  m_model.SetMarked(1, true);
  Key(VK_RIGHT);
  EXPECT_EQ(m_parent.codes.size(), 1u);
  Key(VK_LEFT);
  EXPECT_EQ(Focused(), 0);
  Key(VK_DELETE);
  ASSERT_EQ(m_parent.codes.size(), 2u);
  EXPECT_EQ(m_parent.codes[1], 1040);
  Key(VK_LEFT);
  EXPECT_EQ(Count(), 3);
}

// A click in a row's expand band toggles it; elsewhere in the row nothing.
TEST_F(TreeList, ExpandBandClicks) {
  Make(2, 3);
  for (int r = 0; r < Count(); ++r) m_list.CollapseItem(r);
  ASSERT_EQ(Count(), 2);
  RECT row{LVIR_BOUNDS, 0, 0, 0};
  SendMessageW(m_list.m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  const int y = (row.top + row.bottom) / 2;
  SendMessageW(m_list.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, y));
  SendMessageW(m_list.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(60, y));
  EXPECT_EQ(Count(), 2);
  SendMessageW(m_list.m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, y));
  SendMessageW(m_list.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(8, y));
  EXPECT_EQ(Count(), 5);
}

// The model is never refilled during a paint: the refill asked from inside one
// runs once the paint is over, and the count follows.
TEST_F(TreeList, RefillWaitsForThePaintsEnd) {
  Make(50, 0);
  m_list.refillOnPaint = true;
  InvalidateRect(m_list.m_hWnd, nullptr, TRUE);
  UpdateWindow(m_list.m_hWnd);
  EXPECT_EQ(m_list.countSeenAfterRefill, 50);
  EXPECT_FALSE(m_list.Painting());
  EXPECT_EQ(m_model.GetCount(), 1);
  EXPECT_EQ(Count(), 1);
  // Outside a paint a refill runs at once.
  m_list.Refill([this] { m_model.InsertItem(L"more", -1, -1, nullptr, false); });
  EXPECT_EQ(Count(), 2);
}

// Swatch shades clamp at 255 and 0; levels 1000..5000 map to images 0..4; the
// same colour three times is one cached image.
TEST(MarkerColumns, ShadesLevelsAndSwatchCache) {
  struct Case {
    COLORREF colour;
    COLORREF light;
    COLORREF dark;
  };
  const std::vector<Case> cases = {
      {RGB(100, 150, 200), RGB(140, 190, 240), RGB(40, 90, 140)},
      {RGB(216, 10, 60), RGB(255, 50, 100), RGB(156, 0, 0)},
      {RGB(255, 255, 255), RGB(255, 255, 255), RGB(195, 195, 195)},
      {RGB(0, 0, 0), RGB(40, 40, 40), RGB(0, 0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ob_console::SwatchLight(c.colour), c.light);
    EXPECT_EQ(ob_console::SwatchDark(c.colour), c.dark);
  }
  const std::vector<std::pair<int, int>> levels = {{1000, 0}, {2000, 1}, {3000, 2}, {4000, 3},
                                                   {5000, 4}, {0, -1},   {1500, -1}, {6000, -1}};
  for (const auto& [id, image] : levels) EXPECT_EQ(CSmarkerListCtrl::GetLevelImage(id), image) << id;

  HBITMAP swatch = ob_console::DrawColorSwatch(nullptr, RGB(100, 150, 200));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, swatch);
  EXPECT_EQ(GetPixel(dc, 0, 0), static_cast<COLORREF>(0xFF01FF));
  EXPECT_EQ(GetPixel(dc, 1, 5), RGB(40, 90, 140));
  EXPECT_EQ(GetPixel(dc, 2, 5), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(dc, 8, 3), RGB(140, 190, 240));
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(swatch);
}

TEST_F(TreeList, SameColourIsOneSwatch) {
  Make(1, 0);
  const int first = m_list.GetSwatchImage(RGB(10, 20, 30));
  EXPECT_EQ(m_list.GetSwatchImage(RGB(10, 20, 30)), first);
  EXPECT_EQ(m_list.GetSwatchImage(RGB(10, 20, 30)), first);
  EXPECT_NE(m_list.GetSwatchImage(RGB(30, 20, 10)), first);
  EXPECT_EQ(m_list.SwatchCount(), 2u);
}

}  // namespace
