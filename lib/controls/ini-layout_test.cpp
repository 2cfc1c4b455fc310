#include "controls/ini-layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "commonlib/utf8.h"
#include "controls/text-utils.h"

namespace {

namespace fs = std::filesystem;

fs::path ProgramFolder() { return fs::path(ToUtf8(ob_ctl::GetModuleFolder())); }

// A layout file beside the test program, removed again.
class CFileBesideProgram {
 public:
  CFileBesideProgram(const std::string& name, const std::string& text) : m_path(ProgramFolder() / name) {
    std::ofstream(m_path, std::ios::binary) << text;
  }
  ~CFileBesideProgram() { fs::remove(m_path); }

 private:
  fs::path m_path;
};

TEST(IniLayout, ColourForms) {
  struct SRow {
    const wchar_t* value;
    bool present;
    std::uint32_t colour;
  };
  const auto rows = std::to_array<SRow>({
      {L"RGB(255,0,255)", true, 0x00FF00FF},
      {L"RGB( 0, 128, 255 )", true, 0x00FF8000},
      {L"RGB(1,2)", false, 0},
      {L"RGB(300,0,0)", true, 44},
      {L"xRGB((1),,2,3)", true, 0x030201},
      {L"255", true, 0x000000FF},
      {L"abc", true, 0},
      {L"", false, 0},
      {L"rgb(1,2,3)", true, 0},  // lower case is not the RGB form
  });
  for (const SRow& row : rows) {
    std::uint32_t c = 0xDEAD;
    EXPECT_EQ(ob_ctl::ParseIniColor(row.value, &c), row.present) << ToUtf8(row.value);
    EXPECT_EQ(c, row.colour) << ToUtf8(row.value);
  }
  EXPECT_FALSE(ob_ctl::ParseIniColor(L"RGB(1,2,3)", nullptr));
}

// The resource of the dialog: sections and keys without regard to case, the
// first section and key of a name, comments, a key read from the section another
// value names, the anchors each from their own key.
TEST(IniLayout, ReadsTheDialogsResource) {
  ob_ctl::CIniLayout layout;
  layout.Load(174);
  ASSERT_TRUE(layout.HoldsTempFile());
  EXPECT_EQ(layout.GetClass(1), L"bluebutton");
  EXPECT_EQ(layout.GetString(1, L"TOOLTIP"), L"Save the settings");
  EXPECT_EQ(layout.GetClass(1002), L"HotLink");  // the first key and section of a name
  EXPECT_EQ(layout.GetString(1002, L"hyperlink"), L"https://example.org/help");
  EXPECT_TRUE(layout.GetBool(1000, L"with_invertion"));
  EXPECT_FALSE(layout.GetBool(1000, L"missing"));
  EXPECT_EQ(layout.GetString(0, L"//IDD_SKIN_TEST"), L"");
  std::uint32_t c = 0;
  EXPECT_TRUE(layout.GetColor(1000, L"maskcolor", &c));
  EXPECT_EQ(c, 0x00FF00FFu);
  const int panel = layout.GetInt(1001, L"panelidd");
  EXPECT_EQ(panel, 3000);
  EXPECT_TRUE(layout.GetColor(panel, L"hovercolor1", &c));
  EXPECT_EQ(c, 0x00FF8000u);
  EXPECT_TRUE(layout.GetColor(panel, L"hovercolor2", &c));
  EXPECT_EQ(c, 0x000000FFu);
  EXPECT_FALSE(layout.GetColor(panel, L"activecolor1", &c));
  EXPECT_EQ(c, 0u);
  const ob_ctl::SIniAnchors a = layout.GetAnchors(1003);
  EXPECT_EQ(a.left, 1010);
  EXPECT_EQ(a.right, 1011);
  EXPECT_EQ(a.top, 1012);
  EXPECT_EQ(a.bottom, 70000 & 0xFFFF);
}

// The copy is private to the process and gone with the last layout that holds
// it; a copied layout (a hot panel item's) keeps it readable after its host's
// layout is destroyed, and the other way round.
TEST(IniLayout, TemporaryCopyLivesWhileHeld) {
  const fs::path tmp = fs::temp_directory_path() / ("ini-layout-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::wstring path;
  {
    auto host = std::make_unique<ob_ctl::CIniLayout>();
    host->Load(174);
    path = host->FilePath();
    EXPECT_TRUE(fs::is_empty(tmp)) << "the copy stays in the temporary folder";
    struct stat st{};
    ASSERT_EQ(::stat(ToUtf8(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ob_ctl::CIniLayout item;
    item = *host;
    host.reset();
    EXPECT_EQ(item.GetClass(1000), L"maskbmp");
    ob_ctl::CIniLayout host2(item);
    item = ob_ctl::CIniLayout();
    EXPECT_EQ(host2.GetClass(1), L"bluebutton");
  }
  const std::string fd = ToUtf8(path).substr(std::string("/proc/self/fd/").size());
  EXPECT_EQ(::fcntl(std::stoi(fd), F_GETFD), -1) << "the copy is still open";
  ::unsetenv("TMPDIR");
  fs::remove_all(tmp);
}

// Without a resource the file named by the dialog id beside the program is
// read; a layout never loaded reads "General.ini" there. Long values are cut.
TEST(IniLayout, FallsBackToFilesBesideTheProgram) {
  const int id = 20000 + ::getpid() % 20000;
  const std::string longValue(5000, 'v');
  CFileBesideProgram own(std::to_string(id) + ".ini",
                         "[General]\r\n// a dialog without a resource\r\n[7]\r\nclass=simpleline\r\n"
                         "// color=RGB(1,1,1)\r\nlong=" + longValue + "\r\n");
  ob_ctl::CIniLayout layout;
  layout.Load(id);
  EXPECT_FALSE(layout.HoldsTempFile());
  EXPECT_EQ(layout.FilePath(), layout.Folder() + std::to_wstring(id) + L".ini");
  EXPECT_EQ(layout.GetClass(7), L"simpleline");
  EXPECT_EQ(layout.GetString(7, L"long"), std::wstring(3999, L'v'));
  std::uint32_t c = 0;
  EXPECT_FALSE(layout.GetColor(7, L"color", &c));

  ob_ctl::CIniKeyPath key;
  key.SetFile(layout.FilePath());
  key.SetSection(L"7");
  EXPECT_EQ(key.ReadString(L"long"), FromUtf8(longValue));
  EXPECT_EQ(key.ReadInt(L"class"), 0);

  ob_ctl::CIniLayout missing;
  missing.Load(id + 1);
  EXPECT_EQ(missing.GetClass(7), L"");

  ob_ctl::CIniLayout general;
  EXPECT_EQ(general.FilePath(), general.Folder() + L"General.ini");
  CFileBesideProgram shared("General.ini", "[5]\r\nclass=customfont\r\nfontsize=12\r\n");
  EXPECT_EQ(general.GetClass(5), L"customfont");
  EXPECT_EQ(general.GetInt(5, L"fontsize"), 12);
}

TEST(IniLayout, KeyPathReadsUpTo8000Characters) {
  const std::string value(9000, 'k');
  const int id = 40000 + ::getpid() % 20000;
  CFileBesideProgram file(std::to_string(id) + ".ini", "[1]\r\nv=" + value + "\r\nn=-5\r\n");
  ob_ctl::CIniKeyPath key;
  key.SetFile(ob_ctl::GetModuleFolder() + std::to_wstring(id) + L".ini");
  key.SetSection(L"1");
  EXPECT_EQ(key.ReadString(L"v"), std::wstring(7999, L'k'));
  EXPECT_EQ(key.ReadInt(L"n"), -5);
  EXPECT_EQ(key.ReadString(L"none"), L"");
}

}  // namespace
