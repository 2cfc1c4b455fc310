#include "ui-console/filter-box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/skin-button.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"
#include "platform/ui/user/winuser.h"

namespace {

using platform::ui::testing::Pump;

class COwner : public ob_console::IChildDlgOwner {
 public:
  void OnTextChanged(std::wstring text) override { texts.push_back(std::move(text)); }
  std::vector<std::wstring> texts;
};

class FilterBox : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadLibraryW(L"KelvoAdmin-res.dll");
    ASSERT_NE(m_module, nullptr);
    platform::ui::atl::ResourceInstance() = m_module;
    ob_ctl::SkinResourceModule() = m_module;
    m_host = CreateWindowExW(0, L"Static", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 100, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(m_box.Create(m_host), nullptr);
    ::ShowWindow(m_box.m_hWnd, SW_SHOW);
  }
  void TearDown() override {
    DestroyWindow(m_host);
    Pump();
    platform::ui::atl::ResourceInstance() = nullptr;
    ob_ctl::SkinResourceModule() = nullptr;
  }
  HWND Edit() { return GetDlgItem(m_box.m_hWnd, ob_console::CResizableChildDlg::kEdit); }

  HMODULE m_module = nullptr;
  HWND m_host = nullptr;
  COwner m_owner;
  ob_console::CResizableChildDlg m_box{&m_owner};
};

// Each keystroke hands the trimmed text on; blanks alone are an empty text and
// leave the clear button unchecked.
TEST_F(FilterBox, EachChangeSendsTheTrimmedText) {
  SetFocus(Edit());
  m_owner.texts.clear();
  platform::ui::InjectText(L" ab");
  Pump();
  EXPECT_EQ(m_owner.texts, (std::vector<std::wstring>{L"", L"a", L"ab"}));
  EXPECT_TRUE(m_box.ClearChecked());
  SetWindowTextW(Edit(), L"   ");
  EXPECT_EQ(m_owner.texts.back(), L"");
  EXPECT_FALSE(m_box.ClearChecked());
}

// The clear button empties the field, tells the owner and focuses the field.
TEST_F(FilterBox, ClearButtonEmptiesTheField) {
  SetWindowTextW(Edit(), L"alice");
  m_owner.texts.clear();
  SendMessageW(m_box.m_hWnd, WM_COMMAND, MAKEWPARAM(ob_console::CResizableChildDlg::kClear, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(m_box.m_hWnd, ob_console::CResizableChildDlg::kClear)));
  EXPECT_EQ(m_owner.texts, std::vector<std::wstring>{L""});
  EXPECT_EQ(GetWindowTextLengthW(Edit()), 0);
  EXPECT_FALSE(m_box.ClearChecked());
  EXPECT_EQ(GetFocus(), Edit());
}

// A real click on the skinned clear button: it shows image 1 while there is
// text and image 0 once it has emptied the field, and the owner hears the empty
// text through the field's change notification.
TEST_F(FilterBox, ClickOnTheSkinnedClearButton) {
  HWND clear = GetDlgItem(m_box.m_hWnd, ob_console::CResizableChildDlg::kClear);
  EXPECT_EQ(m_box.ClearImage(), 0);
  SetForegroundWindow(m_host);
  SetFocus(Edit());
  Pump();
  SetWindowTextW(Edit(), L"bob");
  EXPECT_TRUE(m_box.ClearChecked());
  EXPECT_EQ(m_box.ClearImage(), 1);
  m_owner.texts.clear();
  RECT r{};
  GetWindowRect(clear, &r);
  platform::ui::InjectClick(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  Pump();
  EXPECT_EQ(m_owner.texts, std::vector<std::wstring>{L""});
  EXPECT_EQ(GetWindowTextLengthW(Edit()), 0);
  EXPECT_FALSE(m_box.ClearChecked());
  // The pointer still rests on it: hovering an idle button keeps image 0.
  EXPECT_EQ(m_box.ClearImage(), 0);
  EXPECT_EQ(GetFocus(), Edit());
}

// Widening the box widens the field and the frame; the button keeps its
// distance to the right edge.
TEST_F(FilterBox, StretchesHorizontally) {
  const auto rectOf = [&](int id) {
    RECT r{};
    GetWindowRect(GetDlgItem(m_box.m_hWnd, id), &r);
    return r;
  };
  RECT box{};
  GetWindowRect(m_box.m_hWnd, &box);
  const RECT edit = rectOf(1014), clear = rectOf(1015), frame = rectOf(1016);
  SetWindowPos(m_box.m_hWnd, nullptr, 0, 0, box.right - box.left + 60, box.bottom - box.top,
               SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(rectOf(1014).right - rectOf(1014).left, edit.right - edit.left + 60);
  EXPECT_EQ(rectOf(1016).right - rectOf(1016).left, frame.right - frame.left + 60);
  EXPECT_EQ(rectOf(1015).left, clear.left + 60);
}

TEST(FilterBoxText, TrimBlanks) {
  EXPECT_EQ(ob_console::TrimBlanks(L"  a b \t"), L"a b");
  EXPECT_EQ(ob_console::TrimBlanks(L" \t "), L"");
  EXPECT_EQ(ob_console::TrimBlanks(L""), L"");
}

}  // namespace
