// The controls' window host for the XTest tests on the GUI bench.
//
//   controls-host filter   the filter pane's buttons: two clear buttons (1455
//                          inactive, 1456 active) and two caption buttons (1016,
//                          1017) that paint nothing; "Lock" (id 1) disables the
//                          clear buttons. The title counts the clear buttons'
//                          clicks and, apart, the caption buttons': "Filter pane
//                          N (M)".
//   controls-host wizard   a three-page wizard on the wizard base: a welcome page,
//                          a port field (0-65535) and a name, a summary. Ends with
//                          the wizard's result as exit status.
// Each prints "<name> <x> <y>" (screen centres of the things a test clicks) on
// standard error once its window is up (the bench keeps standard error; its
// standard output does not reach the log today).
#include <cstdio>
#include <memory>
#include <string>

#include "controls/bitmap-buttons.h"
#include "controls/wizard.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialogs.h"

namespace {

void PrintCentre(const char* name, HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  std::fprintf(stderr, "%s %ld %ld\n", name, static_cast<long>((r.left + r.right) / 2), static_cast<long>((r.top + r.bottom) / 2));
  std::fflush(stderr);
}

struct SFilterPane {
  ob_ctl::CSkinBitmapButton clearA;
  ob_ctl::CSkinBitmapButton clearB;
  ob_ctl::CSkinCaptionButton captionA;
  ob_ctl::CSkinCaptionButton captionB;
  int clicks = 0;
  int captionClicks = 0;

  static INT_PTR CALLBACK Proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<SFilterPane*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (msg == WM_INITDIALOG) {
      self = reinterpret_cast<SFilterPane*>(lp);
      SetWindowLongPtrW(dialog, DWLP_USER, lp);
      for (auto* b : {&self->clearB, &self->clearA}) b->SetBitmap(1454, 16, RGB(255, 0, 255));
      self->clearB.SubclassWindow(GetDlgItem(dialog, 1456));
      self->clearA.SubclassWindow(GetDlgItem(dialog, 1455));
      self->clearB.SetActive(true);
      for (auto [button, id] : {std::pair{&self->captionA, 1016}, std::pair{&self->captionB, 1017}}) {
        HWND w = GetDlgItem(dialog, id);
        button->SubclassWindow(w);
        SetWindowLongW(w, GWL_STYLE, GetWindowLongW(w, GWL_STYLE) & ~0x4);
      }
      return TRUE;
    }
    if (!self) return FALSE;
    switch (msg) {
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
      case WM_COMMAND: {
        if (HIWORD(wp) != BN_CLICKED) return FALSE;
        if (LOWORD(wp) == 1) {
          EnableWindow(GetDlgItem(dialog, 1455), FALSE);
          EnableWindow(GetDlgItem(dialog, 1456), FALSE);
          SetFocus(GetDlgItem(dialog, 1001));
        } else if (LOWORD(wp) == 1016 || LOWORD(wp) == 1017) {
          // The pane does nothing for them; the host counts them apart.
          ++self->captionClicks;
        } else {
          ++self->clicks;
        }
        std::wstring title = L"Filter pane " + std::to_wstring(self->clicks);
        if (self->captionClicks) title += L" (" + std::to_wstring(self->captionClicks) + L")";
        SetWindowTextW(dialog, title.c_str());
        // The layer does not repaint the caption bar for a new text by itself.
        RedrawWindow(dialog, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        return TRUE;
      }
      case WM_CLOSE:
        DestroyWindow(dialog);
        return TRUE;
      case WM_DESTROY:
        PostQuitMessage(0);
        return TRUE;
      default:
        return FALSE;
    }
  }
};

int RunFilter() {
  SFilterPane pane;
  HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(840), nullptr, &SFilterPane::Proc,
                                   reinterpret_cast<LPARAM>(&pane));
  if (!dialog) return 2;
  ShowWindow(dialog, SW_SHOW);
  SetFocus(GetDlgItem(dialog, 1001));
  PrintCentre("clearA", GetDlgItem(dialog, 1455));
  PrintCentre("clearB", GetDlgItem(dialog, 1456));
  PrintCentre("captionA", GetDlgItem(dialog, 1016));
  PrintCentre("lock", GetDlgItem(dialog, 1));
  PrintCentre("face", GetDlgItem(dialog, 1002));
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

class CPortPage : public ob_ctl::CWzdPage {
 public:
  CPortPage() : CWzdPage(822, 833, 834) {}
  int port = 0;
  std::wstring name;
  int OnSetActive() override {
    SetWizardButtons(PSWIZB_BACK | PSWIZB_NEXT);
    return 0;
  }
  int OnWizardNext() override {
    return ExchangeInt(1026, port, 0, 65535, true) && ExchangeText(1030, name, 40, true, true) ? 0 : -1;
  }
};

class CEndPage : public ob_ctl::CWzdPage {
 public:
  CEndPage() : CWzdPage(823, 835, 836) {}
  int OnSetActive() override {
    SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return 0;
  }
};

class CFirstPage : public ob_ctl::CWzdPage {
 public:
  CFirstPage() : CWzdPage(821, 831, 832) {}
  bool printed = false;
  int OnSetActive() override {
    SetWizardButtons(PSWIZB_NEXT);
    if (!printed) {
      printed = true;
      HWND sheet = GetSheet();
      PrintCentre("back", ::GetDlgItem(sheet, ID_WIZBACK));
      PrintCentre("next", ::GetDlgItem(sheet, ID_WIZNEXT));
      PrintCentre("cancel", ::GetDlgItem(sheet, IDCANCEL));
    }
    return 0;
  }
};

int RunWizard() {
  ob_ctl::CWzdSheet sheet(L"Rule wizard");
  CFirstPage first;
  CPortPage port;
  CEndPage end;
  for (ob_ctl::CWzdPage* page : {static_cast<ob_ctl::CWzdPage*>(&first), static_cast<ob_ctl::CWzdPage*>(&port),
                                  static_cast<ob_ctl::CWzdPage*>(&end)})
    if (!sheet.AddPage(*page)) return 3;
  const INT_PTR result = sheet.DoModal(nullptr);
  std::fprintf(stderr, "result %ld\n", static_cast<long>(result));
  std::fflush(stderr);
  return static_cast<int>(result);
}

}  // namespace

int main(int argc, char** argv) {
  InitCommonControls();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "filter") return RunFilter();
  if (mode == "wizard") return RunWizard();
  std::fprintf(stderr, "usage: controls-host filter|wizard\n");
  return 2;
}
