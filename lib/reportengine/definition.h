// A report definition read from its XML (the 2005 report definition schema).
//
// `ReadDefinition` parses the document once: sizes become points, every value,
// style and visibility becomes a CExpression tree. It throws CReportError for a
// document that is no report, for the 2008 schema and later (naming the
// namespace), for custom code and for a subreport; an element it does not
// draw (a custom report item) becomes a framed box naming it, with a warning.
// The definition is immutable once read and may be shared by renders.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reportengine/expression.h"

namespace reportengine {

// "2.5in", "1cm", "10mm", "12pt", "1pc" in points; throws for anything else.
double ParseSize(std::string_view text);

// Style properties by name as the schema writes them; the four-sided ones as
// "BorderStyle.Default", "BorderStyle.Left" and so on.
using CStyleDef = std::map<std::string, CExpression>;

struct CFilterDef {
  CExpression expression;
  std::string op;  // Equal, NotEqual, Like, GreaterThan, ..., In, Between, TopN, BottomN
  std::vector<CExpression> values;
};

struct CSortDef {
  CExpression expression;
  bool descending = false;
};

struct CGroupingDef {
  std::string name;
  std::vector<CExpression> expressions;
  std::vector<CFilterDef> filters;
  bool pageBreakAtStart = false, pageBreakAtEnd = false;
};

struct CItem;

struct CTableCellDef {
  std::unique_ptr<CItem> item;
  int colSpan = 1;
};

struct CTableRowDef {
  double height = 0;
  std::vector<CTableCellDef> cells;
  CExpression hidden;
};

struct CTableGroupDef {
  CGroupingDef grouping;
  std::vector<CSortDef> sorting;
  std::vector<CTableRowDef> header, footer;
  bool headerRepeat = false, footerRepeat = false;
  CExpression hidden;
};

// One level of a matrix's row or column groups.
struct CMatrixGroupDef {
  double size = 0;  // the header's width (rows) or height (columns)
  bool isStatic = false;
  CGroupingDef grouping;
  std::vector<CSortDef> sorting;
  std::unique_ptr<CItem> header;
  std::unique_ptr<CItem> subtotal;  // its header item; null without a subtotal
  std::vector<std::unique_ptr<CItem>> staticHeaders;
};

struct CChartSeriesDef {
  CExpression value;
  std::string label;
};

enum class EItemKind { Textbox, Rectangle, Line, Image, List, Table, Matrix, Chart, Unknown };

struct CItem {
  EItemKind kind = EItemKind::Unknown;
  std::string name;
  std::string elementName;  // what the definition called it
  double left = 0, top = 0, width = 0, height = 0;
  int zIndex = 0;
  CStyleDef style;
  CExpression hidden;
  bool pageBreakAtStart = false, pageBreakAtEnd = false, keepTogether = false;

  // Textbox
  CExpression value;
  bool canGrow = false, canShrink = false;
  // Rectangle and List contents
  std::vector<std::unique_ptr<CItem>> children;
  // Image
  std::string imageSource;  // Embedded, Database, External
  CExpression imageValue, mimeType;
  std::string sizing = "AutoSize";
  // Data regions
  std::string dataSetName;
  std::vector<CFilterDef> filters;
  std::vector<CSortDef> sorting;
  CExpression noRows;
  std::optional<CGroupingDef> grouping;  // List
  // Table
  std::vector<double> columnWidths;
  std::vector<CTableRowDef> header, details, footer;
  bool headerRepeat = false, footerRepeat = false;
  std::vector<CTableGroupDef> groups;
  std::optional<CGroupingDef> detailGrouping;
  // Matrix
  std::unique_ptr<CItem> corner;
  std::vector<CMatrixGroupDef> rowGroups, columnGroups;
  std::vector<double> matrixColumnWidths, matrixRowHeights;
  std::vector<std::unique_ptr<CItem>> cells;  // row-major over the static cells
  // Chart
  std::string chartType = "Column", chartSubtype = "Plain";
  std::optional<CGroupingDef> categoryGrouping, seriesGrouping;
  CExpression categoryLabel, seriesLabel;
  std::vector<CChartSeriesDef> chartValues;
  CExpression chartTitle;
  bool legendVisible = false;
  std::string legendPosition = "RightCenter";
  std::vector<std::string> palette;
};

struct CParameterDef {
  std::string name, dataType = "String", prompt;
  bool nullable = false, allowBlank = false, multiValue = false, hidden = false;
  std::vector<CExpression> defaults;
  bool hasDefault = false;
  std::string defaultDataSet, defaultValueField;
  std::vector<std::pair<CExpression, CExpression>> validValues;  // value, label
  std::string validDataSet, validValueField, validLabelField;
};

struct CFieldDef {
  std::string name, dataField;
  CExpression value;  // a calculated field
};

struct CDataSetDef {
  std::string name, dataSourceName, commandText;
  std::vector<CFieldDef> fields;
  std::vector<CFilterDef> filters;
};

struct CSectionDef {
  double height = 0;
  bool printOnFirstPage = true, printOnLastPage = true;
  std::vector<std::unique_ptr<CItem>> items;
  CStyleDef style;
  bool present = false;
};

struct CEmbeddedImage {
  std::string mimeType;
  CBytes data;
};

struct CReportDefinition {
  std::string ns;
  CExpression language;
  double pageWidth = 612, pageHeight = 792;
  double leftMargin = 0, rightMargin = 0, topMargin = 0, bottomMargin = 0;
  double width = 0;
  double bodyHeight = 0;
  std::vector<std::unique_ptr<CItem>> body;
  CStyleDef bodyStyle;
  CSectionDef pageHeader, pageFooter;
  std::vector<CParameterDef> parameters;
  std::vector<std::string> dataSources;
  std::vector<CDataSetDef> dataSets;
  std::map<std::string, CEmbeddedImage> images;
  std::vector<std::string> warnings;

  const CDataSetDef* DataSet(const std::string& name) const;
};

std::shared_ptr<const CReportDefinition> ReadDefinition(std::string_view xml);

}  // namespace reportengine
