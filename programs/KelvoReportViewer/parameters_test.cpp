/*
 * Checks how parameters written as small XML fragments become filters, report values and export
 * records. Param, DsRef and kFixed123 make the fragments, Report wraps them into a definition, and
 * Table supplies data sets in memory, so nothing has to be fetched. The tests cover the choice of
 * builder alone, then one complete build with its results, then definitions that must be refused.
 */
#include "KelvoReportViewer/parameters.h"

#include <gtest/gtest.h>

namespace rview {
namespace {

using Strings = std::vector<std::string>;

// The default namespace on the root covers the nested elements, so the fragments need no prefix
// although the lookups use one.
std::string Report(const std::string& parameters) {
  return "<?xml version=\"1.0\"?><Report xmlns=\"http://schemas.microsoft.com/sqlserver/reporting/2005/01/"
         "reportdefinition\"><ReportParameters>" + parameters + "</ReportParameters></Report>";
}

// The default prompt "P" is no key of the panel's text table and so comes through unchanged. A
// parameter without a prompt has to be written out by hand.
std::string Param(const std::string& name, const std::string& type, const std::string& body,
                  const std::string& prompt = "P") {
  return "<ReportParameter Name=\"" + name + "\"><DataType>" + type + "</DataType><Prompt>" + prompt + "</Prompt>" +
         body + "</ReportParameter>";
}

// The labels are keys of the text table in Panel, which lets a test tell a translated label from a
// raw one.
const std::string kFixed123 =
    "<ValidValues><ParameterValues><ParameterValue><Value>1</Value><Label>k_one</Label></ParameterValue>"
    "<ParameterValue><Value>2</Value><Label>k_two</Label></ParameterValue>"
    "<ParameterValue><Value>3</Value><Label>k_three</Label></ParameterValue></ParameterValues></ValidValues>";

// The wrapping element is an argument, so one helper serves both ValidValues and DefaultValue.
// With an empty label no LabelField is written, and the builder falls back to the value field.
std::string DsRef(const std::string& where, const std::string& set, const std::string& value,
                  const std::string& label = {}) {
  return "<" + where + "><DataSetReference><DataSetName>" + set + "</DataSetName><ValueField>" + value +
         "</ValueField>" + (label.empty() ? "" : "<LabelField>" + label + "</LabelField>") + "</DataSetReference></" +
         where + ">";
}

// Cells must stand in the order of the columns, because a field is found by its column's index.
std::shared_ptr<reportengine::CDataTable> Table(Strings columns, std::vector<std::vector<reportengine::CValue>> rows) {
  auto t = std::make_shared<reportengine::CDataTable>();
  t->columns = std::move(columns);
  t->rows = std::move(rows);
  return t;
}

// Starts at {73, 0}, which puts the first filter at {73, 5}. The lookup returns unknown keys as
// they are, so the Russian prompts below pass straight through.
std::unique_ptr<CParameterPanel> Panel() {
  return std::make_unique<CParameterPanel>(CPoint{73, 0}, "ru-RU", nullptr, [](const std::string& key) {
    static const std::map<std::string, std::string> texts = {{"k_one", "Один"}, {"k_two", "Два"}, {"k_three", "Три"}};
    const auto found = texts.find(key);
    return found == texts.end() ? key : found->second;
  });
}

// Reaches every EBuilder value. None is reached in three ways: an unsupported type without valid
// values, a Boolean with a list, and a ValidValues element whose child is of neither known kind.
TEST(ParametersTest, BuilderChoice) {
  const std::vector<std::pair<std::string, EBuilder>> cases = {
      {Param("a", "Boolean", ""), EBuilder::Bool},
      {Param("a", "DateTime", ""), EBuilder::Date},
      {Param("a", "String", ""), EBuilder::Time},
      {Param("a", "Integer", ""), EBuilder::IntegerFixed},
      {Param("a", "Integer", DsRef("DefaultValue", "D", "v")), EBuilder::IntegerMap},
      {Param("a", "Float", ""), EBuilder::None},
      {Param("a", "String", kFixed123), EBuilder::StringComboFixed},
      {Param("a", "String", "<MultiValue>true</MultiValue>" + kFixed123), EBuilder::StringMultiFixed},
      {Param("a", "Integer", kFixed123), EBuilder::IntegerComboFixed},
      {Param("a", "Integer", "<MultiValue/>" + kFixed123), EBuilder::IntegerMultiFixed},
      {Param("a", "String", DsRef("ValidValues", "D", "v")), EBuilder::ImageParameter},
      {Param("a", "Integer", DsRef("ValidValues", "D", "v")), EBuilder::IntegerComboMap},
      {Param("a", "String", "<MultiValue/>" + DsRef("ValidValues", "D", "v")), EBuilder::StringMultiMap},
      {Param("a", "Integer", "<MultiValue/>" + DsRef("ValidValues", "D", "v")), EBuilder::IntegerMultiMap},
      {Param("a", "Boolean", kFixed123), EBuilder::None},
      {Param("a", "String", "<ValidValues><Other/></ValidValues>"), EBuilder::None},
  };
  for (const auto& [xml, expected] : cases) {
    CDefinition d(Report(xml));
    const auto p = d.First("/ns:Report/ns:ReportParameters/ns:ReportParameter");
    // Ends the test at once, since ChooseBuilder needs a real node to search under.
    ASSERT_NE(p, nullptr);
    // The fragment is printed on failure, because the cases share one parameter name.
    EXPECT_EQ(ChooseBuilder(d, p), expected) << xml;
  }
}

// Nine parameters go in and seven filters come out: "ratio" has no builder and "logo" becomes an
// image parameter.
TEST(ParametersTest, BuildersFillPlaceAndExport) {
  // The labels include Cyrillic text and an apostrophe, which the export has to carry unchanged.
  CDataSets sets = {
      {"Users", Table({"id", "login"}, {{std::string("u1"), std::string("Иван")},
                                        {std::string("u2"), std::string("O'Brien")},
                                        {std::string("u3"), std::string("Ann")}})},
      {"Dflt", Table({"v", "when"}, {{std::int64_t{2}, reportengine::FromCivil(2024, 5, 6, 7, 8, 9)}})},
      {"Images", Table({"img"}, {{std::string("iVBORw0KGgo=")}})},
  };
  const std::string xml = Report(
      Param("flag", "Boolean", "<DefaultValue><Values><Value>=False</Value></Values></DefaultValue>", "Флаг") +
      Param("ratio", "Float", "") +
      Param("from", "DateTime", DsRef("DefaultValue", "Dflt", "when"), "С") +
      Param("at", "String", "<DefaultValue><Values><Value>08:00</Value></Values></DefaultValue>", "Время") +
      Param("kind", "Integer", kFixed123 + DsRef("DefaultValue", "Dflt", "v"), "Вид") +
      Param("hiddenusers", "String", "<MultiValue/>" + DsRef("ValidValues", "Users", "id", "login"),
            "internalstubparameterupdatable") +
      Param("users", "String", "<MultiValue/>" + DsRef("ValidValues", "Users", "id", "login") +
                                   DsRef("DefaultValue", "Users", "id"), "Пользователи") +
      Param("logo", "String", DsRef("ValidValues", "Images", "img")) +
      Param("codes", "Integer", "<MultiValue/>" + kFixed123 +
                                    "<DefaultValue><Values><Value>3</Value><Value>1</Value></Values></DefaultValue>",
            "Коды"));
  CDefinition d(xml);
  auto panel = Panel();
  panel->Build(d, sets);

  EXPECT_EQ(panel->m_FilterParameters.count("ratio"), 0u);
  EXPECT_EQ(panel->m_FilterParameters.count("logo"), 0u);
  EXPECT_EQ(panel->m_ImageParameters.at("logo").values, Strings{"iVBORw0KGgo="});

  std::map<std::string, Strings> given;
  // Keyed by name, so the order of the report values is not tested. A name that was never given
  // reads as an empty list and fails its comparison.
  for (const auto& p : panel->m_ReportValues) given[p.name] = p.values;
  EXPECT_EQ(given["flag"], Strings{"False"});
  // The date cell arrives in the ru-RU form, day first and the hour without a leading zero.
  EXPECT_EQ(given["from"], Strings{"06.05.2024 7:08:09"});
  EXPECT_EQ(given["at"], Strings{"08:00"});
  // The default is row 0 of "Dflt", the number 2, which picks the second of the three fixed
  // values.
  EXPECT_EQ(given["kind"], Strings{"2"});
  // All three values are given although this parameter has no default and nothing is checked in
  // its filter.
  EXPECT_EQ(given["hiddenusers"], (Strings{"u1", "u2", "u3"}));
  EXPECT_EQ(given["users"], (Strings{"u1", "u2", "u3"}));
  // The definition's order of defaults is kept, 3 before 1, although the list offers 1 first.
  EXPECT_EQ(given["codes"], (Strings{"3", "1"}));

  // The hidden multi-choice keeps no place: the next filter takes it.
  const std::vector<std::pair<std::string, CPoint>> placed = {{"flag", {73, 5}},   {"from", {408, 5}},
                                                              {"at", {73, 36}},    {"kind", {408, 36}},
                                                              {"users", {73, 67}}, {"codes", {408, 67}}};
  // Columns are 335 apart and rows 31 apart, filled left then right. "ratio" and "logo" use no
  // cell either, so six filters fill three rows.
  EXPECT_EQ(panel->m_Placed, placed);

  auto& users = dynamic_cast<ComboMValueFilter&>(*panel->m_FilterParameters.at("users"));
  // The quotes between values are included but the outermost pair is not, so the surrounding query
  // text has to supply it.
  EXPECT_EQ(users.GetValueAsQueryParameter(), "u1', 'u2', 'u3");
  auto& hidden = dynamic_cast<ComboMValueFilter&>(*panel->m_FilterParameters.at("hiddenusers"));
  EXPECT_EQ(hidden.GetValue(), Strings{});  // no default of its own: nothing checked
  auto& at = dynamic_cast<TimeFilter&>(*panel->m_FilterParameters.at("at"));
  EXPECT_EQ(at.GetValue(), Strings{"08:00"});

  ASSERT_EQ(panel->m_ExportParameters.size(), 7u);
  // Records follow document order without the two parameters that have no filter, so "kind" is at
  // 3, the hidden one at 4 and "users" at 5.
  const CSerializableParameter& kind = panel->m_ExportParameters[3];
  EXPECT_EQ(kind.name, "kind");
  EXPECT_EQ(kind.display_name, "Вид");
  EXPECT_EQ(kind.control_type, "Combobox");
  // The export lists all the values on offer, not just the selected 2.
  EXPECT_EQ(kind.values, (Strings{"1", "2", "3"}));
  EXPECT_EQ(kind.values_display_names, (Strings{"Один", "Два", "Три"}));
  EXPECT_TRUE(panel->m_ExportParameters[5].multivalue);
  EXPECT_EQ(panel->m_ExportParameters[5].values_display_names, (Strings{"Иван", "O'Brien", "Ann"}));
}

TEST(ParametersTest, BuildersRefuseWhatTheyCannotRead) {
  // "Seven" holds a number outside the fixed list. "Empty" does have the column, so its failure
  // comes from the row check and not from the field lookup.
  CDataSets sets = {{"Seven", Table({"v"}, {{std::int64_t{7}}})}, {"Empty", Table({"v"}, {})}};
  // Each entry breaks one requirement. In the last one both parameters are valid alone, and only
  // the repeated name makes the build fail.
  const std::vector<std::string> failing = {
      Param("k", "Integer", kFixed123 + DsRef("DefaultValue", "Seven", "v")),  // 7 is not offered
      Param("k", "Integer", DsRef("DefaultValue", "Empty", "v")),             // no row 0
      Param("k", "Integer", DsRef("DefaultValue", "Missing", "v")),           // not fetched
      Param("k", "Boolean", ""),                                              // no default
      Param("k", "Integer", "<ValidValues><ParameterValues><ParameterValue><Value>x</Value></ParameterValue>"
                            "</ParameterValues></ValidValues>"),
      "<ReportParameter Name=\"k\"><DataType>Boolean</DataType></ReportParameter>",  // no prompt
      Param("k", "Boolean", "<DefaultValue><Values><Value>True</Value></Values></DefaultValue>") +
          Param("k", "Boolean", "<DefaultValue><Values><Value>True</Value></Values></DefaultValue>"),
  };
  for (const std::string& xml : failing) {
    CDefinition d(Report(xml));
    // A new panel for each case, since a failed build keeps its filters and a leftover "k" would
    // make the next case throw for the wrong reason.
    auto panel = Panel();
    EXPECT_THROW(panel->Build(d, sets), std::runtime_error) << xml;
  }
  // Malformed XML is refused by the definition itself, before a panel is involved.
  EXPECT_THROW(CDefinition("<Report"), std::runtime_error);
}

}  // namespace
}  // namespace rview
