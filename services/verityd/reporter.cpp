/*
 * Delivers the service's reports to the event log or to the audit agent, with the event log as the
 * fallback when sending to the agent fails. Each report is first built as a CReport that holds
 * both forms, so the two reporters share the same builders and differ only in delivery.
 * CReporterFactoryImpl maps a kind name to a creator and hands out the matching reporter.
 */
#include "verityd/reporter.h"

#include <algorithm>
#include <cctype>

#include "commonlib/error.h"
#include "commonlib/str.h"
#include "platform/base/codepage.h"
#include "platform/base/errors.h"
#include "platform/eventlog/eventlog.h"
#include "verityd/pantor-client.h"
#include "verityd/settings.h"

namespace verityd {

// A CReport lists the event log identifier and strings first, then the audit code and parameters.
// The top two bits of the identifier select the event type in WriteEvent, so a new identifier must
// carry the right ones.
CReport StartedReport() { return {0x01000003, {}, 0x02004005, {}}; }
CReport StoppedReport() { return {0x01000004, {}, 0x02004006, {}}; }
CReport ErrorReport(const std::string& text) { return {0xC1000001, {text}, 0x08000801, {text}}; }
CReport ItemFailedReport(const std::string& path, const std::string& detail, const std::string& kind,
                         const std::string& method) {
  return {0xC1000002, {path, detail, kind, method}, 0x04000802, {path, detail, kind, method}};
}
// The code goes only into the audit form, as a reference: 7 becomes "%%7". The event log form
// carries no strings.
CReport EventReport(std::uint32_t code) { return {0x81000005, {}, 0x04000410, {ParamRef(code)}}; }
CReport LowSpaceReport(const std::string& drive, const std::string& freeText, int percent) {
  const std::string share = std::to_string(percent);
  return {0x81000006, {drive, freeText, share}, 0x0400040C, {drive, freeText, share}};
}

void WriteEvent(std::uint32_t identifier, const std::vector<std::wstring>& strings) {
  HANDLE source = RegisterEventSourceW(nullptr, kEventSource);
  if (!source) ob::ThrowCode(GetLastError(), OB_WHERE);
  static const WORD TYPES[] = {EVENTLOG_SUCCESS, EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE,
                               EVENTLOG_ERROR_TYPE};
  // The pointers borrow from the strings passed in, which must stay unchanged until ReportEventW
  // returns.
  std::vector<LPCWSTR> pointers;
  for (const std::wstring& s : strings) pointers.push_back(s.c_str());
  // The shift leaves 0 to 3, which always fits TYPES: 0xC1000001 gives 3, an error; 0x81000006
  // gives 2, a warning; 0x01000003 gives 0, success.
  ReportEventW(source, TYPES[identifier >> 30], 0, identifier, nullptr, static_cast<WORD>(pointers.size()), 0,
               pointers.empty() ? nullptr : pointers.data(), nullptr);
  DeregisterEventSource(source);
}

namespace {

void WriteReport(const CReport& report) {
  std::vector<std::wstring> strings;
  for (const std::string& s : report.eventStrings) strings.push_back(ob_str::ToWide(s, CP_UTF8));
  WriteEvent(report.eventId, strings);
}

class CEventLogReporter final : public IReporter {
 public:
  void Started() override { WriteReport(StartedReport()); }
  void Stopped() override { WriteReport(StoppedReport()); }
  void Error(const std::string& text) override { WriteReport(ErrorReport(text)); }
  void ItemFailed(const std::string& path, const std::string& detail, const std::string& kind,
                  const std::string& method) override {
    WriteReport(ItemFailedReport(path, detail, kind, method));
  }
  void Event(std::uint32_t code) override { WriteReport(EventReport(code)); }
  void LowSpace(const std::string& drive, const std::string& freeText, int percent) override {
    WriteReport(LowSpaceReport(drive, freeText, percent));
  }
};

class CAuditAgentReporter final : public IReporter {
 public:
  void Started() override { Send(StartedReport()); }
  void Stopped() override { Send(StoppedReport()); }
  void Error(const std::string& text) override { Send(ErrorReport(text)); }
  void ItemFailed(const std::string& path, const std::string& detail, const std::string& kind,
                  const std::string& method) override {
    Send(ItemFailedReport(path, detail, kind, method));
  }
  void Event(std::uint32_t code) override { Send(EventReport(code)); }
  void LowSpace(const std::string& drive, const std::string& freeText, int percent) override {
    Send(LowSpaceReport(drive, freeText, percent));
  }

 private:
  static void Send(const CReport& report) {
    const CVeritydValues values = CVeritydSettings::Instance().Values();
    // Without the cap a time-out above 0x7FFFFFFF could turn negative in the cast, and SendBuf
    // counts a negative one as zero.
    if (!SendEvent(values.port, static_cast<int>(std::min<std::uint32_t>(values.timeout, 0x7FFFFFFF)),
                   report.auditCode, report.auditParams)) {
      // A false result also covers a missing answer, so an event that did reach the agent may be
      // recorded in both places.
      WriteReport(report);
    }
  }
};

}  // namespace

CReporterFactoryImpl& CReporterFactoryImpl::Instance() {
  static CReporterFactoryImpl factory;
  return factory;
}

CReporterFactoryImpl::CReporterFactoryImpl() {
  // Names are registered in lower case because Create lowers the requested kind before looking it
  // up: "DB" finds "db".
  Register("el", [] { return std::make_shared<CEventLogReporter>(); });
  Register("db", [] { return std::make_shared<CAuditAgentReporter>(); });
}

bool CReporterFactoryImpl::Register(const std::string& kind, TCreator creator) {
  // An existing entry is kept, so registering a kind again returns false and changes nothing.
  return m_creators.emplace(kind, std::move(creator)).second;
}

std::shared_ptr<IReporter> CReporterFactoryImpl::Create(const std::string& kind) const {
  std::string key = kind;
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
  // and a plain char above 127 may be negative.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto it = m_creators.find(key);
  if (it == m_creators.end())
    ob::ThrowError(0x80004005, "Unknown report type \"" + kind + "\"",
                   OB_WHERE);
  return it->second();
}

}  // namespace verityd
