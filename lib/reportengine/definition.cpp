/*
 * Turns the XML text of a 2005-schema report definition into a CReportDefinition with sizes in
 * points and parsed expressions. ReadDefinition parses the text, then CReader walks the tree from
 * the root with small lookup helpers that ignore prefixes and accept missing nodes. Report items
 * are read recursively: ReadItems calls ReadItem for an element, which comes back to ReadItems for
 * containers and cells. Constructs the engine refuses end the read with a CReportError, while some
 * that are merely not drawn are noted in the definition's warnings and reading goes on.
 */
#include "reportengine/definition.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>

namespace reportengine {

namespace {

// Compared with the end of the root's namespace, so the host in front of it does not matter.
constexpr std::string_view kSchema2005 = "/reporting/2005/01/reportdefinition";

// "r:Report" gives "Report" and "Report" gives itself. The view points into the caller's string,
// so it must not outlive the document the name came from.
std::string_view Local(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

// Looks at direct children only and returns the first match. A null node has no children in
// pugixml, so calls can be nested without checks: if the outer element is missing, the inner
// lookup returns a null node too.
pugi::xml_node Child(pugi::xml_node n, std::string_view name) {
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && Local(c.name()) == name) return c;
  return {};
}

// Keeps document order. A missing parent gives an empty list, so the loops over optional
// collections simply do not run.
std::vector<pugi::xml_node> Children(pugi::xml_node n, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : n.children())
    if (c.type() == pugi::node_element && Local(c.name()) == name) out.push_back(c);
  return out;
}

// The default stands in for a missing element only; an element that is present but empty gives an
// empty string. pugixml's text() takes the first text or CDATA child, not the joined text of
// descendants.
std::string Text(pugi::xml_node n, std::string_view name, std::string def = {}) {
  pugi::xml_node c = Child(n, name);
  return c ? std::string(c.text().get()) : def;
}

// The comparison is exact and the text is not trimmed: "TRUE" or " true" counts as false. A
// present element with any other text is false even when def is true.
bool Bool(pugi::xml_node n, std::string_view name, bool def = false) {
  pugi::xml_node c = Child(n, name);
  if (!c) return def;
  std::string_view t = c.text().get();
  return t == "true" || t == "True" || t == "1";
}

// The result is in points, and def must be too. An element that is present but empty does not fall
// back to def: ParseSize throws for it.
double Size(pugi::xml_node n, std::string_view name, double def = 0) {
  pugi::xml_node c = Child(n, name);
  return c ? ParseSize(c.text().get()) : def;
}

// A missing element gives a default-constructed expression, which callers such as the chart labels
// test with Empty() before choosing a fallback.
CExpression Expr(pugi::xml_node n, std::string_view name) {
  pugi::xml_node c = Child(n, name);
  return c ? CExpression::Parse(c.text().get()) : CExpression();
}

// Fills one definition in a single pass. It holds the target by reference, so the definition must
// outlive the reader, and if a method throws the target is left partly filled.
class CReader {
 public:
  explicit CReader(CReportDefinition& def) : m_def(def) {}

  // The root's name, its namespace and the custom code are checked before anything is stored from
  // the content, so a document of another kind fails with a message about that and not about some
  // detail further down.
  void Read(pugi::xml_node root) {
    if (Local(root.name()) != "Report") throw CReportError("The report definition is not valid: its root element is \"" + std::string(root.name()) + "\", not \"Report\".");
    std::string prefix;
    std::string_view rootName = root.name();
    // A root named "r:Report" gives the prefix ":r" and so the attribute "xmlns:r"; an unprefixed
    // root gives plain "xmlns".
    if (auto colon = rootName.find(':'); colon != std::string_view::npos) prefix = ":" + std::string(rootName.substr(0, colon));
    m_def.ns = root.attribute(("xmlns" + prefix).c_str()).value();
    // The length test comes first because the subtraction in the compare would wrap around for a
    // namespace shorter than the suffix.
    if (m_def.ns.size() < kSchema2005.size() || m_def.ns.compare(m_def.ns.size() - kSchema2005.size(), kSchema2005.size(), kSchema2005) != 0) {
      // Chooses the wording of the message only; the definition is refused either way.
      bool later = m_def.ns.find("/reporting/20") != std::string::npos;
      throw CReportError("The report definition has the namespace \"" + m_def.ns + "\"" +
                         (later ? ", a schema later than 2005, which this engine does not read: save the report in the 2005 schema."
                                : ", which is not the 2005 report definition schema."));
    }
    // The presence of one of these elements is enough to refuse the report, even if it is empty.
    if (Child(root, "Code") || Child(root, "CodeModules") || Child(root, "Classes"))
      throw CReportError("The report definition holds custom code (" +
                         std::string(Child(root, "Code") ? "Code" : Child(root, "CodeModules") ? "CodeModules" : "Classes") +
                         "), which this engine does not run.");
    m_def.language = Expr(root, "Language");
    // Without a page size the page is 612 by 792 points, which is 8.5 by 11 inches. Missing
    // margins are 0.
    m_def.pageWidth = Size(root, "PageWidth", 8.5 * 72);
    m_def.pageHeight = Size(root, "PageHeight", 11 * 72);
    m_def.leftMargin = Size(root, "LeftMargin");
    m_def.rightMargin = Size(root, "RightMargin");
    m_def.topMargin = Size(root, "TopMargin");
    m_def.bottomMargin = Size(root, "BottomMargin");
    m_def.width = Size(root, "Width");
    for (pugi::xml_node p : Children(Child(root, "ReportParameters"), "ReportParameter")) ReadParameter(p);
    for (pugi::xml_node s : Children(Child(root, "DataSources"), "DataSource")) m_def.dataSources.push_back(s.attribute("Name").value());
    for (pugi::xml_node s : Children(Child(root, "DataSets"), "DataSet")) ReadDataSet(s);
    for (pugi::xml_node i : Children(Child(root, "EmbeddedImages"), "EmbeddedImage")) {
      CEmbeddedImage img;
      img.mimeType = Text(i, "MIMEType");
      img.data = Base64Decode(Text(i, "ImageData"));
      // Keyed by name, so a second image of the same name replaces the first.
      m_def.images[i.attribute("Name").value()] = std::move(img);
    }
    pugi::xml_node body = Child(root, "Body");
    // Body is the one part of the report whose absence is an error; the page header and footer may
    // be missing.
    if (!body) throw CReportError("The report definition is not valid: it has no Body.");
    m_def.bodyHeight = Size(body, "Height");
    m_def.bodyStyle = ReadStyle(Child(body, "Style"));
    m_def.body = ReadItems(Child(body, "ReportItems"));
    ReadSection(Child(root, "PageHeader"), m_def.pageHeader);
    ReadSection(Child(root, "PageFooter"), m_def.pageFooter);
  }

 private:
  // A missing section returns at once and leaves s as it was constructed. Otherwise present is set
  // even if the section has no items, so an empty header can still have its height.
  void ReadSection(pugi::xml_node n, CSectionDef& s) {
    if (!n) return;
    s.present = true;
    s.height = Size(n, "Height");
    s.printOnFirstPage = Bool(n, "PrintOnFirstPage", false);
    s.printOnLastPage = Bool(n, "PrintOnLastPage", false);
    s.style = ReadStyle(Child(n, "Style"));
    s.items = ReadItems(Child(n, "ReportItems"));
  }

  void ReadParameter(pugi::xml_node n) {
    CParameterDef p;
    p.name = n.attribute("Name").value();
    p.dataType = Text(n, "DataType", "String");
    p.prompt = Text(n, "Prompt");
    p.nullable = Bool(n, "Nullable");
    p.allowBlank = Bool(n, "AllowBlank");
    p.multiValue = Bool(n, "MultiValue");
    p.hidden = Bool(n, "Hidden");
    if (pugi::xml_node d = Child(n, "DefaultValue")) {
      // Set by the DefaultValue element itself, so a parameter may have a default while both the
      // list of values and the data set name are empty.
      p.hasDefault = true;
      for (pugi::xml_node v : Children(Child(d, "Values"), "Value")) p.defaults.push_back(CExpression::Parse(v.text().get()));
      if (pugi::xml_node ref = Child(d, "DataSetReference")) {
        p.defaultDataSet = Text(ref, "DataSetName");
        p.defaultValueField = Text(ref, "ValueField");
      }
    }
    if (pugi::xml_node v = Child(n, "ValidValues")) {
      for (pugi::xml_node pv : Children(Child(v, "ParameterValues"), "ParameterValue")) {
        CExpression value = Expr(pv, "Value");
        // Without a Label the value's expression is shown as its own label. It is copied here,
        // before value is moved into the pair below.
        CExpression label = Child(pv, "Label") ? Expr(pv, "Label") : value;
        p.validValues.emplace_back(std::move(value), std::move(label));
      }
      if (pugi::xml_node ref = Child(v, "DataSetReference")) {
        p.validDataSet = Text(ref, "DataSetName");
        p.validValueField = Text(ref, "ValueField");
        // The same fallback for values that come from a data set: without a LabelField the value
        // field supplies the label.
        p.validLabelField = Text(ref, "LabelField", p.validValueField);
      }
    }
    m_def.parameters.push_back(std::move(p));
  }

  void ReadDataSet(pugi::xml_node n) {
    CDataSetDef d;
    d.name = n.attribute("Name").value();
    // May be null when the data set has no Query; the source name and command text then come out
    // empty, with no error.
    pugi::xml_node q = Child(n, "Query");
    d.dataSourceName = Text(q, "DataSourceName");
    d.commandText = Text(q, "CommandText");
    for (pugi::xml_node f : Children(Child(n, "Fields"), "Field")) {
      CFieldDef field;
      field.name = f.attribute("Name").value();
      field.dataField = Text(f, "DataField");
      if (Child(f, "Value")) field.value = Expr(f, "Value");
      // A field with neither a DataField nor a Value reads the column of its own name: a field
      // "Total" gets the data field "Total".
      if (field.dataField.empty() && field.value.Empty()) field.dataField = field.name;
      d.fields.push_back(std::move(field));
    }
    d.filters = ReadFilters(Child(n, "Filters"));
    m_def.dataSets.push_back(std::move(d));
  }

  // Returns a map from property name to expression, empty when there is no Style. Borders are one
  // level deeper in the XML and are flattened with a dot, so the Left element inside BorderColor
  // is stored under "BorderColor.Left".
  CStyleDef ReadStyle(pugi::xml_node n) {
    CStyleDef s;
    if (!n) return s;
    for (pugi::xml_node c : n.children()) {
      if (c.type() != pugi::node_element) continue;
      std::string name(Local(c.name()));
      if (name == "BorderColor" || name == "BorderStyle" || name == "BorderWidth") {
        for (pugi::xml_node side : c.children())
          if (side.type() == pugi::node_element) s[name + "." + std::string(Local(side.name()))] = CExpression::Parse(side.text().get());
      } else if (name == "BackgroundImage") {
        // Added for each style that has such an image, so the same warning can appear several
        // times.
        m_def.warnings.push_back("Background images are not drawn.");
      } else {
        s[name] = CExpression::Parse(c.text().get());
      }
    }
    return s;
  }

  // Reads filters for data sets, groupings and report items alike. A missing operator means
  // "Equal"; the number of values is not checked against the operator here.
  std::vector<CFilterDef> ReadFilters(pugi::xml_node n) {
    std::vector<CFilterDef> out;
    for (pugi::xml_node f : Children(n, "Filter")) {
      CFilterDef d;
      d.expression = Expr(f, "FilterExpression");
      d.op = Text(f, "Operator", "Equal");
      for (pugi::xml_node v : Children(Child(f, "FilterValues"), "FilterValue")) d.values.push_back(CExpression::Parse(v.text().get()));
      static const char* const ops[] = {"Equal", "NotEqual", "Like", "GreaterThan", "GreaterThanOrEqual", "LessThan",
                                        "LessThanOrEqual", "TopN", "BottomN", "TopPercent", "BottomPercent", "In", "Between"};
      bool known = false;
      for (const char* op : ops) known |= d.op == op;
      // Names must match the list exactly, including case. Failing here, while the definition is
      // read, reports a misspelled operator before there is any data to filter.
      if (!known) throw CReportError("The filter operator \"" + d.op + "\" is not known.");
      out.push_back(std::move(d));
    }
    return out;
  }

  std::vector<CSortDef> ReadSorting(pugi::xml_node n) {
    std::vector<CSortDef> out;
    // Only the exact text "Descending" gives a descending sort; a missing or different Direction
    // sorts ascending.
    for (pugi::xml_node s : Children(n, "SortBy")) out.push_back({Expr(s, "SortExpression"), Text(s, "Direction") == "Descending"});
    return out;
  }

  // Accepts a null node and then returns a grouping with no name and no expressions, so callers
  // that need to know whether a Grouping was there must check before calling.
  CGroupingDef ReadGrouping(pugi::xml_node n) {
    CGroupingDef g;
    g.name = n.attribute("Name").value();
    for (pugi::xml_node e : Children(Child(n, "GroupExpressions"), "GroupExpression")) g.expressions.push_back(CExpression::Parse(e.text().get()));
    g.filters = ReadFilters(Child(n, "Filters"));
    g.pageBreakAtStart = Bool(n, "PageBreakAtStart");
    g.pageBreakAtEnd = Bool(n, "PageBreakAtEnd");
    if (Child(n, "Parent")) throw CReportError("The grouping \"" + g.name + "\" has a recursive parent, which this engine does not process.");
    return g;
  }

  std::vector<std::unique_ptr<CItem>> ReadItems(pugi::xml_node n) {
    // Counts the nesting for as long as this call runs. The destructor takes the level back on
    // return and on an exception, so siblings do not add up; only items inside items do.
    struct CDepth {
      int& depth;
      explicit CDepth(int& d) : depth(d) { ++depth; }
      ~CDepth() { --depth; }
    } guard(m_depth);
    // Bounds the recursion between ReadItems and ReadItem. The body's items are level 1 and those
    // of a rectangle in the body level 2; the call that would make level 33 throws. Table and
    // matrix cells count as levels too, as they are read through FirstItem.
    if (m_depth > 32) throw CReportError("The report definition nests report items deeper than 32 levels.");
    std::vector<std::unique_ptr<CItem>> out;
    for (pugi::xml_node c : n.children())
      if (c.type() == pugi::node_element) out.push_back(ReadItem(c));
    return out;
  }

  // For places that hold a single item. All the items are read, so a further one can still raise
  // an error or add a warning, but only the first is kept. Returns null when there is none, as for
  // an empty cell.
  std::unique_ptr<CItem> FirstItem(pugi::xml_node reportItems) {
    auto items = ReadItems(reportItems);
    return items.empty() ? nullptr : std::move(items.front());
  }

  std::vector<CTableRowDef> ReadRows(pugi::xml_node rows) {
    std::vector<CTableRowDef> out;
    for (pugi::xml_node r : Children(rows, "TableRow")) {
      CTableRowDef row;
      row.height = Size(r, "Height");
      row.hidden = Expr(Child(r, "Visibility"), "Hidden");
      for (pugi::xml_node cell : Children(Child(r, "TableCells"), "TableCell")) {
        CTableCellDef c;
        c.item = FirstItem(Child(cell, "ReportItems"));
        // atoi gives 0 for text that is not a number, and the lower bound turns that, 0 and
        // negative spans into 1, so a cell covers at least one column.
        c.colSpan = std::max(1, std::atoi(Text(cell, "ColSpan", "1").c_str()));
        row.cells.push_back(std::move(c));
      }
      out.push_back(std::move(row));
    }
    return out;
  }

  // Serves both axes of a matrix, which differ only in their element names and in whether the size
  // is a Width (row groupings) or a Height (column groupings). The caller passes the names for its
  // axis and the vector to append to.
  void ReadMatrixGroups(pugi::xml_node groupings, const char* one, const char* sizeName, const char* dynamicName,
                        const char* staticName, const char* staticItem, std::vector<CMatrixGroupDef>& out) {
    for (pugi::xml_node g : Children(groupings, one)) {
      CMatrixGroupDef d;
      d.size = Size(g, sizeName);
      // A grouping with both forms is read as dynamic. One with neither is still appended, without
      // a header, and ReadItem then refuses the matrix.
      if (pugi::xml_node dyn = Child(g, dynamicName)) {
        d.grouping = ReadGrouping(Child(dyn, "Grouping"));
        d.sorting = ReadSorting(Child(dyn, "Sorting"));
        d.header = FirstItem(Child(dyn, "ReportItems"));
        if (pugi::xml_node sub = Child(dyn, "Subtotal")) d.subtotal = FirstItem(Child(sub, "ReportItems"));
      } else if (pugi::xml_node st = Child(g, staticName)) {
        d.isStatic = true;
        for (pugi::xml_node s : Children(st, staticItem)) d.staticHeaders.push_back(FirstItem(Child(s, "ReportItems")));
      }
      out.push_back(std::move(d));
    }
  }

  // Reads the properties shared by report items first, whatever the element is, then those of its
  // kind. Properties an element does not have fall back to their defaults, so the shared part
  // needs no checks by kind.
  std::unique_ptr<CItem> ReadItem(pugi::xml_node n) {
    auto item = std::make_unique<CItem>();
    std::string element(Local(n.name()));
    item->elementName = element;
    item->name = n.attribute("Name").value();
    item->left = Size(n, "Left");
    item->top = Size(n, "Top");
    item->width = Size(n, "Width");
    item->height = Size(n, "Height");
    item->zIndex = std::atoi(Text(n, "ZIndex", "0").c_str());
    item->style = ReadStyle(Child(n, "Style"));
    item->hidden = Expr(Child(n, "Visibility"), "Hidden");
    item->pageBreakAtStart = Bool(n, "PageBreakAtStart");
    item->pageBreakAtEnd = Bool(n, "PageBreakAtEnd");
    item->keepTogether = Bool(n, "KeepTogether");
    item->dataSetName = Text(n, "DataSetName");
    item->filters = ReadFilters(Child(n, "Filters"));
    item->sorting = ReadSorting(Child(n, "Sorting"));
    item->noRows = Expr(n, "NoRows");
    // Placed after the shared properties so that the message can give the item's name.
    if (element == "Subreport") throw CReportError("The report item \"" + item->name + "\" is a subreport, which this engine does not process.");
    if (element == "Textbox") {
      item->kind = EItemKind::Textbox;
      item->value = Expr(n, "Value");
      item->canGrow = Bool(n, "CanGrow");
      item->canShrink = Bool(n, "CanShrink");
    } else if (element == "Rectangle") {
      item->kind = EItemKind::Rectangle;
      item->children = ReadItems(Child(n, "ReportItems"));
    } else if (element == "Line") {
      item->kind = EItemKind::Line;
    } else if (element == "Image") {
      item->kind = EItemKind::Image;
      item->imageSource = Text(n, "Source", "Embedded");
      item->imageValue = Expr(n, "Value");
      item->mimeType = Expr(n, "MIMEType");
      item->sizing = Text(n, "Sizing", "AutoSize");
      // The item is kept so that it still has its place in the layout; the warning tells why
      // nothing is drawn there.
      if (item->imageSource == "External") m_def.warnings.push_back("The image \"" + item->name + "\" is external and is not drawn.");
    } else if (element == "List") {
      item->kind = EItemKind::List;
      item->children = ReadItems(Child(n, "ReportItems"));
      // Assigned only when the element exists, so a list without a grouping can be told from one
      // whose grouping has no expressions.
      if (pugi::xml_node g = Child(n, "Grouping")) item->grouping = ReadGrouping(g);
    } else if (element == "Table") {
      item->kind = EItemKind::Table;
      for (pugi::xml_node c : Children(Child(n, "TableColumns"), "TableColumn")) item->columnWidths.push_back(Size(c, "Width"));
      if (pugi::xml_node h = Child(n, "Header")) {
        item->header = ReadRows(Child(h, "TableRows"));
        item->headerRepeat = Bool(h, "RepeatOnNewPage");
      }
      if (pugi::xml_node d = Child(n, "Details")) {
        item->details = ReadRows(Child(d, "TableRows"));
        if (pugi::xml_node g = Child(d, "Grouping")) item->detailGrouping = ReadGrouping(g);
        auto detailSort = ReadSorting(Child(d, "Sorting"));
        // The details' sort keys go after the table's own: a table sorted by Region with details
        // sorted by Name ends up with Region, then Name.
        item->sorting.insert(item->sorting.end(), std::make_move_iterator(detailSort.begin()), std::make_move_iterator(detailSort.end()));
      }
      if (pugi::xml_node f = Child(n, "Footer")) {
        item->footer = ReadRows(Child(f, "TableRows"));
        item->footerRepeat = Bool(f, "RepeatOnNewPage");
      }
      for (pugi::xml_node g : Children(Child(n, "TableGroups"), "TableGroup")) {
        CTableGroupDef tg;
        tg.grouping = ReadGrouping(Child(g, "Grouping"));
        tg.sorting = ReadSorting(Child(g, "Sorting"));
        if (pugi::xml_node h = Child(g, "Header")) {
          tg.header = ReadRows(Child(h, "TableRows"));
          tg.headerRepeat = Bool(h, "RepeatOnNewPage");
        }
        if (pugi::xml_node f = Child(g, "Footer")) {
          tg.footer = ReadRows(Child(f, "TableRows"));
          tg.footerRepeat = Bool(f, "RepeatOnNewPage");
        }
        tg.hidden = Expr(Child(g, "Visibility"), "Hidden");
        item->groups.push_back(std::move(tg));
      }
      double w = 0;
      for (double c : item->columnWidths) w += c;
      // A width of 0 counts as not given and becomes the sum of the columns: 72 and 144 points
      // make a table 216 points wide.
      if (item->width == 0) item->width = w;
    } else if (element == "Matrix") {
      item->kind = EItemKind::Matrix;
      if (pugi::xml_node c = Child(n, "Corner")) item->corner = FirstItem(Child(c, "ReportItems"));
      ReadMatrixGroups(Child(n, "RowGroupings"), "RowGrouping", "Width", "DynamicRows", "StaticRows", "StaticRow", item->rowGroups);
      ReadMatrixGroups(Child(n, "ColumnGroupings"), "ColumnGrouping", "Height", "DynamicColumns", "StaticColumns", "StaticColumn",
                       item->columnGroups);
      for (pugi::xml_node c : Children(Child(n, "MatrixColumns"), "MatrixColumn")) item->matrixColumnWidths.push_back(Size(c, "Width"));
      for (pugi::xml_node r : Children(Child(n, "MatrixRows"), "MatrixRow")) {
        item->matrixRowHeights.push_back(Size(r, "Height"));
        // An empty cell is stored as a null pointer, so it still counts as a cell in the check
        // below.
        for (pugi::xml_node cell : Children(Child(r, "MatrixCells"), "MatrixCell")) item->cells.push_back(FirstItem(Child(cell, "ReportItems")));
      }
      if (item->matrixColumnWidths.empty() || item->matrixRowHeights.empty() || item->cells.empty())
        throw CReportError("The matrix \"" + item->name + "\" has no cells.");
      // From here on the matrix has exactly one column width and one row height, that is, a single
      // data cell repeated by its groupings.
      if (item->matrixColumnWidths.size() > 1 || item->matrixRowHeights.size() > 1)
        throw CReportError("The matrix \"" + item->name + "\" has several data cells (static rows or columns), which this engine does not lay out.");
      // Both axes get the same checks. The header is null when the dynamic part has no report
      // items or the grouping had no dynamic part at all.
      for (const auto* groups : {&item->rowGroups, &item->columnGroups})
        for (const CMatrixGroupDef& g : *groups) {
          if (g.isStatic) throw CReportError("The matrix \"" + item->name + "\" has static groupings, which this engine does not lay out.");
          if (!g.header) throw CReportError("A grouping of the matrix \"" + item->name + "\" has no header item.");
        }
      if (item->rowGroups.empty() || item->columnGroups.empty())
        throw CReportError("The matrix \"" + item->name + "\" needs a row and a column grouping.");
    } else if (element == "Chart") {
      item->kind = EItemKind::Chart;
      item->chartType = Text(n, "Type", "Column");
      item->chartSubtype = Text(n, "Subtype", "Plain");
      // Only the first category grouping is read; nested ones are passed over without a warning.
      if (pugi::xml_node cg = Child(Child(n, "CategoryGroupings"), "CategoryGrouping")) {
        pugi::xml_node dyn = Child(cg, "DynamicCategories");
        if (dyn) {
          item->categoryGrouping = ReadGrouping(Child(dyn, "Grouping"));
          item->categoryLabel = Expr(dyn, "Label");
          auto sort = ReadSorting(Child(dyn, "Sorting"));
          // The categories' sort keys are added after any the chart item has itself, as for a
          // table's details.
          item->sorting.insert(item->sorting.end(), std::make_move_iterator(sort.begin()), std::make_move_iterator(sort.end()));
          // Without a label, the first group expression labels the category: grouping by a month
          // field shows the month.
          if (item->categoryLabel.Empty() && !item->categoryGrouping->expressions.empty())
            item->categoryLabel = item->categoryGrouping->expressions.front();
        }
      }
      if (pugi::xml_node sg = Child(Child(n, "SeriesGroupings"), "SeriesGrouping")) {
        if (pugi::xml_node dyn = Child(sg, "DynamicSeries")) {
          item->seriesGrouping = ReadGrouping(Child(dyn, "Grouping"));
          item->seriesLabel = Expr(dyn, "Label");
          // Series labels fall back to the first group expression in the same way as category
          // labels.
          if (item->seriesLabel.Empty() && !item->seriesGrouping->expressions.empty()) item->seriesLabel = item->seriesGrouping->expressions.front();
        }
        std::vector<std::string> staticLabels;
        if (pugi::xml_node st = Child(sg, "StaticSeries"))
          for (pugi::xml_node m : Children(st, "StaticMember")) staticLabels.push_back(Text(m, "Label"));
        m_staticSeriesLabels = std::move(staticLabels);
      }
      std::size_t index = 0;
      for (pugi::xml_node s : Children(Child(n, "ChartData"), "ChartSeries")) {
        for (pugi::xml_node dp : Children(Child(s, "DataPoints"), "DataPoint")) {
          CChartSeriesDef d;
          // Takes the first DataValue of the point only.
          d.value = Expr(Child(Child(dp, "DataValues"), "DataValue"), "Value");
          // The index counts ChartSeries elements and not data points, so all points of a series
          // share a label. With the static labels "Plan" and "Actual", the points of the second
          // series get "Actual"; a series past the end of the labels gets an empty one.
          d.label = index < m_staticSeriesLabels.size() ? m_staticSeriesLabels[index] : std::string();
          item->chartValues.push_back(std::move(d));
        }
        ++index;
      }
      if (pugi::xml_node t = Child(n, "Title")) item->chartTitle = Expr(t, "Caption");
      if (pugi::xml_node l = Child(n, "Legend")) {
        item->legendVisible = Bool(l, "Visible");
        item->legendPosition = Text(l, "Position", "RightCenter");
      }
      static const char* const types[] = {"Column", "Bar", "Line", "Area", "Pie", "Doughnut"};
      bool known = false;
      for (const char* t : types) known |= item->chartType == t;
      if (!known) {
        m_def.warnings.push_back("The chart \"" + item->name + "\" is of the type \"" + item->chartType + "\", which is drawn as a box.");
        // Overrides the Chart kind set above, so an unknown chart type is handled like an
        // unsupported item and does not fail the whole report.
        item->kind = EItemKind::Unknown;
      }
    } else {
      // Such an item keeps its name, position, size and style, which is enough for a framed box;
      // report items nested in it are not read.
      item->kind = EItemKind::Unknown;
      m_def.warnings.push_back("The report item \"" + item->name + "\" (" + element + ") is not supported: it is drawn as a framed box.");
    }
    return item;
  }

  CReportDefinition& m_def;
  std::vector<std::string> m_staticSeriesLabels;
  int m_depth = 0;
};

}  // namespace

// Converts a size to points, at 72 to the inch: "1in", "2.54cm" and "25.4mm" all give 72, and
// "1pc" gives 12. Spaces after the number and at the end are allowed. Negative numbers pass, and
// units are matched in lower case only.
double ParseSize(std::string_view text) {
  std::string t(text);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  std::string unit = end ? std::string(end) : std::string();
  while (!unit.empty() && unit.front() == ' ') unit.erase(0, 1);
  // strtod leaves end at the start when it found no number, which covers empty text as well as
  // text like "in".
  if (end == t.c_str()) throw CReportError("The size \"" + t + "\" is not valid.");
  if (unit == "in") return v * 72;
  if (unit == "cm") return v * 72 / 2.54;
  if (unit == "mm") return v * 72 / 25.4;
  if (unit == "pt") return v;
  if (unit == "pc") return v * 12;
  // Also reached by a bare number: "0" without a unit is refused.
  throw CReportError("The size \"" + t + "\" has no known unit (in, cm, mm, pt, pc).");
}

// The name must match exactly, and the first of several equal names wins. The pointer refers into
// dataSets, so it holds only while the definition lives and that vector is unchanged; it is null
// when no data set has the name.
const CDataSetDef* CReportDefinition::DataSet(const std::string& name) const {
  for (const CDataSetDef& d : dataSets)
    if (d.name == name) return &d;
  return nullptr;
}

// The entry point for reading. The result is either a complete definition or a CReportError, since
// the partly filled object is dropped when the reader throws. It is returned as const, so holders
// can share it without changing it for each other.
std::shared_ptr<const CReportDefinition> ReadDefinition(std::string_view xml) {
  pugi::xml_document doc;
  // Parsed with pugixml's default options, which drop comments and text made only of whitespace. A
  // document without a root element is a parse error, so the reader always gets an element to
  // start from.
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) throw CReportError(std::string("The report definition is not valid XML: ") + r.description() + " at offset " + std::to_string(r.offset) + ".");
  auto def = std::make_shared<CReportDefinition>();
  CReader(*def).Read(doc.document_element());
  return def;
}

}  // namespace reportengine
