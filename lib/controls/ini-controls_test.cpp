/*
 * Checks that controls made from layout 175 take over the item they are made for, using live
 * Static windows and the pixels they paint. The fixture owns a parent window, a font and the
 * layout; its tests create child items whose ids pick the layout's sections, pass them to the
 * factory and look at the styles, fonts and pixels that result. A separate test at the end loads a
 * layout through a resource module and through the program itself.
 */
#include "controls/ini-controls.h"

#include <gtest/gtest.h>

#include <memory>

#include "controls/skin-fill.h"
#include "platform/module/module.h"
#include "platform/resource/resource.h"
#include "platform/ui/dialog/dialogs.h"

namespace {

// Controls made in a test are local to its body, so they are gone before TearDown destroys the
// windows they were attached to.
class IniControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_parent = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                               nullptr);
    LOGFONTW lf{};
    lf.lfHeight = -11;
    lf.lfWeight = 400;
    m_font = CreateFontIndirectW(&lf);
    m_layout.Load(175);
  }
  void TearDown() override {
    // Destroying the parent destroys its child items as well, so no window still uses the font
    // when it is deleted.
    DestroyWindow(m_parent);
    DeleteObject(m_font);
  }
  // The border is there so that a test can see a control take it away. `style` supplies the static
  // type bits; SS_LEFT is 0.
  HWND Item(int id, DWORD style = SS_LEFT) {
    HWND w = CreateWindowExW(0, L"Static", L"item", WS_CHILD | WS_VISIBLE | WS_BORDER | style, 10, 10, 60, 30,
                             m_parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // Gives the item a known starting font, height -11 and weight 400, so that the font checks can
    // tell kept values from changed ones.
    SendMessageW(w, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    return w;
  }
  // The marker in `out` tells an untouched output from one set to null. It is only compared, never
  // dereferenced. On success the returned pointer takes over the ownership that the factory hands
  // out.
  std::unique_ptr<ob_ctl::ISkinControl> Make(HWND item, bool& made) {
    ob_ctl::ISkinControl* sentinel = reinterpret_cast<ob_ctl::ISkinControl*>(0x1);
    ob_ctl::ISkinControl* out = sentinel;
    made = ob_ctl::CreateIniControl(m_layout, item, out);
    if (!made) {
      EXPECT_EQ(out, sentinel) << "the output is untouched when nothing is made";
      return nullptr;
    }
    return std::unique_ptr<ob_ctl::ISkinControl>(out);
  }

  HWND m_parent = nullptr;
  HFONT m_font = nullptr;
  ob_ctl::CIniLayout m_layout;
};

// A row with `made` false also goes through the marker check in Make, so it covers both the
// refusal and the untouched output.
TEST_F(IniControlsTest, ClassesAndRefusals) {
  struct SRow {
    int id;
    DWORD style;
    bool made;
    const char* type;
  };
  const SRow rows[] = {
      {1101, SS_BITMAP, true, "mask bitmap"},
      {1102, SS_ETCHEDHORZ, true, "line"},
      {1103, SS_BLACKRECT, true, "band without a complete gradient"},
      {1104, SS_LEFT, true, "gradient static"},
      {1105, SS_LEFT, false, "gradient static with one colour"},
      {1106, SS_LEFT, true, "custom font with a face only"},
      {1107, SS_LEFT, false, "custom font without keys"},
      {1108, SS_LEFT, false, "class in another case"},
      {1109, SS_LEFT, false, "unknown class"},
      {1110, SS_LEFT, false, "hot panel item without a panel"},
      {1199, SS_LEFT, false, "no section"},
  };
  for (const SRow& row : rows) {
    HWND item = Item(row.id, row.style);
    bool made = false;
    auto control = Make(item, made);
    EXPECT_EQ(made, row.made) << row.type;
    if (control) {
      EXPECT_EQ(control->GetHwnd(), item) << row.type;
      EXPECT_EQ(control->GetId(), row.id) << row.type;
    }
  }
}

TEST_F(IniControlsTest, KeysReachTheControls) {
  bool made = false;
  HWND line = Item(1102, SS_ETCHEDHORZ);
  auto lineControl = Make(line, made);
  ASSERT_TRUE(made);
  // Paints at once: GetPixel reads what is already drawn, and a paint still pending would leave
  // the old picture there.
  UpdateWindow(m_parent);
  HDC dc = GetDC(line);
  EXPECT_EQ(GetPixel(dc, 30, 0), RGB(255, 0, 0));
  ReleaseDC(line, dc);

  HWND band = Item(1103, SS_BLACKRECT);
  auto bandControl = Make(band, made);
  UpdateWindow(m_parent);
  dc = GetDC(band);
  EXPECT_EQ(GetPixel(dc, 30, 2), RGB(0, 255, 0)) << "color1 without color2 keeps the solid colour";
  ReleaseDC(band, dc);

  HWND gradient = Item(1104);
  auto gradientControl = Make(gradient, made);
  ASSERT_TRUE(made);
  EXPECT_FALSE(GetWindowLongW(gradient, GWL_STYLE) & WS_BORDER);
  // 0x1F masks the static type bits. The item was created as SS_LEFT, so SS_BITMAP here shows that
  // the control changed the type.
  EXPECT_EQ(GetWindowLongW(gradient, GWL_STYLE) & 0x1F, static_cast<LONG>(SS_BITMAP));
  auto bitmap = reinterpret_cast<HBITMAP>(SendMessageW(gradient, STM_GETIMAGE, IMAGE_BITMAP, 0));
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  // Keeps the two rows sampled below, 0 and bmHeight - 1, far enough apart to show both ends of
  // the gradient.
  ASSERT_GT(info.bmHeight, 20);
  UpdateWindow(m_parent);
  dc = GetDC(gradient);
  EXPECT_GE(GetRValue(GetPixel(dc, 30, 0)), 240) << "white at the top";
  EXPECT_LE(GetRValue(GetPixel(dc, 30, info.bmHeight - 1)), 16) << "black at the bottom";
  ReleaseDC(gradient, dc);
  // `bitmap` outlives the control on purpose: GetObjectType gives 0 for a handle that no longer
  // names an object. The item itself still exists and must no longer refer to the picture.
  gradientControl.reset();
  EXPECT_EQ(GetObjectType(bitmap), 0u) << "the control owns its picture";
  EXPECT_EQ(SendMessageW(gradient, STM_GETIMAGE, IMAGE_BITMAP, 0), 0);

  HWND face = Item(1106);
  auto faceControl = Make(face, made);
  LOGFONTW lf{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(face, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(std::wstring(lf.lfFaceName), L"DejaVu Serif");
  EXPECT_EQ(lf.lfWeight, 400);
  EXPECT_EQ(lf.lfHeight, -11) << "the item's height is kept";

  HWND bold = Item(1111);
  auto boldControl = Make(bold, made);
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(bold, WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(lf.lfWeight, 700);
  HDC screen = GetDC(nullptr);
  // 12 points turned into pixels with integer division: at 96 dpi, 12 * 96 / 72 = 16, so the
  // height is -16. The minus sign asks for character height rather than cell height.
  EXPECT_EQ(lf.lfHeight, -(12 * GetDeviceCaps(screen, LOGPIXELSY) / 72));
  ReleaseDC(nullptr, screen);
}

}  // namespace

namespace {

// The console's resource module loads by its Windows name; a layout it does
// not carry is read from the file beside the program.
TEST(ConsoleResources, ModuleLoadsAndLayoutsFallBack) {
  HMODULE module = LoadLibraryW(L"KelvoAdmin-res.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION), nullptr);
  ob_ctl::CIniLayout layout;
  // FindResourceW fails for this id in the module, so Load keeps the plain name and makes no
  // temporary copy.
  layout.Load(174, module);
  EXPECT_FALSE(layout.HoldsTempFile());
  EXPECT_EQ(layout.FilePath(), layout.Folder() + L"174.ini");
  layout.Load(174, nullptr);  // the test program carries it
  EXPECT_TRUE(layout.HoldsTempFile());
  FreeLibrary(module);
}

}  // namespace
