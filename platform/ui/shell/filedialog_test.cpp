// The file dialogs on real folders, driven by typed keys through a hook and its
// child dialog: picking a file, folders, filters, several files, checks of
// existence and overwriting, and a buffer too small.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/base/utf8.h"
#include "platform/resource/ui-language.h"
#include "platform/ui/shell/commdlg.h"
#include "platform/ui/user/input.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Runs the file dialogs modally on a temporary folder and checks both what they return and the
// order of their notifications. A test sets g_drive, fills a structure through Ofn and makes the
// call, which blocks until the dialog closes. Meanwhile Hook logs to g_events, and once the dialog
// reports that it is ready, it posts itself a message that runs g_drive. The driver types keys or
// sends control messages, the last of which must end the dialog, or the call would not return.
// SetUp resets both globals.
Lines g_events;
std::function<void(HWND hook)> g_drive;

// Cuts every wide character down to one char, so it suits only ASCII text such as the names made
// in SetUp.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// lp changes its meaning with the message: the caller's OPENFILENAMEW at WM_INITDIALOG, an
// OFNOTIFYW at WM_NOTIFY. Returning FALSE for CDN_FILEOK lets the dialog accept the file.
UINT_PTR CALLBACK Hook(HWND hook, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_INITDIALOG) {
    const auto* ofn = reinterpret_cast<const OPENFILENAMEW*>(lp);
    g_events.push_back("init " + std::to_string(ofn->lCustData));
    return TRUE;
  }
  if (msg == WM_APP + 1) {
    if (g_drive) g_drive(hook);
    return TRUE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  const auto* n = reinterpret_cast<const OFNOTIFYW*>(lp);
  // The hook's window is a child of the real dialog, so CDM_ messages and control lookups have to
  // go to its parent.
  HWND dialog = GetParent(hook);
  wchar_t text[512] = {};
  switch (n->hdr.code) {
    case CDN_INITDONE:
      EXPECT_EQ(n->hdr.hwndFrom, dialog);
      g_events.push_back("initdone");
      // Posted, not sent, so that g_drive runs from the message loop after this notification has
      // returned.
      PostMessageW(hook, WM_APP + 1, 0, 0);
      break;
    case CDN_FOLDERCHANGE:
      // Only the last path component is logged, because the root's name differs on each run.
      SendMessageW(dialog, CDM_GETFOLDERPATH, 512, reinterpret_cast<LPARAM>(text));
      g_events.push_back("folder " + fs::path(Narrow(text)).filename().string());
      break;
    case CDN_SELCHANGE: g_events.push_back("selchange"); break;
    case CDN_TYPECHANGE: g_events.push_back("typechange"); break;
    case CDN_FILEOK:
      SendMessageW(dialog, CDM_GETFILEPATH, 512, reinterpret_cast<LPARAM>(text));
      g_events.push_back("fileok " + fs::path(Narrow(text)).filename().string());
      break;
    default: break;
  }
  return FALSE;
}

class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/filedialog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    fs::create_directory(m_root / "sub");
    // The set gives each filter its own count: *.txt shows "sub" and report.txt (2), *.* adds
    // notes.log and data.bin (4). The hidden file also ends in .txt, so a listing that ignored
    // hiding would change both counts.
    for (const char* name : {"report.txt", "notes.log", "data.bin", "sub/inner.txt", ".hidden.txt"})
      std::ofstream(m_root / name) << "x";
    g_events.clear();
    g_drive = nullptr;
  }
  void TearDown() override {
    // The driver captures locals of the test body by reference, and those are gone by now.
    g_drive = nullptr;
    fs::remove_all(m_root);
  }
  // The structure points into m_file and m_dir, so a second call invalidates the one returned
  // before. The size counts characters, not bytes.
  OPENFILENAMEW Ofn(DWORD flags, std::size_t size = 1024) {
    m_file.assign(size, L'\0');
    m_dir = std::wstring(m_root.native().begin(), m_root.native().end());
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    // Label and pattern alternate, each closed by a null; the literal's own terminator supplies
    // the extra null that ends the list.
    ofn.lpstrFilter = L"Текст\0*.txt\0Все файлы\0*.*\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = m_file.data();
    ofn.nMaxFile = static_cast<DWORD>(size);
    ofn.lpstrInitialDir = m_dir.c_str();
    // Without OFN_ENABLEHOOK the hook is ignored, and OFN_EXPLORER is what makes it a child dialog
    // that gets WM_NOTIFY.
    ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_HIDEREADONLY;
    ofn.lpfnHook = &Hook;
    ofn.lCustData = 42;
    return ofn;
  }
  static int ListCount(HWND hook) {
    return static_cast<int>(SendMessageW(GetDlgItem(GetParent(hook), lst1), LVM_GETITEMCOUNT, 0, 0));
  }
  fs::path m_root;
  std::wstring m_file;
  std::wstring m_dir;
};

// Tests queue keys for states the dialog has yet to reach, such as a folder not yet opened, so
// they rely on the keys being taken in order.
void Type(const std::wstring& text) {
  platform::ui::InjectText(text);
  platform::ui::InjectKeyPress(VK_RETURN);
}

TEST_F(FileDialogTest, TypedNamesOpenAFolderThenPickAFileInIt) {
  int counts[2] = {};
  g_drive = [&](HWND hook) {
    counts[0] = ListCount(hook);  // "sub/" and "report.txt" under the text filter
    Type(L"sub");
    Type(L"inner.txt");
  };
  OPENFILENAMEW ofn = Ofn(OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(counts[0], 2);
  // Going through c_str() stops at the first null and drops the rest of the 1024 characters.
  const std::wstring path = m_file.c_str();
  EXPECT_EQ(Narrow(path), (m_root / "sub" / "inner.txt").string());
  // Both offsets are character indexes into the full path. With a 22-character root, "/sub/" fills
  // 22 to 26, so the name starts at 27 and the extension, past the dot, at 33.
  EXPECT_EQ(Narrow(path.substr(ofn.nFileOffset)), "inner.txt");
  EXPECT_EQ(Narrow(path.substr(ofn.nFileExtension)), "txt");
  EXPECT_EQ(ofn.nFilterIndex, 1u);
  // Opening the initial folder logs no "folder" line; only the move into "sub" does.
  EXPECT_EQ(g_events, (Lines{"init 42", "initdone", "folder sub", "fileok inner.txt"}));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
}

TEST_F(FileDialogTest, SeveralFilesComeBackAsTheFolderAndTheirNames) {
  int all = 0;
  g_drive = [&](HWND hook) {
    // The other filter shows every file but the hidden one.
    HWND combo = GetDlgItem(GetParent(hook), cmb1);
    // The combo counts from 0 but nFilterIndex from 1, so index 1 here comes back as 2.
    SendMessageW(combo, CB_SETCURSEL, 1, 0);
    // CB_SETCURSEL does not notify the parent, so the test sends the notification a user's choice
    // would cause.
    SendMessageW(GetParent(hook), WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    all = ListCount(hook);
    Type(L"\"report.txt\" \"notes.log\"");
  };
  OPENFILENAMEW ofn = Ofn(OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST);
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(all, 4);
  std::vector<std::string> parts;
  // Each step skips one string and its null; the empty string after the last name ends the walk.
  for (const wchar_t* p = m_file.c_str(); *p; p += wcslen(p) + 1) parts.push_back(Narrow(p));
  EXPECT_EQ(parts, (Lines{m_root.string(), "report.txt", "notes.log"}));
  // The folder is closed by a null instead of a slash, so the first name starts one past its
  // length.
  EXPECT_EQ(ofn.nFileOffset, m_root.string().size() + 1);
  EXPECT_EQ(ofn.nFilterIndex, 2u);
  // Two files still give a single CDN_FILEOK, logged under the first name.
  EXPECT_EQ(g_events, (Lines{"init 42", "initdone", "typechange", "fileok report.txt"}));
}

TEST_F(FileDialogTest, SelectingInTheListNamesTheFile) {
  g_drive = [&](HWND hook) {
    HWND list = GetDlgItem(GetParent(hook), lst1);
    LVITEMW item{};
    // stateMask names the bits to change and state gives their values, so both need the same
    // flags.
    item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&item));  // report.txt after "sub/"
    SetFocus(list);
    platform::ui::InjectKeyPress(VK_RETURN);
  };
  OPENFILENAMEW ofn = Ofn(OFN_FILEMUSTEXIST);
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(Narrow(m_file.c_str()), (m_root / "report.txt").string());
  EXPECT_EQ(g_events, (Lines{"init 42", "initdone", "selchange", "fileok report.txt"}));
}

TEST_F(FileDialogTest, AMissingFileIsRefusedAndCancelReturnsNoError) {
  g_drive = [&](HWND) {
    Type(L"missing.txt");
    platform::ui::InjectKeyPress(VK_RETURN);  // closes the complaint
    platform::ui::InjectKeyPress(VK_ESCAPE);
  };
  OPENFILENAMEW ofn = Ofn(OFN_FILEMUSTEXIST);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  // No "fileok" line: the missing file is turned down before the hook is asked.
  EXPECT_EQ(g_events, (Lines{"init 42", "initdone"}));
}

TEST_F(FileDialogTest, SaveAddsTheDefaultExtensionAndAsksBeforeOverwriting) {
  g_drive = [&](HWND) {
    // The default extension has to be added before the existence check, or "report" would match
    // nothing and no question would come.
    Type(L"report");                // report.txt exists: the question comes
    platform::ui::InjectText(L"n");  // No
    // Tab away and back: the name's text is selected and typing replaces it.
    platform::ui::InjectKeyPress(VK_TAB);
    // Shift is held down around the Tab, which moves the focus backwards to the name.
    platform::ui::InjectKey(VK_SHIFT, true);
    platform::ui::InjectKeyPress(VK_TAB);
    platform::ui::InjectKey(VK_SHIFT, false);
    Type(L"fresh");
  };
  OPENFILENAMEW ofn = Ofn(OFN_OVERWRITEPROMPT);
  ofn.lpstrDefExt = L"txt";
  ASSERT_TRUE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(Narrow(m_file.c_str()), (m_root / "fresh.txt").string());
  // Answering No keeps the dialog open and logs nothing, so only the second name reaches
  // CDN_FILEOK.
  EXPECT_EQ(g_events, (Lines{"init 42", "initdone", "fileok fresh.txt"}));
  EXPECT_FALSE(ofn.Flags & OFN_EXTENSIONDIFFERENT);
}

TEST_F(FileDialogTest, ABufferTooSmallFailsWithTheSizeNeeded) {
  g_drive = [&](HWND) { Type(L"report.txt"); };
  OPENFILENAMEW ofn = Ofn(0, 8);
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  // The needed size is stored as a number in the first character. A 22-character root makes the
  // path 33 long, so 35 is expected against the 8 given.
  EXPECT_EQ(static_cast<std::size_t>(m_file[0]), (m_root / "report.txt").string().size() + 2);
  OPENFILENAMEW bad{};
  bad.lStructSize = 8;
  EXPECT_FALSE(GetOpenFileNameW(&bad));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

// The dialog's own title, labels, buttons and column headers speak the
// process's UI language, opening and saving alike.
TEST_F(FileDialogTest, ItsOwnTextsSpeakTheProcessLanguage) {
  namespace res = platform::resource;
  // The language belongs to the whole process, so it is put back at the end for the tests that
  // follow.
  const WORD before = res::UiLanguage();
  // An id of 0 stands for the dialog itself, whose text is its title.
  auto text = [](HWND w, int id) {
    wchar_t buf[64] = {};
    GetWindowTextW(id ? GetDlgItem(w, id) : w, buf, 64);
    return std::wstring(buf);
  };
  struct SCase {
    WORD language;
    bool save;
    // In the order the driver collects them: title, the six controls by id, then the first
    // column's header.
    Lines want;
  };
  const SCase cases[] = {
      {res::kLangEnglish, false, {"Open", "&Open", "Cancel", "&Folder:", "Up", "File &name:", "Files of &type:", "Name"}},
      {res::kLangEnglish, true, {"Save As", "&Save", "Cancel", "&Folder:", "Up", "File &name:", "Files of &type:", "Name"}},
      {res::kLangRussian, false,
       {"Открытие", "&Открыть", "Отмена", "&Папка:", "Вверх", "&Имя файла:", "&Тип файлов:", "Имя"}},
      {res::kLangRussian, true,
       {"Сохранение", "&Сохранить", "Отмена", "&Папка:", "Вверх", "&Имя файла:", "&Тип файлов:", "Имя"}},
  };
  // Narrow would mangle the Cyrillic texts, so these go through real UTF-8.
  auto utf8 = [](const std::wstring& w) { return platform::Utf8FromWide(w, platform::LoneSurrogate::kReplace); };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + (c.save ? " save" : " open"));
    res::SetUiLanguage(c.language);
    Lines got;
    g_drive = [&](HWND hook) {
      HWND d = GetParent(hook);
      for (int id : {0, IDOK, IDCANCEL, stc4, psh1, stc3, stc2}) got.push_back(utf8(text(d, id)));
      wchar_t header[32] = {};
      LVCOLUMNW col{};
      col.mask = LVCF_TEXT;
      col.pszText = header;
      col.cchTextMax = 32;
      SendMessageW(GetDlgItem(d, lst1), LVM_GETCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
      got.push_back(utf8(header));
      // Cancelling ends the dialog once the texts are read, which is why both calls are expected
      // to return false.
      PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
    };
    OPENFILENAMEW ofn = Ofn(0);
    EXPECT_FALSE(c.save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn));
    EXPECT_EQ(got, c.want);
  }
  res::SetUiLanguage(before);
}

}  // namespace
