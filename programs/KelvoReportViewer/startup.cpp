/*
 * Takes the viewer from its command line to an exit code. RunViewer checks the report engine,
 * parses the arguments, settles which database server to use and stores it in the shared
 * configuration and credentials, then passes a CHandOver to the main window callback.
 * RunWithoutWindow can stand in for that window and chooses between a parameter export and a full
 * report export. The global silent and parameter flags are set early in RunViewer, and later
 * steps, here and in the export, read them instead of receiving them as arguments.
 */
#include "KelvoReportViewer/startup.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "KelvoReportViewer/arguments.h"
#include "KelvoReportViewer/creds.h"
#include "KelvoReportViewer/db-manager.h"
#include "KelvoReportViewer/log.h"
#include "KelvoReportViewer/param-file.h"
#include "KelvoReportViewer/report-data.h"
#include "KelvoReportViewer/report-session.h"
#include "KelvoReportViewer/resources.h"
#include "cmid/cmid.h"
#include "commonlib/error.h"
#include "reportengine/local-report.h"

namespace rview {

namespace {

// Relies on Global::IsSilent, so it has a meaning only after RunViewer has set that flag from the
// arguments.
void Box(const CStartup& s, const std::string& text, const std::string& caption, BoxIcon icon) {
  if (!Global::IsSilent && s.messageBox) s.messageBox(text, caption, icon);
}

void Refuse(const CStartup& s, const std::string& text) {
  if (s.err) *s.err << text << "\n" << std::flush;
}

// A CObError gives its text through What(); other exceptions use the standard what().
std::string ExceptionText(const std::exception& e) {
  if (const auto* ob = dynamic_cast<const CObError*>(&e)) return ob->What();
  return e.what();
}

}  // namespace

// An empty result means success. Every failure, including an exception from the engine, comes back
// as text, so the caller has one thing to test.
std::string CheckReportEngine() {
  try {
    if (!FcInit()) return "fontconfig cannot be initialised";
    for (const char* family : {"Arial", "Tahoma", "Verdana", "Times New Roman", "Courier New"}) {
      FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
      // fontconfig expects both substitutions to be applied to a pattern before it is matched. The
      // match may be a substitute font, so the check asks for a usable font per family and not for
      // that exact family.
      FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      FcPattern* match = FcFontMatch(nullptr, pattern, &result);
      // The pattern is released before the result is tested, so the early return below leaks
      // nothing.
      FcPatternDestroy(pattern);
      if (!match) return std::string("No font for the family '") + family + "'";
      FcPatternDestroy(match);
    }
    reportengine::CLocalReport report;
    report.LoadReportDefinition(
        "<Report xmlns=\"http://schemas.microsoft.com/sqlserver/reporting/2005/01/reportdefinition\">"
        "<Body><Height>1in</Height><ReportItems><Textbox Name=\"t\"><Value>ok</Value></Textbox></ReportItems>"
        "</Body><Width>2in</Width></Report>");
    report.Process();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// The order of the steps decides which answer wins: the component check, then help, then the clash
// of flags, then the culture name, and only then the search for the database. Help therefore works
// without a reachable server, but not with a failed component check.
int RunViewer(const std::vector<std::string>& args, const CStartup& s) {
  // The component check comes before the command line: its failure is told on
  // standard error and in the log, and in a box only when a window may wait.
  const std::string component = s.componentCheck ? s.componentCheck() : std::string();
  if (!component.empty()) {
    const std::string text =
        "Microsoft Report Viewer Redistributable package is neither installed nor missing. Error message: '" +
        component + "'";
    Refuse(s, text);
    Log::Write(Severity::ERR, text, "main");
    // Parsed only to learn whether a report name was given. Global::IsSilent is not set yet, so
    // Box cannot make this decision.
    const Arguments parsed(args);
    if (!NotEmpty(parsed.ReportName()) && s.messageBox) s.messageBox(text, "Error", BoxIcon::Error);
    return -1;
  }
  // Declared outside the try block so that the handler can use it. It is still empty when the
  // failure comes before the caption has been loaded.
  std::string caption;
  try {
    const Arguments arguments(args);
    // A report name alone makes the run unattended. This must come before the first call of Box.
    Global::IsSilent = NotEmpty(arguments.ReportName());
    Global::GetParams = arguments.GetParams();

    if (NotEmpty(arguments.Help())) {
      if (s.out) *s.out << Arguments::HelpStr() << std::flush;
      return 0;
    }
    // Help has already returned, so "-g -p f.json -h" prints the usage and gives 0. The refusal
    // itself goes to standard error and the log, with no box even in an interactive run.
    if (arguments.GetParams() && NotEmpty(arguments.ParamsFile())) {
      const std::string text = "Invalid input parameters. Flags '-g' and '-p' cannot be used simultaniously.";
      Refuse(s, text);
      Log::Write(Severity::ERR, text, "main", true);
      return -1;
    }
    // The splash's texts, in the UI language; a Language setting that names no
    // culture fails the start here.
    const std::string culture = Configuration::Instance().GetLocale();
    if (!IsCultureName(culture)) throw std::invalid_argument("'" + culture + "' is not a culture name");
    caption = LoadResourceString("frmSplash", "ERR_ERROR.Text");
    const std::string notAuthenticatedText = LoadResourceString("frmSplash", "ERR_USER_NOT_ATHENTIFICATED_LBL.Text");
    const std::string startFromClientText = LoadResourceString("frmSplash", "ERR_START_FROM_CLIENT_LBL.Text");

    bool local = false;
    // Starts as false, so unless the call sets it the start needs an instance id. When it is set,
    // an instance id on the command line is ignored.
    cmidIsLocalRarod(&local);
    if (local) {
      Configuration::Instance().SetServer("localhost", Configuration::ReadBdPort());
      CredsHolder::Instance().SetProxy("");
    } else if (NotEmpty(arguments.InstanceID())) {
      const std::string instance = *arguments.InstanceID();
      // Asked before the database address is requested. Unlike a start without an instance id,
      // this refusal does not launch the client.
      if (!cmidIsUserSessionAuthenticated(instance.c_str())) {
        Refuse(s, notAuthenticatedText);
        Box(s, notAuthenticatedText, caption, BoxIcon::Error);
        return -1;
      }
      // The buffers hold 127 and 15 characters; a longer answer is refused, not cut.
      char host[128] = {};
      char port[16] = {};
      cmidGetDB(instance.c_str(), host, port);
      // The same host goes to both singletons, so a change here has to keep them in step.
      Configuration::Instance().SetServer(host, port);
      CredsHolder::Instance().SetProxy(host);
    } else {
      Refuse(s, startFromClientText);
      Box(s, startFromClientText, caption, BoxIcon::Error);
      // The authentication client by its full path in the installation folder.
      const std::string client = s.appFolder + "/client";
      // The exit code is -1 whether or not the client starts; a start error is only logged.
      if (s.startProgram) {
        const unsigned long error = s.startProgram(client);
        if (error != 0) {
          Log::Write(Severity::ERR, "Cannot start '" + client + "': error " + std::to_string(error), "main");
        }
      }
      return -1;
    }

    CHandOver handOver;
    handOver.format = arguments.ReportFormat();
    handOver.paramsFile = arguments.ParamsFile();
    // Without a report name both reportName and outFile stay unset, which tells the receiver that
    // the run is interactive. With "-r audit" and the folder /opt/kelvo the output file becomes
    // /opt/kelvo/audit.pdf.
    if (NotEmpty(arguments.ReportName())) {
      handOver.reportName = arguments.ReportName();
      handOver.outFile = DefaultOutputFile(arguments, s.appFolder);
    }
    // This call is inside the try block, so an exception that leaves the main window is also
    // reported as a failed initialization and gives -1.
    return s.runMainWindow ? s.runMainWindow(handOver) : 0;
  } catch (const std::exception& e) {
    const std::string text = "Initialization failed. Error message: '" + ExceptionText(e) + "'";
    Refuse(s, text);
    Log::Write(Severity::ERR, text, "main");
    Box(s, text, caption, BoxIcon::Error);
    return -1;
  }
}

// Loads the stored parameters, prepares the session, fetches the data and renders into memory, and
// only then touches the output file. Any standard exception on the way is logged, told on err and
// turned into 1.
int ExportReport(const CHandOver& handOver, std::ostream* err) {
  const std::string name = handOver.reportName.value_or("");
  const std::string file = handOver.outFile.value_or("");
  const std::string where = "frmMain::ExportReport";
  try {
    Log::Write(Severity::INFO, "Exporting report " + name + " to " + file + " file.", where);
    reportengine::CLocalReport report;
    report.SetDisplayName(name);
    CReportSession session(ConnectionString::FromSettings(), Configuration::Instance().GetLocale(), &report);
    if (handOver.paramsFile && !handOver.paramsFile->empty()) {
      session.storedParameters = CSerializationHelper::Load(*handOver.paramsFile);
    }
    Log::Write(Severity::INFO, "Preparing to show report key: '" + name + "', name: '" + name + "'.",
               "frmMain::ShowReport");
    // An unattended run has nobody to ask for credentials, so a false answer is treated as an
    // error.
    if (!session.Prepare(name)) throw std::runtime_error("The report needs the vCenter credentials");
    session.FetchDataSets();
    const reportengine::CBytes bytes = session.Render(handOver.format);
    std::error_code ec;
    // Reached only after rendering has succeeded, so a report that fails earlier leaves an
    // existing file in place. The error code overload keeps a failed removal from throwing.
    std::filesystem::remove(file, ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late write error, such as a full disk, shows in the
    // stream's state before it is tested.
    out.close();
    if (!out) {
      // Removes a partly written file, so that it is not taken for a finished report.
      std::filesystem::remove(file, ec);
      throw std::runtime_error("Cannot write '" + file + "'");
    }
    return 0;
  } catch (const std::exception& e) {
    Log::Write(Severity::ERR, ExceptionText(e), where);
    if (err) *err << "The report was not written: " << ExceptionText(e) << "\n" << std::flush;
    return 1;
  }
}

int RunWithoutWindow(const CHandOver& handOver, std::ostream* err) {
  if (handOver.reportName) Log::Write(Severity::INFO, "Running in automated mode.", "frmMain::frmMain_Shown");
  // The hand-over does not carry the -g flag; it is read from the global that RunViewer sets, so a
  // direct caller must set it first.
  if (handOver.reportName && Global::GetParams) {
    // Starts as a failure, so an exception that skips the assignment still ends in 1.
    int code = 1;
    try {
      code = ExportReportParameters(*handOver.reportName, handOver.outFile.value_or(""), ConnectionString::FromSettings());
    } catch (const std::exception& e) {
      Log::Write(Severity::ERR, e.what(), "main");
    }
    if (code != 0 && err) *err << "The report parameters were not written; see the log\n" << std::flush;
    return code;
  }
  if (handOver.reportName) return ExportReport(handOver, err);
  const std::string text = "The report viewer's window is not available here";
  Log::Write(Severity::ERR, text, "main");
  if (err) *err << text << "\n" << std::flush;
  return -1;
}

}  // namespace rview
