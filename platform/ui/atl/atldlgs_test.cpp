// The multi-select open dialog object on a real folder, driven by typed keys:
// names read back when the hook window is destroyed and after the dialog, one
// name or several, cancel, and a selection longer than the first buffer.
#include "platform/ui/atl/atldlgs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/ui/testing/pump.h"
#include "platform/ui/user/input.h"

namespace fs = std::filesystem;

namespace {

// Runs real open dialogs and a modeless property sheet and checks what their C++ objects see and
// keep. The picker drives itself: the notice that the dialog is ready posts this private message,
// whose handler injects the keys that end the modal loop. Names are collected at WM_DESTROY and
// again after DoModal, and the two must agree. The sheet pages share one list of strings, so the
// order of messages across pages can be compared as a whole.
constexpr UINT kDrive = WM_APP + 7;

class CPicker : public CMultiFileDialogImpl<CPicker> {
 public:
  // The filter is pairs of a name and a pattern, each ended by a NUL; the literal's own final NUL
  // closes the list.
  CPicker() : CMultiFileDialogImpl<CPicker>(nullptr, nullptr, 0x285C06, L"JSON\0*.json\0Все\0*.*\0") {}
  std::wstring typed;  // empty: Escape
  // Copies, because the pointers from GetFirstFileName and GetNextFileName lead into the dialog's
  // buffer, which can be moved or cleared.
  std::vector<std::wstring> atDestroy;
  std::wstring folderAtDestroy;

  BEGIN_MSG_MAP(CPicker)
    MESSAGE_HANDLER(kDrive, OnDrive)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    NOTIFY_CODE_HANDLER(CDN_INITDONE, OnInitDone)
    CHAIN_MSG_MAP(CMultiFileDialogImpl<CPicker>)
  END_MSG_MAP()

  LRESULT OnInitDone(int, LPNMHDR, BOOL&) {
    // Posted rather than called, so the keys are injected after this notice has returned to the
    // dialog.
    PostMessage(kDrive);
    return 0;
  }
  LRESULT OnDrive(UINT, WPARAM, LPARAM, BOOL&) {
    if (typed.empty()) {
      platform::ui::InjectKeyPress(VK_ESCAPE);
    } else {
      // Injected text goes to whatever has the keyboard focus, so this depends on the dialog
      // starting in its file name field.
      platform::ui::InjectText(typed);
      platform::ui::InjectKeyPress(VK_RETURN);
    }
    return 0;
  }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    // After a cancel the loop does not run at all: the hook emptied the buffer at WM_INITDIALOG,
    // so the first name is already null.
    for (LPCWSTR n = GetFirstFileName(); n; n = GetNextFileName()) atDestroy.push_back(n);
    folderAtDestroy = GetDirectory();
    // Lets the message go on past this handler.
    handled = FALSE;
    return 0;
  }
};

class MultiFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, since mkdtemp writes the final name into it.
    char pattern[] = "/tmp/multifile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    for (const char* name : {"a.json", "b.json", "c.txt"}) std::ofstream(m_root / name) << "{}";
    // Kept as a member because lpstrInitialDir takes a bare pointer that must stay valid while the
    // dialog runs.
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
    // A fresh picker for each row, so no choice or buffer carries over.
    CPicker picker;
    picker.m_ofn.lpstrInitialDir = m_dir.c_str();
    picker.typed = rows[i].typed;
    EXPECT_EQ(picker.DoModal(nullptr), rows[i].result) << "row " << i;
    EXPECT_EQ(picker.atDestroy, rows[i].names) << "row " << i;
    EXPECT_EQ(After(picker), rows[i].names) << "row " << i;
    // The folder is expected without a trailing slash. For the single file it is cut from the full
    // path: the folder has 21 characters, the name starts at offset 22, and GetDirectory steps
    // back over the slash to 21.
    const std::wstring folder = rows[i].names.empty() ? L"" : m_dir;
    EXPECT_EQ(picker.folderAtDestroy, folder) << "row " << i;
    EXPECT_EQ(picker.GetDirectory(), folder) << "row " << i;
    // The picker's own flags go through the constructor, which adds this one whatever the caller
    // passes.
    EXPECT_TRUE(picker.m_ofn.Flags & OFN_ALLOWMULTISELECT) << "row " << i;
    EXPECT_EQ(picker.m_hWnd, nullptr) << "row " << i;
  }
}

TEST_F(MultiFileDialogTest, ALongSelectionGrowsTheBuffer) {
  std::wstring typed;
  std::vector<std::wstring> names;
  for (int i = 0; i < 60; ++i) {
    // Numbers from 1000 to 1059 keep each name at 30 characters. With two quotes and a space that
    // is 33 per file, 1980 typed characters for 60 files, well over the first buffer of 1024.
    const std::wstring name = L"checksums-of-machine-" + std::to_wstring(1000 + i) + L".json";
    std::ofstream(m_root / fs::path(name)) << "{}";
    typed += L"\"" + name + L"\" ";
    names.push_back(name);
  }
  // Guards the premise: a shorter selection would pass without ever growing the buffer.
  ASSERT_GT(typed.size(), 1024u);
  CPicker picker;
  picker.m_ofn.lpstrInitialDir = m_dir.c_str();
  picker.typed = typed;
  ASSERT_EQ(picker.DoModal(nullptr), IDOK);
  EXPECT_EQ(After(picker), names);
  // nMaxFile follows the buffer's size, so a larger value shows that the buffer was grown while
  // the dialog ran.
  EXPECT_GT(picker.m_ofn.nMaxFile, 1024u);
}

// Sheet pages as objects: each page's messages reach its own map once the sheet
// makes its window (the second only when its tab is chosen), a notice's answer
// from the map goes back to the sheet (a refused leave keeps the page), and
// each object is untied from its window when the sheet goes.
template <int Id>
class CSheetPage : public CPropertyPageImpl<CSheetPage<Id>> {
 public:
  // The base constructor reads the template id from here, so pages with different templates are
  // different types.
  static constexpr int IDD = Id;
  CSheetPage(LPCWSTR title, std::vector<std::string>& seen)
      : CPropertyPageImpl<CSheetPage<Id>>(title), m_seen(seen) {}
  bool refuseLeave = false;
  bool finished = false;

  BEGIN_MSG_MAP(CSheetPage)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInit)
    MESSAGE_HANDLER(WM_NOTIFY, OnNotify)
  END_MSG_MAP()

 private:
  LRESULT OnInit(UINT, WPARAM, LPARAM, BOOL&) {
    // The page procedure binds the object before it passes WM_INITDIALOG on; "init unbound" would
    // show that order broken.
    m_seen.push_back(std::to_string(Id) + (this->m_hWnd != nullptr ? " init" : " init unbound"));
    return TRUE;
  }
  LRESULT OnNotify(UINT, WPARAM, LPARAM lp, BOOL& handled) {
    const auto* header = reinterpret_cast<const NMHDR*>(lp);
    if (header->code == PSN_KILLACTIVE) {
      m_seen.push_back(std::to_string(Id) + " killactive");
      // TRUE refuses to leave the page. The answer reaches the sheet through DWLP_MSGRESULT, which
      // the page procedure sets for handled messages.
      return refuseLeave ? TRUE : FALSE;
    }
    // Other notices are left unhandled, so the page procedure returns FALSE and stores no result.
    handled = FALSE;
    return 0;
  }
  // Called at WM_NCDESTROY, after m_hWnd has been cleared.
  void OnFinalMessage(HWND) override { finished = true; }
  std::vector<std::string>& m_seen;
};

TEST(PropertyPageTest, EachPageObjectGetsItsOwnMessagesAndAnswers) {
  std::vector<std::string> seen;
  CSheetPage<310> first(L"Первая", seen);
  CSheetPage<311> second(nullptr, seen);
  // The structures are copied, but lParam in each copy still points to its page object, so both
  // objects must stay in place while the sheet lives.
  PROPSHEETPAGEW pages[2] = {first.m_psp, second.m_psp};
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  // PSH_MODELESS makes PropertySheetW return the sheet's window at once instead of running a loop,
  // so the test can go on driving it.
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_MODELESS;
  header.pszCaption = L"Свойства";
  header.nPages = 2;
  header.ppsp = pages;
  HWND sheet = reinterpret_cast<HWND>(PropertySheetW(&header));
  ASSERT_NE(sheet, nullptr);
  platform::ui::testing::Pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"310 init"}));
  ASSERT_NE(first.m_hWnd, nullptr);
  EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), first.m_hWnd);
  EXPECT_EQ(second.m_hWnd, nullptr);
  HWND tab = PropSheet_GetTabControl(sheet);
  wchar_t title[32] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = title;
  item.cchTextMax = 32;
  SendMessageW(tab, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(std::wstring(title), L"Первая");
  SendMessageW(tab, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(std::wstring(title), L"Учётная запись");  // the template's caption without a title

  // The first page refuses to be left: its map's answer keeps it.
  first.refuseLeave = true;
  seen.clear();
  // With a null page handle the index decides: 1 is the second page.
  PropSheet_SetCurSel(sheet, nullptr, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"310 killactive"}));
  EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), first.m_hWnd);
  EXPECT_EQ(second.m_hWnd, nullptr);
  first.refuseLeave = false;
  seen.clear();
  PropSheet_SetCurSel(sheet, nullptr, 1);
  // The old page is asked first, and the new page's window is made after it agrees.
  EXPECT_EQ(seen, (std::vector<std::string>{"310 killactive", "311 init"}));
  ASSERT_NE(second.m_hWnd, nullptr);
  EXPECT_EQ(PropSheet_GetCurrentPageHwnd(sheet), second.m_hWnd);

  // The page objects are still on the stack here, as the last messages of their windows need them.
  DestroyWindow(sheet);
  EXPECT_TRUE(first.finished);
  EXPECT_TRUE(second.finished);
  EXPECT_EQ(first.m_hWnd, nullptr);
  EXPECT_EQ(second.m_hWnd, nullptr);
}

}  // namespace
