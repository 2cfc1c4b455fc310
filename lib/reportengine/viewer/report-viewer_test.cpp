// The viewer control headless: processing on its worker with the events on
// the window thread, the page on screen against the engine's image of it,
// navigation, zoom, find, export and the refusals it reports.
#include "reportengine/viewer/report-viewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/base/testing/fault-kit.h"
#include "platform/resource/ui-language.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/testing/canvas.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"
#include "reportengine/render.h"

namespace reportengine {
namespace {

namespace fs = std::filesystem;
using platform::ui::testing::PumpUntil;

// The engine's own fonts, set through its call rather than the environment.
const bool kFontsPinned = [] {
  SetFontConfigFile(REPORTENGINE_FONTS_CONF);
  // Headless unless a test starts its own X server (which clears this).
  setenv("KELVO_UI_HEADLESS", "1", 1);
  return true;
}();

// A top-level window holding the control, fed with the grouped table fixture.
struct CViewerFixture {
  HWND top;
  CReportViewer* viewer;
  std::vector<std::string> events;

  explicit CViewerFixture(int width = 900, int height = 1150) {
    top = CreateWindowExW(0, L"Static", L"host", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
    viewer = CReportViewer::Create(top, 0, 0, width, height, 7);
    viewer->RenderingBegin = [this] { events.push_back("begin"); };
    viewer->RenderingComplete = [this] { events.push_back("complete"); };
    viewer->ReportError = [this](const CReportError& e) {
      char code[16];
      std::snprintf(code, sizeof code, "%08X", e.HResult());
      events.push_back(std::string("error ") + code + " " + e.what());
    };
  }
  ~CViewerFixture() { DestroyWindow(top); }

  void LoadEvents() {
    CLocalReport& r = viewer->LocalReport();
    r.SetReportPath(std::string(REPORTENGINE_FIXTURES) + "/grouped-table.rdl");
    auto t = std::make_shared<CDataTable>();
    t->columns = {"login", "action", "amount", "at"};
    const char* users[] = {"carol", "alice", "bob"};
    for (int n = 0; n < 120; ++n)
      t->rows.push_back({CValue(users[n % 3]), CValue("Action " + std::to_string(n)), CValue(n * 1.5), CValue(FromCivil(2024, 5, 1, n % 24))});
    r.DataSources().Add("Events", t);
    r.SetExecutionTime(FromCivil(2024, 5, 6, 13, 14, 15));
  }

  bool Process() {
    std::size_t before = events.size();
    viewer->RefreshReport();
    return PumpUntil([&] { return events.size() >= before + 2; });
  }

  std::wstring Text(int id) {
    wchar_t buf[64] = {};
    GetWindowTextW(GetDlgItem(viewer->Window(), id), buf, 64);
    return buf;
  }

  void Click(int id) { SendMessageW(GetDlgItem(viewer->Window(), id), BM_CLICK, 0, 0); }
};

TEST(ReportViewer, ProcessesOnItsWorkerAndRaisesItsEventsOnTheWindowThread) {
  CViewerFixture f;
  f.LoadEvents();
  ASSERT_TRUE(f.Process());
  EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "complete"}));
  EXPECT_EQ(f.viewer->TotalPages(), 3);
  EXPECT_EQ(f.viewer->CurrentPage(), 1);
  EXPECT_EQ(f.Text(CReportViewer::kPageLabel), L"1 of 3");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(f.viewer->Window(), CReportViewer::kPrevious)));
}

// The toolbar speaks the process's UI language: its texts are the program's
// strings, in Russian and English.
TEST(ReportViewer, ToolbarTextsInTheUiLanguage) {
  namespace res = platform::resource;
  struct Case {
    WORD language;
    const wchar_t *find, *next, *refresh, *page;
  };
  const Case cases[] = {
      {res::kLangEnglish, L"Find", L"Next", L"Refresh", L"1 of 3"},
      {res::kLangRussian, L"Найти", L"Далее", L"Обновить", L"1 из 3"},
  };
  const WORD before = res::UiLanguage();
  for (const Case& c : cases) {
    res::SetUiLanguage(c.language);
    CViewerFixture f;
    f.LoadEvents();
    ASSERT_TRUE(f.Process());
    EXPECT_EQ(f.Text(CReportViewer::kFind), c.find);
    EXPECT_EQ(f.Text(CReportViewer::kFindNext), c.next);
    EXPECT_EQ(f.Text(CReportViewer::kRefresh), c.refresh);
    EXPECT_EQ(f.Text(CReportViewer::kPageLabel), c.page);
  }
  res::SetUiLanguage(before);
}

// Page N on screen at 100 % is the engine's image of page N, pixel for pixel,
// and at 50 % its image at 48 dots per inch.
TEST(ReportViewer, ThePageOnScreenIsTheImageOfThePage) {
  CViewerFixture f;
  f.LoadEvents();
  ASSERT_TRUE(f.Process());
  struct Case {
    int page, zoom;
  };
  for (const Case& c : std::to_array<Case>({{1, 100}, {2, 100}, {3, 50}})) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << " at " << c.zoom << " %");
    ASSERT_TRUE(f.viewer->SetCurrentPage(c.page));
    f.viewer->SetZoomPercent(c.zoom);
    RECT client;
    GetClientRect(f.viewer->Window(), &client);
    ui_test::CCanvas canvas(client.right, client.bottom, RGB(0, 0, 0));
    SendMessageW(f.viewer->Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc), 0x4 /* PRF_CLIENT */);
    CTextEngine text;
    auto report = f.viewer->LocalReport().Process();
    CPixels expected = RasterizePage(report->pages[static_cast<std::size_t>(c.page - 1)], text, 96.0 * c.zoom / 100, 96.0 * c.zoom / 100);
    POINT o = f.viewer->PageOrigin();
    ASSERT_LE(o.x + expected.width, canvas.w);
    ASSERT_LE(o.y + expected.height, canvas.h);
    int differing = 0;
    for (int y = 0; y < expected.height; ++y)
      for (int x = 0; x < expected.width; ++x) differing += canvas.At(o.x + x, o.y + y) != expected.data[static_cast<std::size_t>(y) * expected.width + x];
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(canvas.At(o.x - 1, o.y + 5), 0x808080u) << "grey around the page";
    EXPECT_EQ(f.Text(CReportViewer::kZoomLabel), std::to_wstring(c.zoom) + L"%");
  }
}

TEST(ReportViewer, ToolbarNavigatesZoomsAndFinds) {
  CViewerFixture f;
  f.LoadEvents();
  ASSERT_TRUE(f.Process());
  f.Click(CReportViewer::kNext);
  EXPECT_EQ(f.viewer->CurrentPage(), 2);
  f.Click(CReportViewer::kLast);
  EXPECT_EQ(f.Text(CReportViewer::kPageLabel), L"3 of 3");
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(f.viewer->Window(), CReportViewer::kNext)));
  f.Click(CReportViewer::kFirst);
  EXPECT_EQ(f.viewer->CurrentPage(), 1);
  f.Click(CReportViewer::kZoomIn);
  EXPECT_EQ(f.viewer->ZoomPercent(), 125);
  f.Click(CReportViewer::kZoomOut);
  f.Click(CReportViewer::kZoomOut);
  EXPECT_EQ(f.viewer->ZoomPercent(), 75);
  // Find goes through the pages: every group's footer, in page order, then no more.
  SetWindowTextW(GetDlgItem(f.viewer->Window(), CReportViewer::kFindText), L"TOTAL FOR");
  f.Click(CReportViewer::kFind);
  std::vector<int> pages{f.viewer->CurrentPage()};
  while (f.viewer->FindNext()) pages.push_back(f.viewer->CurrentPage());
  EXPECT_EQ(pages.size(), 3u) << testing::PrintToString(pages);
  EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  EXPECT_FALSE(f.viewer->Find("no such text"));
  // The refresh button goes when the window hides it.
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(f.viewer->Window(), CReportViewer::kRefresh)));
  f.viewer->SetShowRefreshButton(false);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(f.viewer->Window(), CReportViewer::kRefresh)));
  // Keys page too.
  SendMessageW(f.viewer->Window(), WM_KEYDOWN, VK_NEXT, 0);
  EXPECT_EQ(f.viewer->CurrentPage(), std::min(pages.back() + 1, 3));
}

// The host's print button: hidden until given, then after the last export
// button (or Refresh while shown), enabled with pages, its command on a click.
TEST(ReportViewer, ThePrintButtonIsTheHostsCommand) {
  CViewerFixture f;
  HWND print = GetDlgItem(f.viewer->Window(), CReportViewer::kPrint);
  ASSERT_NE(print, nullptr);
  EXPECT_FALSE(IsWindowVisible(print));
  int clicks = 0;
  f.viewer->SetPrintCommand(L"Print", [&] { ++clicks; });
  EXPECT_TRUE(IsWindowVisible(print));
  EXPECT_EQ(f.Text(CReportViewer::kPrint), L"Print");
  EXPECT_FALSE(IsWindowEnabled(print));
  f.Click(CReportViewer::kPrint);
  EXPECT_EQ(clicks, 0);
  f.LoadEvents();
  ASSERT_TRUE(f.Process());
  EXPECT_TRUE(IsWindowEnabled(print));
  f.Click(CReportViewer::kPrint);
  EXPECT_EQ(clicks, 1);
  const auto left = [&](int id) {
    RECT r;
    GetWindowRect(GetDlgItem(f.viewer->Window(), id), &r);
    return std::pair{r.left, r.right};
  };
  EXPECT_EQ(left(CReportViewer::kPrint).first, left(CReportViewer::kRefresh).second + 3);
  f.viewer->SetShowRefreshButton(false);
  EXPECT_EQ(left(CReportViewer::kPrint).first, left(CReportViewer::kExportExcel).second + 3);
}

TEST(ReportViewer, ExportsWhatItShows) {
  CViewerFixture f;
  f.LoadEvents();
  ASSERT_TRUE(f.Process());
  fs::path out = fs::path(REPORTENGINE_OUTPUT) / "ReportViewer.Exports";
  fs::create_directories(out);
  struct Case {
    const char* format;
    const char* file;
    std::string magic;
  };
  for (const Case& c : std::to_array<Case>({{"PDF", "report.pdf", "%PDF-"}, {"EXCEL", "report.xlsx", "PK"}})) {
    fs::path p = out / c.file;
    f.viewer->Export(c.format, p.string());
    std::ifstream in(p, std::ios::binary);
    std::string head(c.magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, c.magic) << c.format;
  }
  EXPECT_THROW(f.viewer->Export("PDF", (out / "no-such-folder" / "x.pdf").string()), CReportError);
}

// An export that does not fit (a full disk) fails with the cause and leaves the
// file that was there whole, with nothing of the new one beside it.
TEST(ReportViewer, AnExportOnAFullDiskKeepsTheEarlierFile) {
  ob_test::CSmallDisk disk(1u << 20);
  if (!disk.Available()) GTEST_SKIP() << "needs root to mount a small disk";
  CViewerFixture f;
  f.LoadEvents();
  ASSERT_TRUE(f.Process());
  const fs::path file = disk.Path() / "report.pdf";
  const std::string earlier = "%PDF-earlier";
  { std::ofstream(file, std::ios::binary) << earlier; }
  disk.Fill(0);
  try {
    f.viewer->Export("PDF", file.string());
    ADD_FAILURE() << "an export on a full disk succeeded";
  } catch (const CReportError& e) {
    EXPECT_EQ(std::string(e.what()), "The file \"" + file.string() + "\" could not be written: No space left on device.");
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.Path()), fs::directory_iterator()), 2)
      << "a part of the export left";  // the earlier file and the filler
}

// A parameter without a value reaches the error event with 0x80131500; a
// later refresh that works shows its pages again.
TEST(ReportViewer, TheFontsAreTheEnginesOwn) {
  CTextEngine text;
  CTextStyle arial, tahoma, unknown;
  tahoma.family = "Tahoma";
  unknown.family = "No Such Family";
  // Liberation Sans is narrower than DejaVu Sans: the same words take more
  // lines. A family nobody has falls back to Liberation Sans here, where the
  // system's own setup would give DejaVu Sans.
  const std::string words = "The quick brown fox jumps over the lazy dog again and again";
  EXPECT_LT(text.Height(words, arial, 150), text.Height(words, tahoma, 150));
  EXPECT_EQ(text.Height(words, arial, 150), text.Height(words, unknown, 150));
  EXPECT_THROW(SetFontConfigFile("/nonexistent/fonts.conf"), CReportError);
}

TEST(ReportViewer, ErrorsComeThroughTheEvent) {
  CViewerFixture f;
  f.viewer->LocalReport().LoadReportDefinition(
      "<Report xmlns=\"http://schemas.microsoft.com/sqlserver/reporting/2005/01/reportdefinition\">"
      "<ReportParameters><ReportParameter Name=\"from\"><DataType>DateTime</DataType></ReportParameter></ReportParameters>"
      "<Body><Height>1in</Height><ReportItems><Textbox Name=\"t\"><Left>0in</Left><Top>0in</Top><Width>2in</Width>"
      "<Height>0.3in</Height><Value>=Parameters!from.Value</Value></Textbox></ReportItems></Body></Report>");
  ASSERT_TRUE(f.Process());
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[1].rfind("error 80131500 The 'from' parameter is missing a value", 0), 0u) << f.events[1];
  EXPECT_EQ(f.viewer->TotalPages(), 0);
  f.viewer->LocalReport().SetParameters({{"from", {"2024-05-06"}}});
  ASSERT_TRUE(f.Process());
  EXPECT_EQ(f.events.back(), "complete");
  EXPECT_EQ(f.viewer->TotalPages(), 1);
  // Clear empties the display; Reset drops the report as well.
  f.viewer->Clear();
  EXPECT_EQ(f.viewer->TotalPages(), 0);
  f.viewer->Reset();
  EXPECT_TRUE(f.viewer->LocalReport().ReportPath().empty());
}

// A refresh asked for while one runs comes after it; Clear drops a running one.
TEST(ReportViewer, RefreshesDoNotOverlap) {
  CViewerFixture f;
  f.LoadEvents();
  f.viewer->RefreshReport();
  f.viewer->RefreshReport();
  ASSERT_TRUE(PumpUntil([&] { return f.events.size() >= 4; }));
  EXPECT_EQ(f.events, (std::vector<std::string>{"begin", "complete", "begin", "complete"}));
  f.viewer->RefreshReport();
  f.viewer->Clear();
  platform::ui::testing::Pump();
  EXPECT_FALSE(f.viewer->IsProcessing());
  EXPECT_EQ(f.viewer->TotalPages(), 0);
}

// Under Xvfb, driven by XTest: the server shows the page the engine draws,
// and the toolbar's buttons page and zoom. The layer takes one display per
// process, and the tests before this one took none (headless): run among
// them, it runs in a process of its own.
TEST(ReportViewerOnX11, TheServerShowsThePageAndTheToolbarWorks) {
  if (platform::ui::testing::RanInOwnProcess()) return;
  platform::ui::testing::CXvfb xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.Start(&error)) << error;
  ASSERT_TRUE(platform::ui::HasDisplay()) << "the layer did not take the test's X server";
  platform::ui::testing::CXClient x;
  ASSERT_TRUE(x.Ok());
  CViewerFixture f(860, 900);
  f.LoadEvents();
  f.viewer->SetZoomPercent(75);
  ASSERT_TRUE(f.Process());
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(f.top) != 0; }));
  auto report = f.viewer->LocalReport().Process();
  auto showsPage = [&](int page, double dpi) {
    CTextEngine text;
    CPixels expected = RasterizePage(report->pages[static_cast<std::size_t>(page - 1)], text, dpi, dpi);
    POINT o = f.viewer->PageOrigin();
    ClientToScreen(f.viewer->Window(), &o);
    RECT top;
    GetWindowRect(f.top, &top);
    int w = top.right - top.left, h = top.bottom - top.top;
    return PumpUntil([&] {
      std::vector<uint32_t> shown = x.Image(platform::ui::X11WindowOf(f.top), w, h);
      if (shown.empty()) return false;
      for (int y = 0; y < expected.height && o.y - top.top + y < h; ++y)
        for (int c = 0; c < expected.width && o.x - top.left + c < w; ++c)
          if (shown[static_cast<std::size_t>(o.y - top.top + y) * w + o.x - top.left + c] != expected.data[static_cast<std::size_t>(y) * expected.width + c])
            return false;
      return true;
    });
  };
  EXPECT_TRUE(showsPage(1, 72)) << "page 1 at 75 %";
  auto click = [&](int id) {
    RECT r;
    GetWindowRect(GetDlgItem(f.viewer->Window(), id), &r);
    x.Click((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  click(CReportViewer::kNext);
  ASSERT_TRUE(PumpUntil([&] { return f.viewer->CurrentPage() == 2; }));
  EXPECT_TRUE(showsPage(2, 72)) << "page 2 at 75 %";
  click(CReportViewer::kZoomOut);
  ASSERT_TRUE(PumpUntil([&] { return f.viewer->ZoomPercent() == 50; }));
  EXPECT_TRUE(showsPage(2, 48)) << "page 2 at 50 %";
  SetWindowTextW(GetDlgItem(f.viewer->Window(), CReportViewer::kFindText), L"grand total");
  click(CReportViewer::kFind);
  ASSERT_TRUE(PumpUntil([&] { return f.viewer->CurrentPage() == f.viewer->TotalPages(); }));
}

}  // namespace
}  // namespace reportengine
