// What the audit dialogs decide, without their windows: the syslog options of
// the audit options dialog, the events audit settings (filter, delivery texts,
// the notification popup's merge, the suppression veto, the save), the SNMP
// settings' checks, the server options' changes and the interval's stepping,
// the event details' copy text, and the clear-events cut-off.
// Each dialog binds one of these to its window; the tests drive them directly.
#pragma once


#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "rarod/records.h"

namespace admin_audit {

// ---- Values typed into number fields ------------------------------------------

enum class NumberCheck { Ok, NotNumber, OutOfRange };

// An unsigned decimal number as the dialogs read one (GetDlgItemInt): leading
// blanks skipped, then digits to the end (a trailing blank or any other
// character is no number), within [low, high].
NumberCheck ParseNumber(const std::wstring& text, std::uint32_t low, std::uint32_t high, std::uint32_t& value);

// ---- Audit options (syslog forwarding) -----------------------------------------

struct SSyslogOptions {
  bool enabled = false;
  std::wstring port = L"514";
  std::wstring host;
  bool operator==(const SSyslogOptions&) const = default;
};

std::vector<std::wstring> SyslogOptionNames();
SSyslogOptions ReadSyslogOptions(const std::vector<rarod::option_t>& options);
std::vector<rarod::option_t> SyslogOptionsToSave(const SSyslogOptions& options);
// OK: something changed, host and port both typed (forwarding on or off).
inline bool SyslogOkEnabled(bool dirty, const std::wstring& host, const std::wstring& port) {
  return dirty && !host.empty() && !port.empty();
}
// The options a save writes from what is typed. Forwarding on: the port must be
// a number from 1 to 65535 (`check` says why not; nothing is returned then) and
// is written in decimal. Forwarding off: a valid typed port is written in
// decimal, anything else keeps the stored port (a stored port is never replaced
// by text that is no port).
std::optional<SSyslogOptions> SyslogOptionsFromTyped(bool enabled, const std::wstring& host,
                                                     const std::wstring& typedPort, const std::wstring& storedPort,
                                                     NumberCheck& check);

// ---- Notification flags (the events' popup) ------------------------------------

// 0 off, 1 on, 2 mixed (each event keeps its own value).
struct SNotifyFlags {
  int enabled = 0;
  int snmp = 0;
  int email = 0;
  int syslog = 0;
  bool operator==(const SNotifyFlags&) const = default;
};

// ---- Events audit settings -------------------------------------------------------

class CEventsAuditModel {
 public:
  // UI strings: the delivery words and the status texts.
  static constexpr unsigned kRecordedText = 536, kSnmpText = 534, kEmailText = 535, kSyslogText = 540,
                            kSuppressedText = 393, kStatusText = 386, kFilteredStatusText = 219;

  struct SWords {
    std::wstring recorded, snmp, email, syslog, suppressed;
  };
  // The names a row is found by besides its own texts (severity and category).
  using Names = std::function<std::wstring(std::uint32_t id)>;

  CEventsAuditModel(SWords words, Names severity, Names category);

  // Reads the unsuppressable events and the events' records (cmid): SetData(Read()).
  void Load();
  struct SRead {
    std::vector<rarod::suppressed_record_t> records;
    std::set<std::uint32_t> unsuppressable;
  };
  // The two reads of Load; touches no model, so it may run on a worker.
  static SRead Read();
  void SetData(std::vector<rarod::suppressed_record_t> records, std::set<std::uint32_t> unsuppressable);
  const std::vector<rarod::suppressed_record_t>& Records() const { return m_records; }
  bool IsUnsuppressable(std::uint32_t id) const { return m_unsuppressable.count(id) != 0; }

  std::wstring DeliveryText(const rarod::suppressed_record_t& record) const;
  // The text column: every CR LF TAB becomes one blank.
  static std::wstring EventText(const std::wstring& text);
  // The records a filter shows, by index in Records(): all for an empty filter,
  // else those whose id, delivery text, severity, category or own text holds
  // the filter, literally and without regard to case.
  std::vector<std::size_t> Shown(const std::wstring& filter) const;
  // The counts of the status text: recorded and suppressed among `shown`.
  std::pair<int, int> Counts(const std::vector<std::size_t>& shown) const;

  // A suppression request for one record; false when nothing changed (the
  // same value, or an unsuppressable event).
  bool RequestSuppression(std::size_t index, bool suppressed);
  // The popup's state for the selected records (in list order): enabled from
  // the first, each channel 2 where they differ.
  SNotifyFlags PopupState(const std::vector<std::size_t>& selected) const;
  // The popup's answer applied to the selected records.
  void ApplyPopup(const std::vector<std::size_t>& selected, const SNotifyFlags& flags);

  struct SChanges {
    bool suppressed = false, snmp = false, email = false, syslog = false;
    bool Any() const { return suppressed || snmp || email || syslog; }
  };
  const SChanges& Changes() const { return m_changes; }

  // The four lists a save builds from every record, whatever a filter shows.
  struct SLists {
    std::vector<std::uint32_t> suppressed, snmp, email, syslog;
  };
  SLists Lists() const;

  // Sends the changed lists in the order suppressed, SNMP, e-mail, syslog; each
  // list's change is forgotten once it is sent. The events the server did not
  // suppress are shown as recorded again and returned. A failing call throws
  // CSaveError naming the lists already applied. Save() is Apply(Send(...)).
  std::vector<std::uint32_t> Save();

  // What a save's calls gave.
  struct SSent {
    SChanges sent;                            // the lists that went
    std::vector<std::uint32_t> notSuppressed;  // the events the server kept recorded
    std::exception_ptr error;                 // the CSaveError of the call that failed
  };
  // The calls of a save of `lists`, those `changes` names, in the order above,
  // up to the first that fails. Touches no model, so it may run on a worker.
  static SSent Send(const SLists& lists, SChanges changes);
  // Takes a Send in: its lists' changes forgotten, the events the server did
  // not suppress shown as recorded; returns those, or throws the CSaveError.
  std::vector<std::uint32_t> Apply(const SSent& sent);

 private:
  SWords m_words;
  Names m_severity, m_category;
  std::vector<rarod::suppressed_record_t> m_records;
  std::set<std::uint32_t> m_unsuppressable;
  SChanges m_changes;
};

// A save that failed part-way: the lists sent before the failure stay applied.
class CSaveError : public std::runtime_error {
 public:
  CSaveError(const std::string& what, std::vector<std::string> applied)
      : std::runtime_error(what), m_applied(std::move(applied)) {}
  const std::vector<std::string>& Applied() const { return m_applied; }

 private:
  std::vector<std::string> m_applied;
};

// ---- SNMP notification settings ------------------------------------------------

// An IPv4 address of four decimal parts without leading zeros, the first from 1
// to 255, the others from 0 to 255.
bool IsSnmpHostAddress(const std::wstring& host);
// OK: something changed, and notifications off or all four texts there.
inline bool SnmpOkEnabled(bool modified, bool enabled, const std::wstring& host, const std::wstring& port,
                          const std::wstring& community, const std::wstring& trapOid) {
  return modified && (!enabled || (!host.empty() && !port.empty() && !community.empty() && !trapOid.empty()));
}

// ---- Server options --------------------------------------------------------------

struct SServerOptions {
  bool addRoute = false;       // "AddRouteToProtectedNetwork"
  bool smcAcctrl = false;      // "SmcAcctrl"
  bool smcAlctrl = true;       // "SmcAlctrl"
  bool sessionLevels = false;  // "SessionLevelsControl"
  std::int32_t interval = 60;  // "AuditAutorefreshInterval", seconds; 0: none
  bool operator==(const SServerOptions&) const = default;
};

std::vector<std::wstring> ServerOptionNames();
SServerOptions ReadServerOptions(const std::vector<rarod::option_t>& options);
// What differs, in the order route, access control, alert control, interval,
// session levels.
std::vector<rarod::option_t> ChangedServerOptions(const SServerOptions& loaded, const SServerOptions& edited);
// The up-down's step on the interval's text: a delta of 0 or below adds 1 (at
// most 86400), above 0 takes 1 away (at least 1).
std::int32_t StepInterval(const std::wstring& text, int delta);

// ---- Event details ---------------------------------------------------------------

// The seven fields of one event, in the order the dialog shows them.
struct SEventDetails {
  std::wstring timestamp, severity, computer, code, component, category, description;
  bool operator==(const SEventDetails&) const = default;
};

// "label<TAB>value<LF>" for the first six, then the seventh label and a tab,
// every "&" removed from that much; then the description as it is.
std::wstring EventCopyText(const std::wstring (&labels)[7], const SEventDetails& details);

// Puts text on the clipboard as CF_UNICODETEXT. Throws CObError when the
// clipboard cannot be opened, the block cannot be made, or the clipboard does
// not take it (the block is freed then).
void CopyToClipboard(const std::wstring& text);

// ---- Clear events ----------------------------------------------------------------

// The local date and time (seconds; milliseconds dropped) as seconds since the
// epoch, daylight saving time decided by the C library. Throws when the local
// time does not convert.
std::uint64_t LocalCutOff(const SYSTEMTIME& date, const SYSTEMTIME& time);

}  // namespace admin_audit
