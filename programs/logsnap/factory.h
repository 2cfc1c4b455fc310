// The frame of logsnap: the collector interface with the collector ids, the run
// object, and the process-wide object factory that makes every long-lived object
// once (configuration, run, Windows API facade, audit database, collectors) and
// hands it out shared. Used from the program's one thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "commonlib/singleton.h"

namespace logsnap {

class IConfiguration;
class IWinApiAccessor;
class IVelmorDatabase;

namespace CollectorType {
enum : std::int32_t {
  Logs = 1,
  NdisDriverRules = 2,
  Registry = 3,
  Network = 4,
  Routing = 5,
  Dumps = 6,
  Drivers = 7,
  Software = 8,
  OSVersion = 9,
  EventLog = 10,
  PostgreSQLLog = 11,
  Audit = 12,
  ResultPacker = 0x10000000,
  ResultCleaner = 0x20000000,
};
}  // namespace CollectorType

class ICollector {
 public:
  virtual ~ICollector() = default;
  virtual void Initialize() = 0;
  virtual void CollectInformation() = 0;
};

class IEnvironmentGetter {
 public:
  virtual ~IEnvironmentGetter() = default;
  virtual void Run() = 0;
  // 0 when the run went through and the asked archive was written; 1 when it
  // stopped early, the command line was wrong or the archive is missing.
  virtual int ExitCode() const = 0;
};

class CEnvironmentGetter : public IEnvironmentGetter {
 public:
  CEnvironmentGetter();
  void Run() override;
  int ExitCode() const override { return m_exitCode; }

 private:
  int m_exitCode = 0;
};

class CObjectFactory {
 public:
  static std::shared_ptr<IConfiguration> GetConfiguration();
  static std::shared_ptr<IEnvironmentGetter> GetEnvironmentGetter();
  static std::shared_ptr<IWinApiAccessor> GetWinApiAccessor();
  static std::shared_ptr<IVelmorDatabase> GetAuditDatabase();
  static std::shared_ptr<ICollector> CreateCollector(std::int32_t id);

  // Tests: put a facade, configuration or audit database of their own in place
  // (before first use), and start over with a fresh factory.
  static void SetWinApiAccessor(std::shared_ptr<IWinApiAccessor> accessor);
  static void SetConfiguration(std::shared_ptr<IConfiguration> configuration);
  static void SetAuditDatabase(std::shared_ptr<IVelmorDatabase> database);
  static void Reset();

  ~CObjectFactory();

 private:
  friend class ob::TSingleton<CObjectFactory>;
  CObjectFactory() = default;
  static CObjectFactory& Instance();
  // Back to a factory with nothing made or put in place.
  void Clear();

  std::shared_ptr<IEnvironmentGetter> m_getter;
  std::shared_ptr<IConfiguration> m_configuration;
  std::shared_ptr<IWinApiAccessor> m_accessor;
  std::map<std::int32_t, std::shared_ptr<ICollector>> m_collectors;
  std::shared_ptr<IVelmorDatabase> m_database;
};

}  // namespace logsnap
