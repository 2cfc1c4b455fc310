#include "ui-console/column-layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/user/metrics.h"
#include "platform/ui/user/winuser.h"
#include "ui-console/settings-store.h"

namespace {

using ob_console::ListColumnsLayout;

std::vector<std::uint8_t> Floats(const std::vector<float>& values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());  // the test host is little-endian
  return bytes;
}

// The stored form byte for byte: order as floats, then widths, little-endian.
TEST(ColumnLayout, CodecBytes) {
  ListColumnsLayout layout{{2, 0, 1}, {50.7f, 30.0f, 19.3f}};
  const std::vector<std::uint8_t> expected = {
      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,   // 2, 0, 1
      0xCD, 0xCC, 0x4A, 0x42, 0x00, 0x00, 0xF0, 0x41, 0x66, 0x66, 0x9A, 0x41};  // 50.7, 30, 19.3
  EXPECT_EQ(ob_console::EncodeLayout(layout), expected);

  ListColumnsLayout read = ob_console::DefaultLayout({33, 33, 33});
  ASSERT_TRUE(ob_console::DecodeLayout(expected, read));
  EXPECT_EQ(read, layout);
}

// A stored value that does not fit the list leaves its layout as it was.
TEST(ColumnLayout, DecodeRefusesValuesThatDoNotFit) {
  const ListColumnsLayout defaults = ob_console::DefaultLayout({40, 30, 30});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"exact", Floats({1, 2, 0, 10, 20, 70}), true},
      {"order entries truncated", Floats({1.9f, 2.5f, 0.1f, 10, 20, 70}), true},
      {"empty", {}, false},
      {"short", Floats({1, 2, 0, 10, 20}), false},
      {"long", Floats({1, 2, 0, 10, 20, 70, 5}), false},
      {"odd size", {0, 0, 0}, false},
      {"column out of range", Floats({3, 1, 0, 10, 20, 70}), false},
      {"negative column", Floats({-1, 1, 0, 10, 20, 70}), false},
      {"not a number", Floats({0, 1, 2, 10, std::numeric_limits<float>::quiet_NaN(), 70}), false},
  };
  for (const auto& c : cases) {
    ListColumnsLayout layout = defaults;
    EXPECT_EQ(ob_console::DecodeLayout(c.bytes, layout), c.accepted) << c.what;
    if (!c.accepted) { EXPECT_EQ(layout, defaults) << c.what; }
  }
  ListColumnsLayout truncated = defaults;
  ASSERT_TRUE(ob_console::DecodeLayout(Floats({1.9f, 2.5f, 0.1f, 10, 20, 70}), truncated));
  EXPECT_EQ(truncated.order, (std::vector<int>{1, 2, 0}));
}

// The 28 defaults: names, counts and the sums that are not 100.
TEST(ColumnLayout, TheTwentyEightDefaults) {
  const auto& table = ob_console::ListLayoutDefaults();
  ASSERT_EQ(table.size(), 28u);
  EXPECT_EQ(std::wstring(table.front().name), L"PincList");
  EXPECT_EQ(std::wstring(table.back().name), L"WebClientsList");
  struct Case {
    const wchar_t* name;
    std::size_t columns;
    float sum;
  };
  const std::vector<Case> cases = {
      {L"PincList", 3, 99},      {L"VmsList", 5, 100},         {L"RulesList", 7, 100},
      {L"TargetsList", 8, 103},  {L"RulesTargetsList", 8, 103}, {L"SecPolList", 1, 50},
      {L"VCentersList", 3, 99},  {L"WebClientsList", 3, 99},    {L"TemplateRulesList", 4, 100},
      {L"GuestFiles", 1, 100},   {L"VpxDrvRulesList", 6, 100},  {L"EsxSmarkersList2", 4, 100},
  };
  for (const auto& c : cases) {
    const auto* entry = &table.front();
    for (const auto& e : table)
      if (std::wstring(e.name) == c.name) entry = &e;
    ASSERT_EQ(std::wstring(entry->name), c.name);
    EXPECT_EQ(entry->widths.size(), c.columns) << std::wstring(c.name).size();
    float sum = 0;
    for (float w : entry->widths) sum += w;
    EXPECT_FLOAT_EQ(sum, c.sum);
  }
}

// Capture and restore arithmetic on a 483-pixel reference width with 17-pixel
// scroll bars: 0 becoming one scroll bar, the cap at W - S, and no drift.
TEST(ColumnLayout, CaptureAndRestoreArithmetic) {
  EXPECT_FLOAT_EQ(ob_console::CapturedPercent(242, 483), 50.10352f);
  EXPECT_FLOAT_EQ(ob_console::CapturedPercent(0, 483), 0.0f);
  struct Case {
    float percent;
    int reference;
    int width;
  };
  const std::vector<Case> cases = {
      {50, 483, 242}, {16, 483, 77},  {17, 483, 82},   {50.30352f, 483, 243},
      {0.2f, 483, 1}, {0, 483, 17},   {100, 483, 466}, {96.5f, 483, 466},
      {50, 20, 3},    {100, 10, 10},  {0.01f, 483, 17},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ob_console::RestoredWidth(c.percent, c.reference, 17), c.width) << c.percent << "% of " << c.reference;
  // A width stored and applied again, over and over, stays the width it was, on
  // lists of every width (a stored margin used to widen it a pixel each time).
  for (const int reference : {120, 251, 483, 977, 1913}) {
    for (int width = 1; width < reference - 17; width += 7) {
      int w = width;
      for (int cycle = 0; cycle < 20; ++cycle)
        w = ob_console::RestoredWidth(ob_console::CapturedPercent(w, reference), reference, 17);
      ASSERT_EQ(w, width) << "of " << reference;
    }
  }
}

class ColumnLayoutWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_POPUP | LVS_REPORT, 0, 0, 500, 200, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(m_list, nullptr);
    RECT client{};
    GetClientRect(m_list, &client);
    m_reference = client.right - GetSystemMetrics(SM_CXVSCROLL);
  }
  void TearDown() override { DestroyWindow(m_list); }
  HWND m_list = nullptr;
  int m_reference = 0;
};

// Restore inserts the columns at their widths and order; capturing again gives
// the order back unchanged and the widths as their shares of the list.
TEST_F(ColumnLayoutWindow, ApplyThenCapture) {
  const ListColumnsLayout layout{{2, 0, 1}, {50, 16, 0}};
  ob_console::ApplyColumnsLayout(layout, m_list, {L"Name", L"Type"});
  const int scrollBar = GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_EQ(SendMessageW(m_list, LVM_GETCOLUMNWIDTH, 0, 0), ob_console::RestoredWidth(50, m_reference, scrollBar));
  EXPECT_EQ(SendMessageW(m_list, LVM_GETCOLUMNWIDTH, 2, 0), scrollBar);
  wchar_t title[32] = L"x";
  LVCOLUMNW column{};
  column.mask = LVCF_TEXT;
  column.pszText = title;
  column.cchTextMax = 32;
  ASSERT_TRUE(SendMessageW(m_list, LVM_GETCOLUMNW, 2, reinterpret_cast<LPARAM>(&column)));
  EXPECT_EQ(std::wstring(title), L"");

  ListColumnsLayout captured;
  ASSERT_TRUE(ob_console::CaptureColumnsLayout(captured, m_list));
  EXPECT_EQ(captured.order, layout.order);
  ASSERT_EQ(captured.widths.size(), 3u);
  const float first = ob_console::CapturedPercent(ob_console::RestoredWidth(50, m_reference, scrollBar), m_reference);
  EXPECT_FLOAT_EQ(captured.widths[0], first);
}

// A hidden list with no width yet: the capture keeps what the record held.
TEST_F(ColumnLayoutWindow, ZeroClientWidthKeepsTheStoredLayout) {
  ob_console::ApplyColumnsLayout(ob_console::DefaultLayout({40, 30, 30}), m_list, {});
  SetWindowPos(m_list, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOZORDER);
  ListColumnsLayout stored{{1, 0, 2}, {10, 20, 30}};
  const ListColumnsLayout before = stored;
  EXPECT_FALSE(ob_console::CaptureColumnsLayout(stored, m_list));
  EXPECT_EQ(stored, before);
}

}  // namespace
