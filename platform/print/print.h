// Printing: the print queues of the user's print server and one job a call,
// a PDF document sent whole with the copies and the page range chosen. The
// server is the one the user's print settings name (CUPS_SERVER, the client
// configuration, else the local one); the layer keeps no state between calls.
//
// Every call blocks its caller while it talks to the server, so a window
// program calls these from a worker. Any thread may call. Failures are Windows
// codes (PrintErrorFromStatus): an unknown queue is ERROR_INVALID_PRINTER_NAME,
// a server that cannot be reached RPC_S_SERVER_UNAVAILABLE (as for a stopped
// spooler), a refused job ERROR_ACCESS_DENIED or ERROR_BUSY.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::print {

struct SPrinter {
  std::wstring name;
  std::wstring description;  // the queue's own text, empty when it has none
  bool isDefault = false;
};

// What one job prints. Pages are counted from 1; toPage 0 means the last page.
struct SPrintJob {
  DWORD copies = 1;
  DWORD fromPage = 0;  // 0: every page
  DWORD toPage = 0;
  // Several copies as whole sets one after the other (1 2 3 1 2 3), else each
  // page as many times before the next (1 1 2 2 3 3).
  bool collate = true;
};

// The most copies one job may ask for.
inline constexpr DWORD kMaxCopies = 999;

// The queues of the server, in the server's order (by name); the default one,
// when the user or the server has one, is marked. No queue is an empty list and
// ERROR_SUCCESS.
DWORD EnumPrinters(std::vector<SPrinter>& printers);

// Prints the PDF document to the queue as one job named `title`; the server's
// job number goes to *jobId when given. Refused before the server is asked:
// an empty document, 0 or more than kMaxCopies copies, a range that starts
// after it ends or ends without a start (ERROR_INVALID_PARAMETER).
DWORD PrintPdf(const std::wstring& printer, const std::vector<std::uint8_t>& pdf, const std::wstring& title,
               const SPrintJob& job, int* jobId = nullptr);

// The server's status of a request (an IPP status code) as a Windows code.
DWORD PrintErrorFromStatus(int status);

}  // namespace platform::print
