// The colour dialog: 16 basic colours and the caller's 16 custom ones as
// swatches, the red, green and blue edits, and a sample of the colour chosen.
// A click on a swatch sets the edits; OK takes the edits (each 0..255).
#include <algorithm>
#include <string>

#include "platform/ui/commctrl/internal.h"
#include "platform/ui/dialog/modal-loop.h"
#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/dialog/template-writer.h"
#include "platform/ui/shell/commdlg.h"

using platform::ui::EOwnText;
using platform::ui::OwnText;
using platform::ui::OwnTextW;

namespace {

// Away from the ids of the red, green and blue edits (706-708).
constexpr int kBasic = 0x300;   // 16 basic swatches
// Each range is 16 ids wide: 0x300 to 0x30F and 0x320 to 0x32F, with the sample beyond both. An id
// minus its base is the index into the colour array.
constexpr int kCustom = 0x320;  // 16 custom swatches
constexpr int kSample = 0x340;

constexpr COLORREF kBasicColors[16] = {
    RGB(0, 0, 0),     RGB(128, 0, 0),   RGB(0, 128, 0),   RGB(128, 128, 0), RGB(0, 0, 128),   RGB(128, 0, 128),
    RGB(0, 128, 128), RGB(192, 192, 192), RGB(128, 128, 128), RGB(255, 0, 0), RGB(0, 255, 0), RGB(255, 255, 0),
    RGB(0, 0, 255),   RGB(255, 0, 255), RGB(0, 255, 255), RGB(255, 255, 255)};

// Lives on ChooseColorW's stack and is reached by ColorProc through a window property, so the
// dialog must be gone before that function returns. done ends the loop; ok tells OK from Cancel.
struct CColorDialog {
  CHOOSECOLORW* cc = nullptr;
  bool done = false;
  bool ok = false;
};

// Id 0x325 gives the caller's custom colour 5. Without a custom array those swatches are black.
COLORREF SwatchColor(CColorDialog& d, int id) {
  if (id >= kBasic && id < kBasic + 16) return kBasicColors[id - kBasic];
  if (id >= kCustom && id < kCustom + 16 && d.cc->lpCustColors) return d.cc->lpCustColors[id - kCustom];
  return 0;
}

COLORREF Current(HWND hwnd) {
  auto part = [&](int id) {
    BOOL ok = FALSE;
    const UINT v = GetDlgItemInt(hwnd, id, &ok, FALSE);
    // The cap comes before the cast, since 300 cut to a byte would be 44. An edit without a
    // readable number, such as an empty one, counts as 0.
    return static_cast<BYTE>(ok ? std::min<UINT>(v, 255) : 0);
  };
  return RGB(part(COLOR_RED), part(COLOR_GREEN), part(COLOR_BLUE));
}

void SetEdits(HWND hwnd, COLORREF c) {
  SetDlgItemInt(hwnd, COLOR_RED, GetRValue(c), FALSE);
  SetDlgItemInt(hwnd, COLOR_GREEN, GetGValue(c), FALSE);
  SetDlgItemInt(hwnd, COLOR_BLUE, GetBValue(c), FALSE);
  // The sample is painted from the edits, so it is invalidated once they hold the new colour.
  InvalidateRect(GetDlgItem(hwnd, kSample), nullptr, TRUE);
}

INT_PTR CALLBACK ColorProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* d = reinterpret_cast<CColorDialog*>(GetPropW(hwnd, L"ColorDialog"));
  if (msg == WM_INITDIALOG) {
    d = reinterpret_cast<CColorDialog*>(lp);
    SetPropW(hwnd, L"ColorDialog", d);
    SetEdits(hwnd, (d->cc->Flags & CC_RGBINIT) ? d->cc->rgbResult : RGB(0, 0, 0));
    return TRUE;
  }
  // Messages that arrive before WM_INITDIALOG has stored the state go to the default handling.
  if (!d) return FALSE;
  switch (msg) {
    case WM_DRAWITEM: {
      const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
      const COLORREF c = static_cast<int>(dis->CtlID) == kSample ? Current(hwnd) : SwatchColor(*d, static_cast<int>(dis->CtlID));
      HBRUSH brush = CreateSolidBrush(c);
      FillRect(dis->hDC, &dis->rcItem, brush);
      // The fill brush was created here and must be deleted; the system colour brush used below
      // belongs to the system.
      DeleteObject(brush);
      FrameRect(dis->hDC, &dis->rcItem, GetSysColorBrush(COLOR_BTNSHADOW));
      if (dis->itemState & ODS_FOCUS) {
        RECT f = dis->rcItem;
        InflateRect(&f, -2, -2);
        DrawFocusRect(dis->hDC, &f);
      }
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<DWORD>(wp));
      const WORD code = HIWORD(static_cast<DWORD>(wp));
      if (id == IDOK) {
        // The window stays alive here, because ChooseColorW still reads the edits after the loop
        // ends.
        d->ok = true;
        d->done = true;
      } else if (id == IDCANCEL) {
        d->done = true;
      } else if (((id >= kBasic && id < kBasic + 16) || (id >= kCustom && id < kCustom + 16)) && code == BN_CLICKED) {
        SetEdits(hwnd, SwatchColor(*d, id));
      } else if ((id == COLOR_RED || id == COLOR_GREEN || id == COLOR_BLUE) && code == EN_CHANGE) {
        InvalidateRect(GetDlgItem(hwnd, kSample), nullptr, TRUE);
      }
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

BOOL ChooseColorW(CHOOSECOLORW* cc) {
  if (!cc || cc->lStructSize != sizeof(CHOOSECOLORW)) return FALSE;
  RegisterCommonControls();
  CColorDialog d;
  d.cc = cc;
  platform::ui::CDialogTemplateWriter t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 200,
                                        150, OwnText(EOwnText::kColorTitle), 8, U"MS Shell Dlg");
  t.Add(U"Static", OwnText(EOwnText::kColorBasic), 0xFFFF, WS_VISIBLE, 7, 5, 90, 8);
  // Two rows of eight at a pitch of 12 units: k = 9 lands at x = 7 + 12 = 19, y = 15 + 12 = 27.
  for (int k = 0; k < 16; ++k)
    t.Add(U"Button", U"", static_cast<std::uint32_t>(kBasic + k), WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
          static_cast<short>(7 + (k % 8) * 12), static_cast<short>(15 + (k / 8) * 12), 10, 10);
  t.Add(U"Static", OwnText(EOwnText::kColorCustom), 0xFFFF, WS_VISIBLE, 7, 42, 90, 8);
  for (int k = 0; k < 16; ++k)
    t.Add(U"Button", U"", static_cast<std::uint32_t>(kCustom + k), WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
          static_cast<short>(7 + (k % 8) * 12), static_cast<short>(52 + (k / 8) * 12), 10, 10);
  // Disabled and without a tab stop, so the sample takes neither focus nor clicks.
  t.Add(U"Button", U"", kSample, WS_VISIBLE | BS_OWNERDRAW | WS_DISABLED, 110, 15, 80, 34);
  const std::u32string labels[3] = {OwnText(EOwnText::kColorRed), OwnText(EOwnText::kColorGreen),
                                    OwnText(EOwnText::kColorBlue)};
  const int ids[3] = {COLOR_RED, COLOR_GREEN, COLOR_BLUE};
  for (int k = 0; k < 3; ++k) {
    t.Add(U"Static", labels[k], 0xFFFF, WS_VISIBLE, 110, static_cast<short>(57 + k * 16), 40, 8);
    // ES_NUMBER limits typing to digits, not to a range; Current does the capping at 255.
    t.Add(U"Edit", U"", static_cast<std::uint32_t>(ids[k]), WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_NUMBER, 155,
          static_cast<short>(55 + k * 16), 35, 12);
  }
  t.Add(U"Button", OwnText(EOwnText::kColorOk), IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 86, 129, 50, 14);
  t.Add(U"Button", OwnText(EOwnText::kColorCancel), IDCANCEL, WS_VISIBLE | WS_TABSTOP, 143, 129, 50, 14);
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.Bytes().data(), cc->hwndOwner, &ColorProc, reinterpret_cast<LPARAM>(&d));
  if (!dialog) return FALSE;
  HWND root = cc->hwndOwner ? GetAncestor(cc->hwndOwner, GA_ROOT) : nullptr;
  // An owner that was already disabled is left so afterwards, because whoever disabled it still
  // counts on that.
  const bool disabled = root && IsWindowEnabled(root);
  if (disabled) EnableWindow(root, FALSE);
  ShowWindow(dialog, SW_SHOWNORMAL);
  SetFocus(GetDlgItem(dialog, COLOR_RED));
  SendDlgItemMessageW(dialog, COLOR_RED, EM_SETSEL, 0, -1);
  const std::optional<int> quit = platform::ui::RunModalLoop(dialog, [&] { return d.done; });
  // Read before the window is destroyed, as the edits are the sole store of the colour being
  // chosen.
  const COLORREF chosen = IsWindow(dialog) ? Current(dialog) : cc->rgbResult;
  // The owner is enabled before the dialog goes; otherwise activation could pass to some other
  // window.
  if (disabled) EnableWindow(root, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (root && IsWindow(root)) SetActiveWindow(root);
  // A quit that ended the modal loop is posted again so the outer message loop ends too.
  if (quit) PostQuitMessage(*quit);
  // Cancel leaves the caller's rgbResult as it was.
  if (!d.ok) return FALSE;
  cc->rgbResult = chosen;
  return TRUE;
}
