// The spreadsheet output: one sheet whose grid comes from the edges of the
// body's items, merged cells where an item spans several, typed cells with the
// report's formats translated, and its fonts, fills and borders.
#include <xlsxwriter.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <map>

#include "platform/base/temp-path.h"
#include "reportengine/culture.h"
#include "reportengine/render.h"

namespace reportengine {

namespace {

// The distinct edges, those closer than half a point taken as one.
std::vector<double> Edges(std::vector<double> v) {
  // The list is sorted first, so each edge need only be compared with the last one kept. With 10,
  // 10.4 and 10.8, the 10.4 falls to 10, but 10.8 is 0.8 above 10 and stays. An edge that is
  // dropped thus lies at most half a point above the one that stands for it.
  std::sort(v.begin(), v.end());
  std::vector<double> out;
  for (double e : v)
    if (out.empty() || e - out.back() > 0.5) out.push_back(e);
  return out;
}

// Subtracting the same half point that Edges allows finds the kept edge that stands for v. With
// edges 0, 10 and 20, a v of 10.4 looks for 9.9 and gets index 1. The two tolerances must stay
// equal.
std::size_t EdgeIndex(const std::vector<double>& edges, double v) {
  auto it = std::lower_bound(edges.begin(), edges.end(), v - 0.5);
  return static_cast<std::size_t>(it - edges.begin());
}

// Only solid lines take their weight from the width: 1 point is thin, 1.5 medium and 2.5 thick.
uint8_t BorderKind(const CBorderSide& s) {
  switch (s.style) {
    case CBorderSide::None: return LXW_BORDER_NONE;
    case CBorderSide::Dashed: return LXW_BORDER_DASHED;
    case CBorderSide::Dotted: return LXW_BORDER_DOTTED;
    case CBorderSide::Double: return LXW_BORDER_DOUBLE;
    case CBorderSide::Solid: return s.width >= 2.5 ? LXW_BORDER_THICK : s.width >= 1.5 ? LXW_BORDER_MEDIUM : LXW_BORDER_THIN;
  }
  return LXW_BORDER_NONE;
}

// The destructor removes the workbook before the folder, because rmdir takes only an empty one. It
// knows the file by name, so the name must match the one RenderExcel writes.
class CTempDir {
 public:
  // A new folder of this user's alone, in the user's temporary folder.
  CTempDir() : m_path(platform::MakeTempFolder("reportengine-").string()) {
    if (m_path.empty()) throw CReportError("No temporary folder for the workbook could be made.");
  }
  ~CTempDir() {
    std::remove((m_path + "/report.xlsx").c_str());
    rmdir(m_path.c_str());
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

// Two passes over the flow collect the boxes that get cells and their edges. The edges become the
// grid, each box is placed on it, and the closed file is read back as bytes.
CBytes RenderExcel(const CRenderedReport& report) {
  const CCulture& culture = FindCulture(report.language) ? *FindCulture(report.language) : DefaultCulture();
  std::vector<const CBox*> cells;
  std::vector<double> xs, ys;
  // Charts become pictures: their frames take cells, their parts are painted.
  std::map<int, CPage> pictures;
  for (const CBox& b : report.flow.boxes) {
    if (!b.picture) continue;
    // The first box with a picture number is the frame: it sets the page size, takes a cell and
    // moves to the page's origin. Later boxes with that number are only painted.
    auto [it, first] = pictures.try_emplace(b.picture);
    CPage& page = it->second;
    if (first) {
      page.width = b.w, page.height = b.h;
      cells.push_back(&b);
      xs.push_back(b.x), xs.push_back(b.x + b.w);
      ys.push_back(b.y), ys.push_back(b.y + b.h);
      page.boxes.push_back(b);
      page.boxes.back().x = page.boxes.back().y = 0;
      continue;
    }
    // The frame is taken to be the last cell added, so a picture's boxes must stand together in
    // the flow, frame first. This is also why pictures have a pass of their own before the other
    // boxes.
    const CBox& frame = *cells.back();
    CBox part = b;
    part.x -= frame.x, part.y -= frame.y;
    page.boxes.push_back(std::move(part));
  }
  for (const CBox& b : report.flow.boxes) {
    // Boxes no more than half a point wide or high are left out, since their two edges would merge
    // into one and leave no cell to fill.
    if (b.picture || b.kind == CBox::Line || b.kind == CBox::Polygon || b.w <= 0.5 || b.h <= 0.5) continue;
    if (b.kind == CBox::Rect && !b.hasBackground) continue;
    cells.push_back(&b);
    xs.push_back(b.x), xs.push_back(b.x + b.w);
    ys.push_back(b.y), ys.push_back(b.y + b.h);
  }
  std::vector<double> colEdges = Edges(xs), rowEdges = Edges(ys);
  // The folder lives until the function returns or throws, so the file must be read before then.
  CTempDir dir;
  std::string file = dir.Path() + "/report.xlsx";
  lxw_workbook_options options = {};
  std::string tmp = dir.Path();
  options.tmpdir = tmp.data();
  lxw_workbook* wb = workbook_new_opt(file.c_str(), &options);
  if (!wb) throw CReportError("The workbook could not be created.");
  std::string sheetName;
  // Excel forbids these characters in a sheet name, and allows it 31 characters.
  for (char c : report.name.empty() ? std::string("Sheet1") : report.name)
    if (!std::strchr("[]:*?/\\", c)) sheetName += c;
  if (sheetName.empty()) sheetName = "Sheet1";
  if (sheetName.size() > 31) sheetName.resize(31);
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheetName.c_str());
  // The library answers null for a name it refuses; with a null name it picks its own.
  if (!ws) ws = workbook_add_worksheet(wb, nullptr);
  // Widths go from points to pixels at 96 per inch, so 72 points make 96 pixels, while row heights
  // are given in points. Writing c + 1 < size keeps an empty edge list from wrapping around.
  for (std::size_t c = 0; c + 1 < colEdges.size(); ++c)
    worksheet_set_column_pixels(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                static_cast<uint32_t>(std::lround((colEdges[c + 1] - colEdges[c]) * 96 / 72)), nullptr);
  for (std::size_t r = 0; r + 1 < rowEdges.size(); ++r)
    worksheet_set_row(ws, static_cast<lxw_row_t>(r), rowEdges[r + 1] - rowEdges[r], nullptr);

  std::map<std::string, lxw_format*> formats;
  std::list<CBytes> keepAlive;  // picture bytes, until the workbook is closed
  // Boxes of the same look share one workbook format. The key must name every property set below,
  // or boxes that differ in it would get each other's look.
  auto formatOf = [&](const CBox& b, const std::string& numFormat) {
    const CTextStyle& t = b.textStyle;
    char key[512];
    std::snprintf(key, sizeof key, "%s|%g|%d%d%d%d|%06x|%d|%06x|%d|%d", t.family.c_str(), t.size, t.bold, t.italic, t.underline, t.strikeout,
                  t.color, b.hasBackground, b.background, static_cast<int>(t.align), static_cast<int>(t.valign));
    std::string k = key + numFormat;
    for (const CBorderSide& s : b.border) k += "|" + std::to_string(BorderKind(s)) + ":" + std::to_string(s.color);
    auto found = formats.find(k);
    if (found != formats.end()) return found->second;
    lxw_format* f = workbook_add_format(wb);
    format_set_font_name(f, t.family.c_str());
    format_set_font_size(f, t.size);
    if (t.bold) format_set_bold(f);
    if (t.italic) format_set_italic(f);
    if (t.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
    if (t.strikeout) format_set_font_strikeout(f);
    format_set_font_color(f, t.color);
    if (b.hasBackground) {
      format_set_pattern(f, LXW_PATTERN_SOLID);
      format_set_bg_color(f, b.background);
    }
    format_set_align(f, t.align == CTextStyle::Center ? LXW_ALIGN_CENTER : t.align == CTextStyle::Right ? LXW_ALIGN_RIGHT : LXW_ALIGN_LEFT);
    format_set_align(f, t.valign == CTextStyle::Middle ? LXW_ALIGN_VERTICAL_CENTER : t.valign == CTextStyle::Bottom ? LXW_ALIGN_VERTICAL_BOTTOM : LXW_ALIGN_VERTICAL_TOP);
    format_set_text_wrap(f);
    format_set_left(f, BorderKind(b.border[0]));
    format_set_top(f, BorderKind(b.border[1]));
    format_set_right(f, BorderKind(b.border[2]));
    format_set_bottom(f, BorderKind(b.border[3]));
    format_set_left_color(f, b.border[0].color);
    format_set_top_color(f, b.border[1].color);
    format_set_right_color(f, b.border[2].color);
    format_set_bottom_color(f, b.border[3].color);
    if (!numFormat.empty()) format_set_num_format(f, numFormat.c_str());
    formats.emplace(k, f);
    return f;
  };

  // Texts and pictures take their cells first; a filled frame around them
  // gets only what is left, so that no two merged ranges overlap.
  std::stable_sort(cells.begin(), cells.end(), [](const CBox* a, const CBox* b) { return (a->kind == CBox::Rect) < (b->kind == CBox::Rect); });
  std::vector<std::vector<char>> used(rowEdges.size(), std::vector<char>(colEdges.size(), 0));
  for (const CBox* b : cells) {
    // The end indexes are exclusive: a box from edge 2 to edge 5 covers columns 2, 3 and 4.
    auto c0 = static_cast<lxw_col_t>(EdgeIndex(colEdges, b->x)), c1 = static_cast<lxw_col_t>(EdgeIndex(colEdges, b->x + b->w));
    auto r0 = static_cast<lxw_row_t>(EdgeIndex(rowEdges, b->y)), r1 = static_cast<lxw_row_t>(EdgeIndex(rowEdges, b->y + b->h));
    if (c1 <= c0 || r1 <= r0) continue;
    bool overlaps = false;
    for (lxw_row_t r = r0; r < r1 && !overlaps; ++r)
      for (lxw_col_t c = c0; c < c1 && !overlaps; ++c) overlaps = used[r][c];
    // A rectangle that meets a taken cell is dropped whole.
    if (overlaps) {
      if (b->kind == CBox::Rect) continue;
      c1 = c0 + 1, r1 = r0 + 1;  // what overlaps keeps its first cell, unmerged
      if (used[r0][c0]) continue;
    }
    for (lxw_row_t r = r0; r < r1; ++r)
      for (lxw_col_t c = c0; c < c1; ++c) used[r][c] = 1;
    std::string numFormat;
    const CValue& v = b->value;
    bool typed = b->kind == CBox::Text && (v.IsNumeric() || v.Type() == CValue::EType::DateTime);
    if (typed) {
      numFormat = SpreadsheetFormat(b->format, v, culture);
      // Without a translated format the value is written as the text the report shows.
      if (numFormat.empty()) typed = false;
    }
    lxw_format* f = formatOf(*b, typed ? numFormat : std::string());
    // A merge needs at least two cells and inclusive ends. It comes before the writes below, which
    // then fill its top left cell.
    if (c1 - c0 > 1 || r1 - r0 > 1) worksheet_merge_range(ws, r0, c0, r1 - 1, c1 - 1, "", f);
    if (b->picture) {
      CTextEngine text;
      const CBytes& png = keepAlive.emplace_back(EncodePng(RasterizePage(pictures[b->picture], text, 96, 96)));
      lxw_image_options io = {};
      io.object_position = LXW_OBJECT_MOVE_AND_SIZE;
      worksheet_insert_image_buffer_opt(ws, r0, c0, png.data(), png.size(), &io);
      continue;
    }
    if (b->kind == CBox::Image && b->image) {
      lxw_image_options io = {};
      io.object_position = LXW_OBJECT_MOVE_AND_SIZE;
      worksheet_insert_image_buffer_opt(ws, r0, c0, b->image->data(), b->image->size(), &io);
      continue;
    }
    if (typed && v.Type() == CValue::EType::DateTime) {
      CCivilTime t = ToCivil(v.AsDateRaw());
      lxw_datetime dt = {t.year, t.month, t.day, t.hour, t.minute, t.second + t.millisecond / 1000.0};
      worksheet_write_datetime(ws, r0, c0, &dt, f);
    } else if (typed) {
      worksheet_write_number(ws, r0, c0, v.ToDouble(), f);
    } else if (b->kind == CBox::Text && v.Type() == CValue::EType::Bool) {
      worksheet_write_boolean(ws, r0, c0, v.AsBoolRaw(), f);
    } else if (!b->text.empty()) {
      worksheet_write_string(ws, r0, c0, b->text.c_str(), f);
    } else {
      // An empty box still writes a blank, so that its fill and borders appear.
      worksheet_write_blank(ws, r0, c0, f);
    }
  }
  // Closing is what writes the file, so it must come before the reading.
  lxw_error err = workbook_close(wb);
  if (err != LXW_NO_ERROR) throw CReportError(std::string("The workbook could not be written: ") + lxw_strerror(err));
  std::ifstream in(file, std::ios::binary);
  CBytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (out.empty()) throw CReportError("The workbook could not be read back.");
  return out;
}

}  // namespace reportengine
