// What a person sees first, as screenshots against reviewed golden images: a
// dialog with every standard control (frames, a caption, client edges, round
// radio buttons, a ticked check box, a list box with its scroll bar, closed
// drop-down combos and then one dropped open, the date picker's focused field)
// and the 100,000-row owner-data wizard page. Each is drawn headless in a
// process of its own and matched with its golden; under Xvfb the server shows
// exactly the headless pixels.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/prsht.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/x-client.h"
#include "platform/ui/testing/own-process.h"
#include "platform/ui/testing/xvfb.h"
#include "platform/ui/x11/x11.h"

using platform::ui::testing::CImage;
using platform::ui::testing::CXClient;
using platform::ui::testing::CXvfb;
using platform::ui::testing::PumpUntil;
namespace golden = platform::ui::testing;

namespace {

// The ids run on from 100, so kPageTabs is 115, clear of IDOK and IDCANCEL in the same dialog.
// kFirst and kSecond must stay neighbours: CheckRadioButton takes them as the two ends of a range
// of ids.
enum : int {
  kName = 100,
  kEdit,
  kNotes,
  kGroup,
  kChecked,
  kUnchecked,
  kFirst,
  kSecond,
  kList,
  kCombo,
  kDropEdit,
  kBar,
  kPicker,
  kPageList,
  kPagePicker,
  kPageTabs,
};
// Given to the list as a mere count; the texts are made on request in PageProc. The rows
// MakeWizard scrolls to and selects (50000 and 49995) must stay below it.
constexpr int kRows = 100000;

// The three screens, by the golden image's name.
constexpr const char* kDialogPng = "controls-dialog.png";
constexpr const char* kDroppedPng = "controls-dialog-dropped.png";
constexpr const char* kWizardPng = "wizard-owner-data-page.png";

// A fixed day keeps the date pickers' pixels the same whenever the test runs. The weekday and time
// fields stay 0.
SYSTEMTIME Day() {
  SYSTEMTIME t{};
  t.wYear = 2024;
  t.wMonth = 5;
  t.wDay = 17;
  return t;
}

// Fills the controls during WM_INITDIALOG, so they have their contents by the time
// CreateDialogIndirectParamW returns to MakeControlsDialog.
INT_PTR CALLBACK ControlsProc(HWND dialog, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  // Thirty rows are more than the list's 53 dialog units can show, which brings out its scroll
  // bar. The temporary string lives until the send has returned.
  for (int i = 1; i <= 30; ++i)
    SendDlgItemMessageW(dialog, kList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>((L"Computer " + std::to_wstring(i)).c_str()));
  for (const wchar_t* item : {L"Kerberos", L"Password", L"Smart card", L"Token", L"Certificate"}) {
    SendDlgItemMessageW(dialog, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendDlgItemMessageW(dialog, kDropEdit, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  // The combo doesn't sort, so index 1 is the second string added, "Password".
  SendDlgItemMessageW(dialog, kCombo, CB_SETCURSEL, 1, 0);
  // This combo has an edit field (CBS_DROPDOWN), so it can show a text that is none of its items.
  SetDlgItemTextW(dialog, kDropEdit, L"Typed");
  SetDlgItemTextW(dialog, kEdit, L"admin@EXAMPLE");
  SetDlgItemTextW(dialog, kNotes, L"First line\r\nSecond line");
  CheckDlgButton(dialog, kChecked, BST_CHECKED);
  CheckRadioButton(dialog, kFirst, kSecond, kFirst);
  // Range 0 to 99, page 20, position 30: the thumb covers a fifth of the bar, and 30 is kept since
  // the highest position is 99 - 20 + 1 = 80.
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 30, 0};
  SendDlgItemMessageW(dialog, kBar, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si));
  SYSTEMTIME t = Day();
  SendDlgItemMessageW(dialog, kPicker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
  return TRUE;
}

// The dialog, shown, with the focus on the date picker (its day highlighted).
HWND MakeControlsDialog() {
  platform::ui::CDialogTemplateWriter t(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, 0, 20, 20, 262,
                                        150, U"Every control", 8, U"MS Shell Dlg");
  const std::uint32_t child = WS_CHILD | WS_VISIBLE;
  t.Add(U"Static", U"&Name:", kName, child, 7, 9, 40, 8);
  t.Add(U"Edit", U"", kEdit, child | WS_TABSTOP | ES_AUTOHSCROLL, 50, 7, 100, 14, WS_EX_CLIENTEDGE);
  t.Add(U"Edit", U"", kNotes, child | WS_TABSTOP | ES_MULTILINE | WS_VSCROLL, 160, 7, 95, 40, WS_EX_CLIENTEDGE);
  t.Add(U"Button", U"Options", kGroup, child | BS_GROUPBOX, 7, 26, 146, 38);
  t.Add(U"Button", U"Checked", kChecked, child | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 37, 60, 10);
  t.Add(U"Button", U"Not checked", kUnchecked, child | WS_TABSTOP | BS_AUTOCHECKBOX, 14, 50, 60, 10);
  // WS_GROUP opens the radio group here and the list box's WS_GROUP closes it. kSecond goes
  // without the style, or the two buttons would no longer exclude each other.
  t.Add(U"Button", U"First", kFirst, child | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 88, 37, 60, 10);
  t.Add(U"Button", U"Second", kSecond, child | BS_AUTORADIOBUTTON, 88, 50, 60, 10);
  t.Add(U"ListBox", U"", kList, child | WS_TABSTOP | WS_GROUP | WS_VSCROLL | LBS_NOTIFY, 7, 70, 80, 53,
        WS_EX_CLIENTEDGE);
  // By the Win32 convention a combo's height includes its dropped list, so 60 is the room for the
  // open list and not the height of the closed control.
  t.Add(U"ComboBox", U"", kCombo, child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 95, 70, 80, 60);
  t.Add(U"ComboBox", U"", kDropEdit, child | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN, 183, 70, 72, 60);
  t.Add(U"ScrollBar", U"", kBar, child | SBS_HORZ, 160, 52, 95, 10);
  t.Add(U"SysDateTimePick32", U"", kPicker, child | WS_TABSTOP, 183, 90, 72, 14);
  t.Add(U"Button", U"OK", IDOK, child | WS_TABSTOP | BS_DEFPUSHBUTTON, 149, 129, 50, 14);
  t.Add(U"Button", U"Cancel", IDCANCEL, child | WS_TABSTOP | BS_PUSHBUTTON, 205, 129, 50, 14);
  static std::vector<std::uint8_t> bytes;
  bytes = t.Bytes();
  HWND dialog = CreateDialogIndirectParamW(nullptr, bytes.data(), nullptr, &ControlsProc, 0);
  // Done after creation: ControlsProc returns TRUE, which lets the dialog give the focus to its
  // first tab stop, and this call then moves it.
  if (dialog) SetFocus(GetDlgItem(dialog, kPicker));
  return dialog;
}

// Fills the page at WM_INITDIALOG, then answers two notifications: the list asking for a row's
// text and the sheet making the page active.
INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    HWND list = GetDlgItem(page, kPageList);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 120;
    std::wstring title = L"Computer";
    col.pszText = title.data();
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    // An owner-data list stores no rows; this tells it how many there are, and it asks for a text
    // with LVN_GETDISPINFOW when it needs one.
    SendMessageW(list, LVM_SETITEMCOUNT, kRows, 0);
    for (int i = 0; i < 3; ++i) {
      std::wstring text = L"Tab " + std::to_wstring(i + 1);
      TCITEMW item{};
      item.mask = TCIF_TEXT;
      item.pszText = text.data();
      SendDlgItemMessageW(page, kPageTabs, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    SYSTEMTIME t = Day();
    SendDlgItemMessageW(page, kPagePicker, DTM_SETSYSTEMTIME, GDT_VALID, reinterpret_cast<LPARAM>(&t));
    return TRUE;
  }
  if (msg == WM_NOTIFY) {
    auto* h = reinterpret_cast<NMHDR*>(lp);
    if (h->code == LVN_GETDISPINFOW) {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
      // The text goes into the list's own buffer, within cchTextMax characters, and just when text
      // is asked for. Row 50000 becomes "host-050000".
      if (di->item.mask & LVIF_TEXT)
        swprintf(di->item.pszText, static_cast<std::size_t>(di->item.cchTextMax), L"host-%06d", di->item.iItem);
      return TRUE;
    }
    if (h->code == PSN_SETACTIVE) {
      // The page's parent is the sheet, which owns the buttons. With a single page the wizard ends
      // here, hence Finish in place of Next.
      PropSheet_SetWizButtons(GetParent(page), PSWIZB_BACK | PSWIZB_FINISH);
      return TRUE;
    }
  }
  return FALSE;
}

// The wizard on its owner-data page, the list scrolled to row 50,000 with a row
// selected.
HWND MakeWizard() {
  platform::ui::CDialogTemplateWriter page(WS_CHILD | DS_CONTROL, 0, 0, 0, 260, 140, U"Computers", 8, U"MS Shell Dlg");
  page.Add(U"SysTabControl32", U"", kPageTabs, WS_VISIBLE | WS_TABSTOP, 4, 2, 250, 16);
  page.Add(U"SysListView32", U"", kPageList,
           WS_VISIBLE | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL, 4, 20, 170,
           110);
  page.Add(U"SysDateTimePick32", U"", kPagePicker, WS_VISIBLE | WS_TABSTOP, 180, 20, 76, 14);
  // Static because the page points into these bytes (pResource) and the modeless sheet outlives
  // this function. A second call replaces them, so one wizard should be open at a time.
  static std::vector<std::uint8_t> bytes;
  bytes = page.Bytes();
  PROPSHEETPAGEW pages[1]{};
  pages[0].dwSize = sizeof pages[0];
  pages[0].dwFlags = PSP_DLGINDIRECT;
  pages[0].pResource = bytes.data();
  pages[0].pfnDlgProc = &PageProc;
  PROPSHEETHEADERW h{};
  h.dwSize = sizeof h;
  // PSH_MODELESS makes PropertySheetW return at once with the sheet's window, which the cast below
  // relies on; a modal sheet would block until closed.
  h.dwFlags = PSH_PROPSHEETPAGE | PSH_WIZARD97 | PSH_MODELESS;
  h.pszCaption = L"Add computers";
  h.nPages = 1;
  h.ppsp = pages;
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&h));
  if (!sheet) return nullptr;
  HWND list = GetDlgItem(PropSheet_GetCurrentPageHwnd(sheet), kPageList);
  // FALSE asks for the whole row to be in view. Scrolling down from the top leaves row 50000 near
  // the bottom edge, so row 49995, selected next, is visible above it.
  SendMessageW(list, LVM_ENSUREVISIBLE, 50000, FALSE);
  LVITEMW item{};
  // stateMask names the bits to change and state gives their values; a bit missing from the mask
  // would be left as it was.
  item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, 49995, reinterpret_cast<LPARAM>(&item));
  SetFocus(list);
  return sheet;
}

// Lets pending messages, painting among them, run before a headless picture is taken. The X11 test
// polls with Shows instead.
void Settle() { platform::ui::testing::Pump({.rounds = 4}); }

// The open list over the dialog, where the screen shows it.
CImage Dropped(HWND dialog) {
  // The open list is a top-level window of its own, not a child of the dialog, so the dialog's
  // image lacks it and it has to be laid on top.
  CImage image = golden::WindowImage(dialog);
  HWND combo = GetDlgItem(dialog, kCombo);
  RECT d, l;
  GetWindowRect(dialog, &d);
  for (HWND w = GetWindow(GetDesktopWindow(), GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    // A combo's list holds its combo in GWLP_USERDATA. This passes over the list of the dialog's
    // other combo and lists that are hidden.
    if (std::wstring(cls) != L"ComboLBox" || GetWindowLongPtrW(w, GWLP_USERDATA) != reinterpret_cast<LONG_PTR>(combo) ||
        !IsWindowVisible(w))
      continue;
    GetWindowRect(w, &l);
    // Both rectangles are in screen coordinates, so the difference is the place within the
    // dialog's image: a list at (150, 200) over a dialog at (30, 40) goes to (120, 160).
    golden::Compose(image, golden::WindowImage(w), l.left - d.left, l.top - d.top);
  }
  return image;
}

// Must run before the first window is made: the font configuration has to be set before text is
// drawn, and the date picker, tab and list view classes registered before a template names them.
void Prepare() {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  RegisterCommonControls();
}

// The headless drawings, made by this test program in a process of its own with
// no display, kept in `folder`.
bool DrawHeadless(const std::string& folder) {
  // The child execs this same program afresh, so it carries over no display connection or window
  // state from the caller. Its environment changes don't reach the parent.
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    setenv("KELVO_UI_HEADLESS", "1", 1);
    setenv("SCREENS_FOLDER", folder.c_str(), 1);
    // The drawing test's DISABLED_ prefix keeps it out of ordinary runs, so the flag that admits
    // disabled tests is needed along with the filter.
    execl("/proc/self/exe", "ui_tests", "--gtest_also_run_disabled_tests", "--gtest_filter=ScreensHeadless.DISABLED_Draw",
          static_cast<char*>(nullptr));
    // Reached just when execl fails. _exit skips the exit handlers inherited from the parent, and
    // 127 makes DrawHeadless return false.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A failed assertion in the child gives a non-zero exit code and a crash gives no normal exit;
  // both count as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Names the file the child writes and the parent reads, such as "headless-controls-dialog.png", so
// both sides must go through here.
std::string Headless(const std::string& folder, const char* name) { return folder + "/headless-" + name; }

}  // namespace

// The child's half of DrawHeadless.
TEST(ScreensHeadless, DISABLED_Draw) {
  const char* folder = std::getenv("SCREENS_FOLDER");
  ASSERT_NE(folder, nullptr);
  // With a display the pictures would not be the headless reference the other tests compare with.
  ASSERT_FALSE(platform::ui::HasDisplay());
  Prepare();
  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  Settle();
  // The closed dialog is saved before the combo is opened, since both pictures come from the same
  // window.
  ASSERT_TRUE(golden::WritePng(golden::WindowImage(dialog), Headless(folder, kDialogPng)));
  SendDlgItemMessageW(dialog, kCombo, CB_SHOWDROPDOWN, TRUE, 0);
  ASSERT_TRUE(SendDlgItemMessageW(dialog, kCombo, CB_GETDROPPEDSTATE, 0, 0));
  Settle();
  ASSERT_TRUE(golden::WritePng(Dropped(dialog), Headless(folder, kDroppedPng)));
  DestroyWindow(dialog);
  HWND sheet = MakeWizard();
  ASSERT_NE(sheet, nullptr);
  Settle();
  ASSERT_TRUE(golden::WritePng(golden::WindowImage(sheet), Headless(folder, kWizardPng)));
  DestroyWindow(sheet);
}

// Compares with EXPECT, so one differing picture doesn't hide the result of the others.
TEST(ScreensHeadless, ControlsDialogAndWizardPageMatchTheirGoldens) {
  const std::string folder = golden::ShotFolder();
  ASSERT_TRUE(DrawHeadless(folder)) << "the headless drawing failed";
  for (const char* name : {kDialogPng, kDroppedPng, kWizardPng})
    EXPECT_TRUE(golden::PngMatchesGolden(Headless(folder, name), name));
}

// Runs the screens against an Xvfb server and reads the pixels back through a separate X client,
// so the check sees what the server shows and not what the toolkit believes it drew.
class X11Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::ui::testing::RanInOwnProcess()) GTEST_SKIP() << "ran in a process of its own";
    static int runs = 0;
    // The counter is static and so outlasts the fixture: a second X11Screens test in the same
    // process fails here.
    ASSERT_EQ(++runs, 1) << "run the X11 tests one per process (--gtest_filter, or ctest)";
    std::string error;
    // The server has to be up before the toolkit looks for a display and before the client
    // connects.
    ASSERT_TRUE(m_xvfb.Start(&error)) << error;
    ASSERT_TRUE(platform::ui::HasDisplay());
    m_x = std::make_unique<CXClient>();
    ASSERT_TRUE(m_x->Ok());
    Prepare();
  }

  // The server's pixels of a screen rectangle.
  CImage Screen(const RECT& r) {
    CImage out;
    out.width = r.right - r.left;
    out.height = r.bottom - r.top;
    auto* reply = xcb_get_image_reply(
        m_x->Conn(),
        xcb_get_image(m_x->Conn(), XCB_IMAGE_FORMAT_Z_PIXMAP, m_x->Root(), static_cast<int16_t>(r.left),
                      static_cast<int16_t>(r.top), static_cast<uint16_t>(out.width), static_cast<uint16_t>(out.height),
                      ~0u),
        nullptr);
    // Expects four bytes a pixel. A failed request or another format gives an empty image, which
    // Shows takes as not matching yet and tries again.
    if (reply && xcb_get_image_data_length(reply) == out.width * out.height * 4) {
      const auto* p = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply));
      out.pixels.assign(p, p + static_cast<std::size_t>(out.width) * out.height);
      // The top byte carries no colour, so it is cleared to keep it out of the comparison.
      for (auto& v : out.pixels) v &= 0xFFFFFFu;
    } else {
      out = CImage{};
    }
    // xcb allocates the reply and the caller frees it; free accepts the null of a failed request.
    free(reply);
    return out;
  }

  // Pumps until the server shows `expected` where the window is.
  bool Shows(HWND hwnd, const CImage& expected) {
    // The position is read anew each round in case the window moves, while the size comes from the
    // expected image. Pumping matters because the window is painted by this same thread.
    return PumpUntil([&] {
      RECT r;
      GetWindowRect(hwnd, &r);
      r.right = r.left + expected.width;
      r.bottom = r.top + expected.height;
      return Screen(r).pixels == expected.pixels;
    });
  }

  CXvfb m_xvfb;
  // Made in SetUp once the server runs. Declared after m_xvfb, it is destroyed first, so the
  // client goes before the server object does.
  std::unique_ptr<CXClient> m_x;
};

TEST_F(X11Screens, TheServerShowsTheHeadlessPixels) {
  const std::string folder = golden::ShotFolder();
  ASSERT_TRUE(DrawHeadless(folder)) << "the headless drawing failed";

  HWND dialog = MakeControlsDialog();
  ASSERT_NE(dialog, nullptr);
  // The X window may not exist as soon as the dialog does, so its id is awaited before pixels are
  // read.
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(dialog) != 0; }));
  const CImage closed = golden::ReadPng(Headless(folder, kDialogPng));
  // Two separate checks: the server's pixels against the fresh headless drawing, then the window's
  // own image against the stored golden.
  EXPECT_TRUE(Shows(dialog, closed)) << "the dialog on the server differs from the headless drawing";
  EXPECT_TRUE(golden::WindowMatchesGolden(dialog, kDialogPng));

  SendDlgItemMessageW(dialog, kCombo, CB_SHOWDROPDOWN, TRUE, 0);
  const CImage dropped = golden::ReadPng(Headless(folder, kDroppedPng));
  EXPECT_TRUE(Shows(dialog, dropped)) << "the dropped list on the server differs from the headless drawing";
  EXPECT_TRUE(golden::MatchesGolden(Dropped(dialog), kDroppedPng));
  // Closed before the wizard opens, so that neither the dialog nor its dropped list can cover the
  // pixels read next.
  DestroyWindow(dialog);

  HWND sheet = MakeWizard();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return platform::ui::X11WindowOf(sheet) != 0; }));
  EXPECT_TRUE(Shows(sheet, golden::ReadPng(Headless(folder, kWizardPng))))
      << "the wizard page on the server differs from the headless drawing";
  EXPECT_TRUE(golden::WindowMatchesGolden(sheet, kWizardPng));
  DestroyWindow(sheet);
}
