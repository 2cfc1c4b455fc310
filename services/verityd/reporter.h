// The reporters of the integrity control service: the event log (source
// "Integrity Checker Service") or the local audit agent, chosen by name ("el",
// "db", any letter case) through the process-wide factory. A reporter holds no
// data; callers make one per report or series of reports on their own thread.
//
// The audit-agent reporter writes the event log as well whenever the agent did
// not take an event, so no report is lost while the agent is down.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace verityd {

inline constexpr const wchar_t* kEventSource = L"Integrity Checker Service";

class IReporter {
 public:
  virtual ~IReporter() = default;
  virtual void Started() = 0;
  virtual void Stopped() = 0;
  virtual void Error(const std::string& text) = 0;
  virtual void ItemFailed(const std::string& path, const std::string& detail, const std::string& kind,
                          const std::string& method) = 0;
  virtual void Event(std::uint32_t code) = 0;
  virtual void LowSpace(const std::string& drive, const std::string& freeText, int percent) = 0;
};

// One row of the event table: what each operation sends.
struct CReport {
  std::uint32_t eventId;
  std::vector<std::string> eventStrings;
  std::uint32_t auditCode;
  std::vector<std::string> auditParams;
};
CReport StartedReport();
CReport StoppedReport();
CReport ErrorReport(const std::string& text);
CReport ItemFailedReport(const std::string& path, const std::string& detail, const std::string& kind,
                         const std::string& method);
CReport EventReport(std::uint32_t code);
CReport LowSpaceReport(const std::string& drive, const std::string& freeText, int percent);

// Writes one event under kEventSource; its type follows the identifier's top
// two bits. Throws CObError when the source cannot be registered.
void WriteEvent(std::uint32_t identifier, const std::vector<std::wstring>& strings);

class CReporterFactoryImpl {
 public:
  using TCreator = std::function<std::shared_ptr<IReporter>()>;
  static CReporterFactoryImpl& Instance();
  bool Register(const std::string& kind, TCreator creator);
  // Throws CObError E_FAIL "Unknown report type "<kind>"" for an unknown kind.
  std::shared_ptr<IReporter> Create(const std::string& kind) const;

 private:
  CReporterFactoryImpl();
  std::map<std::string, TCreator> m_creators;
};

}  // namespace verityd
