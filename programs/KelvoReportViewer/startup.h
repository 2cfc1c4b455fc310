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
// export (0, or 1 when the file was not written). Rendering a report and the
// interactive window are not part of this build: 1 and -1, with a log line.
int RunWithoutWindow(const CHandOver& handOver, std::ostream* err);

// The component check of this platform: fontconfig resolves the report
// families and the engine renders a one-line definition.
std::string CheckReportEngine();

}  // namespace rview
