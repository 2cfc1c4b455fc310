// The audit collector (id 12): the server's newest audit records, read from its
// own PostgreSQL database on this computer, into "auditlog.txt". On a computer
// without the server it does nothing. A database that cannot be reached means
// this file will not be provided; the run goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bidet/bidet.h"
#include "logsnap/factory.h"

class CVelmorBidetImpl;

namespace logsnap {

class IConfiguration;

struct AuditRecord {
  std::uint32_t rec = 0;
  std::int64_t time = 0;
  std::uint64_t msg = 0;
  std::string comp;
  std::string severity;
  std::string category;
  std::string application;
  std::string text;
};

class IVelmorDatabase {
 public:
  virtual ~IVelmorDatabase() = default;
  virtual void Open() = 0;
  virtual void GetAuditRecords(std::vector<AuditRecord>& records, std::uint64_t amount) = 0;
};

// The port of the local PostgreSQL server: "Port" of the 9.4 service key, or of
// the 9.2 key when the 9.4 key is missing. Throws CObError.
std::string GetPostgresPort();

// The connection parameters of the server database on this computer: localhost,
// the registry's port, the product's database account (the setting "DbUser"),
// its password from "DbExt", a 30-second connect window, no SSL.
class CLocalDbConnParams : public CBidetConnParams {
 public:
  explicit CLocalDbConnParams(std::string port) : m_port(std::move(port)) {}
  std::string GetHost() override { return m_host; }
  std::string GetPort() override { return m_port; }
  std::string& GetDbName() override { return m_dbName; }
  std::int32_t GetTimeout() override { return m_window; }
  std::string GetUser() override;
  ob_str::shredded_string GetPassword() override;
  CBidetSslParams& GetSslParams() override { return m_ssl; }
  std::int32_t GetInitSsl() override { return 1; }
  std::int32_t GetInitCrypto() override { return 1; }

 private:
  std::string m_host = "localhost";
  std::string m_port;
  std::string m_dbName = "tvdb";
  std::int32_t m_window = 30;
  CBidetSslParams m_ssl;
};

class CVelmorDbConnParams : public CLocalDbConnParams {
 public:
  CVelmorDbConnParams() : CLocalDbConnParams(GetPostgresPort()) {}
  std::string& GetDbName() override;
};

class CVelmorDatabase : public IVelmorDatabase {
 public:
  CVelmorDatabase();
  ~CVelmorDatabase() override;
  void Open() override;
  void GetAuditRecords(std::vector<AuditRecord>& records, std::uint64_t amount) override;

 private:
  std::unique_ptr<CBidetConnParams> m_params;
  std::unique_ptr<CBidet> m_bidet;
  std::unique_ptr<CVelmorBidetImpl> m_reader;
  std::uint64_t m_amount = 0;
};

class CAuditCollector : public ICollector {
 public:
  CAuditCollector();
  void Initialize() override;
  void CollectInformation() override;
  void DumpRecords();

  // One record's seven lines as they are written (line ends "\n", which the
  // text file turns into CR LF).
  static std::string FormatRecord(const AuditRecord& record);

 private:
  std::shared_ptr<IConfiguration> m_configuration;
  std::shared_ptr<IVelmorDatabase> m_database;
  bool m_serverInstalled = false;
  bool m_opened = false;
};

}  // namespace logsnap
