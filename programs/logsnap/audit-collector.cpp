/*
 * Turns rows of the local audit database into readable text blocks in auditlog.txt.
 * CAuditCollector::Initialize must run first: it takes the configuration and, only where the
 * server is installed, a database object. CollectInformation then calls DumpRecords, which opens
 * the database on first use, has CVelmorDatabase join the event rows with their names and texts,
 * and writes each record through FormatRecord. Failures surface as exceptions and become console
 * lines in CollectInformation.
 */
#include "logsnap/audit-collector.h"

#include <ctime>
#include <iostream>
#include <map>

#include "bidet/cred-mngr.h"
#include "bidet/slon-node.h"
#include "commonlib/registry.h"
#include "logsnap/collector-base.h"
#include "logsnap/velmor-bidet-impl.h"
#include "platform/base/errors.h"

namespace fs = std::filesystem;

namespace logsnap {
namespace {
constexpr const char* kNotProvided = "Kelvo audit log will not be provided.";
}

// The result is text because the connection parameters carry the port as a string. No range check
// is made: a stored 0 comes back as "0".
std::string GetPostgresPort() {
  std::unique_ptr<CRegistryKey> key;
  try {
    key = std::make_unique<CRegistryKey>("SOFTWARE\\PostgreSQL\\Services\\postgresql-9.4", HKEY_LOCAL_MACHINE,
                                         KEY_QUERY_VALUE, false);
  } catch (const CObError& e) {
    // 0x80070002 is ERROR_FILE_NOT_FOUND as an HRESULT. Only a missing key leads to 9.2; other
    // failures, such as denied access, go to the caller.
    if (static_cast<std::uint32_t>(e.Code()) != 0x80070002u) throw;
    key = std::make_unique<CRegistryKey>("SOFTWARE\\PostgreSQL\\Services\\postgresql-9.2", HKEY_LOCAL_MACHINE,
                                         KEY_QUERY_VALUE, false);
  }
  DWORD port = 0;
  if (!key->GetValue(std::string("Port"), port))
    ob::ThrowError(E_FAIL, "Can not get postgres port", OB_WHERE);
  return std::to_string(port);
}

std::string CLocalDbConnParams::GetUser() { return bidet::GetProductDbUser(); }

ob_str::shredded_string CLocalDbConnParams::GetPassword() { return db_creds::GetObuserPwd(); }

// The function returns a reference, so the name needs static storage; all instances share this one
// string.
std::string& CVelmorDbConnParams::GetDbName() {
  static std::string name = "velmordb";
  return name;
}

CVelmorDatabase::CVelmorDatabase() = default;

// Tears down in reverse order of construction: the reader was given a raw pointer to the CBidet,
// which was built from the parameters.
CVelmorDatabase::~CVelmorDatabase() {
  m_reader.reset();
  m_bidet.reset();
  m_params.reset();
}

// Builds the new parameters and CBidet in locals first, so a throw there leaves the existing
// connection in place. The old reader must go before the CBidet it was given is replaced. If
// making the new reader throws, m_reader stays null and GetAuditRecords refuses to run.
void CVelmorDatabase::Open() {
  auto params = std::make_unique<CVelmorDbConnParams>();
  auto bidet = std::make_unique<CBidet>(*params);
  m_reader.reset();
  m_bidet = std::move(bidet);
  m_params = std::move(params);
  m_reader = std::make_unique<CVelmorBidetImpl>(m_bidet.get());
}

void CVelmorDatabase::GetAuditRecords(std::vector<AuditRecord>& records, std::uint64_t amount) {
  if (!m_reader) throw std::runtime_error("Collector has not been initialized");
  m_amount = amount;
  EventFilter filter;
  // The limit travels as a 32-bit integer: an amount beyond it asks for all.
  filter.recordsLimit = amount > 0x7FFFFFFFu ? 0 : static_cast<std::uint32_t>(amount);
  std::vector<EventRecord> rows;
  m_reader->GetEvents(filter, rows);
  std::vector<EventTrait> apps, sevs, ctgs;
  m_reader->GetEventTraits(&apps, &sevs, &ctgs);
  auto toMap = [](const std::vector<EventTrait>& list) {
    std::map<std::int32_t, std::string> m;
    // emplace keeps the first name seen for an id; later duplicates are ignored.
    for (const auto& t : list) m.emplace(t.id, t.name);
    return m;
  };
  const auto appNames = toMap(apps), sevNames = toMap(sevs), ctgNames = toMap(ctgs);
  // An unknown id gives an empty string, so the record is kept with a blank name.
  auto name = [](const std::map<std::int32_t, std::string>& m, std::int32_t id) {
    const auto found = m.find(id);
    return found == m.end() ? std::string() : found->second;
  };
  records.reserve(records.size() + rows.size());
  for (const auto& row : rows) {
    // The unsigned form keeps the shifts below from dragging in the sign: msg -2147482624 is
    // 0x80000400, which gives severity 128 and category 1, not severity -128.
    const std::uint32_t code = static_cast<std::uint32_t>(row.msg);
    AuditRecord r;
    r.rec = static_cast<std::uint32_t>(row.rec);
    r.time = row.time;
    r.msg = code;
    r.comp = row.comp;
    r.severity = name(sevNames, static_cast<std::int32_t>(code >> 24));
    r.category = name(ctgNames, static_cast<std::int32_t>((code >> 10) & 0x3FFF));
    r.application = name(appNames, row.app);
    m_reader->GetEventText(r.rec, r.text);
    records.push_back(std::move(r));
  }
}

CAuditCollector::CAuditCollector() { LOGSNAP_TRACE("logsnap::CAuditCollector::CAuditCollector"); }

void CAuditCollector::Initialize() {
  LOGSNAP_TRACE("logsnap::CAuditCollector::Initialize");
  m_configuration = CObjectFactory::GetConfiguration();
  m_serverInstalled = m_configuration->IsServerInstalled();
  // The database is opened when the records are read, inside the collector's
  // guard: an unreachable database costs this file only, never the run.
  if (m_serverInstalled) m_database = CObjectFactory::GetAuditDatabase();
}

void CAuditCollector::CollectInformation() {
  LOGSNAP_TRACE("logsnap::CAuditCollector::CollectInformation");
  CLogMessage scope(boost::format("Collecting %s...") % "Kelvo audit log", "Finished.");
  if (!m_serverInstalled) {
    std::cout << "  Audit log skip..\n";
    return;
  }
  // filesystem_error derives from runtime_error, so its handler must stay ahead of that one or it
  // would never be reached.
  try {
    DumpRecords();
  } catch (const fs::filesystem_error& e) {
    CLogMessage(CLogMessage::Error, boost::format("Cannot generate output folder name.\n%s") % e.what());
  } catch (const audit_logfile_not_created&) {
    CLogMessage(CLogMessage::Error, boost::format("Cannot create Kelvo audit output file.\n%s") % kNotProvided);
  } catch (const std::out_of_range&) {
    CLogMessage(CLogMessage::Error, kNotProvided);
  } catch (const std::runtime_error& e) {
    CLogMessage(CLogMessage::Error, boost::format("Audit runtime error.\n%s") % ob::GetExceptionText(e));
    CLogMessage(CLogMessage::Error, kNotProvided);
  } catch (...) {
    // The bare throw works because the exception is still being handled here; Guarded catches it
    // again and prints its own lines.
    Guarded(kNotProvided, [] { throw; });
  }
}

// The time is shown in the process's local time zone. Line breaks inside the text are copied
// unchanged, so a record may span more than seven lines.
std::string CAuditCollector::FormatRecord(const AuditRecord& r) {
  char when[64] = {};
  const std::time_t t = static_cast<std::time_t>(r.time);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::strftime(when, sizeof when, "%d-%m-%Y %H:%M:%S", &tm);
  std::string out = "[#" + std::to_string(r.rec) + "]\t" + when + "\n";
  out += "\tCode:" + std::to_string(r.msg) + "\n";
  out += "\t" + r.severity + "\n";
  out += "\t" + r.application + "\n";
  out += "\t" + r.category + "\n";
  out += "\tcomp:" + r.comp + "\n";
  out += "\t" + r.text + "\n";
  return out;
}

void CAuditCollector::DumpRecords() {
  LOGSNAP_TRACE("logsnap::CAuditCollector::DumpRecords");
  if (!m_database) throw std::runtime_error("Collector has not been initialized");
  // m_opened is set only after Open returns, so a failed open is tried again on the next call.
  if (!m_opened) {
    m_database->Open();
    m_opened = true;
  }
  std::vector<AuditRecord> records;
  // Records are read before the folder or file is touched, so a database failure leaves an earlier
  // auditlog.txt as it was.
  m_database->GetAuditRecords(records, m_configuration->GetAuditAmount());
  const fs::path folder = ToPath(m_configuration->GetOutputFolder());
  if (!fs::exists(folder)) CreateFolders(folder);
  CTextFile out(folder / "auditlog.txt");
  if (!out.IsOpen()) throw audit_logfile_not_created();
  for (const auto& r : records) {
    out << FormatRecord(r);
    out.Flush();
  }
  // A failed write keeps Good false from then on, so one check after the loop covers every record.
  if (!out.Good()) throw std::runtime_error("Cannot write \"" + (folder / "auditlog.txt").string() + "\"");
}

}  // namespace logsnap
