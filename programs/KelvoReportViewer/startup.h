// The viewer's start: the component check, the command line, where the report
// database is (this server, or the authentication service instance named by
// -i), and the hand-over to the main window. Usage goes to standard output and
// refusals to standard error (and the log); message boxes only in an
// interactive run. Exit codes: -1 for a refused or failed start, else what
// the main window returns (1 when an unattended export wrote no file).
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace rview {

enum class BoxIcon { None, Error, Warning, Information };

struct CHandOver {
  std::optional<std::string> reportName, outFile;
  std::string format;
  std::optional<std::string> paramsFile;
};

struct CStartup {
  // The program's folder: the default output folder and where "client" lives.
  std::string appFolder;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  // Empty when the engine and its fonts are usable, else the failure's text.
  std::function<std::string()> componentCheck;
  std::function<void(const std::string& text, const std::string& caption, BoxIcon)> messageBox;
  // Starts a program by its full path on its own; 0 or the error.
  std::function<unsigned long(const std::string& program)> startProgram;
  // Runs the main window until it closes; its exit code.
  std::function<int(const CHandOver&)> runMainWindow;
};

int RunViewer(const std::vector<std::string>& args, const CStartup& startup);

// What runs after the start without the main window: the unattended parameter
// export (-g) or report export (0, or 1 when the file was not written, the
// failure logged and told on standard error); without a report name -1.
int RunWithoutWindow(const CHandOver& handOver, std::ostream* err);
// The unattended export of one report (with -p's stored values) to its file.
int ExportReport(const CHandOver& handOver, std::ostream* err);

// The component check of this platform: fontconfig resolves the report
// families and the engine renders a one-line definition.
std::string CheckReportEngine();

}  // namespace rview
