// The report view's print command: the shown report's pages, rendered as PDF
// (the document its PDF export writes), printed to a queue the user chooses in
// the window layer's print dialog with the copies and the pages.
//
// Owned by the main window and run on its thread. The print server is asked on
// a worker, twice: for its queues when the command starts, and to take the job
// after the dialog; each answer is posted to the main window (kQueuesListed,
// kJobSent), which hands it to OnMessage. One print at a time: a click while
// one runs is ignored. The destructor waits for a worker still talking to the
// server (bounded by the print layer's connection time-out).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/print/print.h"
#include "platform/ui/shell/printdlg.h"
#include "platform/ui/user/winuser.h"

namespace reportengine {
class CReportViewer;
}

namespace rview {

class CPrintCommand {
 public:
  static constexpr UINT kQueuesListed = WM_APP + 61;
  static constexpr UINT kJobSent = WM_APP + 62;

  // What the command shows: the dialog (the layer's by default) and a failure
  // (its text resource name and the Windows code, for the main window's box).
  std::function<INT_PTR(HWND, platform::ui::SPrintDialog&)> dialog = platform::ui::ShowPrintDialog;
  std::function<void(const std::string& text, DWORD code)> failed;
  // A job taken by the server (tests wait on it).
  std::function<void(int job)> sent;

  CPrintCommand(HWND owner, reportengine::CReportViewer& viewer) : m_owner(owner), m_viewer(viewer) {}
  ~CPrintCommand();
  CPrintCommand(const CPrintCommand&) = delete;
  CPrintCommand& operator=(const CPrintCommand&) = delete;

  // The click: lists the queues on a worker.
  void Start(const std::wstring& title);
  // A posted answer of a worker: true when it was this command's.
  bool OnMessage(UINT message);
  bool Running() const { return m_running; }

 private:
  void OnQueuesListed();
  void OnJobSent();
  void Join();

  HWND m_owner;
  reportengine::CReportViewer& m_viewer;
  bool m_running = false;
  std::wstring m_title;
  std::wstring m_lastPrinter;  // offered first the next time
  std::thread m_worker;
  // What the worker leaves for the window thread.
  std::mutex m_lock;
  DWORD m_code = 0;
  int m_job = 0;
  std::vector<platform::print::SPrinter> m_printers;
};

}  // namespace rview
