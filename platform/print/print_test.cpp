// The print layer against a CUPS server of the test's own with PDF printers:
// the queues listed, and what a job prints read back from the PDF written.
#include "platform/print/print.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include "platform/base/errors.h"
#include "platform/print/testing/cups-server.h"

namespace {

namespace fs = std::filesystem;
using platform::print::SPrinter;
using platform::print::SPrintJob;
using ob_test::CCupsServer;

TEST(PrintErrors, IppStatusesBecomeWindowsCodes) {
  const auto rows = std::to_array<std::pair<int, DWORD>>({
      {0x0000, ERROR_SUCCESS},               // successful-ok
      {0x0001, ERROR_SUCCESS},               // ok with attributes ignored
      {0x0406, ERROR_INVALID_PRINTER_NAME},  // not-found
      {0x0407, ERROR_INVALID_PRINTER_NAME},  // gone
      {0x0400, ERROR_INVALID_PARAMETER},     // bad-request
      {0x040B, ERROR_INVALID_PARAMETER},     // attributes-or-values
      {0x0401, ERROR_ACCESS_DENIED},         // forbidden
      {0x0402, ERROR_ACCESS_DENIED},         // not-authenticated
      {0x0403, ERROR_ACCESS_DENIED},         // not-authorized
      {0x040A, ERROR_NOT_SUPPORTED},         // document-format-not-supported
      {0x0506, ERROR_BUSY},                  // not-accepting-jobs
      {0x0507, ERROR_BUSY},                  // busy
      {0x0502, RPC_S_SERVER_UNAVAILABLE},    // service-unavailable (no server)
      {0x0500, ERROR_GEN_FAILURE},           // internal-error
      {0x0504, ERROR_GEN_FAILURE},           // device-error
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(platform::print::PrintErrorFromStatus(rows[i].first), rows[i].second) << "row " << i;
  }
}

class PrintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    if (!CCupsServer::Available(&why)) {
      s_skip = why;
      return;
    }
    try {
      MakeServer();
    } catch (const std::exception& e) {
      s_failure = e.what();
    }
  }
  static void MakeServer() {
    s_server = new CCupsServer();
    s_server->AddPdfPrinter("Reports_PDF", "Reports to PDF", false);
    s_server->AddPdfPrinter("Office_PDF", "Office PDF", true);
    s_server->AddPdfPrinter("Closed_PDF", "", false);
    s_server->RejectJobs("Closed_PDF");
    // Three pages, each telling its number.
    const fs::path pdf = s_server->Folder() / "three.pdf";
    ob_test::RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-o", pdf.string(), "-c",
                      "/Helvetica findfont 24 scalefont setfont 1 1 3 { /n exch def 72 700 moveto (Page ) show "
                      "n 3 string cvs show showpage } for"});
    std::ifstream in(pdf, std::ios::binary);
    s_document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override {
    if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    ASSERT_TRUE(s_failure.empty()) << s_failure;
    s_server->ClearOutput();
  }

  static CCupsServer* s_server;
  static std::string s_skip;
  static std::string s_failure;
  static std::vector<std::uint8_t> s_document;
};
CCupsServer* PrintTest::s_server = nullptr;
std::string PrintTest::s_skip;
std::string PrintTest::s_failure;
std::vector<std::uint8_t> PrintTest::s_document;

TEST_F(PrintTest, TheServersQueuesAreListedWithTheDefaultMarked) {
  std::vector<SPrinter> printers;
  ASSERT_EQ(platform::print::EnumPrinters(printers), ERROR_SUCCESS);
  ASSERT_EQ(printers.size(), 3u);
  const auto rows = std::to_array<SPrinter>({
      {L"Closed_PDF", L"", false},
      {L"Office_PDF", L"Office PDF", true},
      {L"Reports_PDF", L"Reports to PDF", false},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(printers[i].name, rows[i].name) << "row " << i;
    EXPECT_EQ(printers[i].description, rows[i].description) << "row " << i;
    EXPECT_EQ(printers[i].isDefault, rows[i].isDefault) << "row " << i;
  }
}

TEST_F(PrintTest, TheJobPrintsTheRangeAsManyTimesAsAsked) {
  struct Row {
    SPrintJob job;
    std::vector<std::string> pages;
  };
  const auto rows = std::to_array<Row>({
      {{1, 0, 0}, {"Page 1", "Page 2", "Page 3"}},
      {{2, 2, 3, false}, {"Page 2", "Page 2", "Page 3", "Page 3"}},
      {{2, 2, 3, true}, {"Page 2", "Page 3", "Page 2", "Page 3"}},  // whole sets in order
      {{1, 2, 0}, {"Page 2", "Page 3"}},  // from a page to the end
      {{3, 1, 1}, {"Page 1", "Page 1", "Page 1"}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    s_server->ClearOutput();
    int job = 0;
    ASSERT_EQ(platform::print::PrintPdf(L"Reports_PDF", s_document, L"Report", rows[i].job, &job), ERROR_SUCCESS)
        << "row " << i;
    EXPECT_GT(job, 0) << "row " << i;
    const auto printed = s_server->WaitForOutput(1, std::chrono::seconds(60));
    ASSERT_EQ(printed.size(), 1u) << "row " << i;
    EXPECT_EQ(ob_test::PdfPageTexts(printed[0]), rows[i].pages) << "row " << i;
  }
}

// Three pages made as the report engine makes its PDF (cairo's PDF surface,
// the text laid out by Pango), each telling its number in Russian words only.
std::vector<std::uint8_t> RussianDocument() {
  std::vector<std::uint8_t> out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
        bytes->insert(bytes->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out, 595, 842);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans 36");
  pango_layout_set_font_description(layout, font);
  for (const char* text : {"Первая страница", "Вторая страница", "Третья страница"}) {
    pango_layout_set_text(layout, text, -1);
    cairo_move_to(cr, 72, 72);
    pango_cairo_show_layout(cr, layout);
    cairo_show_page(cr);
  }
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

// Russian text comes back from what was printed, each page looking as the
// document's page of its number, and copies come as whole sets or page by
// page as asked.
TEST_F(PrintTest, RussianTextAndCollatedCopiesAreReadBack) {
  const std::vector<std::uint8_t> document = RussianDocument();
  const fs::path sent = s_server->Folder() / "russian.pdf";
  {
    std::ofstream out(sent, std::ios::binary);
    out.write(reinterpret_cast<const char*>(document.data()), static_cast<std::streamsize>(document.size()));
  }
  const auto pages = ob_test::PdfPagePictures(sent);
  ASSERT_EQ(pages.size(), 3u);
  // A page printed is one of the document's when at most a few pixels differ;
  // the document's pages, whose words alone differ, differ in far more.
  const std::size_t near = 8;
  for (std::size_t a = 0; a < pages.size(); ++a)
    for (std::size_t b = a + 1; b < pages.size(); ++b)
      ASSERT_GT(ob_test::PictureDifference(pages[a], pages[b]), 10 * near) << a << " " << b;
  // The number of the document's page each printed page shows (0: none).
  auto printedPages = [&](const fs::path& pdf) {
    std::vector<int> numbers;
    for (const auto& printed : ob_test::PdfPagePictures(pdf)) {
      int number = 0;
      for (std::size_t p = 0; p < pages.size(); ++p)
        if (ob_test::PictureDifference(printed, pages[p]) <= near) number = static_cast<int>(p) + 1;
      numbers.push_back(number);
    }
    return numbers;
  };
  struct Row {
    SPrintJob job;
    std::vector<int> pages;
  };
  const auto rows = std::to_array<Row>({
      {{1, 0, 0, true}, {1, 2, 3}},
      {{2, 0, 0, true}, {1, 2, 3, 1, 2, 3}},
      {{2, 2, 3, true}, {2, 3, 2, 3}},
      {{2, 2, 3, false}, {2, 2, 3, 3}},
      {{3, 0, 0, false}, {1, 1, 1, 2, 2, 2, 3, 3, 3}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    s_server->ClearOutput();
    ASSERT_EQ(platform::print::PrintPdf(L"Office_PDF", document, L"Отчёт", rows[i].job), ERROR_SUCCESS) << "row " << i;
    const auto printed = s_server->WaitForOutput(1, std::chrono::seconds(60));
    ASSERT_EQ(printed.size(), 1u) << "row " << i;
    EXPECT_EQ(printedPages(printed[0]), rows[i].pages) << "row " << i;
  }
}

TEST_F(PrintTest, BadJobsAndUnknownOrClosedQueuesAreRefused) {
  struct Row {
    const wchar_t* printer;
    bool empty;
    SPrintJob job;
    DWORD error;
  };
  const auto rows = std::to_array<Row>({
      {L"Reports_PDF", false, {0, 0, 0}, ERROR_INVALID_PARAMETER},     // no copies
      {L"Reports_PDF", false, {1000, 0, 0}, ERROR_INVALID_PARAMETER},  // too many
      {L"Reports_PDF", false, {1, 3, 2}, ERROR_INVALID_PARAMETER},     // range backwards
      {L"Reports_PDF", false, {1, 0, 2}, ERROR_INVALID_PARAMETER},     // an end without a start
      {L"Reports_PDF", true, {1, 0, 0}, ERROR_INVALID_PARAMETER},      // nothing to print
      {L"", false, {1, 0, 0}, ERROR_INVALID_PARAMETER},                // no queue named
      {L"No_Such_Queue", false, {1, 0, 0}, ERROR_INVALID_PRINTER_NAME},
      {L"Closed_PDF", false, {1, 0, 0}, ERROR_BUSY},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    int job = -1;
    const std::vector<std::uint8_t> none;
    EXPECT_EQ(platform::print::PrintPdf(rows[i].printer, rows[i].empty ? none : s_document, L"Report", rows[i].job,
                                        &job),
              rows[i].error)
        << "row " << i;
    EXPECT_EQ(job, 0) << "row " << i;
  }
  // Nothing of the refused jobs was printed.
  EXPECT_EQ(ob_test::RunTool({"lpstat", "-h", s_server->Socket().string(), "-o"}), "");
  EXPECT_TRUE(fs::is_empty(s_server->OutputFolder()));
}

// A server without a queue answers "not found" to the list: no queue, no error.
TEST_F(PrintTest, AServerWithoutQueuesListsNone) {
  CCupsServer empty;
  std::vector<SPrinter> printers{{L"stale", L"", false}};
  EXPECT_EQ(platform::print::EnumPrinters(printers), ERROR_SUCCESS);
  EXPECT_TRUE(printers.empty());
  EXPECT_EQ(platform::print::PrintPdf(L"Reports_PDF", s_document, L"Report", {}), ERROR_INVALID_PRINTER_NAME);
}

// Last (tests run in their order here): stops the suite's server.
TEST_F(PrintTest, AServerThatIsGoneIsUnavailable) {
  s_server->Stop();
  std::vector<SPrinter> printers{{L"stale", L"", false}};
  EXPECT_EQ(platform::print::EnumPrinters(printers), RPC_S_SERVER_UNAVAILABLE);
  EXPECT_TRUE(printers.empty());
  EXPECT_EQ(platform::print::PrintPdf(L"Reports_PDF", s_document, L"Report", {}), RPC_S_SERVER_UNAVAILABLE);
}

}  // namespace
