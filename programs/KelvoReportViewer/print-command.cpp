/*
 * Prints the report in two background steps with the user's choice between them. Start lists the
 * printers on a worker, which posts kQueuesListed; OnMessage joins it, and OnQueuesListed shows
 * the dialog, renders the PDF and starts a second worker, which posts kJobSent for OnJobSent to
 * report. m_running blocks another Start until the job ends, fails or is cancelled, and m_lock
 * guards the results the workers hand over.
 */
#include "KelvoReportViewer/print-command.h"

#include <exception>

#include "reportengine/viewer/report-viewer.h"

namespace rview {

// A worker uses this object's members, so destruction waits for it.
CPrintCommand::~CPrintCommand() { Join(); }

void CPrintCommand::Join() {
  if (m_worker.joinable()) m_worker.join();
}

void CPrintCommand::Start(const std::wstring& title) {
  if (m_running || m_viewer.TotalPages() <= 0) return;
  // Assigning to a std::thread that is still joinable would terminate the program.
  Join();
  m_running = true;
  m_title = title;
  m_worker = std::thread([this] {
    std::vector<platform::print::SPrinter> printers;
    const DWORD code = platform::print::EnumPrinters(printers);
    {
      std::lock_guard guard(m_lock);
      m_code = code;
      m_printers = std::move(printers);
    }
    PostMessageW(m_owner, kQueuesListed, 0, 0);
  });
}

bool CPrintCommand::OnMessage(UINT message) {
  if (message == kQueuesListed) {
    Join();
    OnQueuesListed();
    return true;
  }
  if (message == kJobSent) {
    Join();
    OnJobSent();
    return true;
  }
  return false;
}

void CPrintCommand::OnQueuesListed() {
  platform::ui::SPrintDialog choice;
  DWORD code;
  {
    std::lock_guard guard(m_lock);
    code = m_code;
    choice.printers = std::move(m_printers);
  }
  if (code != ERROR_SUCCESS || choice.printers.empty()) {
    m_running = false;
    if (failed) failed(code == ERROR_SUCCESS ? "ERR_NO_PRINTERS.Text" : "ERR_PRINT_FAILED.Text", code);
    return;
  }
  choice.minPage = 1;
  choice.maxPage = static_cast<DWORD>(m_viewer.TotalPages());
  choice.printer = m_lastPrinter;
  if (dialog(m_owner, choice) != IDOK) {
    m_running = false;
    return;
  }
  m_lastPrinter = choice.printer;
  // The report as its PDF export writes it, rendered on this thread as the
  // export is.
  std::vector<std::uint8_t> pdf;
  try {
    pdf = m_viewer.LocalReport().Render("PDF");
  } catch (const std::exception&) {
    m_running = false;
    if (failed) failed("ERR_PRINT_FAILED.Text", ERROR_GEN_FAILURE);
    return;
  }
  m_worker = std::thread([this, pdf = std::move(pdf), printer = choice.printer, job = choice.job] {
    int id = 0;
    // Start leaves m_title alone while m_running is set, so it is read here without the lock.
    const DWORD code = platform::print::PrintPdf(printer, pdf, m_title, job, &id);
    {
      std::lock_guard guard(m_lock);
      m_code = code;
      m_job = id;
    }
    PostMessageW(m_owner, kJobSent, 0, 0);
  });
}

void CPrintCommand::OnJobSent() {
  m_running = false;
  DWORD code;
  int job;
  {
    std::lock_guard guard(m_lock);
    code = m_code;
    job = m_job;
  }
  if (code != ERROR_SUCCESS) {
    if (failed) failed("ERR_PRINT_FAILED.Text", code);
    return;
  }
  if (sent) sent(job);
}

}  // namespace rview
