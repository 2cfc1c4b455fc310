// The console's file dialogs on real folders, driven by typed keys: the type's
// extension appended before the overwrite question in save dialogs only, the
// filter index and check state remembered per template, and the plain dialog.
#include "console-pages/file-dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "console-pages/export-writer.h"
#include "platform/base/system.h"
#include "platform/ui/testing/modal-driver.h"
#include "platform/ui/user/input.h"

namespace fs = std::filesystem;

namespace {

void Type(const std::wstring& text) {
  platform::ui::InjectText(text);
  platform::ui::InjectKeyPress(VK_RETURN);
}

HWND ChildControl(HWND dialog, int id) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (HWND box = GetDlgItem(c, id)) return box;
  return nullptr;
}

void ChooseType(HWND dialog, int index) {
  HWND combo = GetDlgItem(dialog, cmb1);
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

class FileDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/console-dialogs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    for (const char* name : {"events.csv", "file", "report.txt"}) std::ofstream(m_root / name) << "old";
    m_previous = fs::current_path();
    fs::current_path(m_root);
    m_driver = std::make_unique<platform::ui::testing::CLoopDriver>();
  }
  void TearDown() override {
    m_driver.reset();
    fs::current_path(m_previous);
    fs::remove_all(m_root);
  }
  // Runs a dialog with the steps.
  template <typename Dialog>
  INT_PTR Run(Dialog& dialog, std::function<void(HWND)> steps) {
    m_driver->Post(std::move(steps));
    return dialog.DoModal();
  }
  std::wstring Path(const char* name) const { return (m_root / name).wstring(); }
  static std::string Old(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    in >> s;
    return s;
  }

  fs::path m_root;
  fs::path m_previous;
  // Runs the test's steps once the dialog's own loop takes its first message.
  std::unique_ptr<platform::ui::testing::CLoopDriver> m_driver;
};

TEST_F(FileDialogsTest, ExtensionBeforeTheOverwriteQuestionAndChoicesPerTemplate) {
  // A list export, CSV chosen, "events" typed: "events.csv" exists, so the
  // question comes; No keeps the dialog open (Escape then cancels it)...
  {
    console::CExportFileDialog export_(237, 1123, false, nullptr, nullptr, nullptr, console::GetExportDialogFlags(),
                                       nullptr, nullptr);
    const INT_PTR result = Run(export_, [](HWND dialog) {
      ChooseType(dialog, 1);
      Type(L"events");
      platform::ui::InjectText(L"n");
      platform::ui::InjectKeyPress(VK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(export_.GetFilterIndex(), 2u);
  }
  // ...and Yes takes the existing file.
  {
    console::CExportFileDialog export_(237, 1123, false, nullptr, nullptr, nullptr, console::GetExportDialogFlags(),
                                       nullptr, nullptr);
    const INT_PTR result = Run(export_, [](HWND dialog) {
      EXPECT_EQ(SendMessageW(GetDlgItem(dialog, cmb1), CB_GETCURSEL, 0, 0), 1);  // remembered after Cancel
      SendMessageW(ChildControl(dialog, 1123), BM_CLICK, 0, 0);
      Type(L"events");
      platform::ui::InjectText(L"y");
    });
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(export_.GetPathName(), Path("events.csv"));
    EXPECT_TRUE(export_.IsSelectedOnly());
    EXPECT_EQ(export_.GetFilterIndex(), 2u);
  }
  // The text type gives ".txt"; the box is unticked now.
  {
    console::CExportFileDialog export_(237, 1123, false, nullptr, nullptr, nullptr, console::GetExportDialogFlags(),
                                       nullptr, nullptr);
    const INT_PTR result = Run(export_, [](HWND dialog) {
      EXPECT_EQ(SendMessageW(GetDlgItem(dialog, cmb1), CB_GETCURSEL, 0, 0), 1);  // remembered
      EXPECT_EQ(SendMessageW(ChildControl(dialog, 1123), BM_GETCHECK, 0, 0), BST_CHECKED);
      SendMessageW(ChildControl(dialog, 1123), BM_CLICK, 0, 0);
      ChooseType(dialog, 0);
      Type(L"fresh");
    });
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(export_.GetPathName(), Path("fresh.txt"));
    EXPECT_FALSE(export_.IsSelectedOnly());
  }
  // The settings import: an open dialog never appends, and its ticked box...
  {
    console::CExportFileDialog import(599, 600, true, nullptr, nullptr, nullptr, console::GetExportDialogFlags(),
                                      L"Настройки|*.*|", nullptr);
    const INT_PTR result = Run(import, [](HWND dialog) {
      SendMessageW(ChildControl(dialog, 600), BM_CLICK, 0, 0);
      Type(L"file");
    });
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(import.GetPathName(), Path("file"));
    EXPECT_TRUE(import.IsSelectedOnly());
  }
  // ...does not preselect "selected rows only" on the next export.
  {
    console::CExportFileDialog export_(237, 1123, false, nullptr, nullptr, nullptr, console::GetExportDialogFlags(),
                                       nullptr, nullptr);
    bool checked = true;
    const INT_PTR result = Run(export_, [&](HWND dialog) {
      checked = SendMessageW(ChildControl(dialog, 1123), BM_GETCHECK, 0, 0) == BST_CHECKED;
      platform::ui::InjectKeyPress(VK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(checked);
    EXPECT_FALSE(export_.IsSelectedOnly());
    EXPECT_EQ(export_.GetPathName(), L"");
  }
  EXPECT_EQ(Old(m_root / "events.csv"), "old");  // the dialogs only choose
  EXPECT_EQ(console::GetExportDialogChoice(599).checked, true);
  EXPECT_EQ(console::GetExportDialogChoice(237).checked, false);
  EXPECT_EQ(console::GetExportDialogChoice(237).filterIndex, 1u);
}

// The export as a page runs it: "events" typed with the CSV type, the existing
// file replaced only after the question, the rows written with the CSV quoting.
TEST_F(FileDialogsTest, ExportDialogThenTheFileItWrites) {
  console::CExportFileDialog export_(237, 1123, false, nullptr, nullptr, nullptr, console::GetExportDialogFlags(),
                                     nullptr, nullptr);
  const INT_PTR result = Run(export_, [&](HWND dialog) {
    ChooseType(dialog, 1);
    Type(L"events");
    platform::ui::InjectText(L"y");  // the question (No keeps the dialog: the test above)
  });
  ASSERT_EQ(result, IDOK);
  const std::vector<console::ExportRow> rows = {
      {L"Имя", L"Тип", L"Описание"},
      {L"srv-1", L"1", L"Сервер \"главный\", корпус 2"},
      {L"srv-2", L"4", L"две\r\nстроки"},
      {L"srv-3", L"128", L"tab\tinside"},
  };
  console::WriteExportFile(rows, export_.GetPathName(), console::GetExportSeparator(export_.GetFilterIndex()));
  std::ifstream written(m_root / "events.csv", std::ios::binary), golden(UI_TEST_DATA "/events-export.golden", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(written)), {}), want((std::istreambuf_iterator<char>(golden)), {});
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(got, want);
}

TEST_F(FileDialogsTest, PlainDialogAndFilterHelpers) {
  console::CFileDialogEx save(false, L"*.xml", nullptr, nullptr, 0x280C06, L"XML (*.xml)|*.xml|");
  ASSERT_EQ(Run(save, [](HWND) { Type(L"settings"); }), IDOK);
  EXPECT_EQ(save.GetPathName(), Path("settings.xml"));

  const std::wstring filter = console::MakeDialogFilter(L"Text|*.txt|CSV|*.csv;*.tsv|All|*.*|");
  EXPECT_EQ(filter, std::wstring(L"Text\0*.txt\0CSV\0*.csv;*.tsv\0All\0*.*\0\0", 36));
  EXPECT_EQ(console::FilterExtension(filter, 1), L"txt");
  EXPECT_EQ(console::FilterExtension(filter, 2), L"csv");
  EXPECT_EQ(console::FilterExtension(filter, 3), L"");
  EXPECT_EQ(console::FilterExtension(filter, 4), L"");
  EXPECT_EQ(console::GetExportDialogFlags(), 0x285C46u);
}

}  // namespace
