// The event log's copy in the system journal, where an administrator of the
// machine looks (journalctl -t <source>): each reported event becomes one
// journal entry with the source as its identifier, the event's type as its
// priority, the formatted text as its message, and the event id and insertion
// strings as fields. The event log's files stay as they are.
//
// A throw-away machine root (KELVO_MACHINE_ROOT naming anything but the
// machine's own root) writes to the journal only when KELVO_EVENTLOG_JOURNAL is
// "1", so that tests and the lab leave the machine's journal alone.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::eventlog {

struct CJournalEntry {
  std::string identifier;           // SYSLOG_IDENTIFIER
  int priority = 6;                 // PRIORITY, syslog's levels
  std::string message;              // MESSAGE
  std::vector<std::string> fields;  // every field as "NAME=value", MESSAGE first
};

// The entry an event becomes.
CJournalEntry JournalEntryOf(const std::wstring& source, WORD type, DWORD eventId,
                             const std::vector<std::wstring>& strings);

// Whether this process's events go to the journal (see above).
bool JournalWanted();

// Sends the entry; false when no journal takes it.
bool SendToJournal(const CJournalEntry& entry);

// The event log's hook: the event to the journal when it is wanted. Never
// fails the report: a journal that is not there is skipped.
void CopyToJournal(const std::wstring& source, WORD type, DWORD eventId, const std::vector<std::wstring>& strings);

}  // namespace platform::eventlog
