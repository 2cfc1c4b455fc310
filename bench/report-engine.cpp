// The report engine on a grouped audit table (the engine's grouped-table
// definition: a group per user with header and footer, four cells a row, sums,
// running numbers, formats):
//   - 10,000 rows processed, laid out and rendered to PDF (target: 2 s);
//   - 50,000 rows processed and laid out, in rows per second (target: 100,000;
//     processing and layout are one pass in the engine, so the figure holds both);
//   - the same 50,000 rows painted to PDF and the first page to PNG;
//   - the anchor: Pango laying out and drawing the same detail texts alone on
//     letter pages (the shaping limit); layout and painting should stay within
//     twice it.
// Usage: bench-report-engine [repetitions (3)] [process]
//   "process": only the 50,000 rows processed and laid out (for a profiler).
// First: the platform types it brings must come before glib defines TRUE and FALSE.
#include "bench-run.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench-stats.h"
#include "reportengine/layout.h"
#include "reportengine/local-report.h"
#include "reportengine/text.h"

namespace {

using namespace reportengine;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::shared_ptr<CDataTable> Events(int rows) {
  auto t = std::make_shared<CDataTable>();
  t->columns = {"login", "action", "amount", "at"};
  t->rows.reserve(rows);
  for (int n = 0; n < rows; ++n) {
    const std::string user = "user" + std::to_string(n % 40);
    std::string action = n % 7 == 3 ? "Changed the password policy of the domain controllers group and notified every administrator"
                                    : std::string(n % 2 ? "Login" : "Logout") + " #" + std::to_string(n);
    const double amount = (n * 37 % 1000) / 8.0 - 20;
    t->rows.push_back({CValue(user), CValue(action), CValue(amount),
                       CValue(FromCivil(2024, 5, 1 + n / 24 % 28, n % 24, n * 7 % 60))});
  }
  return t;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Load(CLocalReport& report, const std::string& definition, int rows) {
  report.Reset();
  report.LoadReportDefinition(definition);
  report.DataSources().Add("Events", Events(rows));
  report.SetExecutionTime(FromCivil(2024, 6, 1));
  report.SetPdfCreationDate("2024-06-01T00:00:00");
}

// Pango alone: the detail rows' four texts laid out in their columns and drawn,
// 50 rows to a letter page of a PDF surface.
double PangoAlone(const CDataTable& table) {
  const auto start = Clock::now();
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }, nullptr, 612, 792);
  cairo_t* cr = cairo_create(surface);
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* font = pango_font_description_from_string("Arial 10");
  const double widths[] = {144, 108, 144, 72};
  char text[64];
  int row = 0;
  for (const auto& r : table.rows) {
    const std::string cells[] = {r[1].ToText(), (std::snprintf(text, sizeof text, "%.2f", r[2].AsDoubleRaw()), text),
                                 "2024-05-01 10:00", std::to_string(row % 1000 + 1)};
    double x = 36;
    for (int c = 0; c < 4; ++c) {
      PangoLayout* layout = pango_layout_new(context);
      pango_layout_set_font_description(layout, font);
      pango_layout_set_width(layout, static_cast<int>(widths[c] * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_text(layout, cells[c].c_str(), -1);
      cairo_move_to(cr, x, 36 + (row % 50) * 14.4);
      pango_cairo_show_layout(cr, layout);
      g_object_unref(layout);
      x += widths[c];
    }
    if (++row % 50 == 0) cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  pango_font_description_free(font);
  g_object_unref(context);
  g_object_unref(map);
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[2]) != "process") {
    std::fprintf(stderr, "bench-report-engine: the second argument is \"process\" or nothing, not \"%s\"\n", argv[2]);
    return 2;
  }
  // The word "process" after the repetitions is read below.
  const bench::CRun benchRun(std::min(argc, 2), argv, "The report engine on a grouped audit table (the engine's grouped-table definition: a group per user with header and footer, four cells a row, sums, running numbers, formats): - 10,000 rows processed, laid out and rendered to PDF (target: 2 s); - 50,000 rows processed and laid out, in rows per second (target: 100,000; processing and layout are one pass in the engine, so the figure holds both); - the same 50,000 rows painted to PDF and the first page to PNG; - the anchor: Pango laying out and drawing the same detail texts alone on letter pages (the shaping limit); layout and painting should ... Add \"process\" after the repetitions to run the processing alone, for a profiler.", {{"repetitions", 3}});
  const int repetitions = benchRun.Int(0);
  SetFontConfigFile(REPORT_FONTS_CONF);
  const std::string definition = ReadFile(REPORT_DEFINITION);
  if (definition.empty()) {
    std::fprintf(stderr, "bench-report-engine: cannot read %s\n", REPORT_DEFINITION);
    return 1;
  }
  if (argc > 2 && std::string(argv[2]) == "process") {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
      CLocalReport report;
      Load(report, definition, 50000);
      const auto start = Clock::now();
      report.Process();
      times.push_back(Seconds(start));
    }
    std::printf("50,000 rows processed and laid out: %.3f s, %.0f rows/s\n", bench::Median(times),
                50000 / bench::Median(times));
    return 0;
  }
  std::vector<double> small, process, pdf, png, anchor;
  int pages = 0;
  for (int i = 0; i < repetitions; ++i) {
    CLocalReport report;
    Load(report, definition, 10000);
    auto start = Clock::now();
    report.Process();
    report.Render("PDF");
    small.push_back(Seconds(start));

    Load(report, definition, 50000);
    start = Clock::now();
    report.Process();
    process.push_back(Seconds(start));
    pages = report.GetTotalPages();
    start = Clock::now();
    report.Render("PDF");
    pdf.push_back(Seconds(start));
    start = Clock::now();
    report.Render("IMAGE", "<DeviceInfo><OutputFormat>PNG</OutputFormat></DeviceInfo>");
    png.push_back(Seconds(start));
    anchor.push_back(PangoAlone(*Events(50000)));
  }
  const double p = bench::Median(process), a = bench::Median(anchor);
  std::printf("10,000 rows to PDF:            %.3f s (target 2 s)\n", bench::Median(small));
  std::printf("50,000 rows processed and laid out: %.3f s, %.0f rows/s (target 100,000 rows/s), %d pages\n", p,
              50000 / p, pages);
  std::printf("50,000 rows painted to PDF:    %.3f s\n", bench::Median(pdf));
  std::printf("first page to PNG:             %.3f s\n", bench::Median(png));
  std::printf("anchor, Pango alone:           %.3f s; layout and PDF painting %.2fx it (target 2x)\n", a,
              (p + bench::Median(pdf)) / a);
  return 0;
}
