// The multi-select open dialog object on a real folder, driven by typed keys:
// names read back when the hook window is destroyed and after the dialog, one
// name or several, cancel, and a selection longer than the first buffer.
#include "platform/ui/atl/atldlgs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/ui/user/input.h"

namespace fs = std::filesystem;

namespace {

constexpr UINT kDrive = WM_APP + 7;

class CPicker : public CMultiFileDialogImpl<CPicker> {
 public:
  CPicker() : CMultiFileDialogImpl<CPicker>(nullptr, nullptr, 0x285C06, L"JSON\0*.json\0Все\0*.*\0") {}
  std::wstring typed;  // empty: Escape
  std::vector<std::wstring> atDestroy;
  std::wstring folderAtDestroy;

  BEGIN_MSG_MAP(CPicker)
    MESSAGE_HANDLER(kDrive, OnDrive)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    NOTIFY_CODE_HANDLER(CDN_INITDONE, OnInitDone)
    CHAIN_MSG_MAP(CMultiFileDialogImpl<CPicker>)
  END_MSG_MAP()

  LRESULT OnInitDone(int, LPNMHDR, BOOL&) {
    PostMessage(kDrive);
    return 0;
  }
  LRESULT OnDrive(UINT, WPARAM, LPARAM, BOOL&) {
    if (typed.empty()) {
      platform::ui::InjectKeyPress(VK_ESCAPE);
    } else {
      platform::ui::InjectText(typed);
      platform::ui::InjectKeyPress(VK_RETURN);
    }
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    for (LPCWSTR n = GetFirstFileName(); n; n = GetNextFileName()) atDestroy.push_back(n);
    folderAtDestroy = GetDirectory();
    handled = FALSE;
    return 0;
  }
};

class MultiFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/multifile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    for (const char* name : {"a.json", "b.json", "c.txt"}) std::ofstream(m_root / name) << "{}";
    m_dir = m_root.wstring();
  }
  void TearDown() override { fs::remove_all(m_root); }

  std::vector<std::wstring> After(const CPicker& p) {
    std::vector<std::wstring> names;
    for (LPCWSTR n = p.GetFirstFileName(); n; n = p.GetNextFileName()) names.push_back(n);
    return names;
  }

  fs::path m_root;
  std::wstring m_dir;
};

TEST_F(MultiFileDialogTest, NamesWithoutTheirFolderInTheDialogsOrder) {
  struct Row {
    const wchar_t* typed;
    INT_PTR result;
    std::vector<std::wstring> names;
  };
  const std::array<Row, 3> rows{{
      {L"\"b.json\" \"c.txt\" \"a.json\"", IDOK, {L"b.json", L"c.txt", L"a.json"}},
      {L"a.json", IDOK, {L"a.json"}},
      {L"", IDCANCEL, {}},
  }};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    CPicker picker;
    picker.m_ofn.lpstrInitialDir = m_dir.c_str();
    picker.typed = rows[i].typed;
    EXPECT_EQ(picker.DoModal(nullptr), rows[i].result) << "row " << i;
    EXPECT_EQ(picker.atDestroy, rows[i].names) << "row " << i;
    EXPECT_EQ(After(picker), rows[i].names) << "row " << i;
    const std::wstring folder = rows[i].names.empty() ? L"" : m_dir;
    EXPECT_EQ(picker.folderAtDestroy, folder) << "row " << i;
    EXPECT_EQ(picker.GetDirectory(), folder) << "row " << i;
    EXPECT_TRUE(picker.m_ofn.Flags & OFN_ALLOWMULTISELECT) << "row " << i;
    EXPECT_EQ(picker.m_hWnd, nullptr) << "row " << i;
  }
}

TEST_F(MultiFileDialogTest, ALongSelectionGrowsTheBuffer) {
  std::wstring typed;
  std::vector<std::wstring> names;
  for (int i = 0; i < 60; ++i) {
    const std::wstring name = L"checksums-of-machine-" + std::to_wstring(1000 + i) + L".json";
    std::ofstream(m_root / fs::path(name)) << "{}";
    typed += L"\"" + name + L"\" ";
    names.push_back(name);
  }
  ASSERT_GT(typed.size(), 1024u);
  CPicker picker;
  picker.m_ofn.lpstrInitialDir = m_dir.c_str();
  picker.typed = typed;
  ASSERT_EQ(picker.DoModal(nullptr), IDOK);
  EXPECT_EQ(After(picker), names);
  EXPECT_GT(picker.m_ofn.nMaxFile, 1024u);
}

}  // namespace
