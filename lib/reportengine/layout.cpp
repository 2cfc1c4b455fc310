/*
 * Turns a report definition and its data tables into positioned boxes, once as an unbroken flow
 * and once as pages. ProcessReport builds one CProcessor, whose Run lays the body out as bands and
 * hands them to Paginate; ResolveParameters separately turns given texts and defaults into the
 * typed parameters an input carries. Expressions are evaluated against the processor itself, and
 * what they see depends on the stack m_frames, so layout steps push the rows in scope before
 * evaluating and pop them afterwards. Page headers and footers come last, because they may use the
 * page count and the values found on each page.
 */
#include "reportengine/layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <numeric>
#include <set>
#include <strings.h>

namespace reportengine {

namespace {

// ---- colours ----

struct CNamedColor {
  const char* name;
  // Laid out as 0xRRGGBB: Orange, 0xFFA500, is red 255, green 165 and blue 0.
  std::uint32_t rgb;
};
// ParseColor searches this from the top and ignores case. Alternative spellings such as Gray and
// Grey are entries of their own with the same value.
constexpr CNamedColor kColors[] = {
    {"Black", 0x000000}, {"White", 0xFFFFFF}, {"Red", 0xFF0000}, {"Green", 0x008000}, {"Blue", 0x0000FF},
    {"Yellow", 0xFFFF00}, {"Gray", 0x808080}, {"Grey", 0x808080}, {"Silver", 0xC0C0C0}, {"LightGrey", 0xD3D3D3},
    {"LightGray", 0xD3D3D3}, {"DarkGray", 0xA9A9A9}, {"DimGray", 0x696969}, {"Gainsboro", 0xDCDCDC},
    {"WhiteSmoke", 0xF5F5F5}, {"Navy", 0x000080}, {"Maroon", 0x800000}, {"Purple", 0x800080}, {"Teal", 0x008080},
    {"Olive", 0x808000}, {"Lime", 0x00FF00}, {"Aqua", 0x00FFFF}, {"Cyan", 0x00FFFF}, {"Fuchsia", 0xFF00FF},
    {"Magenta", 0xFF00FF}, {"Orange", 0xFFA500}, {"DarkBlue", 0x00008B}, {"DarkRed", 0x8B0000},
    {"DarkGreen", 0x006400}, {"SteelBlue", 0x4682B4}, {"LightSteelBlue", 0xB0C4DE}, {"AliceBlue", 0xF0F8FF},
    {"CornflowerBlue", 0x6495ED}, {"MidnightBlue", 0x191970}, {"LightBlue", 0xADD8E6}, {"SkyBlue", 0x87CEEB},
    {"Lavender", 0xE6E6FA}, {"Beige", 0xF5F5DC}, {"Khaki", 0xF0E68C}, {"Cornsilk", 0xFFF8DC}, {"Ivory", 0xFFFFF0},
    {"LightYellow", 0xFFFFE0}, {"LightGreen", 0x90EE90}, {"Tomato", 0xFF6347}, {"Gold", 0xFFD700},
    {"Brown", 0xA52A2A}, {"Chocolate", 0xD2691E}, {"DarkOrange", 0xFF8C00}, {"SlateGray", 0x708090},
    {"LightSlateGray", 0x778899}, {"DarkSlateGray", 0x2F4F4F}, {"Indigo", 0x4B0082}, {"Crimson", 0xDC143C},
    {"SeaGreen", 0x2E8B57}, {"ForestGreen", 0x228B22}, {"RoyalBlue", 0x4169E1}, {"DodgerBlue", 0x1E90FF},
    {"Honeydew", 0xF0FFF0}, {"MintCream", 0xF5FFFA}, {"Linen", 0xFAF0E6}, {"OldLace", 0xFDF5E6},
};

// ---- resolved styles ----

struct CResolvedStyle {
  bool hasBackground = false;
  std::uint32_t background = 0xFFFFFF;
  // Indexed left, top, right, bottom, the order of the sides table in ResolveNow. The matrix code
  // relies on it when it removes border 1 (top) and border 3 (bottom).
  CBorderSide border[4];
  CTextStyle text;
  std::string format;
  // True when TextAlign is absent or General. LayoutTextbox then aligns by the value's type:
  // numbers and dates right, the rest left.
  bool generalAlign = true;
  const CCulture* culture = nullptr;  // a Language of the item's own
};

// An empty text counts as None, while a name that is not listed falls through to Solid, so an
// unfamiliar style still gives a line.
CBorderSide::EStyle BorderStyleOf(const std::string& s) {
  if (s == "None" || s.empty()) return CBorderSide::None;
  if (s == "Dotted") return CBorderSide::Dotted;
  if (s == "Dashed") return CBorderSide::Dashed;
  if (s == "Double") return CBorderSide::Double;
  return CBorderSide::Solid;
}

// ---- data frames ----

struct CFrame {
  // The name aggregates look a scope up by. It is empty for frames that no expression can address,
  // such as those for a single row or a matrix cell.
  std::string name;
  const CDataTable* table = nullptr;
  const CDataSetDef* dataSet = nullptr;
  // Indices into table->rows, in the order in which the scope presents them.
  std::vector<std::size_t> rows;
  // A position within rows, not a table index: the table row is rows[current].
  std::size_t current = 0;
  // Marks the frame of a data region, which RegionFrame looks for when a running value or row
  // number names no scope.
  bool region = false;
  std::uint64_t id = 0;  // given when a running value first keeps values for it
  bool wholeDataSet = false;  // every (filtered) row of its data set, as for the whole processing
};

// A horizontal strip that Paginate puts on a page whole and does not split. Since its boxes count
// y from the band's own top, the same band can be placed again on later pages as a repeated
// header.
struct CBand {
  double y = 0, height = 0;
  std::vector<CBox> boxes;  // x in body coordinates, y from the band's top
  // The first two force a page break; keepWithNext asks Paginate not to leave this band at the
  // bottom of a page without the content it introduces.
  bool breakBefore = false, breakAfter = false, keepWithNext = false;
  // Neighbouring bands with the same non-negative id form a block that moves to a new page
  // together when it fits on one; -1 means no block.
  int keepId = -1;
  // Shared by the bands under one header. Paginate reads it only when a page break falls directly
  // before this band.
  std::shared_ptr<const std::vector<CBand>> repeat;  // rows that head this band on a new page
};

using CRepeat = std::shared_ptr<const std::vector<CBand>>;

// Holds the state of one processing run and answers expressions from it. The innermost frame with
// a table decides the current row, and named scopes are searched from the top of the stack down.
// Several caches are keyed by the addresses of definition objects, so the definition must stay in
// place and unchanged while the processor lives.
class CProcessor : public IEvalContext {
 public:
  // Keeps references to its arguments, which must therefore outlive the processor; in.definition
  // must not be null.
  CProcessor(const CProcessInput& in, CTextEngine& text, std::vector<std::string>& warnings)
      : m_in(in), m_def(*in.definition), m_text(text), m_warnings(warnings) {
    // Has to come first: the Language expression is evaluated against this half-built object, and
    // VbText below already dereferences m_culture.
    m_culture = &DefaultCulture();
    CValue lang = m_def.language.Evaluate(*this);
    if (!lang.IsNull() && !VbText(lang, *m_culture).empty()) {
      const CCulture* c = FindCulture(VbText(lang, *m_culture));
      if (!c) Warn("The report language \"" + VbText(lang, *m_culture) + "\" has no culture table here; en-US is used.");
      else m_culture = c;
    }
  }

  const CCulture& Culture() const override { return *m_culture; }

  // ---- IEvalContext ----

  CValue Field(const std::string& name) override {
    // The field is read in the innermost frame with a table: its definition and column come from
    // the slot cache or are looked up, then a calculated field is evaluated and a plain one is
    // read from the current row.
    const CFrame* f = DataFrame();
    if (!f) throw CReportError("The value expression refers to the field \"" + name + "\" outside of a data region.");
    // The last few lookups of a field's definition and column, by data set,
    // table and name: aggregates ask for the same field row after row.
    const CFieldDef* def = nullptr;
    int column = -1;
    CFieldSlot* slot = nullptr;
    // The address of the name is tested first as a cheap filter. The text is still compared,
    // because a different string may later live at the same address.
    for (CFieldSlot& c : m_fieldSlots)
      if (c.namePtr == &name && c.dataSet == f->dataSet && c.table == f->table && c.name == name) {
        slot = &c;
        break;
      }
    // The same name held by another expression has another address. It is found here by its text,
    // and the new address is noted for the next call.
    if (!slot)
      for (CFieldSlot& c : m_fieldSlots)
        if (c.dataSet == f->dataSet && c.table == f->table && c.name == name) {
          c.namePtr = &name;
          slot = &c;
          break;
        }
    if (slot) {
      def = slot->def;
      column = slot->column;
    } else {
      def = FieldDef(*f, name);
      // A declared field names its source column in dataField; without a definition the field name
      // itself is taken as the column name.
      column = f->table->Column(def ? def->dataField : name);
      // Slots are replaced in turn: with eight of them, the ninth different lookup overwrites the
      // first.
      CFieldSlot& c = m_fieldSlots[m_nextFieldSlot++ % m_fieldSlots.size()];
      c = CFieldSlot{f->dataSet, f->table, name, &name, def, column};
    }
    // A scope without rows yields null instead of an error. The test must precede the row access
    // below, which would otherwise index an empty vector.
    if (f->rows.empty()) return {};
    // A calculated field is evaluated with the stack unchanged, so the fields it refers to are
    // read from the same row.
    if (def && !def->value.Empty()) return def->value.Evaluate(*this);
    if (column < 0) {
      // Warned once per distinct text, since the same gap is met again on row after row.
      WarnOnce("The field \"" + name + "\" of the data set \"" + f->dataSet->name + "\" has no column in its table.");
      return {};
    }
    const auto& row = f->table->rows[f->rows[f->current]];
    // A row may hold fewer cells than the column index needs; the absent cell reads as null.
    return static_cast<std::size_t>(column) < row.size() ? row[static_cast<std::size_t>(column)] : CValue();
  }

  bool FieldMissing(const std::string& name) override {
    // Follows the rules of Field but answers instead of throwing. A name the data set does not
    // declare is missing, a calculated field is present, and otherwise the table's columns decide;
    // outside of any data everything is missing.
    const CFrame* f = DataFrame();
    if (!f) return true;
    const CFieldDef* def = nullptr;
    for (const CFieldDef& d : f->dataSet->fields)
      if (d.name == name) def = &d;
    if (!def && !f->dataSet->fields.empty()) return true;
    if (def && !def->value.Empty()) return false;
    return f->table->Column(def ? def->dataField : name) < 0;
  }

  CValue Parameter(const std::string& name, std::string_view prop) override {
    // Count and IsMultiValue describe the parameter; Label selects the labels and other properties
    // the values. A multi-value parameter returns the whole list, a single one its first entry, or
    // null when the list is empty.
    for (const CResolvedParameter& p : m_in.parameters) {
      if (p.name != name) continue;
      if (prop == "Count") return static_cast<std::int64_t>(p.values.size());
      if (prop == "IsMultiValue") return p.multiValue;
      const CValueList& list = prop == "Label" ? p.labels : p.values;
      if (p.multiValue) return list;
      return list.empty() ? CValue() : list.front();
    }
    throw CReportError("The expression refers to the parameter \"" + name + "\", which does not exist in the parameters collection.");
  }

  CValue Global(const std::string& name) override {
    if (name == "PageNumber" || name == "TotalPages") {
      // The numbers are set only when Paginate has placed all bands, so the body cannot ask for
      // them.
      if (!m_pageMode) throw CReportError("Globals!" + name + " can be used only in the page header and footer.");
      return name == "PageNumber" ? m_pageNumber : m_totalPages;
    }
    if (name == "ExecutionTime") return m_in.executionTime;
    if (name == "ReportName") return m_in.reportName;
    if (name == "UserID") return m_in.userId;
    if (name == "Language") return m_culture->name;
    // A global that is not known gives an empty text rather than an error.
    return std::string();
  }

  CValue User(const std::string& name) override { return name == "UserID" ? CValue(m_in.userId) : CValue(m_culture->name); }

  CValue ReportItem(const std::string& name) override {
    // In page mode the value comes from the text boxes collected from the current page.
    // m_pageInstance picks the occurrence; a negative one means no aggregate is walking, and the
    // first is used.
    if (m_pageMode) {
      auto it = m_pageItems.find(name);
      if (it == m_pageItems.end() || it->second.empty()) return {};
      std::size_t i = m_pageInstance < 0 ? 0 : static_cast<std::size_t>(m_pageInstance);
      return i < it->second.size() ? it->second[i] : CValue();
    }
    // In the body this is the value the text box had when it was last laid out, or null if that
    // has not happened yet, so layout order matters here.
    auto it = m_itemValues.find(name);
    return it == m_itemValues.end() ? CValue() : it->second;
  }

  // Calls `each` once per row of the scope with a one-row frame on top of the stack, so that
  // fields inside the aggregate's expression read that row. With untilCurrent the walk ends after
  // the row that is current now, which makes running totals possible. In page mode it steps
  // through the occurrences of the page's text boxes instead.
  void ForEachRow(const std::string& scope, bool untilCurrent, const std::function<void()>& each) override {
    if (m_pageMode) {
      std::size_t n = 0;
      // The longest list sets the number of steps. With items that occur 3 and 5 times there are 5
      // steps, and ReportItem returns null for the shorter one in the last two.
      for (const auto& [name, values] : m_pageItems) n = std::max(n, values.size());
      // Put back afterwards, so that a nested aggregate returns the outer one to its own
      // occurrence.
      int saved = m_pageInstance;
      for (std::size_t i = 0; i < n; ++i) {
        m_pageInstance = static_cast<int>(i);
        each();
      }
      m_pageInstance = saved;
      return;
    }
    CFrame scopeFrame;
    const CFrame* f = nullptr;
    if (scope.empty()) {
      f = untilCurrent ? RegionFrame() : DataFrame();
    } else {
      // Searched from the innermost frame out, so a name used twice means the nearest enclosing
      // scope.
      for (auto it = m_frames.rbegin(); it != m_frames.rend() && !f; ++it)
        if (it->name == scope) f = &*it;
      if (!f) {
        // A data set may be named from anywhere, even when it does not enclose the expression. Its
        // frame is then local to this call and not on the stack.
        const CDataSetDef* ds = m_def.DataSet(scope);
        if (!ds) throw CReportError("The scope \"" + scope + "\" of an aggregate is not a data set, data region or group that contains it.");
        scopeFrame = DataSetFrame(*ds);
        f = &scopeFrame;
      }
    }
    if (!f) throw CReportError("An aggregate is used outside of a data region without a scope.");
    std::vector<std::size_t> rows = f->rows;
    const CDataTable* table = f->table;
    const CDataSetDef* ds = f->dataSet;
    const CFrame* inner = DataFrame();
    // Taken before the push below hides the current frame. SIZE_MAX matches no row, so without a
    // current row the walk runs to the end.
    std::size_t currentRow = inner && !inner->rows.empty() ? inner->rows[inner->current] : SIZE_MAX;
    // One frame stands for each row in turn (a frame a row would cost an
    // allocation a row, and scopes such as the whole data set are walked once
    // per group).
    m_frames.push_back(CFrame{"", table, ds, {0}, 0, false});
    // The row frame is reached by this index at each step.
    const std::size_t depth = m_frames.size();
    try {
      for (std::size_t r : rows) {
        CFrame& row = m_frames[depth - 1];
        row.rows[0] = r;
        row.current = 0;
        // The frame is reused for the next row, so its number is withdrawn; otherwise Running
        // would find the values it kept for the row before.
        row.id = 0;
        each();
        if (untilCurrent && r == currentRow) break;
      }
    } catch (...) {
      // The frame must go on the error path too, or later evaluations would still see it as their
      // scope.
      m_frames.pop_back();
      throw;
    }
    m_frames.pop_back();
  }

  // Returns the place where the result of an aggregate over a whole data set can be kept, or null
  // when it has to be computed each time. The key joins the caller's identity for the aggregate
  // with the scope name. The returned address stays good when more results are added, because
  // std::map does not move its entries.
  CValue* AggregateSlot(const std::string& scope, const void* key) override {
    // A whole data set's rows stay as they are for the whole processing; a
    // region's or group's change from instance to instance.
    if (m_pageMode || scope.empty()) return nullptr;
    // The frame the aggregate will walk, found as ForEachRow finds it.
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it)
      if (it->name == scope) return it->wholeDataSet ? &m_aggregateMemo[{key, scope}] : nullptr;
    // An unknown name gets no slot here; the error for it is raised by ForEachRow. A data set
    // outside the stack does get one, since its full filtered rows would be walked.
    if (!m_def.DataSet(scope)) return nullptr;
    return &m_aggregateMemo[{key, scope}];
  }

  // Gives a running value at the current row. Each row's value is computed once and kept for the
  // scope instance, then `reduce` combines the first `upto` of them. At the fourth row with three
  // values kept, only the fourth is computed and reduce gets four. Page mode, an empty scope and a
  // current row outside the scope are left to the base class.
  CValue Running(const std::string& scope, const void* key, const std::function<CValue()>& value,
                 const std::function<CValue(const CValue*, std::size_t)>& reduce) override {
    if (m_pageMode) return IEvalContext::Running(scope, key, value, reduce);
    CFrame* f = nullptr;
    // The cast is needed because the frame may receive its number below; the frames on the stack
    // are not const objects themselves.
    if (scope.empty()) f = const_cast<CFrame*>(RegionFrame());
    else
      for (auto it = m_frames.rbegin(); it != m_frames.rend() && !f; ++it)
        if (it->name == scope) f = &*it;
    const CFrame* inner = DataFrame();
    if (!f || !inner || inner->rows.empty()) return IEvalContext::Running(scope, key, value, reduce);
    // The current frame may be a single row or a group inside a larger scope, so the position is
    // searched by table row and not taken from `current`.
    auto pos = std::find(f->rows.begin(), f->rows.end(), inner->rows[inner->current]);
    if (pos == f->rows.end()) return IEvalContext::Running(scope, key, value, reduce);
    std::size_t upto = static_cast<std::size_t>(pos - f->rows.begin()) + 1;
    // The values so far, kept per scope instance (a new frame, a new number).
    if (!f->id) f->id = ++m_frameIds;
    std::vector<CValue>& values = m_running[{key, f->id}];
    const CDataTable* table = f->table;
    const CDataSetDef* ds = f->dataSet;
    // The rows after those already kept, up to the current one. The max keeps the range empty
    // instead of reversed: with 5 values kept and upto 3 it runs from 5 to 5.
    std::vector<std::size_t> rows(f->rows.begin() + static_cast<long>(values.size()), f->rows.begin() + static_cast<long>(std::max(upto, values.size())));
    for (std::size_t r : rows) {
      m_frames.push_back(CFrame{"", table, ds, {r}, 0, false, 0});
      try {
        values.push_back(value());
      } catch (...) {
        m_frames.pop_back();
        throw;
      }
      m_frames.pop_back();
    }
    // More values may be kept than are wanted here, so the count is passed along and later rows do
    // not enter the result.
    return reduce(values.data(), upto);
  }

  // The one-based place of the current row in the named scope, or in the region when no scope is
  // given. A current row that the scope does not contain yields the scope's row count.
  std::int64_t RowNumber(const std::string& scope) override {
    if (m_pageMode) return IEvalContext::RowNumber(scope);
    const CFrame* f = nullptr;
    if (scope.empty()) f = RegionFrame();
    else
      for (auto it = m_frames.rbegin(); it != m_frames.rend() && !f; ++it)
        if (it->name == scope) f = &*it;
    const CFrame* inner = DataFrame();
    if (!f || !inner || inner->rows.empty()) return IEvalContext::RowNumber(scope);
    auto pos = std::find(f->rows.begin(), f->rows.end(), inner->rows[inner->current]);
    return pos == f->rows.end() ? static_cast<std::int64_t>(f->rows.size()) : (pos - f->rows.begin()) + 1;
  }

  // Runs `what` with the preceding row of the region as the scope, in the region's sorted order
  // and across group borders. It returns false without calling `what` when there is no such row,
  // for example at the region's first row.
  bool OnPreviousRow(const std::function<void()>& what) override {
    const CFrame* region = RegionFrame();
    const CFrame* inner = DataFrame();
    if (!region || !inner || inner->rows.empty()) return false;
    std::size_t current = inner->rows[inner->current];
    auto pos = std::find(region->rows.begin(), region->rows.end(), current);
    if (pos == region->rows.begin() || pos == region->rows.end()) return false;
    // A one-row frame pushed on top hides the current row while `what` runs, and the frames below
    // stay available for named scopes.
    m_frames.push_back(CFrame{"", region->table, region->dataSet, {*(pos - 1)}, 0, false});
    try {
      what();
    } catch (...) {
      m_frames.pop_back();
      throw;
    }
    m_frames.pop_back();
    return true;
  }

  // ---- the report ----

  CRenderedReport Run() {
    // With one data set, items outside the data regions see its first row and
    // aggregate over its rows, as the hosted control allowed.
    if (m_def.dataSets.size() == 1 && m_in.data.count(m_def.dataSets.front().name)) m_frames.push_back(DataSetFrame(m_def.dataSets.front()));
    CRenderedReport out;
    out.language = m_culture->name;
    out.name = m_in.reportName;
    std::vector<CBand> bands = LayoutBody();
    double contentWidth = m_def.pageWidth - m_def.leftMargin - m_def.rightMargin;
    (void)contentWidth;
    // The flow: every band at its place in the unbroken body.
    double flowHeight = 0;
    for (const CBand& b : bands) {
      for (CBox box : b.boxes) {
        // Turns the band's own y into a position in the body. The box is a copy, because Paginate
        // still needs the original with y counted from the band.
        box.y += b.y;
        out.flow.boxes.push_back(std::move(box));
      }
      // Bands of items that stand side by side overlap, so the height is the lowest bottom edge
      // and not the sum of the heights.
      flowHeight = std::max(flowHeight, b.y + b.height);
    }
    // A definition without a width falls back to the space between the page margins.
    out.flow.width = m_def.width > 0 ? m_def.width : contentWidth;
    out.flow.height = flowHeight;
    Paginate(bands, out.pages);
    return out;
  }

 private:
  void Warn(const std::string& w) { m_warnings.push_back(w); }
  // The full text is the key, so messages that name different fields are still reported
  // separately.
  void WarnOnce(const std::string& w) {
    if (m_warned.insert(w).second) Warn(w);
  }

  // The scope that field references read: the innermost frame with a table, or null when there is
  // none.
  const CFrame* DataFrame() const {
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it)
      if (it->table) return &*it;
    return nullptr;
  }
  // The innermost data region. Without one the innermost data frame serves instead, so that an
  // item directly in the body can still use a running value over the report's only data set.
  const CFrame* RegionFrame() const {
    for (auto it = m_frames.rbegin(); it != m_frames.rend(); ++it)
      if (it->region) return &*it;
    return DataFrame();
  }

  // Returns null only for a data set that declares no fields at all; a name absent from declared
  // fields is an error.
  const CFieldDef* FieldDef(const CFrame& f, const std::string& name) const {
    for (const CFieldDef& d : f.dataSet->fields)
      if (d.name == name) return &d;
    if (!f.dataSet->fields.empty())
      throw CReportError("The value expression refers to the field \"" + name + "\", which the data set \"" + f.dataSet->name + "\" does not have.");
    return nullptr;
  }

  // Returns the supplied table itself and no copy. Frames keep its address, so the input data must
  // stay in place during processing.
  const CDataTable& TableOf(const CDataSetDef& ds) {
    auto it = m_in.data.find(ds.name);
    if (it == m_in.data.end() || !it->second)
      throw CReportError("A data source instance has not been supplied for the data source '" + ds.name + "'.");
    return *it->second;
  }

  // Builds a frame over the whole data set. Its filters run on the first call only; the surviving
  // row indices are kept by name and copied into each later frame.
  CFrame DataSetFrame(const CDataSetDef& ds) {
    auto cached = m_dataSetRows.find(ds.name);
    const CDataTable& table = TableOf(ds);
    if (cached == m_dataSetRows.end()) {
      std::vector<std::size_t> rows(table.rows.size());
      std::iota(rows.begin(), rows.end(), 0);
      // While the filters run, an empty frame carries the data set's name. An aggregate over the
      // same data set inside a filter finds this frame and sees no rows, instead of entering this
      // function again without end. It is not marked as whole, so no such result is remembered.
      CFrame tmp{ds.name, &table, &ds, {}, 0, false};
      m_frames.push_back(tmp);
      rows = Filter(rows, ds.filters, table, ds);
      m_frames.pop_back();
      cached = m_dataSetRows.emplace(ds.name, std::move(rows)).first;
    }
    CFrame frame{ds.name, &table, &ds, cached->second, 0, false};
    // Set here because the rows are complete; it is the mark that lets AggregateSlot remember
    // results for this scope.
    frame.wholeDataSet = true;
    return frame;
  }

  // Evaluates `e` with the rows as the current scope (first row current).
  template <class F>
  auto InFrame(const std::string& name, const CDataTable* table, const CDataSetDef* ds, std::vector<std::size_t> rows, F&& f) {
    m_frames.push_back(CFrame{name, table, ds, std::move(rows), 0, false});
    // The destructor takes the frame off both on return and on an exception. It removes whatever
    // is on top, so `f` has to leave the stack as deep as it found it.
    struct Pop {
      std::deque<CFrame>& frames;
      ~Pop() { frames.pop_back(); }
    } pop{m_frames};
    return f();
  }

  // Tests a value that the caller has already evaluated. The values to compare with are evaluated
  // here in the current scope and lists are spread out, so an In filter against a multi-value
  // parameter is compared with each of its values.
  bool FilterPasses(const CFilterDef& filter, const CValue& v) {
    std::vector<CValue> values;
    for (const CExpression& e : filter.values) {
      CValue x = e.Evaluate(*this);
      if (x.Type() == CValue::EType::List) for (const CValue& y : x.AsListRaw()) values.push_back(y);
      else values.push_back(x);
    }
    const std::string& op = filter.op;
    if (values.empty()) throw CReportError("The filter on \"" + filter.expression.Text() + "\" has no value.");
    if (op == "In") return std::any_of(values.begin(), values.end(), [&](const CValue& x) { return ValuesEqual(v, x); });
    if (op == "Between") {
      if (values.size() < 2) throw CReportError("The filter Between needs two values.");
      // Both ends belong to the range.
      return Compare(v, values[0]) >= 0 && Compare(v, values[1]) <= 0;
    }
    if (op == "Like") {
      // A star stands for any run of characters, even none, and a question mark for exactly one
      // byte. The text "a" therefore matches "a*" but not "a?", while "ab" matches both. Other
      // characters must agree exactly, including case.
      std::function<bool(std::string_view, std::string_view)> like = [&](std::string_view s, std::string_view p) -> bool {
        if (p.empty()) return s.empty();
        if (p[0] == '*') {
          for (std::size_t i = 0; i <= s.size(); ++i)
            if (like(s.substr(i), p.substr(1))) return true;
          return false;
        }
        return !s.empty() && (p[0] == '?' || p[0] == s[0]) && like(s.substr(1), p.substr(1));
      };
      return like(VbText(v, *m_culture), VbText(values[0], *m_culture));
    }
    int c = Compare(v, values[0]);
    if (op == "Equal") return c == 0;
    if (op == "NotEqual") return c != 0;
    if (op == "GreaterThan") return c > 0;
    if (op == "GreaterThanOrEqual") return c >= 0;
    if (op == "LessThan") return c < 0;
    if (op == "LessThanOrEqual") return c <= 0;
    // An operator that is not listed above lets the value pass.
    return true;
  }

  // Applies the filters in turn, each to the rows the one before it kept, so a TopN after a
  // comparison ranks only the rows that passed. The remaining rows keep their order.
  std::vector<std::size_t> Filter(std::vector<std::size_t> rows, const std::vector<CFilterDef>& filters, const CDataTable& table,
                                  const CDataSetDef& ds) {
    for (const CFilterDef& f : filters) {
      // A ranking needs the values of all rows before it can judge one, so for these operators the
      // loop below only collects them.
      bool top = f.op == "TopN" || f.op == "BottomN" || f.op == "TopPercent" || f.op == "BottomPercent";
      std::vector<std::pair<CValue, std::size_t>> keyed;
      std::vector<std::size_t> kept;
      for (std::size_t r : rows) {
        InFrame("", &table, &ds, {r}, [&] {
          CValue v = f.expression.Evaluate(*this);
          if (top) keyed.emplace_back(v, r);
          else if (FilterPasses(f, v)) kept.push_back(r);
          return 0;
        });
      }
      if (top) {
        // Evaluated in the surrounding scope, as no single row is on top here. Without a value the
        // count is 0 and no row is kept.
        double n = f.values.empty() ? 0 : f.values[0].Evaluate(*this).ToDouble();
        bool desc = f.op == "TopN" || f.op == "TopPercent";
        // Stable, so that of several equal values at the cut the earlier rows are kept.
        std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
          int c = Compare(a.first, b.first);
          return desc ? c > 0 : c < 0;
        });
        // A share of the rows is rounded up: 25 percent of 10 rows is 2.5, which keeps 3. A
        // negative plain count becomes 0 before the conversion to an unsigned number.
        std::size_t count = f.op.find("Percent") != std::string::npos
                                ? static_cast<std::size_t>(std::ceil(keyed.size() * n / 100.0))
                                : static_cast<std::size_t>(std::max(0.0, n));
        // The ranking decides only which rows stay. Walking `rows` again below restores the order
        // they came in.
        std::set<std::size_t> keep;
        for (std::size_t i = 0; i < keyed.size() && i < count; ++i) keep.insert(keyed[i].second);
        for (std::size_t r : rows)
          if (keep.count(r)) kept.push_back(r);
      }
      rows = std::move(kept);
    }
    return rows;
  }

  // Evaluates all keys first, with one row at a time in scope, so that comparing runs no
  // expressions. The sort is stable, and rows with equal keys keep their order.
  void Sort(std::vector<std::size_t>& rows, const std::vector<CSortDef>& sorting, const CDataTable& table, const CDataSetDef& ds) {
    if (sorting.empty()) return;
    std::vector<std::pair<std::vector<CValue>, std::size_t>> keyed;
    for (std::size_t r : rows) {
      std::vector<CValue> key;
      InFrame("", &table, &ds, {r}, [&] {
        for (const CSortDef& s : sorting) key.push_back(s.expression.Evaluate(*this));
        return 0;
      });
      keyed.emplace_back(std::move(key), r);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      for (std::size_t i = 0; i < sorting.size(); ++i) {
        int c = Compare(a.first[i], b.first[i]);
        // The first key that differs decides; later keys only break ties.
        if (c != 0) return sorting[i].descending ? c > 0 : c < 0;
      }
      return false;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
  }

  // The group instances of the rows in their order of first appearance, then
  // filtered and sorted by the group's own definitions.
  std::vector<std::vector<std::size_t>> Partition(const std::vector<std::size_t>& rows, const CGroupingDef& g,
                                                  const std::vector<CSortDef>& sorting, const CDataTable& table,
                                                  const CDataSetDef& ds) {
    // Each row's key is compared with the keys found so far, and a new one opens a group. Rows
    // with the keys A, B, A, C give the groups {0, 2}, {1} and {3}. A grouping without expressions
    // has an empty key that matches at once, so all rows fall into one group; no rows give no
    // groups.
    std::vector<std::vector<CValue>> keys;
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t r : rows) {
      std::vector<CValue> key;
      InFrame("", &table, &ds, {r}, [&] {
        for (const CExpression& e : g.expressions) key.push_back(e.Evaluate(*this));
        return 0;
      });
      std::size_t i = 0;
      for (; i < keys.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < key.size() && same; ++k) same = Compare(keys[i][k], key[k]) == 0;
        if (same) break;
      }
      if (i == keys.size()) {
        keys.push_back(key);
        groups.emplace_back();
      }
      groups[i].push_back(r);
    }
    if (!g.filters.empty()) {
      std::vector<std::vector<std::size_t>> kept;
      for (auto& grp : groups) {
        // The whole group is in scope under its own name, so a group filter can use aggregates
        // such as a sum over the group.
        bool pass = InFrame(g.name, &table, &ds, grp, [&] {
          for (const CFilterDef& f : g.filters)
            if (!FilterPasses(f, f.expression.Evaluate(*this))) return false;
          return true;
        });
        if (pass) kept.push_back(std::move(grp));
      }
      groups = std::move(kept);
    }
    if (!sorting.empty()) {
      std::vector<std::pair<std::vector<CValue>, std::size_t>> keyed;
      // The sort works on group numbers, and the row lists are moved once at the end.
      for (std::size_t i = 0; i < groups.size(); ++i) {
        std::vector<CValue> key;
        InFrame(g.name, &table, &ds, groups[i], [&] {
          for (const CSortDef& s : sorting) key.push_back(s.expression.Evaluate(*this));
          return 0;
        });
        keyed.emplace_back(std::move(key), i);
      }
      std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        for (std::size_t i = 0; i < sorting.size(); ++i) {
          int c = Compare(a.first[i], b.first[i]);
          if (c != 0) return sorting[i].descending ? c > 0 : c < 0;
        }
        return false;
      });
      std::vector<std::vector<std::size_t>> sorted;
      for (auto& [key, i] : keyed) sorted.push_back(std::move(groups[i]));
      groups = std::move(sorted);
    }
    return groups;
  }

  // ---- styles ----

  std::string StyleText(const CStyleDef& s, const std::string& name) {
    // A property that is not set reads as an empty text, which callers take as not given.
    auto it = s.find(name);
    if (it == s.end()) return {};
    return VbText(it->second.Evaluate(*this), *m_culture);
  }

  // An empty text gives the default, while an unknown name gives black together with a warning.
  std::uint32_t Color(const std::string& text, std::uint32_t def) {
    if (text.empty()) return def;
    std::uint32_t rgb;
    if (ParseColor(text, rgb)) return rgb;
    WarnOnce("The colour \"" + text + "\" is not known; black is used.");
    return 0;
  }

  double SizeOr(const std::string& text, double def) {
    if (text.empty()) return def;
    // A malformed size does not stop the report: it is warned about once and the default is used.
    try {
      return ParseSize(text);
    } catch (const CReportError&) {
      WarnOnce("The size \"" + text + "\" is not valid.");
      return def;
    }
  }

  // Styles whose properties are all constants are resolved once; the others
  // once per set of texts their expressions give (a colour that depends on
  // the row takes a few values over thousands of rows).
  const CResolvedStyle& Resolve(const CStyleDef& s) {
    // References into the caches stay good while these grow, as std::map does not move its
    // entries. The one to m_scratchStyle is overwritten by the next uncached style, so a caller
    // that keeps a style across further evaluation has to copy it.
    auto cached = m_styles.find(&s);
    if (cached != m_styles.end()) return cached->second;
    auto vars = m_styleVariables.find(&s);
    if (vars == m_styleVariables.end()) {
      std::vector<const CExpression*> variable;
      for (const auto& p : s)
        if (!p.second.IsConstant()) variable.push_back(&p.second);
      // With no variable expression the result cannot depend on the scope, so one entry serves for
      // the whole run.
      if (variable.empty()) return m_styles.emplace(&s, ResolveNow(s)).first->second;
      vars = m_styleVariables.emplace(&s, std::move(variable)).first;
    }
    // Each text ends with a zero byte in the key, so that "ab" followed by "c" and "a" followed by
    // "bc" do not collide.
    std::string key;
    for (const CExpression* e : vars->second) {
      key += VbText(e->Evaluate(*this), *m_culture);
      key.push_back('\0');
    }
    auto& resolved = m_variableStyles[&s];
    if (auto hit = resolved.find(key); hit != resolved.end()) return hit->second;
    // At most 256 variants are kept per style. Further ones are resolved on each use, which bounds
    // the memory taken by a style that differs on nearly every row.
    if (resolved.size() >= 256) {
      m_scratchStyle = ResolveNow(s);
      return m_scratchStyle;
    }
    return resolved.emplace(std::move(key), ResolveNow(s)).first->second;
  }

  // Evaluates the properties in the current scope, so the result holds for the present row and is
  // shared with others only through the caches of Resolve.
  CResolvedStyle ResolveNow(const CStyleDef& s) {
    CResolvedStyle r;
    std::string bg = StyleText(s, "BackgroundColor");
    if (!bg.empty() && bg != "Transparent") r.hasBackground = true, r.background = Color(bg, 0xFFFFFF);
    static const char* const sides[] = {"Left", "Top", "Right", "Bottom"};
    std::string defStyle = StyleText(s, "BorderStyle.Default"), defColor = StyleText(s, "BorderColor.Default"),
                defWidth = StyleText(s, "BorderWidth.Default");
    for (int i = 0; i < 4; ++i) {
      // A side's own setting wins over the default one, separately for style, colour and width: a
      // side that sets only its style still takes the default colour.
      std::string st = StyleText(s, std::string("BorderStyle.") + sides[i]);
      std::string co = StyleText(s, std::string("BorderColor.") + sides[i]);
      std::string wi = StyleText(s, std::string("BorderWidth.") + sides[i]);
      r.border[i].style = BorderStyleOf(st.empty() ? defStyle : st);
      r.border[i].color = Color(co.empty() ? defColor : co, 0x000000);
      r.border[i].width = SizeOr(wi.empty() ? defWidth : wi, 1);
    }
    CTextStyle& t = r.text;
    std::string family = StyleText(s, "FontFamily");
    if (!family.empty()) t.family = family;
    t.size = SizeOr(StyleText(s, "FontSize"), 10);
    std::string weight = StyleText(s, "FontWeight");
    t.bold = weight == "Bold" || weight == "Bolder" || weight == "ExtraBold" || weight == "Heavy" || weight == "SemiBold" ||
             (!weight.empty() && std::isdigit(static_cast<unsigned char>(weight[0])) && std::atoi(weight.c_str()) >= 600);
    t.italic = StyleText(s, "FontStyle") == "Italic";
    std::string deco = StyleText(s, "TextDecoration");
    t.underline = deco == "Underline";
    t.strikeout = deco == "LineThrough";
    t.color = Color(StyleText(s, "Color"), 0x000000);
    std::string align = StyleText(s, "TextAlign");
    r.generalAlign = align.empty() || align == "General";
    t.align = align == "Center" ? CTextStyle::Center : align == "Right" ? CTextStyle::Right : align == "Left" ? CTextStyle::Left : CTextStyle::General;
    std::string valign = StyleText(s, "VerticalAlign");
    t.valign = valign == "Middle" ? CTextStyle::Middle : valign == "Bottom" ? CTextStyle::Bottom : CTextStyle::Top;
    t.padLeft = SizeOr(StyleText(s, "PaddingLeft"), 0);
    t.padTop = SizeOr(StyleText(s, "PaddingTop"), 0);
    t.padRight = SizeOr(StyleText(s, "PaddingRight"), 0);
    t.padBottom = SizeOr(StyleText(s, "PaddingBottom"), 0);
    t.rightToLeft = StyleText(s, "Direction") == "RTL";
    r.format = StyleText(s, "Format");
    std::string language = StyleText(s, "Language");
    if (!language.empty()) {
      // Without a table the pointer stays null, and LayoutTextbox uses the report's culture.
      r.culture = FindCulture(language);
      if (!r.culture) WarnOnce("The language \"" + language + "\" has no culture table here; the report's is used.");
    }
    return r;
  }

  static void ApplyFrame(CBox& box, const CResolvedStyle& st) {
    box.hasBackground = st.hasBackground;
    box.background = st.background;
    for (int i = 0; i < 4; ++i) box.border[i] = st.border[i];
  }

  // An item without an expression is visible.
  bool Hidden(const CItem& item) {
    if (item.hidden.Empty()) return false;
    return item.hidden.Evaluate(*this).ToBool();
  }

  // ---- items ----

  // Lays the item out at (x, y) in a box of w × h; returns the height it took,
  // or a negative number when it is hidden.
  double LayoutAtomic(const CItem& it, double x, double y, double w, double h, std::vector<CBox>& out) {
    // Tested before anything is evaluated, so a hidden item adds no box and records no value for
    // ReportItem.
    if (Hidden(it)) return -1;
    switch (it.kind) {
      case EItemKind::Textbox: return LayoutTextbox(it, x, y, w, h, out);
      case EItemKind::Rectangle: {
        CBox frame;
        frame.kind = CBox::Rect;
        frame.x = x, frame.y = y, frame.w = w, frame.h = h;
        ApplyFrame(frame, Resolve(it.style));
        frame.name = it.name;
        // The children go into the same vector and may make it reallocate, so the frame is found
        // again by index and not by reference.
        std::size_t index = out.size();
        out.push_back(frame);
        double content = LayoutContainer(it.children, x, y, h, out);
        // The frame grows with its content but does not become lower than the height asked for.
        out[index].h = std::max(h, content);
        return out[index].h;
      }
      case EItemKind::Line: {
        CBox line;
        line.kind = CBox::Line;
        // A line keeps its own extent instead of the box on offer, since its width and height give
        // its slope.
        line.x = x, line.y = y, line.w = it.width, line.h = it.height;
        CResolvedStyle st = Resolve(it.style);
        // The left border's settings describe the stroke. With the style None there would be
        // nothing to draw, so it becomes solid.
        line.border[0] = st.border[0];
        if (line.border[0].style == CBorderSide::None) line.border[0].style = CBorderSide::Solid;
        out.push_back(line);
        // A line may have a negative height when it runs upwards, and a negative result would tell
        // the caller that the item is hidden.
        return std::max(0.0, it.height);
      }
      case EItemKind::Image: return LayoutImage(it, x, y, w, h, out);
      case EItemKind::List:
      case EItemKind::Table:
      case EItemKind::Matrix: {
        // A region inside a rectangle, list or cell is flattened into the caller's boxes. The
        // outer band therefore stays in one piece, and the page breaks, repeated headers and keep
        // ids of these inner bands have no effect.
        std::vector<CBand> bands = LayoutRegion(it, x);
        double cursor = 0;
        for (CBand& b : bands) {
          for (CBox& box : b.boxes) {
            box.y += y + cursor;
            out.push_back(std::move(box));
          }
          cursor += b.height;
        }
        return cursor;
      }
      case EItemKind::Chart: return LayoutChart(it, x, y, w, h, out);
      case EItemKind::Unknown: {
        // An item of a kind that cannot be laid out still keeps its place, as a grey outline with
        // its name and element name.
        CBox frame;
        frame.kind = CBox::Frame;
        frame.x = x, frame.y = y, frame.w = w, frame.h = h;
        for (CBorderSide& b : frame.border) b.style = CBorderSide::Solid, b.color = 0x808080, b.width = 1;
        frame.text = it.name + " (" + it.elementName + ")";
        frame.textStyle.size = 8;
        frame.textStyle.color = 0x808080;
        frame.textStyle.align = CTextStyle::Center;
        frame.textStyle.valign = CTextStyle::Middle;
        frame.name = it.name;
        out.push_back(frame);
        return h;
      }
    }
    return h;
  }

  double LayoutTextbox(const CItem& it, double x, double y, double w, double h, std::vector<CBox>& out) {
    // Evaluated once; alignment, text and the value kept for ReportItem and the page sections all
    // come from this result.
    CValue v = it.value.Evaluate(*this);
    CResolvedStyle st = Resolve(it.style);
    CBox box;
    box.kind = CBox::Text;
    box.x = x, box.y = y, box.w = w, box.h = h;
    ApplyFrame(box, st);
    box.textStyle = st.text;
    if (st.generalAlign)
      box.textStyle.align = (v.IsNumeric() || v.Type() == CValue::EType::DateTime) ? CTextStyle::Right : CTextStyle::Left;
    // A string is shown as it is. Format applies to the other types, in the item's own culture if
    // it has one.
    box.text = v.Type() == CValue::EType::String ? v.AsStringRaw() : FormatValue(v, st.format, st.culture ? *st.culture : *m_culture);
    // Replaces the formatted text for booleans, so neither format nor culture changes how they
    // read.
    if (v.Type() == CValue::EType::Bool) box.text = v.AsBoolRaw() ? "True" : "False";
    box.value = v;
    box.format = st.format;
    box.name = it.name;
    // With a height of 20, a needed 34 gives 34 under canGrow and a needed 12 gives 12 under
    // canShrink. With both set the box takes exactly the needed height.
    if (it.canGrow || it.canShrink) {
      double inner = w - box.textStyle.padLeft - box.textStyle.padRight;
      // An empty text is not measured, so a blank box that can shrink is reduced to its padding.
      double needed = (box.text.empty() ? 0 : m_text.Height(box.text, box.textStyle, inner)) + box.textStyle.padTop + box.textStyle.padBottom;
      if (it.canGrow) box.h = std::max(box.h, needed);
      if (it.canShrink) box.h = std::min(box.h, needed);
    }
    // An item that repeats overwrites its earlier value, so ReportItem sees the latest instance.
    if (!it.name.empty()) m_itemValues[it.name] = v;
    const double height = box.h;
    out.push_back(std::move(box));
    return height;
  }

  double LayoutImage(const CItem& it, double x, double y, double w, double h, std::vector<CBox>& out) {
    CBox box;
    box.kind = CBox::Image;
    box.x = x, box.y = y, box.w = w, box.h = h;
    ApplyFrame(box, Resolve(it.style));
    box.sizing = it.sizing;
    box.name = it.name;
    CValue v = it.imageValue.Evaluate(*this);
    // An embedded image must exist in the definition, while a database value may be bytes or
    // Base64 text. A null or empty database value leaves a frame without an image, and so does
    // another source.
    if (it.imageSource == "Embedded") {
      auto found = m_def.images.find(VbText(v, *m_culture));
      if (found == m_def.images.end()) throw CReportError("The image \"" + it.name + "\" refers to the embedded image \"" + VbText(v, *m_culture) + "\", which the report does not have.");
      box.image = std::make_shared<const CBytes>(found->second.data);
    } else if (it.imageSource == "Database") {
      if (v.Type() == CValue::EType::Bytes) box.image = std::make_shared<const CBytes>(v.AsBytesRaw());
      else if (v.Type() == CValue::EType::String && !v.AsStringRaw().empty()) box.image = std::make_shared<const CBytes>(Base64Decode(v.AsStringRaw()));
      else if (!v.IsNull()) throw CReportError("The image \"" + it.name + "\" has a value that is no byte string.");
    }
    out.push_back(box);
    return h;
  }

  // Items of a container (body, rectangle, list row, page section), placed from
  // (x0, y0): an item moves down by the most that an item ending above it grew.
  // Returns the container's content height (at least `minHeight`).
  double LayoutContainer(const std::vector<std::unique_ptr<CItem>>& items, double x0, double y0, double minHeight, std::vector<CBox>& out) {
    std::vector<const CItem*> order;
    for (const auto& it : items) order.push_back(it.get());
    // The shift of an item is worked out from items already placed, so those above it have to come
    // first.
    std::stable_sort(order.begin(), order.end(), [](const CItem* a, const CItem* b) { return a->top < b->top || (a->top == b->top && a->left < b->left); });
    struct CPlaced {
      double origBottom, newBottom;
    };
    std::vector<CPlaced> placed;
    // Starts at 0, so a container can grow with its items but does not get lower than minHeight
    // when they shrink or are hidden.
    double maxGrowth = 0;
    for (const CItem* it : order) {
      double shift = 0;
      bool any = false;
      // Items that ended at or above this one's top push it, those beside it do not; the 0.01
      // absorbs rounding where edges touch. An item from 0 to 20 that grew to 35 moves one at 30
      // down to 45. `any` lets the first such item set a negative shift, so that shrunken or
      // hidden items pull later ones up; among several the largest shift counts.
      for (const CPlaced& p : placed)
        if (p.origBottom <= it->top + 0.01) shift = any ? std::max(shift, p.newBottom - p.origBottom) : p.newBottom - p.origBottom, any = true;
      double top = it->top + shift;
      double height = LayoutAtomic(*it, x0 + it->left, y0 + top, it->width, it->height, out);
      // A hidden item ends where it begins, which frees its height for the items below.
      double newBottom = height < 0 ? top : top + height;
      placed.push_back({it->top + it->height, newBottom});
      maxGrowth = std::max(maxGrowth, newBottom - (it->top + it->height));
    }
    return minHeight + maxGrowth;
  }

  // ---- data regions ----

  struct CRegionScope {
    CProcessor& p;
    std::size_t depth;
    // EnterRegion pushes one frame or two, so the stack is cut back to a recorded depth rather
    // than popped a fixed number of times. This also runs when layout throws.
    ~CRegionScope() { p.m_frames.resize(depth); }
  };

  // The rows of a data region, filtered and sorted, with the data set and the
  // region pushed as scopes.
  std::vector<std::size_t> EnterRegion(const CItem& it) {
    const CDataSetDef* ds = nullptr;
    // Without a name the report's only data set is meant. With several, `ds` stays null, which is
    // an error unless a surrounding scope provides the rows.
    if (!it.dataSetName.empty()) ds = m_def.DataSet(it.dataSetName);
    else if (m_def.dataSets.size() == 1) ds = &m_def.dataSets.front();
    // A region inside another region's instance (a table in a list) takes the
    // rows of that instance.
    if (const CFrame* outer = DataFrame(); outer && (it.dataSetName.empty() || it.dataSetName == outer->dataSet->name)) {
      // In a report with one data set the frame pushed by Run already counts as the outer one, so
      // this branch serves regions directly in the body as well.
      std::vector<std::size_t> rows = Filter(outer->rows, it.filters, *outer->table, *outer->dataSet);
      // The rows of a chart are filtered but keep their order here.
      if (it.kind != EItemKind::Chart) Sort(rows, it.sorting, *outer->table, *outer->dataSet);
      m_frames.push_back(CFrame{it.name, outer->table, outer->dataSet, rows, 0, true});
      return rows;
    }
    if (!ds) throw CReportError("The data region \"" + it.name + "\" refers to the data set \"" + it.dataSetName + "\", which does not exist.");
    CFrame dsFrame = DataSetFrame(*ds);
    std::vector<std::size_t> rows = dsFrame.rows;
    // Pushed before the region's filters run, so that these can refer to the data set by name.
    m_frames.push_back(std::move(dsFrame));
    rows = Filter(rows, it.filters, *m_frames.back().table, *ds);
    if (it.kind != EItemKind::Chart) Sort(rows, it.sorting, *m_frames.back().table, *ds);
    // The region goes on top of its data set. Fields then read the region's sorted rows, while
    // aggregates may name either scope.
    m_frames.push_back(CFrame{it.name, m_frames.back().table, ds, rows, 0, true});
    return rows;
  }

  // Builds the single text band that takes the region's place, in the region's style and width and
  // as high as the message needs.
  CBand NoRowsBand(const CItem& it, double x) {
    CBand band;
    CBox box;
    box.kind = CBox::Text;
    CResolvedStyle st = Resolve(it.style);
    box.textStyle = st.text;
    if (st.generalAlign) box.textStyle.align = CTextStyle::Left;
    box.text = VbText(it.noRows.Evaluate(*this), *m_culture);
    box.x = x, box.w = it.width;
    double needed = m_text.Height(box.text, box.textStyle, it.width - box.textStyle.padLeft - box.textStyle.padRight) +
                    box.textStyle.padTop + box.textStyle.padBottom;
    box.h = std::max(needed, 0.0);
    box.value = box.text;
    band.height = box.h;
    band.boxes.push_back(box);
    return band;
  }

  std::vector<CBand> LayoutRegion(const CItem& it, double x) {
    // Must be created before EnterRegion pushes anything, so that the recorded depth is the
    // caller's, also when entering the region fails half way.
    CRegionScope scope{*this, m_frames.size()};
    std::vector<std::size_t> rows = EnterRegion(it);
    std::vector<CBand> bands;
    // A matrix without rows is still laid out and does not show the message.
    if (rows.empty() && !it.noRows.Empty() && it.kind != EItemKind::Matrix) {
      bands.push_back(NoRowsBand(it, x));
      return bands;
    }
    if (it.kind == EItemKind::Table) LayoutTable(it, x, rows, bands);
    else if (it.kind == EItemKind::List) LayoutList(it, x, rows, bands);
    else LayoutMatrix(it, x, rows, bands);
    return bands;
  }

  // Lays out one table row with its top at 0, or returns nothing when the row is hidden. The
  // tallest cell sets the height of the band, to which the cells' own boxes are then stretched so
  // that borders and backgrounds line up.
  std::optional<CBand> RowBand(const CTableRowDef& row, const std::vector<double>& columns, double x) {
    if (!row.hidden.Empty() && row.hidden.Evaluate(*this).ToBool()) return std::nullopt;
    CBand band;
    band.height = row.height;
    band.boxes.reserve(row.cells.size());
    std::vector<std::size_t> roots;
    double cx = x;
    std::size_t col = 0;
    for (const CTableCellDef& cell : row.cells) {
      double cw = 0;
      // With columns of 50, 30 and 20, a cell that spans 2 is 80 wide and the next one starts at
      // 80 and is 20 wide. Cells beyond the last column get the width 0.
      for (int k = 0; k < cell.colSpan && col < columns.size(); ++k) cw += columns[col++];
      if (cell.item) {
        // Notes the first box of the cell. A hidden item adds none, and the note is then removed.
        roots.push_back(band.boxes.size());
        std::size_t before = band.boxes.size();
        double h = LayoutAtomic(*cell.item, cx, 0, cw, row.height, band.boxes);
        if (band.boxes.size() == before) roots.pop_back();
        band.height = std::max(band.height, h);
      }
      cx += cw;
    }
    // Only a cell's outermost box is stretched; the content inside keeps its height. Lines are
    // left out because a new height would change their slope.
    for (std::size_t r : roots)
      if (band.boxes[r].kind != CBox::Line) band.boxes[r].h = band.height;
    return band;
  }

  // Appends the visible rows to `out`, each with the header rows to show above it after a page
  // break. `collect` gets copies, which the caller later turns into such header rows.
  void EmitRows(const std::vector<CTableRowDef>& rows, const std::vector<double>& columns, double x, std::vector<CBand>& out,
                std::vector<CBand>* collect, const CRepeat& repeat) {
    for (const CTableRowDef& r : rows) {
      std::optional<CBand> b = RowBand(r, columns, x);
      if (!b) continue;
      b->repeat = repeat;
      if (collect) collect->push_back(*b);
      out.push_back(std::move(*b));
    }
  }

  void LayoutTable(const CItem& it, double x, const std::vector<std::size_t>& rows, std::vector<CBand>& out) {
    // Right after EnterRegion the region's frame is on top. The references taken here remain
    // usable while groups push further frames, because a deque does not move its elements when it
    // grows at the end.
    const CFrame& region = m_frames.back();
    const CDataTable& table = *region.table;
    const CDataSetDef& ds = *region.dataSet;
    std::vector<CBand> header;
    std::size_t first = out.size();
    // The header rows carry no repeat themselves, or a page that opens with them would show them
    // twice.
    EmitRows(it.header, it.columnWidths, x, out, &header, nullptr);
    // Ties the header to the row below it; the size test makes sure that the band marked belongs
    // to this table.
    if (!out.empty() && out.size() > first) out.back().keepWithNext = true;
    CRepeat repeat = it.headerRepeat && !header.empty() ? std::make_shared<const std::vector<CBand>>(header) : nullptr;
    // Handles one group level per call: the rows are split by group k, each instance is passed on
    // to level k + 1, and past the last group the details are emitted. `rep` holds the headers to
    // repeat above bands at this depth and is extended by each group whose header repeats.
    std::function<void(std::size_t, const std::vector<std::size_t>&, CRepeat)> level =
        [&](std::size_t k, const std::vector<std::size_t>& groupRows, CRepeat rep) {
          if (k == it.groups.size()) {
            // Details with a grouping of their own appear once per instance instead of once per
            // row. No sorting is passed, so the instances follow the order of the rows.
            if (it.detailGrouping) {
              for (auto& inst : Partition(groupRows, *it.detailGrouping, {}, table, ds))
                InFrame(it.detailGrouping->name, &table, &ds, inst, [&] {
                  EmitRows(it.details, it.columnWidths, x, out, nullptr, rep);
                  return 0;
                });
              return;
            }
            for (std::size_t r : groupRows)
              InFrame("", &table, &ds, {r}, [&] {
                EmitRows(it.details, it.columnWidths, x, out, nullptr, rep);
                return 0;
              });
            return;
          }
          const CTableGroupDef& g = it.groups[k];
          auto instances = Partition(groupRows, g.grouping, g.sorting, table, ds);
          for (std::size_t i = 0; i < instances.size(); ++i) {
            InFrame(g.grouping.name, &table, &ds, instances[i], [&] {
              // Leaving here drops the whole instance: header, inner levels, details and footer.
              if (!g.hidden.Empty() && g.hidden.Evaluate(*this).ToBool()) return 0;
              std::size_t start = out.size();
              std::vector<CBand> groupHeader;
              EmitRows(g.header, it.columnWidths, x, out, &groupHeader, rep);
              if (out.size() > start) {
                out.back().keepWithNext = true;
                if (g.grouping.pageBreakAtStart) out[start].breakBefore = true;
              }
              CRepeat inner = rep;
              if (g.headerRepeat && !groupHeader.empty()) {
                // A new list is built because `rep` is shared with the neighbouring groups. The
                // outer headers come first, then this group's own, as on the page.
                auto combined = std::make_shared<std::vector<CBand>>(rep ? *rep : std::vector<CBand>{});
                for (CBand b : groupHeader) {
                  b.repeat = nullptr;
                  combined->push_back(std::move(b));
                }
                inner = combined;
              }
              std::size_t bodyStart = out.size();
              level(k + 1, instances[i], inner);
              // A group that emitted no header gets its page break on the first band of its
              // content instead.
              if (out.size() > start && g.grouping.pageBreakAtStart && bodyStart == start) out[start].breakBefore = true;
              // The footer takes `rep` and not `inner`: when it opens a new page, the outer
              // headers appear above it but this group's header does not.
              EmitRows(g.footer, it.columnWidths, x, out, nullptr, rep);
              if (out.size() > start && g.grouping.pageBreakAtEnd) out.back().breakAfter = true;
              return 0;
            });
          }
        };
    level(0, rows, repeat);
    EmitRows(it.footer, it.columnWidths, x, out, nullptr, repeat);
    // Tables tag their own bands, from the header to the footer; LayoutBody does this for the
    // other items.
    if (it.keepTogether) {
      int id = ++m_keepIds;
      for (std::size_t i = first; i < out.size(); ++i) out[i].keepId = id;
    }
  }

  void LayoutList(const CItem& it, double x, const std::vector<std::size_t>& rows, std::vector<CBand>& out) {
    const CFrame& region = m_frames.back();
    const CDataTable& table = *region.table;
    const CDataSetDef& ds = *region.dataSet;
    std::vector<std::vector<std::size_t>> instances;
    // With a grouping each group becomes an instance; otherwise each row does, in the order
    // EnterRegion sorted them.
    if (it.grouping) instances = Partition(rows, *it.grouping, it.sorting, table, ds);
    else
      for (std::size_t r : rows) instances.push_back({r});
    // Resolved once in the region's scope, so the frames of all instances look the same.
    CResolvedStyle st = Resolve(it.style);
    for (std::size_t i = 0; i < instances.size(); ++i) {
      InFrame(it.grouping ? it.grouping->name : std::string(), &table, &ds, instances[i], [&] {
        CBand band;
        CBox frame;
        frame.kind = CBox::Rect;
        frame.x = x, frame.w = it.width;
        ApplyFrame(frame, st);
        // Put in ahead of the children. Its height is filled in by index afterwards, once their
        // growth is known.
        band.boxes.push_back(frame);
        band.height = LayoutContainer(it.children, x, 0, it.height, band.boxes);
        band.boxes[0].h = band.height;
        // Breaks fall between instances only, with none before the first or after the last.
        if (it.grouping && it.grouping->pageBreakAtStart && i > 0) band.breakBefore = true;
        if (it.grouping && it.grouping->pageBreakAtEnd && i + 1 < instances.size()) band.breakAfter = true;
        out.push_back(std::move(band));
        return 0;
      });
    }
  }

  // ---- matrix ----

  struct CLeaf {
    std::vector<std::size_t> rows;                 // sorted row indices
    std::vector<std::pair<int, int>> path;         // (level, instance id) of each group level
    std::vector<std::vector<std::size_t>> scopes;  // the rows of each level's instance
    int subtotalLevel = -1;                        // the level whose subtotal this is
  };

  struct CInstance {
    int level;
    std::vector<std::size_t> rows;
    // The leaves under an instance, including subtotals of deeper levels, form one unbroken run.
    // Its start and length give the place and extent of the instance's header.
    std::size_t firstLeaf = 0, leafCount = 0;
  };

  // Walks the levels depth first and adds one leaf per innermost instance, and a subtotal leaf
  // after the instances it covers. Two years of two quarters with subtotals on both levels give
  // Q1, Q2, year total, Q1, Q2, year total, grand total; the first year has firstLeaf 0 and
  // leafCount 3.
  void BuildLeaves(const std::vector<CMatrixGroupDef>& groups, std::size_t level, const std::vector<std::size_t>& rows,
                   CLeaf prefix, std::vector<CLeaf>& leaves, std::vector<CInstance>& instances) {
    const CFrame& region = m_frames.back();
    if (level == groups.size()) {
      prefix.rows = rows;
      // Ascending order is required by the set_intersection in LayoutMatrix. The order on the page
      // is not affected, as it follows from the order of the leaves.
      std::sort(prefix.rows.begin(), prefix.rows.end());
      leaves.push_back(std::move(prefix));
      return;
    }
    const CMatrixGroupDef& g = groups[level];
    auto parts = Partition(rows, g.grouping, g.sorting, *region.table, *region.dataSet);
    for (auto& part : parts) {
      CInstance inst{static_cast<int>(level), part, leaves.size(), 0};
      // The recursion appends to the same vector and may move it, so the instance is reached by
      // index. Its leaf count is known only after the recursion.
      std::size_t index = instances.size();
      instances.push_back(inst);
      CLeaf next = prefix;
      next.path.emplace_back(static_cast<int>(level), static_cast<int>(index));
      next.scopes.push_back(part);
      BuildLeaves(groups, level + 1, part, next, leaves, instances);
      instances[index].leafCount = leaves.size() - instances[index].firstLeaf;
    }
    if (g.subtotal) {
      // The subtotal takes over path and scopes of the outer levels only, so its cells are
      // evaluated within the instance it belongs to.
      CLeaf total = prefix;
      total.rows = rows;
      std::sort(total.rows.begin(), total.rows.end());
      total.subtotalLevel = static_cast<int>(level);
      leaves.push_back(std::move(total));
    }
  }

  // Pushes the group scopes of a leaf (row or column) for evaluation.
  void PushLeafScopes(const std::vector<CMatrixGroupDef>& groups, const CLeaf& leaf) {
    // The search is for the region and not the top frame, because the row scopes may already be
    // pushed when those of a column follow.
    const CFrame& region = *RegionFrame();
    const CDataTable* table = region.table;
    const CDataSetDef* ds = region.dataSet;
    // A subtotal leaf has fewer scopes than there are groups. Nothing is popped here: the caller
    // cuts the stack back to its own depth.
    for (std::size_t k = 0; k < leaf.scopes.size(); ++k) m_frames.push_back(CFrame{groups[k].grouping.name, table, ds, leaf.scopes[k], 0, false});
  }

  void LayoutMatrix(const CItem& it, double x, const std::vector<std::size_t>& rows, std::vector<CBand>& out) {
    std::vector<CLeaf> rowLeaves, colLeaves;
    std::vector<CInstance> rowInst, colInst;
    // Rows and columns are split independently from the same region rows; a cell is later the
    // overlap of one leaf from each side.
    BuildLeaves(it.rowGroups, 0, rows, {}, rowLeaves, rowInst);
    BuildLeaves(it.columnGroups, 0, rows, {}, colLeaves, colInst);
    const CFrame region = m_frames.back();
    double headerWidth = 0;
    for (const auto& g : it.rowGroups) headerWidth += g.size;
    // The first width, height and cell definition serve for all cells, so each of these lists
    // needs at least one entry.
    double cellWidth = it.matrixColumnWidths[0], cellHeight = it.matrixRowHeights[0];
    std::size_t depth = m_frames.size();
    // Column headers: one band per column level, the corner over all of them.
    std::vector<CBand> header;
    for (std::size_t level = 0; level < it.columnGroups.size(); ++level) {
      CBand band;
      band.height = it.columnGroups[level].size;
      // The corner belongs to the first band but is as high as all levels together, so it reaches
      // over the header bands below. The band itself keeps the height of one level.
      if (level == 0 && it.corner) {
        double total = 0;
        for (const auto& g : it.columnGroups) total += g.size;
        std::size_t root = band.boxes.size();
        LayoutAtomic(*it.corner, x, 0, headerWidth, total, band.boxes);
        if (band.boxes.size() > root) band.boxes[root].h = total;
      }
      for (const CInstance& inst : colInst) {
        if (inst.level != static_cast<int>(level)) continue;
        m_frames.push_back(CFrame{it.columnGroups[level].grouping.name, region.table, region.dataSet, inst.rows, 0, false});
        // With a header width of 60 and cells of 40, an instance with firstLeaf 2 and leafCount 3
        // starts 140 to the right of x and is 120 wide.
        LayoutAtomic(*it.columnGroups[level].header, x + headerWidth + inst.firstLeaf * cellWidth, 0, inst.leafCount * cellWidth, band.height, band.boxes);
        m_frames.resize(depth);
      }
      for (std::size_t c = 0; c < colLeaves.size(); ++c) {
        const CLeaf& leaf = colLeaves[c];
        if (leaf.subtotalLevel != static_cast<int>(level)) continue;
        // Below a subtotal there are no deeper headers, so its box covers its own level and those
        // beneath it.
        double restHeight = 0;
        for (std::size_t l = level; l < it.columnGroups.size(); ++l) restHeight += it.columnGroups[l].size;
        LayoutAtomic(*it.columnGroups[level].subtotal, x + headerWidth + c * cellWidth, 0, cellWidth, restHeight, band.boxes);
      }
      // Ties the header levels to each other and to the first row, so that they are not left at
      // the bottom of a page.
      band.keepWithNext = true;
      header.push_back(band);
    }
    CRepeat repeat = header.empty() ? nullptr : std::make_shared<const std::vector<CBand>>(header);
    for (CBand& b : header) out.push_back(b);
    // Rows: the headers of every level beside each leaf, text in the first.
    for (std::size_t r = 0; r < rowLeaves.size(); ++r) {
      const CLeaf& leaf = rowLeaves[r];
      CBand band;
      band.height = cellHeight;
      band.repeat = repeat;
      std::vector<std::size_t> roots;
      double hx = x;
      for (std::size_t level = 0; level < it.rowGroups.size(); ++level) {
        const CMatrixGroupDef& g = it.rowGroups[level];
        // From the subtotal's level on the leaf has no instances. One box fills the remaining
        // header columns, and the loop ends there.
        if (leaf.subtotalLevel >= 0 && static_cast<int>(level) >= leaf.subtotalLevel) {
          if (static_cast<int>(level) == leaf.subtotalLevel) {
            double rest = 0;
            for (std::size_t l = level; l < it.rowGroups.size(); ++l) rest += it.rowGroups[l].size;
            PushLeafScopes(it.rowGroups, leaf);
            roots.push_back(band.boxes.size());
            band.height = std::max(band.height, LayoutAtomic(*g.subtotal, hx, 0, rest, cellHeight, band.boxes));
            m_frames.resize(depth);
          }
          break;
        }
        const CInstance& inst = rowInst[static_cast<std::size_t>(leaf.path[level].second)];
        // The header is laid out beside each leaf of its instance, but its text stays only at the
        // first. The others are blanked and the borders between them removed, so the run reads as
        // one tall cell.
        bool firstOfInstance = inst.firstLeaf == r;
        m_frames.push_back(CFrame{g.grouping.name, region.table, region.dataSet, inst.rows, 0, false});
        std::size_t root = band.boxes.size();
        double h = LayoutAtomic(*g.header, hx, 0, g.size, cellHeight, band.boxes);
        m_frames.resize(depth);
        if (band.boxes.size() > root) {
          roots.push_back(root);
          CBox& box = band.boxes[root];
          if (!firstOfInstance) box.text.clear(), box.value = CValue(), box.border[1].style = CBorderSide::None;
          // An instance with firstLeaf 2 and leafCount 3 covers rows 2 to 4. The bottom border
          // stays only at row 4, where 2 + 3 equals 4 + 1.
          if (inst.firstLeaf + inst.leafCount != r + 1) box.border[3].style = CBorderSide::None;
          // A row where the text was blanked does not need the header's height.
          if (firstOfInstance) band.height = std::max(band.height, h);
        }
        hx += g.size;
      }
      for (std::size_t c = 0; c < colLeaves.size(); ++c) {
        const CLeaf& col = colLeaves[c];
        std::vector<std::size_t> both;
        // Both lists are ascending, as this algorithm demands. A row leaf with {0, 2, 5} and a
        // column leaf with {2, 3, 5} give a cell over {2, 5}.
        std::set_intersection(leaf.rows.begin(), leaf.rows.end(), col.rows.begin(), col.rows.end(), std::back_inserter(both));
        // The cell's own rows go on top without a name, so fields and plain aggregates read them.
        // The group frames below let an aggregate name a row or column group and use all of its
        // rows, for instance for a share of the total.
        PushLeafScopes(it.rowGroups, leaf);
        PushLeafScopes(it.columnGroups, col);
        m_frames.push_back(CFrame{"", region.table, region.dataSet, both, 0, false});
        roots.push_back(band.boxes.size());
        std::size_t before = band.boxes.size();
        const CItem* cell = it.cells[0].get();
        // The value of a text cell without rows is not evaluated. Other kinds of item are laid out
        // even then, and a cell without an item only holds the row's height.
        double h = !cell ? cellHeight
                   : both.empty() && cell->kind == EItemKind::Textbox
                       ? EmptyCell(*cell, x + headerWidth + c * cellWidth, cellWidth, cellHeight, band.boxes)
                       : LayoutAtomic(*cell, x + headerWidth + c * cellWidth, 0, cellWidth, cellHeight, band.boxes);
        if (band.boxes.size() == before) roots.pop_back();
        m_frames.resize(depth);
        band.height = std::max(band.height, h);
      }
      // Done last, since a later cell may have made the band higher.
      for (std::size_t root : roots) band.boxes[root].h = band.height;
      out.push_back(std::move(band));
    }
  }

  // A matrix cell without rows: its frame and style, no value.
  double EmptyCell(const CItem& cell, double x, double w, double h, std::vector<CBox>& out) {
    CBox box;
    box.kind = CBox::Text;
    box.x = x, box.w = w, box.h = h;
    CResolvedStyle st = Resolve(cell.style);
    ApplyFrame(box, st);
    box.textStyle = st.text;
    out.push_back(box);
    return h;
  }

  // ---- charts ----

  double LayoutChart(const CItem& it, double x, double y, double w, double h, std::vector<CBox>& out);

  // ---- the body and its pages ----

  std::vector<CBand> LayoutBody() {
    // Places items by the same shift rule as LayoutContainer but keeps their bands apart, so that
    // Paginate can break between them. A table, list or matrix gives a band per row or instance,
    // another item a single one.
    std::vector<const CItem*> order;
    for (const auto& it : m_def.body) order.push_back(it.get());
    std::stable_sort(order.begin(), order.end(), [](const CItem* a, const CItem* b) { return a->top < b->top || (a->top == b->top && a->left < b->left); });
    struct CPlaced {
      double origBottom, newBottom;
    };
    std::vector<CPlaced> placed;
    std::vector<CBand> bands;
    for (const CItem* it : order) {
      double shift = 0;
      bool any = false;
      for (const CPlaced& p : placed)
        if (p.origBottom <= it->top + 0.01) shift = any ? std::max(shift, p.newBottom - p.origBottom) : p.newBottom - p.origBottom, any = true;
      double top = it->top + shift;
      std::vector<CBand> mine;
      // Tested here because LayoutRegion does not look at the item's visibility. The item is
      // recorded with no height, which moves what follows up.
      if (Hidden(*it)) {
        placed.push_back({it->top + it->height, top});
        continue;
      }
      if (it->kind == EItemKind::Table || it->kind == EItemKind::List || it->kind == EItemKind::Matrix) {
        mine = LayoutRegion(*it, it->left);
      } else {
        CBand band;
        band.height = LayoutAtomic(*it, it->left, 0, it->width, it->height, band.boxes);
        if (band.height < 0) band.height = 0;
        mine.push_back(std::move(band));
      }
      double cursor = top;
      for (CBand& b : mine) {
        b.y = cursor;
        cursor += b.height;
      }
      if (!mine.empty()) {
        if (it->pageBreakAtStart) mine.front().breakBefore = true;
        if (it->pageBreakAtEnd) mine.back().breakAfter = true;
        // Tables are left out, since LayoutTable has already given their bands an id.
        if (it->keepTogether && it->kind != EItemKind::Table) {
          int id = ++m_keepIds;
          for (CBand& b : mine) b.keepId = id;
        }
      }
      placed.push_back({it->top + it->height, cursor});
      for (CBand& b : mine) bands.push_back(std::move(b));
    }
    // Items side by side yield bands whose positions interleave, while Paginate expects them from
    // top to bottom. Being stable, the sort leaves bands at the same height in layout order.
    std::stable_sort(bands.begin(), bands.end(), [](const CBand& a, const CBand& b) { return a.y < b.y; });
    return bands;
  }

  struct CPlacedBand {
    // Not owned: it points into the body's bands or into a shared list of repeated headers, both
    // of which last until the pages are built.
    const CBand* band;
    // Measured from the top of the page's body area, below margin and page header.
    double top;
  };

  // Works in three passes: bands are assigned to pages, boxes are copied to their places, and
  // headers and footers are added once the number of pages is known. A band higher than a page is
  // placed at the top of one and runs over, as bands are not split.
  void Paginate(const std::vector<CBand>& bands, std::vector<CPage>& pages) {
    double headerH = m_def.pageHeader.present ? m_def.pageHeader.height : 0;
    double footerH = m_def.pageFooter.present ? m_def.pageFooter.height : 0;
    double avail = m_def.pageHeight - m_def.topMargin - m_def.bottomMargin - headerH - footerH;
    if (avail <= 1) throw CReportError("The page is too small for its margins, header and footer.");
    std::vector<std::vector<CPlacedBand>> placed(1);
    // pageStart is the body y at which the page begins, and offset the height of the headers
    // repeated on it. A band at 700 on a page that starts at 600 under 30 of headers has the top
    // 130.
    double pageStart = 0, offset = 0;
    bool breakPending = false;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const CBand& b = bands[i];
      double top = b.y - pageStart + offset;
      // This holds only for the very first band, because a new page receives its band at once. A
      // break requested there would leave a blank page and is passed over.
      bool empty = placed.back().empty();
      bool needBreak = false;
      if (!empty) {
        if (b.breakBefore || breakPending) needBreak = true;
        else if (top + b.height > avail + 0.01) needBreak = true;
        else if (b.keepId >= 0 && (i == 0 || bands[i - 1].keepId != b.keepId)) {
          // Looked at from the first band of a block only. The end is the lowest edge of its
          // bands, not simply that of the last.
          double blockEnd = b.y + b.height;
          for (std::size_t j = i + 1; j < bands.size() && bands[j].keepId == b.keepId; ++j) blockEnd = std::max(blockEnd, bands[j].y + bands[j].height);
          double block = blockEnd - b.y;
          // A block higher than a page would have to be split anyway and is not moved. With 500
          // available, a block of 150 at 400 would end at 550 and goes to the next page.
          if (block <= avail && top + block > avail + 0.01) needBreak = true;
        } else if (b.keepWithNext && i + 1 < bands.size()) {
          // A header is not left alone at the bottom of a page.
          std::size_t j = i + 1;
          // Passes over the run of tied headers to the first band that is not tied to its
          // successor, at most eight bands ahead. For two headers and a detail row, j ends at the
          // detail row, so all three have to fit.
          while (j < bands.size() && bands[j - 1].keepWithNext && j < i + 8) {
            if (!bands[j].keepWithNext) break;
            ++j;
          }
          if (j < bands.size()) {
            double end = bands[j].y + bands[j].height - b.y;
            if (end <= avail && top + end > avail + 0.01) needBreak = true;
          }
        }
      }
      // The request came from the band before and is used up by this one, whether or not it caused
      // the break.
      breakPending = false;
      if (needBreak) {
        placed.emplace_back();
        // Positions on the new page count from this band, below any headers repeated for it.
        pageStart = b.y;
        offset = 0;
        if (b.repeat)
          for (const CBand& h : *b.repeat) {
            placed.back().push_back({&h, offset});
            offset += h.height;
          }
        top = offset;
      }
      placed.back().push_back({&b, top});
      // Takes effect at the next band, so a break after the last one adds no page.
      if (b.breakAfter) breakPending = true;
    }
    int total = static_cast<int>(placed.size());
    double bodyTop = m_def.topMargin + headerH;
    for (int p = 0; p < total; ++p) {
      CPage page;
      page.width = m_def.pageWidth;
      page.height = m_def.pageHeight;
      for (const CPlacedBand& pb : placed[static_cast<std::size_t>(p)])
        for (CBox box : pb.band->boxes) {
          // The box is a copy, since a repeated header's boxes go onto several pages.
          box.x += m_def.leftMargin;
          box.y += bodyTop + pb.top;
          page.boxes.push_back(std::move(box));
        }
      pages.push_back(std::move(page));
    }
    // The page header and footer, knowing the page count and what each page holds.
    for (int p = 0; p < total; ++p) {
      CPage& page = pages[static_cast<std::size_t>(p)];
      // Collected from this page before its sections are added, so their own boxes do not count as
      // page content. Repeated headers do count, and the values are in order of placement.
      m_pageItems.clear();
      for (const CBox& box : page.boxes)
        if (!box.name.empty() && box.kind == CBox::Text) m_pageItems[box.name].push_back(box.value);
      m_pageMode = true;
      m_pageNumber = p + 1;
      m_totalPages = total;
      auto section = [&](const CSectionDef& s, double top) {
        if (!s.present) return;
        // With several pages the section may be left out on the first and on the last. A lone page
        // is both, and loses the section only if both options are off.
        if ((p == 0 && !s.printOnFirstPage && total > 1) || (p == total - 1 && !s.printOnLastPage && total > 1)) return;
        if (total == 1 && !s.printOnFirstPage && !s.printOnLastPage) return;
        std::vector<CBox> boxes;
        CBox frame;
        frame.kind = CBox::Rect;
        frame.x = m_def.leftMargin;
        frame.y = top;
        frame.w = m_def.pageWidth - m_def.leftMargin - m_def.rightMargin;
        frame.h = s.height;
        ApplyFrame(frame, Resolve(s.style));
        boxes.push_back(frame);
        // The height returned is not used: the room for the body is already fixed, so growing
        // content does not enlarge the section.
        LayoutContainer(s.items, m_def.leftMargin, top, s.height, boxes);
        for (CBox& b : boxes) page.boxes.push_back(std::move(b));
      };
      section(m_def.pageHeader, m_def.topMargin);
      section(m_def.pageFooter, m_def.pageHeight - m_def.bottomMargin - footerH);
      m_pageMode = false;
    }
  }

  friend struct CRegionScope;

  const CProcessInput& m_in;
  const CReportDefinition& m_def;
  CTextEngine& m_text;
  std::vector<std::string>& m_warnings;
  // Not null once the constructor has run: either the default culture or the one the report's
  // Language named.
  const CCulture* m_culture;
  // A deque: pushing a scope never moves the ones below, which callers hold.
  std::deque<CFrame> m_frames;
  std::map<std::pair<const void*, std::string>, CValue> m_aggregateMemo;
  struct CFieldSlot {
    const CDataSetDef* dataSet = nullptr;
    const CDataTable* table = nullptr;
    std::string name;
    const std::string* namePtr = nullptr;  // where the name was last seen (a hint only)
    const CFieldDef* def = nullptr;
    // A column that was not found is remembered as -1 as well, so the table is not searched again
    // for it.
    int column = -1;
  };
  std::array<CFieldSlot, 8> m_fieldSlots;
  // Only ever counts up; the slot used is this number modulo the size of the array.
  std::size_t m_nextFieldSlot = 0;
  // The non-constant expressions of each style in a fixed order, on which the keys in
  // m_variableStyles depend.
  std::map<const CStyleDef*, std::vector<const CExpression*>> m_styleVariables;
  std::map<const CStyleDef*, std::map<std::string, CResolvedStyle>> m_variableStyles;
  // Row indices of each data set after its own filters, by data set name.
  std::map<std::string, std::vector<std::size_t>> m_dataSetRows;
  std::map<std::string, CValue> m_itemValues;
  std::set<std::string> m_warned;
  // One counter for tables and body items, so that two neighbouring blocks cannot share a keep id.
  int m_keepIds = 0, m_pictureIds = 0;
  std::map<const CStyleDef*, CResolvedStyle> m_styles;
  // Running values so far, by aggregate and frame number. Numbers are not given out twice, so the
  // values of a scope that has ended cannot pass for those of a new one.
  std::map<std::pair<const void*, std::uint64_t>, std::vector<CValue>> m_running;
  // Raised before use, which leaves 0 free to mean that a frame has no number yet.
  std::uint64_t m_frameIds = 0;
  CResolvedStyle m_scratchStyle;
  bool m_pageMode = false;
  int m_pageNumber = 0, m_totalPages = 0, m_pageInstance = -1;
  // Filled anew for each page, just before its header and footer are laid out.
  std::map<std::string, std::vector<CValue>> m_pageItems;
};

#include "reportengine/chart.inc"

// ---- parameters ----

CValue FromText(const std::string& text, const std::string& type, const std::string& name) {
  // The conversion itself is left to CValue; a text it rejects becomes an error that names the
  // parameter. A type not listed here keeps the value as text.
  try {
    if (type == "Boolean") return CValue(text).ToBool();
    if (type == "Integer") return CValue(text).ToInt();
    if (type == "Float") return CValue(text).ToDouble();
    if (type == "DateTime") return CValue(text).ToDate();
  } catch (const CReportError&) {
    throw CReportError("The value provided for the report parameter '" + name + "' is not valid for its type.");
  }
  return CValue(text);
}

CValue Coerce(const CValue& v, const std::string& type, const std::string& name) {
  // Null passes through unconverted, since ResolveParameters decides later whether the parameter
  // allows it.
  if (v.IsNull()) return v;
  if (v.Type() == CValue::EType::String) return FromText(v.AsStringRaw(), type, name);
  try {
    if (type == "Boolean") return v.ToBool();
    if (type == "Integer") return v.ToInt();
    if (type == "Float") return v.ToDouble();
    if (type == "DateTime") return v.ToDate();
  } catch (const CReportError&) {
    throw CReportError("The value provided for the report parameter '" + name + "' is not valid for its type.");
  }
  // For String, and for a type not listed above, the value is turned into its text.
  return CValue(v.ToText());
}

// Evaluates default values: they see the parameters resolved before them.
class CParameterContext : public IEvalContext {
 public:
  // Refers to the list that ResolveParameters is still filling, so a default can read exactly the
  // parameters defined before its own.
  CParameterContext(const std::vector<CResolvedParameter>& done, CDateTime now) : m_done(done), m_now(now) {}
  const CCulture& Culture() const override { return DefaultCulture(); }
  CValue Field(const std::string& name) override { throw CReportError("A parameter default refers to the field \"" + name + "\"."); }
  bool FieldMissing(const std::string&) override { return true; }
  CValue Parameter(const std::string& name, std::string_view prop) override {
    for (const CResolvedParameter& p : m_done)
      if (p.name == name) {
        if (prop == "Count") return static_cast<std::int64_t>(p.values.size());
        const CValueList& l = prop == "Label" ? p.labels : p.values;
        if (p.multiValue) return l;
        return l.empty() ? CValue() : l.front();
      }
    throw CReportError("A parameter default refers to the parameter \"" + name + "\", which comes later or does not exist.");
  }
  CValue Global(const std::string& name) override { return name == "ExecutionTime" ? CValue(m_now) : CValue(std::string()); }
  CValue User(const std::string&) override { return std::string(); }
  CValue ReportItem(const std::string& name) override { throw CReportError("A parameter default refers to the report item \"" + name + "\"."); }
  void ForEachRow(const std::string&, bool, const std::function<void()>&) override { throw CReportError("A parameter default uses an aggregate."); }
  // There are no rows here, so the answer is that no previous one exists.
  bool OnPreviousRow(const std::function<void()>&) override { return false; }

 private:
  const std::vector<CResolvedParameter>& m_done;
  CDateTime m_now;
};

}  // namespace

// Accepts six hex digits after a number sign, eight with the leading alpha pair dropped, or a name
// from the table in any case. "#80FF0000" gives 0xFF0000. `rgb` is written only when the result is
// true.
bool ParseColor(std::string_view text, std::uint32_t& rgb) {
  if (!text.empty() && text[0] == '#') {
    std::string hex(text.substr(1));
    if (hex.size() == 8) hex = hex.substr(2);  // #AARRGGBB
    // The digits are checked before stoul, which would itself accept a sign or a 0x prefix and
    // throw on other text.
    if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    rgb = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    return true;
  }
  // Length is compared as well, because the view need not end in a zero byte and a name must not
  // match a longer text that begins with it.
  for (const CNamedColor& c : kColors)
    if (text.size() == std::strlen(c.name) && strncasecmp(text.data(), c.name, text.size()) == 0) {
      rgb = c.rgb;
      return true;
    }
  return false;
}

// Works through the parameters in definition order. Given texts win over a data set default, and
// that over default expressions. The values are then checked for gaps, cut to one for a
// single-value parameter and given labels. The first problem found ends the whole call with an
// exception.
std::vector<CResolvedParameter> ResolveParameters(const CReportDefinition& def, const std::map<std::string, std::vector<std::string>>& given,
                                                  const CDataMap& data, CDateTime executionTime) {
  std::vector<CResolvedParameter> out;
  // Names the report does not define are refused before any default is evaluated.
  for (const auto& [name, values] : given)
    if (std::none_of(def.parameters.begin(), def.parameters.end(), [&](const CParameterDef& p) { return p.name == name; }))
      throw CReportError("An attempt was made to set a report parameter '" + name + "' that is not defined in this report.");
  for (const CParameterDef& p : def.parameters) {
    CResolvedParameter r;
    r.name = p.name;
    r.multiValue = p.multiValue;
    CParameterContext ctx(out, executionTime);
    // Reads one column of a data set, translating the field name to its source column where a
    // definition gives one. Without `all` it stops after the first row; an empty table gives no
    // values, which for a default later counts as missing.
    auto fromSet = [&](const std::string& dsName, const std::string& field, bool all) {
      CValueList values;
      auto it = data.find(dsName);
      if (it == data.end() || !it->second) throw CReportError("A data source instance has not been supplied for the data source '" + dsName + "'.");
      const CDataSetDef* ds = def.DataSet(dsName);
      std::string column = field;
      if (ds)
        for (const CFieldDef& f : ds->fields)
          if (f.name == field && !f.dataField.empty()) column = f.dataField;
      int c = it->second->Column(column);
      if (c < 0) throw CReportError("The parameter \"" + p.name + "\" takes the field \"" + field + "\", which the data set \"" + dsName + "\" does not have.");
      for (const auto& row : it->second->rows) {
        values.push_back(row[static_cast<std::size_t>(c)]);
        if (!all) break;
      }
      return values;
    };
    auto g = given.find(p.name);
    if (g != given.end()) {
      for (const std::string& t : g->second) r.values.push_back(FromText(t, p.dataType, p.name));
    } else if (!p.defaultDataSet.empty()) {
      for (const CValue& v : fromSet(p.defaultDataSet, p.defaultValueField, p.multiValue)) r.values.push_back(Coerce(v, p.dataType, p.name));
    } else if (p.hasDefault) {
      for (const CExpression& e : p.defaults) {
        CValue v = e.Evaluate(ctx);
        // A default expression may return a list, which supplies several values at once.
        if (v.Type() == CValue::EType::List)
          for (const CValue& x : v.AsListRaw()) r.values.push_back(Coerce(x, p.dataType, p.name));
        else r.values.push_back(Coerce(v, p.dataType, p.name));
      }
    }
    // A parameter needs at least one value, and a null among them is accepted only where the
    // definition allows it.
    bool missing = r.values.empty() || (!p.nullable && std::any_of(r.values.begin(), r.values.end(), [](const CValue& v) { return v.IsNull(); }));
    if (r.values.empty() && p.nullable && g == given.end() && !p.hasDefault) missing = true;
    // An empty text counts as missing for a single-value String parameter unless blanks are
    // allowed. The first value is tested because it is the one that will be kept.
    if (!r.values.empty() && !p.allowBlank && p.dataType == "String" && !p.multiValue &&
        r.values.front().Type() == CValue::EType::String && r.values.front().AsStringRaw().empty())
      missing = true;
    if (missing) throw CReportError("The '" + p.name + "' parameter is missing a value", CReportError::kMissingParameterValue);
    if (!p.multiValue && r.values.size() > 1) r.values.resize(1);
    // Labels: the valid value's label, else the value's text.
    CValueList validValues, validLabels;
    for (const auto& [value, label] : p.validValues) {
      // Converted to the parameter's type, so that the comparison below does not set a text
      // against a number.
      validValues.push_back(Coerce(value.Evaluate(ctx), p.dataType, p.name));
      validLabels.push_back(label.Evaluate(ctx));
    }
    if (!p.validDataSet.empty()) {
      auto it = data.find(p.validDataSet);
      // If the table was not supplied, the labels fall back to what was gathered above or to the
      // values' own text instead of failing.
      if (it != data.end() && it->second) {
        validValues = fromSet(p.validDataSet, p.validValueField, true);
        validLabels = fromSet(p.validDataSet, p.validLabelField, true);
      }
    }
    for (const CValue& v : r.values) {
      // The valid values serve only to find labels here: a value without a match stays and is
      // labelled with its own text, and the first match wins.
      CValue label = v.IsNull() ? CValue() : CValue(v.ToText());
      for (std::size_t i = 0; i < validValues.size(); ++i)
        if (Compare(Coerce(validValues[i], p.dataType, p.name), v) == 0) {
          label = validLabels[i];
          break;
        }
      r.labels.push_back(label);
    }
    // From here on the defaults of later parameters can refer to this one.
    out.push_back(std::move(r));
  }
  return out;
}

CRenderedReport ProcessReport(const CProcessInput& input, CTextEngine& text) {
  // Starts with the definition's own warnings. The processor appends to this vector through a
  // reference, so it may be moved into the result only after Run has finished.
  std::vector<std::string> warnings = input.definition->warnings;
  CProcessor p(input, text, warnings);
  CRenderedReport r = p.Run();
  r.warnings = std::move(warnings);
  return r;
}

}  // namespace reportengine
