// Printing through CUPS (see print.h). Each call opens a connection of its own
// to the server and closes it, so callers on several threads never share one.
#include "platform/print/print.h"

#include <cups/cups.h>

#include <string>

#include "platform/base/errors.h"
#include "platform/base/utf8.h"

namespace platform::print {
namespace {

std::string Utf8(const std::wstring& text) { return Utf8FromWide(text, LoneSurrogate::kReplace); }

struct CDests {
  int count = 0;
  cups_dest_t* dests = nullptr;
  ~CDests() { cupsFreeDests(count, dests); }
};

// One connection a call: a server that cannot be reached is told apart from a
// queue it does not have.
struct CConnection {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  ~CConnection() {
    if (http) httpClose(http);
  }
};

struct CDest {
  cups_dest_t* dest;
  ~CDest() { cupsFreeDests(dest ? 1 : 0, dest); }
};

struct COptions {
  int count = 0;
  cups_option_t* options = nullptr;
  ~COptions() { cupsFreeOptions(count, options); }
  void Add(const char* name, const std::string& value) { count = cupsAddOption(name, value.c_str(), count, &options); }
};

DWORD LastError() { return PrintErrorFromStatus(static_cast<int>(cupsLastError())); }

}  // namespace

DWORD PrintErrorFromStatus(int status) {
  if (status >= 0 && status < 0x0100) return ERROR_SUCCESS;
  switch (static_cast<ipp_status_t>(status)) {
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
      return ERROR_INVALID_PRINTER_NAME;
    case IPP_STATUS_ERROR_BAD_REQUEST:
    case IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES:
    case IPP_STATUS_ERROR_CONFLICTING:
    case IPP_STATUS_ERROR_REQUEST_VALUE:
      return ERROR_INVALID_PARAMETER;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
      return ERROR_ACCESS_DENIED;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
    case IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED:
      return ERROR_NOT_SUPPORTED;
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TEMPORARY:
    case IPP_STATUS_ERROR_TOO_MANY_JOBS:
      return ERROR_BUSY;
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return RPC_S_SERVER_UNAVAILABLE;
    case IPP_STATUS_ERROR_REQUEST_ENTITY:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD EnumPrinters(std::vector<SPrinter>& printers) {
  printers.clear();
  CConnection server;
  if (!server.http) return RPC_S_SERVER_UNAVAILABLE;
  CDests list;
  list.count = cupsGetDests2(server.http, &list.dests);
  // No queue and a server that answered is a plain empty list; the server says
  // "not found" to a list of nothing.
  if (list.count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
      cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    return LastError();
  }
  for (int i = 0; i < list.count; ++i) {
    const cups_dest_t& dest = list.dests[i];
    // An instance (queue/instance) is a set of saved options, not a queue.
    if (dest.instance) continue;
    SPrinter printer;
    printer.name = WideFromUtf8(dest.name);
    if (const char* info = cupsGetOption("printer-info", dest.num_options, dest.options)) {
      printer.description = WideFromUtf8(info);
    }
    printer.isDefault = dest.is_default != 0;
    printers.push_back(std::move(printer));
  }
  return ERROR_SUCCESS;
}

DWORD PrintPdf(const std::wstring& printer, const std::vector<std::uint8_t>& pdf, const std::wstring& title,
               const SPrintJob& job, int* jobId) {
  if (jobId) *jobId = 0;
  if (printer.empty() || pdf.empty() || job.copies == 0 || job.copies > kMaxCopies) return ERROR_INVALID_PARAMETER;
  if (job.fromPage == 0 && job.toPage != 0) return ERROR_INVALID_PARAMETER;
  if (job.toPage != 0 && job.fromPage > job.toPage) return ERROR_INVALID_PARAMETER;

  CConnection server;
  if (!server.http) return RPC_S_SERVER_UNAVAILABLE;
  http_t* const http = server.http;
  const std::string name = Utf8(printer);
  const CDest dest{cupsGetNamedDest(http, name.c_str(), nullptr)};
  if (!dest.dest) {
    const DWORD error = LastError();
    return error == ERROR_SUCCESS ? ERROR_INVALID_PRINTER_NAME : error;
  }
  const std::string jobTitle = Utf8(title);
  COptions options;
  options.Add("copies", std::to_string(job.copies));
  // The IPP attribute and the name the filters read both say it, so a queue
  // that makes its copies itself or lets its filters make them sets them alike.
  options.Add("multiple-document-handling",
              job.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies");
  options.Add("Collate", job.collate ? "True" : "False");
  if (job.fromPage != 0) {
    options.Add("page-ranges", std::to_string(job.fromPage) + "-" + (job.toPage ? std::to_string(job.toPage) : ""));
  }
  const int id = cupsCreateJob(http, name.c_str(), jobTitle.c_str(), options.count, options.options);
  if (id == 0) return LastError();
  if (cupsStartDocument(http, name.c_str(), id, jobTitle.c_str(), CUPS_FORMAT_PDF, 1) !=
      HTTP_STATUS_CONTINUE) {
    const DWORD error = LastError();
    cupsCancelJob2(http, name.c_str(), id, 0);
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  }
  if (cupsWriteRequestData(http, reinterpret_cast<const char*>(pdf.data()), pdf.size()) !=
      HTTP_STATUS_CONTINUE) {
    cupsFinishDocument(http, name.c_str());
    cupsCancelJob2(http, name.c_str(), id, 0);
    return ERROR_WRITE_FAULT;
  }
  const ipp_status_t finished = cupsFinishDocument(http, name.c_str());
  if (finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
    const DWORD error = PrintErrorFromStatus(static_cast<int>(finished));
    cupsCancelJob2(http, name.c_str(), id, 0);
    return error;
  }
  if (jobId) *jobId = id;
  return ERROR_SUCCESS;
}

}  // namespace platform::print
