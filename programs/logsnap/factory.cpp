/*
 * Makes the program's shared objects on first request and drives one whole run with them. The
 * static getters fill slots in a single factory instance; the setters fill the same slots
 * beforehand, and then nothing is made. CEnvironmentGetter::Run takes the configuration from
 * there, handles help, checks the output folder, then creates the requested collectors by id and
 * lets them collect. Failures reach Run as exceptions, whose class decides whether the loop goes
 * on or the run ends, and the outcome is left in m_exitCode.
 */
#include "logsnap/factory.h"

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <boost/format.hpp>
#include <cstdlib>
#include <stdexcept>

#include "commonlib/error.h"
#include "commonlib/singleton.h"
#include "logsnap/audit-collector.h"
#include "logsnap/configuration.h"
#include "logsnap/exceptions.h"
#include "logsnap/file-collectors.h"
#include "logsnap/messages.h"
#include "logsnap/ndis-rules-collector.h"
#include "logsnap/output-files.h"
#include "logsnap/paths.h"
#include "logsnap/packer.h"
#include "logsnap/postgresql-log-collector.h"
#include "logsnap/registry-collector.h"
#include "logsnap/sysinfo-collectors.h"
#include "logsnap/winapi.h"

namespace logsnap {
namespace {

constexpr const char* kStopping = "Stopping the program. No information will be provided.";

// Only picks the class: the collector comes back uninitialised, and CreateCollector calls
// Initialize on it. An id without a case, such as 13, throws erroneous_collector_requested, so a
// new collector needs a case here besides its id.
std::shared_ptr<ICollector> MakeCollector(std::int32_t id) {
  switch (id) {
    case CollectorType::Logs: return std::make_shared<CLogsCollector>();
    case CollectorType::NdisDriverRules: return std::make_shared<CKelvoNdisDriverRulesCollector>();
    case CollectorType::Registry: return std::make_shared<CRegistryCollector>();
    case CollectorType::Network: return std::make_shared<CNetworkCollector>();
    case CollectorType::Routing: return std::make_shared<CRoutingCollector>();
    case CollectorType::Dumps: return std::make_shared<CDumpsCollector>();
    case CollectorType::Drivers: return std::make_shared<CDriversCollector>();
    case CollectorType::Software: return std::make_shared<CSoftwareCollector>();
    case CollectorType::OSVersion: return std::make_shared<COSVersionCollector>();
    case CollectorType::EventLog: return std::make_shared<CEventLogCollector>();
    case CollectorType::PostgreSQLLog: return std::make_shared<CPostgreSQLLogCollector>();
    case CollectorType::Audit: return std::make_shared<CAuditCollector>();
    case CollectorType::ResultPacker: return std::make_shared<CResultPackerCollector>();
    case CollectorType::ResultCleaner: return std::make_shared<CResultCleanerCollector>();
    default: throw erroneous_collector_requested();
  }
}

// The object a slot of the factory holds, made at the first ask.
template <typename TMade, typename TInterface>
std::shared_ptr<TInterface> MadeOnce(std::shared_ptr<TInterface>& slot) {
  // A slot filled by a setter or by an earlier call is left alone, so the default class is built
  // only when nothing was put in place before the first ask.
  if (!slot) slot = std::make_shared<TMade>();
  return slot;
}

}  // namespace

CObjectFactory& CObjectFactory::Instance() { return ob::TSingleton<CObjectFactory>::Instance(); }

CObjectFactory::~CObjectFactory() { Clear(); }

// The collectors go first because the file collectors hold shared pointers to the configuration
// and the accessor. An object that someone outside the factory still holds lives on after this
// call.
void CObjectFactory::Clear() {
  m_collectors.clear();
  m_accessor.reset();
  m_configuration.reset();
  m_getter.reset();
  m_database.reset();
}

// The run object is dropped too, so the next GetEnvironmentGetter call gives one whose exit code
// starts at 0 again.
void CObjectFactory::Reset() { Instance().Clear(); }

std::shared_ptr<IConfiguration> CObjectFactory::GetConfiguration() {
  return MadeOnce<CConfiguration>(Instance().m_configuration);
}

std::shared_ptr<IEnvironmentGetter> CObjectFactory::GetEnvironmentGetter() {
  return MadeOnce<CEnvironmentGetter>(Instance().m_getter);
}

std::shared_ptr<IWinApiAccessor> CObjectFactory::GetWinApiAccessor() {
  return MadeOnce<CWinApiAccessor>(Instance().m_accessor);
}

std::shared_ptr<IVelmorDatabase> CObjectFactory::GetAuditDatabase() {
  return MadeOnce<CVelmorDatabase>(Instance().m_database);
}

// File collectors fetch their accessor in Initialize and keep it, so a replacement set here
// reaches only those created afterwards.
void CObjectFactory::SetWinApiAccessor(std::shared_ptr<IWinApiAccessor> accessor) {
  Instance().m_accessor = std::move(accessor);
}
void CObjectFactory::SetConfiguration(std::shared_ptr<IConfiguration> configuration) {
  Instance().m_configuration = std::move(configuration);
}
void CObjectFactory::SetAuditDatabase(std::shared_ptr<IVelmorDatabase> database) {
  Instance().m_database = std::move(database);
}

// One collector per id: a repeated request returns the same object, with whatever state it
// gathered, and does not initialise it again.
std::shared_ptr<ICollector> CObjectFactory::CreateCollector(std::int32_t id) {
  auto& f = Instance();
  if (const auto found = f.m_collectors.find(id); found != f.m_collectors.end()) return found->second;
  // This throws for an unknown id before the map is touched, so no empty entry is left behind for
  // it.
  auto collector = MakeCollector(id);
  f.m_collectors[id] = collector;
  collector->Initialize();
  return collector;
}

CEnvironmentGetter::CEnvironmentGetter() { LOGSNAP_TRACE("logsnap::CEnvironmentGetter::CEnvironmentGetter"); }

// Nothing is thrown to the caller for a failure in the folder check or in a collector; the caller
// learns of it from ExitCode. Apart from the help branch the exit code is only ever raised to 1,
// never put back to 0, so one object stands for one run.
void CEnvironmentGetter::Run() {
  LOGSNAP_TRACE("logsnap::CEnvironmentGetter::Run");
  auto config = CObjectFactory::GetConfiguration();
  if (config->IsHelpRequested()) {
    config->PrintUsage();
    // Usage is printed both for a plain help request and for a wrong command line; only the second
    // counts as a failure.
    m_exitCode = config->IsSyntaxError() ? 1 : 0;
    return;
  }
  try {
    const std::wstring folder = config->GetOutputFolder();
    // The result is dropped on purpose: an exception from this call ends the run in the handlers
    // below, before any collector has started.
    config->GetOutputFile();
    // A folder another user controls could redirect what this run writes.
    if (const std::string reason = UnsafeFolderReason(ToPath(folder)); !reason.empty()) {
      CLogMessage(CLogMessage::Error, boost::format("Output folder %s cannot be used: %s.\n%s") %
                                          ToPath(folder).string() % reason % kStopping);
      m_exitCode = 1;
      return;
    }
  } catch (const boost::exception& e) {
    // An exception that derives from both boost::exception and std::exception lands in this first
    // matching handler, which can print the richer diagnostic text. Swapping the two handlers
    // would lose it.
    CLogMessage(CLogMessage::Debug,
                boost::format("Unknown boost error.\nDiagnostic information: %s") % boost::diagnostic_information(e));
    CLogMessage(CLogMessage::Error, boost::format("Unknown error.\n%s") % kStopping);
    m_exitCode = 1;
    return;
  } catch (const std::exception& e) {
    CLogMessage(CLogMessage::Debug, boost::format("Unknown std error.\nReason: %s") % e.what());
    CLogMessage(CLogMessage::Error, boost::format("Unknown error.\n%s") % kStopping);
    m_exitCode = 1;
    return;
  } catch (...) {
    CLogMessage(CLogMessage::Error, boost::format("Unknown error.\n%s") % kStopping);
    m_exitCode = 1;
    return;
  }
  CLogMessage scope("Retrieving general system information...", "Finished.");
  const auto ids = config->GetRequestedCollectors();
  bool packerRequested = false;
  for (const auto id : ids) {
    // Noted before the packer runs, so a packer that returns without having written an archive is
    // still noticed after the loop.
    if (id == CollectorType::ResultPacker) packerRequested = true;
    try {
      auto collector = CObjectFactory::CreateCollector(id);
      if (collector) collector->CollectInformation();
    } catch (const erroneous_collector_requested&) {
      // The only failure that lets the loop go on, and it leaves the exit code alone. Its class
      // derives from std::exception through logsnap_exception, so this handler and the next two
      // must stay ahead of the general one.
      CLogMessage(CLogMessage::Debug, "Requested an unknown collector.");
      continue;
    } catch (const output_folder_creation_error&) {
      // Without an output folder the remaining collectors could deliver nothing either, so the
      // whole run ends here.
      CLogMessage(CLogMessage::Error, boost::format("Cannot create output folder.\n%s") % kStopping);
      m_exitCode = 1;
      return;
    } catch (const memory_allocation_error&) {
      CLogMessage(CLogMessage::Error, boost::format("Memory allocation error.\n%s") % kStopping);
      m_exitCode = 1;
      return;
    } catch (const boost::exception& e) {
      CLogMessage(CLogMessage::Debug,
                  boost::format("Unknown boost error.\nDiagnostic information: %s") % boost::diagnostic_information(e));
      CLogMessage(CLogMessage::Error, boost::format("Unknown error.\n%s") % kStopping);
      m_exitCode = 1;
      return;
    } catch (const std::exception& e) {
      CLogMessage(CLogMessage::Debug, boost::format("Unknown std error.\nReason: %s") % ob::GetExceptionText(e));
      CLogMessage(CLogMessage::Error, boost::format("Unknown error.\n%s") % kStopping);
      m_exitCode = 1;
      return;
    } catch (...) {
      CLogMessage(CLogMessage::Error, boost::format("Unknown error.\n%s") % kStopping);
      m_exitCode = 1;
      return;
    }
  }
  // Files skipped during copying do not stop the run, but they still make it end with 1. Just one
  // cause is shown, however many files failed.
  if (const std::string cause = config->FirstNotCollectedCause(); !cause.empty()) {
    CLogMessage(CLogMessage::Error, boost::format("Some files were not collected: %s.") % cause);
    m_exitCode = 1;
  }
  if (packerRequested && !config->IsArchiveWritten()) m_exitCode = 1;
}

}  // namespace logsnap
