// The print dialog driven by messages inside its own modal loop: the queue,
// copies and range it answers, the print button kept to choices that print,
// Cancel leaving the caller's choice, and its look in Russian.
#include "platform/ui/shell/printdlg.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/resource/ui-language.h"
#include "platform/ui/testing/golden.h"
#include "platform/ui/testing/modal-driver.h"

namespace {

using platform::print::SPrinter;
using platform::print::SPrintJob;
using platform::ui::SPrintDialog;
using platform::ui::testing::CModalDriver;

class PrintDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterStandardControls();
    m_driver = std::make_unique<CModalDriver>();
  }
  void TearDown() override { m_driver.reset(); }
  INT_PTR Show(SPrintDialog& dialog, std::function<void(HWND)> drive) {
    m_driver->Post(std::move(drive));
    const INT_PTR result = platform::ui::ShowPrintDialog(m_driver->Window(), dialog);
    // A drive the dialog did not live to run is not run later.
    m_driver->Drop();
    return result;
  }
  // Cancel given as a later message of the driver: a dialog that ended on
  // Print is gone before it arrives.
  void CancelLater() {
    m_driver->Post([](HWND open) { SendMessageW(open, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
  }
  std::unique_ptr<CModalDriver> m_driver;
};

SPrintDialog FivePages() {
  SPrintDialog d;
  d.printers = {{L"Reports_PDF", L"", false}, {L"Office", L"", true}, {L"Hall", L"", false}};
  d.minPage = 1;
  d.maxPage = 5;
  return d;
}

// What a person does: choose in the list, click a radio button, type in an edit.
void Choose(HWND dialog, int index) {
  SendDlgItemMessageW(dialog, platform::ui::kPrintQueueId, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(platform::ui::kPrintQueueId, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, platform::ui::kPrintQueueId)));
}
void Click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }
void Type(HWND dialog, int id, const wchar_t* text) { SetDlgItemTextW(dialog, id, text); }
bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != 0; }
// The print button pressed even when disabled: the dialog checks again.
void Print(HWND dialog) {
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

TEST_F(PrintDialogTest, TheChoiceComesBackOnlyWhenItCanPrint) {
  struct Row {
    const wchar_t* preselected;
    std::function<void(HWND)> act;
    bool printable;
    const wchar_t* printer;
    SPrintJob job;
  };
  using namespace platform::ui;
  const auto rows = std::to_array<Row>({
      // The default queue, one copy, every page.
      {L"", [](HWND) {}, true, L"Office", {1, 0, 0}},
      // The caller's queue first; copies and a range typed.
      {L"Reports_PDF",
       [](HWND d) {
         Type(d, kPrintCopiesId, L"3");
         Click(d, kPrintRangeId);
         Type(d, kPrintFromId, L"2");
         Type(d, kPrintToId, L"4");
       },
       true, L"Reports_PDF", {3, 2, 4}},
      // Copies as each page so many times, not as whole sets.
      {L"", [](HWND d) { Type(d, kPrintCopiesId, L"3"); Click(d, kPrintCollateId); }, true, L"Office",
       {3, 0, 0, false}},
      // Another queue chosen in the list; the most copies.
      {L"Nowhere", [](HWND d) { Choose(d, 2); Type(d, kPrintCopiesId, L"999"); }, true, L"Hall", {999, 0, 0}},
      // A range of one page, the last.
      {L"", [](HWND d) { Click(d, kPrintRangeId); Type(d, kPrintFromId, L"5"); }, true, L"Office", {1, 5, 5}},
      // A range chosen and then every page again: the range is dropped.
      {L"", [](HWND d) { Click(d, kPrintRangeId); Type(d, kPrintFromId, L"3"); Click(d, kPrintAllId); }, true,
       L"Office", {1, 0, 0}},
      // Refused: no copies, none typed, a range backwards, past the end, from page 0.
      {L"", [](HWND d) { Type(d, kPrintCopiesId, L"0"); }, false, nullptr, {}},
      {L"", [](HWND d) { Type(d, kPrintCopiesId, L""); }, false, nullptr, {}},
      {L"", [](HWND d) { Click(d, kPrintRangeId); Type(d, kPrintFromId, L"4"); Type(d, kPrintToId, L"2"); }, false,
       nullptr, {}},
      {L"", [](HWND d) { Click(d, kPrintRangeId); Type(d, kPrintToId, L"6"); }, false, nullptr, {}},
      {L"", [](HWND d) { Click(d, kPrintRangeId); Type(d, kPrintFromId, L"0"); }, false, nullptr, {}},
  });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SPrintDialog dialog = FivePages();
    dialog.printer = rows[i].preselected;
    bool enabled = false;
    const INT_PTR result = Show(dialog, [&](HWND d) {
      rows[i].act(d);
      enabled = Enabled(d, IDOK);
      Print(d);
      CancelLater();
    });
    EXPECT_EQ(enabled, rows[i].printable) << "row " << i;
    if (rows[i].printable) {
      EXPECT_EQ(result, IDOK) << "row " << i;
      EXPECT_EQ(dialog.printer, rows[i].printer) << "row " << i;
      EXPECT_EQ(dialog.job.copies, rows[i].job.copies) << "row " << i;
      EXPECT_EQ(dialog.job.fromPage, rows[i].job.fromPage) << "row " << i;
      EXPECT_EQ(dialog.job.toPage, rows[i].job.toPage) << "row " << i;
      EXPECT_EQ(dialog.job.collate, rows[i].job.collate) << "row " << i;
    } else {
      // A refused choice keeps the dialog open; Cancel leaves the caller's choice.
      EXPECT_EQ(result, IDCANCEL) << "row " << i;
      EXPECT_EQ(dialog.printer, rows[i].preselected) << "row " << i;
      EXPECT_EQ(dialog.job.copies, 1u) << "row " << i;
      EXPECT_EQ(dialog.job.fromPage, 0u) << "row " << i;
    }
  }
}

TEST_F(PrintDialogTest, TheFirstChoiceIsShownAndNoQueueCannotPrint) {
  using namespace platform::ui;
  SPrintDialog dialog = FivePages();
  dialog.job = {2, 2, 3};
  std::wstring copies, from, to, queue;
  bool fromEnabled = false, collateEnabled = false, collated = false;
  EXPECT_EQ(Show(dialog,
                 [&](HWND d) {
                   wchar_t text[64] = {};
                   GetDlgItemTextW(d, kPrintCopiesId, text, 64);
                   copies = text;
                   GetDlgItemTextW(d, kPrintFromId, text, 64);
                   from = text;
                   GetDlgItemTextW(d, kPrintToId, text, 64);
                   to = text;
                   GetDlgItemTextW(d, kPrintQueueId, text, 64);
                   queue = text;
                   fromEnabled = Enabled(d, kPrintFromId);
                   collateEnabled = Enabled(d, kPrintCollateId);
                   collated = IsDlgButtonChecked(d, kPrintCollateId) == BST_CHECKED;
                   SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                 }),
            IDCANCEL);
  EXPECT_EQ(copies, L"2");
  EXPECT_EQ(from, L"2");
  EXPECT_EQ(to, L"3");
  EXPECT_EQ(queue, L"Office");
  EXPECT_TRUE(fromEnabled);
  EXPECT_TRUE(collateEnabled);  // two copies
  EXPECT_TRUE(collated);

  // Every page offered: the range's edits show the document's pages, disabled.
  dialog = FivePages();
  dialog.printers.clear();
  bool printEnabled = true;
  EXPECT_EQ(Show(dialog,
                 [&](HWND d) {
                   wchar_t text[64] = {};
                   GetDlgItemTextW(d, kPrintToId, text, 64);
                   to = text;
                   fromEnabled = Enabled(d, kPrintFromId);
                   collateEnabled = Enabled(d, kPrintCollateId);
                   printEnabled = Enabled(d, IDOK);
                   Print(d);
                   CancelLater();
                 }),
            IDCANCEL);
  EXPECT_EQ(to, L"5");
  EXPECT_FALSE(fromEnabled);
  EXPECT_FALSE(collateEnabled);  // one copy: nothing to collate
  EXPECT_FALSE(printEnabled);
}

// The dialog as a person sees it in Russian: the queue, copies and a range (a
// reviewed golden image).
TEST_F(PrintDialogTest, TheDialogLooksAsReviewed) {
  setenv("FONTCONFIG_FILE", UI_TEST_FONTS_CONF, 1);
  const WORD before = platform::resource::UiLanguage();
  platform::resource::SetUiLanguage(platform::resource::kLangRussian);
  SPrintDialog dialog = FivePages();
  dialog.job = {2, 2, 3};
  platform::ui::testing::CImage shown;
  EXPECT_EQ(Show(dialog,
                 [&](HWND d) {
                   UpdateWindow(d);
                   shown = platform::ui::testing::WindowImage(d);
                   SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
                 }),
            IDCANCEL);
  platform::resource::SetUiLanguage(before);
  EXPECT_TRUE(platform::ui::testing::MatchesGolden(shown, "print-dialog-ru.png"));
}

}  // namespace
