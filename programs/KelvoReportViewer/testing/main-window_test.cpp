// The main window against the report database fixture: headless in this
// process (the list in its four groups, keys, a report opened, its page on
// screen against its image export, a filter applied, the error paths), and
// as the program under the bench's X server, whose pixels match the headless
// ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/filter-windows.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/main-window.h"
#include "KelvoReportViewer/startup.h"
#include "KelvoReportViewer/testing/report-db.h"
#include "KelvoReportViewer/vccreds-window.h"
#include "bidet/cred-mngr.h"
#include "commonlib/registry.h"
#include "commonlib/testing/run-program.h"
#include "commonlib/utf8.h"
#include "platform/base/errors.h"
#include "platform/print/testing/cups-server.h"
#include "platform/registry/registry.h"
#include "platform/service/service.h"
#include "platform/ui/testing/bench.h"
#include "platform/ui/testing/canvas.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/pump.h"
#include "reportengine/viewer/report-viewer.h"

namespace rview {
namespace {

namespace fs = std::filesystem;
using platform::ui::testing::CBench;
using platform::ui::testing::PumpUntil;

// The report account in the machine root in force: its name and password.
void ReportAccount() {
  auto& db = rview_test::ReportDb();
  {
    CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("ReportViewerDbUser"), ob_test::CPgServer::User());
  }
  db_creds::WriteDbExt(db_creds::Encipher(ob_str::shredded_string(db.server.Password().c_str())));
}

MSG Key(HWND hwnd, int key, bool system = false) {
  MSG msg{};
  msg.hwnd = hwnd;
  msg.message = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
  msg.wParam = static_cast<WPARAM>(key);
  return msg;
}

struct CRecordedBox {
  std::string caption, text, details;
  MsgIcon icon;
};

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Headless, with the fonts the bench pins, so the pixels are the bench's.
    setenv("KELVO_UI_HEADLESS", "1", 1);
    setenv("FONTCONFIG_FILE", UI_FONTS_CONF, 1);
    setenv("TZ", "UTC", 1);
  }
  void SetUp() override {
    platform::ui::testing::SetGoldenFolders(RVIEW_GOLDENS, RVIEW_SHOTS);
    Global::IsSilent = Global::GetParams = false;
    Log::Instance().SetPath({});
    ReportAccount();
    Configuration::Instance().Reload();
    auto& db = rview_test::ReportDb();
    Configuration::Instance().SetServer(db.server.Host(), db.server.PortText());
    CredsHolder::Instance().Reset();
    CredsHolder::Instance().FirstLoad = false;
    CredsHolder::Instance().SetHost("vc.example");
    CredsHolder::Instance().SetUser("DOMAIN\\admin");
    CredsHolder::Instance().SetPwd("pa's");
    m_window = std::make_unique<frmMain>();
    m_window->messageBox = [this](const std::string& caption, const std::string& text, const std::string& details,
                                  MsgIcon icon) { m_boxes.push_back({caption, text, details, icon}); };
    m_window->Create();
    ASSERT_TRUE(PumpUntil([&] { return m_window->ViewMode() == VM_REPORTS_LIST; }));
  }
  void TearDown() override {
    m_window.reset();
    platform::ui::testing::Pump();
    CredsHolder::Instance().Reset();
  }
  bool Press(int key, bool system = false) { return m_window->ProcessCmdKey(Key(m_window->Handle(), key, system)); }
  // Moves the current element down to the report with this key.
  void NavigateTo(const std::string& key) {
    for (int i = 0; i < 40; ++i) {
      const auto current = m_window->List().CurrControl();
      if (current.bar >= 0 && m_window->List().Group(current.group).bars[static_cast<std::size_t>(current.bar)].key == key) {
        return;
      }
      Press(VK_DOWN);
    }
    FAIL() << "no report " << key;
  }
  bool OpenAndWait(const std::string& key) {
    const int before = m_window->renderings;
    NavigateTo(key);
    Press(VK_RETURN);
    return PumpUntil([&] { return m_window->renderings > before; });
  }

  std::unique_ptr<frmMain> m_window;
  std::vector<CRecordedBox> m_boxes;
};

TEST_F(MainWindowTest, TheListInFourGroupsAndItsKeys) {
  CReportList& list = m_window->List();
  const std::vector<std::size_t> counts = {2, 1, 2, 1};
  for (int g = 0; g < 4; ++g) EXPECT_EQ(list.Group(g).bars.size(), counts[static_cast<std::size_t>(g)]) << g;
  EXPECT_EQ(list.Group(2).caption, "Аудит");
  EXPECT_EQ(m_window->Title(), "Kelvo Report Viewer");
  platform::ui::testing::Pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_window->Handle(), "main-list.png"));

  // Keys before use go on; the first Down only highlights the first caption.
  EXPECT_FALSE(Press(VK_F5));
  EXPECT_TRUE(Press(VK_DOWN));
  EXPECT_EQ(m_window->Highlighted(), (CReportList::Element{0, -1}));
  EXPECT_TRUE(Press(VK_DOWN));
  EXPECT_EQ(m_window->Highlighted(), (CReportList::Element{0, 0}));
  EXPECT_TRUE(Press(VK_UP));
  EXPECT_TRUE(Press(VK_UP));  // the first caption stays
  EXPECT_EQ(m_window->Highlighted(), (CReportList::Element{0, -1}));
  // Enter on a caption collapses its group: Down then skips its bars.
  EXPECT_TRUE(Press(VK_RETURN));
  EXPECT_FALSE(list.Group(0).expanded);
  platform::ui::testing::Pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_window->Handle(), "main-list-collapsed.png"));
  EXPECT_TRUE(Press(VK_DOWN));
  EXPECT_EQ(m_window->Highlighted(), (CReportList::Element{1, -1}));
  EXPECT_TRUE(Press(VK_UP));
  EXPECT_TRUE(Press(VK_RETURN));
  EXPECT_TRUE(list.Group(0).expanded);
  // A click on a bar in the list view opens its report.
  const RECT bar = m_window->ElementRect({3, 0});
  HWND view = GetDlgItem(m_window->Handle(), frmMain::kListView);
  const int before = m_window->renderings;
  SendMessageW(view, WM_LBUTTONUP, 0, MAKELPARAM(bar.left + 40, bar.top + 10));
  ASSERT_TRUE(PumpUntil([&] { return m_window->renderings > before; }));
  EXPECT_EQ(m_window->ViewMode(), VM_REPORT);
  EXPECT_TRUE(Press(VK_LEFT, true));  // Alt+Left: back
  EXPECT_EQ(m_window->ViewMode(), VM_REPORTS_LIST);
  EXPECT_EQ(m_window->Title(), "Kelvo Report Viewer");
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(MainWindowTest, AReportOpensItsPageIsItsImageAndAFilterApplies) {
  ASSERT_TRUE(OpenAndWait("rep_audit_changes"));
  EXPECT_EQ(m_window->ViewMode(), VM_REPORT);
  EXPECT_EQ(m_window->Title(), "Kelvo Report Viewer - Отчёт rep_audit_changes");
  ASSERT_EQ(m_window->FilterWindows().size(), 2u);
  EXPECT_TRUE(m_boxes.empty());
  reportengine::CReportViewer* viewer = m_window->Viewer();
  ASSERT_EQ(viewer->TotalPages(), 1);
  platform::ui::testing::Pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_window->Handle(), "main-report.png"));

  // The page on screen is the image export of page 1, pixel for pixel.
  const reportengine::CBytes png = m_window->Session()->Render("PNG");
  const fs::path file = fs::temp_directory_path() / ("rview-page-" + std::to_string(getpid()) + ".png");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const auto image = platform::ui::testing::ReadPng(file.string());
  fs::remove(file);
  ASSERT_GT(image.width, 0);
  RECT client{};
  GetClientRect(viewer->Window(), &client);
  ui_test::CCanvas canvas(client.right, client.bottom, RGB(0, 0, 0));
  SendMessageW(viewer->Window(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.dc), PRF_CLIENT);
  const POINT o = viewer->PageOrigin();
  ASSERT_LE(o.x + image.width, canvas.w);
  ASSERT_LE(o.y + image.height, canvas.h);
  int differing = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) differing += canvas.At(o.x + x, o.y + y) != (image.At(x, y) & 0xFFFFFF);
  }
  EXPECT_EQ(differing, 0);

  // A filter applied: O'Brien unchecked by a click in the users' dropped list
  // (which stays open), the apply button marked, F5, and the report without him.
  CFilterWindow* users = CFilterWindow::FromWindow(m_window->FilterWindows()[0]);
  ASSERT_NE(users, nullptr);
  EXPECT_EQ(users->CheckListText(), "DOMAIN\\admin, O'Brien");
  SetFocus(users->Value());
  platform::ui::testing::Pump();
  SendMessageW(users->Value(), CB_SHOWDROPDOWN, TRUE, 0);
  platform::ui::testing::Pump();
  HWND list = users->DroppedList();
  ASSERT_NE(list, nullptr);
  RECT rows{};
  GetClientRect(list, &rows);
  const int second = static_cast<int>(rows.bottom) * 3 / 4;  // two entries: the lower half is O'Brien's
  SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, second));
  SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(20, second));
  EXPECT_EQ(users->CheckListText(), "DOMAIN\\admin");
  EXPECT_TRUE(IsWindow(list) && IsWindowVisible(list));
  SendMessageW(users->Value(), CB_SHOWDROPDOWN, FALSE, 0);
  platform::ui::testing::Pump();
  EXPECT_EQ(users->CheckListText(), "DOMAIN\\admin");
  EXPECT_TRUE(m_window->FiltersChanged());
  EXPECT_EQ(m_window->ApplyImage(), "picApplyDirty.Image");
  const int before = m_window->renderings;
  EXPECT_TRUE(Press(VK_F5));
  ASSERT_TRUE(PumpUntil([&] { return m_window->renderings > before; }));
  EXPECT_FALSE(m_window->FiltersChanged());
  EXPECT_EQ(m_window->ApplyImage(), "picApply.Image");
  const std::string& query = m_window->Session()->Queries().back();
  EXPECT_NE(query.find("usr IN ('DOMAIN\\admin')"), std::string::npos) << query;
  EXPECT_TRUE(m_boxes.empty());

  // Space on the highlighted entry of the dropped list checks O'Brien again.
  SendMessageW(users->Value(), CB_SHOWDROPDOWN, TRUE, 0);
  SendMessageW(users->Value(), CB_SETCURSEL, 1, 0);
  SendMessageW(users->Value(), WM_CHAR, L' ', 0);
  EXPECT_TRUE(m_window->FiltersChanged());
  SendMessageW(users->Value(), CB_SHOWDROPDOWN, FALSE, 0);
  platform::ui::testing::Pump();
  EXPECT_EQ(users->CheckListText(), "DOMAIN\\admin, O'Brien");
}

// The toolbar's print command against a CUPS server of the test's own: the
// queues offered, the report's PDF printed with the copies and pages chosen
// and read back, the queue chosen offered first the next time, and a queue
// that takes no jobs told in a box.
TEST_F(MainWindowTest, ThePrintButtonPrintsTheReportToTheChosenQueue) {
  std::string why;
  if (!ob_test::CCupsServer::Available(&why)) GTEST_SKIP() << why;
  ob_test::CCupsServer cups;
  cups.AddPdfPrinter("Office_PDF", "Office", true);
  cups.AddPdfPrinter("Reports_PDF", "Reports", false);
  ASSERT_TRUE(OpenAndWait("rep_audit_changes"));
  reportengine::CReportViewer* viewer = m_window->Viewer();
  HWND button = GetDlgItem(viewer->Window(), reportengine::CReportViewer::kPrint);
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(IsWindowVisible(button));
  EXPECT_TRUE(IsWindowEnabled(button));
  wchar_t caption[32] = {};
  GetWindowTextW(button, caption, 32);
  EXPECT_EQ(std::wstring(caption), L"Печать");

  CPrintCommand& print = *m_window->PrintCommand();
  std::vector<std::wstring> offered;
  std::wstring first;
  DWORD lastPage = 0;
  int dialogs = 0, sent = 0;
  print.dialog = [&](HWND, platform::ui::SPrintDialog& d) {
    ++dialogs;
    offered.clear();
    for (const auto& p : d.printers) offered.push_back(p.name);
    first = d.printer;
    lastPage = d.maxPage;
    d.printer = L"Reports_PDF";
    d.job = {2, 1, 1};
    return static_cast<INT_PTR>(IDOK);
  };
  print.sent = [&](int job) { sent = job; };
  const auto click = [&] {
    SendMessageW(viewer->Window(), WM_COMMAND, MAKEWPARAM(reportengine::CReportViewer::kPrint, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  };
  click();
  ASSERT_TRUE(PumpUntil([&] { return sent > 0 || !m_boxes.empty(); }));
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(offered, (std::vector<std::wstring>{L"Office_PDF", L"Reports_PDF"}));
  EXPECT_EQ(first, L"");
  EXPECT_EQ(lastPage, 1u);
  const auto printed = cups.WaitForOutput(1, std::chrono::seconds(60));
  ASSERT_EQ(printed.size(), 1u);
  const auto pages = ob_test::PdfPageTexts(printed[0]);
  // Two copies of the report's page. The text read back is its Latin text:
  // the engine's Cyrillic fonts carry no Unicode map through the printer.
  ASSERT_EQ(pages.size(), 2u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    for (const char* text : {"DOMAIN\\admin", "06.05.2024 7:08:09 ws1", "01.01.2040 0:00:00 ws2", "O'Brien"}) {
      EXPECT_NE(pages[i].find(text), std::string::npos) << "copy " << i << ": " << text << " in " << pages[i];
    }
  }

  // The queue chosen comes first the next time; one that takes no jobs fails
  // in a box with the reason, and nothing is printed.
  cups.ClearOutput();
  cups.RejectJobs("Reports_PDF");
  sent = 0;
  click();
  ASSERT_TRUE(PumpUntil([&] { return sent > 0 || !m_boxes.empty(); }));
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(first, L"Reports_PDF");
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "Не удалось напечатать отчет");
  EXPECT_EQ(m_boxes[0].details, platform::SystemMessage(ERROR_BUSY));
  EXPECT_EQ(m_boxes[0].icon, MsgIcon::ERR);
  EXPECT_FALSE(print.Running());

  // Cancel in the dialog prints nothing; without a server the box says so.
  m_boxes.clear();
  print.dialog = [&](HWND, platform::ui::SPrintDialog&) { ++dialogs; return static_cast<INT_PTR>(IDCANCEL); };
  click();
  ASSERT_TRUE(PumpUntil([&] { return dialogs == 3 && !print.Running(); }));
  EXPECT_TRUE(m_boxes.empty());
  cups.Stop();
  click();
  ASSERT_TRUE(PumpUntil([&] { return !m_boxes.empty(); }));
  EXPECT_EQ(m_boxes[0].text, "Не удалось напечатать отчет");
  EXPECT_EQ(m_boxes[0].details, platform::SystemMessage(RPC_S_SERVER_UNAVAILABLE));
  EXPECT_EQ(dialogs, 3);
  EXPECT_TRUE(fs::is_empty(cups.OutputFolder()));

  // A server without queues: said so, and no dialog.
  ob_test::CCupsServer none;
  m_boxes.clear();
  click();
  ASSERT_TRUE(PumpUntil([&] { return !m_boxes.empty(); }));
  EXPECT_EQ(m_boxes[0].text, "Нет ни одного принтера");
  EXPECT_EQ(m_boxes[0].details, "");
  EXPECT_EQ(dialogs, 3);
}

TEST_F(MainWindowTest, FailuresShowTheirBoxOrPanel) {
  // A failing query: the box, back to the list, the title reset.
  m_window->OnShowReport("rep_badquery", "Bad");
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "Не удалось показать отчет");
  EXPECT_NE(m_boxes[0].details.find("no_such_table"), std::string::npos) << m_boxes[0].details;
  EXPECT_EQ(m_boxes[0].icon, MsgIcon::WARNING);
  EXPECT_EQ(m_window->ViewMode(), VM_REPORTS_LIST);
  EXPECT_EQ(m_window->Title(), "Kelvo Report Viewer");

  // A parameter left without a value: the error panel in place of the report.
  const int before = m_window->renderings;
  m_window->OnShowReport("rep_missing", "Missing");
  ASSERT_TRUE(PumpUntil([&] { return m_window->renderings > before; }));
  EXPECT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_window->ViewMode(), VM_REPORT);
  EXPECT_TRUE(IsWindowVisible(m_window->ErrorPanel()));
  EXPECT_FALSE(IsWindowVisible(m_window->Viewer()->Window()));
  platform::ui::testing::Pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_window->Handle(), "main-missing-value.png"));

  // Declined vCenter credentials: back to the list without a box.
  CredsHolder::Instance().SetUser("");
  VcCredsProvider::ShowDialog = [](const std::string&, const std::string&) -> std::optional<CVcDialogResult> {
    return std::nullopt;
  };
  m_window->OnShowReport("rep_audit_changes", "Audit");
  VcCredsProvider::ShowDialog = nullptr;
  EXPECT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_window->ViewMode(), VM_REPORTS_LIST);
}

POINT PlaceInParent(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  POINT p{r.left, r.top};
  ScreenToClient(GetParent(w), &p);
  return p;
}

TEST_F(MainWindowTest, FiltersOfADefinitionLaidOutAndTheApplyButtonsStates) {
  const int before = m_window->renderings;
  m_window->OnShowReport("rep_params", "Params");
  ASSERT_TRUE(PumpUntil([&] { return m_window->renderings > before; }));
  ASSERT_TRUE(m_boxes.empty()) << m_boxes[0].details;
  const std::vector<HWND> filters = m_window->FilterWindows();
  ASSERT_EQ(filters.size(), 4u);
  // Two columns from the back button's right edge + 5, rows 31 apart.
  const std::vector<POINT> places = {{73, 5}, {408, 5}, {73, 36}, {408, 36}};
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const POINT p = PlaceInParent(filters[i]);
    EXPECT_EQ(p.x, places[i].x) << i;
    EXPECT_EQ(p.y, places[i].y) << i;
  }
  auto value = [&](std::size_t i) { return CFilterWindow::FromWindow(filters[i])->Value(); };
  // "=True" starts unchecked; the combo shows the data set's default; the
  // users' list all checked; the time box its default.
  EXPECT_EQ(SendMessageW(value(0), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(value(1), CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(CFilterWindow::FromWindow(filters[2])->CheckListText(), "DOMAIN\\admin");
  wchar_t time[16] = {};
  GetWindowTextW(value(3), time, 16);
  EXPECT_EQ(std::wstring(time), L"08:00");
  platform::ui::testing::Pump();
  EXPECT_TRUE(platform::ui::testing::WindowMatchesGolden(m_window->Handle(), "main-filters.png"));

  // The apply button: a right click shows pressed then hover and refreshes nothing.
  HWND apply = GetDlgItem(GetDlgItem(GetDlgItem(m_window->Handle(), frmMain::kReportView), frmMain::kFilterPanel),
                          frmMain::kApplyButton);
  ASSERT_NE(apply, nullptr);
  const int rendered = m_window->renderings;
  struct Step {
    UINT message;
    const char* image;
  };
  for (const Step& step : {Step{WM_MOUSEMOVE, "picApplyOver.Image"}, Step{WM_RBUTTONDOWN, "picApplyClick.Image"},
                           Step{WM_RBUTTONUP, "picApplyOver.Image"}, Step{WM_MOUSELEAVE, "picApply.Image"}}) {
    SendMessageW(apply, step.message, 0, 0);
    EXPECT_EQ(m_window->ApplyImage(), step.image) << step.message;
  }
  platform::ui::testing::Pump();
  EXPECT_EQ(m_window->renderings, rendered);
  // A changed filter marks it; hovering keeps the mark; a left click refreshes.
  SendMessageW(value(0), BM_CLICK, 0, 0);
  EXPECT_TRUE(m_window->FiltersChanged());
  for (const Step& step : {Step{WM_MOUSEMOVE, "picApplyDirtyOver.Image"}, Step{WM_MOUSELEAVE, "picApplyDirty.Image"},
                           Step{WM_LBUTTONDOWN, "picApplyClick.Image"}, Step{WM_LBUTTONUP, "picApply.Image"}}) {
    SendMessageW(apply, step.message, 0, 0);
    EXPECT_EQ(m_window->ApplyImage(), step.image) << step.message;
  }
  ASSERT_TRUE(PumpUntil([&] { return m_window->renderings > rendered; }));
  EXPECT_FALSE(m_window->FiltersChanged());
  const auto& params = m_window->Viewer()->LocalReport().GetParameters();
  (void)params;
  EXPECT_TRUE(m_boxes.empty());

  // Narrower: every bar is fitted again.
  m_window->OnReportViewBack();
  const int wide = m_window->ElementRect({0, 0}).right;
  RECT frame{};
  GetWindowRect(m_window->Handle(), &frame);
  SetWindowPos(m_window->Handle(), nullptr, 0, 0, frame.right - frame.left - 100, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER);
  platform::ui::testing::Pump();
  EXPECT_EQ(m_window->ElementRect({0, 0}).right, wide - 100);
}

// The list keeps its place: scrolled down to the last report, a report opened
// and closed again, the same place.
TEST_F(MainWindowTest, TheListKeepsItsScrollPosition) {
  RECT frame{};
  GetWindowRect(m_window->Handle(), &frame);
  SetWindowPos(m_window->Handle(), nullptr, 0, 0, frame.right - frame.left, 400, SWP_NOMOVE | SWP_NOZORDER);
  platform::ui::testing::Pump();
  for (int i = 0; i < 12; ++i) Press(VK_DOWN);
  const int scrolled = m_window->ListScroll();
  EXPECT_GT(scrolled, 0);
  const auto current = m_window->List().CurrControl();
  EXPECT_EQ(current, (CReportList::Element{3, 0}));
  const int before = m_window->renderings;
  Press(VK_RETURN);
  ASSERT_TRUE(PumpUntil([&] { return m_window->renderings > before; }));
  EXPECT_TRUE(Press(VK_LEFT, true));
  EXPECT_EQ(m_window->ListScroll(), scrolled);
  // Deactivated and activated again in the list: still there.
  SendMessageW(m_window->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
  SendMessageW(GetDlgItem(m_window->Handle(), frmMain::kListView), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(m_window->ListScroll(), 0);
  SendMessageW(m_window->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(m_window->ListScroll(), scrolled);
}

// The unattended PNG export against its reviewed page image, and the
// unattended PDF's page (through pdftoppm at 96 dpi) of the same size.
TEST_F(MainWindowTest, UnattendedFilesMatchThePageGolden) {
  Global::IsSilent = true;
  const fs::path dir = fs::temp_directory_path() / ("rview-pages-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* format : {"png", "PDF"}) {
    CHandOver h;
    h.reportName = "rep_audit_changes";
    h.format = format;
    h.outFile = (dir / (std::string("page.") + format)).string();
    // The unattended run has no window: on a thread of its own, since the
    // fixture's window made this one a window thread.
    int code = -1;
    std::thread([&] { code = RunWithoutWindow(h, nullptr); }).join();
    ASSERT_EQ(code, 0) << format;
  }
  Global::IsSilent = false;
  const auto run = ob_test::RunProgram("/usr/bin/pdftoppm", {"-r", "96", "-png", "-singlefile", (dir / "page.PDF").string(),
                                                            (dir / "pdf-page").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The PDF's page has the image's size (the engine's own tests compare their
  // pixels block by block).
  const auto pdfPage = platform::ui::testing::ReadPng((dir / "pdf-page.png").string());
  const auto page = platform::ui::testing::ReadPng((dir / "page.png").string());
  EXPECT_EQ(pdfPage.width, page.width);
  EXPECT_EQ(pdfPage.height, page.height);
  EXPECT_TRUE(platform::ui::testing::PngMatchesGolden((dir / "page.png").string(), "rep_audit_changes-page1.png"));
  fs::remove_all(dir);
}

// Closing while a report opens waits for the opening to end.
TEST_F(MainWindowTest, ACloseDuringAnOpeningWaitsForIt) {
  PostMessageW(m_window->Handle(), WM_CLOSE, 0, 0);
  m_window->OnShowReport("rep_audit_changes", "Audit");
  ASSERT_NE(m_window->Handle(), nullptr);
  EXPECT_EQ(m_window->ViewMode(), VM_REPORT);
  EXPECT_TRUE(PumpUntil([&] { return m_window->Handle() == nullptr; }));
}

// The list cannot be loaded: the box, then the window closes with -1.
TEST(MainWindowLoadTest, AFailedLoadShowsItsBoxAndCloses) {
  setenv("KELVO_UI_HEADLESS", "1", 1);
  Global::IsSilent = Global::GetParams = false;
  Log::Instance().SetPath({});
  ReportAccount();
  {
    // The connection's retries last its time-out: a short one here.
    CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("ReportViewerConnectionTimeout"), std::string("1"));
  }
  Configuration::Instance().Reload();
  Configuration::Instance().SetServer("127.0.0.1", std::to_string(ob_test::FreeLoopbackPort({"127.0.0.1"})));
  frmMain window;
  std::vector<CRecordedBox> boxes;
  window.messageBox = [&](const std::string& caption, const std::string& text, const std::string& details,
                          MsgIcon icon) { boxes.push_back({caption, text, details, icon}); };
  window.Create();
  ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes[0].text, "Не удалось загрузить список отчетов");
  EXPECT_EQ(boxes[0].caption, "Kelvo Report Viewer");
  EXPECT_EQ(boxes[0].icon, MsgIcon::ERR);
  EXPECT_FALSE(boxes[0].details.empty());
  EXPECT_EQ(window.Handle(), nullptr);
  EXPECT_EQ(window.ViewMode(), VM_DISCONNECTED);
  EXPECT_EQ(window.Run(), -1);
  {
    CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.SetValue(std::string("ReportViewerConnectionTimeout"), std::string("60"));
  }
  Configuration::Instance().Reload();
}

TEST(FilterWindowTest, TimeMaskAndDatePattern) {
  struct Case {
    const char* typed;
    const char* kept;
  };
  for (const Case& c : {Case{"0730", "07:30"}, Case{"07:30", "07:30"}, Case{"7a3", "73"}, Case{"12345", "12:34"},
                        Case{"", ""}, Case{"ab", ""}}) {
    EXPECT_EQ(CFilterWindow::MaskTime(c.typed), c.kept) << c.typed;
  }
  EXPECT_EQ(CFilterWindow::DatePattern("ru-RU"), "dd.MM.yyyy HH:mm:ss");
  EXPECT_EQ(CFilterWindow::DatePattern("en-us"), "M/d/yyyy HH:mm:ss");
}

// The bench's machine root as the program needs it: the daemon "installed",
// the database at BdPort, the report account stored.
void PrepareBench() {
  auto& db = rview_test::ReportDb();
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE service = CreateServiceW(scm, L"rarod", L"rarod", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"/bin/true", nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  CRegistryKey key("SOFTWARE\\Orbeline\\Kelvo\\", HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  key.SetValue(std::string("BdPort"), static_cast<DWORD>(db.server.Port()));
  ReportAccount();
}

// The program's road to the audit report on the bench: the list, the report
// chosen by keys, the vCenter credentials typed (none are stored, so the
// partaker update asks for them), the report shown.
void OpenAuditReport(CBench& bench, xcb_window_t top, platform::ui::testing::CProgramUnderTest& program) {
  EXPECT_TRUE(bench.WindowMatches(top, "main-list.png")) << program.Output();
  // Down to the audit report (statistics 2, settings 1, then the audit group).
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(bench.Keys({"Down"}));
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Kelvo Report Viewer - Отчёт rep_audit_changes")) << bench.Title(top);
  const xcb_window_t creds = bench.WaitForWindow("Соединение с сервером виртуализации");
  ASSERT_NE(creds, 0u) << program.Output();
  // The three boxes, each clicked and typed into (lower case: the bench's Shift
  // is not always in step with the letters).
  for (const auto& [id, text] : {std::pair<int, std::string>{frmVcCreds::kServer, "vc.example"},
                                 {frmVcCreds::kUser, "domain\\admin"}, {frmVcCreds::kPassword, "pa's"}}) {
    EXPECT_TRUE(bench.ClickControl(creds, id)) << id;
    EXPECT_TRUE(bench.Type(text));
  }
  EXPECT_TRUE(bench.Keys({"Return"}));
  EXPECT_TRUE(bench.WindowMatches(top, "main-report.png")) << program.Output();
}

// The program under the bench's X server on this computer's report database:
// the list and an opened report match the headless pixels.
TEST(MainWindowX11Test, TheProgramMatchesItsHeadlessPixels) {
  // A screen that holds the whole window (955 x 767 inside its frame).
  CBench bench({.width = 1280, .height = 1024, .goldens = RVIEW_GOLDENS, .shots = RVIEW_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  auto& db = rview_test::ReportDb();
  PrepareBench();
  auto program = bench.Start(KELVO_REPORT_VIEWER, {});
  const xcb_window_t top = bench.WaitForWindow("Kelvo Report Viewer");
  ASSERT_NE(top, 0u) << program->Output();
  OpenAuditReport(bench, top, *program);
  EXPECT_EQ(db.server.Sql("SELECT host || '|' || usr || '|' || pwd FROM partaker_calls ORDER BY n DESC LIMIT 1", "tvdb"),
            "vc.example|domain\\admin|" + VcCredsProvider::EncodePwd("pa's"));
  EXPECT_TRUE(bench.Keys({"Alt_L", "Left"}));
  EXPECT_TRUE(bench.WaitForTitle(top, "Kelvo Report Viewer"));
  program->Stop();
}

// The program under the bench's X server, in Russian, prints: the toolbar's
// print button opens the window layer's print dialog with the queues of a CUPS
// server of the test's own (the default one chosen), and its print button
// sends the report's page to that queue's PDF printer. The page's Russian (its
// title, headers, events and page line) is read back by picture: the printer
// keeps no Unicode map of the engine's Cyrillic fonts, so the sheet printed is
// compared with its reviewed picture, and the report's own PDF export (the
// document the print sends), whose text keeps its map, says what it holds.
TEST(MainWindowX11Test, ThePrintButtonOpensTheDialogAndPrints) {
  std::string why;
  if (!ob_test::CCupsServer::Available(&why)) GTEST_SKIP() << why;
  ob_test::CCupsServer cups;
  cups.AddPdfPrinter("Office_PDF", "Office", true);
  cups.AddPdfPrinter("Reports_PDF", "Reports", false);
  CBench bench({.width = 1280, .height = 1024, .goldens = RVIEW_GOLDENS, .shots = RVIEW_SHOTS});
  ASSERT_TRUE(bench.Error().empty()) << bench.Error();
  PrepareBench();
  // The program in Russian whatever the test's own environment says; it meets
  // the test's print server through CUPS_SERVER.
  const char* language = std::getenv("KELVO_UI_LANG");
  const std::string previous = language ? language : "";
  ::setenv("KELVO_UI_LANG", "ru", 1);
  auto program = bench.Start(KELVO_REPORT_VIEWER, {});
  if (previous.empty()) ::unsetenv("KELVO_UI_LANG");
  else ::setenv("KELVO_UI_LANG", previous.c_str(), 1);
  const xcb_window_t top = bench.WaitForWindow("Kelvo Report Viewer");
  ASSERT_NE(top, 0u) << program->Output();
  OpenAuditReport(bench, top, *program);

  // The report's PDF through the toolbar's export, as the print sends it.
  const fs::path exported = cups.Folder() / "exported.pdf";
  EXPECT_TRUE(bench.ClickControl(top, reportengine::CReportViewer::kExportPdf));
  ASSERT_NE(bench.WaitForWindow("Сохранение"), 0u) << program->Output();
  EXPECT_TRUE(bench.Type(exported.string()));
  EXPECT_TRUE(bench.Keys({"Return"}));
  const auto whole = [&exported] {
    std::ifstream in(exported, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    return bytes.find("%%EOF", bytes.size() > 32 ? bytes.size() - 32 : 0) != std::string::npos;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!whole() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(whole()) << program->Output();
  const auto sentTexts = ob_test::PdfPageTexts(exported);
  ASSERT_EQ(sentTexts.size(), 1u);
  for (const char* text : {"События аудита с", "Время", "Узел", "Пользователь", "Событие", "Страница 1 из 1",
                           "06.05.2024 7:08:09"})
    EXPECT_NE(sentTexts[0].find(text), std::string::npos) << text << " in " << sentTexts[0];

  // The toolbar's print button, after the export buttons.
  EXPECT_TRUE(bench.ClickControl(top, reportengine::CReportViewer::kPrint));
  const xcb_window_t dialog = bench.WaitForWindow("Печать");
  ASSERT_NE(dialog, 0u) << program->Output();
  EXPECT_TRUE(bench.WindowMatches(dialog, "print-dialog.png")) << program->Output();
  EXPECT_TRUE(bench.Keys({"Return"}));
  const auto printed = cups.WaitForOutput(1, std::chrono::seconds(60));
  ASSERT_EQ(printed.size(), 1u);
  const auto pages = ob_test::PdfPageTexts(printed[0]);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("06.05.2024 7:08:09 ws1"), std::string::npos) << pages[0];
  // The sheet printed (the page turned and centred on it) looks as the
  // reviewed picture of it, whose Russian lines are those the export's text
  // names: at most a few pixels differ, where a word changed changes many more.
  const auto printedPages = ob_test::PdfPagePictures(printed[0]);
  ASSERT_EQ(printedPages.size(), 1u);
  const fs::path golden = fs::path(RVIEW_GOLDENS) / "print-page-ru.pgm";
  if (std::getenv("OB_UPDATE_GOLDENS")) {
    std::ofstream(golden, std::ios::binary)
        .write(reinterpret_cast<const char*>(printedPages[0].data()), static_cast<std::streamsize>(printedPages[0].size()));
  }
  std::ifstream in(golden, std::ios::binary);
  const std::vector<std::uint8_t> reviewed{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(reviewed.empty()) << golden;
  EXPECT_LE(ob_test::PictureDifference(printedPages[0], reviewed), 8u);
  // The same sheet without its first line of text (the Russian title) differs
  // in far more than those few pixels: the words are what the match holds.
  std::vector<std::uint8_t> untitled = reviewed;
  int width = 0, height = 0, depth = 0, header = 0;
  ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(untitled.data()), "P5 %d %d %d%n", &width, &height, &depth, &header), 3);
  const auto row = [&](int y) { return untitled.begin() + header + 1 + static_cast<std::ptrdiff_t>(y) * width; };
  const auto inked = [&](int y) { return std::any_of(row(y), row(y) + width, [](std::uint8_t v) { return v < 128; }); };
  int y = 0;
  while (y < height && !inked(y)) ++y;
  for (; y < height && inked(y); ++y) std::fill(row(y), row(y) + width, std::uint8_t{255});
  EXPECT_GT(ob_test::PictureDifference(untitled, reviewed), 80u);
  // The job went to the default queue: the other one printed nothing.
  EXPECT_EQ(ob_test::RunTool({"lpstat", "-h", cups.Socket().string(), "-W", "completed", "-o", "Reports_PDF"}), "");
  EXPECT_NE(ob_test::RunTool({"lpstat", "-h", cups.Socket().string(), "-W", "completed", "-o", "Office_PDF"}), "");
  program->Stop();
}

}  // namespace
}  // namespace rview
