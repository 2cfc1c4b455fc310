// The print dialog: the queue, the number of copies and the pages of one job,
// chosen by the user before a program prints (platform/print/print.h prints).
// The caller lists the queues (EnumPrinters, off the window thread) and names
// the document's pages; the dialog asks nothing of the print server itself.
//
// Modal on the caller's window thread. Its texts are in the process's UI
// language. The print button is enabled only while the choice can print: a
// queue chosen, 1 to kMaxCopies copies, and for a range first <= last within
// the document's pages. Collating is offered while more than one copy is asked.
#pragma once

#include <string>
#include <vector>

#include "platform/print/print.h"
#include "platform/ui/dialog/dialogs.h"

namespace platform::ui {

// The dialog's controls (the ids of the system's own print dialog).
inline constexpr int kPrintQueueId = 0x473;     // the queues (drop-down list)
inline constexpr int kPrintAllId = 0x420;       // every page (radio button)
inline constexpr int kPrintRangeId = 0x422;     // the pages from .. to (radio button)
inline constexpr int kPrintFromId = 0x480;      // the first page
inline constexpr int kPrintToId = 0x481;        // the last page
inline constexpr int kPrintCopiesId = 0x482;    // the number of copies
inline constexpr int kPrintCollateId = 0x411;   // whole sets one after the other (check box)

struct SPrintDialog {
  // In: the queues to offer and the document's first and last page.
  std::vector<platform::print::SPrinter> printers;
  DWORD minPage = 1;
  DWORD maxPage = 1;
  // In: the queue chosen first (empty or unknown: the default queue, else the
  // first). Out: the queue chosen.
  std::wstring printer;
  // In: the first choice; out: the choice (fromPage 0: every page).
  platform::print::SPrintJob job;
};

// IDOK with the choice in `dialog`, IDCANCEL (the choice unchanged), or -1 when
// the dialog could not be made.
INT_PTR ShowPrintDialog(HWND owner, SPrintDialog& dialog);

}  // namespace platform::ui
