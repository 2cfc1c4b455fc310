// Layout and pagination on small definitions: where each text lands (page and
// top, in points) when items grow, hide, break and keep together.
#include "reportengine/layout.h"

#include <gtest/gtest.h>

#include <cmath>

#include "reportengine/local-report.h"
#include "reportengine/text.h"

#include <pango/pangocairo.h>

namespace reportengine {
namespace {

// Initialising this constant sets the variable during static initialisation, before any test
// builds a text engine, so fontconfig reads the pinned file. The last argument, 1, overwrites a
// value already in the environment. The expected positions depend on these fonts.
const bool kFontsPinned = [] {
  setenv("FONTCONFIG_FILE", REPORTENGINE_FONTS_CONF, 1);
  return true;
}();

// Positions and sizes are in points. The value and the extra elements go in unescaped, so an
// ampersand in an expression must be passed as &amp;amp;.
std::string Box(const std::string& name, double top, double left, double width, double height, const std::string& value,
                const std::string& extra = {}) {
  return "<Textbox Name=\"" + name + "\"><Left>" + std::to_string(left) + "pt</Left><Top>" + std::to_string(top) + "pt</Top><Width>" +
         std::to_string(width) + "pt</Width><Height>" + std::to_string(height) + "pt</Height>" + extra + "<Value>" + value +
         "</Value></Textbox>";
}

// Makes a table of one column, 100 points wide, with rows 15 points high; the pagination cases
// count on that height. The extra elements go on the table itself, while the header text goes
// inside its Header element. The default value gives "row 0", "row 1" and so on, from the field n.
std::string Table(double top, const std::string& extra, const std::string& header = {},
                  const std::string& value = "=\"row \" &amp; Fields!n.Value") {
  std::string cell = "<TableCell><ReportItems>" + Box("cell", 0, 0, 0, 0, value) + "</ReportItems></TableCell>";
  std::string out = "<Table Name=\"tbl\"><DataSetName>D</DataSetName><Left>0pt</Left><Top>" + std::to_string(top) + "pt</Top>" + extra +
                    "<TableColumns><TableColumn><Width>100pt</Width></TableColumn></TableColumns>";
  // An empty header text leaves out the whole Header element, so a case that wants a header must
  // pass some setting, even RepeatOnNewPage as false.
  if (!header.empty())
    out += "<Header>" + header + "<TableRows><TableRow><Height>15pt</Height><TableCells><TableCell><ReportItems>" +
           Box("head", 0, 0, 0, 0, "Head") + "</ReportItems></TableCell></TableCells></TableRow></TableRows></Header>";
  return out + "<Details><TableRows><TableRow><Height>15pt</Height><TableCells>" + cell + "</TableCells></TableRow></TableRows></Details></Table>";
}

// The one data set D, with its field n, matches the table the test adds under that name. The extra
// elements go beside the body, which is where a page footer belongs.
std::string Doc(double pageHeight, const std::string& items, const std::string& extra = {}) {
  return "<Report xmlns=\"http://schemas.microsoft.com/sqlserver/reporting/2005/01/reportdefinition\"><PageWidth>300pt</PageWidth>"
         "<PageHeight>" +
         std::to_string(pageHeight) +
         "pt</PageHeight><DataSets><DataSet Name=\"D\"><Query><DataSourceName>s</DataSourceName><CommandText>x</CommandText></Query>"
         "<Fields><Field Name=\"n\"><DataField>n</DataField></Field></Fields></DataSet></DataSets>" +
         extra + "<Body><Height>10pt</Height><ReportItems>" + items + "</ReportItems></Body></Report>";
}

// Pages count from 1, as Globals!PageNumber does in the footer case.
struct CPlace {
  int page;
  double top;
};

// Only a box whose whole text is equal counts, so "row 1" does not find "row 10". Places come out
// in page order.
std::vector<CPlace> Where(const CRenderedReport& r, const std::string& text) {
  std::vector<CPlace> out;
  for (std::size_t p = 0; p < r.pages.size(); ++p)
    for (const CBox& b : r.pages[p].boxes)
      if (b.text == text) out.push_back({static_cast<int>(p) + 1, b.y});
  return out;
}

// Rounds each top to the nearest whole point and ends each place with a space, which is why the
// expected strings end in one. No places give an empty string.
std::string Show(const std::vector<CPlace>& places) {
  std::string s;
  for (const CPlace& p : places) s += "p" + std::to_string(p.page) + "@" + std::to_string(static_cast<int>(std::lround(p.top))) + " ";
  return s;
}

TEST(Layout, PlacesItemsAndBreaksPages) {
  const std::string longText = "several words that will not fit on one line of this narrow box";
  // The rows field is the number of data rows, whose n runs from 0 to rows - 1.
  struct Case {
    std::string what, xml;
    int rows;
    const char* text;
    const char* expected;  // page@top of every box with the text
  };
  // With a page of 100 points and rows of 15, a table starting at 60 has rows at 60 and 75; the
  // third would end at 105, so it opens page 2. Kept together, its 45 points do not fit in the
  // remaining 40 and all of it moves. For the running values, six rows fill a page, so the twelfth
  // stands at 5 * 15 = 75 on page 2, with the sum 0 + ... + 11 = 66. The footer leaves 80 points,
  // thus five rows a page and three pages for twelve rows.
  const auto cases = std::to_array<Case>({
      {"a growing box pushes the one below by its growth", Doc(500, Box("a", 0, 0, 60, 12, longText, "<CanGrow>true</CanGrow>") + Box("b", 20, 0, 60, 12, "below")), 0, "below", "p1@@"},
      {"an item beside a growing box stays", Doc(500, Box("a", 0, 0, 60, 12, longText, "<CanGrow>true</CanGrow>") + Box("c", 0, 100, 60, 12, "beside")), 0, "beside", "p1@0 "},
      {"a hidden item gives its space back", Doc(500, Box("a", 0, 0, 60, 50, "x", "<Visibility><Hidden>=1 = 1</Hidden></Visibility>") + Box("b", 60, 0, 60, 12, "below")), 0, "below", "p1@10 "},
      {"a page break at the start moves the item", Doc(500, Box("a", 0, 0, 60, 12, "first") + Box("b", 20, 0, 60, 12, "second", "<PageBreakAtStart>true</PageBreakAtStart>")), 0, "second", "p2@0 "},
      {"rows that do not fit go on", Doc(100, Box("a", 0, 0, 60, 60, "top") + Table(60, "")), 3, "row 2", "p2@0 "},
      {"a table kept together moves whole", Doc(100, Box("a", 0, 0, 60, 60, "top") + Table(60, "<KeepTogether>true</KeepTogether>")), 3, "row 0", "p2@0 "},
      {"a repeated header heads every page", Doc(100, Table(0, "", "<RepeatOnNewPage>true</RepeatOnNewPage>")), 10, "Head", "p1@0 p2@0 "},
      {"a header not repeated comes once", Doc(100, Table(0, "", "<RepeatOnNewPage>false</RepeatOnNewPage>")), 10, "Head", "p1@0 "},
      {"a header is not left alone at a page's bottom", Doc(100, Box("a", 0, 0, 60, 80, "top") + Table(80, "", "<RepeatOnNewPage>true</RepeatOnNewPage>")), 3, "Head", "p2@0 "},
      {"an item's own language formats its value", Doc(500, Box("a", 0, 0, 100, 12, "=1234.5", "<Style><Format>N1</Format><Language>ru-RU</Language></Style>")), 0, "1\u00a0234,5", "p1@0 "},
      {"outside a region, the only data set's rows", Doc(500, Box("a", 0, 0, 200, 12, "=\"n=\" &amp; Fields!n.Value &amp; \" of \" &amp; Count(Fields!n.Value) &amp; \", sum \" &amp; Sum(Fields!n.Value)")), 4, "n=0 of 4, sum 6", "p1@0 "},
      {"running values and row numbers go on over pages", Doc(100, Table(0, "", {}, "=\"run \" &amp; RunningValue(Fields!n.Value, Sum, Nothing) &amp; \"/\" &amp; RunningValue(Fields!n.Value, Count, \"tbl\") &amp; \"/\" &amp; RowNumber(Nothing)")), 12, "run 66/12/12", "p2@75 "},
      {"the footer counts the pages", Doc(100, Table(0, ""), "<PageFooter><Height>20pt</Height><PrintOnFirstPage>true</PrintOnFirstPage><PrintOnLastPage>true</PrintOnLastPage><ReportItems>" + Box("f", 0, 0, 100, 20, "=Globals!PageNumber &amp; \"/\" &amp; Globals!TotalPages") + "</ReportItems></PageFooter>"), 12, "3/3", "p3@80 "},
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i << ": " << cases[i].what);
    // A fresh report for each case keeps data sources of one from reaching the next.
    CLocalReport report;
    report.LoadReportDefinition(cases[i].xml);
    // The table is added even with no rows, since the definition always names the data set D.
    auto t = std::make_shared<CDataTable>();
    t->columns = {"n"};
    for (int n = 0; n < cases[i].rows; ++n) t->rows.push_back({CValue(n)});
    report.DataSources().Add("D", t);
    auto r = report.Process();
    std::string got = Show(Where(*r, cases[i].text));
    // "p1@@" is a marker that Show cannot produce. The grown height depends on the font, so this
    // case compares the two boxes with each other instead of with a fixed top.
    if (std::string(cases[i].expected) == "p1@@") {
      // The gap of 8 points between the two boxes is kept after the growth.
      auto a = Where(*r, longText), b = Where(*r, "below");
      // These are assertions because the code below indexes both vectors; a failure ends the test,
      // with the cases after it.
      ASSERT_EQ(a.size(), 1u);
      ASSERT_EQ(b.size(), 1u);
      // Where gives no heights, so the boxes are searched again for that of the grown one.
      double grown = 0;
      for (const CBox& box : r->pages[0].boxes)
        if (box.text == longText) grown = box.h;
      // Without this check a box that did not grow would pass too, as 20 - 12 is also 8.
      EXPECT_GT(grown, 12);
      EXPECT_NEAR(b[0].top - (a[0].top + grown), 8, 0.01);
      continue;
    }
    EXPECT_EQ(got, cases[i].expected);
  }
}

}  // namespace
}  // namespace reportengine

namespace reportengine {
namespace {

// The height of a short ASCII line is taken without shaping: it must be what
// Pango gives for every text and width, near the wrapping point included.
TEST(Layout, ShortLineHeightsAreThoseOfTheShapedText) {
  // Compares the engine's height with the logical height of a layout shaped by Pango, for each
  // style, text and width.
  CTextEngine engine;
  CTextStyle bold;
  bold.bold = true;
  bold.size = 12;
  CTextStyle mono;
  mono.family = "Courier New";
  for (const CTextStyle& style : {CTextStyle{}, bold, mono}) {
    for (const std::string text : {"Login #12", "WWWWWWWWWW", "iiiiiiiiiiiiiiiiiii", "AVAVAV To Ty", "a b c d e f g h", "x"}) {
      // The small step takes each text through widths that force wrapping and, for the short ones,
      // widths that hold it on one line.
      for (double width = 2; width < 140; width += 1.5) {
        PangoLayout* layout = engine.Layout(text, style, width);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        // The caller owns the layout and must release it; the extents were copied into the
        // rectangle, so they stay valid.
        g_object_unref(layout);
        // Pango measures in units of 1/PANGO_SCALE, hence the division. The comparison allows only
        // floating-point rounding, so a height off by one Pango unit fails.
        EXPECT_DOUBLE_EQ(engine.Height(text, style, width), static_cast<double>(logical.height) / PANGO_SCALE)
            << style.family << " " << text << " in " << width;
      }
    }
  }
}

}  // namespace
}  // namespace reportengine
