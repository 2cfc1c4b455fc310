// The folder browser over real folders and the colour dialog, both driven by
// typed keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/resource/ui-language.h"
#include "platform/ui/shell/shlobj.h"
#include "platform/ui/testing/message-log.h"
#include "platform/ui/user/input.h"

namespace fs = std::filesystem;
using platform::ui::testing::CMessageLog;
using Lines = std::vector<std::string>;

namespace {

// Checks the modal dialogs by preparing their input first, since each dialog call blocks until its
// dialog ends. Two tests queue key presses and then open the dialog, whose message loop consumes
// them; the language test posts Cancel from the browser's callback instead. The fixture supplies
// an active owner window and a fresh folder tree. BrowseCallback logs into g_calls, which SetUp
// empties so one test's log can't reach another.
Lines g_calls;

int CALLBACK BrowseCallback(HWND, UINT msg, LPARAM lp, LPARAM data) {
  if (msg == BFFM_INITIALIZED) g_calls.push_back("initialized " + std::to_string(data));
  if (msg == BFFM_SELCHANGED) {
    wchar_t path[MAX_PATH_CHARS];
    SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp), path);
    // Copying wchar_t to char one by one holds for ASCII paths, which these temporary folders
    // have.
    g_calls.push_back("selchanged " + fs::path(std::string(path, path + wcslen(path))).filename().string());
  }
  return 0;
}

class ShellDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommonControls();
    // Typed keys go to the thread of the active window.
    m_owner = m_log.Create("owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    // The keys are injected before a dialog exists, so the owner must already be the active
    // window.
    SetActiveWindow(m_owner);
    char pattern[] = "/tmp/browse-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern is a writable array and m_root is
    // read from it afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    fs::create_directories(m_root / "beta" / "inner");
    fs::create_directories(m_root / "alpha");
    g_calls.clear();
  }
  void TearDown() override {
    fs::remove_all(m_root);
    DestroyWindow(m_owner);
  }
  CMessageLog m_log;
  HWND m_owner = nullptr;
  fs::path m_root;
};

TEST_F(ShellDialogTest, TheFolderBrowserOpensFoldersAndReturnsTheOneShown) {
  // The two Downs leave no selchanged entry of their own in the expected log; opening beta with
  // Return does, and Tab then Return accept it.
  for (UINT key : {VK_DOWN, VK_DOWN, VK_RETURN, VK_TAB, VK_RETURN}) platform::ui::InjectKeyPress(key);
  std::wstring rootText(m_root.native().begin(), m_root.native().end());
  PIDLIST_ABSOLUTE root = ILCreateFromPathW(rootText.c_str());
  wchar_t name[MAX_PATH_CHARS] = {};
  BROWSEINFOW bi{};
  bi.hwndOwner = m_owner;
  bi.pidlRoot = root;
  bi.pszDisplayName = name;
  bi.lpszTitle = L"Выберите папку журнала";
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  bi.lpfn = &BrowseCallback;
  bi.lParam = 5;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&bi);
  ASSERT_NE(chosen, nullptr);
  wchar_t path[MAX_PATH_CHARS];
  ASSERT_TRUE(SHGetPathFromIDListW(chosen, path));
  EXPECT_EQ(std::string(path, path + wcslen(path)), (m_root / "beta").string());
  EXPECT_EQ(std::wstring(name), L"beta");
  const std::string top = m_root.filename().string();
  // The starting folder is reported before the initialized notice, so a callback must cope with
  // that order.
  EXPECT_EQ(g_calls, (Lines{"selchanged " + top, "initialized 5", "selchanged beta"}));
  ILFree(chosen);
  ILFree(root);
  // Escape: nothing chosen.
  platform::ui::InjectKeyPress(VK_ESCAPE);
  // The root list was freed above, so the reused struct must not keep pointing at it.
  bi.pidlRoot = nullptr;
  EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

TEST_F(ShellDialogTest, TheColourDialogTakesTheTypedComponents) {
  // The red edit starts focused with its text selected, so 12 replaces the initial 1 instead of
  // joining it.
  platform::ui::InjectText(L"12");
  platform::ui::InjectKeyPress(VK_TAB);
  platform::ui::InjectText(L"300");  // more than 255 is 255
  platform::ui::InjectKeyPress(VK_TAB);
  platform::ui::InjectText(L"56");
  platform::ui::InjectKeyPress(VK_RETURN);
  COLORREF custom[16] = {};
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = m_owner;
  cc.rgbResult = RGB(1, 2, 3);
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN;
  ASSERT_TRUE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(12, 255, 56));
  platform::ui::InjectKeyPress(VK_ESCAPE);
  EXPECT_FALSE(ChooseColorW(&cc));
  EXPECT_EQ(cc.rgbResult, RGB(12, 255, 56));
  // A wrong size is refused before a dialog is made, so no key is queued for this call.
  cc.lStructSize = 4;
  EXPECT_FALSE(ChooseColorW(&cc));
}

// The folder browser's own caption and buttons speak the process's UI language.
TEST_F(ShellDialogTest, TheFolderBrowsersOwnTextsSpeakTheProcessLanguage) {
  namespace res = platform::resource;
  const WORD before = res::UiLanguage();
  // Static, so the lambda can use it without a capture and still convert to a plain callback
  // pointer.
  static std::vector<std::wstring> texts;
  struct SCase {
    WORD language;
    std::vector<std::wstring> want;
  };
  const SCase cases[] = {
      {res::kLangEnglish, {L"Browse for folder", L"OK", L"Cancel"}},
      {res::kLangRussian, {L"Обзор папок", L"OK", L"Отмена"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.language);
    res::SetUiLanguage(c.language);
    texts.clear();
    BROWSEINFOW bi{};
    bi.hwndOwner = m_owner;
    bi.lpszTitle = L"Folder";
    bi.lpfn = [](HWND dialog, UINT msg, LPARAM, LPARAM) -> int {
      if (msg != BFFM_INITIALIZED) return 0;
      // Id 0 stands for the dialog itself, whose window text is the caption.
      for (int id : {0, IDOK, IDCANCEL}) {
        wchar_t buf[64] = {};
        GetWindowTextW(id ? GetDlgItem(dialog, id) : dialog, buf, 64);
        texts.emplace_back(buf);
      }
      // Posted rather than sent, so the callback returns before the dialog handles Cancel.
      PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      return 0;
    };
    EXPECT_EQ(SHBrowseForFolderW(&bi), nullptr);
    EXPECT_EQ(texts, c.want);
  }
  res::SetUiLanguage(before);
}

}  // namespace
