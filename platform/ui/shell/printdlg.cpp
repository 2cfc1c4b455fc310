// The print dialog (see printdlg.h): a template built in memory in the UI
// language, and a procedure that keeps the print button to choices that print.
#include "platform/ui/shell/printdlg.h"

#include <cwchar>
#include <optional>
#include <string>

#include "platform/ui/dialog/own-texts.h"
#include "platform/ui/dialog/template-writer.h"

namespace platform::ui {
namespace {

using platform::print::kMaxCopies;

// Shows a modal print dialog and hands back a printer and a job only if they can be printed.
// ShowPrintDialog passes a working copy to Proc, which keeps its address in DWLP_USER and lets
// Init fill the controls from it. From then on the controls hold the state: each relevant change
// runs Update, which enables the print button exactly when Choice can read a valid job from them.
// IDOK runs Choice once more, stores its result in the copy and closes.
std::vector<std::uint8_t> Template() {
  CDialogTemplateWriter w(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 0, 0, 0, 270, 118,
                          OwnText(EOwnText::kPrintTitle), 8, U"MS Shell Dlg");
  // Labels and group boxes share the id 0xFFFF, which Proc leaves out when it looks for changes.
  w.Add(U"Static", OwnText(EOwnText::kPrintQueue), 0xFFFF, WS_VISIBLE | SS_LEFT, 7, 9, 50, 8);
  // The height of 90 covers the dropped-down list, not just the closed field.
  w.Add(U"ComboBox", U"", kPrintQueueId, WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 60, 7, 203, 90);
  w.Add(U"Button", OwnText(EOwnText::kPrintPages), 0xFFFF, WS_VISIBLE | BS_GROUPBOX, 7, 26, 140, 62);
  // WS_GROUP starts the radio group here and the one on the "from" edit ends it, so checking
  // either of the two buttons clears the other.
  w.Add(U"Button", OwnText(EOwnText::kPrintAll), kPrintAllId, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 14, 40, 120, 10);
  w.Add(U"Button", OwnText(EOwnText::kPrintFrom), kPrintRangeId, WS_VISIBLE | BS_AUTORADIOBUTTON, 14, 58, 58, 10);
  // ES_NUMBER stops typed letters but not pasted ones, so Number still tests each character.
  w.Add(U"Edit", U"", kPrintFromId, WS_VISIBLE | WS_TABSTOP | WS_GROUP | WS_BORDER | ES_NUMBER, 74, 57, 26, 12);
  w.Add(U"Static", OwnText(EOwnText::kPrintTo), 0xFFFF, WS_VISIBLE | SS_CENTER, 102, 59, 12, 8);
  w.Add(U"Edit", U"", kPrintToId, WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_NUMBER, 116, 57, 26, 12);
  w.Add(U"Button", OwnText(EOwnText::kPrintCopies), 0xFFFF, WS_VISIBLE | BS_GROUPBOX, 153, 26, 110, 62);
  w.Add(U"Static", OwnText(EOwnText::kPrintCount), 0xFFFF, WS_VISIBLE | SS_LEFT, 160, 38, 98, 8);
  w.Add(U"Edit", U"", kPrintCopiesId, WS_VISIBLE | WS_TABSTOP | WS_GROUP | WS_BORDER | ES_NUMBER, 160, 50, 30, 12);
  w.Add(U"Button", OwnText(EOwnText::kPrintCollate), kPrintCollateId, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 160, 70, 98, 10);
  w.Add(U"Button", OwnText(EOwnText::kPrintOk), IDOK, WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 159, 97, 50, 14);
  w.Add(U"Button", OwnText(EOwnText::kPrintCancel), IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 213, 97, 50, 14);
  return w.Bytes();
}

// A whole number typed in an edit; nothing when empty or not a number.
std::optional<DWORD> Number(HWND dialog, int id) {
  wchar_t text[16] = {};
  const int n = GetDlgItemTextW(dialog, id, text, 16);
  // Nine digits reach at most 999999999, which fits a DWORD, so the loop below cannot overflow.
  // Longer entries count as no number.
  if (n <= 0 || n > 9) return std::nullopt;
  DWORD value = 0;
  for (int i = 0; i < n; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    // "120" grows as 1, 12, 120.
    value = value * 10 + static_cast<DWORD>(text[i] - L'0');
  }
  return value;
}

bool RangeChosen(HWND dialog) { return IsDlgButtonChecked(dialog, kPrintRangeId) == BST_CHECKED; }

// The choice on screen, when it can print.
std::optional<platform::print::SPrintJob> Choice(HWND dialog, const SPrintDialog& d) {
  // CB_GETCURSEL is negative when nothing is selected, as with an empty printer list.
  if (SendDlgItemMessageW(dialog, kPrintQueueId, CB_GETCURSEL, 0, 0) < 0) return std::nullopt;
  const auto copies = Number(dialog, kPrintCopiesId);
  if (!copies || *copies == 0 || *copies > kMaxCopies) return std::nullopt;
  // With all pages chosen, the page fields keep the defaults of SPrintJob.
  platform::print::SPrintJob job;
  job.copies = *copies;
  job.collate = IsDlgButtonChecked(dialog, kPrintCollateId) == BST_CHECKED;
  if (RangeChosen(dialog)) {
    const auto from = Number(dialog, kPrintFromId), to = Number(dialog, kPrintToId);
    // Both ends are inclusive. For pages 1 to 10, 3 to 7 passes, while 7 to 3 and 3 to 11 are
    // refused.
    if (!from || !to || *from < d.minPage || *from > *to || *to > d.maxPage) return std::nullopt;
    job.fromPage = *from;
    job.toPage = *to;
  }
  return job;
}

// Works from the controls alone and keeps nothing between calls, so it may run after any change,
// in any order.
void Update(HWND dialog, const SPrintDialog& d) {
  const bool range = RangeChosen(dialog);
  EnableWindow(GetDlgItem(dialog, kPrintFromId), range);
  EnableWindow(GetDlgItem(dialog, kPrintToId), range);
  // Collating means something only for several copies.
  const auto copies = Number(dialog, kPrintCopiesId);
  // An empty or unreadable count disables the box too. Disabling keeps the check mark, and Choice
  // still reads it, so a job for one copy can have collate set.
  EnableWindow(GetDlgItem(dialog, kPrintCollateId), copies && *copies > 1);
  EnableWindow(GetDlgItem(dialog, IDOK), Choice(dialog, d).has_value());
}

void Init(HWND dialog, SPrintDialog& d) {
  // -1 means not found. The caller's printer wins, then the first default one, then the first in
  // the list. With A, B (default) and C and an unknown name asked for, B at index 1 is selected.
  int chosen = -1, fallback = -1;
  for (std::size_t i = 0; i < d.printers.size(); ++i) {
    const auto& p = d.printers[i];
    const int at = static_cast<int>(SendDlgItemMessageW(dialog, kPrintQueueId, CB_ADDSTRING, 0,
                                                        reinterpret_cast<LPARAM>(p.name.c_str())));
    // The list keeps the caller's order (not sorted), so the index is the queue's.
    if (!d.printer.empty() && p.name == d.printer) chosen = at;
    if (p.isDefault && fallback < 0) fallback = at;
  }
  if (chosen < 0) chosen = fallback >= 0 ? fallback : (d.printers.empty() ? -1 : 0);
  // Selecting -1 leaves the combo empty, and Choice then keeps the print button disabled.
  SendDlgItemMessageW(dialog, kPrintQueueId, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);
  // Three digits allow up to 999 copies; a kMaxCopies above that could not be typed without
  // raising this limit. It restricts typing only, not the text set below.
  SendDlgItemMessageW(dialog, kPrintCopiesId, EM_LIMITTEXT, 3, 0);
  SendDlgItemMessageW(dialog, kPrintFromId, EM_LIMITTEXT, 5, 0);
  SendDlgItemMessageW(dialog, kPrintToId, EM_LIMITTEXT, 5, 0);
  // Zero copies is shown as 1, since Choice would refuse 0.
  SetDlgItemTextW(dialog, kPrintCopiesId, std::to_wstring(d.job.copies ? d.job.copies : 1).c_str());
  CheckDlgButton(dialog, kPrintCollateId, d.job.collate ? BST_CHECKED : BST_UNCHECKED);
  // A fromPage of 0 means all pages; the edits then show the whole span from minPage to maxPage.
  const bool range = d.job.fromPage != 0;
  // Clears every button whose id lies between the two given, so no other button's id may fall in
  // that span.
  CheckRadioButton(dialog, kPrintAllId, kPrintRangeId, range ? kPrintRangeId : kPrintAllId);
  SetDlgItemTextW(dialog, kPrintFromId, std::to_wstring(range ? d.job.fromPage : d.minPage).c_str());
  SetDlgItemTextW(dialog, kPrintToId, std::to_wstring(range && d.job.toPage ? d.job.toPage : d.maxPage).c_str());
  Update(dialog, d);
}

INT_PTR CALLBACK Proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  // Null until WM_INITDIALOG has stored the pointer, hence the test before commands are handled.
  auto* d = reinterpret_cast<SPrintDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      // Stored before Init, because filling the edits can send EN_CHANGE back to this procedure,
      // which needs the pointer.
      SetWindowLongPtrW(dialog, DWLP_USER, lp);
      Init(dialog, *reinterpret_cast<SPrintDialog*>(lp));
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(static_cast<DWORD>(wp));
      const int code = HIWORD(static_cast<DWORD>(wp));
      if (!d) return FALSE;
      if (id == IDOK) {
        const auto job = Choice(dialog, *d);
        // The choice is checked again instead of relying on the button's state; one that cannot
        // print leaves the dialog open.
        if (!job) return TRUE;
        const LRESULT at = SendDlgItemMessageW(dialog, kPrintQueueId, CB_GETCURSEL, 0, 0);
        // Choice has just succeeded, so a selection exists, and its index matches printers because
        // Init added them in order.
        d->printer = d->printers[static_cast<std::size_t>(at)].name;
        d->job = *job;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if ((code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE) && id != 0xFFFF) {
        Update(dialog, *d);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// The call blocks until the dialog ends, so the template bytes and the working copy, both locals,
// outlive it.
INT_PTR ShowPrintDialog(HWND owner, SPrintDialog& dialog) {
  // A copy answers: the caller's choice changes only on IDOK.
  SPrintDialog working = dialog;
  const auto bytes = Template();
  const INT_PTR result = DialogBoxIndirectParamW(nullptr, bytes.data(), owner, &Proc, reinterpret_cast<LPARAM>(&working));
  // Any other result, a failure to open the dialog included, leaves the caller's structure as it
  // was.
  if (result == IDOK) dialog = std::move(working);
  return result;
}

}  // namespace platform::ui
