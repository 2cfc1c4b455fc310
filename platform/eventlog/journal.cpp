/*
 * Turns one reported event into a journal entry and hands it to the systemd journal. CopyToJournal
 * drives the path: it asks JournalWanted first, so an unwanted event costs no conversion, then
 * builds the entry and sends it. The entry's field list is what gets sent; its other members hold
 * the same values in separate form. Nothing is cached between events, so a changed environment
 * variable counts from the next event on.
 */
#include "platform/eventlog/journal.h"

#include <sys/uio.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/base/codepage.h"
#include "platform/base/system.h"
#include "platform/eventlog/eventlog.h"

namespace platform::eventlog {
namespace {

std::string Utf8(const std::wstring& text) { return platform::Utf8FromWide(text, platform::LoneSurrogate::kReplace); }

// The syslog priority of an event type: errors 3, warnings and failed audits 4,
// successful audits 5, information (and success) 6.
int PriorityOf(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return 3;
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_AUDIT_FAILURE: return 4;
    case EVENTLOG_AUDIT_SUCCESS: return 5;
    default: return 6;
  }
}

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    case EVENTLOG_AUDIT_SUCCESS: return "audit success";
    case EVENTLOG_AUDIT_FAILURE: return "audit failure";
    default: return "success";
  }
}

}  // namespace

CJournalEntry JournalEntryOf(const std::wstring& source, WORD type, DWORD eventId,
                             const std::vector<std::wstring>& strings) {
  CJournalEntry entry;
  entry.identifier = Utf8(source);
  entry.priority = PriorityOf(type);
  // The insertion strings are the event's text; an event without any says its id.
  for (const std::wstring& s : strings) {
    // The space goes in only once there is text, so {"", "a"} gives "a". If every string is empty,
    // the message stays empty and the event number below stands in.
    if (!entry.message.empty()) entry.message += ' ';
    entry.message += Utf8(s);
  }
  // The event id's low 16 bits are the number a reader of the log knows.
  if (entry.message.empty()) entry.message = "event " + std::to_string(eventId & 0xFFFF);
  entry.fields.push_back("MESSAGE=" + entry.message);
  entry.fields.push_back("PRIORITY=" + std::to_string(entry.priority));
  entry.fields.push_back("SYSLOG_IDENTIFIER=" + entry.identifier);
  entry.fields.push_back("KELVO_EVENT_SOURCE=" + entry.identifier);
  // The id drops the high bits and the code keeps them: 0xC0000065 gives id 101 and code
  // 3221225573.
  entry.fields.push_back("KELVO_EVENT_ID=" + std::to_string(eventId & 0xFFFF));
  entry.fields.push_back("KELVO_EVENT_CODE=" + std::to_string(eventId));
  entry.fields.push_back(std::string("KELVO_EVENT_TYPE=") + TypeName(type));
  // The joined message loses where one string ends, so each is also sent alone, numbered from 0,
  // empty ones included.
  for (std::size_t i = 0; i < strings.size(); ++i) {
    entry.fields.push_back("KELVO_EVENT_STRING_" + std::to_string(i) + "=" + Utf8(strings[i]));
  }
  return entry;
}

bool JournalWanted() {
  const char* root = std::getenv("KELVO_MACHINE_ROOT");
  // An empty variable counts as unset.
  if (!root || !*root) return true;
  std::error_code ec;
  // Resolved paths are compared, so a symlink or ".." leading to the machine's own root still
  // matches it.
  const auto named = std::filesystem::weakly_canonical(root, ec);
  const auto own = std::filesystem::weakly_canonical(platform::DefaultMachineRoot(), ec);
  if (!ec && named == own) return true;
  const char* asked = std::getenv("KELVO_EVENTLOG_JOURNAL");
  return asked && std::strcmp(asked, "1") == 0;
}

bool SendToJournal(const CJournalEntry& entry) {
  std::vector<iovec> parts;
  parts.reserve(entry.fields.size());
  for (const std::string& field : entry.fields) {
    // Each part points into the entry's strings without copying, so the entry must stay unchanged
    // until the send returns. The explicit length lets a value contain line breaks.
    parts.push_back(iovec{const_cast<char*>(field.data()), field.size()});
  }
  return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

void CopyToJournal(const std::wstring& source, WORD type, DWORD eventId, const std::vector<std::wstring>& strings) {
  if (!JournalWanted()) return;
  SendToJournal(JournalEntryOf(source, type, eventId, strings));
}

}  // namespace platform::eventlog
