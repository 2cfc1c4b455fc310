#include "logsnap/ndis-rules-collector.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "logsnap/collector-base.h"
#include "logsnap/output-files.h"

extern char** environ;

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
    CLogMessage(CLogMessage::Warning, boost::format("Install folder does not exist. %s") % kNotProvided);
    return;
  } catch (const install_folder_is_empty&) {
    CLogMessage(CLogMessage::Warning, boost::format("Install folder is empty. %s") % kNotProvided);
    return;
  } catch (...) {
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
    throw output_folder_creation_error(e);
  }
  const fs::path tool = m_installDir / ToolName();
  const fs::path dump = m_outputFolder / "Kelvo_Ndis_Driver_Rules_Dump.txt";
  const int fd = CreateOutputFile(dump);
  if (fd < 0) throw fs::filesystem_error("Cannot create the dump file", dump, std::error_code(errno, std::generic_category()));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  const std::string toolText = tool.string();
  char* argv[] = {const_cast<char*>(toolText.c_str()), const_cast<char*>("i"), const_cast<char*>("0x010"), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, toolText.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fd);
  if (rc != 0) return;  // a tool that cannot start leaves the dump empty
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace logsnap
