// KelvoReportViewer: shows and exports the reports of the report database.
#include <filesystem>
#include <iostream>
#include <vector>

#include "KelvoReportViewer/arguments.h"
#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/main-window.h"
#include "KelvoReportViewer/startup.h"
#include "KelvoReportViewer/vccreds-window.h"
#include "commonlib/utf8.h"
#include "platform/base/program-info.h"
#include "platform/module/module.h"
#include "platform/process/process.h"
#include "platform/ui/dialog/dialogs.h"
#include "platform/ui/x11/x11.h"

// Answers help or version requests first, then fills a CStartup with the folder, streams and
// callbacks RunViewer works with. The lambdas capture nothing, so they hold no reference to main's
// locals.
int main(int argc, char** argv) {
  if (const auto status =
          platform::AnswerHelpOrVersion(argc, argv, "KelvoReportViewer", rview::Arguments::HelpStr())) {
    return *status;
  }
  std::vector<wchar_t> program(4096);
  const DWORD length = ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
  // GetModuleFileNameW returns 0 on failure and the buffer size when the path was cut, so both
  // count as no path. A length of 4096 is refused, 4095 is the longest accepted.
  const bool ec = length == 0 || length >= program.size();
  const std::filesystem::path self =
      ec ? std::filesystem::path() : std::filesystem::path(ToUtf8(std::wstring(program.data(), length)));
  rview::CStartup startup;
  // Without a usable program path the current folder stands in for the program's own.
  startup.appFolder = ec ? std::filesystem::current_path().string() : self.parent_path().string();
  startup.out = &std::cout;
  startup.err = &std::cerr;
  startup.componentCheck = &rview::CheckReportEngine;
  startup.startProgram = [](const std::string& program) -> unsigned long {
    return platform::StartDetached(program, {});
  };
  // The interactive run's boxes, on the window layer.
  startup.messageBox = [](const std::string& text, const std::string& caption, rview::BoxIcon icon) {
    UINT type = MB_OK;
    if (icon == rview::BoxIcon::Error) type |= MB_ICONERROR;
    // Without a display the box would wait for ever: its text goes to stderr.
    if (const std::string why = platform::ui::NoDisplayMessage(); !why.empty()) {
      std::cerr << "KelvoReportViewer: " << why << "\n" << caption << ": " << text << std::endl;
      return;
    }
    MessageBoxW(nullptr, FromUtf8(text).c_str(), FromUtf8(caption).c_str(), type);
  };
  // The credentials dialog is owned by whichever window of this thread is active when it is asked
  // for.
  rview::VcCredsProvider::ShowDialog = [](const std::string& server, const std::string& user) {
    rview::frmVcCreds dialog(server, user);
    return dialog.ShowDialog(GetActiveWindow());
  };
  // An unattended run never makes a window; an interactive one runs the main window.
  startup.runMainWindow = [](const rview::CHandOver& handOver) {
    // A report name marks the unattended run. It is tested before the display, so such a run also
    // works on a machine without one; only the interactive branch ends with 1 there.
    if (handOver.reportName) return rview::RunWithoutWindow(handOver, &std::cerr);
    if (const std::string why = platform::ui::NoDisplayMessage(); !why.empty()) {
      std::cerr << "KelvoReportViewer: " << why << std::endl;
      return 1;
    }
    return rview::RunMainWindow();
  };
  return rview::RunViewer(std::vector<std::string>(argv + 1, argv + argc), startup);
}
