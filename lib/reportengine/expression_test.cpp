/*
 * Checks that report expressions parse and evaluate to the expected values, and that refused ones
 * fail at the expected stage with a telling message. A small in-memory context stands in for a
 * report: it answers fields, parameters and globals with fixed values and moves a row index while
 * scopes are walked. Each test runs a table of texts through Parse and then Evaluate with a
 * context of its own. Results are compared as type-tagged text, so a right figure of the wrong
 * type fails too.
 */
#include "reportengine/expression.h"

#include <gtest/gtest.h>

#include <map>

namespace reportengine {
namespace {

// A data set of three rows in two groups, with the scopes "Ds" (all rows) and
// "Grp" (the current group's rows); the current row is the second.
class CTableContext : public IEvalContext {
 public:
  // The third row has no amount, which separates counting values from counting rows: Count over
  // "Ds" expects 2 where CountRows expects 3. The sum is 10 + 2.5 = 12.5 for both "Ds" and "Grp",
  // since the row outside the group adds nothing.
  CTableContext() {
    table.columns = {"name", "amount", "when", "img"};
    table.rows = {{CValue("alpha"), CValue(10), CValue(FromCivil(2024, 5, 6, 7, 8, 9)), CValue("AQID")},
                  {CValue("beta"), CValue(2.5), CValue(FromCivil(2024, 12, 31)), CValue()},
                  {CValue("gamma"), CValue(), CValue(), CValue()}};
  }
  const CCulture& Culture() const override { return *culture; }
  // Reads the row that `current` points at, so the same expression gives another value while
  // ForEachRow or OnPreviousRow has moved the index. The quoted name in the message is what the
  // refusal row for Fields!nosuch.Value looks for.
  CValue Field(const std::string& name) override {
    int c = table.Column(name);
    if (c < 0) throw CReportError("The field \"" + name + "\" does not exist.");
    return table.rows[current][c];
  }
  bool FieldMissing(const std::string& name) override { return table.Column(name) < 0; }
  // Value and Label return the whole list, so picking an element, as in Parameters!multi.Label(0),
  // is left to the evaluator. A property other than the three tested falls through to the values.
  CValue Parameter(const std::string& name, std::string_view prop) override {
    if (name != "multi") throw CReportError("no parameter " + name);
    if (prop == "Count") return 2;
    if (prop == "IsMultiValue") return true;
    if (prop == "Label") return CValueList{CValue("One"), CValue("Two")};
    return CValueList{CValue("1"), CValue("2")};
  }
  CValue Global(const std::string& name) override {
    if (name == "PageNumber") return 3;
    if (name == "TotalPages") return 7;
    // The row with Now and Today expects 2024-5-6, this date, so its result does not hang on the
    // day the test is run.
    if (name == "ExecutionTime") return FromCivil(2024, 5, 6, 13, 14, 15);
    return CValue("Report");
  }
  CValue User(const std::string&) override { return CValue("DOMAIN\\admin"); }
  CValue ReportItem(const std::string& name) override { return name == "txtTitle" ? CValue("Title") : CValue(); }
  // Walks the scope by moving `current`, which is how Field sees each row in turn inside the
  // callback. An unknown scope throws while the row list is being chosen, before the index has
  // moved.
  void ForEachRow(const std::string& scope, bool untilCurrent, const std::function<void()>& each) override {
    std::vector<std::size_t> rows = scope == "Grp" ? std::vector<std::size_t>{0, 1}
                                    : scope.empty() || scope == "Ds" ? std::vector<std::size_t>{0, 1, 2}
                                                                     : throw CReportError("no scope " + scope);
    // The starting row is needed twice: as the place where a running value stops and as the
    // position to return to, so that the rest of the expression sees its own row again.
    std::size_t saved = current;
    for (std::size_t r : rows) {
      current = r;
      each();
      // Compares with the saved index because `current` now equals r on each pass and would end
      // the walk at the first row. From row index 1 the walk visits 0 and 1, so RowNumber gives 2
      // and the running sum 10 + 2.5 = 12.5.
      if (untilCurrent && r == saved) break;
    }
    current = saved;
  }
  // On the first row `what` is not run and false tells the caller that there is no previous row.
  // From index 1 the callback sees index 0, hence "alpha" for Previous.
  bool OnPreviousRow(const std::function<void()>& what) override {
    if (current == 0) return false;
    --current;
    what();
    ++current;
    return true;
  }

  CDataTable table;
  // Starting in the middle gives the current row both a predecessor and a successor, so a running
  // value that read too far or a Previous that did not move would show.
  std::size_t current = 1;
  const CCulture* culture = &DefaultCulture();
};

// The prefix keeps types apart that print alike: 1 + 2 * 3 must be "i:7", while a result with ^
// must be "d:27". Bytes and lists show their size only, and dates use the default culture whatever
// culture the case runs in.
std::string Show(const CValue& v) {
  switch (v.Type()) {
    case CValue::EType::Null: return "Nothing";
    case CValue::EType::Bool: return v.AsBoolRaw() ? "b:True" : "b:False";
    case CValue::EType::Int: return "i:" + std::to_string(v.AsIntRaw());
    case CValue::EType::Double: return "d:" + v.ToText();
    case CValue::EType::String: return "s:" + v.AsStringRaw();
    case CValue::EType::DateTime: return "t:" + FormatValue(v, "yyyy-MM-dd HH:mm:ss", DefaultCulture());
    case CValue::EType::Bytes: return "x:" + std::to_string(v.AsBytesRaw().size());
    case CValue::EType::List: return "l:" + std::to_string(v.AsListRaw().size());
  }
  // Reached only by a type value outside the cases above; each of them returns.
  return "?";
}

TEST(Expressions, EvaluateInScope) {
  // The culture is part of the case because it changes text conversion: 7 / 2 joined to a string
  // is "3.5" in en-US and "3,5" in ru-RU.
  struct Case {
    const char* culture;
    const char* text;
    const char* expected;
  };
  // Rows that join several results with & check them in one string, read left to right. CInt(2.5)
  // & CInt(3.5) & CLng("12") & CDbl("1.5") * 2 gives 2, 4, 12 and 3, so "24123": halves round to
  // the even neighbour, and * binds tighter than &.
  const auto cases = std::to_array<Case>({
      {"en-US", "plain text", "s:plain text"},
      {"en-US", "=1 + 2 * 3", "i:7"},
      {"en-US", "=(1 + 2) * 3 ^ 2", "d:27"},
      {"en-US", "=7 \\ 2 & \"/\" & 7 Mod 2 & \"/\" & 7 / 2", "s:3/1/3.5"},
      {"ru-RU", "=7 / 2 & \"\"", "s:3,5"},
      {"en-US", "=-2 ^ 2", "d:-4"},
      {"en-US", "=\"a\"\"b\" + \"c\"", "s:a\"bc"},
      {"en-US", "=Fields!name.Value", "s:beta"},
      {"en-US", "=Fields!amount.Value * 2", "d:5"},
      {"en-US", "=Fields!nosuch.IsMissing", "b:True"},
      {"en-US", "=Sum(Fields!amount.Value)", "d:12.5"},
      {"en-US", "=Sum(Fields!amount.Value, \"Grp\")", "d:12.5"},
      {"en-US", "=Count(Fields!amount.Value, \"Ds\")", "i:2"},
      {"en-US", "=CountRows(\"Ds\")", "i:3"},
      {"en-US", "=CountDistinct(Fields!name.Value)", "i:3"},
      {"en-US", "=Avg(Fields!amount.Value, \"Grp\")", "d:6.25"},
      {"en-US", "=Max(Fields!when.Value, \"Ds\")", "t:2024-12-31 00:00:00"},
      {"en-US", "=Min(Fields!amount.Value)", "d:2.5"},
      {"en-US", "=First(Fields!name.Value, \"Ds\") & Last(Fields!name.Value, \"Ds\")", "s:alphagamma"},
      {"en-US", "=RunningValue(Fields!amount.Value, Sum, \"Ds\")", "d:12.5"},
      {"en-US", "=RowNumber(Nothing)", "i:2"},
      {"en-US", "=Previous(Fields!name.Value)", "s:alpha"},
      {"en-US", "=IIf(Fields!amount.Value > 2, \"big\", \"small\")", "s:big"},
      {"en-US", "=IIf(IsNothing(Fields!img.Value), 0, 1)", "i:0"},
      {"en-US", "=Switch(1 = 2, \"a\", True, \"b\")", "s:b"},
      {"en-US", "=Choose(2, \"a\", \"b\", \"c\")", "s:b"},
      {"en-US", "=Parameters!multi.Count & Parameters!multi.Value(1) & Parameters!multi.Label(0)", "s:22One"},
      {"en-US", "=Join(Parameters!multi.Label, \", \")", "s:One, Two"},
      {"en-US", "=Parameters!multi.IsMultiValue", "b:True"},
      {"en-US", "=\"Page \" & Globals!PageNumber & \" of \" & Globals!TotalPages", "s:Page 3 of 7"},
      {"en-US", "=User!UserID", "s:DOMAIN\\admin"},
      {"en-US", "=ReportItems!txtTitle.Value", "s:Title"},
      {"en-US", "=Convert.FromBase64String(First(Fields!img.Value, \"Ds\"))", "x:3"},
      {"en-US", "=Len(\"Привет\") & Left(\"Привет\", 2) & Mid(\"Привет\", 3, 2) & Right(\"abc\", 5)", "s:6Привabc"},
      {"en-US", "=UCase(\"abcЖж\") & LCase(\"ЯЁ\") & Trim(\"  x \")", "s:ABCЖЖяёx"},
      {"en-US", "=Asc(\"A\") & \",\" & Asc(\"Жук\") & \",\" & Asc(\"€\") & \",\" & Asc(\"😀\")", "s:65,1046,8364,128512"},
      {"en-US", "=UCase(\"ёx€ß\")", "s:ЁX€ß"},
      {"en-US", "=InStr(\"hello\", \"l\") & InStr(4, \"hello\", \"l\") & InStr(\"x\", \"y\")", "s:340"},
      {"en-US", "=Replace(\"a-b-c\", \"-\", \"+\") & \"x\".PadLeft(3, \"0\")", "s:a+b+c00x"},
      {"en-US", "=\"Hello\".ToUpper().Substring(1, 3).Length", "i:3"},
      {"en-US", "=Format(1234.5, \"N2\")", "s:1,234.50"},
      {"ru-RU", "=Format(1234.5, \"N2\")", "s:1\xC2\xA0" "234,50"},
      {"ru-RU", "=Format(Fields!when.Value, \"dd MMMM yyyy\")", "s:31 декабря 2024"},
      {"ru-RU", "=Fields!when.Value.ToString(\"MMMM yyyy\")", "s:Декабрь 2024"},
      {"en-US", "=String.Format(\"{0:N1}|{1,4}|{0}\", 3.25, \"x\")", "s:3.3|   x|3.25"},
      {"en-US", "=Year(Now) & \"-\" & Month(Today()) & \"-\" & Day(Now())", "s:2024-5-6"},
      {"en-US", "=DateAdd(\"d\", 1, Fields!when.Value)", "t:2025-01-01 00:00:00"},
      {"en-US", "=DateAdd(DateInterval.Month, 2, #12/31/2023#)", "t:2024-02-29 00:00:00"},
      {"en-US", "=DateDiff(\"d\", #2024-01-01#, Fields!when.Value)", "i:365"},
      {"en-US", "=DateSerial(2024, 14, 1)", "t:2025-02-01 00:00:00"},
      {"en-US", "=Fields!when.Value.AddDays(-1).Day", "i:30"},
      {"en-US", "=CInt(2.5) & CInt(3.5) & CLng(\"12\") & CDbl(\"1.5\") * 2", "s:24123"},
      {"en-US", "=CStr(True) & CBool(\"false\") & CDate(\"2024-05-06\").Month", "s:TrueFalse5"},
      {"en-US", "=Round(2.675, 2) & \";\" & Round(2.5) & \";\" & Int(-2.5) & \";\" & Fix(-2.5)", "s:2.68;2;-3;-2"},
      {"en-US", "=Math.Max(3, 4) + Abs(-2) + Math.Ceiling(1.2)", "d:8"},
      {"en-US", "=1 < 2 And Not (2 < 1) AndAlso \"a\" <> \"b\" OrElse 1 / 0 > 0", "b:True"},
      {"en-US", "=Nothing = \"\" And Nothing = 0", "b:True"},
      {"en-US", "=\"abc\" Like \"a*c\"", "b:True"},
      {"en-US", "=MonthName(2) & WeekdayName(1, True) & Weekday(#2024-05-06#)", "s:FebruarySun2"},
      {"en-US", "=FormatDateTime(#2024-05-06 07:08:09#, DateFormat.ShortDate) & \"|\" & FormatNumber(1234.567, 1)", "s:5/6/2024|1,234.6"},
      {"en-US", "=Split(\"a,b,c\", \",\")(2)", "s:c"},
      {"en-US", "=&HFF + 1", "i:256"},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new context for each case puts the row index and the culture back to their starting
    // values.
    CTableContext ctx;
    ctx.culture = FindCulture(cases[i].culture);
    // An exception is turned into a failure of this row alone, so the rows after it still run.
    try {
      CValue v = CExpression::Parse(cases[i].text).Evaluate(ctx);
      EXPECT_EQ(Show(v), cases[i].expected) << "row " << i << ": " << cases[i].text;
    } catch (const CReportError& e) {
      ADD_FAILURE() << "row " << i << ": " << cases[i].text << " threw " << e.what();
    }
  }
}

// Kept at namespace scope because the case table stores its c_str() pointer. The 5000 open
// parentheses go far beyond the 200 levels named in the expected message.
const std::string kDeep = "=" + std::string(5000, '(') + "1" + std::string(5000, ')');

// What a report refuses names the offender, at parsing or at evaluation.
TEST(Expressions, RefusalsNameTheOffender) {
  // `named` is a fragment the message must contain, and `atParse` says whether Parse or Evaluate
  // has to refuse.
  struct Case {
    const char* text;
    const char* named;
    bool atParse;
  };
  const auto cases = std::to_array<Case>({
      {"=Code.Translate(Fields!name.Value)", "custom code", true},
      {"=Fabricate(1)", "\"Fabricate\"", true},
      {"=System.IO.File.ReadAllText(\"x\")", "\"System.IO.File.ReadAllText\"", true},
      {"=Fields!name.Value.GetType()", "\"gettype\"", true},
      {"=Globals!Secret", "Globals!Secret", true},
      {"=1 +", "ends too early", true},
      {"=\"open", "closing quote", true},
      {"=IIf(1, 2)", "2 arguments", true},
      {"=RunningValue(Fields!amount.Value, Left, \"Ds\")", "no aggregate", true},
      {"=Sum(Fields!amount.Value, Parameters!multi.Value)", "constant text", true},
      {"=Fields!nosuch.Value", "\"nosuch\"", false},
      {"=Sum(Fields!amount.Value, \"Elsewhere\")", "Elsewhere", false},
      {"=CInt(\"abc\")", "\"abc\"", false},
      {"=1 \\ 0", "divide by zero", false},
      {"=Convert.FromBase64String(\"@@\")", "Base-64", false},
      {kDeep.c_str(), "deeper than 200", true},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CTableContext ctx;
    std::string message;
    bool atParse = false;
    // The outer handler sees what Parse throws and the inner one what Evaluate throws, which is
    // how the stage is told apart. If neither throws, the message stays empty and the search for
    // the fragment fails.
    try {
      CExpression e = CExpression::Parse(cases[i].text);
      try {
        e.Evaluate(ctx);
      } catch (const CReportError& err) {
        message = err.what();
      }
    } catch (const CReportError& err) {
      message = err.what();
      atParse = true;
    }
    EXPECT_NE(message.find(cases[i].named), std::string::npos) << "row " << i << ": " << message;
    EXPECT_EQ(atParse, cases[i].atParse) << "row " << i << ": " << message;
  }
}

}  // namespace
}  // namespace reportengine
