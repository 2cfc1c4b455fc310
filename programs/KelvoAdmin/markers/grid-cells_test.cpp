// The grid's cells on the headless window layer: values and their texts, the
// check cell asking its owner before it flips, the edit cell's editor (numbers
// only for unsigned values, the password mask, how an edit ends) and the icon a
// text cell takes from an image list, released with the cell.
#include "programs/KelvoAdmin/markers/grid-cells.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/gdi/wingdi.h"
#include "platform/ui/testing/pump.h"
#include "platform/ui/user/metrics.h"
#include "programs/KelvoAdmin/markers/testing/test-window.h"

namespace {

using markers::CCheckCell;
using markers::CEditCell;
using markers::CTextCell;

// A parent window that records what cells and editors tell it, and refuses a
// check cell's offered value while `refuse` is set.
struct SOwner {
  HWND hwnd = nullptr;
  bool refuse = false;
  std::vector<std::pair<UINT, WPARAM>> told;  // message, wParam (offered bool for UM_CELL_VALUE)

  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SOwner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      switch (msg) {
        case markers::UM_CELL_VALUE: {
          const auto* offered = reinterpret_cast<const VARIANT*>(wp);
          self->told.emplace_back(msg, offered->vt == VT_BOOL && offered->boolVal == VARIANT_TRUE ? 1 : 0);
          return self->refuse ? 1 : 0;
        }
        case markers::UM_CELL_COMMIT:
        case markers::UM_CELL_CANCEL:
        case markers::UM_CELL_NAVKEY:
          self->told.emplace_back(msg, wp);
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  SOwner() {
    hwnd = markers_test::OpenTestWindow(L"GridCellsOwner", &Proc, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 200, this);
  }
  ~SOwner() { DestroyWindow(hwnd); }
};

VARIANT Number(ULONG n) {
  VARIANT v{};
  v.vt = VT_UI4;
  v.ulVal = n;
  return v;
}

std::wstring Shown(const markers::CGridCell& cell) {
  wchar_t buffer[64] = L"junk";
  return cell.GetDisplayText(buffer, 64) ? buffer : L"<none>";
}

TEST(GridCells, CheckCellAsksItsOwnerBeforeItFlips) {
  SOwner owner;
  std::unique_ptr<CCheckCell> cell(markers::CreateCheckCell(L"", false, 7, 0));
  cell->SetOwner(owner.hwnd);
  EXPECT_EQ(cell->GetKind(), markers::kCheckCell);
  struct Step {
    int action;
    bool enabled, refuse;
    bool after;
    std::size_t told;  // messages the owner got in all
  };
  const Step steps[] = {
      {markers::kCellClicked, true, false, true, 1},        // flips on the first click
      {markers::kCellClicked, true, false, false, 2},       // and back on the second
      {markers::kCellEditorOpened, true, true, false, 3},   // refused: stays as the owner knows it
      {markers::kCellCurrent, true, false, false, 3},       // made current only: nothing
      {markers::kCellF2, true, false, false, 3},
      {markers::kCellClicked, false, false, false, 3},      // disabled: ignores clicks
      {markers::kCellAction4, true, false, true, 4},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    cell->Enable(steps[i].enabled);
    owner.refuse = steps[i].refuse;
    cell->Activate(steps[i].action, 0);
    EXPECT_EQ(cell->Checked(), steps[i].after) << i;
    EXPECT_EQ(owner.told.size(), steps[i].told) << i;
  }
  // The value offered each time was the opposite of the one the cell held.
  EXPECT_EQ(owner.told[0].second, 1u);
  EXPECT_EQ(owner.told[1].second, 0u);
  EXPECT_EQ(owner.told[2].second, 1u);

  VARIANT v{};
  EXPECT_TRUE(cell->GetValue(&v));
  EXPECT_EQ(v.vt, VT_BOOL);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  EXPECT_FALSE(cell->SetValue(Number(0)));  // only booleans
  EXPECT_TRUE(cell->Checked());
  v.boolVal = VARIANT_FALSE;
  EXPECT_TRUE(cell->SetValue(v));
  EXPECT_FALSE(cell->Checked());
  EXPECT_EQ(Shown(*cell), L"<none>");

  // The box: centred, or 2 pixels from the left with the flag.
  const RECT r{10, 0, 110, 20};
  const int width = GetSystemMetrics(SM_CXMENUCHECK);
  EXPECT_EQ(cell->BoxRect(r).left, 10 + (100 - width + 1) / 2);
  CCheckCell left(L"", false, 0, markers::kCheckAtLeft);
  EXPECT_EQ(left.BoxRect(r).left, 12);
}

TEST(GridCells, ValuesAsText) {
  CTextCell cell(L"name", 0);
  EXPECT_EQ(cell.GetKind(), markers::kTextCell);
  EXPECT_EQ(Shown(cell), L"");  // empty converts to an empty text
  EXPECT_TRUE(cell.SetValue(Number(4096)));
  EXPECT_EQ(Shown(cell), L"4096");
  EXPECT_EQ(cell.GetDisplayTextLength(), 4u);
  wchar_t small[3] = L"xx";
  EXPECT_TRUE(cell.GetDisplayText(small, 3));
  EXPECT_EQ(std::wstring(small), L"40");  // cut to fit, terminated
  EXPECT_EQ(cell.CreateEditor(nullptr, RECT{}), nullptr);

  std::unique_ptr<CEditCell> secret(markers::CreateEditCell(L"", L"s3cret", 0, markers::kEditPassword));
  EXPECT_EQ(Shown(*secret), L"******");
  VARIANT v{};
  ASSERT_TRUE(secret->GetValue(&v));
  EXPECT_EQ(std::wstring(v.bstrVal), L"s3cret");
  VariantClear(&v);
}

TEST(GridCells, EditorKeepsTheValuesTypeAndEndsAsTheKeysSay) {
  SOwner owner;
  std::unique_ptr<CEditCell> cell(markers::CreateEditCell(L"", L"", 0, 0));
  cell->SetOwner(owner.hwnd);
  ASSERT_TRUE(cell->SetValue(Number(25)));
  HWND editor = cell->CreateEditor(owner.hwnd, RECT{0, 0, 120, 20});
  ASSERT_NE(editor, nullptr);
  wchar_t cls[32] = {};
  GetClassNameW(editor, cls, 32);
  EXPECT_EQ(std::wstring(cls), markers::kCellEditClass);
  EXPECT_NE(GetWindowLongW(editor, GWL_STYLE) & ES_NUMBER, 0);  // digits only for an unsigned value
  EXPECT_EQ(SendMessageW(editor, WM_GETDLGCODE, 0, 0) & (DLGC_WANTARROWS | DLGC_WANTALLKEYS),
            static_cast<LRESULT>(DLGC_WANTARROWS | DLGC_WANTALLKEYS));

  SetWindowTextW(editor, L"");
  EXPECT_FALSE(cell->SetValueFromEditor(editor));  // not a number: the old value stays
  EXPECT_EQ(Shown(*cell), L"25");
  SetWindowTextW(editor, L"587");
  EXPECT_TRUE(cell->SetValueFromEditor(editor));
  VARIANT v{};
  ASSERT_TRUE(cell->GetValue(&v));
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 587u);

  // Escape cancels; Enter and a lost focus commit; Left at the start and Tab
  // hand the key back to the parent.
  cell->Activate(markers::kCellEditorOpened, 0);
  EXPECT_EQ(GetFocus(), editor);
  owner.told.clear();
  SendMessageW(editor, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_NE(GetFocus(), editor);
  SetFocus(editor);
  SendMessageW(editor, WM_KEYDOWN, VK_RETURN, 0);
  SetFocus(editor);
  SendMessageW(editor, EM_SETSEL, 0, 0);
  SendMessageW(editor, WM_KEYDOWN, VK_LEFT, 0);
  SendMessageW(editor, EM_SETSEL, 0, 2);
  SendMessageW(editor, WM_KEYDOWN, VK_LEFT, 0);  // a selection: only the caret moves
  SendMessageW(editor, WM_KEYDOWN, VK_TAB, 0);
  SetFocus(owner.hwnd);
  platform::ui::testing::Pump();
  // The ends are sent at once, the navigation keys posted (they come last).
  const std::vector<std::pair<UINT, WPARAM>> expected = {
      {markers::UM_CELL_CANCEL, 0},
      {markers::UM_CELL_COMMIT, 0},
      {markers::UM_CELL_COMMIT, 0},
      {markers::UM_CELL_NAVKEY, VK_LEFT},
      {markers::UM_CELL_NAVKEY, VK_TAB},
  };
  EXPECT_EQ(owner.told, expected);
  DestroyWindow(editor);  // the editor's object goes with its window
}

TEST(GridCells, PasswordEditorMasksAndAnUntouchedMaskKeepsTheValue) {
  SOwner owner;
  std::unique_ptr<CEditCell> cell(markers::CreateEditCell(L"", L"s3cret", 0, markers::kEditPassword));
  HWND editor = cell->CreateEditor(owner.hwnd, RECT{0, 0, 120, 20});
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(SendMessageW(editor, EM_GETPASSWORDCHAR, 0, 0), L'*');
  EXPECT_TRUE(cell->SetValueFromEditor(editor));  // "******" as it started
  VARIANT v{};
  ASSERT_TRUE(cell->GetValue(&v));
  EXPECT_EQ(std::wstring(v.bstrVal), L"s3cret");
  VariantClear(&v);
  SetWindowTextW(editor, L"new");
  EXPECT_TRUE(cell->SetValueFromEditor(editor));
  ASSERT_TRUE(cell->GetValue(&v));
  EXPECT_EQ(std::wstring(v.bstrVal), L"new");
  VariantClear(&v);
  DestroyWindow(editor);
}

TEST(GridCells, TextCellReleasesTheIconItTookFromTheImageList) {
  EXPECT_EQ(markers::CreateTextCell(L"", L"x", 0, nullptr, 0), nullptr);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 0);
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(ImageList_AddMasked(images, bitmap, RGB(255, 0, 255)), 0);
  DeleteObject(bitmap);
  CTextCell* cell = markers::CreateTextCell(L"", L"Finance", 3, images, 0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(Shown(*cell), L"Finance");
  EXPECT_EQ(cell->ItemData(), 3);
  HICON icon = cell->Icon();
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  delete cell;
  EXPECT_FALSE(GetIconInfo(icon, &info));
  ImageList_Destroy(images);
}

}  // namespace
