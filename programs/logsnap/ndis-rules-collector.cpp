/*
 * Runs the installation's driver manager as a child process and catches its output in a dump file.
 * Initialize has to come first, because it sets the output folder; CollectInformation then looks
 * for the install folder and calls DumpRules only if it was found. Known reasons for not finding
 * it get their own messages here, and other failures go to Guarded.
 */
#include "logsnap/ndis-rules-collector.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "logsnap/collector-base.h"
#include "logsnap/output-files.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;

namespace logsnap {

namespace {
constexpr const char* kNotProvided = "Kelvo NDIS network filter driver rules will not be provided.";
}

// Programs of the installation carry no ".exe" on this system.
const char* CKelvoNdisDriverRulesCollector::ToolName() { return "drvctl"; }

CKelvoNdisDriverRulesCollector::CKelvoNdisDriverRulesCollector() {
  LOGSNAP_TRACE("logsnap::CKelvoNdisDriverRulesCollector::CKelvoNdisDriverRulesCollector");
}

void CKelvoNdisDriverRulesCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CKelvoNdisDriverRulesCollector::Initialize");
  m_configuration = CObjectFactory::GetConfiguration();
  m_outputFolder = ToPath(m_configuration->GetOutputFolder());
}

void CKelvoNdisDriverRulesCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CKelvoNdisDriverRulesCollector::CollectInformation");
  // Being a scope, this prints its closing text on every way out, the early returns included.
  CLogMessage scope(boost::format("Collecting %s...") % "Kelvo NDIS network filter driver rules", "Finished.");
  try {
    GetInstallDir();
  } catch (const kelvo_registry_key_not_found&) {
    CLogMessage(CLogMessage::Error,
                boost::format("It seems that Kelvo is not installed on your system.\n%s") % kNotProvided);
    return;
  } catch (const install_folder_key_is_empty&) {
    CLogMessage(CLogMessage::Error,
                boost::format("It seems that Kelvo is not installed on your system.\n%s") % kNotProvided);
    return;
  } catch (const install_folder_does_not_exist&) {
    // Here the product is registered but its folder is missing, so this is a warning, while a
    // missing key or an empty value above counts as not installed and is an error.
    CLogMessage(CLogMessage::Warning, boost::format("Install folder does not exist. %s") % kNotProvided);
    return;
  } catch (const install_folder_is_empty&) {
    CLogMessage(CLogMessage::Warning, boost::format("Install folder is empty. %s") % kNotProvided);
    return;
  } catch (...) {
    // The bare throw raises the exception being handled again inside Guarded, with its own type.
    // It works only while this catch block is active.
    Guarded(kNotProvided, [] { throw; });
    return;
  }
  Guarded(kNotProvided, [&] { DumpRules(); });
}

void CKelvoNdisDriverRulesCollector::GetInstallDir() {
  LOGSNAP_TRACE("logsnap::CKelvoNdisDriverRulesCollector::GetInstallDir");
  m_installDir = logsnap::GetInstallDir();
}

void CKelvoNdisDriverRulesCollector::DumpRules() {
  LOGSNAP_TRACE("logsnap::CKelvoNdisDriverRulesCollector::DumpRules");
  try {
    CreateFolders(m_outputFolder);
  } catch (const fs::filesystem_error& e) {
    ReportFilesystemError(e);
    // The details are reported before the error is wrapped, and the new type tells the caller that
    // the output folder was what failed.
    throw output_folder_creation_error(e);
  }
  const fs::path tool = m_installDir / ToolName();
  const fs::path dump = m_outputFolder / "Kelvo_Ndis_Driver_Rules_Dump.txt";
  // The file is made before the tool starts, because the child needs the descriptor to write to.
  const int fd = CreateOutputFile(dump);
  if (fd < 0) throw fs::filesystem_error("Cannot create the dump file", dump, std::error_code(errno, std::generic_category()));
  platform::CProcess child;
  // The tool is named by its path in the install folder, and its two arguments are passed as
  // separate words.
  const DWORD failed = child.Start({.program = tool.string(),
                                    .arguments = {"i", "0x010"},
                                    .output = platform::ProcessOutput::kToFd,
                                    .outputFd = fd});
  ::close(fd);
  // Leaving without an exception lets the collection go on; the descriptor is already closed at
  // this point.
  if (failed != 0) return;  // a tool that cannot start leaves the dump empty
  // A tool that hangs is stopped rather than holding the whole collection.
  if (!child.Wait(std::chrono::minutes(2))) child.Stop();
}

}  // namespace logsnap
