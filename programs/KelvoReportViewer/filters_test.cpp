/*
 * Checks the values the six filter kinds give to the report, to a query's text and to the
 * parameter export, and the grid their windows are placed on. The first test sends every filter's
 * change notice to one counter and fixes the time filter's day through the static Today hook, so
 * its results do not depend on the clock. The second test checks single placements and then chains
 * them, feeding each result into the next call.
 */
#include "KelvoReportViewer/filters.h"

#include <gtest/gtest.h>

namespace rview {
namespace {

using Strings = std::vector<std::string>;

TEST(FiltersTest, ValueFormsOfTheSixFilters) {
  int changes = 0;
  auto notify = [&] { ++changes; };

  BoolFilter b(notify);
  // Only the exact text "True" checks the box; "true" and "=True" leave it at False.
  for (const auto& [text, value] : std::vector<std::pair<std::string, std::string>>{
           {"True", "True"}, {"true", "False"}, {"=True", "False"}, {"False", "False"}}) {
    b.SetValue(text);
    EXPECT_EQ(b.GetValue(), Strings{value}) << text;
    EXPECT_EQ(b.GetValueAsQueryParameter(), value) << text;
  }
  EXPECT_EQ(b.ExportValues(), (Strings{"True", "False"}));
  EXPECT_EQ(b.ControlType(), "Checkbox");

  IntFilter i(notify);
  for (const std::string ok : {"42", "-7", "0"}) {
    i.SetValue(ok);
    EXPECT_EQ(i.GetValueAsQueryParameter(), ok);
  }
  // Text that is no whole number stays readable through GetValue, while the query form throws.
  for (const std::string bad : {"", "4 2", "1.5", "1;x", "-", "1 OR 1=1"}) {
    i.SetValue(bad);
    EXPECT_THROW(i.GetValueAsQueryParameter(), std::runtime_error) << bad;
    EXPECT_EQ(i.GetValue(), Strings{bad});
  }

  ComboFilter c(notify);
  // Nothing is selected yet, and asking for the value then is an error, not an empty list.
  EXPECT_THROW(c.GetValue(), std::runtime_error);
  c.AddValue("Integer", "Один", std::int32_t{1});
  c.AddValue("Integer", "Два", std::int32_t{2});
  c.AddValue("Integer", "Два снова", std::int32_t{2});
  // Values are matched by their text, so "2" finds the number 2, at the first of two equal items.
  // The miss after it returns -1 and keeps the selection, so GetValue still gives "2".
  EXPECT_EQ(c.SelectItemByValue("2"), 1);
  EXPECT_EQ(c.SelectItemByValue("7"), -1);
  EXPECT_EQ(c.GetValue(), Strings{"2"});
  EXPECT_EQ(c.ExportValues(), (Strings{"1", "2", "2"}));
  EXPECT_EQ(c.ExportDisplayNames(), (Strings{"Один", "Два", "Два снова"}));
  EXPECT_THROW(c.SelectItem(3), std::out_of_range);
  // A single-choice text goes into the query with its quotes doubled.
  ComboFilter names(notify);
  names.AddValue("String", "O'Brien", std::string("O'Brien"));
  names.SelectItem(0);
  EXPECT_EQ(names.GetValue(), Strings{"O'Brien"});
  EXPECT_EQ(names.GetValueAsQueryParameter(), "O''Brien");

  ComboMValueFilter m(notify);
  m.AddValue("String", "A", std::string("a"));
  m.AddValue("String", "B", std::string("b"));
  m.AddValue("String", "C", std::string("O'Brien"));
  m.AddValue("String", "Empty", std::string(""));
  EXPECT_EQ(m.GetValue(), Strings{});
  EXPECT_EQ(m.GetValueAsQueryParameter(), "");
  m.ChecktItem(0, CheckState::Checked);
  m.ChecktItemByValue(std::string("O'Brien"), CheckState::Checked);
  m.ChecktItem(1, CheckState::Indeterminate);
  m.ChecktItem(3, CheckState::Checked);
  // Neither the indeterminate item nor the checked empty value counts.
  EXPECT_EQ(m.GetValue(), (Strings{"a", "O'Brien"}));
  // The outer quotes are left to the query: set between quotes, this reads 'a', 'O''Brien'.
  EXPECT_EQ(m.GetValueAsQueryParameter(), "a', 'O''Brien");
  EXPECT_TRUE(m.Multivalue());
  EXPECT_EQ(m.ExportValues(), (Strings{"a", "b", "O'Brien", ""}));

  DateFilter d(notify, "ru-RU");
  d.SetValue({2024, 5, 6, 7, 8, 9, 750});
  EXPECT_EQ(d.GetValue(), Strings{"06.05.2024 7:08:09"});
  // 07:08:09 is 25689 seconds into the day that starts at 1714953600; the 750 ms are dropped.
  EXPECT_EQ(d.GetValueAsQueryParameter(),
            " to_timestamp(1714979289 - extract(timezone from to_timestamp(1714979289))) ");
  // After 2038 the count goes on in 64 bits.
  d.SetValue({2040, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(d.GetValueAsQueryParameter(),
            " to_timestamp(2208988800 - extract(timezone from to_timestamp(2208988800))) ");
  d.SetValue({2150, 1, 1, 0, 0, 0, 0});
  EXPECT_EQ(SecondsSince1970(d.Value()), SecondsSince1970({2100, 12, 31, 0, 0, 0, 0}));
  DateFilter en(notify, "en-US");
  en.SetValue({2024, 5, 6, 17, 8, 9, 0});
  EXPECT_EQ(en.GetValue(), Strings{"5/6/2024 5:08:09 PM"});

  TimeFilter::Today = [] { return CDateTimeFields{2024, 5, 6, 12, 0, 0, 0}; };
  TimeFilter t(notify);
  t.SetText("07:30");
  EXPECT_EQ(t.GetValue(), Strings{"07:30"});
  // 1714953600 for the fixed day's midnight plus 27000 seconds.
  EXPECT_EQ(t.GetValueAsQueryParameter(), " to_timestamp(1714980600) ");
  for (const std::string bad : {"25:61", "", "7:3", "ab:cd"}) {
    t.SetText(bad);
    EXPECT_EQ(t.GetValue(), Strings{"00:00"}) << bad;
    EXPECT_EQ(t.GetValueAsQueryParameter(), " to_timestamp(1714953600) ") << bad;
  }
  t.SetValue({2000, 1, 1, 8, 5, 0, 0});
  EXPECT_EQ(t.Text(), "08:05");
  // The hook is static, so the fixed day would otherwise stay for later tests.
  TimeFilter::Today = nullptr;

  EXPECT_GT(changes, 20);
}

TEST(FiltersTest, CalcControlPositionFillsTwoColumns) {
  const CSize s = FilterFactory::kFilterSize;
  EXPECT_EQ(FilterFactory::CalcControlPosition({73, 0}, s, true), (CPoint{73, 5}));
  // The right column is at 73 + 330 + 5 = 408; going back to the left one also goes down a row, to
  // 5 + 30 + 1 = 36.
  EXPECT_EQ(FilterFactory::CalcControlPosition({73, 5}, s, false), (CPoint{408, 5}));
  EXPECT_EQ(FilterFactory::CalcControlPosition({408, 5}, s, true), (CPoint{73, 36}));
  EXPECT_EQ(FilterFactory::CalcControlPosition({73, 0}, s, false), (CPoint{408, 0}));
  // Driven as the window drives it: six shown filters land row by row.
  CPoint p{73, 0};
  bool left = true;
  std::vector<CPoint> placed;
  for (int n = 0; n < 6; ++n) {
    p = FilterFactory::CalcControlPosition(p, s, left);
    placed.push_back(p);
    left = !left;
  }
  EXPECT_EQ(placed, (std::vector<CPoint>{{73, 5}, {408, 5}, {73, 36}, {408, 36}, {73, 67}, {408, 67}}));
}

}  // namespace
}  // namespace rview
