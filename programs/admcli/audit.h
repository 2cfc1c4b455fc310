// What the audit commands share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace admcli {

// A local date and time to seconds since 1970 UTC; 0 for an empty text and for a
// date before 1900. The accepted forms, a time of day optional after a blank:
//   DD.MM.YYYY, DD-MM-YYYY, DD/MM/YYYY, YYYY-MM-DD   [HH:MM[:SS]]
// Anything else: CObError "cannot parse datetime"; a valid date the local-time
// conversion cannot represent (before 1970, after 3000): CObError "datetime is out
// of the supported range".
std::int64_t ParseDateTime(const std::wstring& text);

// Local time in the form "%d-%m-%Y %H:%M:%S".
std::wstring FormatLocalTime(std::int64_t time);

// Event ids separated by "," or ";": each piece a decimal number and nothing else,
// else CObError "Malformed event id list: <text>". An empty text is an empty list.
std::vector<unsigned int> ParseEventIds(const std::wstring& text);

}  // namespace admcli
